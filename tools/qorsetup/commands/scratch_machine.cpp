#include "commands/scratch_machine.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "common/paths.h"
#include "qortool/machine.h"
#include "terminal/signals.h"

namespace qorsetup {

namespace fs = std::filesystem;

namespace {

// True when path is folder or lies beneath it (both without links).
bool Within(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// The drive links of dosdevices/ in from that the machine in to lacks, made
// the same there; a link that leads into the new machine gets its folder,
// empty, as a new drive has it.
std::string CopyDriveLinks(const std::string& from, const std::string& to) {
    std::error_code ec;
    const fs::path machine = fs::path(to).lexically_normal();
    for (fs::directory_iterator it(from + "/dosdevices", ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const fs::path link = machine / "dosdevices" / it->path().filename();
        if (fs::symlink_status(link, ec).type() != fs::file_type::not_found) continue;
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) return "cannot read the drive link " + it->path().string();
        const fs::path lands = (link.parent_path() / target).lexically_normal();
        if (target.is_relative() && Within(lands, machine)) fs::create_directories(lands, ec);
        if (!ec) fs::create_directory_symlink(target, link, ec);
        if (ec) return "cannot make the drive link " + link.string() + ": " + ec.message();
    }
    return {};
}

// Copies the folder from to to: links as links, regular files, and the
// subfolders unless filesOnly; special files stay behind.
std::string CopyPackage(const fs::path& from, const fs::path& to, bool filesOnly) {
    std::error_code ec;
    fs::create_directories(to, ec);
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        switch (it->symlink_status(ec).type()) {
        case fs::file_type::symlink: fs::copy_symlink(it->path(), target, ec); break;
        case fs::file_type::regular: fs::copy_file(it->path(), target, ec); break;
        case fs::file_type::directory:
            if (filesOnly)
                it.disable_recursion_pending();
            else
                fs::create_directory(target, it->path(), ec);
            break;
        default: break;
        }
        if (ec) return "cannot copy " + it->path().string() + ": " + ec.message();
    }
    return ec ? "cannot read " + from.string() + ": " + ec.message() : std::string();
}

// The canonical host path of a Windows path on the active machine, or empty.
fs::path CanonicalHost(const std::string& windowsPath) {
    const std::string host = qortool::HostPath(windowsPath);
    std::error_code ec;
    fs::path canonical = host.empty() ? fs::path() : fs::canonical(host, ec);
    return ec ? fs::path() : canonical;
}

// The package of the script at packageScript (a Windows path on the active
// machine, whose host folder is original), copied into the machine in fresh
// at the same place when it lies on one of the machine's own drives.
std::string CarryPackage(const std::string& original, const std::string& fresh, const std::string& packageScript) {
    const std::string folder = FolderOf(packageScript);
    if (folder.size() < 2) return {};
    const fs::path source = CanonicalHost(folder);
    std::error_code ec;
    const fs::path machine = fs::canonical(original, ec);
    // A script on a drive that maps a host folder is reached from the new
    // machine as from the original: nothing to carry. A missing one is
    // said by the command that loads it.
    if (ec || source.empty() || !Within(source, machine)) return {};
    const fs::path windows = CanonicalHost(qortool::WindowsFolder());
    const bool filesOnly = source == CanonicalHost(folder.substr(0, 2) + "\\") ||
                           (!windows.empty() && Within(windows, source));
    std::string error = CopyPackage(source, fs::path(fresh) / source.lexically_relative(machine), filesOnly);
    return error.empty() ? error : "cannot carry the package " + folder + " into the new machine: " + error;
}

}  // namespace

ScratchMachine::ScratchMachine(bool fresh, const std::string& packageScript) : original_(qortool::MachineFolder()) {
    std::string pattern = TemporaryTemplate("scratch");
    if (!mkdtemp(pattern.data()))
        throw Failure(EXIT_ENGINE_FAILED, "cannot make a scratch folder " + pattern);
    folder_ = pattern + "/machine";
    std::string error;
    if (fresh) {
        error = MakeFresh(packageScript);
    } else {
        std::string command = "cp -a --reflink=auto -- '" + original_ + "' '" + folder_ + "'";
        if (original_.find('\'') != std::string::npos || folder_.find('\'') != std::string::npos ||
            std::system(command.c_str()) != 0)
            error = "cannot copy the machine " + original_;
    }
    // Dry: nothing done on the copy reaches a host folder or starts a program.
    if (error.empty() && !qortool::MakeDryRunMachine(folder_)) error = "cannot make the scratch machine dry";
    if (!error.empty()) {
        std::error_code ec;
        fs::remove_all(pattern, ec);
        throw Failure(EXIT_ENGINE_FAILED, error);
    }
    setenv("QOR_PREFIX", folder_.c_str(), 1);
    qortool::UseMachine(folder_);
}

// Made while the original is still the active machine: the package's paths
// are the original's.
std::string ScratchMachine::MakeFresh(const std::string& packageScript) {
    std::error_code ec;
    if (!fs::create_directory(folder_, ec) ||
        !fs::copy_file(original_ + "/machine.ini", folder_ + "/machine.ini", ec) || !qortool::CompleteMachine(folder_))
        return "cannot make a new machine like " + original_;
    std::string error = CopyDriveLinks(original_, folder_);
    if (error.empty() && !packageScript.empty()) error = CarryPackage(original_, folder_, packageScript);
    return error;
}

ScratchMachine::~ScratchMachine() {
    setenv("QOR_PREFIX", original_.c_str(), 1);
    qortool::UseMachine(original_);
    std::error_code ec;
    fs::remove_all(fs::path(folder_).parent_path(), ec);
}

}  // namespace qorsetup
