// Exit statuses and reports that tell the truth: a call that failed, a change
// not made, a plan of an installation that would fail, a verify on a machine
// where the package is already installed.
#include <sys/stat.h>

#include "cli_fixture.h"

namespace {

using namespace clitest;

// A script whose run enters exactly `walks` sections ([Start] included):
// [Start] calls [B] 1000 times, each [B] calls [C] 998 times, and [Start]
// calls the empty [D] as often as the rest needs. Then a [FileCopy] section,
// carried out only when the run was not stopped.
std::string WalkingScript(long walks) {
    const long rest = walks - 1 - 1000 - 1000L * 998;
    std::string s = "[Start]\r\n";
    for (int i = 0; i < 1000; ++i) s += "[B],\r\n";
    for (long i = 0; i < rest; ++i) s += "[D],\r\n";
    s += "[B]\r\n";
    for (int i = 0; i < 998; ++i) s += "[C],\r\n";
    s += "[C]\r\nk=v\r\n[D]\r\nk=v\r\n[FileCopy]\r\na.txt,@SourceDir,C:\\Dst\r\n";
    return s;
}

TEST_F(Cli, ARunStoppedAtItsBoundIsNoSuccessAndCheckSaysSoFirst) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(root_ + "/pkg/a.txt", "a");
    struct Case {
        long walks;
        int code;
        const char* heading;
    } cases[] = {{1000000, 0, "Installed Z:"}, {1000001, 1, "Installed in part: Z:"}};
    for (const Case& c : cases) {
        const std::string script = root_ + "/pkg/walk" + std::to_string(c.walks) + ".ini";
        Write(script, WalkingScript(c.walks));
        Outcome check = Qor("check " + Quote(script));
        EXPECT_EQ(check.code, c.code) << c.walks << "\n" << check.out;
        EXPECT_EQ(check.out.find("[section-walks]") != std::string::npos, c.code != 0) << c.walks << "\n" << check.out;

        Outcome r = Qor("install --no-progress " + Quote(script) + " --json");
        EXPECT_EQ(r.code, c.code) << c.walks << "\n" << r.out << r.err;
        json j = json::parse(r.out);
        const bool failed = !j["not_done"].empty() && j["not_done"][0]["path"] == "ExecuteINI()";
        EXPECT_EQ(failed, c.code != 0) << c.walks << "\n" << r.out;
        // The fixed sections run after [Start] only when it was not stopped.
        EXPECT_EQ(fs::exists(Host("Dst/a.txt")), c.code == 0) << c.walks;
        Outcome text = Qor("install --no-progress " + Quote(script));
        EXPECT_EQ(text.out.rfind(c.heading, 0), 0u) << c.walks << "\n" << text.out;
        fs::remove_all(Host("Dst"));
    }
}

TEST_F(Cli, AFailureOutranksAFileThatWaitsForARestart) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(root_ + "/pkg/a.dll", "new");
    Write(Host("WINDOWS/a.dll"), "old");
    const std::string copyOnly = root_ + "/pkg/copy.ini", stopped = root_ + "/pkg/stopped.ini";
    Write(copyOnly, "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.dll,@SourceDir,C:\\WINDOWS\r\n");
    // The same copy, and a run that ends at the bound after it.
    std::string walk = WalkingScript(1000001);
    walk.replace(0, std::string("[Start]\r\n").size(), "[Start]\r\nCopyFile=Files\r\n");
    Write(stopped, walk + "[Files]\r\na.dll,@SourceDir,C:\\WINDOWS\r\n");
    struct Case {
        const std::string* script;
        int code;
    } cases[] = {{&copyOnly, 3}, {&stopped, 1}};
    for (const Case& c : cases) {
        Outcome held = Qor("machine hold 'C:\\WINDOWS\\a.dll' -- " QORSETUP_PATH " install --no-progress " +
                           Quote(*c.script));
        EXPECT_EQ(held.code, c.code) << *c.script << "\n" << held.out << held.err;
        EXPECT_NE(held.out.find("Waiting for a restart:"), std::string::npos) << held.out;
        ASSERT_EQ(Qor("machine restart").code, 0);
    }
}

