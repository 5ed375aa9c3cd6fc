// The copy total of an installation, measured before anything runs: what
// the CopyFile lines of a script would copy, by item line and by section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qorsetup {

struct CopyCount {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

struct CopyTotal {
    uint64_t files = 0;
    uint64_t bytes = 0;
    // What each CopyFile item line would copy (by its text, constants and
    // variables replaced), and the item lines of each section, so that the
    // lines the engine skips can be taken off the total as it skips them.
    std::map<std::string, CopyCount> byItem;
    std::map<std::string, std::vector<std::string>> sectionLines;
};

// What the CopyFile lines of a script would copy, measured before anything
// runs: constants and the given installer variables are replaced, every
// CopyFile directive reachable from [Start] (or from the given components)
// and every [FileCopy] section counts, conditions aside.
CopyTotal MeasureCopies(const std::string& scriptHostPath,
                        const std::vector<std::pair<std::string, std::string>>& variables,
                        const std::vector<std::string>& components);

}  // namespace qorsetup
