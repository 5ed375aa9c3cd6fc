// Bracketed tokens out of the installer's own texts (no parser state).
#pragma once

#include <string>

namespace qor {

// Takes token number index (negative: the first) out of text. On success
// token is set and, when keepRest is non-zero, text becomes the tokens passed
// over in their marks followed by the rest after the chosen token. Gives 1, or
// 0 with both left unchanged.
int GetINIStringToken(std::string& text, std::string& token, int index,
                      const std::string& openMark, const std::string& closeMark, int keepRest);

}  // namespace qor
