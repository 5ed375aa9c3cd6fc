#include "commands/component_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "engine.h"
#include "common/words.h"

namespace qorsetup {

using nlohmann::json;

void ReadChildren(Engine& e, Component& parent, int depth) {
    if (depth > 32) return;
    for (;;) {
        // The engine writes at most QOR_MAX_ANSWER_SIZE bytes into each buffer.
        std::vector<char> id(QOR_MAX_ANSWER_SIZE), sub(QOR_MAX_ANSWER_SIZE), name(QOR_MAX_ANSWER_SIZE),
            desc(QOR_MAX_ANSWER_SIZE), disp(64), sel(64), size(64);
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

namespace {

void CollectIds(const Component& c, std::vector<std::string>& ids) {
    for (const auto& k : c.children) {
        ids.push_back(k.id);
        CollectIds(k, ids);
    }
}

}  // namespace

std::vector<std::string> ComponentIds(const Component& root) {
    std::vector<std::string> ids;
    CollectIds(root, ids);
    return ids;
}

namespace {

// "; did you mean 2 (Control panel)?" for a word that is a component's name
// (letter case aside) or within two edits of its ID or name; empty for none.
std::string NearestComponent(const Component& root, const std::string& word) {
    const Component* best = nullptr;
    size_t distance = 3;
    std::vector<const Component*> all;
    std::vector<const Component*> todo{&root};
    while (!todo.empty()) {
        const Component* c = todo.back();
        todo.pop_back();
        for (const Component& child : c->children) {
            all.push_back(&child);
            todo.push_back(&child);
        }
    }
    for (const Component* c : all) {
        size_t d = std::min(EditDistance(word, c->id, true), EditDistance(word, c->name, true));
        if (d < distance && d < word.size()) distance = d, best = c;  // one edit of "9" is no slip for "1"
    }
    if (!best) return {};
    return "; did you mean " + best->id + (best->name.empty() ? std::string() : " (" + best->name + ")") + "?";
}

}  // namespace

void RequireComponents(Engine& e, const std::vector<std::string>& wanted) {
    if (wanted.empty()) return;
    e.PrepareINIHierarchyQuery();
    Component root;
    ReadChildren(e, root, 0);
    std::vector<std::string> ids = ComponentIds(root);
    for (const auto& id : wanted) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        // A component that this system's conditions leave out of the tree
        // still runs when asked for by its ID.
        std::vector<char> answer(QOR_MAX_ANSWER_SIZE);
        std::string i = id, key = "ID";
        if (e.GetINIComponentInfo(i.data(), key.data(), answer.data()) == 1) continue;
        std::string list = JoinNames(ids);
        throw Failure(EXIT_ENGINE_FAILED, "component " + id + " is not in the script" +
                                              (ids.empty() ? std::string(" (it has no components)")
                                                           : NearestComponent(root, id) + "; its components are: " + list));
    }
    e.PrepareINIHierarchyQuery();
}

}  // namespace qorsetup
