// The registry by key text ("HKLM\\Software\\Co" or with the long root name)
// on the real API, for the Windows test support's registry checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qortest::win32 {

// Splits the key into its root handle and the path below; false for an
// unknown root.
bool SplitKey(const std::string& key, ::HKEY& root, std::string& subKey);
// The view bits of RegOpenKeyExA for the 64-bit view or the 32-bit one.
REGSAM ViewBits(bool view64);
// The value's type and bytes; nullopt when the key or the value is missing.
std::optional<std::pair<DWORD, std::vector<uint8_t>>> QueryValue(const std::string& key,
                                                                 const std::string& value,
                                                                 bool view64);
// The key and everything below it as .reg text, in the emulated machine's
// form; empty when it is missing.
std::string ExportKeyAsReg(const std::string& key);

}  // namespace qortest::win32
