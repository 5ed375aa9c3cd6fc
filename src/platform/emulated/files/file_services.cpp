// Files and folders of the emulated machine with Windows semantics: letter
// case ignored, read-only files (the owner's write bit) refused, files that
// another process holds locked reported as in use, Win32 error codes.
//
// The archive attribute is kept in the sticky bit of a file, inverted: a file
// is "archived" (attribute set) unless the bit is set, so new and newly
// written files carry the attribute as they do on Windows.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/emulated/emulated_services.h"
#include "platform/emulated/machine/events.h"
#include "platform/event_lines.h"
#include "platform/emulated/files/file_util.h"
#include "platform/emulated/files/host_text.h"
#include "platform/emulated/machine/machine_state.h"
#include "platform/emulated/machine/stop.h"
#include "platform/emulated/machine/sweep.h"

namespace qor::platform::emulated {

namespace {

class EmulatedFile : public File {
public:
    explicit EmulatedFile(int fd) : fd_(fd) {}
    ~EmulatedFile() override {
        if (lockFd_ >= 0 && lockFd_ != fd_) ::close(lockFd_);
        ::close(fd_);
    }

    bool Read(void* buffer, uint32_t size, uint32_t& got) override {
        got = 0;
        auto* out = static_cast<char*>(buffer);
        while (got < size) {
            ssize_t n = ::read(fd_, out + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                SetError(ErrorOfErrno(errno));
                return false;
            }
            if (n == 0) break;
            got += static_cast<uint32_t>(n);
        }
        return true;
    }

    bool Write(const void* data, uint32_t size) override {
        const auto* in = static_cast<const char*>(data);
        uint32_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd_, in + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                SetError(n < 0 ? ErrorOfErrno(errno) : ERROR_DISK_FULL);
                return false;
            }
            done += static_cast<uint32_t>(n);
        }
        return true;
    }

    bool Seek(uint64_t position) override {
        if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
            SetError(ErrorOfErrno(errno));
            return false;
        }
        return true;
    }

    bool SetEnd() override {
        off_t here = ::lseek(fd_, 0, SEEK_CUR);
        if (here < 0 || ::ftruncate(fd_, here) != 0) {
            SetError(ErrorOfErrno(errno));
            return false;
        }
        return true;
    }

    // Written data is in the kernel's hands and seen by every process at
    // once; forcing it to the disk after each log entry would cost a sync.
    bool Flush() override { return true; }

    int64_t Size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            SetError(ErrorOfErrno(errno));
            return -1;
        }
        return st.st_size;
    }

    bool FlushFileBuffers() override {
        if (::fsync(fd_) != 0) {
            SetError(ErrorOfErrno(errno));
            return false;
        }
        return true;
    }

    // Open-file-description locks (fcntl F_OFD_*): like LockFileEx they
    // belong to this open file, not to the process, so closing another
    // descriptor of the same file elsewhere in the process keeps them. A
    // lock held here makes the file in use for everyone else, as the
    // machine's rule for locked files says.
    bool LockFileEx(uint32_t flags) override {
        bool exclusive = flags & LOCKFILE_EXCLUSIVE_LOCK;
        int fd = LockDescriptor(exclusive);
        if (fd < 0) return false;
        struct flock lock {};
        lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) ? F_OFD_SETLK : F_OFD_SETLKW;
        while (::fcntl(fd, command, &lock) != 0) {
            if (errno == EINTR && command == F_OFD_SETLKW) continue;
            SetError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : ErrorOfErrno(errno));
            return false;
        }
        return true;
    }

    bool IsAt(const std::string& path) override;
    bool DeleteWhileHeld(const std::string& path) override;

    bool UnlockFileEx() override {
        if (lockFd_ < 0) {
            SetError(ERROR_LOCK_VIOLATION);
            return false;
        }
        struct flock lock {};
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(lockFd_, F_OFD_SETLK, &lock) != 0) {
            SetError(ErrorOfErrno(errno));
            return false;
        }
        return true;
    }

private:
    // An exclusive fcntl lock needs a description open for writing; a file
    // opened for reading only gets a second description of itself for the
    // lock (the same file, whatever its name is meanwhile).
    int LockDescriptor(bool exclusive) {
        if (lockFd_ >= 0) return lockFd_;
        int mode = ::fcntl(fd_, F_GETFL);
        if (!exclusive || (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY)) {
            lockFd_ = fd_;
            return lockFd_;
        }
        std::string self = "/proc/self/fd/" + std::to_string(fd_);
        lockFd_ = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (lockFd_ < 0) SetError(ErrorOfErrno(errno));
        return lockFd_;
    }

    int fd_;
    int lockFd_ = -1;
};

