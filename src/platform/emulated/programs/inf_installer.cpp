// The machine's INF installer. It runs as a separate process (a fork of the
// caller, working on the same machine through the same services), so that
// the caller does not wait, as with the real system's installer. Every
// running installer holds a shared lock on a file in the machine folder;
// waiting for them all is taking that lock exclusively, which works from any
// process (the CLI's "machine wait" as well as the library's caller).
//
// What cannot be done because a file is in use goes to the machine's
// restart queue, carried out at the machine's next restart.
#include "platform/emulated/programs/inf_installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/emulated/files/code_page.h"
#include "platform/emulated/files/file_util.h"
#include "platform/emulated/machine/events.h"
#include "platform/emulated/machine/machine.h"
#include "platform/emulated/machine/restart_queue.h"
#include "platform/event_lines.h"
#include "platform/platform.h"

namespace qor::platform::emulated {

namespace {

constexpr uint32_t DELFLG_IN_USE = 0x1;

std::string LockPath() { return MachineFolder() + "/inf_installer.lock"; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Lowered(std::string s) {
    for (char& c : s) c = Lower(c);
    return s;
}

bool SameNoCase(const std::string& a, const std::string& b) { return Lowered(a) == Lowered(b); }

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string Unquoted(const std::string& s) {
    std::string t = Trim(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// Fields of an INF value, split at commas outside double quotes, each
// trimmed and unquoted.
std::vector<std::string> Fields(const std::string& value) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(Unquoted(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    out.push_back(Unquoted(current));
    return out;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    if (folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) return path.substr(0, slash);
    size_t colon = path.find(':');
    return colon == std::string::npos ? std::string() : path.substr(0, colon + 1);
}

bool IsAbsolute(const std::string& path) {
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

// The text of an INF file's bytes: UTF-16 (as many INFs are saved, and as
// the system's installer reads them) in the machine's ANSI code page, a
// UTF-8 byte-order mark dropped, anything else as it is.
std::string InfText(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) return AnsiFromUtf16(bytes.substr(2), ActiveCodePage());
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
        std::string little = bytes.substr(2, (bytes.size() - 2) & ~size_t(1));
        for (size_t i = 0; i + 1 < little.size(); i += 2) std::swap(little[i], little[i + 1]);
        return AnsiFromUtf16(little, ActiveCodePage());
    }
    return bytes;
}

// An INF file as sections of key/value lines. Sections of one name are
// merged, names ignore letter case, %strings% are replaced.
class Inf {
public:
    struct Line {
        std::string key;    // empty for a line without "="
        std::string value;  // the whole line for a line without "="
    };

    bool Load(const std::string& path) {
        std::unique_ptr<File> file = Active().CreateFileA(
            path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
        if (!file) return false;
        Parse(InfText(ReadToEnd(*file)));
        return true;
    }

    const std::vector<Line>* Section(const std::string& name) const {
        auto it = sections_.find(Lowered(name));
        return it == sections_.end() ? nullptr : &it->second;
    }

    // The first header of the section of that name; null when there is none.
    const InstallSectionChoice* Header(const std::string& name) const {
        auto it = headerOf_.find(Lowered(name));
        return it == headerOf_.end() ? nullptr : &headers_[it->second];
    }

    const std::vector<InstallSectionChoice>& Headers() const { return headers_; }

    void Parse(const std::string& text) {
        std::vector<Line>* current = nullptr;
        size_t pos = 0;
        int number = 0;
        while (pos <= text.size()) {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            std::string line = StripComment(text.substr(pos, end - pos));
            // CR LF is one line end; a CR or LF alone is one too.
            pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
            ++number;
            line = Trim(line);
            if (line.empty()) continue;
            if (line.front() == '[') {
                size_t close = line.find(']');
                std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
                auto [it, fresh] = sections_.try_emplace(Lowered(name));
                if (fresh) {
                    headerOf_[it->first] = headers_.size();
                    headers_.push_back({name, number});
                }
                current = &it->second;
                continue;
            }
            if (!current) continue;
            Line entry;
            size_t eq = FindOutsideQuotes(line, '=');
            if (eq == std::string::npos) {
                entry.value = line;
            } else {
                entry.key = Unquoted(line.substr(0, eq));
                entry.value = Trim(line.substr(eq + 1));
            }
            current->push_back(std::move(entry));
        }
        // Strings last: they may stand anywhere in the file.
        auto strings = sections_.find("strings");
        if (strings != sections_.end())
            for (const Line& l : strings->second)
                if (!l.key.empty()) strings_[Lowered(l.key)] = Unquoted(l.value);
        for (auto& [name, lines] : sections_) {
            if (name == "strings") continue;
            for (Line& l : lines) {
                l.key = Substitute(l.key);
                l.value = Substitute(l.value);
            }
        }
    }

private:
    static size_t FindOutsideQuotes(const std::string& s, char wanted) {
        bool quoted = false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '"') quoted = !quoted;
            else if (s[i] == wanted && !quoted) return i;
        }
        return std::string::npos;
    }

    static std::string StripComment(const std::string& line) {
        size_t semicolon = FindOutsideQuotes(line, ';');
        return semicolon == std::string::npos ? line : line.substr(0, semicolon);
    }

    std::string Substitute(const std::string& s) const {
        if (s.find('%') == std::string::npos) return s;
        std::string out;
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] != '%') {
                out.push_back(s[i++]);
                continue;
            }
            size_t close = s.find('%', i + 1);
            if (close == std::string::npos) {
                out.append(s, i, std::string::npos);
                break;
            }
            std::string key = s.substr(i + 1, close - i - 1);
            if (key.empty()) {
                out.push_back('%');
            } else {
                auto it = strings_.find(Lowered(key));
                out += it == strings_.end() ? s.substr(i, close - i + 1) : it->second;
            }
            i = close + 1;
        }
        return out;
    }

