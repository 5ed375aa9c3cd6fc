// machine.ini: reading it, checking it against what Windows really offers,
// and writing it; the system names and their flag words.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/emulated/files/code_page.h"
#include "platform/emulated/files/host_paths.h"
#include "platform/emulated/files/host_text.h"
#include "platform/emulated/machine/machine.h"
#include "platform/os_flags.h"

namespace qor::platform::emulated {

namespace {

using SystemName = KnownSystem;

constexpr SystemName SYSTEM_NAMES[] = {
    {"QOR_Win95", OS_FLAG_WIN95, false, false},
    {"QOR_Win98", OS_FLAG_WIN98, false, false},
    {"QOR_Win98SE", OS_FLAG_WIN98SE, false, false},
    {"QOR_WinME", OS_FLAG_WINME, false, false},
    {"QOR_Win2000", OS_FLAG_NT | OS_FLAG_WIN2000, false, false},
    {"QOR_WinXP", OS_FLAG_NT | OS_FLAG_WINXP, false, true},
    {"QOR_WinNET", OS_FLAG_NT | OS_FLAG_WINNET, false, true},
    {"QOR_AMD64", OS_FLAG_NT | OS_FLAG_AMD64, true, true},
    {"QOR_IA32_Win64", OS_FLAG_NT | OS_FLAG_IA32_WIN64, false, true},
    {"QOR_IA64_Win64", OS_FLAG_NT | OS_FLAG_IA64_WIN64, true, true},
    {"QOR_Vista32", OS_FLAG_NT | OS_FLAG_VISTA32, false, true},
    {"QOR_Vista64", OS_FLAG_NT | OS_FLAG_AMD64 | OS_FLAG_VISTA64, true, true},
    {"QOR_2008R2", OS_FLAG_NT | OS_FLAG_AMD64 | OS_FLAG_2008R2, true, true},
};

constexpr int COLOUR_DEPTHS[] = {1, 4, 8, 15, 16, 24, 32};

const SystemName* FindName(const std::string& os) {
    for (const auto& s : SYSTEM_NAMES)
        if (EqualFolded(os, s.name)) return &s;
    return nullptr;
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

std::string SystemNameList() {
    std::string out;
    for (const auto& s : SYSTEM_NAMES) out += std::string(out.empty() ? "" : ", ") + s.name;
    return out;
}

std::string DepthList() {
    std::string out;
    for (int d : COLOUR_DEPTHS) out += (out.empty() ? "" : ", ") + std::to_string(d);
    return out;
}

std::string SixtyFourBitList() {
    std::string out;
    for (const auto& s : SYSTEM_NAMES)
        if (s.has64Bit) out += std::string(out.empty() ? "" : ", ") + s.name;
    return out;
}

// The drive letter of a Windows folder setting, or 0 when it is no path.
char DriveOf(const std::string& folder) {
    WinPath p;
    uint32_t error = 0;
    return ParseWindowsPath(folder, "C:\\", p, error) ? p.drive : 0;
}

// The machine's drives: C:, Z: with the host drive, and every dosdevices link.
bool HasDrive(const std::string& hostFolder, const MachineSettings& s, char drive) {
    if (drive == 'C') return true;
    if (drive == 'Z' && s.hostDrive) return true;
    if (hostFolder.empty()) return false;
    std::string link = hostFolder + "/" + DEVICES_FOLDER + "/" + static_cast<char>(drive - 'A' + 'a') + ":";
    struct stat st {};
    return ::stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderProblem(const std::string& hostFolder, const MachineSettings& s,
                          const char* key, const std::optional<std::string>& folder) {
    if (!folder) return {};
    char drive = DriveOf(*folder);
    if (drive == 0) return std::string(key) + "=" + *folder + " is not a Windows path (such as C:\\WINDOWS)";
    if (!HasDrive(hostFolder, s, drive))
        return std::string(key) + "=" + *folder + " is on drive " + drive +
               ":, which the machine has not got (drives: C:" + (s.hostDrive ? ", Z:" : "") +
               " and the links in dosdevices)";
    return {};
}

// The limits of the programs: whole numbers from 1 up (MiB, processes or
// seconds), by their folded keys.
struct Limit {
    const char* key;
    const char* name;
    const char* unit;
    unsigned long long most;
    uint64_t MachineSettings::*field;
};
constexpr Limit LIMITS[] = {
    {"PROGRAMMEMORY", "ProgramMemory", "MiB", 1ull << 30, &MachineSettings::programMemoryMiB},
    {"PROGRAMPROCESSES", "ProgramProcesses", "processes", 1u << 22, &MachineSettings::programProcesses},
    {"PROGRAMFILESIZE", "ProgramFileSize", "MiB", 1ull << 30, &MachineSettings::programFileSizeMiB},
    {"PROGRAMCPUTIME", "ProgramCPUTime", "seconds", 1u << 30, &MachineSettings::programCpuSeconds},
};

const Limit* FindLimit(const std::string& foldedKey) {
    for (const Limit& l : LIMITS)
        if (foldedKey == l.key) return &l;
    return nullptr;
}

}  // namespace

std::vector<KnownSystem> KnownSystems() { return {std::begin(SYSTEM_NAMES), std::end(SYSTEM_NAMES)}; }

uint32_t FlagsOfSystemName(const std::string& os) {
    const SystemName* s = FindName(os);
    return s ? s->flags : 0;
}

bool IsSystemName64Bit(const std::string& os) {
    const SystemName* s = FindName(os);
    return s && s->is64Bit;
}

uint32_t SystemFlagsOf(const MachineSettings& s) {
    if (s.osFlags) return *s.osFlags;
    uint32_t flags = FlagsOfSystemName(s.os);
    return flags ? flags : FlagsOfSystemName("QOR_WinXP");
}

bool Is64BitOf(const MachineSettings& s) { return s.is64Bit ? *s.is64Bit : IsSystemName64Bit(s.os); }

std::vector<std::string> CheckSettings(const MachineSettings& s, const std::string& hostFolder) {
    std::vector<std::string> problems;
    const SystemName* name = FindName(s.os);
    if (!name)
        problems.push_back("unknown system name '" + s.os + "' (valid: " + SystemNameList() + ")");
    bool depthOffered = false;
    for (int d : COLOUR_DEPTHS) depthOffered = depthOffered || d == s.colourDepth;
    if (!depthOffered)
        problems.push_back("colour depth " + std::to_string(s.colourDepth) +
                           " is not offered by Windows (valid: " + DepthList() + ")");
    if (name && s.is64Bit.value_or(false) && !name->has64Bit)
        problems.push_back(std::string(name->name) + " has no 64-bit edition (64-bit systems: " +
                           SixtyFourBitList() + ")");
    for (auto [key, folder] : {std::pair{"WindowsFolder", &s.windowsFolder},
                               std::pair{"SystemFolder", &s.systemFolder},
                               std::pair{"TempFolder", &s.tempFolder}}) {
        std::string p = FolderProblem(hostFolder, s, key, *folder);
        if (!p.empty()) problems.push_back(p);
    }
    if (!IsSupportedCodePage(s.codePage))
        problems.push_back("code page " + std::to_string(s.codePage) + " is not one this machine knows (valid: " +
                           CodePageList() + ")");
    return problems;
}

MachineSettings ReadMachineSettings(const std::string& hostFolder) {
    MachineSettings s;
    bool inMachine = false;
    int number = 0;
    int is64Line = 0;
    int folderLines[3] = {0, 0, 0};
    auto problem = [&](const std::string& message) { s.problems.push_back({number, message}); };
    // Never through a link: a program of the machine may have put one there.
    std::string text;
    struct stat st {};
    if (!ReadHostFileAt(AT_FDCWD, hostFolder + "/" + SETTINGS_FILE, text, st)) text.clear();
    for (const std::string& line : Lines(text)) {
        ++number;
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
        auto flag = [&](bool& into, const char* name) {
            if (auto b = ParseBool(value))
                into = *b;
            else
                problem(std::string(name) + "=" + value + " is neither on nor off (1/0, on/off, yes/no, true/false)");
        };
        if (key == "OS") {
            if (const SystemName* n = FindName(value))
                s.os = n->name;
            else if (!value.empty())
                problem("unknown system name '" + value + "' (valid: " + SystemNameList() + ")");
        } else if (key == "OSFLAGS") {
            if (auto n = ParseNumber(value); n && *n >= 0 && *n <= 0xFFFFFFFFLL)
                s.osFlags = static_cast<uint32_t>(*n);
            else
                problem("OSFlags=" + value + " is not a number (such as 0x900)");
        } else if (key == "IS64BIT") {
            bool b = false;
            size_t before = s.problems.size();
            flag(b, "Is64Bit");
            if (s.problems.size() == before) s.is64Bit = b;
            is64Line = number;
        } else if (key == "MULTIMONITOR") {
            flag(s.multiMonitor, "MultiMonitor");
        } else if (key == "COLOURDEPTH" || key == "COLORDEPTH") {
            auto n = ParseNumber(value);
            bool offered = false;
            for (int d : COLOUR_DEPTHS) offered = offered || (n && *n == d);
            if (offered)
                s.colourDepth = static_cast<int>(*n);
            else
                problem("ColourDepth=" + value + " is not a depth Windows offers (valid: " + DepthList() + ")");
        } else if (key == "CODEPAGE") {
            auto n = ParseNumber(value);
            if (n && IsSupportedCodePage(static_cast<int>(*n)) && *n == static_cast<int>(*n))
                s.codePage = static_cast<int>(*n);
            else
                problem("CodePage=" + value + " is not a code page this machine knows (valid: " + CodePageList() + ")");
        } else if (key == "HOSTDRIVE") {
            flag(s.hostDrive, "HostDrive");
        } else if (key == "DIALOGTICKS") {
            if (auto n = ParseNumber(value); n && *n >= 0 && *n <= 1000000)
                s.dialogTicks = static_cast<int>(*n);
            else
                problem("DialogTicks=" + value + " is not a number of ticks");
        } else if (const Limit* limit = FindLimit(key)) {
            // A setting out of range keeps the default.
            auto n = ParseNumber(value);
            if (n && *n >= 1 && static_cast<unsigned long long>(*n) <= limit->most)
                s.*limit->field = uint64_t(*n);
            else
                problem(std::string(limit->name) + "=" + value + " is not a limit (a number of " + limit->unit +
                        " from 1 to " + std::to_string(limit->most) + ")");
        } else if (key == "WINDOWSFOLDER" || key == "SYSTEMFOLDER" || key == "TEMPFOLDER") {
            if (value.empty()) continue;
            int which = key == "WINDOWSFOLDER" ? 0 : key == "SYSTEMFOLDER" ? 1 : 2;
            auto& into = which == 0 ? s.windowsFolder : which == 1 ? s.systemFolder : s.tempFolder;
            into = value;
            folderLines[which] = number;
        }
    }
    // Checks that need the whole file: the drives of the folders, and a
    // 64-bit setting for a system without a 64-bit edition.
    const SystemName* name = FindName(s.os);
    if (name && s.is64Bit.value_or(false) && !name->has64Bit && !s.osFlags) {
        number = is64Line;
        problem(std::string(name->name) + " has no 64-bit edition (64-bit systems: " +
                SixtyFourBitList() + "); it is taken as 32-bit");
        s.is64Bit = false;
    }
    int which = 0;
    for (auto [key, folder] : {std::pair{"WindowsFolder", &s.windowsFolder},
                               std::pair{"SystemFolder", &s.systemFolder},
                               std::pair{"TempFolder", &s.tempFolder}}) {
        std::string p = FolderProblem(hostFolder, s, key, *folder);
        number = folderLines[which++];
        if (p.empty()) continue;
        problem(p + "; the system's own folder is used");
        folder->reset();
    }
    return s;
}

std::string SettingsText(const MachineSettings& s) {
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
    if (s.codePage != 1252) ini << "CodePage=" << s.codePage << "\n";
    const MachineSettings defaults;
    for (const Limit& l : LIMITS)
        if (s.*l.field != defaults.*l.field) ini << l.name << "=" << s.*l.field << "\n";
    return ini.str();
}

}  // namespace qor::platform::emulated
