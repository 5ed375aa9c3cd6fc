// The scratch machines of plan, verify and the questions about a script:
// a copy of the active machine, or a new one like it, on which nothing done
// reaches the real machine or a host folder.
#pragma once

#include <string>

namespace qorsetup {

// A scratch copy of the active machine, made active while the object lives and
// removed afterwards: the real machine stays untouched (copy-on-write where
// the file system allows). fresh: a new machine made from the active one's
// machine.ini instead of a copy, as if nothing had been installed on it.
// Throws Failure when the copy cannot be made.
class ScratchMachine {
public:
    explicit ScratchMachine(bool fresh = false);
    ~ScratchMachine();
    ScratchMachine(const ScratchMachine&) = delete;
    ScratchMachine& operator=(const ScratchMachine&) = delete;

private:
    std::string original_;
    std::string folder_;
};

}  // namespace qorsetup
