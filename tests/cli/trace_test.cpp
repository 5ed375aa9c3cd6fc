// qorsetup --trace: each script line the engine met, with why it ran or not,
// on the line numbers of the author's file.
#include "cli_fixture.h"

namespace {

using namespace clitest;

TEST_F(Cli, TraceSaysWhyEachLineRanOrNot) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(root_ + "/pkg/setup.ini",
          "; a package\r\n"
          "[Constant]\r\n"
          "Dst=C:\\Dst\r\n"
          "[Start]\r\n"
          "WriteReg=Keys,QOR_Win98\r\n"   // 5
          "CopyFile=Files\r\n"            // 6
          "\r\n"
          "[Sub],,,,FALSE\r\n"            // 8
          "Execute=Run\r\n"               // 9
          "[Files]\r\n"
          "\r\n"
          "a.sys,@SourceDir,%Dst%\r\n"    // 12
          "; a comment is no line the engine acts on\r\n"
          "missing.sys,@SourceDir,%Dst%\r\n"  // 14
          "[Keys]\r\n"
          "HKLM\\Software\\T,V,STRING,x\r\n"
          "[Run]\r\n"
          "\"@SourceDir\\tool.exe\",,,,,,ISExec\r\n");  // 18
    Write(root_ + "/pkg/a.sys", "A");
    std::string trace = root_ + "/trace.txt";
    Outcome r = Qor("install " + Quote(root_ + "/pkg/setup.ini") + " --trace-file " + Quote(trace));
    ASSERT_EQ(r.code, 1) << r.err;  // missing.sys was not copied
    std::string t = Slurp(trace);
    for (const char* expected : {
             "setup.ini:5: skipped: QOR_Win98 is false on QOR_WinXP",
             "setup.ini:6: ran: the items of [Files]",
             "setup.ini:12: ran",
             "setup.ini:14: failed: ERROR_FILE_NOT_FOUND (2)",
             "setup.ini:8: skipped: the switch FALSE is false",
             "setup.ini:9: ran: the items of [Run]",
             "setup.ini:18: skipped: ISExec: handed to the installer",
         })
        EXPECT_NE(t.find(expected), std::string::npos) << "missing: " << expected << "\n" << t;
    EXPECT_EQ(t.find(":13:"), std::string::npos) << t;  // the comment
    EXPECT_EQ(r.err.find("setup.ini:"), std::string::npos) << "--trace-file keeps the trace off standard error";

    Outcome u = Qor("uninstall 'C:\\WINDOWS\\system32\\VGAqorunist.ini' --trace");
    ASSERT_EQ(u.code, 0) << u.err;
    EXPECT_NE(u.err.find("VGAqorunist.ini:"), std::string::npos) << u.err;
    EXPECT_NE(u.err.find(": ran  (\"C:\\Dst\\a.sys\")"), std::string::npos) << u.err;
}

TEST_F(Cli, TraceNamesTheCommandFilterAndCommandIsChecked) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(root_ + "/pkg/setup.ini",
          "[Start]\r\nWriteReg=Keys\r\nCopyFile=Files\r\n[Keys]\r\nHKLM\\Software\\T,V,STRING,x\r\n"
          "[Files]\r\na.sys,@SourceDir,C:\\Dst\r\n");
    Write(root_ + "/pkg/a.sys", "A");
    Outcome r = Qor("install " + Quote(root_ + "/pkg/setup.ini") + " --command CopyFile --trace");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("setup.ini:5: skipped: the command filter is CopyFile"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("setup.ini:7: ran"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(Host("Dst/a.sys")));
    Outcome wrong = Qor("install " + Quote(root_ + "/pkg/setup.ini") + " --command copyfile");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.err.find("did you mean CopyFile?"), std::string::npos) << wrong.err;
}

}  // namespace
