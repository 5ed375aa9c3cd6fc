// Words and figures in what qorsetup says: how near a mistyped name is to a
// known one, lists of names, sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorsetup {

// The number of single-character edits that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b, bool ignoreCase = false);

// The names joined by ", ".
std::string JoinNames(const std::vector<std::string>& names);

// "512 B", "1.5 KiB", "3.0 MiB".
std::string HumanSize(uint64_t bytes);

}  // namespace qorsetup
