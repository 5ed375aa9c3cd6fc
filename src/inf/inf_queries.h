// Reading display-driver INF files (no parser state; the flag word of the
// running system picks the model section's decoration).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// The install section of the adapter's device line (the first line of the
// manufacturer's model section that matches hardwareId, cut before "&REV_").
// Gives 1 with a non-empty answer, else 0 with an empty one.
int FindInstallSection(const std::string& infPath, const std::string& hardwareId,
                       std::string& answer);
// "Manufacturer", "InstallSection", "Services", "DeviceDesc" with a hardware
// id; any key's first value without one. The answer is empty when nothing is
// found; gives 1 with a non-empty answer, else 0.
int QueryInfData(const std::string& infPath, const char* hardwareId, const std::string& query,
                 std::string& answer, uint32_t systemFlags);

// The value of key in the lines after the first line (not empty, not a
// comment) that contains sectionText, searched to the end of the file: the
// first line whose first field, trimmed, equals key gives its next field with
// double quotes removed at both ends. Empty when there is none.
// That a later section's key answers too looks like a fault; driver packages
// have long been read this way, so it stays.
std::string LookupInfKey(const std::vector<std::string>& lines, const std::string& sectionText,
                         const std::string& key);

}  // namespace qor
