/*
 * Checks driver INF files in two settings: an INF given by itself, and one that a setup script
 * hands to the system's INF installer. For the first, the text is split into lines, the
 * manufacturer line is located, and decorations, strings and hardware identifiers are checked from
 * there, with findings sorted by position. For the second, the section the installer would pick is
 * worked out for each system the script line runs on; the INF's own check then follows once per
 * file. The lookup rules come from qortool, so the checks ask the same questions for each system
 * and group the answers by system name.
 */
#include "check/check_inf.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "cli.h"
#include "qortool/driver_inf.h"
#include "qortool/rules.h"
#include "qortool/script_text.h"
#include "common/words.h"

namespace qorsetup {

namespace {

using qortool::Trimmed;

// "QOR_Win98, QOR_WinXP", or "every system".
std::string SystemsText(const std::vector<std::string>& systems) {
    // Compares only the counts, so the list must not name a system twice. ModelSections ensures
    // this by putting each system under exactly one section.
    return systems.size() == qortool::Systems().size() ? "every system" : JoinNames(systems);
}

// Holds one INF's lines and the findings about them. Run adds to out_ without clearing it, so an
// object serves for a single run.
class InfChecker {
public:
    InfChecker(const std::string& file, const std::string& bytes) : file_(file) {
        qortool::DecodeScriptLines(bytes, lines_);
    }

