// Landlock and a network namespace, set up without any library: the ruleset
// is built in the caller, the child only enters it before its exec.
#include "platform/emulated/sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/socket.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qor::platform::emulated {

namespace {

// The kernel's Landlock interface (linux/landlock.h), spelled out here so that
// the build does not depend on how new the installed headers are.
constexpr uint32_t CREATE_RULESET_VERSION = 1u << 0;
constexpr int RULE_PATH_BENEATH = 1;

constexpr uint64_t FS_EXECUTE = 1ull << 0;
constexpr uint64_t FS_WRITE_FILE = 1ull << 1;
constexpr uint64_t FS_READ_FILE = 1ull << 2;
constexpr uint64_t FS_READ_DIR = 1ull << 3;
constexpr uint64_t FS_MAKE_CHAR = 1ull << 6;
constexpr uint64_t FS_MAKE_BLOCK = 1ull << 11;
constexpr uint64_t FS_TRUNCATE = 1ull << 14;  // ABI 3
constexpr uint64_t FS_IOCTL_DEV = 1ull << 15; // ABI 5
constexpr uint64_t NET_BIND_TCP = 1ull << 0;  // ABI 4
constexpr uint64_t NET_CONNECT_TCP = 1ull << 1;
constexpr uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ull << 0;  // ABI 6
constexpr uint64_t SCOPE_SIGNAL = 1ull << 1;

struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
    uint64_t allowedAccess;
    int32_t parentFd;
};

// Every file-system right this ABI knows: all of them are handled, so that
// whatever no rule allows is refused.
uint64_t HandledFs(int abi) {
    uint64_t rights = (1ull << 13) - 1;  // ABI 1: execute ... make_sym
    if (abi >= 2) rights |= 1ull << 13;  // refer
    if (abi >= 3) rights |= FS_TRUNCATE;
    if (abi >= 5) rights |= FS_IOCTL_DEV;
    return rights;
}

// The rights of a file (no folder) that a rule may give.
uint64_t FileRights(uint64_t rights) {
    return rights & (FS_EXECUTE | FS_WRITE_FILE | FS_READ_FILE | FS_TRUNCATE | FS_IOCTL_DEV);
}

// Allows rights beneath path; a path this host does not have is no error.
bool Allow(int ruleset, const char* path, uint64_t rights, std::string& reason) {
    int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        reason = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = std::string("cannot read ") + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    PathBeneathAttr rule{S_ISDIR(st.st_mode) ? rights : FileRights(rights), fd};
    long r = ::syscall(SYS_landlock_add_rule, ruleset, RULE_PATH_BENEATH, &rule, 0);
    int error = errno;
    ::close(fd);
    if (r != 0) {
        reason = std::string("Landlock refused a rule for ") + path + ": " + std::strerror(error);
        return false;
    }
    return true;
}

