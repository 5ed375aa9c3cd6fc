// An installation recorded in the uninstall log and undone by Uninstall,
// through the C API on a fresh machine: the log's text, the replay by record,
// files in use left to the INF installer and the machine's restart, and the
// clean-up that ends every parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_machine.h"

namespace {

using qortest::Crlf;
using qortest::Library;
using qortest::TestMachine;

char* Arg(const std::string& s) { return const_cast<char*>(s.c_str()); }

const std::string SYS = "C:\\Windows\\system32";
const std::string LOG = SYS + "\\VGAqorunist.ini";
const std::string DRIVER = SYS + "\\drivers\\dispdrv.sys";
const std::string LIBRARY = SYS + "\\dispdrv.dll";
const std::string KEY = "HKLM\\Software\\Co\\Drv";

// The log of a first installation that copied the two files and wrote the
// one value below.
const std::string FIRST_LOG =
    Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]",
          "DeleteReg=[QOR_0.DeleteReg]", "", "[QOR_0.DeleteFile]", "\"" + DRIVER + "\"", "\"" + LIBRARY + "\"",
          "", "[QOR_0.DeleteReg]", "\"" + KEY + "\",\"Version\""});

// The names in the temporary folder that are folders holding file.
std::vector<std::string> WorkFoldersWith(TestMachine& tm, const std::string& file) {
    std::vector<std::string> out;
    for (const auto& n : tm.List(tm.TempFolder()))
        if (tm.IsDirectory(tm.TempFolder() + n) && tm.Exists(tm.TempFolder() + n + "\\" + file))
            out.push_back(tm.TempFolder() + n);
    return out;
}

struct Machine {
    TestMachine tm;
    Machine() {
        tm.WriteFile("C:\\Pkg\\dispdrv.sys", "driver");
        tm.WriteFile("C:\\Pkg\\dispdrv.dll", "library");
        tm.WriteFile("C:\\Pkg\\setup.ini",
                     Crlf({"[Start]", "CopyFile=Drivers", "CopyFile=Libraries", "WriteReg=Values", "[Drivers]",
                           "dispdrv.sys,C:\\Pkg," + SYS + "\\drivers", "[Libraries]", "dispdrv.dll,C:\\Pkg," + SYS,
                           "[Values]", KEY + ",Version,STRING,1.0"}));
    }
    // Installs the package and closes the parse; the INF installer has run
    // when this returns.
    void Install(int newRecord = 1, const char* script = "C:\\Pkg\\setup.ini") {
        Library lib;
        ASSERT_EQ(lib.ParseINI(Arg(script), newRecord, Arg("VGA")), 1);
        EXPECT_EQ(lib.ExecuteINI(), 1);
        EXPECT_EQ(lib.CloseINI(), 1);
        tm.WaitForInfInstaller();
        lib.Unload();
    }
    // Uninstalls in a fresh load, as an uninstaller does.
    int Uninstall(const std::string& record = "", const std::string& log = LOG) {
        Library lib;
        int result = lib.Uninstall(Arg(log), Arg(record));
        tm.WaitForInfInstaller();
        lib.Unload();
        return result;
    }
};

TEST(UninstallRoundTrip, TheLogRecordsTheInstallationAndUninstallUndoesIt) {
    Machine m;
    m.Install();
    EXPECT_EQ(m.tm.ReadFile(LOG), FIRST_LOG);
    EXPECT_EQ(m.tm.RegString(KEY, "Version"), "1.0");
    // The INF installer removed the parse's working files.
    EXPECT_TRUE(WorkFoldersWith(m.tm, "VGAchecklog.txt").empty());
    EXPECT_TRUE(WorkFoldersWith(m.tm, "VGAsetup1.ini").empty());
    EXPECT_TRUE(WorkFoldersWith(m.tm, "test.inf").empty());

    // Replaying a log the library wrote itself succeeds (its empty last
    // entries are no records).
    EXPECT_EQ(m.Uninstall(), 1);
    EXPECT_FALSE(m.tm.Exists(DRIVER));
    EXPECT_FALSE(m.tm.Exists(LIBRARY));
    // "drivers" holds more than the package's file on every Windows, so it stays.
    EXPECT_TRUE(m.tm.IsDirectory(SYS + "\\drivers"));
    EXPECT_TRUE(m.tm.IsDirectory(SYS));
    EXPECT_FALSE(m.tm.RegString(KEY, "Version"));
    EXPECT_FALSE(m.tm.KeyExists("HKLM\\Software\\Co"));
    EXPECT_TRUE(m.tm.KeyExists("HKLM\\Software"));
    EXPECT_TRUE(WorkFoldersWith(m.tm, "test.inf").empty());
    // The replay does not change the log itself.
    EXPECT_EQ(m.tm.ReadFile(LOG), FIRST_LOG);
}

TEST(UninstallRoundTrip, AFileInUseIsDeletedAtTheNextRestart) {
    Machine m;
    m.Install();
    {
        auto held = m.tm.HoldInUse(LIBRARY);
        ASSERT_TRUE(held);
        EXPECT_EQ(m.Uninstall(), 1);
        EXPECT_FALSE(m.tm.Exists(DRIVER));
        EXPECT_TRUE(m.tm.Exists(LIBRARY));
        EXPECT_FALSE(m.tm.RegString(KEY, "Version"));
    }
    // The machine's next restart replaces it (where this support can restart one).
    if (std::optional<int> restarted = m.tm.Restart()) {
        EXPECT_EQ(*restarted, 1);
        EXPECT_FALSE(m.tm.Exists(LIBRARY));
    }
}

