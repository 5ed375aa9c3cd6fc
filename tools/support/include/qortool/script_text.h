// Setup-script text as the engine reads it, for tools that look at a script
// without running it (qorsetup check, trace and the progress total): the
// line and field rules, the decoding of a file's bytes, and the replacement
// of constants and installer variables. Every function follows the engine's
// own rules, so what a tool reports is what the engine will do.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qortool {

// ---- lines ------------------------------------------------------------------------

// Blanks are space and tab.
void TrimLeadingBlanks(std::string& text);
void TrimTrailingBlanks(std::string& text);
// A copy with the blanks at both ends removed.
std::string Trimmed(std::string text);
// The same as a view into text.
std::string_view TrimmedView(std::string_view text);
// Removes the double quotes at both ends (as many as there are).
void StripQuotes(std::string& text);

// A section header: "[...]" once blanks are trimmed at both ends.
bool IsSectionHeader(std::string_view line);
// The same once double quotes, too, are trimmed: how a directive's first
// field names a section call ("[Name]" or "\"[Name]\"").
bool IsQuotedSectionHeader(std::string_view field);
// First non-blank character is ";".
bool IsCommentLine(std::string_view line);
// Empty or blanks only.
bool IsBlankLine(std::string_view line);
// ASCII letters compared ignoring case, all else byte for byte.
bool EqualsNoCase(std::string_view a, std::string_view b);

// ---- fields -----------------------------------------------------------------------

// Takes the next field off line (changed in place): a quoted field is taken
// exactly; otherwise the first "=" wins over the first ",". Not trimmed.
std::string NextField(std::string& line);
// The first field of line as NextField gives it, as a view into line: a
// long line is not copied to be split. rest, when given, receives what
// NextField would leave of the line.
std::string_view FirstField(std::string_view line, std::string* rest = nullptr);
// Text before / after the first "=", blanks trimmed at both ends; empty when
// there is no "=".
std::string KeyOf(std::string_view text);
std::string ValueOf(std::string_view text);

// ---- files ------------------------------------------------------------------------

// The most sections the engine keeps of a script; later headers are dropped.
extern const size_t MAX_SECTIONS;

enum class TextEncoding {
    ANSI,      // no byte-order mark
    UTF8_BOM,  // EF BB BF: the mark is dropped, the bytes are kept as they are
    UTF16_LE,  // FF FE: converted to the ANSI code page
    UTF16_BE,  // FE FF: converted to the ANSI code page
};
// Splits the bytes of a whole script into the engine's lines, after dealing
// with a byte-order mark. Appends to lines; gives the encoding found.
TextEncoding DecodeScriptLines(const std::string& bytes, std::vector<std::string>& lines);
// Reads a whole file of the active machine (a Windows path) into lines by
// the engine's line rules; false when it cannot be opened.
bool ReadMachineFileLines(const std::string& windowsPath, std::vector<std::string>& lines);
// Reads a driver INF of the active machine as the engine's INF queries read
// it (UTF-16 converted first); false when it cannot be opened.
bool ReadInfFileLines(const std::string& windowsPath, std::vector<std::string>& lines);

// A script's lines by the engine's rules (DecodeScriptLines), held once: a
// line is a view into the script's bytes, found by reading on from a mark
// kept every LINES_PER_MARK lines, so that a script of many short lines
// costs little more than its bytes. Only text the engine reads otherwise
// than as runs of its bytes (UTF-16, a CR followed by a byte other than LF)
// is held as a copy.
class ScriptText {
public:
    static constexpr size_t LINES_PER_MARK = 64;

    // The lines of a script file's bytes, which must outlive the result and
    // stay unchanged.
    explicit ScriptText(const std::string& bytes);
    // A copy of these lines.
    explicit ScriptText(const std::vector<std::string>& lines);
    ~ScriptText();
    ScriptText(ScriptText&&) noexcept;
    ScriptText& operator=(ScriptText&&) noexcept;
    ScriptText(const ScriptText&) = delete;
    ScriptText& operator=(const ScriptText&) = delete;

    TextEncoding Encoding() const { return encoding_; }
    size_t Count() const { return count_; }
    // Line i (below Count()); reads on from the mark before it, so a pass over
    // all lines goes through a Cursor or the iterator instead.
    std::string_view operator[](size_t i) const;

    // Where a read is: the line it gives next, and where that line begins.
    struct Cursor {
        size_t index = 0;
        size_t at = 0;
    };
    Cursor At(size_t i) const;
    // The line at cursor (index below Count()); the cursor moves to the next.
    std::string_view Read(Cursor& cursor) const;

    // Lines in order, as views.
    class Iterator {
    public:
        Iterator(const ScriptText* text, Cursor at);
        std::string_view operator*() const { return line_; }
        Iterator& operator++();
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const ScriptText* text_;
        size_t index_;  // of line_
        Cursor next_;
        std::string_view line_;
    };
    Iterator begin() const { return {this, {}}; }
    Iterator end() const { return {this, {count_, 0}}; }

private:
    struct Copy;  // the text held as a copy, where it is one
    void MarkLines();

