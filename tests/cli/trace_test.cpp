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

namespace {

using namespace clitest;

// A registry batch that the disk refuses at its commit: its WriteReg lines
// had run, and the values are gone. Each one lost is listed under "Not done"
// and its line's trace says failed; the install is "Installed in part".
TEST_F(Cli, RegistryValuesLostWhenTheDiskIsFullAreEachReportedOnTheirLines) {
    // A 64-bit system before 7 reflects HKLM\Software\Classes into the other
    // view: each value is written twice, with a long name, so the registry
    // outgrows every other file the install writes, and the limit on a
    // file's size stops it alone.
    ASSERT_EQ(Qor("machine init --os QOR_AMD64").code, 0);
    const int VALUES = 200;
    const std::string name(180, 'n');
    std::string script = "[Start]\r\nWriteReg=Keys\r\n[Keys]\r\n";
    for (int i = 0; i < VALUES; ++i)
        script += "HKLM\\Software\\Classes\\Big,V" + std::to_string(i) + name + ",DWORD,1\r\n";  // line 4 + i
    Write(root_ + "/pkg/setup.ini", script);
    const std::string trace = root_ + "/trace.txt";
    // Files may grow to 160 KiB (320 blocks of 512 bytes, as sh counts
    // them), and a write beyond fails (no signal).
    Outcome r = Shell("trap '' XFSZ; ulimit -f 320; QOR_PREFIX=" + Quote(machine_) + " " + QORSETUP_PATH +
                          " install " + Quote(root_ + "/pkg/setup.ini") + " --trace-file " + Quote(trace) + " >" +
                          root_ + "/out 2>" + root_ + "/err </dev/null",
                      root_ + "/out", root_ + "/err");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Installed in part"), std::string::npos) << r.out;
    const std::string registry = Qor("reg export 'HKLM\\Software\\Classes\\Big'").out;
    const std::string t = Slurp(trace);
    int lost = 0;
    for (int i = 0; i < VALUES; ++i) {
        const std::string value = "V" + std::to_string(i) + name;
        const std::string line = "setup.ini:" + std::to_string(4 + i) + ": ";
        SCOPED_TRACE(line);
        if (registry.find("\"" + value + "\"=") != std::string::npos) {
            EXPECT_NE(t.find(line + "ran  ("), std::string::npos) << "a value kept traces as run";
            continue;
        }
        ++lost;
        EXPECT_NE(r.out.find("HKLM\\Software\\Classes\\Big\\" + value + ": not written"), std::string::npos)
            << "a lost value is not listed under Not done";
        EXPECT_NE(t.find(line + "failed: "), std::string::npos) << "a lost value's line does not say failed";
        EXPECT_EQ(t.find(line + "ran"), std::string::npos) << "a lost value's line still says ran";
    }
    ASSERT_GT(lost, 0) << "the disk took every value: nothing was lost\n" << r.out << r.err;
}

}  // namespace
