/*
 * Lets a test wait for, probe or end other processes, and keep a file in use through a second copy
 * of the test program. HoldInChild starts that copy with an event name and a path on its command
 * line; the copy's g_holdMode initializer opens the file, sets the event and sleeps. The parent
 * waits for the event and hands back a HeldFile, whose destructor ends the copy and so releases
 * the file.
 */
#include "win32_processes.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "win32_helpers.h"

namespace qortest::win32 {

namespace {

// A file held open by a child process (the test program itself, started
// with --qortest-hold): it may be read, but not written or deleted, as a
// loaded driver.
class HeldFile : public InUse {
public:
    // Takes over the process handle, which the destructor closes after ending the process and
    // waiting for it.
    explicit HeldFile(HANDLE process) : process_(process) {}
    ~HeldFile() override {
        ::TerminateProcess(process_, 0);
        ::WaitForSingleObject(process_, 10000);
        ::CloseHandle(process_);
    }

private:
    HANDLE process_;
};

// The child's side of HoldInChild: runs before main when the program was
// started to hold a file, and never returns.
const bool g_holdMode = [] {
    const char* line = ::GetCommandLineA();
    const char* flag = std::strstr(line, " --qortest-hold ");
    if (!flag) return false;
    const char* rest = flag + std::strlen(" --qortest-hold ");
    // The event name stops at the first space and the rest is the path, which may therefore hold
    // spaces without quotes.
    const char* space = std::strchr(rest, ' ');
    if (!space) ::ExitProcess(2);
    std::string eventName(rest, space);
    std::string path(space + 1);
    // Sharing for reading only makes other opens for writing or deleting fail while this handle is
    // open.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ::ExitProcess(1);
    // The event is set only once the file is open, so the parent does not go on too early.
    HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
    if (ready) ::SetEvent(ready);
    for (;;) ::Sleep(INFINITE);
    return true;
}();

}  // namespace

void WaitForRundll32(unsigned long limitMs) {
    DWORD start = ::GetTickCount();
    // A new snapshot is taken after each round of waits, as another Rundll32 may have started
    // meanwhile.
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
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 0x20 ms.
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

std::unique_ptr<InUse> HoldInChild(const std::string& path) {
    if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    static std::atomic<unsigned> holders{0};
    // The process id and the counter keep names apart between test programs and between holders in
    // one.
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
    // Waiting on the child too ends the wait at once when it exits without opening the file.
    HANDLE waits[2] = {ready, info.hProcess};
    DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, 30000);
    ::CloseHandle(ready);
    auto held = std::make_unique<HeldFile>(info.hProcess);
    if (woke != WAIT_OBJECT_0) return nullptr;  // held's destructor ends the child
    return held;
}

}  // namespace qortest::win32

namespace qortest {

bool ProcessRunning(int pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    // A process handle is signalled once the process has ended, so a zero wait that times out
    // means it still runs.
    bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void EndProcess(int pid) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return;
    ::TerminateProcess(process, 1);
    ::CloseHandle(process);
}

}  // namespace qortest
