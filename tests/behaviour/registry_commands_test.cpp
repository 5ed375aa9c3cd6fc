// WriteReg and DeleteReg lines run through the C API on a fresh machine; the
// effects are read back from the machine's registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_machine.h"

namespace {

using qortest::Library;
using qortest::Settings;
using qortest::TestMachine;

Settings On(const char* os) {
    Settings s;
    s.os = os;
    return s;
}

// Loads the script C:\Setup\reg.ini (script name "Reg"), runs it and closes
// the parse, so the uninstall log is written too.
void RunScript(TestMachine& tm, const std::vector<std::string>& lines,
               const char* command = nullptr) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    ASSERT_TRUE(tm.WriteFile("C:\\Setup\\reg.ini", text));
    Library lib;
    ASSERT_EQ(lib.ParseINI((char*)"C:\\Setup\\reg.ini", 1, (char*)"Reg"), 1);
    if (command)
        lib.ExecuteINICommand((char*)command);
    else
        EXPECT_EQ(lib.ExecuteINI(), 1);
    lib.CloseINI();
    lib.Unload();
}

std::string UninstallLogPath(TestMachine& tm) { return tm.SystemFolder() + "Regqorunist.ini"; }

TEST(WriteReg, DwordDataIsReadAsTheCLibraryReadsIt) {
    struct Case {
        const char* data;
        uint32_t value;
    };
    const Case cases[] = {
        {"0x10", 16},
        {"010", 8},
        {"0xFFFFFFFF", 0x7FFFFFFF},  // beyond the signed range: clamped
        {"-1", 0xFFFFFFFF},
        {"abc", 0},
        {" 12", 12},
        {"12abc", 12},
        {"2*3", 6},
        {"1+2*3", 7},
        {"0-5", 0xFFFFFFFB},
    };
    TestMachine tm;
    std::vector<std::string> lines = {"[Start]", "WriteReg=Regs", "[Regs]"};
    for (size_t i = 0; i < std::size(cases); ++i)
        lines.push_back("HKLM\\Software\\Co\\Drv,V" + std::to_string(i) + ",DWORD," + cases[i].data);
    RunScript(tm, lines);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(tm.RegDword("HKLM\\Software\\Co\\Drv", "V" + std::to_string(i)), cases[i].value)
            << cases[i].data;
}

TEST(WriteReg, BinaryDataIsPairsOfLowerCaseDigits) {
    using Bytes = std::vector<uint8_t>;
    TestMachine tm;
    RunScript(tm, {"[Start]", "WriteReg=Regs", "[Regs]",
                   "HKLM\\Software\\Co,Quoted,BINARY,\"01,ff,0a\"",
                   "HKLM\\Software\\Co,Spaced,BINARY,01 ff 0a",
                   // Unquoted, only 01 is data; ff and 0a become condition
                   // fields, and the system name ff does not hold.
                   "HKLM\\Software\\Co,Unquoted,BINARY,01,ff,0a",
                   "HKLM\\Software\\Co,Upper,BINARY,0A",
                   "HKLM\\Software\\Co,Odd,BINARY,abc",
                   "HKLM\\Software\\Co,Empty,BINARY,",
                   "HKLM\\Software\\Co,Sum,BINARY,1+1"});
    EXPECT_EQ(tm.RegBinary("HKLM\\Software\\Co", "Quoted"), (Bytes{0x01, 0xff, 0x0a}));
    EXPECT_EQ(tm.RegBinary("HKLM\\Software\\Co", "Spaced"), (Bytes{0x01, 0xff, 0x0a}));
    EXPECT_FALSE(tm.RegBinary("HKLM\\Software\\Co", "Unquoted"));
    EXPECT_EQ(tm.RegBinary("HKLM\\Software\\Co", "Upper"), (Bytes{0x00}));
    EXPECT_EQ(tm.RegBinary("HKLM\\Software\\Co", "Odd"), (Bytes{0xab, 0xc0}));
    EXPECT_EQ(tm.RegBinary("HKLM\\Software\\Co", "Empty"), Bytes{});
    EXPECT_EQ(tm.RegBinary("HKLM\\Software\\Co", "Sum"), (Bytes{0x20}));  // "2"
}

