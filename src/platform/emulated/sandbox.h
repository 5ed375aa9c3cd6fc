// The confinement of the programs that a sandboxed machine (one without the
// host drive) starts. Such a program
// - may read and run the host's system runtime: /usr, /lib, /lib32, /lib64,
//   /libx32, /bin, /sbin and /etc, and read and write /dev/null, /dev/zero,
//   /dev/full, /dev/random and /dev/urandom;
// - may read, write, make and delete anything inside the machine folder
//   (device nodes excepted);
// - may touch nothing else of the file system (Landlock);
// - has no capability, even when started by root (a user namespace of its
//   own that maps only our ids, and every capability dropped);
// - has no network: it runs in a network namespace of its own, which has only
//   a loopback device that is down; where the kernel offers it (Landlock ABI
//   4 and later), TCP binds and connects are refused as well;
// - cannot signal processes or reach abstract sockets outside its own
//   confinement (Landlock ABI 6 and later; the network namespace already
//   keeps abstract sockets apart), and cannot make a socket that could
//   connect to a host daemon's socket file, nor use io_uring (a seccomp
//   filter; socketpair stays).
// What it inherits stays: its standard error (and output) is the caller's.
// Where any part of this cannot be set up, the program is not started.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace qor::platform::emulated {

class Sandbox {
public:
    // Prepares the confinement for the programs of the machine in
    // machineFolder (a real path). Null, with the reason in words, when this
    // kernel cannot give it.
    static std::unique_ptr<Sandbox> Prepare(const std::string& machineFolder, std::string& reason);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Enters the confinement; called in the child between fork and exec, so
    // it makes async-signal-safe calls only. 0 on success, else the errno of
    // the step that failed, which step then names.
    int Enter(const char*& step) const;

private:
    Sandbox() = default;
    int ruleset_ = -1;
    std::string uidMap_, gidMap_;  // "uid uid 1": the caller's own ids, kept
};

// Starts argv (argv[0] a host path) confined in box, with envp as its
// environment and hostFolder as its working folder, its standard output on
// our standard error. The child's pid, or -1 with refused telling whether the
// confinement failed (reason then says how) or the exec itself (errno set).
pid_t SpawnConfined(const Sandbox& box, char* const argv[], char* const envp[],
                    const std::string& hostFolder, bool& refused, std::string& reason);

}  // namespace qor::platform::emulated
