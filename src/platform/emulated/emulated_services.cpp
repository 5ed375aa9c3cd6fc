// Errors, folders, system facts, display and the registry of the emulated
// machine. Files, profiles, processes and windows live beside this file.
#include "platform/emulated/emulated_services.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <thread>

#include "platform/emulated/files/code_page.h"
#include "platform/emulated/machine/events.h"
#include "platform/emulated/machine/machine_state.h"
#include "platform/emulated/registry/registry_store.h"
#include "platform/emulated/machine/stop.h"

namespace qor::platform::emulated {

namespace {
thread_local uint32_t t_lastError = 0;

constexpr uintptr_t THE_MONITOR = 1;
constexpr const char* MONITOR_DEVICE = "\\\\.\\DISPLAY1";

std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}
}  // namespace

namespace {

// The backend as the engine gets it: the registry's pending changes are
// committed before anything else on the machine changes, a program starts or
// the engine waits, so that neither another program nor a log written next
// ever sees less of the registry than the engine was told it holds.
class MachineServices final : public EmulatedServices {
public:
    uint32_t GetTempFileNameA(const std::string& folder, const std::string& prefix, uint32_t unique,
                              std::string& path) override {
        RegistryStore::CommitPending();
        return EmulatedServices::GetTempFileNameA(folder, prefix, unique, path);
    }
    bool CreateDirectoryA(const std::string& path) override {
        RegistryStore::CommitPending();
        return EmulatedServices::CreateDirectoryA(path);
    }
    bool RemoveDirectoryA(const std::string& path) override {
        RegistryStore::CommitPending();
        return EmulatedServices::RemoveDirectoryA(path);
    }
    bool DeleteFileA(const std::string& path) override {
        RegistryStore::CommitPending();
        return EmulatedServices::DeleteFileA(path);
    }
    bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) override {
        RegistryStore::CommitPending();
        return EmulatedServices::CopyFileA(from, to, failIfExists);
    }
    bool CopyFileSetAttributes(const std::string& from, const std::string& to,
                               uint32_t attributes) override {
        RegistryStore::CommitPending();
        return EmulatedServices::CopyFileSetAttributes(from, to, attributes);
    }
    bool MoveFileExA(const std::string& from, const std::string& to, uint32_t flags) override {
        RegistryStore::CommitPending();
        return EmulatedServices::MoveFileExA(from, to, flags);
    }
    bool SetFileAttributesA(const std::string& path, uint32_t attributes) override {
        RegistryStore::CommitPending();
        return EmulatedServices::SetFileAttributesA(path, attributes);
    }
    std::unique_ptr<File> CreateFileA(const std::string& path, uint32_t access, uint32_t share,
                                      uint32_t disposition) override {
        RegistryStore::CommitPending();
        return EmulatedServices::CreateFileA(path, access, share, disposition);
    }
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const std::string& file) override {
        RegistryStore::CommitPending();
        return EmulatedServices::WritePrivateProfileStringA(section, key, value, file);
    }
    // A program started, or time waited, may have changed what a step read
    // of the machine: its next lookup reads the change notices again.
    std::unique_ptr<Process> CreateProcessA(const std::string& commandLine,
                                            uint32_t creationFlags) override {
        RegistryStore::CommitPending();
        auto process = EmulatedServices::CreateProcessA(commandLine, creationFlags);
        Machine().index.RenewNotices();
        return process;
    }
    intptr_t ShellExecuteA(const std::string& file, const std::string& parameters,
                           const std::string& directory, int show) override {
        RegistryStore::CommitPending();
        intptr_t result = EmulatedServices::ShellExecuteA(file, parameters, directory, show);
        Machine().index.RenewNotices();
        return result;
    }
    void Sleep(uint32_t ms) override {
        RegistryStore::CommitPending();
        EmulatedServices::Sleep(ms);
        Machine().index.RenewNotices();
    }
    int MessageBoxA(const std::string& text, const std::string& caption, uint32_t type) override {
        RegistryStore::CommitPending();
        int result = EmulatedServices::MessageBoxA(text, caption, type);
        Machine().index.RenewNotices();
        return result;
    }
    intptr_t DialogBoxParamA(int templateId, DialogProc& proc) override {
        RegistryStore::CommitPending();
        intptr_t result = EmulatedServices::DialogBoxParamA(templateId, proc);
        Machine().index.RenewNotices();
        return result;
    }
};

}  // namespace

