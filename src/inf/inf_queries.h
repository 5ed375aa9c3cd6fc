// Reading display-driver INF files (no parser state; the flag word of the
// running system picks the model section's decoration).
#pragma once

#include <cstdint>
#include <string>

namespace qor {

// The install section of the adapter's device line. Gives 1 or 0.
int FindInstallSection(const std::string& infPath, const std::string& hardwareId,
                       std::string& answer);
// "Manufacturer", "InstallSection", "Services", "DeviceDesc" with a hardware
// id; any key's first value without one. The answer is empty when nothing is
// found.
int QueryInfData(const std::string& infPath, const char* hardwareId, const std::string& query,
                 std::string& answer, uint32_t systemFlags);

}  // namespace qor
