#include "platform/emulated/files/host_paths.h"

#include "platform/emulated/files/code_page.h"
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace qor::platform::emulated {

namespace {

// Remembered walks beyond this many are forgotten at once, so that a script
// naming many folders keeps its memory linear.
constexpr size_t MAX_WALKED = 4096;
// Names kept from lookups in watched folders: a command asks about the same
// few names over and over, so a short memory serves, and stays small.
constexpr size_t MAX_LOOKED = 1024;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits the part of a path below a root into names and applies them to parts.
// As Windows makes a full path: a name that ends in a single period loses it
// ("c:\test.\file" is "c:\test\file"; three or more periods are a name); the
// last name of a path that does not end in a separator loses every trailing
// period and blank ("c:\dir\name. ." is "c:\dir\name"). Blanks elsewhere
// stay: "c:\test.. \file" is as written. normalised: text was made so before
// (the current directory), and its names are taken as they are.
bool ApplyNames(std::string_view text, size_t from, std::vector<std::string>& parts,
                uint32_t& error, bool normalised = false) {
    size_t i = from;
    while (i <= text.size()) {
        size_t end = text.find('\\', i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view name = text.substr(i, end - i);
        const bool last = end == text.size();
        i = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        if (!normalised && last) {
            while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
            if (name.empty()) continue;  // "..." or ". ." alone: the folder it is in
        } else if (!normalised && name.back() == '.' && name[name.size() - 2] != '.') {
            name.remove_suffix(1);  // two or more characters: "." was skipped above
        }
        for (unsigned char c : name) {
            if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
                c == '*') {
                error = ERROR_INVALID_NAME;
                return false;
            }
        }
        parts.emplace_back(name);
    }
    return true;
}

}  // namespace

unsigned char FoldCase(unsigned char c) { return FoldTable(NameCodePage())[c]; }

std::string Folded(const std::string& text) { return FoldedAnsi(text, NameCodePage()); }

std::string HostFolded(const std::string& name) { return FoldedUtf8(name, NameCodePage()); }

bool EqualFolded(const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a == b || Folded(a) == Folded(b));
}

std::string WinPath::Text() const {
    std::string out;
    out += drive;
    out += ":\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\\';
        out += parts[i];
    }
    // A last name that keeps a trailing period or blank was named with a
    // separator after it, which keeps it so when the text is parsed again.
    if (!parts.empty() && (parts.back().back() == '.' || parts.back().back() == ' ')) out += '\\';
    return out;
}

bool ParseWindowsPath(const std::string& path, const std::string& cwd, WinPath& out,
                      uint32_t& error) {
    // Slashes become backslashes in a copy; a path without any is read as
    // it is.
    std::string copy;
    std::string_view text(path);
    if (text.find('/') != std::string_view::npos) {
        copy = path;
        for (auto& c : copy)
            if (c == '/') c = '\\';
        text = copy;
    }
    if (text.substr(0, 4) == "\\\\?\\") text.remove_prefix(4);
    out.drive = 0;
    out.parts.clear();
    out.parts.reserve(size_t(std::count(text.begin(), text.end(), '\\')) + 1);
    if (text.empty() || text.rfind("\\\\", 0) == 0) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // The current directory is kept normalised; its names are parsed
    // (without recursion) only for a path relative to it.
    const bool cwdHasDrive = cwd.size() >= 2 && IsDriveLetter(cwd[0]) && cwd[1] == ':';
    const char baseDrive =
        cwdHasDrive ? static_cast<char>(FoldCase(static_cast<unsigned char>(cwd[0]))) : 'C';
    auto fromCwd = [&] {
        uint32_t ignored = 0;
        if (cwdHasDrive) ApplyNames(cwd, 2, out.parts, ignored, true);
    };
    size_t rest = 0;
    if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
        out.drive = static_cast<char>(FoldCase(static_cast<unsigned char>(text[0])));
        rest = 2;
        bool absolute = text.size() > 2 && text[2] == '\\';
        // "C:x" is relative to the current directory when it is on that drive.
        if (!absolute && out.drive == baseDrive) fromCwd();
    } else if (text[0] == '\\') {
        out.drive = baseDrive;
    } else {
        out.drive = baseDrive;
        fromCwd();
    }
    return ApplyNames(text, rest, out.parts, error);
}

