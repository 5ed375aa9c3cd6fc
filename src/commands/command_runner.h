// The dispatcher and the item handlers of the script's commands, on the
// commands' own state, the script and evaluation state they read, and the
// uninstall side reached through ChangeRecorder and SectionReplayer.
//
// Dispatcher (dispatcher.cpp):
// - RunScript(filter) sets the command filter ("All" when null), creates the
//   hardware key text when absent, runs "[Start]" and then every "[RegWrite]"
//   and "[FileCopy]" section, clears the first-run flag; 1, or 0 when the run
//   was stopped by the bound of sections entered.
// - RunStartSection walks the first "[Start]" as directives; 0 when there is
//   none. RunFixedSections gives every line of every "[RegWrite]" /
//   "[FileCopy]" section to its handler directly; the AND of their results.
// - FindSection brackets a bare name, trims blanks at its end and gives the
//   first section whose header equals it exactly, or -1.
// - DispatchLine never acts on a line holding "@" outside a comment. In
//   MODE_RUN an item directive walks its section (or, while replaying, hands
//   it with the replay list to the replayer, whose result it gives), a
//   section call calls;
//   otherwise 1. In SCOPE_ITEMS the line goes to the handler of mode (its
//   result is not passed on: 1).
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
//
// Item handlers (file_commands.cpp, registry_commands.cpp,
// program_commands.cpp): each gives 0 when the command filter lets it not act;
// their lines and results are described in file_commands.h,
// registry_commands.h and program_commands.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_state.h"
#include "expr/change_recorder.h"
#include "expr/command_codes.h"
#include "expr/expr_state.h"
#include "expr/script_runner.h"
#include "expr/section_replayer.h"
#include "platform/platform.h"
#include "script/script_state.h"

namespace qor {

class CommandRunner final : public ScriptRunner {
public:
    CommandRunner(CommandState& state, ScriptState& script, ExprState& expr, ChangeRecorder& recorder,
                  SectionReplayer& replayer)
        : state_(state), script_(script), expr_(expr), recorder_(recorder), replayer_(replayer) {}
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // ---- dispatcher.cpp ----------------------------------------------------
    int RunScript(const char* filter);
    int RunStartSection();
    int RunFixedSections();
    // The script runner's operations (expr/script_runner_operations.inc);
    // EnterSection says the stop once through the debug output.
#define QOR_RUNNER_OPERATION(...) __VA_ARGS__ override;
#include "expr/script_runner_operations.inc"
#undef QOR_RUNNER_OPERATION

    // ---- file_commands.cpp -------------------------------------------------
    int DoCopyFile(std::string line, uint32_t* total, int mode);
    int DoDeleteFile(std::string line);
    // For its lifetime, DoDeleteFile queues the folders it may have emptied
    // instead of pruning them at once; the end of the outermost batch prunes
    // each queued folder once, deepest first, and the parents of those it
    // removed. The end state is that of pruning after every deletion.
    class PruneBatch {
    public:
        explicit PruneBatch(CommandRunner& runner);
        ~PruneBatch();
        PruneBatch(const PruneBatch&) = delete;
        PruneBatch& operator=(const PruneBatch&) = delete;

    private:
        CommandRunner& runner_;
    };

    // ---- registry_commands.cpp ---------------------------------------------
    int DoWriteReg(std::string line);
    int DoDeleteReg(std::string line);
    // Tells of each registry change that was lost after its call reported
    // it done (the backend's batch could not be committed): a ReportNotDone
    // per change, and while tracing a VERDICT_LOST line for the line that
    // made it. Then forgets the lines of this call's changes.
    void TellLostRegistryChanges(const std::vector<platform::LostRegistryChange>& lost);

    // ---- program_commands.cpp ----------------------------------------------
    int DoWriteProfile(std::string line);
    int DoExecute(std::string line);
    int WaitForInstallShield(const std::string& command);
    int GetISExecuteCommand(std::string& program, std::string& parameters);

    // ---- launcher64.cpp ----------------------------------------------------
    // Writes "QOR64Pro.bat" into the Windows folder as one line that runs
    // <Windows>\<ScriptPrefix>\Mevrax64.exe "parameter,mode", runs it and
    // waits for it without limit, then deletes it. 1 once the batch ran; 0
    // (after one of the three message boxes) when the batch cannot be made or
    // written, the helper is missing or the batch is gone, and 0 at once when
    // the line would let a quote, a line break or an operator end it.
    int Launch64ProcbyBatch(const std::string& parameter, int mode);

    // ---- trace.cpp ---------------------------------------------------------
    using TracePoint = CommandState::TracePoint;
    // Hands "slot<TAB>index<TAB>verdict<TAB>line" to the platform's trace;
    // verdict is "ran[: what]", "skipped: why" or "failed: <error code>".
    void TraceLine(const TracePoint& at, const std::string& verdict, const std::string& line);
    // Runs an item handler for an item line and traces what became of it;
    // the handler's result.
    int TraceItem(const TracePoint& at, int code, std::string line, uint32_t* total, int mode);

private:
    // Keeps the traced line that changed the value target (a ValueName).
    void NoteRegistryLine(const std::string& target);

    // TestCondition (expr/conditions.h) on the parse's context.
    int Test(const std::string& conditionText, const std::string* lineText);
    // The emptied folders above a deleted file (as written): pruned now, or
    // queued while a PruneBatch lasts.
    void PruneFoldersAbove(const std::string& written);
    void PrunePending();

    CommandState& state_;
    ScriptState& script_;
    ExprState& expr_;
    ChangeRecorder& recorder_;
    SectionReplayer& replayer_;
};

}  // namespace qor
