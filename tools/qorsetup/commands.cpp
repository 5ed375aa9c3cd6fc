#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <iostream>
#include <sstream>
#include <iomanip>
#include <optional>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "engine.h"
#include "platform/emulated/inf_installer.h"
#include "platform/emulated/machine.h"
#include "platform/emulated/registry_store.h"
#include "platform/platform.h"
#include "check.h"
#include "progress.h"
#include "snapshot.h"

namespace qorsetup {

namespace fs = std::filesystem;
namespace emu = qor::platform::emulated;
using nlohmann::json;

namespace {

struct Options {
    std::string machine;
    bool json = false;
};

bool LooksLikeWindowsPath(const std::string& p) {
    return (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') ||
           p.rfind("\\\\", 0) == 0;
}

// Makes the chosen machine the active one (created on first use).
void SelectMachine(const Options& o) {
    if (!o.machine.empty()) {
        std::error_code ec;
        fs::path abs = fs::absolute(o.machine, ec);
        setenv("QOR_PREFIX", abs.string().c_str(), 1);
    }
    std::string folder = emu::MachineFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (folder.empty() || access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        throw Failure(EXIT_ENGINE_FAILED,
                      "machine folder " + (folder.empty() ? o.machine : folder) +
                          " cannot be used: " + std::strerror(errno));
    emu::UseMachine(folder);  // made with the default settings on first use
    if (access((fs::path(folder) / "machine.ini").c_str(), R_OK) != 0)
        throw Failure(EXIT_ENGINE_FAILED, "machine folder " + folder + " holds no machine.ini and none can be made");
}

std::string SystemFolder() { return qor::platform::Active().GetSystemDirectoryA(); }
std::string TempFolder() { return qor::platform::Active().GetTempPathA(); }

void RequireFile(const std::string& windowsPath, const std::string& given) {
    uint32_t attributes = qor::platform::Active().GetFileAttributesA(windowsPath);
    if (attributes == qor::platform::INVALID_FILE_ATTRIBUTES)
        throw Failure(EXIT_ENGINE_FAILED, given + ": no such file");
    if (attributes & qor::platform::FILE_ATTRIBUTE_DIRECTORY)
        throw Failure(EXIT_ENGINE_FAILED, given + ": is a folder, not a file");
}

std::string FolderOf(const std::string& windowsPath) {
    size_t slash = windowsPath.rfind('\\');
    return slash == std::string::npos ? std::string() : windowsPath.substr(0, slash);
}

// While the engine runs for a --json command, what started programs print goes
// to standard error, so standard output holds the JSON document only.
class QuietStdout {
public:
    explicit QuietStdout(bool active) {
        if (!active) return;
        std::cout.flush();
        std::fflush(stdout);
        saved_ = dup(1);
        if (saved_ >= 0) dup2(2, 1);
    }
    ~QuietStdout() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_ = -1;
};

void Print(const Options& o, const json& j, const std::string& text) {
    if (o.json)
        std::cout << j.dump(2) << "\n";
    else
        std::cout << text;
}

std::string HumanSize(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    std::ostringstream s;
    if (u == 0)
        s << bytes << " B";
    else
        s << std::fixed << std::setprecision(1) << v << " " << units[u];
    return s.str();
}

std::vector<std::string> DeferredCommands(Engine& e, json& list) {
    std::vector<std::string> lines;
    std::vector<char> program(1 << 16), params(1 << 16);
    while (e.GetISExecuteCommand(program.data(), params.data()) == 1) {
        list.push_back({{"program", program.data()}, {"parameters", params.data()}});
        lines.push_back(std::string(program.data()) + (params[0] ? " " : "") + params.data());
    }
    return lines;
}

// ---- install ---------------------------------------------------------------

struct InstallOptions {
    std::string script;
    std::string name = "VGA";
    std::vector<std::string> sets;
    std::string hardwareKey;
    bool hardwareKeyGiven = false;
    std::vector<std::string> components;
    bool newRecord = false;
    bool noWait = false;
};

// The engine's own work folders and placeholders in the temporary folder are
// not the package's doing: the INF installer empties them, and the engine
// removes its empty work folders when it is unloaded.
void DropTemporary(Changes& c) {
    std::string temp = TempFolder();
    auto drop = [&](std::vector<std::string>& v) {
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const std::string& p) {
                                   return p.size() >= temp.size() &&
                                          qor::platform::Active().EqualIgnoringCase(p.substr(0, temp.size()), temp);
                               }),
                v.end());
    };
    drop(c.foldersMade);
    drop(c.foldersRemoved);
    drop(c.filesCreated);
    drop(c.filesReplaced);
    drop(c.filesDeleted);
}

// The machine's record of copies and started programs for one command: a
// scratch file named in QOR_EVENTS while the engine runs.
class EventsFile {
public:
    EventsFile() {
        char pattern[] = "/tmp/qorsetup-events-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
            path_ = pattern;
            setenv("QOR_EVENTS", path_.c_str(), 1);
        }
    }
    ~EventsFile() {
        unsetenv("QOR_EVENTS");
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct InstallOutcome {
    std::string script;
    Changes changes;
    std::vector<std::string> programs;
    nlohmann::json deferred = nlohmann::json::array();
    std::vector<std::string> deferredLines;
    std::string uninstallLog;
};

using Variables = std::vector<std::pair<std::string, std::string>>;

// The --set pairs in order; an installer knows where its package lies, so
// @SourceDir is the script's folder unless a pair sets it.
Variables InstallerVariables(const std::vector<std::string>& sets, const std::string& script) {
    Variables vars;
    bool sourceGiven = false;
    for (const auto& s : sets) {
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure(EXIT_USAGE, "--set " + s + ": expected VAR=VALUE");
        vars.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        if (vars.back().first == "SourceDir") sourceGiven = true;
    }
    if (!sourceGiven) vars.insert(vars.begin(), {"SourceDir", FolderOf(script)});
    return vars;
}

// ParseINI and the installer variables, as an installer starts.
void LoadScript(Engine& e, const std::string& script, const std::string& given, const std::string& name,
                bool newRecord, const Variables& vars) {
    if (e.ParseINI(const_cast<char*>(script.c_str()), newRecord ? 1 : 0, const_cast<char*>(name.c_str())) != 1)
        throw Failure(EXIT_ENGINE_FAILED, given + ": the engine could not load the script");
    for (const auto& [n, v] : vars) e.UpdateINIVariable(const_cast<char*>(n.c_str()), const_cast<char*>(v.c_str()));
}

// Runs an installation on the active machine as an installer does and tells
// what it changed.
InstallOutcome RunInstall(const InstallOptions& io) {
    InstallOutcome out;
    out.script = ToWindowsPath(io.script);
    RequireFile(out.script, io.script);
    Variables vars = InstallerVariables(io.sets, out.script);

    Snapshot before = TakeSnapshot();
    EventsFile events;
    CopyTotal total;
    if (isatty(2)) total = MeasureCopies(emu::HostPath(out.script), vars, io.components);
    {
        Engine e;
        LoadScript(e, out.script, io.script, io.name, io.newRecord, vars);
        if (io.hardwareKeyGiven)
            e.SetParserData(const_cast<char*>("HardwareKey"), const_cast<char*>(io.hardwareKey.c_str()));
        ProgressBar bar(events.Path(), total);
        if (io.components.empty()) {
            e.ExecuteINI();
        } else {
            for (const auto& id : io.components)
                if (e.ExecuteINIComponent(const_cast<char*>(id.c_str())) == 0)
                    std::cerr << "qorsetup: component " << id << " ran nothing\n";
        }
        out.deferredLines = DeferredCommands(e, out.deferred);
        e.CloseINI();
        e.Unload();
    }
    if (!io.noWait) emu::WaitForInfInstaller();
    out.programs = StartedPrograms(events.Path());
    out.changes = Compare(before, TakeSnapshot(), TempFolder());
    DropTemporary(out.changes);
    out.uninstallLog = SystemFolder() + "\\" + io.name + "qorunist.ini";
    return out;
}

void PrintInstall(const Options& o, const InstallOutcome& r, const char* verb) {
    json j = ToJson(r.changes);
    j["script"] = r.script;
    j["deferred_commands"] = r.deferred;
    j["programs_started"] = r.programs;
    j["uninstall_log"] = r.uninstallLog;
    std::ostringstream text;
    text << verb << " " << r.script << "\n" << ToText(r.changes);
    if (!r.programs.empty()) {
        text << "Programs started:\n";
        for (const auto& p : r.programs) text << "  " << p << "\n";
    }
    if (!r.deferredLines.empty()) {
        text << "Deferred commands (for the installer to run):\n";
        for (const auto& l : r.deferredLines) text << "  " << l << "\n";
    }
    text << "Uninstall log: " << r.uninstallLog << "\n";
    Print(o, j, text.str());
}

int Install(const Options& o, const InstallOptions& io) {
    SelectMachine(o);
    InstallOutcome outcome;
    {
        QuietStdout quiet(o.json);
        outcome = RunInstall(io);
    }
    PrintInstall(o, outcome, "Installed");
    return EXIT_OK;
}

// A scratch copy of the active machine, removed when done; the real machine
// stays untouched.
class ScratchMachine {
public:
    ScratchMachine() : original_(emu::MachineFolder()) {
        char pattern[] = "/tmp/qorsetup-scratch-XXXXXX";
        if (!mkdtemp(pattern)) throw Failure(EXIT_ENGINE_FAILED, "cannot make a scratch folder in /tmp");
        folder_ = std::string(pattern) + "/machine";
        // Copy-on-write where the file system allows it.
        std::string command = "cp -a --reflink=auto -- '" + original_ + "' '" + folder_ + "'";
        if (original_.find('\'') != std::string::npos || std::system(command.c_str()) != 0)
            throw Failure(EXIT_ENGINE_FAILED, "cannot copy the machine " + original_);
        setenv("QOR_PREFIX", folder_.c_str(), 1);
        emu::UseMachine(folder_);
    }
    ~ScratchMachine() {
        setenv("QOR_PREFIX", original_.c_str(), 1);
        emu::UseMachine(original_);
        std::error_code ec;
        fs::remove_all(fs::path(folder_).parent_path(), ec);
    }

private:
    std::string original_;
    std::string folder_;
};

int Plan(const Options& o, const InstallOptions& io) {
    SelectMachine(o);
    ScratchMachine scratch;
    InstallOutcome outcome;
    {
        QuietStdout quiet(o.json);
        outcome = RunInstall(io);
    }
    PrintInstall(o, outcome, "Plan for");
    return EXIT_OK;
}

int Verify(const Options& o, const InstallOptions& io) {
    SelectMachine(o);
    ScratchMachine scratch;
    std::optional<QuietStdout> quiet(std::in_place, o.json);
    Snapshot before = TakeSnapshot();
    InstallOutcome installed = RunInstall(io);
    int result;
    {
        Engine e;
        std::string log = installed.uninstallLog, none;
        result = e.Uninstall(log.data(), none.data());
        e.Unload();
    }
    emu::WaitForInfInstaller();
    Changes residue = Compare(before, TakeSnapshot(), TempFolder());
    quiet.reset();
    // The uninstall log itself is the record of the installation; it stays by design.
    auto drop = [&](std::vector<std::string>& v) {
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const std::string& p) {
                                   return qor::platform::Active().EqualIgnoringCase(p, installed.uninstallLog);
                               }),
                v.end());
    };
    drop(residue.filesCreated);
    drop(residue.filesReplaced);
    DropTemporary(residue);
    json j = ToJson(residue);
    j["script"] = installed.script;
    j["uninstall_result"] = result;
    j["clean"] = residue.Empty();
    std::ostringstream text;
    if (residue.Empty())
        text << "Clean: uninstalling " << installed.script << " left nothing behind.\n";
    else
        text << "Residues after installing and uninstalling " << installed.script << ":\n"
             << ToText(residue);
    if (!result) text << "The uninstall reported failure.\n";
    Print(o, j, text.str());
    return residue.Empty() && result ? EXIT_OK : EXIT_ENGINE_FAILED;
}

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