std::string HostJoin(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

namespace {

// Opens the names of relative one by one from fd, none of them a link.
int WalkWithoutLinks(int fd, const std::string& relative) {
    int at = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    size_t i = 0;
    while (at >= 0 && i < relative.size()) {
        size_t end = relative.find('/', i);
        if (end == std::string::npos) end = relative.size();
        const std::string name = relative.substr(i, end - i);
        i = end + 1;
        if (name.empty() || name == ".") continue;
        // ".." never comes from a lookup, which applies it itself; refused
        // all the same, so that the walk stays beneath fd.
        int next = name == ".." ? (errno = EACCES, -1)
                                : ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        ::close(at);
        errno = error;
        at = next;
    }
    return at;
}

int OpenHow(int dirFd, const std::string& path, uint64_t resolve) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path.empty() ? "." : path.c_str(), &how, sizeof how));
}

}  // namespace

int OpenFolderBeneath(int rootFd, const std::string& relative) {
    int fd = OpenHow(rootFd, relative, RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    return WalkWithoutLinks(rootFd, relative);
}

int OpenFolderWithoutLinks(const std::string& host) {
    int fd = OpenHow(AT_FDCWD, host, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    if (host.empty() || host[0] != '/') {
        errno = ENOENT;
        return -1;
    }
    int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    fd = WalkWithoutLinks(root, host.substr(1));
    int error = errno;
    ::close(root);
    errno = error;
    return fd;
}

FolderIndex::Entry* FolderIndex::Fresh(const std::string& hostFolder, int folderFd,
                                       bool noticesRead) {
    // A folder watched for its entries is kept current by the notices,
    // without a look at its times.
    auto own = ownWatch_.find(hostFolder);
    if (own != ownWatch_.end() && !noticesRead) {
        ReadNotices();
        own = ownWatch_.find(hostFolder);
    }
    const int watch = own != ownWatch_.end() ? own->second : -1;
    auto known = folders_.find(hostFolder);
    if (watch >= 0 && known != folders_.end() && known->second.watch == watch) return &known->second;
    struct stat st {};
    int failed = folderFd >= 0 ? ::fstat(folderFd, &st) : ::stat(hostFolder.c_str(), &st);
    if (failed != 0 || !S_ISDIR(st.st_mode)) {
        folders_.erase(hostFolder);
        return nullptr;
    }
    int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    int64_t changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    auto it = folders_.find(hostFolder);
    if (it != folders_.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        it->second.modified == modified && it->second.changed == changed) {
        it->second.watch = watch;  // current now, and the watch was set before
        return &it->second;
    }
    ++generation_;  // the folder changed behind our back
    Entry entry;
    entry.watch = watch;
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    entry.modified = modified;
    entry.changed = changed;
    if (DIR* dir = ::opendir(hostFolder.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name == "." || name == "..") continue;
            entry.names[HostFolded(name)].push_back(std::move(name));
        }
        ::closedir(dir);
    } else {
        return nullptr;
    }
    return &(folders_[hostFolder] = std::move(entry));
}

void FolderIndex::Touch(const std::string& hostFolder, Entry& entry) {
    if (entry.watch >= 0) return;  // its notices bring the change
    struct stat st {};
    if (::stat(hostFolder.c_str(), &st) != 0) {
        folders_.erase(hostFolder);
        return;
    }
    entry.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entry.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

namespace {

bool ShortNameCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c >= 0x21 && c < 0x80 && std::string_view("!#$%&'()-@^_`{}~").find(char(c)) != std::string_view::npos;
}

// The name's characters as an 8.3 name takes them: letters upper-cased,
// what it does not allow as "_", one "_" for each character beyond ASCII.
std::string ShortNameCharacters(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '.') continue;
        if (c >= 0x80) {
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
            out += '_';
        } else {
            out += ShortNameCharacter(c) ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c) : '_';
        }
    }
    return out;
}

// True for a name that could be a short name: "~" and a digit in a name
// of 8.3 shape.
bool MayBeShortName(const std::string& name) {
    const size_t tilde = name.find('~');
    if (tilde == std::string::npos || tilde + 1 >= name.size() || name[tilde + 1] < '1' || name[tilde + 1] > '9')
        return false;
    const size_t dot = name.find('.');
    return name.size() <= 12 && (dot == std::string::npos ? name.size() : dot) <= 8;
}

}  // namespace

