/*
 * Estimates how many section walks a script causes before it is run, and picks out destinations
 * that are not full paths. CheckSectionWalks builds one CallGraph over the parsed sections, asks
 * it for the count of [Start] and of the components named on AddComponent lines, and appends an
 * error where a count passes QOR_MAX_SECTION_WALKS. The destination helpers are separate from
 * that: RelativeDestination returns the offending text or an empty string, and
 * RelativeDestinationText turns such a text into the message.
 */
#include "check/check_bounds.h"

#include <cctype>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

#include "qortool/command_keywords.h"
#include "qortool/script_text.h"
#include "qorparse.h"

namespace qorsetup {

namespace {

using qortool::IsCommentLine;
using qortool::NextField;

// Needs a drive letter, colon and slash, or two leading slashes of one kind. "C:\x" and
// "\\server\x" pass; "C:x" and "\x" do not, since both still depend on the current drive or
// folder.
bool IsFullPath(const std::string& p) {
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
        (p[2] == '\\' || p[2] == '/'))
        return true;
    return p.rfind("\\\\", 0) == 0 || p.rfind("//", 0) == 0;
}

// Far above the bound, far below overflow: sums of saturated counts stay exact
// enough to say "more than the bound".
constexpr unsigned long long SATURATED = 1ULL << 60;

// Clamps at SATURATED: 2^59 + 2^59 gives 2^60. Both operands are below 2^60 by the time they are
// summed, so the addition itself cannot wrap.
unsigned long long Add(unsigned long long a, unsigned long long b) {
    return a >= SATURATED || b >= SATURATED || a + b >= SATURATED ? SATURATED : a + b;
}

bool IsItemKeyword(std::string_view field) {
    const qor::CommandKeyword* k = qor::FindCommandKeyword(field);
    return k && k->item;
}

// The script's sections as the engine holds them: the first of a header wins
// a lookup, blank lines are no lines.
class CallGraph {
public:
    // Keeps a reference only, so the sections must outlive the graph.
    explicit CallGraph(const qortool::ScriptSections& sections) : script_(sections) {}

    // The engine's FindSection: -1 for none.
    long Find(std::string_view name) const { return script_.Find(name); }
    // A missing section (-1) and one without lines both count as no walk. The sign is tested
    // before the cast to an index.
    bool Walkable(long s) const { return s >= 0 && !Sections()[size_t(s)].lines.empty(); }

    // Walks one entry of section s causes, itself included, counted once per
    // section and mode from the counts of the sections it leads to. A section
    // met again below itself adds nothing: the engine does not enter a section
    // that is being walked further out.
    unsigned long long Walks(long root, bool measure) {
        // Depth-first with an explicit stack, so a long chain of calls cannot exhaust the native
        // stack. A frame starts at 1 for its own entry and adds the total of each callee as that
        // one finishes. If A calls B twice and B totals 3, A totals 1 + 3 + 3 = 7.
        if (!Walkable(root)) return 0;
        // The modes follow different lines, so one section can have two totals. Both maps outlive
        // the call and serve later roots.
        auto& memo = measure ? measured_ : run_;
        struct Frame {
            long section;
            qortool::ScriptSectionLines::Iterator line;
            unsigned long long sum = 1;
        };
        auto enter = [&](long s) { return Frame{s, Sections()[size_t(s)].lines.begin()}; };
        std::vector<Frame> stack{enter(root)};
        std::unordered_map<long, bool> open{{root, true}};
        unsigned long long result = 0;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.line == Sections()[size_t(f.section)].lines.end()) {
                // The total is stored and copied to result before the pop, which destroys the
                // frame f refers to.
                memo[f.section] = f.sum;
                open.erase(f.section);
                result = f.sum;
                stack.pop_back();
                if (!stack.empty()) stack.back().sum = Add(stack.back().sum, result);
                continue;
            }
            long next = -1;
            const qortool::ScriptLine line = *f.line;
            // Advanced before anything is pushed, so that the parent resumes after the call line;
            // push_back may also invalidate f.
            ++f.line;
            const std::string_view l = line.text;
            if (IsCommentLine(l)) continue;
            const std::string_view field = qortool::FirstField(l);
            if (IsItemKeyword(field)) {
                // While measuring, only CopyFile blocks count among the item keywords.
                if (measure && field != "CopyFile") continue;
                std::string value = qortool::ValueOf(l);
                std::string name = NextField(value);
                // The name may be written bare: Files is looked up as [Files].
                if (name.find('[') == std::string::npos) name = "[" + name + "]";
                // An item section costs one walk and is not descended into, as its lines are items
                // rather than commands.
                if (Walkable(Find(name))) f.sum = Add(f.sum, 1);
                continue;
            }
            if (measure) {
                if (field != "AddComponent") continue;
                size_t eq = l.find('=');
                std::string after(eq == std::string::npos ? l : l.substr(eq + 1));
                next = Find(NextField(after));
            } else {
                if (!qortool::IsQuotedSectionHeader(field)) continue;
                // Cuts the header out of its quotes: for "[Foo]" a is 1 and b is 5, giving the
                // five characters [Foo].
                size_t a = field.find('['), b = field.find(']');
                next = Find(b > a ? field.substr(a, b - a + 1) : std::string_view());
            }
            if (!Walkable(next) || open.count(next)) continue;
            // Without this reuse, sections that each call the next one twice would double the work
            // at every level.
            if (auto m = memo.find(next); m != memo.end()) {
                f.sum = Add(f.sum, m->second);
                continue;
            }
            open.emplace(next, true);
            stack.push_back(enter(next));
        }
        return result;
    }

    const std::deque<qortool::ScriptSection>& Sections() const { return script_.All(); }

