// Feeds arbitrary text to the expression evaluator and the condition test.
//
// Input: one control byte, then the hardware key text, a NUL, and the text
// under test (without a NUL the whole rest is the text). The control byte
// picks the machine's system, whether a hardware key is set, the first-run
// flag and the colour depth.
#include <cstdint>
#include <memory>
#include <string>

#include "expr/conditions.h"
#include "expr/evaluator.h"
#include "frame/parser.h"
#include "fuzz_machine.h"

namespace {

namespace emulated = qor::platform::emulated;
using qorfuzz::Check;

constexpr const char* SYSTEMS[] = {"QOR_WinXP", "QOR_Win98SE", "QOR_Vista64", "QOR_2008R2"};
constexpr int32_t DEPTHS[] = {0, 1, 2, 4, 8, 15, 16, 24, 32, 3, 64, -1, 17, 255, 31, 33};

std::string machineFolders[4];
int activeMachine = -1;
qor::CSetupINIParser* parser = nullptr;

void UseSystem(int index) {
    if (index == activeMachine) return;
    emulated::UseMachine(machineFolders[index]);
    activeMachine = index;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string base = qorfuzz::NewScratchFolder("qorfuzz");
    for (int i = 0; i < 4; ++i) {
        machineFolders[i] = base + "/m" + std::to_string(i);
        qorfuzz::MakeMachine(machineFolders[i], SYSTEMS[i]);
    }
    UseSystem(0);
    parser = new qor::CSetupINIParser();  // lives for the whole run, as in the library
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = input.find('\0');
    const std::string hardware = nul == std::string::npos ? std::string() : input.substr(0, nul);
    const std::string text = nul == std::string::npos ? input : input.substr(nul + 1);

    UseSystem(control & 0x3);
    parser->script.hardwareKey =
        (control & 0x4) ? std::make_unique<std::string>(hardware) : nullptr;
    parser->expr.firstRun = (control & 0x8) ? 1 : 0;
    parser->script.colourDepth = DEPTHS[control >> 4];
    if (!parser->expr.isExecList) parser->expr.isExecList = std::make_unique<qor::ISExecList>();
    parser->expr.isExecList->lines.clear();

    // The evaluator alone: the same text gives the same answer every time.
    int32_t first = 0;
    int32_t second = 0;
    const int firstOk = parser->EvaluateExpression(text, first);
    const int secondOk = parser->EvaluateExpression(text, second);
    Check(firstOk == secondOk && (!firstOk || first == second));

    std::string switchText = text;
    if (!qor::ContainsOperator(switchText)) Check(switchText == text);
    int32_t value = 0;
    parser->EvaluateExpression(switchText, value);

    const std::string resolved = qor::ResolveNames(text, &hardware);
    parser->EvaluateExpression(resolved, value);

    std::string rest = text;
    while (!qor::NextToken(rest).empty()) {
    }
    Check(rest.empty());

    // The condition test: one of the defined results; a deferral stores the
    // line once and gives 0.
    const std::string line = "Execute=" + text;
    const int result = parser->TestCondition(text, &line);
    Check(result == 0 || result == 1 || result == 3 || result == 5 || result == 9 ||
          result == 10 || result == 12);
    const size_t stored = parser->expr.isExecList->lines.size();
    Check(stored <= 1 && (stored == 0 || (result == 0 && parser->expr.isExecList->lines[0] == line)));
    const int withoutLine = parser->TestCondition(text, nullptr);
    Check(withoutLine == result);

    (void)qor::SystemName(static_cast<uint32_t>(value));
    return 0;
}