TEST_F(Cli, APlanExitsAsTheInstallationWould) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(root_ + "/pkg/a.txt", "a");
    const std::string good = root_ + "/pkg/good.ini", bad = root_ + "/pkg/bad.ini";
    Write(good, "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,@SourceDir,C:\\Dst\r\n");
    Write(bad, "[Start]\r\nCopyFile=Files\r\n[Files]\r\nmissing.txt,@SourceDir,C:\\Dst\r\n");
    struct Case {
        const std::string* script;
        int code;
        const char* heading;
    } cases[] = {{&good, 0, "Plan for Z:"}, {&bad, 1, "Plan (not all of it would be done) for Z:"}};
    for (const Case& c : cases) {
        Outcome plan = Qor("plan --no-progress " + Quote(*c.script));
        EXPECT_EQ(plan.code, c.code) << plan.out;
        EXPECT_EQ(plan.out.rfind(c.heading, 0), 0u) << plan.out;
        EXPECT_EQ(plan.out.find("Not done:") != std::string::npos, c.code != 0) << plan.out;
        Outcome verify = Qor("verify --no-progress " + Quote(*c.script));
        EXPECT_EQ(verify.code, c.code) << verify.out;
        EXPECT_EQ(Qor("install --no-progress " + Quote(*c.script)).code, c.code);
    }
}

