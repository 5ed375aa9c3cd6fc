// The Windows-only tests' program; started with a child mode it is the
// helper process of a test instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32_support.h"

namespace qorwin {

std::string SelfPath() {
    char buffer[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return std::string(buffer, n);
}

void RemoveTree(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ::SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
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

std::string FreshFolder(const std::string& name) {
    ::CreateDirectoryA("C:\\qorwin", nullptr);
    std::string folder = "C:\\qorwin\\" + name;
    RemoveTree(folder);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    BOOL ok = bytes.empty() || ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    ::CloseHandle(h);
    return ok && n == bytes.size();
}

bool ReadBytes(const std::string& path, std::string& bytes) {
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    ::CloseHandle(h);
    return true;
}

namespace {

class ChildHold : public HeldOpen {
public:
    explicit ChildHold(HANDLE process) : process_(process) {}
    ~ChildHold() override {
        ::TerminateProcess(process_, 0);
        ::WaitForSingleObject(process_, 10000);
        ::CloseHandle(process_);
    }

private:
    HANDLE process_;
};

}  // namespace

std::unique_ptr<HeldOpen> HoldOpen(const std::string& path) {
    static int count = 0;
    std::string event = "qorwin-hold-" + std::to_string(::GetCurrentProcessId()) + "-" +
                        std::to_string(++count);
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    std::string line = "\"" + SelfPath() + "\" " + CHILD_HOLD + " " + event + " \"" + path + "\"";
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
    auto held = std::make_unique<ChildHold>(info.hProcess);
    if (woke != WAIT_OBJECT_0) return nullptr;
    return held;
}

void RunChildModeIfAsked(int argc, char** argv) {
    if (argc < 2) return;
    if (std::strcmp(argv[1], CHILD_HOLD) == 0 && argc >= 4) {
        HANDLE file = ::CreateFileA(argv[3], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) std::exit(1);
        HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
        if (ready) ::SetEvent(ready);
        for (;;) ::Sleep(INFINITE);
    }
    if (std::strcmp(argv[1], CHILD_ARGS) == 0 && argc >= 3) {
        std::string joined;
        for (int i = 3; i < argc; ++i) joined += std::string(i > 3 ? "|" : "") + argv[i];
        char cwd[MAX_PATH + 1] = {};
        ::GetCurrentDirectoryA(MAX_PATH, cwd);
        WriteBytes(argv[2], joined + "\n" + cwd);
        std::exit(7);
    }
    if (std::strcmp(argv[1], CHILD_SLEEP) == 0 && argc >= 3) {
        ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
        std::exit(0);
    }
}

}  // namespace qorwin

int main(int argc, char** argv) {
    qorwin::RunChildModeIfAsked(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
