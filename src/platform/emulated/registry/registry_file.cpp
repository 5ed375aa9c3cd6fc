#include "platform/emulated/registry/registry_file.h"

#include "platform/emulated/files/code_page.h"
#include "platform/emulated/registry/registry_store.h"
#include "platform/platform.h"

#include <algorithm>
#include <utility>

namespace qor::platform::emulated {

namespace {

const char* const HEADER4 = "REGEDIT4";
const char* const HEADER5 = "Windows Registry Editor Version 5.00";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void TrimRight(std::string& s) {
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.pop_back();
}

std::string_view TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return s.substr(b);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted string from text[at] (the opening quote); false when unclosed.
bool ReadQuoted(std::string_view text, size_t& at, std::string& out) {
    out.clear();
    for (size_t i = at + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            out += text[++i];
            continue;
        }
        if (c == '"') {
            at = i + 1;
            return true;
        }
        out += c;
    }
    return false;
}

bool ReadHexList(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) break;
        if (i + 1 >= text.size()) return false;
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i < text.size()) {
            if (text[i] != ',') return false;
            ++i;
        }
    }
    return true;
}

// The data after "=": "text", dword:XXXXXXXX, hex:.., hex(N):.. or "-".
bool ReadData(std::string_view text, RegFileEntry& e) {
    if (text == "-") {
        e.kind = RegFileEntry::DELETE_VALUE;
        return true;
    }
    e.kind = RegFileEntry::VALUE;
    if (!text.empty() && text[0] == '"') {
        size_t at = 0;
        std::string value;
        if (!ReadQuoted(text, at, value) || !TrimLeft(text.substr(at)).empty()) return false;
        e.type = REG_SZ;
        e.data.assign(value.begin(), value.end());
        e.data.push_back(0);
        return true;
    }
    if (text.substr(0, 6) == "dword:") {
        std::string_view digits = text.substr(6);
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t n = 0;
        for (char c : digits) {
            int v = HexValue(c);
            if (v < 0) return false;
            n = n * 16 + uint32_t(v);
        }
        e.type = REG_DWORD;
        e.data = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        return true;
    }
    if (text.substr(0, 4) == "hex:") {
        e.type = REG_BINARY;
        return ReadHexList(text.substr(4), e.data);
    }
    if (text.substr(0, 4) == "hex(") {
        size_t close = text.find("):", 4);
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        uint32_t type = 0;
        for (size_t i = 4; i < close; ++i) {
            int v = HexValue(text[i]);
            if (v < 0) return false;
            type = type * 16 + uint32_t(v);
        }
        e.type = type;
        return ReadHexList(text.substr(close + 2), e.data);
    }
    return false;
}

bool Fail(std::string& error, int line, const std::string& message) {
    error = "line " + std::to_string(line) + ": " + message;
    return false;
}

// The root and the path below it; false when the root is not known.
bool SplitKey(const std::string& key, HKEY& root, std::string& path) {
    size_t cut = key.find('\\');
    root = RegistryStore::RootOfName(key.substr(0, cut));
    path = cut == std::string::npos ? std::string() : key.substr(cut + 1);
    return root != 0;
}

// Deletes a key and everything below it, deepest first, without recursion.
long DeleteTree(RegistryStore& r, HKEY root, const std::string& path) {
    const uint32_t access = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
    std::vector<std::string> pending{path}, order;
    while (!pending.empty()) {
        std::string key = std::move(pending.back());
        pending.pop_back();
        order.push_back(key);
        HKEY handle = 0;
        if (r.OpenKey(root, key, access, handle) != ERROR_SUCCESS) continue;
        std::string name;
        for (uint32_t i = 0; r.EnumKey(handle, i, name) == ERROR_SUCCESS; ++i)
            pending.push_back(key + "\\" + name);
        r.CloseKey(handle);
    }
    long result = ERROR_SUCCESS;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        long rc = r.DeleteKey(root, *it, KEY_WOW64_64KEY);
        if (rc != ERROR_SUCCESS && rc != static_cast<long>(ERROR_FILE_NOT_FOUND)) result = rc;
    }
    return result;
}

}  // namespace

bool RegFileReader::Fail(int line, const std::string& message) {
    failed_ = true;
    return emulated::Fail(error_, line, message);
}

