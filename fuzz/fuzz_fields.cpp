// Feeds arbitrary text to the field splitter and to substitution.
//
// Input: one control byte, then a table of name=value lines (one per line
// feed), a NUL, and the line to split and substitute (without a NUL the whole
// rest is the line and the table is empty). The control byte marks the names
// as constants (%name%) or installer variables (@name).
#include <cstdint>
#include <string>

#include "expr/fields.h"
#include "script/key_value_section.h"
#include "script/substitution.h"
#include "script/text.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Non-overlapping occurrences, left to right, as one substitution pass sees them.
size_t Occurrences(const std::string& text, const std::string& name) {
    size_t count = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + name.size()))
        ++count;
    return count;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = input.find('\0');
    const std::string tableText = nul == std::string::npos ? std::string() : input.substr(0, nul);
    const std::string line = nul == std::string::npos ? input : input.substr(nul + 1);

    // Fields: every call takes something off the line, so splitting ends.
    std::string rest = line;
    size_t calls = 0;
    while (!rest.empty()) {
        const size_t before = rest.size();
        std::string field = qor::NextField(rest);
        Check(rest.size() < before);
        Check(field.size() <= before);
        Check(++calls <= line.size());
    }
    const std::string key = qor::KeyOf(line), value = qor::ValueOf(line);
    if (line.find('=') == std::string::npos) {
        Check(key.empty() && value.empty());
    } else {
        Check(key.size() + value.size() < line.size());
        Check(key.empty() || (!IsBlank(key.front()) && !IsBlank(key.back())));
        Check(value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back())));
    }

    qor::VariableTable table;
    size_t start = 0;
    while (start <= tableText.size()) {
        size_t end = tableText.find('\n', start);
        if (end == std::string::npos) end = tableText.size();
        const std::string pair = tableText.substr(start, end - start);
        const std::string name = qor::KeyOf(pair);
        table.Append((control & 1) ? "@" + name : "%" + name + "%", qor::ValueOf(pair));
        start = end + 1;
    }

    // One pair alone: each occurrence present before is replaced exactly once.
    for (size_t i = 0; i < table.Count(); ++i) {
        qor::VariableTable one;
        one.Append(table.Name(i), table.Value(i));
        std::string text = line;
        qor::SubstituteLine(text, one);
        const size_t n = Occurrences(line, table.Name(i));
        Check(text.size() + n * table.Name(i).size() == line.size() + n * table.Value(i).size());
        if (n == 0) Check(text == line);
    }

    // The whole table, in order. Values that name later pairs can grow a line
    // geometrically (a known limit of the format); only tables whose growth
    // stays small are run whole.
    size_t bound = line.size();
    for (size_t i = 0; i < table.Count() && bound <= (1u << 20); ++i) {
        const size_t nameSize = table.Name(i).size(), valueSize = table.Value(i).size();
        if (valueSize > nameSize) bound += bound / nameSize * (valueSize - nameSize);
    }
    if (bound <= (1u << 20)) {
        std::string text = line;
        qor::SubstituteLine(text, table);
        std::string again = line;
        qor::SubstituteLine(again, table);
        Check(text == again);
    }
    return 0;
}
