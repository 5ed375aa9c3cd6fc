// The package's entry in the system's list of installed programs, and the
// records of the installer variable "QOR_SWKey".
#pragma once

#include <string>

#include "expr/script_runner.h"
#include "uninstall/uninstall_state.h"

namespace qor {

// Writes "UninstallString" (command, "QORUNINSTSTR" in it or as all of it
// standing for "Rundll32 QORInst.dll,Uninstall ") and "DisplayName" under
// HKLM\...\Uninstall\<displayName>, each as a WriteReg line through runner.
// 1 when both were written and read back as written, else 0.
int RegisterUninstall(const UninstallState& state, ScriptRunner& runner,
                      const std::string& displayName, const std::string& command, const char* option);
// Writes one string value as a WriteReg line "key, name, STRING, data" (each
// quoted unless it is already), data followed by "," and the record counter
// when option is "QORALLSWKEY" (any letter case). 1 when the handler took the
// line and the value reads back as written; 0 for an empty key or name, a
// filtered-out handler, or a value that is not there as written.
int WriteUninstallValue(const UninstallState& state, ScriptRunner& runner, const std::string& keyPath,
                        const std::string& valueName, const std::string& data, const char* option);
// Adds recordName to the registry records unless one equal to it once both
// are trimmed is there. 1 when added; 0 when present, or when the records are
// gone (after FinaliseParse).
int AddSoftwareKeyRecord(UninstallState& state, const std::string& recordName);

}  // namespace qor