bool RegFileReader::Feed(std::string_view bytes, const RegFileSink& take) {
    if (failed_) return false;
    buffer_.append(bytes);
    if (encoding_ == UNKNOWN) {
        // The byte-order marks are at most three bytes long.
        if (buffer_.size() < 3) return true;
        if (uint8_t(buffer_[0]) == 0xFF && uint8_t(buffer_[1]) == 0xFE) {
            encoding_ = UTF16;
            buffer_.erase(0, 2);
        } else if (buffer_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            encoding_ = UTF8;
            buffer_.erase(0, 3);
        } else {
            encoding_ = ANSI;
        }
    }
    // Each complete line, then what is left moved to the front once.
    size_t start = 0;
    for (;;) {
        size_t end = std::string::npos;
        if (encoding_ == UTF16) {
            // Lines end with the unit 0x000A; start and the scan stay even.
            for (size_t i = std::max(start, scanned_); i + 1 < buffer_.size(); i += 2)
                if (buffer_[i] == '\n' && buffer_[i + 1] == 0) {
                    end = i;
                    break;
                }
        } else {
            end = buffer_.find('\n', std::max(start, scanned_));
        }
        if (end == std::string::npos) break;
        if (!RawLine(std::string_view(buffer_).substr(start, end - start), take)) return false;
        start = end + (encoding_ == UTF16 ? 2 : 1);
    }
    buffer_.erase(0, start);
    scanned_ = encoding_ == UTF16 ? buffer_.size() & ~size_t(1) : buffer_.size();
    return true;
}

bool RegFileReader::Finish(const RegFileSink& take) {
    if (failed_) return false;
    if (encoding_ == UNKNOWN) {
        if (buffer_.size() == 2 && uint8_t(buffer_[0]) == 0xFF && uint8_t(buffer_[1]) == 0xFE) {
            encoding_ = UTF16;
            buffer_.clear();
        } else {
            encoding_ = ANSI;
        }
    }
    // What follows the last line end is a line too, empty or not.
    std::string rest = std::exchange(buffer_, {});
    if (!RawLine(rest, take)) return false;
    if (havePending_) {
        havePending_ = false;
        if (!LogicalLine(take)) return false;
    }
    if (!headerSeen_) return Fail(1, std::string("no header (") + HEADER4 + " or " + HEADER5 + ")");
    return true;
}

// One line of the file: hex lists continued by a final backslash are joined
// before the line is read.
bool RegFileReader::RawLine(std::string_view raw, const RegFileSink& take) {
    std::string line = encoding_ == UTF16  ? AnsiFromUtf16(std::string(raw), codePage_)
                       : encoding_ == UTF8 ? AnsiFromUtf8(std::string(raw), codePage_)
                                           : std::string(raw);
    TrimRight(line);
    ++number_;
    const bool endsInBackslash = !line.empty() && line.back() == '\\';
    if (continued_) {
        pending_ += TrimLeft(line);
    } else {
        pending_ = std::move(line);
        pendingNumber_ = number_;
        havePending_ = true;
        joinable_ = pending_.find('=') != std::string::npos && pending_.find("hex") != std::string::npos;
    }
    // A hex list goes on in the next line when this one ends in a backslash;
    // any other line is read at once.
    continued_ = joinable_ && endsInBackslash;
    if (continued_) {
        pending_.pop_back();
        return true;
    }
    havePending_ = false;
    return LogicalLine(take);
}

bool RegFileReader::LogicalLine(const RegFileSink& take) {
    const int line = pendingNumber_;
    std::string_view t = TrimLeft(pending_);
    if (!headerSeen_) {
        if (t.empty()) return true;
        if (t != HEADER4 && t != HEADER5)
            return Fail(line, "'" + std::string(t) + "' is no header of a registry file (" + HEADER4 + " or " +
                                  HEADER5 + ")");
        if (encoding_ == UTF16 && t != HEADER5)
            return Fail(line, "a UTF-16 file says it is a REGEDIT4 file, which is ANSI");
        headerSeen_ = true;
        return true;
    }
    if (t.empty() || t[0] == ';') return true;
    RegFileEntry& e = entry_;
    e.line = line;
    if (t[0] == '[') {
        if (t.back() != ']') return Fail(line, "a key line ends in ']'");
        const bool remove = t.size() > 1 && t[1] == '-';
        e.kind = remove ? RegFileEntry::DELETE_KEY : RegFileEntry::KEY;
        e.key.assign(t.substr(remove ? 2 : 1, t.size() - (remove ? 3 : 2)));
        e.name.clear();
        e.type = 0;
        e.data.clear();
        HKEY root = 0;
        std::string path;
        if (!SplitKey(e.key, root, path)) return Fail(line, "unknown root key in [" + e.key + "]");
        inKey_ = !remove;
    } else {
        if (!inKey_) return Fail(line, "a value outside of a key");
        size_t at = 0;
        if (t[0] == '@') {
            at = 1;
            e.name.clear();
        } else if (t[0] == '"') {
            if (!ReadQuoted(t, at, e.name)) return Fail(line, "the value name has no closing quote");
        } else {
            return Fail(line, "expected \"name\"=data, @=data or [key]");
        }
        std::string_view rest = TrimLeft(t.substr(at));
        if (rest.empty() || rest[0] != '=') return Fail(line, "expected '=' after the value name");
        if (!ReadData(TrimLeft(rest.substr(1)), e))
            return Fail(line, "the data is none of \"text\", dword:, hex:, hex(N): or -");
    }
    if (take(e)) return true;
    failed_ = true;
    return false;
}

