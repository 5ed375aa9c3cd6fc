// Starting programs on the emulated machine. A program is always started
// directly (posix_spawn), never through a shell; a .bat or .cmd file is run
// by the emulation itself, one command line after the other, in a child
// process so that the caller can wait for it with a bound as for any program.
// Programs end with the step that waited for them: what still runs of one
// then is stopped and named in the events file, and what nobody waited for
// is stopped when the engine is unloaded.
#include "platform/emulated/programs/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/emulated/emulated_services.h"
#include "platform/emulated/machine/events.h"
#include "platform/event_lines.h"
#include "platform/emulated/files/host_text.h"
#include "platform/emulated/programs/inf_installer.h"
#include "platform/emulated/machine/machine_state.h"
#include "platform/emulated/programs/program_group.h"
#include "platform/emulated/programs/sandbox.h"
#include "platform/emulated/machine/stop.h"

extern char** environ;

namespace qor::platform::emulated {

namespace {

constexpr int MAX_BATCH_DEPTH = 16;
constexpr intptr_t SHELL_OK = 42;
constexpr intptr_t SE_ERR_FNF = 2;

int g_batchDepth = 0;  // batch files running batch files, in the batch child

// A started program and whatever it started in turn: on a machine with the
// host drive a process group of its own (a batch file's programs join the
// batch's), on a sandboxed machine a PID namespace of its own.
struct Started {
    std::string commandLine;
    pid_t pid = -1;          // the program (host drive) or its namespace's first process
    bool confined = false;
    bool ownsGroup = true;   // its process group is its own to stop
    int waitFd = -1;         // its pidfd, or the confined program's end report
    ino_t space = 0;         // the confined program's namespace
    ProgramLimits limits;
    uint64_t processLimit = UINT64_MAX;  // the most processes it can have at once
    bool ended = false;      // the program itself
    bool reaped = false;     // pid

    Started() = default;
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started() {
        if (waitFd >= 0) ::close(waitFd);
    }

