#include "commands/installer_run.h"

#include <algorithm>
#include <iostream>

#include "cli.h"
#include "commands/component_tree.h"
#include "engine.h"
#include "common/words.h"

namespace qorsetup {

namespace {

// The IDs below parent, parents first; chosen receives those an installer
// selects by default.
void Collect(const Component& parent, bool parentChosen, std::vector<std::string>& all,
             std::vector<std::string>& chosen) {
    for (const Component& c : parent.children) {
        const bool selected = parentChosen && c.select != 0;
        all.push_back(c.id);
        if (selected) chosen.push_back(c.id);
        Collect(c, selected, all, chosen);
    }
}

}  // namespace

void RequireComponentChoice(const std::vector<std::string>& named, bool startOnly) {
    if (startOnly && !named.empty())
        throw Failure(EXIT_USAGE, "--start-only and --component contradict each other: --start-only runs no component");
}

ComponentsRun RunAsInstaller(Engine& e, const std::vector<std::string>& named, bool startOnly,
                             const std::string& keyword) {
    RequireComponentChoice(named, startOnly);
    ComponentsRun run;
    std::vector<std::string> all, chosen;
    if (!startOnly) {
        RequireComponents(e, named);
        e.PrepareINIHierarchyQuery();
        Component root;
        ReadChildren(e, root, 0);
        e.PrepareINIHierarchyQuery();
        Collect(root, true, all, chosen);
        if (!named.empty()) {
            // Those named, in the tree's order; one the tree leaves out here
            // (its conditions) still runs when named, last.
            chosen.clear();
            for (const std::string& id : all)
                if (std::find(named.begin(), named.end(), id) != named.end()) chosen.push_back(id);
            for (const std::string& id : named)
                if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) chosen.push_back(id);
        }
    }
    std::string k = keyword;
    const int started = k.empty() ? e.ExecuteINI() : e.ExecuteINICommand(k.data());
    if (started == 0) run.failedCalls.push_back(k.empty() ? "ExecuteINI()" : "ExecuteINICommand(" + k + ")");
    for (const std::string& id : chosen) {
        std::string i = id;
        int r = k.empty() ? e.ExecuteINIComponent(i.data()) : e.ExecuteINICommandInComponent(i.data(), k.data());
        if (r == 0) {
            std::cerr << "qorsetup: component " << id << " ran nothing\n";
            run.failedCalls.push_back((k.empty() ? "ExecuteINIComponent(" : "ExecuteINICommandInComponent(") + id +
                                      (k.empty() ? ")" : ", " + k + ")"));
        }
        run.ran.push_back(id);
    }
    for (const std::string& id : all)
        if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) run.leftOut.push_back(id);
    return run;
}

void AddComponentsReport(const ComponentsRun& run, nlohmann::json& j, std::ostringstream& text) {
    j["components_run"] = run.ran;
    j["components_left_out"] = run.leftOut;
    if (!run.ran.empty()) text << "Components run: " << JoinNames(run.ran) << "\n";
    if (!run.leftOut.empty()) text << "Components left out: " << JoinNames(run.leftOut) << "\n";
}

}  // namespace qorsetup