EmulatedServices& Backend() {
    static MachineServices backend;
    return backend;
}

void SetError(uint32_t error) { t_lastError = error; }

uint32_t ErrorOfErrno(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EXDEV: return 17;          // ERROR_NOT_SAME_DEVICE
        default: return 31;             // ERROR_GEN_FAILURE
    }
}

uint32_t EmulatedServices::GetLastError() { return t_lastError; }
void EmulatedServices::SetLastError(uint32_t error) { t_lastError = error; }

std::string EmulatedServices::GetTempPathA() {
    return WithBackslash(TempFolderOf(Machine().settings));
}
std::string EmulatedServices::GetSystemDirectoryA() { return SystemFolderOf(Machine().settings); }
std::string EmulatedServices::GetWindowsDirectoryA() { return WindowsFolderOf(Machine().settings); }

bool EmulatedServices::GetSystemWow64DirectoryA(std::string& path) {
    const MachineSettings& s = Machine().settings;
    path.clear();
    if (!Is64BitOf(s)) {
        SetError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    path = WindowsFolderOf(s) + "\\SysWOW64";
    return true;
}
std::string EmulatedServices::GetCurrentDirectoryA() { return Machine().currentDirectory; }

namespace {

// Where an existing entry lands; false with the error when it is not there.
bool ResolveExisting(const std::string& path, WinPath& p, HostLocation& where) {
    uint32_t error = 0;
    if (!Resolve(path, p, where, error)) {
        SetError(error);
        return false;
    }
    if (!where.exists) {
        SetError(where.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

}  // namespace

bool EmulatedServices::SetCurrentDirectoryA(const std::string& path) {
    WinPath p;
    HostLocation where;
    if (!ResolveExisting(path, p, where)) return false;
    uint32_t attributes = GetFileAttributesA(p.Text());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetError(267);  // ERROR_DIRECTORY
        return false;
    }
    Machine().currentDirectory = p.Text();
    Machine().index.Changed();  // relative paths lead elsewhere now
    return true;
}

std::string EmulatedServices::GetFullPathNameA(const std::string& path) {
    WinPath p;
    uint32_t error = 0;
    if (!ParseWindowsPath(path, Machine().currentDirectory, p, error)) {
        SetError(error);
        return {};
    }
    std::string full = p.Text();
    // A folder given with its final backslash keeps it, as Windows does.
    char last = path.back();
    if ((last == '\\' || last == '/') && full.back() != '\\') full += '\\';
    SetError(ERROR_SUCCESS);
    return full;
}

namespace {

// The host entry a Windows path names, as the file layer finds it.
bool IdentityOf(const std::string& path, struct stat& st) {
    WinPath p;
    HostLocation where;
    if (!ResolveExisting(path, p, where)) return false;
    if (where.statKnown) {
        st = where.st;
        return true;
    }
    if (::stat(where.host.c_str(), &st) == 0) return true;
    SetError(ErrorOfErrno(errno));
    return false;
}

}  // namespace

bool EmulatedServices::SameFileA(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    if (!IdentityOf(a, first) || !IdentityOf(b, second)) return false;
    SetError(ERROR_SUCCESS);
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string EmulatedServices::WideCharToMultiByte(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return AnsiFromUtf16(bytes, ActiveCodePage());
}

bool EmulatedServices::EqualIgnoringCase(const std::string& a, const std::string& b) {
    return EqualFolded(a, b);
}

void EmulatedServices::BeginStep() { Machine().index.HoldNotices(true); }
void EmulatedServices::EndStep() { Machine().index.HoldNotices(false); }

void EmulatedServices::Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t EmulatedServices::GetTickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// --- display

bool EmulatedServices::GetCursorPos(int& x, int& y) {
    x = 0;
    y = 0;
    return true;
}

uintptr_t EmulatedServices::MonitorFromPoint(int, int, uint32_t) { return THE_MONITOR; }

bool EmulatedServices::GetMonitorDeviceName(uintptr_t monitor, std::string& device) {
    if (monitor != THE_MONITOR) {
        SetError(ERROR_INVALID_PARAMETER);
        return false;
    }
    device = MONITOR_DEVICE;
    return true;
}

bool EmulatedServices::GetDeviceCaps(const std::string& device, int index, int& value) {
    if (!EqualFolded(device, "DISPLAY") && !EqualFolded(device, MONITOR_DEVICE)) return false;
    value = index == BITSPIXEL ? Machine().settings.colourDepth : 0;
    return true;
}

// --- system facts

uint32_t EmulatedServices::GetSystemFlags() { return SystemFlagsOf(Machine().settings); }

bool EmulatedServices::Is64BitSystem() { return Is64BitOf(Machine().settings); }

bool EmulatedServices::HasMonitorFunctions() {
    // As on Windows: 98, ME and the NT family from 2000 on have them; 95 and
    // NT 4 do not.
    uint32_t flags = GetSystemFlags();
    if (flags & (0x4 | 0x8 | 0x10)) return true;
    return (flags & 0x100) && (flags & ~uint32_t(0x101)) != 0;
}

// --- registry

long EmulatedServices::RegCreateKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                                       HKEY& key) {
    if (StopRequested()) return ERROR_CANCELLED;
    RegistryStore* r = MachineRegistry();
    return r ? r->CreateKey(root, subKey, access, key) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegOpenKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                                     HKEY& key) {
    RegistryStore* r = MachineRegistry();
    return r ? r->OpenKey(root, subKey, access, key) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegCloseKey(HKEY key) {
    RegistryStore* r = MachineRegistry();
    return r ? r->CloseKey(key) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegSetValueExA(HKEY key, const std::string& name, uint32_t type,
                                      const void* data, uint32_t size) {
    if (StopRequested()) return ERROR_CANCELLED;
    RegistryStore* r = MachineRegistry();
    return r ? r->SetValue(key, name, type, data, size) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegQueryValueExA(HKEY key, const std::string& name, uint32_t& type,
                                        std::vector<uint8_t>& data) {
    RegistryStore* r = MachineRegistry();
    return r ? r->QueryValue(key, name, type, data) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegDeleteValueA(HKEY key, const std::string& name) {
    RegistryStore* r = MachineRegistry();
    return r ? r->DeleteValue(key, name) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegDeleteKeyExA(HKEY root, const std::string& subKey, uint32_t access) {
    RegistryStore* r = MachineRegistry();
    return r ? r->DeleteKey(root, subKey, access) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegEnumKeyExA(HKEY key, uint32_t index, std::string& name) {
    RegistryStore* r = MachineRegistry();
    return r ? r->EnumKey(key, index, name) : long(ERROR_REGISTRY_IO_FAILED);
}
long EmulatedServices::RegEnumValueA(HKEY key, uint32_t index, std::string& name) {
    RegistryStore* r = MachineRegistry();
    return r ? r->EnumValue(key, index, name) : long(ERROR_REGISTRY_IO_FAILED);
}
bool EmulatedServices::CommitRegistryChanges(std::vector<LostRegistryChange>& lost) {
    RegistryStore::CommitPending();
    return RegistryStore::KeptEverything(&lost);
}

}  // namespace qor::platform::emulated
