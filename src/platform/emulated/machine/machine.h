// The emulated Windows machine: a folder on the host that holds drive C:,
// the drive links, the settings (machine.ini) and the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::platform::emulated {

// The parts of a machine folder, by their names in it.
inline constexpr char SETTINGS_FILE[] = "machine.ini";
inline constexpr char DRIVE_C_FOLDER[] = "drive_c";
inline constexpr char DEVICES_FOLDER[] = "dosdevices";
inline constexpr char REGISTRY_FILE[] = "registry.db";

// A line of machine.ini that names no real system, depth, number or drive;
// line 0 when the problem is the combination of settings.
struct SettingsProblem {
    int line = 0;
    std::string message;
};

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
    int codePage = 1252;                       // CodePage=, the ANSI code page
    // The limits of a program that a machine without the host drive starts
    // (each process of it, the count for all of them together).
    uint64_t programMemoryMiB = 4096;          // ProgramMemory=, address space
    uint64_t programProcesses = 512;           // ProgramProcesses=
    uint64_t programFileSizeMiB = 4096;        // ProgramFileSize=, the largest file written
    uint64_t programCpuSeconds = 600;          // ProgramCPUTime=, seconds of CPU time
    // What ReadMachineSettings refused; the defaults stand in for those
    // settings.
    std::vector<SettingsProblem> problems;
};

// The flag word of a system name (0x900 for QOR_WinXP, letter case ignored);
// 0 for an unknown name.
uint32_t FlagsOfSystemName(const std::string& os);
// True for the system names of 64-bit Windows.
bool IsSystemName64Bit(const std::string& os);
// A system a machine can be made as.
struct KnownSystem {
    const char* name;  // QOR_WinXP
    uint32_t flags;    // its flag word
    bool is64Bit;      // the name is a 64-bit system
    bool has64Bit;     // the system has a 64-bit edition at all
};
// Every system a machine can be made as, in order of release (which is the
// order of their flag bits).
std::vector<KnownSystem> KnownSystems();
// The flag word the machine answers with (OSFlags=, else that of OS=, else
// Windows XP's), and whether it is 64-bit (Is64Bit=, else as OS= says).
uint32_t SystemFlagsOf(const MachineSettings& settings);
bool Is64BitOf(const MachineSettings& settings);
// What is wrong with settings that are to make a machine in hostFolder: an
// unknown system name, a colour depth Windows does not offer, a 64-bit
// setting for a system without a 64-bit edition, a folder on a drive the
// machine has not got. Each message lists the valid values; empty when all
// is well.
std::vector<std::string> CheckSettings(const MachineSettings& settings,
                                       const std::string& hostFolder);
// "<host folder>/machine.ini:<line>: <message>", the line left out when 0.
std::string SettingsProblemText(const std::string& hostFolder, const SettingsProblem& problem);
// The text of machine.ini for the settings.
std::string SettingsText(const MachineSettings& settings);

// Host path of the active machine: the one UseMachine chose, else QOR_PREFIX,
// else $XDG_DATA_HOME/qorparse/machine or ~/.local/share/qorparse/machine.
std::string MachineFolder();
// Makes the built-in backend work on the machine in hostFolder (made with the
// default settings when it holds no machine.ini). Drops every cache and resets
// the current directory.
void UseMachine(const std::string& hostFolder);
// The settings of the active machine.
const MachineSettings& ActiveSettings();
// The ANSI code page of the active machine, or of the machine QOR_PREFIX names
// when none is active yet (read from its machine.ini, which is not made).
int ActiveCodePage();

// Creates a machine in hostFolder (made if missing), or completes the one
// there: drive_c with the folders and files every installation of the system
// has (or the folders the settings name), dosdevices\c: and, with the host
// drive, dosdevices\z: -> /, the registry with the keys and values every
// Windows has, and machine.ini with these settings, written last so that a
// folder holding machine.ini holds a machine. Nothing that exists is
// overwritten but machine.ini. False when a part cannot be made.
bool InitMachine(const std::string& hostFolder, const MachineSettings& settings);
// Makes the parts of the machine in hostFolder that are missing (a
// hand-written machine.ini, an interrupted InitMachine), from its own
// machine.ini; nothing that exists is changed. False when a part cannot be
// made.
bool CompleteMachine(const std::string& hostFolder);
// True when hostFolder holds a whole machine (machine.ini, drive_c with its
// Windows and system folders, dosdevices\c:, registry.db).
bool IsCompleteMachine(const std::string& hostFolder);
// The machine's own state in hostFolder that is a link, or of the wrong
// kind, where a folder or file of the machine should be (drive_c,
// dosdevices, users, holds, dry_run, machine.ini, registry.db and its
// journal files, the restart queue, the locks, ui.log), one message each
// naming it; such a machine is not used. Empty when all is well.
std::vector<std::string> StateProblems(const std::string& hostFolder);
// Why the machine in hostFolder is not used as it stands: StateProblems,
// and for the active machine also a drive of dosdevices/ that machine init
// did not make on a machine without the host drive (that drive does not
// exist), and HostDrive=on in machine.ini where the machine was made
// without it (it stays off). What the machine was made with is recorded
// where its programs cannot write (the user's state folder,
// $XDG_STATE_HOME/qorparse/machines or ~/.local/state/qorparse/machines);
// a machine made before such records is taken as it is at its next use.
std::vector<std::string> MachineRefusals(const std::string& hostFolder);
// Removes the machine in hostFolder for a new one: only the entries a
// machine has (drive_c, dosdevices, registry.db, ...; a link among them as
// the link, never what it leads to), nothing else of the folder. False with
// a message when one cannot be removed.
bool RemoveMachine(const std::string& hostFolder, std::string& error);
// The text of hostFolder's machine.ini, read through no link; false when
// it cannot be read.
bool ReadSettingsText(const std::string& hostFolder, std::string& text);
// Reads machine.ini of hostFolder; defaults for what it does not say, and for
// what it says wrongly (noted in the result's problems).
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

// A drive of the active machine: its letter, the host folder it maps (a
// real path), and whether that folder lies outside the machine folder (a
// host folder, which a dry run sees through its overlay).
struct DriveRoot {
    char letter = 'C';
    std::string host;
    bool mapsHost = false;
};
// The drives the active machine uses, in order of their letters.
std::vector<DriveRoot> MachineDrives();

// Why the active machine's registry cannot be used, beginning with its host
// path ("/home/user/m/registry.db is not a registry database"); empty while
// it can.
std::string RegistryProblem();

// The host path an existing or new Windows path maps to on the active
// machine as a program of those bits sees it (the engine is 32-bit: on a
// 64-bit machine system32 is SysWOW64 for it), letter case resolved for the
// parts that exist; empty when the path names no known drive, is not a valid
// path, or names a device.
std::string HostPath(const std::string& windowsPath, bool as64BitProgram = false);
// The Windows path of a host path on the active machine (through drive C:
// or another mapped drive, the longest mapping winning); empty when no drive
// maps it.
std::string WindowsPathOf(const std::string& hostPath);

}  // namespace qor::platform::emulated
