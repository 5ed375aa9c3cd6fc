// qorsetup install, plan and verify: an installation as an installer runs it,
// on the active machine or on a scratch copy of it.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "cli.h"
#include "commands/component_tree.h"
#include "engine.h"
#include "commands/installer_run.h"
#include "report/log_view.h"
#include "matrix/verify_systems.h"
#include "qortool/command_keywords.h"
#include "qortool/machine.h"
#include "qortool/script_text.h"
#include "report/copy_total.h"
#include "report/events.h"
#include "report/report.h"
#include "terminal/progress_bar.h"
#include "terminal/signals.h"
#include "report/snapshot.h"
#include "report/trace.h"
#include "commands/scratch_machine.h"
#include "common/paths.h"
#include "common/words.h"
#include "report/print.h"

namespace qorsetup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct InstallOptions {
    std::string script;
    std::string name = "VGA";
    std::vector<std::string> sets;
    std::string hardwareKey;
    bool hardwareKeyGiven = false;
    std::vector<std::string> components;
    bool startOnly = false;
    bool newRecord = false;
    bool noWait = false;
    bool trace = false;
    std::string traceFile;
    bool quiet = false;
    bool noProgress = false;
    bool fresh = false;  // verify: on a new machine of the same settings
    std::string command;  // only the items of this command act (ExecuteINICommand)
    matrix::SystemsOptions systems;  // verify --systems
    bool Tracing() const { return trace || !traceFile.empty(); }
};


std::vector<std::string> DeferredCommands(Engine& e, json& list) {
    std::vector<std::string> lines;
    std::vector<char> program(QOR_MAX_ANSWER_SIZE), params(QOR_MAX_ANSWER_SIZE);
    while (e.GetISExecuteCommand(program.data(), params.data()) == 1) {
        list.push_back({{"program", program.data()}, {"parameters", params.data()}});
        lines.push_back(std::string(program.data()) + (params[0] ? " " : "") + params.data());
    }
    return lines;
}

struct InstallOutcome {
    std::string script;
    Changes changes;
    std::vector<std::string> programs;
    std::vector<std::string> refused;  // not started: no confinement
    std::vector<std::string> hostChanges;  // through drives that map host folders
    nlohmann::json deferred = nlohmann::json::array();
    std::vector<std::string> deferredLines;
    std::string uninstallLog;
    std::vector<std::string> failedCalls;  // export calls that gave their failure value
    Shortfalls shortfalls;
    ComponentsRun components;
};

// ERROR_ACCESS_DENIED: what the machine sets for a program it refuses.
constexpr uint32_t ACCESS_DENIED = 5;

bool IsHelper64(const std::string& program) {
    const std::string name = program.substr(program.find_last_of('\\') + 1);
    return qortool::EqualsNoCase(name, std::string(qor::HELPER_64_PROGRAM));
}

// A program refused inside a batch file (the 64-bit helper's, which places
// the 64-bit driver files) is not seen by the engine, which only ran the
// batch: what it was to do is not done all the same. Programs the engine
// started itself it has told of already.
void AddRefusedPrograms(const std::vector<std::string>& refused, Shortfalls& s) {
    for (const std::string& r : refused) {
        const std::string program = r.substr(0, r.find(" ("));
        const bool told = std::any_of(s.notDone.begin(), s.notDone.end(), [&](const NotDone& n) {
            return n.what == "not started" && n.target.rfind(program, 0) == 0;
        });
        if (!told) s.notDone.push_back({program, "not started (it cannot run confined here)", ACCESS_DENIED});
    }
    // The files handed to the helper are missing with it, and the report
    // names each (once, however often the helper was refused).
    if (std::any_of(refused.begin(), refused.end(), [](const std::string& r) { return IsHelper64(r.substr(0, r.find(" ("))); }))
        for (const std::string& file : s.handedToHelper64)
            s.notDone.push_back({file, "not copied: the 64-bit helper did not run", ACCESS_DENIED});
}