bool ShortNameGroup(const std::string& hostName, std::string& group) {
    const size_t dot = hostName.find_last_of('.');
    const bool hasDot = dot != std::string::npos && dot > 0;
    const std::string_view whole(hostName);
    const std::string_view baseText = hasDot ? whole.substr(0, dot) : whole;
    const std::string_view extText = hasDot ? whole.substr(dot + 1) : std::string_view();
    // A valid 8.3 name is its own short name.
    auto valid = [](std::string_view part, size_t most) {
        if (part.size() > most) return false;
        for (unsigned char c : part)
            if (!ShortNameCharacter(c)) return false;
        return true;
    };
    if (!baseText.empty() && valid(baseText, 8) && valid(extText, 3) && !(hasDot && extText.empty()))
        return false;
    std::string base = ShortNameCharacters(baseText), ext = ShortNameCharacters(extText);
    if (base.empty()) return false;
    group = base.substr(0, 6);
    group += '\0';
    group += ext.substr(0, 3);
    return true;
}

std::string ShortNameOf(const std::string& group, unsigned n) {
    const size_t zero = group.find('\0');
    const std::string number = "~" + std::to_string(n);
    std::string out = group.substr(0, std::min(zero, 8 - number.size())) + number;
    if (zero + 1 < group.size()) out += "." + group.substr(zero + 1);
    return out;
}

std::string FolderIndex::Find(const std::string& hostFolder, const std::string& name,
                              struct stat* st, int folderFd, int folderWatch) {
    std::string found = FindAsNamed(hostFolder, name, st, folderFd, folderWatch);
    if (!found.empty() || !MayBeShortName(name)) return found;
    return FindShortName(hostFolder, name, st, folderFd);
}

std::string FolderIndex::FindShortName(const std::string& hostFolder, const std::string& name,
                                       struct stat* st, int folderFd) {
    Entry* entry = Fresh(hostFolder, folderFd);
    if (!entry) return {};
    const std::string wanted = Folded(name);
    const std::string stem = wanted.substr(0, wanted.find('~'));
    // The entries whose short names share the wanted one's group, with the
    // order they were made in.
    struct Made {
        int64_t born;
        uint64_t inode;
        std::string name;
    };
    std::unordered_map<std::string, std::vector<Made>> groups;
    for (const auto& [folded, spellings] : entry->names) {
        for (const std::string& spelling : spellings) {
            std::string group;
            if (!ShortNameGroup(spelling, group) || group.compare(0, stem.size(), stem) != 0) continue;
            struct statx sx {};
            const int at = folderFd >= 0 ? folderFd : AT_FDCWD;
            const std::string path = folderFd >= 0 ? spelling : HostJoin(hostFolder, spelling);
            if (::statx(at, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) != 0) continue;
            const int64_t born = (sx.stx_mask & STATX_BTIME)
                                     ? int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
                                     : 0;
            groups[group].push_back({born, sx.stx_ino, spelling});
        }
    }
    for (auto& [group, made] : groups) {
        std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) {
            return a.born != b.born ? a.born < b.born : a.inode < b.inode;
        });
        unsigned n = 0;
        for (const Made& m : made) {
            // A number whose short name another entry has as its own is passed over.
            std::string shortName;
            do shortName = ShortNameOf(group, ++n);
            while (entry->names.count(HostFolded(shortName)));
            if (shortName != wanted) continue;
            struct stat own {};
            struct stat* out = st ? st : &own;
            const int found = folderFd >= 0 ? ::fstatat(folderFd, m.name.c_str(), out, AT_SYMLINK_NOFOLLOW)
                                            : ::lstat(HostJoin(hostFolder, m.name).c_str(), out);
            return found == 0 ? m.name : std::string();
        }
    }
    return {};
}

