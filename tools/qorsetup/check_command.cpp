// qorsetup check: runs the static diagnostics of check.h on a script file.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "check.h"
#include "cli.h"
#include "script/text_encoding.h"

namespace qorsetup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int Check(const Options& o, const std::string& scriptArg, const std::vector<std::string>& sets) {
    std::ifstream in(scriptArg, std::ios::binary);
    if (!in) throw Failure(EXIT_ENGINE_FAILED, scriptArg + ": cannot open the script");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    qor::TextEncoding encoding = qor::DecodeTextLines(bytes, lines);
    std::set<std::string> provided{"SourceDir"};
    for (const auto& s : sets) provided.insert(s.substr(0, s.find('=')));
    std::error_code ec;
    std::string folder = fs::absolute(scriptArg, ec).parent_path().string();
    auto diagnostics = CheckScript(scriptArg, lines, provided, folder);
    if (encoding == qor::TextEncoding::UTF8_BOM)
        diagnostics.insert(diagnostics.begin(),
                           {scriptArg, 1, 1, false,
                            "the file begins with a UTF-8 byte-order mark: the engine drops it and reads the "
                            "rest as ANSI bytes, so characters beyond ASCII arrive as their UTF-8 bytes"});
    else if (encoding != qor::TextEncoding::ANSI)
        diagnostics.insert(diagnostics.begin(),
                           {scriptArg, 1, 1, false,
                            "the file is UTF-16 text: the engine reads it converted to ANSI (Windows-1252), "
                            "and characters outside that code page become \"?\""});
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
