// The base library over the active machine: system facts, file tests, string
// tokens and registry access in both views.
#include <gtest/gtest.h>

#include "platform/base_library.h"
#include "test_machine.h"

namespace {

using namespace qor;
using namespace qor::platform;

TEST(GetStringToken, PiecesCountFromZero) {
    struct Case {
        const char* text;
        char separator;
        int index;
        const char* piece;
    };
    const Case cases[] = {
        {"Key=Value", '=', 0, "Key"},     {"Key=Value", '=', 1, "Value"},
        {"Key=Value", '=', 2, ""},        {"a=b=c", '=', 1, "b"},
        {"a,,c", ',', 1, ""},             {"a,,c", ',', 2, "c"},
        {"a,b,", ',', 2, ""},             {"a,b,", ',', 3, ""},
        {"plain", ',', 0, "plain"},       {"plain", ',', 1, ""},
        {"", ',', 0, ""},                 {"a,b", ',', -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CQORBaseTool::GetStringToken(c.text, c.separator, c.index), c.piece)
            << c.text << " [" << c.index << "]";
}

TEST(BaseTool, SystemFactsComeFromTheMachine) {
    struct Case {
        const char* os;
        uint32_t flags;
        int is64;
        int monitors;
    };
    for (const Case& c : {Case{"QOR_WinXP", 0x900, 0, 1}, Case{"QOR_Vista64", 0x84100, 1, 1},
                          Case{"QOR_Win95", 0x2, 0, 0}}) {
        qortest::Settings settings;
        settings.os = c.os;
        qortest::TestMachine machine(settings);
        EXPECT_EQ(CQORBaseTool::GetCurrentOS(), c.flags) << c.os;
        EXPECT_EQ(CQORBaseTool::Is64bitOS(), c.is64) << c.os;
        EXPECT_EQ(CQORBaseTool::IsSupportMultiMonitorOS(), c.monitors) << c.os;
        std::string system = machine.SystemFolder();
        EXPECT_EQ(CQORBaseTool::GetSystemDirectoryA() + "\\", system) << c.os;
    }
}

TEST(BaseTool, IsExistFileJoinsFolderAndName) {
    qortest::TestMachine machine;
    ASSERT_TRUE(machine.WriteFile("C:\\Pkg\\setup.exe", "x"));
    ASSERT_TRUE(machine.MakeDirectory("C:\\Pkg\\Sub"));
    EXPECT_TRUE(CQORBaseTool::IsExistFile("setup.exe", "C:\\Pkg"));
    EXPECT_TRUE(CQORBaseTool::IsExistFile("SETUP.EXE", "C:\\pkg\\"));
    EXPECT_TRUE(CQORBaseTool::IsExistFile("Pkg\\setup.exe", "C:\\"));
    EXPECT_FALSE(CQORBaseTool::IsExistFile("other.exe", "C:\\Pkg"));
    EXPECT_FALSE(CQORBaseTool::IsExistFile("Sub", "C:\\Pkg"));  // a folder is no file
    EXPECT_FALSE(CQORBaseTool::IsExistFile("", "C:\\Pkg"));
}

TEST(Reg64AccessRight, OnlyThe64BitAskSelectsAView) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {1, 0}, {2, KEY_WOW64_64KEY}, {3, KEY_WOW64_64KEY},
        {KEY_WOW64_64KEY, KEY_WOW64_64KEY}, {KEY_WOW64_32KEY, 0}, {0x10, 0},
    };
    for (const auto& [option, bits] : cases) EXPECT_EQ(CQORReg::Reg64AccessRight(option), bits) << option;
}

class RegTest : public ::testing::Test {
protected:
    static qortest::Settings Vista64() {
        qortest::Settings s;
        s.os = "QOR_Vista64";
        return s;
    }
    qortest::TestMachine machine{Vista64()};
};

