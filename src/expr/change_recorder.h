// How a command hands the changes it makes to the uninstall side, which lies
// beside it: the frame wires the one to the other.
#pragma once

#include <string>

namespace qor {

class ChangeRecorder {
public:
    virtual ~ChangeRecorder() = default;

    // Records text (quoted when it is not yet) as an entry of kind (the
    // command that undoes the change: "DeleteFile", "DeleteReg") in the
    // in-memory uninstall log under this parse's record, and in its journal,
    // before the change is made. 1 when recorded, or at once when flags holds
    // COND_NO_UNINSTALL; 0 when there is no log list or its record is
    // unusable (nothing is recorded then).
    virtual int RecordChange(const std::string& kind, const std::string& text, int flags) = 0;

    // Queues the work copy workCopy to be put into destinationFolder by the
    // INF installer once the file it replaces is free. Nothing when no INF
    // writer is there.
    virtual void DeferCopyInPlace(const std::string& workCopy,
                                  const std::string& destinationFolder) = 0;
    // Queues path to be deleted by the INF installer. Nothing when no INF
    // writer is there.
    virtual void DeferDelete(const std::string& path) = 0;
};

}  // namespace qor
