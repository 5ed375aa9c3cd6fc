#include "platform/emulated/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace qor::platform::emulated {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

namespace {

constexpr int CODE_PAGES[] = {1250, 1251, 1252, 1253, 932, 936, 949, 950};

// One converter per direction and code page, made on first use and kept
// until the library is unloaded. No thread_local here: an object with a
// destructor per thread would keep the library from ever leaving a process.
// Code page 0 stands for UTF-16 LE.
class Converters {
public:
    ~Converters() {
        for (auto& [key, cd] : open_)
            if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
    }
    iconv_t Get(int codePage, bool toUtf8) {
        auto key = std::make_pair(codePage, toUtf8);
        auto it = open_.find(key);
        if (it != open_.end()) return it->second;
        std::string name = codePage == 0 ? "UTF-16LE" : "CP" + std::to_string(codePage);
        iconv_t cd = toUtf8 ? ::iconv_open("UTF-8", name.c_str()) : ::iconv_open(name.c_str(), "UTF-8");
        open_[key] = cd;
        return cd;
    }

private:
    std::map<std::pair<int, bool>, iconv_t> open_;
};

std::mutex& ConversionLock() {
    static std::mutex lock;
    return lock;
}

iconv_t Converter(int codePage, bool toUtf8) {
    static Converters converters;
    return converters.Get(codePage, toUtf8);
}

// The length of the UTF-8 sequence that starts with c; 0 when c starts none.
size_t Utf8Length(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Converts text; on a byte sequence the source cannot take, skip() says how
// many bytes to pass over and what to write for them.
template <typename Skip>
std::string Convert(const std::string& text, iconv_t cd, Skip skip) {
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(text.size() * 2);
    char* in = const_cast<char*>(text.data());
    size_t left = text.size();
    char buffer[256];
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        size_t r = ::iconv(cd, &in, &left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off at the end).
        auto [count, replacement] = skip(in, left);
        out += replacement.empty() ? std::string(in, count) : replacement;
        in += count;
        left -= count;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// The single-byte code pages leave a few bytes of 0x80..0x9F undefined;
// Windows takes them for the control characters of the same value. True for
// such a byte c of the code page.
bool UndefinedByte(int codePage, unsigned char c) {
    if (codePage < 1250 || codePage > 1253 || c < 0x80 || c > 0x9F) return false;
    static std::map<int, uint32_t> masks;
    auto it = masks.find(codePage);
    if (it == masks.end()) {
        uint32_t mask = 0;
        iconv_t cd = Converter(codePage, true);
        for (int b = 0x80; b <= 0x9F && cd != reinterpret_cast<iconv_t>(-1); ++b) {
            char in = static_cast<char>(b), out[8];
            char* from = &in;
            char* to = out;
            size_t left = 1, room = sizeof out;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (::iconv(cd, &from, &left, &to, &room) == static_cast<size_t>(-1)) mask |= 1u << (b - 0x80);
        }
        it = masks.emplace(codePage, mask).first;
    }
    return (it->second >> (c - 0x80)) & 1;
}

}  // namespace

bool IsSupportedCodePage(int codePage) {
    for (int c : CODE_PAGES)
        if (c == codePage) return true;
    return false;
}

std::string CodePageList() {
    std::string out;
    for (int c : CODE_PAGES) out += (out.empty() ? "" : ", ") + std::to_string(c);
    return out;
}

std::string Utf8FromAnsi(const std::string& text, int codePage) {
    if (IsAscii(text) || !IsSupportedCodePage(codePage)) return text;
    std::lock_guard hold(ConversionLock());
    return Convert(text, Converter(codePage, true), [codePage](const char* at, size_t) {
        unsigned char c = static_cast<unsigned char>(*at);
        if (UndefinedByte(codePage, c))
            return std::make_pair(size_t(1), std::string{'\xC2', static_cast<char>(c)});
        return std::make_pair(size_t(1), std::string());
    });
}

std::string AnsiFromUtf8(const std::string& text, int codePage) {
    if (IsAscii(text) || !IsSupportedCodePage(codePage)) return text;
    std::lock_guard hold(ConversionLock());
    return Convert(text, Converter(codePage, false), [codePage](const char* at, size_t left) {
        size_t n = Utf8Length(static_cast<unsigned char>(at[0]));
        unsigned char second = left > 1 ? static_cast<unsigned char>(at[1]) : 0;
        if (n == 2 && static_cast<unsigned char>(at[0]) == 0xC2 && UndefinedByte(codePage, second))
            return std::make_pair(size_t(2), std::string(1, static_cast<char>(second)));
        bool whole = n > 0 && n <= left;
        for (size_t i = 1; whole && i < n; ++i) whole = (static_cast<unsigned char>(at[i]) & 0xC0) == 0x80;
        // A whole character the code page lacks becomes "?"; stray bytes stay.
        if (!whole) return std::make_pair(size_t(1), std::string());
        return std::make_pair(n, std::string("?"));
    });
}

std::string AnsiFromUtf16(const std::string& bytes, int codePage) {
    std::unique_lock hold(ConversionLock());
    std::string utf8 = Convert(bytes, Converter(0, true), [](const char*, size_t left) {
        return std::make_pair(left < 2 ? left : size_t(2), std::string("?"));
    });
    hold.unlock();
    return AnsiFromUtf8(utf8, codePage);
}

}  // namespace qor::platform::emulated
