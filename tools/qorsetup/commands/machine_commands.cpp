// qorsetup machine and reg: the emulated machine itself and its registry.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "cli.h"
#include "commands/machine_checks.h"
#include "report/output_text.h"
#include "qortool/machine.h"
#include "qortool/rules.h"
#include "qortool/script_text.h"
#include "report/reg_value.h"
#include "report/report.h"
#include "common/words.h"
#include "report/print.h"

namespace qorsetup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int MachineInit(const Options& o, const qortool::NewMachine& settings, bool force) {
    std::string folder = o.machine;
    if (folder.empty()) {
        const char* env = std::getenv("QOR_PREFIX");
        if (env && *env) folder = env;
    }
    if (folder.empty()) folder = qortool::MachineFolder();  // the default machine
    {
        std::error_code ec;
        folder = fs::absolute(folder, ec).string();
        const bool hasIni = qortool::HoldsMachine(folder);
        if (hasIni && !force && qortool::IsCompleteMachine(folder))
            throw Failure(EXIT_ENGINE_FAILED, folder + ": a machine exists there (use --force to make it anew)");
        if (hasIni && !force) {
            // Half made, or written by hand: its own settings make the rest.
            RequireSoundSettings(folder);
            if (!qortool::CompleteMachine(folder))
                throw Failure(EXIT_ENGINE_FAILED, folder + ": cannot complete the machine there");
            Print(o, {{"machine", folder}, {"completed", true}}, "Machine completed: " + folder + "\n");
            return EXIT_OK;
        }
        RequireValidSettings(settings, folder);
        if (force && !hasIni && !fs::is_empty(folder, ec) && !ec)
            throw Failure(EXIT_USAGE, folder +
                                          ": holds no machine (no machine.ini) and is not empty: machine init "
                                          "--force replaces only a machine, and deletes nothing else");
        // Only what a machine has goes; anything else of the folder stays.
        std::string error;
        if (force && hasIni && !qortool::RemoveMachine(folder, error))
            throw Failure(EXIT_ENGINE_FAILED, "machine init: cannot remove the old machine: " + error);
        if (!qortool::InitMachine(folder, settings))
            throw Failure(EXIT_ENGINE_FAILED, folder + ": cannot make a machine there");
    }
    Print(o, {{"machine", folder}}, "Machine ready: " + folder + "\n");
    return EXIT_OK;
}

int MachineShow(const Options& o) {
    SelectMachine(o);
    qortool::MachineFacts m = qortool::ActiveMachine();
    std::string folder = qortool::MachineFolder();
    std::stringstream settings;
    settings << qortool::SettingsText(folder);
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", m.systemFlags);
    const std::string& system = m.system;
    json j{{"machine", folder},
           {"system", system},
           {"flags", flags},
           {"is64bit", m.is64Bit},
           {"windows_folder", m.windowsFolder},
           {"system_folder", m.systemFolder},
           {"temp_folder", m.tempFolder},
           {"settings", settings.str()}};
    std::ostringstream text;
    const int depth = m.colourDepth;
    const std::string& wow64 = m.wow64Folder;
    j["colour_depth"] = depth;
    j["multi_monitor"] = m.multiMonitor;
    j["host_drive"] = m.hostDrive;
    if (!wow64.empty()) j["wow64_folder"] = wow64;
    text << "Machine:        " << folder << "\n"
         << "System:         " << system << "\n"
         << "System flags:   " << flags << (m.is64Bit ? " (64-bit)" : " (32-bit)") << "\n"
         << "Colour depth:   " << depth << " bits per pixel\n"
         << "Host drive Z:   " << (m.hostDrive ? "on" : "off") << "\n"
         << "Windows folder: " << m.windowsFolder << "\n"
         << "System folder:  " << m.systemFolder << "\n"
         << (wow64.empty() ? "" : "WoW64 folder:   " + wow64 + "\n")
         << "Temp folder:    " << m.tempFolder << "\n"
         << "machine.ini:\n" << settings.str();
    Print(o, j, text.str());
    return EXIT_OK;
}

