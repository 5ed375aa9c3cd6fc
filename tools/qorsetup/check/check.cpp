// qorsetup check: static diagnostics of a setup script, in the format editors
// understand (file:line:column: severity: text [id]). Each diagnostic says in
// one sentence what the engine will do with the line; nothing is run. The
// rules are the engine's own (fields, headers, conditions), read from the
// shared text functions where they exist.
#include "check/check.h"
#include "check/check_bounds.h"
#include "check/check_inf.h"
#include "check/check_wow64.h"
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

#include "qortool/command_keywords.h"
#include "qortool/rules.h"
#include "qortool/script_text.h"
#include "common/paths.h"
#include "common/words.h"

namespace qorsetup {

namespace {

namespace fs = std::filesystem;

using qortool::EqualsNoCase;
using qortool::IsBlankLine;
using qortool::IsCommentLine;
using qortool::KeyOf;
using qortool::NextField;
using qortool::Trimmed;

// The names conditions test, and the colour-depth names: the engine's.
const std::vector<std::string> SYSTEM_NAMES = qortool::ConditionSystemNames();
const std::vector<std::string> COLOUR_NAMES = qortool::ColourDepthNames();

// The engine's command keywords, in the order of its table.
const std::vector<std::string> KEYWORDS = [] {
    std::vector<std::string> words;
    for (const qor::CommandKeyword& k : qor::COMMAND_KEYWORDS) words.emplace_back(k.text);
    return words;
}();

const char* const SPECIAL_SECTIONS[] = {"[Start]", "[Constant]", "[Package]", "[Startup]",
                                        "[RegWrite]", "[FileCopy]"};


// Markers and keywords of the condition fields, with the field each belongs in.
struct Marker {
    const char* word;
    int field;
};
const Marker MARKERS[] = {{"TrueColor", 3}, {"64K", 3},           {"TRUE", 4},
                          {"RunOnce", 5},   {"ISExec", 6},        {"REGWRITE_64KEY", 7},
                          {"FILECOPY_64SYS", 7}, {"No_Uninstall", 8}};

const char* const FIELD_ROLES[] = {"",       "system names", "hardware names", "colour depths", "switch",
                                   "run-once mark", "deferral mark", "64-bit mark", "uninstall mark"};

// Item fields each command takes before its condition fields (-1: none).
int ItemFields(const std::string& keyword) {
    const qor::CommandKeyword* k = qor::FindCommandKeyword(keyword);
    return k ? k->itemFields : -1;
}

bool IsKeyword(std::string_view word) {
    return std::find(std::begin(KEYWORDS), std::end(KEYWORDS), word) != std::end(KEYWORDS);
}

// The candidate nearest to word (letter case ignored), within two edits; empty
// when none is that near.
template <typename Range>
std::string Nearest(const std::string& word, const Range& candidates) {
    std::string best;
    size_t distance = 3;
    for (const auto& c : candidates) {
        size_t d = EditDistance(word, c, true);
        if (d < distance && d < std::max<size_t>(word.size(), 2)) {
            distance = d;
            best = c;
        }
    }
    return best;
}

std::string Hint(const std::string& suggestion) {
    return suggestion.empty() ? std::string() : "; did you mean " + suggestion + "?";
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

using Line = qortool::ScriptLine;
using SectionInfo = qortool::ScriptSection;

// What the line being checked is, for the condition fields.
struct LineRole {
    std::string command;  // keyword of the directive or of the items
    bool directive = false;
};

class Checker {
public:
    Checker(const std::string& file, const std::string& bytes, const std::vector<std::string>& provided,
            const std::string& scriptFolderHost, const HostFolderOf& hostFolderOf,
            const std::vector<std::string>* infHardwareIds)
        : file_(file),
          bytes_(bytes),
          raw_(bytes),
          provided_(provided),
          folder_(scriptFolderHost),
          hostFolderOf_(hostFolderOf),
          infHardwareIds_(infHardwareIds) {}

    std::vector<Diagnostic> Run();

private:
    void Report(const char* id, int line, int column, const std::string& text) {
        const DiagnosticKind* kind = FindDiagnosticKind(id);
        diagnostics_.push_back({file_, line, column, kind && kind->error, id, text});
    }
    int Column(int line, const std::string& needle) const {
        if (line < 1 || size_t(line) > raw_.Count() || needle.empty()) return 1;
        size_t p = raw_[size_t(line - 1)].find(needle);
        return p == std::string::npos ? 1 : int(p) + 1;
    }
    void ReadSections();
    void CheckEncoding();
    void CheckHeaders();
    void CheckKeyValueSection(const std::string& name, bool constants);
    void CheckConstants();
    void CheckVariables();
    void WalkDirectives(const std::string& header, std::vector<std::string>& stack, bool component);
    void CheckDirective(const Line& line, std::vector<std::string>& stack, bool component);
    void CheckItemSection(const std::string& keyword, const std::string& header);
    void CheckItem(const std::string& keyword, const Line& line);
    void CheckConditions(const Line& line, std::string rest, const LineRole& role);
    void CheckSystemNames(const Line& line, const std::string& field, const LineRole& role);
    void CheckColourDepths(const Line& line, const std::string& field);
    void CheckCopyItem(const Line& line, const std::vector<std::string>& fields);
    void CheckRegistryKey(const Line& line, const std::string& key);
    void CheckInstallHinf(const Line& line, const std::string& command, std::string conditions);
    void CheckRegistryData(const Line& line, const std::string& type, const std::string& data);
    void CheckDwordExpression(const Line& line, const std::string& data);
    void CheckDataComment(const Line& line, const std::string& what, const std::string& field);
    void CheckNeverTrue(const Line& line, const std::string& field, int number);
    void CheckComponents();
    const SectionInfo* Find(std::string_view name) const;
    std::string FindOtherCase(const std::string& name) const;
    bool Provided(const std::string& name) const {
        return std::find(provided_.begin(), provided_.end(), name) != provided_.end();
    }

    std::string file_;
    const std::string& bytes_;
    // The script's lines as written, views of bytes_; the sections read them
    // with the constants replaced, line by line as they are walked.
    qortool::ScriptText raw_;
    std::unique_ptr<qortool::Substitution> substitution_;
    std::unique_ptr<qortool::ScriptSections> script_;
    std::vector<std::string> provided_;
    std::string folder_;
    HostFolderOf hostFolderOf_;
    const std::vector<std::string>* infHardwareIds_;  // null: the handed INFs' own lines are not checked
    std::set<std::string> infsChecked_;  // host files of the INFs handed to the installer
    const std::deque<SectionInfo>& Sections() const { return script_->All(); }
    std::set<std::string> walked_;
    std::set<std::pair<std::string, std::string>> itemsChecked_;
    std::set<int> conditionLinesChecked_;
    std::set<std::string> reportedCycles_;
    std::set<std::string> componentSections_;
    // System-name conditions of the directives and section calls that lead
    // to the section being walked.
    std::vector<std::string> systemConditions_;
    std::vector<Diagnostic> diagnostics_;
    std::vector<std::string> constants_;  // marked names, in definition order
    std::vector<int> helperLines_;        // lines that hand work to the 64-bit helper
    bool helperCopied_ = false;           // a CopyFile line copies the helper
    std::set<std::string> reached_;       // headers a directive, call or component names
    void CheckHelper();
    void CheckUnreachable();
    std::string SectionHint(const std::string& header) const;
};

void Checker::ReadSections() {
    // The engine reads the script with its constants replaced.
    substitution_ = std::make_unique<qortool::Substitution>(raw_);
    script_ = std::make_unique<qortool::ScriptSections>(raw_, substitution_.get());
    int number = 0;
    std::string replaced;
    for (std::string_view t : raw_) {
        ++number;
        if (t.find('%') != std::string_view::npos) {  // every constant's name holds "%"
            replaced = t;
            substitution_->ReplaceConstants(replaced);
            t = replaced;
        }
        if (qortool::IsSectionHeader(t)) break;
        if (!IsBlankLine(t) && !IsCommentLine(t))
            Report("text-before-first-section", number, 1,
                   "this line stands before the first section header and belongs to no section: the engine "
                   "never reads it");
    }
}

void Checker::CheckEncoding() {
    const qortool::TextEncoding encoding = raw_.Encoding();
    if (encoding == qortool::TextEncoding::UTF8_BOM)
        Report("utf8-bom", 1, 1,
               "the file begins with a UTF-8 byte-order mark: the engine drops it and reads the rest as ANSI "
               "bytes, so characters beyond ASCII arrive as their UTF-8 bytes");
    if (encoding == qortool::TextEncoding::UTF16_LE || encoding == qortool::TextEncoding::UTF16_BE) {
        Report("utf16-text", 1, 1,
               "the file is UTF-16 text: the engine reads it converted to ANSI (Windows-1252), and "
               "characters outside that code page become \"?\"");
        return;
    }
    // A carriage return ends a line and takes the next byte as the line end.
    int line = 1;
    for (size_t i = encoding == qortool::TextEncoding::UTF8_BOM ? 3 : 0; i < bytes_.size(); ++i) {
        if (bytes_[i] == '\n') {
            ++line;
        } else if (bytes_[i] == '\r') {
            if (i + 1 < bytes_.size() && bytes_[i + 1] != '\n') {
                Report("lone-carriage-return", line, 1,
                       "a carriage return without a line feed ends this line, and the byte after it ('" +
                           std::string(1, bytes_[i + 1]) +
                           "') is taken as the line end and kept at the end of this line: end lines with CR LF");
            }
            ++i;
            ++line;
        }
    }
}

const SectionInfo* Checker::Find(std::string_view name) const {
    long i = script_->Find(name);
    return i < 0 ? nullptr : &Sections()[size_t(i)];
}

// A header that equals the bracketed name but for letter case and blanks.
std::string Checker::FindOtherCase(const std::string& name) const {
    std::string n = Trimmed(name);
    if (n.empty() || n.front() != '[') n = "[" + n;
    if (n.back() != ']') n += "]";
    for (const auto& s : Sections())
        if (EqualsNoCase(Trimmed(s.header), n)) return Trimmed(s.header);
    return {};
}

// The header a mistyped section name most likely means: the same but for
// letter case and blanks, else the nearest within two edits.
std::string Checker::SectionHint(const std::string& name) const {
    std::string other = FindOtherCase(name);
    if (!other.empty()) return other;
    std::string n = Trimmed(name);
    if (n.empty() || n.front() != '[') n = "[" + n;
    if (n.back() != ']') n += "]";
    std::vector<std::string> headers;
    for (const auto& s : Sections()) headers.push_back(Trimmed(s.header));
    return Nearest(n, headers);
}

void Checker::CheckHeaders() {
    for (size_t i = 0; i < Sections().size(); ++i) {
        const SectionInfo& s = Sections()[i];
        std::string trimmed = Trimmed(s.header);
        if (trimmed != s.header)
            Report("header-blanks", s.line, 1,
                   "header '" + s.header + "' has blanks around its brackets: a lookup by the name " + trimmed +
                       " never finds this section; write it from the first column without blanks");
        if (const size_t first = script_->FirstOfHeader(i); first != i)
            Report("duplicate-header", s.line, 1,
                   "duplicate header " + trimmed + ": lookups by name find the section at line " +
                       std::to_string(Sections()[first].line) + " and never this one");
        for (const char* special : SPECIAL_SECTIONS)
            if (EqualsNoCase(trimmed, special) && trimmed != special)
                Report("special-section-case", s.line, 1,
                       "header " + trimmed + " is not " + special +
                           ": the engine looks for that name in exactly that letter case and never reads this "
                           "section" + Hint(special));
        if (i == qortool::MAX_SECTIONS)
            Report("section-limit", s.line, 1,
                   "more than 4096 sections: this section and every one after it are not loaded");
    }
    // A line that looks like a header but carries text beside its brackets.
    int number = 0;
    for (const std::string_view line : raw_) {
        ++number;
        const std::string_view t = qortool::TrimmedView(line);
        if (t.size() > 2 && t[0] == '[' && t.back() != ']' && t.find(']') != std::string::npos &&
            t.find('=') == std::string::npos && t.find(',') == std::string::npos)
            Report("not-a-header", number, 1,
                   "'" + std::string(t) + "' is not a section header (text after the closing bracket): its lines belong to "
                             "the section before it");
    }
    if (!Find("Start") && !Find("RegWrite") && !Find("FileCopy"))
        Report("no-start", 1, 1,
               "the script has no [Start] section (and no [RegWrite] or [FileCopy]): nothing runs, and it "
               "offers no components");
}

// The reading of [Constant], [Package] and [Startup]: the first line that
// holds the header text anywhere opens the section; a line holding both "["
// and "]" ends it; a line beginning with ";" in its first column is skipped.
void Checker::CheckKeyValueSection(const std::string& name, bool constants) {
    const std::string header = "[" + name + "]";
    qortool::ScriptText::Cursor at;
    std::string_view opening;
    do {
        if (at.index == raw_.Count()) return;
        opening = raw_.Read(at);
    } while (opening.find(header) == std::string_view::npos);
    if (qortool::TrimmedView(opening) != header)
        Report("section-name-in-text", int(at.index), Column(int(at.index), header),
               "this line holds the text " + header + ", so the engine reads the " + name +
                   " entries from the line after it, not from the real section");
    while (at.index < raw_.Count()) {
        const int number = int(at.index + 1);
        const std::string_view t = raw_.Read(at);
        if (t.empty()) continue;
        if (t.find('[') != std::string::npos && t.find(']') != std::string::npos) {
            if (!qortool::IsSectionHeader(t))
                Report("brackets-end-section", number, Column(number, "["),
                       "this line holds \"[\" and \"]\", which ends the reading of " + header +
                           ": it and the lines after it define nothing");
            return;
        }
        if (t[0] == ';') continue;
        if (qortool::TrimmedView(t).substr(0, 1) == ";") {
            Report("constant-comment-blank", number, 1,
                   "the blanks before \";\" make this no comment in " + header + ": it defines the name '" +
                       KeyOf(t) + "'; start comments in the first column");
        }
        std::string key = KeyOf(t);
        if (!constants) {
            if (t.find('@') != std::string::npos)
                Report("variable-in-startup", number, Column(number, "@"),
                       "[Startup] is read when the script loads, before the installer sets any variable: the "
                       "@name here stays as written");
            if (!key.empty() && key[0] != '#')
                Report("startup-key-without-hash", number, 1,
                       "the [Startup] key '" + key + "' does not begin with \"#\": the engine leaves it out; "
                       "write #" + key);
            continue;
        }
        if (t.find('=') == std::string::npos)
            Report("constant-without-equals", number, 1,
                   "constant line without '=' defines the placeholder %%: every %% in the script disappears");
        std::string marked = (!key.empty() && key.front() == '%' && key.back() == '%') ? key : "%" + key + "%";
        std::string value = qortool::ValueOf(t);
        for (size_t k = 0; k < constants_.size(); ++k)
            if (value.find(constants_[k]) != std::string::npos)
                Report("constant-order", number, Column(number, constants_[k]),
                       "the value uses " + constants_[k] +
                           ", which is defined before this line: it stays in the text as written; define " +
                           constants_[k] + " after " + marked);
        if (std::find(constants_.begin(), constants_.end(), marked) != constants_.end())
            Report("constant-redefined", number, 1,
                   "the constant " + marked + " is defined again: the first definition wins and this one has "
                   "no effect");
        else
            constants_.push_back(marked);
    }
}

void Checker::CheckConstants() {
    CheckKeyValueSection("Constant", true);
    CheckKeyValueSection("Package", true);
    CheckKeyValueSection("Startup", false);
    int number = 0;
    for (const std::string_view t : raw_) {
        ++number;
        for (size_t p = t.find('%'); p != std::string::npos; p = t.find('%', p + 1)) {
            size_t q = p + 1;
            while (q < t.size() && IsIdentifierChar(t[q])) ++q;
            if (q == p + 1 || q >= t.size() || t[q] != '%') continue;
            std::string placeholder(t.substr(p, q - p + 1));
            if (std::find(constants_.begin(), constants_.end(), placeholder) == constants_.end())
                Report("undefined-constant", number, int(p + 1),
                       "constant " + placeholder +
                           " is never defined in [Constant] or [Package]: it stays in the text as written");
            p = q;
        }
    }
}

void Checker::CheckVariables() {
    std::set<std::string> fixedSectionLines;
    for (const auto& s : Sections())
        if (s.header == "[RegWrite]" || s.header == "[FileCopy]")
            for (const auto& l : s.lines) fixedSectionLines.insert(std::to_string(l.number));
    int number = 0;
    for (const std::string_view t : raw_) {
        ++number;
        if (IsCommentLine(t)) continue;
        for (size_t p = t.find('@'); p != std::string::npos; p = t.find('@', p + 1)) {
            size_t q = p + 1;
            while (q < t.size() && IsIdentifierChar(t[q])) ++q;
            std::string name(t.substr(p + 1, q - p - 1));
            if (qortool::IsSectionHeader(t)) {
                Report("variable-in-header", number, int(p + 1),
                       "@" + name + " in a section header is replaced in the working copy but never in the "
                       "engine's own table: lookups of this section by name do not see the value");
                continue;
            }
            if (Provided(name)) continue;
            // The replacement is by leading text: @Dir is also replaced inside @DirName.
            std::string prefix;
            for (const auto& v : provided_)
                if (!v.empty() && v.size() < name.size() && name.compare(0, v.size(), v) == 0) prefix = v;
            if (!prefix.empty()) {
                Report("variable-prefix", number, int(p + 1),
                       "@" + name + " is not set, but @" + prefix + " is, and it is replaced inside @" + name +
                           ": the line gets its value followed by '" + name.substr(prefix.size()) + "'");
            } else if (fixedSectionLines.count(std::to_string(number))) {
                Report("unset-variable", number, int(p + 1),
                       "installer variable @" + name +
                           " is not set (--set): this [RegWrite] or [FileCopy] line acts with '@" + name +
                           "' as written");
            } else {
                Report("unset-variable", number, int(p + 1),
                       "installer variable @" + name + " is not set (--set): a line that still holds '@' never acts");
            }
        }
    }
}

void Checker::CheckSystemNames(const Line& line, const std::string& f, const LineRole& role) {
    for (const std::string& name : qortool::FieldNames(f)) {
        if (name.empty()) continue;
        bool known = false;
        for (const std::string& s : SYSTEM_NAMES)
            if (s.find(name) != std::string::npos) known = true;
        bool number = std::all_of(name.begin(), name.end(), ::isdigit);
        if (!known && !number) {
            std::string hint = Hint(Nearest(name, SYSTEM_NAMES));
            bool looksLikeData = name.find_first_of("\\:./ ") != std::string::npos || role.command == "WriteReg";
            if (hint.empty() && !role.directive && looksLikeData)
                hint = "; a field that holds commas must be written in double quotes";
            Report("unknown-system", line.number, Column(line.number, name),
                   "'" + name + "' in the system-name field names no system: it is never true, so the line "
                   "never applies" + hint);
        }
        for (const std::string& s : SYSTEM_NAMES) {
            if (name != s) continue;
            for (const std::string& other : SYSTEM_NAMES)
                if (name != other && other.find(name) != std::string::npos)
                    Report("system-name-partial", line.number, Column(line.number, name),
                           name + " is also true on " + other +
                               ", whose name holds it; write !" + other + " beside it to leave that system out");
        }
    }
}

// A system-name field that holds on no system, or a switch expression that
// is false, written with names that all exist: the line never applies. An
// unknown name has its own diagnostic.
void Checker::CheckNeverTrue(const Line& line, const std::string& f, int field) {
    if (field == 1) {
        for (const std::string& name : qortool::FieldNames(f)) {
            bool known = std::all_of(name.begin(), name.end(), ::isdigit);
            for (const std::string& s : SYSTEM_NAMES) known = known || (!name.empty() && s.find(name) != std::string::npos);
            if (!known) return;
        }
        for (const qortool::SystemFacts& s : qortool::Systems())
            if (qortool::SystemFieldHolds(f, s.conditionName)) return;
        Report("condition-never-true", line.number, Column(line.number, f),
               "the system-name condition '" + f + "' holds on no system (the engine combines the names with "
               "its own operators and precedence): the line never applies");
        return;
    }
    int32_t value = 0;
    qortool::ExpressionResult r = qortool::EvaluateAsEngine(f, value);
    if (r == qortool::ExpressionResult::NOT_AN_EXPRESSION || qortool::SwitchFieldHolds(f)) return;
    Report("condition-never-true", line.number, Column(line.number, f),
           "the switch '" + f + "' " +
               (r == qortool::ExpressionResult::INVALID ? std::string("is no expression the engine can evaluate")
                                                        : "evaluates to " + std::to_string(value)) +
               ": the line never applies");
}

void Checker::CheckColourDepths(const Line& line, const std::string& f) {
    std::istringstream words(f.substr(!f.empty() && f[0] == '!' ? 1 : 0));
    std::string w;
    while (words >> w) {
        if (w.find('!') != std::string::npos)
            Report("colour-negation", line.number, Column(line.number, w),
                   "a \"!\" counts only as the first character of the colour-depth field: '" + w +
                       "' is read as a depth name, and the field as a list of allowed depths");
        std::string bare = w;
        bare.erase(std::remove(bare.begin(), bare.end(), '!'), bare.end());
        if (std::find(COLOUR_NAMES.begin(), COLOUR_NAMES.end(), bare) != COLOUR_NAMES.end()) continue;
        std::string hint = Hint(Nearest(bare, COLOUR_NAMES));
        if (bare == "32") hint = "; did you mean TrueColor?";
        if (bare == "24") hint = "; 24 bits per pixel has no name, and no depth name matches it";
        Report("unknown-colour-depth", line.number, Column(line.number, w),
               "'" + bare + "' is no colour-depth name (16, 256, 64K, TrueColor): it matches no display" + hint);
    }
}

void Checker::CheckConditions(const Line& line, std::string rest, const LineRole& role) {
    if (!conditionLinesChecked_.insert(line.number).second) return;
    if (rest.find('=') != std::string::npos && rest.find('"') == std::string::npos)
        Report("equals-in-fields", line.number, Column(line.number, "="),
               "an \"=\" in the condition fields splits them there first, before any comma: the fields "
               "are not the ones written");
    for (int field = 1; field <= 8; ++field) {
        std::string f = Trimmed(NextField(rest));
        if (f.empty() || f.find('@') != std::string::npos) continue;  // empty, or set by the installer
        const Marker* misplaced = nullptr;
        for (const Marker& m : MARKERS)
            if (EqualsNoCase(f, m.word) && m.field != field) misplaced = &m;
        if (misplaced) {
            Report("marker-wrong-field", line.number, Column(line.number, f),
                   f + " stands in condition field " + std::to_string(field) + " (" + FIELD_ROLES[field] +
                       "), where it " + (field <= 5 ? "is never true, so the line never applies" : "counts as absent") +
                       "; it belongs in field " + std::to_string(misplaced->field) + " (" +
                       FIELD_ROLES[misplaced->field] + "): put " + std::to_string(misplaced->field - 1) +
                       " commas before it");
            continue;
        }
        if (field == 1 || field == 2) {
            for (const char* op : {" |", "| ", " ^", "^ ", "! "}) {
                if (f.find(op) != std::string::npos) {
                    Report("blank-beside-operator", line.number, Column(line.number, f),
                           "blank beside '" + Trimmed(op) + "' in condition '" + f +
                               "': the blank becomes part of the name, which then never matches");
                    break;
                }
            }
        }
        if (field == 1) CheckSystemNames(line, f, role);
        if (field == 1 || field == 4) CheckNeverTrue(line, f, field);
        if (field == 3) CheckColourDepths(line, f);
        if (field == 4) {
            bool op = f.find_first_of("|+-^/*!()") != std::string::npos;
            if (!op && f != "1" && f != "0" && !EqualsNoCase(f, "TRUE") && !EqualsNoCase(f, "FALSE"))
                Report("switch-never", line.number, Column(line.number, f),
                       "switch field '" + f + "' is neither 1, TRUE nor an expression: the line never applies");
        }
        if (field == 5 && !EqualsNoCase(f, "RunOnce"))
            Report("run-once-field", line.number, Column(line.number, f),
                   "run-once field '" + f + "' is not RunOnce: the line never applies");
        if (field >= 6) {
            const char* own = field == 6 ? "ISExec" : field == 8 ? "No_Uninstall" : nullptr;
            bool known = field == 7 ? EqualsNoCase(f, "REGWRITE_64KEY") || EqualsNoCase(f, "FILECOPY_64SYS")
                                    : EqualsNoCase(f, own);
            if (!known) {
                std::string hint = field == 7 ? Hint(Nearest(f, std::vector<std::string>{"REGWRITE_64KEY", "FILECOPY_64SYS"}))
                                              : Hint(Nearest(f, std::vector<std::string>{own}));
                Report("unknown-marker", line.number, Column(line.number, f),
                       "'" + f + "' in condition field " + std::to_string(field) + " (" + FIELD_ROLES[field] +
                           ") is no marker: it counts as absent" + hint);
                continue;
            }
            if (field == 6 && (role.directive || role.command != "Execute")) {
                Report("isexec-not-execute", line.number, Column(line.number, f),
                       "ISExec defers only Execute items to the installer: on this " +
                           std::string(role.directive ? "directive" : role.command + " line") +
                           " it stores an empty command and the line never runs");
                continue;
            }
            if (role.directive) {
                Report("marker-on-directive", line.number, Column(line.number, f),
                       f + " on a directive has no effect: only item lines pass their markers on; put it on "
                           "the items of the section");
                continue;
            }
            bool used = (EqualsNoCase(f, "REGWRITE_64KEY") && role.command == "WriteReg") ||
                        (EqualsNoCase(f, "FILECOPY_64SYS") && role.command == "CopyFile") ||
                        (EqualsNoCase(f, "No_Uninstall") &&
                         (role.command == "CopyFile" || role.command == "WriteReg")) ||
                        EqualsNoCase(f, "ISExec");
            if (!used)
                Report("marker-no-effect", line.number, Column(line.number, f),
                       f + " has no effect on a " + role.command + " line" +
                           (EqualsNoCase(f, "No_Uninstall") ? " (it records nothing for uninstalling anyway)" : ""));
        }
    }
    if (!Trimmed(rest).empty())
        Report("extra-condition-fields", line.number, Column(line.number, Trimmed(rest)),
               "text after the eighth condition field is not looked at: '" + Trimmed(rest) + "'");
}

// Whether the host folder holds an entry of that name, ignoring letter case as
// the machine's paths do.
bool HostEntryExists(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (EqualsNoCase(it->path().filename().string(), name)) return true;
    return false;
}

std::vector<std::string> HostEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

void Checker::CheckCopyItem(const Line& line, const std::vector<std::string>& fields) {
    std::string names = fields.size() > 0 ? fields[0] : "";
    const std::string source = fields.size() > 1 ? fields[1] : "";
    std::string wow64 = SystemFolderCopyWarning(std::string(line.text), systemConditions_);
    if (!wow64.empty()) Report("system-folder-copy-64", line.number, 1, wow64);
    if (fields.size() < 3 || fields[2].empty())
        Report("copy-no-destination", line.number, 1,
               "the CopyFile item has no destination folder: the files would go to the root of the current "
               "drive; give names, source folder and destination folder");
    // The list of names, as the engine takes it apart.
    qortool::StripQuotes(names);
    std::vector<std::string> list;
    for (std::string f = NextField(names); !f.empty(); f = NextField(names)) list.push_back(Trimmed(f));
    for (const std::string& entry : list)
        helperCopied_ = helperCopied_ || EqualsNoCase(entry, std::string(qor::HELPER_64_PROGRAM));
    {
        // A marked line that can run on a 64-bit system needs the helper there.
        std::string rest(line.text);
        for (int i = 0; i < 3; ++i) NextField(rest);
        std::vector<std::string> conditions;
        for (int i = 0; i < 7; ++i) conditions.push_back(Trimmed(NextField(rest)));
        std::vector<std::string> leading = systemConditions_;
        leading.push_back(conditions[0]);
        if (EqualsNoCase(conditions[6], "FILECOPY_64SYS") && HoldsOnA64BitSystem(leading))
            helperLines_.push_back(line.number);
    }
    if (!Trimmed(names).empty())
        Report("names-empty-entry", line.number, Column(line.number, ",,"),
               "an empty entry ends the list of file names: '" + Trimmed(names) + "' is never copied");
    // The source folder on the host, where it can be known.
    fs::path host;
    if (!source.empty() && source.find('%') == std::string::npos) {
        std::string folder = source;
        const std::string sd = "@SourceDir";
        if (folder.compare(0, sd.size(), sd) == 0 && Provided("SourceDir") && !folder_.empty())
            folder = folder_ + folder.substr(sd.size());
        else if (folder.find('@') != std::string::npos)
            folder.clear();  // set by the installer
        else if (folder.size() >= 2 && folder[1] == ':')
            folder = hostFolderOf_ ? hostFolderOf_(folder) : std::string();  // a path of the machine
        else if (!folder_.empty())
            folder = folder_ + "/" + folder;
        for (char& c : folder)
            if (c == '\\') c = '/';
        if (!folder.empty()) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) {
                Report("copy-source-missing", line.number, Column(line.number, source),
                       "CopyFile source folder '" + source + "' does not exist" +
                           (source.size() >= 2 && source[1] == ':' ? " on the machine" : " relative to the script") +
                           ": nothing of this line is copied");
                folder.clear();
            }
            host = folder;
        }
    }
    for (const std::string& entry : list) {
        if (entry.find('*') == std::string::npos) {
            if (!host.empty() && !HostEntryExists(host, entry))
                Report("copy-file-missing", line.number, Column(line.number, entry),
                       "the source file '" + entry + "' is not in '" + source + "': it is not copied");
            continue;
        }
        size_t dot = entry.find('.');
        std::string name = dot == std::string::npos ? "" : entry.substr(0, dot);
        std::string ext = dot == std::string::npos ? entry : entry.substr(dot + 1);
        if (entry == "*") {
            Report("pattern-star-alone", line.number, Column(line.number, entry),
                   "the pattern \"*\" alone matches only names that begin with a dot; write *.* for every "
                   "name with a dot");
            continue;
        }
        if ((name.find('*') != std::string::npos && name != "*") || (ext.find('*') != std::string::npos && ext != "*")) {
            Report("pattern-literal-star", line.number, Column(line.number, entry),
                   "in '" + entry + "' the \"*\" stands for itself: only a part that is exactly \"*\" (before "
                   "or after the first dot) is a wildcard");
            continue;
        }
        if (!host.empty()) {
            bool any = false;
            for (const auto& f : HostEntries(host)) any |= qortool::PatternMatches(entry, f);
            if (!any)
                Report("pattern-no-match", line.number, Column(line.number, entry),
                       "the pattern '" + entry + "' matches no file of '" + source +
                           "' (the part after the first dot must match whole): nothing is copied for it");
        }
    }
}

void Checker::CheckRegistryKey(const Line& line, const std::string& key) {
    if (key.find('@') != std::string::npos) return;  // set by the installer
    static const std::vector<std::string> ROOTS = {"HKLM", "HKCR", "HKCU", "HKU", "HKCC", "HKDD"};
    static const std::map<std::string, std::string> LONG = {
        {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CLASSES_ROOT", "HKCR"}, {"HKEY_CURRENT_USER", "HKCU"},
        {"HKEY_USERS", "HKU"},          {"HKEY_CURRENT_CONFIG", "HKCC"}, {"HKEY_DYN_DATA", "HKDD"}};
    size_t slash = key.find('\\');
    std::string root = slash == std::string::npos ? key : key.substr(0, slash);
    if (slash != std::string::npos && std::find(ROOTS.begin(), ROOTS.end(), root) != ROOTS.end()) return;
    std::string hint;
    for (const auto& [longName, abbreviation] : LONG)
        if (EqualsNoCase(root, longName)) hint = abbreviation;
    if (hint.empty()) hint = Nearest(root, ROOTS);
    Report("registry-root", line.number, Column(line.number, root.empty() ? key : root),
           slash == std::string::npos
               ? "the key path '" + key + "' has no backslash, so no root: the engine passes none, and the key "
                 "is taken below HKEY_LOCAL_MACHINE"
               : "'" + root + "' is no root abbreviation (HKLM, HKCR, HKCU, HKU, HKCC, HKDD; upper case): the "
                 "engine passes no root, and the key below it is taken below HKEY_LOCAL_MACHINE" + Hint(hint));
}

// An expression reads every operand as a decimal number, whatever its
// prefix: "0x10" is 0, "010" is 10.
void Checker::CheckDwordExpression(const Line& line, const std::string& d) {
    std::string meant = d;
    std::string first;
    for (const std::string& operand : qortool::FieldNames(d)) {
        bool hex = operand.size() > 1 && operand[0] == '0' && (operand[1] == 'x' || operand[1] == 'X');
        bool octal = operand.size() > 1 && operand[0] == '0' && std::isdigit((unsigned char)operand[1]);
        if (!hex && !octal) continue;
        if (first.empty()) first = operand;
        size_t at = meant.find(operand);
        if (at != std::string::npos)
            meant.replace(at, operand.size(), std::to_string(std::strtol(operand.c_str(), nullptr, 0)));
    }
    if (first.empty()) return;
    int32_t written = 0, wanted = 0;
    bool evaluates = qortool::EvaluateAsEngine(d, written) == qortool::ExpressionResult::VALUE;
    bool meantEvaluates = qortool::EvaluateAsEngine(meant, wanted) == qortool::ExpressionResult::VALUE;
    std::ostringstream hex;
    hex << "0x" << std::hex << uint32_t(wanted);
    Report("dword-expression-base", line.number, Column(line.number, first),
           "in the expression '" + d + "' every number is read as decimal, so '" + first + "' is read as " +
               std::to_string(std::strtol(first.c_str(), nullptr, 10)) + " and the engine writes " +
               (evaluates ? std::to_string(written) : std::string("0")) +
               (meantEvaluates ? "; write the value as one number, " + hex.str() : "; write the value as one number"));
}

void Checker::CheckRegistryData(const Line& line, const std::string& type, const std::string& data) {
    if (type.find('@') != std::string::npos || data.find('@') != std::string::npos) return;
    if (type != "DWORD" && type != "STRING" && type != "BINARY") {
        std::string hint;
        if (EqualsNoCase(type, "REG_SZ") || EqualsNoCase(type, "REG_EXPAND_SZ") || EqualsNoCase(type, "STRING") ||
            EqualsNoCase(type, "SZ"))
            hint = "STRING";
        else if (EqualsNoCase(type, "REG_DWORD") || EqualsNoCase(type, "DWORD"))
            hint = "DWORD";
        else if (EqualsNoCase(type, "REG_BINARY") || EqualsNoCase(type, "BINARY") || EqualsNoCase(type, "HEX"))
            hint = "BINARY";
        else
            hint = Nearest(type, std::vector<std::string>{"DWORD", "STRING", "BINARY"});
        Report("value-type", line.number, Column(line.number, type.empty() ? data : type),
               "value type '" + type + "' is none of DWORD, STRING and BINARY (upper case): the engine writes "
               "nothing, yet records the value for uninstalling" + Hint(hint));
        return;
    }
    if (type == "DWORD") {
        std::string d = Trimmed(data);
        if (d.empty()) return;
        int32_t written = 0;
        if (qortool::EvaluateAsEngine(d, written) != qortool::ExpressionResult::NOT_AN_EXPRESSION) {
            CheckDwordExpression(line, d);
            return;
        }
        bool hex = d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X');
        std::string digits = hex ? d.substr(2) : d;
        bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char c) {
            return hex ? std::isxdigit((unsigned char)c) != 0 : std::isdigit((unsigned char)c) != 0;
        });
        if (!number) {
            Report("dword-not-number", line.number, Column(line.number, d),
                   "DWORD data '" + d + "' is no number: the engine reads the digits it starts with and "
                   "writes " + std::to_string(std::strtol(d.c_str(), nullptr, 0)));
            return;
        }
        if (!hex && d.size() > 1 && d[0] == '0')
            Report("dword-octal", line.number, Column(line.number, d),
                   "DWORD data '" + d + "' begins with 0 and is read as octal: the engine writes " +
                       std::to_string(std::strtol(d.c_str(), nullptr, 0)) + "; leave out the leading zeros");
        long long value = std::strtoll(d.c_str(), nullptr, 0);
        if (value > 2147483647LL)
            Report("dword-clamped", line.number, Column(line.number, d),
                   "DWORD data '" + d + "' is beyond the signed 32-bit range: the engine writes 2147483647 "
                   "(0x7fffffff); write it as the negative number " + std::to_string(int32_t(uint32_t(value))) +
                       " to get 0x" + [&] {
                           std::ostringstream h;
                           h << std::hex << uint32_t(value);
                           return h.str();
                       }());
        return;
    }
    if (type == "BINARY") {
        std::string digits;
        for (char c : data)
            if (c != ',' && c != ' ') digits += c;
        for (size_t i = 0; i < digits.size(); ++i) {
            char c = digits[i];
            if (c >= 'A' && c <= 'F') {
                std::string lower = digits;
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                Report("binary-uppercase-hex", line.number, Column(line.number, data),
                       "upper-case digits in BINARY data count as 0 ('" + std::string(1, c) +
                           "' is written as 0): write them in lower case");
                break;
            }
            if (!std::isxdigit((unsigned char)c)) {
                Report("binary-not-hex", line.number, Column(line.number, data),
                       "'" + std::string(1, c) + "' in BINARY data is no hexadecimal digit and counts as 0");
                break;
            }
        }
        if (digits.size() % 2)
            Report("binary-odd-digits", line.number, Column(line.number, data),
                   "BINARY data with an odd number of digits: the last digit '" + std::string(1, digits.back()) +
                       "' makes a byte of its own, 0x" + std::string(1, digits.back()) + "0");
    }
}

