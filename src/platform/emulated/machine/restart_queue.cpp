// The restart queue is a file in the machine folder, one operation a line.
// It is only ever appended to or replaced whole (a new file renamed over
// it), and both happen under the lock of a file beside it: a lock on the
// queue itself would stay with the replaced file, and a process killed
// while the queue is rewritten must leave the old queue or the new one,
// never a torn one.
#include "platform/emulated/machine/restart_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/emulated/files/file_util.h"
#include "platform/emulated/files/host_text.h"
#include "platform/emulated/machine/machine.h"

namespace qor::platform::emulated {

namespace {

std::string QueuePath() { return MachineFolder() + "/restart_queue.txt"; }
std::string QueueLockPath() { return MachineFolder() + "/restart_queue.lock"; }

// Takes the queue's lock, exclusively; it ends when the descriptor (-1 when
// the lock file cannot be opened, a link in its place included) is closed.
int LockQueue() {
    int fd = ::open(QueueLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, OWN_FILE_MODE);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

// Opens the queue, not through a link and never blocking on something else
// in its place; -1 unless it is a regular file. st gets its fstat.
int OpenQueue(int flags, struct stat& st) {
    int fd = ::open(QueuePath().c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, OWN_FILE_MODE);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Appends one line to the queue, under its lock, unless the queue holds
// that operation already: a restart carries each out once.
void Queue(const std::string& line) {
    FileDescriptor lock(LockQueue());
    if (lock.Get() < 0) return;
    struct stat st {};
    FileDescriptor fd(OpenQueue(O_RDWR | O_CREAT | O_APPEND, st));
    if (fd.Get() < 0) return;
    std::string queued = "\n";
    if (!ReadRest(fd.Get(), queued) || queued.find("\n" + line + "\n") != std::string::npos) return;
    // An append cut short by a kill left a line without its end: the new
    // line must not run on from it.
    std::string text = queued.back() == '\n' ? line + "\n" : "\n" + line + "\n";
    if (WriteAll(fd.Get(), text)) ::fdatasync(fd.Get());
}

}  // namespace

void QueueDelete(const std::string& target) { Queue("DELETE\t" + target); }

void QueueMove(const std::string& staged, const std::string& target) { Queue("MOVE\t" + staged + "\t" + target); }

void QueueCopy(const std::string& source, const std::string& target) { Queue("COPY\t" + source + "\t" + target); }

bool DeleteReplacingReadOnly(Services& os, const std::string& path, uint32_t& error) {
    if (os.DeleteFileA(path)) return true;
    error = os.GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        // Read-only files go too, as the system's installer removes them.
        uint32_t attributes = os.GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            os.SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
            if (os.DeleteFileA(path)) return true;
            error = os.GetLastError();
        }
    }
    return false;
}

bool CopyReplacingReadOnly(Services& os, const std::string& from, const std::string& to, uint32_t& error) {
    if (os.CopyFileA(from, to, false)) return true;
    error = os.GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        uint32_t attributes = os.GetFileAttributesA(to);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            os.SetFileAttributesA(to, FILE_ATTRIBUTE_NORMAL)) {
            if (os.CopyFileA(from, to, false)) return true;
            error = os.GetLastError();
        }
    }
    return false;
}

int RunRestartQueue() { return int(RestartMachine().done.size()); }

RestartOutcome RestartMachine() {
    RestartOutcome outcome;
    FileDescriptor lock(LockQueue());
    if (lock.Get() < 0) return outcome;
    struct stat st {};
    std::string text;
    {
        FileDescriptor fd(OpenQueue(O_RDONLY, st));
        if (fd.Get() < 0 || !ReadRest(fd.Get(), text)) return outcome;
    }

    Services& os = Active();
    std::string remaining;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        bool ok = false;
        uint32_t error = ERROR_SUCCESS;
        if (parts[0] == "DELETE" && parts.size() == 2) {
            ok = DeleteReplacingReadOnly(os, parts[1], error);
        } else if (parts[0] == "MOVE" && parts.size() == 3) {
            uint32_t attributes = os.GetFileAttributesA(parts[2]);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
                os.SetFileAttributesA(parts[2], attributes & ~FILE_ATTRIBUTE_READONLY);
            ok = os.MoveFileExA(parts[1], parts[2], MOVEFILE_REPLACE_EXISTING);
            if (!ok) error = os.GetLastError();
        } else if (parts[0] == "COPY" && parts.size() == 3) {
            ok = CopyReplacingReadOnly(os, parts[1], parts[2], error);
        } else {
            continue;  // not ours: dropped
        }
        RestartOperation op{parts[0] == "DELETE" ? "delete" : "copy", parts.back(), ok ? 0 : error};
        if (ok || (error == ERROR_FILE_NOT_FOUND && op.what == "delete")) {
            // A file gone already is as good as deleted.
            op.error = 0;
            outcome.done.push_back(op);
        } else if (error == ERROR_SHARING_VIOLATION) {
            // Still held: it waits for the next restart.
            remaining += line + "\n";
            outcome.waiting.push_back(op);
        } else {
            outcome.failed.push_back(op);
        }
    }

    // An emptied queue stays, as an empty file, as it always has. When the
    // new queue cannot be put in place the old one stays whole, and the next
    // restart tries again what this one carried out.
    if (remaining != text)
        ReplaceHostFile(MachineFolder(), QueuePath(), st.st_mode & 0777,
                        [&remaining](int fd) { return WriteAll(fd, remaining); }, true);
    return outcome;
}

}  // namespace qor::platform::emulated
