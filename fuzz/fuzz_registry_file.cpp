// Feeds arbitrary bytes to the .reg file reader of `qorsetup reg import`.
//
// Input: the file's bytes. Besides "no crash, no hang" it checks that a file
// it takes gives entries in the order of their lines, the same entries when
// it is fed in pieces, and that an ASCII file saved as a version 5.00 file
// in UTF-16 gives the same entries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/emulated/registry/registry_file.h"

namespace {

namespace emu = qor::platform::emulated;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool Same(const emu::RegFileEntry& a, const emu::RegFileEntry& b) {
    return a.kind == b.kind && a.key == b.key && a.name == b.name && a.type == b.type && a.data == b.data &&
           a.line == b.line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<emu::RegFileEntry> entries;
    std::string error;
    if (!emu::ParseRegFile(bytes, entries, error)) {
        Check(entries.empty());
        Check(!error.empty());
        return 0;
    }
    for (size_t i = 1; i < entries.size(); ++i) Check(entries[i - 1].line <= entries[i].line);
    // Read as a stream, in pieces whose size the first byte picks, it gives
    // the same entries.
    {
        const size_t piece = size_t(data[0] % 13) + 1;
        emu::RegFileReader reader;
        size_t next = 0;
        bool same = true;
        auto take = [&](const emu::RegFileEntry& e) {
            same = same && next < entries.size() && Same(entries[next], e);
            ++next;
            return true;
        };
        for (size_t at = 0; at < bytes.size(); at += piece)
            Check(reader.Feed(std::string_view(bytes).substr(at, piece), take));
        Check(reader.Finish(take) && same && next == entries.size());
    }
    bool ascii = bytes.rfind("REGEDIT4", 0) == 0;
    for (unsigned char c : bytes) ascii = ascii && c < 0x80 && c != 0;
    if (!ascii) return 0;
    std::string wide = "\xFF\xFE";
    std::string text = "Windows Registry Editor Version 5.00" + bytes.substr(8);
    for (char c : text) wide += std::string(1, c) + '\0';
    std::vector<emu::RegFileEntry> again;
    Check(emu::ParseRegFile(wide, again, error));
    Check(again.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) Check(Same(entries[i], again[i]));
    return 0;
}