// Text after a blank and ";" reads as a comment to a person; the engine
// keeps it as part of the field.
void Checker::CheckDataComment(const Line& line, const std::string& what, const std::string& field) {
    size_t at = field.find(';');
    while (at != std::string::npos && at > 0 && field[at - 1] != ' ' && field[at - 1] != '\t')
        at = field.find(';', at + 1);
    if (at == std::string::npos) return;
    std::string comment = Trimmed(field.substr(at));
    Report("comment-in-data", line.number, Column(line.number, comment),
           "'" + comment + "' is no comment: the engine keeps it as part of the " + what + " ('" + field +
               "'); a comment must be a line of its own, beginning with \";\"");
}

void Checker::CheckItem(const std::string& keyword, const Line& line) {
    const std::string_view t = line.text;
    // A directive among items: the engine reads it as an item of this command.
    std::string first(qortool::FirstField(t));
    if (IsKeyword(first) && t.find('=') != std::string::npos) {
        Report("directive-in-item-section", line.number, 1,
               "'" + first + "=' inside a section of " + keyword + " items is read as one more " + keyword +
                   " item, not as a directive; name the section from [Start] or from a section call instead");
        return;
    }
    if (std::count(t.begin(), t.end(), '"') % 2) {
        Report("unclosed-quote", line.number, Column(line.number, "\""),
               "a double quote has no partner: the field it opens is empty and the line is not what it seems");
        return;
    }
    // An "=" outside quotes splits the line there before any comma.
    bool quoted = false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '"') quoted = !quoted;
        if (t[i] == '=' && !quoted) {
            std::string taken(qortool::FirstField(t));
            Report("equals-in-fields", line.number, int(i + 1),
                   "the \"=\" splits this line before its commas: the first field is '" + taken +
                       "'; write the field that holds \"=\" in double quotes");
            return;
        }
    }
    int count = ItemFields(keyword);
    if (keyword == "DeleteFile" || keyword == "DeleteReg") {
        std::string rest(t);
        std::string path = NextField(rest);
        if (keyword == "DeleteReg") {
            std::string name = NextField(rest);
            (void)name;
            CheckRegistryKey(line, path);
        }
        std::string marker = Trimmed(NextField(rest));
        qortool::StripQuotes(marker);
        const char* own = keyword == "DeleteFile" ? "FILECOPY_64SYS" : "REGWRITE_64KEY";
        if (keyword == "DeleteFile" && EqualsNoCase(marker, own) && HoldsOnA64BitSystem(systemConditions_))
            helperLines_.push_back(line.number);
        if ((!marker.empty() && !EqualsNoCase(marker, own)) || !Trimmed(rest).empty())
            Report("delete-item-conditions", line.number, Column(line.number, marker.empty() ? Trimmed(rest) : marker),
                   keyword + " items take no condition fields (only the marker " + own +
                       "): the item acts on every system; put conditions on the directive that names the section");
        return;
    }
    std::string rest(t);
    std::vector<std::string> fields;
    for (int i = 0; i < count; ++i) {
        std::string before = rest;
        qortool::TrimLeadingBlanks(before);
        if (before.empty() && i > 0) {
            Report("too-few-fields", line.number, int(t.size()) + 1,
                   keyword + " items take " + std::to_string(count) + " fields before their conditions, this one has " +
                       std::to_string(i) + ": the missing ones are empty");
            break;
        }
        bool isQuoted = !before.empty() && before[0] == '"';
        std::string f = NextField(rest);
        if (!isQuoted && !f.empty() && (f.back() == ' ' || f.back() == '\t') && !rest.empty())
            Report("field-trailing-blank", line.number, Column(line.number, f),
                   "the field '" + f + "' keeps the blank before its comma (fields are not trimmed)" +
                       (keyword == "CopyFile" || keyword == "WriteReg" ? ": the name is not the one meant" : ""));
        fields.push_back(f);
    }
    if (keyword == "CopyFile" && fields.size() > 2) CheckDataComment(line, "destination folder", fields[2]);
    if (keyword == "WriteReg" && fields.size() > 3 && fields[2] == "STRING") CheckDataComment(line, "STRING data", fields[3]);
    if (keyword == "WriteProfile" && fields.size() > 3) CheckDataComment(line, "profile value", fields[3]);
    if (keyword == "CopyFile") CheckCopyItem(line, fields);
    if (keyword == "WriteReg" && fields.size() == 4) {
        CheckRegistryKey(line, fields[0]);
        CheckRegistryData(line, fields[2], fields[3]);
    }
    if (keyword == "Execute" && !fields.empty()) {
        const std::string& command = fields[0];
        if (command.find(":\\") == std::string::npos && command.find('@') == std::string::npos)
            Report("execute-relative", line.number, Column(line.number, Trimmed(command)),
                   "the command has no drive: the engine runs it from the installer's current folder (" +
                       Trimmed(command) + " becomes <current folder>\\" + Trimmed(command) +
                       "); write @SourceDir\\ before it");
        if (command.find('\'') != std::string::npos)
            Report("execute-single-quotes", line.number, Column(line.number, "'"),
                   "every single quote of the command becomes a double quote before it is started");
        CheckInstallHinf(line, command, rest);
    }
    CheckConditions(line, rest, {keyword, false});
}

