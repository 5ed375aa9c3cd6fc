// Installable components: the AddComponent tree, its records and sizes,
// single items of a component, and running a component.
#include "expr/command_codes.h"
#include "query/queries.h"
#include "query/string_queries.h"
#include "script/text.h"

namespace qor {

int Queries::GetComponent(std::string& identifier, std::string& subIdentifier, std::string& name,
                          std::string& description, int32_t& display, int32_t& select,
                          uint32_t& size) {
    std::string item;
    if (identifier.empty()) {
        GetString("[Start]", "AddComponent", item);
    } else {
        std::string parent = FindComponentSection(identifier);
        // No such component: an empty name would read as the section "[]".
        if (parent.empty()) return -1;
        GetString(parent, "AddComponent", item);
    }
    if (item.empty()) return -1;

    ComponentRecord record;
    int result = ReadComponentRecord(item, record);
    (identifier.empty() ? identifier : subIdentifier) = record.identifier;
    name = record.name;
    description = record.description;
    display = record.display;
    select = record.select;
    size = record.size;
    return result;
}

std::string Queries::FindComponentSection(const std::string& identifier) {
    for (size_t s = 0; s < script_.sectionTable.Count(); ++s) {
        const Section lines = script_.sectionTable.At(s);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string_view raw = lines[i];
            size_t begin = 0;
            while (begin < raw.size() && IsBlank(raw[begin])) ++begin;
            if (raw.substr(begin, 2) != "ID") continue;
            size_t eq = raw.find('=', begin);
            if (eq == std::string_view::npos || eq == begin) continue;
            if (TrimmedView(raw.substr(eq + 1)) == identifier) return std::string(lines[0]);
        }
    }
    return {};
}

int Queries::ReadComponentRecord(const std::string& section, ComponentRecord& record) {
    std::string text;
    GetString(section, "ID", record.identifier);
    GetString(section, "Name", record.name);
    GetString(section, "Display", text);
    record.display = TextToInt(text);
    GetString(section, "Select", text);
    record.select = TextToInt(text);
    record.size = ComponentSize(section);
    GetString(section, "Description", record.description);
    return HasSubComponents(section);
}

uint32_t Queries::ComponentSize(const std::string& section) {
    RunScope run(runner_);
    uint32_t total = 0;
    runner_.WalkSection(script_.sectionTable.FindSection(section), MODE_MEASURE, &total,
                        SCOPE_COMPONENT);
    return runner_.RunStopped() ? 0 : total;
}

int Queries::HasSubComponents(const std::string& section) {
    return SectionHasLineContaining(section, "AddComponent");
}

int Queries::GetItemInfo(const std::string& identifier, const std::string& itemKey,
                         std::string& answer) {
    answer.clear();
    std::string section = FindComponentSection(identifier);
    if (itemKey == "GetSize") {
        answer = std::to_string(section.empty() ? 0u : ComponentSize(section));
        return section.empty() || !runner_.RunStopped() ? 1 : 0;
    }
    if (section.empty()) return 0;
    int result = GetString(section, itemKey, answer);
    std::string named = SectionNamedBy(answer);
    if (!named.empty()) {
        result = GetString(named, "", answer);
        // The same line is answered at every call.
        SectionTable& table = script_.sectionTable;
        int index = table.FindSection(named);
        if (index >= 0 && size_t(index) < table.Count()) table.Mark(size_t(index)) = 0;
    }
    return result;
}

int Queries::RunComponent(const std::string& identifier, const char* commandKeyword) {
    RunScope run(runner_);
    runner_.PrepareRun(commandKeyword, false);
    int result = runner_.CallSection(FindComponentSection(identifier));
    return runner_.RunStopped() ? 0 : result;
}

}  // namespace qor
