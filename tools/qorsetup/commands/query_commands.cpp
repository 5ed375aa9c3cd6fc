// qorsetup components, query, inf, token and session: the installer's
// questions about a script, a driver INF or a text, and scripted export calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "cli.h"
#include "commands/component_tree.h"
#include "engine.h"
#include "qortool/driver_inf.h"
#include "qortool/script_text.h"
#include "qortool/machine.h"
#include "commands/scratch_machine.h"
#include "common/paths.h"
#include "common/words.h"
#include "report/print.h"

namespace qorsetup {

using nlohmann::json;

namespace {

int Components(const Options& o, const std::string& scriptArg, const std::string& name,
               const std::vector<std::string>& sets) {
    SelectMachine(o);
    ScratchMachine scratch;  // loading a script writes working files and a log
    std::string script = ToWindowsPath(scriptArg);
    RequireFile(script, scriptArg);
    Variables vars = InstallerVariables(sets, script);
    Engine e;
    LoadScript(e, script, scriptArg, name, false, vars);
    e.PrepareINIHierarchyQuery();
    Component root;
    ReadChildren(e, root, 0);
    e.TerminateINI();
    json list = json::array();
    std::ostringstream text;
    for (const auto& c : root.children) {
        list.push_back(ComponentJson(c));
        ComponentText(c, 0, text);
    }
    if (root.children.empty()) text << "No components.\n";
    Print(o, {{"script", script}, {"components", list}}, text.str());
    return EXIT_OK;
}

// ---- query, inf, token ------------------------------------------------------------

int Query(const Options& o, const std::string& scriptArg, const std::string& section,
          const std::string& key, const std::string& name) {
    SelectMachine(o);
    ScratchMachine scratch;  // loading a script writes working files and a log
    std::string script = ToWindowsPath(scriptArg);
    RequireFile(script, scriptArg);
    Engine e;
    LoadScript(e, script, scriptArg, name, false, InstallerVariables({}, script));
    std::vector<char> answer(QOR_MAX_ANSWER_SIZE);
    std::string s = section, k = key;
    int length = e.GetINIString(s.data(), k.data(), answer.data());
    e.TerminateINI();
    if (length <= 0) {
        // Nothing answered: say so when the section is not in the script at all.
        std::vector<std::string> lines;
        if (qortool::ReadMachineFileLines(script, lines)) {
            qortool::Substitution constants(lines);
            for (std::string& l : lines) constants.ReplaceConstants(l);
            const qortool::ScriptSections sections(lines);
            if (sections.Find(section) < 0) {
                std::string near;
                size_t best = 3;
                for (const auto& sec : sections.All()) {
                    std::string h = qortool::Trimmed(sec.header);
                    std::string wanted = section.empty() || section.front() != '[' ? "[" + section + "]" : section;
                    size_t d = EditDistance(wanted, h, true);
                    if (d < best) best = d, near = h;
                }
                throw Failure(EXIT_ENGINE_FAILED, "query: " + scriptArg + " has no section " +
                                                      (section.empty() || section.front() != '[' ? "[" + section + "]" : section) +
                                                      (near.empty() ? std::string() : "; did you mean " + near + "?"));
            }
        }
    }
    Print(o, {{"section", section}, {"key", key}, {"answer", answer.data()}, {"length", length}},
          std::string(answer.data()) + "\n");
    return length > 0 ? EXIT_OK : EXIT_ENGINE_FAILED;
}

// The hardware identifiers that the device lines of an INF name: the fields
// after the install section that begin with "PCI\", in file order.
std::vector<std::string> InfHardwareIds(const std::string& inf) {
    std::vector<std::string> lines, ids;
    if (!qortool::ReadInfFileLines(inf, lines)) return ids;
    for (const std::string& line : lines) {
        std::string t = qortool::Trimmed(line);
        size_t eq = t.find('=');
        if (t.empty() || t[0] == ';' || eq == std::string::npos) continue;
        std::string value = t.substr(eq + 1);
        size_t comma = value.find(',');
        while (comma != std::string::npos) {
            size_t next = value.find(',', comma + 1);
            std::string field = qortool::Trimmed(value.substr(comma + 1, next == std::string::npos ? next : next - comma - 1));
            if (field.size() > 4 && qortool::SameName(field.substr(0, 4), "PCI\\") &&
                std::find(ids.begin(), ids.end(), field) == ids.end())
                ids.push_back(field);
            comma = next;
        }
    }
    return ids;
}

// Throws Failure (exit 1) when no device line of the INF matches hwid; the
// message lists the identifiers it has.
void RequireDevice(Engine& e, const std::string& inf, const std::string& hwid) {
    std::vector<char> section(QOR_MAX_ANSWER_SIZE);
    std::string path = inf, id = hwid, query = "InstallSection";
    if (e.GetINFData(path.data(), id.data(), query.data(), section.data()) > 0) return;
    std::vector<std::string> ids = InfHardwareIds(inf);
    std::string list = JoinNames(ids);
    throw Failure(EXIT_ENGINE_FAILED, "no device line of " + inf + " matches " + hwid +
                                          (ids.empty() ? std::string(" (it names no PCI devices)")
                                                       : "; its devices are: " + list));
}

int Inf(const Options& o, const std::string& infArg, const std::string& hwid,
        const std::string& query) {
    SelectMachine(o);
    ScratchMachine scratch;  // loading a script writes working files and a log
    std::string inf = ToWindowsPath(infArg);
    RequireFile(inf, infArg);
    Engine e;
    std::vector<char> answer(QOR_MAX_ANSWER_SIZE);
    std::string path = inf, id = hwid;
    if (!query.empty()) {
        static const char* const ADAPTER_QUERIES[] = {"Manufacturer", "InstallSection", "Services", "DeviceDesc"};
        const bool adapterQuery = std::find(std::begin(ADAPTER_QUERIES), std::end(ADAPTER_QUERIES), query) !=
                                  std::end(ADAPTER_QUERIES);
        if (!hwid.empty() && !adapterQuery)
            throw Failure(EXIT_USAGE, "inf: with --hwid the query is one of Manufacturer, InstallSection, Services, "
                                      "DeviceDesc; the key " + query + " is read without --hwid");
        if (!hwid.empty()) RequireDevice(e, inf, hwid);
        std::string q = query;
        int length = e.GetINFData(path.data(), id.empty() ? nullptr : id.data(), q.data(), answer.data());
        // A key's value is the engine's answer as written: [Strings] is not
        // applied to it, which an author may not expect.
        std::string value = answer.data();
        if (hwid.empty() && value.size() > 2 && value.front() == '%' && value.back() == '%') {
            std::vector<std::string> lines;
            std::string name = value.substr(1, value.size() - 2);
            if (qortool::ReadInfFileLines(inf, lines)) {
                std::string text = qortool::InfString(lines, name);
                std::cerr << "qorsetup: inf: the engine answers " << value
                          << " as written: [Strings] is applied only to the adapter's data (--hwid)"
                          << (text.empty() ? std::string("; [Strings] has no ") + name : "; [Strings] gives " + text)
                          << "\n";
            }
        }
        Print(o, {{"inf", inf}, {"hwid", hwid}, {"query", query}, {"answer", answer.data()}},
              std::string(answer.data()) + "\n");
        return length > 0 ? EXIT_OK : EXIT_ENGINE_FAILED;
    }
    if (hwid.empty()) throw Failure(EXIT_USAGE, "inf: give a QUERY, or --hwid for the adapter's data");
    RequireDevice(e, inf, hwid);
    json j{{"inf", inf}, {"hwid", hwid}};
    std::ostringstream text;
    int found = 0;
    for (const char* q : {"Manufacturer", "InstallSection", "Services", "DeviceDesc"}) {
        std::string qs = q;
        answer[0] = 0;
        found += e.GetINFData(path.data(), id.data(), qs.data(), answer.data()) > 0;
        j[q] = answer.data();
        text << q << ": " << answer.data() << "\n";
    }
    Print(o, j, text.str());
    return found ? EXIT_OK : EXIT_ENGINE_FAILED;
}

int Token(const Options& o, const std::string& text, int index, const std::string& open,
          const std::string& close, bool keepRest) {
    SelectMachine(o);
    ScratchMachine scratch;  // loading a script writes working files and a log
    Engine e;
    std::vector<char> buffer(text.begin(), text.end()), token(text.size() + 1);
    buffer.push_back(0);
    std::string om = open, cm = close;
    int r = e.GetINIStringToken(buffer.data(), token.data(), index, om.data(), cm.data(), keepRest ? 1 : 0);
    Print(o, {{"found", r == 1}, {"token", r ? token.data() : ""}, {"text", buffer.data()}},
          r ? std::string(token.data()) + "\n" + (keepRest ? std::string(buffer.data()) + "\n" : "")
            : std::string());
    return r ? EXIT_OK : EXIT_ENGINE_FAILED;
}

}  // namespace

void AddQueryCommands(CLI::App& app, Options& o, CommandTable& table) {
    struct Args {
        std::string compScript, compName = "VGA";
        std::vector<std::string> compSets;
        std::string qScript, qSection, qKey, qName = "VGA";
        std::string infPath, hwid, infQuery;
        std::string tText, tOpen, tClose;
        int tIndex = 0;
        bool tKeep = false;
        std::string sessionFile;
    };
    auto a = std::make_shared<Args>();
    auto* components = app.add_subcommand("components", "Show the component tree of a script");
    components->add_option("SCRIPT", a->compScript, "Setup script")->required();
    components->add_option("--name", a->compName, "Script name")->capture_default_str();
    components->add_option("--set", a->compSets, "Installer variable VAR=VALUE")->allow_extra_args(false);
    components->add_flag("--json", o.json, "Print data as JSON");
    table.Add(components, [&o, a] { return Components(o, a->compScript, a->compName, a->compSets); });

    auto* query = app.add_subcommand("query", "Read a string of a script as the installer does");
    query->add_option("SCRIPT", a->qScript, "Setup script")->required();
    query->add_option("SECTION", a->qSection, "Section, for example [Strings]")->required();
    query->add_option("KEY", a->qKey, "Key (#name, AddComponent, GetNextItem, ... or empty)")->required();
    query->add_option("--name", a->qName, "Script name")->capture_default_str();
    query->add_flag("--json", o.json, "Print data as JSON");
    table.Add(query, [&o, a] { return Query(o, a->qScript, a->qSection, a->qKey, a->qName); });

    auto* inf = app.add_subcommand("inf", "Query a driver INF file");
    inf->add_option("INF", a->infPath, "Driver INF file")->required();
    inf->add_option("QUERY", a->infQuery, "Manufacturer, InstallSection, Services, DeviceDesc, or a key");
    inf->add_option("--hwid", a->hwid, "The adapter's hardware identifier (PCI\\VEN_...&DEV_...)");
    inf->add_flag("--json", o.json, "Print data as JSON");
    table.Add(inf, [&o, a] { return Inf(o, a->infPath, a->hwid, a->infQuery); });

    auto* token = app.add_subcommand("token", "Take a bracketed token out of a text");
    token->add_option("TEXT", a->tText, "The text")->required();
    token->add_option("INDEX", a->tIndex, "Token number, from 0")->required();
    token->add_option("OPEN", a->tOpen, "Open mark")->required();
    token->add_option("CLOSE", a->tClose, "Close mark")->required();
    token->add_flag("--keep-rest", a->tKeep, "Also print the text that is left");
    token->add_flag("--json", o.json, "Print data as JSON");
    table.Add(token, [&o, a] { return Token(o, a->tText, a->tIndex, a->tOpen, a->tClose, a->tKeep); });

    auto* session = app.add_subcommand("session", "Run export calls from a file, one per line");
    session->add_option("FILE", a->sessionFile, "Session file ('-' for standard input)")->required();
    session->add_flag("--json", o.json, "Print data as JSON");
    table.Add(session, [&o, a] {
        SelectMachine(o);
        return RunSession(a->sessionFile, o.json);
    });
}

}  // namespace qorsetup
