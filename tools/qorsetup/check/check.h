// Static diagnostics of setup scripts: every line that the engine would pass
// over, or read differently from how a person reads it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qorsetup {

// One kind of diagnostic, named by a stable identifier (kebab case, listed in
// the script-language reference).
struct DiagnosticKind {
    const char* id;
    bool error;           // error, else warning
    const char* summary;  // one line for the reference and --list
};

// Every kind check can report, in the order of the reference.
const std::vector<DiagnosticKind>& DiagnosticKinds();
// The kind with that identifier, or null.
const DiagnosticKind* FindDiagnosticKind(const std::string& id);

struct Diagnostic {
    std::string file;
    int line = 0;
    int column = 0;
    bool error = false;
    std::string id;
    std::string text;  // one sentence: what the engine will do, and a fix hint where there is one
};

// Diagnoses a script given as the bytes of its file (a byte-order mark is
// dealt with as the engine deals with it). providedVariables are the
// installer variables the installer will set (without "@"), in the order it
// sets them; scriptFolderHost is the host folder of the script, for checking
// CopyFile sources; hostFolderOf, when given, maps a CopyFile source folder
// that is a full Windows path to its host folder (empty when it names none),
// so that such sources are checked too. An Execute line that hands an INF
// to the machine's INF installer is checked against that INF; with
// infHardwareIds given, the INF's own lines are too (with those adapters),
// as diagnostics of the INF's file, after those of the script (a caller
// that shows one document's diagnostics gives none). The result is sorted by
// line and column.
using HostFolderOf = std::function<std::string(const std::string& windowsFolder)>;
std::vector<Diagnostic> CheckScript(const std::string& displayName, const std::string& bytes,
                                    const std::vector<std::string>& providedVariables,
                                    const std::string& scriptFolderHost, const HostFolderOf& hostFolderOf = nullptr,
                                    const std::vector<std::string>* infHardwareIds = nullptr);

// "file:line:column: warning: text [id]"
std::string FormatDiagnostic(const Diagnostic& d);

}  // namespace qorsetup
