/*
 * Wraps the ANSI Win32 calls for paths, folders, whole files and the environment in functions that
 * take and return std::string. ParentOf cuts the path for ModuleFolder and for MakeFolders, which
 * works upward to the first folder that exists, while RemoveTree works downward. Failures come
 * back as false, nullopt or an empty string, except in RemoveTree, which reports nothing.
 */
#include "win32_helpers.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qortest::win32 {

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
    // A parent of two characters, such as the "C:" of "C:\a", is taken as a drive and not created.
    if (!parent.empty() && parent.size() > 2 && !MakeFolders(parent)) return false;
    // Another process may have made the folder since the attributes were read, so that error
    // counts as success.
    return ::CreateDirectoryA(p.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

void RemoveTree(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Windows refuses to delete a read-only file, so the attribute goes first.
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
            // Following these two entries would recurse into the same folder or its parent.
            if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (::FindNextFileA(search, &data));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(path.c_str());
}

std::string GetEnv(const char* name, bool& present) {
    DWORD need = ::GetEnvironmentVariableA(name, nullptr, 0);
    // The size asked for includes the final null, so a variable set to nothing gives 1 and is
    // still present.
    present = need != 0;
    if (!present) return {};
    std::string value(need, '\0');
    DWORD n = ::GetEnvironmentVariableA(name, value.data(), need);
    // This second count leaves the null out.
    value.resize(n);
    return value;
}

std::optional<std::string> ReadWhole(const std::string& path, unsigned long share) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file.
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
    // CREATE_ALWAYS has already emptied the file, so no bytes need no write.
    bool ok = bytes.empty() ||
              (::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
               n == bytes.size());
    ::CloseHandle(h);
    return ok;
}

}  // namespace qortest::win32