// An Execute line that hands an INF to the machine's INF installer: the INF
// is found as the CopyFile sources are, and checked on the systems the line
// runs on; its own diagnostics once per INF.
void Checker::CheckInstallHinf(const Line& line, const std::string& command, std::string conditions) {
    HandedInf h;
    if (!ReadInstallHinfCommand(command, h.section, h.infWritten)) return;
    h.scriptFile = file_;
    h.line = line.number;
    h.lineText = std::string(size_t(line.number) <= raw_.Count() ? raw_[size_t(line.number - 1)] : line.text);
    std::vector<std::string> fields = systemConditions_;
    fields.push_back(NextField(conditions));
    for (const qortool::SystemFacts& s : qortool::Systems())
        if (std::all_of(fields.begin(), fields.end(), [&s](const std::string& f) {
                return qortool::SystemFieldHolds(Trimmed(f), s.conditionName);
            }))
            h.systems.push_back(s);
    const std::string& inf = h.infWritten;
    const std::string sd = "@SourceDir";
    std::string relative;  // below the script's folder
    if (inf.compare(0, sd.size(), sd) == 0 && Provided("SourceDir")) {
        relative = inf.substr(sd.size());
        relative.erase(0, relative.find_first_not_of("\\/"));
    } else if (inf.find_first_of("@%") != std::string::npos) {
        return;  // set by the installer
    } else if (inf.size() >= 2 && inf[1] == ':') {
        h.infFile = inf;  // a path of the machine
        h.infHost = hostFolderOf_ ? hostFolderOf_(inf) : std::string();
    } else {
        relative = inf;
    }
    if (!relative.empty() && !folder_.empty()) {
        std::string slashed = relative;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        h.infHost = folder_ + "/" + slashed;
        // Named beside the script, in the script's own path form.
        const size_t cut = file_.find_last_of(LooksLikeWindowsPath(file_) ? "\\" : "/");
        const std::string beside = cut == std::string::npos ? "" : file_.substr(0, cut + 1);
        h.infFile = beside + (LooksLikeWindowsPath(file_) ? relative : slashed);
    }
    for (Diagnostic& d : CheckHandedInf(h, infHardwareIds_, infsChecked_)) diagnostics_.push_back(std::move(d));
}