// ---- uninstall ---------------------------------------------------------------

int UninstallCommand(const Options& o, const std::string& logArg, const std::string& record,
                     bool noWait) {
    SelectMachine(o);
    std::string log = ToWindowsPath(logArg);
    RequireFile(log, logArg);
    Snapshot before = TakeSnapshot();
    EventsFile events;
    int result;
    {
        QuietStdout quiet(o.json);
        Engine e;
        // Uninstall runs its own clean-up step; a CloseINI after it would write the
        // replayed log to the log path of an empty script name.
        result = e.Uninstall(const_cast<char*>(log.c_str()), const_cast<char*>(record.c_str()));
        e.Unload();
    }
    if (!noWait) emu::WaitForInfInstaller();
    Changes changes = Compare(before, TakeSnapshot(), TempFolder());
    DropTemporary(changes);
    std::vector<std::string> programs = StartedPrograms(events.Path());
    json j = ToJson(changes);
    j["uninstall_log"] = log;
    j["result"] = result;
    j["programs_started"] = programs;
    std::ostringstream text;
    text << (result ? "Uninstalled with " : "Uninstall reported failure for ") << log << "\n"
         << ToText(changes);
    if (!programs.empty()) {
        text << "Programs started:\n";
        for (const auto& p : programs) text << "  " << p << "\n";
    }
    Print(o, j, text.str());
    return result ? EXIT_OK : EXIT_ENGINE_FAILED;
}

