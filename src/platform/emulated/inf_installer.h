// The emulated machine's INF installer, which serves
// "Rundll32.exe setupapi.dll,InstallHinfSection SECTION FLAGS INF".
#pragma once

#include <string>

namespace qor::platform::emulated {

// Starts the installer on the INF named in parameters (the text after
// "Rundll32.exe") without waiting for it. False when the parameters are not
// an InstallHinfSection call.
bool StartInfInstaller(const std::string& parameters, const std::string& directory);
// Waits until every installer started on this machine has finished.
void WaitForInfInstaller();
// Carries out what was queued for the next restart (files that were in use).
// Gives the number of operations carried out.
int RunRestartQueue();

}  // namespace qor::platform::emulated
