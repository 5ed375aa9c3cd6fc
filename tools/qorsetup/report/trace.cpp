#include "report/trace.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "cli.h"
#include "report/output_text.h"
#include "qortool/event_lines.h"
#include "qortool/rules.h"
#include "qortool/script_text.h"
#include "report/events.h"

namespace qorsetup {

namespace {

std::string NameError(const std::string& verdict) {
    const std::string failed = qor::events::VERDICT_FAILED;
    if (verdict.rfind(failed, 0) != 0) return verdict;
    unsigned long code = std::strtoul(verdict.c_str() + failed.size(), nullptr, 10);
    if (code == 0) return "failed";
    const char* name = qortool::ErrorName(uint32_t(code));
    return failed + (name ? name : "error") + " (" + std::to_string(code) + ")";
}

}  // namespace

TraceEvent ParseTraceEvent(const std::string& event) {
    qor::events::TraceFields f = qor::events::ParseTraceLine(event);
    return {f.slot, f.index, std::move(f.verdict), std::move(f.text)};
}

TraceRequest::TraceRequest(bool active) : active_(active) {
    if (active_) setenv("QOR_TRACE", "1", 1);
}

TraceRequest::~TraceRequest() {
    if (active_) unsetenv("QOR_TRACE");
}

std::vector<std::string> TraceReport(const std::string& eventsFile, const std::string& fileHost,
                                     const std::string& displayName) {
    std::ifstream in(fileHost, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    qortool::DecodeScriptLines(bytes, lines);
    // The slots of the section table as the engine builds it from the copy
    // with its constants replaced: headers in file order, blank lines left out.
    qortool::Substitution constants(lines);
    std::vector<std::string> replaced = lines;
    for (std::string& t : replaced) constants.ReplaceConstants(t);
    std::vector<std::vector<int>> slots;  // slot -> file line of each stored line, header first
    const qortool::ScriptSections sections(replaced);
    for (const qortool::ScriptSection& section : sections.All()) {
        if (slots.size() == qortool::MAX_SECTIONS) break;
        slots.push_back({section.line});
        for (const qortool::ScriptLine& l : section.lines) slots.back().push_back(l.number);
    }
    // Each report line as its place and its verdict, the verdict named.
    struct Entry {
        std::string place, verdict, text;
    };
    std::vector<Entry> entries;
    // The latest entry of each traced line, by slot, index and text: a "lost"
    // follow-up (the registry could not keep what the line changed) makes
    // that line's verdict a failure.
    std::unordered_map<std::string, size_t> latest;
    std::unordered_map<std::string, int> firstLineReading;  // trimmed text -> its first line
    const std::string lost = qor::events::VERDICT_LOST;
    for (const std::string& event : EventTexts(eventsFile, qor::events::KIND_TRACE)) {
        const TraceEvent e = ParseTraceEvent(event);
        const int s = e.slot;
        const size_t i = e.index;
        const std::string& text = e.text;
        const std::string which = std::to_string(s) + "\t" + std::to_string(i) + "\t" + text;
        std::string verdict = NameError(e.verdict);
        if (e.verdict.rfind(lost, 0) == 0) {
            verdict = NameError(qor::events::VERDICT_FAILED + e.verdict.substr(lost.size())) +
                      ", lost when the registry committed";
            if (auto found = latest.find(which); found != latest.end()) {
                entries[found->second].verdict = verdict;
                continue;
            }
        }
        int number = 0;
        if (s >= 0 && size_t(s) < slots.size() && i < slots[size_t(s)].size()) {
            number = slots[size_t(s)][i];
        } else {
            // A replayed log entry: the first line of the file that reads the
            // same. The file's lines are indexed once, at the first of them.
            if (firstLineReading.empty())
                for (size_t k = lines.size(); k-- > 0;) firstLineReading[qortool::Trimmed(lines[k])] = int(k + 1);
            if (auto found = firstLineReading.find(qortool::Trimmed(text)); found != firstLineReading.end())
                number = found->second;
        }
        latest[which] = entries.size();
        entries.push_back({displayName + ":" + (number ? std::to_string(number) : std::string("?")),
                           std::move(verdict), qortool::Trimmed(text)});
    }
    std::vector<std::string> report;
    report.reserve(entries.size());
    for (const Entry& entry : entries) report.push_back(entry.place + ": " + entry.verdict + "  (" + entry.text + ")");
    return report;
}

void WriteTrace(const std::vector<std::string>& report, const std::string& traceFile) {
    if (traceFile.empty()) {
        for (const auto& l : report) std::cerr << ForTerminal(l, 2) << "\n";
        return;
    }
    std::ofstream out(traceFile, std::ios::binary | std::ios::trunc);
    for (const auto& l : report) out << l << "\n";
    if (!out) throw Failure(EXIT_ENGINE_FAILED, traceFile + ": cannot write the trace");
}

}  // namespace qorsetup