// The uninstall log the engine derives from a script name, as it names it.
std::string UninstallLogOf(const std::string& name) { return SystemFolder() + "\\" + name + "qorunist.ini"; }

// Runs an installation on the active machine as an installer does and tells
// what it changed.
// Only the item commands can be chosen; any other word would make every
// handler pass its lines over.
void RequireCommandKeyword(const std::string& keyword) {
    static const std::vector<std::string> KEYWORDS = {"CopyFile", "DeleteFile", "WriteReg",
                                                      "DeleteReg", "WriteProfile", "Execute"};
    if (keyword.empty() || std::find(KEYWORDS.begin(), KEYWORDS.end(), keyword) != KEYWORDS.end()) return;
    std::string near;
    for (const auto& k : KEYWORDS)
        if (EditDistance(keyword, k, true) <= 2) near = k;
    throw Failure(EXIT_USAGE, "--command " + keyword + ": not a command (" + JoinNames(KEYWORDS) + ")" +
                                  (near.empty() ? std::string() : "; did you mean " + near + "?"));
}

InstallOutcome RunInstall(const InstallOptions& io) {
    RequireCommandKeyword(io.command);
    RequireComponentChoice(io.components, io.startOnly);
    InstallOutcome out;
    out.script = ToWindowsPath(io.script);
    RequireFile(out.script, io.script);
    Variables vars = InstallerVariables(io.sets, out.script);

    if (!io.components.empty()) {
        // Unknown IDs end the command before anything is changed.
        ScratchMachine scratch;
        Engine e;
        LoadScript(e, out.script, io.script, io.name, false, vars);
        RequireComponents(e, io.components);
        e.TerminateINI();
        e.Unload();
    }

    const std::string log = UninstallLogOf(io.name);
    if (io.newRecord) {
        RecordToEmpty dropped = RecordEmptiedByNewRecord(log);
        if (dropped.entries > 0)
            std::cerr << "qorsetup: warning: --new-record empties record " << dropped.name << " of " << log << ": its "
                      << dropped.entries << " entr" << (dropped.entries == 1 ? "y" : "ies")
                      << " of an earlier installation are dropped, and uninstalling no longer undoes them\n";
    }

    Snapshot before = TakeSnapshot();
    EventsFile events;
    CopyTotal total;
    const bool bar = ProgressBar::Wanted(!io.noProgress && !io.quiet);
    if (bar) total = MeasureCopies(qortool::HostPath(out.script), vars, io.components);
    StopIfAsked();  // nothing has been changed yet
    {
        // The bar takes off the total what the engine's trace says it skipped.
        TraceRequest traced(io.Tracing() || bar);
        Engine e;
        LoadScript(e, out.script, io.script, io.name, io.newRecord, vars);
        if (io.hardwareKeyGiven)
            e.SetParserData(const_cast<char*>("HardwareKey"), const_cast<char*>(io.hardwareKey.c_str()));
        ProgressBar progress(events.Path(), total, bar);
        out.components = RunAsInstaller(e, io.components, io.startOnly, io.command);
        // A call's failure value is a shortfall like any change not made: a
        // run stopped at its bound did not do what the script asked.
        std::vector<std::string>& failedCalls = out.failedCalls;
        failedCalls = out.components.failedCalls;
        out.deferredLines = DeferredCommands(e, out.deferred);
        if (!e.CloseINI()) failedCalls.push_back("CloseINI()");
        e.Unload();
    }
    if (io.Tracing())
        WriteTrace(TraceReport(events.Path(), qortool::HostPath(out.script), io.script), io.traceFile);
    if (!io.noWait) qortool::WaitForInfInstaller();
    out.programs = StartedPrograms(events.Path());
    out.refused = RefusedPrograms(events.Path());
    out.hostChanges = HostChanges(events.Path());
    out.shortfalls = ReadShortfalls(events.Path());
    TellMessages(out.shortfalls);
    AddRefusedPrograms(out.refused, out.shortfalls);
    for (const std::string& call : out.failedCalls) AddFailedCall(out.shortfalls, call);
    out.changes = Compare(before, TakeSnapshot(), TempFolder());
    DropTemporary(out.changes);
    out.uninstallLog = log;
    return out;
}

