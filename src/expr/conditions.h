// The condition test behind every script line, and the system and colour
// depth names it tests against.
//
// TestCondition(context, conditionText, lineText) takes up to eight fields off
// a copy of conditionText with NextField, each trimmed of blanks:
//   1 system names, 2 hardware names (true while no hardware key is set),
//   3 colour depths, 4 switch (1/TRUE or a non-zero expression),
//   5 "RunOnce" (true on the first run only), 6 "ISExec" (defers the line),
//   7 "REGWRITE_64KEY" 2 / "FILECOPY_64SYS" 4 / else 1,
//   8 "No_Uninstall" 8 / else 1.
// Keywords of fields 4 to 8 ignore letter case. It gives 0 when any of fields
// 1 to 5 is false, or when field 6 is "ISExec" and the ISExec list exists (the
// line text, or an empty line when null, is then appended to that list);
// otherwise field 7's value OR field 8's (1, 3, 5, 9, 10 or 12; the COND_ bits
// of expr/command_codes.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "expr/expr_state.h"
#include "script/script_state.h"

namespace qor {

// What a condition test reads, and where it leaves what it hands on.
struct ConditionContext {
    const std::string* hardwareKey;  // null while none is set
    int32_t colourDepth;             // bits per pixel
    bool firstRun;                   // "RunOnce" holds only then
    ISExecList* isExecList;          // where "ISExec" defers a line; null: it is not deferred
    ExpressionStacks& stacks;        // for fields combined with operators
    // Where TestCondition leaves why a test gave 0, while the platform
    // traces; null: nowhere.
    bool* rejected = nullptr;
    std::string* verdict = nullptr;
};

// The context of a parse: its hardware key and colour depth, the
// evaluator's state, and the trace's record of the last refusal.
ConditionContext ConditionContextOf(const ScriptState& script, ExprState& expr);

// The condition test described above. Changes nothing but the ISExec list,
// the stacks and, while tracing, rejected and verdict (set from the reason
// ExplainCondition gives).
int TestCondition(const ConditionContext& context, const std::string& conditionText,
                  const std::string* lineText);

// The condition test's answer with its reason.
struct ConditionVerdict {
    int result = 0;         // what TestCondition gives
    bool deferred = false;  // "ISExec" handed the line to the ISExec list
    // Why result is 0: the first of fields 1 to 5 that does not hold, with
    // what decided it ("QOR_Win98 is false on QOR_WinXP"), or the deferral;
    // empty when the line applies.
    std::string reason;
};
// TestCondition with its reason, whether or not the platform traces: the
// same test, with the same effect on the ISExec list and the stacks (and
// none on rejected and verdict).
ConditionVerdict ExplainCondition(const ConditionContext& context, const std::string& conditionText,
                                  const std::string* lineText);

// True when a field of names combined with operators (system or hardware
// names) evaluates to non-zero with each name replaced by whether it occurs
// in referenceText; a field that is no valid expression is false.
bool NamesHold(ExpressionStacks& stacks, const std::string& field, const std::string& referenceText);

// The switch field (4), already trimmed: an expression that evaluates to
// non-zero, else exactly "1" or "TRUE" in any letter case.
bool SwitchHolds(ExpressionStacks& stacks, std::string field);

// Every name SystemName can give, "Unknown_OS" last.
std::vector<std::string> SystemNames();
// Every name ColourDepthName can give.
std::vector<std::string> ColourDepthNames();

// The running system's name for a CQORBaseTool::GetCurrentOS flag word, such
// as "QOR_WinXP"; "Unknown_OS" when no row matches.
std::string SystemName(uint32_t flags);

// "16", "256", "64K" or "TrueColor" for a depth in bits per pixel; null for
// every other depth (24 among them).
const char* ColourDepthName(int32_t depth);

}  // namespace qor
