#include "qortool/script_text.h"

#include <algorithm>

#include "expr/fields.h"
#include "inf/inf_file.h"
#include "script/key_value_section.h"
#include "script/line_store.h"
#include "script/section_table.h"
#include "script/substitution.h"
#include "script/text.h"
#include "script/text_encoding.h"
#include "script/text_file.h"

namespace qortool {

void TrimLeadingBlanks(std::string& text) { qor::TrimBlanks(text, qor::TRIM_LEADING); }
void TrimTrailingBlanks(std::string& text) { qor::TrimBlanks(text, qor::TRIM_TRAILING); }
std::string Trimmed(std::string text) { return qor::Trimmed(std::move(text)); }
void StripQuotes(std::string& text) { qor::TrimChar(text, '"', qor::TRIM_BOTH); }

std::string_view TrimmedView(std::string_view text) { return qor::TrimmedView(text); }

bool IsSectionHeader(std::string_view line) { return qor::IsSectionHeader(line, ' '); }
bool IsQuotedSectionHeader(std::string_view field) { return qor::IsSectionHeader(field, '"'); }
bool IsCommentLine(std::string_view line) { return qor::IsCommentLine(line); }
bool IsBlankLine(std::string_view line) { return qor::IsBlankLine(line); }
bool EqualsNoCase(std::string_view a, std::string_view b) { return qor::EqualsNoCase(a, b); }

std::string NextField(std::string& line) { return qor::NextField(line); }
std::string_view FirstField(std::string_view line, std::string* rest) {
    qor::FieldWalker walker(line);
    const std::string_view field = walker.NextView();
    if (rest) *rest = walker.Rest();
    return field;
}
std::string KeyOf(std::string_view text) { return std::string(qor::KeyViewOf(text)); }
std::string ValueOf(std::string_view text) { return std::string(qor::ValueViewOf(text)); }

const size_t MAX_SECTIONS = qor::MAX_SECTIONS;

namespace {
TextEncoding ToolEncoding(qor::TextEncoding encoding) {
    switch (encoding) {
        case qor::TextEncoding::UTF8_BOM: return TextEncoding::UTF8_BOM;
        case qor::TextEncoding::UTF16_LE: return TextEncoding::UTF16_LE;
        case qor::TextEncoding::UTF16_BE: return TextEncoding::UTF16_BE;
        case qor::TextEncoding::ANSI: break;
    }
    return TextEncoding::ANSI;
}
}  // namespace

TextEncoding DecodeScriptLines(const std::string& bytes, std::vector<std::string>& lines) {
    return ToolEncoding(qor::DecodeTextLines(bytes, lines));
}

bool ReadMachineFileLines(const std::string& windowsPath, std::vector<std::string>& lines) {
    return qor::TextFile::ReadAllLines(windowsPath, lines);
}

bool ReadInfFileLines(const std::string& windowsPath, std::vector<std::string>& lines) {
    return qor::ReadInfLines(windowsPath, lines);
}

// ---- ScriptText -------------------------------------------------------------------

struct ScriptText::Copy {
    std::string converted;  // UTF-16 text as ANSI
    qor::LineStore store;   // lines that are no runs of the text, or were given as strings
    bool stored = false;
};

ScriptText::ScriptText(const std::string& bytes) {
    auto copy = std::make_unique<Copy>();
    std::string_view text;
    encoding_ = ToolEncoding(qor::DecodeText(bytes, text, copy->converted));
    if (!qor::LinesAreRuns(text)) {
        // The engine's reader keeps the byte after such a CR in the line:
        // those lines are written out anew, as the engine's own store does.
        copy->store.AssignText(text);
        copy->stored = true;
        copy->converted = std::string();
        count_ = copy->store.Count();
        copy_ = std::move(copy);
        return;
    }
    if (!copy->converted.empty()) copy_ = std::move(copy);  // text views it, and it stays in place
    text_ = text;
    MarkLines();
}

ScriptText::ScriptText(const std::vector<std::string>& lines) : copy_(std::make_unique<Copy>()) {
    copy_->store = qor::LineStore(lines);
    copy_->stored = true;
    count_ = lines.size();
}

ScriptText::~ScriptText() = default;
ScriptText::ScriptText(ScriptText&&) noexcept = default;
ScriptText& ScriptText::operator=(ScriptText&&) noexcept = default;

void ScriptText::MarkLines() {
    for (size_t at = 0; at < text_.size(); ++count_) {
        if (count_ % LINES_PER_MARK == 0) marks_.push_back(at);
        qor::NextRunLine(text_, at);
    }
}

ScriptText::Cursor ScriptText::At(size_t i) const {
    if ((copy_ && copy_->stored) || i >= count_) return {std::min(i, count_), text_.size()};
    Cursor c{i - i % LINES_PER_MARK, marks_[i / LINES_PER_MARK]};
    while (c.index < i) Read(c);
    return c;
}

std::string_view ScriptText::Read(Cursor& cursor) const {
    if (copy_ && copy_->stored) return copy_->store[cursor.index++];
    ++cursor.index;
    return qor::NextRunLine(text_, cursor.at);
}

std::string_view ScriptText::operator[](size_t i) const {
    Cursor c = At(i);
    return Read(c);
}

ScriptText::Iterator::Iterator(const ScriptText* text, Cursor at) : text_(text), index_(at.index), next_(at) {
    if (index_ < text_->Count()) line_ = text_->Read(next_);
}

ScriptText::Iterator& ScriptText::Iterator::operator++() {
    index_ = next_.index;
    if (index_ < text_->Count()) line_ = text_->Read(next_);
    return *this;
}

// ---- sections ---------------------------------------------------------------------

class SectionSource {
public:
    std::unique_ptr<ScriptText> own;  // the lines' copy, when they were given as strings
    const ScriptText* text = nullptr;
    const Substitution* constants = nullptr;

