// The byte-order marks that editors put at the start of a text file.
//
// The engine speaks ANSI. A UTF-8 mark in front of a script would otherwise
// become part of its first line, and so hide its first section header; UTF-16
// text (as many driver INFs are saved) is not ANSI at all. Both are turned
// into the ANSI lines the rest of the engine reads.
#pragma once

#include <string>
#include <vector>

#include "script/line_store.h"
#include "script/text_file.h"

namespace qor {

enum class TextEncoding {
    ANSI,      // no byte-order mark
    UTF8_BOM,  // EF BB BF: the mark is dropped, the bytes are kept as they are
    UTF16_LE,  // FF FE: converted to the system's ANSI code page
    UTF16_BE,  // FE FF: converted to the system's ANSI code page
};

// Splits the bytes of a whole text file into lines exactly as
// TextFile::ReadLine does, after dealing with a byte-order mark as described
// above. Appends to lines; gives the encoding found.
TextEncoding DecodeTextLines(const std::string& bytes, std::vector<std::string>& lines);
// The same into a line store, taking the bytes over (the text is not held
// twice). The store is left empty when the text passes its limit; too long
// is then true.
TextEncoding DecodeTextLines(TextBuffer&& bytes, LineStore& lines, bool* tooLong = nullptr);

// Reads an open file from its read position to its end and decodes it with
// DecodeTextLines. False on a read error. found, when given, receives the
// encoding.
bool ReadDecodedLines(TextFile& file, std::vector<std::string>& lines, TextEncoding* found = nullptr);
// The same into a line store; false too when the text passes its limit.
bool ReadDecodedLines(TextFile& file, LineStore& lines, TextEncoding* found = nullptr);

// UTF-16 bytes (without their byte-order mark) as text of the system's ANSI
// code page (WideCharToMultiByte): every character outside the code page
// becomes one "?"; an odd last byte is dropped.
std::string AnsiFromUtf16(const std::string& bytes, bool bigEndian);

// Splits text held in memory into lines exactly as TextFile::ReadLine does.
void SplitTextLines(const std::string& text, std::vector<std::string>& lines);

}  // namespace qor
