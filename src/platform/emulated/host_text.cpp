/*
 * Moves whole texts between host files and memory through raw descriptors. The loops that read to
 * the end and write everything carry the other functions: reading a file opens and checks it, then
 * drains it, and splitting works on the text gained. Replacement fills a temporary through the
 * caller's function and renames it into place. Failures travel as false plus errno, so cleanup
 * must not disturb errno.
 */
#include "platform/emulated/host_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/emulated/file_util.h"
#include "platform/emulated/host_paths.h"
#include "platform/emulated/sweep.h"
#include "platform/platform.h"

namespace qor::platform::emulated {

bool ReadRest(int fd, std::string& text) {
    char buffer[READ_CHUNK_BYTES];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal before any byte arrived is no failure; the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, size_t(n));
    }
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // In calls of 1 MiB: one call for a large text is several times
        // slower (the pages the kernel clears for it leave the cache before
        // the bytes reach them).
        const size_t chunk = std::min<size_t>(text.size() - done, size_t(1) << 20);
        ssize_t n = ::write(fd, text.data() + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so the caller would see a stale one.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        // A write may take less than asked; the next turn continues after the bytes taken. 2.5 MiB
        // needs at least three calls.
        done += size_t(n);
    }
    return true;
}

bool ReadHostFile(const std::string& host, std::string& text, struct stat& st) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    FileDescriptor guard(fd);
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return false;
    }
    // Sized once by what fstat says; a file that grows meanwhile is read
    // whole all the same.
    text.clear();
    text.reserve(size_t(st.st_size));
    return ReadRest(fd, text);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    ForEachLine(text, [&](size_t from, size_t to, size_t) { lines.push_back(text.substr(from, to - from)); });
    return lines;
}

std::vector<std::string> ReadHostLines(const std::string& host) {
    std::string text;
    struct stat st {};
    // A read that fails midway drops the partial text too.
    if (!ReadHostFile(host, text, st)) return {};
    return Lines(text);
}

bool ReplaceHostFile(const std::string& folder, const std::string& target, mode_t mode,
                     const std::function<bool(int fd)>& fill, bool durable) {
    // In the target's own folder, because rename cannot cross file systems. mkostemp overwrites
    // the X's, so temp then holds the real name.
    std::string temp = HostJoin(folder, ".qor-copy-XXXXXX");
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    HoldTemporary(fd);
    bool ok = fill(fd);
    // Saved now, since the close and unlink below may change errno.
    int error = errno;
    // mkostemp creates the file as 0600.
    if (ok) ::fchmod(fd, mode);
    if (ok && durable && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
        if (durable) {
            int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
        return true;
    }
    // Still ok here means the rename itself failed.
    if (ok) error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
}

mode_t NewFileMode() {
    // The umask can only be read by setting it, hence the second call. A mask of 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace qor::platform::emulated