TEST_F(Cli, AVerifyWhoseUninstallFailsIsNotClean) {
    ASSERT_EQ(Qor("machine init").code, 0);
    // The log there names a record it does not hold: replaying it fails,
    // though the installation itself went well.
    Write(Host("WINDOWS/system32/VGAqorunist.ini"), "\r\n[Start]\r\n\"[QOR_0]\"\r\n\"[Gone]\"\r\n\r\n[QOR_0]\r\n");
    Write(root_ + "/pkg/a.txt", "a");
    const std::string script = root_ + "/pkg/setup.ini";
    Write(script, "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,@SourceDir,C:\\Dst\r\n");
    Outcome r = Qor("verify --no-progress " + Quote(script) + " --json");
    EXPECT_EQ(r.code, 1) << r.out;
    json j = json::parse(r.out);
    EXPECT_EQ(j["uninstall_result"], 0);
    Outcome text = Qor("verify --no-progress " + Quote(script));
    EXPECT_NE(text.out.find("The uninstall reported failure."), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Uninstall(): reported failure"), std::string::npos) << text.out;
}

TEST_F(Cli, VerifyLeavesOutTheEngineFilesOnEverySystemAndSaysWhenTheScriptIsInstalled) {
    for (const char* os : {"QOR_WinXP", "QOR_Vista64", "QOR_Win98SE"}) {
        fs::remove_all(machine_);
        ASSERT_EQ(Qor(std::string("machine init --os ") + os).code, 0) << os;
        Write(root_ + "/pkg/a.txt", "a");
        const std::string script = root_ + "/pkg/setup.ini";
        Write(script, "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,@SourceDir,C:\\Dst\r\n");
        Outcome clean = Qor("verify --no-progress " + Quote(script));
        EXPECT_EQ(clean.code, 0) << os << "\n" << clean.out;
        EXPECT_EQ(clean.out.rfind("Clean: ", 0), 0u) << os << "\n" << clean.out;

        ASSERT_EQ(Qor("install --no-progress " + Quote(script)).code, 0) << os;
        Outcome again = Qor("verify --no-progress " + Quote(script) + " --json");
        EXPECT_EQ(again.code, 1) << os << "\n" << again.out;
        EXPECT_EQ(json::parse(again.out)["already_installed"], true) << os;
        EXPECT_NE(again.err.find("already installed: verify on a fresh copy with --fresh"), std::string::npos)
            << os << "\n" << again.err;
        Outcome fresh = Qor("verify --no-progress --fresh " + Quote(script));
        EXPECT_EQ(fresh.code, 0) << os << "\n" << fresh.out;
        EXPECT_EQ(fresh.out.find("already installed"), std::string::npos) << os << "\n" << fresh.out;
        // The machine itself is as the install left it.
        EXPECT_TRUE(fs::exists(Host("Dst/a.txt"))) << os;
    }
}

TEST_F(Cli, VerifyFreshCarriesAPackageKeptOnTheMachinesOwnDriveAndNothingInstalled) {
    // The system folder tells the new machine's settings.
    const std::string copies =
        "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,@SourceDir,C:\\Dst\r\na.txt,@SourceDir,@SystemDir\r\n";
    struct Case {
        const char* init;
        const char* folder;  // of the package on drive C:, "" for its root
        std::string script;  // as the command is given it
        const char* systemCopy;
    } cases[] = {
        {"machine init", "pkg", "C:\\pkg\\setup.ini", "C:\\WINDOWS\\system32\\a.txt"},
        // Given as a host path, on a sandboxed machine of another system.
        {"machine init --no-host-drive --os QOR_Win98SE", "pkg", "", "C:\\WINDOWS\\SYSTEM\\a.txt"},
        // In the drive's root: its files are the package, its folders (the
        // earlier installation's among them) are not.
        {"machine init", "", "C:\\setup.ini", "C:\\WINDOWS\\system32\\a.txt"},
    };
    for (Case& c : cases) {
        fs::remove_all(machine_);
        ASSERT_EQ(Qor(c.init).code, 0) << c.init;
        const std::string package = *c.folder ? std::string(c.folder) + "/" : "";
        const bool inFolder = *c.folder;
        Write(Host(package + "setup.ini"), copies + (inFolder ? "b.txt,@SourceDir\\sub,C:\\Dst\r\n" : ""));
        Write(Host(package + "a.txt"), "a");
        Write(Host(package + "sub/b.txt"), "b");
        if (c.script.empty()) c.script = Host(package + "setup.ini");
        ASSERT_EQ(Qor("install --no-progress " + Quote(c.script)).code, 0) << c.init;

        Outcome r = Qor("verify --no-progress --fresh " + Quote(c.script) + " --json");
        EXPECT_EQ(r.code, 0) << c.init << "\n" << r.out << r.err;
        json j = json::parse(r.out);
        EXPECT_EQ(j["clean"], true) << c.init << "\n" << r.out;
        EXPECT_EQ(j["already_installed"], false) << c.init;
        // The copies were made anew on the new machine, from its own package.
        std::vector<std::string> created = j["installed"]["files_created"];
        std::vector<std::string> expected = {"C:\\Dst\\a.txt", c.systemCopy};
        if (inFolder) expected.push_back("C:\\Dst\\b.txt");
        for (const std::string& file : expected)
            EXPECT_NE(std::find(created.begin(), created.end(), file), created.end())
                << c.init << ": " << file << "\n" << r.out;
        EXPECT_EQ(j["installed"]["folders_made"], json::array({"C:\\Dst"})) << c.init << "\n" << r.out;
        EXPECT_TRUE(j["installed"]["files_replaced"].empty()) << c.init << "\n" << r.out;
        // The machine itself is as the install left it.
        EXPECT_TRUE(fs::exists(Host("Dst/a.txt"))) << c.init;
    }
}

TEST_F(Cli, VerifyFreshKeepsTheMachinesDrives) {
    // D: maps a host folder, or a folder of the machine's own; the package
    // lies on it, or the script copies onto it.
    struct Case {
        const char* what;
        std::string target;   // of dosdevices/d:
        std::string package;  // host folder of the package
        const char* script;
        const char* destination;
    } cases[] = {
        {"a host folder", root_ + "/host_d", root_ + "/host_d/pkg", "D:\\pkg\\setup.ini", "C:\\Dst"},
        {"a drive of the machine", "../drive_d", machine_ + "/drive_d/pkg", "D:\\pkg\\setup.ini", "C:\\Dst"},
        {"a drive of the machine, copied onto", "../drive_d", machine_ + "/drive_c/pkg", "C:\\pkg\\setup.ini",
         "D:\\Dst"},
    };
    for (const Case& c : cases) {
        fs::remove_all(machine_);
        fs::remove_all(root_ + "/host_d");
        ASSERT_EQ(Qor("machine init").code, 0) << c.what;
        fs::create_directories(machine_ + "/drive_d");
        fs::create_directories(c.package);
        fs::create_directory_symlink(c.target, machine_ + "/dosdevices/d:");
        Write(c.package + "/setup.ini",
              std::string("[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,@SourceDir,") + c.destination + "\r\n");
        Write(c.package + "/a.txt", "a");
        ASSERT_EQ(Qor("install --no-progress " + Quote(c.script)).code, 0) << c.what;
        Outcome r = Qor("verify --no-progress --fresh " + Quote(c.script) + " --json");
        EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out << r.err;
        json j = json::parse(r.out);
        EXPECT_TRUE(j["installed"]["not_done"].empty()) << c.what << "\n" << r.out;
        // The changes listed are those of drive C:.
        if (c.destination[0] == 'C')
            EXPECT_EQ(j["installed"]["files_created"], json::array({std::string(c.destination) + "\\a.txt"}))
                << c.what << "\n" << r.out;
    }
}

TEST_F(Cli, AnUninstallLogThatCannotBeWrittenFailsTheInstallNamingIt) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(root_ + "/pkg/a.txt", "a");
    const std::string script = root_ + "/pkg/setup.ini";
    Write(script, "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,@SourceDir,C:\\Dst\r\n");
    const std::string log = Host("WINDOWS/system32/VGAqorunist.ini");
    struct Case {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a folder", [&] { return fs::create_directory(log); }},
        {"a FIFO", [&] { return ::mkfifo(log.c_str(), 0644) == 0; }},
    };
    for (const Case& c : cases) {
        fs::remove_all(log);
        fs::remove(log + ".journal");
        ASSERT_TRUE(c.make()) << c.what;
        Outcome r = Qor("install --no-progress " + Quote(script));
        EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.rfind("Installed in part: ", 0), 0u) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("  C:\\WINDOWS\\system32\\VGAqorunist.ini: not written"), std::string::npos)
            << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("CloseINI(): reported failure"), std::string::npos) << c.what << "\n" << r.out;
        // The entries wait beside it for a load that can write the log.
        EXPECT_TRUE(fs::exists(log + ".journal")) << c.what;
    }
}

}  // namespace

