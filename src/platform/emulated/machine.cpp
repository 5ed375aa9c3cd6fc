#include "platform/emulated/machine.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/emulated/machine_state.h"
#include "platform/emulated/registry_store.h"

namespace qor::platform::emulated {

namespace {

struct SystemName {
    const char* name;
    uint32_t flags;
    bool is64Bit;
};

constexpr SystemName SYSTEM_NAMES[] = {
    {"QOR_Win95", 0x2, false},         {"QOR_Win98", 0x4, false},
    {"QOR_Win98SE", 0x8, false},       {"QOR_WinME", 0x10, false},
    {"QOR_Win2000", 0x500, false},     {"QOR_WinXP", 0x900, false},
    {"QOR_WinNET", 0x1100, false},     {"QOR_AMD64", 0x4100, true},
    {"QOR_IA32_Win64", 0x8100, false}, {"QOR_IA64_Win64", 0x10100, true},
    {"QOR_Vista32", 0x40100, false},   {"QOR_Vista64", 0x84100, true},
    {"QOR_2008R2", 0x104100, true},
};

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

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::optional<bool> ParseBool(const std::string& text) {
    std::string v = Folded(Trim(text));
    if (v == "1" || v == "ON" || v == "TRUE" || v == "YES") return true;
    if (v == "0" || v == "OFF" || v == "FALSE" || v == "NO") return false;
    return std::nullopt;
}

std::optional<long long> ParseNumber(const std::string& text) {
    std::string v = Trim(text);
    if (v.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 0);
    if (errno != 0 || end == v.c_str() || *end != 0) return std::nullopt;
    return n;
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

std::string NormalisedFolder(const std::optional<std::string>& given, const char* fallback) {
    if (given && !given->empty()) {
        WinPath p;
        uint32_t error = 0;
        if (ParseWindowsPath(*given, "C:\\", p, error)) return p.Text();
    }
    return fallback;
}

// Makes a folder of drive C: given as a normalised Windows path.
bool MakeDriveCFolder(const std::string& driveC, const std::string& windowsPath) {
    WinPath p;
    uint32_t error = 0;
    if (!ParseWindowsPath(windowsPath, "C:\\", p, error)) return false;
    if (p.drive != 'C') return true;  // another drive is the user's business
    std::string host = driveC;
    for (const auto& part : p.parts) {
        host += "/" + part;
        if (!MakeFolder(host)) return false;
    }
    return true;
}

// The host path of a folder of drive C: given as a Windows path, as
// MakeDriveCFolder made it; empty for another drive.
std::string HostPathOnDriveC(const std::string& driveC, const std::string& windowsPath) {
    WinPath p;
    uint32_t error = 0;
    if (!ParseWindowsPath(windowsPath, "C:\\", p, error) || p.drive != 'C') return {};
    std::string host = driveC;
    for (const auto& part : p.parts) host += "/" + part;
    return host;
}

bool MakeLink(const std::string& target, const std::string& link) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) return true;
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::string CurrentHostFolder() {
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer)) return {};
    return buffer;
}

void LoadDrives(MachineState& m) {
    m.drives = DriveTable{};
    std::string devices = m.folder + "/dosdevices";
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        std::string link = devices + "/" + letter + ":";
        struct stat st {};
        if (::stat(link.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        m.drives[letter - 'a'] = RealPath(link);
    }
    if (m.drives['C' - 'A'].empty()) m.drives['C' - 'A'] = RealPath(m.folder + "/drive_c");
    if (!m.settings.hostDrive) m.drives['Z' - 'A'].clear();
    for (int d = 0; d < 26; ++d) {
        const std::string& root = m.drives[d];
        m.mapsHost[d] = !root.empty() && root != m.folder &&
                        root.compare(0, m.folder.size() + 1, m.folder + "/") != 0;
    }
    m.dryRun = IsDryRun(m.folder);
}

void ForgetRegistryInChild() {
    // A database connection must not cross fork(): the child opens its own.
    if (Globals().machine) (void)Globals().machine->registry.release();
}

void Load(const std::string& folder) {
    static bool atForkSet = false;
    if (!atForkSet) {
        ::pthread_atfork(nullptr, nullptr, ForgetRegistryInChild);
        atForkSet = true;
    }
    DropProfileCache();
    auto m = std::make_unique<MachineState>();
    struct stat st {};
    if (::stat((folder + "/machine.ini").c_str(), &st) != 0) InitMachine(folder, MachineSettings{});
    m->folder = RealPath(folder);
    if (m->folder.empty()) m->folder = folder;
    m->settings = ReadMachineSettings(m->folder);
    LoadDrives(*m);
    Globals().machine = std::move(m);
    std::string cwd = WindowsPathOf(CurrentHostFolder());
    Globals().machine->currentDirectory = cwd.empty() ? "C:\\" : cwd;
}

}  // namespace

