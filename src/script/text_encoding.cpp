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

namespace {
// The lines of store appended to lines as strings.
void AppendLines(const LineStore& store, std::vector<std::string>& lines) {
    lines.reserve(lines.size() + store.Count());
    for (const std::string_view line : store) lines.emplace_back(line);
}
}  // namespace

void SplitTextLines(const std::string& text, std::vector<std::string>& lines) {
    LineStore store;
    store.AssignText(std::string_view(text));
    AppendLines(store, lines);
}

TextEncoding DecodeTextLines(TextBuffer&& bytes, LineStore& lines, bool* tooLong) {
    const std::string_view text = bytes.View();
    auto startsWith = [&](const char* mark, size_t n) { return text.substr(0, n) == std::string_view(mark, n); };
    TextEncoding encoding = TextEncoding::ANSI;
    if (startsWith("\xEF\xBB\xBF", 3)) {
        bytes.EraseFront(3);
        encoding = TextEncoding::UTF8_BOM;
    } else if (startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2)) {
        const bool littleEndian = text[0] == '\xFF';
        const std::string ansi = AnsiFromUtf16(std::string(text.substr(2)), !littleEndian);
        TextBuffer converted;
        converted.Append(ansi);
        bytes = std::move(converted);
        encoding = littleEndian ? TextEncoding::UTF16_LE : TextEncoding::UTF16_BE;
    }
    const bool stored = lines.AssignText(std::move(bytes));
    if (tooLong) *tooLong = !stored;
    return encoding;
}

TextEncoding DecodeTextLines(const std::string& bytes, std::vector<std::string>& lines) {
    LineStore store;
    TextBuffer copy;
    copy.Append(bytes);
    TextEncoding encoding = DecodeTextLines(std::move(copy), store);
    AppendLines(store, lines);
    return encoding;
}

bool ReadDecodedLines(TextFile& file, std::vector<std::string>& lines, TextEncoding* found) {
    LineStore store;
    if (!ReadDecodedLines(file, store, found)) return false;
    AppendLines(store, lines);
    return true;
}

bool ReadDecodedLines(TextFile& file, LineStore& lines, TextEncoding* found) {
    TextBuffer bytes;
    if (!file.ReadRest(bytes)) return false;
    bool tooLong = false;
    TextEncoding encoding = DecodeTextLines(std::move(bytes), lines, &tooLong);
    if (found) *found = encoding;
    return !tooLong;
}

}  // namespace qor
