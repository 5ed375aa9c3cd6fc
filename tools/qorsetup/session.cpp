// Session files: one export call per line, the way to script a whole
// installer dialogue. A line is the export's name and its arguments:
//   ParseINI "Z:\pkg\setup.ini" 1 VGA
//   GetINIString "[Strings]" Title
// Texts may be quoted ("" stands for one quote inside quotes); NULL passes a
// null pointer; output buffers are not written, in/out buffers take their
// starting text. Lines starting with # are comments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "engine.h"

namespace qorsetup {

namespace {

struct Token {
    std::string text;
    bool null = false;
};

// Splits a line into tokens; false with a message when a quote is not closed.
bool Tokenise(const std::string& line, std::vector<Token>& out, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        Token t;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        t.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                t.text += line[i++];
            }
            if (!closed) {
                error = "a quote is not closed";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t.text += line[i++];
            t.null = t.text == "NULL";
        }
        out.push_back(std::move(t));
    }
    return true;
}

// Argument kinds: T text in, I integer, O output buffer, U in/out buffer.
const std::map<std::string, std::string>& Signatures() {
    static const std::map<std::string, std::string> s = {
        {"ParseINI", "TIT"},
        {"UpdateINIVariable", "TT"},
        {"GetINIString", "TTO"},
        {"GetINFInstallSection", "TTO"},
        {"GetINIDataFromFileName", "TTO"},
        {"GetINIStringToken", "UOITTI"},
        {"ExecuteINI", ""},
        {"GetINIComponent", "UUUUOOO"},
        {"ExecuteINIComponent", "T"},
        {"GetINIComponentInfo", "TTO"},
        {"CloseINI", ""},
        {"GetINFData", "TTTO"},
        {"SetParserData", "TT"},
        {"Uninstall", "TT"},
        {"WriteRegUninstallString", "TTT"},
        {"WriteINICommand", "TTTT"},
        {"GetINIHierarchyItemValue", "TTUU"},
        {"PrepareINIHierarchyQuery", ""},
        {"GetINIHierarchyItemInfo", "TTO"},
        {"RunSetup", ""},
        {"ExecuteINICommand", "T"},
        {"ExecuteINICommandInComponent", "TT"},
        {"GetISExecuteCommand", "OO"},
        {"TerminateINI", ""},
        {"Launch64ProcbyBatchEx", "TI"},
    };
    return s;
}

// Output buffers hold the longest answer any export writes.
constexpr size_t BUFFER_SIZE = QOR_MAX_ANSWER_SIZE;

struct Call {
    std::string name;
    std::vector<std::vector<char>> buffers;  // one per argument
    std::vector<long> numbers;
    std::vector<bool> nulls;
};

char* Arg(Call& c, size_t i) { return c.nulls[i] ? nullptr : c.buffers[i].data(); }

int Invoke(Engine& e, Call& c) {
    auto T = [&](size_t i) { return Arg(c, i); };
    auto N = [&](size_t i) { return int(c.numbers[i]); };
    const std::string& n = c.name;
    if (n == "ParseINI") return e.ParseINI(T(0), N(1), T(2));
    if (n == "UpdateINIVariable") return e.UpdateINIVariable(T(0), T(1));
    if (n == "GetINIString") return e.GetINIString(T(0), T(1), T(2));
    if (n == "GetINFInstallSection") return e.GetINFInstallSection(T(0), T(1), T(2));
    if (n == "GetINIDataFromFileName") return e.GetINIDataFromFileName(T(0), T(1), T(2));
    if (n == "GetINIStringToken") return e.GetINIStringToken(T(0), T(1), N(2), T(3), T(4), N(5));
    if (n == "ExecuteINI") return e.ExecuteINI();
    if (n == "GetINIComponent") return e.GetINIComponent(T(0), T(1), T(2), T(3), T(4), T(5), T(6));
    if (n == "ExecuteINIComponent") return e.ExecuteINIComponent(T(0));
    if (n == "GetINIComponentInfo") return e.GetINIComponentInfo(T(0), T(1), T(2));
    if (n == "CloseINI") return e.CloseINI();
    if (n == "GetINFData") return e.GetINFData(T(0), T(1), T(2), T(3));
    if (n == "SetParserData") return e.SetParserData(T(0), T(1));
    if (n == "Uninstall") return e.Uninstall(T(0), T(1));
    if (n == "WriteRegUninstallString") return e.WriteRegUninstallString(T(0), T(1), T(2));
    if (n == "WriteINICommand") return e.WriteINICommand(T(0), T(1), T(2), T(3));
    if (n == "GetINIHierarchyItemValue") return e.GetINIHierarchyItemValue(T(0), T(1), T(2), T(3));
    if (n == "PrepareINIHierarchyQuery") return e.PrepareINIHierarchyQuery();
    if (n == "GetINIHierarchyItemInfo") return e.GetINIHierarchyItemInfo(T(0), T(1), T(2));
    if (n == "RunSetup") return e.RunSetup();
    if (n == "ExecuteINICommand") return e.ExecuteINICommand(T(0));
    if (n == "ExecuteINICommandInComponent") return e.ExecuteINICommandInComponent(T(0), T(1));
    if (n == "GetISExecuteCommand") return e.GetISExecuteCommand(T(0), T(1));
    if (n == "TerminateINI") return e.TerminateINI();
    if (n == "Launch64ProcbyBatchEx") return e.Launch64ProcbyBatchEx(T(0), N(1));
    return 0;
}

}  // namespace