// The lines of a list under its heading, when it holds any.
void PrintList(std::ostream& text, const char* heading, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    text << heading << ":\n";
    for (const auto& l : lines) text << "  " << l << "\n";
}

const char* const ALREADY_INSTALLED = "already installed: verify on a fresh copy with --fresh";

// The report's first words, when all was done and when not all of it was.
struct Heading {
    const char* whole;
    const char* partial;
};
const Heading INSTALLED = {"Installed", "Installed in part:"};
const Heading PLANNED = {"Plan for", "Plan (not all of it would be done) for"};

// dry: a plan, whose host changes and programs would be, not were.
void PrintInstall(const Options& o, const InstallOutcome& r, const Heading& heading, bool dry) {
    json j = ToJson(r.changes);
    j["script"] = r.script;
    j["deferred_commands"] = r.deferred;
    j["host_changes"] = r.hostChanges;
    j["programs_started"] = r.programs;
    j["programs_not_started"] = r.refused;
    j["uninstall_log"] = r.uninstallLog;
    std::ostringstream text;
    text << (r.shortfalls.notDone.empty() ? heading.whole : heading.partial) << " " << r.script << "\n"
         << ToText(r.changes) << NotComparedText(r.changes);
    PrintList(text, dry ? "Host changes the installation would make" : "Host changes", r.hostChanges);
    PrintList(text, dry ? "Programs that would start" : "Programs started", r.programs);
    if (!r.refused.empty()) {
        text << "Programs not started (they cannot run confined here):\n";
        for (const auto& p : r.refused) text << "  " << p << "\n";
    }
    if (!r.deferredLines.empty()) {
        text << "Deferred commands (for the installer to run):\n";
        for (const auto& l : r.deferredLines) text << "  " << l << "\n";
    }
    AddComponentsReport(r.components, j, text);
    std::string shortfalls;
    AddShortfalls(r.shortfalls, j, shortfalls);
    text << shortfalls;
    text << "Uninstall log: " << r.uninstallLog;
    // On a 64-bit machine the engine names system32, and the file is in SysWOW64.
    std::string onDisk = qortool::WindowsPathOf(qortool::HostPath(r.uninstallLog));
    if (!onDisk.empty() && onDisk != r.uninstallLog) {
        text << " (on the disk: " << onDisk << ")";
        j["uninstall_log_on_disk"] = onDisk;
    }
    text << "\n";
    Print(o, j, text.str());
}

int Install(const Options& o, const InstallOptions& io) {
    SelectMachine(o);
    InstallOutcome outcome;
    {
        QuietStdout quiet(o.json);
        outcome = RunInstall(io);
    }
    PrintInstall(o, outcome, INSTALLED, false);
    return ExitStatusOf(outcome.shortfalls, EXIT_OK);
}

int Plan(const Options& o, const InstallOptions& io) {
    SelectMachine(o);
    ScratchMachine scratch;
    InstallOutcome outcome;
    {
        QuietStdout quiet(o.json);
        outcome = RunInstall(io);
    }
    PrintInstall(o, outcome, PLANNED, true);
    // As the installation itself would exit.
    return ExitStatusOf(outcome.shortfalls, EXIT_OK);
}

// The engine's own files beside an uninstall log, under each name the
// machine gives them: on a 64-bit machine the 32-bit engine's system32 is
// SysWOW64 on the disk.
std::vector<std::string> EngineFilesOf(const std::string& log) {
    std::vector<std::string> names = {log};
    const std::string onDisk = qortool::WindowsPathOf(qortool::HostPath(log));
    if (!onDisk.empty() && !qortool::SameName(onDisk, log)) names.push_back(onDisk);
    for (size_t i = 0, n = names.size(); i < n; ++i) names.push_back(names[i] + ".lock");
    return names;
}

