// Test support on Linux: the emulated machine, reached through the host paths
// it maps Windows paths to, and the library through dlopen.
#ifndef _WIN32

#include "test_machine.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/emulated/machine/restart_queue.h"
#include "platform/emulated/programs/inf_installer.h"
#include "platform/emulated/machine/machine.h"
#include "platform/emulated/files/path_mapping.h"
#include "platform/emulated/registry/registry_store.h"
#include "platform/platform.h"
#include "key_text.h"
#include "sanitizers.h"

namespace qortest {

namespace emu = qor::platform::emulated;
namespace plat = qor::platform;

namespace {

std::string NewFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qortest-XXXXXX";
    if (!::mkdtemp(templ.data())) return {};
    return templ;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

bool MakeHostFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& host) {
    size_t slash = host.find_last_of('/');
    return slash == 0 ? "/" : host.substr(0, slash);
}

// A child process that holds an exclusive lock on the file until its pipe
// closes.
class HeldFile : public InUse {
public:
    HeldFile(pid_t pid, int release) : pid_(pid), release_(release) {}
    ~HeldFile() override {
        ::close(release_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t pid_;
    int release_;
};

bool SplitKey(const std::string& key, plat::HKEY& root, std::string& subKey) {
    const KeyRoot* r = SplitKeyText(key, subKey);
    if (r) root = r->handle;
    return r != nullptr;
}

}  // namespace

struct TestMachine::Registry {
    emu::RegistryStore store;
    Registry(const std::string& path, bool is64) : store(path, is64) {}

