#include "platform/emulated/emulated_services.h"
#include "platform/emulated/machine_state.h"

namespace qor::platform::emulated {

void DropProfileCache() {}

uint32_t EmulatedServices::GetPrivateProfileStringA(const std::string& section, const std::string& key,
                                                    const std::string& defaultValue, std::string& answer,
                                                    uint32_t size, const std::string& file) {
    answer = defaultValue;
    return static_cast<uint32_t>(answer.size());
}

bool EmulatedServices::WritePrivateProfileStringA(const char* section, const char* key,
                                                  const char* value, const std::string& file) {
    return false;
}

}  // namespace qor::platform::emulated