    // The line at cursor (which moves on) with the constants replaced;
    // replaced holds the line's copy when they change it, and is empty
    // otherwise.
    std::string_view Line(ScriptText::Cursor& cursor, std::shared_ptr<const std::string>& replaced) const {
        const std::string_view line = text->Read(cursor);
        replaced.reset();
        if (!constants || line.find('%') == std::string_view::npos) return line;
        std::string changed(line);
        constants->ReplaceConstants(changed);
        if (changed == line) return line;
        auto copy = std::make_shared<const std::string>(std::move(changed));
        replaced = copy;
        return *copy;
    }
};

ScriptSectionLines::Iterator::Iterator(const SectionSource* source, size_t index, size_t at, size_t end)
    : source_(source), index_(index), next_(index), at_(at), end_(end) {
    Advance();
}

void ScriptSectionLines::Iterator::Advance() {
    while (next_ < end_) {
        ScriptText::Cursor cursor{next_, at_};
        const std::string_view text = source_->Line(cursor, line_.replaced);
        index_ = next_;
        next_ = cursor.index;
        at_ = cursor.at;
        if (!IsBlankLine(text)) {
            line_.number = int(index_ + 1);
            line_.text = text;
            return;
        }
    }
    index_ = end_;
    line_ = {};
}

ScriptSectionLines::Iterator ScriptSectionLines::begin() const { return {source_, first_, at_, end_}; }
ScriptSectionLines::Iterator ScriptSectionLines::end() const { return {source_, end_, 0, end_}; }

ScriptLine ScriptSectionLines::back() const {
    ScriptText::Cursor cursor = source_->text->At(last_);
    ScriptLine line;
    line.number = int(last_ + 1);
    line.text = source_->Line(cursor, line.replaced);
    return line;
}

ScriptSections::ScriptSections(const std::vector<std::string>& lines) : source_(std::make_unique<SectionSource>()) {
    source_->own = std::make_unique<ScriptText>(lines);
    source_->text = source_->own.get();
    Read();
}

ScriptSections::ScriptSections(const ScriptText& text, const Substitution* constants)
    : source_(std::make_unique<SectionSource>()) {
    source_->text = &text;
    source_->constants = constants;
    Read();
}

ScriptSections::~ScriptSections() = default;
ScriptSections::ScriptSections(ScriptSections&&) noexcept = default;
ScriptSections& ScriptSections::operator=(ScriptSections&&) noexcept = default;

void ScriptSections::Read() {
    const ScriptText& text = *source_->text;
    ScriptText::Cursor cursor;
    std::shared_ptr<const std::string> replaced;
    while (cursor.index < text.Count()) {
        const size_t i = cursor.index;
        const std::string_view line = source_->Line(cursor, replaced);
        if (replaced) ++replaced_;
        if (IsSectionHeader(line)) {
            if (!sections_.empty()) sections_.back().lines.end_ = i;
            ScriptSection s{std::string(line), int(i + 1), {}};
            s.lines.source_ = source_.get();
            s.lines.first_ = i + 1;
            s.lines.at_ = cursor.at;
            s.lines.end_ = text.Count();
            longestHeader_ = std::max(longestHeader_, s.header.size());
            sections_.push_back(std::move(s));
        } else if (!sections_.empty() && !IsBlankLine(line)) {
            ScriptSectionLines& lines = sections_.back().lines;
            ++lines.count_;
            lines.last_ = i;
        }
    }
    // The first of a header wins a lookup: equal headers stay in file order.
    byHeader_.resize(sections_.size());
    for (size_t k = 0; k < byHeader_.size(); ++k) byHeader_[k] = k;
    std::stable_sort(byHeader_.begin(), byHeader_.end(),
                     [&](size_t a, size_t b) { return sections_[a].header < sections_[b].header; });
}

long ScriptSections::FirstWith(const std::string& header) const {
    auto it = std::lower_bound(byHeader_.begin(), byHeader_.end(), header,
                               [&](size_t k, const std::string& h) { return sections_[k].header < h; });
    return it != byHeader_.end() && sections_[*it].header == header ? long(*it) : -1;
}

long ScriptSections::Find(std::string_view name) const {
    // The header looked for is at least as long as the name.
    if (name.size() > longestHeader_) return -1;
    return FirstWith(qor::SectionHeaderOf(std::string(name)));
}

size_t ScriptSections::FirstOfHeader(size_t i) const { return size_t(FirstWith(sections_[i].header)); }

struct Substitution::Tables {
    qor::VariableTable constants, variables;
};

namespace {
// The lines of a script that the constant table is read from: those the
// engine's scan of each of its sections does not leave OUTSIDE, the line
// that ends one included, so that the engine reads the same sections from
// them. A large script is not copied to build the table, and the reading
// stops once every section has ended.
template <class Lines>
qor::LineStore KeyValueLines(const Lines& lines) {
    std::vector<qor::KeyValueSectionScan> scans;
    for (const char* section : qor::CONSTANT_SECTIONS) scans.emplace_back(section);
    qor::LineStore kept;
    const auto ended = [](const qor::KeyValueSectionScan& scan) { return scan.Ended(); };
    for (const std::string_view line : lines) {
        bool keep = false;
        for (qor::KeyValueSectionScan& scan : scans)
            keep |= scan.Next(line) != qor::KeyValueSectionScan::Part::OUTSIDE;
        if (keep) kept.Append(line);
        if (std::all_of(scans.begin(), scans.end(), ended)) break;
    }
    return kept;
}
}  // namespace

Substitution::Substitution(const std::vector<std::string>& scriptLines) : tables_(std::make_unique<Tables>()) {
    qor::BuildConstantTable(KeyValueLines(scriptLines), tables_->constants);
}

Substitution::Substitution(const ScriptText& script) : tables_(std::make_unique<Tables>()) {
    qor::BuildConstantTable(KeyValueLines(script), tables_->constants);
}

Substitution::~Substitution() = default;

void Substitution::SetVariable(const std::string& name, const std::string& value) {
    qor::VariableTable& vars = tables_->variables;
    int i = vars.FindForward("@" + name);
    if (i >= 0)
        vars.SetValue(size_t(i), value);
    else
        vars.Append("@" + name, value);
}

void Substitution::ReplaceConstants(std::string& line) const { qor::SubstituteLine(line, tables_->constants); }
void Substitution::ReplaceVariables(std::string& line) const { qor::SubstituteLine(line, tables_->variables); }

}  // namespace qortool
