// platform.h (through key_text.h) goes before <windows.h>, whose macros would
// rewrite its constants.
#include "key_text.h"
#include "win32_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "win32_helpers.h"

namespace qortest::win32 {

namespace {

// Quotes text for a .reg file, with a backslash before each backslash and quote: C:\a becomes
// "C:\\a".
std::string RegQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// Two lower-case digits for each byte with commas between: the bytes 10 and 255 give 0a,ff, and no
// bytes give an empty string.
std::string HexList(const std::vector<uint8_t>& data) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        out += DIGITS[data[i] >> 4];
        out += DIGITS[data[i] & 0xF];
    }
    return out;
}

// The same .reg form as the emulated machine's export.
std::string RegData(DWORD type, const std::vector<uint8_t>& data) {
    // A string is shown as text only when it ends in a null, which is dropped here; other data
    // falls through to the hex form, which keeps every byte.
    if (type == REG_SZ && !data.empty() && data.back() == 0) {
        std::string text(data.begin(), data.end() - 1);
        // The length 3 is needed because the literal itself holds a null. A string with a null or
        // line break inside does not fit a quoted line and is written as hex(1) instead.
        if (text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos) return RegQuoted(text);
    }
    if (type == REG_DWORD && data.size() == 4) {
        // The bytes are little-endian: 01 02 00 00 gives dword:00000201. A REG_DWORD of another
        // size ends up as hex(4).
        uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                     uint32_t(data[3]) << 24;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(n));
        return buffer;
    }
    if (type == REG_BINARY) return "hex:" + HexList(data);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
    return prefix + HexList(data);
}

// Appends the key's header, its values and a blank line, then does the same for its subkeys. The
// caller opens and closes key, and path goes into the header as given.
void ExportKey(::HKEY key, const std::string& path, std::string& out) {
    out += '[' + path + "]\r\n";
    // Values in the order the registry gives them.
    DWORD count = 0, longestName = 0, longestData = 0;
    ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &longestName, &longestData, nullptr, nullptr);
    // The reported name length leaves out the final null, which RegEnumValueA also writes. The
    // extra data byte keeps that buffer from being empty.
    std::vector<char> name(longestName + 2);
    std::vector<uint8_t> data(longestData + 1);
    for (DWORD i = 0; i < count; ++i) {
        // RegEnumValueA overwrites both sizes with what it stored, so they are set to the full
        // capacity again for each value.
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (::RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(),
                            &dataSize) != ERROR_SUCCESS)
            break;
        std::string valueName(name.data(), nameSize);
        out += valueName.empty() ? std::string("@") : RegQuoted(valueName);
        out += '=' + RegData(type, std::vector<uint8_t>(data.begin(), data.begin() + dataSize));
        out += "\r\n";
    }
    out += "\r\n";
    // Names are collected first and sorted without regard to ASCII case, so the output does not
    // depend on the enumeration order.
    std::vector<std::string> children;
    // A registry key name has at most 255 characters, plus the null.
    char child[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof child;
        if (::RegEnumKeyExA(key, i, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(child, size);
    }
    std::sort(children.begin(), children.end(),
              [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    for (const auto& c : children) {
        ::HKEY sub = nullptr;
        // A subkey that cannot be opened is left out of the text.
        if (::RegOpenKeyExA(key, c.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        ExportKey(sub, path + "\\" + c, out);
        ::RegCloseKey(sub);
    }
}

}  // namespace

bool SplitKey(const std::string& key, ::HKEY& root, std::string& subKey) {
    const KeyRoot* r = SplitKeyText(key, subKey);
    if (r) root = reinterpret_cast<::HKEY>(r->handle);
    return r != nullptr;
}

REGSAM ViewBits(bool view64) { return view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

std::optional<std::pair<DWORD, std::vector<uint8_t>>> QueryValue(const std::string& key,
                                                                 const std::string& value,
                                                                 bool view64) {
    ::HKEY root = nullptr, handle = nullptr;
    std::string subKey;
    if (!SplitKey(key, root, subKey)) return std::nullopt;
    // The view bits choose between the 64-bit and 32-bit registry, so one key text can lead to two
    // different keys.
    if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | ViewBits(view64), &handle) !=
        ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::pair<DWORD, std::vector<uint8_t>>> result;
    // The first call only asks for the size; the second fetches the bytes. A value with no data
    // still gives a result, with an empty vector.
    if (::RegQueryValueExA(handle, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<uint8_t> data(size);
        if (::RegQueryValueExA(handle, value.c_str(), nullptr, &type,
                               data.empty() ? nullptr : data.data(), &size) == ERROR_SUCCESS) {
            data.resize(size);
            result = std::make_pair(type, std::move(data));
        }
    }
    ::RegCloseKey(handle);
    return result;
}

std::string ExportKeyAsReg(const std::string& key) {
    ::HKEY root = nullptr, handle = nullptr;
    std::string subKey;
    const KeyRoot* known = SplitKeyText(key, subKey);
    if (!known) return {};
    root = reinterpret_cast<::HKEY>(known->handle);
    const char* rootName = known->longName;
    if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    // The path as stored: each part's own spelling.
    std::string path = rootName;
    ::HKEY walk = root;
    // Tells whether walk was opened in this loop; the root handle is not this function's to close.
    bool owned = false;
    size_t start = 0;
    while (start < subKey.size()) {
        size_t cut = subKey.find('\\', start);
        std::string part = subKey.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        start = cut == std::string::npos ? subKey.size() : cut + 1;
        if (part.empty()) continue;
        // When the enumeration does not find the part, the caller's spelling stays.
        std::string spelled = part;
        char child[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof child;
            if (::RegEnumKeyExA(walk, i, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            // Asked for software, this finds a stored Software and puts that in the header.
            if (Lower(std::string(child, size)) == Lower(part)) {
                spelled.assign(child, size);
                break;
            }
        }
        ::HKEY next = nullptr;
        if (::RegOpenKeyExA(walk, part.c_str(), 0, KEY_READ, &next) != ERROR_SUCCESS) break;
        if (owned) ::RegCloseKey(walk);
        walk = next;
        owned = true;
        path += "\\" + spelled;
    }
    if (owned) ::RegCloseKey(walk);
    std::string out = "REGEDIT4\r\n\r\n";
    ExportKey(handle, path, out);
    ::RegCloseKey(handle);
    return out;
}

}  // namespace qortest::win32
