// The string, file-name and hierarchy queries of a loaded script, on the
// parse's script, evaluator and query state. Answers are cleared first; a
// query of a parse that was never loaded (or was finalised) finds nothing.
#pragma once

#include <string>
#include <vector>

#include "expr/expr_state.h"
#include "query/query_state.h"
#include "script/script_state.h"

namespace qor {

class Queries {
public:
    Queries(ScriptState& script, ExprState& expr, QueryState& state)
        : script_(script), expr_(expr), state_(state) {}
    Queries(const Queries&) = delete;
    Queries& operator=(const Queries&) = delete;

    // ---- string_queries.cpp ----------------------------------------------
    // The answer for key in section: a "#" key from the Startup table, another
    // key from the profile reader and then the section's lines; an empty or
    // enumerating key (IsEnumerationKey) takes the section's next item
    // (NextItem). 1 when the answer is not empty, else 0.
    int GetString(const std::string& section, const std::string& key, std::string& answer);
    // The next line of the section whose header is header, from its mark on:
    // comments are passed over, and so are lines whose key (before "=") is not
    // *key when key is given; the value (the line when key is null) is cut at
    // its first ",", and a line whose conditions after that "," do not hold is
    // passed over. Moves the section's mark past the line taken; the answer
    // loses surrounding double quotes. 1 for a non-empty answer; 0 at the
    // section's end, for an unknown header, or for an empty value.
    int NextItem(const std::string& header, const std::string* key, std::string& answer);
    // The value of the last Startup row named name whose condition holds. 1
    // when it is not empty, else 0.
    int StartupLookup(const std::string& name, std::string& answer);
    // The profile reader's value of key in section (brackets and blanks of a
    // header removed) in the current working copy, at most 1023 characters.
    // Pauses six seconds first for "DisplayName" on a system whose flags have
    // bit 0 set. 1 when not empty; 0, also before the first load.
    int ProfileLookup(const std::string& section, const std::string& key, std::string& answer);
    // The value (ValueOf) of the first trimmed line of section that begins
    // with key, a prefix being enough. 1 when not empty; 0, also for an unknown
    // section.
    int SectionLineLookup(const std::string& section, const std::string& key,
                          std::string& answer);

    // ---- file_name_data.cpp ----------------------------------------------
    // For every section holding a selector line that names fileName
    // (LineHasKeyValue), in table order: GetString of itemKey there, and when
    // that answer names a section, that section's next item. The last
    // section's answer stands. 1 when it is not empty, else 0.
    int DataFromFileName(const std::string& selector, const std::string& fileName,
                         const std::string& itemKey, std::string& answer);

    // ---- hierarchy.cpp ---------------------------------------------------
    // With value empty: the next itemKey item of "[Start]" gives the section
    // whose valueKey becomes value. Else the parent (the ReplaySections section
    // holding valueKey=value) gives its next itemKey child, whose valueKey goes
    // to info. 1 when the item found has children (a line holding itemKey), 0
    // when it has none, -1 when no item or parent is found (nothing changed).
    int GetHierarchyItem(const std::string& itemKey, const std::string& valueKey,
                         std::string& value, std::string& info);
    // 1 when a line of section after its header holds text anywhere, else 0.
    int SectionHasLineContaining(const std::string& section, const std::string& text);
    // The header of the first ReplaySections section with a line key=value
    // (SectionHasKeyValue); empty when none (or no ReplaySections).
    std::string FindSectionWithKeyValue(const std::string& key, const std::string& value);
    // Moves every section's mark back to its header; always 1.
    int PrepareHierarchyQuery();

private:
    // TestCondition on the parse's own context.
    int ConditionHolds(const std::string& conditionText);

    ScriptState& script_;
    ExprState& expr_;
    QueryState& state_;
};

// Fills table from the "#" keys of the [Startup] section of lines, in order:
// each row's value is the first field of the key's value, its condition the
// rest. Other keys are left out.
void BuildStartupTable(const std::vector<std::string>& lines, std::vector<StartupRow>& table);

}  // namespace qor
