#include "inf/inf_rules.h"

#include "expr/fields.h"
#include "script/text.h"

namespace qor {

namespace {

bool FitsSystem(const std::string& decoration, uint32_t flags) {
    return (EqualsNoCase(decoration, "nt") && (flags & INF_FLAG_NT)) ||
           (EqualsNoCase(decoration, "ntamd64") && (flags & INF_FLAG_NTAMD64)) ||
           (EqualsNoCase(decoration, "ntia64") && (flags & INF_FLAG_NTIA64));
}

}  // namespace

std::string CutHardwareId(const std::string& hardwareId) {
    return hardwareId.substr(0, hardwareId.find("&REV_"));
}

bool IsInfEntryLine(const std::string& line) {
    return !line.empty() && line.find('=') != std::string::npos && !IsCommentLine(line);
}

std::string InfKey(const std::string& line) { return line.substr(0, line.find('=')); }

std::string InfValue(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

size_t FindHeaderContaining(const InfLines& lines, const std::string& text, size_t from) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos && IsSectionHeader(lines[i], ' ')) return i;
    return INF_NONE;
}

size_t FindManufacturerLine(const InfLines& lines) {
    size_t header = FindHeaderContaining(lines, "[Manufacturer]");
    if (header == INF_NONE) return INF_NONE;
    for (size_t i = header + 1; i < lines.size(); ++i)
        if (IsInfEntryLine(lines[i])) return i;
    return INF_NONE;
}

std::string PlainModelSectionName(const std::string& manufacturerLine) {
    std::string value = Trimmed(InfValue(manufacturerLine));
    size_t comma = value.find(',');
    if (comma == std::string::npos) return "[" + value + "]";
    return "[" + value.substr(0, comma) + "." + Trimmed(value.substr(comma + 1)) + "]";
}

std::string DecoratedModelSectionName(const std::string& manufacturerLine, uint32_t systemFlags,
                                      std::string& decoration) {
    decoration.clear();
    std::string value = Trimmed(InfValue(manufacturerLine));
    size_t comma = value.find(',');
    if (comma == std::string::npos) return "[" + value + "]";
    std::string rest = value.substr(comma + 1);
    while (!rest.empty()) {
        decoration = NextField(rest);
        if (FitsSystem(decoration, systemFlags)) break;
    }
    return "[" + value.substr(0, comma) + "." + decoration + "]";
}

InfSectionRange FindModelSection(const InfLines& lines, const std::string& name) {
    InfSectionRange section;
    size_t header = FindHeaderContaining(lines, name);
    if (header == INF_NONE) return section;
    section.found = true;
    section.begin = header + 1;
    section.end = section.begin;
    while (section.end < lines.size() && !IsSectionHeader(lines[section.end], ' ')) ++section.end;
    return section;
}

bool IsAdapterLine(const std::string& line, const std::string& hardwareId) {
    if (!IsInfEntryLine(line)) return false;
    const std::string value = InfValue(line);
    size_t comma = value.find(',');
    if (comma == std::string::npos) return false;
    size_t pci = line.find("PCI\\");
    std::string identifier =
        pci != std::string::npos ? line.substr(pci + 4) : Trimmed(value.substr(comma + 1));
    return hardwareId.find(identifier) != std::string::npos;
}

size_t FindAdapterLine(const InfLines& lines, const InfSectionRange& section,
                       const std::string& hardwareId) {
    if (!section.found) return INF_NONE;
    for (size_t i = section.begin; i < section.end; ++i)
        if (IsAdapterLine(lines[i], hardwareId)) return i;
    return INF_NONE;
}

std::string InstallSectionOf(const std::string& deviceLine) {
    std::string value = InfValue(deviceLine);
    return Trimmed(value.substr(0, value.find(',')));
}

}  // namespace qor
