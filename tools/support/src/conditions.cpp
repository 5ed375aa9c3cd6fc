#include "qortool/conditions.h"

#include <memory>

#include "expr/command_codes.h"
#include "expr/conditions.h"
#include "expr/file_patterns.h"
#include "platform/base_library.h"
#include "platform/platform.h"
#include "qortool/rules.h"

namespace qortool {

static_assert(CONDITION_REGWRITE_64KEY == qor::COND_REGWRITE_64KEY);
static_assert(CONDITION_FILECOPY_64SYS == qor::COND_FILECOPY_64SYS);
static_assert(CONDITION_NO_UNINSTALL == qor::COND_NO_UNINSTALL);

namespace {

qor::ExpressionStacks& Stacks() {
    static thread_local auto stacks = std::make_unique<qor::ExpressionStacks>();
    return *stacks;
}

int32_t ActiveColourDepth() {
    int depth = 0;
    qor::platform::Active().GetDeviceCaps("DISPLAY", qor::platform::BITSPIXEL, depth);
    return depth;
}

}  // namespace

ConditionVerdict TestConditionFields(const std::string& conditionFields) {
    qor::ISExecList deferredLines;
    const qor::ConditionContext context{nullptr, ActiveColourDepth(), true, &deferredLines, Stacks()};
    const qor::ConditionVerdict engine = qor::ExplainCondition(context, conditionFields, nullptr);
    ConditionVerdict v;
    v.flags = engine.result;
    v.holds = engine.result != 0;
    v.deferred = engine.deferred;
    v.why = engine.reason;
    return v;
}

std::string ActiveSystemName() { return ConditionSystemName(qor::CQORBaseTool::GetCurrentOS()); }

std::vector<std::string> SystemsNamedBy(const std::string& systemField) {
    std::vector<std::string> named;
    if (systemField.empty()) return named;
    const std::string unknown = ConditionSystemName(0);
    for (const std::string& name : ConditionSystemNames())
        if (name != unknown && SystemFieldHolds(systemField, name)) named.push_back(name);
    return named;
}

std::string ColourDepthName(int bitsPerPixel) {
    const char* n = qor::ColourDepthName(bitsPerPixel);
    return n ? n : "";
}

std::vector<std::string> CopyFileNames(std::string namesField, const std::string& sourceFolder) {
    std::vector<std::string> list;
    qor::BuildFileList(namesField, sourceFolder, list);
    return list;
}

}  // namespace qortool
