#include "common/paths.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "commands.h"
#include "qortool/machine.h"

namespace qorsetup {

namespace fs = std::filesystem;

bool LooksLikeWindowsPath(const std::string& p) {
    return (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') ||
           p.rfind("\\\\", 0) == 0;
}

std::string NotARegularFile(const std::string& hostPath) {
    struct stat st {};
    if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    const char* kind = S_ISFIFO(st.st_mode)                         ? "a FIFO (named pipe)"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "a special file";
    return std::string("is ") + kind + ", not a regular file: the engine reads only regular files";
}

void RequireFile(const std::string& windowsPath, const std::string& given) {
    qortool::PathKind kind = qortool::KindOfPath(windowsPath);
    if (kind == qortool::PathKind::MISSING)
        throw Failure(EXIT_ENGINE_FAILED, given + ": no such file");
    if (kind == qortool::PathKind::FOLDER)
        throw Failure(EXIT_ENGINE_FAILED, given + ": is a folder, not a file");
    if (std::string why = NotARegularFile(qortool::HostPath(windowsPath)); !why.empty())
        throw Failure(EXIT_ENGINE_FAILED, given + ": " + why);
}

std::string FolderOf(const std::string& windowsPath) {
    size_t slash = windowsPath.rfind('\\');
    return slash == std::string::npos ? std::string() : windowsPath.substr(0, slash);
}

std::string ToWindowsPath(const std::string& path) {
    if (LooksLikeWindowsPath(path)) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    std::string win = qortool::WindowsPathOf(abs.lexically_normal().string());
    if (win.empty())
        throw Failure(EXIT_ENGINE_FAILED,
                      path + ": not reachable from the machine (no host drive); give a Windows path");
    return win;
}

}  // namespace qorsetup
