// The tables' machine on Linux: a fresh emulated machine per folder.
#include "windows_behaviour.h"

namespace qortest {

struct ScratchFolder::Machine {
    TestMachine tm;
};

Backend ThisBackend() { return Backend::Emulated; }

ScratchFolder::ScratchFolder() : machine_(std::make_unique<Machine>()), path_("C:\\qorscratch") {
    machine_->tm.MakeDirectory(path_);
}

ScratchFolder::~ScratchFolder() = default;

std::unique_ptr<InUse> ScratchFolder::HoldInUse(const std::string& path) {
    return machine_->tm.HoldInUse(path);
}

}  // namespace qortest