    // Everything hangs on the manufacturer line: without it there are no model sections to look
    // into, and that one finding is all that is reported. With no hardware identifiers the device
    // lines are not matched at all.
    std::vector<Diagnostic> Run(const std::vector<std::string>& hardwareIds) {
        // m is an index counted from 0, as are all indexes into lines_; reports add 1 to get the
        // line number.
        const size_t m = qortool::InfManufacturerLine(lines_);
        if (m == qortool::INF_NO_LINE) {
            Report("inf-no-manufacturer", 1, 1,
                   "no entry line follows a [Manufacturer] header: the engine finds no model section, so no "
                   "hardware identifier has an install section, service or description");
        } else {
            CheckDecorations(m);
            CheckStrings(m);
            for (const std::string& id : hardwareIds) CheckDevice(m, id);
        }
        // The checks run by subject, not by line, so their findings are put in file order at the
        // end. The stable sort keeps findings at the same position in the order they were made.
        std::stable_sort(out_.begin(), out_.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        return out_;
    }

private:
    void Report(const char* id, int line, int column, const std::string& text) {
        const DiagnosticKind* kind = FindDiagnosticKind(id);
        out_.push_back({file_, line, column, kind && kind->error, id, text});
    }
    // Columns count from 1. In "%Mfg%=Models,NTamd64" the text "NTamd64" stands at offset 13,
    // which gives column 14. A needle that is not in the line, or an index past the end, gives
    // column 1.
    int Column(size_t index, const std::string& needle) const {
        size_t p = index < lines_.size() ? lines_[index].find(needle) : std::string::npos;
        return p == std::string::npos ? 1 : int(p) + 1;
    }
    // The systems of each model section the data queries read.
    std::map<std::string, std::vector<std::string>> ModelSections(size_t m) const {
        std::map<std::string, std::vector<std::string>> bySection;
        for (const qortool::SystemFacts& s : qortool::Systems()) {
            std::string decoration;
            // Systems that read the same section gather under one key, so that a later report can
            // name them all at once. The decoration is an output this caller has no use for.
            bySection[qortool::InfModelSectionFor(lines_[m], s.flags, decoration)].push_back(s.name);
        }
        return bySection;
    }

    // Asks three things of the manufacturer line: whether each decoration is chosen by some
    // system, whether each section a system reads exists, and whether the section of the install
    // lookup exists. The last is separate because that lookup builds its section name in another
    // way.
    void CheckDecorations(size_t m) {
        const int line = int(m + 1);
        std::set<std::string> chosen;
        for (const qortool::SystemFacts& s : qortool::Systems()) {
            std::string decoration;
            qortool::InfModelSectionFor(lines_[m], s.flags, decoration);
            chosen.insert(decoration);
        }
        const auto bySection = ModelSections(m);
        std::string who;
        for (const auto& [section, systems] : bySection)
            who += (who.empty() ? "" : "; ") + section + " on " + SystemsText(systems);
        for (const std::string& d : qortool::InfDecorations(lines_[m]))
            if (!chosen.count(d))
                Report("inf-decoration-never-chosen", line, Column(m, d),
                       "the engine never chooses the decoration '" + Trimmed(d) +
                           "' (it knows NT, NTamd64 and NTia64 by their flag bits, else takes the last one "
                           "given): it reads " + who);
        for (const auto& [section, systems] : bySection)
            if (!qortool::InfHasSection(lines_, section))
                Report("inf-models-missing", line, 1,
                       "on " + SystemsText(systems) + " the engine reads the model section " + section +
                           ", which no header holds: no adapter is found there");
        const std::string plain = qortool::InfInstallLookupSection(lines_[m]);
        if (!qortool::InfHasSection(lines_, plain))
            Report("inf-install-lookup-missing", line, 1,
                   "the install-section lookup (GetINFInstallSection) reads the model section " + plain +
                       " (every decoration joined to the name), which no header holds: it finds no install "
                       "section on any system; give one decoration, or none");
    }

    // %name% in the manufacturer line and in the descriptions of device lines.
    void CheckStrings(size_t m) {
        // Looks at the first %name% of the text only. A single "%" and an empty "%%" are passed
        // over. The text may be just a part of the line, so the column is searched for again in
        // the whole line.
        auto check = [&](size_t index, const std::string& text) {
            size_t a = text.find('%');
            if (a == std::string::npos) return;
            size_t b = text.find('%', a + 1);
            if (b == std::string::npos) return;
            const std::string name = text.substr(a + 1, b - a - 1);
            if (!name.empty() && qortool::InfString(lines_, name).empty())
                Report("inf-undefined-string", int(index + 1), int(lines_[index].find('%' + name + '%')) + 1,
                       "%" + name + "% has no entry in [Strings]: the engine answers an empty text for it");
        };
        check(m, lines_[m]);
        std::set<std::string> seen;
        for (const auto& [section, systems] : ModelSections(m)) {
            if (!seen.insert(section).second) continue;
            bool in = false;
            for (size_t i = 0; i < lines_.size(); ++i) {
                // Each header decides anew whether the lines after it belong to the section, so
                // the scan ends at the next header and takes up again if the section's name
                // appears in a later one.
                if (qortool::IsSectionHeader(lines_[i])) {
                    in = lines_[i].find(section) != std::string::npos;
                    continue;
                }
                const std::string& l = lines_[i];
                size_t eq = l.find('=');
                // Only the part before "=" is the description: of "%Card% = Inst, ID" the check
                // sees "%Card% ".
                if (in && eq != std::string::npos && !qortool::IsCommentLine(l)) check(i, l.substr(0, eq));
            }
        }
    }

    // Follows one adapter from model section to device line to install section. Failures are
    // collected first and reported afterwards, so that one missing section gives one finding
    // naming its systems.
    void CheckDevice(size_t m, const std::string& id) {
        std::map<std::string, std::vector<std::string>> missingDevice, missingInstall;
        std::map<std::string, size_t> deviceLines;
        for (const auto& [section, systems] : ModelSections(m)) {
            if (!qortool::InfHasSection(lines_, section)) continue;  // said above
            size_t device = qortool::InfDeviceLine(lines_, section, id);
            if (device == qortool::INF_NO_LINE) {
                missingDevice[section] = systems;
                continue;
            }
            const std::string install = qortool::InfInstallSectionOf(lines_[device]);
            if (!qortool::InfHasSection(lines_, "[" + install + "]")) {
                // Two model sections can lead to the same missing install section, so the systems
                // are appended, not assigned. The line kept for the report is then that of the
                // model section visited last.
                missingInstall["[" + install + "]"].insert(missingInstall["[" + install + "]"].end(), systems.begin(),
                                                            systems.end());
                deviceLines["[" + install + "]"] = device;
            }
        }
        for (const auto& [section, systems] : missingDevice)
            Report("inf-no-device-line", int(m + 1), 1,
                   "no device line of " + section + " matches " + id + ": on " + SystemsText(systems) +
                       " the engine finds no install section, service or description for this adapter");
        // The keys carry brackets but the device line does not, so "[Inst]" is cut to "Inst"
        // before its column is looked for.
        for (const auto& [install, systems] : missingInstall)
            Report("inf-install-section-missing", int(deviceLines[install] + 1),
                   Column(deviceLines[install], install.substr(1, install.size() - 2)),
                   "the device line of " + id + " names the install section " + install +
                       ", which no header holds: the system's INF installer finds nothing to install on " +
                       SystemsText(systems));
    }

    std::string file_;
    std::vector<std::string> lines_;
    std::vector<Diagnostic> out_;
};

}  // namespace

// The name is used only to label the findings; the content comes from bytes, and no file is opened
// here.
std::vector<Diagnostic> CheckInf(const std::string& displayName, const std::string& bytes,
                                 const std::vector<std::string>& hardwareIds) {
    return InfChecker(displayName, bytes).Run(hardwareIds);
}

// Asks for more than four characters, so ".inf" alone is refused while "a.INF" passes. The size
// test must come first: for a shorter path the subtraction would wrap round and substr would
// throw.
bool IsInfFileName(const std::string& path) {
    return path.size() > 4 && qortool::EqualsNoCase(path.substr(path.size() - 4), ".inf");
}

bool ReadInstallHinfCommand(const std::string& command, std::string& section, std::string& inf) {
    std::string parameters;
    qortool::InstallHinfCall call;
    // The parameters are read only if the command is recognised as a call of the INF installer. On
    // false, section and inf keep the values they had.
    if (!qortool::InfInstallerParameters(command, parameters) || !qortool::ReadInstallHinfCall(parameters, call))
        return false;
    section = call.section;
    inf = call.inf;
    return true;
}

namespace {

namespace fs = std::filesystem;

// The host file of that path, its name matched ignoring letter case as the
// machine matches it; empty when there is none.
std::string ExistingFile(const std::string& host) {
    std::error_code ec;
    // An exact hit avoids reading the folder. Otherwise only the last part of the path is matched
    // without letter case; its folder must exist as spelled, or the loop has nothing to visit.
    if (fs::is_regular_file(host, ec)) return host;
    const fs::path path(host);
    for (auto it = fs::directory_iterator(path.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (qortool::EqualsNoCase(it->path().filename().string(), path.filename().string()) &&
            it->is_regular_file(ec))
            return it->path().string();
    return {};
}

}  // namespace

// Problems with the call are reported at the script's line, problems within the INF at the INF's.
// Null hardwareIds limits the check to the former. checkedInfs is carried by the caller from call
// to call and grows here.
std::vector<Diagnostic> CheckHandedInf(const HandedInf& h, const std::vector<std::string>* hardwareIds,
                                       std::set<std::string>& checkedInfs) {
    std::vector<Diagnostic> out;
    auto report = [&out](const std::string& file, const char* id, int line, int column, const std::string& text) {
        const DiagnosticKind* kind = FindDiagnosticKind(id);
        out.push_back({file, line, column, kind && kind->error, id, text});
    };
    auto column = [&h](const std::string& needle) {
        size_t p = h.lineText.find(needle);
        return p == std::string::npos ? 1 : int(p) + 1;
    };
    if (h.infHost.empty() || h.systems.empty()) return out;  // known only at install time, or never run
    const std::string host = ExistingFile(h.infHost);
    if (host.empty()) {
        report(h.scriptFile, "installhinf-inf-missing", h.line, column(h.infWritten),
               "the INF '" + h.infWritten + "' that this line hands to the INF installer is not in the package (" +
                   h.infFile + "): the installer carries out nothing");
        return out;
    }
    std::ifstream in(host, std::ios::binary);
    // The extra parentheses round the first argument keep the line from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string by = " (the INF that " + h.scriptFile + ":" + std::to_string(h.line) + " hands to the installer)";

    // Which section the installer carries out on each system the line runs
    // on; what it looks for where it finds none, and at the most.
    std::map<std::string, std::vector<std::string>> chosenOn;  // section -> systems
    std::vector<std::string> missingOn;
    std::map<std::string, std::vector<std::string>> missedOn;  // "[A], [B]" -> systems
    std::vector<std::string> mostTried;
    for (const qortool::SystemFacts& s : h.systems) {
        const qortool::InfSectionFound found = qortool::InfInstallerSection(bytes, h.section, s.flags);
        std::vector<std::string> tried;
        for (const std::string& c : qortool::InfInstallerCandidates(h.section, s.flags)) tried.push_back("[" + c + "]");
        // Keeps the longest list of names tried on any of the systems, for the message about
        // decorated forms.
        if (tried.size() > mostTried.size()) mostTried = tried;
        if (!found.name.empty()) {
            chosenOn[found.name].push_back(s.name);
            continue;
        }
        missingOn.push_back(s.name);
        // Systems that try the same names share a key, so the message lists those names once.
        missedOn[JoinNames(tried)].push_back(s.name);
    }
    std::string looksFor;  // "[A] on X; [A.NT], [A] on Y"
    // The systems are added only when the names tried differ between them; with a single group the
    // message has already said which systems it is about.
    for (const auto& [tried, systems] : missedOn)
        looksFor += (looksFor.empty() ? "" : "; ") + tried + (missedOn.size() > 1 ? " on " + SystemsText(systems) : "");
    const std::vector<qortool::InfSectionFound> sections = qortool::InfInstallerSections(bytes);
    if (!missingOn.empty()) {
        std::string nearest;
        // Starting at 3 allows suggestions at a distance of 2 at most. The second limit below
        // keeps short names from matching anything: for a name of two letters the distance must be
        // 1 or less. Of equally near names the first wins.
        size_t best = 3;
        for (const qortool::InfSectionFound& s : sections) {
            size_t d = EditDistance(h.section, s.name, true);
            if (d < best && d < std::max<size_t>(h.section.size(), 2)) {
                best = d;
                nearest = s.name;
            }
        }
        report(h.scriptFile, "installhinf-section-missing", h.line, column(h.section),
               "the INF installer finds no section for '" + h.section + "' in " + h.infFile + " on " +
                   SystemsText(missingOn) + " (there it looks for " + looksFor +
                   ", letter case aside): nothing is installed there" +
                   (nearest.empty() ? std::string() : "; did you mean " + nearest + "?"));
    }
    if (!hardwareIds) return out;
    // Decorated forms of the section that the installer passes over on
    // every system the line runs on.
    for (const qortool::InfSectionFound& s : sections) {
        bool decorated = false;
        for (const std::string& d : qortool::InfPlatformDecorations())
            decorated = decorated || qortool::EqualsNoCase(s.name, h.section + "." + d);
        // A decorated form chosen on even one of the systems is in use and not reported.
        if (!decorated || chosenOn.count(s.name)) continue;
        std::string instead;
        for (const auto& [section, systems] : chosenOn)
            instead += (instead.empty() ? "" : "; ") + section + " on " + SystemsText(systems);
        report(h.infFile, "installhinf-decoration-never-chosen", s.line, 1,
               "the INF installer never carries out [" + s.name + "] for '" + h.section +
                   "': it is the system folder's Rundll32, a 32-bit program, and looks for " + JoinNames(mostTried) +
                   " at the most" + (instead.empty() ? std::string(", finding none") : "; it carries out " + instead) +
                   by);
    }
    // insert tells whether the file is new to the set, so an INF handed over by several lines gets
    // its full check once. The findings above depend on the section named and are made for each
    // call.
    if (checkedInfs.insert(host).second) {
        bool manufacturer = false;
        for (const qortool::InfSectionFound& s : sections)
            manufacturer = manufacturer || qortool::EqualsNoCase(s.name, "Manufacturer");
        for (Diagnostic& d : CheckInf(h.infFile, bytes, *hardwareIds)) {
            // An INF written only for section calls needs no [Manufacturer], so its absence is not
            // reported. When the section is there but has no entry line, the finding stays.
            if (d.id == "inf-no-manufacturer" && !manufacturer) continue;
            d.text += by;
            out.push_back(std::move(d));
        }
    }
    return out;
}

}  // namespace qorsetup