// ---- components ---------------------------------------------------------------

struct Component {
    std::string id, name, description;
    long display = 0, select = 0;
    uint64_t size = 0;
    std::vector<Component> children;
};

// The components below parent (the top level for a parent without an ID), and
// theirs, as the installer walks the tree.
void ReadChildren(Engine& e, Component& parent, int depth) {
    if (depth > 32) return;
    for (;;) {
        std::vector<char> id(4096), sub(4096), name(1 << 16), desc(1 << 16), disp(64), sel(64), size(64);
        std::snprintf(id.data(), id.size(), "%s", parent.id.c_str());
        int r = e.GetINIComponent(id.data(), sub.data(), name.data(), desc.data(), disp.data(),
                                  sel.data(), size.data());
        if (r < 0) return;
        Component c{parent.id.empty() ? id.data() : sub.data(), name.data(), desc.data(),
                    std::atol(disp.data()), std::atol(sel.data()), std::strtoull(size.data(), nullptr, 10), {}};
        if (r == 1) ReadChildren(e, c, depth + 1);
        parent.children.push_back(std::move(c));
    }
}

json ComponentJson(const Component& c) {
    json children = json::array();
    for (const auto& k : c.children) children.push_back(ComponentJson(k));
    return {{"id", c.id},           {"name", c.name},     {"description", c.description},
            {"display", c.display}, {"select", c.select}, {"size", c.size},
            {"components", children}};
}

