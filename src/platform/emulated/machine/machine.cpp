#include "platform/emulated/machine/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/emulated/files/code_page.h"
#include "platform/emulated/files/file_util.h"
#include "platform/emulated/files/host_text.h"
#include "platform/emulated/machine/machine_state.h"
#include "platform/emulated/files/path_mapping.h"
#include "platform/emulated/registry/registry_store.h"
#include "platform/emulated/machine/sweep.h"
#include "platform/emulated/machine/system_layout.h"

namespace qor::platform::emulated {

namespace {

// Built on first use: the library's parser object asks for the machine while
// the library is being loaded, whatever the order of static initialisation.
struct MachineGlobals {
    std::unique_ptr<MachineState> machine;
    std::string chosenFolder;  // set by UseMachine
    std::string loadedPrefix;  // QOR_PREFIX the active machine came from
};

MachineGlobals& Globals() {
    static MachineGlobals globals;
    return globals;
}

// A link where a folder is to be made is no folder: nothing is made through it.
bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), OWN_FOLDER_MODE) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!MakeFolder(path.substr(0, i))) return false;
        }
    }
    return true;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return {};
    return buffer;
}

std::string DefaultMachineFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return std::string(data) + "/qorparse/machine";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/qorparse/machine";
}

std::string NormalisedFolder(const std::optional<std::string>& given, const std::string& fallback) {
    if (given && !given->empty()) {
        WinPath p;
        uint32_t error = 0;
        if (ParseWindowsPath(*given, "C:\\", p, error)) return p.Text();
    }
    return fallback;
}

bool MakeLink(const std::string& target, const std::string& link) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) return true;
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

SystemFamily FamilyOf(const MachineSettings& s) { return FamilyOfFlags(SystemFlagsOf(s)); }

// Tells the user of a library what machine.ini said wrongly: the library has
// no other way to speak, and carries on with the defaults.
void ReportProblems(const std::string& folder, const MachineSettings& s) {
    if (s.problems.empty()) return;
    for (const auto& p : s.problems) {
        std::string text = SettingsProblemText(folder, p);
        std::fprintf(stderr, "%s\n", text.c_str());
        AppendUiLog(folder, text);
    }
}

bool HasMachineIni(const std::string& folder) {
    struct stat st {};
    return ::stat((folder + "/" + SETTINGS_FILE).c_str(), &st) == 0;
}

// What machine init makes dosdevices/c: lead to.
constexpr char DRIVE_C_LINK[] = "../drive_c";

// The entries of a machine folder that the machine and the tool read back
// as the machine's own state, and whether each is a folder.
struct StateEntry {
    const char* name;
    bool folder;
};
constexpr StateEntry STATE_ENTRIES[] = {
    {SETTINGS_FILE, false},        {DRIVE_C_FOLDER, true},        {DEVICES_FOLDER, true},
    {"users", true},               {"holds", true},               {"dry_run", true},
    {REGISTRY_FILE, false},        {"registry.db-wal", false},    {"registry.db-shm", false},
    {"registry.db-journal", false}, {"restart_queue.txt", false}, {"restart_queue.lock", false},
    {"inf_installer.lock", false}, {"ui.log", false},
};

// What a machine was made with, kept where its programs cannot write.
struct MadeRecord {
    bool hostDrive = true;
};

std::string RecordFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state && state[0] == '/') return std::string(state) + "/qorparse/machines";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/qorparse/machines";
}

// One record per machine folder, named by its real path.
std::string RecordPath(const std::string& realFolder) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : realFolder) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.ini", static_cast<unsigned long long>(hash));
    return RecordFolder() + "/" + name;
}

std::optional<MadeRecord> ReadRecord(const std::string& realFolder) {
    std::string text;
    struct stat st {};
    if (!ReadHostFileAt(AT_FDCWD, RecordPath(realFolder), text, st)) return std::nullopt;
    std::optional<MadeRecord> record;
    bool sameFolder = false;
    for (const std::string& line : Lines(text)) {
        if (line == "Folder=" + realFolder) sameFolder = true;
        if (line == "HostDrive=on" || line == "HostDrive=off") {
            record.emplace();
            record->hostDrive = line == "HostDrive=on";
        }
    }
    return sameFolder ? record : std::nullopt;
}

