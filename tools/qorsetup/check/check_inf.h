// qorsetup check of a display driver's INF file: what the engine's INF
// queries will read differently from what its author meant.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "check/check.h"
#include "qortool/rules.h"

namespace qorsetup {

// Diagnoses an INF given as the bytes of its file (UTF-16 dealt with as the
// engine deals with it). hardwareIds are the adapters the package installs
// for (PCI\VEN_...&DEV_...); each is looked up as the engine looks it up. The
// result is sorted by line and column.
std::vector<Diagnostic> CheckInf(const std::string& displayName, const std::string& bytes,
                                 const std::vector<std::string>& hardwareIds);

// True for a file name that check reads as a driver INF (".inf", any case).
bool IsInfFileName(const std::string& path);

// An INF that an Execute line of a script hands to the machine's INF
// installer (Rundll32 setupapi.dll,InstallHinfSection SECTION FLAGS INF).
struct HandedInf {
    std::string scriptFile;  // the script, as diagnostics name it
    int line = 0;            // the Execute line
    std::string lineText;    // its text, for columns
    std::string section;     // the section the call names
    std::string infWritten;  // the INF path as the call writes it
    std::string infFile;     // the INF as diagnostics name it
    std::string infHost;     // its host path; empty when only the install can tell
    std::vector<qortool::SystemFacts> systems;  // those on which the line can run
};
// The InstallHinfSection call an Execute command (its first field, as the
// engine takes it) makes, if it makes one: section and INF path as written.
bool ReadInstallHinfCommand(const std::string& command, std::string& section, std::string& inf);
// Diagnoses the call: an INF the package lacks, a section the installer
// finds on none of the line's systems, decorated forms of the section it
// never chooses there. With hardwareIds given, the diagnostics of the INF's
// lines come too, named by them: those decorated forms, and CheckInf's with
// those adapters (no complaint of a missing [Manufacturer] in an INF that
// has none, as the installer needs none) unless checkedInfs holds the INF's
// host file already (it is added).
std::vector<Diagnostic> CheckHandedInf(const HandedInf& handed, const std::vector<std::string>* hardwareIds,
                                       std::set<std::string>& checkedInfs);

}  // namespace qorsetup