    std::unique_ptr<Copy> copy_;
    std::string_view text_;     // lines in place (runs), where there is no copy of lines
    std::vector<size_t> marks_;  // where lines 0, LINES_PER_MARK, ... begin in text_
    size_t count_ = 0;
    TextEncoding encoding_ = TextEncoding::ANSI;
};

// ---- sections ---------------------------------------------------------------------

// One line of a script and its number in the file (from 1). text is a view
// of the script's text, or of the line's own copy when constants changed it.
struct ScriptLine {
    int number = 0;
    std::string_view text;
    std::shared_ptr<const std::string> replaced = {};  // what text views, when constants changed the line
};

class Substitution;
class SectionSource;  // the text and constants a ScriptSections reads

// The lines of a section that are not blank, read from the script's text
// when they are walked (constants replaced again then): a section of any
// size costs a few words.
class ScriptSectionLines {
public:
    class Iterator {
    public:
        Iterator(const SectionSource* source, size_t index, size_t at, size_t end);
        const ScriptLine& operator*() const { return line_; }
        const ScriptLine* operator->() const { return &line_; }
        Iterator& operator++() {
            Advance();
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        // Moves to the next line that is not blank, or to the end.
        void Advance();

        const SectionSource* source_;
        size_t index_;      // of line_ in the script, or end_
        size_t next_ = 0;   // the script's line after line_
        size_t at_ = 0;     // where that line begins
        size_t end_;
        ScriptLine line_;
    };

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Iterator begin() const;
    Iterator end() const;
    // The last line (size() above 0).
    ScriptLine back() const;

private:
    friend class ScriptSections;
    const SectionSource* source_ = nullptr;
    size_t first_ = 0, at_ = 0;  // the line after the header, and where it begins
    size_t end_ = 0;             // the next header's line, or the script's end
    size_t count_ = 0;           // lines that are not blank
    size_t last_ = 0;            // the last of them
};

// A section as the engine holds it: its header line as written and the
// lines after it that are not blank.
struct ScriptSection {
    std::string header;
    int line = 0;  // of the header
    ScriptSectionLines lines;
};

// A script's sections in file order, read from its lines (the file's lines,
// or the same with the constants replaced, as the engine reads them) by the
// rules of the engine's section table: a header opens a section, every line
// after it that is not blank belongs to it, lines before the first header
// belong to none. Every header is kept, beyond MAX_SECTIONS too.
class ScriptSections {
public:
    // Keeps its own copy of the lines' text.
    explicit ScriptSections(const std::vector<std::string>& lines);
    // Reads text, with constants replaced when given, and keeps no copy of
    // it: text and constants must outlive the result. One script's text is
    // then held once, which is what a tool reading a large script needs.
    ScriptSections(const ScriptText& text, const Substitution* constants);
    ~ScriptSections();
    ScriptSections(ScriptSections&&) noexcept;
    ScriptSections& operator=(ScriptSections&&) noexcept;
    ScriptSections(const ScriptSections&) = delete;
    ScriptSections& operator=(const ScriptSections&) = delete;

    // A deque: it grows without moving the sections it holds, so that a
    // script of many sections is not held twice while it is read.
    const std::deque<ScriptSection>& All() const { return sections_; }
    // The index of the section the engine's FindSection finds for name ("["
    // and "]" added where missing, then the first header that equals it
    // exactly); -1 for none.
    long Find(std::string_view name) const;
    // The first section (in file order) whose header is exactly that of
    // section i: i itself unless an earlier header is the same.
    size_t FirstOfHeader(size_t i) const;
    // How many lines the constants changed: none when every line is read as
    // it stands.
    size_t Replaced() const { return replaced_; }

private:
    void Read();
    // The first section whose header is exactly header; -1 for none.
    long FirstWith(const std::string& header) const;

    std::unique_ptr<SectionSource> source_;  // where the sections' lines point: it stays in place
    std::deque<ScriptSection> sections_;
    std::vector<size_t> byHeader_;  // section indices sorted by header, then by index
    size_t longestHeader_ = 0;
    size_t replaced_ = 0;
};

// ---- substitution -----------------------------------------------------------------

// The constants (%name%, from "Constant" then "Package") of a script and the
// installer variables (@name) a tool sets, replaced in lines as the engine
// replaces them.
class Substitution {
public:
    // The constants of the script whose lines these are.
    explicit Substitution(const std::vector<std::string>& scriptLines);
    explicit Substitution(const ScriptText& script);
    ~Substitution();
    Substitution(const Substitution&) = delete;
    Substitution& operator=(const Substitution&) = delete;

    // Sets @name to value; a name set again takes the new value.
    void SetVariable(const std::string& name, const std::string& value);
    // Replaces the constants / the installer variables in line.
    void ReplaceConstants(std::string& line) const;
    void ReplaceVariables(std::string& line) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

}  // namespace qortool
