// Feeds arbitrary text and marks to GetINIStringToken.
//
// Input: one control byte, the open mark, a NUL, the close mark, a NUL, and
// the text. The control byte gives the index (-2 to 13) and the keep-rest
// flag.
#include <cstdint>
#include <string>

#include "query/string_token.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const int index = int(control & 0xF) - 2;
    const int keepRest = (control >> 4) & 1;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t first = input.find('\0');
    if (first == std::string::npos) return 0;
    const size_t second = input.find('\0', first + 1);
    if (second == std::string::npos) return 0;
    const std::string openMark = input.substr(0, first);
    const std::string closeMark = input.substr(first + 1, second - first - 1);
    const std::string original = input.substr(second + 1);

    std::string text = original, token = "unchanged";
    const int result = qor::GetINIStringToken(text, token, index, openMark, closeMark, keepRest);
    Check(result == 0 || result == 1);
    if (result == 0) {
        Check(text == original);
        Check(token == "unchanged");
        return 0;
    }
    // The token is a piece of the text, found after an open mark.
    Check(original.find(token) != std::string::npos);
    Check(token.size() < original.size());
    if (!keepRest) Check(text == original);
    // With one-character marks the kept text fits where the text stood: the
    // caller's buffer is only as long as the text.
    if (keepRest && openMark.size() == 1 && closeMark.size() == 1) {
        Check(text.size() <= original.size());
        if (index <= 0) Check(original.size() >= text.size() + token.size() + 2);
    }

    // The first token: asking for index 0 and for a negative index agree.
    std::string a = original, b = original, ta, tb;
    Check(qor::GetINIStringToken(a, ta, 0, openMark, closeMark, 1) ==
          qor::GetINIStringToken(b, tb, -1, openMark, closeMark, 1));
    Check(a == b && ta == tb);
    return 0;
}
