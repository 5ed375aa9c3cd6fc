#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "expr/fields.h"
#include "platform/emulated/machine.h"
#include "script/text.h"
#include "script/text_encoding.h"

namespace qorsetup {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReadScriptLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    qor::DecodeTextLines(text, lines);
    return lines;
}

bool PartMatches(const std::string& pattern, const std::string& part) {
    if (pattern == "*") return true;
    if (pattern.size() != part.size()) return false;
    for (size_t i = 0; i < part.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(pattern[i])) != std::tolower(static_cast<unsigned char>(part[i])))
            return false;
    return true;
}

}  // namespace

CopyTotal MeasureCopies(const std::string& scriptHostPath,
                        const std::vector<std::pair<std::string, std::string>>& variables,
                        const std::vector<std::string>& components) {
    std::vector<std::string> lines = ReadScriptLines(scriptHostPath);
    qor::VariableTable constants, vars;
    qor::BuildConstantTable(lines, constants);
    for (const auto& [name, value] : variables) {
        int i = vars.FindForward("@" + name);
        if (i >= 0)
            vars.SetValue(size_t(i), value);
        else
            vars.Append("@" + name, value);
    }
    std::map<std::string, std::vector<std::string>> sections;
    std::vector<std::string> order;
    std::string current;
    for (std::string& line : lines) {
        qor::SubstituteLine(line, constants);
        if (qor::IsSectionHeader(line, ' ')) {
            current = line;
            if (!sections.count(current)) order.push_back(current);
            sections[current];
            continue;
        }
        qor::SubstituteLine(line, vars);
        if (!current.empty() && !qor::IsBlankLine(line)) sections[current].push_back(line);
    }
    auto find = [&](std::string name) -> const std::vector<std::string>* {
        if (name.empty() || name.front() != '[') name = "[" + name;
        if (name.back() != ']') name += "]";
        auto it = sections.find(name);
        return it == sections.end() ? nullptr : &it->second;
    };

    CopyTotal total;
    std::set<std::string> seenFiles;
    auto measureItem = [&](std::string line) {
        if (qor::IsCommentLine(line) || line.find('@') != std::string::npos) return;
        std::string names = qor::NextField(line);
        std::string source = qor::NextField(line);
        std::string host = qor::platform::emulated::HostPath(source);
        if (host.empty()) return;
        qor::TrimChar(names, '"', qor::TRIM_BOTH);
        std::vector<std::string> list;
        for (std::string f = qor::NextField(names); !f.empty(); f = qor::NextField(names)) list.push_back(f);
        for (const std::string& raw : list) {
            std::string entry = qor::Trimmed(raw);
            std::vector<std::string> matched;
            if (entry.find('*') == std::string::npos) {
                matched.push_back(entry);
            } else {
                size_t dot = entry.find('.');
                std::string np = dot == std::string::npos ? "" : entry.substr(0, dot);
                std::string ep = dot == std::string::npos ? entry : entry.substr(dot + 1);
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(host, ec)) {
                    std::string n = e.path().filename().string();
                    size_t d = n.find('.');
                    if (d != std::string::npos && PartMatches(np, n.substr(0, d)) && PartMatches(ep, n.substr(d + 1)))
                        matched.push_back(n);
                }
            }
            for (const auto& name : matched) {
                std::string file = qor::platform::emulated::HostPath(source + "\\" + name);
                struct stat st {};
                if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                total.files += 1;
                total.bytes += uint64_t(st.st_size);
                seenFiles.insert(file);
            }
        }
    };
    std::set<std::string> walked;
    std::function<void(const std::string&, int)> walk = [&](const std::string& header, int depth) {
        const auto* s = find(header);
        if (!s || depth > 64 || !walked.insert(header).second) return;
        for (const auto& line : *s) {
            if (line.find('@') != std::string::npos || qor::IsCommentLine(line)) continue;
            std::string copy = line;
            std::string first = qor::NextField(copy);
            if (first == "CopyFile") {
                std::string value = qor::ValueOf(line);
                std::string name = qor::NextField(value);
                if (const auto* items = find(name.find('[') == std::string::npos ? "[" + name + "]" : name))
                    for (const auto& item : *items) measureItem(item);
            } else if (first == "AddComponent" && !components.empty()) {
                continue;
            } else if (qor::IsSectionHeader(first, '"')) {
                size_t a = first.find('['), b = first.find(']');
                if (a != std::string::npos && b != std::string::npos && b > a)
                    walk(first.substr(a, b - a + 1), depth + 1);
            }
        }
    };
    if (components.empty()) {
        walk("[Start]", 0);
        for (const auto& header : order)
            if (header == "[FileCopy]")
                for (const auto& item : sections[header]) measureItem(item);
    } else {
        // Component sections by their ID lines.
        for (const auto& header : order)
            for (const auto& line : sections[header]) {
                std::string t = line;
                qor::TrimBlanks(t, qor::TRIM_LEADING);
                size_t eq = t.find('=');
                if (t.rfind("ID", 0) != 0 || eq == std::string::npos) continue;
                std::string id = qor::Trimmed(t.substr(eq + 1));
                for (const auto& wanted : components)
                    if (wanted == id) walk(header, 0);
                break;
            }
    }
    return total;
}

