// The emulated Windows machine as a tool manages it: which machine is in
// use, making and completing one, its settings and folders, paths between
// the machine and the host, its registry as .reg text, the INF installer and
// the restart queue, and dry runs. Paths of the machine are Windows paths
// (ANSI text of the machine's code page); host paths are the host's own.
#pragma once

#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace qortool {

// ---- which machine ------------------------------------------------------------

// Host folder of the active machine: the one UseMachine chose, else
// QOR_PREFIX, else the user's default machine under the data home.
std::string MachineFolder();
// Makes the built-in backend work on the machine in hostFolder (made with the
// default settings, or completed from its machine.ini, on first use). Drops
// every cache and resets the emulated current directory.
void UseMachine(const std::string& hostFolder);
// Host path of the active machine's registry database.
std::string RegistryFile();
// Why the active machine's registry cannot be used, beginning with its host
// path; empty while it can.
std::string RegistryProblem();

// ---- making a machine -----------------------------------------------------------

// What `machine init` may set; what is left unset takes the default of a new
// machine (Windows XP, 32-bit as the system name says, one monitor, 32 bits
// per pixel, host drive on).
struct NewMachine {
    std::optional<std::string> os;        // system name, QOR_WinXP, QOR_Vista64, ...
    std::optional<uint32_t> osFlags;      // the flag word outright
    std::optional<bool> is64Bit;
    bool multiMonitor = false;
    std::optional<int> colourDepth;       // bits per pixel
    bool hostDrive = true;                // drive Z: is the host's /
    std::optional<int> dialogTicks;       // timer ticks before a dialog closes
};

// What is wrong with settings that are to make a machine in hostFolder, each
// message listing the valid values; empty when all is well.
std::vector<std::string> CheckNewMachine(const NewMachine& settings, const std::string& hostFolder);
// Makes a machine in hostFolder (made if missing) with these settings, or
// completes the one there; nothing that exists is overwritten but
// machine.ini. False when a part cannot be made.
bool InitMachine(const std::string& hostFolder, const NewMachine& settings);
// Makes the missing parts of the machine in hostFolder from its own
// machine.ini; nothing that exists is changed. False when a part cannot be
// made.
bool CompleteMachine(const std::string& hostFolder);
// True when hostFolder holds a whole machine.
bool IsCompleteMachine(const std::string& hostFolder);
// Why the machine in hostFolder is not used as it stands, one message each
// naming the entry: a link or an entry of the wrong kind where the
// machine's own folder or file should be, and for the active machine a
// drive link that machine init did not make (on a machine without the host
// drive) or HostDrive=on where the machine was made without it. Empty when
// all is well.
std::vector<std::string> MachineRefusals(const std::string& hostFolder);
// True when hostFolder holds a machine's settings (machine.ini, a regular
// file and no link).
bool HoldsMachine(const std::string& hostFolder);
// Removes the machine in hostFolder for a new one: the entries a machine
// has and nothing else of the folder (a link among them goes itself, never
// what it leads to). False with a message.
bool RemoveMachine(const std::string& hostFolder, std::string& error);
// The text of hostFolder's machine.ini, read through no link; empty when it
// cannot be read.
std::string SettingsText(const std::string& hostFolder);
// The settings of machine.ini in hostFolder that name no real system,
// depth, number or drive, one text each ("<folder>/machine.ini:<line>:
// <message>"); empty when all are sound.
std::vector<std::string> SettingsProblems(const std::string& hostFolder);

// ---- the active machine ---------------------------------------------------------

// The active machine as a program on it sees it.
struct MachineFacts {
    std::string system;        // "QOR_WinXP (flags 0x900, 32-bit)"; a flag word
                               // that is no system's is shown as such
    uint32_t systemFlags = 0;  // the flag word the machine answers with
    bool is64Bit = false;
    int colourDepth = 0;       // bits per pixel of the display
    bool multiMonitor = false; // monitor functions present and more than one monitor
    bool hostDrive = false;    // drive Z: maps the host's /
    std::string windowsFolder, systemFolder, tempFolder;
    std::string wow64Folder;   // empty on a 32-bit machine
};
MachineFacts ActiveMachine();

