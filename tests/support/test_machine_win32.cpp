// Test support on Windows (and Wine): the machine is the real one. Each test
// gets a fresh folder tree under C:\qortest with its own temporary folder
// (TMP and TEMP point there, so the library's work folders land in it), and
// whatever a test adds to drive C: or to the registry's software keys is taken
// away again afterwards, so that every test starts from the same machine.
// Settings that only an emulated machine can honour (another system, another
// colour depth, ...) skip the test with a message saying so.
// As the emulated machine does, message boxes are answered OK and the
// progress dialog is closed (after DialogTicks ticks), each noted in
// C:\qortest\<test>\ui.log; a program written as a "#!" script becomes a
// stand-in program that carries the script out.
#ifdef _WIN32

#include "test_machine.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace qortest {

namespace {

// ---------------------------------------------------------------- helpers

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

std::string ParentOf(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string ModuleFolder() {
    char buffer[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return ParentOf(std::string(buffer, n));
}

bool MakeFolders(const std::string& path) {
    std::string p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    if (p.empty()) return false;
    DWORD attributes = ::GetFileAttributesA(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::string parent = ParentOf(p);
    if (!parent.empty() && parent.size() > 2 && !MakeFolders(parent)) return false;
    return ::CreateDirectoryA(p.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

void RemoveTree(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA data;
    HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (::FindNextFileA(search, &data));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(path.c_str());
}

std::string GetEnv(const char* name, bool& present) {
    DWORD need = ::GetEnvironmentVariableA(name, nullptr, 0);
    present = need != 0;
    if (!present) return {};
    std::string value(need, '\0');
    DWORD n = ::GetEnvironmentVariableA(name, value.data(), need);
    value.resize(n);
    return value;
}

// ------------------------------------------------- the real machine's facts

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

const SystemName* FindSystemName(const std::string& name) {
    for (const auto& s : SYSTEM_NAMES)
        if (name == s.name) return &s;
    return nullptr;
}

bool RealIs64Bit() {
    using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto isWow64 = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(::GetCurrentProcess(), &wow64) && wow64;
}

// The name of the running system, told from the version independently of
// the library's own detection.
std::string RealSystemName() {
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    if (!::GetVersionExA(&v)) return "Unknown_OS";
    bool is64 = RealIs64Bit();
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (v.dwMinorVersion == 0) return "QOR_Win95";
        if (v.dwMinorVersion == 10) return (v.dwBuildNumber & 0xFFFF) >= 2222 ? "QOR_Win98SE" : "QOR_Win98";
        return "QOR_WinME";
    }
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) return "QOR_Win2000";
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) return "QOR_WinXP";
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2) return is64 ? "QOR_AMD64" : "QOR_WinNET";
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) return is64 ? "QOR_Vista64" : "QOR_Vista32";
    if (v.dwMajorVersion >= 6) return is64 ? "QOR_2008R2" : "QOR_Vista32";
    return "Unknown_OS";
}

int RealColourDepth() {
    HDC dc = ::CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    if (!dc) return 0;
    int bits = ::GetDeviceCaps(dc, BITSPIXEL);
    ::DeleteDC(dc);
    return bits;
}

// Why this machine cannot stand for the settings; empty when it can.
std::string EmulationOnly(const Settings& s) {
    std::string reasons;
    auto add = [&](const std::string& reason) {
        reasons += (reasons.empty() ? "" : ", ") + reason;
    };
    const std::string realName = RealSystemName();
    const SystemName* real = FindSystemName(realName);
    const SystemName* asked = FindSystemName(s.os);
    uint32_t askedFlags = s.osFlags ? *s.osFlags : (asked ? asked->flags : 0);
    bool real64 = RealIs64Bit();
    if (!real || askedFlags != real->flags)
        add("OS=" + s.os + (s.osFlags ? " OSFlags=" + std::to_string(*s.osFlags) : "") +
            " (this machine is " + realName + ")");
    bool asked64 = s.is64Bit.value_or(asked ? asked->is64Bit : false);
    if (asked64 != real64) add(std::string("Is64Bit=") + (asked64 ? "1" : "0"));
    bool realMulti = ::GetSystemMetrics(SM_CMONITORS) > 1;
    if (s.multiMonitor != realMulti) add(std::string("MultiMonitor=") + (s.multiMonitor ? "1" : "0"));
    int depth = RealColourDepth();
    if (s.colourDepth != depth)
        add("ColourDepth=" + std::to_string(s.colourDepth) + " (this display has " +
            std::to_string(depth) + ")");
    // Wine shows the host as drive Z:; a test that needs it gone cannot run
    // there. A test that allows it runs anywhere.
    if (!s.hostDrive && ::GetFileAttributesA("Z:\\") != INVALID_FILE_ATTRIBUTES)
        add("HostDrive=off (drive Z: is there)");
    return reasons;
}

// A test whose settings this machine cannot stand for is skipped: the skip
// is reported, and the test body is left by an exception whose report is
// swallowed until the test has ended.
struct SkipThisTest {};

class SkipSilencer : public testing::EmptyTestEventListener {
public:
    static SkipSilencer& Instance() {
        static SkipSilencer* instance = [] {
            auto* listener = new SkipSilencer;
            testing::UnitTest::GetInstance()->listeners().Append(listener);  // takes it over
            return listener;
        }();
        return *instance;
    }
    void Arm() {
        if (!silencer_)
            silencer_ = std::make_unique<testing::ScopedFakeTestPartResultReporter>(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &swallowed_);
    }
    void OnTestEnd(const testing::TestInfo&) override { silencer_.reset(); }

private:
    testing::TestPartResultArray swallowed_;
    std::unique_ptr<testing::ScopedFakeTestPartResultReporter> silencer_;
};

// ------------------------------------------------------- drive C: snapshot

struct FileState {
    std::string path;
    bool directory = false;
    uint64_t size = 0;
    FILETIME written{};
    std::optional<std::string> bytes;  // kept for small files of the Windows folder
};

using FileSnapshot = std::map<std::string, FileState>;  // by lower-case path

void ScanFolder(const std::string& folder, const std::set<std::string>& skip, FileSnapshot& out) {
    WIN32_FIND_DATAA data;
    HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> folders;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        std::string key = Lower(path);
        if (skip.count(key)) continue;
        FileState state;
        state.path = path;
        state.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        state.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        state.written = data.ftLastWriteTime;
        out[key] = std::move(state);
        // Links lead out of the drive (Wine links the profile folders to the
        // host's home).
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            folders.push_back(path);
    } while (::FindNextFileA(search, &data));
    ::FindClose(search);
    for (const auto& f : folders) ScanFolder(f, skip, out);
}

