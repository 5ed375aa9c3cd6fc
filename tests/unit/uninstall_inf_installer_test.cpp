// The emulated machine's INF installer: the copy and delete lists of an
// install section, files in use queued for the next restart, and waiting.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/emulated/machine/restart_queue.h"
#include "platform/emulated/machine/machine.h"
#include "platform/emulated/programs/inf_installer.h"
#include "test_machine.h"

namespace {

namespace emu = qor::platform::emulated;
using qortest::Crlf;
using qortest::TestMachine;

const std::string WORK = "C:\\WINDOWS\\Temp\\vga1";

// An INF as the uninstall writer makes it: new files copied into Drv and
// system32, old ones deleted from Drv, and the INF's own folder cleaned.
std::string Inf() {
    return Crlf({"[Version]", "signature=\"$CHICAGO$\"", "", "[DestinationDirs]", "DefaultDestDir=11",
                 "File2.COPY=00,\"C:\\Drv\"", "File3.DEL=00,\"C:\\Drv\\\"",
                 "File4.DEL=00,\"" + WORK + "\\\"", "", "[SourceDisksNames]", "1=\"Disk\",,", "",
                 "[SourceDisksFiles]", "new.sys=1", "", "[Manufacturer]", "%Mfg%=MFG", "", "[MFG]", "",
                 "[InfExecute_VGA]", "Copyfiles=File2.COPY", "CopyFiles=File5.COPY", "DelFiles=File3.DEL",
                 "DelFiles=File4.DEL", "", "[File2.COPY]", "new.sys,,,4", "", "[File3.DEL]",
                 "old.sys,,,1", "gone.sys,,,1", "", "[File4.DEL]", "test.inf,,,1", "setup1.ini,,,1",
                 "", "[File5.COPY]", "new.dll,,,4", "", "[Strings]", "Mfg=\"QOR\""});
}

struct Fixture {
    TestMachine tm;
    Fixture() {
        tm.WriteFile(WORK + "\\test.inf", Inf());
        tm.WriteFile(WORK + "\\setup1.ini", "[Start]\r\n");
        tm.WriteFile(WORK + "\\new.sys", "new driver");
        tm.WriteFile(WORK + "\\new.dll", "new library");
        tm.WriteFile("C:\\Drv\\new.sys", "old driver");
        tm.WriteFile("C:\\Drv\\old.sys", "old");
    }
    bool Run() {
        bool started = emu::StartInfInstaller(
            "setupapi.dll,InstallHinfSection InfExecute_VGA 0 " + WORK + "\\test.inf", "C:\\WINDOWS\\system32");
        tm.WaitForInfInstaller();
        return started;
    }
};

TEST(InfInstaller, CarriesOutTheCopyAndDeleteListsOfTheSection) {
    Fixture f;
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.tm.ReadFile("C:\\Drv\\new.sys"), "new driver");
    EXPECT_FALSE(f.tm.Exists("C:\\Drv\\old.sys"));
    // DefaultDestDir=11 is the system folder.
    EXPECT_EQ(f.tm.ReadFile(f.tm.SystemFolder() + "new.dll"), "new library");
    // The INF removed itself and the working file; the copies' sources stay.
    EXPECT_FALSE(f.tm.Exists(WORK + "\\test.inf"));
    EXPECT_FALSE(f.tm.Exists(WORK + "\\setup1.ini"));
    EXPECT_TRUE(f.tm.Exists(WORK + "\\new.sys"));
    // Nothing was in use: a restart has nothing to do.
    EXPECT_EQ(emu::RunRestartQueue(), 0);
}

