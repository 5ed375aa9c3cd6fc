// Collects files that must be copied in place or deleted later because they
// are in use, and writes them as an INF file for the system's INF installer.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qor {

// A section of the INF file being written: its name (without brackets) and
// its lines in order.
struct InfSection {
    std::string name;
    std::vector<std::string> lines;
};

class UninstallInfWriter {
public:
    enum class ListKind { Copy, Delete };

    // Builds the skeleton for the install section name ("InfExecute_" + name).
    explicit UninstallInfWriter(const std::string& installSectionName);

    // Name of the file-list section for folder and kind ("File<n>.COPY" or
    // "File<n>.DEL"), made with its DestinationDirs line when the folder
    // (compared ignoring letter case) has none of that kind yet.
    std::string FileListSectionFor(const std::string& folder, ListKind kind);
    // Queues the file filePath names to be copied into destinationFolder:
    // a CopyFiles line in the install section (every time), the file in the
    // folder's copy list and in SourceDisksFiles. Always 1.
    int AddCopyInPlace(const std::string& filePath, const std::string& destinationFolder);
    // Queues filePath to be deleted: a DelFiles line for its folder's list
    // (once per list), the file in that list and in SourceDisksFiles.
    // Always 1.
    int AddDeferredDelete(const std::string& filePath);
    // 1 when written whole; 0 when it cannot be, and then an earlier file of
    // that name stays as it was.
    int WriteInfFile(const std::string& path);

    const std::vector<InfSection>& MainSections() const { return main_; }
    const std::vector<InfSection>& FileListSections() const { return fileLists_; }

private:
    InfSection* FindFileList(const std::string& name);

    std::vector<InfSection> main_;
    std::vector<InfSection> fileLists_;
    std::string installSection_;
    // Indexes, so that every add is a lookup: the file-list section of each
    // folder (upper case) and suffix, file-list sections by name, and the
    // install section's lines in upper case (the DelFiles duplicate test).
    std::unordered_map<std::string, size_t> byFolder_;
    std::unordered_map<std::string, size_t> byName_;
    std::unordered_set<std::string> installLines_;
};

}  // namespace qor
