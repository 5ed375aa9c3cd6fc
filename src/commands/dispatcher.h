// Classifying script lines for the dispatcher (CommandRunner,
// commands/command_runner.h).
#pragma once

#include <string>

namespace qor {

// The command code of a line's first field (exact, case-sensitive keywords);
// CMD_SECTION_CALL for a bracketed (optionally double-quoted) field, else
// CMD_NONE.
int CommandCodeOf(const std::string& line);

// 1 when the line is no comment and holds "@" anywhere: an installer variable
// that was never set, so the line must not act. Else 0.
int IsVariableLine(const std::string& line);

// The first field of what follows the first "=" (of the whole line when it
// has no "="), untrimmed.
std::string ComponentSectionOf(const std::string& line);

// True when the command filter lets the handler of the item command code act:
// the filter is "All" or the command's keyword itself (exact case). A code of
// no item command is let through by an empty filter only.
bool FilterAllows(const std::string& filter, int code);

}  // namespace qor