void ComponentText(const Component& c, int depth, std::ostringstream& out) {
    out << std::string(size_t(depth) * 2, ' ') << (c.select ? "[x] " : "[ ] ") << c.id << "  "
        << c.name << "  (" << HumanSize(c.size) << ")" << (c.display ? "" : "  hidden") << "\n";
    if (!c.description.empty()) out << std::string(size_t(depth) * 2 + 4, ' ') << c.description << "\n";
    for (const auto& k : c.children) ComponentText(k, depth + 1, out);
}

int Components(const Options& o, const std::string& scriptArg, const std::string& name,
               const std::vector<std::string>& sets) {
    SelectMachine(o);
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
    std::string script = ToWindowsPath(scriptArg);
    RequireFile(script, scriptArg);
    Engine e;
    LoadScript(e, script, scriptArg, name, false, InstallerVariables({}, script));
    std::vector<char> answer(1 << 20);
    std::string s = section, k = key;
    int length = e.GetINIString(s.data(), k.data(), answer.data());
    e.TerminateINI();
    Print(o, {{"section", section}, {"key", key}, {"answer", answer.data()}, {"length", length}},
          std::string(answer.data()) + "\n");
    return length > 0 ? EXIT_OK : EXIT_ENGINE_FAILED;
}

int Inf(const Options& o, const std::string& infArg, const std::string& hwid,
        const std::string& query) {
    SelectMachine(o);
    std::string inf = ToWindowsPath(infArg);
    RequireFile(inf, infArg);
    Engine e;
    std::vector<char> answer(1 << 16);
    std::string path = inf, id = hwid;
    if (!query.empty()) {
        std::string q = query;
        int length = e.GetINFData(path.data(), id.empty() ? nullptr : id.data(), q.data(), answer.data());
        Print(o, {{"inf", inf}, {"hwid", hwid}, {"query", query}, {"answer", answer.data()}},
              std::string(answer.data()) + "\n");
        return length > 0 ? EXIT_OK : EXIT_ENGINE_FAILED;
    }
    if (hwid.empty()) throw Failure(EXIT_USAGE, "inf: give a QUERY, or --hwid for the adapter's data");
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

// ---- machine, reg -----------------------------------------------------------------

int MachineInit(const Options& o, const emu::MachineSettings& settings, bool force) {
    std::string folder = o.machine;
    if (folder.empty()) {
        const char* env = std::getenv("QOR_PREFIX");
        if (env && *env) folder = env;
    }
    if (folder.empty()) {
        SelectMachine(o);  // the default machine, made on first use
        folder = emu::MachineFolder();
    } else {
        std::error_code ec;
        folder = fs::absolute(folder, ec).string();
        if (fs::exists(fs::path(folder) / "machine.ini") && !force)
            throw Failure(EXIT_ENGINE_FAILED, folder + ": a machine exists there (use --force to make it anew)");
        if (force) fs::remove_all(folder, ec);
        if (!emu::InitMachine(folder, settings))
            throw Failure(EXIT_ENGINE_FAILED, folder + ": cannot make a machine there");
    }
    Print(o, {{"machine", folder}}, "Machine ready: " + folder + "\n");
    return EXIT_OK;
}

int MachineShow(const Options& o) {
    SelectMachine(o);
    auto& os = qor::platform::Active();
    std::string folder = emu::MachineFolder();
    std::ifstream ini(fs::path(folder) / "machine.ini");
    std::stringstream settings;
    settings << ini.rdbuf();
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", os.GetSystemFlags());
    json j{{"machine", folder},
           {"flags", flags},
           {"is64bit", os.Is64BitSystem()},
           {"windows_folder", os.GetWindowsDirectoryA()},
           {"system_folder", os.GetSystemDirectoryA()},
           {"temp_folder", os.GetTempPathA()},
           {"settings", settings.str()}};
    std::ostringstream text;
    text << "Machine:        " << folder << "\n"
         << "System flags:   " << flags << (os.Is64BitSystem() ? " (64-bit)" : " (32-bit)") << "\n"
         << "Windows folder: " << os.GetWindowsDirectoryA() << "\n"
         << "System folder:  " << os.GetSystemDirectoryA() << "\n"
         << "Temp folder:    " << os.GetTempPathA() << "\n"
         << "machine.ini:\n" << settings.str();
    Print(o, j, text.str());
    return EXIT_OK;
}

int RegExport(const Options& o, const std::string& key) {
    SelectMachine(o);
    std::string text = emu::RegistryStore((fs::path(emu::MachineFolder()) / "registry.db").string(),
                                          qor::platform::Active().Is64BitSystem())
                           .Export(key);
    if (text.empty()) throw Failure(EXIT_ENGINE_FAILED, "reg export: no key " + key);
    std::cout << text;
    return EXIT_OK;
}

int RegQuery(const Options& o, const std::string& key, const std::string& value) {
    SelectMachine(o);
    std::string text = emu::RegistryStore((fs::path(emu::MachineFolder()) / "registry.db").string(),
                                          qor::platform::Active().Is64BitSystem())
                           .Export(key);
    if (text.empty()) throw Failure(EXIT_ENGINE_FAILED, "reg query: no key " + key);
    // The key's own values: the lines after its header up to the next header.
    std::istringstream in(text);
    std::string line;
    bool first = true, inKey = false;
    json values = json::object();
    std::ostringstream out;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inKey = first;
            first = false;
            continue;
        }
        if (!inKey || line.empty()) continue;
        std::string name = line[0] == '@' ? "" : line.substr(1, line.find("\"=") - 1);
        std::string data = line.substr(line.find('=') + 1);
        if (!value.empty() && !qor::platform::Active().EqualIgnoringCase(name, value)) continue;
        values[name] = data;
        out << (name.empty() ? "@" : name) << " = " << data << "\n";
    }
    if (!value.empty() && values.empty())
        throw Failure(EXIT_ENGINE_FAILED, "reg query: no value " + value + " in " + key);
    Print(o, {{"key", key}, {"values", values}}, out.str());
    return EXIT_OK;
}

}  // namespace