    bool Reap(int options) {
        if (reaped) return true;
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, options)) < 0 && errno == EINTR) {
        }
        if (r == pid || (r < 0 && errno == ECHILD)) reaped = true;
        if (reaped && !confined) ended = true;
        return reaped;
    }

    // Reads the confined program's end once its report is there (false while
    // it runs); a namespace that is gone has ended too.
    bool ReadEnd() {
        if (ended) return true;
        int status = 0;
        ssize_t n;
        while ((n = ::read(waitFd, &status, sizeof status)) < 0 && errno == EINTR) {
        }
        if (n < 0 && errno == EAGAIN) return false;
        ended = true;
        if (n == ssize_t(sizeof status)) {
            std::string limit = LimitReachedBy(status, limits);
            if (!limit.empty()) NoteLimit(commandLine, limit);
        }
        return true;
    }

    bool Check() { return confined ? (Reap(WNOHANG), ReadEnd()) : Reap(WNOHANG); }

    // Waits up to ms for the program itself to end; a stop of the machine
    // ends the wait as a timeout does (the program is stopped with its step).
    bool WaitFor(uint32_t ms) {
        if (Check()) return true;
        if (ms == INFINITE && !confined) return Reap(0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto left = [&] {
            if (ms == INFINITE) return -1;
            auto n = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            return int(std::clamp<long long>(n.count(), 0, INT32_MAX));
        };
        while (waitFd >= 0) {
            pollfd p[2] = {{waitFd, POLLIN, 0}, {StopDescriptor(), POLLIN, 0}};
            int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, left());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || p[1].revents) return Check();
            // A pidfd is readable once the program has ended.
            if (confined ? ReadEnd() : Reap(0)) return true;
            if (left() == 0) return false;
        }
        // Without a pidfd: look every few milliseconds.
        while (!Check()) {
            if (left() == 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Ends whatever of the program still runs, and names it to the tool.
    void Stop() {
        std::vector<std::string> running;
        if (confined) {
            Reap(WNOHANG);
            if (!reaped) {
                running = RunningInNamespace(space, pid);
                // The namespace goes with its first process.
                ::kill(pid, SIGKILL);
                Reap(0);
            }
            ReadEnd();
            if (!running.empty() && running.size() + 1 >= processLimit)
                NoteLimit(commandLine, "processes (" + std::to_string(processLimit) + ")");
        } else {
            Reap(WNOHANG);
            if (ownsGroup) {
                running = RunningInGroup(pid);
                if (!running.empty()) ::kill(-pid, SIGKILL);
            } else if (!reaped) {
                running = {"(the program itself)"};
                ::kill(pid, SIGKILL);
            }
            Reap(0);
        }
        if (!running.empty()) NoteStopped(commandLine, running);
    }
};

// Programs whose Process object went away before their step waited for them
// (started without waiting): reaped when they end, stopped when the command
// ends (when the engine is unloaded, or its process exits).
struct Leftovers {
    pid_t owner = ::getpid();
    std::vector<std::unique_ptr<Started>> programs;
    ~Leftovers() {
        // A forked child (a batch file, the INF installer) stops nothing of
        // its parent's.
        if (::getpid() != owner) return;
        for (auto& p : programs) p->Stop();
    }
};

Leftovers& TheLeftovers() {
    static Leftovers leftovers;
    return leftovers;
}

void ReapFinished() {
    for (auto& p : TheLeftovers().programs) p->Check();
}

class HostProcess : public Process {
public:
    explicit HostProcess(std::unique_ptr<Started> started) : started_(std::move(started)) {}
    // The step that waited for the program ends: what still runs of it is
    // stopped. One that nobody waited for runs until the command ends.
    ~HostProcess() override {
        if (waited_) {
            started_->Stop();
        } else {
            started_->Check();
            TheLeftovers().programs.push_back(std::move(started_));
        }
    }

    // What the program changed shows at the next lookup, in a step too.
    bool Wait(uint32_t ms) override {
        waited_ = true;
        ReapFinished();
        bool ended = started_->WaitFor(ms);
        Machine().index.RenewNotices();
        return ended;
    }

private:
    std::unique_ptr<Started> started_;
    bool waited_ = false;
};

// What a dry run "starts": a program that has already ended.
class EndedProcess : public Process {
public:
    bool Wait(uint32_t) override { return true; }
};

// Rundll32 running the machine's INF installer: waiting for it is waiting
// for the installers, which end once their file work is done.
class InfInstallerRun : public Process {
public:
    bool Wait(uint32_t) override {
        WaitForInfInstaller();
        Machine().index.RenewNotices();
        return true;
    }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasExtension(const std::string& windowsPath) {
    size_t slash = windowsPath.find_last_of("\\/:");
    size_t dot = windowsPath.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The full path of an existing regular file at path, or empty. A folder is no
// program, and a FIFO or device would block or never end the reading of a
// batch file or of a "#!" line.
std::string ExistingFile(const std::string& path) {
    WinPath p;
    HostLocation where;
    uint32_t error = 0;
    if (!Resolve(path, p, where, error) || !where.exists) return {};
    struct stat st {};
    if (::stat(where.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return p.Text();
}

std::string FindFile(std::string name) {
    if (name.empty()) return {};
    if (!HasExtension(name)) name += ".exe";
    if (name.find_first_of("\\/:") != std::string::npos) return ExistingFile(name);
    const MachineSettings& s = Machine().settings;
    for (const std::string& folder :
         {Machine().currentDirectory, SystemFolderOf(s), WindowsFolderOf(s)}) {
        std::string found = ExistingFile(folder + "\\" + name);
        if (!found.empty()) return found;
    }
    return {};
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && EqualFolded(text.substr(text.size() - end.size()), end);
}

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "QOR_PREFIX=", 11) != 0) env.emplace_back(*e);
    // The child sees the same machine.
    env.push_back("QOR_PREFIX=" + Machine().folder);
    return env;
}

// The interpreter line of a script without the execute bit ("#!/bin/sh -e").
bool Interpreter(const std::string& host, std::vector<std::string>& argv) {
    std::ifstream in(host, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.rfind("#!", 0) != 0) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line.substr(2));
    std::string interpreter, argument;
    words >> interpreter;
    std::getline(words, argument);
    size_t b = argument.find_first_not_of(" \t");
    argument = b == std::string::npos ? "" : argument.substr(b);
    if (interpreter.empty()) return false;
    argv.push_back(interpreter);
    if (!argument.empty()) argv.push_back(argument);
    return true;
}

// The limits of the machine's confined programs, as machine.ini gives them.
ProgramLimits LimitsOf(const MachineSettings& s) {
    ProgramLimits l;
    l.memoryBytes = s.programMemoryMiB << 20;
    l.fileSizeBytes = s.programFileSizeMiB << 20;
    l.processes = s.programProcesses;
    l.cpuSeconds = s.programCpuSeconds;
    return l;
}

// The folders a confined program may write in: the machine's drives that lie
// in the machine folder (drive_c, and drive folders made beside it).
std::vector<std::string> DriveFoldersOf(const MachineState& m) {
    std::vector<std::string> folders;
    for (size_t d = 0; d < m.drives.size(); ++d)
        if (!m.drives[d].empty() && !m.mapsHost[d]) folders.push_back(m.drives[d]);
    return folders;
}

std::unique_ptr<Started> NewStarted(const std::string& commandLine, pid_t pid) {
    auto started = std::make_unique<Started>();
    started->commandLine = commandLine;
    started->pid = pid;
    started->waitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // In a batch file's process, its programs share its group, which its
    // own step stops.
    started->ownsGroup = g_batchDepth == 0;
    return started;
}

// A program of a sandboxed machine: started confined, or not at all.
std::unique_ptr<Process> SpawnInSandbox(const std::string& commandLine, const std::string& host,
                                        std::vector<char*>& argv, std::vector<std::string> env,
                                        const std::string& hostFolder) {
    MachineState& m = Machine();
    std::string reason;
    const ProgramLimits limits = LimitsOf(m.settings);
    std::unique_ptr<Sandbox> box = Sandbox::Prepare(m.folder, DriveFoldersOf(m), limits, reason);
    ConfinedProgram program;
    bool refused = !box;
    if (box) {
        // Its temporary files go where it may write them.
        std::string temp = HostPath(TempFolderOf(m.settings));
        if (!temp.empty()) env.push_back("TMPDIR=" + temp);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        program = SpawnConfined(*box, argv.data(), envp.data(), hostFolder, refused, reason);
    }
    if (program.init > 0) {
        auto started = std::make_unique<Started>();
        started->commandLine = commandLine;
        started->pid = program.init;
        started->confined = true;
        started->waitFd = program.ended;
        ::fcntl(program.ended, F_SETFL, O_NONBLOCK);
        started->space = PidNamespaceOf(program.init);
        started->limits = limits;
        started->processLimit = box->ProcessLimit();
        return std::make_unique<HostProcess>(std::move(started));
    }
    if (!refused) {
        SetError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                 : errno == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                                    : ErrorOfErrno(errno));
        return nullptr;
    }
    std::string name = WindowsPathOf(host);
    std::string text = "qorparse: " + name +
                       " was not started: this machine has no host drive, so its programs run "
                       "confined, and the confinement cannot be set up here (" + reason + ")";
    ShowNotice(text);
    NoteEvent(events::KIND_REFUSED, name + "\t" + reason);
    SetError(ERROR_ACCESS_DENIED);
    return nullptr;
}

