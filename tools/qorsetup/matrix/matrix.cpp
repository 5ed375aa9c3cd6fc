#include "matrix/matrix.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <map>
#include <sstream>

#include "commands.h"
#include "qortool/machine.h"
#include "qortool/rules.h"

namespace qorsetup::matrix {

using nlohmann::json;

namespace {

// What each mark and verdict is called in the text, the letter of the text
// matrix, and the class of the HTML report's style sheet.
struct MarkName {
    Mark mark;
    const char* text;
    char letter;
    const char* cssClass;
};
constexpr MarkName MARK_NAMES[] = {
    {Mark::MADE, "made", 'M', "m-made"},
    {Mark::MADE_AND_UNDONE, "made and undone", 'U', "m-undone"},
    {Mark::LEFT_BEHIND, "left behind", 'L', "m-left"},
    {Mark::FAILED, "failed", 'F', "m-failed"},
    {Mark::NOT_ON_THIS_SYSTEM, "not on this system", '.', "m-none"},
};

struct VerdictName {
    Verdict verdict;
    const char* text;
    const char* cssClass;
    int severity;  // 0 the worst
};
constexpr VerdictName VERDICT_NAMES[] = {
    {Verdict::CLEAN, "clean", "v-clean", 4},
    {Verdict::RESIDUES, "residues", "v-residues", 3},
    {Verdict::FAILURES, "failures", "v-failures", 2},
    {Verdict::DID_NOT_FINISH, "the run did not finish", "v-unfinished", 1},
    {Verdict::NOT_SET_UP, "could not be set up", "v-not-set-up", 0},
};

const MarkName& NameOf(Mark mark) {
    for (const MarkName& m : MARK_NAMES)
        if (m.mark == mark) return m;
    return MARK_NAMES[std::size(MARK_NAMES) - 1];
}

const VerdictName& NameOf(Verdict verdict) {
    for (const VerdictName& v : VERDICT_NAMES)
        if (v.verdict == verdict) return v;
    return VERDICT_NAMES[std::size(VERDICT_NAMES) - 1];
}

}  // namespace

const char* MarkText(Mark mark) { return NameOf(mark).text; }
char MarkLetter(Mark mark) { return NameOf(mark).letter; }
const char* MarkClass(Mark mark) { return NameOf(mark).cssClass; }
const char* VerdictText(Verdict verdict) { return NameOf(verdict).text; }
const char* VerdictClass(Verdict verdict) { return NameOf(verdict).cssClass; }
int Severity(Verdict verdict) { return NameOf(verdict).severity; }

std::string FamilyOf(uint32_t flags, bool is64Bit) {
    if (!(flags & 0x100)) return "Windows 9x";
    return is64Bit ? "Windows NT, 64-bit" : "Windows NT, 32-bit";
}

bool Matrix::Clean() const {
    return std::all_of(systems.begin(), systems.end(), [](const SystemColumn& s) { return s.verdict == Verdict::CLEAN; });
}

int Matrix::ExitStatus() const {
    for (const SystemColumn& s : systems)
        if (s.verdict == Verdict::NOT_SET_UP) return EXIT_SETUP_FAILED;
    return Clean() ? EXIT_OK : EXIT_ENGINE_FAILED;
}

namespace {

// The kinds of change in the order of their rows.
const char* const KINDS[] = {"folder", "file", "registry key", "registry value", "profile entry", "program",
                             "host change"};

int KindIndex(const std::string& kind) {
    for (int i = 0; i < int(std::size(KINDS)); ++i)
        if (kind == KINDS[i]) return i;
    return int(std::size(KINDS));
}

// Where text holds folder at pos: the same letters, ignoring case, and then
// the end of a name.
bool FolderAt(const std::string& text, size_t pos, const std::string& folder) {
    if (folder.empty() || text.size() - pos < folder.size()) return false;
    for (size_t i = 0; i < folder.size(); ++i)
        if (std::tolower((unsigned char)text[pos + i]) != std::tolower((unsigned char)folder[i]))
            return false;
    size_t end = pos + folder.size();
    return end == text.size() || text[end] == '\\' || text[end] == ' ' || text[end] == '"';
}

// A path with the system's own folders as %SYSDIR% and %WINDIR%, the system
// folder where it lies on the disk.
std::string Normalised(const std::string& path, const SystemRun& run) {
    if (FolderAt(path, 0, run.diskSystemFolder)) return "%SYSDIR%" + path.substr(run.diskSystemFolder.size());
    if (FolderAt(path, 0, run.windowsFolder)) return "%WINDIR%" + path.substr(run.windowsFolder.size());
    return path;
}

// A command line with every folder of the system's own written as for
// paths, the system folder as the engine names it, and the engine's work
// folder in the temporary folder (new for each parse) as %TEMP%\*.
std::string NormalisedCommand(const std::string& line, const SystemRun& run) {
    const std::pair<const std::string*, const char*> FOLDERS[] = {
        {&run.tempFolder, "%TEMP%"}, {&run.systemFolder, "%SYSDIR%"}, {&run.windowsFolder, "%WINDIR%"}};
    std::string out;
    for (size_t i = 0; i < line.size();) {
        bool replaced = false;
        for (const auto& [folder, name] : FOLDERS) {
            std::string f = *folder;
            while (!f.empty() && f.back() == '\\') f.pop_back();
            if (!FolderAt(line, i, f)) continue;
            out += name;
            i += f.size();
            if (folder == &run.tempFolder && i < line.size() && line[i] == '\\') {
                size_t end = line.find('\\', i + 1);
                if (end != std::string::npos) {
                    out += "\\*";
                    i = end;
                }
            }
            replaced = true;
            break;
        }
        if (!replaced) out += line[i++];
    }
    return out;
}

struct CellState {
    bool made = false, left = false, failed = false, program = false;
    std::vector<std::string> detail;
    std::string why;  // what was left behind or failed, for the verdict's lines
};

using RowKey = std::pair<int, std::string>;  // kind index, target
using SystemCells = std::map<RowKey, CellState>;

std::string Text(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Notes every change of one of verify's change lists in cells: what the
// installation made, or (residue) what differs from the machine before it
// after the uninstall.
void NoteChanges(const json& changes, const SystemRun& run, bool residue, SystemCells& cells) {
    if (!changes.is_object()) return;
    auto note = [&](const char* kind, const std::string& target, const std::string& what) {
        CellState& c = cells[{KindIndex(kind), target}];
        (residue ? c.left : c.made) = true;
        c.detail.push_back((residue ? "left after uninstalling: " : "installed: ") + what);
        if (residue && !c.failed) c.why = what;
    };
    const std::pair<const char*, const char*> PATH_LISTS[] = {
        {"folders_made", "folder made"},   {"folders_removed", "folder removed"},
        {"files_created", "created"},      {"files_replaced", "replaced"},
        {"files_deleted", "deleted"},
    };
    for (const auto& [list, verb] : PATH_LISTS)
        for (const json& p : changes.value(list, json::array())) {
            std::string path = Text(p);
            note(std::string(list).rfind("folders", 0) == 0 ? "folder" : "file", Normalised(path, run),
                 std::string(verb) + " " + path);
        }
    for (const auto& [list, verb] : {std::pair{"keys_made", "key made"}, std::pair{"keys_removed", "key removed"}})
        for (const json& k : changes.value(list, json::array()))
            note("registry key", Text(k), std::string(verb) + " " + Text(k));
    for (const auto& [list, verb] : {std::pair{"values_written", "written"}, std::pair{"values_removed", "removed"}})
        for (const json& v : changes.value(list, json::array())) {
            std::string name = Text(v.value("name", json()));
            std::string value = Text(v.value("key", json())) + "\\" + name;
            note("registry value", value, std::string(verb) + " " + value + " = " + Text(v.value("value", json())));
        }
    for (const json& p : changes.value("profile_entries", json::array())) {
        std::string file = Text(p.value("file", json()));
        std::string section = Text(p.value("section", json())), key = Text(p.value("key", json()));
        std::string value = Text(p.value("value", json()));
        note("profile entry", Normalised(file, run) + " [" + section + "] " + key,
             (value.empty() ? "removed from " : "written " + key + "=" + value + " in ") + file);
    }
}

// The cells of one finished run.
SystemCells CellsOf(const json& doc, const SystemRun& run) {
    SystemCells cells;
    const json installed = doc.value("installed", json::object());
    NoteChanges(installed, run, false, cells);
    NoteChanges(doc, run, true, cells);
    for (const json& n : installed.value("not_done", json::array())) {
        std::string what = Text(n.value("what", json())), target = Text(n.value("path", json()));
        const char* kind = what == "not started"                                          ? "program"
                           : target.size() > 2 && target[1] == ':'                        ? "file"
                           : target.rfind("HK", 0) == 0                                   ? "registry value"
                                                                                          : "profile entry";
        std::string row = what == "not started" ? NormalisedCommand(target, run) : Normalised(target, run);
        CellState& c = cells[{KindIndex(kind), row}];
        c.failed = true;
        c.why = what + " " + target + ": " + Text(n.value("error", json()));
        c.detail.push_back("failed: " + c.why);
    }
    for (const auto& [list, who] : {std::pair{"programs_started", "the installation"},
                                    std::pair{"uninstall_programs_started", "the uninstallation"}})
        for (const json& p : doc.value(list, json::array())) {
            CellState& c = cells[{KindIndex("program"), NormalisedCommand(Text(p), run)}];
            c.made = c.program = true;
            c.detail.push_back(std::string("would be started by ") + who + ": " + Text(p));
        }
    for (const auto& [list, residue] : {std::pair{"host_changes", false}, std::pair{"uninstall_host_changes", false},
                                        std::pair{"host_residues", true}})
        for (const json& h : doc.value(list, json::array())) {
            CellState& c = cells[{KindIndex("host change"), Text(h)}];
            (residue ? c.left : c.made) = true;
            if (residue) c.why = "host change " + Text(h);
            c.detail.push_back(residue ? "the host would keep it after uninstalling" : "would be made on the host");
        }
    return cells;
}

Mark MarkOf(const CellState& c) {
    if (c.failed) return Mark::FAILED;
    if (c.left) return Mark::LEFT_BEHIND;
    if (c.program) return Mark::MADE;  // a started program is not undone
    if (c.made) return Mark::MADE_AND_UNDONE;
    return Mark::NOT_ON_THIS_SYSTEM;
}

// The last line of a text, for a message.
std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    size_t nl = t.rfind('\n');
    std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
    if (line.rfind("qorsetup: ", 0) == 0) line = line.substr(10);
    return line;
}

std::string Seconds(double s) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(s < 10 ? 2 : 1) << s;
    return out.str();
}

}  // namespace