#if defined(__x86_64__)
// What Landlock does not govern, a filter refuses, to 64-bit, x32 and 32-bit
// programs alike: socket(AF_UNIX, ...), since connecting to a socket that has
// a path (a host daemon's, /run/...) is no file access; io_uring, whose
// operations make and connect sockets without those calls; socketcall, the
// 32-bit way to all of them; and the terminal ioctls that type into or drive
// the caller's terminal (TIOCSTI, TIOCLINUX) through the standard error the
// program inherits. Pairs of connected sockets (socketpair) stay.
constexpr uint32_t X32 = 0x40000000;
constexpr uint32_t DENY = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
constexpr uint32_t TIOCSTI_CODE = 0x5412;
constexpr uint32_t TIOCLINUX_CODE = 0x541C;
const sock_filter SOCKET_FILTER[] = {
    /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
    /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 41, 13, 0),         // socket
    /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 41 | X32, 12, 0),
    /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 425, 16, 0),        // io_uring_setup
    /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 425 | X32, 15, 0),
    /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 16, 11, 0),         // ioctl
    /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 514 | X32, 10, 0),
    /* 9 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 5),
    /* 11 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    /* 12 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 102, 9, 0),       // socketcall
    /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 425, 8, 0),       // io_uring_setup
    /* 14 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 359, 2, 0),       // socket
    /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 54, 3, 0),        // ioctl
    /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    /* 17 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    /* 18 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 3, 4),
    /* 19 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
    /* 20 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI_CODE, 1, 0),
    /* 21 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX_CODE, 0, 1),
    /* 22 */ BPF_STMT(BPF_RET | BPF_K, DENY),
    /* 23 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};
#endif

// Leaves the process no capability, now or after its exec, even as uid 0
// (root's capabilities would reach past Landlock: loading a kernel module,
// raw I/O ports, the clock, rebooting). Async-signal-safe.
int DropCapabilities() {
    if (::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                       SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED,
                0, 0, 0) != 0)
        return errno;
    for (int cap = 0; cap <= 63; ++cap)
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) return errno;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capset, &header, data) != 0) return errno;
    return 0;
}

// Writes text to a file of /proc/self; async-signal-safe.
int WriteProcFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ssize_t n = ::write(fd, text.data(), text.size());
    int error = n == static_cast<ssize_t>(text.size()) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return error;
}

struct ChildReport {
    int confinement;  // 1 when entering the confinement failed, 0 for the exec
    int error;
    char step[64];
};

}  // namespace

std::unique_ptr<Sandbox> Sandbox::Prepare(const std::string& machineFolder, std::string& reason) {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CREATE_RULESET_VERSION);
    if (abi < 1) {
        reason = std::string("the kernel offers no Landlock (") + std::strerror(errno) + ")";
        return nullptr;
    }
    RulesetAttr attr{HandledFs(int(abi)), 0, 0};
    size_t size = sizeof attr.handledAccessFs;
    if (abi >= 4) {
        attr.handledAccessNet = NET_BIND_TCP | NET_CONNECT_TCP;  // no rule allows any port
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
        size = sizeof attr;
    }
    int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0) {
        reason = std::string("Landlock refused a ruleset: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Sandbox> box(new Sandbox);
    box->ruleset_ = ruleset;
    const uint64_t all = attr.handledAccessFs;
    // Everything in the machine folder but making device nodes (a node of
    // the host's disk would be the whole disk).
    const uint64_t machine = all & ~(FS_MAKE_CHAR | FS_MAKE_BLOCK);
    const uint64_t read = FS_EXECUTE | FS_READ_FILE | FS_READ_DIR;
    const uint64_t device = FS_READ_FILE | FS_WRITE_FILE | (all & (FS_TRUNCATE | FS_IOCTL_DEV));
    for (const char* runtime : {"/usr", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/etc"})
        if (!Allow(ruleset, runtime, read, reason)) return nullptr;
    for (const char* dev : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"})
        if (!Allow(ruleset, dev, device, reason)) return nullptr;
    if (!Allow(ruleset, machineFolder.c_str(), machine, reason)) return nullptr;
    box->uidMap_ = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
    box->gidMap_ = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
    return box;
}

Sandbox::~Sandbox() {
    if (ruleset_ >= 0) ::close(ruleset_);
}

int Sandbox::Enter(const char*& step) const {
    // A network namespace of its own, inside a user namespace that maps our
    // own ids only, so that no capability the program has counts outside;
    // root on a system without user namespaces gets the network namespace
    // alone (its capabilities go below either way).
    step = "a user and network namespace";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        step = "the user namespace's id maps";
        if (int e = WriteProcFile("/proc/self/uid_map", uidMap_)) return e;
        if (int e = WriteProcFile("/proc/self/setgroups", "deny")) return e;
        if (int e = WriteProcFile("/proc/self/gid_map", gidMap_)) return e;
    } else {
        if (::geteuid() != 0) return errno;
        step = "a network namespace";
        if (::unshare(CLONE_NEWNET) != 0) return errno;
    }
    step = "dropping the capabilities";
    if (int e = DropCapabilities()) return e;
    step = "no new privileges";
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    step = "the Landlock confinement";
    if (::syscall(SYS_landlock_restrict_self, ruleset_, 0) != 0) return errno;
#if defined(__x86_64__)
    step = "the socket filter";
    sock_fprog program{static_cast<unsigned short>(sizeof SOCKET_FILTER / sizeof SOCKET_FILTER[0]),
                       const_cast<sock_filter*>(SOCKET_FILTER)};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return errno;
#endif
    return 0;
}

pid_t SpawnConfined(const Sandbox& box, char* const argv[], char* const envp[],
                    const std::string& hostFolder, bool& refused, std::string& reason) {
    refused = false;
    // The child tells through a pipe that closes at a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        refused = true;
        reason = std::string("no pipe: ") + std::strerror(errno);
        return -1;
    }
    const char* folder = hostFolder.c_str();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ChildReport r{};
        const char* step = "";
        r.error = box.Enter(step);
        if (r.error) {
            r.confinement = 1;
            size_t n = std::strlen(step);
            if (n >= sizeof r.step) n = sizeof r.step - 1;
            std::memcpy(r.step, step, n);
        } else if (::chdir(folder) != 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            r.error = errno;
        } else {
            ::execve(argv[0], argv, envp);
            r.error = errno;
        }
        ssize_t ignored = ::write(report[1], &r, sizeof r);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        int error = errno;
        ::close(report[0]);
        errno = error;
        return -1;
    }
    ChildReport r{};
    ssize_t n;
    while ((n = ::read(report[0], &r, sizeof r)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n <= 0) return pid;  // the exec closed the pipe: the program runs
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (r.confinement) {
        refused = true;
        reason = std::string(r.step) + ": " + std::strerror(r.error);
        return -1;
    }
    errno = r.error;
    return -1;
}

}  // namespace qor::platform::emulated