std::unique_ptr<Process> Spawn(const std::string& commandLine, const std::string& host,
                               std::vector<std::string> args, const std::string& hostFolder) {
    std::vector<std::string> argv;
    if (::access(host.c_str(), X_OK) == 0) {
        argv.push_back(host);
    } else if (Interpreter(host, argv)) {
        argv.push_back(host);
    } else {
        SetError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    for (auto& a : args) argv.push_back(std::move(a));
    std::vector<char*> argvp;
    for (auto& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A dry run starts nothing: the program is recorded as started and
    // ended at once.
    if (Machine().dryRun) return std::make_unique<EndedProcess>();
    if (!Machine().settings.hostDrive) return SpawnInSandbox(commandLine, host, argvp, env, hostFolder);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, hostFolder.c_str());
    // Handles are not inherited on Windows: a started program writes to the
    // console, never into a pipe that holds the caller's own output. Its
    // standard output goes to our standard error, which is that console.
    ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    // Nor does it get what the caller of the engine left open.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, g_batchDepth > 0 ? ::getpgrp() : 0);
    pid_t pid = 0;
    int r = ::posix_spawn(&pid, argvp[0], &actions, &attributes, argvp.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        SetError(r == ENOENT ? ERROR_FILE_NOT_FOUND
                 : r == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                                : ErrorOfErrno(r));
        return nullptr;
    }
    return std::make_unique<HostProcess>(NewStarted(commandLine, pid));
}

// The command lines of a batch file: "@echo off", "rem" lines, "::" labels
// and empty lines do nothing; a leading "@" only hides the echo.
std::vector<std::string> BatchLines(const std::string& host) {
    std::vector<std::string> lines;
    for (std::string line : ReadHostLines(host)) {
        while (!line.empty() && (line.back() == '\r' || IsBlank(line.back()))) line.pop_back();
        size_t b = 0;
        while (b < line.size() && (IsBlank(line[b]) || line[b] == '@')) ++b;
        std::string command = line.substr(b);
        if (command.empty() || command.rfind("::", 0) == 0) continue;
        std::string folded = Folded(command);
        if (folded == "ECHO OFF" || folded == "REM" || folded.rfind("REM ", 0) == 0 ||
            folded.rfind("REM\t", 0) == 0)
            continue;
        lines.push_back(command);
    }
    return lines;
}

std::unique_ptr<Process> RunBatch(const std::string& commandLine, const std::string& host) {
    std::vector<std::string> lines = BatchLines(host);
    if (g_batchDepth >= MAX_BATCH_DEPTH) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        SetError(ErrorOfErrno(errno));
        return nullptr;
    }
    if (pid == 0) {
        // A group of its own, which its programs join (see Spawn).
        ::setpgid(0, 0);
        ++g_batchDepth;
        for (const auto& command : lines) {
            if (auto p = Backend().CreateProcessA(command, 0)) p->Wait(INFINITE);
        }
        ::_exit(0);
    }
    // Set on both sides, so that it holds before either goes on.
    ::setpgid(pid, pid);
    return std::make_unique<HostProcess>(NewStarted(commandLine, pid));
}

