#include "matrix/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "common/paths.h"

namespace qorsetup::matrix {

namespace fs = std::filesystem;

namespace {

fs::path FolderOf(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

}  // namespace

void RequireWritableReport(const std::string& path) {
    std::error_code ec;
    const fs::path folder = FolderOf(path);
    std::string why = fs::is_directory(path, ec)           ? "is a folder"
                      : !fs::is_directory(folder, ec)      ? "no folder " + folder.string()
                      : ::access(folder.c_str(), W_OK) != 0 ? std::strerror(errno)
                                                            : "";
    if (!why.empty()) throw Failure(EXIT_ENGINE_FAILED, path + ": cannot write the report: " + why);
}

void WriteReportFile(const std::string& path, const std::string& text) {
    fs::path target(path);
    fs::path folder = FolderOf(target);
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) throw Failure(EXIT_ENGINE_FAILED, path + ": cannot write the report: " + std::strerror(errno));
    ::fchmod(fd, 0644);
    size_t done = 0;
    int error = 0;
    while (done < text.size() && !error) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else done += size_t(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        throw Failure(EXIT_ENGINE_FAILED, path + ": cannot write the report: " + std::strerror(error));
    }
}

std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
                    out += "\xEF\xBF\xBD";
                else
                    out += ch;
        }
    }
    return out;
}

}  // namespace qorsetup::matrix
