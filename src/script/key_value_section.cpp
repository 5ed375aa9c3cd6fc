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
    const std::string header = "[" + section + "]";
    for (size_t i = lines.FindLineHolding(header) + 1; i < lines.Count(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) continue;
        if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) break;
        if (line[0] == ';') continue;
        table.Append(std::string(KeyViewOf(line)), std::string(ValueViewOf(line)));
    }
    return table.Count();
}

}  // namespace qor
