// Installable components: the AddComponent tree, its records and sizes,
// single items of a component, and running a component.
#include "frame/parser.h"
#include "query/string_queries.h"
#include "script/text.h"

namespace qor {

int CSetupINIParser::GetComponent(std::string& identifier, std::string& subIdentifier,
                                  std::string& name, std::string& description,
                                  int32_t& display, int32_t& select, uint32_t& size) {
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

std::string CSetupINIParser::FindComponentSection(const std::string& identifier) {
    for (size_t s = 0; s < script.sectionTable.Count(); ++s) {
        const Section& lines = script.sectionTable.At(s);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& raw = lines[i];
            size_t begin = 0;
            while (begin < raw.size() && IsBlank(raw[begin])) ++begin;
            if (raw.compare(begin, 2, "ID") != 0) continue;
            size_t eq = raw.find('=', begin);
            if (eq == std::string::npos || eq == begin) continue;
            if (Trimmed(raw.substr(eq + 1)) == identifier) return lines[0];
        }
    }
    return {};
}

int CSetupINIParser::ReadComponentRecord(const std::string& section, ComponentRecord& record) {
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

uint32_t CSetupINIParser::ComponentSize(const std::string& section) {
    RunScope run(*this);
    uint32_t total = 0;
    WalkSection(FindSection(section), MODE_MEASURE, &total, SCOPE_COMPONENT);
    return RunStopped() ? 0 : total;
}

int CSetupINIParser::HasSubComponents(const std::string& section) {
    return queries.SectionHasLineContaining(section, "AddComponent");
}

int CSetupINIParser::GetItemInfo(const std::string& identifier, const std::string& itemKey,
                                 std::string& answer) {
    answer.clear();
    std::string section = FindComponentSection(identifier);
    if (itemKey == "GetSize") {
        answer = std::to_string(section.empty() ? 0u : ComponentSize(section));
        return section.empty() || !RunStopped() ? 1 : 0;
    }
    if (section.empty()) return 0;
    int result = GetString(section, itemKey, answer);
    std::string named = SectionNamedBy(answer);
    if (!named.empty()) {
        result = GetString(named, "", answer);
        // The same line is answered at every call.
        int index = FindSection(named);
        if (index >= 0 && size_t(index) < script.sectionTable.Count()) script.sectionTable.Mark(size_t(index)) = 0;
    }
    return result;
}

int CSetupINIParser::RunComponent(const std::string& identifier, const char* commandKeyword) {
    RunScope run(*this);
    expr.commandFilter = commandKeyword ? commandKeyword : ALL_COMMANDS;
    expr.replayActive = false;
    int result = CallSection(FindComponentSection(identifier));
    return RunStopped() ? 0 : result;
}

}  // namespace qor