    std::map<std::string, std::vector<Line>> sections_;
    std::vector<InstallSectionChoice> headers_;   // in file order
    std::map<std::string, size_t> headerOf_;      // lowered name -> index in headers_
    std::map<std::string, std::string> strings_;
};

// The install section the rule chooses among the sections of an INF.
InstallSectionChoice Choose(const Inf& inf, const std::string& named, uint32_t systemFlags) {
    for (const std::string& candidate : InstallSectionCandidates(named, systemFlags))
        if (const InstallSectionChoice* header = inf.Header(candidate)) return *header;
    return {};
}

struct Operation {
    enum Kind { Delete, Copy } kind;
    std::string source;  // copies only
    std::string target;
    uint32_t flags = 0;
};

// The folder a directory id stands for on this machine; empty when unknown.
std::string FolderOfDirectoryId(const std::vector<std::string>& fields, const std::string& infFolder) {
    if (fields.empty() || fields[0].empty()) return {};
    char* end = nullptr;
    long id = std::strtol(fields[0].c_str(), &end, 10);
    if (*end) return {};
    std::string sub = fields.size() > 1 ? fields[1] : std::string();
    Services& os = Active();
    switch (id) {
        case 0: return sub;
        case 1: return JoinPath(infFolder, sub);
        case 10: return JoinPath(os.GetWindowsDirectoryA(), sub);
        case 11: return JoinPath(os.GetSystemDirectoryA(), sub);
        case 12: return JoinPath(JoinPath(os.GetSystemDirectoryA(), "drivers"), sub);
        case 17: return JoinPath(JoinPath(os.GetWindowsDirectoryA(), "inf"), sub);
        default: return {};
    }
}

std::string DestinationOf(const Inf& inf, const std::string& fileList, const std::string& infFolder) {
    const std::vector<Inf::Line>* dirs = inf.Section("DestinationDirs");
    if (!dirs) return {};
    const Inf::Line* fallback = nullptr;
    for (const Inf::Line& l : *dirs) {
        if (SameNoCase(l.key, fileList)) return FolderOfDirectoryId(Fields(l.value), infFolder);
        if (SameNoCase(l.key, "DefaultDestDir") && !fallback) fallback = &l;
    }
    return fallback ? FolderOfDirectoryId(Fields(fallback->value), infFolder) : std::string();
}

uint32_t FlagsOf(const std::vector<std::string>& fields) {
    if (fields.size() < 4 || fields[3].empty()) return 0;
    return uint32_t(std::strtoul(fields[3].c_str(), nullptr, 0));
}

// The operations of the install section: its deletions first, then its
// copies, each list in the order the section names them, as the system's
// file queue commits them.
std::vector<Operation> OperationsOf(const Inf& inf, const std::string& section,
                                    const std::string& infFolder) {
    std::vector<Operation> deletes, copies;
    const std::vector<Inf::Line>* install = inf.Section(section);
    if (!install) return {};
    for (const Inf::Line& directive : *install) {
        bool isCopy = SameNoCase(directive.key, "CopyFiles");
        bool isDelete = SameNoCase(directive.key, "DelFiles");
        if (!isCopy && !isDelete) continue;
        for (const std::string& listName : Fields(directive.value)) {
            if (listName.empty()) continue;
            if (listName[0] == '@') {
                // A single file, into the default destination.
                std::string folder = DestinationOf(inf, "DefaultDestDir", infFolder);
                std::string name = listName.substr(1);
                if (folder.empty() || name.empty()) continue;
                if (isCopy)
                    copies.push_back({Operation::Copy, JoinPath(infFolder, name), JoinPath(folder, name), 0});
                else
                    deletes.push_back({Operation::Delete, {}, JoinPath(folder, name), DELFLG_IN_USE});
                continue;
            }
            const std::vector<Inf::Line>* files = inf.Section(listName);
            std::string folder = DestinationOf(inf, listName, infFolder);
            if (!files || folder.empty()) continue;
            for (const Inf::Line& entry : *files) {
                // A file-list line has no key; a "=" would belong to a name.
                std::string text = entry.key.empty() ? entry.value : entry.key + "=" + entry.value;
                std::vector<std::string> fields = Fields(text);
                if (fields[0].empty()) continue;
                if (isCopy) {
                    std::string source = fields.size() > 1 && !fields[1].empty() ? fields[1] : fields[0];
                    copies.push_back({Operation::Copy, JoinPath(infFolder, source),
                                      JoinPath(folder, fields[0]), FlagsOf(fields)});
                } else {
                    deletes.push_back({Operation::Delete, {}, JoinPath(folder, fields[0]), FlagsOf(fields)});
                }
            }
        }
    }
    deletes.insert(deletes.end(), copies.begin(), copies.end());
    return deletes;
}

// What the installer could not do, for the tool that reports on the command
// that started it.
void NoteNotDone(const char* what, const std::string& path, uint32_t error) {
    NoteEvent(events::KIND_DEBUG, events::NotDoneLine(events::TELLER_INF_INSTALLER, what, path, error));
}

void Carry(const Operation& op) {
    Services& os = Active();
    uint32_t error = ERROR_SUCCESS;
    if (op.kind == Operation::Delete) {
        if (DeleteReplacingReadOnly(os, op.target, error)) return;
        if (error == ERROR_SHARING_VIOLATION && (op.flags & DELFLG_IN_USE)) {
            QueueDelete(op.target);
            NoteEvent(events::KIND_RESTART, "delete\t" + op.target);
        } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            NoteNotDone("not deleted", op.target, error);
        }
        return;
    }
    if (CopyReplacingReadOnly(os, op.source, op.target, error)) return;
    if (error != ERROR_SHARING_VIOLATION) {
        NoteNotDone("not copied", op.target, error);
        return;
    }
    NoteEvent(events::KIND_RESTART, "copy\t" + op.target);
    // The new file waits beside the one in use, so that the restart does not
    // depend on the source folder still being there.
    std::string staged;
    if (os.GetTempFileNameA(FolderOf(op.target), "qor", 0, staged) != 0) {
        if (os.CopyFileA(op.source, staged, false)) {
            QueueMove(staged, op.target);
            return;
        }
        os.DeleteFileA(staged);
    }
    QueueCopy(op.source, op.target);
}