namespace {

using namespace clitest;

// The trace says "failed" for a line whose change did not happen, also where
// the command's result says nothing of it (WriteReg always gives 1).
TEST_F(Cli, TheTraceSaysFailedForEachValueNotWritten) {
    ASSERT_EQ(Qor("machine init").code, 0);
    const std::string script = root_ + "/pkg/setup.ini", trace = root_ + "/trace.txt";
    Write(script, "[Start]\r\nWriteReg=Values\r\n[Values]\r\n"
                  "HKLM\\Software\\Co,Good,DWORD,1\r\n"         // line 4
                  "HKLM\\Software\\Co,Odd,NOSUCHTYPE,1\r\n"     // line 5
                  "HKLM\\Software\\Co,Also,STRING,x\r\n");      // line 6
    Outcome r = Qor("install --no-progress " + Quote(script) + " --trace-file " + Quote(trace));
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string t = Slurp(trace);
    EXPECT_NE(t.find("setup.ini:4: ran"), std::string::npos) << t;
    EXPECT_NE(t.find("setup.ini:5: failed: ERROR_INVALID_PARAMETER (87)"), std::string::npos) << t;
    EXPECT_NE(t.find("setup.ini:6: ran"), std::string::npos) << t;
}

}  // namespace

namespace {

using namespace clitest;

// check --json counts what it lists: errors as errors, warnings as
// warnings; and the DWORD clamp warns above 2147483647, never at it.
TEST_F(Cli, CheckCountsErrorsAndWarningsAndClampsAboveTheLargestDword) {
    const std::string script = root_ + "/pkg/setup.ini";
    Write(script, "[Start]\r\nWriteReg=Values\r\nCopyFile=Nowhere\r\n[Values]\r\n"
                  "HKLM\\Software\\Co,Max,DWORD,2147483647\r\n"   // line 5: the largest, no warning
                  "HKLM\\Software\\Co,Over,DWORD,2147483648\r\n"  // line 6: clamped
                  "HKLM\\Software\\Co,Far,DWORD,4000000000\r\n");  // line 7: clamped
    Outcome text = Qor("check " + Quote(script));
    EXPECT_EQ(text.out.find("setup.ini:5:"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("setup.ini:6:"), std::string::npos) << text.out;
    Outcome r = Qor("check --json " + Quote(script));
    EXPECT_EQ(r.code, 1) << r.out;  // the missing section is an error
    json j = json::parse(r.out);
    int errors = 0, warnings = 0, clamped = 0;
    for (const json& d : j["diagnostics"]) {
        (d["severity"] == "error" ? errors : warnings) += 1;
        if (d["id"] == "dword-clamped") ++clamped;
    }
    EXPECT_EQ(clamped, 2) << r.out;
    EXPECT_GE(errors, 1) << r.out;
    EXPECT_EQ(j["errors"], errors) << r.out;
    EXPECT_EQ(j["warnings"], warnings) << r.out;
}

}  // namespace

namespace {

using namespace clitest;

// The trace of an uninstall names each replayed entry by its line in the log.
TEST_F(Cli, TheTraceOfAnUninstallNamesTheLogLineOfEachEntry) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(root_ + "/pkg/a.txt", "a");
    const std::string script = root_ + "/pkg/setup.ini", trace = root_ + "/trace.txt";
    Write(script, "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,@SourceDir,C:\\Dst\r\n");
    ASSERT_EQ(Qor("install --no-progress " + Quote(script)).code, 0);
    const std::string log = Slurp(Host("WINDOWS/system32/VGAqorunist.ini"));
    // The entry's own line in the file.
    int line = 0, number = 0;
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
        ++number;
        if (log.compare(at, 14, "\"C:\\Dst\\a.txt\"") == 0) line = number;
        if (log.find('\n', at) == std::string::npos) break;
    }
    ASSERT_GT(line, 1) << log;
    Outcome r = Qor("uninstall 'C:\\WINDOWS\\system32\\VGAqorunist.ini' --trace-file " + Quote(trace));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string t = Slurp(trace);
    EXPECT_NE(t.find("VGAqorunist.ini:" + std::to_string(line) + ": ran  (\"C:\\Dst\\a.txt\")"), std::string::npos)
        << "line " << line << "\n" << t;
}

}  // namespace
