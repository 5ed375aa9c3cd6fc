// The package's entry in the system's list of installed programs.
#include "uninstall/registration.h"

#include "expr/command_codes.h"
#include "expr/fields.h"
#include "expr/key_paths.h"
#include "platform/base_library.h"
#include "script/text.h"
#include "uninstall/uninstall_log.h"

namespace qor {

namespace {
const char* const UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const MARKER = "QORUNINSTSTR";
const char* const UNINSTALL_COMMAND = "Rundll32 QORInst.dll,Uninstall ";
const char* const ALL_SOFTWARE_KEYS = "QORALLSWKEY";
// The registry view WriteReg writes a line without REGWRITE_64KEY with.
constexpr uint32_t WRITEREG_VIEW = 1;
}  // namespace

int RegisterUninstall(const UninstallState& state, ScriptRunner& runner,
                      const std::string& displayName, const std::string& command, const char* option) {
    std::string cmd = command;
    if (EqualsNoCase(cmd, MARKER)) cmd = UNINSTALL_COMMAND;
    size_t marker = cmd.find(MARKER);
    if (marker != std::string::npos)
        cmd = cmd.substr(0, marker) + UNINSTALL_COMMAND + cmd.substr(marker + 12);
    std::string key = UNINSTALL_KEY + displayName;
    int commandWritten = WriteUninstallValue(state, runner, key, "UninstallString", cmd, option);
    int nameWritten = WriteUninstallValue(state, runner, key, "DisplayName", displayName, nullptr);
    return commandWritten && nameWritten ? 1 : 0;
}

int WriteUninstallValue(const UninstallState& state, ScriptRunner& runner, const std::string& keyPath,
                        const std::string& valueName, const std::string& data, const char* option) {
    if (keyPath.empty() || valueName.empty()) return 0;
    std::string text = data;
    if (option && EqualsNoCase(option, ALL_SOFTWARE_KEYS))
        text += "," + std::to_string(state.uninstallRecordCounter);
    std::string line = EnsureQuoted(keyPath) + "," + EnsureQuoted(valueName) + ",\"STRING\"," +
                       EnsureQuoted(text);
    if (!runner.RunItem(CMD_WRITEREG, line, nullptr)) return 0;

    // DoWriteReg answers 1 whether or not the value was written; what it
    // wrote is read back, field by field as it took the line apart.
    std::string fields = line;
    std::string key = NextField(fields);
    std::string name = NextField(fields);
    NextField(fields);
    std::string written = NextField(fields);
    platform::HKEY root = ParseRootKey(key, true);
    std::string stored;
    if (!CQORReg::ReadKeyString(name, stored, uint32_t(written.size() + 2), key, root, WRITEREG_VIEW))
        return 0;
    return stored == written ? 1 : 0;
}

int AddSoftwareKeyRecord(UninstallState& state, const std::string& recordName) {
    if (!state.softwareKeyRecords) return 0;
    std::string wanted = Trimmed(recordName);
    for (const std::string& name : *state.softwareKeyRecords)
        if (Trimmed(name) == wanted) return 0;
    state.softwareKeyRecords->push_back(recordName);
    return 1;
}

}  // namespace qor
