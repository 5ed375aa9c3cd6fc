#include "common/words.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <sstream>

namespace qorsetup {

size_t EditDistance(const std::string& a, const std::string& b, bool ignoreCase) {
    auto same = [&](char x, char y) {
        return ignoreCase ? std::tolower((unsigned char)x) == std::tolower((unsigned char)y) : x == y;
    };
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + !same(a[i - 1], b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
}

std::string HumanSize(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    std::ostringstream s;
    if (u == 0)
        s << bytes << " B";
    else
        s << std::fixed << std::setprecision(1) << v << " " << units[u];
    return s.str();
}

}  // namespace qorsetup
