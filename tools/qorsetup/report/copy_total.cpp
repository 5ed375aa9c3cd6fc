#include "report/copy_total.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "qortool/machine.h"
#include "qortool/rules.h"
#include "qortool/script_text.h"

namespace qorsetup {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReadScriptLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    qortool::DecodeScriptLines(text, lines);
    return lines;
}

}  // namespace

CopyTotal MeasureCopies(const std::string& scriptHostPath,
                        const std::vector<std::pair<std::string, std::string>>& variables,
                        const std::vector<std::string>& components) {
    std::vector<std::string> lines = ReadScriptLines(scriptHostPath);
    qortool::Substitution substitution(lines);
    for (const auto& [name, value] : variables) substitution.SetVariable(name, value);
    for (std::string& line : lines) substitution.ReplaceConstants(line);
    // The sections as the engine's table holds them: a name finds the first
    // section of that header, as the engine's lookup does.
    const qortool::ScriptSections script(lines);
    std::vector<std::vector<std::string>> sections(script.All().size());
    for (size_t i = 0; i < sections.size(); ++i)
        for (const qortool::ScriptLine& l : script.All()[i].lines) {
            std::string line(l.text);
            substitution.ReplaceVariables(line);
            if (!qortool::IsBlankLine(line)) sections[i].push_back(std::move(line));
        }
    auto find = [&](const std::string& name) -> const std::vector<std::string>* {
        long i = script.Find(name);
        return i < 0 ? nullptr : &sections[size_t(i)];
    };

    CopyTotal total;
    for (const qortool::ScriptSection& s : script.All())
        if (!total.sectionLines.count(s.header)) total.sectionLines[s.header] = *find(s.header);
    std::set<std::string> seenFiles;
    auto measureItem = [&](std::string line) {
        if (qortool::IsCommentLine(line) || line.find('@') != std::string::npos) return;
        std::string key = line;
        qortool::TrimLeadingBlanks(key);
        const CopyTotal before{total.files, total.bytes, {}, {}};
        std::string names = qortool::NextField(line);
        std::string source = qortool::NextField(line);
        std::string host = qortool::HostPath(source);
        if (host.empty()) return;
        qortool::StripQuotes(names);
        std::vector<std::string> list;
        for (std::string f = qortool::NextField(names); !f.empty(); f = qortool::NextField(names)) list.push_back(f);
        for (const std::string& raw : list) {
            std::string entry = qortool::Trimmed(raw);
            std::vector<std::string> matched;
            if (entry.find('*') == std::string::npos) {
                matched.push_back(entry);
            } else {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(host, ec)) {
                    std::string n = e.path().filename().string();
                    if (qortool::PatternMatches(entry, n)) matched.push_back(n);
                }
            }
            for (const auto& name : matched) {
                std::string file = qortool::HostPath(source + "\\" + name);
                struct stat st {};
                if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                total.files += 1;
                total.bytes += uint64_t(st.st_size);
                seenFiles.insert(file);
            }
        }
        total.byItem[key] = {total.files - before.files, total.bytes - before.bytes};
    };
    std::set<std::string> walked;
    std::function<void(const std::string&, int)> walk = [&](const std::string& header, int depth) {
        const auto* s = find(header);
        if (!s || depth > 64 || !walked.insert(header).second) return;
        for (const auto& line : *s) {
            if (line.find('@') != std::string::npos || qortool::IsCommentLine(line)) continue;
            std::string copy = line;
            std::string first = qortool::NextField(copy);
            if (first == "CopyFile") {
                std::string value = qortool::ValueOf(line);
                std::string name = qortool::NextField(value);
                if (const auto* items = find(name.find('[') == std::string::npos ? "[" + name + "]" : name))
                    for (const auto& item : *items) measureItem(item);
            } else if (first == "AddComponent" && !components.empty()) {
                continue;
            } else if (qortool::IsQuotedSectionHeader(first)) {
                size_t a = first.find('['), b = first.find(']');
                if (a != std::string::npos && b != std::string::npos && b > a)
                    walk(first.substr(a, b - a + 1), depth + 1);
            }
        }
    };
    if (components.empty()) {
        walk("[Start]", 0);
        // Every [FileCopy] section runs, not only the first.
        for (size_t i = 0; i < sections.size(); ++i)
            if (script.All()[i].header == "[FileCopy]")
                for (const auto& item : sections[i]) measureItem(item);
    } else {
        // Component sections by their ID lines.
        for (size_t i = 0; i < sections.size(); ++i)
            for (const auto& line : sections[i]) {
                std::string t = line;
                qortool::TrimLeadingBlanks(t);
                size_t eq = t.find('=');
                if (t.rfind("ID", 0) != 0 || eq == std::string::npos) continue;
                std::string id = qortool::Trimmed(t.substr(eq + 1));
                for (const auto& wanted : components)
                    if (wanted == id) walk(script.All()[i].header, 0);
                break;
            }
    }
    return total;
}

}  // namespace qorsetup