TEST(UninstallRoundTrip, AnInstallationIntoAnExistingRecord) {
    // A second installation does not add a record: with the flag 1 the last
    // one is emptied (with its kind sections) and filled again, with 0 the
    // new entries join it.
    struct Case {
        int flag;
        std::string text;
    } cases[] = {
        {1, Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]", "",
                  "[QOR_0.DeleteFile]", "\"C:\\Other\\b.dll\"", "", "[QOR_0.DeleteReg]"})},
        {0, Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]",
                  "DeleteReg=[QOR_0.DeleteReg]", "", "[QOR_0.DeleteFile]", "\"" + DRIVER + "\"",
                  "\"" + LIBRARY + "\"", "\"C:\\Other\\b.dll\"", "", "[QOR_0.DeleteReg]",
                  "\"" + KEY + "\",\"Version\""})},
    };
    for (const Case& c : cases) {
        Machine m;
        m.Install();
        m.tm.WriteFile("C:\\Pkg\\b.dll", "b");
        m.tm.WriteFile("C:\\Pkg\\second.ini", Crlf({"[Start]", "CopyFile=Files", "[Files]", "b.dll,C:\\Pkg,C:\\Other"}));
        m.Install(c.flag, "C:\\Pkg\\second.ini");
        EXPECT_EQ(m.tm.ReadFile(LOG), c.text) << "flag " << c.flag;
    }
}

TEST(UninstallRoundTrip, RecordsAreChosenByTheirExactName) {
    const std::string log =
        Crlf({"[Start]", "\"[QOR_0]\"", "\"[QOR_1]\"", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]", "[QOR_1]",
              "DeleteFile=[QOR_1.DeleteFile]", "[QOR_0.DeleteFile]", "\"C:\\A\\zero.txt\"", "[QOR_1.DeleteFile]",
              "\"C:\\B\\one.txt\""});
    std::string startUpper = log;
    startUpper.replace(startUpper.find("[Start]"), 7, "[START]");
    struct Case {
        const char* what;
        std::string log;
        const char* record;
        int result;
        bool zeroStays, oneStays;
    } cases[] = {
        {"every record", log, "", 1, false, false},
        {"QOR_1 only", log, "QOR_1", 1, true, false},
        {"qor_1 matches no line", log, "qor_1", 1, true, true},
        {"no [Start] of that spelling", startUpper, "", 0, true, true},
    };
    for (const Case& c : cases) {
        Machine m;
        m.tm.WriteFile("C:\\Logs\\log.ini", c.log);
        m.tm.WriteFile("C:\\A\\zero.txt", "0");
        m.tm.WriteFile("C:\\B\\one.txt", "1");
        EXPECT_EQ(m.Uninstall(c.record, "C:\\Logs\\log.ini"), c.result) << c.what;
        EXPECT_EQ(m.tm.Exists("C:\\A\\zero.txt"), c.zeroStays) << c.what;
        EXPECT_EQ(m.tm.Exists("C:\\B\\one.txt"), c.oneStays) << c.what;
    }
}

TEST(UninstallRoundTrip, AMissingRecordSectionGivesZeroButTheRestIsReplayed) {
    Machine m;
    m.tm.WriteFile("C:\\Logs\\log.ini", Crlf({"[Start]", "\"[QOR_0]\"", "\"[QOR_9]\"", "[QOR_0]",
                                               "DeleteFile=[QOR_0.DeleteFile]", "Execute=[QOR_0.Execute]",
                                               "[QOR_0.DeleteFile]", "\"C:\\A\\zero.txt\""}));
    m.tm.WriteFile("C:\\A\\zero.txt", "0");
    EXPECT_EQ(m.Uninstall("", "C:\\Logs\\log.ini"), 0);
    EXPECT_FALSE(m.tm.Exists("C:\\A\\zero.txt"));
    // No log at all: nothing to replay, and the clean-up still runs.
    EXPECT_EQ(m.Uninstall("", "C:\\Missing\\log.ini"), 0);
    EXPECT_TRUE(WorkFoldersWith(m.tm, "test.inf").empty());
}

TEST(UninstallRoundTrip, UninstallAfterCloseAndTerminateWithoutClean) {
    Machine m;
    Library lib;
    ASSERT_EQ(lib.ParseINI(Arg("C:\\Pkg\\setup.ini"), 1, Arg("VGA")), 1);
    lib.ExecuteINI();
    EXPECT_EQ(lib.TerminateINI(), 1);
    m.tm.WaitForInfInstaller();
    // TerminateINI ends the parse without the clean-up: the working files stay.
    auto work = WorkFoldersWith(m.tm, "VGAchecklog.txt");
    ASSERT_EQ(work.size(), 1u);
    EXPECT_FALSE(m.tm.Exists(work[0] + "\\test.inf"));
    EXPECT_EQ(m.tm.ReadFile(LOG), FIRST_LOG);

    // The same load can still uninstall; closing then writes the replayed
    // log back unchanged.
    EXPECT_EQ(lib.Uninstall(Arg(LOG), Arg("")), 1);
    EXPECT_FALSE(m.tm.Exists(DRIVER));
    EXPECT_EQ(lib.CloseINI(), 1);
    m.tm.WaitForInfInstaller();
    EXPECT_EQ(m.tm.ReadFile(LOG), FIRST_LOG);
    // And again after the close, with everything already gone.
    EXPECT_EQ(lib.Uninstall(Arg(LOG), Arg("")), 1);
    EXPECT_EQ(lib.CloseINI(), 1);
    m.tm.WaitForInfInstaller();
    lib.Unload();
}

}  // namespace