void Checker::CheckItemSection(const std::string& keyword, const std::string& header) {
    if (!itemsChecked_.insert({keyword, header}).second) return;
    const SectionInfo* s = Find(header);
    if (!s) return;
    for (const auto& l : s->lines) {
        const std::string_view t = qortool::TrimmedView(l.text);
        if (t.empty() || IsCommentLine(t)) continue;
        if (std::string d = RelativeDestination(keyword, l.text); !d.empty())
            Report("relative-destination", l.number, Column(l.number, d), RelativeDestinationText(keyword, d));
        CheckItem(keyword, l);
    }
}

void Checker::CheckDirective(const Line& line, std::vector<std::string>& stack, bool component) {
    const std::string_view t = line.text;
    if (IsCommentLine(t)) return;
    std::string copy;  // what is left after the first field
    // A view: the first field of a long line is the line itself.
    const std::string_view field = qortool::FirstField(t, &copy);
    if (field == "AddIcon") {
        Report("addicon-ignored", line.number, 1, "AddIcon is recognised and never acts: no icon is made");
        return;
    }
    if (field == "AddComponent") {
        if (!component && stack.size() > 1)
            Report("addcomponent-outside-tree", line.number, 1,
                   "AddComponent here lists nothing: components are read from [Start] and from component "
                   "sections only");
        return;
    }
    if (IsKeyword(field)) {
        const std::string first(field);
        if (t.find('=') == std::string::npos) {
            Report("directive-without-equals", line.number, Column(line.number, first) + int(first.size()),
                   first + " without \"=\" names no section: nothing runs; write " + first + "=Section");
            return;
        }
        std::string value = qortool::ValueOf(t);
        std::string name = NextField(value);
        if (!name.empty() && name.back() == ' ' && name.find('[') == std::string::npos)
            Report("blank-before-comma", line.number, Column(line.number, name),
                   "blank before the comma of the section name '" + name + "': it names [" + name +
                       "], which matches no header");
        std::string header = name.find('[') == std::string::npos ? "[" + name + "]" : name;
        CheckConditions(line, value, {first, true});
        const SectionInfo* s = Find(header);
        if (s) reached_.insert(s->header);
        if (!s) {
            Report("missing-section", line.number, Column(line.number, Trimmed(name)),
                   first + " names the section " + header + ", which does not exist: nothing runs" +
                       Hint(SectionHint(header)));
            return;
        }
        if (s->lines.empty())
            Report("empty-section", line.number, Column(line.number, Trimmed(name)),
                   "the section " + header + " holds no lines: this directive does nothing");
        if ((header == "[RegWrite]" && first == "WriteReg") || (header == "[FileCopy]" && first == "CopyFile"))
            Report("fixed-section-runs-twice", line.number, Column(line.number, Trimmed(name)),
                   header + " runs by itself after [Start]: this directive runs its lines a second time");
        std::string conditions = value;
        systemConditions_.push_back(NextField(conditions));
        CheckItemSection(first, header);
        systemConditions_.pop_back();
        return;
    }
    const std::string_view bare = qortool::TrimmedView(field);
    if (qortool::IsQuotedSectionHeader(field)) {
        size_t a = field.find('['), b = field.find(']');
        if (a == std::string::npos || b == std::string::npos || b < a) return;
        std::string name(field.substr(a, b - a + 1));
        CheckConditions(line, copy, {"section call", true});
        if (const SectionInfo* called = Find(name)) reached_.insert(called->header);
        if (!Find(name)) {
            Report("missing-section", line.number, Column(line.number, name),
                   "the section call names " + name + ", which does not exist: nothing runs" +
                       Hint(SectionHint(name)));
            return;
        }
        if (std::find(stack.begin(), stack.end(), name) != stack.end()) {
            if (reportedCycles_.insert(name).second)
                Report("section-calls-itself", line.number, Column(line.number, name),
                       "section " + name + " calls itself (through " + std::to_string(stack.size()) + " level" +
                           (stack.size() == 1 ? "" : "s") + "): the engine stops at its nesting limit");
            return;
        }
        std::string conditions = copy;
        systemConditions_.push_back(NextField(conditions));
        WalkDirectives(name, stack, false);
        systemConditions_.pop_back();
        return;
    }
    if (!bare.empty() && bare[0] == '[' && bare.find(']') != std::string::npos) {
        Report("not-a-section-call", line.number, 1,
               "'" + std::string(bare) + "' has text beside its brackets, so it is no section call: the engine ignores this "
               "line; write [Name] followed by a comma and the conditions");
        return;
    }
    bool hinted = false;
    for (const std::string& k : KEYWORDS) {
        if (EqualsNoCase(bare, k) && bare != k) {
            Report("keyword-case", line.number, 1,
                   "'" + std::string(bare) + "' is written in another letter case than " + k + ": the engine ignores this line" +
                       Hint(k));
            hinted = true;
        } else if (bare == k && bare != field) {
            Report("keyword-blank", line.number, 1,
                   "blank before '=' after " + std::string(k) + ": the engine ignores this line");
            hinted = true;
        }
    }
    if (hinted || component) return;
    if (t.find('=') == std::string::npos) {
        if (Find(bare))
            Report("not-a-section-call", line.number, 1,
                   "'" + std::string(bare) + "' without brackets is no section call: the engine ignores this "
                       "line; write [" + std::string(bare) + "]");
        return;
    }
    std::string suggestion = Nearest(std::string(bare), KEYWORDS);
    Report("unknown-keyword", line.number, 1,
           "'" + std::string(bare) + "' is none of the commands (" +
               "CopyFile, DeleteFile, WriteReg, DeleteReg, WriteProfile, Execute, AddComponent): the engine ignores "
               "this line" + Hint(suggestion));
}

