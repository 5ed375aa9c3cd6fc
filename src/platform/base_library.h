// The maker's base library: system facts, file tests, string tokens and
// registry access in either view. Written once over the platform services.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace qor {

class CQORBaseTool {
public:
    // The flag word of the running system: the bits of platform/os_flags.h,
    // 0x1 for the DisplayName pause.
    static uint32_t GetCurrentOS();
    static int IsSupportMultiMonitorOS();
    static int Is64bitOS();
    // The system folder (260 characters at most).
    static std::string GetSystemDirectoryA();
    // Non-zero when folder\fileName exists (a folder ending in "\" is joined
    // without a second backslash).
    static int IsExistFile(const std::string& fileName, const std::string& folder);
    // Piece number index (from 0) of text cut at every separator; empty when
    // there is no such piece.
    static std::string GetStringToken(const std::string& text, char separator, int index);
};

// Registry operations; non-zero on success, else 0 with the registry's code
// as the last error. A null root (0) means
// HKEY_LOCAL_MACHINE. Option bit 0x2 asks for the 64-bit view; the access
// bits KEY_WOW64_64KEY / KEY_WOW64_32KEY given as option select the same view.
class CQORReg {
public:
    CQORReg() = default;
    ~CQORReg() = default;

    static int WriteKeyString(const std::string& valueName, const std::string& text,
                              const std::string& keyPath, platform::HKEY root, uint32_t option);
    static int WriteKeyDWORD(const std::string& valueName, uint32_t number,
                             const std::string& keyPath, platform::HKEY root, uint32_t option);
    static int WriteKeyByte(const std::string& valueName, const uint8_t* bytes, uint32_t count,
                            const std::string& keyPath, platform::HKEY root, uint32_t option);
    // Reads a text value; at most bufferSize - 1 characters. A longer text is
    // not read at all (0, text empty) rather than cut.
    static int ReadKeyString(const std::string& valueName, std::string& text, uint32_t bufferSize,
                             const std::string& keyPath, platform::HKEY root, uint32_t option);
    // Deletes the value; a null value name deletes the key itself.
    static int DeleteKeyValue(const std::string& keyPath, const char* valueName,
                              platform::HKEY root, uint32_t option);
    // The access bits that select the view that option asks for.
    static uint32_t Reg64AccessRight(uint32_t option);
};

}  // namespace qor