void RunInstaller(const std::string& section, const std::string& infPath) {
    Inf inf;
    // Read whole before anything is done: the INF may delete itself.
    if (!inf.Load(infPath)) return;
    const InstallSectionChoice chosen = Choose(inf, section, SystemFlagsOf(ActiveSettings()));
    if (chosen.name.empty()) return;
    for (const Operation& op : OperationsOf(inf, chosen.name, FolderOf(infPath))) Carry(op);
}

// Closes every descriptor the installer does not need, so that it keeps
// nothing of its parent's open (pipes, other locks) while it runs on.
void CloseInheritedDescriptors(int keep) {
    if (keep < 3) {
        if (::close_range(3, ~0U, 0) == 0) return;
    } else if ((keep == 3 || ::close_range(3, unsigned(keep) - 1, 0) == 0) &&
               ::close_range(unsigned(keep) + 1, ~0U, 0) == 0) {
        return;
    }
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep) ::close(fd);
}

}  // namespace

bool IsInfInstallerProgram(const std::string& program) {
    std::string name = program;
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return SameNoCase(name, "rundll32.exe") || SameNoCase(name, "rundll32");
}

bool InfInstallerParameters(const std::string& commandLine, std::string& parameters) {
    std::string text = Trim(commandLine);
    std::string program;
    if (!text.empty() && text[0] == '"') {
        size_t close = text.find('"', 1);
        if (close == std::string::npos) return false;
        program = text.substr(1, close - 1);
        text = text.substr(close + 1);
    } else {
        size_t blank = text.find_first_of(" \t");
        program = text.substr(0, blank);
        text = blank == std::string::npos ? std::string() : text.substr(blank);
    }
    if (!IsInfInstallerProgram(program)) return false;
    parameters = Trim(text);
    return true;
}

