// Uninstall-log costs at two sizes: a log of 10 000 and one of 100 000
// entries is loaded (the record scan and the section list), gets as many new
// entries plus as many duplicates (the duplicate test), and is written back;
// then a new installation empties the big record (the clearing walk). A ratio
// near 10 between the two sizes means the work is linear in the entries.
//
// Runs on a throwaway emulated machine; prints the figures and the ratios.
#include <ftw.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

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

// A log of many records in its start section and `entries` DeleteFile
// entries in the last one.
bool WriteLog(const std::string& path, int entries) {
    qor::TextFile file;
    if (!file.Create(path)) return false;
    const int records = entries / 100;
    file.Write("\r\n[Start]\r\n");
    for (int r = 0; r < records; ++r) file.Write("\"[QOR_" + std::to_string(r) + "]\"\r\n");
    for (int r = 0; r < records; ++r) {
        std::string name = "QOR_" + std::to_string(r);
        file.Write("\r\n[" + name + "]\r\nDeleteFile=[" + name + ".DeleteFile]\r\n\r\n[" + name +
                   ".DeleteFile]\r\n");
        for (int e = 0; e < 100; ++e)
            file.Write("\"C:\\Drv\\r" + std::to_string(r) + "\\file" + std::to_string(e) + ".dll\"\r\n");
    }
    return file.Close();
}

struct Figures {
    double load = 0, add = 0, write = 0, clear = 0;
    double Total() const { return load + add + write + clear; }
};

Figures Measure(int entries) {
    Figures f;
    const std::string log = "C:\\WINDOWS\\system32\\Benchqorunist.ini";
    if (!WriteLog(log, entries)) return f;
    {
        qor::CSetupINIParser parser;
        parser.InitialiseParse("Bench");
        auto start = Clock::now();
        parser.OpenUninstallRecord(0);
        f.load = SecondsSince(start);

        start = Clock::now();
        for (int i = 0; i < entries; ++i)
            parser.AddUninstallEntry("QORUNINSTLOG", "DeleteFile", "C:\\New\\file" + std::to_string(i) + ".dll",
                                     nullptr, 1);
        for (int i = 0; i < entries; ++i)
            parser.AddUninstallEntry("QORUNINSTLOG", "DeleteFile", "  C:\\New\\file" + std::to_string(i) + ".dll",
                                     nullptr, 1);
        f.add = SecondsSince(start);

        start = Clock::now();
        parser.FinaliseParse();
        f.write = SecondsSince(start);
    }
    {
        // The next installation with the flag 1 empties the record that now
        // holds all the new entries.
        qor::CSetupINIParser parser;
        parser.InitialiseParse("Bench");
        auto start = Clock::now();
        parser.OpenUninstallRecord(1);
        f.clear = SecondsSince(start);
        parser.FinaliseParse();
    }
    qor::platform::Active().DeleteFileA(log);
    return f;
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/qorbench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const std::string machine = folderTemplate;
    namespace emu = qor::platform::emulated;
    if (!emu::InitMachine(machine, emu::MachineSettings{})) return 1;
    emu::UseMachine(machine);

    Measure(10000);  // warm-up
    Figures small = Measure(10000);
    Figures large = Measure(100000);

    std::printf("%-38s %10s %10s %7s\n", "uninstall log", "10k", "100k", "ratio");
    auto row = [](const char* what, double a, double b) {
        std::printf("%-38s %9.4fs %9.4fs %7.2f\n", what, a, b, a > 0 ? b / a : 0.0);
    };
    row("load (read, scan records)", small.load, large.load);
    row("add n new + n duplicate entries", small.add, large.add);
    row("write back", small.write, large.write);
    row("reload with flag 1 (empty the record)", small.clear, large.clear);
    row("total", small.Total(), large.Total());

    ::nftw(machine.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
