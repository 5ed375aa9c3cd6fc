#include "script/key_value_section.h"

#include "script/text.h"

namespace qor {

std::string KeyOf(const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return {};
    return Trimmed(text.substr(0, eq));
}

std::string ValueOf(const std::string& text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return {};
    return Trimmed(text.substr(eq + 1));
}

size_t ReadKeyValueSection(const std::vector<std::string>& lines, const std::string& section,
                           VariableTable& table, int mode) {
    if (mode == 1) table.Clear();
    const std::string header = "[" + section + "]";
    bool open = false;
    for (const std::string& line : lines) {
        if (!open) {
            if (line.find(header) != std::string::npos) open = true;
            continue;
        }
        if (line.empty()) continue;
        if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) break;
        if (line[0] == ';') continue;
        table.Append(KeyOf(line), ValueOf(line));
    }
    return table.Count();
}

}  // namespace qor
