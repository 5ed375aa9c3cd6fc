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

    // The operations and their contracts.
#define QOR_RUNNER_OPERATION(...) virtual __VA_ARGS__ = 0;
#include "expr/script_runner_operations.inc"
#undef QOR_RUNNER_OPERATION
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
