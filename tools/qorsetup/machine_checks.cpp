#include "machine_checks.h"

#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "output_text.h"
#include "platform/emulated/code_page.h"

namespace qorsetup {

namespace emu = qor::platform::emulated;

void RequireValidSettings(const emu::MachineSettings& settings, const std::string& folder) {
    std::vector<std::string> problems = emu::CheckSettings(settings, folder);
    if (problems.empty()) return;
    std::string message = "machine init: ";
    for (size_t i = 0; i < problems.size(); ++i) message += (i ? "; " : "") + problems[i];
    throw Failure(EXIT_USAGE, message);
}

void RequireSoundSettings(const std::string& folder) {
    emu::MachineSettings s = emu::ReadMachineSettings(folder);
    if (s.problems.empty()) return;
    std::string message;
    for (size_t i = 0; i < s.problems.size(); ++i)
        message += (i ? "\n" : "") + emu::SettingsProblemText(folder, s.problems[i]);
    throw Failure(EXIT_ENGINE_FAILED, message);
}

std::string DescribeSystem(const emu::MachineSettings& s) {
    uint32_t flags = emu::SystemFlagsOf(s);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", flags);
    std::string name = emu::FlagsOfSystemName(s.os) == flags ? s.os : "a flag word of its own";
    return name + " (flags " + hex + ", " + (emu::Is64BitOf(s) ? "64-bit" : "32-bit") + ")";
}

std::string MachinePath(const std::string& path, bool toWindows, bool as32) {
    std::string answer;
    if (toWindows) {
        std::error_code ec;
        std::string host = std::filesystem::absolute(path, ec).lexically_normal().string();
        answer = emu::WindowsPathOf(host);
    } else {
        // Typed on a UTF-8 terminal the path is UTF-8; handed on by a program
        // of the machine it is already text of the machine's code page.
        std::string windowsPath = IsUtf8(path) ? emu::AnsiFromUtf8(path, emu::ActiveSettings().codePage) : path;
        answer = emu::HostPath(windowsPath, !as32);
    }
    if (answer.empty())
        throw Failure(EXIT_ENGINE_FAILED,
                      "machine path: " + path +
                          (toWindows ? ": no drive of the machine shows it"
                                     : ": not a path of the machine (unknown drive, bad name or a device name)"));
    return answer;
}

}  // namespace qorsetup
