// The emulated Windows machine: a folder on the host that holds drive C:,
// the drive links, the settings (machine.ini) and the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::platform::emulated {

// The settings of a machine, as machine.ini [Machine] holds them.
struct MachineSettings {
    std::string os = "QOR_WinXP";          // OS=, one of the system names
    std::optional<uint32_t> osFlags;       // OSFlags=, the flag word outright
    std::optional<bool> is64Bit;           // Is64Bit=, else as the OS name says
    bool multiMonitor = false;             // MultiMonitor=
    int colourDepth = 32;                  // ColourDepth=, bits per pixel
    bool hostDrive = true;                 // HostDrive=, drive Z: is the host's /
    std::optional<int> dialogTicks;        // DialogTicks=, timer ticks before a dialog closes
    std::optional<std::string> windowsFolder;  // WindowsFolder=, a Windows path
    std::optional<std::string> systemFolder;   // SystemFolder=
    std::optional<std::string> tempFolder;     // TempFolder=
};

// The flag word of a system name (0x900 for QOR_WinXP); 0 for an unknown name.
uint32_t FlagsOfSystemName(const std::string& os);
// True for the system names of 64-bit Windows.
bool IsSystemName64Bit(const std::string& os);

// Host path of the active machine: the one UseMachine chose, else QOR_PREFIX,
// else $XDG_DATA_HOME/qorparse/machine or ~/.local/share/qorparse/machine.
std::string MachineFolder();
// Makes the built-in backend work on the machine in hostFolder (made with the
// default settings when it holds no machine.ini). Drops every cache and resets
// the current directory.
void UseMachine(const std::string& hostFolder);
// The settings of the active machine.
const MachineSettings& ActiveSettings();

// Creates a fresh machine in hostFolder (made if missing): machine.ini with
// these settings, drive_c with WINDOWS, WINDOWS\system32 and WINDOWS\Temp (or
// the folders the settings name), dosdevices\c: and, with the host drive,
// dosdevices\z: -> /, and the registry with the keys every Windows has.
// False when the folder or a part of it cannot be made.
bool InitMachine(const std::string& hostFolder, const MachineSettings& settings);
// Reads machine.ini of hostFolder; defaults for what it does not say.
MachineSettings ReadMachineSettings(const std::string& hostFolder);

// Makes the machine in hostFolder a dry run's: from the next UseMachine on,
// nothing done on it changes a host folder or starts a program (see
// dry_run.h). False when it cannot be marked.
bool MakeDryRunMachine(const std::string& hostFolder);
// What the active dry-run machine's view of the drives that map host folders
// holds that the host does not, one line each ("write Z:\tmp\a.txt",
// "delete ...", "make folder ...", "remove folder ..."); empty on a machine
// that is not a dry run's.
std::vector<std::string> DryRunHostDifferences();

// Why the active machine's registry cannot be used, beginning with its host
// path ("/home/user/m/registry.db is not a registry database"); empty while
// it can.
std::string RegistryProblem();

// The host path an existing or new Windows path maps to on the active
// machine, letter case resolved for the parts that exist; empty when the
// path names no known drive or is not a valid path.
std::string HostPath(const std::string& windowsPath);
// The Windows path of a host path on the active machine (through drive C:
// or another mapped drive, the longest mapping winning); empty when no drive
// maps it.
std::string WindowsPathOf(const std::string& hostPath);

}  // namespace qor::platform::emulated
