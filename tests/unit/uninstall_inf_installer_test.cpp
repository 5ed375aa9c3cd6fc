// The emulated machine's INF installer: the copy and delete lists of an
// install section, files in use queued for the next restart, and waiting.
#include <gtest/gtest.h>

#include "platform/emulated/inf_installer.h"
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

}  // namespace