void Checker::WalkDirectives(const std::string& header, std::vector<std::string>& stack, bool component) {
    const SectionInfo* s = Find(header);
    if (!s) return;
    stack.push_back(s->header);
    if (walked_.insert(s->header).second)
        for (const auto& l : s->lines) CheckDirective(l, stack, component);
    stack.pop_back();
}

void Checker::CheckComponents() {
    // Components: AddComponent lines of [Start] and of component sections.
    std::map<std::string, int> ids;
    // Sections whose lines are read in turn: [Start], then each component
    // section in the order it is found.
    std::deque<const SectionInfo*> queue;
    if (const SectionInfo* start = Find("Start")) queue.push_back(start);
    std::vector<const SectionInfo*> found;
    while (!queue.empty()) {
        const SectionInfo* section = queue.front();
        queue.pop_front();
        for (const Line& l : section->lines) {
            std::string key = KeyOf(l.text);
            if (key != "AddComponent" || IsCommentLine(l.text)) continue;
            std::string value = qortool::ValueOf(l.text);
            std::string name = NextField(value);
            CheckConditions(l, value, {"AddComponent", true});
            const SectionInfo* s = Find(name);
            if (!s) {
                Report("component-missing", l.number, Column(l.number, name),
                       "AddComponent names the section [" + name + "], which does not exist" +
                           Hint(SectionHint(name)));
                continue;
            }
            if (!componentSections_.insert(s->header).second) continue;
            found.push_back(s);
            // The installer reads the ID key itself; a lookup by ID takes any line
            // whose key begins with ID.
            std::string id;
            bool hasId = false;
            for (const auto& cl : s->lines) {
                std::string t(cl.text);
                qortool::TrimLeadingBlanks(t);
                size_t eq = t.find('=');
                if (t.rfind("ID", 0) != 0 || eq == std::string::npos || eq == 0) continue;
                std::string key = Trimmed(t.substr(0, eq)), value = Trimmed(t.substr(eq + 1));
                if (key != "ID") {
                    Report("component-id-prefix", cl.number, 1,
                           "'" + key + "' begins with ID, so a lookup of the component by the ID '" + value +
                               "' also finds this section; give such keys another name");
                    continue;
                }
                if (hasId) continue;
                hasId = true;
                id = value;
                auto [it, fresh] = ids.emplace(id, cl.number);
                if (!fresh)
                    Report("component-duplicate-id", cl.number, 1,
                           "component ID " + id + " is also given at line " + std::to_string(it->second) +
                               ": the installer always finds the first");
            }
            if (!hasId)
                Report("component-no-id", s->line, 1,
                       "component section " + Trimmed(s->header) +
                           " has no ID line: the installer cannot name it, and item queries find nothing");
            for (const auto& cl : s->lines) {
                std::string k = KeyOf(cl.text);
                if (IsCommentLine(cl.text) && cl.text.find("AddComponent") != std::string::npos)
                    Report("component-commented-addcomponent", cl.number, 1,
                           "a commented-out AddComponent still makes the installer show " + Trimmed(s->header) +
                               " as holding sub-components; remove the line instead");
                if (k == "Display" || k == "Select") {
                    std::string v = qortool::ValueOf(cl.text);
                    bool number = !v.empty() && (std::isdigit((unsigned char)v[0]) ||
                                                 ((v[0] == '-' || v[0] == '+') && v.size() > 1 && std::isdigit((unsigned char)v[1])));
                    if (!number)
                        Report("component-number", cl.number, Column(cl.number, "="),
                               k + " '" + v + "' is no number: the installer reads it as 0");
                }
            }
            queue.push_back(s);
        }
    }
    for (const SectionInfo* s : found) {
        std::vector<std::string> stack;
        WalkDirectives(s->header, stack, true);
    }
}

