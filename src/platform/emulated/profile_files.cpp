// Profile (INI) files as the Windows profile functions read and write them.
//
// Reads parse a file once per change: the parsed form is kept per host path
// with the file's inode, size and modification time (nanoseconds), because
// the engine reads the same working copy thousands of times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "platform/emulated/emulated_services.h"
#include "platform/emulated/file_util.h"
#include "platform/emulated/host_text.h"
#include "platform/emulated/machine_state.h"
#include "platform/emulated/stop.h"

namespace qor::platform::emulated {

namespace {

struct ParsedProfile {
    uint64_t device = 0, inode = 0;
    int64_t size = -1, modified = 0;
    // Folded section name -> (folded key -> value), first section and first
    // key of a name only.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
};

std::unordered_map<std::string, ParsedProfile>& Cache() {
    static std::unordered_map<std::string, ParsedProfile> cache;
    return cache;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& text, size_t from, size_t to) {
    while (from < to && (IsBlank(text[from]) || text[from] == '\r')) ++from;
    while (to > from && (IsBlank(text[to - 1]) || text[to - 1] == '\r')) --to;
    return text.substr(from, to - from);
}

std::string TrimBlanks(const std::string& text) { return TrimBlanks(text, 0, text.size()); }

// One line of a profile as the reader sees it.
struct LineInfo {
    enum Kind { OTHER, SECTION, KEY } kind = OTHER;
    std::string name;  // section name or key, trimmed
    size_t valueFrom = 0, valueTo = 0;
};

LineInfo Classify(const std::string& text, size_t from, size_t to) {
    LineInfo info;
    size_t i = from;
    while (i < to && IsBlank(text[i])) ++i;
    if (i < to && text[i] == '[') {
        size_t close = text.rfind(']', to == 0 ? 0 : to - 1);
        if (close != std::string::npos && close > i) {
            info.kind = LineInfo::SECTION;
            info.name = TrimBlanks(text, i + 1, close);
            return info;
        }
    }
    for (size_t e = i; e < to; ++e) {
        if (text[e] == '=') {
            info.kind = LineInfo::KEY;
            info.name = TrimBlanks(text, i, e);
            info.valueFrom = e + 1;
            info.valueTo = to;
            return info;
        }
    }
    return info;
}

std::string Unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

void Parse(const std::string& text, ParsedProfile& parsed) {
    std::unordered_map<std::string, std::string>* current = nullptr;
    ForEachLine(text, [&](size_t from, size_t to, size_t) {
        LineInfo line = Classify(text, from, to);
        if (line.kind == LineInfo::SECTION) {
            auto [it, isNew] = parsed.sections.try_emplace(Folded(line.name));
            current = isNew ? &it->second : nullptr;  // a later section of a name is never read
        } else if (line.kind == LineInfo::KEY && current) {
            current->try_emplace(Folded(line.name),
                                 Unquoted(TrimBlanks(text, line.valueFrom, line.valueTo)));
        }
    });
}

// The Windows path of a profile file: a bare name lies in the Windows folder.
std::string ProfilePath(const std::string& file) {
    if (file.find_first_of("\\/:") != std::string::npos) return file;
    return WindowsFolderOf(Machine().settings) + "\\" + file;
}

const ParsedProfile* Load(const std::string& file, uint32_t& error) {
    WinPath p;
    HostLocation where;
    if (!Resolve(ProfilePath(file), p, where, error)) return nullptr;
    if (!where.exists) {
        error = where.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    auto& cache = Cache();
    struct stat st {};
    if (::stat(where.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    auto it = cache.find(where.host);
    if (it != cache.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        it->second.size == st.st_size && it->second.modified == modified)
        return &it->second;
    std::string text;
    if (!ReadHostFile(where.host, text, st)) {
        error = ErrorOfErrno(errno);
        return nullptr;
    }
    ParsedProfile parsed;
    parsed.device = st.st_dev;
    parsed.inode = st.st_ino;
    parsed.size = st.st_size;
    parsed.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    Parse(text, parsed);
    // Every parse reads a working copy of its own: keep the cache to the few
    // files in use, or an installer that loads scripts again and again would
    // keep every one it ever read.
    constexpr size_t MAX_CACHED = 8;
    if (it == cache.end() && cache.size() >= MAX_CACHED) cache.clear();
    return &(cache[where.host] = std::move(parsed));
}

// The profile text after the change; false when the change removes nothing
// that exists (a key or section to delete that is not there).
bool Edit(std::string& text, const std::string& section, const char* key, const char* value) {
    std::string wantedSection = Folded(TrimBlanks(section));
    std::string wantedKey = key ? Folded(TrimBlanks(key)) : std::string();
    // Where the first section of the name begins and ends, its last non-blank
    // line, and the key's line.
    bool inSection = false, sectionDone = false;
    size_t sectionStart = std::string::npos, sectionEnd = std::string::npos;
    size_t lastContentEnd = std::string::npos;
    size_t keyFrom = std::string::npos, keyTo = 0;
    std::string keySpelling;
    ForEachLine(text, [&](size_t from, size_t to, size_t next) {
        if (sectionDone) return;
        LineInfo line = Classify(text, from, to);
        if (line.kind == LineInfo::SECTION) {
            if (inSection) {
                sectionEnd = from;
                sectionDone = true;
                return;
            }
            if (Folded(line.name) == wantedSection) {
                inSection = true;
                sectionStart = from;
                lastContentEnd = next;
            }
            return;
        }
        if (!inSection) return;
        if (TrimBlanks(text, from, to).size()) lastContentEnd = next;
        if (line.kind == LineInfo::KEY && keyFrom == std::string::npos && key &&
            Folded(line.name) == wantedKey) {
            keyFrom = from;
            keyTo = value ? to : next;  // a deletion takes the line end too
            keySpelling = line.name;
        }
    });
    if (inSection && sectionEnd == std::string::npos) sectionEnd = text.size();

    if (!key) {  // delete the section
        if (!inSection) return false;
        text.erase(sectionStart, sectionEnd - sectionStart);
        return true;
    }
    if (!value) {  // delete the key
        if (keyFrom == std::string::npos) return false;
        text.erase(keyFrom, keyTo - keyFrom);
        return true;
    }
    if (keyFrom != std::string::npos) {
        text.replace(keyFrom, keyTo - keyFrom, keySpelling + "=" + value);
        return true;
    }
    std::string newLine = TrimBlanks(key) + "=" + value + "\r\n";
    if (inSection) {
        // After the section's last line that holds anything, so blank lines
        // before the next header stay where they are.
        size_t at = lastContentEnd;
        if (at > 0 && at <= text.size() && text[at - 1] != '\n') {
            text.insert(at, "\r\n");
            at += 2;
        }
        text.insert(at, newLine);
        return true;
    }
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += "[" + TrimBlanks(section) + "]\r\n" + newLine;
    return true;
}

}  // namespace

void DropProfileCache() { Cache().clear(); }

uint32_t EmulatedServices::GetPrivateProfileStringA(const std::string& section,
                                                    const std::string& key,
                                                    const std::string& defaultValue,
                                                    std::string& answer, uint32_t size,
                                                    const std::string& file) {
    uint32_t error = ERROR_SUCCESS;
    const std::string* found = nullptr;
    if (const ParsedProfile* parsed = Load(file, error)) {
        auto s = parsed->sections.find(Folded(TrimBlanks(section)));
        if (s != parsed->sections.end()) {
            auto k = s->second.find(Folded(TrimBlanks(key)));
            if (k != s->second.end()) found = &k->second;
        }
        error = found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    SetError(error);
    std::string result = found ? *found : defaultValue;
    if (size == 0) {
        answer.clear();
        return 0;
    }
    if (result.size() > size - 1) result.resize(size - 1);
    answer = std::move(result);
    return static_cast<uint32_t>(answer.size());
}

bool EmulatedServices::WritePrivateProfileStringA(const char* section, const char* key,
                                                  const char* value, const std::string& file) {
    if (RefuseWhenStopped()) return false;
    if (!section) {
        // All three null only asks to flush the cache; nothing is cached for writing.
        if (!key && !value) return true;
        SetError(ERROR_INVALID_PARAMETER);
        return false;
    }
    WinPath p;
    HostLocation where;
    uint32_t error = 0;
    if (!Resolve(ProfilePath(file), p, where, error, Access::Replace)) {
        SetError(error);
        return false;
    }
    std::string text;
    struct stat st {};
    mode_t mode = 0666;
    if (where.exists) {
        if (!ReadHostFile(where.host, text, st)) {
            SetError(errno == 0 ? ERROR_ACCESS_DENIED : ErrorOfErrno(errno));
            return false;
        }
        if (IsReadOnly(st)) {
            SetError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (IsInUse(where.host)) {
            SetError(ERROR_SHARING_VIOLATION);
            return false;
        }
        mode = st.st_mode & 0777;
    } else if (!where.parentExists) {
        SetError(ERROR_PATH_NOT_FOUND);
        return false;
    } else if (!key || !value) {
        return true;  // nothing to delete in a file that does not exist
    }
    if (!Edit(text, section, key, value)) return true;  // Windows reports success
    // The new text goes beside the file and is renamed over it, so the file
    // is never left half written.
    std::string leaf = where.leaf;
    std::string target = HostJoin(where.parentHost, leaf);
    if (!where.exists) mode = NewFileMode();
    if (!ReplaceHostFile(where.parentHost, target, mode, [&](int fd) { return WriteAll(fd, text); })) {
        SetError(ErrorOfErrno(errno));
        return false;
    }
    Cache().erase(target);
    Machine().index.Added(where.parentHost, leaf);
    NoteHostChange(p, where, "write");
    return true;
}

}  // namespace qor::platform::emulated