int RegExport(const Options& o, const std::string& key) {
    SelectMachine(o);
    if (::isatty(1)) {
        // Shown on a terminal with its control characters escaped, whole.
        std::string text = qortool::ExportRegistry(key);
        if (text.empty()) throw Failure(EXIT_ENGINE_FAILED, "reg export: no key " + key);
        std::cout << DataForStdout(text);
        return EXIT_OK;
    }
    // Into a file or a pipe as it is made: a large registry is never held whole.
    bool wrote = false;
    const bool exported = qortool::WriteRegistryExport(key, [&wrote](const std::string& piece) {
        wrote = true;
        return bool(std::cout.write(piece.data(), std::streamsize(piece.size())));
    });
    if (!exported && !wrote) throw Failure(EXIT_ENGINE_FAILED, "reg export: no key " + key);
    if (!exported || !std::cout.flush()) throw Failure(EXIT_ENGINE_FAILED, "reg export: the output cannot be written");
    return EXIT_OK;
}

// Settings of machine init that say opposite things are refused, naming the
// pair, rather than one of them silently winning.
void RefuseContradictions(const std::string& os, const std::string& flagsText, const std::optional<uint32_t>& flags,
                          bool is64, bool is32) {
    auto refuse = [](const std::string& a, const std::string& b, const std::string& why) {
        throw Failure(EXIT_USAGE, "machine init: " + a + " and " + b + " contradict each other: " + why);
    };
    if (is64 && is32) refuse("--64bit", "--32bit", "give one of them");
    const std::vector<qortool::SystemFacts> systems = qortool::Systems();
    auto named = std::find_if(systems.begin(), systems.end(),
                              [&](const qortool::SystemFacts& s) { return qortool::EqualsNoCase(s.name, os); });
    if (named == systems.end()) return;  // an unknown name has its own message
    std::vector<std::string> same;
    for (const auto& s : systems)
        if (s.is64Bit == is64) same.push_back(s.name);
    if (is32 && named->is64Bit)
        refuse("--os " + named->name, "--32bit", named->name + " is a 64-bit system; the 32-bit ones are " + JoinNames(same));
    if (is64 && !named->is64Bit && named->has64Bit)
        refuse("--os " + named->name, "--64bit",
               named->name + " names the 32-bit system; the 64-bit ones are " + JoinNames(same));
    if (flags && *flags != named->flags) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%X", named->flags);
        refuse("--os " + named->name, "--os-flags " + flagsText,
               named->name + " has the flag word " + word + "; give --os-flags alone for another word");
    }
}

int RegImport(const Options& o, const std::string& file) {
    SelectMachine(o);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw Failure(EXIT_ENGINE_FAILED, "reg import: " + file + ": no such file");
    // Read as a stream and carried out as it is read, in one transaction: a
    // file refused part-way leaves the registry as it was.
    size_t entries = 0;
    bool utf8 = false;
    std::string error;
    const bool imported = qortool::ImportRegistry(file, entries, utf8, error);
    // An editor may save a REGEDIT4 file as UTF-8 with a byte-order mark,
    // which no registry editor writes: its text is taken as UTF-8, and said.
    if (utf8)
        std::cerr << "qorsetup: reg import: " << file
                  << " begins with a UTF-8 byte-order mark: its text is read as UTF-8 (characters the machine's "
                     "code page lacks become \"?\")\n";
    if (!imported) throw Failure(EXIT_ENGINE_FAILED, "reg import: " + file + ": " + error);
    Print(o, {{"file", file}, {"entries", entries}, {"utf8_bom", utf8}},
          "Imported " + file + ": " + std::to_string(entries) + " entr" + (entries == 1 ? "y" : "ies") + "\n");
    return EXIT_OK;
}