int Verify(const Options& o, const InstallOptions& io) {
    SelectMachine(o);
    // An earlier installation's files would all be residues of this one.
    const bool alreadyInstalled =
        !io.fresh && qortool::KindOfPath(UninstallLogOf(io.name)) == qortool::PathKind::FILE;
    // A new machine carries the package, and the script is named there as
    // on the original machine.
    InstallOptions run = io;
    if (io.fresh) run.script = ToWindowsPath(io.script);
    ScratchMachine scratch(io.fresh, run.script);
    std::optional<QuietStdout> quiet(std::in_place, o.json);
    Snapshot before = TakeSnapshot();
    InstallOutcome installed = RunInstall(run);
    StopIfAsked();  // the scratch copy goes as the command unwinds
    int result;
    std::vector<std::string> uninstallHostChanges, uninstallPrograms;
    Shortfalls shortfalls = installed.shortfalls;
    {
        EventsFile events;
        {
            Engine e;
            std::string log = installed.uninstallLog, none;
            result = e.Uninstall(log.data(), none.data());
            e.Unload();
        }
        qortool::WaitForInfInstaller();
        uninstallHostChanges = HostChanges(events.Path());
        uninstallPrograms = StartedPrograms(events.Path());
        Shortfalls undone = ReadShortfalls(events.Path());
        TellMessages(undone);
        shortfalls.notDone.insert(shortfalls.notDone.end(), undone.notDone.begin(), undone.notDone.end());
        shortfalls.waiting.insert(shortfalls.waiting.end(), undone.waiting.begin(), undone.waiting.end());
        if (!result) AddFailedCall(shortfalls, "Uninstall()");
    }
    Changes residue = Compare(before, TakeSnapshot(), TempFolder());
    // What the host would keep: the dry view's differences from it.
    std::vector<std::string> hostResidue = qortool::DryRunHostDifferences();
    const std::vector<std::string> engineFiles = EngineFilesOf(installed.uninstallLog);
    quiet.reset();
    // The uninstall log itself is the record of the installation; it stays by
    // design, and so does the file its users lock.
    auto drop = [&](std::vector<std::string>& v) {
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const std::string& p) {
                                   return std::any_of(engineFiles.begin(), engineFiles.end(),
                                                      [&](const std::string& own) { return qortool::SameName(p, own); });
                               }),
                v.end());
    };
    drop(residue.filesCreated);
    drop(residue.filesReplaced);
    drop(installed.changes.filesCreated);
    drop(installed.changes.filesReplaced);
    DropTemporary(residue);
    bool clean = residue.Empty() && hostResidue.empty();
    json j = ToJson(residue);
    j["script"] = installed.script;
    j["uninstall_result"] = result;
    j["host_residues"] = hostResidue;
    j["host_changes"] = installed.hostChanges;
    j["uninstall_host_changes"] = uninstallHostChanges;
    j["programs_started"] = installed.programs;
    j["uninstall_programs_started"] = uninstallPrograms;
    j["clean"] = clean;
    j["already_installed"] = alreadyInstalled;
    // What the installation made, and failed to make, before the uninstall:
    // verify --systems sets it beside the residue on each system.
    json made = ToJson(installed.changes);
    std::string unused;
    AddShortfalls(installed.shortfalls, made, unused);
    j["installed"] = made;
    std::ostringstream text;
    if (alreadyInstalled) text << ALREADY_INSTALLED << "\n";
    if (clean)
        text << "Clean: uninstalling " << installed.script << " left nothing behind.\n";
    else
        text << "Residues after installing and uninstalling " << installed.script << ":\n"
             << ToText(residue);
    text << NotComparedText(residue);
    PrintList(text, "Host residues (host changes the uninstallation would not undo)", hostResidue);
    PrintList(text, "Host changes the installation would make", installed.hostChanges);
    PrintList(text, "Host changes the uninstallation would make", uninstallHostChanges);
    PrintList(text, "Programs that would start", installed.programs);
    PrintList(text, "Programs the uninstallation would start", uninstallPrograms);
    if (!result) text << "The uninstall reported failure.\n";
    std::string rest;
    AddShortfalls(shortfalls, j, rest);
    text << rest;
    Print(o, j, text.str());
    if (alreadyInstalled) std::cerr << "qorsetup: " << ALREADY_INSTALLED << "\n";
    return ExitStatusOf(shortfalls, clean ? EXIT_OK : EXIT_ENGINE_FAILED);
}