std::string FolderIndex::FindAsNamed(const std::string& hostFolder, const std::string& name,
                                     struct stat* st, int folderFd, int folderWatch) {
    struct stat own {};
    struct stat* out = st ? st : &own;
    auto look = [&](const std::string& entryName) {
        // Found again at each look: reading the notices may forget them.
        auto known = folderWatch >= 0 ? looked_.find(folderWatch) : looked_.end();
        if (known == looked_.end())
            return folderFd >= 0 ? ::fstatat(folderFd, entryName.c_str(), out, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat(HostJoin(hostFolder, entryName).c_str(), out);
        const std::string key = HostFolded(entryName);
        auto it = known->second.find(key);
        if (it != known->second.end() && it->second.name == entryName) {
            if (!it->second.exists) {
                errno = ENOENT;
                return -1;
            }
            *out = it->second.st;
            return 0;
        }
        int result = ::fstatat(folderFd, entryName.c_str(), out, AT_SYMLINK_NOFOLLOW);
        // A file's attributes may change without a notice, a link's meaning
        // lies elsewhere: neither is kept.
        bool keep = result == 0 ? S_ISDIR(out->st_mode) : errno == ENOENT;
        if (keep) {
            if (lookedCount_ >= MAX_LOOKED) {
                for (auto& folder : looked_) folder.second.clear();
                lookedCount_ = 0;
            }
            Looked& entry = known->second[key];
            if (entry.name.empty()) ++lookedCount_;
            entry.name = entryName;
            entry.exists = result == 0;
            if (result == 0) entry.st = *out;
        }
        return result;
    };
    // An index that the folder's watch keeps current answers for a name it
    // lacks in every letter case, without asking the kernel (for a new name,
    // a search of the folder's entries).
    if (folderWatch >= 0) {
        auto known = folders_.find(hostFolder);
        if (known != folders_.end() && known->second.watch == folderWatch) {
            auto it = known->second.names.find(HostFolded(name));
            if (it == known->second.names.end() || it->second.empty()) return {};
        }
    }
    if (look(name) == 0) return name;
    // Given a watch, the caller has just read the notices.
    Entry* entry = Fresh(hostFolder, folderFd, folderWatch >= 0);
    if (!entry) return {};
    auto it = entry->names.find(HostFolded(name));
    if (it == entry->names.end() || it->second.empty()) return {};
    // The stored spelling; gone since the index was read means not there.
    if (look(it->second.front()) != 0) return {};
    return it->second.front();
}

bool FolderIndex::KeepsModes(const std::string& hostFolder, int folderFd) {
    auto it = folders_.find(hostFolder);
    int known = it != folders_.end() ? it->second.keepsModes : -1;
    if (known >= 0) return known == 1;
    const std::string path = folderFd >= 0 ? "/proc/self/fd/" + std::to_string(folderFd) : hostFolder;
    bool keeps = ::getxattr(path.c_str(), "system.posix_acl_default", nullptr, 0) < 0 &&
                 (errno == ENODATA || errno == ENOTSUP);
    if (it != folders_.end()) it->second.keepsModes = keeps ? 1 : 0;
    return keeps;
}

void FolderIndex::OwnChange(const std::string& hostFolder, const std::string& name) {
    ++generation_;
    const std::string folded = HostFolded(name);
    auto own = ownWatch_.find(hostFolder);
    if (own != ownWatch_.end()) {
        auto folder = looked_.find(own->second);
        if (folder != looked_.end()) lookedCount_ -= folder->second.erase(folded);
    }
    // A name that walks pass: they are walked again.
    auto walks = watchedFolders_.find(hostFolder);
    if (walks == watchedFolders_.end()) return;
    auto names = watchedNames_.find(walks->second);
    if (names != watchedNames_.end() && names->second.count(folded)) ForgetWatches();
}

void FolderIndex::Added(const std::string& hostFolder, const std::string& name) {
    OwnChange(hostFolder, name);
    auto it = folders_.find(hostFolder);
    if (it == folders_.end()) return;
    auto& list = it->second.names[HostFolded(name)];
    bool known = false;
    for (const auto& n : list) known = known || n == name;
    if (!known) list.push_back(name);
    Touch(hostFolder, it->second);
}

void FolderIndex::Removed(const std::string& hostFolder, const std::string& name) {
    OwnChange(hostFolder, name);
    auto it = folders_.find(hostFolder);
    if (it == folders_.end()) return;
    auto found = it->second.names.find(HostFolded(name));
    if (found != it->second.names.end()) {
        auto& list = found->second;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == name) {
                list.erase(list.begin() + static_cast<long>(i));
                break;
            }
        if (list.empty()) it->second.names.erase(found);
    }
    Touch(hostFolder, it->second);
    // A removed folder takes its own index with it.
    folders_.erase(HostJoin(hostFolder, name));
}

void FolderIndex::Clear() {
    ++generation_;
    folders_.clear();
    walked_.clear();
    ForgetWatches();
}

FolderIndex::~FolderIndex() { ForgetWatches(); }

namespace {

// Opens host, a folder, through no link at all (one kernel walk of the
// whole path); -1 otherwise.
int OpenFolderWithoutLink(const std::string& host) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how));
}