MachineState::~MachineState() = default;

uint32_t FlagsOfSystemName(const std::string& os) {
    for (const auto& s : SYSTEM_NAMES)
        if (EqualFolded(os, s.name)) return s.flags;
    return 0;
}

bool IsSystemName64Bit(const std::string& os) {
    for (const auto& s : SYSTEM_NAMES)
        if (EqualFolded(os, s.name)) return s.is64Bit;
    return false;
}

std::string MachineFolder() {
    if (!Globals().chosenFolder.empty()) return Globals().machine ? Globals().machine->folder : Globals().chosenFolder;
    const char* prefix = std::getenv("QOR_PREFIX");
    if (prefix && *prefix) return prefix;
    return DefaultMachineFolder();
}

void UseMachine(const std::string& hostFolder) {
    Globals().chosenFolder = hostFolder;
    Load(hostFolder);
}

MachineState& Machine() {
    if (Globals().chosenFolder.empty()) {
        const char* prefix = std::getenv("QOR_PREFIX");
        std::string current = prefix ? prefix : "";
        if (!Globals().machine || current != Globals().loadedPrefix) {
            Globals().loadedPrefix = current;
            Load(current.empty() ? DefaultMachineFolder() : current);
        }
    }
    if (!Globals().machine) Load(Globals().chosenFolder);
    return *Globals().machine;
}

const MachineSettings& ActiveSettings() { return Machine().settings; }

RegistryStore* MachineRegistry() {
    MachineState& m = Machine();
    if (!m.registry) {
        bool is64 = m.settings.is64Bit.value_or(IsSystemName64Bit(m.settings.os));
        m.registry = std::make_unique<RegistryStore>(m.folder + "/registry.db", is64);
    }
    return m.registry.get();
}

bool MakeDryRunMachine(const std::string& hostFolder) { return MakeDryRun(hostFolder); }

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
    return NormalisedFolder(s.windowsFolder, "C:\\WINDOWS");
}

std::string SystemFolderOf(const MachineSettings& s) {
    if (s.systemFolder && !s.systemFolder->empty()) return NormalisedFolder(s.systemFolder, "");
    return WindowsFolderOf(s) + "\\system32";
}

std::string TempFolderOf(const MachineSettings& s) {
    if (s.tempFolder && !s.tempFolder->empty()) return NormalisedFolder(s.tempFolder, "");
    return WindowsFolderOf(s) + "\\Temp";
}

MachineSettings ReadMachineSettings(const std::string& hostFolder) {
    MachineSettings s;
    std::ifstream in(hostFolder + "/machine.ini", std::ios::binary);
    std::string line;
    bool inMachine = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            inMachine = t.size() >= 2 && t.back() == ']' &&
                        EqualFolded(Trim(t.substr(1, t.size() - 2)), "Machine");
            continue;
        }
        if (!inMachine) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Folded(Trim(t.substr(0, eq)));
        std::string value = Trim(t.substr(eq + 1));
        if (key == "OS") {
            if (!value.empty()) s.os = value;
        } else if (key == "OSFLAGS") {
            if (auto n = ParseNumber(value)) s.osFlags = static_cast<uint32_t>(*n);
        } else if (key == "IS64BIT") {
            if (auto b = ParseBool(value)) s.is64Bit = *b;
        } else if (key == "MULTIMONITOR") {
            if (auto b = ParseBool(value)) s.multiMonitor = *b;
        } else if (key == "COLOURDEPTH" || key == "COLORDEPTH") {
            if (auto n = ParseNumber(value)) s.colourDepth = static_cast<int>(*n);
        } else if (key == "HOSTDRIVE") {
            if (auto b = ParseBool(value)) s.hostDrive = *b;
        } else if (key == "DIALOGTICKS") {
            if (auto n = ParseNumber(value)) s.dialogTicks = static_cast<int>(*n);
        } else if (key == "WINDOWSFOLDER") {
            if (!value.empty()) s.windowsFolder = value;
        } else if (key == "SYSTEMFOLDER") {
            if (!value.empty()) s.systemFolder = value;
        } else if (key == "TEMPFOLDER") {
            if (!value.empty()) s.tempFolder = value;
        }
    }
    return s;
}

