// qorsetup check: runs the static diagnostics of check.h on script files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "check/check.h"
#include "check/check_inf.h"
#include "cli.h"
#include "report/output_text.h"
#include "sarif/sarif_report.h"
#include "qortool/machine.h"
#include "common/paths.h"
#include "report/print.h"

namespace qorsetup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The options of one `check` call as the command-line parser fills them in. `--json` is not among
// them: it is stored in the shared Options, and Check brings it together with format.
struct CheckArgs {
    std::vector<std::string> scripts;
    std::vector<std::string> sets;
    std::vector<std::string> ignore;
    std::vector<std::string> hwids;
    bool werror = false;
    bool list = false;
    std::string format = "text";  // text, json or sarif
    std::string sarifRoot;        // SARIF's file names are relative to it (default: the current folder)
};

// Takes the options by value, because it changes them for this run alone. Options are verified
// first, then each script is read, checked and reported in the order given. Misuse and unreadable
// scripts leave by a Failure exception; findings only affect the returned code.
int Check(Options o, const CheckArgs& a) {
    // "text" is the default, so it cannot be told from a format left out: `--json --format text`
    // prints JSON, and only `--json --format sarif` is refused.
    if (o.json && a.format != "text" && a.format != "json")
        throw Failure(EXIT_USAGE, "--json and --format " + a.format + " name two formats");
    if (!a.sarifRoot.empty() && a.format != "sarif") throw Failure(EXIT_USAGE, "--sarif-root goes with --format sarif");
    o.json = o.json || a.format == "json";
    const bool sarif = a.format == "sarif";
    if (a.list && sarif) {
        std::cout << SarifLog({}, a.sarifRoot).dump(2) << "\n";  // the rules alone
        return EXIT_OK;
    }
    if (a.list) {
        json kinds = json::array();
        std::ostringstream text;
        for (const auto& k : DiagnosticKinds()) {
            kinds.push_back({{"id", k.id}, {"severity", k.error ? "error" : "warning"}, {"summary", k.summary}});
            text << k.id << "  " << (k.error ? "error" : "warning") << "  " << k.summary << "\n";
        }
        Print(o, {{"version", 1}, {"kinds", kinds}}, text.str());
        return EXIT_OK;
    }
    if (a.scripts.empty()) throw Failure(EXIT_USAGE, "check: give one or more scripts (or --list)");
    std::set<std::string> ignored;
    for (const auto& id : a.ignore) {
        // An unknown identifier stops the run, as otherwise a typing mistake would quietly leave
        // the diagnostic in.
        if (!FindDiagnosticKind(id)) {
            std::vector<std::string> ids;
            for (const auto& k : DiagnosticKinds()) ids.push_back(k.id);
            throw Failure(EXIT_USAGE, "--ignore " + id + ": no diagnostic has that identifier" +
                                          [&] {
                                              // Suggests the first identifier, in catalogue order,
                                              // that contains the given text or is contained in
                                              // it: "walks" leads to section-walks.
                                              for (const auto& k : ids)
                                                  if (k.find(id) != std::string::npos || id.find(k) != std::string::npos)
                                                      return "; did you mean " + k + "?";
                                              // Spelled as std::string because both returns of the
                                              // lambda must have the same type for it to be
                                              // deduced.
                                              return std::string("; the reference lists them all");
                                          }());
        }
        ignored.insert(id);
    }
    std::vector<std::string> provided{"SourceDir", "WindowsDir", "SystemDir"};
    // Only the name matters to the check: "Model=5" adds "Model". Without "=", find gives npos and
    // the whole text is taken as the name.
    for (const auto& s : a.sets) provided.push_back(s.substr(0, s.find('=')));

    // A script or source folder given as a Windows path is one of the
    // machine's, as for every other command. A check makes no machine for
    // host paths alone: without one, drive Z: is the host's / as on every
    // machine with the host drive.
    const bool anyWindowsPath =
        std::any_of(a.scripts.begin(), a.scripts.end(), [](const std::string& s) { return LooksLikeWindowsPath(s); });
    std::error_code ec;
    const bool onMachine =
        anyWindowsPath ||
        qortool::IsCompleteMachine(o.machine.empty() ? qortool::MachineFolder() : fs::absolute(o.machine, ec).string());
    if (onMachine) SelectMachine(o);
    // Gives the host folder of a Windows path the script mentions, or an empty text when there is
    // none. Without a machine only full paths on Z: have one: "Z:\pkg\files" becomes "/pkg/files",
    // while "C:\pkg" and "Z:pkg" give nothing.
    const HostFolderOf hostFolderOf = [onMachine](const std::string& windows) -> std::string {
        if (onMachine) return qortool::HostPath(windows);
        if (windows.size() < 3 || (windows[0] != 'Z' && windows[0] != 'z') || windows[1] != ':' || windows[2] != '\\')
            return {};
        // Dropping two characters removes "Z:" but keeps the backslash, which becomes the leading
        // "/" of the host path.
        std::string host = windows.substr(2);
        std::replace(host.begin(), host.end(), '\\', '/');
        return host;
    };

    // Both counts are taken after `--ignore` and `--werror` have had their say, so they agree with
    // what is printed.
    int errors = 0, warnings = 0;
    json list = json::array();
    // SARIF and JSON are each one document and wait for the last script. Text is printed at once,
    // so findings of earlier scripts are already out when a later one cannot be read.
    std::vector<Diagnostic> kept;
    for (const auto& script : a.scripts) {
        std::string host = script;
        if (LooksLikeWindowsPath(script)) {
            host = qortool::HostPath(script);
            if (host.empty()) throw Failure(EXIT_ENGINE_FAILED, script + ": names no file of the machine");
            if (qortool::KindOfPath(script) == qortool::PathKind::MISSING)
                throw Failure(EXIT_ENGINE_FAILED, script + ": no such file");
        }
        if (std::string why = NotARegularFile(host); !why.empty())
            throw Failure(EXIT_ENGINE_FAILED, script + ": " + why);
        // Binary mode, because carriage returns are themselves a subject of the diagnostics.
        std::ifstream in(host, std::ios::binary);
        if (!in) throw Failure(EXIT_ENGINE_FAILED, script + ": cannot open the script");
        // Read at its size (a string grown by the byte holds up to twice the
        // script), then whatever the file has gained since.
        const std::uintmax_t size = fs::file_size(host, ec);
        // When the size cannot be had, the string starts empty and the append below reads the
        // whole file.
        std::string bytes(ec ? 0 : size_t(size), '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        // A file that has shrunk gives fewer bytes than asked for. The rest is cut off here, and
        // the failed read leaves the stream in a state that skips the append.
        bytes.resize(size_t(in.gcount()));
        if (in) bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw Failure(EXIT_ENGINE_FAILED, script + ": cannot read the script");
        // Made absolute first, since a bare "setup.ini" has no parent folder of its own.
        std::string folder = fs::absolute(host, ec).parent_path().string();
        std::vector<Diagnostic> found = IsInfFileName(script) ? CheckInf(script, bytes, a.hwids)
                                                              : CheckScript(script, bytes, provided, folder, hostFolderOf, &a.hwids);
        for (auto& d : found) {
            if (ignored.count(d.id)) continue;
            // Must come before the counting, so that a raised warning also turns the exit code.
            if (a.werror) d.error = true;
            (d.error ? errors : warnings) += 1;
            if (sarif)
                kept.push_back(d);
            else if (o.json)
                list.push_back({{"file", d.file}, {"line", d.line}, {"column", d.column}, {"id", d.id},
                                {"severity", d.error ? "error" : "warning"}, {"message", d.text}});
            else
                std::cout << ForStdout(FormatDiagnostic(d)) << "\n";
        }
    }
    if (sarif)
        std::cout << Utf8Json(SarifLog(kept, a.sarifRoot)).dump(2) << "\n";
    else if (o.json)
        // The script's own text in the messages is the machine's ANSI text.
        std::cout << Utf8Json(json{{"version", JSON_VERSION}, {"diagnostics", list}, {"errors", errors},
                                   {"warnings", warnings}})
                         .dump(2)
                  << "\n";
    // Warnings alone still end with EXIT_OK.
    return errors ? EXIT_ENGINE_FAILED : EXIT_OK;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Options& o, CommandTable& table) {
    // The parser writes into these fields after this function has returned. The command's lambda
    // holds a share of the pointer and so keeps them alive; o is held by reference and must
    // outlive the table.
    auto a = std::make_shared<CheckArgs>();
    auto* check = app.add_subcommand("check", "Diagnose setup scripts without running them");
    check->add_option("SCRIPT", a->scripts,
                      "Setup scripts and driver INF files (*.inf), host paths or Windows paths of the machine");
    // Without allow_extra_args(false) a list option would also swallow the words after its value,
    // and `--hwid ID setup.ini` would lose its script.
    check->add_option("--hwid", a->hwids, "For an INF, given or handed to the installer by a script: an adapter the package installs for "
                      "(PCI\\VEN_...&DEV_...)")
        ->allow_extra_args(false);
    check->add_flag("--list", a->list, "List every diagnostic: identifier, severity, summary");
    check->add_option("--set", a->sets, "Installer variable the installer provides (VAR=VALUE)")->allow_extra_args(false);
    check->add_option("--ignore", a->ignore, "Leave out the diagnostics of this identifier")->allow_extra_args(false);
    check->add_flag("--werror", a->werror, "Count warnings as errors (exit 1)");
    check->add_flag("--json", o.json, "Print data as JSON (as --format json)");
    check->add_option("--format", a->format, "Output: text, json, or sarif (SARIF 2.1.0, for code scanning)")
        ->check(CLI::IsMember({"text", "json", "sarif"}))
        ->capture_default_str();
    check->add_option("--sarif-root", a->sarifRoot,
                      "With --format sarif: the folder file names are relative to (default: the current folder)");
    table.Add(check, [&o, a] { return Check(o, *a); });
}

}  // namespace qorsetup