// True when the kernel reaches host as a folder through no link at all.
bool FolderWithoutLink(const std::string& host) {
    int fd = OpenFolderWithoutLink(host);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Local file systems, whose every change, by any process, reaches inotify;
// a network or user-space one may change without a notice.
bool NoticesEveryChange(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x01021994:  // tmpfs
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0xF2F52010:  // f2fs
        case 0x794C7630:  // overlayfs
            return true;
        default:
            return false;
    }
}

// Counts the forks of this process in each child: a child shares its
// parent's inotify queue, and must neither read it (the parent would miss
// the notices) nor trust it.
unsigned g_forks = 0;
void CountFork() { ++g_forks; }

// Entries made, removed or renamed: one mask for every watch, as a folder
// may be watched for both reasons. What is kept of a lookup is a folder's
// kind and identity, or that a name is missing, never what the entry's
// attributes, size or times say. Changes of those are left out: a notice
// of the entries' own changes would make the kernel look at the folder's
// watch on every open, write, close and change of time of a file in it,
// and send a notice for each copy.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Reads of the queue in one look; a queue still full after them is taken
// as a change of everything, so that a busy folder cannot hold a lookup up.
constexpr int MAX_NOTICE_READS = 8;

}  // namespace

void FolderIndex::ForgetWatches() {
    // A child's copies of its parent's descriptors may be closed or reused
    // already: they are let go, not closed.
    bool inherited = noticesForks_ != g_forks;
    ++generation_;
    if (notices_ >= 0 && !inherited) ::close(notices_);
    notices_ = -1;
    watchedNames_.clear();
    watchedFolders_.clear();
    looked_.clear();
    lookedCount_ = 0;
    ownFolder_.clear();
    ownWatch_.clear();
    // Their times were not kept up: the next use looks at the folder again.
    for (auto& folder : folders_) folder.second.watch = -1;
    for (auto it = walked_.begin(); it != walked_.end();) {
        if (!it->second.watched) {
            ++it;
            continue;
        }
        if (inherited && it->second.fd) *it->second.fd = -1;
        it = walked_.erase(it);
    }
}

bool FolderIndex::NoteEntry(int watch, const std::string& name, uint32_t mask) {
    auto own = ownFolder_.find(watch);
    if (own == ownFolder_.end()) return false;
    auto it = folders_.find(own->second);
    if (it == folders_.end() || it->second.watch != watch) return false;
    // Only these change a name (a folder's own notices have none).
    if (!(mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) return false;
    auto& list = it->second.names[HostFolded(name)];
    auto at = std::find(list.begin(), list.end(), name);
    bool changed = false;
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
        changed = at == list.end();
        if (changed) list.push_back(name);
    } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        changed = at != list.end();
        if (changed) list.erase(at);
        if (list.empty()) it->second.names.erase(HostFolded(name));
        changed = folders_.erase(HostJoin(own->second, name)) > 0 || changed;
    }
    return changed;
}

void FolderIndex::HoldNotices(bool hold) {
    if (hold ? holds_++ == 0 : holds_ > 0 && --holds_ == 0) {
        heldRead_ = false;
        holdForks_ = g_forks;
        ++generation_;
    }
}

bool FolderIndex::Held() const { return holds_ > 0 && holdForks_ == g_forks; }

uint64_t FolderIndex::HeldGeneration() const { return Held() ? generation_ : 0; }

void FolderIndex::ReadNotices(bool always) {
    if (notices_ < 0 || (Held() && heldRead_ && !always)) return;
    heldRead_ = Held();
    if (noticesForks_ != g_forks) {
        ForgetWatches();
        return;
    }
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (int reads = 0;; ++reads) {
        if (reads == MAX_NOTICE_READS) {
            changed = true;
            break;
        }
        ssize_t n = ::read(notices_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                changed = true;
                continue;
            }
            if (event->len == 0) continue;
            const std::string folded = HostFolded(event->name);
            auto names = watchedNames_.find(event->wd);
            if (names != watchedNames_.end() && names->second.count(folded)) changed = true;
            auto folder = looked_.find(event->wd);
            size_t forgotten = folder != looked_.end() ? folder->second.erase(folded) : 0;
            lookedCount_ -= forgotten;
            // Answers given before may not hold: a step gives no old one again.
            if (NoteEntry(event->wd, event->name, event->mask) || forgotten) ++generation_;
        }
        // Room left for another notice: the queue was empty when read.
        if (size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) break;
    }
    if (changed) ForgetWatches();
}

