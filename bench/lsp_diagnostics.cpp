// qorbench_lsp: how long `qorsetup lsp` takes from a change of a 10 000-line
// setup script to the diagnostics of that change (the target: within 100 ms),
// against `qorsetup check` of the same text as a file, measured in the same
// run. Usage: qorbench_lsp [QORSETUP] (default: qorsetup beside this program).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lsp_pipe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int LINES = 10000;
constexpr int CHANGES = 40;
constexpr double TARGET_MS = 100;

// A script of LINES lines as authors write them: constants, a [Start] of
// directives and calls, item sections of every command, and a few slips that
// check reports.
std::string Script() {
    std::string s = "[Constant]\nDRV=qordrv\nVER=1.0\n\n[Start]\n";
    int line = 5, section = 0;
    std::vector<std::string> bodies;
    while (line < LINES) {
        std::string name = "Part" + std::to_string(section);
        const int kind = section % 4;
        const char* keyword = kind == 0 ? "CopyFile" : kind == 1 ? "WriteReg" : kind == 2 ? "WriteProfile" : "Execute";
        s += std::string(keyword) + "=" + name + (section % 3 ? ",QOR_WinXP|QOR_Vista32" : "") + "\n";
        std::string body = "[" + name + "]\n";
        for (int i = 0; i < 30; ++i) {
            std::string n = std::to_string(i);
            if (kind == 0) body += "%DRV%" + n + ".dll,@SourceDir,@SystemDir,QOR_WinXP\n";
            if (kind == 1) body += "HKLM\\Software\\Qor\\" + name + ",Value" + n + ",DWORD," + n + "\n";
            if (kind == 2) body += "qor.ini,Settings,Key" + n + ",%VER%\n";
            if (kind == 3) body += "\"@SourceDir\\tool.exe /q " + n + "\",QOR_WinXP\n";
        }
        if (section % 10 == 0) body += "HKLM\\Software\\Qor,Flags,BINARY,\"0A,FF\"\n";  // a slip
        bodies.push_back(body);
        line += 32;
        ++section;
    }
    for (const auto& b : bodies) s += "\n" + b;
    return s;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Reads messages until one holds text; false after 60 s or when the
// server's output ends.
bool WaitFor(qortest::LspPipe& server, const std::string& text) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (const auto r = server.Read(until))
        if (r->framed && r->text.find(text) != std::string::npos) return true;
    return false;
}

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program =
        argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path() / "qorsetup").string();
    char pattern[] = "/tmp/qorbench-lsp-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string scratch = pattern, machine = scratch + "/machine", file = scratch + "/setup.ini";
    const std::string text = Script();
    std::ofstream(file, std::ios::binary) << text;
    const std::string uri = "file://" + file;

    std::vector<double> changes;
    {
        qortest::LspPipe server(program, machine);
        auto send = [&](const std::string& body) {
            if (!server.SendMessage(body)) std::exit(1);
        };
        send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})");
        if (!WaitFor(server, "\"id\":1")) return 1;
        send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + uri +
             R"(","languageId":"qorsetup","version":1,"text":")" + Escaped(text) + "\"}}}");
        if (!WaitFor(server, "publishDiagnostics")) return 1;
        // One character typed and taken back, in turns, in the middle of the script.
        for (int i = 0; i < CHANGES; ++i) {
            const int version = i + 2;
            const std::string edit = i % 2 ? "" : "x";
            const int end = i % 2 ? 1 : 0;
            auto start = Clock::now();
            send(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" + uri +
                 R"(","version":)" + std::to_string(version) +
                 R"(},"contentChanges":[{"range":{"start":{"line":5000,"character":0},"end":{"line":5000,"character":)" +
                 std::to_string(end) + R"(}},"text":")" + edit + "\"}]}}");
            if (!WaitFor(server, "\"version\":" + std::to_string(version) + "}")) return 1;
            changes.push_back(Milliseconds(start));
        }
        send(R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})");
        send(R"({"jsonrpc":"2.0","method":"exit"})");
        server.CloseInput();
        server.WaitExit();
    }
    // The same diagnostics from the command line, start of the process included.
    std::vector<double> checks;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        std::string cmd = "QOR_PREFIX='" + machine + "' '" + program + "' check '" + file + "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        checks.push_back(Milliseconds(start));
    }
    fs::remove_all(scratch);

    std::sort(changes.begin(), changes.end());
    std::sort(checks.begin(), checks.end());
    const double median = changes[changes.size() / 2], worst = changes.back();
    std::printf("diagnostics of a %d-line script (%zu bytes) after a change, %d changes:\n", LINES, text.size(), CHANGES);
    std::printf("  qorsetup lsp    median %7.1f ms   worst %7.1f ms\n", median, worst);
    std::printf("  qorsetup check  least  %7.1f ms   (a process per run, for scale)\n", checks.front());
    std::printf("  ratio lsp/check %.2f; target %.0f ms: %s\n", median / checks.front(), TARGET_MS,
                worst <= TARGET_MS ? "met" : median <= TARGET_MS ? "met by the median, not by the worst" : "missed");
    return 0;
}
