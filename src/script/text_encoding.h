// The byte-order marks that editors put at the start of a text file.
//
// The engine speaks ANSI. A UTF-8 mark in front of a script would otherwise
// become part of its first line, and so hide its first section header; UTF-16
// text (as many driver INFs are saved) is not ANSI at all. Both are turned
// into the ANSI lines the rest of the engine reads.
#pragma once

#include <string>
#include <string_view>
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

// The text of a whole file's bytes once a byte-order mark is dealt with as
// described above: a view of bytes (past a UTF-8 mark), or of converted,
// which receives UTF-16 text as ANSI. Gives the encoding found.
TextEncoding DecodeText(std::string_view bytes, std::string_view& text, std::string& converted);

// True when every line of text, split as TextFile::ReadLine splits it, is a
// run of its bytes: no CR is followed by a byte other than LF (the reader
// keeps that byte in the line, without the CR). The lines of such a text are
// then read in place with NextRunLine, without a copy or a table of them.
bool LinesAreRuns(std::string_view text);
// The line of such a text that begins at at (below text.size()), without its
// line end; at moves on to where the next line begins.
std::string_view NextRunLine(std::string_view text, size_t& at);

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
std::string AnsiFromUtf16(std::string_view bytes, bool bigEndian);

// Splits text held in memory into lines exactly as TextFile::ReadLine does.
void SplitTextLines(const std::string& text, std::vector<std::string>& lines);

}  // namespace qor
