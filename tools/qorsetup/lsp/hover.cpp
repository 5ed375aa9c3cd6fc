#include "hover.h"

#include <cctype>
#include <sstream>

#include "document.h"
#include "qortool/command_keywords.h"
#include "qortool/conditions.h"
#include "qortool/machine.h"
#include "qortool/script_text.h"
#include "quick_fix.h"
#include "script_index.h"

namespace qorsetup::lsp {

namespace {

const char* const NAME_STOPS = " \t,=\"|^!()+-*/;";

// Markdown code span of a text that may hold backticks.
std::string Code(const std::string& text) {
    if (text.empty()) return "(empty)";
    std::string fence = text.find('`') == std::string::npos ? "`" : "``";
    return fence + (fence.size() > 1 ? " " + text + " " : text) + fence;
}

// The word under a column: a run of characters that are no field or
// operator separators.
std::string WordAt(const std::string& line, size_t column) {
    if (column > line.size()) return {};
    size_t b = column, e = column;
    auto part = [&](size_t i) { return std::string(NAME_STOPS).find(line[i]) == std::string::npos; };
    while (b > 0 && part(b - 1)) --b;
    while (e < line.size() && part(e)) ++e;
    return line.substr(b, e - b);
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string MachineLine() {
    const qortool::MachineFacts m = qortool::ActiveMachine();
    std::string depth = qortool::ColourDepthName(m.colourDepth);
    return "*on " + qortool::ActiveSystemName() + (m.is64Bit ? ", 64-bit" : ", 32-bit") + ", " +
           std::to_string(m.colourDepth) + " bits per pixel" + (depth.empty() ? "" : " (" + depth + ")") + "*";
}

std::string VerdictText(const qortool::ConditionVerdict& v) {
    if (v.deferred) return v.why;
    if (!v.holds) return "**does not hold**: " + (v.why.empty() ? std::string("the condition test gives 0") : v.why);
    std::string t = "holds";
    if (v.flags & qortool::CONDITION_FILECOPY_64SYS) t += "; FILECOPY_64SYS: a copy into the system folder goes to the 64-bit helper";
    if (v.flags & qortool::CONDITION_REGWRITE_64KEY) t += "; REGWRITE_64KEY: the 64-bit registry view";
    if (v.flags & qortool::CONDITION_NO_UNINSTALL) t += "; No_Uninstall: nothing is recorded for uninstalling";
    return t;
}

std::string VerdictText(const std::string& conditions) { return VerdictText(qortool::TestConditionFields(conditions)); }

struct FieldNames {
    const char* keyword;
    std::vector<const char*> names;
};
const FieldNames FIELD_NAMES[] = {
    {"CopyFile", {"file names", "source folder", "destination folder"}},
    {"WriteReg", {"key", "value name", "type", "data"}},
    {"WriteProfile", {"profile file", "section", "key", "value"}},
    {"Execute", {"command line"}},
    {"DeleteFile", {"file path", "64-bit mark"}},
    {"DeleteReg", {"key", "value name", "64-bit mark"}},
};

// A Windows path as the 32-bit engine and as a 64-bit program see it, where
// the two differ, and whether it exists.
std::string PathViews(const std::string& path, bool helper) {
    std::ostringstream out;
    const std::string host = qortool::HostPath(path, false);
    if (host.empty()) return Code(path) + " (names no drive of the machine)";
    std::string seen = qortool::WindowsPathOf(host);
    out << Code(path);
    if (!seen.empty() && !qortool::SameName(seen, path)) out << " → WoW64: " << Code(seen);
    if (qortool::ActiveMachine().is64Bit && helper) {
        std::string real = qortool::WindowsPathOf(qortool::HostPath(path, true));
        if (!real.empty()) out << "; the 64-bit view: " << Code(real);
    }
    const qortool::PathKind kind = qortool::KindOfPath(path);
    out << (kind == qortool::PathKind::FILE ? " (exists)" : kind == qortool::PathKind::FOLDER ? " (a folder)" : " (missing)");
    return out.str();
}

class LineHover {
public:
    LineHover(const ScriptIndex& index, const HoverContext& c, int line)
        : index_(index), lines_(index.Lines()), substitution_(index.Substitution()), line_(line) {
        for (const auto& [name, value] : c.variables) substitution_.SetVariable(name, value);
    }

    std::string Text() {
        const std::string raw = lines_[size_t(line_)];
        if (qortool::IsBlankLine(raw) || qortool::IsCommentLine(raw)) return {};
        const SectionEntry* section = index_.SectionOfLine(line_);
        if (!section) return "Before the first section header: the engine never reads this line.";
        if (section->nameSpan.line == line_) return HeaderText(*section);
        std::string text = raw;
        substitution_.ReplaceConstants(text);
        substitution_.ReplaceVariables(text);
        std::string rest = text;
        const std::string first = qortool::NextField(rest);
        const qor::CommandKeyword* keyword = qor::FindCommandKeyword(first);
        std::ostringstream out;
        if (!section->command.empty() && section->header != "[Start]") {
            ItemText(out, section->command, text, *section);
        } else if (keyword && text.find('=') != std::string::npos) {
            std::string value = qortool::ValueOf(text);
            std::string name = qortool::Trimmed(qortool::NextField(value));
            std::string header = name.find('[') == std::string::npos ? "[" + name + "]" : name;
            out << "**" << first << "** directive: ";
            if (first == "AddComponent")
                out << "lists the component " << header;
            else if (first == "AddIcon")
                out << "recognised and never acts";
            else
                out << "hands each line of " << header << " to " << first;
            if (!index_.FindSection(header)) out << " (no such section)";
            out << "\n\nCondition: " << VerdictText(value);
        } else if (qortool::IsQuotedSectionHeader(first)) {
            out << "**Section call** of " << qortool::Trimmed(first) << "\n\nCondition: " << VerdictText(rest);
        } else {
            return {};
        }
        out << "\n\n" << MachineLine();
        return out.str();
    }

private:
    std::string HeaderText(const SectionEntry& s) {
        std::ostringstream out;
        out << "**" << qortool::Trimmed(s.header) << "**";
        if (!s.command.empty()) out << ": " << s.command << " items";
        if (s.component) out << " (a component)";
        std::vector<const SectionUse*> uses = index_.UsesOf(s.header);
        if (uses.empty()) {
            out << "\n\nNamed by no directive or section call.";
        } else {
            out << "\n\nNamed at line" << (uses.size() > 1 ? "s " : " ");
            for (size_t i = 0; i < uses.size() && i < 20; ++i) out << (i ? ", " : "") << uses[i]->span.line + 1;
            if (uses.size() > 20) out << ", ...";
        }
        return out.str();
    }

    void ItemText(std::ostringstream& out, const std::string& command, const std::string& text,
                  const SectionEntry& section) {
        const FieldNames* names = nullptr;
        for (const FieldNames& f : FIELD_NAMES)
            if (command == f.keyword) names = &f;
        const qor::CommandKeyword* k = qor::FindCommandKeyword(command);
        out << "**" << command << "** item";
        std::string rest = text;
        std::vector<std::string> fields;
        const size_t count = names ? names->names.size() : 0;
        for (size_t i = 0; i < count; ++i) {
            fields.push_back(qortool::NextField(rest));
            out << "\n- " << names->names[i] << ": " << Code(fields.back());
        }
        const bool takesConditions = k && k->itemFields >= 0;
        int flags = 1;
        if (takesConditions) {
            const qortool::ConditionVerdict v = qortool::TestConditionFields(rest);
            out << "\n\nCondition: " << VerdictText(v);
            flags = v.flags;
        }
        // The directives that reach the section, with their own conditions.
        for (const SectionUse* u : index_.UsesOf(section.header)) {
            if (u->keyword != command) continue;
            std::string use = lines_[size_t(u->span.line)];
            substitution_.ReplaceConstants(use);
            substitution_.ReplaceVariables(use);
            std::string value = qortool::ValueOf(use);
            qortool::NextField(value);
            out << "\n\nReached from line " << u->span.line + 1 << ": " << VerdictText(value);
        }
        if (command == "CopyFile" && fields.size() == 3) {
            const bool helper = (flags & qortool::CONDITION_FILECOPY_64SYS) != 0;
            std::vector<std::string> files = qortool::CopyFileNames(fields[0], fields[1]);
            if (!files.empty()) out << "\n\nFiles:";
            for (size_t i = 0; i < files.size() && i < 10; ++i)
                out << "\n- " << PathViews(fields[1] + "\\" + files[i], false) << "\n  to "
                    << PathViews(fields[2] + "\\" + files[i], helper);
            if (files.size() > 10) out << "\n- and " << files.size() - 10 << " more";
        }
        if (command == "DeleteFile" && !fields.empty()) {
            std::string path = fields[0], marker = fields.size() > 1 ? qortool::Trimmed(fields[1]) : "";
            qortool::StripQuotes(path);
            qortool::StripQuotes(marker);
            out << "\n\nDeletes " << PathViews(path, qortool::EqualsNoCase(marker, "FILECOPY_64SYS"));
        }
    }

    const ScriptIndex& index_;
    const std::vector<std::string>& lines_;
    qortool::Substitution& substitution_;
    int line_;
};

}  // namespace

std::string HoverText(const Document& document, const ScriptIndex& index, const HoverContext& context, int line,
                      size_t column) {
    if (line < 0 || line >= document.LineCount()) return {};
    const std::string raw = document.Line(line);
    std::string name = ConstantNameAt(raw, column);
    const SectionEntry* section = index.SectionOfLine(line);
    if (name.empty() && section && (section->header == "[Constant]" || section->header == "[Package]")) {
        // A definition line: the constant it defines.
        std::string key = qortool::KeyOf(raw);
        if (key.size() >= 2 && key.front() == '%' && key.back() == '%') key = key.substr(1, key.size() - 2);
        if (const ConstantEntry* c = index.FindConstant(key); c && c->span.line == line) name = key;
    }
    if (!name.empty()) {
        const ConstantEntry* c = index.FindConstant(name);
        if (!c) return "**%" + name + "%**: defined in no [Constant] or [Package] line; it stays in the text as written";
        return "**%" + name + "%** = " + Code(c->value) + "\n\nDefined at line " + std::to_string(c->span.line + 1);
    }
    const std::string word = WordAt(raw, column);
    if (word.rfind("QOR_", 0) == 0 || word == "Unknown_OS") {
        std::vector<std::string> named = qortool::SystemsNamedBy(word);
        std::string system = qortool::ActiveSystemName();
        bool here = false;
        for (const auto& n : named) here = here || n == system;
        return "**" + word + "** names " + (named.empty() ? std::string("no system: it is never true") : Joined(named)) +
               " (a name holds on every system whose name holds it)\n\nOn this machine (" + system + "): " +
               (here ? "true" : "false");
    }
    return LineHover(index, context, line).Text();
}

}  // namespace qorsetup::lsp