bool InitMachine(const std::string& hostFolder, const MachineSettings& s) {
    if (!MakeFolders(hostFolder)) return false;
    std::ostringstream ini;
    ini << "[Machine]\n";
    ini << "OS=" << s.os << "\n";
    if (s.osFlags) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", *s.osFlags);
        ini << "OSFlags=" << hex << "\n";
    }
    if (s.is64Bit) ini << "Is64Bit=" << (*s.is64Bit ? 1 : 0) << "\n";
    ini << "MultiMonitor=" << (s.multiMonitor ? 1 : 0) << "\n";
    ini << "ColourDepth=" << s.colourDepth << "\n";
    ini << "HostDrive=" << (s.hostDrive ? "on" : "off") << "\n";
    if (s.dialogTicks) ini << "DialogTicks=" << *s.dialogTicks << "\n";
    if (s.windowsFolder) ini << "WindowsFolder=" << *s.windowsFolder << "\n";
    if (s.systemFolder) ini << "SystemFolder=" << *s.systemFolder << "\n";
    if (s.tempFolder) ini << "TempFolder=" << *s.tempFolder << "\n";
    {
        // Written beside and renamed, so a reader never sees half a file.
        std::string tmp = hostFolder + "/machine.ini.new";
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << ini.str();
        out.close();
        if (!out || ::rename(tmp.c_str(), (hostFolder + "/machine.ini").c_str()) != 0) return false;
    }
    std::string driveC = hostFolder + "/drive_c";
    if (!MakeFolder(driveC)) return false;
    if (!MakeDriveCFolder(driveC, WindowsFolderOf(s)) || !MakeDriveCFolder(driveC, SystemFolderOf(s)) ||
        !MakeDriveCFolder(driveC, TempFolderOf(s)))
        return false;
    // Folders every Windows has, none of them empty, so that pruning the
    // folders a package emptied stops where it would on Windows.
    if (!MakeDriveCFolder(driveC, SystemFolderOf(s) + "\\drivers\\etc") ||
        !MakeDriveCFolder(driveC, "C:\\Program Files\\Common Files"))
        return false;
    {
        std::string hosts = HostPathOnDriveC(driveC, SystemFolderOf(s) + "\\drivers\\etc") + "/hosts";
        struct stat st {};
        if (!hosts.empty() && ::stat(hosts.c_str(), &st) != 0) {
            std::ofstream out(hosts, std::ios::binary);
            out << "127.0.0.1       localhost\r\n";
        }
    }
    std::string devices = hostFolder + "/dosdevices";
    if (!MakeFolder(devices) || !MakeLink("../drive_c", devices + "/c:")) return false;
    if (s.hostDrive) {
        if (!MakeLink("/", devices + "/z:")) return false;
    } else {
        ::unlink((devices + "/z:").c_str());
    }
    bool is64 = s.is64Bit.value_or(IsSystemName64Bit(s.os));
    RegistryStore seed(hostFolder + "/registry.db", is64);
    if (!seed.IsOpen()) return false;
    // A machine that is active now must see its new settings.
    if (Globals().machine && Globals().machine->folder == RealPath(hostFolder)) Load(hostFolder);
    return true;
}

bool Resolve(const std::string& windowsPath, WinPath& path, HostLocation& where,
             uint32_t& error, Access access) {
    MachineState& m = Machine();
    if (!ParseWindowsPath(windowsPath, m.currentDirectory, path, error)) return false;
    int d = path.drive - 'A';
    if (m.dryRun && d >= 0 && d < 26 && m.mapsHost[d] && !m.drives[d].empty())
        where = DryLocate(path, m.drives[d], DryRunFolder(m.folder) + "/" + char('a' + d), m.index,
                          access);
    else
        where = Locate(path, m.drives, m.index);
    where.hostDrive = d >= 0 && d < 26 && m.mapsHost[d];
    if (where.host.empty()) {
        error = 3;  // ERROR_PATH_NOT_FOUND: no such drive
        return false;
    }
    return true;
}

std::string HostPath(const std::string& windowsPath) {
    WinPath path;
    HostLocation where;
    uint32_t error = 0;
    if (!Resolve(windowsPath, path, where, error)) return {};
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
    std::string below = full.size() > bestLength ? full.substr(bestLength) : "";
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