// verify on the active machine, or with --systems on a new machine of each
// system, each run handed the options that shape the installation.
int VerifyCommand(const Options& o, const InstallOptions& io) {
    if (!io.systems.Wanted()) return Verify(o, io);
    if (io.Tracing()) throw Failure(EXIT_USAGE, "--trace and --trace-file go with the verify of one machine, not --systems");
    std::vector<std::string> words = {"--name", io.name};
    for (const auto& s : io.sets) words.insert(words.end(), {"--set", s});
    if (io.hardwareKeyGiven) words.insert(words.end(), {"--hardware-key", io.hardwareKey});
    for (const auto& c : io.components) words.insert(words.end(), {"--component", c});
    if (!io.command.empty()) words.insert(words.end(), {"--command", io.command});
    if (io.newRecord) words.push_back("--new-record");
    if (io.startOnly) words.push_back("--start-only");
    return matrix::VerifyOnSystems(o, io.systems, io.script, words);
}

}  // namespace

void AddInstallCommands(CLI::App& app, Options& o, CommandTable& table) {
    auto io = std::make_shared<InstallOptions>();
    auto addCommon = [&](CLI::App* cmd, const char* nameHelp) {
        cmd->add_option("SCRIPT", io->script, "Setup script (host path, or Windows path)")->required();
        cmd->add_option("--name", io->name, nameHelp)->capture_default_str();
        cmd->add_option("--set", io->sets, "Installer variable VAR=VALUE (@VAR in the script)")->allow_extra_args(false);
        cmd->add_option("--hardware-key", io->hardwareKey, "The adapter's hardware key text")
            ->each([io](const std::string&) { io->hardwareKeyGiven = true; });
        cmd->add_option("--component", io->components,
                        "Install this component (by ID) after [Start], in place of those selected by default")
            ->allow_extra_args(false);
        cmd->add_flag("--start-only", io->startOnly, "Carry out [Start] alone, no component");
        cmd->add_flag("--new-record", io->newRecord,
                      "Empty the log's last install record and fill it anew (its earlier entries are dropped; "
                      "without it, new entries join that record)");
        cmd->add_flag("--trace", io->trace, "Say for each script line whether it ran, and why not (standard error)");
        cmd->add_option("--trace-file", io->traceFile, "Write that account to a file instead");
        cmd->add_option("--command", io->command,
                        "Run only the items of this command (CopyFile, WriteReg, ...), as ExecuteINICommand does");
        cmd->add_flag("--no-progress", io->noProgress, "Draw no progress bar");
        cmd->add_flag("--quiet", io->quiet, "Print nothing but warnings and errors (no bar, no report)");
    };
    using Run = int (*)(const Options&, const InstallOptions&);
    auto addRun = [&](const char* name, const char* description, const char* nameHelp, Run run) {
        auto* cmd = app.add_subcommand(name, description);
        addCommon(cmd, nameHelp);
        cmd->add_flag("--json", o.json, "Print data as JSON");
        table.Add(cmd, [&o, io, run] {
            o.quiet = io->quiet;
            return run(o, *io);
        });
        return cmd;
    };
    auto* install = addRun("install", "Install a setup script",
                           "Script name naming the working files and the uninstall log", Install);
    install->add_flag("--no-wait", io->noWait, "Do not wait for the INF installer to finish");
    addRun("plan", "Show what an installation would change, on a scratch copy of the machine", "Script name", Plan);
    auto* verify = addRun("verify", "Install and uninstall on a scratch copy; report what stays behind", "Script name",
                          VerifyCommand);
    verify->add_flag("--fresh", io->fresh,
                     "On a new machine of the same settings (machine.ini) instead, as if nothing had been installed");
    matrix::AddSystemsOptions(verify, io->systems);
}

}  // namespace qorsetup
