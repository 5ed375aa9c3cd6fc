// The clean-up step that ends a parse: the INF it writes, the program it
// starts, and the "SourcePath" setting on systems that need it.
#include <gtest/gtest.h>

#include "forwarding_services.h"
#include "frame/parser.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;
using qor::CSetupINIParser;
using qortest::Crlf;
using qortest::TestMachine;

// On Windows 98 the clean-up redirects the "SourcePath" value under this key to the work folder;
// on XP it leaves the value alone.
const char* const SETUP_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Setup";

// Records the programs started instead of starting them.
class RecordingStarts : public qortest::ForwardingServices {
public:
    // One captured ShellExecuteA call, its arguments kept as passed so that a test can compare
    // them exactly.
    struct Start {
        std::string file, parameters, directory;
        int show;
    };
    std::vector<Start> starts;
    intptr_t ShellExecuteA(const std::string& file, const std::string& parameters,
                           const std::string& directory, int show) override {
        starts.push_back({file, parameters, directory, show});
        // ShellExecute reports success with a value above 32, so 42 makes the caller believe that
        // the program started. As nothing really runs, the INF and the files it would delete stay
        // in place to be checked.
        return 42;
    }
};

TEST(RunInfCleanup, StartsTheInstallerFromTheSystemFolderOnNt) {
    TestMachine tm;  // Windows XP: flags 0x900
    tm.SetRegString(SETUP_KEY, "SourcePath", "D:\\I386");
    RecordingStarts shim;
    CSetupINIParser p;
    // The script name becomes part of the install section and of the working files' names: "VGA"
    // gives InfExecute_VGA and VGAsetup1.ini. The tests without this call get InfExecute_ and
    // setup1.ini.
    p.InitialiseParse("VGA");
    EXPECT_EQ(p.RunInfCleanup(), 1);

    ASSERT_EQ(shim.starts.size(), 1u);
    std::string system = tm.SystemFolder();
    // SystemFolder() ends in a backslash, but the start directory is expected without one.
    system.pop_back();
    EXPECT_EQ(shim.starts[0].file, system + "\\Rundll32.exe");
    EXPECT_EQ(shim.starts[0].directory, system);
    EXPECT_EQ(shim.starts[0].parameters,
              "setupapi.dll,InstallHinfSection InfExecute_VGA 0 " + p.script.workFolder + "\\test.inf");
    EXPECT_EQ(shim.starts[0].show, 0);
    EXPECT_EQ(tm.RegString(SETUP_KEY, "SourcePath"), "D:\\I386");

    // The INF deletes the four working files from one section.
    auto inf = tm.ReadFile(p.script.workFolder + "\\test.inf");
    ASSERT_TRUE(inf);
    // With no file left over from an uninstall, the working files take the first delete section,
    // File2.DEL. When such a file exists they move on to File3.DEL, as the last test shows.
    EXPECT_NE(inf->find("[InfExecute_VGA]\r\nDelFiles=File2.DEL\r\n\r\n[File2.DEL]\r\ntest.inf,,,1\r\n"
                        "VGAsetup1.ini,,,1\r\nVGAsetup2.ini,,,1\r\nVGAchecklog.txt,,,1\r\n\r\n[Strings]"),
              std::string::npos)
        << *inf;
}

// Also refuses to create the INF (its file or the one beside it).
class NoInf : public RecordingStarts {
public:
    std::unique_ptr<File> CreateFileA(const std::string& path, uint32_t access, uint32_t share,
                                      uint32_t disposition) override {
        // Matching part of the path also catches a temporary file whose name contains "test.inf".
        // Other files still reach the test machine.
        if (path.find("test.inf") != std::string::npos) {
            SetLastError(ERROR_DISK_FULL);
            return nullptr;
        }
        return RecordingStarts::CreateFileA(path, access, share, disposition);
    }
};

TEST(RunInfCleanup, AnInfThatCannotBeWrittenIsNotHandedOver) {
    TestMachine tm;
    NoInf shim;
    CSetupINIParser p;
    // The result is 1 even though no INF could be made, so only the empty list of starts shows
    // that the installer was skipped.
    EXPECT_EQ(p.RunInfCleanup(), 1);
    EXPECT_TRUE(shim.starts.empty());
    EXPECT_TRUE(tm.List(p.script.workFolder).empty());
}

