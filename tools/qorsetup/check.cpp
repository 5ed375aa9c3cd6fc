// qorsetup check: static diagnostics of a setup script, in the format editors
// understand (file:line:column: severity: text). Each diagnostic says why the
// engine would behave unexpectedly; nothing is run.
#include "check.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

#include "expr/fields.h"
#include "script/section_table.h"
#include "script/text.h"

namespace qorsetup {

namespace {

using qor::IsBlankLine;
using qor::IsCommentLine;
using qor::IsSectionHeader;
using qor::KeyOf;
using qor::NextField;
using qor::Trimmed;

const char* const SYSTEM_NAMES[] = {
    "QOR_Win95",      "QOR_Win98",      "QOR_Win98SE", "QOR_WinME",   "QOR_Win2000",
    "QOR_AMD64",      "QOR_IA32_Win64", "QOR_IA64_Win64", "QOR_WinXP", "QOR_WinNET",
    "QOR_Vista32",    "QOR_Vista64",    "QOR_2008R2",  "Unknown_OS",
};

const char* const KEYWORDS[] = {"WriteReg", "CopyFile", "WriteProfile", "Execute",
                                "AddComponent", "AddIcon", "DeleteFile", "DeleteReg"};

// Item fields each command takes before its condition fields (-1: none).
int ItemFields(const std::string& keyword) {
    if (keyword == "WriteReg" || keyword == "WriteProfile") return 4;
    if (keyword == "CopyFile") return 3;
    if (keyword == "Execute") return 1;
    return -1;
}

struct Line {
    int number;
    std::string text;
};

struct SectionInfo {
    std::string header;
    int line;
    std::vector<Line> lines;
};

class Checker {
public:
    Checker(const std::string& file, const std::vector<std::string>& lines,
            const std::set<std::string>& provided, const std::string& scriptFolderHost)
        : file_(file), raw_(lines), provided_(provided), folder_(scriptFolderHost) {}

    std::vector<Diagnostic> Run();

private:
    void Report(int line, int column, bool error, const std::string& text) {
        diagnostics_.push_back({file_, line, column, error, text});
    }
    int Column(int line, const std::string& needle) const {
        const std::string& t = raw_[size_t(line - 1)];
        size_t p = t.find(needle);
        return p == std::string::npos ? 1 : int(p) + 1;
    }
    void ReadSections();
    void CheckHeaders();
    void CheckConstants();
    void CheckVariables();
    void WalkDirectives(const std::string& header, std::vector<std::string>& stack);
    void CheckDirective(const Line& line, std::vector<std::string>& stack);
    void CheckItemSection(const std::string& keyword, const std::string& header);
    void CheckConditions(const Line& line, std::string rest);
    void CheckComponents();
    void CheckCopySource(const Line& line, std::string item);
    const SectionInfo* Find(const std::string& name) const;

