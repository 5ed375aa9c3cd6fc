#include "report/report.h"

#include <iostream>
#include <set>
#include <tuple>
#include <utility>

#include "commands.h"
#include "report/output_text.h"
#include "qortool/event_lines.h"
#include "qortool/rules.h"
#include "report/events.h"

namespace qorsetup {

namespace {

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = text.find('\t', start);
        parts.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

}  // namespace

Shortfalls ReadShortfalls(const std::string& eventsFile) {
    Shortfalls s;
    std::set<std::string> seen;
    // The not-done lines of the engine and of the INF installer.
    for (const std::string& text : EventTexts(eventsFile, qor::events::KIND_DEBUG)) {
        if (!seen.insert(text).second) continue;
        qor::events::NotDoneFields line;
        std::string handed;
        if (qor::events::ParseHandedToHelperLine(text, handed)) {
            s.handedToHelper64.push_back(handed);
        } else if (!qor::events::ParseNotDoneLine(text, line)) {
            s.messages.push_back(text);
        } else {
            s.notDone.push_back({line.target, line.what, line.error});
        }
    }
    // "<command line><TAB><processes>" and "<command line><TAB><limit>", from
    // the machine.
    for (auto [kind, into] : {std::pair{qor::events::KIND_STOPPED, &s.stopped},
                              std::pair{qor::events::KIND_LIMIT, &s.limits}})
        for (const std::string& text : EventTexts(eventsFile, kind)) {
            std::vector<std::string> parts = Split(text);
            if (parts.size() == 2) into->push_back({parts[0], parts[1]});
        }
    for (const std::string& text : EventTexts(eventsFile, qor::events::KIND_RESTART)) {
        if (!seen.insert("restart\t" + text).second) continue;
        std::vector<std::string> parts = Split(text);
        if (parts.size() == 2) s.waiting.push_back({parts[1], parts[0]});
    }
    return s;
}

void AddFailedCall(Shortfalls& s, const std::string& call, const std::string& why) {
    s.notDone.push_back({call, why, 0});
}

void TellMessages(const Shortfalls& s) {
    for (const std::string& m : s.messages) std::cerr << ForTerminal(m, 2) << "\n";
}

std::string ErrorText(uint32_t code) {
    if (const char* name = qortool::ErrorName(code)) return std::string(name) + " (" + std::to_string(code) + ")";
    return "error " + std::to_string(code);
}

void AddShortfalls(const Shortfalls& s, nlohmann::json& j, std::string& text) {
    nlohmann::json notDone = nlohmann::json::array(), waiting = nlohmann::json::array();
    if (!s.notDone.empty()) text += "Not done:\n";
    for (const NotDone& n : s.notDone) {
        std::string error = n.error ? ErrorText(n.error) : std::string();
        notDone.push_back({{"path", n.target}, {"what", n.what}, {"error", error}, {"code", n.error}});
        text += "  " + n.target + ": " + n.what + (error.empty() ? "" : ": " + error) + "\n";
    }
    if (!s.waiting.empty()) text += "Waiting for a restart:\n";
    for (const WaitingForRestart& w : s.waiting) {
        waiting.push_back({{"path", w.target}, {"what", w.what}});
        text += "  " + w.target + " (" + w.what + ")\n";
    }
    j["not_done"] = notDone;
    j["waiting_for_restart"] = waiting;
    for (auto [list, heading, key, field] :
         {std::tuple{&s.stopped, "Programs still running at the end were stopped:\n", "programs_stopped", "processes"},
          std::tuple{&s.limits, "Programs that reached a limit:\n", "program_limits", "limit"}}) {
        nlohmann::json entries = nlohmann::json::array();
        if (!list->empty()) text += heading;
        for (const ProgramEnd& e : *list) {
            entries.push_back({{"program", e.program}, {field, e.detail}});
            text += "  " + e.program + ": " + e.detail + "\n";
        }
        j[key] = entries;
    }
}

int ExitStatusOf(const Shortfalls& s, int otherwise) {
    if (!s.notDone.empty()) return EXIT_ENGINE_FAILED;
    if (!s.waiting.empty()) return EXIT_RESTART_NEEDED;
    return otherwise;
}

}  // namespace qorsetup
