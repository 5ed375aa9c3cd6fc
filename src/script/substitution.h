// The constant and installer-variable tables, and the substitution of their
// placeholders into script lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class LineStore;
class TextFile;

// Ordered name/value pairs; names carry their marks (%Dir% or @Dir). The
// accessors take an index below Count().
class VariableTable {
public:
    explicit VariableTable(size_t capacity = 0) : capacity_(capacity) {}
    void Clear() { names_.clear(); values_.clear(); }
    // Room for at most capacity pairs (0: no limit).
    void SetCapacity(size_t capacity) { capacity_ = capacity; }
    // Index of the new pair, -1 when the table is full.
    int Append(const std::string& name, const std::string& value);
    // Index of the first pair named name (exact), -1 when there is none.
    int FindForward(const std::string& name) const;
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

// Fills table with the pairs of [Constant] then [Package] of lines
// (ReadKeyValueSection), each name marked %name% unless it is marked already.
// A line there without "=" defines the placeholder "%%" with the empty value,
// which then takes every "%%" out of the script; the format has it so.
void BuildConstantTable(const LineStore& lines, VariableTable& table);
// The sections BuildConstantTable reads, in its order.
inline const char* const CONSTANT_SECTIONS[] = {"Constant", "Package"};
// Replaces every placeholder of every pair, in table order, in one pass per
// pair; text inserted by a replacement is not searched again for that name.
// A line grows by at most 64 MB: the pair that would take it further, and
// every pair after it, leave the line as it is.
// Names carry a leading mark only, so "@Dir" is replaced inside "@DirName"
// too unless a pair for "@DirName" comes first: scripts are written that way.
void SubstituteLine(std::string& line, const VariableTable& table);
// The same for many lines in turn: SubstituteLine's result for line, as a
// view of line itself when no name occurs in it, else of this object's
// buffers (valid until the next call). The buffers are kept from line to
// line, so that a run of lines allocates nothing after the first ones.
class LineSubstituter {
public:
    explicit LineSubstituter(const VariableTable& table);
    // False when line holds no byte that begins a name: no name can occur
    // in it then.
    bool MayChange(std::string_view line) const;
    std::string_view operator()(std::string_view line);
    // The same in two steps, for a caller that puts the result in place
    // itself: Measure gives the result's length, and Put then writes the
    // result of the line last measured to out (valid while that line is).
    size_t Measure(std::string_view line);
    void Put(char* out) const;
    // True when the line last measured is its own result.
    bool LastKept() const;

private:
    static constexpr size_t NO_PAIR = ~size_t(0);
    // The first pair of the closed name "%" + text + "%", or NO_PAIR.
    size_t FindClosedPair(std::string_view text) const;
    // Where in text the bytes that begin names stand, into at.
    void FindStarts(std::string_view text, std::vector<size_t>& at) const;
    // For a table of closed names: the occurrences in line, whose marks are
    // at_, into closedHits_; false when the order of the pairs could matter
    // for this line (the general way then decides it).
    bool FindClosedHits(std::string_view line);
    // The general way, from the marks in at_.
    std::string_view SubstituteInPasses(std::string_view line);

    const VariableTable& table_;
    // Every name is "%X%" with no "%" in X, and no value holds "%": a name
    // then occurs only between two neighbouring marks, and most lines are
    // replaced in one pass over them. X names the first pair of that name.
    bool closed_ = false;
    struct ClosedSlot {
        std::string_view name;  // X
        size_t pair = NO_PAIR;
    };
    std::vector<ClosedSlot> closedSlots_;
    mutable ClosedSlot lastFound_;  // the slot FindClosedPair found last
    struct ClosedHit {
        size_t mark;  // index into at_ of the occurrence's first mark
        size_t pair;
    };
    std::vector<ClosedHit> closedHits_;
    size_t closedSize_ = 0;  // the result's length, when the hits decide it
    // The line last measured and how: by its closed hits, else result_.
    std::string_view line_, result_;
    bool measuredClosed_ = false;
    std::string closedText_;
    std::string starts_;  // each byte that begins a name, once
    bool isStart_[256] = {};
    std::vector<std::vector<size_t>> valueStarts_;  // FindStarts of each value
    std::vector<size_t> at_, nextAt_;  // FindStarts of current_ and next_
    std::string current_, next_;
};
// Applies SubstituteLine to every line of lines that holds the first
// character of some name (the others cannot change), giving a new store in
// its place; lines is left as it is when no line can change. False when the
// replaced text would pass the store's limit: lines is then of no use, as
// its text is given back while it is read.
bool SubstituteLines(LineStore& lines, const VariableTable& table);
// SubstituteLines, with the new lines written into target from its start,
// each followed by CR LF, and the target cut after them; in a large text
// the write begins while later lines are still being replaced. alongside
// (when given) is called once with the new lines, on another thread where
// the text is large enough, while the write may still go on; the text of
// the store it is given stays where it is when lines takes it over. written
// tells whether the whole write succeeded; on false nothing was written or
// called that can be relied on.
bool SubstituteAndWrite(LineStore& lines, const VariableTable& table, TextFile& target,
                        const std::function<void(const LineStore&)>& alongside, bool& written);
// Writes every line of lines into target from its start, each with
// SubstituteLine of table applied where it can change and CR LF after it,
// and cuts the target after them. Gives 1, 0 on a write failure.
int WriteLinesWithSubstitution(const LineStore& lines, TextFile& target, const VariableTable& table);

}  // namespace qor
