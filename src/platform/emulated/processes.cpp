#include "platform/emulated/emulated_services.h"
#include "platform/emulated/inf_installer.h"

namespace qor::platform::emulated {

std::unique_ptr<Process> EmulatedServices::CreateProcessA(const std::string& commandLine,
                                                          uint32_t creationFlags) {
    SetError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

intptr_t EmulatedServices::ShellExecuteA(const std::string& file, const std::string& parameters,
                                         const std::string& directory, int show) {
    return 2;
}

}  // namespace qor::platform::emulated
