// The INF file that finishes copies and deletions of files in use.
#include <gtest/gtest.h>

#include "test_machine.h"
#include "uninstall/inf_writer.h"

namespace {

using qor::UninstallInfWriter;
using qortest::Crlf;
using qortest::TestMachine;

const char* const VERSION_LINE = "signature=\"$CHICAGO$\"";
const char* const DISK_LINE = "1=\"QOR Compatible VGA Driver Disk for Windows\",,";
const char* const STRINGS_LINE = "Mfg=\"QOR\"";

std::string Written(UninstallInfWriter& w, TestMachine& tm) {
    const std::string path = "C:\\Temp\\vga1F3\\test.inf";
    tm.MakeDirectory("C:\\Temp\\vga1F3");
    EXPECT_EQ(w.WriteInfFile(path), 1);
    return tm.ReadFile(path).value_or("<none>");
}

TEST(UninstallInfWriter, WritesTheDeferredDeletionsOfAnUninstall) {
    TestMachine tm;
    UninstallInfWriter w("InfExecute_");
    // Five files in two folders: the folder of each path picks its list section, so the four files
    // under vga1F3 share one.
    for (const char* path : {"C:\\Windows\\system32\\dispdrv.dll", "C:\\Temp\\vga1F3\\test.inf",
                             "C:\\Temp\\vga1F3\\setup1.ini", "C:\\Temp\\vga1F3\\setup2.ini",
                             "C:\\Temp\\vga1F3\\checklog.txt"})
        EXPECT_EQ(w.AddDeferredDelete(path), 1);
    // List sections are numbered from 2 in the order their folders first appear, and a deletion's
    // folder keeps its trailing backslash. The lists stand between the install section and
    // [Strings], which stays last.
    EXPECT_EQ(Written(w, tm),
              Crlf({"[Version]", VERSION_LINE, "", "[DestinationDirs]", "DefaultDestDir=11",
                    "File2.DEL=00,\"C:\\Windows\\system32\\\"", "File3.DEL=00,\"C:\\Temp\\vga1F3\\\"", "",
                    "[SourceDisksNames]", DISK_LINE, "", "[SourceDisksFiles]", "dispdrv.dll=1", "test.inf=1",
                    "setup1.ini=1", "setup2.ini=1", "checklog.txt=1", "", "[Manufacturer]", "%Mfg%=MFG", "",
                    "[MFG]", "", "[InfExecute_]", "DelFiles=File2.DEL", "DelFiles=File3.DEL", "",
                    "[File2.DEL]", "dispdrv.dll,,,1", "", "[File3.DEL]", "test.inf,,,1", "setup1.ini,,,1",
                    "setup2.ini,,,1", "checklog.txt,,,1", "", "[Strings]", STRINGS_LINE}));
}

TEST(UninstallInfWriter, AWriterWithNothingAddedWritesTheSkeleton) {
    TestMachine tm;
    UninstallInfWriter w("InfExecute_VGA");
    EXPECT_EQ(Written(w, tm),
              Crlf({"[Version]", VERSION_LINE, "", "[DestinationDirs]", "DefaultDestDir=11", "",
                    "[SourceDisksNames]", DISK_LINE, "", "[SourceDisksFiles]", "", "[Manufacturer]",
                    "%Mfg%=MFG", "", "[MFG]", "", "[InfExecute_VGA]", "", "[Strings]", STRINGS_LINE}));
    // A file that cannot be created: 0, and the content stays for a later write.
    EXPECT_EQ(w.WriteInfFile("C:\\No\\Such\\test.inf"), 0);
    // The eight fixed sections run from [Version] to [Strings]. File lists are kept apart from
    // them, so this number doesn't grow as files are added.
    EXPECT_EQ(w.MainSections().size(), 8u);
}

TEST(UninstallInfWriter, SectionsPerFolderAndKind) {
    UninstallInfWriter w("InfExecute_VGA");
    // A copy names its target folder separately, and only the file name is taken from the source
    // path.
    w.AddCopyInPlace("C:\\Temp\\vga2C4\\dispdrv.dll", "C:\\Windows\\system32");
    w.AddCopyInPlace("C:\\Temp\\vga2C4\\dispdrv.sys", "c:\\windows\\SYSTEM32");  // same folder, other case
    w.AddDeferredDelete("C:\\Windows\\system32\\old.dll");   // same folder with "\": a new section
    w.AddDeferredDelete("C:\\Windows\\system32\\old.dll");   // twice: stands twice
    w.AddDeferredDelete("C:a.dll");                          // no backslash: folder "C:"
    w.AddDeferredDelete("C:\\Drv,1\\x.sys");                 // a comma in the folder
    w.AddDeferredDelete("C:\\Drv,1\\y.sys");

    // Index 1 is [DestinationDirs]. Copy and delete lists share one running number, hence
    // File2.COPY and then File3.DEL. The second copy matches the first folder without regard to
    // case, so the first spelling is what gets written. Quotes keep the comma in "C:\\Drv,1\\"
    // inside the folder name.
    const auto& dirs = w.MainSections()[1].lines;
    EXPECT_EQ(dirs, (std::vector<std::string>{"DefaultDestDir=11", "File2.COPY=00,\"C:\\Windows\\system32\"",
                                              "File3.DEL=00,\"C:\\Windows\\system32\\\"", "File4.DEL=00,\"C:\"",
                                              "File5.DEL=00,\"C:\\Drv,1\\\""}));
    // Index 6 is the install section. Each copy adds a Copyfiles line, even for a list already
    // named, whereas DelFiles is written once per list: two copies give two lines, but deleting
    // old.dll twice gives one.
    EXPECT_EQ(w.MainSections()[6].lines,
              (std::vector<std::string>{"Copyfiles=File2.COPY", "Copyfiles=File2.COPY", "DelFiles=File3.DEL",
                                        "DelFiles=File4.DEL", "DelFiles=File5.DEL"}));
    const auto& lists = w.FileListSections();
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[0].lines, (std::vector<std::string>{"dispdrv.dll,,,4", "dispdrv.sys,,,4"}));
    EXPECT_EQ(lists[1].lines, (std::vector<std::string>{"old.dll,,,1", "old.dll,,,1"}));
    EXPECT_EQ(lists[2].lines, (std::vector<std::string>{"a.dll,,,1"}));
    EXPECT_EQ(lists[3].lines, (std::vector<std::string>{"x.sys,,,1", "y.sys,,,1"}));
    // Index 3 is [SourceDisksFiles]. Two copies and five deletions make seven, with the repeated
    // old.dll counted twice.
    EXPECT_EQ(w.MainSections()[3].lines.size(), 7u);  // one SourceDisksFiles line per file added
    // Finds the existing delete list despite the different case. The trailing backslash is part of
    // the folder text being matched.
    EXPECT_EQ(w.FileListSectionFor("C:\\WINDOWS\\system32\\", UninstallInfWriter::ListKind::Delete), "File3.DEL");
}

}  // namespace
