/*
 * Turns the raw bytes of a script file into lines, choosing the decoding by the byte order mark at
 * the start. The file readers fetch the remaining bytes and pass them to DecodeTextLines, which
 * strips the mark, converts UTF-16 to the ANSI code page and lets a LineStore do the splitting.
 * The string-vector forms go through a temporary store and append to what the vector already
 * holds.
 */
#include "script/text_encoding.h"

#include <cstdint>

#include "platform/platform.h"

namespace qor {

std::string AnsiFromUtf16(const std::string& bytes, bool bigEndian) {
    // An odd last byte is dropped.
    const size_t units = bytes.size() / 2;
    std::u16string wide;
    wide.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        // The unsigned casts keep bytes from 0x80 up from spreading their sign into the other
        // half. Bytes 41 00 in little endian give 0x0041.
        uint8_t a = uint8_t(bytes[2 * i]), b = uint8_t(bytes[2 * i + 1]);
        wide.push_back(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return platform::Active().WideCharToMultiByte(wide);
}

void SplitTextLines(const std::string& text, std::vector<std::string>& lines) {
    LineStore store;
    store.AssignText(std::string(text));
    for (const std::string_view line : store) lines.emplace_back(line);
}

TextEncoding DecodeTextLines(std::string&& bytes, LineStore& lines, bool* tooLong) {
    // A text shorter than the mark compares unequal, so no length check is needed.
    auto startsWith = [&](const char* mark, size_t n) { return bytes.compare(0, n, mark, n) == 0; };
    TextEncoding encoding = TextEncoding::ANSI;
    if (startsWith("\xEF\xBB\xBF", 3)) {
        bytes.erase(0, 3);
        // Only the mark goes; the text stays UTF-8, and the returned value is how the caller
        // learns that. Without a mark, the result is ANSI.
        encoding = TextEncoding::UTF8_BOM;
    } else if (startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2)) {
        // Read before the swap below replaces the bytes that hold the mark.
        const bool littleEndian = bytes[0] == '\xFF';
        std::string ansi = AnsiFromUtf16(bytes.substr(2), !littleEndian);
        bytes.swap(ansi);
        encoding = littleEndian ? TextEncoding::UTF16_LE : TextEncoding::UTF16_BE;
    }
    const bool stored = lines.AssignText(std::move(bytes));
    if (tooLong) *tooLong = !stored;
    return encoding;
}

TextEncoding DecodeTextLines(const std::string& bytes, std::vector<std::string>& lines) {
    LineStore store;
    TextEncoding encoding = DecodeTextLines(std::string(bytes), store);
    lines.reserve(lines.size() + store.Count());
    for (const std::string_view line : store) lines.emplace_back(line);
    return encoding;
}

bool ReadDecodedLines(TextFile& file, std::vector<std::string>& lines, TextEncoding* found) {
    std::string bytes;
    if (!file.ReadRest(bytes)) return false;
    TextEncoding encoding = DecodeTextLines(bytes, lines);
    if (found) *found = encoding;
    return true;
}

bool ReadDecodedLines(TextFile& file, LineStore& lines, TextEncoding* found) {
    std::string bytes;
    if (!file.ReadRest(bytes)) return false;
    bool tooLong = false;
    TextEncoding encoding = DecodeTextLines(std::move(bytes), lines, &tooLong);
    // Set even when the text was too long, but left alone when reading failed.
    if (found) *found = encoding;
    return !tooLong;
}

}  // namespace qor