ProgressBar::ProgressBar(const std::string& eventsFile, CopyTotal total)
    : events_(eventsFile), total_(total) {
    if (isatty(2) && total_.files > 0) thread_ = std::thread([this] { Run(); });
}

ProgressBar::~ProgressBar() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

void ProgressBar::Run() {
    std::ifstream in;
    uint64_t files = 0, bytes = 0;
    std::string line;
    while (!stop_) {
        if (!in.is_open()) in.open(events_);
        if (in.is_open()) {
            in.clear();
            while (std::getline(in, line)) {
                if (line.rfind("copy\t", 0) != 0) continue;
                size_t tab = line.rfind('\t');
                files += 1;
                bytes += std::strtoull(line.c_str() + tab + 1, nullptr, 10);
            }
        }
        uint64_t shownFiles = std::min(files, total_.files), shownBytes = std::min(bytes, total_.bytes);
        int width = 30;
        int filled = total_.bytes ? int(double(shownBytes) / double(total_.bytes) * width)
                                  : int(double(shownFiles) / double(total_.files) * width);
        std::fprintf(stderr, "\r[%s%s] %llu/%llu files, %llu/%llu bytes", std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), (unsigned long long)shownFiles,
                     (unsigned long long)total_.files, (unsigned long long)shownBytes,
                     (unsigned long long)total_.bytes);
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> EventTexts(const std::string& eventsFile, const std::string& kind) {
    std::vector<std::string> texts;
    std::ifstream in(eventsFile);
    std::string line, prefix = kind + "\t";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) texts.push_back(line.substr(prefix.size()));
    return texts;
}

std::vector<std::string> StartedPrograms(const std::string& eventsFile) {
    return EventTexts(eventsFile, "process");
}

std::vector<std::string> HostChanges(const std::string& eventsFile) {
    std::vector<std::string> changes;
    std::set<std::string> seen;
    for (std::string c : EventTexts(eventsFile, "host")) {
        size_t tab = c.find('\t');
        if (tab != std::string::npos) c[tab] = ' ';
        if (seen.insert(c).second) changes.push_back(std::move(c));
    }
    return changes;
}

std::vector<std::string> RefusedPrograms(const std::string& eventsFile) {
    std::vector<std::string> refused = EventTexts(eventsFile, "refused");
    for (auto& r : refused) {
        size_t tab = r.find('\t');
        if (tab != std::string::npos) r = r.substr(0, tab) + " (" + r.substr(tab + 1) + ")";
    }
    return refused;
}

}  // namespace qorsetup
