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

// Takes the fields of one line one after another as NextField would, without
// changing the line and in time linear in its length (NextField searches and
// moves the whole rest once per field). The line must outlive the walker.
class FieldWalker {
public:
    explicit FieldWalker(const std::string& line);
    std::string Next();
    // The rest as NextField would have left it in its line.
    std::string Rest() const;
    // True when that rest is empty.
    bool Done() const;

private:
    // The first c at or after from; each search goes on from the last hit, so
    // a walk reads every character about once.
    size_t Find(char c, size_t from, size_t& hit, size_t& searchedFrom);

    const std::string& line_;
    size_t position_ = 0;
    size_t contentEnd_ = 0;  // just after the last non-blank character
    bool trimmed_ = false;   // an unquoted field was taken: no trailing blanks left
    size_t equals_ = 0, equalsFrom_ = std::string::npos;
    size_t comma_ = 0, commaFrom_ = std::string::npos;
};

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

// Reads the name=value lines of [section] of lines. mode 1 clears the table
// first, mode 2 appends. Gives the count afterwards.
size_t ReadKeyValueSection(const std::vector<std::string>& lines, const std::string& section,
                           VariableTable& table, int mode);
// "Constant" then "Package", names marked %name%.
void BuildConstantTable(const std::vector<std::string>& lines, VariableTable& table);
// Replaces every placeholder of every pair, in table order, in one pass per
// pair; text inserted by a replacement is not searched again for that name.
// A line grows by at most 64 MB: the pair that would take it further, and
// every pair after it, leave the line as it is.
void SubstituteLine(std::string& line, const VariableTable& table);
// Writes lines into target with SubstituteLine, CR LF after each line; the
// target is cut at the end of what was written. The lines are replaced in
// place and handed back as written's whole content, without a copy. Gives 1,
// 0 on a write failure.
int MoveLinesWithSubstitution(std::vector<std::string>&& lines, TextFile& target,
                              const VariableTable& table, std::vector<std::string>& written);

}  // namespace qor
