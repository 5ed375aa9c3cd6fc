// The bits of the flag word that names the running system (the word
// CQORBaseTool::GetCurrentOS gives and conditions test): one bit per system
// name, the NT family bit beside them. A system may carry several: 64-bit
// Vista is NT | AMD64 | VISTA64.
#pragma once

#include <cstdint>

namespace qor::platform {

constexpr uint32_t OS_FLAG_WIN95 = 0x2;           // QOR_Win95
constexpr uint32_t OS_FLAG_WIN98 = 0x4;           // QOR_Win98
constexpr uint32_t OS_FLAG_WIN98SE = 0x8;         // QOR_Win98SE
constexpr uint32_t OS_FLAG_WINME = 0x10;          // QOR_WinME
constexpr uint32_t OS_FLAG_NT = 0x100;            // the NT family (no name of its own)
constexpr uint32_t OS_FLAG_WIN2000 = 0x400;       // QOR_Win2000
constexpr uint32_t OS_FLAG_WINXP = 0x800;         // QOR_WinXP
constexpr uint32_t OS_FLAG_WINNET = 0x1000;       // QOR_WinNET
constexpr uint32_t OS_FLAG_AMD64 = 0x4000;        // QOR_AMD64
constexpr uint32_t OS_FLAG_IA32_WIN64 = 0x8000;   // QOR_IA32_Win64
constexpr uint32_t OS_FLAG_IA64_WIN64 = 0x10000;  // QOR_IA64_Win64
constexpr uint32_t OS_FLAG_VISTA32 = 0x40000;     // QOR_Vista32
constexpr uint32_t OS_FLAG_VISTA64 = 0x80000;     // QOR_Vista64
constexpr uint32_t OS_FLAG_2008R2 = 0x100000;     // QOR_2008R2

// The Windows 9x names.
constexpr uint32_t OS_FLAGS_9X = OS_FLAG_WIN95 | OS_FLAG_WIN98 | OS_FLAG_WIN98SE | OS_FLAG_WINME;
// Vista and every later system.
constexpr uint32_t OS_FLAGS_FROM_VISTA = OS_FLAG_VISTA32 | OS_FLAG_VISTA64 | OS_FLAG_2008R2;

}  // namespace qor::platform