bool FolderIndex::Watch(const std::string& host, const std::vector<size_t>& sizes) {
    if (notices_ >= 0 && noticesForks_ != g_forks) ForgetWatches();
    if (notices_ < 0) {
        static const bool counting = ::pthread_atfork(nullptr, nullptr, CountFork) == 0;
        if (!counting) return false;
        notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notices_ < 0) return false;
        noticesForks_ = g_forks;
    }
    // Every folder that holds a name of the walk, opened through no link and
    // watched by its descriptor: the watch is on the folder the walk meant,
    // whatever happens to the path meanwhile.
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string folder = host.substr(0, sizes[i]);
        size_t from = sizes[i] + (host[sizes[i]] == '/' ? 1 : 0);
        size_t to = i + 1 < sizes.size() ? sizes[i + 1] : host.size();
        const std::string name = host.substr(from, to - from);
        // A folder watched for an earlier walk is still the one the path
        // meant: a notice about any name on the way there forgets them all.
        auto known = watchedFolders_.find(folder);
        if (known != watchedFolders_.end()) {
            watchedNames_[known->second].insert(HostFolded(name));
            continue;
        }
        int fd = OpenFolderWithoutLink(folder);
        if (fd < 0) return false;
        bool local = NoticesEveryChange(fd);
        int wd = local ? ::inotify_add_watch(notices_, ("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                             WATCH_MASK)
                       : -1;
        ::close(fd);
        if (wd < 0) return false;
        watchedFolders_[folder] = wd;
        watchedNames_[wd].insert(HostFolded(name));
    }
    return true;
}

const FolderIndex::WalkedFolder* FolderIndex::Walked(const std::string& key) {
    ReadNotices();
    auto it = walked_.find(key);
    if (it == walked_.end()) return nullptr;
    if (it->second.watched) return &it->second;
    if (!FolderWithoutLink(it->second.host)) {
        walked_.erase(it);
        return nullptr;
    }
    return &it->second;
}

void FolderIndex::RememberWalk(const std::string& key, const std::string& host,
                               const std::vector<size_t>& sizes) {
    // A kernel without openat2 could never confirm one.
    static const bool usable = FolderWithoutLink("/");
    if (!usable) return;
    if (walked_.size() >= MAX_WALKED) {
        walked_.clear();
        ForgetWatches();
    }
    // The watches are set before the walk is trusted: a change after the
    // walk and before them is caught by one last walk of the path. What the
    // queue holds is read first, held or not: a notice from before about a
    // name of this walk (a folder this step made) must not count as a change
    // of the walk.
    ReadNotices(true);
    WalkedFolder walked{host, sizes, false, nullptr, -1};
    if (Watch(host, sizes)) {
        int fd = OpenFolderWithoutLink(host);
        if (fd >= 0) {
            walked.watched = true;
            walked.fd = std::shared_ptr<int>(new int(fd), [](int* owned) {
                if (*owned >= 0) ::close(*owned);
                delete owned;
            });
            // The folder's own entries, watched on the descriptor kept.
            if (NoticesEveryChange(fd)) {
                walked.watch = ::inotify_add_watch(
                    notices_, ("/proc/self/fd/" + std::to_string(fd)).c_str(), WATCH_MASK);
                if (walked.watch >= 0) {
                    looked_[walked.watch];
                    ownFolder_[walked.watch] = host;
                    ownWatch_[host] = walked.watch;
                }
            }
        }
    }
    walked_[key] = std::move(walked);
}

namespace {

// The state of one walk beneath a drive's root: the names below the root of
// the folders reached so far, each an existing folder that is no link.
struct Walk {
    const std::string& root;
    std::string host;            // root and the names, joined
    std::vector<size_t> sizes;   // host's length before each name
    explicit Walk(const std::string& driveRoot) : root(driveRoot), host(driveRoot) {}
    void Enter(const std::string& name) {
        sizes.push_back(host.size());
        host = HostJoin(host, name);
    }
    void Up() {
        if (sizes.empty()) return;  // never above the drive's root
        host.resize(sizes.back());
        sizes.pop_back();
    }
    void ToRoot() {
        host = root;
        sizes.clear();
    }
};

}  // namespace