bool ReadInstallHinfCall(const std::string& parameters, InstallHinfCall& call) {
    std::string text = Trim(parameters);
    size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    std::string library = Unquoted(text.substr(0, comma));
    size_t slash = library.find_last_of("\\/");
    if (slash != std::string::npos) library = library.substr(slash + 1);
    if (!SameNoCase(library, "setupapi.dll") && !SameNoCase(library, "setupapi")) return false;

    std::string rest = text.substr(comma + 1);
    size_t blank = rest.find_first_of(" \t");
    if (blank == std::string::npos || !SameNoCase(rest.substr(0, blank), "InstallHinfSection"))
        return false;
    rest = Trim(rest.substr(blank));
    blank = rest.find_first_of(" \t");
    if (blank == std::string::npos) return false;
    InstallHinfCall taken;
    taken.section = rest.substr(0, blank);
    rest = Trim(rest.substr(blank));
    blank = rest.find_first_of(" \t");
    if (blank == std::string::npos) return false;  // the flags, then the INF
    taken.flags = rest.substr(0, blank);
    taken.inf = Unquoted(rest.substr(blank));
    if (taken.inf.empty() || taken.section.empty()) return false;
    call = std::move(taken);
    return true;
}

std::vector<std::string> InstallSectionCandidates(const std::string& named, uint32_t systemFlags) {
    if (!(systemFlags & 0x100)) return {named};
    return {named + ".NTx86", named + ".NT", named};
}

InstallSectionChoice ChooseInstallSection(const std::string& infText, const std::string& named, uint32_t systemFlags) {
    Inf inf;
    inf.Parse(InfText(infText));
    return Choose(inf, named, systemFlags);
}

std::vector<InstallSectionChoice> InfSections(const std::string& infText) {
    Inf inf;
    inf.Parse(InfText(infText));
    return inf.Headers();
}

const std::vector<std::string>& InfPlatformDecorations() {
    static const std::vector<std::string> decorations = {"NT", "NTx86", "NTamd64", "NTia64", "NTarm", "NTarm64"};
    return decorations;
}

bool StartInfInstaller(const std::string& parameters, const std::string& directory) {
    InstallHinfCall call;
    if (!ReadInstallHinfCall(parameters, call)) return false;
    const std::string section = call.section;
    std::string infPath = call.inf;
    if (!IsAbsolute(infPath)) infPath = JoinPath(directory, infPath);

    // The lock is taken here, before the installer exists, so that a wait
    // that starts right after this call cannot miss it; the installer
    // inherits it and holds it until it ends.
    int lock = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, OWN_FILE_MODE);
    if (lock >= 0) {
        while (::flock(lock, LOCK_SH) != 0 && errno == EINTR) {
        }
    }

    pid_t child = ::fork();
    if (child < 0) {
        if (lock >= 0) ::close(lock);
        return false;
    }
    if (child == 0) {
        // Fork again and leave at once: the installer is nobody's child to
        // reap, and the caller's wait below is short.
        pid_t installer = ::fork();
        if (installer > 0) ::_exit(0);
        CloseInheritedDescriptors(lock);
        try {
            RunInstaller(section, infPath);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (lock >= 0) ::close(lock);
    return true;
}

void WaitForInfInstaller() {
    int lock = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, OWN_FILE_MODE);
    if (lock < 0) return;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
}

}  // namespace qor::platform::emulated
