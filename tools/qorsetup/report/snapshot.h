// What a machine holds, to tell what an installation changed: the files and
// folders of the drives that lie inside the machine (C:, and any other drive
// whose folder is the machine's own), the registry, and the profile files.
// A drive that maps a host folder is left out and named: walking it could
// mean walking the host's whole file system, and the engine reports its
// changes there as host changes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorsetup {

struct FileState {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    std::string content;  // kept for profile files only (*.ini)
};

struct Snapshot {
    std::set<std::string> folders;               // Windows paths
    std::map<std::string, FileState> files;      // Windows path -> state
    // key (long root name, as exported) -> value name -> value text (.reg form)
    std::map<std::string, std::map<std::string, std::string>> registry;
    std::vector<std::string> notCompared;        // drives left out, "Z:"
};

// Takes a snapshot of the active emulated machine. Throws Failure when its
// registry cannot be read.
Snapshot TakeSnapshot();

struct RegChange {
    std::string key, name, value;
};
struct ProfileChange {
    std::string file, section, key, value;  // value empty when removed
};

struct Changes {
    std::vector<std::string> foldersMade, foldersRemoved;
    std::vector<std::string> filesCreated, filesReplaced, filesDeleted;
    std::vector<std::string> keysMade, keysRemoved;
    std::vector<RegChange> valuesWritten, valuesRemoved;
    std::vector<ProfileChange> profileEntries;
    std::vector<std::string> notCompared;  // drives left out of both snapshots, "Z:"

    // True when nothing compared changed (the drives left out say nothing).
    bool Empty() const;
};

// What changed from before to after. Files under the temporary folder and the
// uninstall logs are reported as files only, never as profile entries.
Changes Compare(const Snapshot& before, const Snapshot& after, const std::string& tempFolder);

nlohmann::json ToJson(const Changes& changes);
// Human-readable lines, indented by two blanks, grouped under headings.
std::string ToText(const Changes& changes);
// One line for each drive left out ("not compared: drive Z: (host folder)").
std::string NotComparedText(const Changes& changes);

}  // namespace qorsetup