bool ParseRegFile(const std::string& bytes, std::vector<RegFileEntry>& entries, std::string& error,
                  int codePage) {
    entries.clear();
    std::vector<RegFileEntry> out;
    RegFileReader reader(codePage);
    auto take = [&](const RegFileEntry& e) {
        out.push_back(e);
        return true;
    };
    if (!reader.Feed(bytes, take) || !reader.Finish(take)) {
        error = reader.Error();
        return false;
    }
    entries = std::move(out);
    return true;
}

namespace {

// Carries entries out one by one, keeping the key of a [key] line open for
// the values that follow it.
class RegFileApplier {
public:
    explicit RegFileApplier(RegistryStore& r) : r_(r) {}
    ~RegFileApplier() { Close(); }
    RegFileApplier(const RegFileApplier&) = delete;
    RegFileApplier& operator=(const RegFileApplier&) = delete;

    bool Apply(const RegFileEntry& e, std::string& error);
    void Close() {
        if (handle_) r_.CloseKey(handle_);
        handle_ = 0;
        handleKey_.clear();
    }

private:
    RegistryStore& r_;
    HKEY handle_ = 0;
    std::string handleKey_;  // the entry key handle_ is open on
};

bool RegFileApplier::Apply(const RegFileEntry& e, std::string& error) {
    // Keys are named as the export shows them: the 64-bit access takes a
    // path as stored, Wow6432Node included.
    const uint32_t access = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
    if (e.kind == RegFileEntry::DELETE_KEY || e.kind == RegFileEntry::KEY || !handle_ || e.key != handleKey_) {
        Close();
        HKEY root = 0;
        std::string path;
        if (!SplitKey(e.key, root, path)) return Fail(error, e.line, "unknown root key");
        if (e.kind == RegFileEntry::DELETE_KEY) {
            if (path.empty()) return Fail(error, e.line, "a root key is never deleted");
            long rc = DeleteTree(r_, root, path);
            if (rc != ERROR_SUCCESS)
                return Fail(error, e.line, "cannot delete [" + e.key + "] (error " + std::to_string(rc) + ")");
            return true;
        }
        long rc = e.kind == RegFileEntry::DELETE_VALUE ? r_.OpenKey(root, path, access, handle_)
                                                       : r_.CreateKey(root, path, access, handle_);
        if (rc == static_cast<long>(ERROR_FILE_NOT_FOUND) && e.kind == RegFileEntry::DELETE_VALUE) return true;
        if (rc != ERROR_SUCCESS)
            return Fail(error, e.line, "cannot open [" + e.key + "] (error " + std::to_string(rc) + ")");
        handleKey_ = e.key;
    }
    long rc = ERROR_SUCCESS;
    if (e.kind == RegFileEntry::VALUE) {
        rc = r_.SetValue(handle_, e.name, e.type, e.data.empty() ? nullptr : e.data.data(),
                         static_cast<uint32_t>(e.data.size()));
    } else if (e.kind == RegFileEntry::DELETE_VALUE) {
        rc = r_.DeleteValue(handle_, e.name);
        if (rc == static_cast<long>(ERROR_FILE_NOT_FOUND)) rc = ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS)
        return Fail(error, e.line, "cannot change [" + e.key + "] (error " + std::to_string(rc) + ")");
    return true;
}

// Ends the held transaction of a whole file: kept when carried out whole.
bool EndFile(RegistryStore& r, bool whole, std::string& error) {
    if (!whole) {
        r.EndHeldChanges(false);
        return false;
    }
    if (r.EndHeldChanges(true)) return true;
    error = "the registry could not keep the changes; none was made";
    return false;
}

}  // namespace

bool ApplyRegFile(RegistryStore& r, const std::vector<RegFileEntry>& entries, std::string& error) {
    r.HoldChanges();
    bool whole = true;
    {
        RegFileApplier applier(r);
        for (const RegFileEntry& e : entries)
            if (!(whole = applier.Apply(e, error))) break;
    }
    return EndFile(r, whole, error);
}

bool ImportRegFile(RegistryStore& r, const std::function<long(char*, size_t)>& read, size_t& entries,
                   bool& utf8Marked, std::string& error, int codePage) {
    entries = 0;
    utf8Marked = false;
    RegFileReader reader(codePage);
    r.HoldChanges();
    bool whole = true;
    {
        RegFileApplier applier(r);
        auto take = [&](const RegFileEntry& e) {
            ++entries;
            return applier.Apply(e, error);
        };
        // A read of this size keeps the calls few and the memory small.
        std::vector<char> chunk(1 << 20);
        for (;;) {
            const long got = read(chunk.data(), chunk.size());
            if (got < 0) {
                error = "cannot be read";
                whole = false;
                break;
            }
            if (got == 0) {
                whole = reader.Finish(take);
                break;
            }
            if (!(whole = reader.Feed(std::string_view(chunk.data(), size_t(got)), take))) break;
        }
        if (!whole && !reader.Error().empty()) error = reader.Error();
        utf8Marked = reader.Utf8Marked();
    }
    return EndFile(r, whole, error);
}

}  // namespace qor::platform::emulated
