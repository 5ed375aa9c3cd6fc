// The engine's account of a run, line by line, for tools that explain it
// (qorsetup --trace). Nothing here changes what a run does: the handlers are
// called exactly as without tracing, and the account is only built while the
// platform says a tool is listening.
#include <cstdint>
#include <string>
#include <utility>

#include "commands/command_runner.h"
#include "commands/dispatcher.h"
#include "platform/change_report.h"
#include "platform/event_lines.h"
#include "platform/platform.h"
#include "script/text.h"

namespace qor {

void CommandRunner::TraceLine(const TracePoint& at, const std::string& verdict, const std::string& line) {
    platform::Active().NoteTrace(events::TraceLine(at.slot, at.index, verdict, line));
}

int CommandRunner::TraceItem(const TracePoint& at, int code, std::string line, uint32_t* total, int mode) {
    std::string text = line;
    TrimBlanks(text, TRIM_LEADING);
    const bool quiet = text.empty() || IsCommentLine(text);
    const bool filtered = !FilterAllows(expr_.commandFilter, code);
    expr_.conditionRejected = false;
    platform::Active().SetLastError(0);
    const NotDoneTally before = NotDoneSoFar();
    const CommandState::TracedLine item{at, text};
    // The handler's registry changes are noted against this line while it
    // runs, and no longer once it is gone, however it ends.
    struct Current {
        const CommandState::TracedLine*& slot;
        const CommandState::TracedLine* outer;
        ~Current() { slot = outer; }
    } current{state_.tracedItem, std::exchange(state_.tracedItem, &item)};
    const int result = RunItem(mode, std::move(line), total);
    uint32_t error = platform::Active().GetLastError();
    // A handler whose result says nothing of it (WriteReg gives 1 always)
    // may still have left its change undone: it said so.
    const NotDoneTally after = NotDoneSoFar();
    const bool undone = after.count != before.count;
    if (undone) error = after.lastError;
    if (quiet) return result;
    std::string verdict;
    if (filtered)
        verdict = events::VERDICT_SKIPPED + ("the command filter is " + expr_.commandFilter);
    else if (expr_.conditionRejected)
        verdict = events::VERDICT_SKIPPED + expr_.conditionVerdict;
    else if (result == 0 || undone)
        verdict = events::VERDICT_FAILED + std::to_string(error);
    else
        verdict = events::VERDICT_RAN;
    TraceLine(at, verdict, text);
    return result;
}

void CommandRunner::NoteRegistryLine(const std::string& target) {
    if (state_.tracedItem) state_.registryLines.insert_or_assign(target, *state_.tracedItem);
}

}  // namespace qor
