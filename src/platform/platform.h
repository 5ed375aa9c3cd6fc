// The operating-system services the engine uses, in Windows terms.
//
// This is the only door from the core to an operating system. Paths are ANSI
// byte strings with backslashes and drive letters, errors are Win32 error
// codes, constants carry their Win32 values. Two backends implement it: the
// real Windows API (win32/) and the emulated Windows machine (emulated/),
// chosen at run time. Tests may wrap the active backend in a shim.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor::platform {

// Win32 error codes the core looks at or the backends set.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_REGISTRY_CORRUPT = 1015;
constexpr uint32_t ERROR_REGISTRY_IO_FAILED = 1016;
constexpr uint32_t ERROR_KEY_DELETED = 1018;
constexpr uint32_t ERROR_CANCELLED = 1223;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;

// The longest path a MAX_PATH buffer holds, its terminating zero left out.
constexpr size_t MAX_PATH_CHARS = 259;

// File attributes.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// CreateFileA access, sharing and disposition.
constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE = 0x4;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

// LockFileEx flags.
constexpr uint32_t LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr uint32_t LOCKFILE_EXCLUSIVE_LOCK = 0x2;

// MoveFileExA flags.
constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr uint32_t MOVEFILE_COPY_ALLOWED = 0x2;

// Waiting.
constexpr uint32_t INFINITE = 0xFFFFFFFF;

// Process creation flags.
constexpr uint32_t REALTIME_PRIORITY_CLASS = 0x100;
constexpr uint32_t CREATE_NO_WINDOW = 0x08000000;

// Message boxes.
constexpr uint32_t MB_OK = 0x0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Windows and messages.
constexpr uint32_t GW_CHILD = 5;
constexpr int GWL_ID = -12;
constexpr uint32_t WM_INITDIALOG = 0x110;
constexpr uint32_t WM_COMMAND = 0x111;
constexpr uint32_t WM_TIMER = 0x113;
constexpr uint32_t WM_DESTROY = 0x2;
constexpr uint32_t WM_CLOSE = 0x10;
constexpr uint32_t WM_LBUTTONDOWN = 0x201;
constexpr uint32_t WM_LBUTTONUP = 0x202;
constexpr uint32_t MK_LBUTTON = 0x1;
constexpr uint32_t PBM_SETRANGE = 0x401;
constexpr uint32_t PBM_SETPOS = 0x402;
constexpr uint32_t MONITOR_DEFAULTTOPRIMARY = 0x1;
constexpr int BITSPIXEL = 12;

// Registry.
using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
constexpr HKEY HKEY_DYN_DATA = 0x80000006;
constexpr uint32_t KEY_QUERY_VALUE = 0x1;
constexpr uint32_t KEY_SET_VALUE = 0x2;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x4;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x8;
constexpr uint32_t KEY_WOW64_64KEY = 0x100;
constexpr uint32_t KEY_WOW64_32KEY = 0x200;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
// The system's limits on names: a key name of 255 characters, a value name
// of 16383 (their terminating zeros left out).
constexpr size_t MAX_KEY_NAME_CHARS = 255;
constexpr size_t MAX_VALUE_NAME_CHARS = 16383;

