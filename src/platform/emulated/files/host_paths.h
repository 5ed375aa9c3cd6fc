// Windows paths on the emulated machine: parsing and normalising them, and
// finding what they name on the host, ignoring letter case as Windows does.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qor::platform::emulated {

// Letter case folding of ANSI names by the machine's code page (NameCodePage,
// code_page.h). FoldCase folds one byte (in a double-byte code page only
// ASCII); Folded and EqualFolded fold whole characters.
unsigned char FoldCase(unsigned char c);
std::string Folded(const std::string& text);
bool EqualFolded(const std::string& a, const std::string& b);
// The key under which a host name (UTF-8) is looked up ignoring case: each
// letter upper-cased (UpperCodePoint), as Windows compares names; a name that
// is no UTF-8 is folded as Folded does.
std::string HostFolded(const std::string& hostName);

// Short (8.3) names, as NTFS makes them for a name that is no valid 8.3 name
// itself: blanks and all periods but the last dropped, characters that 8.3
// names do not allow (and every one beyond ASCII) as "_", the first six
// characters of what is left upper-cased, "~N", and the first three of the
// extension. N counts, from 1, the names of the folder that share those six
// characters and extension in the order they were made (birth time, then
// inode), passing over a short name that another entry has as its own name.
// The short names are derived from the folder's entries whenever asked, and
// never stored: they hold as long as the names made before them stay.
//
// The group a name's short name is counted in ("PROGRA" "\0" "FIL"): false for
// a name that is a valid 8.3 name and needs none, or that keeps no character.
bool ShortNameGroup(const std::string& hostName, std::string& group);
// The short name of the n-th name (from 1) of group.
std::string ShortNameOf(const std::string& group, unsigned n);

// A normalised absolute Windows path: a drive letter and the names below its
// root ("." and ".." applied, ".." never above the root).
struct WinPath {
    char drive = 0;  // 'A' ... 'Z'
    std::vector<std::string> parts;
    // "C:\a\b", or "C:\" for the root.
    std::string Text() const;
};

// Parses path (backslashes or slashes; "C:\x", "C:x", "\x", "x", "\\?\C:\x")
// against the current directory cwd (a normalised Windows path). False with
// a Win32 error: 3 for an empty path or a network path, 123 for a name with a
// character Windows does not allow in names.
bool ParseWindowsPath(const std::string& path, const std::string& cwd, WinPath& out,
                      uint32_t& error);

// Per-folder index of the names in host folders, for lookups that ignore
// case. An index is checked against its folder's inode and change times at
// every use and rebuilt when the folder changed behind our back; our own
// changes update it in place, so filling one folder with n files costs O(n).
class FolderIndex {
public:
    // The existing entry of hostFolder that equals name ignoring case (the
    // exact spelling first); empty when there is none.
    // st, when given, receives the entry's lstat.
    // folderFd, when given, is hostFolder opened (O_PATH): the name is then
    // looked up from it, without a walk of the folder's path; folderWatch,
    // when given, is the folder's watch, whose notices keep what was looked
    // up in it before, and keep its index current: a name the index then
    // lacks is not looked up at all.
    // A name that no entry has but that is the short (8.3) name of one (see
    // ShortNameOf) finds that entry.
    std::string Find(const std::string& hostFolder, const std::string& name,
                     struct stat* st = nullptr, int folderFd = -1, int folderWatch = -1);
    // While held, the change notices are read at most once: the lookups of
    // one call, or of one step of calls, are answered against the same
    // reading of the queue (a change that reaches it in between was made
    // during the call). Holds nest; the outermost one's end lets go.
    // A hold is this process's: a child forked while one lasts reads (or
    // forgets) as if there were none.
    void HoldNotices(bool hold);
    // A hold reads the notices again at its next lookup: another program may
    // have changed what was read (it was waited for, or time passed).
    void RenewNotices() {
        heldRead_ = false;
        ++generation_;
    }
    // While notices are held: a number that stays the same as long as an
    // answer about the machine's files given before still holds (no change
    // of ours, no notice that changed what is known, the same hold); 0 when
    // not held, as answers are then never given again.
    uint64_t HeldGeneration() const;
    // Something of ours changed what earlier answers said.
    void Changed() { ++generation_; }
    // Our own changes of the entry name in hostFolder, told at once: they
    // show before their notices are read.
    void Added(const std::string& hostFolder, const std::string& name);
    void Removed(const std::string& hostFolder, const std::string& name);
    void Clear();

    // A folder that a walk of exact names, through no link, reached before:
    // its host path and the walk's length of it before each name.
    struct WalkedFolder {
        std::string host;
        std::vector<size_t> sizes;
        bool watched = false;  // confirmed by change notices, not by a walk
        // The folder, opened through no link after its watches were set;
        // valid until the next call of Walked or RememberWalk.
        std::shared_ptr<int> fd;
        int watch = -1;  // the folder's own watch (its entries), -1 for none
    };
    // The folder remembered under key while the kernel still reaches its
    // host path as a folder through no link (one call checks the whole
    // path, so a folder replaced by a link since is never taken); null,
    // and forgotten, otherwise.
    const WalkedFolder* Walked(const std::string& key);
    void RememberWalk(const std::string& key, const std::string& host,
                      const std::vector<size_t>& sizes);
    // True when a file made in hostFolder (folderFd: it opened, or -1) gets
    // the mode it is made with less the umask: the folder has no default
    // ACL, which would take bits off instead. Looked up once while the
    // folder's index is kept.
    bool KeepsModes(const std::string& hostFolder, int folderFd);
    // True when a walk is remembered under key (not checked).
    bool Remembers(const std::string& key) const { return walked_.count(key) > 0; }

