// Diagnostics of where a script acts and of how much work it can cause,
// beside the other checks of qorsetup check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"

namespace qortool {
class ScriptSections;
}

namespace qorsetup {

// The destination of an item line of keyword ("CopyFile": its destination
// folder, "DeleteFile": its path, "WriteProfile": its file) when that is a
// relative path, which the engine resolves against the installer's current
// folder; empty when it is a full path, a bare profile name (those lie in the
// Windows folder), starts with a constant or variable (its value decides), or
// the keyword has no destination.
std::string RelativeDestination(const std::string& keyword, std::string_view itemLine);

// The warning for such a destination.
std::string RelativeDestinationText(const std::string& keyword, const std::string& destination);

// The number of section walks each run of the script can cause at most
// (every condition taken as true), counted through the call graph without
// walking it: ExecuteINI from [Start], and the measuring and the running of
// every component. An error at a run's section header for each run that
// passes the engine's bound, QOR_MAX_SECTION_WALKS. sections are those of
// the script's lines as written, no constant replaced.
void CheckSectionWalks(const std::string& file, const qortool::ScriptSections& sections,
                       std::vector<Diagnostic>& out);

}  // namespace qorsetup
