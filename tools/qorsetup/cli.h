// What the subcommands of qorsetup share: the global options, the chosen
// machine and the installer's way of loading a script.
// Each subcommand lives in a file of its concern and adds itself to the
// command line through an Add...Commands function.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include "commands.h"
#include "report/snapshot.h"

namespace qorsetup {

class Engine;

struct Options {
    std::string machine;
    bool json = false;
    bool quiet = false;  // no text report (warnings and errors still go to standard error)
};

// The subcommands given on a command line, each with what runs it: Main runs
// the first whose subcommand was parsed.
struct CommandTable {
    std::vector<std::pair<CLI::App*, std::function<int()>>> runners;
    void Add(CLI::App* command, std::function<int()> run) { runners.emplace_back(command, std::move(run)); }
};

void AddInstallCommands(CLI::App& app, Options& o, CommandTable& table);    // install, plan, verify
void AddCheckCommand(CLI::App& app, Options& o, CommandTable& table);       // check
void AddUninstallCommand(CLI::App& app, Options& o, CommandTable& table);   // uninstall
void AddQueryCommands(CLI::App& app, Options& o, CommandTable& table);      // components, query, inf, token, session
void AddMachineCommands(CLI::App& app, Options& o, CommandTable& table);    // machine ..., reg ...
void AddHoldCommands(CLI::App* machine, Options& o, CommandTable& table);   // machine hold, release
// Ends every hold of the active machine (a restart ends every program); how many.
int ReleaseAllHolds();

// Makes the chosen machine the active one (created on first use). Throws
// Failure when the folder cannot be used.
void SelectMachine(const Options& o);
std::string SystemFolder();
std::string TempFolder();
// The engine's own work folders and placeholders in the temporary folder are
// not the package's doing; drops them from the changes.
void DropTemporary(Changes& c);

using Variables = std::vector<std::pair<std::string, std::string>>;

// The --set pairs in order; an installer knows where its package lies and
// where the system keeps its folders, so @SourceDir is the script's folder,
// @WindowsDir the Windows folder and @SystemDir the system folder unless a
// pair sets them. Throws Failure (exit 2) on a pair without "=".
Variables InstallerVariables(const std::vector<std::string>& sets, const std::string& script);
// ParseINI and the installer variables, as an installer starts. Throws Failure
// when the engine cannot load the script.
void LoadScript(Engine& e, const std::string& script, const std::string& given, const std::string& name,
                bool newRecord, const Variables& vars);

}  // namespace qorsetup