std::optional<std::string> ReadWhole(const std::string& path, DWORD share) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ::ReadFile(h, buffer, sizeof buffer, &n, nullptr) != FALSE) && n > 0)
        bytes.append(buffer, n);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    return bytes;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = bytes.empty() ||
              (::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
               n == bytes.size());
    ::CloseHandle(h);
    return ok;
}

// ------------------------------------------------------- registry snapshot

struct RegValue {
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
    bool operator==(const RegValue& o) const { return type == o.type && data == o.data; }
};

struct RegKeyState {
    ::HKEY root = nullptr;
    REGSAM view = 0;  // KEY_WOW64_64KEY for the 64-bit view
    std::string path;
    std::map<std::string, RegValue> values;  // by lower-case name
};

using RegSnapshot = std::map<std::string, RegKeyState>;  // by root + lower-case path

struct WatchedKey {
    ::HKEY root;
    const char* rootName;
    const char* path;
    int depth;  // levels of subkeys looked at; -1 for all
    REGSAM view = 0;
};

constexpr int ALL_LEVELS = -1;

// The keys that scripts and the library write below: the software keys
// whole (but for the large Classes key, whose first level is enough to see a
// new class), the first levels of the other roots.
// On a 64-bit system the 64-bit view of HKLM\Software is watched too (its
// Wow6432Node is the 32-bit view, watched already).
const std::vector<WatchedKey>& WatchedKeys() {
    static const std::vector<WatchedKey> keys = [] {
        std::vector<WatchedKey> k = {
            {HKEY_LOCAL_MACHINE, "HKLM", "Software", ALL_LEVELS},
            {HKEY_CURRENT_USER, "HKCU", "Software", ALL_LEVELS},
            {HKEY_LOCAL_MACHINE, "HKLM", "Software\\Classes", 1},
            {HKEY_CURRENT_USER, "HKCU", "Software\\Classes", 1},
            {HKEY_LOCAL_MACHINE, "HKLM", "System\\CurrentControlSet\\Control\\Session Manager", 0},
            {HKEY_USERS, "HKU", "", 2},
            {HKEY_CURRENT_CONFIG, "HKCC", "", 2},
            {HKEY_DYN_DATA, "HKDD", "", 1},
        };
        if (RealIs64Bit()) k.push_back({HKEY_LOCAL_MACHINE, "HKLM64", "Software", ALL_LEVELS, KEY_WOW64_64KEY});
        return k;
    }();
    return keys;
}

void ReadValues(::HKEY key, RegKeyState& state) {
    DWORD count = 0, longestName = 0, longestData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    std::vector<char> name(longestName + 2);
    std::vector<uint8_t> data(longestData + 1);
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG r = ::RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(),
                                 &dataSize);
        if (r == ERROR_MORE_DATA) {
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 256);
            --i;
            continue;
        }
        if (r != ERROR_SUCCESS) break;
        RegValue value;
        value.name.assign(name.data(), nameSize);
        value.type = type;
        value.data.assign(data.begin(), data.begin() + dataSize);
        state.values[Lower(value.name)] = std::move(value);
    }
}

void ScanKey(::HKEY root, const std::string& rootName, const std::string& path, int depth,
             RegSnapshot& out, REGSAM view) {
    ::HKEY key = nullptr;
    if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
    RegKeyState state;
    state.root = root;
    state.view = view;
    state.path = path;
    ReadValues(key, state);
    out[rootName + "\\" + Lower(path)] = std::move(state);
    if (depth != 0) {
        std::vector<std::string> children;
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            if (::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            children.emplace_back(name, size);
        }
        for (const auto& child : children) {
            std::string childPath = path.empty() ? child : path + "\\" + child;
            if (depth == ALL_LEVELS && Lower(childPath) == "software\\classes") continue;
            if (view && Lower(childPath) == "software\\wow6432node") continue;
            ScanKey(root, rootName, childPath, depth == ALL_LEVELS ? ALL_LEVELS : depth - 1, out,
                    view);
        }
    }
    ::RegCloseKey(key);
}

// Tells whether anything below the watched keys changed since it was made.
class RegistryWatch {
public:
    RegistryWatch() {
        for (const auto& w : WatchedKeys()) {
            ::HKEY key = nullptr;
            if (::RegOpenKeyExA(w.root, w.path, 0, KEY_NOTIFY | w.view, &key) != ERROR_SUCCESS) {
                unknown_ = true;
                continue;
            }
            HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (!event || ::RegNotifyChangeKeyValue(key, w.depth != 0 ? TRUE : FALSE,
                                                    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                                    event, TRUE) != ERROR_SUCCESS)
                unknown_ = true;
            keys_.push_back(key);
            if (event) events_.push_back(event);
        }
    }
    ~RegistryWatch() {
        for (HANDLE e : events_) ::CloseHandle(e);
        for (::HKEY k : keys_) ::RegCloseKey(k);
    }
    bool Changed() const {
        if (unknown_) return true;
        for (HANDLE e : events_)
            if (::WaitForSingleObject(e, 0) == WAIT_OBJECT_0) return true;
        return false;
    }

private:
    std::vector<::HKEY> keys_;
    std::vector<HANDLE> events_;
    bool unknown_ = false;
};

