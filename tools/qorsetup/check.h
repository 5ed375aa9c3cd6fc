// Static diagnostics of setup scripts.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace qorsetup {

struct Diagnostic {
    std::string file;
    int line = 0;
    int column = 0;
    bool error = false;
    std::string text;
};

// Diagnoses a script given as its lines. providedVariables are the installer
// variables the installer will set (without "@"); scriptFolderHost is the
// host folder of the script, for checking CopyFile sources.
std::vector<Diagnostic> CheckScript(const std::string& displayName, const std::vector<std::string>& lines,
                                    const std::set<std::string>& providedVariables,
                                    const std::string& scriptFolderHost);

// "file:line:column: warning: text"
std::string FormatDiagnostic(const Diagnostic& d);

}  // namespace qorsetup