    // The value's type and bytes; nullopt when the key or value is missing.
    std::optional<std::pair<uint32_t, std::vector<uint8_t>>> Query(const std::string& key,
                                                                   const std::string& value,
                                                                   bool view64) {
        plat::HKEY root = 0, handle = 0;
        std::string subKey;
        if (!SplitKey(key, root, subKey)) return std::nullopt;
        uint32_t access = plat::KEY_READ | (view64 ? plat::KEY_WOW64_64KEY : 0);
        if (store.OpenKey(root, subKey, access, handle) != 0) return std::nullopt;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        long result = store.QueryValue(handle, value, type, data);
        store.CloseKey(handle);
        if (result != 0) return std::nullopt;
        return std::make_pair(type, std::move(data));
    }
};

TestMachine::TestMachine(const Settings& settings) {
    folder_ = NewFolder();
    if (folder_.empty()) {
        ADD_FAILURE() << "cannot make a temporary folder for the test machine";
        return;
    }
    emu::MachineSettings s;
    s.os = settings.os.empty() ? "QOR_WinXP" : settings.os;
    s.osFlags = settings.osFlags;
    s.is64Bit = settings.is64Bit;
    s.multiMonitor = settings.multiMonitor;
    s.colourDepth = settings.colourDepth;
    s.hostDrive = settings.hostDrive;
    s.dialogTicks = settings.dialogTicks;
    s.codePage = settings.codePage;
    is64Bit_ = s.is64Bit.value_or(emu::IsSystemName64Bit(s.os));
    if (!emu::InitMachine(folder_, s)) ADD_FAILURE() << "cannot make the machine in " << folder_;
    if (const char* old = std::getenv("QOR_PREFIX")) previousPrefix_ = old;
    ::setenv("QOR_PREFIX", folder_.c_str(), 1);
    emu::UseMachine(folder_);
}

TestMachine::~TestMachine() {
    emu::WaitForInfInstaller();
    registry_.reset();
    if (previousPrefix_)
        ::setenv("QOR_PREFIX", previousPrefix_->c_str(), 1);
    else
        ::unsetenv("QOR_PREFIX");
    if (folder_.empty()) return;
    if (const char* keep = std::getenv("QOR_KEEP_MACHINES"); keep && *keep) {
        std::fprintf(stderr, "test machine kept in %s\n", folder_.c_str());
        return;
    }
    ::nftw(folder_.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS);
}

bool TestMachine::WriteFile(const std::string& path, const std::string& bytes) {
    std::string host = emu::HostPath(path);
    if (host.empty() || !MakeHostFolders(ParentOf(host))) return false;
    // Written beside and renamed, as an editor saves: a reader never sees
    // half the file, and a file held in use keeps its old bytes.
    std::string temp = host + ".qortest-new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return ::rename(temp.c_str(), host.c_str()) == 0;
}

std::optional<std::string> TestMachine::ReadFile(const std::string& path) {
    std::string host = emu::HostPath(path);
    if (host.empty()) return std::nullopt;
    std::ifstream in(host, std::ios::binary);
    struct stat st {};
    if (!in || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool TestMachine::Exists(const std::string& path) {
    std::string host = emu::HostPath(path);
    struct stat st {};
    return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

bool TestMachine::IsDirectory(const std::string& path) {
    std::string host = emu::HostPath(path);
    struct stat st {};
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TestMachine::MakeDirectory(const std::string& path) {
    std::string host = emu::HostPath(path);
    return !host.empty() && MakeHostFolders(host);
}

bool TestMachine::RemoveFolder(const std::string& path) {
    std::string host = emu::HostPath(path);
    return !host.empty() && ::rmdir(host.c_str()) == 0;
}

bool TestMachine::RemoveFile(const std::string& path) {
    std::string host = emu::HostPath(path);
    return !host.empty() && ::unlink(host.c_str()) == 0;
}

bool TestMachine::SetReadOnly(const std::string& path, bool readOnly) {
    std::string host = emu::HostPath(path);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(host.c_str(), mode) == 0;
}

bool TestMachine::IsReadOnly(const std::string& path) {
    std::string host = emu::HostPath(path);
    struct stat st {};
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

std::vector<std::string> TestMachine::List(const std::string& folderPath) {
    std::vector<std::string> names;
    std::string host = emu::HostPath(folderPath);
    if (host.empty()) return names;
    if (DIR* dir = ::opendir(host.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            // Host names are UTF-8; the machine's programs see its code page.
            if (name != "." && name != "..") names.push_back(emu::WindowsNameOf(name));
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool TestMachine::MakeExecutable(const std::string& path) {
    std::string host = emu::HostPath(path);
    return !host.empty() && ::chmod(host.c_str(), 0755) == 0;
}

bool TestMachine::SetFileSize(const std::string& path, uint64_t size) {
    std::string host = emu::HostPath(path);
    return !host.empty() && ::truncate(host.c_str(), static_cast<off_t>(size)) == 0;
}

std::unique_ptr<InUse> TestMachine::HoldInUse(const std::string& path) {
    std::string host = emu::HostPath(path);
    if (host.empty()) return nullptr;
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
        return nullptr;
    }
    if (pid == 0) {
        // Only the two pipe ends stay open, so no other holder's pipe is kept
        // alive by this child.
        ::dup2(release[0], 0);
        ::dup2(ready[1], 1);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        char answer = 'e';
        int fd = ::open(host.c_str(), O_RDONLY);
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) answer = 'k';
        (void)!::write(1, &answer, 1);
        char ignored;
        while (::read(0, &ignored, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = 0;
    ssize_t n;
    while ((n = ::read(ready[0], &answer, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    auto held = std::make_unique<HeldFile>(pid, release[1]);
    if (n != 1 || answer != 'k') return nullptr;  // held's destructor reaps the child
    return held;
}

std::string TestMachine::TempFolder() {
    std::string folder = plat::BuiltIn().GetTempPathA();
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder;
}

std::string TestMachine::WindowsFolder() { return plat::BuiltIn().GetWindowsDirectoryA() + "\\"; }

bool RunningUnderWine() { return false; }

std::string TestMachine::UiLog() {
    std::ifstream in(folder_ + "/ui.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TestMachine::SystemFolder() { return plat::BuiltIn().GetSystemDirectoryA() + "\\"; }

TestMachine::Registry& TestMachine::Reg() {
    if (!registry_) registry_ = std::make_unique<Registry>(folder_ + "/registry.db", is64Bit_);
    return *registry_;
}

std::optional<std::string> TestMachine::RegString(const std::string& key,
                                                  const std::string& value, bool view64) {
    auto found = Reg().Query(key, value, view64);
    if (!found) return std::nullopt;
    uint32_t type = found->first;
    if (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ) return std::nullopt;
    std::string text(found->second.begin(), found->second.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::optional<uint32_t> TestMachine::RegDword(const std::string& key, const std::string& value,
                                              bool view64) {
    auto found = Reg().Query(key, value, view64);
    if (!found || found->first != plat::REG_DWORD || found->second.size() != 4)
        return std::nullopt;
    const auto& b = found->second;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::optional<std::vector<uint8_t>> TestMachine::RegBinary(const std::string& key,
                                                           const std::string& value,
                                                           bool view64) {
    auto found = Reg().Query(key, value, view64);
    if (!found || found->first != plat::REG_BINARY) return std::nullopt;
    return found->second;
}

bool TestMachine::KeyExists(const std::string& key, bool view64) {
    plat::HKEY root = 0, handle = 0;
    std::string subKey;
    if (!SplitKey(key, root, subKey)) return false;
    uint32_t access = plat::KEY_READ | (view64 ? plat::KEY_WOW64_64KEY : 0);
    if (Reg().store.OpenKey(root, subKey, access, handle) != 0) return false;
    Reg().store.CloseKey(handle);
    return true;
}

bool TestMachine::SetRegString(const std::string& key, const std::string& value,
                               const std::string& text, bool view64) {
    plat::HKEY root = 0, handle = 0;
    std::string subKey;
    if (!SplitKey(key, root, subKey)) return false;
    uint32_t access = plat::KEY_ALL_ACCESS | (view64 ? plat::KEY_WOW64_64KEY : 0);
    auto& store = Reg().store;
    if (store.CreateKey(root, subKey, access, handle) != 0) return false;
    long result = store.SetValue(handle, value, plat::REG_SZ, text.c_str(),
                                 static_cast<uint32_t>(text.size() + 1));
    store.CloseKey(handle);
    return result == 0;
}

std::string TestMachine::ExportRegistry(const std::string& key) { return Reg().store.Export(key); }

void TestMachine::WaitForInfInstaller() { emu::WaitForInfInstaller(); }

bool TestMachine::UiLogHasDebugMessages() const { return true; }

std::optional<int> TestMachine::Restart() { return emu::RunRestartQueue(); }

std::string TestMachine::FolderAsProgramsSeeIt(const std::string& windowsFolder) {
    return emu::HostPath(windowsFolder);
}

std::optional<std::string> TestMachine::HostPathOf(const std::string& windowsPath) {
    std::string host = emu::HostPath(windowsPath);
    if (host.empty()) return std::nullopt;
    return host;
}

std::string TestMachine::HostFolder() const { return folder_; }

InFolder::InFolder(TestMachine& tm, const std::string& windowsFolder) {
    char saved[PATH_MAX];
    saved_ = ::getcwd(saved, sizeof saved) ? saved : "/";
    auto host = tm.HostPathOf(windowsFolder);
    ok_ = host && ::chdir(host->c_str()) == 0;
}

InFolder::~InFolder() {
    if (::chdir(saved_.c_str()) != 0) std::perror("chdir");
}

// The emulated machine stands for every row.
TableRows::~TableRows() = default;

bool TableRows::Run(const Settings&, const std::string&) {
    ++ran_;
    return true;
}

std::string NeedsSystemFolder(const std::string&) { return {}; }

bool ProcessRunning(int pid) { return ::kill(pid, 0) == 0; }

void EndProcess(int pid) { ::kill(pid, SIGKILL); }

std::optional<int> RunWithMemoryLimit(size_t bytes, const std::function<int()>& body,
                                      std::string& why) {
#ifdef QOR_UNDER_ASAN
    (void)bytes;
    (void)body;
    why = "needs an address-space limit (none under Windows or the sanitizers)";
    return std::nullopt;
#else
    pid_t child = ::fork();
    if (child < 0) {
        why = "cannot start a child process";
        return std::nullopt;
    }
    if (child == 0) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_AS, &limit);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
#endif
}

Library::Library() {
    handle_ = ::dlopen(QOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        ADD_FAILURE() << "cannot load " << QOR_LIBRARY_PATH << ": " << ::dlerror();
        return;
    }
    bool complete = true;
#define QOR_EXPORT(name, ordinal)                                                  \
    name = reinterpret_cast<decltype(name)>(::dlsym(handle_, #name));         \
    if (!name) {                                                              \
        ADD_FAILURE() << "the library does not export " #name;                \
        complete = false;                                                     \
    }
#include "frame/exports.inc"
#undef QOR_EXPORT
    (void)complete;
}

Library::~Library() { Unload(); }

void Library::Unload() {
    if (!handle_) return;
#define QOR_EXPORT(name, ordinal) name = nullptr;
#include "frame/exports.inc"
#undef QOR_EXPORT
    ::dlclose(handle_);
    handle_ = nullptr;
    // The parser object is destroyed only when the library really leaves.
    if (void* still = ::dlopen(QOR_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        ADD_FAILURE() << "the library stayed loaded after it was unloaded";
    }
}

}  // namespace qortest

#endif  // _WIN32
