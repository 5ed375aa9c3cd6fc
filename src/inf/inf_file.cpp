#include "inf/inf_file.h"

#include <cstdint>

#include "platform/platform.h"
#include "script/text_file.h"

namespace qor {

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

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

bool ReadAllBytes(const std::string& path, std::string& bytes) {
    auto file = platform::Active().CreateFileA(path, platform::GENERIC_READ,
                                               platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                               platform::OPEN_EXISTING);
    if (!file) return false;
    std::string chunk(READ_CHUNK, '\0');
    for (;;) {
        uint32_t got = 0;
        if (!file->Read(chunk.data(), uint32_t(chunk.size()), got)) return false;
        if (got == 0) return true;
        bytes.append(chunk.data(), got);
    }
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

bool ReadInfLines(const std::string& path, std::vector<std::string>& lines) {
    TextFile file;
    if (!file.OpenForReading(path)) return false;
    std::string line;
    if (!file.ReadLine(line)) return true;
    const bool littleEndian = line.size() >= 2 && line[0] == '\xFF' && line[1] == '\xFE';
    const bool bigEndian = line.size() >= 2 && line[0] == '\xFE' && line[1] == '\xFF';
    if (littleEndian || bigEndian) {
        file.Close();
        std::string bytes;
        if (!ReadAllBytes(path, bytes) || bytes.size() < 2) return false;
        SplitTextLines(AnsiFromUtf16(bytes.substr(2), bigEndian), lines);
        return true;
    }
    lines.push_back(std::move(line));
    while (file.ReadLine(line)) lines.push_back(std::move(line));
    return true;
}

}  // namespace qor