Matrix BuildMatrix(const std::string& script, const std::vector<SystemRun>& runs, double timeoutSeconds) {
    Matrix m;
    m.script = script;
    m.timeoutSeconds = timeoutSeconds;
    const std::vector<qortool::SystemFacts> known = qortool::Systems();
    std::vector<SystemCells> perSystem;
    for (const SystemRun& run : runs) {
        SystemColumn col;
        col.name = run.system;
        col.seconds = run.seconds;
        for (size_t i = 0; i < known.size(); ++i)
            if (qortool::SameName(known[i].name, run.system)) {
                col.release = int(i) + 1;
                col.family = FamilyOf(known[i].flags, known[i].is64Bit);
            }
        SystemCells cells;
        json doc = json::parse(run.output, nullptr, false);
        switch (run.outcome) {
            case SystemRun::Outcome::NOT_SET_UP:
                col.verdict = Verdict::NOT_SET_UP;
                col.message = LastLine(run.errors);
                if (col.message.empty()) col.message = "the machine of " + run.system + " could not be made";
                break;
            case SystemRun::Outcome::TIMED_OUT:
                col.verdict = Verdict::DID_NOT_FINISH;
                col.message = "stopped at the timeout of " + (std::ostringstream() << timeoutSeconds).str() + " s";
                break;
            case SystemRun::Outcome::STOPPED:
                col.verdict = Verdict::DID_NOT_FINISH;
                col.message = run.signal ? "ended by signal " + std::to_string(run.signal) : LastLine(run.errors);
                break;
            case SystemRun::Outcome::FINISHED:
                if (!doc.is_object()) {
                    col.verdict = Verdict::DID_NOT_FINISH;
                    col.message = "verify gave no report (exit status " + std::to_string(run.exitStatus) + ")";
                    if (std::string last = LastLine(run.errors); !last.empty()) col.message += ": " + last;
                } else if (doc.contains("error")) {
                    col.verdict = Verdict::DID_NOT_FINISH;
                    col.message = Text(doc["error"].value("message", json()));
                } else {
                    cells = CellsOf(doc, run);
                    bool failed = false, left = false;
                    for (const auto& [key, c] : cells) {
                        Mark mark = MarkOf(c);
                        if (mark != Mark::FAILED && mark != Mark::LEFT_BEHIND) continue;
                        (mark == Mark::FAILED ? failed : left) = true;
                        col.lines.push_back(std::string(MarkText(mark)) + ": " + c.why);
                    }
                    if (doc.value("uninstall_result", 1) == 0) {
                        failed = true;
                        col.message = "the uninstall reported failure";
                        col.lines.push_back(col.message);
                    }
                    col.verdict = failed ? Verdict::FAILURES : left ? Verdict::RESIDUES : Verdict::CLEAN;
                }
                break;
        }
        m.systems.push_back(col);
        perSystem.push_back(std::move(cells));
    }

    std::map<RowKey, Row> rows;
    for (size_t s = 0; s < perSystem.size(); ++s)
        for (const auto& [key, state] : perSystem[s]) {
            Row& row = rows[key];
            if (row.cells.empty()) {
                row.kind = KINDS[key.first];
                row.target = key.second;
                row.cells.resize(perSystem.size());
            }
            row.cells[s] = {MarkOf(state), state.detail};
        }
    for (auto& [key, row] : rows) m.rows.push_back(std::move(row));
    return m;
}

