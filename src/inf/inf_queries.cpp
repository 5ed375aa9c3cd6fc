#include "inf/inf_queries.h"

#include "expr/fields.h"
#include "inf/inf_file.h"
#include "inf/inf_rules.h"
#include "script/text.h"

namespace qor {

namespace {

// The value of the first entry line of the whole file whose trimmed key is key.
std::string FirstValueOfKey(const InfLines& lines, const std::string& key) {
    for (const std::string& line : lines) {
        if (!IsInfEntryLine(line) || Trimmed(InfKey(line)) != key) continue;
        std::string value = Trimmed(InfValue(line));
        TrimChar(value, '"', TRIM_BOTH);
        return value;
    }
    return {};
}

// The maker's name: "%Mfg%..." is looked up in [Strings]; a line without a
// percent sign is the answer as it stands.
std::string ManufacturerName(const InfLines& lines, const std::string& manufacturerLine) {
    size_t first = manufacturerLine.find('%');
    if (first == std::string::npos) return manufacturerLine;
    std::string rest = manufacturerLine.substr(first + 1);
    size_t second = rest.find('%');
    if (second == std::string::npos) return rest;
    return LookupInfKey(lines, "[Strings]", rest.substr(0, second));
}

std::string DeviceDescription(const InfLines& lines, const std::string& deviceLine) {
    std::string key = Trimmed(InfKey(deviceLine));
    std::string name;
    name.reserve(key.size());
    size_t removed = 0;
    for (char c : key) {
        if (c == '%') ++removed;
        else name.push_back(c);
    }
    return removed == 2 ? LookupInfKey(lines, "[Strings]", name) : name;
}

std::string ServiceName(const InfLines& lines, const std::string& installSection,
                        const std::string& decoration) {
    std::string service = LookupInfKey(lines, "[" + installSection + ".Services]", "AddService");
    if (service.empty() && !decoration.empty())
        service = LookupInfKey(lines, "[" + installSection + "." + decoration + ".Services]",
                               "AddService");
    return service;
}

}  // namespace

std::string LookupInfKey(const std::vector<std::string>& lines, const std::string& sectionText,
                         const std::string& key) {
    size_t i = 0;
    while (i < lines.size() && (lines[i].empty() || IsCommentLine(lines[i]) ||
                                lines[i].find(sectionText) == std::string::npos))
        ++i;
    // Other headers do not end the search, and comments are read like any line.
    for (++i; i < lines.size(); ++i) {
        std::string rest = lines[i];
        if (Trimmed(NextField(rest)) != key) continue;
        std::string value = NextField(rest);
        TrimChar(value, '"', TRIM_BOTH);
        return value;
    }
    return {};
}

int FindInstallSection(const std::string& infPath, const std::string& hardwareId,
                       std::string& answer) {
    answer.clear();
    const std::string id = CutHardwareId(hardwareId);
    InfLines lines;
    if (!ReadInfLines(infPath, lines)) return 0;
    size_t manufacturer = FindManufacturerLine(lines);
    if (manufacturer == INF_NONE) return 0;
    InfSectionRange models = FindModelSection(lines, PlainModelSectionName(lines[manufacturer]));
    size_t device = FindAdapterLine(lines, models, id);
    if (device == INF_NONE) return 0;
    answer = InstallSectionOf(lines[device]);
    return answer.empty() ? 0 : 1;
}

int QueryInfData(const std::string& infPath, const char* hardwareId, const std::string& query,
                 std::string& answer, uint32_t systemFlags) {
    answer.clear();
    const std::string id = CutHardwareId(hardwareId ? hardwareId : "");
    InfLines lines;
    if (!ReadInfLines(infPath, lines)) return 0;
    if (id.empty()) {
        answer = FirstValueOfKey(lines, query);
        return answer.empty() ? 0 : 1;
    }
    size_t manufacturer = FindManufacturerLine(lines);
    if (manufacturer == INF_NONE) return 0;
    if (query == "Manufacturer") {
        answer = ManufacturerName(lines, lines[manufacturer]);
        return answer.empty() ? 0 : 1;
    }
    std::string decoration;
    InfSectionRange models = FindModelSection(
        lines, DecoratedModelSectionName(lines[manufacturer], systemFlags, decoration));
    size_t device = FindAdapterLine(lines, models, id);
    if (device == INF_NONE) return 0;
    const std::string& line = lines[device];
    if (query == "InstallSection") answer = InstallSectionOf(line);
    else if (query == "Services") answer = ServiceName(lines, InstallSectionOf(line), decoration);
    else if (query == "DeviceDesc") answer = DeviceDescription(lines, line);
    return answer.empty() ? 0 : 1;
}

}  // namespace qor
