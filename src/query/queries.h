// The string, file-name, component and hierarchy queries of a loaded script,
// on the parse's script, evaluator and query state; component sizes and runs
// go through the script runner. Answers are cleared first; a query of a parse
// that was never loaded (or was finalised) finds nothing.
#pragma once

#include <string>
#include <vector>

#include "expr/expr_state.h"
#include "expr/script_runner.h"
#include "query/query_state.h"
#include "script/script_state.h"

namespace qor {

// The answer of a component query.
struct ComponentRecord {
    std::string identifier;
    std::string name;
    std::string description;
    int32_t display = 0;
    int32_t select = 0;
    uint32_t size = 0;
};

class Queries {
public:
    Queries(ScriptState& script, ExprState& expr, QueryState& state, ScriptRunner& runner)
        : script_(script), expr_(expr), state_(state), runner_(runner) {}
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
    // loses surrounding double quotes but keeps its blanks ("AddComponent =
    // Drv" answers " Drv": the format trims only the whole line). 1 for a non-empty answer; 0 at the
    // section's end, for an unknown header, or for an empty value.
    int NextItem(const std::string& header, const std::string* key, std::string& answer);
    // The value of the last Startup row named name whose condition holds. 1
    // when it is not empty, else 0.
    int StartupLookup(const std::string& name, std::string& answer);
    // The profile reader's value of key in section (brackets and blanks of a
    // header removed) in the current working copy, at most 1023 characters.
    // Pauses six seconds first for "DisplayName" on a system whose flags have
    // bit 0 set (the format asks for the pause, every call, though nothing
    // waits on it). 1 when not empty; 0, also before the first load.
    int ProfileLookup(const std::string& section, const std::string& key, std::string& answer);
    // The value (ValueOf) of the first trimmed line of section that begins
    // with key, a prefix being enough ("Dir" finds "DirName=x": the format
    // matches so). 1 when not empty; 0, also for an unknown section.
    int SectionLineLookup(const std::string& section, const std::string& key,
                          std::string& answer);

    // ---- file_name_data.cpp ----------------------------------------------
    // For every section holding a selector line that names fileName
    // (LineHasKeyValue), in table order: GetString of itemKey there, and when
    // that answer names a section, that section's next item. The last
    // section's answer stands, even an empty one. 1 when it is not empty, else 0.
    int DataFromFileName(const std::string& selector, const std::string& fileName,
                         const std::string& itemKey, std::string& answer);

    // ---- components.cpp --------------------------------------------------
    // The next component of the tree: with identifier empty, the next
    // AddComponent item of "[Start]" (its identifier goes to identifier);
    // else the next AddComponent item of that component's section (its
    // identifier goes to subIdentifier). The record's other fields fill the
    // rest. 1 when the component has sub-components, 0 when not, -1 when
    // there is no such component or no further item (nothing changed).
    int GetComponent(std::string& identifier, std::string& subIdentifier, std::string& name,
                     std::string& description, int32_t& display, int32_t& select,
                     uint32_t& size);
    // The header of the first section holding a line "ID...=identifier"
    // (leading blanks passed over; any key beginning with "ID" counts, IDX
    // too, as the format has it; the value trimmed); empty when none.
    std::string FindComponentSection(const std::string& identifier);
    // Fills record from the keys ID, Name, Display, Select and Description of
    // section and its measured size. HasSubComponents of the section.
    int ReadComponentRecord(const std::string& section, ComponentRecord& record);
    // The bytes the component's CopyFile lines would copy, measured in a run
    // of its own; 0 when that run was stopped by the bound of section walks.
    uint32_t ComponentSize(const std::string& section);
    // 1 when a line of section holds "AddComponent" anywhere: a comment
    // mentioning it counts too, as the format has it. Else 0.
    int HasSubComponents(const std::string& section);
    // One item of a component: "GetSize" answers its size in decimal (0 for
    // an unknown component); any other key answers GetString of the key in
    // the component's section, and a value naming a section answers that
    // section's first applicable line, the same at every call (its mark goes
    // back to the header). GetString's result; 1 for "GetSize", 0 when that
    // run was stopped; 0 for an unknown component.
    int GetItemInfo(const std::string& identifier, const std::string& itemKey,
                    std::string& answer);
    // Runs the component's section as a section call in one run, with only
    // commandKeyword's commands acting (all when null); the filter stays set
    // afterwards. The call's result; 0 when the run was stopped.
    int RunComponent(const std::string& identifier, const char* commandKeyword);

    // ---- hierarchy.cpp ---------------------------------------------------
    // With value empty: the next itemKey item of "[Start]" gives the section
    // whose valueKey becomes value. Else the parent (the section of the
    // script's section list, LoadedSections, holding valueKey=value) gives its next itemKey child, whose valueKey goes
    // to info. 1 when the item found has children (a line holding itemKey), 0
    // when it has none, -1 when no item or parent is found (nothing changed).
    int GetHierarchyItem(const std::string& itemKey, const std::string& valueKey,
                         std::string& value, std::string& info);
    // 1 when a line of section after its header holds text anywhere, else 0.
    int SectionHasLineContaining(const std::string& section, const std::string& text);
    // The header of the first section of the script's section list with a
    // line key=value (SectionHasKeyValue); empty when none (or no list).
    std::string FindSectionWithKeyValue(const std::string& key, const std::string& value);
    // Moves every section's mark back to its header; always 1.
    int PrepareHierarchyQuery();

private:
    // TestCondition on the parse's own context.
    int ConditionHolds(const std::string& conditionText);

    ScriptState& script_;
    ExprState& expr_;
    QueryState& state_;
    ScriptRunner& runner_;
};

// Fills table from the "#" keys of the [Startup] section of lines, in order:
// each row's value is the first field of the key's value, its condition the
// rest. Other keys are left out.
void BuildStartupTable(const LineStore& lines, std::vector<StartupRow>& table);

}  // namespace qor