TEST(InfInstaller, WhatIsInUseWaitsForTheRestart) {
    Fixture f;
    {
        auto oldHeld = f.tm.HoldInUse("C:\\Drv\\old.sys");
        auto newHeld = f.tm.HoldInUse("C:\\Drv\\new.sys");
        ASSERT_TRUE(oldHeld && newHeld);
        ASSERT_TRUE(f.Run());
        EXPECT_EQ(f.tm.ReadFile("C:\\Drv\\new.sys"), "old driver");
        EXPECT_TRUE(f.tm.Exists("C:\\Drv\\old.sys"));
        EXPECT_FALSE(f.tm.Exists(WORK + "\\test.inf"));
        // Still held at "restart": both wait for the next one.
        EXPECT_EQ(emu::RunRestartQueue(), 0);
    }
    // The new file waits beside the old one, so it does not need the work
    // folder any more.
    f.tm.WriteFile(WORK + "\\new.sys", "changed later");
    EXPECT_EQ(emu::RunRestartQueue(), 2);
    EXPECT_FALSE(f.tm.Exists("C:\\Drv\\old.sys"));
    EXPECT_EQ(f.tm.ReadFile("C:\\Drv\\new.sys"), "new driver");
    EXPECT_EQ(f.tm.List("C:\\Drv"), std::vector<std::string>{"new.sys"});
    EXPECT_EQ(emu::RunRestartQueue(), 0);
}

TEST(InfInstaller, RefusesOtherCallsAndToleratesAMissingInf) {
    TestMachine tm;
    for (const char* parameters :
         {"shell32.dll,Control_RunDLL desk.cpl", "setupapi.dll,InstallHinfSection", "setupapi.dll,InstallHinfSection S 0",
          "setupapi.dll InstallHinfSection S 0 C:\\a.inf", ""})
        EXPECT_FALSE(emu::StartInfInstaller(parameters, "C:\\WINDOWS")) << parameters;
    // A missing INF starts an installer that does nothing.
    EXPECT_TRUE(emu::StartInfInstaller("setupapi.dll,InstallHinfSection S 132 C:\\none.inf", "C:\\WINDOWS"));
    tm.WaitForInfInstaller();
    EXPECT_EQ(emu::RunRestartQueue(), 0);
}

// The section the installer carries out for the name a call gives, on each
// system: the rule the tools ask (ChooseInstallSection) names the section
// whose files are copied. Each section of the INF copies a file of its own.
TEST(InfInstaller, CarriesOutTheSectionItsRuleChoosesOnEachSystem) {
    const struct Row {
        const char* os;
        std::vector<std::string> headers;  // as the INF writes them
        const char* named;                 // in the call
        int chosen;                        // index into headers; -1 for none
        bool utf16 = false;                // the INF saved as UTF-16, as many are
    } rows[] = {
        // NT: the x86 decoration, then NT, then the name; letter case aside.
        {"QOR_WinXP", {"Go", "Go.NT", "Go.NTx86"}, "Go", 2},
        {"QOR_Win2000", {"Go", "GO.nt"}, "go", 1},
        {"QOR_WinXP", {"Go"}, "GO", 0},
        {"QOR_WinXP", {" go.ntx86 ", "Go"}, "Go", 0},
        // A 64-bit system's Rundll32 for a 32-bit caller is a 32-bit program.
        {"QOR_Vista64", {"Go", "Go.NTamd64"}, "Go", 0},
        {"QOR_2008R2", {"Go.NTamd64", "Go.NTx86"}, "Go", 1},
        {"QOR_Vista64", {"Go.NTamd64"}, "Go", -1},
        // 95, 98 and ME know no decorations.
        {"QOR_Win98SE", {"Go.NTx86", "Go"}, "Go", 1},
        {"QOR_Win95", {"Go.NT"}, "Go", -1},
        {"QOR_WinME", {"Go.NT"}, "Go.NT", 0},
        {"QOR_WinXP", {"Other"}, "Go", -1},
        {"QOR_WinXP", {"Go", "Go.NTx86"}, "Go", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.os) + " " + row.named + (row.utf16 ? " UTF-16" : ""));
        TestMachine tm({row.os});
        tm.WriteFile("C:\\Out\\keep", "");  // the installer makes no destination folder
        std::vector<std::string> lines = {"[Version]", "signature=\"$CHICAGO$\"", "[DestinationDirs]",
                                          "DefaultDestDir=0,\"C:\\Out\""};
        for (size_t i = 0; i < row.headers.size(); ++i) {
            const std::string n = std::to_string(i);
            tm.WriteFile("C:\\Src\\" + n + ".txt", n);
            lines.insert(lines.end(), {"[" + row.headers[i] + "]", "CopyFiles=@" + n + ".txt"});
        }
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        if (row.utf16) {
            std::string wide = "\xFF\xFE";
            for (char c : text) wide += std::string(1, c) + '\0';
            text = wide;
        }
        tm.WriteFile("C:\\Src\\go.inf", text);
        ASSERT_TRUE(emu::StartInfInstaller(std::string("setupapi.dll,InstallHinfSection ") + row.named +
                                               " 132 go.inf", "C:\\Src"));
        tm.WaitForInfInstaller();
        for (size_t i = 0; i < row.headers.size(); ++i)
            EXPECT_EQ(tm.Exists("C:\\Out\\" + std::to_string(i) + ".txt"), int(i) == row.chosen) << i;
        const emu::InstallSectionChoice rule = emu::ChooseInstallSection(text, row.named, emu::FlagsOfSystemName(row.os));
        if (row.chosen < 0) {
            EXPECT_EQ(rule.name, "");
            EXPECT_EQ(rule.line, 0);
        } else {
            const std::string& header = row.headers[size_t(row.chosen)];
            EXPECT_EQ(rule.name, header.substr(header.find_first_not_of(' '), header.find_last_not_of(' ') -
                                                                                 header.find_first_not_of(' ') + 1));
            EXPECT_EQ(rule.line, 5 + 2 * row.chosen);
        }
    }
}

