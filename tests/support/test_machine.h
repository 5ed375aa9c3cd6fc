// Test support: a fresh machine per test, seen in Windows terms only (files
// by Windows path, registry by key), and the library loaded and unloaded as an
// installer does it. The same interface serves the emulated machine on Linux
// and a real (Wine) machine on Windows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorparse.h"

namespace qortest {

// True when the suite runs on Wine rather than on Windows or the emulated
// machine (for the few places where Wine is known to differ from Windows).
bool RunningUnderWine();

// Lines joined with CR LF, each one ended by CR LF.
inline std::string Crlf(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

// The settings of a test machine (emulated machines only: a real machine
// is what it is).
struct Settings {
    std::string os = "QOR_WinXP";
    std::optional<uint32_t> osFlags;
    std::optional<bool> is64Bit;
    bool multiMonitor = false;
    int colourDepth = 32;
    bool hostDrive = true;
    std::optional<int> dialogTicks;
};

// A file held open and locked by another process, as a loaded driver is;
// the process lets go when the object dies.
class InUse {
public:
    virtual ~InUse() = default;
};

class TestMachine {
public:
    // Makes a fresh machine in a new temporary folder and makes it the active
    // one (and the one that a library loaded later uses).
    explicit TestMachine(const Settings& settings = {});
    // Removes the machine (kept when QOR_KEEP_MACHINES is set).
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // Files by Windows path. WriteFile makes the missing folders.
    bool WriteFile(const std::string& path, const std::string& bytes);
    std::optional<std::string> ReadFile(const std::string& path);
    bool Exists(const std::string& path);
    bool IsDirectory(const std::string& path);
    // Makes the folder and its missing parents.
    bool MakeDirectory(const std::string& path);
    bool SetReadOnly(const std::string& path, bool readOnly);
    bool IsReadOnly(const std::string& path);
    // The names in a folder, "." and ".." left out, sorted; empty when the
    // folder does not exist.
    std::vector<std::string> List(const std::string& folderPath);
    // Null when the file cannot be held (it does not exist).
    std::unique_ptr<InUse> HoldInUse(const std::string& path);

    // With a final backslash.
    std::string TempFolder();
    std::string WindowsFolder();
    // What the machine showed: message boxes and closed dialogs, one line each.
    std::string UiLog();
    std::string SystemFolder();

    // Registry by key with a short or long root ("HKLM\\Software\\Co"); the
    // default view is the 32-bit one, as the library's.
    std::optional<std::string> RegString(const std::string& key, const std::string& value,
                                         bool view64 = false);
    std::optional<uint32_t> RegDword(const std::string& key, const std::string& value,
                                     bool view64 = false);
    std::optional<std::vector<uint8_t>> RegBinary(const std::string& key,
                                                  const std::string& value, bool view64 = false);
    bool KeyExists(const std::string& key, bool view64 = false);
    bool SetRegString(const std::string& key, const std::string& value, const std::string& text,
                      bool view64 = false);
    // The key and everything below it as .reg text; empty when it is missing.
    std::string ExportRegistry(const std::string& key);

    // Waits until the INF installers started on this machine have finished.
    void WaitForInfInstaller();

#ifndef _WIN32
    // Host folder of the machine.
    std::string HostFolder() const { return folder_; }
#endif

private:
    struct Registry;
    std::string folder_;
    std::optional<std::string> previousPrefix_;
    bool is64Bit_ = false;
    std::unique_ptr<Registry> registry_;
    Registry& Reg();
};

// The library, loaded in the constructor and unloaded by Unload() or the
// destructor; unloading checks that it really left the process (the parser
// object's destructor ran). The 25 exports are members of the same names.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }

#define QOR_EXPORT(name, ordinal) decltype(&::name) name = nullptr;
#include "frame/exports.inc"
#undef QOR_EXPORT

private:
    void* handle_ = nullptr;
};

}  // namespace qortest