private:
    const qortool::ScriptSections& script_;
    std::unordered_map<long, unsigned long long> run_, measured_;
};

// 2^60 is about 1.15 * 10^18, so the wording holds for a clamped count.
std::string Times(unsigned long long n) {
    return n >= SATURATED ? "more than 10^18" : std::to_string(n);
}

}  // namespace

// An empty result means there is nothing to report. An empty CopyFile folder comes back as "\", so
// it stays distinguishable from that.
std::string RelativeDestination(const std::string& keyword, std::string_view itemLine) {
    std::string rest(itemLine);
    qortool::TrimLeadingBlanks(rest);
    if (rest.empty() || IsCommentLine(rest)) return {};
    std::string destination;
    if (keyword == "CopyFile") {
        // Each NextField call takes a field off rest; the destination is the third.
        NextField(rest);
        NextField(rest);
        destination = NextField(rest);
    } else if (keyword == "DeleteFile") {
        destination = NextField(rest);
        qortool::StripQuotes(destination);
        if (destination.empty()) return {};
    } else if (keyword == "WriteProfile") {
        destination = NextField(rest);
        // A bare file name is left alone; only one with a slash or colon is judged as a path.
        if (destination.find_first_of("\\/:") == std::string::npos) return {};
    } else {
        return {};
    }
    // A leading constant or variable decides the path, and its value is not known here.
    if (!destination.empty() && (destination[0] == '%' || destination[0] == '@')) return {};
    return IsFullPath(destination) ? std::string() : (destination.empty() ? "\\" : destination);
}

std::string RelativeDestinationText(const std::string& keyword, const std::string& destination) {
    const char* what = keyword == "CopyFile"   ? "destination folder"
                       : keyword == "DeleteFile" ? "path"
                                                 : "file";
    return keyword + " " + what + " '" + destination +
           "' is relative: it is taken from the folder the installer runs in, which is "
           "rarely the one meant (give a full path, or start it with a constant)";
}

void CheckSectionWalks(const std::string& file, const qortool::ScriptSections& sections,
                       std::vector<Diagnostic>& out) {
    CallGraph graph(sections);
    auto report = [&](long section, bool measure, const std::string& run) {
        unsigned long long n = graph.Walks(section, measure);
        // A count equal to the bound passes. This return also covers a section of -1, whose count
        // is 0, before it is used as an index below.
        if (n <= QOR_MAX_SECTION_WALKS) return;
        const auto& s = graph.Sections()[size_t(section)];
        out.push_back({file, s.line, 1, true, "section-walks",
                       run + " enters " + Times(n) + " sections (calls that branch into calls): " +
                           "the engine stops every run after " +
                           std::to_string(QOR_MAX_SECTION_WALKS) + " and fails it"});
    };
    report(graph.Find("[Start]"), false, "running [Start]");
    // Components: every section an AddComponent line names, measured and run.
    std::unordered_map<long, bool> seen;
    // Scans all sections, whether or not [Start] reaches them.
    for (const auto& s : graph.Sections())
        for (const qortool::ScriptLine& line : s.lines) {
            const std::string_view l = line.text;
            if (IsCommentLine(l) || qortool::FirstField(l) != "AddComponent") continue;
            size_t eq = l.find('=');
            std::string after(eq == std::string::npos ? l : l.substr(eq + 1));
            long c = graph.Find(NextField(after));
            // A component named on several lines is reported once per mode, not once per line.
            if (c < 0 || !seen.emplace(c, true).second) continue;
            std::string name = qortool::Trimmed(graph.Sections()[size_t(c)].header);
            report(c, true, "measuring the component " + name);
            report(c, false, "running the component " + name);
        }
}

}  // namespace qorsetup