// An open file (CreateFileA). Destroying it closes the handle.
class File {
public:
    virtual ~File() = default;
    // Reads up to size bytes; got is 0 at the end of the file.
    virtual bool Read(void* buffer, uint32_t size, uint32_t& got) = 0;
    virtual bool Write(const void* data, uint32_t size) = 0;
    // Moves to an absolute position from the start.
    virtual bool Seek(uint64_t position) = 0;
    // Cuts the file at the current position (SetEndOfFile).
    virtual bool SetEnd() = 0;
    virtual bool Flush() = 0;
    // Size in bytes, or -1 when it cannot be read (GetFileSize).
    virtual int64_t Size() = 0;
    // FlushFileBuffers: what was written is on the disk when this returns
    // true. Flush may stop at the system's cache; this does not.
    virtual bool FlushFileBuffers() { return Flush(); }
    // LockFileEx over the whole file: LOCKFILE_EXCLUSIVE_LOCK for an
    // exclusive lock (else shared), LOCKFILE_FAIL_IMMEDIATELY to fail with
    // ERROR_LOCK_VIOLATION instead of waiting. The lock belongs to this open
    // file: it ends with UnlockFileEx or when the file is closed. A backend
    // without locks fails with ERROR_INVALID_FUNCTION (1). Where the system
    // has LockFile only (Windows 95, 98, ME), every lock is exclusive.
    virtual bool LockFileEx(uint32_t flags);
    // UnlockFileEx of the lock LockFileEx took.
    virtual bool UnlockFileEx();
    // True for the null device (OpenNullDevice), which is no file on a disk:
    // what must be read as a script, INF or log is refused there.
    virtual bool IsDevice() const { return false; }
    // True when path names this open file now: it was neither deleted nor
    // replaced since it was opened (same volume and file index). A backend
    // that cannot tell says false with ERROR_INVALID_FUNCTION (1).
    virtual bool IsAt(const std::string& path);
    // Deletes path when it names this open file (IsAt), though this open
    // file holds a lock on it: the holder of a lock file takes it away on
    // its way out. False when path names another file or none, or with
    // ERROR_INVALID_FUNCTION when the backend cannot.
    virtual bool DeleteWhileHeld(const std::string& path);
};

// True when name, the last name of a path, is the null device's: NUL in any
// letter case, alone or with an extension, blanks before it allowed
// ("nul.txt", "Nul .log"). Windows finds it so in any folder.
bool IsNullDeviceName(const std::string& name);
// The null device as an open file: writes succeed and vanish, reads give
// nothing, its size is 0. Both backends answer NUL with it, so that the
// engine never holds a device's own handle.
std::unique_ptr<File> OpenNullDevice();

// How much the platform's whole-file readers take in one read.
constexpr size_t READ_CHUNK_BYTES = 65536;

// Reads file from where it stands to its end. A read that fails ends it
// early: the text then holds what was read before.
std::string ReadToEnd(File& file);

// One entry of a folder search (FindFirstFileA / FindNextFileA).
struct FindData {
    std::string name;
    uint32_t attributes = 0;
    uint64_t size = 0;
};

// A registry change that its call reported done and that the backend could
// not keep after all (a batch of changes the disk refused).
struct LostRegistryChange {
    enum Kind { VALUE_WRITTEN, VALUE_DELETED, KEY_DELETED };
    Kind kind = VALUE_WRITTEN;
    std::string key;    // the root's short name and the path, as the call named them
    std::string value;  // the value's name; empty for the default value or a key
    uint32_t error = 0; // why it could not be kept (ERROR_DISK_FULL, ...)
};

// A started process (CreateProcessA). Destroying it closes the handles; the
// process itself runs on.
class Process {
public:
    virtual ~Process() = default;
    // WaitForSingleObject: true when the process ended within ms (INFINITE
    // waits without limit).
    virtual bool Wait(uint32_t ms) = 0;
};

// The window of a modal dialog, as its dialog procedure sees it.
class DialogWindow {
public:
    virtual ~DialogWindow() = default;
    virtual void SetCaption(const std::string& text) = 0;
    // SendDlgItemMessageA.
    virtual intptr_t SendItemMessage(int item, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) = 0;
    virtual bool SetTimer(uintptr_t id, uint32_t ms) = 0;
    virtual void EndDialog(intptr_t result) = 0;
};

// A dialog procedure: gets every message of the dialog; returns non-zero when
// it handled the message.
class DialogProc {
public:
    virtual ~DialogProc() = default;
    virtual intptr_t Handle(DialogWindow& window, uint32_t message, uintptr_t wParam,
                            intptr_t lParam) = 0;
};

class Services {
public:
    virtual ~Services() = default;

    // --- errors
    virtual uint32_t GetLastError() = 0;
    virtual void SetLastError(uint32_t error) = 0;

