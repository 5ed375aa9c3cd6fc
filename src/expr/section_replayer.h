// What the uninstall side offers the dispatcher: replaying the entries of a
// section of the uninstall log (or of the script's own ReplaySections) through
// the item handlers. The frame wires the uninstall log in.
#pragma once

#include <string>

namespace qor {

class SectionReplayer {
public:
    virtual ~SectionReplayer() = default;

    // Hands every entry of the replay list's section sectionName to the
    // handler of mode (a section named by an entry is replayed in its turn).
    // The AND of the results; 0 when the section is missing, the nesting is
    // full or the run is stopped; 1 when there is no replay list at all.
    virtual int ReplayEntries(const std::string& sectionName, int mode) = 0;
};

}  // namespace qor
