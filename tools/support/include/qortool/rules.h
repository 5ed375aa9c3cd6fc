// The engine's rules a tool applies to a script it does not run (qorsetup
// check, the progress total, the reports): how conditions evaluate, which
// systems there are, how file patterns match, where WoW64 sends a copy,
// which section the machine's INF installer carries out, and the names of
// the Win32 error codes. Each function asks the engine's own
// code, so a tool and the engine never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qortool {

// ---- systems --------------------------------------------------------------------

// A system a machine can be made as, and what a condition sees on it.
struct SystemFacts {
    std::string name;           // as machine init takes it: QOR_Vista64
    uint32_t flags = 0;         // its flag word
    bool is64Bit = false;       // a 64-bit system
    bool has64Bit = false;      // the system has a 64-bit edition at all
    std::string conditionName;  // the name conditions test on it (the engine's SystemName)
};
// Every system a machine can be made as, in order of release.
std::vector<SystemFacts> Systems();
// Every name a condition's system-name field can be tested against,
// "Unknown_OS" last.
std::vector<std::string> ConditionSystemNames();
// The name conditions test on a system of that flag word.
std::string ConditionSystemName(uint32_t flags);

// ---- conditions -----------------------------------------------------------------

// True when a system-name field (condition field 1, trimmed) holds on the
// system whose condition name is given: the engine's operators, precedence
// and name resolution (a name holds when it is part of the system's name).
// An empty field holds; a field that is no valid expression holds nowhere.
bool SystemFieldHolds(const std::string& field, const std::string& conditionName);
// The names of a field of names combined with operators, as the engine's
// tokenizer takes them apart, blanks at their ends trimmed.
std::vector<std::string> FieldNames(const std::string& field);
// True when a switch field (condition field 4, trimmed, no installer
// variable left in it) holds. An empty field holds.
bool SwitchFieldHolds(const std::string& field);
// How the engine reads a field that may be an expression (a switch field,
// DWORD and BINARY data): as one when it holds one of the operators, with
// every operand read as a decimal number.
enum class ExpressionResult {
    NOT_AN_EXPRESSION,  // no operator: the text is read as it stands
    VALUE,              // evaluated; value holds the result
    INVALID,            // an expression the evaluator refuses
};
ExpressionResult EvaluateAsEngine(const std::string& text, int32_t& value);
// The names of the colour depths the colour-depth field tests ("16", "256",
// "64K", "TrueColor").
std::vector<std::string> ColourDepthNames();

// ---- files ----------------------------------------------------------------------

// True when a CopyFile pattern (a name holding "*") matches a directory
// entry's name as the engine's file list matches it.
bool PatternMatches(const std::string& pattern, const std::string& entryName);
// True when WoW64 takes a 32-bit program's path below the system folder to
// SysWOW64 on a 64-bit system of that flag word; below is the part after the
// system folder ("drivers\\etc\\hosts"; empty for the system folder itself).
bool Wow64Redirects(const std::string& below, uint32_t flags);

// ---- the machine's INF installer ----------------------------------------------

// The parameters of a command line (an Execute command) whose program is
// Rundll32, which the machine serves with its INF installer; false for a
// command line of another program.
bool InfInstallerParameters(const std::string& commandLine, std::string& parameters);
// An InstallHinfSection call: section named, flags word and INF path as
// written (unquoted).
struct InstallHinfCall {
    std::string section;
    std::string flags;
    std::string inf;
};
// Takes apart Rundll32's parameters ("setupapi.dll,InstallHinfSection
// SECTION FLAGS INF") as the installer does; false for any other call.
bool ReadInstallHinfCall(const std::string& parameters, InstallHinfCall& call);
// A section of an INF as the installer finds it: the name as its first
// header writes it (empty for none) and that header's line (0 for none).
struct InfSectionFound {
    std::string name;
    int line = 0;
};
// The section the installer carries out when the call names `named`, in an
// INF of that text (its bytes), on a system of that flag word.
InfSectionFound InfInstallerSection(const std::string& infText, const std::string& named, uint32_t systemFlags);
// The section names the installer tries for `named` on such a system, in order.
std::vector<std::string> InfInstallerCandidates(const std::string& named, uint32_t systemFlags);
// Every section of the INF text as the installer reads them, in file order.
std::vector<InfSectionFound> InfInstallerSections(const std::string& infText);
// The platform decorations an INF section name can carry ("NTx86",
// "NTamd64", ...), whether or not the installer chooses them.
const std::vector<std::string>& InfPlatformDecorations();

// ---- errors ---------------------------------------------------------------------

// "ERROR_DISK_FULL" for 112; null for a code without a name.
const char* ErrorName(uint32_t code);

}  // namespace qortool