constexpr const char* DOS_ATTRIBUTES_NAME = "user.DOSATTRIB";
// What the extended attribute keeps; the rest lives in the mode.
constexpr uint32_t DOS_ATTRIBUTES_KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The error for a path that does not exist: its folder exists or not.
uint32_t MissingError(const HostLocation& where) {
    return where.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// stat of an existing location's host entry: the walk's own when it has one.
int StatOf(const HostLocation& where, struct stat& st) {
    if (where.statKnown) {
        st = where.st;
        return 0;
    }
    return ::stat(where.host.c_str(), &st);
}

bool Fail(uint32_t error) {
    SetError(error);
    return false;
}

// Resolve for a call on a file or folder, whose full path is at most longest
// characters (see RefusesLongPath).
bool ResolveOrFail(const std::string& path, WinPath& p, HostLocation& where,
                   Access access = Access::Read, size_t longest = MAX_PATH_CHARS) {
    uint32_t error = 0;
    if (!Resolve(path, p, where, error, access) || RefusesLongPath(path, p, longest, error))
        return Fail(error);
    return true;
}

// The error for a checked folder that cannot be opened again as it was
// checked: gone, or a link put in its place since.
uint32_t CheckedFolderError() {
    return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
}

// Put at the top of a call that may change the machine's files: once it is
// done, what earlier lookups of a step found is looked up anew.
struct Changing {
    Changing() = default;
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;
    ~Changing() { Machine().index.Changed(); }
};

// Removes the entry of a dry view (Access::Replace): the overlay's copy goes
// and the host's entry is hidden; the host itself is never touched.
bool RemoveDryEntry(HostLocation& where, bool folder) {
    if (where.overlay) {
        if (folder) DryDropMarkers(where.host);
        int dir = CheckedParent(where);
        if (dir < 0) return Fail(CheckedFolderError());
        if (::unlinkat(dir, where.leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
            return Fail(ErrorOfErrno(errno));
        Machine().index.Removed(where.parentHost, where.leaf);
    }
    if (!DryHide(where)) return Fail(ERROR_ACCESS_DENIED);
    Machine().index.Clear();  // a hidden entry is gone from the listings too
    return true;
}

// The name as given by the caller, for new entries (keeps its case); the
// target's name when the path's last name is a link.
std::string GivenLeaf(const WinPath& p, const HostLocation& where) {
    return p.parts.empty() || !where.linkHost.empty() ? where.leaf : HostNameOf(p.parts.back());
}

// The entry a path names itself: the link when its last name is one (Windows
// deletes and moves a link, not what it points to).
const std::string& EntryHost(const HostLocation& where) {
    return where.linkHost.empty() ? where.host : where.linkHost;
}

// Tells the folder index that the entry at host went away.
void EntryRemoved(const std::string& host) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) return;
    Machine().index.Removed(slash == 0 ? "/" : host.substr(0, slash), host.substr(slash + 1));
}

// The length of the character of the host name (UTF-8) at name[i]; a byte
// that starts no character is one.
size_t HostCharLength(const std::string& name, size_t i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    if (i + n > name.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Matches a host name against a '*' / '?' mask folded by HostFolded,
// ignoring case as the mask does: letter by letter, '?' one character.
// Iterative; linear back-tracking on the last star only.
bool WildcardMatch(const std::string& foldedMask, const std::string& hostName) {
    const std::string name = HostFolded(hostName);
    size_t m = 0, n = 0;
    size_t starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        if (m < foldedMask.size() && foldedMask[m] == '*') {
            starMask = ++m;
            starName = n;
        } else if (m < foldedMask.size() && foldedMask[m] == '?') {
            ++m;
            n += HostCharLength(name, n);
        } else if (m < foldedMask.size() && foldedMask[m] == name[n]) {
            ++m;
            ++n;
        } else if (starMask != std::string::npos) {
            m = starMask;
            starName += HostCharLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (m < foldedMask.size() && foldedMask[m] == '*') ++m;
    return m == foldedMask.size();
}

// Opens name in the folder dirFd, which was a regular file when looked at; a
// FIFO or device put in its place since is refused without blocking, a link
// (flags hold O_NOFOLLOW) fails. -1 with errno on failure.
int OpenRegularFile(int dirFd, const std::string& name, int flags) {
    int fd = ::openat(dirFd, name.c_str(), flags | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Fills out with the rest of in (st.st_size bytes, as fstat found it) and
// gives it the times of st and the hidden and system bits of dosBits. False
// with errno.
bool FillCopy(int in, int out, const struct stat& st, uint32_t dosBits) {
    if (!CopyHostFile(in, out, st.st_size)) return false;
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    // Where the file system keeps no such bits the copy goes without them.
    if (dosBits != 0) SetDosAttributes(out, dosBits);
    return true;
}

// The process's umask, read once: a library does not change it, nor do the
// programs that drive the engine while it works.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        // From the kernel's account of the process where it gives one, as
        // setting it to read it leaves a moment with another mask.
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, status))
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(status);
            if (found) return static_cast<mode_t>(value & 0777);
        }
        mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

// Gives out, a file made with mode just now in folder (folderFd: it
// opened, or -1), that mode where the umask or the folder's default ACL
// took bits off. Neither does as a rule: then nothing is looked at; else a
// look costs less than a change (and its notice).
void KeepMode(int out, mode_t mode, const std::string& folder, int folderFd) {
    if ((mode & ProcessUmask()) == 0 && Machine().index.KeepsModes(folder, folderFd)) return;
    struct stat made {};
    if (::fstat(out, &made) != 0 || (made.st_mode & 07777) != mode) ::fchmod(out, mode);
}

// Removes the file that out made at name in folderFd when the name still
// holds it.
void RemoveMade(int out, int folderFd, const std::string& name) {
    struct stat made {}, there {};
    if (::fstat(out, &made) != 0 || ::fstatat(folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (made.st_dev == there.st_dev && made.st_ino == there.st_ino) ::unlinkat(folderFd, name.c_str(), 0);
}

// Puts a copy of in (its fstat st), of mode, at leaf in folder (folderFd: it
// opened as checked); replace tells that a file is there, keep that one made
// meanwhile must stay.
// A new name is made at once and filled, as Windows' CopyFile and cp make
// theirs: the uninstall entry that deletes it is written before the copy
// starts, so an install that stops halfway is undone without it, and a copy
// that fails (disk full) removes it again. A file that is there is never
// replaced by half a file: a locked temporary beside it is filled and renamed
// over it. Everything is made relative to folderFd. False with errno.
bool PlaceCopy(int in, const struct stat& st, mode_t mode, uint32_t dosBits, const std::string& folder,
               bool replace, bool keep, int folderFd, const std::string& leaf) {
    if (!replace) {
        // Made with its final mode: the descriptor that made it may write
        // whatever the mode says.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
        int out = ::openat(folderFd, leaf.c_str(), flags, mode);
        if (out >= 0) {
            FileDescriptor guard(out);
            KeepMode(out, mode, folder, folderFd);
            if (FillCopy(in, out, st, dosBits)) return true;
            int error = errno;
            RemoveMade(out, folderFd, leaf);
            errno = error;
            return false;
        }
        // A name made meanwhile is kept, or replaced the temporary's way.
        if (errno != EEXIST || keep) return false;
    }
    return ReplaceHostFileAt(folderFd, leaf, mode, [&](int out) { return FillCopy(in, out, st, dosBits); });
}

}  // namespace

void NoteHostChange(const WinPath& p, const HostLocation& where, const char* verb) {
    if (where.hostDrive) NoteEvent(events::KIND_HOST, std::string(verb) + "\t" + p.Text());
}

namespace {

// The kept bits of the attribute's value: "0x" and hex digits, as Wine and
// Samba write it (Samba's binary forms, which follow no "0x", keep none).
uint32_t DosBitsOf(const char* data, ssize_t size) {
    if (size < 3 || data[0] != '0' || (data[1] != 'x' && data[1] != 'X')) return 0;
    uint32_t bits = 0;
    for (ssize_t i = 2; i < size && i < 10; ++i) {
        const char c = data[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        bits = bits << 4 | uint32_t(digit);
    }
    return bits & DOS_ATTRIBUTES_KEPT;
}

}  // namespace

uint32_t DosAttributesOf(const std::string& host, mode_t mode) {
    const size_t slash = host.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const bool dotName = start < host.size() && host[start] == '.';
    if (S_ISREG(mode) && !(mode & DOS_ATTRIBUTES_HINT) && !dotName) return 0;
    char data[64];
    const ssize_t size = ::lgetxattr(host.c_str(), DOS_ATTRIBUTES_NAME, data, sizeof data);
    if (size >= 0) return DosBitsOf(data, size);
    return errno == ENOTSUP && dotName ? FILE_ATTRIBUTE_HIDDEN : 0;
}

uint32_t DosAttributesOfOpen(int fd, mode_t mode) {
    if (S_ISREG(mode) && !(mode & DOS_ATTRIBUTES_HINT)) return 0;
    char data[64];
    const ssize_t size = ::fgetxattr(fd, DOS_ATTRIBUTES_NAME, data, sizeof data);
    return size >= 0 ? DosBitsOf(data, size) : 0;
}

bool SetDosAttributes(int fd, uint32_t attributes) {
    const uint32_t bits = attributes & DOS_ATTRIBUTES_KEPT;
    if (bits == 0) {
        if (::fremovexattr(fd, DOS_ATTRIBUTES_NAME) == 0) return true;
        return errno == ENODATA || errno == ENOTSUP;  // nothing kept: nothing to take off
    }
    char data[16];
    const int size = std::snprintf(data, sizeof data, "0x%x", bits);
    return ::fsetxattr(fd, DOS_ATTRIBUTES_NAME, data, size_t(size), 0) == 0;
}

uint32_t AttributesOf(const struct stat& st, const std::string& host) {
    uint32_t attributes = DosAttributesOf(host, st.st_mode);
    if (S_ISDIR(st.st_mode)) return attributes | FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (!(st.st_mode & S_ISVTX)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool IsReadOnly(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

namespace {

// True while another process holds an flock or fcntl lock on the file fd
// opened (which is closed).
bool LockedByOthers(int fd) {
    if (fd < 0) return false;
    FileDescriptor guard(fd);
    // Taken for the probe and let go by the close: the descriptor is this
    // probe's own.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool IsInUse(const std::string& hostPath) {
    return LockedByOthers(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

bool IsInUseAt(int dirFd, const std::string& name) {
    return LockedByOthers(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
}

bool CopyHostFile(int from, int to, int64_t size) {
    // The kernel's fast path first; plain read/write where it is refused,
    // and for a small file, which one read and one write copy in less time
    // than the kernel takes to set up its own copy. A known size ends the
    // copy without a call that finds the end.
    char buffer[1 << 16];
    int64_t copied = 0;
    auto whole = [&] { return size >= 0 && copied >= size; };
    bool fastPath = size < 0 || size > int64_t(sizeof buffer);
    while (fastPath && !whole()) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EIO) return false;
        fastPath = false;  // EXDEV on old kernels, EINVAL, ENOSYS, EOPNOTSUPP ...
    }
    while (!whole()) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return false;
            }
            done += w;
        }
        copied += n;
    }
    return true;
}

uint32_t EmulatedServices::GetTempFileNameA(const std::string& folder, const std::string& prefix,
                                            uint32_t unique, std::string& path) {
    std::string base = folder;
    if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += '\\';
    std::string start = prefix.substr(0, 3);
    auto nameOf = [&](uint32_t n) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%X", n & 0xFFFF);
        return base + start + digits + ".TMP";
    };
    if (unique != 0) {
        path = nameOf(unique);
        return unique & 0xFFFF;
    }
    uint32_t first = GetTickCount() & 0xFFFF;
    if (first == 0) first = 1;
    uint32_t n = first;
    do {
        std::string candidate = nameOf(n);
        if (CreateFileA(candidate, GENERIC_WRITE, 0, CREATE_NEW)) {
            path = candidate;
            SetError(ERROR_SUCCESS);
            return n;
        }
        uint32_t error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return 0;
        n = (n & 0xFFFF) == 0xFFFF ? 1 : n + 1;
    } while (n != first);
    SetError(ERROR_FILE_EXISTS);
    return 0;
}

bool EmulatedServices::CreateDirectoryA(const std::string& path) {
    Changing changing;
    // A folder for a copy that the stop refuses would only stay behind.
    if (RefuseWhenStopped()) return false;
    WinPath p;
    HostLocation where;
    if (!ResolveOrFail(path, p, where, Access::Replace, MAX_DIRECTORY_PATH_CHARS)) return false;
    if (where.exists || where.isRoot) return Fail(ERROR_ALREADY_EXISTS);
    if (!where.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    std::string leaf = GivenLeaf(p, where);
    int dir = CheckedParent(where);
    if (dir < 0) return Fail(CheckedFolderError());
    if (::mkdirat(dir, leaf.c_str(), 0777) != 0) return Fail(ErrorOfErrno(errno));
    Machine().index.Added(where.parentHost, leaf);
    NoteHostChange(p, where, "make folder");
    return true;
}

bool EmulatedServices::RemoveDirectoryA(const std::string& path) {
    Changing changing;
    WinPath p;
    HostLocation where;
    if (!ResolveOrFail(path, p, where, Access::Replace)) return false;
    if (!where.exists) return Fail(MissingError(where));
    if (where.isRoot && where.linkHost.empty()) return Fail(ERROR_ACCESS_DENIED);
    struct stat st {};
    if (StatOf(where, st) != 0) return Fail(ErrorOfErrno(errno));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (where.dry) {
        if (!DryList(where).empty()) return Fail(ERROR_DIR_NOT_EMPTY);
        if (!RemoveDryEntry(where, true)) return false;
        NoteHostChange(p, where, "remove folder");
        return true;
    }
    // A link to a folder goes as a junction does: the link, not the folder.
    EntryAt entry;
    if (!EntryOf(where, entry)) return Fail(CheckedFolderError());
    if (!where.linkHost.empty()) {
        if (::unlinkat(entry.dir, entry.name.c_str(), 0) != 0) return Fail(ErrorOfErrno(errno));
        EntryRemoved(where.linkHost);
        return true;
    }
    if (::unlinkat(entry.dir, entry.name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
        return Fail(ErrorOfErrno(errno));
    }
    Machine().index.Removed(where.parentHost, where.leaf);
    NoteHostChange(p, where, "remove folder");
    return true;
}

bool EmulatedServices::DeleteFileA(const std::string& path) {
    Changing changing;
    WinPath p;
    HostLocation where;
    if (!ResolveOrFail(path, p, where, Access::Replace)) return false;
    // A link goes itself, dangling or not; what it points to stays.
    if (!where.exists && where.linkHost.empty()) return Fail(MissingError(where));
    EntryAt entry;
    if (!EntryOf(where, entry)) return Fail(MissingError(where));
    struct stat st {};
    // The lookup of this call looked at the entry from the same folder
    // descriptor already (a link's own entry it did not).
    const bool looked = where.statKnown && where.linkHost.empty() && where.parentFd && *where.parentFd == entry.dir;
    if (looked)
        st = where.st;
    else if (::fstatat(entry.dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(MissingError(where));
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(st.st_mode)) {
        if (IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
        if (IsInUseAt(entry.dir, entry.name)) return Fail(ERROR_SHARING_VIOLATION);
    }
    if (where.dry) {
        if (!RemoveDryEntry(where, false)) return false;
    } else {
        if (::unlinkat(entry.dir, entry.name.c_str(), 0) != 0) return Fail(ErrorOfErrno(errno));
        EntryRemoved(EntryHost(where));
    }
    NoteHostChange(p, where, "delete");
    return true;
}

namespace {

// Whether where names the file open as fd, by identity.
bool SameEntry(int fd, const HostLocation& where) {
    struct stat mine {}, there {};
    if (::fstat(fd, &mine) != 0) return Fail(ErrorOfErrno(errno));
    if (!where.exists || StatOf(where, there) != 0) return Fail(ERROR_FILE_NOT_FOUND);
    return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

}  // namespace

bool EmulatedFile::IsAt(const std::string& path) {
    WinPath p;
    HostLocation where;
    return ResolveOrFail(path, p, where) && SameEntry(fd_, where);
}

bool EmulatedFile::DeleteWhileHeld(const std::string& path) {
    Changing changing;
    WinPath p;
    HostLocation where;
    if (!ResolveOrFail(path, p, where, Access::Replace)) return false;
    // The holder's own lock does not make the file in use for it; a link or
    // a dry run's view is never such a file.
    if (where.dry || !where.linkHost.empty() || !SameEntry(fd_, where)) return false;
    if (::unlink(where.host.c_str()) != 0) return Fail(ErrorOfErrno(errno));
    EntryRemoved(where.host);
    NoteHostChange(p, where, "delete");
    return true;
}

namespace {

// The mode of a file of mode that SetFileAttributesA gives attributes: the
// read-only attribute is the write bits, the archive one the sticky bit;
// hidden and system set the setgid bit that tells they are kept.
mode_t ModeWithAttributes(mode_t mode, uint32_t attributes) {
    if (attributes & DOS_ATTRIBUTES_KEPT)
        mode |= DOS_ATTRIBUTES_HINT;
    else
        mode &= ~DOS_ATTRIBUTES_HINT;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (attributes & FILE_ATTRIBUTE_ARCHIVE)
        mode &= ~mode_t(S_ISVTX);
    else
        mode |= S_ISVTX;
    return mode;
}

// CopyFileA; given attributes, the copy is made with them, as
// SetFileAttributesA of it just after would set them.
bool CopyWithAttributes(const std::string& from, const std::string& to, bool failIfExists,
                        const uint32_t* attributes) {
    Changing changing;
    if (RefuseWhenStopped()) return false;
    WinPath fromPath, toPath;
    HostLocation source, target;
    // Into the null device: the source is opened, as it must be a file to
    // copy, and nothing is written.
    const bool intoNull = NamesNullDevice(to, Machine().currentDirectory);
    {
        // Both paths against one reading of the change notices.
        struct OneReading {
            OneReading() { Machine().index.HoldNotices(true); }
            ~OneReading() { Machine().index.HoldNotices(false); }
        } reading;
        if (!ResolveOrFail(from, fromPath, source)) return false;
        if (!source.exists) return Fail(MissingError(source));
        if (!intoNull && !ResolveOrFail(to, toPath, target, Access::Replace)) return false;
    }
    if (!intoNull && !target.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    struct stat sourceStat {};
    // Opened without blocking, so that a FIFO cannot hold the copy up; the
    // resolved path holds no link, and O_NOFOLLOW keeps it so.
    const int readFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    EntryAt sourceFile;
    if (!TargetOf(source, sourceFile)) return Fail(CheckedFolderError());
    int in = ::openat(sourceFile.dir, sourceFile.name.c_str(), readFlags);
    if (in < 0) return Fail(ErrorOfErrno(errno));
    FileDescriptor inGuard(in);
    if (::fstat(in, &sourceStat) != 0) return Fail(ErrorOfErrno(errno));
    if (S_ISDIR(sourceStat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // A FIFO, a socket or a device is no file to copy: it fails at once, as
    // a device does (CopyFileA of NUL, CON's handle aside, or of a FIFO or
    // /dev/zero seen through Z:, gives 0 with ERROR_INVALID_PARAMETER, 87,
    // under Wine 8).
    if (!S_ISREG(sourceStat.st_mode)) return Fail(ERROR_INVALID_PARAMETER);
    if (intoNull) return true;
    // O_NONBLOCK stays: a regular file's reads never wait.
    const int targetDir = CheckedParent(target);
    if (targetDir < 0) return Fail(CheckedFolderError());
    if (target.exists) {
        struct stat targetStat {};
        if (StatOf(target, targetStat) != 0) return Fail(ErrorOfErrno(errno));
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        if (S_ISDIR(targetStat.st_mode) || target.isRoot) return Fail(ERROR_ACCESS_DENIED);
        if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino)
            return Fail(ERROR_SHARING_VIOLATION);
        if (IsReadOnly(targetStat)) return Fail(ERROR_ACCESS_DENIED);
        EntryAt targetFile;
        if (!TargetOf(target, targetFile)) return Fail(CheckedFolderError());
        if (IsInUseAt(targetFile.dir, targetFile.name)) return Fail(ERROR_SHARING_VIOLATION);
    }
    std::string leaf = target.exists ? target.leaf : GivenLeaf(toPath, target);
    // Windows copies the read-only, hidden and system attributes and the
    // time of the last write, and the copy is marked for archiving.
    const uint32_t sourceBits = DosAttributesOfOpen(in, sourceStat.st_mode);
    const mode_t copyMode = (sourceStat.st_mode & 0777) | (sourceBits ? DOS_ATTRIBUTES_HINT : 0);
    const mode_t mode = attributes ? ModeWithAttributes(copyMode, *attributes) : copyMode;
    const uint32_t dosBits = attributes ? *attributes & DOS_ATTRIBUTES_KEPT : sourceBits;
    if (!PlaceCopy(in, sourceStat, mode, dosBits, target.parentHost, target.exists, failIfExists, targetDir,
                   leaf))
        return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOfErrno(errno));
    Machine().index.Added(target.parentHost, leaf);
    if (NotingEvents()) NoteEvent(events::KIND_COPY, from + "\t" + to + "\t" + std::to_string(sourceStat.st_size));
    NoteHostChange(toPath, target, "write");
    if (mode != copyMode || dosBits != sourceBits) NoteHostChange(toPath, target, "set attributes of");
    return true;
}

}  // namespace

bool EmulatedServices::CopyFileA(const std::string& from, const std::string& to,
                                 bool failIfExists) {
    return CopyWithAttributes(from, to, failIfExists, nullptr);
}

bool EmulatedServices::CopyFileSetAttributes(const std::string& from, const std::string& to,
                                             uint32_t attributes) {
    return CopyWithAttributes(from, to, false, &attributes);
}

bool EmulatedServices::MoveFileExA(const std::string& from, const std::string& to,
                                   uint32_t flags) {
    Changing changing;
    WinPath fromPath, toPath;
    HostLocation source, target;
    if (!ResolveOrFail(from, fromPath, source, Access::Change)) return false;
    if (!source.exists) return Fail(MissingError(source));
    if (source.isRoot) return Fail(ERROR_ACCESS_DENIED);
    if (!ResolveOrFail(to, toPath, target, Access::Replace)) return false;
    if (!target.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    struct stat sourceStat {};
    const std::string& sourceEntry = EntryHost(source);
    EntryAt moved;
    if (!EntryOf(source, moved)) return Fail(CheckedFolderError());
    if (::fstatat(moved.dir, moved.name.c_str(), &sourceStat, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(ErrorOfErrno(errno));
    const int targetDir = CheckedParent(target);
    if (targetDir < 0) return Fail(CheckedFolderError());
    std::string leaf = GivenLeaf(toPath, target);
    if (target.exists) {
        struct stat targetStat {};
        if (StatOf(target, targetStat) != 0) return Fail(ErrorOfErrno(errno));
        bool sameEntry = targetStat.st_dev == sourceStat.st_dev &&
                         targetStat.st_ino == sourceStat.st_ino &&
                         target.parentHost == source.parentHost &&
                         EqualFolded(target.leaf, source.leaf);
        if (!sameEntry) {
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
            if (S_ISDIR(targetStat.st_mode) || S_ISDIR(sourceStat.st_mode) || target.isRoot)
                return Fail(ERROR_ACCESS_DENIED);
            if (IsReadOnly(targetStat)) return Fail(ERROR_ACCESS_DENIED);
            EntryAt targetFile;
            if (!TargetOf(target, targetFile)) return Fail(CheckedFolderError());
            if (IsInUseAt(targetFile.dir, targetFile.name)) return Fail(ERROR_SHARING_VIOLATION);
            leaf = target.leaf;  // replacing keeps the stored spelling
        }
        // The same entry under another spelling: a rename that changes case.
    }
    if (::renameat(moved.dir, moved.name.c_str(), targetDir, leaf.c_str()) != 0) {
        if (errno != EXDEV) return Fail(ErrorOfErrno(errno));
        if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(sourceStat.st_mode))
            return Fail(ERROR_NOT_SAME_DEVICE);
        if (!CopyFileA(fromPath.Text(), toPath.Text(), !(flags & MOVEFILE_REPLACE_EXISTING)))
            return false;
        return DeleteFileA(fromPath.Text());
    }
    EntryRemoved(sourceEntry);
    Machine().index.Added(target.parentHost, leaf);
    // In a dry view the host's entry stays, hidden; its copy moved.
    if (source.dry && !DryHide(source)) return Fail(ERROR_ACCESS_DENIED);
    if (source.dry) Machine().index.Clear();
    NoteHostChange(fromPath, source, "delete");
    NoteHostChange(toPath, target, "write");
    return true;
}

uint32_t EmulatedServices::GetFileAttributesA(const std::string& path) {
    if (NamesNullDevice(path, Machine().currentDirectory)) return FILE_ATTRIBUTE_ARCHIVE;
    WinPath p;
    HostLocation where;
    if (!ResolveOrFail(path, p, where)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (!where.exists || StatOf(where, st) != 0) {
        SetError(MissingError(where));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, where.host);
}

bool EmulatedServices::SetFileAttributesA(const std::string& path, uint32_t attributes) {
    Changing changing;
    WinPath p;
    HostLocation where;
    if (!ResolveOrFail(path, p, where, Access::Change)) return false;
    struct stat st {};
    if (!where.exists || StatOf(where, st) != 0) return Fail(MissingError(where));
    // Folders keep their permission bits: Windows' read-only flag on a folder
    // does not stop anyone from writing into it. Hidden and system apply to
    // both.
    const bool folder = S_ISDIR(st.st_mode);
    const mode_t mode = folder ? st.st_mode & 07777 : ModeWithAttributes(st.st_mode & 07777, attributes);
    const bool dosChange = (attributes & DOS_ATTRIBUTES_KEPT) != DosAttributesOf(where.host, st.st_mode);
    if (mode == (st.st_mode & 07777) && !dosChange) return true;
    EntryAt file;
    if (!TargetOf(where, file)) return Fail(CheckedFolderError());
    if (dosChange) {
        // Opened as the entry it was, never through a link; kept first, so
        // that a file system without room for them changes nothing.
        FileDescriptor entry(::openat(file.dir, file.name.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat opened {};
        if (entry.Get() < 0) return Fail(ErrorOfErrno(errno));
        if (::fstat(entry.Get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
            return Fail(ERROR_ACCESS_DENIED);
        if (!SetDosAttributes(entry.Get(), attributes))
            return Fail(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : ErrorOfErrno(errno));
    }
    // A link put in the file's place since is refused, not followed.
    if (mode != (st.st_mode & 07777) &&
        ::fchmodat(file.dir, file.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(ErrorOfErrno(errno));
    NoteHostChange(p, where, "set attributes of");
    return true;
}

std::unique_ptr<File> EmulatedServices::CreateFileA(const std::string& path, uint32_t access,
                                                    uint32_t share, uint32_t disposition) {
    if (NamesNullDevice(path, Machine().currentDirectory)) {
        // A device is there whatever the disposition asks.
        SetError(ERROR_SUCCESS);
        return OpenNullDevice();
    }
    WinPath p;
    HostLocation where;
    // Writing or creating changes the entry: in a dry view, a copy of it.
    bool changes = (access & GENERIC_WRITE) || disposition != OPEN_EXISTING;
    std::optional<Changing> changing;
    if (changes) changing.emplace();
    if (!ResolveOrFail(path, p, where, changes ? Access::Change : Access::Read)) return nullptr;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (where.isRoot) {
        SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!where.parentExists) {
        SetError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    bool canRead = access & GENERIC_READ;
    bool canWrite = access & GENERIC_WRITE;
    // The resolved path holds no link (O_NOFOLLOW keeps it so); opening a
    // FIFO must not wait for a writer.
    int openFlags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    openFlags |= canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY;
    uint32_t errorAfter = ERROR_SUCCESS;
    int fd = -1;
    if (where.exists) {
        struct stat st {};
        if (StatOf(where, st) != 0) {
            SetError(ErrorOfErrno(errno));
            return nullptr;
        }
        if (disposition == CREATE_NEW) {
            SetError(ERROR_FILE_EXISTS);
            return nullptr;
        }
        // Only regular files: a FIFO blocks the open and every read, a device
        // such as /dev/zero never ends, and the engine reads what it opens to
        // the end.
        if (!S_ISREG(st.st_mode)) {
            SetError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        if ((canWrite || truncate) && IsReadOnly(st)) {
            SetError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        EntryAt file;
        if (!TargetOf(where, file)) {
            SetError(CheckedFolderError());
            return nullptr;
        }
        if ((canWrite || truncate) && IsInUseAt(file.dir, file.name)) {
            SetError(ERROR_SHARING_VIOLATION);
            return nullptr;
        }
        if (truncate) {
            openFlags |= O_TRUNC;
            if ((openFlags & O_ACCMODE) == O_RDONLY) openFlags = (openFlags & ~O_ACCMODE) | O_RDWR;
        }
        if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
            errorAfter = ERROR_ALREADY_EXISTS;
        fd = OpenRegularFile(file.dir, file.name, openFlags);
        if (fd >= 0 && (canWrite || truncate) && (st.st_mode & S_ISVTX))
            ::fchmod(fd, st.st_mode & 07777 & ~mode_t(S_ISVTX));  // written: archive again
    } else {
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            SetError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        std::string leaf = GivenLeaf(p, where);
        const int dir = CheckedParent(where);
        if (dir < 0) {
            SetError(CheckedFolderError());
            return nullptr;
        }
        fd = ::openat(dir, leaf.c_str(), openFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) Machine().index.Added(where.parentHost, leaf);
    }
    if (fd < 0) {
        SetError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOfErrno(errno));
        return nullptr;
    }
    int fdFlags = ::fcntl(fd, F_GETFL);
    if (fdFlags >= 0) ::fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK);
    if (canWrite || !where.exists || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
        NoteHostChange(p, where, "write");
    SetError(errorAfter);
    return std::make_unique<EmulatedFile>(fd);
}

std::vector<FindData> EmulatedServices::FindFiles(const std::string& pattern) {
    std::vector<FindData> found;
    std::string text = pattern;
    for (auto& c : text)
        if (c == '/') c = '\\';
    std::string folder, mask;
    size_t slash = text.find_last_of('\\');
    if (slash == std::string::npos) {
        bool drive = text.size() >= 2 && text[1] == ':';
        folder = drive ? text.substr(0, 2) : ".";
        mask = drive ? text.substr(2) : text;
    } else {
        folder = text.substr(0, slash + 1);
        mask = text.substr(slash + 1);
    }
    WinPath p;
    HostLocation where;
    if (!ResolveOrFail(folder, p, where)) return found;
    struct stat folderStat {};
    if (!where.exists || StatOf(where, folderStat) != 0 ||
        !S_ISDIR(folderStat.st_mode)) {
        SetError(ERROR_PATH_NOT_FOUND);
        return found;
    }
    if (mask.empty()) {
        SetError(ERROR_FILE_NOT_FOUND);
        return found;
    }
    // The mask is text of the machine's code page, the host's names UTF-8.
    const std::string windowsMask = mask;
    mask = HostNameOf(mask);
    auto entryOf = [&](const std::string& hostName, const std::string& host) {
        const std::string name = WindowsNameOf(hostName);
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0) return false;
        std::string shown = host;  // the entry whose attributes it shows
        if (S_ISLNK(st.st_mode)) {
            // What a link shows is what it leads to inside the drive.
            WinPath linkPath;
            HostLocation target;
            uint32_t ignored = 0;
            // Its size as it is now: a lookup may have been answered from
            // what was noted of the entry before.
            if (!Resolve(p.Text() + "\\" + name, linkPath, target, ignored) || !target.exists ||
                ::stat(target.host.c_str(), &st) != 0)
                return false;
            shown = target.host;
        }
        FindData d;
        d.name = name;
        d.attributes = AttributesOf(st, shown);
        d.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        found.push_back(std::move(d));
        return true;
    };
    if (mask.find_first_of("*?") == std::string::npos && where.dry) {
        WinPath entryPath;
        HostLocation entry;
        uint32_t ignored = 0;
        if (!Resolve(p.Text() + "\\" + windowsMask, entryPath, entry, ignored) || !entry.exists ||
            !entryOf(entry.leaf, entry.host))
            SetError(ERROR_FILE_NOT_FOUND);
        return found;
    }
    if (mask.find_first_of("*?") == std::string::npos) {
        std::string name = Machine().index.Find(where.host, mask);
        if (name.empty() || !entryOf(name, HostJoin(where.host, name))) SetError(ERROR_FILE_NOT_FOUND);
        return found;
    }
    if (mask == "*.*") mask = "*";
    mask = HostFolded(mask);
    if (!where.isRoot) {
        for (const char* dots : {".", ".."})
            if (WildcardMatch(mask, dots)) entryOf(dots, HostJoin(where.host, dots));
    }
    size_t firstEntry = found.size();
    if (where.dry) {
        for (const auto& [name, host] : DryList(where))
            if (WildcardMatch(mask, name)) entryOf(name, host);
    } else if (DIR* dir = ::opendir(where.host.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name == "." || name == ".." || name.rfind(".qor-copy-", 0) == 0) continue;
            if (WildcardMatch(mask, name)) entryOf(name, HostJoin(where.host, name));
        }
        ::closedir(dir);
    }
    // NTFS lists a folder in upper-case order; do the same, so the order is
    // stable whatever the host's file system does.
    std::vector<std::pair<std::string, size_t>> order;
    for (size_t i = firstEntry; i < found.size(); ++i) order.emplace_back(Folded(found[i].name), i);
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : found[a.second].name < found[b.second].name;
    });
    std::vector<FindData> sorted(found.begin(), found.begin() + static_cast<long>(firstEntry));
    for (const auto& o : order) sorted.push_back(std::move(found[o.second]));
    found = std::move(sorted);
    if (found.empty()) SetError(ERROR_FILE_NOT_FOUND);
    return found;
}

}  // namespace qor::platform::emulated
