// What the uninstall side offers the dispatcher: replaying the entries of a
// section of the replay list (the uninstall log a replay runs) through the
// item handlers. The frame wires the uninstall side in.
#pragma once

#include <string>

#include "script/section_list.h"

namespace qor {

class SectionReplayer {
public:
    virtual ~SectionReplayer() = default;

    // Hands every entry of replaySections' section sectionName to the
    // handler of mode (a section named by an entry is replayed in its turn).
    // The AND of the results; 0 when the section is missing, the nesting is
    // full or the run is stopped; 1 when there is no replay list at all
    // (replaySections null).
    virtual int ReplayEntries(SectionList* replaySections, const std::string& sectionName, int mode) = 0;
};

}  // namespace qor
