// Data by file name: the sections that name a file with a selector line.
#include "query/queries.h"
#include "query/string_queries.h"
#include "script/text.h"

namespace qor {

int LineHasKeyValue(std::string_view line, const std::string& selector,
                    const std::string& fileName) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return 0;
    if (TrimmedView(line.substr(0, eq)) != selector) return 0;
    return line.find(fileName, eq + 1) != std::string_view::npos ? 1 : 0;
}

int Queries::DataFromFileName(const std::string& selector, const std::string& fileName,
                              const std::string& itemKey, std::string& answer) {
    answer.clear();
    for (size_t s = 0; s < script_.sectionTable.Count(); ++s) {
        const Section lines = script_.sectionTable.At(s);
        bool belongs = false;
        for (size_t i = 1; i < lines.size() && !belongs; ++i)
            belongs = LineHasKeyValue(lines[i], selector, fileName) != 0;
        if (!belongs) continue;
        // Copy the header: the queries below may touch the table's marks.
        std::string header(lines[0]);
        GetString(header, itemKey, answer);
        std::string named = SectionNamedBy(answer);
        // The named section's mark is left where it is, so repeated queries
        // walk on through that section.
        if (!named.empty()) GetString(named, "", answer);
    }
    return answer.empty() ? 0 : 1;
}

}  // namespace qor
