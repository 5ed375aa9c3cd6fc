// machine hold / release: a file kept in use as a loaded driver is, without
// locking code of the author's own.
#include "cli_fixture.h"

namespace {

using namespace clitest;

TEST_F(Cli, AHeldFileWaitsForTheRestartAndReleaseLetsGo) {
    ASSERT_EQ(Qor("machine init").code, 0);
    ASSERT_EQ(Qor("install " + Quote(EXAMPLE + "/setup.ini") + " --set Monitor=x").code, 0);
    const std::string dll = "'C:\\WINDOWS\\system32\\qorvga.dll'";
    Outcome held = Qor("machine hold " + dll);
    ASSERT_EQ(held.code, 0) << held.err;
    EXPECT_EQ(Qor("machine hold " + dll).code, 1);  // held already
    Outcome u = Qor("uninstall 'C:\\WINDOWS\\system32\\VGAqorunist.ini'");
    EXPECT_EQ(u.code, 3) << u.err;  // done, but the file waits for a restart
    EXPECT_TRUE(fs::exists(Host("WINDOWS/system32/qorvga.dll")));
    EXPECT_FALSE(fs::exists(Host("WINDOWS/system32/drivers/qorvga.sys")));
    // A restart ends every program, the holder too, then carries out the queue.
    Outcome r = Qor("machine restart");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Restarted: 1 pending operation carried out"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Host("WINDOWS/system32/qorvga.dll")));
    EXPECT_EQ(Qor("machine release " + dll).code, 1);  // nothing held any more
}

TEST_F(Cli, AHoldForOneCommandEndsWithIt) {
    ASSERT_EQ(Qor("machine init").code, 0);
    Write(Host("WINDOWS/a.dll"), "a");
    std::string host = Host("WINDOWS/a.dll");
    // While the command runs the file is in use; afterwards it is free, and
    // the command's exit status is the hold's.
    Outcome during = Qor("machine hold 'C:\\WINDOWS\\a.dll' -- sh -c " +
                         Quote("flock -n " + Quote(host) + " true && exit 0; exit 7"));
    EXPECT_EQ(during.code, 7) << during.err;
    EXPECT_EQ(std::system(("flock -n " + Quote(host) + " true").c_str()), 0);
    Outcome held = Qor("machine hold 'C:\\WINDOWS\\a.dll'");
    ASSERT_EQ(held.code, 0);
    EXPECT_NE(std::system(("flock -n " + Quote(host) + " true").c_str()), 0);
    Outcome released = Qor("machine release 'C:\\WINDOWS\\a.dll'");
    EXPECT_EQ(released.code, 0) << released.err;
    EXPECT_EQ(std::system(("flock -n " + Quote(host) + " true").c_str()), 0);
    EXPECT_EQ(Qor("machine hold 'C:\\WINDOWS\\missing.dll'").code, 1);
}

}  // namespace
