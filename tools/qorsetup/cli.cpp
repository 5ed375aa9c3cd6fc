#include "cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "commands/machine_checks.h"
#include "common/paths.h"
#include "engine.h"
#include "qortool/machine.h"

namespace qorsetup {

namespace fs = std::filesystem;

void SelectMachine(const Options& o) {
    if (!o.machine.empty()) {
        std::error_code ec;
        fs::path abs = fs::absolute(o.machine, ec);
        setenv("QOR_PREFIX", abs.string().c_str(), 1);
    }
    std::string folder = qortool::MachineFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (folder.empty() || access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        throw Failure(EXIT_ENGINE_FAILED,
                      "machine folder " + (folder.empty() ? o.machine : folder) +
                          " cannot be used: " + std::strerror(errno));
    qortool::UseMachine(folder);  // made with the default settings, or completed, on first use
    if (access((fs::path(folder) / "machine.ini").c_str(), R_OK) != 0)
        throw Failure(EXIT_ENGINE_FAILED, "machine folder " + folder + " holds no machine.ini and none can be made");
    RequireSoundSettings(qortool::MachineFolder());
    // Nothing runs on a registry that would lose or misread what it is given.
    std::string problem = qortool::RegistryProblem();
    if (!problem.empty()) throw Failure(EXIT_ENGINE_FAILED, problem);
}

std::string SystemFolder() { return qortool::SystemFolder(); }
std::string TempFolder() { return qortool::TempFolder(); }

void DropTemporary(Changes& c) {
    std::string temp = TempFolder();
    auto drop = [&](std::vector<std::string>& v) {
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const std::string& p) {
                                   return p.size() >= temp.size() &&
                                          qortool::SameName(p.substr(0, temp.size()), temp);
                               }),
                v.end());
    };
    drop(c.foldersMade);
    drop(c.foldersRemoved);
    drop(c.filesCreated);
    drop(c.filesReplaced);
    drop(c.filesDeleted);
}

Variables InstallerVariables(const std::vector<std::string>& sets, const std::string& script) {
    Variables vars;
    std::set<std::string> given;
    for (const auto& s : sets) {
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure(EXIT_USAGE, "--set " + s + ": expected VAR=VALUE");
        vars.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        given.insert(vars.back().first);
    }
    const std::pair<std::string, std::string> known[] = {{"SourceDir", FolderOf(script)},
                                                         {"WindowsDir", qortool::WindowsFolder()},
                                                         {"SystemDir", qortool::SystemFolder()}};
    for (auto it = std::rbegin(known); it != std::rend(known); ++it)
        if (!given.count(it->first)) vars.insert(vars.begin(), *it);
    return vars;
}

// ParseINI and the installer variables, as an installer starts.
void LoadScript(Engine& e, const std::string& script, const std::string& given, const std::string& name,
                bool newRecord, const Variables& vars) {
    if (e.ParseINI(const_cast<char*>(script.c_str()), newRecord ? 1 : 0, const_cast<char*>(name.c_str())) != 1)
        throw Failure(EXIT_ENGINE_FAILED, given + ": the engine could not load the script");
    for (const auto& [n, v] : vars) e.UpdateINIVariable(const_cast<char*>(n.c_str()), const_cast<char*>(v.c_str()));
}

}  // namespace qorsetup
