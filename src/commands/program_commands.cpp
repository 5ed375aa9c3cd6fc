#include "commands/program_commands.h"

#include "commands/command_runner.h"
#include "commands/dispatcher.h"
#include "commands/file_commands.h"
#include "expr/fields.h"
#include "platform/base_library.h"
#include "platform/change_report.h"
#include "platform/platform.h"
#include "script/text.h"

namespace qor {

using namespace qor::platform;

namespace {

constexpr uint32_t POLL_MS = 100;
constexpr int FIRST_BUTTON_ID = 6;
constexpr int SECOND_BUTTON_ID = 2;

bool PathExists(Services& os, const std::string& path) {
    return os.GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Polls for the first child of the window titled title to have the control
// identifier id, then clicks it. False when the time since start passes the
// limit first.
bool PressButton(Services& os, const std::string& title, int id, uint32_t start) {
    for (;;) {
        uintptr_t window = os.FindWindowA(title);
        if (window) {
            uintptr_t child = os.GetWindow(window, GW_CHILD);
            if (child && os.GetWindowLongA(child, GWL_ID) == id) {
                os.PostMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON, 0);
                os.PostMessageA(child, WM_LBUTTONUP, 0, 0);
                return true;
            }
        }
        if (uint32_t(os.GetTickCount() - start) >= INSTALLSHIELD_WAIT_MS) return false;
        os.Sleep(POLL_MS);
    }
}

}  // namespace

int QuoteProgramPath(std::string& command, std::string& program, std::string& parameters) {
    if (command.empty()) {
        program.clear();
        parameters.clear();
        return 1;
    }
    for (size_t space = command.find(' ', 1); space != std::string::npos;
         space = command.find(' ', space + 1)) {
        std::string candidate = command.substr(0, space);
        std::string folder = LeftOfLast(candidate, '\\');
        std::string name = RightOfLast(candidate, '\\');
        if (!folder.empty() && folder.back() == ':') folder += '\\';
        if (CQORBaseTool::IsExistFile(name, folder)) {
            program = std::move(candidate);
            parameters = command.substr(space + 1);
            command = "\"" + program + "\" " + parameters;
            return 1;
        }
    }
    program = command;
    parameters.clear();
    return 1;
}

int ReplaceSingleQuotes(std::string& text) {
    int replaced = 0;
    for (char& c : text) {
        if (c == '\'') {
            c = '"';
            replaced = 1;
        }
    }
    return replaced;
}

int CommandRunner::DoWriteProfile(std::string line) {
    if (!FilterAllows(expr_.commandFilter, CMD_WRITEPROFILE)) return 0;
    TrimBlanks(line, TRIM_LEADING);
    if (line.empty() || IsCommentLine(line)) return 0;
    std::string file = NextField(line);
    std::string section = NextField(line);
    std::string key = NextField(line);
    std::string value = NextField(line);
    if (Test(line, nullptr) == 0) return 0;
    // A bare name lies in the Windows folder wherever the installer runs; a
    // relative path with folders is taken where the installer runs now.
    if (file.find_first_of("\\/:") != std::string::npos) file = FullPathOf(file);
    if (Active().WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file)) return 1;
    ReportNotDone("not written", file + " [" + section + "] " + key, Active().GetLastError());
    return 0;
}

int CommandRunner::DoExecute(std::string line) {
    if (!FilterAllows(expr_.commandFilter, CMD_EXECUTE)) return 0;
    TrimBlanks(line, TRIM_LEADING);
    if (line.empty() || IsCommentLine(line)) return 0;
    std::string command = NextField(line);
    if (Test(line, &command) == 0) return 0;

    Services& os = Active();
    const std::string savedDirectory = os.GetCurrentDirectoryA();
    if (command.find(":\\") == std::string::npos) {
        // The root directory already ends in a backslash.
        bool endsInSeparator = !savedDirectory.empty() && savedDirectory.back() == '\\';
        command = savedDirectory + (endsInSeparator ? "" : "\\") + command;
    }
    bool quoted = false;
    std::string program, parameters;
    if (command.find("QORInst") != std::string::npos) {
        QuoteProgramPath(command, program, parameters);
        quoted = true;
    }
    if (command.find('\'') != std::string::npos) ReplaceSingleQuotes(command);
    if (quoted) os.SetCurrentDirectoryA(LeftOfLast(program, '\\'));

    std::unique_ptr<Process> process = os.CreateProcessA(command, REALTIME_PRIORITY_CLASS);
    if (!process) ReportNotDone("not started", command, os.GetLastError());
    if (process) {
        WaitForInstallShield(command);
        process->Wait(EXECUTE_WAIT_MS);  // a program still running is left to run
    }
    os.SetCurrentDirectoryA(savedDirectory);
    return process ? 1 : 0;
}

int CommandRunner::WaitForInstallShield(const std::string& command) {
    const std::string key = "Software\\" + script_.scriptPrefix;
    std::string title;
    if (!CQORReg::ReadKeyString(script_.scriptName + "_AppName", title, 256, key, 0, 0)) return 0;
    if (command.find("InstallShield") == std::string::npos) return 0;
    std::string logPath;
    CQORReg::ReadKeyString(script_.scriptName + "_ISLogFile", logPath, 1024, key, 0, 0);
    Services& os = Active();
    if (logPath.empty() || !PathExists(os, logPath)) return 0;
    if (!PathExists(os, LeftOfLast(logPath, '\\') + "\\setup.exe")) return 0;

    // Without a bound a setup whose dialog never shows would hang the
    // installer for good.
    const uint32_t start = os.GetTickCount();
    if (!PressButton(os, title, FIRST_BUTTON_ID, start)) return 0;
    if (!PressButton(os, title, SECOND_BUTTON_ID, start)) return 0;
    return 1;
}

int CommandRunner::GetISExecuteCommand(std::string& program, std::string& parameters) {
    std::string text;
    int result = 0;
    if (expr_.isExecList && expr_.isExecList->readPosition < expr_.isExecList->lines.size()) {
        text = expr_.isExecList->lines[expr_.isExecList->readPosition++];
        result = 1;
    }
    QuoteProgramPath(text, program, parameters);
    if (program.find('\'') != std::string::npos) ReplaceSingleQuotes(program);
    if (parameters.find('\'') != std::string::npos) ReplaceSingleQuotes(parameters);
    return result;
}

}  // namespace qor
