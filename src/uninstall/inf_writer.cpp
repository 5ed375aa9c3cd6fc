#include "uninstall/inf_writer.h"
#include "uninstall/uninstall_log.h"

#include "platform/platform.h"
#include "script/text.h"

namespace qor {

using namespace qor::platform;

namespace {

// Positions of the skeleton's main sections.
constexpr size_t DESTINATION_DIRS = 1;
constexpr size_t SOURCE_DISKS_FILES = 3;
constexpr size_t INSTALL = 6;

const char* SuffixOf(UninstallInfWriter::ListKind kind) {
    return kind == UninstallInfWriter::ListKind::Copy ? ".COPY" : ".DEL";
}

// Where the file name of a path begins: after the last backslash or slash,
// else after the drive colon.
size_t FileNameStart(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) return slash + 1;
    size_t colon = path.find(':');
    return colon == std::string::npos ? 0 : colon + 1;
}

void AppendSection(std::string& out, const InfSection& section) {
    out += "[" + section.name + "]\r\n";
    for (const std::string& line : section.lines) {
        out += line;
        out += "\r\n";
    }
}

}  // namespace

UninstallInfWriter::UninstallInfWriter(const std::string& installSectionName)
    : installSection_(installSectionName) {
    main_ = {
        {"Version", {"signature=\"$CHICAGO$\""}},
        {"DestinationDirs", {"DefaultDestDir=11"}},
        {"SourceDisksNames", {"1=\"QOR Compatible VGA Driver Disk for Windows\",,"}},
        {"SourceDisksFiles", {}},
        {"Manufacturer", {"%Mfg%=MFG"}},
        {"MFG", {}},
        {installSection_, {}},
        {"Strings", {"Mfg=\"QOR\""}},
    };
}

InfSection* UninstallInfWriter::FindFileList(const std::string& name) {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &fileLists_[it->second];
}

std::string UninstallInfWriter::FileListSectionFor(const std::string& folder, ListKind kind) {
    std::string suffix = SuffixOf(kind);
    std::string quoted = "\"" + folder + "\"";
    // Folders that differ only in letter case share a section.
    std::string lookup = ToUpper(quoted) + '\n' + suffix;
    auto found = byFolder_.find(lookup);
    if (found != byFolder_.end()) return fileLists_[found->second].name;

    InfSection& dirs = main_[DESTINATION_DIRS];
    std::string key = "File" + std::to_string(dirs.lines.size() + 1) + suffix;
    dirs.lines.push_back(key + "=00," + quoted);
    fileLists_.push_back({key, {}});
    byFolder_.emplace(lookup, fileLists_.size() - 1);
    byName_.emplace(key, fileLists_.size() - 1);
    return key;
}

int UninstallInfWriter::AddCopyInPlace(const std::string& filePath,
                                       const std::string& destinationFolder) {
    std::string fileName = filePath.substr(FileNameStart(filePath));
    std::string key = FileListSectionFor(destinationFolder, ListKind::Copy);
    std::string line = "Copyfiles=" + key;
    main_[INSTALL].lines.push_back(line);
    installLines_.insert(ToUpper(line));
    FindFileList(key)->lines.push_back(fileName + ",,,4");
    main_[SOURCE_DISKS_FILES].lines.push_back(fileName + "=1");
    return 1;
}

int UninstallInfWriter::AddDeferredDelete(const std::string& filePath) {
    size_t start = FileNameStart(filePath);
    std::string fileName = filePath.substr(start);
    std::string folder = filePath.substr(0, start);
    std::string key = FileListSectionFor(folder, ListKind::Delete);
    std::string line = "DelFiles=" + key;
    if (installLines_.insert(ToUpper(line)).second) main_[INSTALL].lines.push_back(line);
    FindFileList(key)->lines.push_back(fileName + ",,,1");
    main_[SOURCE_DISKS_FILES].lines.push_back(fileName + "=1");
    return 1;
}

int UninstallInfWriter::WriteInfFile(const std::string& path) {
    std::string text;
    for (size_t i = 0; i + 1 < main_.size(); ++i) {
        AppendSection(text, main_[i]);
        text += "\r\n";
    }
    for (const InfSection& section : fileLists_) {
        AppendSection(text, section);
        text += "\r\n";
    }
    AppendSection(text, main_.back());

    // Written beside and renamed into place: the installer must never be
    // handed half a list of files.
    return ReplaceFileText(path, text, false) ? 1 : 0;
}

}  // namespace qor
