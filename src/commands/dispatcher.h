// Classifying script lines for the dispatcher. The dispatcher itself
// (RunScript, RunStartSection, RunFixedSections, FindSection, DispatchLine,
// WalkSection, CallSection) is part of CSetupINIParser (frame/parser.h):
//
// - RunScript(filter) sets the command filter ("All" when null), creates the
//   hardware key text when absent, runs "[Start]" and then every "[RegWrite]"
//   and "[FileCopy]" section, clears the first-run flag; always 1.
// - RunStartSection walks the first "[Start]" as directives; 0 when there is
//   none. RunFixedSections gives every line of every "[RegWrite]" /
//   "[FileCopy]" section to its handler directly; the AND of their results.
// - FindSection brackets a bare name, trims blanks at its end and gives the
//   first section whose header equals it exactly, or -1.
// - DispatchLine never acts on a line holding "@" outside a comment.
// - WalkSection gives the last line's result, 0 for a missing or empty
//   section; in measure mode it assigns the sum of the lines to *total.
// - Section calls and component measuring nest at most MAX_CALL_DEPTH deep; a
//   call beyond that does nothing and gives 0, and so does a walk of a section
//   whose directives are already being walked further out (a script that
//   calls itself ends at once).
// - One run (RunScript, a component's measuring or running, an uninstall
//   replay) enters at most QOR_MAX_SECTION_WALKS sections (qorparse.h): calls
//   that branch into calls can ask for more walks than the script has lines
//   by powers of two. Past the bound the run stops and fails: RunScript gives
//   0, RunComponent 0, a measured size 0, the replay 0.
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