std::string MatrixText(const Matrix& m) {
    std::ostringstream out;
    out << "Verify of " << m.script << " on " << m.systems.size() << " system" << (m.systems.size() == 1 ? "" : "s")
        << " (" << Seconds(m.seconds) << " s):\n";
    size_t width = 6;  // "Change"
    for (const Row& r : m.rows) width = std::max(width, r.kind.size() + 1 + r.target.size());
    out << "\n" << std::left << std::setw(int(width)) << "Change";
    for (size_t s = 0; s < m.systems.size(); ++s) out << std::right << std::setw(3) << s + 1;
    out << "\n";
    for (const Row& r : m.rows) {
        out << std::left << std::setw(int(width)) << r.kind + " " + r.target;
        for (const Cell& c : r.cells) out << "  " << MarkLetter(c.mark);
        out << "\n";
    }
    if (m.rows.empty()) out << "(no changes on any system)\n";
    out << "Marks:";
    for (Mark mark : ALL_MARKS) out << (mark == Mark::MADE ? " " : ", ") << MarkLetter(mark) << " " << MarkText(mark);
    out << "\n\nSystems:\n";
    size_t nameWidth = 0;
    for (const SystemColumn& s : m.systems) nameWidth = std::max(nameWidth, s.name.size());
    for (size_t i = 0; i < m.systems.size(); ++i) {
        const SystemColumn& s = m.systems[i];
        out << std::right << std::setw(4) << i + 1 << " " << std::left << std::setw(int(nameWidth) + 2) << s.name
            << VerdictText(s.verdict);
        size_t left = 0, failed = 0;
        for (const Row& r : m.rows) {
            left += r.cells[i].mark == Mark::LEFT_BEHIND;
            failed += r.cells[i].mark == Mark::FAILED;
        }
        if (failed) out << ", " << failed << " failed";
        if (left) out << ", " << left << " left behind";
        if (!s.message.empty()) out << ": " << s.message;
        out << " (" << Seconds(s.seconds) << " s)\n";
    }
    size_t unclean = 0, notSetUp = 0;
    for (const SystemColumn& s : m.systems) {
        unclean += s.verdict != Verdict::CLEAN;
        notSetUp += s.verdict == Verdict::NOT_SET_UP;
    }
    if (!unclean)
        out << "Clean on every system.\n";
    else
        out << unclean << " of " << m.systems.size() << " systems not clean"
            << (notSetUp ? ", " + std::to_string(notSetUp) + " of them could not be set up" : std::string()) << ".\n";
    return out.str();
}

json MatrixJson(const Matrix& m) {
    json systems = json::array();
    for (const SystemColumn& s : m.systems)
        systems.push_back({{"name", s.name},
                           {"family", s.family},
                           {"release", s.release},
                           {"verdict", VerdictText(s.verdict)},
                           {"seconds", s.seconds},
                           {"message", s.message},
                           {"lines", s.lines}});
    json changes = json::array();
    for (const Row& r : m.rows) {
        json cells = json::object();
        for (size_t i = 0; i < r.cells.size(); ++i)
            cells[m.systems[i].name] = {{"mark", MarkText(r.cells[i].mark)}, {"detail", r.cells[i].detail}};
        changes.push_back({{"kind", r.kind}, {"target", r.target}, {"cells", cells}});
    }
    return {{"script", m.script},     {"timeout_seconds", m.timeoutSeconds},
            {"started", m.started},   {"seconds", m.seconds},   {"clean", m.Clean()},
            {"exit_status", m.ExitStatus()}, {"systems", systems},
            {"changes", changes}};
}

}  // namespace qorsetup::matrix