    // --- folders
    // Temporary folder, with its final backslash (GetTempPathA).
    virtual std::string GetTempPathA() = 0;
    virtual std::string GetSystemDirectoryA() = 0;
    virtual std::string GetWindowsDirectoryA() = 0;
    // GetSystemWow64DirectoryA: the folder of the 32-bit system files on a
    // 64-bit system (C:\WINDOWS\SysWOW64); false with
    // ERROR_CALL_NOT_IMPLEMENTED on a 32-bit one.
    virtual bool GetSystemWow64DirectoryA(std::string& path) = 0;
    virtual std::string GetCurrentDirectoryA() = 0;
    virtual bool SetCurrentDirectoryA(const std::string& path) = 0;
    // GetFullPathNameA: path made absolute against the current directory,
    // "." and ".." applied, nothing looked up; empty on failure, with the error.
    virtual std::string GetFullPathNameA(const std::string& path) = 0;

    // --- files and folders
    // Creates a unique empty file folder\prefixXXXX.TMP (unique 0) and gives
    // its full path; result is the number used, 0 on failure.
    virtual uint32_t GetTempFileNameA(const std::string& folder, const std::string& prefix,
                                      uint32_t unique, std::string& path) = 0;
    virtual bool CreateDirectoryA(const std::string& path) = 0;
    virtual bool RemoveDirectoryA(const std::string& path) = 0;
    virtual bool DeleteFileA(const std::string& path) = 0;
    virtual bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) = 0;
    virtual bool MoveFileExA(const std::string& from, const std::string& to, uint32_t flags) = 0;
    virtual uint32_t GetFileAttributesA(const std::string& path) = 0;
    virtual bool SetFileAttributesA(const std::string& path, uint32_t attributes) = 0;
    // True when both paths name one existing file or folder, by its identity
    // (volume and file index, as GetFileInformationByHandle gives them), so
    // whatever the spelling: letter case, "." and "..", separators, short
    // names, links. False when they differ or either is missing (the error
    // then tells which).
    virtual bool SameFileA(const std::string& a, const std::string& b) = 0;
    // CopyFileA(from, to, false), then, when the copy worked,
    // SetFileAttributesA(to, attributes). True when copied; false with
    // CopyFileA's error otherwise. Whether the attributes were set is not
    // told, as callers never asked. One call, so that a backend may give the
    // copy its attributes before it appears; by default the two calls.
    virtual bool CopyFileSetAttributes(const std::string& from, const std::string& to,
                                       uint32_t attributes) {
        if (!CopyFileA(from, to, false)) return false;
        SetFileAttributesA(to, attributes);
        return true;
    }
    // BeginStep() and EndStep() enclose the calls of one command's work on
    // one file, from its first look to its last change (steps may nest). A
    // backend may answer them as of the step's start for what other programs
    // changed (the emulated machine then reads their change notices once, not
    // at each call); its own changes show at once, and a program waited for
    // or a wait renews the view. By default nothing.
    virtual void BeginStep() {}
    virtual void EndStep() {}
    // Null on failure, with the error set.
    virtual std::unique_ptr<File> CreateFileA(const std::string& path, uint32_t access,
                                              uint32_t share, uint32_t disposition) = 0;
    // Every entry matching the pattern (for example "C:\Src\*.*"), "." and
    // ".." included where the system reports them, in the system's order.
    virtual std::vector<FindData> FindFiles(const std::string& pattern) = 0;
    // CompareStringA with NORM_IGNORECASE in the user's locale: true when equal.
    virtual bool EqualIgnoringCase(const std::string& a, const std::string& b) = 0;
    // WideCharToMultiByte(CP_ACP): UTF-16 text in the system's ANSI code page;
    // a character the code page lacks becomes "?".
    virtual std::string WideCharToMultiByte(const std::u16string& text) = 0;

    // --- profile files
    // GetPrivateProfileStringA with a buffer of size bytes; gives the length.
    virtual uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                              const std::string& defaultValue, std::string& answer,
                                              uint32_t size, const std::string& file) = 0;
    // WritePrivateProfileStringA; a null key deletes the section, a null value
    // deletes the key.
    virtual bool WritePrivateProfileStringA(const char* section, const char* key,
                                            const char* value, const std::string& file) = 0;

    // --- processes
    // CreateProcessA with no application name, in the current directory.
    // Null when the program cannot be started.
    virtual std::unique_ptr<Process> CreateProcessA(const std::string& commandLine,
                                                    uint32_t creationFlags) = 0;
    // ShellExecuteA with no window and no verb; result > 32 on success.
    virtual intptr_t ShellExecuteA(const std::string& file, const std::string& parameters,
                                   const std::string& directory, int show) = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // OutputDebugStringA: a message for whoever watches the program, shown to
    // no user (the emulated machine writes it to standard error and ui.log).
    virtual void OutputDebugStringA(const std::string& text) = 0;
    virtual uint32_t GetTickCount() = 0;

    // --- windows
    virtual int MessageBoxA(const std::string& text, const std::string& caption,
                            uint32_t type) = 0;
    virtual uintptr_t FindWindowA(const std::string& title) = 0;
    virtual uintptr_t GetWindow(uintptr_t window, uint32_t command) = 0;
    virtual intptr_t GetWindowLongA(uintptr_t window, int index) = 0;
    virtual bool PostMessageA(uintptr_t window, uint32_t message, uintptr_t wParam,
                              intptr_t lParam) = 0;
    // DialogBoxParamA of the library's dialog template templateId.
    virtual intptr_t DialogBoxParamA(int templateId, DialogProc& proc) = 0;

    // --- display
    virtual bool GetCursorPos(int& x, int& y) = 0;
    virtual uintptr_t MonitorFromPoint(int x, int y, uint32_t flags) = 0;
    // GetMonitorInfoA with MONITORINFOEX: the device name.
    virtual bool GetMonitorDeviceName(uintptr_t monitor, std::string& device) = 0;
    // CreateDCA(device) + GetDeviceCaps(index) + DeleteDC; false when no DC.
    virtual bool GetDeviceCaps(const std::string& device, int index, int& value) = 0;

    // --- system facts (the base library turns them into its answers)
    // The flag word of the running system (CQORBaseTool::GetCurrentOS).
    virtual uint32_t GetSystemFlags() = 0;
    virtual bool Is64BitSystem() = 0;
    virtual bool HasMonitorFunctions() = 0;

    // --- registry (Win32 result codes, ERROR_SUCCESS on success)
    virtual long RegCreateKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                                 HKEY& key) = 0;
    virtual long RegOpenKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                               HKEY& key) = 0;
    virtual long RegCloseKey(HKEY key) = 0;
    virtual long RegSetValueExA(HKEY key, const std::string& name, uint32_t type,
                                const void* data, uint32_t size) = 0;
    virtual long RegQueryValueExA(HKEY key, const std::string& name, uint32_t& type,
                                  std::vector<uint8_t>& data) = 0;
    virtual long RegDeleteValueA(HKEY key, const std::string& name) = 0;
    // RegDeleteKeyExA: access carries the view bits.
    virtual long RegDeleteKeyExA(HKEY root, const std::string& subKey, uint32_t access) = 0;
    virtual long RegEnumKeyExA(HKEY key, uint32_t index, std::string& name) = 0;
    virtual long RegEnumValueA(HKEY key, uint32_t index, std::string& name) = 0;
    // The engine returns to its caller: registry changes that the backend
    // still holds back are committed, so that the caller and every other
    // program find them. False when changes that calls reported done since
    // the last time could not be committed and are lost; lost then receives
    // each of them. Nothing to do on Windows, whose registry calls are done
    // when they return.
    virtual bool CommitRegistryChanges(std::vector<LostRegistryChange>& lost) {
        (void)lost;
        return true;
    }

    // --- tracing, for tools that explain a run (no Windows counterpart)
    // True when a tool asked for the engine's account of each line it met.
    virtual bool Tracing() { return false; }
    // Takes one line of that account; see CSetupINIParser::TraceLine.
    virtual void NoteTrace(const std::string& text) { (void)text; }
};

// The active backend: the one a test installed, else the built-in one of this
// build (emulated machine on Linux, the real API on Windows).
Services& Active();
// Installs a wrapper (a fault-injection shim); null restores the built-in one.
void SetActive(Services* services);
// The built-in backend of this build.
Services& BuiltIn();

}  // namespace qor::platform