    std::string file_;
    const std::vector<std::string>& raw_;
    std::set<std::string> provided_;
    std::string folder_;
    std::vector<SectionInfo> sections_;
    std::unordered_map<std::string, size_t> byHeader_;
    std::set<std::string> walked_;
    std::set<std::pair<std::string, std::string>> itemsChecked_;
    std::set<int> conditionLinesChecked_;
    std::set<std::string> reportedCycles_;
    std::vector<Diagnostic> diagnostics_;
    std::map<std::string, std::string> constants_;
};

void Checker::ReadSections() {
    for (size_t i = 0; i < raw_.size(); ++i) {
        const std::string& t = raw_[i];
        if (IsSectionHeader(t, ' ')) {
            sections_.push_back({t, int(i + 1), {}});
            byHeader_.emplace(t, sections_.size() - 1);
            continue;
        }
        if (!sections_.empty() && !IsBlankLine(t)) sections_.back().lines.push_back({int(i + 1), t});
    }
}

const SectionInfo* Checker::Find(const std::string& name) const {
    std::string n = name;
    if (n.empty() || n.front() != '[') n = "[" + n;
    if (n.back() != ']') n += "]";
    qor::TrimBlanks(n, qor::TRIM_TRAILING);
    auto it = byHeader_.find(n);
    return it == byHeader_.end() ? nullptr : &sections_[it->second];
}

void Checker::CheckHeaders() {
    std::map<std::string, int> seen;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const SectionInfo& s = sections_[i];
        std::string trimmed = Trimmed(s.header);
        if (trimmed != s.header)
            Report(s.line, 1, false,
                   "header '" + s.header + "' has blanks around its brackets: a lookup by the name " +
                       trimmed + " never finds this section");
        auto [it, fresh] = seen.emplace(s.header, s.line);
        if (!fresh)
            Report(s.line, 1, false,
                   "duplicate header " + trimmed + ": lookups by name find the section at line " +
                       std::to_string(it->second) + " and never this one");
        if (i == qor::MAX_SECTIONS)
            Report(s.line, 1, true,
                   "more than 4096 sections: this section and every one after it are not loaded");
    }
    // A line that looks like a header but carries text beside its brackets.
    for (size_t i = 0; i < raw_.size(); ++i) {
        std::string t = Trimmed(raw_[i]);
        if (t.size() > 2 && t[0] == '[' && t.back() != ']' && t.find(']') != std::string::npos &&
            t.find('=') == std::string::npos && t.find(',') == std::string::npos)
            Report(int(i + 1), 1, false,
                   "'" + t + "' is not a section header (text after the closing bracket): its lines "
                             "belong to the section before it");
    }
}

void Checker::CheckConstants() {
    // Constants come from [Constant] and [Package] as read before replacement.
    for (const char* name : {"Constant", "Package"}) {
        const SectionInfo* s = Find(name);
        if (!s) continue;
        for (const auto& l : s->lines) {
            if (l.text.empty() || l.text[0] == ';') continue;
            std::string key = KeyOf(l.text);
            std::string marked = (!key.empty() && key.front() == '%' && key.back() == '%') ? key : "%" + key + "%";
            constants_.emplace(marked, "");
            if (l.text.find('=') == std::string::npos)
                Report(l.number, 1, false,
                       "constant line without '=' defines the placeholder %%: every %% in the script "
                       "disappears");
        }
    }
    for (size_t i = 0; i < raw_.size(); ++i) {
        const std::string& t = raw_[i];
        for (size_t p = t.find('%'); p != std::string::npos; p = t.find('%', p + 1)) {
            size_t q = p + 1;
            while (q < t.size() && (std::isalnum(static_cast<unsigned char>(t[q])) || t[q] == '_')) ++q;
            if (q == p + 1 || q >= t.size() || t[q] != '%') continue;
            std::string placeholder = t.substr(p, q - p + 1);
            if (!constants_.count(placeholder))
                Report(int(i + 1), int(p + 1), false,
                       "constant " + placeholder + " is never defined in [Constant] or [Package]: it "
                                                   "stays in the text as written");
            p = q;
        }
    }
}

void Checker::CheckVariables() {
    for (size_t i = 0; i < raw_.size(); ++i) {
        const std::string& t = raw_[i];
        if (IsCommentLine(t)) continue;
        for (size_t p = t.find('@'); p != std::string::npos; p = t.find('@', p + 1)) {
            size_t q = p + 1;
            while (q < t.size() && (std::isalnum(static_cast<unsigned char>(t[q])) || t[q] == '_')) ++q;
            std::string name = t.substr(p + 1, q - p - 1);
            bool known = false;
            for (const auto& v : provided_)
                if (!v.empty() && name.compare(0, v.size(), v) == 0) known = true;
            if (!known)
                Report(int(i + 1), int(p + 1), false,
                       "installer variable @" + name +
                           " is not provided (--set): a line that still holds '@' never acts");
        }
    }
}

void Checker::CheckConditions(const Line& line, std::string rest) {
    if (!conditionLinesChecked_.insert(line.number).second) return;
    for (int field = 1; field <= 8; ++field) {
        std::string f = Trimmed(NextField(rest));
        if (f.empty()) continue;
        if (field == 1 || field == 2) {
            for (const char* op : {" |", "| ", " ^", "^ ", "! "}) {
                if (f.find(op) != std::string::npos) {
                    Report(line.number, Column(line.number, f), false,
                           "blank beside '" + Trimmed(op) + "' in condition '" + f +
                               "': the blank becomes part of the name, which then never matches");
                    break;
                }
            }
        }
        if (field == 1) {
            std::string name;
            auto flush = [&] {
                if (name.empty()) return;
                bool known = false;
                for (const char* s : SYSTEM_NAMES)
                    if (std::string(s).find(name) != std::string::npos) known = true;
                bool number = std::all_of(name.begin(), name.end(), ::isdigit);
                if (!known && !number)
                    Report(line.number, Column(line.number, name), false,
                           "unknown system name '" + name + "': it is true on no system");
                name.clear();
            };
            for (char c : f) {
                if (std::string("|^!()+-*/ \t").find(c) != std::string::npos)
                    flush();
                else
                    name += c;
            }
            flush();
        }
        if (field == 4) {
            bool op = f.find_first_of("|+-^/*!()") != std::string::npos;
            if (!op && f != "1" && !qor::EqualsNoCase(f, "TRUE"))
                Report(line.number, Column(line.number, f), false,
                       "switch field '" + f + "' is neither 1, TRUE nor an expression: the line never applies");
        }
        if (field == 5 && !qor::EqualsNoCase(f, "RunOnce"))
            Report(line.number, Column(line.number, f), false,
                   "run-once field '" + f + "' is not RunOnce: the line never applies");
    }
}

void Checker::CheckCopySource(const Line& line, std::string item) {
    NextField(item);  // names
    std::string source = NextField(item);
    if (source.empty() || source.find('%') != std::string::npos) return;
    std::string folder = source;
    const std::string sd = "@SourceDir";
    if (folder.compare(0, sd.size(), sd) == 0 && provided_.count("SourceDir") && !folder_.empty())
        folder = folder_ + folder.substr(sd.size());
    else if (folder.find('@') != std::string::npos)
        return;
    else if (folder.size() >= 2 && folder[1] == ':')
        return;  // a path on the target machine
    else if (!folder_.empty())
        folder = folder_ + "/" + folder;
    for (char& c : folder)
        if (c == '\\') c = '/';
    std::ifstream probe(folder);
    if (!probe && !std::ifstream(folder + "/."))
        Report(line.number, Column(line.number, source), false,
               "CopyFile source folder '" + source + "' does not exist relative to the script");
}

void Checker::CheckItemSection(const std::string& keyword, const std::string& header) {
    if (!itemsChecked_.insert({keyword, header}).second) return;
    const SectionInfo* s = Find(header);
    if (!s) return;
    int fields = ItemFields(keyword);
    for (const auto& l : s->lines) {
        if (IsCommentLine(l.text)) continue;
        if (keyword == "CopyFile") CheckCopySource(l, l.text);
        if (fields < 0) continue;
        std::string rest = l.text;
        for (int i = 0; i < fields; ++i) NextField(rest);
        CheckConditions(l, rest);
    }
}

void Checker::CheckDirective(const Line& line, std::vector<std::string>& stack) {
    const std::string& t = line.text;
    if (IsCommentLine(t)) return;
    std::string copy = t;
    std::string first = NextField(copy);
    bool keyword = std::find(std::begin(KEYWORDS), std::end(KEYWORDS), first) != std::end(KEYWORDS);
    if (!keyword) {
        std::string bare = Trimmed(first);
        for (const char* k : KEYWORDS) {
            if (qor::EqualsNoCase(bare, k) && bare != k)
                Report(line.number, 1, false,
                       "'" + bare + "' is written in another letter case than " + k +
                           ": the engine ignores this line");
            else if (bare == k && bare != first)
                Report(line.number, 1, false,
                       "blank before '=' after " + std::string(k) + ": the engine ignores this line");
        }
    }
    if (keyword && first != "AddComponent" && first != "AddIcon") {
        std::string value = qor::ValueOf(t);
        std::string rawName = value;
        std::string name = NextField(value);
        if (!name.empty() && name.back() == ' ' && name.find('[') == std::string::npos)
            Report(line.number, Column(line.number, name), false,
                   "blank before the comma of the section name '" + name + "': it names [" + name +
                       "], which matches no header");
        std::string header = name.find('[') == std::string::npos ? "[" + name + "]" : name;
        CheckConditions(line, value);
        if (!Find(header))
            Report(line.number, Column(line.number, Trimmed(name)), true,
                   first + " names the section " + header + ", which does not exist: nothing runs");
        else
            CheckItemSection(first, header);
        return;
    }
    if (keyword) return;
    std::string field = Trimmed(first);
    qor::TrimChar(field, '"', qor::TRIM_BOTH);
    if (!IsSectionHeader(first, '"')) return;
    size_t a = first.find('['), b = first.find(']');
    if (a == std::string::npos || b == std::string::npos || b < a) return;
    std::string name = first.substr(a, b - a + 1);
    CheckConditions(line, copy);
    if (!Find(name)) {
        Report(line.number, Column(line.number, name), true,
               "the section call names " + name + ", which does not exist: nothing runs");
        return;
    }
    if (std::find(stack.begin(), stack.end(), name) != stack.end()) {
        if (reportedCycles_.insert(name).second)
            Report(line.number, Column(line.number, name), true,
                   "section " + name + " calls itself (through " + std::to_string(stack.size()) +
                       " level" + (stack.size() == 1 ? "" : "s") +
                       "): the engine stops at its nesting limit");
        return;
    }
    WalkDirectives(name, stack);
}

void Checker::WalkDirectives(const std::string& header, std::vector<std::string>& stack) {
    const SectionInfo* s = Find(header);
    if (!s) return;
    stack.push_back(s->header);
    if (walked_.insert(s->header).second)
        for (const auto& l : s->lines) CheckDirective(l, stack);
    stack.pop_back();
}

void Checker::CheckComponents() {
    // Components: AddComponent lines of [Start] and of component sections.
    std::map<std::string, int> ids;
    std::set<std::string> visited;
    std::deque<std::pair<std::string, Line>> queue;  // in script order
    if (const SectionInfo* start = Find("Start"))
        for (const auto& l : start->lines) queue.push_back({"[Start]", l});
    while (!queue.empty()) {
        auto [from, l] = queue.front();
        queue.pop_front();
        std::string key = KeyOf(l.text);
        if (key != "AddComponent" || IsCommentLine(l.text)) continue;
        std::string value = qor::ValueOf(l.text);
        std::string name = NextField(value);
        CheckConditions(l, value);
        const SectionInfo* s = Find(name);
        if (!s) {
            Report(l.number, Column(l.number, name), true,
                   "AddComponent names the section [" + name + "], which does not exist");
            continue;
        }
        if (!visited.insert(s->header).second) continue;
        std::string id;
        for (const auto& cl : s->lines) {
            std::string t = cl.text;
            qor::TrimBlanks(t, qor::TRIM_LEADING);
            size_t eq = t.find('=');
            if (t.rfind("ID", 0) == 0 && eq != std::string::npos && eq > 0) {
                id = Trimmed(t.substr(eq + 1));
                auto [it, fresh] = ids.emplace(id, cl.number);
                if (!fresh)
                    Report(cl.number, 1, true,
                           "component ID " + id + " is also given at line " + std::to_string(it->second) +
                               ": the installer always finds the first");
                break;
            }
        }
        if (id.empty())
            Report(s->line, 1, true,
                   "component section " + Trimmed(s->header) +
                       " has no ID line: the installer cannot name it, and item queries find nothing");
        for (const auto& cl : s->lines) queue.push_back({s->header, cl});
        std::vector<std::string> stack;
        WalkDirectives(s->header, stack);
    }
}

std::vector<Diagnostic> Checker::Run() {
    ReadSections();
    CheckHeaders();
    CheckConstants();
    CheckVariables();
    std::vector<std::string> stack;
    if (Find("Start")) WalkDirectives("[Start]", stack);
    for (const auto& s : sections_) {
        if (s.header == "[RegWrite]") CheckItemSection("WriteReg", s.header);
        if (s.header == "[FileCopy]") CheckItemSection("CopyFile", s.header);
    }
    CheckComponents();
    std::stable_sort(diagnostics_.begin(), diagnostics_.end(),
                     [](const Diagnostic& a, const Diagnostic& b) {
                         return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
    return diagnostics_;
}

}  // namespace

std::vector<Diagnostic> CheckScript(const std::string& displayName, const std::vector<std::string>& lines,
                                    const std::set<std::string>& providedVariables,
                                    const std::string& scriptFolderHost) {
    Checker c(displayName, lines, providedVariables, scriptFolderHost);
    return c.Run();
}

std::string FormatDiagnostic(const Diagnostic& d) {
    std::ostringstream out;
    out << d.file << ":" << d.line << ":" << d.column << ": " << (d.error ? "error" : "warning") << ": "
        << d.text;
    return out.str();
}

}  // namespace qorsetup
