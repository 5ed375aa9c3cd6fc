// Installer variables and installer data through the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query_test_support.h"

namespace {

using querytest::Join;
using querytest::Library;
using querytest::SCRIPT;
using querytest::TestMachine;

struct Loaded : querytest::ScriptMachine {
    std::string work;  // of the newest parse

    explicit Loaded(const std::vector<std::string>& lines) : ScriptMachine(lines) {
        parsed = Parse();
    }
    // Parses the script and notes the work folder the parse made.
    int Parse() {
        std::vector<std::string> before = tm.List(tm.TempFolder());
        int result = ParseScript();
        for (const auto& n : tm.List(tm.TempFolder())) {
            std::string folder = tm.TempFolder() + n;
            bool old = std::find(before.begin(), before.end(), n) != before.end();
            if (!old && tm.Exists(folder + "\\Dispchecklog.txt")) work = folder;
        }
        return result;
    }
    int Set(const std::string& name, const std::string& value) {
        return lib.UpdateINIVariable((char*)name.c_str(), (char*)value.c_str());
    }
    std::string Get(const std::string& section, const std::string& key) {
        std::vector<char> buffer(4096, 'Z');
        lib.GetINIString((char*)section.c_str(), (char*)key.c_str(), buffer.data());
        return buffer.data();
    }
    std::string SecondCopy() { return tm.ReadFile(work + "\\Dispsetup2.ini").value_or("<none>"); }
};

const std::vector<std::string> SCRIPT_LINES = {
    "[Strings]", "Path=@Drv\\bin", "Unset=@Nobody", "[@Drv]", "k=v", "[Items]",
    "@Drv\\a.sys", "; @Drv in a comment",
};

TEST(UpdateINIVariable, EveryCallAppliesTheNewestValues) {
    Loaded s(SCRIPT_LINES);
    ASSERT_EQ(s.parsed, 1);
    EXPECT_EQ(s.Set("Drv", "C:\\A Longer Folder"), 1);
    EXPECT_EQ(s.Get("Strings", "Path"), "C:\\A Longer Folder\\bin");
    EXPECT_EQ(s.Set("Drv", "D:\\B"), 1);
    // The profile reader now reads the second working copy, and the loaded
    // sections were rebuilt from unreplaced text.
    EXPECT_EQ(s.Get("Strings", "Path"), "D:\\B\\bin");
    EXPECT_EQ(s.Get("[Items]", ""), "D:\\B\\a.sys");
    EXPECT_EQ(s.Get("Strings", "Unset"), "@Nobody");
    // The second working copy is rewritten whole, headers included.
    EXPECT_EQ(s.SecondCopy(), Join({"[Strings]", "Path=D:\\B\\bin", "Unset=@Nobody", "[D:\\B]",
                                    "k=v", "[Items]", "D:\\B\\a.sys", "; D:\\B in a comment"}));
}

// Every line goes into the second copy replaced, those outside any section
// and blank ones included, with CR LF after it whatever ends the script used.
TEST(UpdateINIVariable, TheSecondCopyIsEveryLineReplacedWithCrLf) {
    const std::string expected = Join({"D:\\B top", "[S]", "a=D:\\B", "", "b=x", "[D:\\B]",
                                       "c=D:\\BD:\\B", "  ", "d=D:\\B"});
    for (const char* script : {
             "@Drv top\r\n[S]\r\na=@Drv\r\n\r\nb=x\r\n[@Drv]\r\nc=@Drv@Drv\r\n  \r\nd=@Drv\r\n",
             "@Drv top\n[S]\na=@Drv\n\nb=x\n[@Drv]\nc=@Drv@Drv\n  \nd=@Drv",
             "@Drv top\r\n[S]\na=@Drv\r\n\nb=x\r\n[@Drv]\nc=@Drv@Drv\r\n  \nd=@Drv\r\n",
         }) {
        SCOPED_TRACE(script);
        Loaded s({});
        s.tm.WriteFile(SCRIPT, script);
        ASSERT_EQ(s.Parse(), 1);
        ASSERT_EQ(s.Set("Drv", "D:\\B"), 1);
        EXPECT_EQ(s.SecondCopy(), expected);
        EXPECT_EQ(s.Get("[S]", ""), "a=D:\\B");
    }
}

TEST(UpdateINIVariable, HeadersKeepTheirVariablesInTheLoadedSections) {
    Loaded s(SCRIPT_LINES);
    ASSERT_EQ(s.Set("Drv", "D:\\B"), 1);
    // The loaded section is still called [@Drv] ...
    EXPECT_EQ(s.Get("[@Drv]", ""), "k=v");
    EXPECT_EQ(s.Get("[D:\\B]", "GetNextItem"), "");
    // ... while the profile reader sees the replaced header.
    EXPECT_EQ(s.Get("[D:\\B]", "k"), "v");
}

TEST(UpdateINIVariable, ANewParseForgetsEarlierVariables) {
    Loaded s(SCRIPT_LINES);
    ASSERT_EQ(s.Set("Drv", "D:\\B"), 1);
    ASSERT_EQ(s.Parse(), 1);
    EXPECT_EQ(s.Get("Strings", "Path"), "@Drv\\bin");
    EXPECT_EQ(s.Get("[Items]", ""), "@Drv\\a.sys");
    EXPECT_EQ(s.SecondCopy(), "");
    // Set again, it applies again.
    ASSERT_EQ(s.Set("Drv", "E:\\C"), 1);
    EXPECT_EQ(s.Get("Strings", "Path"), "E:\\C\\bin");
}

TEST(UpdateINIVariable, LogsNameAndValueAndFailsWithoutAParse) {
    TestMachine tm;
    Library lib;
    EXPECT_EQ(lib.UpdateINIVariable((char*)"Dir", (char*)"C:\\Drv"), 0);
    tm.WriteFile(SCRIPT, Join({"[S]", "a=@Dir"}));
    ASSERT_EQ(lib.ParseINI((char*)SCRIPT, 0, (char*)"Disp"), 1);
    EXPECT_EQ(lib.UpdateINIVariable((char*)"Dir", (char*)"C:\\Drv"), 1);
    lib.TerminateINI();
    EXPECT_EQ(lib.UpdateINIVariable((char*)"Dir", (char*)"C:\\Other"), 0);
    std::string log;
    for (const auto& n : tm.List(tm.TempFolder())) {
        auto text = tm.ReadFile(tm.TempFolder() + n + "\\Dispchecklog.txt");
        if (text) log = *text;
    }
    EXPECT_EQ(log,
              "[OK] - ParseINI()\r\nC:\\Setup\\setup.ini\r\n\r\n\r\n"
              "[OK] - UpdateINIVariable()\r\nDir -> C:\\Drv\r\n\r\n\r\n"
              "[OK] - CloseINI()\r\nParser terminate!\r\n\r\n\r\n");
}

TEST(UpdateINIVariable, AFullTableRefusesNewNamesAndKeepsItsPairs) {
    // The "_" keeps @V1_ from matching inside @V10_.
    Loaded s({"[S]", "first=@V0_", "last=@V1023_", "extra=@Extra"});
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(s.Set("V" + std::to_string(i) + "_", "x"), 1) << i;
    EXPECT_EQ(s.Set("Extra", "y"), 0);
    // Known names still change, and the refused one never applies.
    EXPECT_EQ(s.Set("V1023_", "changed"), 1);
    EXPECT_EQ(s.Get("S", "last"), "changed");
    EXPECT_EQ(s.Get("S", "first"), "x");
    EXPECT_EQ(s.Get("S", "extra"), "@Extra");
}

TEST(SetParserData, OnlyTheHardwareKeyIsKnown) {
    Loaded s({"[Hw]", "AddComponent=Any", "AddComponent=Ati,,DEV_0020", "AddComponent=Other,,DEV_9999"});
    auto items = [&]() {
        s.lib.PrepareINIHierarchyQuery();
        std::string all;
        for (std::string item; !(item = s.Get("[Hw]", "AddComponent")).empty();) all += item + " ";
        return all;
    };
    // No hardware key yet: hardware names hold.
    EXPECT_EQ(items(), "Any Ati Other ");
    EXPECT_EQ(s.lib.SetParserData((char*)"HardwareKey", (char*)"PCI\\VEN_1002&DEV_0020"), 1);
    EXPECT_EQ(items(), "Any Ati ");
    EXPECT_EQ(s.lib.SetParserData((char*)"hardwarekey", (char*)"PCI\\VEN_1002&DEV_9999"), 0);
    EXPECT_EQ(s.lib.SetParserData(nullptr, (char*)"PCI\\VEN_1002&DEV_9999"), 0);
    EXPECT_EQ(items(), "Any Ati ");
    // Absent data sets the empty text, under which every hardware name holds.
    EXPECT_EQ(s.lib.SetParserData((char*)"HardwareKey", nullptr), 1);
    EXPECT_EQ(items(), "Any Ati Other ");
}

}  // namespace
