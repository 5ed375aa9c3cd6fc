// The command line of qorsetup: global options, then the subcommands, each
// added by the file of its concern (cli.h).
#include "commands.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "terminal/signals.h"
#include "common/words.h"
#include "report/print.h"

namespace qorsetup {

namespace {

// A word where a subcommand of app is expected that names none of them: the
// message with the nearest names, or empty when the words are fine (CLI11
// then reports anything else that is wrong). Options before the word are
// passed over; --machine takes the next word.
std::string UnknownSubcommand(CLI::App& app, const std::vector<std::string>& words, size_t from,
                              const std::string& prefix) {
    auto subcommands = app.get_subcommands([](CLI::App*) { return true; });
    if (subcommands.empty()) return {};
    for (size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return {};
        if (w == "--machine") {
            ++i;
            continue;
        }
        if (!w.empty() && w[0] == '-') continue;
        for (CLI::App* sub : subcommands)
            if (sub->get_name() == w) return UnknownSubcommand(*sub, words, i + 1, prefix + w + " ");
        size_t best = 3;  // farther than two edits is no typing slip
        for (CLI::App* sub : subcommands) best = std::min(best, EditDistance(w, sub->get_name()));
        std::string near, all;
        for (CLI::App* sub : subcommands) {
            const std::string& name = sub->get_name();
            all += (all.empty() ? "" : ", ") + name;
            bool prefixOf = best > 2 && w.size() >= 3 && name.rfind(w, 0) == 0;
            if ((best <= 2 && best < w.size() && EditDistance(w, name) == best) || prefixOf) near += (near.empty() ? "" : " or ") + prefix + name;
        }
        return "unknown command " + prefix + w + (near.empty() ? "; the commands are: " + all : "; did you mean " + near + "?");
    }
    return {};
}

// The first word that looks like an option and is none of the options of the
// command it follows (nor of a command above it): the message with the
// nearest option, or empty when every option word is known.
std::string UnknownOption(CLI::App& app, const std::vector<std::string>& words) {
    std::vector<CLI::App*> chain{&app};
    std::string path;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") return {};
        if (w.size() > 1 && w[0] == '-') {
            const std::string name = w.substr(0, w.find('='));
            const CLI::Option* found = nullptr;
            std::vector<std::string> names;
            for (CLI::App* a : chain)
                for (const CLI::Option* opt : a->get_options()) {
                    if (opt->check_name(name)) found = opt;
                    for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
                }
            if (!found) {
                std::string near;
                size_t best = 3;  // farther than two edits is no typing slip
                for (const std::string& n : names) best = std::min(best, EditDistance(name, n));
                for (const std::string& n : names)
                    if (best <= 2 && EditDistance(name, n) == best) near += (near.empty() ? "" : " or ") + n;
                return (path.empty() ? std::string() : path + ": ") + "unknown option " + name +
                       (near.empty() ? "; --help lists the options" : "; did you mean " + near + "?");
            }
            // An option with a value takes the next word unless it was given with "=".
            if (w.find('=') == std::string::npos && found->get_type_size_max() > 0) ++i;
            continue;
        }
        for (CLI::App* sub : chain.back()->get_subcommands([](CLI::App*) { return true; }))
            if (sub->get_name() == w) {
                chain.push_back(sub);
                path += (path.empty() ? "" : " ") + w;
                break;
            }
    }
    return {};
}

// The words CLI11 found no place for, in the order they were given, after
// the command they were given to.
std::string Unexpected(CLI::App& app) {
    std::string text, path;
    for (const std::string& w : app.remaining(true)) text += (text.empty() ? "" : " ") + w;
    for (CLI::App* a = &app; a;) {
        std::vector<CLI::App*> parsed = a->get_subcommands();
        a = parsed.empty() ? nullptr : parsed.front();
        if (a) path += (path.empty() ? "" : " ") + a->get_name();
    }
    if (text.empty()) return {};
    return (path.empty() ? std::string() : path + ": ") + "unexpected arguments: " + text +
           " (--help lists what the command takes)";
}

// What the exit statuses of one command mean.
std::string ExitStatusText(const std::string& command) {
    const std::string usage = "2 a usage error (an unknown command or option, a missing argument)";
    const std::string signal = "128 plus the signal number when SIGINT, SIGTERM or SIGHUP stopped the command";
    const std::string restart = "3 done, but files in use wait for the machine's next restart (qorsetup machine restart)";
    if (command == "check")
        return "0 no error was found (warnings count only with --werror); 1 an error was found, or a file cannot be "
               "read; " + usage;
    if (command == "install" || command == "uninstall")
        return "0 done; 1 the engine reported failure, a change the script asked for was not made (listed under "
               "\"Not done\"), or an input is bad; " + usage + "; " + restart + "; " + signal;
    if (command == "plan")
        return "0 the plan was made; 1 the engine could not load the script, a change would not be made, or an "
               "input is bad; " + usage + "; " + signal;
    if (command == "verify")
        return "0 the installation and its uninstallation leave nothing behind; 1 they leave residues, a change "
               "was not made, or an input is bad; " + usage + "; 4 verify --systems could not make a system's "
               "machine (4 outranks 1); " + signal;
    if (command == "components" || command == "query" || command == "inf" || command == "token")
        return "0 an answer; 1 no answer (the engine's result was 0 or empty), or an input is bad; " + usage;
    if (command == "session")
        return "0 every call was made; 1 the session file cannot be read or the engine cannot be loaded; " + usage +
               ", or a line that is no call";
    if (command == "machine restart")
        return "0 everything queued was carried out; 1 an operation is still waiting or failed; " + usage;
    return "0 done; 1 the command failed or an input is bad; " + usage;
}

// Every command's --help ends with what its own exit statuses mean, after
// any text of its own.
void AddExitStatusFooters(CLI::App& app, const std::string& path) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        const std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        const std::string own = sub->get_footer();
        sub->footer((own.empty() ? "" : own + "\n\n") + "Exit status: " + ExitStatusText(name) + ".");
        AddExitStatusFooters(*sub, name);
    }
}

}  // namespace

