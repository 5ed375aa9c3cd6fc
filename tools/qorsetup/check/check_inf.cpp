#include "check/check_inf.h"

#include <algorithm>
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
    return systems.size() == qortool::Systems().size() ? "every system" : JoinNames(systems);
}

class InfChecker {
public:
    InfChecker(const std::string& file, const std::string& bytes) : file_(file) {
        qortool::DecodeScriptLines(bytes, lines_);
    }

    std::vector<Diagnostic> Run(const std::vector<std::string>& hardwareIds) {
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
    int Column(size_t index, const std::string& needle) const {
        size_t p = index < lines_.size() ? lines_[index].find(needle) : std::string::npos;
        return p == std::string::npos ? 1 : int(p) + 1;
    }
    // The systems of each model section the data queries read.
    std::map<std::string, std::vector<std::string>> ModelSections(size_t m) const {
        std::map<std::string, std::vector<std::string>> bySection;
        for (const qortool::SystemFacts& s : qortool::Systems()) {
            std::string decoration;
            bySection[qortool::InfModelSectionFor(lines_[m], s.flags, decoration)].push_back(s.name);
        }
        return bySection;
    }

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
                if (qortool::IsSectionHeader(lines_[i])) {
                    in = lines_[i].find(section) != std::string::npos;
                    continue;
                }
                const std::string& l = lines_[i];
                size_t eq = l.find('=');
                if (in && eq != std::string::npos && !qortool::IsCommentLine(l)) check(i, l.substr(0, eq));
            }
        }
    }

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
                missingInstall["[" + install + "]"].insert(missingInstall["[" + install + "]"].end(), systems.begin(),
                                                            systems.end());
                deviceLines["[" + install + "]"] = device;
            }
        }
        for (const auto& [section, systems] : missingDevice)
            Report("inf-no-device-line", int(m + 1), 1,
                   "no device line of " + section + " matches " + id + ": on " + SystemsText(systems) +
                       " the engine finds no install section, service or description for this adapter");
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

std::vector<Diagnostic> CheckInf(const std::string& displayName, const std::string& bytes,
                                 const std::vector<std::string>& hardwareIds) {
    return InfChecker(displayName, bytes).Run(hardwareIds);
}

bool IsInfFileName(const std::string& path) {
    return path.size() > 4 && qortool::EqualsNoCase(path.substr(path.size() - 4), ".inf");
}

}  // namespace qorsetup
