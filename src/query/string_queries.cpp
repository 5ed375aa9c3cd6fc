// GetString and its four sources: "#" entries of the Startup table, the
// profile reader over the current working copy, the lines of a loaded
// section, and the per-section cursor.
#include "query/string_queries.h"

#include "expr/conditions.h"
#include "expr/fields.h"
#include "platform/base_library.h"
#include "platform/platform.h"
#include "query/queries.h"
#include "script/key_value_section.h"
#include "script/text.h"

namespace qor {

namespace {
constexpr uint32_t PROFILE_ANSWER_SIZE = 1024;
constexpr uint32_t DISPLAY_NAME_PAUSE_MS = 6000;
// The system flag that asks for that pause: bit 0, which no system name
// carries.
constexpr uint32_t DISPLAY_NAME_PAUSE_FLAG = 0x1;
}  // namespace

bool IsEnumerationKey(const std::string& key) {
    return key == "AddComponent" || key == "AddIcon" || key == "GetNextItem";
}

std::string SectionNamedBy(const std::string& answer) {
    std::string name = answer;
    TrimBlanks(name, TRIM_BOTH);
    TrimChar(name, '"', TRIM_BOTH);
    TrimBlanks(name, TRIM_BOTH);
    if (name.empty() || name.front() != '[' || name.back() != ']') return {};
    return name;
}

int32_t TextToInt(const std::string& text) {
    size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1) {
            value = int64_t(INT32_MAX) + 1;
            break;
        }
    }
    if (negative) return int32_t(-value);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

void BuildStartupTable(const LineStore& lines, std::vector<StartupRow>& table) {
    VariableTable pairs;
    ReadKeyValueSection(lines, "Startup", pairs, 1);
    table.clear();
    table.reserve(1024);
    for (size_t i = 0; i < pairs.Count(); ++i) {
        const std::string& key = pairs.Name(i);
        if (key.empty() || key[0] != '#') continue;
        StartupRow row;
        row.name = key;
        row.condition = pairs.Value(i);
        row.value = NextField(row.condition);
        table.push_back(std::move(row));
    }
}

int Queries::ConditionHolds(const std::string& conditionText) {
    return TestCondition(ConditionContextOf(script_, expr_), conditionText, nullptr);
}

int Queries::GetString(const std::string& section, const std::string& key, std::string& answer) {
    answer.clear();
    if (!key.empty() && !IsEnumerationKey(key)) {
        if (key[0] == '#') {
            StartupLookup(key, answer);
        } else {
            ProfileLookup(section, key, answer);
            if (answer.empty()) SectionLineLookup(section, key, answer);
        }
    } else {
        std::string header = IsSectionHeader(section, ' ') ? section : "[" + section + "]";
        NextItem(header, key.empty() ? nullptr : &key, answer);
    }
    return answer.empty() ? 0 : 1;
}

int Queries::NextItem(const std::string& header, const std::string* key, std::string& answer) {
    answer.clear();
    int index = script_.sectionTable.FindHeader(header);
    if (index < 0) return 0;
    const size_t i = size_t(index);
    for (;;) {
        // Section and mark are looked up afresh each round, since the
        // condition test runs in between.
        const Section lines = script_.sectionTable.At(i);
        uint32_t& mark = script_.sectionTable.Mark(i);
        size_t next = size_t(mark) + 1;
        if (next >= lines.size()) return 0;
        std::string line(TrimmedView(lines[next]));
        if (IsCommentLine(line)) {
            ++mark;
            continue;
        }
        std::string candidate;
        if (key) {
            size_t eq = line.find('=');
            if (eq == std::string::npos || Trimmed(line.substr(0, eq)) != *key) {
                ++mark;
                continue;
            }
            candidate = line.substr(eq + 1);
        } else {
            candidate.swap(line);
        }
        size_t comma = candidate.find(',');
        if (comma != std::string::npos) {
            std::string condition = candidate.substr(comma + 1);
            candidate.resize(comma);
            if (ConditionHolds(condition) == 0) {
                ++script_.sectionTable.Mark(i);
                continue;
            }
        }
        TrimChar(candidate, '"', TRIM_BOTH);
        ++script_.sectionTable.Mark(i);
        answer.swap(candidate);
        return answer.empty() ? 0 : 1;
    }
}

int Queries::StartupLookup(const std::string& name, std::string& answer) {
    answer.clear();
    for (size_t i = state_.startupTable.size(); i-- > 0;) {
        const StartupRow& row = state_.startupTable[i];
        if (row.name != name) continue;
        if (ConditionHolds(row.condition) != 0) {
            answer = row.value;
            break;
        }
    }
    return answer.empty() ? 0 : 1;
}

int Queries::ProfileLookup(const std::string& section, const std::string& key,
                           std::string& answer) {
    answer.clear();
    std::string name = section;
    if (IsSectionHeader(name, ' ')) {
        TrimChar(name, '[', TRIM_LEADING);
        TrimChar(name, ']', TRIM_TRAILING);
        TrimChar(name, ' ', TRIM_BOTH);
    }
    platform::Services& os = platform::Active();
    if (key == "DisplayName" && (CQORBaseTool::GetCurrentOS() & DISPLAY_NAME_PAUSE_FLAG))
        os.Sleep(DISPLAY_NAME_PAUSE_MS);
    // Before the first load there is no working copy to read.
    if (script_.currentProfileFile.empty()) return 0;
    os.GetPrivateProfileStringA(name, key, "", answer, PROFILE_ANSWER_SIZE,
                                script_.currentProfileFile);
    if (answer.size() > PROFILE_ANSWER_SIZE - 1) answer.resize(PROFILE_ANSWER_SIZE - 1);
    return answer.empty() ? 0 : 1;
}

int Queries::SectionLineLookup(const std::string& section, const std::string& key,
                               std::string& answer) {
    answer.clear();
    int index = script_.sectionTable.FindSection(section);
    if (index < 0 || size_t(index) >= script_.sectionTable.Count()) return 0;
    const Section lines = script_.sectionTable.At(size_t(index));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = TrimmedView(lines[i]);
        if (line.substr(0, key.size()) == key) {
            answer = ValueViewOf(line);
            break;
        }
    }
    return answer.empty() ? 0 : 1;
}

}  // namespace qor
