#include "script/text_encoding.h"

#include <cstdint>

#include "platform/platform.h"

namespace qor {

std::string AnsiFromUtf16(std::string_view bytes, bool bigEndian) {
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

namespace {
// The mark text begins with.
TextEncoding MarkOf(std::string_view text) {
    auto startsWith = [&](std::string_view mark) { return text.substr(0, mark.size()) == mark; };
    if (startsWith("\xEF\xBB\xBF")) return TextEncoding::UTF8_BOM;
    if (startsWith("\xFF\xFE")) return TextEncoding::UTF16_LE;
    if (startsWith("\xFE\xFF")) return TextEncoding::UTF16_BE;
    return TextEncoding::ANSI;
}
}  // namespace

TextEncoding DecodeText(std::string_view bytes, std::string_view& text, std::string& converted) {
    const TextEncoding encoding = MarkOf(bytes);
    text = bytes;
    if (encoding == TextEncoding::UTF8_BOM) {
        text.remove_prefix(3);
    } else if (encoding != TextEncoding::ANSI) {
        converted = AnsiFromUtf16(bytes.substr(2), encoding == TextEncoding::UTF16_BE);
        text = converted;
    }
    return encoding;
}

bool LinesAreRuns(std::string_view text) {
    for (size_t q = text.find('\r'); q != std::string_view::npos; q = text.find('\r', q + 1))
        if (q + 1 < text.size() && text[q + 1] != '\n') return false;
    return true;
}

std::string_view NextRunLine(std::string_view text, size_t& at) {
    const char* const begin = text.data() + at;
    const char* const end = text.data() + text.size();
    const char* br = FindLineBreak(begin, end);
    const std::string_view line(begin, size_t(br - begin));
    if (br < end) br += *br == '\r' && br + 1 < end ? 2 : 1;  // CR LF, LF, or a CR that ends the text
    at = size_t(br - text.data());
    return line;
}

TextEncoding DecodeTextLines(TextBuffer&& bytes, LineStore& lines, bool* tooLong) {
    const TextEncoding encoding = MarkOf(bytes.View());
    if (encoding == TextEncoding::UTF8_BOM) {
        bytes.EraseFront(3);
    } else if (encoding != TextEncoding::ANSI) {
        const std::string ansi = AnsiFromUtf16(bytes.View().substr(2), encoding == TextEncoding::UTF16_BE);
        TextBuffer converted;
        converted.Append(ansi);
        bytes = std::move(converted);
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
