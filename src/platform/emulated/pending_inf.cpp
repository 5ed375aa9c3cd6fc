// Weak stand-ins for the machine's INF installer while it is being written;
// its real definitions replace them at link time.
#include "platform/emulated/inf_installer.h"

namespace qor::platform::emulated {

__attribute__((weak)) bool StartInfInstaller(const std::string&, const std::string&) { return false; }
__attribute__((weak)) void WaitForInfInstaller() {}
__attribute__((weak)) int RunRestartQueue() { return 0; }

}  // namespace qor::platform::emulated
