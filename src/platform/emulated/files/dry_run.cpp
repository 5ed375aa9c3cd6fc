#include "platform/emulated/files/dry_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/emulated/files/file_util.h"

namespace qor::platform::emulated {

namespace {

const std::string HIDDEN = ".qor-deleted.";

bool IsDirectory(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
}

bool IsOwnName(const std::string& name) {
    return name.rfind(HIDDEN, 0) == 0 || name.rfind(".qor-copy-", 0) == 0;
}

// Makes the folders of relative (names joined by "/") below base.
bool MakeMirror(const std::string& base, const std::string& relative) {
    if (!IsDirectory(base) && ::mkdir(base.c_str(), 0777) != 0 && errno != EEXIST) return false;
    size_t i = 0;
    while (i < relative.size()) {
        size_t end = relative.find('/', i);
        if (end == std::string::npos) end = relative.size();
        std::string folder = base + "/" + relative.substr(0, end);
        if (end > i && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
        i = end + 1;
    }
    return true;
}

// Copies the host's file (or makes the folder) at from to to, keeping the
// mode and the time of the last write.
bool CopyUp(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return ::mkdir(to.c_str(), st.st_mode & 07777) == 0 || errno == EEXIST;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return false;
    FileDescriptor inGuard(in);
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return false;
    bool copied = CopyHostFile(in, out);
    ::fchmod(out, st.st_mode & 07777);
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::close(out) != 0) copied = false;
    if (!copied) ::unlink(to.c_str());
    return copied;
}

bool SameContent(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    FileDescriptor ga(fa);
    int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    FileDescriptor gb(fb);
    if (fa < 0 || fb < 0) return false;
    char x[1 << 15], y[1 << 15];
    while (true) {
        ssize_t n = ::read(fa, x, sizeof x);
        if (n < 0) return false;
        if (n == 0) return true;
        ssize_t got = 0;
        while (got < n) {
            ssize_t m = ::read(fb, y + got, static_cast<size_t>(n - got));
            if (m <= 0) return false;
            got += m;
        }
        if (std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
    }
}

std::vector<std::string> Names(const std::string& host) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(host.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Differences(const std::string& windows, const std::string& host, const std::string& overlay,
                 std::vector<std::string>& out) {
    for (const std::string& name : Names(overlay)) {
        if (name.rfind(".qor-copy-", 0) == 0) continue;
        std::string win = windows + "\\" + name;
        if (name.rfind(HIDDEN, 0) == 0) {
            std::string hidden = name.substr(HIDDEN.size());
            if (Exists(HostJoin(host, hidden)) && !Exists(HostJoin(overlay, hidden)))
                out.push_back((IsDirectory(HostJoin(host, hidden)) ? "remove folder " : "delete ") +
                              windows + "\\" + hidden);
            continue;
        }
        std::string o = HostJoin(overlay, name), h = HostJoin(host, name);
        if (IsDirectory(o)) {
            if (!IsDirectory(h)) out.push_back("make folder " + win);
            Differences(win, h, o, out);
        } else if (!SameContent(o, h)) {
            out.push_back("write " + win);
        }
    }
}

}  // namespace

std::string DryRunFolder(const std::string& machineFolder) { return machineFolder + "/dry_run"; }

bool IsDryRun(const std::string& machineFolder) { return IsDirectory(DryRunFolder(machineFolder)); }

bool MakeDryRun(const std::string& machineFolder) {
    std::string folder = DryRunFolder(machineFolder);
    return ::mkdir(folder.c_str(), 0777) == 0 || IsDirectory(folder);
}

namespace {

// The folder a walk of the dry view has reached, in both layers: host names
// the host's folder and is live while it exists and is not hidden; over
// names its mirror and is live while that exists.
struct DryWalk {
    struct Level {
        size_t hostSize, overSize;
        bool inHost, inOver;
    };
    const std::string& root;
    const std::string& overlayRoot;
    std::string host, over;
    bool inHost = true, inOver = false;
    std::vector<Level> levels;

    DryWalk(const std::string& driveRoot, const std::string& overlay)
        : root(driveRoot), overlayRoot(overlay), host(driveRoot), over(overlay), inOver(IsDirectory(overlay)) {}
    void Enter(const std::string& hostName, const std::string& overName, bool toHost, bool toOver) {
        levels.push_back({host.size(), over.size(), inHost, inOver});
        host = HostJoin(host, hostName);
        over = HostJoin(over, overName);
        inHost = toHost;
        inOver = toOver;
    }
    void Up() {
        if (levels.empty()) return;  // never above the drive's root
        host.resize(levels.back().hostSize);
        over.resize(levels.back().overSize);
        inHost = levels.back().inHost;
        inOver = levels.back().inOver;
        levels.pop_back();
    }
    void ToRoot() {
        host = root;
        over = overlayRoot;
        inHost = true;
        inOver = IsDirectory(overlayRoot);
        levels.clear();
    }
};

// A name of the folder a dry walk is at, in each layer: the entry's name as
// stored there, empty where it is missing (or hidden, or the overlay's own).
struct DryEntry {
    std::string overName, hostName;
    struct stat overSt {}, hostSt {};

    bool Found() const { return !overName.empty() || !hostName.empty(); }
    // The overlay's entry wins over the host's.
    const struct stat& Stat() const { return !overName.empty() ? overSt : hostSt; }
    std::string Stored(const std::string& asGiven) const {
        return !overName.empty() ? overName : !hostName.empty() ? hostName : asGiven;
    }
    // The name of the entry in the host's layer: the host's own when it has
    // one, else the name the overlay gives it.
    std::string HostLayerName(const std::string& asGiven) const {
        return hostName.empty() ? Stored(asGiven) : hostName;
    }
    bool IsHostLink() const { return overName.empty() && !hostName.empty() && S_ISLNK(hostSt.st_mode); }
};

// Looks name up in both layers of walk's folder: the overlay first, then the
// host under the overlay's spelling, unless a marker hides it.
DryEntry FindInLayers(const DryWalk& walk, const std::string& name, FolderIndex& index) {
    DryEntry entry;
    if (walk.inOver) {
        entry.overName = index.Find(walk.over, name, &entry.overSt);
        if (!entry.overName.empty() && (IsOwnName(entry.overName) || S_ISLNK(entry.overSt.st_mode)))
            entry.overName.clear();
    }
    if (walk.inHost) {
        entry.hostName = index.Find(walk.host, entry.overName.empty() ? name : entry.overName, &entry.hostSt);
        if (!entry.hostName.empty() && walk.inOver && Exists(walk.over + "/" + HIDDEN + entry.hostName))
            entry.hostName.clear();
    }
    return entry;
}

// One lookup of a path in the dry view of a drive (DryLocate).
class DryLookup {
public:
    DryLookup(const std::string& root, const std::string& overlayRoot, FolderIndex& index, Access access)
        : walk_(root, overlayRoot), index_(index), access_(access), parentHost_(root), parentOver_(overlayRoot) {
        where_.dry = true;
    }

    HostLocation Run(const WinPath& path) {
        pending_.assign(path.parts.rbegin(), path.parts.rend());
        while (!pending_.empty()) {
            std::string name = std::move(pending_.back());
            pending_.pop_back();
            Step(name);
        }
        if (!placed_) return AtWalkEnd();
        where_.leaf = entryInOver_ ? leafOver_ : leafHost_;
        where_.lowerHost = entryInHost_ ? HostJoin(parentHost_, leafHost_) : "";
        where_.overlay = entryInOver_;
        return access_ == Access::Read ? ForReading() : ForChange();
    }

private:
    void Step(const std::string& name) {
        if (name == "..") {
            if (existing_) walk_.Up();
            return;
        }
        const bool last = pending_.empty();
        DryEntry entry = existing_ ? FindInLayers(walk_, name, index_) : DryEntry{};
        if (entry.IsHostLink()) {
            if (FollowHostLink(entry.hostName)) return;
            entry.hostName.clear();  // a loop of links leads nowhere
        }
        const std::string stored = entry.Stored(name);
        if (last) {
            Place(entry, name);
        } else if (!entry.Found() || !S_ISDIR(entry.Stat().st_mode)) {
            existing_ = false;
        }
        walk_.Enter(entry.HostLayerName(name), stored, !entry.hostName.empty() && S_ISDIR(entry.hostSt.st_mode),
                    !entry.overName.empty() && S_ISDIR(entry.overSt.st_mode));
    }

    // A host link, followed beneath the drive's root: its target's names are
    // walked in its place. False for a loop of links or one that cannot be
    // read.
    bool FollowHostLink(const std::string& hostName) {
        bool absolute = false;
        std::vector<std::string> names;
        if (++links_ > MAX_PATH_LINKS || !LinkNames(HostJoin(walk_.host, hostName), absolute, names)) return false;
        if (absolute) walk_.ToRoot();
        for (auto it = names.rbegin(); it != names.rend(); ++it) pending_.push_back(*it);
        return true;
    }

    // The last name met, in the folder the walk is at.
    void Place(const DryEntry& entry, const std::string& name) {
        parentHost_ = walk_.host;
        parentOver_ = walk_.over;
        leafHost_ = entry.HostLayerName(name);
        leafOver_ = entry.Stored(name);
        where_.parentExists = existing_;
        where_.exists = entry.Found();
        entryInHost_ = !entry.hostName.empty();
        entryInOver_ = !entry.overName.empty();
        placed_ = true;
    }

    // The root itself, or a link that ended in a folder already walked.
    HostLocation AtWalkEnd() {
        where_.exists = where_.parentExists = true;
        where_.isRoot = walk_.levels.empty();
        where_.lowerHost = walk_.inHost ? walk_.host : "";
        bool inOver = walk_.inOver;
        if (access_ != Access::Read && !inOver)
            inOver = MakeMirror(walk_.overlayRoot, walk_.over.substr(walk_.overlayRoot.size()));
        where_.overlay = inOver;
        where_.host = inOver ? walk_.over : walk_.host;
        where_.parentHost = where_.host;
        if (!walk_.levels.empty()) {
            const DryWalk::Level& up = walk_.levels.back();
            where_.parentHost = where_.host.substr(0, inOver ? up.overSize : up.hostSize);
            where_.leaf = where_.host.substr(where_.parentHost.size() + 1);
        }
        return where_;
    }

    std::string OverEntry() const { return HostJoin(parentOver_, leafOver_); }

    HostLocation ForReading() {
        where_.parentHost = IsDirectory(parentOver_) ? parentOver_ : parentHost_;
        where_.host = entryInOver_   ? OverEntry()
                      : entryInHost_ ? where_.lowerHost
                                     : HostJoin(where_.parentHost, where_.leaf);
        return where_;
    }

    // A change lands in the overlay: its folder is mirrored there first. A
    // mirror that cannot be made leaves the entry's folder missing, so the
    // change fails rather than reach the host.
    HostLocation ForChange() {
        const std::string& overlayRoot = walk_.overlayRoot;
        std::string relative =
            parentOver_.size() > overlayRoot.size() ? parentOver_.substr(overlayRoot.size() + 1) : "";
        where_.parentHost = parentOver_;
        if (where_.parentExists && !MakeMirror(overlayRoot, relative)) where_.parentExists = false;
        if (access_ == Access::Change && where_.exists && !entryInOver_) {
            where_.overlay = where_.parentExists && CopyUp(where_.lowerHost, OverEntry());
            if (!where_.overlay) where_.exists = false;
            where_.leaf = leafOver_;
        }
        where_.host = where_.overlay ? OverEntry() : entryInHost_ ? where_.lowerHost : OverEntry();
        return where_;
    }

    DryWalk walk_;
    FolderIndex& index_;
    const Access access_;
    HostLocation where_;
    std::vector<std::string> pending_;  // names still to walk, the next one last
    bool existing_ = true;              // every folder walked so far exists
    bool placed_ = false;               // the last name was met
    int links_ = 0;
    // Where the last name was met, in both layers, and its name in each.
    std::string parentHost_, parentOver_, leafHost_, leafOver_;
    bool entryInHost_ = false, entryInOver_ = false;
};

}  // namespace

HostLocation DryLocate(const WinPath& path, const std::string& root,
                       const std::string& overlayRoot, FolderIndex& index, Access access) {
    return DryLookup(root, overlayRoot, index, access).Run(path);
}

bool DryHide(const HostLocation& where) {
    if (where.lowerHost.empty()) return true;
    size_t slash = where.lowerHost.find_last_of('/');
    std::string marker = HostJoin(where.parentHost, HIDDEN + where.lowerHost.substr(slash + 1));
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, OWN_FILE_MODE);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void DryDropMarkers(const std::string& overlayFolder) {
    for (const std::string& name : Names(overlayFolder))
        if (name.rfind(HIDDEN, 0) == 0) ::unlink(HostJoin(overlayFolder, name).c_str());
}

std::vector<std::pair<std::string, std::string>> DryList(const HostLocation& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> seen, hidden;
    if (folder.overlay) {
        for (const std::string& name : Names(folder.host)) {
            if (name.rfind(HIDDEN, 0) == 0) {
                hidden.insert(name.substr(HIDDEN.size()));
                continue;
            }
            if (IsOwnName(name)) continue;
            seen.insert(HostFolded(name));
            out.emplace_back(name, HostJoin(folder.host, name));
        }
    }
    if (!folder.lowerHost.empty()) {
        for (const std::string& name : Names(folder.lowerHost))
            if (!hidden.count(name) && !seen.count(HostFolded(name)))
                out.emplace_back(name, HostJoin(folder.lowerHost, name));
    }
    return out;
}

std::vector<std::string> DryDifferences(char drive, const std::string& root,
                                        const std::string& overlayRoot) {
    std::vector<std::string> out;
    if (IsDirectory(overlayRoot)) Differences(std::string(1, drive) + ":", root, overlayRoot, out);
    return out;
}

}  // namespace qor::platform::emulated
