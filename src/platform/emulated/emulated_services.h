// The platform services on the emulated Windows machine.
#pragma once

#include "platform/platform.h"

namespace qor::platform::emulated {

class EmulatedServices : public Services {
public:
    uint32_t GetLastError() override;
    void SetLastError(uint32_t error) override;

    std::string GetTempPathA() override;
    std::string GetSystemDirectoryA() override;
    std::string GetWindowsDirectoryA() override;
    bool GetSystemWow64DirectoryA(std::string& path) override;
    std::string GetCurrentDirectoryA() override;
    bool SetCurrentDirectoryA(const std::string& path) override;
    std::string GetFullPathNameA(const std::string& path) override;

    uint32_t GetTempFileNameA(const std::string& folder, const std::string& prefix,
                              uint32_t unique, std::string& path) override;
    bool CreateDirectoryA(const std::string& path) override;
    bool RemoveDirectoryA(const std::string& path) override;
    bool DeleteFileA(const std::string& path) override;
    bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) override;
    bool MoveFileExA(const std::string& from, const std::string& to, uint32_t flags) override;
    uint32_t GetFileAttributesA(const std::string& path) override;
    bool SetFileAttributesA(const std::string& path, uint32_t attributes) override;
    bool SameFileA(const std::string& a, const std::string& b) override;
    // The copy is made with the attributes' mode and linked in with it.
    bool CopyFileSetAttributes(const std::string& from, const std::string& to,
                               uint32_t attributes) override;
    // A step's lookups share one reading of the change notices.
    void BeginStep() override;
    void EndStep() override;
    std::unique_ptr<File> CreateFileA(const std::string& path, uint32_t access, uint32_t share,
                                      uint32_t disposition) override;
    std::vector<FindData> FindFiles(const std::string& pattern) override;
    bool EqualIgnoringCase(const std::string& a, const std::string& b) override;
    std::string WideCharToMultiByte(const std::u16string& text) override;
    // QOR_TRACE set (and QOR_EVENTS naming the events file): trace lines go
    // to the events file as "trace" events.
    bool Tracing() override;
    void NoteTrace(const std::string& text) override;

    uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                      const std::string& defaultValue, std::string& answer,
                                      uint32_t size, const std::string& file) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const std::string& file) override;

    std::unique_ptr<Process> CreateProcessA(const std::string& commandLine,
                                            uint32_t creationFlags) override;
    intptr_t ShellExecuteA(const std::string& file, const std::string& parameters,
                           const std::string& directory, int show) override;
    void Sleep(uint32_t ms) override;
    // To the events file of the tool that drives the engine, when there is
    // one; else to standard error. Always to ui.log.
    void OutputDebugStringA(const std::string& text) override;
    uint32_t GetTickCount() override;

    int MessageBoxA(const std::string& text, const std::string& caption, uint32_t type) override;
    uintptr_t FindWindowA(const std::string& title) override;
    uintptr_t GetWindow(uintptr_t window, uint32_t command) override;
    intptr_t GetWindowLongA(uintptr_t window, int index) override;
    bool PostMessageA(uintptr_t window, uint32_t message, uintptr_t wParam,
                      intptr_t lParam) override;
    intptr_t DialogBoxParamA(int templateId, DialogProc& proc) override;

    bool GetCursorPos(int& x, int& y) override;
    uintptr_t MonitorFromPoint(int x, int y, uint32_t flags) override;
    bool GetMonitorDeviceName(uintptr_t monitor, std::string& device) override;
    bool GetDeviceCaps(const std::string& device, int index, int& value) override;

    uint32_t GetSystemFlags() override;
    bool Is64BitSystem() override;
    bool HasMonitorFunctions() override;

    long RegCreateKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                         HKEY& key) override;
    long RegOpenKeyExA(HKEY root, const std::string& subKey, uint32_t access,
                       HKEY& key) override;
    long RegCloseKey(HKEY key) override;
    long RegSetValueExA(HKEY key, const std::string& name, uint32_t type, const void* data,
                        uint32_t size) override;
    long RegQueryValueExA(HKEY key, const std::string& name, uint32_t& type,
                          std::vector<uint8_t>& data) override;
    long RegDeleteValueA(HKEY key, const std::string& name) override;
    long RegDeleteKeyExA(HKEY root, const std::string& subKey, uint32_t access) override;
    long RegEnumKeyExA(HKEY key, uint32_t index, std::string& name) override;
    long RegEnumValueA(HKEY key, uint32_t index, std::string& name) override;
    // Commits the open batches of the registry connections of this process.
    bool CommitRegistryChanges(std::vector<LostRegistryChange>& lost) override;
};

// The one instance of the emulated backend.
EmulatedServices& Backend();

// Sets the calling thread's last error (shared by the backend's parts).
void SetError(uint32_t error);
// The Win32 error for an errno of a failed host call.
uint32_t ErrorOfErrno(int error);

}  // namespace qor::platform::emulated
