// Recording changes for uninstalling: this load's record in the in-memory
// uninstall log, and the entries the commands add to it.
#pragma once

#include <string>

#include "uninstall/uninstall_state.h"

namespace qor {

// Adds text, trimmed and quoted (EnsureQuoted), to the section of kind of a
// record, unless the section already holds it. The log is the in-memory list
// for IN_MEMORY_LOG_NAME (any letter case), else the file logName, read and
// written back whole. The record is this load's when recordName is null or
// empty, else recordName, bracketed when bare. A record without a line for
// kind gets one, naming "[<UninstallRecordName>.<kind>]" (made or emptied).
// An in-memory entry also goes to the journal and to the load's changes.
// 1 at once, recording nothing, when flags holds COND_NO_UNINSTALL; 0 for an
// empty logName, no list, a file that cannot be read, a missing record, a
// kind line without "=" or naming no section, or a file that cannot be
// written back; else 1.
int AddUninstallEntry(UninstallState& state, const std::string& logName, const std::string& kind,
                      const std::string& text, const char* recordName, int flags);

// Reads the log at logPath (created when missing) into the in-memory list,
// after merging into the file what killed loads left in their journals, and
// opens this load's record: the first n from the state's counter on whose
// line "\"[QOR_n]\"" occurs nowhere in the file (ignoring letter case), less
// one when that is above 0. A new record (n = 0, or newRecord non-zero) is
// listed in [Start] and emptied with the sections it names; an old one is
// kept as it is. Makes this load's journal when the log was read. 1 when the
// log could be read; 0 when not (the record is named all the same).
int OpenUninstallRecord(UninstallState& state, const std::string& logPath, int newRecord);

}  // namespace qor