std::string ToWindowsPath(const std::string& path) {
    if (LooksLikeWindowsPath(path)) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    std::string win = emu::WindowsPathOf(abs.lexically_normal().string());
    if (win.empty())
        throw Failure(EXIT_ENGINE_FAILED,
                      path + ": not reachable from the machine (no host drive); give a Windows path");
    return win;
}

int Main(int argc, char** argv) {
    CLI::App app{"qorsetup: install, inspect and uninstall setup scripts of display-driver packages "
                 "on an emulated Windows machine"};
    app.require_subcommand(1);
    Options o;
    app.add_option("--machine", o.machine, "Machine folder (default: $QOR_PREFIX, else ~/.local/share/qorparse/machine)");
    app.add_flag("--json", o.json, "Print data as JSON");
    app.set_version_flag("--version", std::string("qorsetup ") + QOR_VERSION);

    InstallOptions io;
    auto* install = app.add_subcommand("install", "Install a setup script");
    install->add_option("SCRIPT", io.script, "Setup script (host path, or Windows path)")->required();
    install->add_option("--name", io.name, "Script name naming the working files and the uninstall log")
        ->capture_default_str();
    install->add_option("--set", io.sets, "Installer variable VAR=VALUE (@VAR in the script)");
    install->add_option("--hardware-key", io.hardwareKey, "The adapter's hardware key text")
        ->each([&](const std::string&) { io.hardwareKeyGiven = true; });
    install->add_option("--component", io.components, "Install only this component (by ID)");
    install->add_flag("--new-record", io.newRecord, "Start a new uninstall record");
    install->add_flag("--no-wait", io.noWait, "Do not wait for the INF installer to finish");
    install->add_flag("--json", o.json, "Print data as JSON");

    auto addInstallOptions = [&](CLI::App* cmd) {
        cmd->add_option("SCRIPT", io.script, "Setup script (host path, or Windows path)")->required();
        cmd->add_option("--name", io.name, "Script name")->capture_default_str();
        cmd->add_option("--set", io.sets, "Installer variable VAR=VALUE (@VAR in the script)");
        cmd->add_option("--hardware-key", io.hardwareKey, "The adapter's hardware key text")
            ->each([&](const std::string&) { io.hardwareKeyGiven = true; });
        cmd->add_option("--component", io.components, "Install only this component (by ID)");
        cmd->add_flag("--new-record", io.newRecord, "Start a new uninstall record");
        cmd->add_flag("--json", o.json, "Print data as JSON");
    };
    auto* plan = app.add_subcommand("plan", "Show what an installation would change, on a scratch copy of the machine");
    addInstallOptions(plan);
    auto* verify = app.add_subcommand("verify", "Install and uninstall on a scratch copy; report what stays behind");
    addInstallOptions(verify);
    std::string checkScript;
    std::vector<std::string> checkSets;
    auto* check = app.add_subcommand("check", "Diagnose a setup script without running it");
    check->add_option("SCRIPT", checkScript, "Setup script (host path)")->required();
    check->add_option("--set", checkSets, "Installer variable the installer provides (VAR=VALUE)");
    check->add_flag("--json", o.json, "Print data as JSON");

    std::string logPath, record;
    bool uninstallNoWait = false;
    auto* uninstall = app.add_subcommand("uninstall", "Undo what an uninstall log recorded");
    uninstall->add_option("LOG", logPath, "Uninstall log (Windows or host path)")->required();
    uninstall->add_option("--record", record, "Only this install record (QOR_n)");
    uninstall->add_flag("--no-wait", uninstallNoWait, "Do not wait for the INF installer to finish");
    uninstall->add_flag("--json", o.json, "Print data as JSON");

    std::string compScript, compName = "VGA";
    std::vector<std::string> compSets;
    auto* components = app.add_subcommand("components", "Show the component tree of a script");
    components->add_option("SCRIPT", compScript, "Setup script")->required();
    components->add_option("--name", compName, "Script name")->capture_default_str();
    components->add_option("--set", compSets, "Installer variable VAR=VALUE");
    components->add_flag("--json", o.json, "Print data as JSON");

    std::string qScript, qSection, qKey, qName = "VGA";
    auto* query = app.add_subcommand("query", "Read a string of a script as the installer does");
    query->add_option("SCRIPT", qScript, "Setup script")->required();
    query->add_option("SECTION", qSection, "Section, for example [Strings]")->required();
    query->add_option("KEY", qKey, "Key (#name, AddComponent, GetNextItem, ... or empty)")->required();
    query->add_option("--name", qName, "Script name")->capture_default_str();
    query->add_flag("--json", o.json, "Print data as JSON");

    std::string infPath, hwid, infQuery;
    auto* inf = app.add_subcommand("inf", "Query a driver INF file");
    inf->add_option("INF", infPath, "Driver INF file")->required();
    inf->add_option("QUERY", infQuery, "Manufacturer, InstallSection, Services, DeviceDesc, or a key");
    inf->add_option("--hwid", hwid, "The adapter's hardware identifier (PCI\\VEN_...&DEV_...)");
    inf->add_flag("--json", o.json, "Print data as JSON");

    std::string tText, tOpen, tClose;
    int tIndex = 0;
    bool tKeep = false;
    auto* token = app.add_subcommand("token", "Take a bracketed token out of a text");
    token->add_option("TEXT", tText, "The text")->required();
    token->add_option("INDEX", tIndex, "Token number, from 0")->required();
    token->add_option("OPEN", tOpen, "Open mark")->required();
    token->add_option("CLOSE", tClose, "Close mark")->required();
    token->add_flag("--keep-rest", tKeep, "Also print the text that is left");
    token->add_flag("--json", o.json, "Print data as JSON");

    std::string sessionFile;
    auto* session = app.add_subcommand("session", "Run export calls from a file, one per line");
    session->add_option("FILE", sessionFile, "Session file ('-' for standard input)")->required();
    session->add_flag("--json", o.json, "Print data as JSON");

    auto* machine = app.add_subcommand("machine", "Manage the emulated machine");
    machine->require_subcommand(1);
    emu::MachineSettings settings;
    std::string os;
    bool is64 = false, is32 = false, noHost = false, force = false, multi = false;
    int depth = 0, ticks = -1;
    std::string flagsText;
    auto* init = machine->add_subcommand("init", "Make a fresh machine");
    init->add_option("--os", os, "System name (QOR_WinXP, QOR_Vista64, ...)");
    init->add_option("--os-flags", flagsText, "The flag word outright (0x900, ...)");
    init->add_flag("--64bit", is64, "A 64-bit system");
    init->add_flag("--32bit", is32, "A 32-bit system");
    init->add_flag("--multi-monitor", multi, "Monitor functions present");
    init->add_option("--colour-depth", depth, "Bits per pixel of the display");
    init->add_flag("--no-host-drive", noHost, "No drive Z: (a sandboxed machine)");
    init->add_option("--dialog-ticks", ticks, "Close dialogs after this many timer ticks");
    init->add_flag("--force", force, "Replace an existing machine");
    init->add_flag("--json", o.json, "Print data as JSON");
    auto* show = machine->add_subcommand("show", "Show the machine's settings and folders");
    show->add_flag("--json", o.json, "Print data as JSON");
    auto* restart = machine->add_subcommand("restart", "Restart: carry out what waits for a restart");
    auto* wait = machine->add_subcommand("wait", "Wait for the INF installer to finish");

    auto* reg = app.add_subcommand("reg", "Read the machine's registry");
    reg->require_subcommand(1);
    std::string regKey, regValue;
    auto* regExport = reg->add_subcommand("export", "Print keys as .reg text");
    regExport->add_option("KEY", regKey, "Key (HKLM\\Software\\Co or HKEY_LOCAL_MACHINE\\...); all when absent");
    auto* regQuery = reg->add_subcommand("query", "Print a key's values");
    regQuery->add_option("KEY", regKey, "Key")->required();
    regQuery->add_option("VALUE", regValue, "Only this value");
    regQuery->add_flag("--json", o.json, "Print data as JSON");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    try {
        if (*install) return Install(o, io);
        if (*plan) return Plan(o, io);
        if (*verify) return Verify(o, io);
        if (*check) return Check(o, checkScript, checkSets);
        if (*uninstall) return UninstallCommand(o, logPath, record, uninstallNoWait);
        if (*components) return Components(o, compScript, compName, compSets);
        if (*query) return Query(o, qScript, qSection, qKey, qName);
        if (*inf) return Inf(o, infPath, hwid, infQuery);
        if (*token) return Token(o, tText, tIndex, tOpen, tClose, tKeep);
        if (*session) {
            SelectMachine(o);
            return RunSession(sessionFile, o.json);
        }
        if (*init) {
            if (!os.empty()) settings.os = os;
            if (!flagsText.empty()) settings.osFlags = uint32_t(std::strtoul(flagsText.c_str(), nullptr, 0));
            if (is64) settings.is64Bit = true;
            if (is32) settings.is64Bit = false;
            if (multi) settings.multiMonitor = true;
            if (depth > 0) settings.colourDepth = depth;
            if (noHost) settings.hostDrive = false;
            if (ticks >= 0) settings.dialogTicks = ticks;
            return MachineInit(o, settings, force);
        }
        if (*show) return MachineShow(o);
        if (*restart) {
            SelectMachine(o);
            emu::WaitForInfInstaller();
            int n = emu::RunRestartQueue();
            std::cout << "Restarted: " << n << " pending operation" << (n == 1 ? "" : "s")
                      << " carried out\n";
            return EXIT_OK;
        }
        if (*wait) {
            SelectMachine(o);
            emu::WaitForInfInstaller();
            return EXIT_OK;
        }
        if (*regExport) return RegExport(o, regKey);
        if (*regQuery) return RegQuery(o, regKey, regValue);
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
