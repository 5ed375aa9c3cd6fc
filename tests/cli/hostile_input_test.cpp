// What a hostile or careless package author can hand qorsetup: inputs that
// are no regular files, answers longer than any buffer, section calls that
// branch into billions of walks, relative destinations.
#include <sys/stat.h>

#include "cli_fixture.h"

namespace {

using namespace clitest;

TEST_F(Cli, CheckCountsSectionWalksAndFlagsRelativeDestinations) {
    // Forty sections that each call the next one twice: 2^40 walks, counted
    // without walking them; a component that measures the same tree.
    std::string doubling = "[Start]\r\n[S1],\r\nAddComponent=Comp\r\n[Comp]\r\nID=c\r\nAddComponent=S1\r\n";
    for (int i = 1; i < 40; ++i)
        doubling += "[S" + std::to_string(i) + "]\r\n[S" + std::to_string(i + 1) + "],\r\n[S" +
                    std::to_string(i + 1) + "],\r\nAddComponent=S" + std::to_string(i + 1) + "\r\n" +
                    "AddComponent=S" + std::to_string(i + 1) + "\r\n";
    doubling += "[S40]\r\nk=v\r\n";
    Write(root_ + "/doubling.ini", doubling);
    Outcome d = Qor("check " + Quote(root_ + "/doubling.ini"));
    EXPECT_EQ(d.code, 1);
    EXPECT_NE(d.out.find("doubling.ini:1:1: error: running [Start] enters "), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("error: measuring the component [Comp] enters"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("stops every run after 1000000 and fails it [section-walks]"), std::string::npos) << d.out;
    // Twenty levels stay below the bound: no error.
    std::string fine = "[Start]\r\n[S1],\r\n";
    for (int i = 1; i < 19; ++i)
        fine += "[S" + std::to_string(i) + "]\r\n[S" + std::to_string(i + 1) + "],\r\n[S" +
                std::to_string(i + 1) + "],\r\n";
    fine += "[S19]\r\nk=v\r\n";
    Write(root_ + "/fine.ini", fine);
    Outcome f = Qor("check " + Quote(root_ + "/fine.ini"));
    EXPECT_EQ(f.code, 0) << f.out;
    EXPECT_EQ(f.out.find("[section-walks]"), std::string::npos) << f.out;

    Write(root_ + "/pkg/rel.ini",
          "[Start]\r\nCopyFile=Files\r\nDeleteFile=Old\r\nWriteProfile=Ini\r\n"
          "[Files]\r\n"
          "a.txt,@SourceDir,Docs\r\n"                 // 6: relative folder
          "a.txt,@SourceDir,C:\\Docs\r\n"
          "a.txt,@SourceDir,%Target%\\Docs\r\n"
          "[Old]\r\n"
          "\"Docs\\old.txt\"\r\n"                      // 10: relative path
          "\"\\\\server\\share\\old.txt\"\r\n"
          "[Ini]\r\n"
          "qor.ini,S,K,V\r\n"                          // a bare name: the Windows folder
          "conf\\qor.ini,S,K,V\r\n");                  // 14: relative file
    fs::create_directories(root_ + "/pkg");
    std::ofstream(root_ + "/pkg/a.txt") << "a";
    Outcome r = Qor("check " + Quote(root_ + "/pkg/rel.ini") + " --set Target=x");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("rel.ini:6:18: warning: CopyFile destination folder 'Docs' is relative"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rel.ini:10:2: warning: DeleteFile path 'Docs\\old.txt' is relative"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rel.ini:14:1: warning: WriteProfile file 'conf\\qor.ini' is relative"),
              std::string::npos) << r.out;
    size_t relative = 0;
    for (size_t at = r.out.find("[relative-destination]"); at != std::string::npos;
         at = r.out.find("[relative-destination]", at + 1))
        ++relative;
    EXPECT_EQ(relative, 3u) << r.out;
}

TEST_F(Cli, InputsThatAreNoRegularFilesAreRefusedAndLongAnswersFit) {
    ASSERT_EQ(Qor("machine init").code, 0);
    const std::string fifo = root_ + "/pipe.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& input : {fifo, std::string("/dev/zero"), root_}) {
        for (const std::string command : {"install ", "check ", "components ", "query ", "inf ", "uninstall "}) {
            std::string args = command + Quote(input) + (command == "query " ? " S K" : command == "inf " ? " Mfg" : "");
            Outcome r = Qor(args);
            EXPECT_EQ(r.code, 1) << args;
            EXPECT_NE(r.err.find(input + ": is a"), std::string::npos) << args << ": " << r.err;
        }
    }
    EXPECT_NE(Qor("install " + Quote(fifo)).err.find("is a FIFO (named pipe), not a regular file"), std::string::npos);
    EXPECT_NE(Qor("check /dev/zero").err.find("is a device, not a regular file"), std::string::npos);

    // Answers of 200 000 bytes arrive cut to the engine's bound.
    const std::string value(200000, 'v');
    Write(root_ + "/long.inf", "[Strings]\r\nMfg=\"" + value + "\"\r\n");
    Outcome inf = Qor("inf " + Quote(root_ + "/long.inf") + " Mfg");
    EXPECT_EQ(inf.code, 0) << inf.err;
    EXPECT_EQ(inf.out, value.substr(0, 65535) + "\n");
    Write(root_ + "/pkg/long.ini", "[Start]\r\nExecute=Run\r\n[Run]\r\n\"C:\\" + value + ".exe\",,,,,,ISExec\r\n");
    Outcome install = Qor("install " + Quote(root_ + "/pkg/long.ini") + " --json");
    ASSERT_EQ(install.code, 0) << install.err;
    json j = json::parse(install.out);
    ASSERT_EQ(j["deferred_commands"].size(), 1u);
    EXPECT_EQ(j["deferred_commands"][0]["program"].get<std::string>().size(), 65535u);
}

}  // namespace