int RegQuery(const Options& o, const std::string& key, const std::string& value) {
    SelectMachine(o);
    std::string text = qortool::ExportRegistry(key);
    if (text.empty()) throw Failure(EXIT_ENGINE_FAILED, "reg query: no key " + key);
    // The key's own values are the lines after its header up to the next
    // header; the headers one level below it are its subkeys.
    std::istringstream in(text);
    std::string line, keyName;
    bool inKey = false;
    json values = json::object(), subkeys = json::array();
    std::ostringstream out, below;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[' && line.back() == ']') {
            std::string header = line.substr(1, line.size() - 2);
            inKey = keyName.empty();
            if (inKey) {
                keyName = header;
            } else if (header.size() > keyName.size() + 1 &&
                       header.compare(0, keyName.size() + 1, keyName + "\\") == 0 &&
                       header.find('\\', keyName.size() + 1) == std::string::npos) {
                subkeys.push_back(header);
                below << header << "\n";
            }
            continue;
        }
        if (!inKey || line.empty()) continue;
        std::string name = line[0] == '@' ? "" : line.substr(1, line.find("\"=") - 1);
        std::string data = line.substr(line.find('=') + 1);
        if (!value.empty() && !qortool::SameName(name, value)) continue;
        json typed = RegValueJson(data);
        values[name] = {{"type", typed["type"]}, {"data", typed["data"]}, {"value", data}};
        out << (name.empty() ? "@" : name) << " = " << data << "\n";
    }
    if (!value.empty() && values.empty())
        throw Failure(EXIT_ENGINE_FAILED, "reg query: no value " + value + " in " + key);
    json doc{{"key", keyName}, {"values", values}};
    if (value.empty()) {
        doc["subkeys"] = subkeys;
        if (!subkeys.empty()) out << (values.empty() ? "" : "\n") << below.str();
    }
    Print(o, doc, out.str());
    return EXIT_OK;
}

// A restart: what it carried out, and what it could not (still held by a
// process of the host, or impossible).
int MachineRestart(const Options& o) {
    SelectMachine(o);
    qortool::WaitForInfInstaller();
    const std::vector<qortool::RestartStep> steps = qortool::RestartMachine();
    auto list = [&steps](qortool::RestartStep::Outcome outcome, bool withError) {
        json items = json::array();
        std::string text;
        for (const auto& op : steps) {
            if (op.outcome != outcome) continue;
            json item{{"path", op.target}, {"what", op.what}};
            text += "  " + op.target + " (" + op.what + ")";
            if (withError) {
                item["error"] = ErrorText(op.error);
                text += ": " + ErrorText(op.error);
            }
            items.push_back(item);
            text += "\n";
        }
        return std::make_pair(items, text);
    };
    auto [done, doneText] = list(qortool::RestartStep::DONE, false);
    auto [waiting, waitingText] = list(qortool::RestartStep::WAITING, false);
    auto [failed, failedText] = list(qortool::RestartStep::FAILED, true);
    size_t n = done.size();
    std::string text = "Restarted: " + std::to_string(n) + " pending operation" + (n == 1 ? "" : "s") +
                       " carried out\n" + doneText;
    if (!waiting.empty()) text += "Still waiting for a restart (the file is in use):\n" + waitingText;
    if (!failed.empty()) text += "Not done:\n" + failedText;
    Print(o, {{"carried_out", done}, {"waiting_for_restart", waiting}, {"not_done", failed}}, text);
    return waiting.empty() && failed.empty() ? EXIT_OK : EXIT_ENGINE_FAILED;
}

}  // namespace

