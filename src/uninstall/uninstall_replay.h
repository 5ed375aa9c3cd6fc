// Replaying a section of an uninstall log through the dispatcher: each entry
// goes to the item handler of the section's kind.
#pragma once

#include <string>

#include "expr/script_runner.h"
#include "script/section_list.h"

namespace qor {

// Hands each entry of list's section sectionName (found ignoring letter
// case) to runner.DispatchLine in mode and SCOPE_ITEMS, with list as the
// replay list of the directives among them; an entry that is a
// section header is replayed in its turn in MODE_RUN. Only the entries there
// at the start are walked (the handlers may add to the list). Counts as one
// level of nesting and one section entered. The AND of the results; 0 when
// the section is missing, the nesting is full or the run is stopped.
int ReplaySection(ScriptRunner& runner, SectionList& list, const std::string& sectionName, int mode);

}  // namespace qor
