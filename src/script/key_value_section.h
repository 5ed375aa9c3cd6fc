// Keys and values of "name=value" lines, and the reader of a section of such
// lines into a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "script/substitution.h"

namespace qor {

class LineStore;

// Text before / after the first "=", blanks trimmed at both ends; empty when
// there is no "=".
std::string KeyOf(const std::string& text);
std::string ValueOf(const std::string& text);
// The same as views into text.
std::string_view KeyViewOf(std::string_view text);
std::string_view ValueViewOf(std::string_view text);

// Which lines a key=value section holds, followed line by line through a
// text in order; the one rule for where such a section begins and ends, so a
// reader that looks at several sections of a text in one pass (a tool that
// keeps only what the engine reads) cannot drift from the engine. The section
// begins after the first line holding "[section]" anywhere (a comment or a
// value mentioning it opens it too: the format is read that way) and ends
// with the next line holding both "[" and "]" (in any order, with anything
// around them); a later header of the same name is not read.
class KeyValueSectionScan {
public:
    enum class Part {
        OUTSIDE,  // before the header, or after the end
        HEADER,   // the line that opens the section
        PAIR,     // a line of the section that gives a pair (KeyOf, ValueOf)
        SKIPPED,  // a line of the section that gives none: empty, or ";" first
        END,      // the line that ends the section; it belongs to what follows
    };

    explicit KeyValueSectionScan(const std::string& section) : header_("[" + section + "]") {}

    // The text whose first holder opens the section.
    const std::string& Header() const { return header_; }

    // What line, the next line of the text, is to this section.
    Part Next(std::string_view line) {
        switch (state_) {
        case State::BEFORE:
            if (line.find(header_) == std::string_view::npos) return Part::OUTSIDE;
            state_ = State::OPEN;
            return Part::HEADER;
        case State::OPEN:
            if (line.empty()) return Part::SKIPPED;
            if (line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos) {
                state_ = State::AFTER;
                return Part::END;
            }
            return line[0] == ';' ? Part::SKIPPED : Part::PAIR;
        case State::AFTER:
            break;
        }
        return Part::OUTSIDE;
    }
    // True once the section has ended: no later line belongs to it.
    bool Ended() const { return state_ == State::AFTER; }

private:
    enum class State { BEFORE, OPEN, AFTER };
    std::string header_;
    State state_ = State::BEFORE;
};

// Appends the pairs (KeyOf, ValueOf) of the lines of [section] to table, the
// lines KeyValueSectionScan gives as PAIR; mode 1 clears the table first,
// mode 2 keeps what it holds. A line without "=" gives an empty pair. Pairs
// beyond the table's capacity are dropped. Gives the table's count afterwards.
size_t ReadKeyValueSection(const LineStore& lines, const std::string& section,
                           VariableTable& table, int mode);

}  // namespace qor
