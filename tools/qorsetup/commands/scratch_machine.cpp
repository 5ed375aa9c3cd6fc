#include "commands/scratch_machine.h"

#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "commands/machine_checks.h"
#include "qortool/machine.h"
#include "terminal/signals.h"

namespace qorsetup {

namespace fs = std::filesystem;

ScratchMachine::ScratchMachine(bool fresh) : original_(qortool::MachineFolder()) {
    std::string pattern = TemporaryTemplate("scratch");
    if (!mkdtemp(pattern.data()))
        throw Failure(EXIT_ENGINE_FAILED, "cannot make a scratch folder " + pattern);
    folder_ = pattern + "/machine";
    bool made;
    if (fresh) {
        std::error_code ec;
        made = fs::create_directory(folder_, ec) &&
               fs::copy_file(original_ + "/machine.ini", folder_ + "/machine.ini", ec) &&
               qortool::CompleteMachine(folder_);
    } else {
        std::string command = "cp -a --reflink=auto -- '" + original_ + "' '" + folder_ + "'";
        made = original_.find('\'') == std::string::npos && folder_.find('\'') == std::string::npos &&
               std::system(command.c_str()) == 0;
    }
    if (!made) {
        std::error_code ec;
        fs::remove_all(pattern, ec);
        throw Failure(EXIT_ENGINE_FAILED, (fresh ? "cannot make a new machine like " : "cannot copy the machine ") +
                                              original_);
    }
    // Dry: nothing done on the copy reaches a host folder or starts a program.
    if (!qortool::MakeDryRunMachine(folder_)) {
        std::error_code ec;
        fs::remove_all(pattern, ec);
        throw Failure(EXIT_ENGINE_FAILED, "cannot make the scratch machine dry");
    }
    setenv("QOR_PREFIX", folder_.c_str(), 1);
    qortool::UseMachine(folder_);
}

ScratchMachine::~ScratchMachine() {
    setenv("QOR_PREFIX", original_.c_str(), 1);
    qortool::UseMachine(original_);
    std::error_code ec;
    fs::remove_all(fs::path(folder_).parent_path(), ec);
}

}  // namespace qorsetup
