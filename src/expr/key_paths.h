// Registry key paths as scripts write them: a root abbreviation, a
// backslash, the path below the root. The registry commands and the
// uninstall registration both read them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace qor {

// The root named by the text before the first backslash ("HKLM", "HKCR",
// "HKCU", "HKU", "HKCC", "HKDD", exact case); 0 when it names none or there
// is no backslash. With strip, keyPath becomes the text after that backslash
// (unchanged when it has none).
inline platform::HKEY ParseRootKey(std::string& keyPath, bool strip) {
    static const struct {
        const char* abbreviation;
        platform::HKEY root;
    } ROOTS[] = {
        {"HKLM", platform::HKEY_LOCAL_MACHINE}, {"HKCR", platform::HKEY_CLASSES_ROOT},
        {"HKCU", platform::HKEY_CURRENT_USER},  {"HKU", platform::HKEY_USERS},
        {"HKCC", platform::HKEY_CURRENT_CONFIG}, {"HKDD", platform::HKEY_DYN_DATA},
    };
    size_t cut = keyPath.find('\\');
    if (cut == std::string::npos) return 0;
    platform::HKEY root = 0;
    const std::string head = keyPath.substr(0, cut);
    for (const auto& r : ROOTS)
        if (head == r.abbreviation) root = r.root;
    if (strip) keyPath.erase(0, cut + 1);
    return root;
}

}  // namespace qor
