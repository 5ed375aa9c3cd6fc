#include "report/snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "qortool/machine.h"
#include "report/reg_value.h"

namespace qorsetup {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == Lower(suffix);
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == Lower(prefix);
}

std::string ReadWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The .reg text of the whole registry into key -> values.
void ParseRegistry(const std::string& text,
                   std::map<std::string, std::map<std::string, std::string>>& out) {
    std::istringstream in(text);
    std::string line, key;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            out[key];
            continue;
        }
        if (key.empty() || line.empty()) continue;
        std::string name;
        size_t eq;
        if (line[0] == '@') {
            name = "@";
            eq = 1;
        } else if (line[0] == '"') {
            size_t i = 1;
            while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
            name = line.substr(1, i - 1);
            eq = i + 1;
        } else {
            continue;
        }
        if (eq < line.size() && line[eq] == '=') out[key][name] = line.substr(eq + 1);
    }
}

// Profile file text into section -> key -> value (first of each wins).
std::map<std::string, std::map<std::string, std::string>> ParseProfile(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line, section;
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty()) continue;
        std::string k = trim(line.substr(0, eq));
        out[section].emplace(k, trim(line.substr(eq + 1)));
    }
    return out;
}

// Adds the folders and files beneath the drive's root to s. Links are not
// followed, so the walk stays inside the drive; a folder that another
// drive maps (a longer mapping, by which the machine names it) is that
// drive's, and left to its own walk.
void WalkDrive(const qortool::Drive& drive, Snapshot& s) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(drive.hostRoot, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (it->is_symlink(ec)) {
            it.disable_recursion_pending();
            continue;
        }
        std::string win = qortool::WindowsPathOf(p.string());
        if (win.empty() || std::toupper(static_cast<unsigned char>(win[0])) != drive.letter) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec)) {
            s.folders.insert(win);
            continue;
        }
        struct stat st {};
        if (stat(p.c_str(), &st) != 0) continue;
        FileState f;
        f.size = uint64_t(st.st_size);
        f.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // A FIFO named like a profile would block the reader for good.
        if (S_ISREG(st.st_mode) && EndsWithNoCase(win, ".ini") && f.size < (8u << 20))
            f.content = ReadWhole(p);
        s.files.emplace(win, std::move(f));
    }
}

}  // namespace

Snapshot TakeSnapshot() {
    Snapshot s;
    for (const qortool::Drive& drive : qortool::Drives()) {
        if (drive.hostFolder)
            s.notCompared.push_back(std::string(1, drive.letter) + ":");
        else
            WalkDrive(drive, s);
    }
    // A registry that cannot be read is no empty one: comparing with it would
    // report every key of the machine as made or removed.
    std::string text = qortool::ExportRegistry("", true);
    if (text.empty()) throw Failure(EXIT_ENGINE_FAILED, "cannot read the machine's registry " + qortool::RegistryFile());
    ParseRegistry(text, s.registry);
    return s;
}

bool Changes::Empty() const {
    return foldersMade.empty() && foldersRemoved.empty() && filesCreated.empty() &&
           filesReplaced.empty() && filesDeleted.empty() && keysMade.empty() &&
           keysRemoved.empty() && valuesWritten.empty() && valuesRemoved.empty() &&
           profileEntries.empty();
}

