// What the dispatcher and the commands keep between calls: the bookkeeping of
// the run being carried out (nesting, sections entered, the stop), where the
// trace stands, and the folder that a deletion's pruning never takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qor {

struct CommandState {
    int callDepth = 0;  // nesting of section calls, component measuring and replays
    // The run being carried out: how many sections it entered, whether it was
    // stopped for it, and how many RunScopes (expr/script_runner.h) are open.
    uint32_t sectionsEntered = 0;
    bool runStopped = false;
    int runNesting = 0;
    // Sections whose directives are being walked, outermost first: a section
    // is not entered again while it is on this chain.
    std::vector<int> callChain;

    // Tracing (only while the platform is Tracing): where the section walk
    // stands.
    struct TracePoint {
        int slot = -1;     // SectionTable slot, -1 outside a section walk
        size_t index = 0;  // line within the slot, the header being 0
    };
    TracePoint tracePoint;
    // A traced line: where it stands and its text.
    struct TracedLine {
        TracePoint at;
        std::string text;
    };
    // The item line whose handler runs now, while tracing; null otherwise.
    const TracedLine* tracedItem = nullptr;
    // While tracing: the line that made each registry change since the engine
    // last returned, by the value it names, so that a change lost when the
    // registry commits is told on its line.
    std::unordered_map<std::string, TracedLine> registryLines;

    // DeleteFile prunes emptied folders up to, but never including, this
    // folder (the unload sets the temporary folder). Empty: no limit.
    std::string protectedFolder;
    // While a DeleteFile directive's items run (pruneBatches > 0), the
    // folders its deletions may have emptied wait here, by depth (the count
    // of backslashes), each spelling once (folded), to be tried once when the
    // outermost such directive ends: a folder of n deleted files is then
    // tried once, not n times.
    int pruneBatches = 0;
    std::map<size_t, std::vector<std::string>> pendingPrunes;
    std::unordered_set<std::string> pendingPruneKeys;
};

}  // namespace qor
