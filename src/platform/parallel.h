// Work shared among the processors, for the few jobs large enough to gain
// from it (the text of a large script). A job is cut into parts that touch
// no common state but what they only read; where the build has no threads,
// every part runs on the caller's, one after another.
#pragma once

#include <cstddef>
#include <functional>

namespace qor::platform {

// How many parts at once are worth a job: the processors this process may
// run on, at most 8; 1 where there are no threads.
size_t ParallelParts();
// How many parts a job over bytes of text is worth: ParallelParts(), but no
// part under 1 MiB, below which a thread costs more than it saves. 0 or 1:
// the job is done on the caller's thread alone.
size_t PartsFor(size_t bytes);
// Runs work(0), ..., work(parts - 1) and returns once all have returned.
// Part 0 runs on the calling thread, the others on threads of their own
// where the system gives them (else on the caller's), so only part 0 may
// use the platform's services. When parts throw, the first one's exception
// is thrown again once every part has returned.
void RunParts(size_t parts, const std::function<void(size_t)>& work);

}  // namespace qor::platform
