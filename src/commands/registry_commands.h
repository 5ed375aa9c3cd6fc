// Helpers of the registry commands. The commands themselves are members of
// CommandRunner (commands/command_runner.h):
//
// - DoWriteReg(line) takes "key path, value name, type, data, conditions"
//   with type "DWORD", "STRING" or "BINARY" (exact case); DWORD and BINARY
//   data holding an operator is evaluated first. It writes with view 1, or 3
//   when the conditions give REGWRITE_64KEY, and records a DeleteReg entry
//   for uninstalling unless the conditions say No_Uninstall. 0 when filtered
//   out, empty or a comment; else 1, whether or not anything was written.
// - DoDeleteReg(line) takes "key path, value name[, REGWRITE_64KEY]" (no
//   conditions), deletes the value and then every key it left empty, walking
//   up, never a RunOnce key nor a root. Gives the value deletion's result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qor {

// Deletes keyPath below root when it holds neither subkeys nor values and is
// no RunOnce key (nor the root itself); view as for CQORReg. 1 when it found
// the key empty and asked for its deletion, else 0.
int DeleteKeyIfEmpty(const std::string& keyPath, platform::HKEY root, uint32_t view);

// The bytes of hexadecimal text: commas and spaces are dropped, then each
// pair of characters gives a byte, a last single character its value * 16.
// Fills buffer from its start (grown when shorter than needed) and gives the
// number of bytes made.
size_t HexToBytes(const std::string& text, std::vector<uint8_t>& buffer);

// 0 to 9 for "0" to "9", 10 to 15 for "a" to "f" (of the low seven bits);
// 0 for every other character, upper-case "A" to "F" included.
// Upper-case digits reading as 0 looks wrong, but installed packages' binary
// values were written with this reading and are removed by it again.
int HexDigitValue(char c);

// The DWORD that the C library's signed conversion with base 0 reads from
// text, clamped to the signed 32-bit range.
uint32_t ReadDwordData(const std::string& text);

}  // namespace qor
