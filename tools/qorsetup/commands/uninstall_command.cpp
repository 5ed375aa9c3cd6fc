// qorsetup uninstall: the uninstaller's call, with what it changed.
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli.h"
#include "engine.h"
#include "qortool/machine.h"
#include "report/log_view.h"
#include "qortool/script_text.h"
#include "report/events.h"
#include "report/report.h"
#include "report/snapshot.h"
#include "report/trace.h"
#include "common/paths.h"
#include "common/words.h"
#include "report/print.h"

namespace qorsetup {

using nlohmann::json;

namespace {

// The records that journals beside the log name (their first line,
// "QORJOURNAL<TAB>1<TAB>QOR_n"): a killed install's record may be there
// only, until the uninstall merges it into the log.
std::vector<std::string> JournalRecords(const std::string& log) {
    const std::string magic = "QORJOURNAL\t1\t";
    std::vector<std::string> records;
    for (const std::string& name : qortool::FindNames(log + ".journal*")) {
        std::vector<std::string> lines;
        if (qortool::ReadMachineFileLines(FolderOf(log) + "\\" + name, lines) && !lines.empty() &&
            lines[0].rfind(magic, 0) == 0)
            records.push_back(lines[0].substr(magic.size()));
    }
    return records;
}

// Throws Failure (exit 1) when neither the log nor a journal beside it lists
// a record of that name; the message lists the records there are.
void RequireRecord(const std::string& log, const std::string& record) {
    std::vector<std::string> records = LogRecords(log);
    for (std::string& r : JournalRecords(log))
        if (std::find(records.begin(), records.end(), r) == records.end()) records.push_back(std::move(r));
    if (std::find(records.begin(), records.end(), record) != records.end()) return;
    std::string list = JoinNames(records);
    throw Failure(EXIT_ENGINE_FAILED, "record " + record + " is not in " + log +
                                          (records.empty() ? std::string(" (it lists no records)")
                                                           : "; its records are: " + list));
}

int UninstallCommand(const Options& o, const std::string& logArg, const std::string& record,
                     bool noWait, bool trace, const std::string& traceFile) {
    SelectMachine(o);
    std::string log = ToWindowsPath(logArg);
    RequireFile(log, logArg);
    if (!record.empty()) RequireRecord(log, record);
    Snapshot before = TakeSnapshot();
    EventsFile events;
    int result;
    {
        QuietStdout quiet(o.json);
        TraceRequest traced(trace || !traceFile.empty());
        Engine e;
        // Uninstall runs its own clean-up step; a CloseINI after it would write the
        // replayed log to the log path of an empty script name.
        result = e.Uninstall(const_cast<char*>(log.c_str()), const_cast<char*>(record.c_str()));
        e.Unload();
    }
    if (trace || !traceFile.empty())
        WriteTrace(TraceReport(events.Path(), qortool::HostPath(log), logArg), traceFile);
    if (!noWait) qortool::WaitForInfInstaller();
    Changes changes = Compare(before, TakeSnapshot(), TempFolder());
    DropTemporary(changes);
    std::vector<std::string> programs = StartedPrograms(events.Path());
    Shortfalls shortfalls = ReadShortfalls(events.Path());
    TellMessages(shortfalls);
    json j = ToJson(changes);
    j["uninstall_log"] = log;
    j["result"] = result;
    j["programs_started"] = programs;
    std::ostringstream text;
    text << (!result                          ? "Uninstall reported failure for "
             : shortfalls.notDone.empty() ? "Uninstalled with "
                                          : "Uninstalled in part with ")
         << log << "\n"
         << ToText(changes) << NotComparedText(changes);
    if (!programs.empty()) {
        text << "Programs started:\n";
        for (const auto& p : programs) text << "  " << p << "\n";
    }
    std::string rest;
    AddShortfalls(shortfalls, j, rest);
    text << rest;
    Print(o, j, text.str());
    return result ? ExitStatusOf(shortfalls, EXIT_OK) : EXIT_ENGINE_FAILED;
}

}  // namespace

void AddUninstallCommand(CLI::App& app, Options& o, CommandTable& table) {
    struct Args {
        std::string log, record;
        bool noWait = false;
        bool trace = false;
        std::string traceFile;
    };
    auto a = std::make_shared<Args>();
    auto* uninstall = app.add_subcommand("uninstall", "Undo what an uninstall log recorded");
    uninstall->add_option("LOG", a->log, "Uninstall log (Windows or host path)")->required();
    uninstall->add_option("--record", a->record, "Only this install record (QOR_n)");
    uninstall->add_flag("--no-wait", a->noWait, "Do not wait for the INF installer to finish");
    uninstall->add_flag("--trace", a->trace, "Say for each log entry whether it ran, and why not (standard error)");
    uninstall->add_option("--trace-file", a->traceFile, "Write that account to a file instead");
    uninstall->add_flag("--json", o.json, "Print data as JSON");
    table.Add(uninstall, [&o, a] { return UninstallCommand(o, a->log, a->record, a->noWait, a->trace, a->traceFile); });
}

}  // namespace qorsetup
