// Query and installer-variable costs on a large script.
//
//   10 000 GetINIString calls on a script of 100 000 lines, against the same
//   calls on a script of 1 000 lines: a ratio near 1 means a query costs the
//   same whatever the script's size.
//
//   200 UpdateINIVariable calls on the 100 000-line script, against 200 plain
//   rewrites of the same text into a file: the ratio is what the rebuild costs
//   beyond writing the second working copy.
//
// Runs on a throwaway emulated machine; prints the figures and the ratios.
#include <ftw.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/parser.h"
#include "platform/emulated/machine.h"
#include "platform/platform.h"
#include "script/text_file.h"

namespace {

using Clock = std::chrono::steady_clock;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A script of about `lines` lines: a Startup table, a [Start] list, and
// sections of twenty keys, some of them using installer variables.
std::vector<std::string> MakeScript(int lines) {
    std::vector<std::string> out = {"[Startup]", "#Ver=1.0", "#Ver=2.0,QOR_WinXP", "[Start]"};
    for (int i = 0; i < 50; ++i) out.push_back("AddComponent=Sec" + std::to_string(i));
    for (int s = 0; int(out.size()) < lines; ++s) {
        out.push_back("[Sec" + std::to_string(s) + "]");
        out.push_back("ID=" + std::to_string(s));
        out.push_back("Name=Component " + std::to_string(s));
        out.push_back("Path=@Dir" + std::to_string(s % 100) + "\\bin");
        for (int k = 0; k < 16; ++k)
            out.push_back("Key" + std::to_string(k) + "=value " + std::to_string(s * 16 + k));
        out.push_back("AddIcon=Icon" + std::to_string(s));
    }
    return out;
}

bool WriteScript(const std::string& path, const std::vector<std::string>& lines) {
    qor::TextFile file;
    if (!file.Create(path)) return false;
    for (const auto& l : lines) file.Write(l + "\r\n");
    return file.Close();
}

// 10 000 queries of the kinds an installer asks, each logged as the export
// logs it.
double TimeQueries(qor::CSetupINIParser& parser, int sections) {
    auto start = Clock::now();
    std::string answer;
    for (int i = 0; i < 10000; ++i) {
        std::string section = "Sec" + std::to_string((i * 7919) % sections);
        std::string key;
        switch (i % 5) {
        case 0: key = "Name"; break;
        case 1: key = "Key" + std::to_string(i % 16); break;
        case 2: key = "#Ver"; break;
        case 3: key = "AddIcon"; break;
        default: key = "Ke"; break;  // no such key: the section's lines by prefix
        }
        answer.assign(1024, ' ');
        int result = parser.GetString(section, key, answer);
        std::string message = "GetINIString(" + section + "," + key + ") = " + answer;
        parser.WriteCheckLog(message.c_str(), "GetINIString()",
                             result ? qor::LOG_STATUS_OK : qor::LOG_STATUS_ERROR);
        if (i % 1000 == 999) parser.PrepareHierarchyQuery();
    }
    return SecondsSince(start);
}

int SectionsOf(const std::vector<std::string>& lines) {
    int n = 0;
    for (const auto& l : lines) n += l.rfind("[Sec", 0) == 0;
    return n;
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/qorbench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const std::string machine = folderTemplate;
    namespace emu = qor::platform::emulated;
    if (!emu::InitMachine(machine, emu::MachineSettings{})) return 1;
    emu::UseMachine(machine);

    const auto small = MakeScript(1000);
    const auto large = MakeScript(100000);
    if (!WriteScript("C:\\small.ini", small) || !WriteScript("C:\\large.ini", large)) return 1;

    double querySmall = 0, queryLarge = 0, update = 0, rewrite = 0;
    {
        qor::CSetupINIParser parser;
        if (!parser.ParseINI("C:\\small.ini", 0, "Small")) return 1;
        querySmall = TimeQueries(parser, SectionsOf(small));
        parser.FinaliseParse();
    }
    {
        qor::CSetupINIParser parser;
        if (!parser.ParseINI("C:\\large.ini", 0, "Large")) return 1;
        queryLarge = TimeQueries(parser, SectionsOf(large));

        auto start = Clock::now();
        for (int i = 0; i < 200; ++i)
            parser.UpdateINIVariable("Dir" + std::to_string(i % 100), "C:\\Value" + std::to_string(i));
        update = SecondsSince(start);

        // Baseline: the second working copy's text written 200 times.
        start = Clock::now();
        for (int i = 0; i < 200; ++i) WriteScript(parser.workFolder + "\\baseline.ini", parser.firstCopyLines);
        rewrite = SecondsSince(start);
        qor::platform::Active().DeleteFileA(parser.workFolder + "\\baseline.ini");
        parser.FinaliseParse();
    }

    std::printf("GetINIString x10000, %zu-line script:   %8.3f s\n", small.size(), querySmall);
    std::printf("GetINIString x10000, %zu-line script: %8.3f s  (ratio %.2f)\n", large.size(),
                queryLarge, queryLarge / querySmall);
    std::printf("UpdateINIVariable x200, %zu lines:    %8.3f s\n", large.size(), update);
    std::printf("plain rewrite x200 of the same text:     %8.3f s  (ratio %.2f)\n", rewrite,
                update / rewrite);

    ::nftw(machine.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