void AddMachineCommands(CLI::App& app, Options& o, CommandTable& table) {
    struct Args {
        qortool::NewMachine settings;
        std::string os;
        bool is64 = false, is32 = false, noHost = false, force = false, multi = false;
        int depth = 0, ticks = -1;
        std::string flagsText;
        std::string regKey, regValue, regFile;
        std::string path;
        bool pathToWindows = false, pathAs32 = false;
    };
    auto a = std::make_shared<Args>();
    auto* machine = app.add_subcommand("machine", "Manage the emulated machine");
    machine->require_subcommand(1);
    auto* init = machine->add_subcommand("init", "Make a fresh machine");
    init->add_option("--os", a->os, "System name (QOR_WinXP, QOR_Vista64, ...)");
    init->add_option("--os-flags", a->flagsText, "The flag word outright (0x900, ...)");
    init->add_flag("--64bit", a->is64, "A 64-bit system");
    init->add_flag("--32bit", a->is32, "A 32-bit system");
    init->add_flag("--multi-monitor", a->multi, "Monitor functions present");
    init->add_option("--colour-depth", a->depth, "Bits per pixel of the display");
    init->add_flag("--no-host-drive", a->noHost, "No drive Z: (a sandboxed machine, see below)");
    init->footer(
        "A sandboxed machine (--no-host-drive) has no drive Z:, so no path of a script reaches the\n"
        "host, and every program it starts (Execute, batch files and their programs, the 64-bit\n"
        "helper) runs confined by the kernel's Landlock: it may read and run /usr, /lib*, /bin,\n"
        "/sbin and what everyone may read of /etc (not /etc/shadow, even under root), use\n"
        "/dev/null, /dev/zero, /dev/full and /dev/*random, read the machine folder and write inside\n"
        "its drive folders only (drive_c; no device nodes): never machine.ini, dosdevices/,\n"
        "users/, registry.db or the restart queue. It has no capability, even under root, makes no\n"
        "user namespace and no socket (pairs of local ones excepted), has no network (a network\n"
        "namespace of its own; Landlock refuses TCP where the kernel can), cannot type into the\n"
        "terminal or signal processes outside, and runs in a PID namespace of its own with limits\n"
        "that machine.ini can change: ProgramMemory= (MiB of address space, default 4096),\n"
        "ProgramFileSize= (MiB, default 4096), ProgramCPUTime= (seconds, default 600) for each\n"
        "process, ProgramProcesses= (default 512 at once; root's programs get at least 299, and\n"
        "only from kernel 6.14 on).\n"
        "A program that reaches one is named in the report. Where this cannot be set up the\n"
        "program is not started: the engine sees a program that could not be started, and the\n"
        "refusal goes to standard error, ui.log and the install report.\n"
        "On every machine a started program gets no descriptor above 2 and a process group of its\n"
        "own; what still runs of it when its step (or the command) ends is stopped and named in\n"
        "the report.\n"
        "On every machine, paths stay beneath their drive's root: symbolic links are followed as if\n"
        "the drive's root were /, and only the drives of dosdevices/ lead to host folders. Every\n"
        "change of a file or folder is made relative to the folder that was checked, so a link\n"
        "swapped in meanwhile leads nowhere outside the drive.\n"
        "The machine's own state (machine.ini, dosdevices/, users/, registry.db and its journal\n"
        "files, the restart queue, drive_c/) is opened without following links: a link where one\n"
        "of them should be makes every command refuse the machine with a message naming it. What\n"
        "init made is recorded outside the machine, in the user's state folder\n"
        "($XDG_STATE_HOME/qorparse/machines): on a sandboxed machine only drive C: exists, any\n"
        "other link in dosdevices/ is refused, and HostDrive=on in machine.ini is not trusted.\n"
        "--force replaces only a folder that holds a machine (a machine.ini) and removes only the\n"
        "machine's own entries; any other folder that is not empty is refused (exit status 2).");
    init->add_option("--dialog-ticks", a->ticks, "Close dialogs after this many timer ticks");
    init->add_flag("--force", a->force, "Replace an existing machine");
    init->add_flag("--json", o.json, "Print data as JSON");
    table.Add(init, [&o, a] {
        auto& settings = a->settings;
        if (!a->os.empty()) settings.os = a->os;
        if (!a->flagsText.empty()) {
            const std::string& text = a->flagsText;
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(text.c_str(), &end, 0);
            if (errno != 0 || end == text.c_str() || *end != 0 || n > 0xFFFFFFFFull || text[0] == '-')
                throw Failure(EXIT_USAGE, "machine init: --os-flags " + text + " is not a number (such as 0x900)");
            settings.osFlags = uint32_t(n);
        }
        RefuseContradictions(a->os, a->flagsText, settings.osFlags, a->is64, a->is32);
        if (a->is64) settings.is64Bit = true;
        if (a->is32) settings.is64Bit = false;
        if (a->multi) settings.multiMonitor = true;
        if (a->depth != 0) settings.colourDepth = a->depth;
        if (a->noHost) settings.hostDrive = false;
        if (a->ticks >= 0) settings.dialogTicks = a->ticks;
        return MachineInit(o, settings, a->force);
    });
    auto* show = machine->add_subcommand("show", "Show the machine's settings and folders");
    show->add_flag("--json", o.json, "Print data as JSON");
    table.Add(show, [&o] { return MachineShow(o); });
    auto* restart = machine->add_subcommand(
        "restart", "Restart: carry out what waits for a restart (exit status 1 when anything is left)");
    restart->add_flag("--json", o.json, "Print data as JSON");
    table.Add(restart, [&o] {
        // A restart ends every program, the holders of held files too.
        SelectMachine(o);
        ReleaseAllHolds();
        return MachineRestart(o);
    });
    AddHoldCommands(machine, o, table);
    auto* wait = machine->add_subcommand("wait", "Wait for the INF installer to finish");
    table.Add(wait, [&o] {
        SelectMachine(o);
        qortool::WaitForInfInstaller();
        return EXIT_OK;
    });
    auto* path = machine->add_subcommand("path", "Print the host path of a Windows path as a 64-bit program sees it");
    path->add_option("PATH", a->path, "Windows path (with --windows: host path)")->required();
    path->add_flag("--windows", a->pathToWindows, "Print the Windows path of a host path");
    path->add_flag("--32", a->pathAs32, "As the 32-bit engine sees it (WoW64 redirection)");
    table.Add(path, [&o, a] {
        SelectMachine(o);
        // A Windows path is shown in the terminal's encoding; a host path is
        // the host's own.
        std::string answer = MachinePath(a->path, a->pathToWindows, a->pathAs32);
        std::cout << (a->pathToWindows ? DataForStdout(answer) : answer) << "\n";
        return EXIT_OK;
    });

    auto* reg = app.add_subcommand("reg", "Read and change the machine's registry");
    reg->require_subcommand(1);
    auto* regExport = reg->add_subcommand("export", "Print keys as .reg text (REGEDIT4, in the machine's code page)");
    regExport->add_option("KEY", a->regKey, "Key (HKLM\\Software\\Co or HKEY_LOCAL_MACHINE\\...); all when absent");
    table.Add(regExport, [&o, a] { return RegExport(o, a->regKey); });
    auto* regImport = reg->add_subcommand(
        "import", "Carry out a .reg file (REGEDIT4, or version 5.00 in UTF-16); keys as export shows them");
    regImport->add_option("FILE", a->regFile, "The .reg file")->required();
    regImport->add_flag("--json", o.json, "Print data as JSON");
    table.Add(regImport, [&o, a] { return RegImport(o, a->regFile); });
    auto* regQuery = reg->add_subcommand("query", "Print a key's values");
    regQuery->add_option("KEY", a->regKey, "Key")->required();
    regQuery->add_option("VALUE", a->regValue, "Only this value");
    regQuery->add_flag("--json", o.json, "Print data as JSON");
    table.Add(regQuery, [&o, a] { return RegQuery(o, a->regKey, a->regValue); });
}

}  // namespace qorsetup