TEST(RunInfCleanup, PointsSourcePathAtTheWorkFolderAndRestoresTheFirstValue) {
    qortest::Settings settings;
    settings.os = "QOR_Win98SE";
    TestMachine tm(settings);
    tm.SetRegString(SETUP_KEY, "SourcePath", "D:\\WIN98");
    {
        // The shim is declared before the parser, so it is destroyed after it and is still there
        // while the parser's destructor runs.
        RecordingStarts shim;
        CSetupINIParser p;
        p.RunInfCleanup();
        ASSERT_EQ(shim.starts.size(), 1u);
        std::string windows = tm.WindowsFolder();
        windows.pop_back();
        EXPECT_EQ(shim.starts[0].file, windows + "\\Rundll32.exe");
        EXPECT_EQ(shim.starts[0].parameters,
                  "setupapi.dll,InstallHinfSection InfExecute_ 0 " + p.script.workFolder + "\\test.inf");
        // The redirect holds as long as the parser lives.
        EXPECT_EQ(tm.RegString(SETUP_KEY, "SourcePath"), p.script.workFolder);

        // A second clean-up in the same load must not take our own work
        // folder for the value to restore.
        p.RunInfCleanup();
        // By the second call the registry already holds the work folder. Saving it again would
        // lose D:\WIN98, so the first saved value must stay.
        EXPECT_EQ(p.uninstall.savedSourcePath, "D:\\WIN98");
    }
    // Nothing in the block asks for the restore; it happens when the parser is destroyed at the
    // closing brace.
    EXPECT_EQ(tm.RegString(SETUP_KEY, "SourcePath"), "D:\\WIN98");
}


TEST(RunUninstall, AFileInUseEndsInTheDeleteListOfTheInf) {
    TestMachine tm;
    const std::string sys = "C:\\Windows\\system32";
    tm.WriteFile(sys + "\\VGAqorunist.ini",
                 Crlf({"", "[Start]", "\"[QOR_0]\"", "", "[QOR_0]", "DeleteFile=[QOR_0.DeleteFile]",
                       "DeleteReg=[QOR_0.DeleteReg]", "", "[QOR_0.DeleteFile]",
                       "\"" + sys + "\\drivers\\dispdrv.sys\"", "\"" + sys + "\\dispdrv.dll\"", "",
                       "[QOR_0.DeleteReg]", "\"HKLM\\Software\\Co\\Drv\",\"Version\""}));
    tm.WriteFile(sys + "\\drivers\\dispdrv.sys", "driver");
    tm.WriteFile(sys + "\\dispdrv.dll", "library");
    // The handle must stay alive until the end of the test, as it is what keeps dispdrv.dll from
    // being deleted.
    auto held = tm.HoldInUse(sys + "\\dispdrv.dll");
    ASSERT_TRUE(held);

    RecordingStarts shim;
    CSetupINIParser p;  // no parse: the script name is empty
    // A file in use does not fail the uninstall: the call still returns 1, and the parser
    // remembers the file for the clean-up. RunInfCleanup must therefore follow on the same object.
    EXPECT_EQ(p.RunUninstall(sys + "\\VGAqorunist.ini", "[Start]", nullptr, nullptr), 1);
    EXPECT_FALSE(tm.Exists(sys + "\\drivers\\dispdrv.sys"));
    EXPECT_EQ(p.expr.commandFilter, "All");
    EXPECT_TRUE(p.expr.replayActive);
    p.RunInfCleanup();

    const std::string& work = p.script.workFolder;
    // The sections list bare file names, and [DestinationDirs] supplies the folder for each:
    // File2.DEL covers dispdrv.dll in system32, File3.DEL the working files in the work folder.
    // dispdrv.sys is absent because it was already deleted directly.
    EXPECT_EQ(tm.ReadFile(work + "\\test.inf"),
              Crlf({"[Version]", "signature=\"$CHICAGO$\"", "", "[DestinationDirs]", "DefaultDestDir=11",
                    "File2.DEL=00,\"C:\\Windows\\system32\\\"", "File3.DEL=00,\"" + work + "\\\"", "",
                    "[SourceDisksNames]", "1=\"QOR Compatible VGA Driver Disk for Windows\",,", "",
                    "[SourceDisksFiles]", "dispdrv.dll=1", "test.inf=1", "setup1.ini=1", "setup2.ini=1",
                    "checklog.txt=1", "", "[Manufacturer]", "%Mfg%=MFG", "", "[MFG]", "", "[InfExecute_]",
                    "DelFiles=File2.DEL", "DelFiles=File3.DEL", "", "[File2.DEL]", "dispdrv.dll,,,1", "",
                    "[File3.DEL]", "test.inf,,,1", "setup1.ini,,,1", "setup2.ini,,,1", "checklog.txt,,,1", "",
                    "[Strings]", "Mfg=\"QOR\""}));
    ASSERT_EQ(shim.starts.size(), 1u);
    EXPECT_EQ(shim.starts[0].parameters, "setupapi.dll,InstallHinfSection InfExecute_ 0 " + work + "\\test.inf");
}

}  // namespace
