#include "expr/conditions.h"

#include <array>

#include "expr/command_codes.h"
#include "expr/evaluator.h"
#include "expr/fields.h"
#include "platform/base_library.h"
#include "platform/os_flags.h"
#include "platform/platform.h"
#include "script/text.h"

namespace qor {

namespace {

struct SystemRow {
    uint32_t bit;
    bool unlessVista64Or2008R2;
    const char* name;
};

// Tried in order; the first row that matches names the system.
constexpr SystemRow SYSTEM_ROWS[] = {
    {platform::OS_FLAG_WIN95, false, "QOR_Win95"},
    {platform::OS_FLAG_WIN98, false, "QOR_Win98"},
    {platform::OS_FLAG_WIN98SE, false, "QOR_Win98SE"},
    {platform::OS_FLAG_WINME, false, "QOR_WinME"},
    {platform::OS_FLAG_WIN2000, false, "QOR_Win2000"},
    {platform::OS_FLAG_AMD64, true, "QOR_AMD64"},
    {platform::OS_FLAG_IA32_WIN64, true, "QOR_IA32_Win64"},
    {platform::OS_FLAG_IA64_WIN64, true, "QOR_IA64_Win64"},
    {platform::OS_FLAG_WINXP, false, "QOR_WinXP"},
    {platform::OS_FLAG_WINNET, false, "QOR_WinNET"},
    {platform::OS_FLAG_VISTA32, false, "QOR_Vista32"},
    {platform::OS_FLAG_VISTA64, false, "QOR_Vista64"},
    {platform::OS_FLAG_2008R2, false, "QOR_2008R2"},
};

bool ColourDepthHolds(const std::string& field, int32_t depth) {
    const char* name = ColourDepthName(depth);
    const bool negated = field.front() == '!';
    if (name != nullptr && field.find(name) != std::string::npos) return !negated;
    return negated;
}

}  // namespace

bool NamesHold(ExpressionStacks& stacks, const std::string& field, const std::string& referenceText) {
    int32_t value = 0;
    return EvaluateExpression(stacks, ResolveNames(field, &referenceText), value) != 0 &&
           value != 0;
}

bool SwitchHolds(ExpressionStacks& stacks, std::string field) {
    if (ContainsOperator(field)) {
        int32_t value = 0;
        return EvaluateExpression(stacks, field, value) != 0 && value != 0;
    }
    return field == "1" || EqualsNoCase(field, "TRUE");
}

std::vector<std::string> SystemNames() {
    std::vector<std::string> names;
    for (const SystemRow& row : SYSTEM_ROWS) names.emplace_back(row.name);
    names.emplace_back("Unknown_OS");
    return names;
}

std::vector<std::string> ColourDepthNames() { return {"16", "256", "64K", "TrueColor"}; }

std::string SystemName(uint32_t flags) {
    const bool vista64Or2008R2 = (flags & (platform::OS_FLAG_VISTA64 | platform::OS_FLAG_2008R2)) != 0;
    for (const SystemRow& row : SYSTEM_ROWS) {
        if ((flags & row.bit) == 0) continue;
        if (row.unlessVista64Or2008R2 && vista64Or2008R2) continue;
        return row.name;
    }
    return "Unknown_OS";
}

const char* ColourDepthName(int32_t depth) {
    switch (depth) {
        case 0: case 1: case 2: case 4: return "16";
        case 8: return "256";
        case 15: case 16: return "64K";
        case 32: return "TrueColor";
        default: return nullptr;
    }
}

ConditionContext ConditionContextOf(const ScriptState& script, ExprState& expr) {
    return {script.hardwareKey.get(), script.colourDepth, expr.firstRun != 0, expr.isExecList.get(),
            expr.stacks, &expr.conditionRejected, &expr.conditionVerdict};
}

namespace {

// The one condition test; the reason is put into words only when asked for,
// so that a run that nobody explains pays nothing for it.
ConditionVerdict Evaluate(const ConditionContext& context, const std::string& conditionText,
                          const std::string* lineText, bool withReason) {
    std::string rest = conditionText;
    std::array<std::string, 8> fields;
    for (std::string& field : fields) {
        field = NextField(rest);
        TrimBlanks(field, TRIM_BOTH);
    }
    const std::string& systemField = fields[0];
    const std::string& hardwareField = fields[1];
    const std::string& depthField = fields[2];
    const std::string& switchField = fields[3];
    const std::string& runOnceField = fields[4];
    const std::string& deferField = fields[5];
    const std::string& bitnessField = fields[6];
    const std::string& uninstallField = fields[7];

    const bool systemHolds =
        systemField.empty() ||
        NamesHold(context.stacks, systemField, SystemName(CQORBaseTool::GetCurrentOS()));
    const std::string* hardwareKey = context.hardwareKey;
    const bool hardwareHolds = hardwareField.empty() || !hardwareKey || hardwareKey->empty() ||
                               NamesHold(context.stacks, hardwareField, *hardwareKey);
    const bool depthHolds = depthField.empty() || ColourDepthHolds(depthField, context.colourDepth);
    const bool switchHolds = switchField.empty() || SwitchHolds(context.stacks, switchField);
    const bool runOnceHolds =
        runOnceField.empty() || (EqualsNoCase(runOnceField, "RunOnce") && context.firstRun);
    const bool deferred = EqualsNoCase(deferField, "ISExec");
    int bitness = COND_APPLIES;
    if (EqualsNoCase(bitnessField, "REGWRITE_64KEY"))
        bitness = COND_REGWRITE_64KEY;
    else if (EqualsNoCase(bitnessField, "FILECOPY_64SYS"))
        bitness = COND_FILECOPY_64SYS;
    const int uninstall =
        EqualsNoCase(uninstallField, "No_Uninstall") ? COND_NO_UNINSTALL : COND_APPLIES;

    ConditionVerdict v;
    if (!systemHolds || !hardwareHolds || !depthHolds || !switchHolds || !runOnceHolds) {
        if (!withReason) return v;
        // The first field that does not hold, named with what decided it.
        if (!systemHolds) {
            v.reason = systemField + " is false on " + SystemName(CQORBaseTool::GetCurrentOS());
        } else if (!hardwareHolds) {
            v.reason = hardwareField + " is false for the hardware key " + *hardwareKey;
        } else if (!depthHolds) {
            const char* name = ColourDepthName(context.colourDepth);
            v.reason = "the colour depth " +
                       (name ? std::string(name) : std::to_string(context.colourDepth) + " bits per pixel") +
                       " is not allowed by " + depthField;
        } else if (!switchHolds) {
            v.reason = "the switch " + switchField + " is false";
        } else {
            v.reason = EqualsNoCase(runOnceField, "RunOnce")
                           ? "RunOnce, and this is not the first run since the script was loaded"
                           : runOnceField + " is not RunOnce";
        }
        return v;
    }
    if (deferred && context.isExecList) {
        context.isExecList->lines.push_back(lineText ? *lineText : std::string());
        v.deferred = true;
        if (withReason) v.reason = "ISExec: handed to the installer to run, not run now";
        return v;
    }
    v.result = bitness | uninstall;
    return v;
}

}  // namespace

int TestCondition(const ConditionContext& context, const std::string& conditionText,
                  const std::string* lineText) {
    const bool recording = context.rejected && context.verdict && platform::Active().Tracing();
    ConditionVerdict v = Evaluate(context, conditionText, lineText, recording);
    if (recording && v.result == 0) {
        *context.rejected = true;
        *context.verdict = std::move(v.reason);
    }
    return v.result;
}

ConditionVerdict ExplainCondition(const ConditionContext& context, const std::string& conditionText,
                                  const std::string* lineText) {
    return Evaluate(context, conditionText, lineText, true);
}

}  // namespace qor
