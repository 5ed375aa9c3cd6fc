#include "script/text_encoding.h"

#include <cstdint>

#include "platform/platform.h"

namespace qor {

std::string AnsiFromUtf16(const std::string& bytes, bool bigEndian) {
    const size_t units = bytes.size() / 2;
    std::u16string wide;
    wide.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint8_t a = uint8_t(bytes[2 * i]), b = uint8_t(bytes[2 * i + 1]);
        wide.push_back(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return platform::Active().WideCharToMultiByte(wide);
}

void SplitTextLines(const std::string& text, std::vector<std::string>& lines) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* br = FindLineBreak(p, end);
        std::string line(p, br);
        p = br;
        if (p < end && *p++ == '\r' && p < end) TakeAfterCarriageReturn(*p++, line);
        lines.push_back(std::move(line));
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
