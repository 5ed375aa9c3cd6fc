#include "query/string_token.h"

namespace qor {

namespace {

// Finds the token that starts after the first openMark at or after from.
// Only the open mark's first character is passed over; the rest of the text
// begins after the close mark's first character.
bool FindToken(const std::string& text, size_t from, const std::string& openMark,
               const std::string& closeMark, size_t& start, size_t& end) {
    size_t open = text.find(openMark, from);
    if (open == std::string::npos) return false;
    start = open + 1;
    size_t close = text.find(closeMark, start);
    if (close == std::string::npos) return false;
    end = close;
    return true;
}

}  // namespace

int GetINIStringToken(std::string& text, std::string& token, int index,
                      const std::string& openMark, const std::string& closeMark, int keepRest) {
    // An empty mark would be "found" everywhere, and a token would start
    // past the end of an empty text.
    if (openMark.empty() || closeMark.empty()) return 0;
    int wanted = index < 0 ? 0 : index;
    std::string passed;
    size_t from = 0, start = 0, end = 0;
    for (int n = 0;; ++n) {
        if (!FindToken(text, from, openMark, closeMark, start, end)) return 0;
        if (n == wanted) break;
        if (keepRest) {
            passed += openMark;
            passed.append(text, start, end - start);
            passed += closeMark;
        }
        from = end + 1;
    }
    token = text.substr(start, end - start);
    if (keepRest) text = passed + text.substr(end + 1);
    return 1;
}

}  // namespace qor