RegSnapshot ScanRegistry() {
    RegSnapshot snapshot;
    for (const auto& w : WatchedKeys()) ScanKey(w.root, w.rootName, w.path, w.depth, snapshot, w.view);
    return snapshot;
}

// ------------------------------------------------------------ the baseline

// The machine as the first test found it; every test leaves it so again.
struct Baseline {
    FileSnapshot files;
    RegSnapshot registry;
    std::set<std::string> skip;  // lower-case folders never looked at
};

Baseline& TheBaseline() {
    static Baseline* baseline = [] {
        auto* b = new Baseline;
        // The user profiles are left out: the library writes nowhere there,
        // and Wine links their folders to the host's home.
        b->skip = {"c:\\qortest", "c:\\users"};
        ScanFolder("C:", b->skip, b->files);
        // Small files of the Windows folder (its INI files) are kept, so a
        // test that changes one can be undone.
        char windows[MAX_PATH + 1];
        UINT n = ::GetWindowsDirectoryA(windows, MAX_PATH);
        std::string windowsKey = Lower(std::string(windows, n)) + "\\";
        for (auto& [key, state] : b->files) {
            if (state.directory || state.size > 256 * 1024) continue;
            if (key.rfind(windowsKey, 0) != 0 || key.find('\\', windowsKey.size()) != std::string::npos)
                continue;
            state.bytes = ReadWhole(state.path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        }
        b->registry = ScanRegistry();
        return b;
    }();
    return *baseline;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

void RestoreFiles(const Baseline& base) {
    FileSnapshot now;
    ScanFolder("C:", base.skip, now);
    // New entries go, deepest first.
    std::vector<const FileState*> added;
    for (const auto& [key, state] : now)
        if (!base.files.count(key)) added.push_back(&state);
    std::sort(added.begin(), added.end(),
              [](const FileState* a, const FileState* b) { return a->path.size() > b->path.size(); });
    for (const FileState* state : added) RemoveTree(state->path);
    // Changed or lost files come back where their bytes were kept.
    for (const auto& [key, state] : base.files) {
        if (state.directory) {
            if (!now.count(key)) MakeFolders(state.path);
            continue;
        }
        auto it = now.find(key);
        bool changed = it == now.end() || it->second.size != state.size ||
                       !SameTime(it->second.written, state.written);
        if (!changed) continue;
        if (state.bytes) {
            ::SetFileAttributesA(state.path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (WriteWhole(state.path, *state.bytes)) {
                HANDLE h = ::CreateFileA(state.path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) {
                    ::SetFileTime(h, nullptr, nullptr, &state.written);
                    ::CloseHandle(h);
                }
                continue;
            }
        }
        std::fprintf(stderr, "test support: %s was changed by the test and is not restored\n",
                     state.path.c_str());
    }
}

void RestoreRegistry(const Baseline& base) {
    RegSnapshot now = ScanRegistry();
    std::vector<const RegKeyState*> added;
    for (const auto& [key, state] : now)
        if (!base.registry.count(key)) added.push_back(&state);
    std::sort(added.begin(), added.end(), [](const RegKeyState* a, const RegKeyState* b) {
        return a->path.size() > b->path.size();
    });
    // A new key at the last level looked at may have keys below it.
    for (const RegKeyState* state : added) {
        if (!state->view) {
            ::SHDeleteKeyA(state->root, state->path.c_str());
            continue;
        }
        // SHDeleteKeyA knows no views: it is given the parent opened in the
        // 64-bit one.
        size_t cut = state->path.rfind('\\');
        std::string parent = cut == std::string::npos ? "" : state->path.substr(0, cut);
        ::HKEY handle = nullptr;
        if (::RegOpenKeyExA(state->root, parent.c_str(), 0, KEY_ALL_ACCESS | state->view, &handle) !=
            ERROR_SUCCESS)
            continue;
        ::SHDeleteKeyA(handle, state->path.substr(cut + 1).c_str());
        ::RegCloseKey(handle);
    }
    for (const auto& [key, state] : base.registry) {
        auto it = now.find(key);
        if (it != now.end() && it->second.values.size() == state.values.size() &&
            std::equal(state.values.begin(), state.values.end(), it->second.values.begin(),
                       [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }))
            continue;
        ::HKEY handle = nullptr;
        if (::RegCreateKeyExA(state.root, state.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | state.view,
                              nullptr, &handle, nullptr) != ERROR_SUCCESS)
            continue;
        if (it != now.end())
            for (const auto& [name, value] : it->second.values)
                if (!state.values.count(name)) ::RegDeleteValueA(handle, value.name.c_str());
        for (const auto& [name, value] : state.values) {
            if (it != now.end()) {
                auto v = it->second.values.find(name);
                if (v != it->second.values.end() && v->second == value) continue;
            }
            ::RegSetValueExA(handle, value.name.c_str(), 0, value.type,
                             value.data.empty() ? nullptr : value.data.data(),
                             static_cast<DWORD>(value.data.size()));
        }
        ::RegCloseKey(handle);
    }
}

// ------------------------------------------------------------- processes

// Waits (bounded) until no Rundll32 runs any more: the INF installer that
// the library starts without waiting.
void WaitForRundll32(DWORD limitMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        std::vector<DWORD> running;
        HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return;
        PROCESSENTRY32 entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32First(snap, &entry); more; more = ::Process32Next(snap, &entry))
            if (Lower(entry.szExeFile) == "rundll32.exe") running.push_back(entry.th32ProcessID);
        ::CloseHandle(snap);
        if (running.empty()) return;
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= limitMs) return;
        for (DWORD pid : running) {
            HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
            if (!process) continue;
            ::WaitForSingleObject(process, limitMs - elapsed);
            ::CloseHandle(process);
        }
    }
}

