// Replay: the entries of a section of the uninstall log handed back to the
// dispatcher.
#include "uninstall/uninstall_replay.h"

#include "expr/command_codes.h"
#include "expr/command_keywords.h"
#include "expr/fields.h"
#include "platform/change_report.h"
#include "platform/platform.h"
#include "script/text.h"
#include "uninstall/uninstall_log.h"

namespace qor {

namespace {

// A log is text anyone may have written: of what it names, only what an
// uninstall log holds by its making is carried out, the deletions of files
// and registry values (the engine records nothing else itself).
bool Replayable(int mode) { return mode == MODE_RUN || mode == CMD_DELETEFILE || mode == CMD_DELETEREG; }

// A directive line of a record that calls a section of the loaded script
// (as the dispatcher tells one: a first field in brackets).
bool CallsASection(const std::string& line) {
    std::string rest = line;
    return IsSectionHeader(NextField(rest), '"');
}

void ReportSkipped(const std::string& kind, const std::string& entry) {
    ReportNotDone(("not replayed (" + kind + "; a log only deletes files and registry values)").c_str(), entry,
                  platform::ERROR_ACCESS_DENIED);
}

}  // namespace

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
        if (IsSectionHeader(line, ' ')) {
            result &= ReplaySection(runner, list, line, MODE_RUN);
        } else if (!Replayable(mode)) {
            // The result stays what the replay of the entry would have given.
            if (!IsBlankLine(line) && !IsCommentLine(line)) ReportSkipped(std::string(ItemKeywordOf(mode)), line);
        } else if (mode == MODE_RUN && CallsASection(line)) {
            ReportSkipped("a section call", line);
        } else {
            result &= runner.DispatchLine(line, mode, nullptr, SCOPE_ITEMS, &list);
        }
    }
    return result;
}

}  // namespace qor
