// Reading a driver INF file into memory as ANSI lines.
//
// Many driver INFs are saved as UTF-16 with a byte-order mark; those are
// turned into the ANSI text the rest of the engine speaks, so that both kinds
// of file answer alike.
#pragma once

#include <string>
#include <vector>

namespace qor {

// Reads the whole file as lines with the TextFile reader's rules (a carriage
// return also ends a line, see TextFile::ReadLine). A file that starts with a
// byte-order mark is dealt with as script/text_encoding.h says (UTF-16
// is converted to Windows-1252 first).
// False when the file cannot be opened; a missing file is not created.
bool ReadInfLines(const std::string& path, std::vector<std::string>& lines);

}  // namespace qor
