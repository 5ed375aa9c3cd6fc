// Text helpers of the program commands. The commands themselves are members of
// CommandRunner (commands/command_runner.h):
//
// - DoWriteProfile(line) takes "file, section, key, value, conditions" and
//   gives the profile write's result (0 when filtered out, empty, a comment or
//   when the conditions do not hold).
// - DoExecute(line) takes "command line, conditions". A command without ":\"
//   is taken relative to the current directory; a "QORInst" command gets its
//   program path quoted and runs with the program's folder as current
//   directory; single quotes become double quotes. The program is waited for
//   at most 20 s and left running after that; the current directory is always
//   restored. Non-zero when the program started. An "ISExec" condition defers
//   the line instead (0).
// - WaitForInstallShield(command) presses the two buttons (identifiers 6, then
//   2) of the InstallShield dialog named in the registry under
//   "Software\<ScriptPrefix>"; 1 when both were pressed, 0 when a value, the
//   "InstallShield" mark, the log file or its "setup.exe" is missing, or when
//   the buttons did not show within INSTALLSHIELD_WAIT_MS in all.
// - GetISExecuteCommand(program, parameters) hands out the next deferred
//   command split by QuoteProgramPath, single quotes made double; 1, or 0 with
//   two empty texts when none is left.
#pragma once

#include <cstdint>
#include <string>

namespace qor {

// The longest the InstallShield wait polls for its two buttons, in all.
constexpr uint32_t INSTALLSHIELD_WAIT_MS = 120000;
// The longest Execute waits for a started program.
constexpr uint32_t EXECUTE_WAIT_MS = 20000;

// Splits command at the first space (from its second character on) before
// which an existing file is named: program and parameters, and command becomes
// "\"program\" parameters". Without such a space, program is the whole command,
// parameters empty, command unchanged. Always 1.
int QuoteProgramPath(std::string& command, std::string& program, std::string& parameters);

// Every single quote becomes a double quote; 1 when there was one, else 0.
int ReplaceSingleQuotes(std::string& text);

}  // namespace qor
