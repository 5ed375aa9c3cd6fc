#include "qortool/rules.h"

#include <memory>

#include "expr/conditions.h"
#include "expr/evaluator.h"
#include "expr/file_patterns.h"
#include "platform/emulated/tool_access.h"
#include "platform/error_names.h"
#include "script/text.h"

namespace qortool {

namespace emu = qor::platform::emulated;

namespace {

// The evaluator's stacks are large; one set serves every evaluation.
qor::ExpressionStacks& Stacks() {
    static thread_local std::unique_ptr<qor::ExpressionStacks> stacks = std::make_unique<qor::ExpressionStacks>();
    return *stacks;
}

}  // namespace

std::vector<SystemFacts> Systems() {
    std::vector<SystemFacts> systems;
    for (const emu::KnownSystem& s : emu::KnownSystems())
        systems.push_back({s.name, s.flags, s.is64Bit, s.has64Bit, qor::SystemName(s.flags)});
    return systems;
}

std::vector<std::string> ConditionSystemNames() { return qor::SystemNames(); }

std::string ConditionSystemName(uint32_t flags) { return qor::SystemName(flags); }

bool SystemFieldHolds(const std::string& field, const std::string& conditionName) {
    return field.empty() || qor::NamesHold(Stacks(), field, conditionName);
}

std::vector<std::string> FieldNames(const std::string& field) {
    std::vector<std::string> names;
    std::string rest = field;
    while (!rest.empty()) {
        std::string token = qor::NextToken(rest);
        if (token.empty()) break;
        if (!qor::IsOperatorToken(token)) names.push_back(qor::Trimmed(token));
    }
    return names;
}

ExpressionResult EvaluateAsEngine(const std::string& text, int32_t& value) {
    std::string copy = text;
    if (!qor::ContainsOperator(copy)) return ExpressionResult::NOT_AN_EXPRESSION;
    return qor::EvaluateExpression(Stacks(), copy, value) ? ExpressionResult::VALUE : ExpressionResult::INVALID;
}

bool SwitchFieldHolds(const std::string& field) { return field.empty() || qor::SwitchHolds(Stacks(), field); }

std::vector<std::string> ColourDepthNames() { return qor::ColourDepthNames(); }

bool PatternMatches(const std::string& pattern, const std::string& entryName) {
    return qor::FilePattern(pattern).Matches(entryName);
}

bool Wow64Redirects(const std::string& below, uint32_t flags) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= below.size()) {
        size_t end = below.find('\\', start);
        if (end == std::string::npos) end = below.size();
        if (end > start) names.push_back(below.substr(start, end - start));
        start = end + 1;
    }
    return !emu::Wow64Exempt(names, flags);
}

bool InfInstallerParameters(const std::string& commandLine, std::string& parameters) {
    return emu::InfInstallerParameters(commandLine, parameters);
}

bool ReadInstallHinfCall(const std::string& parameters, InstallHinfCall& call) {
    emu::InstallHinfCall taken;
    if (!emu::ReadInstallHinfCall(parameters, taken)) return false;
    call = {taken.section, taken.flags, taken.inf};
    return true;
}

InfSectionFound InfInstallerSection(const std::string& infText, const std::string& named, uint32_t systemFlags) {
    emu::InstallSectionChoice chosen = emu::ChooseInstallSection(infText, named, systemFlags);
    return {chosen.name, chosen.line};
}

std::vector<std::string> InfInstallerCandidates(const std::string& named, uint32_t systemFlags) {
    return emu::InstallSectionCandidates(named, systemFlags);
}

std::vector<InfSectionFound> InfInstallerSections(const std::string& infText) {
    std::vector<InfSectionFound> sections;
    for (const emu::InstallSectionChoice& s : emu::InfSections(infText)) sections.push_back({s.name, s.line});
    return sections;
}

const std::vector<std::string>& InfPlatformDecorations() { return emu::InfPlatformDecorations(); }

const char* ErrorName(uint32_t code) { return qor::platform::Win32ErrorName(code); }

}  // namespace qortool