// A file held open by a child process (the test program itself, started
// with --qortest-hold): it may be read, but not written or deleted, as a
// loaded driver.
class HeldFile : public InUse {
public:
    explicit HeldFile(HANDLE process) : process_(process) {}
    ~HeldFile() override {
        ::TerminateProcess(process_, 0);
        ::WaitForSingleObject(process_, 10000);
        ::CloseHandle(process_);
    }

private:
    HANDLE process_;
};

// The child's side of HoldInUse: runs before main when the program was
// started to hold a file, and never returns.
const bool g_holdMode = [] {
    const char* line = ::GetCommandLineA();
    const char* flag = std::strstr(line, " --qortest-hold ");
    if (!flag) return false;
    const char* rest = flag + std::strlen(" --qortest-hold ");
    const char* space = std::strchr(rest, ' ');
    if (!space) ::ExitProcess(2);
    std::string eventName(rest, space);
    std::string path(space + 1);
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ::ExitProcess(1);
    HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
    if (ready) ::SetEvent(ready);
    for (;;) ::Sleep(INFINITE);
    return true;
}();

// ------------------------------------------------------ stand-in programs

// A program that a test writes as a shell script (its text begins with
// "#!") at a path ending in ".exe" is, on the emulated machine, run by the
// host. Here it becomes a copy of the test program with the script appended;
// started, the copy carries the script out itself. It knows the few commands
// such scripts use: printf, echo, pwd, cat, touch, sleep, exit and exec, with
// quotes, "$@", "$$", variables and the redirections > and >>. $C, the
// emulated drive C:, is C: here.
constexpr char SCRIPT_MAGIC[8] = {'Q', 'O', 'R', 'T', 'S', 'T', 'S', 'H'};

bool IsStandInProgram(const std::string& path, const std::string& bytes) {
    return bytes.rfind("#!", 0) == 0 && path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".exe";
}