TEST(WriteReg, StringsTypesAndComments) {
    TestMachine tm;
    RunScript(tm, {"[Start]", "WriteReg=Regs", "[Regs]",
                   "HKCU\\Software\\Co,Plain,STRING,1.0",
                   "HKCU\\Software\\Co,Blanks,STRING,\" a b \"",
                   "HKCU\\Software\\Co,Bare,STRING, a b ",
                   "HKCU\\Software\\Co,List,STRING,\"C:\\A,C:\\B\"",
                   "HKCU\\Software\\Co,Expr,STRING,2*3",
                   "HKCU\\Software\\Co,,STRING,default",
                   "HKCU\\Software\\Co,Lower,string,x",
                   "HKCU\\Software\\Co,Other,SZ,x",
                   "  ; HKCU\\Software\\Co,Comment,STRING,x",
                   "   HKCU\\Software\\Co,Indented,STRING,y"});
    const std::string key = "HKCU\\Software\\Co";
    EXPECT_EQ(tm.RegString(key, "Plain"), "1.0");
    EXPECT_EQ(tm.RegString(key, "Blanks"), " a b ");
    EXPECT_EQ(tm.RegString(key, "Bare"), "a b");
    EXPECT_EQ(tm.RegString(key, "List"), "C:\\A,C:\\B");
    EXPECT_EQ(tm.RegString(key, "Expr"), "2*3");  // only numbers are evaluated
    EXPECT_EQ(tm.RegString(key, ""), "default");
    EXPECT_EQ(tm.RegString(key, "Indented"), "y");
    for (const char* absent : {"Lower", "Other", "Comment"}) {
        EXPECT_FALSE(tm.RegString(key, absent)) << absent;
        EXPECT_FALSE(tm.RegBinary(key, absent)) << absent;
    }
}

TEST(WriteReg, RootAbbreviationsAreUpperCaseOnly) {
    TestMachine tm;
    RunScript(tm, {"[Start]", "WriteReg=Regs", "[Regs]",
                   "HKCU\\Software\\Co,A,STRING,cu",
                   "HKCR\\.qor,A,STRING,cr",
                   "HKU\\.DEFAULT\\Co,A,STRING,u",
                   "HKCC\\Software\\Co,A,STRING,cc",
                   // Not recognised: the root is null, which the base library
                   // takes as HKEY_LOCAL_MACHINE, and the path is still cut.
                   "hklm\\Software\\Lower,A,STRING,lm",
                   "Hkcu\\Software\\Mixed,A,STRING,lm2"});
    EXPECT_EQ(tm.RegString("HKCU\\Software\\Co", "A"), "cu");
    EXPECT_EQ(tm.RegString("HKCR\\.qor", "A"), "cr");
    EXPECT_EQ(tm.RegString("HKU\\.DEFAULT\\Co", "A"), "u");
    EXPECT_EQ(tm.RegString("HKCC\\Software\\Co", "A"), "cc");
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Lower", "A"), "lm");
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Mixed", "A"), "lm2");
    EXPECT_FALSE(tm.KeyExists("HKCU\\Software\\Mixed"));
    EXPECT_FALSE(tm.KeyExists("HKLM\\hklm"));
}

TEST(WriteReg, ConditionsChooseTheLineAndTheView) {
    TestMachine tm(On("QOR_Vista64"));
    RunScript(tm, {"[Start]", "WriteReg=Regs", "[Regs]",
                   "HKLM\\Software\\Co,Native,STRING,64,,,,,,,REGWRITE_64KEY",
                   "HKLM\\Software\\Co,Default,STRING,32",
                   "HKLM\\Software\\Co,Skipped,STRING,x,QOR_WinXP",
                   "HKLM\\Software\\Co,Chosen,STRING,x,QOR_Vista64|QOR_WinXP"});
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co", "Native", true), "64");
    EXPECT_FALSE(tm.RegString("HKLM\\Software\\Wow6432Node\\Co", "Native", true));
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Wow6432Node\\Co", "Default", true), "32");
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co", "Default"), "32");
    EXPECT_FALSE(tm.RegString("HKLM\\Software\\Co", "Skipped"));
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co", "Chosen"), "x");
}

TEST(WriteReg, OnlyTheWriteRegFilterLetsItAct) {
    for (const char* command : {"CopyFile", "DeleteReg", "writereg"}) {
        TestMachine tm;
        RunScript(tm, {"[Start]", "WriteReg=Regs", "[Regs]", "HKLM\\Software\\Co,V,STRING,x"},
                  command);
        EXPECT_FALSE(tm.KeyExists("HKLM\\Software\\Co")) << command;
    }
    TestMachine tm;
    RunScript(tm, {"[Start]", "WriteReg=Regs", "[Regs]", "HKLM\\Software\\Co,V,STRING,x"},
              "WriteReg");
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co", "V"), "x");
}