    FolderIndex() = default;
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

private:
    std::string FindAsNamed(const std::string& hostFolder, const std::string& name, struct stat* st,
                            int folderFd, int folderWatch);
    std::string FindShortName(const std::string& hostFolder, const std::string& name, struct stat* st,
                              int folderFd);
    struct Entry {
        uint64_t device = 0, inode = 0;
        int64_t modified = 0, changed = 0;
        int watch = -1;  // kept current by this watch's notices, not by its times
        std::unordered_map<std::string, std::vector<std::string>> names;  // folded -> as stored
        int keepsModes = -1;  // 1: no default ACL takes bits off a new file's mode; -1: not known
    };
    // noticesRead: the notices were read just before, by the caller.
    Entry* Fresh(const std::string& hostFolder, int folderFd = -1, bool noticesRead = false);
    void Touch(const std::string& hostFolder, Entry& entry);
    // Remembered walks are confirmed by the kernel's change notices
    // (inotify) on the folders they pass through, where the file system
    // gives them: one read of the queue instead of a walk of the path.
    // A notice about a name on a walk forgets every walk.
    bool Watch(const std::string& host, const std::vector<size_t>& sizes);
    // Read once per hold unless always: then whenever the queue may hold
    // something.
    void ReadNotices(bool always = false);
    // Applies a notice about name to the index of the folder watched by watch;
    // true when that changed the index.
    bool NoteEntry(int watch, const std::string& name, uint32_t mask);
    // What every own change of name in hostFolder does.
    void OwnChange(const std::string& hostFolder, const std::string& name);
    void ForgetWatches();
    std::unordered_map<std::string, Entry> folders_;
    std::unordered_map<std::string, WalkedFolder> walked_;
    int notices_ = -1;           // the inotify descriptor, -1 before the first watch
    bool Held() const;
    int holds_ = 0;
    unsigned holdForks_ = 0;  // the process's fork count when the hold began
    bool heldRead_ = false;
    uint64_t generation_ = 1;
    unsigned noticesForks_ = 0;  // the process's fork count when it was made
    // Per watched folder: the folded names of its entries that walks pass.
    std::unordered_map<int, std::unordered_set<std::string>> watchedNames_;
    // The folders watched so far for walks, by host path.
    std::unordered_map<std::string, int> watchedFolders_;
    // What names in a watched remembered folder were, by folded name, until
    // a notice names them: a folder (its kind and identity), or nothing.
    struct Looked {
        std::string name;  // as looked up
        bool exists = false;
        struct stat st {};
    };
    std::unordered_map<int, std::unordered_map<std::string, Looked>> looked_;
    size_t lookedCount_ = 0;
    // The folders watched for their own entries, both ways.
    std::unordered_map<int, std::string> ownFolder_;
    std::unordered_map<std::string, int> ownWatch_;
};

// Where a Windows path lands on the host. Symbolic links on the way are
// followed as if the drive's root were "/": ".." and absolute targets never
// lead out of the drive, so host, parentHost and leaf always lie beneath the
// drive's root and hold no link.
struct HostLocation {
    std::string host;        // full host path (empty when the drive is unknown)
    std::string parentHost;  // host path of the folder that holds the last name
    std::string leaf;        // the last name as stored (or as given when new)
    std::string linkHost;    // when the path's own last name is a link: the link itself
    bool hostDrive = false;  // the drive maps a host folder (not the machine's own)
    // A dry run's view of a host drive (see dry_run.h): host and parentHost
    // may name the overlay; lowerHost is the host's own entry while it is
    // neither hidden nor missing, overlay tells that host is the overlay's.
    bool dry = false;
    bool overlay = false;
    std::string lowerHost;
    bool parentExists = false;
    bool exists = false;
    bool isRoot = false;
    // The stat of host as the walk met it, when it did (an existing entry
    // that is no drive root): callers need not look again.
    bool statKnown = false;
    struct stat st {};
    // When given: parentHost opened (O_PATH) as the lookup found it, for
    // calls on leaf that need no walk of the folder's path again.
    std::shared_ptr<int> parentFd;
};

// Host roots of the drives (empty for an unmapped drive).
using DriveTable = std::array<std::string, 26>;

// Links followed on one path at most, as the kernel's limit (ELOOP): more
// is a loop, which leads nowhere.
constexpr int MAX_PATH_LINKS = 40;

// The names of the target of the link at linkHost, in the order they are
// walked ("." left out); absolute tells that the walk starts again at the
// drive's root. False when the link cannot be read.
bool LinkNames(const std::string& linkHost, bool& absolute, std::vector<std::string>& names);

// Finds path beneath its drive's root, names ignoring case. A link that
// loops (more than 40 on one path) or cannot be read leads nowhere: the
// rest of the path does not exist.
HostLocation Locate(const WinPath& path, const DriveTable& drives, FolderIndex& index);

// Joins a host folder and a name.
std::string HostJoin(const std::string& folder, const std::string& name);

// Opens the folder at relative (names joined by '/'; empty for the root's
// own) beneath the folder rootFd, O_PATH, as the kernel resolves it beneath
// that root: openat2 with RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS, so that a
// link put on the way since a lookup checked it still leads to a folder
// inside the root, never out of it. Where the kernel has no openat2, a walk
// of O_NOFOLLOW opens, which any link on the way fails. -1 with errno.
// A change made relative to the answer acts on the folder that was
// checked, not on whatever a path names by then.
int OpenFolderBeneath(int rootFd, const std::string& relative);
// The same, for a whole host path from the host's root, every link on the
// way refused (RESOLVE_NO_SYMLINKS, or the same walk): for the roots of the
// drives, which the machine reached through no link.
int OpenFolderWithoutLinks(const std::string& host);

}  // namespace qor::platform::emulated