// Records are kept while their machine is: once more than this many have
// piled up (machines made and removed, as tests do), a new one sweeps those
// whose folder holds no machine any more.
constexpr size_t MAX_RECORDS = 256;

void DropStaleRecords(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* d = ::readdir(dir))
            if (d->d_name[0] != '.') names.push_back(d->d_name);
        ::closedir(dir);
    }
    if (names.size() <= MAX_RECORDS) return;
    for (const std::string& name : names) {
        std::string text;
        struct stat st {};
        if (!ReadHostFileAt(AT_FDCWD, folder + "/" + name, text, st)) continue;
        for (const std::string& line : Lines(text)) {
            if (line.rfind("Folder=", 0) != 0) continue;
            if (::lstat((line.substr(7) + "/" + SETTINGS_FILE).c_str(), &st) != 0 && errno == ENOENT)
                ::unlink((folder + "/" + name).c_str());
            break;
        }
    }
}

void WriteRecord(const std::string& realFolder, const MadeRecord& record) {
    std::string folder = RecordFolder();
    if (!MakeFolders(folder)) return;
    struct stat st {};
    if (::lstat(RecordPath(realFolder).c_str(), &st) != 0) DropStaleRecords(folder);
    std::string text = "; What qorsetup machine init made; a program of the machine cannot reach it.\n"
                       "[Made]\nFolder=" + realFolder + "\nHostDrive=" + (record.hostDrive ? "on" : "off") +
                       "\nDrives=" + (record.hostDrive ? "c z" : "c") + "\n";
    ReplaceHostFile(folder, RecordPath(realFolder), OWN_FILE_MODE, [&](int fd) { return WriteAll(fd, text); });
}

}  // namespace

