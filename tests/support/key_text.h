// Registry keys as tests write them: "HKLM\Software\Co", or with the long
// root name "HKEY_LOCAL_MACHINE\Software\Co". One reading of them for the
// emulated machine's support and the real machine's.
#pragma once

#include <cctype>
#include <string>

#include "platform/platform.h"

namespace qortest {

struct KeyRoot {
    const char* shortName;
    const char* longName;
    qor::platform::HKEY handle;
};

// The predefined root the key text starts with (letter case ignored), with
// subKey set to the path below it; null for an unknown root.
inline const KeyRoot* SplitKeyText(const std::string& key, std::string& subKey) {
    namespace plat = qor::platform;
    static const KeyRoot ROOTS[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", plat::HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", plat::HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", plat::HKEY_CLASSES_ROOT},
        {"HKU", "HKEY_USERS", plat::HKEY_USERS},
        {"HKCC", "HKEY_CURRENT_CONFIG", plat::HKEY_CURRENT_CONFIG},
        {"HKDD", "HKEY_DYN_DATA", plat::HKEY_DYN_DATA},
    };
    size_t slash = key.find('\\');
    std::string rootName = key.substr(0, slash);
    for (char& c : rootName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    subKey = slash == std::string::npos ? "" : key.substr(slash + 1);
    for (const KeyRoot& r : ROOTS)
        if (rootName == r.shortName || rootName == r.longName) return &r;
    return nullptr;
}

}  // namespace qortest