bool LinkNames(const std::string& linkHost, bool& absolute, std::vector<std::string>& names) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(linkHost.c_str(), buffer, sizeof buffer);
    if (n < 0 || n == static_cast<ssize_t>(sizeof buffer)) return false;
    std::string target(buffer, static_cast<size_t>(n));
    absolute = !target.empty() && target[0] == '/';
    size_t i = 0;
    while (i <= target.size()) {
        size_t end = target.find('/', i);
        if (end == std::string::npos) end = target.size();
        std::string name = target.substr(i, end - i);
        if (!name.empty() && name != ".") names.push_back(std::move(name));
        i = end + 1;
    }
    return true;
}

namespace {

// One lookup of a path's names beneath its drive's root (Locate): a walk of
// the names ignoring case that follows links as if the root were "/", taking
// the shortcuts that remembered walks of the same exact names allow.
class Lookup {
public:
    Lookup(const WinPath& path, const std::string& root, FolderIndex& index)
        : path_(path), index_(index), walk_(root), count_(path.parts.size()), exact_(count_ > 1) {}

    HostLocation Run() {
        if (exact_) {
            MakeFolderKey();
            if (LastNameFromRemembered()) return where_;
            ResumeFromRemembered();
        }
        if (pending_.empty()) pending_.assign(path_.parts.rbegin(), path_.parts.rend());
        while (!pending_.empty()) {
            std::string name = std::move(pending_.back());
            pending_.pop_back();
            Step(std::move(name));
        }
        if (!placed_) PlaceAtWalkEnd();
        where_.host = walk_.host;
        return where_;
    }

private:
    // The key of the folder of the last name, and where its own folder's
    // key ends. No name holds a zero: the drive's root and the names stay
    // apart.
    void MakeFolderKey() {
        folderKey_ = walk_.root;
        for (size_t i = 0; i + 1 < count_; ++i) {
            parentKeyEnd_ = folderKey_.size();
            folderKey_ += '\0';
            folderKey_ += path_.parts[i];
        }
    }
    std::string ParentKey() const { return folderKey_.substr(0, parentKeyEnd_); }

    // When a walk of the same exact names reached the last name's folder
    // through no link before and the kernel still does, the last name alone
    // is looked up from it, as the walk would, without its bookkeeping:
    // true with where_ placed, unless the name is a link.
    bool LastNameFromRemembered() {
        const FolderIndex::WalkedFolder* known = index_.Walked(folderKey_);
        if (!known) return false;
        // The folder's record may go while the name is looked up: what the
        // lookup needs is taken first.
        const std::string& name = path_.parts.back();
        where_.parentHost = known->host;
        std::shared_ptr<int> fd = known->fd;
        const int watch = fd ? known->watch : -1;
        struct stat st {};
        std::string found = index_.Find(where_.parentHost, name, &st, fd ? *fd : -1, watch);
        if (!found.empty() && S_ISLNK(st.st_mode)) {
            where_ = HostLocation{};
            return false;
        }
        where_.parentExists = true;
        where_.parentFd = std::move(fd);
        if (found.empty()) {
            where_.leaf = name;  // new, named as given
        } else {
            where_.leaf = std::move(found);
            where_.exists = where_.statKnown = true;
            where_.st = st;
        }
        where_.host = HostJoin(where_.parentHost, where_.leaf);
        return true;
    }

    // The walk starts at that folder (looked at again, as the lookup may have
    // forgotten it), or at its own folder's: a folder new since, as a copy's
    // folder of the next section is, costs one look more than its files.
    void ResumeFromRemembered() {
        const FolderIndex::WalkedFolder* known = index_.Walked(folderKey_);
        if (!known && count_ > 2) known = index_.Walked(ParentKey());
        if (!known) return;
        walk_.host = known->host;
        walk_.sizes = known->sizes;
        folderFd_ = known->fd;
        folderWatch_ = known->watch;
        pending_.push_back(path_.parts.back());
        if (walk_.sizes.size() + 1 < count_) {
            pending_.push_back(path_.parts[count_ - 2]);  // the folder, then the last name
        } else {
            exact_ = false;  // nothing new to remember
        }
    }

    // The last name's folder, and its own folder, where the next folder
    // beside it is looked up, are remembered for later lookups.
    void RememberFolders() {
        if (count_ > 2 && walk_.sizes.size() > 1 && !index_.Remembers(ParentKey())) {
            std::vector<size_t> parentSizes(walk_.sizes.begin(), walk_.sizes.end() - 1);
            index_.RememberWalk(ParentKey(), walk_.host.substr(0, walk_.sizes.back()), parentSizes);
        }
        index_.RememberWalk(folderKey_, walk_.host, walk_.sizes);
    }

