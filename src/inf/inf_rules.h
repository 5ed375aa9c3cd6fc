// The reading rules both INF queries apply to a file held as lines: entry
// lines, the manufacturer line, model sections and the adapter's device line.
// Comparisons are exact, letter case included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_flags.h"

namespace qor {

using InfLines = std::vector<std::string>;

constexpr size_t INF_NONE = size_t(-1);

// Flag-word bits that select a decoration of the manufacturer line. The
// pairing is the engine's own and installed packages rely on it: "ntamd64"
// goes with 0x10000 (the bit named QOR_IA64_Win64) and "ntia64" with 0x4000
// (the bit named QOR_AMD64).
constexpr uint32_t INF_FLAG_NT = platform::OS_FLAG_NT;
constexpr uint32_t INF_FLAG_NTAMD64 = platform::OS_FLAG_IA64_WIN64;
constexpr uint32_t INF_FLAG_NTIA64 = platform::OS_FLAG_AMD64;

// The identifier up to its first "&REV_": the revision never takes part.
std::string CutHardwareId(const std::string& hardwareId);

// Not empty, not a comment, holds "=".
bool IsInfEntryLine(const std::string& line);
// Text before / after the first "=" of an entry line, untrimmed.
std::string InfKey(const std::string& line);
std::string InfValue(const std::string& line);

// Index of the first section header at or after from that contains text;
// INF_NONE when there is none.
size_t FindHeaderContaining(const InfLines& lines, const std::string& text, size_t from = 0);

// The first entry line after the first header containing "[Manufacturer]",
// in whatever section it lies (an empty [Manufacturer] takes the next
// section's first entry: odd, and kept, as drivers were matched so);
// INF_NONE when there is none.
size_t FindManufacturerLine(const InfLines& lines);

// "[" + model + "." + all decorations + "]", as the install-section lookup
// names the model section ("[" + value + "]" without a comma).
std::string PlainModelSectionName(const std::string& manufacturerLine);

// The model section with the one decoration that fits the running system
// ("nt", "ntamd64", "ntia64" by their flag bits, ignoring case; otherwise the
// last one given). decoration receives the chosen one, empty without any.
std::string DecoratedModelSectionName(const std::string& manufacturerLine, uint32_t systemFlags,
                                      std::string& decoration);

// Lines [begin, end) of the section whose header is the first one that
// contains name; found is false when no header does.
struct InfSectionRange {
    bool found = false;
    size_t begin = 0;
    size_t end = 0;
};
InfSectionRange FindModelSection(const InfLines& lines, const std::string& name);

// True for an entry line whose value holds a "," and whose identifier text
// occurs in hardwareId. The identifier text is what follows the line's first
// "PCI\", or, without one, the value's text after its first "," trimmed.
bool IsAdapterLine(const std::string& line, const std::string& hardwareId);

// Index of the first adapter line of the section; INF_NONE when none.
size_t FindAdapterLine(const InfLines& lines, const InfSectionRange& section,
                       const std::string& hardwareId);

// The value up to its first ",", trimmed.
std::string InstallSectionOf(const std::string& deviceLine);

}  // namespace qor
