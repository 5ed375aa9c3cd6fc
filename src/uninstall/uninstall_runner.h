// The uninstall replay of a whole log, and the clean-up step that ends every
// parse by handing the deferred work to the system's INF installer.
#pragma once

#include <string>

#include "expr/script_runner.h"
#include "script/script_state.h"
#include "script/section_list.h"
#include "uninstall/uninstall_state.h"

namespace qor {

// Uninstalls from the log at logPath: sets the command filter (ALL_COMMANDS
// when null) and the replay switch, merges the orphan journals beside the log
// into it (a log that cannot take them is replayed with them all the same),
// reads it into the log list, and replays startName's records (recordName
// alone when given) from that list in one run. The AND of
// the replayed sections; 0 for an empty path, a log that cannot be read, a
// missing start section, or a run stopped by the bound of sections entered.
int RunUninstall(UninstallState& state, ScriptRunner& runner, const std::string& logPath, const std::string& startName, const char* recordName,
                 const char* filter);
// The records that list's section startName (exact header) names, replayed;
// 0 when there is no such section.
int ReplayStartSection(ScriptRunner& runner, SectionList& list, const std::string& startName,
                       const char* recordName);
// Replays each record that start lists (quotes removed; blank entries passed
// over), or only the one equal to recordName when that is given. The AND of
// their results, 1 when none was replayed.
int ReplayRecords(ScriptRunner& runner, SectionList& list, ListSection& start, const char* recordName);

// The clean-up step: queues the INF file and the working files for deletion,
// writes "test.inf" into the work folder and starts the INF installer on it
// without waiting (from the system folder on NT, else the Windows folder;
// on 98 SE "SourcePath" first points at the work folder, its value before the
// first clean-up kept for the unload to restore). Always 1; an INF that
// cannot be written whole is not handed over.
int RunInfCleanup(UninstallState& state, const ScriptState& script);

}  // namespace qor
