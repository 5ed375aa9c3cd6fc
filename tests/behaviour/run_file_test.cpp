// CopyFile and DeleteFile items run through ExecuteINI.
#include "run_test_support.h"

namespace {

using runtest::Package;

std::string UninstallLogText(Package& pkg) {
    return pkg.tm.ReadFile(pkg.tm.SystemFolder() + "Dispqorunist.ini").value_or("");
}

TEST(RunCopyFile, CopiesResetsAttributesAndRecordsTheDestination) {
    Package pkg({"[Start]", "CopyFile=Files", "[Files]", "a.sys,C:\\Src,C:\\Dst",
                 "b.sys,C:\\Src,C:\\Dst,,,,,,,,No_Uninstall"});
    pkg.tm.WriteFile("C:\\Src\\a.sys", "new");
    pkg.tm.WriteFile("C:\\Src\\b.sys", "bee");
    pkg.tm.SetReadOnly("C:\\Src\\a.sys", true);
    pkg.Load();
    pkg.lib->ExecuteINI();
    EXPECT_EQ(pkg.tm.ReadFile("C:\\Dst\\a.sys"), "new");
    EXPECT_FALSE(pkg.tm.IsReadOnly("C:\\Dst\\a.sys"));
    EXPECT_EQ(pkg.tm.ReadFile("C:\\Dst\\b.sys"), "bee");

    pkg.lib->CloseINI();
    std::string log = UninstallLogText(pkg);
    EXPECT_NE(log.find("\"C:\\Dst\\a.sys\""), std::string::npos) << log;
    EXPECT_EQ(log.find("b.sys"), std::string::npos) << log;
}

TEST(RunCopyFile, ReplacesAReadOnlyDestination) {
    Package pkg({"[Start]", "CopyFile=Files", "[Files]", "a.sys,C:\\Src,C:\\Dst"});
    pkg.tm.WriteFile("C:\\Src\\a.sys", "new");
    pkg.tm.WriteFile("C:\\Dst\\a.sys", "old");
    pkg.tm.SetReadOnly("C:\\Dst\\a.sys", true);
    pkg.Load();
    pkg.lib->ExecuteINI();
    EXPECT_EQ(pkg.tm.ReadFile("C:\\Dst\\a.sys"), "new");
    EXPECT_FALSE(pkg.tm.IsReadOnly("C:\\Dst\\a.sys"));
}

TEST(RunCopyFile, CreatesAtMostTwoMissingFoldersAboveTheDestinationFolder) {
    struct Case {
        const char* destination;
        bool copies;
    } cases[] = {
        {"C:\\Base\\a", true},
        {"C:\\Base\\a\\b", true},
        {"C:\\Base\\a\\b\\c", true},
        {"C:\\Base\\a\\b\\c\\d", false},
    };
    for (const Case& c : cases) {
        Package pkg({"[Start]", "CopyFile=Files", "[Files]",
                     std::string("a.sys,C:\\Src,") + c.destination});
        pkg.tm.WriteFile("C:\\Src\\a.sys", "A");
        pkg.tm.MakeDirectory("C:\\Base");
        pkg.Load();
        pkg.lib->ExecuteINI();
        EXPECT_EQ(pkg.tm.Exists(std::string(c.destination) + "\\a.sys"), c.copies)
            << c.destination;
        // A copy that cannot be made leaves no folders behind either.
        EXPECT_EQ(pkg.tm.Exists("C:\\Base\\a"), c.copies) << c.destination;
    }
}

TEST(RunCopyFile, AnInUseDestinationGetsAWorkCopyThatTheInfInstallerPutsInPlace) {
    Package pkg({"[Start]", "CopyFile=Files", "[Files]", "a.sys,C:\\Src,C:\\Dst"});
    pkg.tm.WriteFile("C:\\Src\\a.sys", "new");
    pkg.tm.WriteFile("C:\\Dst\\a.sys", "old");
    pkg.Load();
    {
        auto held = pkg.tm.HoldInUse("C:\\Dst\\a.sys");
        ASSERT_TRUE(held);
        pkg.lib->ExecuteINI();
        EXPECT_EQ(pkg.tm.ReadFile("C:\\Dst\\a.sys"), "old");
        std::string work = pkg.WorkFolder();
        ASSERT_FALSE(work.empty());
        EXPECT_EQ(pkg.tm.ReadFile(work + "\\a.sys"), "new");
    }
    std::string work = pkg.WorkFolder();
    pkg.lib->CloseINI();
    std::string log = UninstallLogText(pkg);
    EXPECT_NE(log.find("\"C:\\Dst\\a.sys\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"" + work + "\\a.sys\""), std::string::npos) << log;
    pkg.tm.WaitForInfInstaller();
    EXPECT_EQ(pkg.tm.ReadFile("C:\\Dst\\a.sys"), "new");
}

TEST(RunCopyFile, APatternListIsExpandedInPlace) {
    Package pkg({"[Start]", "CopyFile=Files", "[Files]",
                 "\"first.txt,*.sys, *.inf,missing.dat\",C:\\Src,C:\\Dst"});
    for (const char* f : {"first.txt", "x.sys", "Y.SYS", "z.inf", "w.txt", "v.sysx"})
        pkg.tm.WriteFile(std::string("C:\\Src\\") + f, f);
    pkg.Load();
    pkg.lib->ExecuteINI();
    EXPECT_EQ(pkg.tm.List("C:\\Dst"),
              (std::vector<std::string>{"Y.SYS", "first.txt", "x.sys", "z.inf"}));
}

TEST(RunDeleteFile, DeletesRetriesReadOnlyFilesAndPrunesEmptiedFolders) {
    Package pkg({"[Start]", "DeleteFile=Del", "[Del]", "\"C:\\P\\Q\\x.dat\"", "C:\\R\\S\\ro.dat",
                 "C:\\U\\used.dat", "C:\\Missing\\none.dat"});
    pkg.tm.WriteFile("C:\\P\\Q\\x.dat", "x");
    pkg.tm.WriteFile("C:\\P\\other.txt", "o");
    pkg.tm.WriteFile("C:\\R\\S\\ro.dat", "r");
    pkg.tm.SetReadOnly("C:\\R\\S\\ro.dat", true);
    pkg.tm.WriteFile("C:\\U\\used.dat", "u");
    pkg.Load();
    auto held = pkg.tm.HoldInUse("C:\\U\\used.dat");
    ASSERT_TRUE(held);
    pkg.lib->ExecuteINI();
    EXPECT_FALSE(pkg.tm.Exists("C:\\P\\Q"));
    EXPECT_EQ(pkg.tm.List("C:\\P"), (std::vector<std::string>{"other.txt"}));
    EXPECT_FALSE(pkg.tm.Exists("C:\\R"));
    EXPECT_EQ(pkg.tm.ReadFile("C:\\U\\used.dat"), "u");
    EXPECT_TRUE(pkg.tm.IsDirectory("C:\\WINDOWS"));
}

}  // namespace
