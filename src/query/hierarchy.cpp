// Item trees of any pair of keys: children come from the section table,
// parents are looked up in the script's section list.
#include "query/queries.h"
#include "query/string_queries.h"
#include "script/key_value_section.h"
#include "script/loading.h"
#include "script/text.h"

namespace qor {

namespace {
template <class Lines>
int HasKeyValue(const Lines& lines, const std::string& key, const std::string& value) {
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (IsBlankLine(line) || IsCommentLine(line)) continue;
        if (KeyViewOf(line) == key && ValueViewOf(line) == value) return 1;
    }
    return 0;
}
}  // namespace

int SectionHasKeyValue(const std::vector<std::string>& lines, const std::string& key,
                       const std::string& value) {
    return HasKeyValue(lines, key, value);
}

std::string Queries::FindSectionWithKeyValue(const std::string& key, const std::string& value) {
    SectionList* list = LoadedSections(script_);
    if (!list) return {};
    for (const ListSection& section : list->Sections())
        if (!section.empty() && HasKeyValue(section, key, value))
            return std::string(section.Header());
    return {};
}

int Queries::SectionHasLineContaining(const std::string& section, const std::string& text) {
    int index = script_.sectionTable.FindSection(section);
    if (index < 0 || size_t(index) >= script_.sectionTable.Count()) return 0;
    const Section lines = script_.sectionTable.At(size_t(index));
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string_view::npos) return 1;
    return 0;
}

int Queries::GetHierarchyItem(const std::string& itemKey, const std::string& valueKey,
                              std::string& value, std::string& info) {
    if (value.empty()) {
        std::string item, found;
        if (!GetString("[Start]", itemKey, item)) return -1;
        // An item without its value is passed over for good: the mark of
        // "[Start]" has moved on.
        if (!GetString(item, valueKey, found)) return -1;
        value = found;
        return SectionHasLineContaining(item, itemKey);
    }
    std::string parent = FindSectionWithKeyValue(valueKey, value);
    // No parent: an empty name would read as the section "[]".
    if (parent.empty()) return -1;
    std::string child, childValue;
    if (!GetString(parent, itemKey, child)) return -1;
    GetString(child, valueKey, childValue);
    info = childValue;
    return SectionHasLineContaining(child, itemKey);
}

int Queries::PrepareHierarchyQuery() {
    script_.sectionTable.ResetMarks();
    return 1;
}

}  // namespace qor
