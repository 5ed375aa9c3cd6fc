// The package's entry in the system's list of installed programs.
#include "frame/parser.h"
#include "script/text.h"
#include "uninstall/uninstall_log.h"

namespace qor {

namespace {
const char* const UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const MARKER = "QORUNINSTSTR";
const char* const UNINSTALL_COMMAND = "Rundll32 QORInst.dll,Uninstall ";
const char* const ALL_SOFTWARE_KEYS = "QORALLSWKEY";
}  // namespace

int CSetupINIParser::RegisterUninstall(const std::string& displayName, const std::string& command,
                                       const char* option) {
    std::string cmd = command;
    if (EqualsNoCase(cmd, MARKER)) cmd = UNINSTALL_COMMAND;
    size_t marker = cmd.find(MARKER);
    if (marker != std::string::npos)
        cmd = cmd.substr(0, marker) + UNINSTALL_COMMAND + cmd.substr(marker + 12);
    std::string key = UNINSTALL_KEY + displayName;
    int commandWritten = WriteUninstallValue(key, "UninstallString", cmd, option);
    int nameWritten = WriteUninstallValue(key, "DisplayName", displayName, nullptr);
    return commandWritten && nameWritten ? 1 : 0;
}

int CSetupINIParser::WriteUninstallValue(const std::string& keyPath, const std::string& valueName,
                                         const std::string& data, const char* option) {
    if (keyPath.empty() || valueName.empty()) return 0;
    std::string text = data;
    if (option && EqualsNoCase(option, ALL_SOFTWARE_KEYS))
        text += "," + std::to_string(uninstallRecordCounter);
    std::string line = EnsureQuoted(keyPath) + "," + EnsureQuoted(valueName) + ",\"STRING\"," +
                       EnsureQuoted(text);
    return DoWriteReg(line);
}

int CSetupINIParser::AddSoftwareKeyRecord(const std::string& recordName) {
    if (!softwareKeyRecords) return 0;
    std::string wanted = Trimmed(recordName);
    for (const std::string& name : *softwareKeyRecords)
        if (Trimmed(name) == wanted) return 0;
    softwareKeyRecords->push_back(recordName);
    return 1;
}

}  // namespace qor
