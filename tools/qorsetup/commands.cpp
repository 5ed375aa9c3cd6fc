// The command line of qorsetup: global options, then the subcommands, each
// added by the file of its concern (cli.h).
#include "commands.h"

#include <iostream>

#include "cli.h"

namespace qorsetup {

int Main(int argc, char** argv) {
    CLI::App app{"qorsetup: install, inspect and uninstall setup scripts of display-driver packages "
                 "on an emulated Windows machine"};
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    try {
        for (const auto& [command, run] : table.runners)
            if (*command) return run();
    } catch (const Failure& f) {
        std::cerr << "qorsetup: " << f.what() << "\n";
        return f.code;
    } catch (const std::exception& e) {
        std::cerr << "qorsetup: " << e.what() << "\n";
        return EXIT_ENGINE_FAILED;
    }
    return EXIT_USAGE;
}

}  // namespace qorsetup