    // One name of the walk.
    void Step(std::string name) {
        if (name == "..") {  // only a link's target holds these
            if (existing_) walk_.Up();
            return;
        }
        const bool last = pending_.empty();
        if (last && exact_ && existing_ && links_ == 0) RememberFolders();
        struct stat st {};
        // The remembered folder's descriptor serves only the name the walk is
        // at now.
        std::shared_ptr<int> from = std::move(folderFd_);
        const int fromWatch = from ? folderWatch_ : -1;
        std::string found = existing_ ? index_.Find(walk_.host, name, &st, from ? *from : -1, fromWatch)
                                      : std::string();
        if (found != name || S_ISLNK(st.st_mode)) exact_ = false;
        if (found.empty()) {
            Missing(name, last, from);
        } else if (S_ISLNK(st.st_mode)) {
            FollowLink(found, last);
        } else {
            Found(found, last, st, from);
        }
    }

    // Missing: the rest of the path is new, named as given.
    void Missing(const std::string& name, bool last, const std::shared_ptr<int>& from) {
        if (last) Place(name, existing_, from);
        existing_ = false;
        walk_.Enter(name);
    }

    // A link's target names are walked in its place; a loop of links, or one
    // that cannot be read, leads nowhere.
    void FollowLink(const std::string& found, bool last) {
        std::string entry = HostJoin(walk_.host, found);
        if (last && where_.linkHost.empty()) where_.linkHost = entry;
        bool absolute = false;
        std::vector<std::string> names;
        if (++links_ > MAX_PATH_LINKS || !LinkNames(entry, absolute, names)) {
            if (last) Place(found, false, nullptr);
            existing_ = false;
            walk_.Enter(found);
            return;
        }
        if (absolute) walk_.ToRoot();
        for (auto it = names.rbegin(); it != names.rend(); ++it) pending_.push_back(*it);
    }

    void Found(const std::string& found, bool last, const struct stat& st, const std::shared_ptr<int>& from) {
        if (last) {
            Place(found, true, from);
            where_.exists = where_.statKnown = true;
            where_.st = st;
        } else if (!S_ISDIR(st.st_mode)) {
            existing_ = false;  // a file where a folder should be
        }
        walk_.Enter(found);
    }

    // The last name met, in the folder the walk is at.
    void Place(const std::string& leaf, bool parentExists, const std::shared_ptr<int>& parentFd) {
        where_.parentHost = walk_.host;
        where_.leaf = leaf;
        where_.parentExists = parentExists;
        where_.parentFd = parentFd;
        placed_ = true;
    }

    // A link's target ended in a folder already walked ("..", ".", "/").
    void PlaceAtWalkEnd() {
        where_.exists = where_.parentExists = true;
        if (walk_.sizes.empty()) {
            where_.isRoot = true;
            where_.parentHost = walk_.host;
        } else {
            where_.parentHost = walk_.host.substr(0, walk_.sizes.back());
            where_.leaf = walk_.host.substr(walk_.sizes.back() + 1);
        }
    }

    const WinPath& path_;
    FolderIndex& index_;
    HostLocation where_;
    Walk walk_;
    // Names still to walk, the next one last; a link pushes its target's
    // names.
    std::vector<std::string> pending_;
    const size_t count_;
    bool exact_;               // the names so far were found as given, no link
    std::string folderKey_;    // the last name's folder, as remembered walks are keyed
    size_t parentKeyEnd_ = 0;  // folderKey_'s length without its last name
    // A watched remembered folder's descriptor: the next name is looked up
    // from it once, without a walk of the folder's path.
    std::shared_ptr<int> folderFd_;
    int folderWatch_ = -1;
    bool existing_ = true;  // every folder walked so far exists
    bool placed_ = false;   // the last name was met
    int links_ = 0;
};

}  // namespace

HostLocation Locate(const WinPath& path, const DriveTable& drives, FolderIndex& index) {
    HostLocation where;
    if (path.drive < 'A' || path.drive > 'Z') return where;
    const std::string& root = drives[path.drive - 'A'];
    if (root.empty()) return where;
    if (path.parts.empty()) {
        where.host = where.parentHost = root;
        where.isRoot = where.parentExists = where.exists = true;
        return where;
    }
    return Lookup(path, root, index).Run();
}

}  // namespace qor::platform::emulated
