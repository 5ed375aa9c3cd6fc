// Collects files that must be copied in place or deleted later because they
// are in use, and writes them as an INF file for the system's INF installer.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qor {

struct InfSection {
    std::string name;
    std::vector<std::string> lines;
};

class UninstallInfWriter {
public:
    enum class ListKind { Copy, Delete };

    // Builds the skeleton for the install section name ("InfExecute_" + name).
    explicit UninstallInfWriter(const std::string& installSectionName);

    // Name of the file-list section for folder and kind, made when needed.
    std::string FileListSectionFor(const std::string& folder, ListKind kind);
    int AddCopyInPlace(const std::string& filePath, const std::string& destinationFolder);
    int AddDeferredDelete(const std::string& filePath);
    // 1 when written whole; 0 when it cannot be, and then an earlier file of
    // that name stays as it was.
    int WriteInfFile(const std::string& path);

    const std::vector<InfSection>& MainSections() const { return main_; }
    const std::vector<InfSection>& FileListSections() const { return fileLists_; }

private:
    InfSection* FindMain(const std::string& name);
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
