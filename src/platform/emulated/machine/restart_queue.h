// The queue of what waits for the machine's next restart: the deletions and
// copies the INF installer could not carry out because a file was in use,
// kept in the machine folder, and the restart that carries them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qor::platform::emulated {

// Queue an operation for the next restart, once: a queue that holds it
// already is left as it is. Nothing is queued when the queue cannot be
// opened (a link or something else planted in its place included).
void QueueDelete(const std::string& target);
// The staged file (a new one waiting beside target) replaces target.
void QueueMove(const std::string& staged, const std::string& target);
void QueueCopy(const std::string& source, const std::string& target);

// Delete and copy as the system's installer does them, now: a read-only
// target goes too. False with error set to the Win32 code of the failure.
bool DeleteReplacingReadOnly(Services& os, const std::string& path, uint32_t& error);
bool CopyReplacingReadOnly(Services& os, const std::string& from, const std::string& to, uint32_t& error);

// One operation of the restart queue, as a report names it.
struct RestartOperation {
    std::string what;    // "delete", "copy"
    std::string target;  // the file it is for
    uint32_t error = 0;  // why it was not carried out; 0 when it was
};

// What a restart did: carried out, still held (queued again), or not
// possible for another reason (dropped from the queue).
struct RestartOutcome {
    std::vector<RestartOperation> done, waiting, failed;
};

// Carries out what was queued for the next restart (files that were in use).
RestartOutcome RestartMachine();
// The same; gives the number of operations carried out.
int RunRestartQueue();

}  // namespace qor::platform::emulated
