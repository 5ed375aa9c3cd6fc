// What the dispatcher offers the layers beside it (component measuring and
// running, the uninstall replay, the registration's writes): running a
// section or a line of the script in one run. The frame wires the dispatcher
// in; the modes, scopes and codes are those of expr/command_codes.h.
#pragma once

#include <cstdint>
#include <string>

#include "script/section_list.h"

namespace qor {

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;

    // Opens / closes one run (use RunScope). The outermost open starts the
    // count of sections entered afresh; opens inside it belong to that run.
    virtual void BeginRun() = 0;
    virtual void EndRun() = 0;
    // True when the last run (or the one running) was stopped because it
    // entered QOR_MAX_SECTION_WALKS sections (qorparse.h).
    virtual bool RunStopped() const = 0;
    // Counts one section entered by the running run. False once the run has
    // entered QOR_MAX_SECTION_WALKS sections: the run is then stopped and
    // every later entry refused.
    virtual bool EnterSection() = 0;
    // One more level of nesting (section calls, component measuring,
    // replayed log sections); false, and nothing counted, once MAX_CALL_DEPTH
    // levels are open. Every true is matched by one LeaveCall.
    virtual bool EnterCall() = 0;
    virtual void LeaveCall() = 0;

    // Sets the command filter for the handlers (ALL_COMMANDS when null) and
    // whether item directives replay the entries of the uninstall log (true)
    // or walk the script's sections (false).
    virtual void PrepareRun(const char* filter, bool replay) = 0;

    // The first section of the script whose header is name, bracketed when
    // bare and trimmed at its end; -1 when there is none.
    virtual int FindSection(const std::string& name) const = 0;
    // Hands one line to the dispatcher in mode and scope; the dispatcher's
    // result for it (0 for a line holding an unset "@" variable). While a
    // replay runs, replaySections is the list whose entries an item
    // directive replays (null elsewhere: a walk of the script passes none).
    virtual int DispatchLine(std::string line, int mode, uint32_t* total, int scope,
                             SectionList* replaySections) = 0;
    // Walks the lines of section index; the last line's result, 0 for a
    // missing or empty section or one already being walked further out. In
    // MODE_MEASURE it assigns the sum of the sizes to *total.
    virtual int WalkSection(int index, int mode, uint32_t* total, int scope) = 0;
    // Calls the section a "[Name],conditions" line names when its conditions
    // hold: that section's walk result; 1 when the conditions do not hold, 0
    // when the line names no section or the nesting is full.
    virtual int CallSection(std::string line) = 0;
    // The item handler of mode (a command code, or MODE_MEASURE for CopyFile)
    // on one item line; its own result, 0 for a mode without a handler.
    virtual int RunItem(int mode, std::string line, uint32_t* total) = 0;
};

// One run for its lifetime.
class RunScope {
public:
    explicit RunScope(ScriptRunner& runner) : runner_(runner) { runner_.BeginRun(); }
    ~RunScope() { runner_.EndRun(); }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    ScriptRunner& runner_;
};

// One level of nesting for its lifetime, when the runner grants it.
class CallLevel {
public:
    explicit CallLevel(ScriptRunner& runner) : runner_(runner), entered_(runner.EnterCall()) {}
    ~CallLevel() {
        if (entered_) runner_.LeaveCall();
    }
    CallLevel(const CallLevel&) = delete;
    CallLevel& operator=(const CallLevel&) = delete;
    // False when the nesting was full: the caller then does nothing.
    bool Entered() const { return entered_; }

private:
    ScriptRunner& runner_;
    bool entered_;
};

}  // namespace qor
