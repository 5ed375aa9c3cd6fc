// The reports' view of a machine with more drives than C:: a drive whose
// folder is the machine's own is compared like C: and named by its Windows
// paths; a drive that maps a host folder is left out and said so once; a
// link inside a drive is not followed out of it.
#include "cli_fixture.h"

namespace clitest {
namespace {

class Drives : public Cli {
protected:
    // A machine with D: -> drive_d inside it, E: -> a host folder beside it,
    // and in D: a link that leads into that host folder.
    void SetUp() override {
        Cli::SetUp();
        ASSERT_EQ(Qor("machine init").code, 0);
        fs::create_directories(machine_ + "/drive_d");
        fs::create_directory_symlink("../drive_d", machine_ + "/dosdevices/d:");
        hostFolder_ = root_ + "/hostfolder";
        fs::create_directories(hostFolder_);
        fs::create_directory_symlink(hostFolder_, machine_ + "/dosdevices/e:");
        fs::create_directory_symlink(hostFolder_, machine_ + "/drive_d/out");
        Write(root_ + "/pkg/a.sys", "driver");
        Write(root_ + "/pkg/b.sys", "kept");
    }
    // A script copying a.sys to D:\Drivers and, with extra lines, more.
    std::string Script(const std::string& name, const std::string& moreFiles = "") {
        std::string path = root_ + "/pkg/" + name;
        Write(path, "[Start]\r\nCopyFile=Files\r\n[Files]\r\na.sys,@SourceDir,D:\\Drivers\r\n" + moreFiles);
        return path;
    }
    static bool Holds(const json& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    static size_t Count(const std::string& text, const std::string& piece) {
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    }
    std::string hostFolder_;
};

TEST_F(Drives, InstallAndUninstallReportTheOtherDrivesByWindowsPath) {
    // b.sys reaches the host folder through E:, which D:\out also shows.
    const std::string script = Script("setup.ini", "b.sys,@SourceDir,E:\\\r\n");
    Outcome install = Qor("install " + Quote(script) + " --json");
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    json j = json::parse(install.out);
    EXPECT_TRUE(Holds(j["files_created"], "D:\\Drivers\\a.sys")) << j["files_created"];
    EXPECT_TRUE(Holds(j["folders_made"], "D:\\Drivers")) << j["folders_made"];
    EXPECT_EQ(j["not_compared"], json({"E:", "Z:"}));
    // The host folder's file is a host change, never a file of D: seen
    // through the link.
    for (const auto& f : j["files_created"]) EXPECT_NE(f.get<std::string>().rfind("E:", 0), 0u) << f;
    EXPECT_FALSE(Holds(j["files_created"], "D:\\out\\b.sys")) << j["files_created"];
    EXPECT_TRUE(fs::exists(hostFolder_ + "/b.sys"));

    Outcome uninstall = Qor("uninstall " + Quote(j["uninstall_log"].get<std::string>()));
    ASSERT_EQ(uninstall.code, 0) << uninstall.out << uninstall.err;
    EXPECT_NE(uninstall.out.find("Files deleted:\n  D:\\Drivers\\a.sys\n"), std::string::npos) << uninstall.out;
    EXPECT_EQ(Count(uninstall.out, "not compared: drive E: (host folder)\n"), 1u) << uninstall.out;
    EXPECT_EQ(Count(uninstall.out, "not compared: drive Z: (host folder)\n"), 1u) << uninstall.out;
    EXPECT_EQ(uninstall.out.find(machine_), std::string::npos) << uninstall.out;
}

TEST_F(Drives, VerifyCountsResiduesOnTheOtherDrives) {
    Outcome clean = Qor("verify " + Quote(Script("clean.ini")));
    EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("Clean"), std::string::npos) << clean.out;
    EXPECT_EQ(Count(clean.out, "not compared: drive E: (host folder)\n"), 1u) << clean.out;

    Outcome residue =
        Qor("verify " + Quote(Script("residue.ini", "b.sys,@SourceDir,D:\\Kept,,,,,,,,No_Uninstall\r\n")) + " --json");
    EXPECT_EQ(residue.code, 1) << residue.out << residue.err;
    json j = json::parse(residue.out);
    EXPECT_EQ(j["clean"], false);
    EXPECT_EQ(j["files_created"], json({"D:\\Kept\\b.sys"}));
    EXPECT_EQ(j["folders_made"], json({"D:\\Kept"}));
    EXPECT_TRUE(Holds(j["installed"]["files_created"], "D:\\Drivers\\a.sys")) << j["installed"];
    // The real machine's drive was not touched.
    EXPECT_FALSE(fs::exists(machine_ + "/drive_d/Kept"));
}

}  // namespace
}  // namespace clitest