// ---- the restart queue's file --------------------------------------------------

std::string Slurp(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Spit(const std::string& host, const std::string& text) { std::ofstream(host, std::ios::binary) << text; }

// Files in C:\Held, each held by another process, and the queue lines that
// delete them, as any build queued them.
struct HeldFiles {
    std::vector<std::unique_ptr<qortest::InUse>> holds;
    std::string lines;
    HeldFiles(TestMachine& tm, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) {
            std::string path = "C:\\Held\\" + prefix + std::to_string(i) + "_with_a_longer_name.sys";
            tm.WriteFile(path, "held");
            holds.push_back(tm.HoldInUse(path));
            EXPECT_TRUE(holds.back()) << path;
            lines += "DELETE\t" + path + "\n";
        }
    }
};

// Runs a restart in a child process whose files may grow to limit bytes
// (none when 0): a write beyond it kills the child, as a kill in the middle
// of a rewrite would. Gives the exit code, or minus the signal that ended it.
int RestartInChild(rlim_t limit) {
    pid_t child = ::fork();
    if (child == 0) {
        if (limit != 0) {
            struct rlimit fileSize {};
            fileSize.rlim_cur = fileSize.rlim_max = limit;
            ::signal(SIGXFSZ, SIG_DFL);
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
        }
        emu::RunRestartQueue();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(RestartQueue, ARestartKilledWhileItRewritesTheQueueLeavesTheOldQueueWhole) {
    struct Case {
        rlim_t limit;
        bool killed;
    } cases[] = {{0, false}, {16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TestMachine tm;
        HeldFiles held(tm, "h", 12);
        tm.WriteFile("C:\\Free\\gone.sys", "free");
        // As an earlier build left it: the free file's line comes first.
        const std::string queue = tm.HostFolder() + "/restart_queue.txt";
        const std::string before = "DELETE\tC:\\Free\\gone.sys\n" + held.lines;
        Spit(queue, before);

        int result = RestartInChild(c.limit);
        // The free file went before the queue was rewritten.
        EXPECT_FALSE(tm.Exists("C:\\Free\\gone.sys"));
        if (c.killed) {
            EXPECT_EQ(result, -SIGXFSZ);
            EXPECT_EQ(Slurp(queue), before);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Slurp(queue), held.lines);
        }
        // Either way a later restart finds the held files still waiting; after
        // the kill it finds the free file's delete too, done already.
        EXPECT_EQ(emu::RunRestartQueue(), c.killed ? 1 : 0);
        EXPECT_EQ(Slurp(queue), held.lines);
        held.holds.clear();
        EXPECT_EQ(emu::RunRestartQueue(), 12);
        EXPECT_EQ(Slurp(queue), "");
    }
}

// An INF whose install section deletes the files HeldFiles(tm, prefix, count) holds.
std::string DeletingInf(int count, const std::string& prefix) {
    std::string text = Crlf({"[Version]", "signature=\"$CHICAGO$\"", "", "[DestinationDirs]",
                             "Held.DEL=00,\"C:\\Held\"", "", "[Go]", "DelFiles=Held.DEL", "", "[Held.DEL]"});
    for (int i = 0; i < count; ++i) text += Crlf({prefix + std::to_string(i) + "_with_a_longer_name.sys,,,1"});
    return text;
}

TEST(RestartQueue, InstallersQueueingTogetherWhileRestartsRewriteTheQueueLoseNothing) {
    TestMachine tm;
    constexpr int COUNT = 15;
    HeldFiles a(tm, "a", COUNT), b(tm, "b", COUNT);
    tm.WriteFile("C:\\a.inf", DeletingInf(COUNT, "a"));
    tm.WriteFile("C:\\b.inf", DeletingInf(COUNT, "b"));
    ASSERT_TRUE(emu::StartInfInstaller("setupapi.dll,InstallHinfSection Go 0 C:\\a.inf", "C:\\"));
    ASSERT_TRUE(emu::StartInfInstaller("setupapi.dll,InstallHinfSection Go 0 C:\\b.inf", "C:\\"));
    // Restarts while the installers append: each rewrites what it finds.
    for (int i = 0; i < 2 * COUNT; ++i) EXPECT_EQ(emu::RunRestartQueue(), 0);
    tm.WaitForInfInstaller();

    std::vector<std::string> queued;
    std::istringstream in(Slurp(tm.HostFolder() + "/restart_queue.txt"));
    for (std::string line; std::getline(in, line);) queued.push_back(line);
    std::vector<std::string> expected;
    for (const std::string* lines : {&a.lines, &b.lines}) {
        std::istringstream each(*lines);
        for (std::string line; std::getline(each, line);) expected.push_back(line);
    }
    std::sort(queued.begin(), queued.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(queued, expected);
}

TEST(RestartQueue, AnAppendAfterATornLineStartsALineOfItsOwn) {
    Fixture f;
    const std::string queue = f.tm.HostFolder() + "/restart_queue.txt";
    // A queue whose last append was cut short: its line has no end.
    Spit(queue, "DELETE\tC:\\Gone\\a.sys\nDELETE\tC:\\Gone\\b.sys");
    auto held = f.tm.HoldInUse("C:\\Drv\\old.sys");
    ASSERT_TRUE(held);
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(Slurp(queue), "DELETE\tC:\\Gone\\a.sys\nDELETE\tC:\\Gone\\b.sys\nDELETE\tC:\\Drv\\old.sys\n");
}

TEST(RestartQueue, LinksPlantedInTheMachineFolderAreNeverFollowed) {
    for (const char* planted : {"restart_queue.txt", "restart_queue.lock"}) {
        SCOPED_TRACE(planted);
        Fixture f;
        // The link points at a queue-like file outside the machine.
        const std::string outside = f.tm.HostFolder() + "_outside_" + planted;
        const std::string text = "DELETE\tC:\\Drv\\new.sys\n";
        Spit(outside, text);
        std::filesystem::create_symlink(outside, f.tm.HostFolder() + "/" + planted);
        auto held = f.tm.HoldInUse("C:\\Drv\\old.sys");
        ASSERT_TRUE(held);
        ASSERT_TRUE(f.Run());
        held.reset();
        emu::RunRestartQueue();
        // Neither read nor written through: its line was not carried out.
        EXPECT_EQ(Slurp(outside), text);
        EXPECT_EQ(f.tm.ReadFile("C:\\Drv\\new.sys"), "new driver");
        std::filesystem::remove(outside);
    }
}

}  // namespace
