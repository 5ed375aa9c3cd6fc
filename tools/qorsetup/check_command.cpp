// qorsetup check: runs the static diagnostics of check.h on a script file.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "check.h"
#include "cli.h"

namespace qorsetup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int Check(const Options& o, const std::string& scriptArg, const std::vector<std::string>& sets) {
    std::ifstream in(scriptArg, std::ios::binary);
    if (!in) throw Failure(EXIT_ENGINE_FAILED, scriptArg + ": cannot open the script");
    std::vector<std::string> lines;
    {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The engine's line rule: LF ends a line, CR ends it too and takes the next byte as
        // the line end (a byte other than LF stays as the line's last character).
        std::string line;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else if (c == '\r') {
                if (i + 1 < text.size() && text[i + 1] != '\n') line += text[i + 1];
                ++i;
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) lines.push_back(line);
    }
    std::set<std::string> provided{"SourceDir"};
    for (const auto& s : sets) provided.insert(s.substr(0, s.find('=')));
    std::error_code ec;
    std::string folder = fs::absolute(scriptArg, ec).parent_path().string();
    auto diagnostics = CheckScript(scriptArg, lines, provided, folder);
    int errors = 0;
    json list = json::array();
    for (const auto& d : diagnostics) {
        errors += d.error;
        if (o.json)
            list.push_back({{"file", d.file}, {"line", d.line}, {"column", d.column},
                            {"severity", d.error ? "error" : "warning"}, {"message", d.text}});
        else
            std::cout << FormatDiagnostic(d) << "\n";
    }
    if (o.json) std::cout << list.dump(2) << "\n";
    return errors ? EXIT_ENGINE_FAILED : EXIT_OK;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Options& o, CommandTable& table) {
    struct Args {
        std::string script;
        std::vector<std::string> sets;
    };
    auto a = std::make_shared<Args>();
    auto* check = app.add_subcommand("check", "Diagnose a setup script without running it");
    check->add_option("SCRIPT", a->script, "Setup script (host path)")->required();
    check->add_option("--set", a->sets, "Installer variable the installer provides (VAR=VALUE)");
    check->add_flag("--json", o.json, "Print data as JSON");
    table.Add(check, [&o, a] { return Check(o, a->script, a->sets); });
}

}  // namespace qorsetup
