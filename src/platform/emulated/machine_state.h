// The state of the active emulated machine, shared by the backend's parts.
#pragma once

#include <memory>
#include <string>

#include "platform/emulated/host_paths.h"
#include "platform/emulated/machine.h"

namespace qor::platform::emulated {

class RegistryStore;

struct MachineState {
    std::string folder;          // host folder of the machine
    MachineSettings settings;
    DriveTable drives;           // host roots (real paths) of the mapped drives
    std::string currentDirectory;  // normalised Windows path
    FolderIndex index;
    std::unique_ptr<RegistryStore> registry;  // opened on first use
    ~MachineState();
};

// The active machine, set up from MachineFolder() on first use.
MachineState& Machine();
// The registry of the active machine, opened on first use; a registry that
// cannot be used answers every call with its failure code.
RegistryStore* MachineRegistry();

// Windows folders of the machine (normalised, no final backslash).
std::string WindowsFolderOf(const MachineSettings& settings);
std::string SystemFolderOf(const MachineSettings& settings);
std::string TempFolderOf(const MachineSettings& settings);

// Parses a Windows path against the current directory and finds it on the
// host; false with the Win32 error when the path is bad or its drive unknown.
bool Resolve(const std::string& windowsPath, WinPath& path, HostLocation& where,
             uint32_t& error);

// Appends a line to the machine's ui.log (defined with the windows).
void AppendUiLog(const std::string& line);
// Tells the user: the line goes to standard error and to ui.log.
void ShowNotice(const std::string& line);

// Forgets what the profile service parsed (defined beside it).
void DropProfileCache();

}  // namespace qor::platform::emulated
