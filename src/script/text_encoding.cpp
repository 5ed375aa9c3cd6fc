#include "script/text_encoding.h"

#include <cstdint>

namespace qor {

namespace {

// Windows-1252 bytes 0x80..0x9F and the characters they stand for; 0 marks
// the five bytes the code page leaves undefined, which Windows maps to the
// control characters of the same value.
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char AnsiOf(uint32_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return char(ch);
    if (ch >= 0x80 && ch <= 0x9F) return CP1252_HIGH[ch - 0x80] == 0 ? char(ch) : '?';
    for (size_t i = 0; i < 32; ++i)
        if (CP1252_HIGH[i] == ch) return char(0x80 + i);
    return '?';
}

}  // namespace

std::string AnsiFromUtf16(const std::string& bytes, bool bigEndian) {
    std::string text;
    const size_t units = bytes.size() / 2;
    text.reserve(units);
    auto unitAt = [&](size_t i) {
        uint8_t a = uint8_t(bytes[2 * i]), b = uint8_t(bytes[2 * i + 1]);
        return bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
    };
    for (size_t i = 0; i < units; ++i) {
        uint16_t u = unitAt(i);
        // A surrogate pair is one character, and none of them is in the code page.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint16_t next = unitAt(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) ++i;
            text.push_back('?');
            continue;
        }
        text.push_back(AnsiOf(u));
    }
    return text;
}

void SplitTextLines(const std::string& text, std::vector<std::string>& lines) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t j = text.find_first_of("\r\n", i);
        if (j == std::string::npos) j = n;
        std::string line(text, i, j - i);
        if (j < n && text[j++] == '\r' && j < n) {
            // The byte after a carriage return is the line end; anything but
            // a line feed stays with the line.
            if (text[j] != '\n') line.push_back(text[j]);
            ++j;
        }
        lines.push_back(std::move(line));
        i = j;
    }
}

TextEncoding DecodeTextLines(const std::string& bytes, std::vector<std::string>& lines) {
    auto startsWith = [&](const char* mark, size_t n) { return bytes.compare(0, n, mark, n) == 0; };
    if (startsWith("\xEF\xBB\xBF", 3)) {
        SplitTextLines(bytes.substr(3), lines);
        return TextEncoding::UTF8_BOM;
    }
    const bool littleEndian = startsWith("\xFF\xFE", 2);
    if (littleEndian || startsWith("\xFE\xFF", 2)) {
        SplitTextLines(AnsiFromUtf16(bytes.substr(2), !littleEndian), lines);
        return littleEndian ? TextEncoding::UTF16_LE : TextEncoding::UTF16_BE;
    }
    SplitTextLines(bytes, lines);
    return TextEncoding::ANSI;
}

bool ReadDecodedLines(TextFile& file, std::vector<std::string>& lines, TextEncoding* found) {
    std::string bytes;
    if (!file.ReadRest(bytes)) return false;
    TextEncoding encoding = DecodeTextLines(bytes, lines);
    if (found) *found = encoding;
    return true;
}

}  // namespace qor