Changes Compare(const Snapshot& before, const Snapshot& after, const std::string& tempFolder) {
    Changes c;
    // A drive left out of either snapshot was compared in neither.
    c.notCompared = before.notCompared;
    for (const auto& d : after.notCompared)
        if (std::find(c.notCompared.begin(), c.notCompared.end(), d) == c.notCompared.end()) c.notCompared.push_back(d);
    for (const auto& f : after.folders)
        if (!before.folders.count(f)) c.foldersMade.push_back(f);
    for (const auto& f : before.folders)
        if (!after.folders.count(f)) c.foldersRemoved.push_back(f);
    for (const auto& [path, state] : after.files) {
        auto old = before.files.find(path);
        bool profile = EndsWithNoCase(path, ".ini") && !StartsWithNoCase(path, tempFolder) &&
                       !EndsWithNoCase(path, "qorunist.ini");
        if (old == before.files.end()) {
            c.filesCreated.push_back(path);
        } else if (old->second.size != state.size || old->second.mtimeNs != state.mtimeNs) {
            c.filesReplaced.push_back(path);
        } else {
            continue;
        }
        if (!profile) continue;
        auto was = ParseProfile(old == before.files.end() ? std::string() : old->second.content);
        auto now = ParseProfile(state.content);
        for (const auto& [section, keys] : now)
            for (const auto& [key, value] : keys) {
                auto s = was.find(section);
                if (s == was.end() || !s->second.count(key) || s->second.at(key) != value)
                    c.profileEntries.push_back({path, section, key, value});
            }
    }
    for (const auto& [path, state] : before.files)
        if (!after.files.count(path)) c.filesDeleted.push_back(path);
    for (const auto& [key, values] : after.registry) {
        auto old = before.registry.find(key);
        if (old == before.registry.end()) c.keysMade.push_back(key);
        for (const auto& [name, value] : values) {
            if (old != before.registry.end()) {
                auto v = old->second.find(name);
                if (v != old->second.end() && v->second == value) continue;
            }
            c.valuesWritten.push_back({key, name, value});
        }
    }
    for (const auto& [key, values] : before.registry) {
        auto now = after.registry.find(key);
        if (now == after.registry.end()) c.keysRemoved.push_back(key);
        for (const auto& [name, value] : values)
            if (now == after.registry.end() || !now->second.count(name))
                c.valuesRemoved.push_back({key, name, value});
    }
    return c;
}

nlohmann::json ToJson(const Changes& c) {
    using nlohmann::json;
    auto reg = [](const std::vector<RegChange>& v) {
        json a = json::array();
        for (const auto& r : v) {
            json typed = RegValueJson(r.value);
            a.push_back({{"key", r.key}, {"name", r.name}, {"value", r.value}, {"type", typed["type"]},
                         {"data", typed["data"]}});
        }
        return a;
    };
    json profile = json::array();
    for (const auto& p : c.profileEntries)
        profile.push_back({{"file", p.file}, {"section", p.section}, {"key", p.key}, {"value", p.value}});
    return {{"folders_made", c.foldersMade},   {"folders_removed", c.foldersRemoved},
            {"files_created", c.filesCreated}, {"files_replaced", c.filesReplaced},
            {"files_deleted", c.filesDeleted}, {"keys_made", c.keysMade},
            {"keys_removed", c.keysRemoved},   {"values_written", reg(c.valuesWritten)},
            {"values_removed", reg(c.valuesRemoved)}, {"profile_entries", profile},
            {"not_compared", c.notCompared}};
}

std::string ToText(const Changes& c) {
    std::ostringstream out;
    auto list = [&](const char* heading, const std::vector<std::string>& items) {
        if (items.empty()) return;
        out << heading << ":\n";
        for (const auto& i : items) out << "  " << i << "\n";
    };
    list("Folders made", c.foldersMade);
    list("Files created", c.filesCreated);
    list("Files replaced", c.filesReplaced);
    list("Files deleted", c.filesDeleted);
    list("Folders removed", c.foldersRemoved);
    list("Registry keys made", c.keysMade);
    if (!c.valuesWritten.empty()) {
        out << "Registry values written:\n";
        for (const auto& r : c.valuesWritten)
            out << "  [" << r.key << "] " << (r.name == "@" ? "@" : "\"" + r.name + "\"") << "="
                << r.value << "\n";
    }
    if (!c.valuesRemoved.empty()) {
        out << "Registry values removed:\n";
        for (const auto& r : c.valuesRemoved) out << "  [" << r.key << "] \"" << r.name << "\"\n";
    }
    list("Registry keys removed", c.keysRemoved);
    if (!c.profileEntries.empty()) {
        out << "Profile entries:\n";
        for (const auto& p : c.profileEntries)
            out << "  " << p.file << " [" << p.section << "] " << p.key << "=" << p.value << "\n";
    }
    return out.str();
}

std::string NotComparedText(const Changes& c) {
    std::string text;
    for (const auto& drive : c.notCompared) text += "not compared: drive " + drive + " (host folder)\n";
    return text;
}

}  // namespace qorsetup
