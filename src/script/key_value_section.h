// Keys and values of "name=value" lines, and the reader of a section of such
// lines into a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "script/substitution.h"

namespace qor {

class LineStore;

// Text before / after the first "=", blanks trimmed at both ends; empty when
// there is no "=".
std::string KeyOf(const std::string& text);
std::string ValueOf(const std::string& text);
// The same as views into text.
std::string_view KeyViewOf(std::string_view text);
std::string_view ValueViewOf(std::string_view text);

// Appends the pairs (KeyOf, ValueOf) of the lines of [section] to table; mode
// 1 clears the table first, mode 2 keeps what it holds. The section begins
// after the first line holding "[section]" anywhere (a comment mentioning it
// opens it too: the format is read that way) and ends before the next line
// holding both "[" and "]"; empty lines and lines beginning with ";" give no
// pair, a line without "=" gives an empty one. Pairs beyond the table's
// capacity are dropped. Gives the table's count afterwards.
size_t ReadKeyValueSection(const LineStore& lines, const std::string& section,
                           VariableTable& table, int mode);

}  // namespace qor
