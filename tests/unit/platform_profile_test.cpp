// The profile service of the emulated machine: the reading and writing rules
// of the Windows profile functions that scripts depend on.
#include <algorithm>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "test_machine.h"

namespace {

using namespace qor::platform;
using qortest::Crlf;
using qortest::TestMachine;

std::string Read(const std::string& section, const std::string& key, const std::string& file,
                 uint32_t size = 1024, const std::string& fallback = "dflt") {
    std::string answer;
    uint32_t n = BuiltIn().GetPrivateProfileStringA(section, key, fallback, answer, size, file);
    EXPECT_EQ(n, answer.size());
    return answer;
}

TEST(PlatformProfile, ReadsByTheWindowsRules) {
    TestMachine tm;
    tm.WriteFile("C:\\p.ini",
                 Crlf({"top=outside any section", "[Strings]", "  Name  =  Qor Display  ",
                       "quoted=\"  kept  \"", "single='x'", "half=\"open", ";C=x",
                       "note=a ; not a comment", "bare line", "dup=first", "dup=second",
                       "empty=", "[ Other ]", "k=v", "[strings]", "later=never read"}));
    struct Case {
        const char* section;
        const char* key;
        const char* answer;
    } cases[] = {
        {"strings", "NAME", "Qor Display"},      // case ignored, blanks trimmed
        {"Strings", "quoted", "  kept  "},       // one pair of quotes removed
        {"Strings", "single", "x"},
        {"Strings", "half", "\"open"},           // a lone quote stays
        {"Strings", ";C", "x"},                  // ";" starts no comment line
        {"Strings", "note", "a ; not a comment"},
        {"Strings", "bare line", "dflt"},        // a line without "=" is no key
        {"Strings", "dup", "first"},
        {"Strings", "empty", ""},
        {"Other", "k", "v"},                     // blanks inside brackets trimmed
        {"Strings", "later", "dflt"},            // the first [Strings] wins
        {"Missing", "k", "dflt"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.section, c.key, "C:\\p.ini"), c.answer) << c.key;
    // The answer is cut to the buffer, less its final zero.
    EXPECT_EQ(Read("Strings", "Name", "C:\\p.ini", 4), "Qor");
    EXPECT_EQ(Read("Strings", "Name", "C:\\p.ini", 0), "");
    EXPECT_EQ(Read("Strings", "Name", "C:\\missing.ini"), "dflt");
}

TEST(PlatformProfile, SeesEveryChangeOfTheFile) {
    // The parsed form is reused between reads; a change must still show.
    TestMachine tm;
    tm.WriteFile("C:\\w.ini", Crlf({"[S]", "k=1"}));
    EXPECT_EQ(Read("S", "k", "C:\\w.ini"), "1");
    tm.WriteFile("C:\\w.ini", Crlf({"[S]", "k=2"}));
    EXPECT_EQ(Read("S", "k", "C:\\w.ini"), "2");
    ASSERT_TRUE(BuiltIn().WritePrivateProfileStringA("S", "k", "3", "C:\\w.ini"));
    EXPECT_EQ(Read("S", "k", "C:\\w.ini"), "3");
}

TEST(PlatformProfile, WritesChangeOnlyWhatTheyMustByteForByte) {
    TestMachine tm;
    const std::string start = "; head\r\n[Desktop]\r\n  WallPaper = old ;x\r\nOther=1\r\n\r\n"
                              "[Next]\nunix=line\n";
    struct Case {
        const char* what;
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        {"replace in place, keeping the key's spelling", "desktop", "WALLPAPER", "none",
         "; head\r\n[Desktop]\r\nWallPaper=none\r\nOther=1\r\n\r\n[Next]\nunix=line\n"},
        {"new key at the end of its section", "Desktop", "Tile", "0",
         "; head\r\n[Desktop]\r\n  WallPaper = old ;x\r\nOther=1\r\nTile=0\r\n\r\n[Next]\nunix=line\n"},
        {"new key in the last section", "next", "k", "v",
         "; head\r\n[Desktop]\r\n  WallPaper = old ;x\r\nOther=1\r\n\r\n[Next]\nunix=line\nk=v\r\n"},
        {"new section at the end", "New", "Key", "value",
         start + "[New]\r\nKey=value\r\n"},
        {"null value deletes the key", "Desktop", "other", nullptr,
         "; head\r\n[Desktop]\r\n  WallPaper = old ;x\r\n\r\n[Next]\nunix=line\n"},
        {"null key deletes the section", "DESKTOP", nullptr, nullptr,
         "; head\r\n[Next]\nunix=line\n"},
    };
    for (const auto& c : cases) {
        tm.WriteFile("C:\\t.ini", start);
        EXPECT_TRUE(BuiltIn().WritePrivateProfileStringA(c.section, c.key, c.value, "C:\\t.ini"))
            << c.what;
        EXPECT_EQ(tm.ReadFile("C:\\t.ini"), c.expected) << c.what;
    }
}

TEST(PlatformProfile, WritesCreateFilesAndPlaceBareNamesInTheWindowsFolder) {
    TestMachine tm;
    ASSERT_TRUE(BuiltIn().WritePrivateProfileStringA("Qor", "Mode", "1", "qor.ini"));
    EXPECT_EQ(tm.ReadFile("C:\\WINDOWS\\qor.ini"), Crlf({"[Qor]", "Mode=1"}));
    EXPECT_EQ(Read("qor", "mode", "QOR.INI"), "1");
    // A file without a final line end gets one before the new section.
    tm.WriteFile("C:\\n.ini", "[A]\r\nx=1");
    ASSERT_TRUE(BuiltIn().WritePrivateProfileStringA("B", "y", "2", "C:\\n.ini"));
    EXPECT_EQ(tm.ReadFile("C:\\n.ini"), Crlf({"[A]", "x=1", "[B]", "y=2"}));
}

TEST(PlatformProfile, FailedWritesLeaveTheFileAlone) {
    TestMachine tm;
    const std::string text = Crlf({"[S]", "k=1"});
    std::vector<std::string> expected = tm.List("C:\\");
    tm.WriteFile("C:\\ro.ini", text);
    tm.SetReadOnly("C:\\ro.ini", true);
    EXPECT_FALSE(BuiltIn().WritePrivateProfileStringA("S", "k", "2", "C:\\ro.ini"));
    EXPECT_EQ(BuiltIn().GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(tm.ReadFile("C:\\ro.ini"), text);
    tm.WriteFile("C:\\held.ini", text);
    {
        auto held = tm.HoldInUse("C:\\held.ini");
        ASSERT_TRUE(held);
        EXPECT_FALSE(BuiltIn().WritePrivateProfileStringA("S", "k", "2", "C:\\held.ini"));
        EXPECT_EQ(BuiltIn().GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(tm.ReadFile("C:\\held.ini"), text);
    EXPECT_FALSE(BuiltIn().WritePrivateProfileStringA("S", "k", "2", "C:\\no\\x.ini"));
    EXPECT_EQ(BuiltIn().GetLastError(), ERROR_PATH_NOT_FOUND);
    // No leftovers of the write beside the files.
    expected.insert(expected.end(), {"held.ini", "ro.ini"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tm.List("C:\\"), expected);
}

}  // namespace
