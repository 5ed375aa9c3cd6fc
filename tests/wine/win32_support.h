// Helpers of the Windows-only tests: fresh folders on drive C:, and child
// processes of the test program itself (started in one of the modes that
// win32_main.cpp serves).
#pragma once

#include <memory>
#include <string>

namespace qorwin {

// The test program's own path.
std::string SelfPath();

// C:\qorwin\<name>, emptied and made afresh.
std::string FreshFolder(const std::string& name);
// Removes a file or a folder with everything in it (read-only ones too).
void RemoveTree(const std::string& path);
bool WriteBytes(const std::string& path, const std::string& bytes);
// Empty optional-like answer: ok false when the file cannot be read.
bool ReadBytes(const std::string& path, std::string& bytes);

// A file held open by another process, readable by others but not writable
// or deletable (as a loaded driver); let go when the object dies.
class HeldOpen {
public:
    virtual ~HeldOpen() = default;
};
std::unique_ptr<HeldOpen> HoldOpen(const std::string& path);

// The child modes.
constexpr const char* CHILD_HOLD = "--child-hold";    // <event> <path>
constexpr const char* CHILD_ARGS = "--child-args";    // <out file> <arguments...>: exits 7
constexpr const char* CHILD_SLEEP = "--child-sleep";  // <ms>
// Runs a child mode when the program was started in one; else returns.
void RunChildModeIfAsked(int argc, char** argv);

}  // namespace qorwin
