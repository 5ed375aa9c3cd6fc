// Field splitting and the constant / installer-variable tables.
#pragma once

#include <string>
#include <vector>

namespace qor {

class TextFile;

// Takes the next field off line (changed in place): a quoted field is taken
// exactly; otherwise the first "=" wins over the first ",". The field is not
// trimmed.
std::string NextField(std::string& line);
// The same fields without changing the line, for walking many fields of one
// long line: takes the field that begins at position and moves position to
// where the rest begins (line.size() when nothing is left).
std::string NextField(const std::string& line, size_t& position);
// Text before / after the first "=", blanks trimmed at both ends; empty when
// there is no "=".
std::string KeyOf(const std::string& text);
std::string ValueOf(const std::string& text);

// Ordered name/value pairs; names carry their marks (%Dir% or @Dir).
class VariableTable {
public:
    explicit VariableTable(size_t capacity = 0) : capacity_(capacity) {}
    void Clear() { names_.clear(); values_.clear(); }
    // Room for at most capacity pairs (0: no limit).
    void SetCapacity(size_t capacity) { capacity_ = capacity; }
    size_t Capacity() const { return capacity_; }
    // Index of the new pair, -1 when the table is full.
    int Append(const std::string& name, const std::string& value);
    int FindForward(const std::string& name) const;
    int FindBackward(const std::string& name) const;
    size_t Count() const { return names_.size(); }
    const std::string& Name(size_t i) const { return names_[i]; }
    const std::string& Value(size_t i) const { return values_[i]; }
    void SetValue(size_t i, const std::string& value) { values_[i] = value; }
    void SetName(size_t i, const std::string& name) { names_[i] = name; }

private:
    std::vector<std::string> names_;
    std::vector<std::string> values_;
    size_t capacity_;
};

// Reads the name=value lines of [section] of file. mode 1 clears the table
// first, mode 2 appends. Gives the count afterwards.
size_t ReadKeyValueSection(TextFile& file, const std::string& section, VariableTable& table,
                           int mode);
size_t ReadKeyValueSection(const std::vector<std::string>& lines, const std::string& section,
                           VariableTable& table, int mode);
// "Constant" then "Package", names marked %name%.
void BuildConstantTable(TextFile& script, VariableTable& table);
void BuildConstantTable(const std::vector<std::string>& lines, VariableTable& table);
// Replaces every placeholder of every pair, in table order, in one pass per
// pair; text inserted by a replacement is not searched again for that name.
void SubstituteLine(std::string& line, const VariableTable& table);
// Copies source into target line by line with SubstituteLine, CR LF after each
// line; the target is cut at the end of what was written. Gives 1, 0 on a
// write failure.
int CopyWithSubstitution(TextFile& source, TextFile& target, const VariableTable& table);
// The same from lines held in memory; the substituted lines are also handed
// back through written when given.
int CopyLinesWithSubstitution(const std::vector<std::string>& lines, TextFile& target,
                              const VariableTable& table, std::vector<std::string>* written);
// The same for lines the caller no longer needs: they are replaced in place,
// written, and handed back as written's whole content, without a copy.
int MoveLinesWithSubstitution(std::vector<std::string>&& lines, TextFile& target,
                              const VariableTable& table, std::vector<std::string>& written);

}  // namespace qor
