// Field splitting: the fields of a script line one after another.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// Takes the next field off line (changed in place) and gives it: a quoted
// field is taken exactly; otherwise the first "=" wins over the first ","
// (from "x,y=z" the first field is "x,y"). The field is not trimmed. Empty for
// a blank line, and for an unterminated quote (the line then keeps the text
// after the quote).
std::string NextField(std::string& line);

// Takes the fields of one line one after another as NextField would, without
// changing the line and in time linear in its length (NextField searches and
// moves the whole rest once per field). The line must outlive the walker: a
// view, so that a line held elsewhere is not copied to be walked.
class FieldWalker {
public:
    explicit FieldWalker(std::string_view line);
    // The next field, as NextField would give it; empty once Done.
    std::string Next() { return std::string(NextView()); }
    // The same as a view into the line.
    std::string_view NextView();
    // The rest as NextField would have left it in its line.
    std::string Rest() const;
    // True when that rest is empty.
    bool Done() const;

private:
    // The first c at or after from; each search goes on from the last hit, so
    // a walk reads every character about once.
    size_t Find(char c, size_t from, size_t& hit, size_t& searchedFrom);

    std::string_view line_;
    size_t position_ = 0;
    size_t contentEnd_ = 0;  // just after the last non-blank character
    bool trimmed_ = false;   // an unquoted field was taken: no trailing blanks left
    size_t equals_ = 0, equalsFrom_ = std::string::npos;
    size_t comma_ = 0, commaFrom_ = std::string::npos;
};

}  // namespace qor