TEST_F(RegTest, ValuesOfEachTypeLandWhereAsked) {
    const uint8_t bytes[] = {0x01, 0x00, 0xff};
    ASSERT_TRUE(CQORReg::WriteKeyString("Name", "text", "Software\\Co\\Drv", HKEY_CURRENT_USER, 0));
    ASSERT_TRUE(CQORReg::WriteKeyDWORD("Count", 0xFFFFFFFE, "Software\\Co\\Drv", HKEY_CURRENT_USER, 0));
    ASSERT_TRUE(CQORReg::WriteKeyByte("Raw", bytes, 3, "Software\\Co\\Drv", HKEY_CURRENT_USER, 0));
    ASSERT_TRUE(CQORReg::WriteKeyByte("None", nullptr, 0, "Software\\Co\\Drv", HKEY_CURRENT_USER, 0));
    EXPECT_EQ(machine.RegString("HKCU\\Software\\Co\\Drv", "Name"), "text");
    EXPECT_EQ(machine.RegDword("HKCU\\Software\\Co\\Drv", "Count"), 0xFFFFFFFEu);
    EXPECT_EQ(machine.RegBinary("HKCU\\Software\\Co\\Drv", "Raw"), (std::vector<uint8_t>{0x01, 0x00, 0xff}));
    EXPECT_EQ(machine.RegBinary("HKCU\\Software\\Co\\Drv", "None"), std::vector<uint8_t>{});

    // A null root is HKEY_LOCAL_MACHINE.
    ASSERT_TRUE(CQORReg::WriteKeyString("V", "lm", "Software\\Co", 0, 0));
    EXPECT_EQ(machine.RegString("HKLM\\Software\\Co", "V"), "lm");
}

TEST_F(RegTest, OptionSelectsTheView) {
    struct Case {
        uint32_t option;
        bool native;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true},
                          Case{KEY_WOW64_64KEY, true}, Case{KEY_WOW64_32KEY, false}}) {
        SCOPED_TRACE(c.option);
        const std::string key = "Software\\View" + std::to_string(c.option);
        ASSERT_TRUE(CQORReg::WriteKeyString("V", "x", key, 0, c.option));
        EXPECT_EQ(machine.KeyExists("HKLM\\" + key, true), c.native);
        EXPECT_EQ(machine.KeyExists("HKLM\\Software\\Wow6432Node\\View" + std::to_string(c.option), true), !c.native);
        std::string text;
        EXPECT_TRUE(CQORReg::ReadKeyString("V", text, 16, key, 0, c.option));
        EXPECT_EQ(text, "x");
        // Deleting the key in the same view, also with the access bits as option.
        EXPECT_TRUE(CQORReg::DeleteKeyValue(key, nullptr, 0, CQORReg::Reg64AccessRight(c.option)));
        EXPECT_FALSE(machine.KeyExists("HKLM\\" + key, c.native));
    }
}

TEST_F(RegTest, ReadKeyStringNeedsRoomAndText) {
    ASSERT_TRUE(CQORReg::WriteKeyString("Path", "C:\\Twelve.txt", "Software\\Co", 0, 0));
    ASSERT_TRUE(CQORReg::WriteKeyDWORD("Number", 5, "Software\\Co", 0, 0));
    std::string text = "old";
    EXPECT_TRUE(CQORReg::ReadKeyString("path", text, 14, "software\\co", 0, 0));
    EXPECT_EQ(text, "C:\\Twelve.txt");
    // A text that does not fit is not read cut short.
    EXPECT_FALSE(CQORReg::ReadKeyString("Path", text, 13, "Software\\Co", 0, 0));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(CQORReg::ReadKeyString("Number", text, 64, "Software\\Co", 0, 0));
    EXPECT_FALSE(CQORReg::ReadKeyString("Missing", text, 64, "Software\\Co", 0, 0));
    EXPECT_FALSE(CQORReg::ReadKeyString("Path", text, 64, "Software\\Nowhere", 0, 0));
}

TEST_F(RegTest, DeleteKeyValueRemovesValueOrKey) {
    ASSERT_TRUE(CQORReg::WriteKeyString("A", "1", "Software\\Co\\Drv", 0, 2));
    ASSERT_TRUE(CQORReg::WriteKeyString("B", "2", "Software\\Co\\Drv", 0, 2));
    EXPECT_TRUE(CQORReg::DeleteKeyValue("Software\\Co\\Drv", "A", 0, 2));
    EXPECT_FALSE(CQORReg::DeleteKeyValue("Software\\Co\\Drv", "A", 0, 2));
    EXPECT_FALSE(machine.RegString("HKLM\\Software\\Co\\Drv", "A", true));
    EXPECT_EQ(machine.RegString("HKLM\\Software\\Co\\Drv", "B", true), "2");
    // A key with subkeys stays; a root is never deleted.
    EXPECT_FALSE(CQORReg::DeleteKeyValue("Software\\Co", nullptr, 0, 2));
    EXPECT_FALSE(CQORReg::DeleteKeyValue("", nullptr, HKEY_CURRENT_USER, 0));
    EXPECT_TRUE(machine.KeyExists("HKCU\\Software"));
    EXPECT_TRUE(CQORReg::DeleteKeyValue("Software\\Co\\Drv", nullptr, 0, 2));
    EXPECT_FALSE(machine.KeyExists("HKLM\\Software\\Co\\Drv", true));
    EXPECT_TRUE(machine.KeyExists("HKLM\\Software\\Co", true));
}

}  // namespace
