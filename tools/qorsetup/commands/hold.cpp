// qorsetup machine hold / release: a file of the machine kept in use, as a
// loaded driver is, to try what an installation or uninstallation does with
// it. The machine treats a file as in use while another process holds a lock
// on it; a hold is such a process, kept until released, or for the life of
// one command.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "cli.h"
#include "qortool/machine.h"
#include "common/paths.h"

namespace qorsetup {

namespace {

namespace fs = std::filesystem;

// Where the holder of a file notes its process: one file per held path, in
// the machine folder (outside its drives).
fs::path HoldRecord(const std::string& windowsPath) {
    std::string name;
    for (char c : windowsPath) {
        unsigned char u = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        name += std::isalnum(u) || u == '.' || u == '_' ? char(u) : '-';
    }
    return fs::path(qortool::MachineFolder()) / "holds" / name;
}

struct Held {
    std::string windows, host;
};

Held Resolve(const std::string& given) {
    Held h;
    h.windows = ToWindowsPath(given);
    RequireFile(h.windows, given);
    h.host = qortool::HostPath(h.windows);
    if (h.host.empty()) throw Failure(EXIT_ENGINE_FAILED, given + ": not a file of this machine");
    return h;
}

// Opens and locks the file; -1 with errno when it cannot.
int LockFile(const std::string& host) {
    // The file the machine looked up, never a link put in its place since.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int Hold(const std::string& given) {
    Held h = Resolve(given);
    fs::path record = HoldRecord(h.windows);
    if (fs::exists(record)) throw Failure(EXIT_ENGINE_FAILED, h.windows + " is held already");
    std::error_code ec;
    fs::create_directories(record.parent_path(), ec);
    int ready[2];
    if (::pipe(ready) != 0) throw Failure(EXIT_ENGINE_FAILED, std::string("cannot hold: ") + std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0) throw Failure(EXIT_ENGINE_FAILED, std::string("cannot hold: ") + std::strerror(errno));
    if (pid == 0) {
        // The holder: its own session, so that it outlives this command.
        ::close(ready[0]);
        ::setsid();
        int fd = LockFile(h.host);
        char answer = fd >= 0 ? '1' : '0';
        if (fd >= 0) std::ofstream(record) << ::getpid() << "\n" << h.windows << "\n";
        ssize_t ignored = ::write(ready[1], &answer, 1);
        (void)ignored;
        ::close(ready[1]);
        if (fd < 0) ::_exit(1);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Also ends when its record goes (a machine folder removed whole).
        while (::access(record.c_str(), F_OK) == 0) ::sleep(1);
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = '0';
    ssize_t got = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    if (got != 1 || answer != '1') {
        ::waitpid(pid, nullptr, 0);
        throw Failure(EXIT_ENGINE_FAILED, h.windows + ": cannot hold it (another process holds it already?)");
    }
    std::cout << "Held " << h.windows << " (process " << pid << "); qorsetup machine release to let go\n";
    return EXIT_OK;
}

// Ends the holder of one record; false when it held nothing any more.
bool EndHolder(const fs::path& record) {
    std::ifstream in(record);
    long pid = 0;
    in >> pid;
    std::error_code ec;
    fs::remove(record, ec);
    if (pid <= 1 || ::kill(pid_t(pid), SIGTERM) != 0) return false;
    // The lock goes with the process: wait until it is gone (it is no child
    // of this process any more), a few seconds at most.
    for (int i = 0; i < 300 && ::kill(pid_t(pid), 0) == 0; ++i) ::usleep(10000);
    return true;
}

int Release(const std::string& given) {
    std::string windows = ToWindowsPath(given);
    fs::path record = HoldRecord(windows);
    if (!fs::exists(record)) throw Failure(EXIT_ENGINE_FAILED, windows + " is not held");
    EndHolder(record);
    std::cout << "Released " << windows << "\n";
    return EXIT_OK;
}

int HoldFor(const std::string& given, const std::vector<std::string>& command) {
    Held h = Resolve(given);
    int fd = LockFile(h.host);
    if (fd < 0) throw Failure(EXIT_ENGINE_FAILED, h.windows + ": cannot hold it (another process holds it already?)");
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        std::cerr << "qorsetup: " << command[0] << ": " << std::strerror(errno) << "\n";
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    ::close(fd);
    if (pid < 0) throw Failure(EXIT_ENGINE_FAILED, std::string("cannot start the command: ") + std::strerror(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int ReleaseAllHolds() {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(qortool::MachineFolder()) / "holds", ec)) n += EndHolder(entry.path());
    return n;
}

void AddHoldCommands(CLI::App* machine, Options& o, CommandTable& table) {
    struct Args {
        std::string path;
        std::vector<std::string> command;
    };
    auto a = std::make_shared<Args>();
    auto* hold = machine->add_subcommand(
        "hold", "Keep a file in use, as a loaded driver is, until 'machine release' (or, after --, for one command's life)");
    hold->add_option("PATH", a->path, "The file (Windows path, or host path through Z:)")->required();
    hold->add_option("COMMAND", a->command, "After --: the command to run while the file is held");
    hold->positionals_at_end();
    table.Add(hold, [&o, a] {
        SelectMachine(o);
        std::vector<std::string> command = a->command;
        if (!command.empty() && command.front() == "--") command.erase(command.begin());
        return command.empty() ? Hold(a->path) : HoldFor(a->path, command);
    });
    auto* release = machine->add_subcommand("release", "Let go of a file that 'machine hold' keeps in use");
    release->add_option("PATH", a->path, "The file")->required();
    table.Add(release, [&o, a] {
        SelectMachine(o);
        return Release(a->path);
    });
}

}  // namespace qorsetup
