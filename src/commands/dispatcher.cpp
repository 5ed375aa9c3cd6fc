#include "commands/dispatcher.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "commands/command_runner.h"
#include "expr/conditions.h"
#include "expr/fields.h"
#include "platform/platform.h"
#include "qorparse.h"
#include "script/key_value_section.h"
#include "script/text.h"

namespace qor {

namespace {

// Keeps a section on the chain of sections being walked for its lifetime.
class ChainGuard {
public:
    ChainGuard(std::vector<int>& chain, int index) : chain_(chain) { chain_.push_back(index); }
    ~ChainGuard() { chain_.pop_back(); }
    ChainGuard(const ChainGuard&) = delete;
    ChainGuard& operator=(const ChainGuard&) = delete;

private:
    std::vector<int>& chain_;
};

// The section name of a "Keyword=Name,conditions" directive, bracketed;
// conditions is left holding the rest of the value.
std::string DirectiveSection(const std::string& line, std::string& conditions) {
    conditions = ValueOf(line);
    std::string name = NextField(conditions);
    if (name.find('[') == std::string::npos) name = "[" + name + "]";
    return name;
}

}  // namespace

int CommandRunner::Test(const std::string& conditionText, const std::string* lineText) {
    return TestCondition(ConditionContextOf(script_, expr_), conditionText, lineText);
}

void CommandRunner::BeginRun() {
    if (state_.runNesting++ == 0) {
        state_.sectionsEntered = 0;
        state_.runStopped = false;
    }
}

void CommandRunner::EndRun() { --state_.runNesting; }

bool CommandRunner::RunStopped() const { return state_.runStopped; }

bool CommandRunner::EnterCall() {
    if (state_.callDepth >= MAX_CALL_DEPTH) return false;
    ++state_.callDepth;
    return true;
}

void CommandRunner::LeaveCall() { --state_.callDepth; }

void CommandRunner::PrepareRun(const char* filter, bool replay) {
    expr_.commandFilter = filter ? filter : ALL_COMMANDS;
    expr_.replayActive = replay;
}

bool CommandRunner::EnterSection() {
    if (state_.runStopped) return false;
    if (state_.sectionsEntered < QOR_MAX_SECTION_WALKS) {
        ++state_.sectionsEntered;
        return true;
    }
    state_.runStopped = true;
    platform::Active().OutputDebugStringA(
        "QORParse: the run stopped after entering " + std::to_string(QOR_MAX_SECTION_WALKS) +
        " sections, the most one run may enter (sections that call one another again and again)");
    return false;
}

bool FilterAllows(const std::string& filter, int code) {
    return filter == ALL_COMMANDS || filter == ItemKeywordOf(code);
}

int CommandCodeOf(const std::string& line) {
    std::string copy = line;
    std::string field = NextField(copy);
    if (int code = CommandCodeOfKeyword(field)) return code;
    if (IsSectionHeader(field, '"')) return CMD_SECTION_CALL;
    return CMD_NONE;
}

int IsVariableLine(const std::string& line) {
    return !IsCommentLine(line) && line.find('@') != std::string::npos ? 1 : 0;
}

std::string ComponentSectionOf(const std::string& line) {
    size_t eq = line.find('=');
    std::string rest = eq == std::string::npos ? line : line.substr(eq + 1);
    return NextField(rest);
}

int CommandRunner::RunScript(const char* filter) {
    RunScope run(*this);
    PrepareRun(filter, false);
    if (!script_.hardwareKey) script_.hardwareKey = std::make_unique<std::string>();
    RunStartSection();
    if (!state_.runStopped) RunFixedSections();
    expr_.firstRun = 0;
    return state_.runStopped ? 0 : 1;
}

int CommandRunner::RunStartSection() {
    expr_.replayActive = false;
    int start = script_.sectionTable.FindHeader("[Start]");
    if (start < 0) return 0;
    WalkSection(start, MODE_RUN, nullptr, SCOPE_ITEMS);
    return 1;
}

int CommandRunner::RunFixedSections() {
    expr_.replayActive = false;
    int result = 1;
    for (size_t s = 0; s < script_.sectionTable.Count(); ++s) {
        const std::string_view header = script_.sectionTable.At(s).front();
        bool regWrite = header == "[RegWrite]";
        if (!regWrite && header != "[FileCopy]") continue;
        // No reference into the table is held across a handler call.
        const bool tracing = platform::Active().Tracing();
        for (size_t i = 1; s < script_.sectionTable.Count() && i < script_.sectionTable.At(s).size(); ++i) {
            std::string line(script_.sectionTable.At(s)[i]);
            const int code = regWrite ? CMD_WRITEREG : CMD_COPYFILE;
            int r = tracing ? TraceItem({int(s), i}, code, std::move(line), nullptr, code)
                            : RunItem(code, std::move(line), nullptr);
            if (r == 0) result = 0;
        }
    }
    return result;
}

int CommandRunner::FindSection(const std::string& name) const {
    return script_.sectionTable.FindSection(name);
}

int CommandRunner::RunItem(int mode, std::string line, uint32_t* total) {
    switch (mode) {
    case CMD_WRITEREG: return DoWriteReg(std::move(line));
    case CMD_COPYFILE: return DoCopyFile(std::move(line), nullptr, CMD_COPYFILE);
    case CMD_WRITEPROFILE: return DoWriteProfile(std::move(line));
    case CMD_EXECUTE: return DoExecute(std::move(line));
    case CMD_DELETEREG: return DoDeleteReg(std::move(line));
    case CMD_DELETEFILE: return DoDeleteFile(std::move(line));
    case MODE_MEASURE: {
        uint32_t local = 0;
        int r = DoCopyFile(std::move(line), &local, MODE_MEASURE);
        if (total) *total += local;
        return r;
    }
    default: return 0;
    }
}

int CommandRunner::DispatchLine(std::string line, int mode, uint32_t* total, int scope,
                                SectionList* replaySections) {
    int result = 1;
    const TracePoint at = state_.tracePoint;
    const bool tracing = mode != MODE_MEASURE && platform::Active().Tracing();
    if (IsVariableLine(line)) {
        if (tracing) TraceLine(at, "skipped: the line holds \"@\" (an installer variable that was never set)", line);
        return 0;
    }

    if (mode == MODE_RUN) {
        if (scope != SCOPE_ITEMS) return result;
        int code = CommandCodeOf(line);
        if (IsItemCommand(code)) {
            std::string conditions;
            std::string name = DirectiveSection(line, conditions);
            if (Test(conditions, nullptr) == 0) {
                if (tracing) TraceLine(at, "skipped: " + expr_.conditionVerdict, line);
                return result;
            }
            // The folders a section of deletions empties are pruned once
            // its items are done.
            std::optional<PruneBatch> pruning;
            if (code == CMD_DELETEFILE) pruning.emplace(*this);
            if (!expr_.replayActive) {
                int index = FindSection(name);
                if (tracing)
                    TraceLine(at, index < 0 ? "skipped: there is no section " + name : "ran: the items of " + name,
                              line);
                WalkSection(index, code, total, SCOPE_ITEMS);
            } else {
                if (tracing && replaySections) TraceLine(at, "ran: the entries of " + name, line);
                result = replayer_.ReplayEntries(replaySections, name, code);
            }
        } else if (code == CMD_SECTION_CALL) {
            CallSection(std::move(line));
        } else if (tracing && !IsCommentLine(line) && !IsBlankLine(line)) {
            TraceLine(at,
                      code == CMD_NONE ? "skipped: neither a command nor a section call"
                                       : "skipped: the line does nothing when a script runs",
                      line);
        }
        return result;
    }

    if (scope == SCOPE_ITEMS) {
        if (tracing)
            TraceItem(at, mode, std::move(line), total, mode);
        else
            RunItem(mode, std::move(line), total);
        return result;
    }

    if (mode != MODE_MEASURE) return result;
    // A directive of a component section being measured.
    int code = CommandCodeOf(line);
    if (code == CMD_COPYFILE) {
        std::string conditions;
        std::string name = DirectiveSection(line, conditions);
        if (Test(conditions, nullptr) == 0) return result;
        uint32_t local = 0;
        WalkSection(FindSection(name), MODE_MEASURE, &local, SCOPE_ITEMS);
        if (total) *total += local;
    } else if (code == CMD_ADDCOMPONENT) {
        CallLevel level(*this);
        if (!level.Entered()) return 0;
        uint32_t local = 0;
        result = WalkSection(FindSection(ComponentSectionOf(line)), MODE_MEASURE, &local,
                             SCOPE_COMPONENT);
        if (total) *total += local;
    }
    return result;
}

int CommandRunner::WalkSection(int index, int mode, uint32_t* total, int scope) {
    if (index < 0 || size_t(index) >= script_.sectionTable.Count()) return 0;
    const size_t s = size_t(index);
    if (script_.sectionTable.At(s).size() < 2) return 0;
    // A section that reaches itself again would be walked once per level of
    // the depth bound, and twice as often for every second call of itself.
    std::optional<ChainGuard> onChain;
    if (mode == MODE_RUN || (mode == MODE_MEASURE && scope == SCOPE_COMPONENT)) {
        if (std::find(state_.callChain.begin(), state_.callChain.end(), index) != state_.callChain.end()) return 0;
        onChain.emplace(state_.callChain, index);
    }
    if (!EnterSection()) return 0;
    int result = 0;
    uint32_t sum = 0;
    for (size_t i = 1; !state_.runStopped && s < script_.sectionTable.Count() && i < script_.sectionTable.At(s).size(); ++i) {
        uint32_t local = 0;
        const TracePoint outer = state_.tracePoint;
        state_.tracePoint = {index, i};
        result = DispatchLine(std::string(script_.sectionTable.At(s)[i]), mode, &local, scope, nullptr);
        state_.tracePoint = outer;
        if (mode == MODE_MEASURE) sum += local;
    }
    if (mode == MODE_MEASURE && total) *total = sum;
    return result;
}

int CommandRunner::CallSection(std::string line) {
    CallLevel level(*this);
    if (!level.Entered()) return 0;
    std::string field = NextField(line);
    size_t open = field.find('[');
    if (open == std::string::npos) return 0;
    size_t close = field.find(']');
    if (close == std::string::npos) return 0;
    // From the first "[" to the first "]"; a "]" before the "[" leaves an
    // empty name, which FindSection brackets into a header no script has.
    std::string name = close > open ? field.substr(open, close - open + 1) : std::string();
    const bool tracing = platform::Active().Tracing();
    const TracePoint at = state_.tracePoint;
    if (Test(line, nullptr) == 0) {
        if (tracing) TraceLine(at, "skipped: " + expr_.conditionVerdict, field + (line.empty() ? "" : "," + line));
        return 1;
    }
    const int index = FindSection(name);
    if (tracing)
        TraceLine(at, index < 0 ? "skipped: there is no section " + name : "ran: the directives of " + name,
                  field + (line.empty() ? "" : "," + line));
    return WalkSection(index, MODE_RUN, nullptr, SCOPE_ITEMS);
}

}  // namespace qor
