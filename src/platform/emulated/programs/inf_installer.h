// The emulated machine's INF installer, which serves
// "Rundll32.exe setupapi.dll,InstallHinfSection SECTION FLAGS INF". What it
// cannot do because a file is in use goes to the machine's restart queue
// (machine/restart_queue.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::platform::emulated {

// True when a program path names the system's Rundll32 (any folder, any
// letter case, with or without ".exe").
bool IsInfInstallerProgram(const std::string& program);
// The parameters of a command line whose program (in double quotes, or its
// first word) is Rundll32; false for a command line of another program.
bool InfInstallerParameters(const std::string& commandLine, std::string& parameters);

// An InstallHinfSection call taken apart: the section named, the flags word
// as written, and the INF path as written (unquoted, not yet resolved).
struct InstallHinfCall {
    std::string section;
    std::string flags;
    std::string inf;
};
// Takes apart the parameters Rundll32 gets ("setupapi.dll,InstallHinfSection
// SECTION FLAGS INF"); false when they are no InstallHinfSection call.
bool ReadInstallHinfCall(const std::string& parameters, InstallHinfCall& call);

// Starts the installer on the INF named in parameters (the text after
// "Rundll32.exe") without waiting for it. False when the parameters are not
// an InstallHinfSection call. A relative INF path is taken in directory.
bool StartInfInstaller(const std::string& parameters, const std::string& directory);
// Waits until every installer started on this machine has finished.
void WaitForInfInstaller();

// The section rule of the installer, as the system's own applies it to an
// install section named by a caller: on an NT system (flag bit 0x100) the
// name decorated for the installer's platform first, then for NT, then the
// name as given; on 95, 98 and ME only the name as given. The installer is
// the system folder's Rundll32, a 32-bit program on every system the engine
// runs on (on a 64-bit system the one WoW64 gives a 32-bit caller), so its
// platform is x86: "Name.NTx86", "Name.NT", "Name". Names ignore letter
// case, blanks inside the brackets of a header are trimmed, and sections of
// one name are one section. infText is the file's bytes: UTF-16 text (with
// its byte-order mark) is read in the machine's code page, as the installer
// reads it.
struct InstallSectionChoice {
    std::string name;  // as its first header writes it; empty when none is found
    int line = 0;      // the line of that header (1 for the first line); 0 when none
};
InstallSectionChoice ChooseInstallSection(const std::string& infText, const std::string& named, uint32_t systemFlags);
// The names the rule tries, in order, for that section on that system.
std::vector<std::string> InstallSectionCandidates(const std::string& named, uint32_t systemFlags);
// The sections of an INF text, as their first headers write them, in file order.
std::vector<InstallSectionChoice> InfSections(const std::string& infText);
// The platform decorations an INF may give a section name ("NTx86",
// "NTamd64", ...), those the installer chooses included.
const std::vector<std::string>& InfPlatformDecorations();

}  // namespace qor::platform::emulated