// The package ships the helper beside the script, or in a folder below it.
bool PackageHolds(const std::string& folder, const std::string& name) {
    std::error_code ec;
    size_t seen = 0;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator() && ++seen < 20000; it.increment(ec))
        if (EqualsNoCase(it->path().filename().string(), name)) return true;
    return false;
}

void Checker::CheckHelper() {
    if (helperLines_.empty() || helperCopied_) return;
    const std::string helper(qor::HELPER_64_PROGRAM);
    const bool shipped = !folder_.empty() && PackageHolds(folder_, helper);
    Report("no-64bit-helper", helperLines_.front(), 1,
           "FILECOPY_64SYS hands this line (and " + std::to_string(helperLines_.size() - 1) +
               " more) to the 64-bit helper " + helper + " on 64-bit systems, but no CopyFile line copies it" +
               (shipped ? "" : " and the package holds no " + helper) +
               ": the engine finds no helper there, and the copies fail at install time; copy " + helper +
               " into @WindowsDir\\<prefix of the script name> (QOR for VGA) before these lines run");
}

// A section of directives that nothing names never runs, and its own lines
// are never checked either. Sections of data (read by the installer by name)
// hold no directives and are left alone.
void Checker::CheckUnreachable() {
    for (const SectionInfo& s : Sections()) {
        const std::string name = Trimmed(s.header);
        if (name != s.header || walked_.count(s.header) || reached_.count(s.header) ||
            componentSections_.count(s.header))
            continue;
        bool special = false;
        for (const char* sp : SPECIAL_SECTIONS) special = special || EqualsNoCase(name, sp);
        if (special || Find(s.header) != &s) continue;
        bool directives = false;
        for (const Line& l : s.lines) {
            const std::string_view first = qortool::FirstField(l.text);
            directives = directives || (!IsCommentLine(l.text) && (qor::FindCommandKeyword(first) ||
                                                                  qortool::IsQuotedSectionHeader(first)));
        }
        if (!directives) continue;
        Report("section-unreachable", s.line, 1,
               "no directive, section call or component names " + name +
                   ": the engine never runs it, and its lines are not checked; call it from [Start] (" + name +
                   ",) or remove it");
    }
}