TEST(WriteReg, RecordsDeleteRegEntriesForUninstalling) {
    TestMachine tm(On("QOR_Vista64"));
    RunScript(tm, {"[Start]", "WriteReg=Regs", "[Regs]",
                   "HKLM\\Software\\Co\\Drv,Version,STRING,1.0",
                   "HKLM\\Software\\Co\\Drv,Wide,DWORD,1,,,,,,,REGWRITE_64KEY",
                   "HKLM\\Software\\Co\\Drv,Kept,STRING,x,,,,,,,,No_Uninstall",
                   "HKLM\\Software\\Co\\Drv,NotHere,STRING,x,QOR_Win95",
                   "HKLM\\Software\\Co\\Drv,Odd,NUMBER,1"});
    auto log = tm.ReadFile(UninstallLogPath(tm));
    ASSERT_TRUE(log) << UninstallLogPath(tm);
    EXPECT_NE(log->find("\r\n[QOR_0.DeleteReg]\r\n"
                        "\"HKLM\\Software\\Co\\Drv\",\"Version\"\r\n"
                        "\"HKLM\\Software\\Co\\Drv\",\"Wide\",\"REGWRITE_64KEY\"\r\n"
                        "\"HKLM\\Software\\Co\\Drv\",\"Odd\"\r\n"),
              std::string::npos)
        << *log;
    EXPECT_EQ(log->find("Kept"), std::string::npos);
    EXPECT_EQ(log->find("NotHere"), std::string::npos);

    // The uninstall removes what was recorded, in the view it was written in.
    {
        Library lib;
        std::string path = UninstallLogPath(tm);
        lib.Uninstall(path.data(), (char*)"QOR_0");
        lib.Unload();
    }
    EXPECT_FALSE(tm.RegString("HKLM\\Software\\Co\\Drv", "Version"));
    EXPECT_FALSE(tm.RegDword("HKLM\\Software\\Co\\Drv", "Wide", true));
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co\\Drv", "Kept"), "x");
    EXPECT_FALSE(tm.KeyExists("HKLM\\Software\\Co", true));
}

TEST(DeleteReg, PrunesEmptiedKeysUpToOneWithOtherChildren) {
    TestMachine tm;
    ASSERT_TRUE(tm.SetRegString("HKLM\\Software\\Co\\Other", "Keep", "1"));
    ASSERT_TRUE(tm.SetRegString("HKLM\\Software\\Co\\Drv\\Sub", "Ver", "2"));
    ASSERT_TRUE(tm.SetRegString("HKLM\\Software\\Co2\\Drv\\Sub", "Ver", "2"));
    ASSERT_TRUE(tm.SetRegString("HKLM\\Software\\Co2\\Drv", "Held", "3"));
    RunScript(tm, {"[Start]", "DeleteReg=Dels", "[Dels]",
                   "HKLM\\Software\\Co\\Drv\\Sub,Ver",
                   "HKLM\\Software\\Co2\\Drv\\Sub,Ver"});
    EXPECT_FALSE(tm.KeyExists("HKLM\\Software\\Co\\Drv"));
    EXPECT_TRUE(tm.KeyExists("HKLM\\Software\\Co"));
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co\\Other", "Keep"), "1");
    // A key that still holds a value stops the walk.
    EXPECT_FALSE(tm.KeyExists("HKLM\\Software\\Co2\\Drv\\Sub"));
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co2\\Drv", "Held"), "3");
}

TEST(DeleteReg, NeverDeletesRunOnce) {
    const std::string runOnce = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    TestMachine tm;
    ASSERT_TRUE(tm.SetRegString(runOnce, "QorSetup", "C:\\setup.exe"));
    ASSERT_TRUE(tm.SetRegString(runOnce + "\\Sub", "Step", "1"));
    RunScript(tm, {"[Start]", "DeleteReg=Dels", "[Dels]", runOnce + ",QorSetup",
                   runOnce + "\\Sub,Step"});
    EXPECT_FALSE(tm.RegString(runOnce, "QorSetup"));
    EXPECT_FALSE(tm.RegString(runOnce + "\\Sub", "Step"));
    EXPECT_TRUE(tm.KeyExists(runOnce + "\\Sub"));
    EXPECT_TRUE(tm.KeyExists(runOnce));
}

TEST(DeleteReg, MarkerSelectsThe64BitViewIgnoringCase) {
    TestMachine tm(On("QOR_Vista64"));
    ASSERT_TRUE(tm.SetRegString("HKLM\\Software\\Co\\Drv", "Ver", "64", true));
    ASSERT_TRUE(tm.SetRegString("HKLM\\Software\\Co\\Drv", "Ver", "32"));
    RunScript(tm, {"[Start]", "DeleteReg=Dels", "[Dels]", "HKLM\\Software\\Co\\Drv,Ver, regwrite_64key "});
    EXPECT_FALSE(tm.KeyExists("HKLM\\Software\\Co", true));
    EXPECT_EQ(tm.RegString("HKLM\\Software\\Co\\Drv", "Ver"), "32");
}

TEST(DeleteReg, PruningEndsBelowAnEmptiedRoot) {
    // HKDD holds nothing else: the walk must stop at the root, not loop on it.
    TestMachine tm;
    RunScript(tm, {"[Start]", "WriteReg=Regs", "DeleteReg=Dels", "[Regs]", "HKDD\\Co\\Drv,V,STRING,x",
                   "[Dels]", "HKDD\\Co\\Drv,V"});
    EXPECT_FALSE(tm.KeyExists("HKDD\\Co"));
    EXPECT_NE(tm.ExportRegistry("HKDD"), "");
}

}  // namespace
