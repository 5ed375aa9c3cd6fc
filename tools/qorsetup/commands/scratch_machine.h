// The scratch machines of plan, verify and the questions about a script:
// a copy of the active machine, or a new one like it, on which nothing done
// reaches the real machine or a host folder.
#pragma once

#include <string>

namespace qorsetup {

// A scratch copy of the active machine, made active while the object lives and
// removed afterwards: the real machine stays untouched (copy-on-write where
// the file system allows). Throws Failure when the copy cannot be made.
//
// fresh: a new machine like the active one instead of a copy, as if nothing
// had been installed on it: the same settings (machine.ini, and the drive
// links of dosdevices/ that a new machine would lack, a drive inside the
// machine made anew and empty) and the package of the script at the Windows
// path packageScript, when that lies on one of the machine's own drives: the
// script's folder is copied to the same place, with its subfolders unless it
// is a drive's root or holds the Windows folder (an installed system's
// files are no package's). Links in the package stay links; special files
// stay behind.
class ScratchMachine {
public:
    explicit ScratchMachine(bool fresh = false, const std::string& packageScript = {});
    ~ScratchMachine();
    ScratchMachine(const ScratchMachine&) = delete;
    ScratchMachine& operator=(const ScratchMachine&) = delete;

private:
    // The new machine of fresh; what went wrong, or empty.
    std::string MakeFresh(const std::string& packageScript);
    std::string original_;
    std::string folder_;
};

}  // namespace qorsetup