std::vector<Diagnostic> Checker::Run() {
    ReadSections();
    CheckEncoding();
    CheckHeaders();
    CheckConstants();
    CheckVariables();
    // Component sections first, so that their data keys are known as such.
    CheckComponents();
    std::vector<std::string> stack;
    if (Find("Start")) WalkDirectives("[Start]", stack, false);
    for (const auto& s : Sections()) {
        if (s.header == "[RegWrite]") CheckItemSection("WriteReg", s.header);
        if (s.header == "[FileCopy]") CheckItemSection("CopyFile", s.header);
    }
    CheckHelper();
    CheckUnreachable();
    // The walk bound reads the lines as written: when no constant changed
    // a line, those are the sections already read.
    if (script_->Replaced() == 0)
        CheckSectionWalks(file_, *script_, diagnostics_);
    else
        CheckSectionWalks(file_, qortool::ScriptSections(raw_, nullptr), diagnostics_);
    // The script's own lines first, then those of the INFs it hands on.
    std::stable_sort(diagnostics_.begin(), diagnostics_.end(), [this](const Diagnostic& a, const Diagnostic& b) {
        if ((a.file != file_) != (b.file != file_)) return a.file == file_;
        if (a.file != b.file) return a.file < b.file;
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return diagnostics_;
}

}  // namespace

std::vector<Diagnostic> CheckScript(const std::string& displayName, const std::string& bytes,
                                    const std::vector<std::string>& providedVariables,
                                    const std::string& scriptFolderHost, const HostFolderOf& hostFolderOf,
                                    const std::vector<std::string>* infHardwareIds) {
    Checker c(displayName, bytes, providedVariables, scriptFolderHost, hostFolderOf, infHardwareIds);
    return c.Run();
}

std::string FormatDiagnostic(const Diagnostic& d) {
    std::ostringstream out;
    out << d.file << ":" << d.line << ":" << d.column << ": " << (d.error ? "error" : "warning") << ": " << d.text
        << " [" << d.id << "]";
    return out.str();
}

}  // namespace qorsetup
