#include "script/key_value_section.h"

#include "script/line_store.h"
#include "script/text.h"

namespace qor {

std::string_view KeyViewOf(std::string_view text) {
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return {};
    return TrimmedView(text.substr(0, eq));
}

std::string_view ValueViewOf(std::string_view text) {
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return {};
    return TrimmedView(text.substr(eq + 1));
}

std::string KeyOf(const std::string& text) { return std::string(KeyViewOf(text)); }

std::string ValueOf(const std::string& text) { return std::string(ValueViewOf(text)); }

size_t ReadKeyValueSection(const LineStore& lines, const std::string& section,
                           VariableTable& table, int mode) {
    if (mode == 1) table.Clear();
    KeyValueSectionScan scan(section);
    // The header's line is found with one search of the whole text; the scan
    // reads on from it.
    for (size_t i = lines.FindLineHolding(scan.Header()); i < lines.Count(); ++i) {
        const std::string_view line = lines[i];
        const KeyValueSectionScan::Part part = scan.Next(line);
        if (part == KeyValueSectionScan::Part::PAIR)
            table.Append(std::string(KeyViewOf(line)), std::string(ValueViewOf(line)));
        else if (part == KeyValueSectionScan::Part::END)
            break;
    }
    return table.Count();
}

}  // namespace qor