// Starts a command line with hostFolder as working folder.
std::unique_ptr<Process> Start(const std::string& commandLine, const std::string& hostFolder) {
    ReapFinished();
    std::string program, rest;
    uint32_t error = 0;
    if (!FindProgram(commandLine, program, rest, error)) {
        SetError(error);
        return nullptr;
    }
    std::string host = HostPath(program);
    if (host.empty()) {
        SetError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (EndsWithNoCase(program, ".bat") || EndsWithNoCase(program, ".cmd")) return RunBatch(commandLine, host);
    return Spawn(commandLine, host, SplitCommandLine(rest), hostFolder);
}

std::string HostFolderOf(const std::string& windowsFolder, uint32_t& error) {
    WinPath p;
    HostLocation where;
    if (!Resolve(windowsFolder, p, where, error)) return {};
    struct stat st {};
    if (!where.exists || ::stat(where.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = ERROR_DIRECTORY;
        return {};
    }
    return where.host;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    size_t i = 0, n = commandLine.size();
    while (true) {
        while (i < n && IsBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(commandLine[i]))) {
            char c = commandLine[i];
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool FindProgram(const std::string& commandLine, std::string& program, std::string& rest,
                 uint32_t& error) {
    size_t i = 0;
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i < commandLine.size() && commandLine[i] == '"') {
        size_t close = commandLine.find('"', i + 1);
        std::string name = commandLine.substr(i + 1, close == std::string::npos
                                                         ? std::string::npos
                                                         : close - i - 1);
        rest = close == std::string::npos ? "" : commandLine.substr(close + 1);
        program = FindFile(name);
    } else {
        // Each blank ends a candidate; the shortest one that names a file wins.
        program.clear();
        size_t end = i;
        while (program.empty()) {
            end = commandLine.find_first_of(" \t", end + 1);
            std::string name = commandLine.substr(i, end == std::string::npos ? std::string::npos
                                                                               : end - i);
            program = FindFile(name);
            rest = end == std::string::npos ? "" : commandLine.substr(end);
            if (end == std::string::npos) break;
        }
    }
    if (program.empty()) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    return true;
}

std::unique_ptr<Process> EmulatedServices::CreateProcessA(const std::string& commandLine,
                                                          uint32_t creationFlags) {
    // The priority class and the window flags mean nothing here.
    if (RefuseWhenStopped()) return nullptr;
    // Rundll32 of an InstallHinfSection call is the machine's INF installer,
    // as for ShellExecuteA.
    std::string parameters;
    if (InfInstallerParameters(commandLine, parameters) && StartInfInstaller(parameters, Machine().currentDirectory)) {
        NoteEvent(events::KIND_PROCESS, commandLine);
        return std::make_unique<InfInstallerRun>();
    }
    uint32_t error = 0;
    std::string folder = HostFolderOf(Machine().currentDirectory, error);
    if (folder.empty()) {
        SetError(error);
        return nullptr;
    }
    std::unique_ptr<Process> started = Start(commandLine, folder);
    if (started) NoteEvent(events::KIND_PROCESS, commandLine);
    return started;
}

intptr_t EmulatedServices::ShellExecuteA(const std::string& file, const std::string& parameters,
                                         const std::string& directory, int show) {
    if (IsInfInstallerProgram(file)) {
        if (StartInfInstaller(parameters, directory)) {
            NoteEvent(events::KIND_PROCESS, file + " " + parameters);
            return SHELL_OK;
        }
        SetError(ERROR_FILE_NOT_FOUND);
        return SE_ERR_FNF;
    }
    uint32_t error = 0;
    std::string folder =
        HostFolderOf(directory.empty() ? Machine().currentDirectory : directory, error);
    if (folder.empty()) {
        SetError(error);
        return static_cast<intptr_t>(error == ERROR_PATH_NOT_FOUND ? 3 : SE_ERR_FNF);
    }
    std::string commandLine = "\"" + file + "\"";
    if (!parameters.empty()) commandLine += " " + parameters;
    // Started without waiting; the process runs on and is reaped later.
    std::unique_ptr<Process> started = Start(commandLine, folder);
    if (!started) return SE_ERR_FNF;
    NoteEvent(events::KIND_PROCESS, commandLine);
    return SHELL_OK;
}

}  // namespace qor::platform::emulated
