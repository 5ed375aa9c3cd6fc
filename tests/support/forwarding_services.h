// A platform backend that passes every call on to the built-in one. Tests
// derive from it and override only the calls they control (windows, clock,
// dialogs, a file that vanishes, a fault on a countdown); it is the active
// backend while it lives. A new platform service needs one line here.
#pragma once

#include "platform/platform.h"

namespace qortest {

class ForwardingServices : public qor::platform::Services {
public:
    using HKEY = qor::platform::HKEY;
    using File = qor::platform::File;
    using FindData = qor::platform::FindData;
    using Process = qor::platform::Process;
    using DialogProc = qor::platform::DialogProc;

    // Wraps the built-in backend and installs itself as the active one.
    ForwardingServices() : inner_(qor::platform::BuiltIn()) { qor::platform::SetActive(this); }
    // Puts the built-in backend back.
    ~ForwardingServices() override { qor::platform::SetActive(nullptr); }
    ForwardingServices(const ForwardingServices&) = delete;
    ForwardingServices& operator=(const ForwardingServices&) = delete;

    uint32_t GetLastError() override { return inner_.GetLastError(); }
    void SetLastError(uint32_t error) override { inner_.SetLastError(error); }
    std::string GetTempPathA() override { return inner_.GetTempPathA(); }
    std::string GetSystemDirectoryA() override { return inner_.GetSystemDirectoryA(); }
    std::string GetWindowsDirectoryA() override { return inner_.GetWindowsDirectoryA(); }
    bool GetSystemWow64DirectoryA(std::string& path) override { return inner_.GetSystemWow64DirectoryA(path); }
    std::string GetCurrentDirectoryA() override { return inner_.GetCurrentDirectoryA(); }
    bool SetCurrentDirectoryA(const std::string& path) override { return inner_.SetCurrentDirectoryA(path); }
    std::string GetFullPathNameA(const std::string& path) override { return inner_.GetFullPathNameA(path); }
    uint32_t GetTempFileNameA(const std::string& folder, const std::string& prefix, uint32_t unique, std::string& path) override { return inner_.GetTempFileNameA(folder, prefix, unique, path); }
    bool CreateDirectoryA(const std::string& path) override { return inner_.CreateDirectoryA(path); }
    bool RemoveDirectoryA(const std::string& path) override { return inner_.RemoveDirectoryA(path); }
    bool DeleteFileA(const std::string& path) override { return inner_.DeleteFileA(path); }
    bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) override { return inner_.CopyFileA(from, to, failIfExists); }
    bool MoveFileExA(const std::string& from, const std::string& to, uint32_t flags) override { return inner_.MoveFileExA(from, to, flags); }
    uint32_t GetFileAttributesA(const std::string& path) override { return inner_.GetFileAttributesA(path); }
    bool SetFileAttributesA(const std::string& path, uint32_t attributes) override { return inner_.SetFileAttributesA(path, attributes); }
    bool SameFileA(const std::string& a, const std::string& b) override { return inner_.SameFileA(a, b); }
    // CopyFileSetAttributes keeps its default: the CopyFileA and
    // SetFileAttributesA it is made of pass through the overrides.
    void BeginStep() override { inner_.BeginStep(); }
    void EndStep() override { inner_.EndStep(); }
    std::unique_ptr<File> CreateFileA(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition) override { return inner_.CreateFileA(path, access, share, disposition); }
    std::vector<FindData> FindFiles(const std::string& pattern) override { return inner_.FindFiles(pattern); }
    bool EqualIgnoringCase(const std::string& a, const std::string& b) override { return inner_.EqualIgnoringCase(a, b); }
    std::string WideCharToMultiByte(const std::u16string& text) override { return inner_.WideCharToMultiByte(text); }
    uint32_t GetPrivateProfileStringA(const std::string& section, const std::string& key, const std::string& defaultValue, std::string& answer, uint32_t size, const std::string& file) override { return inner_.GetPrivateProfileStringA(section, key, defaultValue, answer, size, file); }
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const std::string& file) override { return inner_.WritePrivateProfileStringA(section, key, value, file); }
    std::unique_ptr<Process> CreateProcessA(const std::string& commandLine, uint32_t creationFlags) override { return inner_.CreateProcessA(commandLine, creationFlags); }
    intptr_t ShellExecuteA(const std::string& file, const std::string& parameters, const std::string& directory, int show) override { return inner_.ShellExecuteA(file, parameters, directory, show); }
    void Sleep(uint32_t ms) override { inner_.Sleep(ms); }
    void OutputDebugStringA(const std::string& text) override { inner_.OutputDebugStringA(text); }
    uint32_t GetTickCount() override { return inner_.GetTickCount(); }
    int MessageBoxA(const std::string& text, const std::string& caption, uint32_t type) override { return inner_.MessageBoxA(text, caption, type); }
    uintptr_t FindWindowA(const std::string& title) override { return inner_.FindWindowA(title); }
    uintptr_t GetWindow(uintptr_t window, uint32_t command) override { return inner_.GetWindow(window, command); }
    intptr_t GetWindowLongA(uintptr_t window, int index) override { return inner_.GetWindowLongA(window, index); }
    bool PostMessageA(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) override { return inner_.PostMessageA(window, message, wParam, lParam); }
    intptr_t DialogBoxParamA(int templateId, DialogProc& proc) override { return inner_.DialogBoxParamA(templateId, proc); }
    bool GetCursorPos(int& x, int& y) override { return inner_.GetCursorPos(x, y); }
    uintptr_t MonitorFromPoint(int x, int y, uint32_t flags) override { return inner_.MonitorFromPoint(x, y, flags); }
    bool GetMonitorDeviceName(uintptr_t monitor, std::string& device) override { return inner_.GetMonitorDeviceName(monitor, device); }
    bool GetDeviceCaps(const std::string& device, int index, int& value) override { return inner_.GetDeviceCaps(device, index, value); }
    uint32_t GetSystemFlags() override { return inner_.GetSystemFlags(); }
    bool Is64BitSystem() override { return inner_.Is64BitSystem(); }
    bool HasMonitorFunctions() override { return inner_.HasMonitorFunctions(); }
    long RegCreateKeyExA(HKEY root, const std::string& subKey, uint32_t access, HKEY& key) override { return inner_.RegCreateKeyExA(root, subKey, access, key); }
    long RegOpenKeyExA(HKEY root, const std::string& subKey, uint32_t access, HKEY& key) override { return inner_.RegOpenKeyExA(root, subKey, access, key); }
    long RegCloseKey(HKEY key) override { return inner_.RegCloseKey(key); }
    long RegSetValueExA(HKEY key, const std::string& name, uint32_t type, const void* data, uint32_t size) override { return inner_.RegSetValueExA(key, name, type, data, size); }
    long RegQueryValueExA(HKEY key, const std::string& name, uint32_t& type, std::vector<uint8_t>& data) override { return inner_.RegQueryValueExA(key, name, type, data); }
    long RegDeleteValueA(HKEY key, const std::string& name) override { return inner_.RegDeleteValueA(key, name); }
    long RegDeleteKeyExA(HKEY root, const std::string& subKey, uint32_t access) override { return inner_.RegDeleteKeyExA(root, subKey, access); }
    long RegEnumKeyExA(HKEY key, uint32_t index, std::string& name) override { return inner_.RegEnumKeyExA(key, index, name); }
    long RegEnumValueA(HKEY key, uint32_t index, std::string& name) override { return inner_.RegEnumValueA(key, index, name); }
    bool CommitRegistryChanges(std::vector<qor::platform::LostRegistryChange>& lost) override { return inner_.CommitRegistryChanges(lost); }
    bool Tracing() override { return inner_.Tracing(); }
    void NoteTrace(const std::string& text) override { inner_.NoteTrace(text); }

protected:
    qor::platform::Services& inner_;
};

}  // namespace qortest
