// The numbers and names that the dispatcher, the commands, the uninstall log
// and the queries share: command codes (with their keywords), dispatch modes
// and scopes (one number space), condition result bits, the command filter that lets everything act,
// the 64-bit helper's modes and the name of the in-memory uninstall log.
#pragma once

#include "expr/command_keywords.h"

namespace qor {

// Dispatch codes and modes beside the keywords' own, and scopes.
constexpr int CMD_SECTION_CALL = 0x20000;
constexpr int MODE_RUN = 0x30000;
constexpr int MODE_MEASURE = 0x40001;
constexpr int SCOPE_ITEMS = 0x10000;
constexpr int SCOPE_COMPONENT = 0x40000;

// The command filter that lets every command act.
constexpr const char* ALL_COMMANDS = "All";

// Modes of the 64-bit helper: copy a file into the native system folder,
// delete one from it.
constexpr int LAUNCH64_COPY_TO_SYSTEM = 4;
constexpr int LAUNCH64_DELETE_FROM_SYSTEM = 5;

// Condition result bits.
constexpr int COND_APPLIES = 1;
constexpr int COND_REGWRITE_64KEY = 2;
constexpr int COND_FILECOPY_64SYS = 4;
constexpr int COND_NO_UNINSTALL = 8;

// Section calls, component measuring and replayed log sections nest at most
// this deep; a deeper call does nothing (a script that calls itself ends).
constexpr int MAX_CALL_DEPTH = 64;

// Name of the in-memory uninstall log, compared ignoring letter case.
constexpr const char* IN_MEMORY_LOG_NAME = "QORUNINSTLOG";

}  // namespace qor