int Main(int argc, char** argv) {
    CLI::App app{"qorsetup: install, inspect and uninstall setup scripts of display-driver packages "
                 "on an emulated Windows machine"};
    app.name("qorsetup");  // the usage line names the program, not the path it was started by
    app.require_subcommand(1);
    Options o;
    app.add_option("--machine", o.machine, "Machine folder (default: $QOR_PREFIX, else ~/.local/share/qorparse/machine)");
    app.add_flag("--json", o.json, "Print data as JSON");
    app.set_version_flag("--version", std::string("qorsetup ") + QOR_VERSION);

    CommandTable table;
    AddInstallCommands(app, o, table);
    AddCheckCommand(app, o, table);
    AddUninstallCommand(app, o, table);
    AddQueryCommands(app, o, table);
    AddMachineCommands(app, o, table);
    // Set after the commands are made, so that none inherits another's text.
    app.footer("Exit status: 0 done; 1 the command failed or an input is bad; 2 a usage error; 3 done, but "
               "files in use wait for the machine's next restart; 4 verify --systems could not make a system's "
               "machine; 128 plus the signal number when a signal "
               "stopped the command. When several hold, the first in this order wins: 128+, 2, 4, 1, 3. "
               "Each command's --help says what its own statuses mean.");
    AddExitStatusFooters(app, "");

    std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    // Before the words are parsed, --json is known only as a word.
    const bool jsonWanted = std::find(words.begin(), words.end(), "--json") != words.end();
    std::string unknown = UnknownSubcommand(app, words, 0, "");
    if (!unknown.empty()) {
        PrintError(jsonWanted, unknown, EXIT_USAGE);
        return EXIT_USAGE;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() != 0) {
            // What went wrong, in the words as they were given and with the
            // program's name first, as every other message of the tool.
            std::string message = UnknownOption(app, words);
            if (message.empty() && dynamic_cast<const CLI::ExtrasError*>(&e)) {
                message = Unexpected(app);
            }
            if (!message.empty() || jsonWanted) {
                PrintError(jsonWanted, message.empty() ? e.what() : message, EXIT_USAGE);
                return EXIT_USAGE;
            }
        }
        int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    HandleStopSignals();
    try {
        for (const auto& [command, run] : table.runners) {
            if (!*command) continue;
            int code = run();
            // A command that a signal cut short says so, whatever it printed.
            StopIfAsked();
            return code;
        }
    } catch (const Failure& f) {
        int code = StopSignal() ? 128 + StopSignal() : f.code;
        PrintError(o.json, f.what(), code);
        return code;
    } catch (const std::exception& e) {
        int code = StopSignal() ? 128 + StopSignal() : EXIT_ENGINE_FAILED;
        PrintError(o.json, e.what(), code);
        return code;
    }
    return EXIT_USAGE;
}

}  // namespace qorsetup