int RunSession(const std::string& file, bool json) {
    std::ifstream in;
    std::istream* input = &std::cin;
    if (file != "-") {
        in.open(file);
        if (!in) throw Failure(EXIT_ENGINE_FAILED, file + ": cannot open the session file");
        input = &in;
    }
    // Check every line before the first call, so a malformed file changes nothing.
    std::vector<std::pair<int, Call>> calls;
    std::string line;
    int number = 0;
    while (std::getline(*input, line)) {
        ++number;
        std::vector<Token> tokens;
        std::string error;
        if (!Tokenise(line, tokens, error))
            throw Failure(EXIT_USAGE, file + ":" + std::to_string(number) + ": " + error);
        if (tokens.empty() || tokens[0].text[0] == '#') continue;
        auto sig = Signatures().find(tokens[0].text);
        if (sig == Signatures().end())
            throw Failure(EXIT_USAGE, file + ":" + std::to_string(number) + ": unknown export '" +
                                          tokens[0].text + "'");
        const std::string& kinds = sig->second;
        size_t inputs = 0;
        for (char k : kinds) inputs += k != 'O';
        if (tokens.size() - 1 != inputs)
            throw Failure(EXIT_USAGE, file + ":" + std::to_string(number) + ": " + tokens[0].text +
                                          " takes " + std::to_string(inputs) + " argument" +
                                          (inputs == 1 ? "" : "s") + ", got " +
                                          std::to_string(tokens.size() - 1));
        Call c;
        c.name = tokens[0].text;
        size_t t = 1;
        for (char k : kinds) {
            std::vector<char> buffer(BUFFER_SIZE, 0);
            long value = 0;
            bool null = false;
            if (k != 'O') {
                const Token& tok = tokens[t++];
                if (k == 'I') {
                    char* end = nullptr;
                    value = std::strtol(tok.text.c_str(), &end, 0);
                    if (tok.text.empty() || *end)
                        throw Failure(EXIT_USAGE, file + ":" + std::to_string(number) + ": '" +
                                                      tok.text + "' is not a number");
                } else {
                    null = tok.null;
                    if (tok.text.size() + 1 > BUFFER_SIZE / 2) buffer.resize(tok.text.size() * 2 + 1);
                    std::copy(tok.text.begin(), tok.text.end(), buffer.begin());
                }
            }
            c.buffers.push_back(std::move(buffer));
            c.numbers.push_back(value);
            c.nulls.push_back(null);
        }
        calls.emplace_back(number, std::move(c));
    }

    // With --json, what started programs print goes to standard error.
    int savedStdout = -1;
    if (json) {
        std::cout.flush();
        savedStdout = dup(1);
        if (savedStdout >= 0) dup2(2, 1);
    }
    Engine engine;
    nlohmann::json results = nlohmann::json::array();
    for (auto& [lineNumber, c] : calls) {
        int result = Invoke(engine, c);
        const std::string& kinds = Signatures().at(c.name);
        nlohmann::json answers = nlohmann::json::array();
        std::ostringstream text;
        text << c.name << " = " << result << "\n";
        for (size_t i = 0; i < kinds.size(); ++i) {
            if (kinds[i] != 'O' && kinds[i] != 'U') continue;
            std::string answer = c.nulls[i] ? std::string() : std::string(c.buffers[i].data());
            answers.push_back(answer);
            text << "  [" << i + 1 << "] " << answer << "\n";
        }
        if (json)
            results.push_back({{"line", lineNumber}, {"call", c.name}, {"result", result}, {"answers", answers}});
        else
            std::cout << text.str() << std::flush;
    }
    engine.Unload();
    if (savedStdout >= 0) {
        std::fflush(stdout);
        dup2(savedStdout, 1);
        close(savedStdout);
    }
    if (json) std::cout << nlohmann::json{{"version", 1}, {"calls", results}}.dump(2) << "\n";
    return EXIT_OK;
}

}  // namespace qorsetup
