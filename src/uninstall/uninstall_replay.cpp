// Replay: the entries of a section of the uninstall log handed back to the
// dispatcher.
#include "uninstall/uninstall_replay.h"

#include "expr/command_codes.h"
#include "script/text.h"
#include "uninstall/uninstall_log.h"

namespace qor {

int ReplaySection(ScriptRunner& runner, SectionList& list, const std::string& sectionName, int mode) {
    ListSection* section = FindListSection(&list, sectionName);
    if (!section) return 0;
    // A log can name sections in a circle; nesting is bounded like section
    // calls are.
    CallLevel level(runner);
    if (!level.Entered()) return 0;
    if (!runner.EnterSection()) return 0;
    int result = 1;
    // The handlers may add entries to this very list (a replayed WriteReg
    // records its DeleteReg): walk the lines that were there at the start, by
    // index, each one copied before it is handed on.
    size_t count = section->size();
    for (size_t i = 1; !runner.RunStopped() && i < count && i < section->size(); ++i) {
        std::string line((*section)[i]);
        if (IsSectionHeader(line, ' '))
            result &= ReplaySection(runner, list, line, MODE_RUN);
        else
            result &= runner.DispatchLine(line, mode, nullptr, SCOPE_ITEMS);
    }
    return result;
}

}  // namespace qor
