// Free helpers of the query module; the queries themselves are the members
// of Queries (query/queries.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// True for the three keys that enumerate a section through its SectionMark:
// "AddComponent", "AddIcon" and "GetNextItem" (exact).
bool IsEnumerationKey(const std::string& key);

// When answer has the form of a section header once blanks and double quotes
// are trimmed at both ends, gives that trimmed header ("[Name]"); else empty.
std::string SectionNamedBy(const std::string& answer);

// 1 when the text before the line's first "=", blanks trimmed, equals
// selector and the text after that "=" holds fileName anywhere (exact,
// case-sensitive); 0 otherwise, and always for a line without "=".
int LineHasKeyValue(std::string_view line, const std::string& selector,
                    const std::string& fileName);

// 1 when a line after the header (lines[0]) that is neither empty nor a
// comment has KeyOf equal to key and ValueOf equal to value (exact).
int SectionHasKeyValue(const std::vector<std::string>& lines, const std::string& key,
                       const std::string& value);

// Text to integer as the C library reads it: leading white space, an
// optional sign, digits; no digits give 0. Values beyond 32 bits are held at
// the nearest bound instead of overflowing.
int32_t TextToInt(const std::string& text);

}  // namespace qor