std::string StandInProgram(const std::string& script, bool& ok) {
    char self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    auto image = ReadWhole(std::string(self, n), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ok = image.has_value();
    if (!ok) return {};
    uint32_t size = static_cast<uint32_t>(script.size());
    std::string out = std::move(*image);
    out += script;
    out.append(reinterpret_cast<const char*>(&size), 4);
    out.append(SCRIPT_MAGIC, sizeof SCRIPT_MAGIC);
    return out;
}

std::optional<std::string> AppendedScript() {
    char self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    HANDLE h = ::CreateFileA(std::string(self, n).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> script;
    LARGE_INTEGER fileSize{};
    char tail[12];
    DWORD got = 0;
    LARGE_INTEGER at{};
    if (::GetFileSizeEx(h, &fileSize) && fileSize.QuadPart > 12) {
        at.QuadPart = fileSize.QuadPart - 12;
        if (::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::ReadFile(h, tail, 12, &got, nullptr) &&
            got == 12 && std::memcmp(tail + 4, SCRIPT_MAGIC, 8) == 0) {
            uint32_t size = 0;
            std::memcpy(&size, tail, 4);
            if (size <= at.QuadPart) {
                std::string text(size, '\0');
                at.QuadPart -= size;
                if (::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                    (size == 0 || (::ReadFile(h, text.data(), size, &got, nullptr) && got == size)))
                    script = std::move(text);
            }
        }
    }
    ::CloseHandle(h);
    return script;
}

class ScriptRunner {
public:
    ScriptRunner(std::vector<std::string> args) : args_(std::move(args)) { vars_["C"] = "C:"; }

    int Run(const std::string& script) {
        size_t start = 0;
        while (start < script.size()) {
            size_t end = script.find('\n', start);
            if (end == std::string::npos) end = script.size();
            std::string line = script.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            int code = 0;
            if (Line(line, code)) return code;
        }
        return 0;
    }

private:
    struct Word {
        std::vector<std::string> parts;  // "$@" gives one word per argument
    };

    std::string Expand(const std::string& text, size_t& i, bool quoted, std::vector<std::string>* many) {
        // At text[i] == '$'.
        ++i;
        if (i < text.size() && text[i] == '@') {
            ++i;
            if (many) *many = args_;
            return {};
        }
        if (i < text.size() && text[i] == '$') {
            ++i;
            return std::to_string(::GetCurrentProcessId());
        }
        if (i < text.size() && text[i] == '{') {
            size_t close = text.find('}', i);
            std::string name = text.substr(i + 1, close - i - 1);
            i = close == std::string::npos ? text.size() : close + 1;
            return Var(name);
        }
        size_t from = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
        if (from == i) return "$";
        return Var(text.substr(from, i - from));
    }

    std::string Var(const std::string& name) {
        auto it = vars_.find(name);
        if (it != vars_.end()) return it->second;
        if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
            size_t n = static_cast<size_t>(name[0] - '1');
            return n < args_.size() ? args_[n] : std::string();
        }
        bool present = false;
        return GetEnv(name.c_str(), present);
    }

    // The words of a line; redirections come out as words of their own.
    std::vector<std::string> Split(const std::string& line) {
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= line.size()) break;
            if (line[i] == '>') {
                bool append = i + 1 < line.size() && line[i + 1] == '>';
                words.push_back(append ? ">>" : ">");
                i += append ? 2 : 1;
                continue;
            }
            std::string word;
            bool any = false;
            std::vector<std::string> spread;
            bool spreadSeen = false;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '>') {
                char c = line[i];
                if (c == '\'') {
                    size_t close = line.find('\'', i + 1);
                    word += line.substr(i + 1, close - i - 1);
                    i = close == std::string::npos ? line.size() : close + 1;
                    any = true;
                } else if (c == '"') {
                    ++i;
                    while (i < line.size() && line[i] != '"') {
                        if (line[i] == '\\' && i + 1 < line.size()) {
                            word += line[i + 1];
                            i += 2;
                        } else if (line[i] == '$') {
                            std::vector<std::string> many;
                            bool wasAt = i + 1 < line.size() && line[i + 1] == '@';
                            word += Expand(line, i, true, &many);
                            if (wasAt) {
                                spread = many;
                                spreadSeen = true;
                            }
                        } else {
                            word += line[i++];
                        }
                    }
                    ++i;
                    any = true;
                } else if (c == '$') {
                    bool wasAt = i + 1 < line.size() && line[i + 1] == '@';
                    std::vector<std::string> many;
                    word += Expand(line, i, false, &many);
                    if (wasAt) {
                        spread = many;
                        spreadSeen = true;
                    }
                    any = true;
                } else if (c == '\\' && i + 1 < line.size()) {
                    word += line[i + 1];
                    i += 2;
                    any = true;
                } else {
                    word += c;
                    ++i;
                    any = true;
                }
            }
            if (spreadSeen && word.empty()) {
                words.insert(words.end(), spread.begin(), spread.end());
            } else if (any) {
                words.push_back(word);
            }
        }
        return words;
    }

    static std::string WindowsPath(std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }

    static std::string Printf(const std::string& format, const std::vector<std::string>& args) {
        std::string out;
        size_t used = 0;
        do {
            for (size_t i = 0; i < format.size(); ++i) {
                char c = format[i];
                if (c == '\\' && i + 1 < format.size()) {
                    char e = format[++i];
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else if (c == '%' && i + 1 < format.size()) {
                    char f = format[++i];
                    if (f == '%') {
                        out += '%';
                    } else {
                        out += used < args.size() ? args[used] : std::string();
                        ++used;
                    }
                } else {
                    out += c;
                }
            }
        } while (used < args.size());
        return out;
    }

    // Carries out one line; true when the script ends with it.
    bool Line(const std::string& line, int& code) {
        // NAME=value
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0 && line.find(' ') > eq &&
            std::all_of(line.begin(), line.begin() + eq,
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; })) {
            std::string name = line.substr(0, eq);
            if (name != "C") {
                std::vector<std::string> value = Split(line.substr(eq + 1));
                vars_[name] = value.empty() ? std::string() : value[0];
            }
            return false;
        }
        std::vector<std::string> words = Split(line);
        std::string target;
        bool append = false;
        std::vector<std::string> command;
        for (size_t i = 0; i < words.size(); ++i) {
            if ((words[i] == ">" || words[i] == ">>") && i + 1 < words.size()) {
                append = words[i] == ">>";
                target = words[++i];
            } else if (words[i].rfind("2>", 0) == 0 || words[i] == "2" || words[i] == "&1") {
                // 2>&1 and the like: the output goes where it goes.
            } else {
                command.push_back(words[i]);
            }
        }
        if (command.empty()) return false;
        bool ending = false;
        if (command[0] == "exec") {
            command.erase(command.begin());
            if (command.empty()) return false;  // only redirections
            ending = true;
        }
        std::string out;
        const std::string& name = command[0];
        std::vector<std::string> rest(command.begin() + 1, command.end());
        if (name == "printf") {
            if (!rest.empty()) out = Printf(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
        } else if (name == "echo") {
            for (size_t i = 0; i < rest.size(); ++i) out += (i ? " " : "") + rest[i];
            out += '\n';
        } else if (name == "pwd") {
            char cwd[MAX_PATH + 1] = {};
            ::GetCurrentDirectoryA(MAX_PATH, cwd);
            out = std::string(cwd) + "\n";
        } else if (name == "cat") {
            for (const auto& file : rest) {
                auto bytes = ReadWhole(WindowsPath(file), FILE_SHARE_READ | FILE_SHARE_WRITE);
                if (!bytes) {
                    std::fprintf(stderr, "cat: %s: No such file\n", file.c_str());
                    code = 1;
                    continue;
                }
                out += *bytes;
            }
        } else if (name == "touch") {
            for (const auto& file : rest) {
                HANDLE h = ::CreateFileA(WindowsPath(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
            }
        } else if (name == "sleep") {
            ::Sleep(static_cast<DWORD>(std::atof(rest.empty() ? "0" : rest[0].c_str()) * 1000));
        } else if (name == "exit") {
            code = rest.empty() ? code : std::atoi(rest[0].c_str());
            return true;
        } else if (name == "true" || name == ":") {
        } else {
            std::fprintf(stderr, "stand-in program: cannot run '%s'\n", name.c_str());
            code = 127;
            return true;
        }
        if (!target.empty() && target != "/dev/null") {
            std::string path = WindowsPath(target);
            HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                std::fprintf(stderr, "stand-in program: cannot write %s\n", path.c_str());
                code = 1;
                return ending;
            }
            if (append) ::SetFilePointer(h, 0, nullptr, FILE_END);
            DWORD n = 0;
            if (!out.empty()) ::WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
            ::CloseHandle(h);
        } else if (target.empty()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        return ending;
    }

    std::vector<std::string> args_;
    std::map<std::string, std::string> vars_;
};

// The stand-in's side: runs before main when this program carries a script,
// and never returns.
const bool g_standIn = [] {
    auto script = AppendedScript();
    if (!script) return false;
    std::vector<std::string> args;
    for (int i = 1; i < __argc; ++i) args.push_back(__argv[i]);
    int code = ScriptRunner(std::move(args)).Run(*script);
    std::fflush(stdout);
    ::ExitProcess(static_cast<UINT>(code));
    return true;
}();

// ------------------------------------------------------ message boxes, dialog

// Answers the windows a test raises, as the emulated machine does: message
// boxes are answered OK at once; the progress dialog is closed at once, or
// after the timer ticks the settings ask for (each tick sets a new caption).
// Each is noted in the machine's ui.log, in the emulated machine's words.
class WindowWatcher {
public:
    WindowWatcher(std::optional<int> dialogTicks, std::string log)
        : ticks_(dialogTicks), log_(std::move(log)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~WindowWatcher() {
        stop_ = true;
        thread_.join();
    }

private:
    struct DialogState {
        std::string caption;
        int ticks = 0;
        bool closing = false;
    };

    static BOOL CALLBACK Visit(HWND window, LPARAM param) {
        auto* self = reinterpret_cast<WindowWatcher*>(param);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(window)) return TRUE;
        char cls[64] = {};
        ::GetClassNameA(window, cls, sizeof cls);
        if (std::strcmp(cls, "#32770") != 0) return TRUE;
        self->seen_.insert(window);
        char caption[256] = {};
        ::GetWindowTextA(window, caption, sizeof caption);
        if (::GetDlgItem(window, 6000)) {
            DialogState& state = self->dialogs_[window];
            if (state.caption.empty()) state.caption = caption;
            if (state.caption != caption) {
                state.caption = caption;
                ++state.ticks;
            }
            if (!state.closing && state.ticks >= self->ticks_.value_or(0)) {
                state.closing = true;
                int position = static_cast<int>(::SendDlgItemMessageA(window, 6000, PBM_GETPOS, 0, 0));
                int low = static_cast<int>(::SendDlgItemMessageA(window, 6000, PBM_GETRANGE, TRUE, 0));
                int high = static_cast<int>(::SendDlgItemMessageA(window, 6000, PBM_GETRANGE, FALSE, 0));
                int percent = high > low ? (position - low) * 100 / (high - low) : 0;
                percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
                // Noted before it closes, so that the note is there when
                // RunSetup returns.
                self->Note("dialog 6001 closed: \"" + std::string(caption) + "\" " +
                           std::to_string(percent) + "%");
                ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
            return TRUE;
        }
        if (self->answered_.insert(window).second) {
            char text[1024] = {};
            ::GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            std::fprintf(stderr, "%s: %s\n", caption, text);
            self->Note(std::string(caption) + ": " + text);
            ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return TRUE;
    }

    void Run() {
        while (!stop_) {
            seen_.clear();
            ::EnumWindows(Visit, reinterpret_cast<LPARAM>(this));
            // Forget windows that have gone (a handle may be used again).
            for (auto it = dialogs_.begin(); it != dialogs_.end();)
                it = seen_.count(it->first) ? std::next(it) : dialogs_.erase(it);
            for (auto it = answered_.begin(); it != answered_.end();)
                it = seen_.count(*it) ? std::next(it) : answered_.erase(it);
            ::Sleep(20);
        }
    }

    void Note(const std::string& line) {
        HANDLE h = ::CreateFileA(log_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        std::string text = line + "\n";
        DWORD n = 0;
        ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        ::CloseHandle(h);
    }

    std::optional<int> ticks_;
    std::string log_;
    std::atomic<bool> stop_{false};
    std::set<HWND> seen_;
    std::map<HWND, DialogState> dialogs_;
    std::set<HWND> answered_;
    std::thread thread_;
};

// ------------------------------------------------------------- registry

bool SplitKey(const std::string& key, ::HKEY& root, std::string& subKey) {
    size_t slash = key.find('\\');
    std::string rootName = key.substr(0, slash);
    for (auto& c : rootName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    subKey = slash == std::string::npos ? "" : key.substr(slash + 1);
    struct Root {
        const char* shortName;
        const char* longName;
        ::HKEY handle;
    };
    static const Root ROOTS[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKU", "HKEY_USERS", HKEY_USERS},
        {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKDD", "HKEY_DYN_DATA", HKEY_DYN_DATA},
    };
    for (const auto& r : ROOTS)
        if (rootName == r.shortName || rootName == r.longName) {
            root = r.handle;
            return true;
        }
    return false;
}

const char* LongRootName(const std::string& key) {
    std::string rootName = key.substr(0, key.find('\\'));
    for (auto& c : rootName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (rootName == "HKLM" || rootName == "HKEY_LOCAL_MACHINE") return "HKEY_LOCAL_MACHINE";
    if (rootName == "HKCU" || rootName == "HKEY_CURRENT_USER") return "HKEY_CURRENT_USER";
    if (rootName == "HKCR" || rootName == "HKEY_CLASSES_ROOT") return "HKEY_CLASSES_ROOT";
    if (rootName == "HKU" || rootName == "HKEY_USERS") return "HKEY_USERS";
    if (rootName == "HKCC" || rootName == "HKEY_CURRENT_CONFIG") return "HKEY_CURRENT_CONFIG";
    if (rootName == "HKDD" || rootName == "HKEY_DYN_DATA") return "HKEY_DYN_DATA";
    return nullptr;
}

REGSAM ViewBits(bool view64) { return view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

std::optional<std::pair<DWORD, std::vector<uint8_t>>> QueryValue(const std::string& key,
                                                                 const std::string& value,
                                                                 bool view64) {
    ::HKEY root = nullptr, handle = nullptr;
    std::string subKey;
    if (!SplitKey(key, root, subKey)) return std::nullopt;
    if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | ViewBits(view64), &handle) !=
        ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::pair<DWORD, std::vector<uint8_t>>> result;
    if (::RegQueryValueExA(handle, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::vector<uint8_t> data(size);
        if (::RegQueryValueExA(handle, value.c_str(), nullptr, &type,
                               data.empty() ? nullptr : data.data(), &size) == ERROR_SUCCESS) {
            data.resize(size);
            result = std::make_pair(type, std::move(data));
        }
    }
    ::RegCloseKey(handle);
    return result;
}

std::string RegQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string HexList(const std::vector<uint8_t>& data) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        out += DIGITS[data[i] >> 4];
        out += DIGITS[data[i] & 0xF];
    }
    return out;
}

// The same .reg form as the emulated machine's export.
std::string RegData(DWORD type, const std::vector<uint8_t>& data) {
    if (type == REG_SZ && !data.empty() && data.back() == 0) {
        std::string text(data.begin(), data.end() - 1);
        if (text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos) return RegQuoted(text);
    }
    if (type == REG_DWORD && data.size() == 4) {
        uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                     uint32_t(data[3]) << 24;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(n));
        return buffer;
    }
    if (type == REG_BINARY) return "hex:" + HexList(data);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
    return prefix + HexList(data);
}

void ExportKey(::HKEY key, const std::string& path, std::string& out) {
    out += '[' + path + "]\r\n";
    RegKeyState values;
    // Values in the order the registry gives them.
    DWORD count = 0, longestName = 0, longestData = 0;
    ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &longestName, &longestData, nullptr, nullptr);
    std::vector<char> name(longestName + 2);
    std::vector<uint8_t> data(longestData + 1);
    for (DWORD i = 0; i < count; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (::RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, data.data(),
                            &dataSize) != ERROR_SUCCESS)
            break;
        std::string valueName(name.data(), nameSize);
        out += valueName.empty() ? std::string("@") : RegQuoted(valueName);
        out += '=' + RegData(type, std::vector<uint8_t>(data.begin(), data.begin() + dataSize));
        out += "\r\n";
    }
    out += "\r\n";
    std::vector<std::string> children;
    char child[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof child;
        if (::RegEnumKeyExA(key, i, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(child, size);
    }
    std::sort(children.begin(), children.end(),
              [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    for (const auto& c : children) {
        ::HKEY sub = nullptr;
        if (::RegOpenKeyExA(key, c.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        ExportKey(sub, path + "\\" + c, out);
        ::RegCloseKey(sub);
    }
}

}  // namespace

// The Windows machine's state of one test.
struct TestMachine::Registry {
    std::string temp;
    bool hadTmp = false, hadTemp = false;
    std::string oldTmp, oldTemp;
    std::optional<WindowWatcher> watcher;
    std::optional<RegistryWatch> registryWatch;
};

TestMachine::TestMachine(const Settings& settings) {
    std::string reasons = EmulationOnly(settings);
    if (!reasons.empty()) {
        std::string message = "needs an emulated machine: " + reasons;
        testing::internal::AssertHelper(testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                        message.c_str()) = testing::Message();
        SkipSilencer::Instance().Arm();
        throw SkipThisTest{};
    }
    static std::atomic<unsigned> sequence{0};
    registry_ = std::make_unique<Registry>();
    Registry& r = *registry_;
    TheBaseline();
    is64Bit_ = RealIs64Bit();

    folder_ = "C:\\qortest\\" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(++sequence);
    RemoveTree(folder_);
    r.registryWatch.emplace();
    r.temp = folder_ + "\\Temp";
    if (!MakeFolders(r.temp)) ADD_FAILURE() << "cannot make the folder " << r.temp;
    r.oldTmp = GetEnv("TMP", r.hadTmp);
    r.oldTemp = GetEnv("TEMP", r.hadTemp);
    ::SetEnvironmentVariableA("TMP", r.temp.c_str());
    ::SetEnvironmentVariableA("TEMP", r.temp.c_str());

    r.watcher.emplace(settings.dialogTicks, folder_ + "\\ui.log");
}

TestMachine::~TestMachine() {
    Registry& r = *registry_;
    WaitForRundll32(30000);
    r.watcher.reset();
    if (r.hadTmp)
        ::SetEnvironmentVariableA("TMP", r.oldTmp.c_str());
    else
        ::SetEnvironmentVariableA("TMP", nullptr);
    if (r.hadTemp)
        ::SetEnvironmentVariableA("TEMP", r.oldTemp.c_str());
    else
        ::SetEnvironmentVariableA("TEMP", nullptr);
    // The registry is large: it is compared only when something changed.
    if (r.registryWatch->Changed()) RestoreRegistry(TheBaseline());
    r.registryWatch.reset();
    RestoreFiles(TheBaseline());
    bool present = false;
    if (!GetEnv("QOR_KEEP_MACHINES", present).empty()) {
        std::fprintf(stderr, "test machine kept in %s\n", folder_.c_str());
        return;
    }
    RemoveTree(folder_);
}

bool TestMachine::WriteFile(const std::string& path, const std::string& bytes) {
    std::string parent = ParentOf(path);
    if (!parent.empty() && parent.size() > 2 && !MakeFolders(parent)) return false;
    std::string content = bytes;
    if (IsStandInProgram(path, bytes)) {
        bool ok = false;
        content = StandInProgram(bytes, ok);
        if (!ok) return false;
    }
    // Written beside and moved over, as an editor saves.
    std::string temp = path + ".qortest-new";
    if (!WriteWhole(temp, content)) return false;
    if (!::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> TestMachine::ReadFile(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return ReadWhole(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

bool TestMachine::Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TestMachine::IsDirectory(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TestMachine::MakeDirectory(const std::string& path) { return MakeFolders(path); }

bool TestMachine::SetReadOnly(const std::string& path, bool readOnly) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                          : (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return ::SetFileAttributesA(path.c_str(), attributes) != FALSE;
}

bool TestMachine::IsReadOnly(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

std::vector<std::string> TestMachine::List(const std::string& folderPath) {
    std::vector<std::string> names;
    std::string folder = folderPath;
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    WIN32_FIND_DATAA data;
    HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = data.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(search, &data));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<InUse> TestMachine::HoldInUse(const std::string& path) {
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    static std::atomic<unsigned> holders{0};
    std::string eventName = "qortest-hold-" + std::to_string(::GetCurrentProcessId()) + "-" +
                            std::to_string(++holders);
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    if (!ready) return nullptr;
    char self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = "\"" + std::string(self, n) + "\" --qortest-hold " + eventName + " " + path;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        ::CloseHandle(ready);
        return nullptr;
    }
    ::CloseHandle(info.hThread);
    HANDLE waits[2] = {ready, info.hProcess};
    DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, 30000);
    ::CloseHandle(ready);
    auto held = std::make_unique<HeldFile>(info.hProcess);
    if (woke != WAIT_OBJECT_0) return nullptr;  // held's destructor ends the child
    return held;
}

std::string TestMachine::TempFolder() { return WithBackslash(registry_->temp); }

std::string TestMachine::WindowsFolder() {
    char buffer[MAX_PATH + 1];
    UINT n = ::GetWindowsDirectoryA(buffer, MAX_PATH);
    return WithBackslash(std::string(buffer, n));
}

bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string TestMachine::UiLog() { return ReadFile(folder_ + "\\ui.log").value_or(""); }

std::string TestMachine::SystemFolder() {
    char buffer[MAX_PATH + 1];
    UINT n = ::GetSystemDirectoryA(buffer, MAX_PATH);
    return WithBackslash(std::string(buffer, n));
}

TestMachine::Registry& TestMachine::Reg() { return *registry_; }

std::optional<std::string> TestMachine::RegString(const std::string& key,
                                                  const std::string& value, bool view64) {
    auto found = QueryValue(key, value, view64);
    if (!found || (found->first != REG_SZ && found->first != REG_EXPAND_SZ)) return std::nullopt;
    std::string text(found->second.begin(), found->second.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::optional<uint32_t> TestMachine::RegDword(const std::string& key, const std::string& value,
                                              bool view64) {
    auto found = QueryValue(key, value, view64);
    if (!found || found->first != REG_DWORD || found->second.size() != 4) return std::nullopt;
    const auto& b = found->second;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::optional<std::vector<uint8_t>> TestMachine::RegBinary(const std::string& key,
                                                           const std::string& value,
                                                           bool view64) {
    auto found = QueryValue(key, value, view64);
    if (!found || found->first != REG_BINARY) return std::nullopt;
    return found->second;
}

bool TestMachine::KeyExists(const std::string& key, bool view64) {
    ::HKEY root = nullptr, handle = nullptr;
    std::string subKey;
    if (!SplitKey(key, root, subKey)) return false;
    if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | ViewBits(view64), &handle) !=
        ERROR_SUCCESS)
        return false;
    ::RegCloseKey(handle);
    return true;
}

bool TestMachine::SetRegString(const std::string& key, const std::string& value,
                               const std::string& text, bool view64) {
    ::HKEY root = nullptr, handle = nullptr;
    std::string subKey;
    if (!SplitKey(key, root, subKey)) return false;
    if (::RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | ViewBits(view64),
                          nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    LONG result = ::RegSetValueExA(handle, value.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>(text.size() + 1));
    ::RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

std::string TestMachine::ExportRegistry(const std::string& key) {
    ::HKEY root = nullptr, handle = nullptr;
    std::string subKey;
    const char* rootName = LongRootName(key);
    if (!rootName || !SplitKey(key, root, subKey)) return {};
    if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    // The path as stored: each part's own spelling.
    std::string path = rootName;
    ::HKEY walk = root;
    bool owned = false;
    size_t start = 0;
    while (start < subKey.size()) {
        size_t cut = subKey.find('\\', start);
        std::string part = subKey.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        start = cut == std::string::npos ? subKey.size() : cut + 1;
        if (part.empty()) continue;
        std::string spelled = part;
        char child[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof child;
            if (::RegEnumKeyExA(walk, i, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (Lower(std::string(child, size)) == Lower(part)) {
                spelled.assign(child, size);
                break;
            }
        }
        ::HKEY next = nullptr;
        if (::RegOpenKeyExA(walk, part.c_str(), 0, KEY_READ, &next) != ERROR_SUCCESS) break;
        if (owned) ::RegCloseKey(walk);
        walk = next;
        owned = true;
        path += "\\" + spelled;
    }
    if (owned) ::RegCloseKey(walk);
    std::string out = "REGEDIT4\r\n\r\n";
    ExportKey(handle, path, out);
    ::RegCloseKey(handle);
    return out;
}

void TestMachine::WaitForInfInstaller() { WaitForRundll32(60000); }

namespace {

std::string LibraryPath() {
    std::string path = QOR_LIBRARY_PATH;
    if (path.find(':') != std::string::npos || path.rfind("\\\\", 0) == 0) return path;
    return ModuleFolder() + "\\" + path;
}

}  // namespace

Library::Library() {
    std::string path = LibraryPath();
    handle_ = ::LoadLibraryA(path.c_str());
    if (!handle_) {
        ADD_FAILURE() << "cannot load " << path << ": error " << ::GetLastError();
        return;
    }
    HMODULE module = static_cast<HMODULE>(handle_);
#define QOR_EXPORT(name, ordinal)                                                               \
    name = reinterpret_cast<decltype(name)>(reinterpret_cast<void*>(::GetProcAddress(module, #name))); \
    if (!name) ADD_FAILURE() << "the library does not export " #name;
#include "frame/exports.inc"
#undef QOR_EXPORT
}

Library::~Library() { Unload(); }

void Library::Unload() {
#define QOR_EXPORT(name, ordinal) name = nullptr;
#include "frame/exports.inc"
#undef QOR_EXPORT
    if (!handle_) return;
    ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
    // The parser object is destroyed only when the library really leaves.
    if (::GetModuleHandleA(LibraryPath().c_str()))
        ADD_FAILURE() << "the library stayed loaded after it was unloaded";
}

}  // namespace qortest

#endif  // _WIN32
