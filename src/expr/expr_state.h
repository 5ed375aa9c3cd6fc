// What the evaluator and the condition test keep between calls: the
// evaluator's stacks, the first-run flag, the ISExec list that deferred lines
// go to, the command filter and replay switch of the running run, and why the
// last condition failed (for the trace).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/evaluator.h"

namespace qor {

// Command lines deferred by "ISExec", and the read position.
struct ISExecList {
    std::vector<std::string> lines;
    size_t readPosition = 0;
};

struct ExprState {
    ExpressionStacks stacks;
    uint32_t firstRun = 1;
    std::unique_ptr<ISExecList> isExecList = std::make_unique<ISExecList>();
    std::string commandFilter;
    bool replayActive = false;
    // Tracing (only while the platform is Tracing): why the last
    // TestCondition that gave 0 did so.
    bool conditionRejected = false;
    std::string conditionVerdict;
};

}  // namespace qor