std::vector<std::string> StateProblems(const std::string& hostFolder) {
    std::vector<std::string> problems;
    int dir = ::open(hostFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return problems;
    FileDescriptor guard(dir);
    for (const StateEntry& entry : STATE_ENTRIES) {
        struct stat st {};
        if (::fstatat(dir, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string named = hostFolder + "/" + entry.name;
        const char* kind = entry.folder ? "folder" : "file";
        if (S_ISLNK(st.st_mode))
            problems.push_back(named + " is a symbolic link where the machine's own " + kind +
                               " should be: the machine is not used (remove the link, or make the machine "
                               "anew with machine init --force)");
        else if (entry.folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
            problems.push_back(named + " is not a " + kind + ", as the machine's own " + entry.name +
                               " is: the machine is not used");
    }
    return problems;
}

bool RemoveMachine(const std::string& hostFolder, std::string& error) {
    int dir = ::open(hostFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return true;
        error = hostFolder + ": " + std::strerror(errno);
        return false;
    }
    FileDescriptor guard(dir);
    // Folders are walked by descriptor and never through a link: a link
    // goes itself, whatever it leads to.
    std::function<bool(int, const std::string&, const std::string&)> remove =
        [&](int parent, const std::string& name, const std::string& shown) {
            if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return true;
            if (errno != EISDIR && errno != EPERM) {
                error = shown + ": " + std::strerror(errno);
                return false;
            }
            int sub = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                error = shown + ": " + std::strerror(errno);
                return false;
            }
            DIR* listing = ::fdopendir(sub);
            if (!listing) {
                ::close(sub);
                error = shown + ": " + std::strerror(errno);
                return false;
            }
            bool ok = true;
            std::vector<std::string> names;
            while (dirent* d = ::readdir(listing)) {
                std::string n = d->d_name;
                if (n != "." && n != "..") names.push_back(std::move(n));
            }
            for (const auto& n : names) ok = ok && remove(::dirfd(listing), n, shown + "/" + n);
            ::closedir(listing);
            if (ok && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                error = shown + ": " + std::strerror(errno);
                ok = false;
            }
            return ok;
        };
    for (const StateEntry& entry : STATE_ENTRIES)
        if (!remove(dir, entry.name, hostFolder + "/" + entry.name)) return false;
    // What killed writers left at the top, and the scratch copies' names.
    if (DIR* listing = ::opendir(hostFolder.c_str())) {
        std::vector<std::string> temporaries;
        while (dirent* d = ::readdir(listing))
            if (IsTemporaryName(d->d_name)) temporaries.push_back(d->d_name);
        ::closedir(listing);
        for (const auto& n : temporaries) ::unlinkat(dir, n.c_str(), 0);
    }
    return true;
}

bool ReadSettingsText(const std::string& hostFolder, std::string& text) {
    struct stat st {};
    return ReadHostFileAt(AT_FDCWD, hostFolder + "/" + SETTINGS_FILE, text, st);
}

namespace {

// Makes every part of a machine but machine.ini; nothing that exists changes.
bool MakeParts(const std::string& hostFolder, const MachineSettings& s) {
    if (!MakeFolders(hostFolder)) return false;
    // Nothing is made through a link a program put in the machine's place.
    if (!StateProblems(hostFolder).empty()) return false;
    std::string driveC = hostFolder + "/" + DRIVE_C_FOLDER;
    if (!MakeFolder(driveC) || !CompleteFolderTree(driveC, s)) return false;
    std::string devices = hostFolder + "/" + DEVICES_FOLDER;
    if (!MakeFolder(devices) || !MakeLink(DRIVE_C_LINK, devices + "/c:")) return false;
    if (s.hostDrive) {
        if (!MakeLink("/", devices + "/z:")) return false;
    } else {
        ::unlink((devices + "/z:").c_str());
    }
    RegistryStore registry(hostFolder + "/" + REGISTRY_FILE, RegistryViews::Of(SystemFlagsOf(s), Is64BitOf(s)));
    if (!registry.IsOpen()) return false;
    CompleteRegistryValues(registry, s);
    return true;
}

std::string CurrentHostFolder() {
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer)) return {};
    return buffer;
}

void LoadDrives(MachineState& m) {
    m.drives = DriveTable{};
    m.mapsHost = {};
    m.dryRun = IsDryRun(m.folder);
    // A machine whose own folders are links is not used at all.
    if (!StateProblems(m.folder).empty()) return;
    std::string devices = m.folder + "/" + DEVICES_FOLDER;
    int dir = ::open(devices.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    FileDescriptor guard(dir);
    for (char letter = 'a'; dir >= 0 && letter <= 'z'; ++letter) {
        const std::string name = std::string(1, letter) + ":";
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!m.settings.hostDrive) {
            // A sandbox has the drives machine init made, and only those: a
            // program of it may have written the folder.
            char target[PATH_MAX];
            ssize_t n = S_ISLNK(st.st_mode) ? ::readlinkat(dir, name.c_str(), target, sizeof target - 1) : -1;
            std::string text = n >= 0 ? std::string(target, size_t(n)) : std::string();
            if (letter != 'c' || text != DRIVE_C_LINK) {
                m.refusals.push_back(devices + "/" + name + (S_ISLNK(st.st_mode) ? " (a link to " + text + ")" : "") +
                                     " was not made by machine init: the machine has no drive " +
                                     char(letter - 'a' + 'A') + ": (remove it)");
                continue;
            }
        }
        if (::fstatat(dir, name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        m.drives[letter - 'a'] = RealPath(devices + "/" + name);
    }
    if (m.drives['C' - 'A'].empty()) {
        struct stat st {};
        std::string driveC = m.folder + "/" + DRIVE_C_FOLDER;
        if (::lstat(driveC.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) m.drives['C' - 'A'] = driveC;
    }
    if (!m.settings.hostDrive) m.drives['Z' - 'A'].clear();
    for (int d = 0; d < 26; ++d) {
        const std::string& root = m.drives[d];
        m.mapsHost[d] = !root.empty() && root != m.folder &&
                        root.compare(0, m.folder.size() + 1, m.folder + "/") != 0;
    }
}

// The settings of machine.ini that a program could have changed, checked
// against what the machine was made with.
void TrustSettings(MachineState& m) {
    std::optional<MadeRecord> made = ReadRecord(m.folder);
    if (!made) {
        // Made before records were kept (or moved): taken as it is now,
        // unless it is a dry run's copy, which lives only for one command.
        made.emplace();
        made->hostDrive = m.settings.hostDrive;
        if (!IsDryRun(m.folder)) WriteRecord(m.folder, *made);
    }
    if (m.settings.hostDrive && !made->hostDrive) {
        m.settings.hostDrive = false;
        m.refusals.push_back(m.folder + "/" + SETTINGS_FILE +
                             " says HostDrive=on, but the machine was made without the host drive: it stays "
                             "off (make the machine anew with machine init to change it)");
    }
}

void ForgetRegistryInChild() {
    // A database connection must not cross fork(): the child opens its own.
    // Nor do the drive roots' descriptors: a child may close what it
    // inherits, and its numbers then name other files; they are let go.
    if (Globals().machine) {
        (void)Globals().machine->registry.release();
        Globals().machine->rootFds.clear();
    }
}

void Load(const std::string& folder, bool report) {
    static bool atForkSet = false;
    if (!atForkSet) {
        ::pthread_atfork(nullptr, nullptr, ForgetRegistryInChild);
        atForkSet = true;
    }
    DropProfileCache();
    auto m = std::make_unique<MachineState>();
    // A folder without machine.ini becomes a default machine; one with it is
    // completed from its own settings (written by hand, or left half-made).
    if (!HasMachineIni(folder))
        InitMachine(folder, MachineSettings{});
    else if (!IsCompleteMachine(folder))
        CompleteMachine(folder);
    m->folder = RealPath(folder);
    if (m->folder.empty()) m->folder = folder;
    m->settings = ReadMachineSettings(m->folder);
    m->is64Bit = Is64BitOf(m->settings);
    SetNameCodePage(m->settings.codePage);
    if (report) ReportProblems(m->folder, m->settings);
    m->refusals = StateProblems(m->folder);
    if (m->refusals.empty()) {
        TrustSettings(*m);
        // Before anything of the machine is used: what killed processes
        // left half-written goes first.
        RegisterMachineUser(m->folder);
    }
    LoadDrives(*m);
    if (report)
        for (const std::string& refusal : m->refusals) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
            AppendUiLog(m->folder, refusal);
        }
    Globals().machine = std::move(m);
    std::string cwd = WindowsPathOf(CurrentHostFolder());
    Globals().machine->currentDirectory = cwd.empty() ? "C:\\" : cwd;
}

}  // namespace

MachineState::~MachineState() {
    for (const auto& root : rootFds) ::close(root.second);
}

int OpenCheckedFolder(const std::string& folderHost) {
    MachineState& m = Machine();
    // The root that holds it: the longest of the drives' roots and a dry
    // run's overlays.
    std::string root;
    auto consider = [&](const std::string& candidate) {
        if (candidate.empty() || candidate.size() <= root.size()) return;
        bool inside = candidate == "/" || folderHost == candidate ||
                      (folderHost.size() > candidate.size() &&
                       folderHost.compare(0, candidate.size(), candidate) == 0 && folderHost[candidate.size()] == '/');
        if (inside) root = candidate;
    };
    for (int d = 0; d < 26; ++d) {
        consider(m.drives[d]);
        if (m.dryRun && m.mapsHost[d] && !m.drives[d].empty())
            consider(DryRunFolder(m.folder) + "/" + char('a' + d));
    }
    if (root.empty()) {
        errno = ENOENT;
        return -1;
    }
    auto known = m.rootFds.find(root);
    int rootFd = known != m.rootFds.end() ? known->second : -1;
    if (rootFd < 0) {
        rootFd = OpenFolderWithoutLinks(root);
        if (rootFd < 0) return -1;
        m.rootFds[root] = rootFd;
    }
    size_t skip = root == "/" ? 1 : root.size() + 1;
    return OpenFolderBeneath(rootFd, folderHost.size() > skip ? folderHost.substr(skip) : std::string());
}

int CheckedParent(HostLocation& where) {
    if (where.parentFd && *where.parentFd >= 0) return *where.parentFd;
    int fd = OpenCheckedFolder(where.parentHost);
    if (fd < 0) return -1;
    where.parentFd = std::shared_ptr<int>(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    return fd;
}

namespace {

// The entry at host, a host path the lookup of where reached.
bool EntryAtHost(HostLocation& where, const std::string& host, EntryAt& entry) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos) {
        errno = ENOENT;
        return false;
    }
    std::string folder = slash == 0 ? "/" : host.substr(0, slash);
    entry.name = host.substr(slash + 1);
    if (folder == where.parentHost) {
        entry.dir = CheckedParent(where);
    } else {
        entry.own = std::make_unique<FileDescriptor>(OpenCheckedFolder(folder));
        entry.dir = entry.own->Get();
    }
    return entry.dir >= 0;
}

}  // namespace

bool TargetOf(HostLocation& where, EntryAt& entry) { return EntryAtHost(where, where.host, entry); }

bool EntryOf(HostLocation& where, EntryAt& entry) {
    return EntryAtHost(where, where.linkHost.empty() ? where.host : where.linkHost, entry);
}

std::vector<std::string> MachineRefusals(const std::string& hostFolder) {
    if (Globals().machine && Globals().machine->folder == RealPath(hostFolder)) return Globals().machine->refusals;
    return StateProblems(hostFolder);
}

std::string MachineFolder() {
    if (!Globals().chosenFolder.empty()) return Globals().machine ? Globals().machine->folder : Globals().chosenFolder;
    const char* prefix = std::getenv("QOR_PREFIX");
    if (prefix && *prefix) return prefix;
    return DefaultMachineFolder();
}

void UseMachine(const std::string& hostFolder) {
    Globals().chosenFolder = hostFolder;
    Load(hostFolder, false);
}

MachineState& Machine() {
    if (Globals().chosenFolder.empty()) {
        const char* prefix = std::getenv("QOR_PREFIX");
        std::string current = prefix ? prefix : "";
        if (!Globals().machine || current != Globals().loadedPrefix) {
            Globals().loadedPrefix = current;
            Load(current.empty() ? DefaultMachineFolder() : current, true);
        }
    }
    if (!Globals().machine) Load(Globals().chosenFolder, false);
    return *Globals().machine;
}

const MachineSettings& ActiveSettings() { return Machine().settings; }

int ActiveCodePage() {
    if (Globals().machine) return Globals().machine->settings.codePage;
    return ReadMachineSettings(MachineFolder()).codePage;
}

RegistryStore* MachineRegistry() {
    MachineState& m = Machine();
    if (!m.registry) {
        m.registry =
            std::make_unique<RegistryStore>(m.folder + "/" + REGISTRY_FILE,
                                            RegistryViews::Of(SystemFlagsOf(m.settings), Is64BitOf(m.settings)));
        // The engine's connection: the services commit its batches before
        // the machine does anything else, and before the engine returns.
        m.registry->BatchChanges();
    }
    return m.registry.get();
}

bool MakeDryRunMachine(const std::string& hostFolder) { return MakeDryRun(hostFolder); }

std::vector<DriveRoot> MachineDrives() {
    MachineState& m = Machine();
    std::vector<DriveRoot> drives;
    for (int d = 0; d < 26; ++d)
        if (!m.drives[d].empty()) drives.push_back({char('A' + d), m.drives[d], m.mapsHost[d]});
    return drives;
}

std::vector<std::string> DryRunHostDifferences() {
    MachineState& m = Machine();
    std::vector<std::string> out;
    if (!m.dryRun) return out;
    for (int d = 0; d < 26; ++d) {
        if (!m.mapsHost[d] || m.drives[d].empty()) continue;
        auto lines = DryDifferences(char('A' + d), m.drives[d], DryRunFolder(m.folder) + "/" + char('a' + d));
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

std::string RegistryProblem() {
    MachineState& m = Machine();
    std::string problem = MachineRegistry()->Problem();
    return problem.empty() ? problem : m.folder + "/registry.db " + problem;
}

std::string WindowsFolderOf(const MachineSettings& s) {
    return NormalisedFolder(s.windowsFolder, DefaultWindowsFolder(FamilyOf(s)));
}

std::string SystemFolderOf(const MachineSettings& s) {
    return NormalisedFolder(s.systemFolder, DefaultSystemFolder(FamilyOf(s), WindowsFolderOf(s)));
}

std::string TempFolderOf(const MachineSettings& s) {
    return NormalisedFolder(s.tempFolder, DefaultTempFolder(FamilyOf(s), WindowsFolderOf(s)));
}

std::string SettingsProblemText(const std::string& hostFolder, const SettingsProblem& p) {
    std::string where = hostFolder + "/" + SETTINGS_FILE;
    if (p.line > 0) where += ":" + std::to_string(p.line);
    return where + ": " + p.message;
}

bool InitMachine(const std::string& hostFolder, const MachineSettings& s) {
    if (!MakeParts(hostFolder, s)) return false;
    // What the machine is made with, before machine.ini says it.
    MadeRecord made;
    made.hostDrive = s.hostDrive;
    std::string real = RealPath(hostFolder);
    if (!IsDryRun(real)) WriteRecord(real, made);
    // Written last, beside and renamed: a folder that holds machine.ini holds
    // a machine, and a reader never sees half a file.
    std::string text = SettingsText(s);
    if (!ReplaceHostFile(hostFolder, hostFolder + "/" + SETTINGS_FILE, NewFileMode(),
                         [&](int fd) { return WriteAll(fd, text); }))
        return false;
    // A machine that is active now must see its new settings.
    if (Globals().machine && Globals().machine->folder == RealPath(hostFolder))
        Load(hostFolder, false);
    return true;
}

bool CompleteMachine(const std::string& hostFolder) {
    if (!HasMachineIni(hostFolder)) return false;
    return MakeParts(hostFolder, ReadMachineSettings(hostFolder));
}

bool IsCompleteMachine(const std::string& hostFolder) {
    MachineSettings s = ReadMachineSettings(hostFolder);
    std::string driveC = hostFolder + "/" + DRIVE_C_FOLDER;
    auto exists = [](const std::string& host) {
        struct stat st {};
        return !host.empty() && ::stat(host.c_str(), &st) == 0;
    };
    auto onDriveC = [&](const std::string& windowsPath) {
        WinPath p;
        uint32_t error = 0;
        if (!ParseWindowsPath(windowsPath, "C:\\", p, error)) return false;
        if (p.drive != 'C') return true;
        DriveTable drives;
        drives['C' - 'A'] = driveC;
        FolderIndex index;
        return Locate(p, drives, index).exists;
    };
    return HasMachineIni(hostFolder) && exists(driveC) &&
           exists(hostFolder + "/" + DEVICES_FOLDER + "/c:") &&
           exists(hostFolder + "/" + REGISTRY_FILE) && onDriveC(WindowsFolderOf(s)) &&
           onDriveC(SystemFolderOf(s));
}

namespace {

bool ResolveNow(MachineState& m, const std::string& windowsPath, WinPath& path,
                HostLocation& where, uint32_t& error, Access access, ProgramBits bits) {
    if (!ParseWindowsPath(windowsPath, m.currentDirectory, path, error)) return false;
    // The caller keeps the path as it was named; the host sees where Windows
    // takes it: a copy, unless Windows takes it where it names (names of
    // ASCII alone, no redirection for this program).
    const bool redirected = m.is64Bit && bits == ProgramBits::Bits32;
    bool asNamed = !redirected;
    for (size_t i = 0; asNamed && i < path.parts.size(); ++i) asNamed = IsAscii(path.parts[i]);
    WinPath copy;
    if (asNamed) {
        if (RefusesDeviceName(path, error)) return false;
    } else {
        copy = path;
        if (!MapWindowsPath(copy, m.settings, bits, error)) return false;
    }
    const WinPath& mapped = asNamed ? path : copy;
    int d = mapped.drive - 'A';
    if (m.dryRun && d >= 0 && d < 26 && m.mapsHost[d] && !m.drives[d].empty())
        where = DryLocate(mapped, m.drives[d], DryRunFolder(m.folder) + "/" + char('a' + d), m.index,
                          access);
    else
        where = Locate(mapped, m.drives, m.index);
    where.hostDrive = d >= 0 && d < 26 && m.mapsHost[d];
    if (where.host.empty()) {
        error = 3;  // ERROR_PATH_NOT_FOUND: no such drive
        return false;
    }
    return true;
}

}  // namespace

bool Resolve(const std::string& windowsPath, WinPath& path, HostLocation& where,
             uint32_t& error, Access access, ProgramBits bits) {
    MachineState& m = Machine();
    // Access tells apart only a dry run's views.
    if (!m.dryRun) access = Access::Read;
    // In a step, a path asked again (the check before a copy, then the copy)
    // gets the answer found first while nothing has changed since.
    const uint64_t generation = m.index.HeldGeneration();
    if (generation != 0) {
        for (const ResolvedPath& known : m.resolved) {
            if (known.generation != generation || known.access != access || known.bits != bits ||
                known.text != windowsPath)
                continue;
            path = known.path;
            where = known.where;
            if (!known.found) error = known.error;
            return known.found;
        }
    }
    bool found = ResolveNow(m, windowsPath, path, where, error, access, bits);
    if (generation != 0 && m.index.HeldGeneration() == generation) {
        ResolvedPath& kept = m.resolved[m.nextResolved];
        m.nextResolved = (m.nextResolved + 1) % m.resolved.size();
        kept.generation = generation;
        kept.text = windowsPath;
        kept.access = access;
        kept.bits = bits;
        kept.found = found;
        kept.error = error;
        kept.path = path;
        kept.where = where;
    }
    return found;
}

std::string HostPath(const std::string& windowsPath, bool as64BitProgram) {
    WinPath path;
    HostLocation where;
    uint32_t error = 0;
    if (!Resolve(windowsPath, path, where, error, Access::Read,
                 as64BitProgram ? ProgramBits::Bits64 : ProgramBits::Bits32))
        return {};
    return where.host;
}

std::string WindowsPathOf(const std::string& hostPath) {
    if (hostPath.empty()) return {};
    MachineState& m = Machine();
    std::string absolute = hostPath;
    if (absolute[0] != '/') absolute = CurrentHostFolder() + "/" + absolute;
    // Resolve links for the part that exists; keep the rest as given.
    std::string existing = absolute, rest;
    std::string real;
    while (true) {
        real = RealPath(existing);
        if (!real.empty()) break;
        size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || existing == "/") return {};
        std::string name = existing.substr(slash + 1);
        rest = rest.empty() ? name : name + "/" + rest;
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    std::string full = rest.empty() ? real : HostJoin(real, rest);
    int best = -1;
    size_t bestLength = 0;
    for (int d = 0; d < 26; ++d) {
        const std::string& root = m.drives[d];
        if (root.empty()) continue;
        bool inside = root == "/" || full == root ||
                      (full.size() > root.size() && full.compare(0, root.size(), root) == 0 &&
                       full[root.size()] == '/');
        if (inside && (best < 0 || root.size() > bestLength)) {
            best = d;
            bestLength = root.size();
        }
    }
    if (best < 0) return {};
    // Host names are UTF-8; the machine's programs see its code page.
    std::string below = WindowsNameOf(full.size() > bestLength ? full.substr(bestLength) : "");
    WinPath p;
    p.drive = static_cast<char>('A' + best);
    uint32_t error = 0;
    std::string text = std::string(1, p.drive) + ":\\" + below;
    for (auto& c : text)
        if (c == '/') c = '\\';
    if (!ParseWindowsPath(text, "C:\\", p, error)) return {};
    return p.Text();
}

}  // namespace qor::platform::emulated