// The Windows, system (as the 32-bit engine names it) and temporary folders
// of the active machine.
std::string WindowsFolder();
std::string SystemFolder();
std::string TempFolder();

// ---- paths and names ------------------------------------------------------------

// The host path an existing or new Windows path maps to on the active
// machine as a program of those bits sees it (the engine is 32-bit: on a
// 64-bit machine system32 is SysWOW64 for it); empty when the path names no
// known drive, is not a valid path, or names a device.
std::string HostPath(const std::string& windowsPath, bool as64BitProgram = false);
// The Windows path of a host path (through the drive that maps it, the
// longest mapping winning); empty when no drive maps it.
std::string WindowsPathOf(const std::string& hostPath);

// A drive of the active machine: its letter, the host folder it maps (a
// real path), and whether that folder lies outside the machine (a host
// folder, such as Z: -> /) rather than inside it (drive_c, or a drive
// folder of the machine's own).
struct Drive {
    char letter = 'C';
    std::string hostRoot;
    bool hostFolder = false;
};
// The drives the active machine uses, in order of their letters.
std::vector<Drive> Drives();

enum class PathKind { MISSING, FILE, FOLDER };
// What a Windows path names on the active machine.
PathKind KindOfPath(const std::string& windowsPath);
// The names (no folder) of the files and folders a Windows pattern with
// wildcards finds, as FindFirstFile finds them.
std::vector<std::string> FindNames(const std::string& windowsPattern);
// True when two names are the same for the machine (letter case ignored as
// Windows ignores it).
bool SameName(const std::string& a, const std::string& b);

// Text of the machine's ANSI code page as UTF-8, and back (a character the
// code page lacks becomes "?"). Bytes that form no character are kept.
std::string Utf8FromMachineText(const std::string& text);
std::string MachineTextFromUtf8(const std::string& text);

// ---- registry -------------------------------------------------------------------

// The key (short or long root name; the whole registry when empty) and
// everything below it as REGEDIT4 text, keys as stored; empty when there is
// no such key or the registry cannot be read. With asStored, the active
// machine's Wow6432Node redirection is not applied to the key's name.
std::string ExportRegistry(const std::string& key, bool asStored = false);
// The same text handed to write in pieces of whole lines as it is made, never
// held whole. False when there is no such key (nothing was written), or when
// write gave false.
bool WriteRegistryExport(const std::string& key, const std::function<bool(const std::string&)>& write,
                         bool asStored = false);
// Carries out the .reg file at hostPath (REGEDIT4, 5.00 in UTF-16, or either
// saved as UTF-8 with a byte-order mark) on the active machine's registry,
// read as a stream and carried out as it is read, in one transaction: a line
// refused, a change that fails or a read that fails leaves the registry as
// it was. Gives the number of entries and whether the file had a UTF-8
// byte-order mark; false with a message ("line N: ...") when it cannot.
bool ImportRegistry(const std::string& hostPath, size_t& entries, bool& utf8Marked, std::string& error);

// ---- the INF installer and restarts ------------------------------------------------

// Waits until every INF installer started on the active machine has finished.
void WaitForInfInstaller();

// What a restart did with one operation of its queue.
struct RestartStep {
    enum Outcome {
        DONE,     // carried out
        WAITING,  // the file is still held: queued again
        FAILED,   // not possible for another reason: dropped from the queue
    };
    Outcome outcome = DONE;
    std::string what;    // "delete", "copy"
    std::string target;  // the file it is for
    uint32_t error = 0;  // the Win32 error that stopped it; 0 when carried out
};
// Carries out what was queued for the active machine's next restart: the
// steps carried out, then those waiting, then those that failed.
std::vector<RestartStep> RestartMachine();

// ---- dry runs -------------------------------------------------------------------

// Makes the machine in hostFolder a dry run's: from the next UseMachine on,
// nothing done on it changes a host folder or starts a program. False when
// it cannot be marked.
bool MakeDryRunMachine(const std::string& hostFolder);
// What the active dry-run machine's view of the drives that map host folders
// holds that the host does not, one line each ("write Z:\tmp\a.txt",
// "delete ...", "make folder ...", "remove folder ..."); empty on a machine
// that is not a dry run's.
std::vector<std::string> DryRunHostDifferences();

}  // namespace qortool
