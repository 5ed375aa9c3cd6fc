// Loading and unloading the library, ParseINI's working files and the setup log.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_machine.h"

namespace {

using qortest::Crlf;
using qortest::Library;
using qortest::TestMachine;

std::vector<std::string> Filter(const std::vector<std::string>& names, bool directories,
                                TestMachine& tm) {
    std::vector<std::string> out;
    for (const auto& n : names)
        if (tm.IsDirectory(tm.TempFolder() + n) == directories) out.push_back(n);
    return out;
}

// The work folder of the parse whose setup log is named name + "checklog.txt".
std::string WorkFolderWith(TestMachine& tm, const std::string& file) {
    for (const auto& n : tm.List(tm.TempFolder())) {
        std::string folder = tm.TempFolder() + n;
        if (tm.IsDirectory(folder) && tm.Exists(folder + "\\" + file)) return folder;
    }
    return {};
}

TEST(Load, MakesOnePlaceholderAndOneWorkFolderAndUnloadRemovesTheEmptyFolder) {
    TestMachine tm;
    ASSERT_TRUE(tm.List(tm.TempFolder()).empty());
    {
        Library lib;
        auto entries = tm.List(tm.TempFolder());
        auto folders = Filter(entries, true, tm);
        auto files = Filter(entries, false, tm);
        ASSERT_EQ(folders.size(), 1u);
        ASSERT_EQ(files.size(), 1u);
        // vgaXXXX.TMP reserves the name of the folder vgaXXXX.
        std::string upper = files[0];
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        std::string folderUpper = folders[0];
        std::transform(folderUpper.begin(), folderUpper.end(), folderUpper.begin(), ::toupper);
        EXPECT_EQ(upper, folderUpper + ".TMP");
        EXPECT_EQ(upper.rfind("VGA", 0), 0u);
        EXPECT_LE(folders[0].size(), 7u);
        lib.Unload();
    }
    // The folder goes; the placeholder stays, because nothing set the command
    // filter that the deletion obeys.
    auto after = tm.List(tm.TempFolder());
    EXPECT_TRUE(Filter(after, true, tm).empty());
    EXPECT_EQ(Filter(after, false, tm).size(), 1u);
    // The temporary folder itself is never removed.
    EXPECT_TRUE(tm.IsDirectory(tm.TempFolder()));
}

TEST(ParseINI, WritesTheWorkingCopyWithConstantsReplaced) {
    TestMachine tm;
    tm.WriteFile("C:\\Setup\\disp.ini",
                 Crlf({"[Constant]", "Dir = C:\\Drv", "A=%B%x", "B=y", "bare", "  ; note=z",
                       "[Package]", "Dir=ignored", "[Files]", "a.sys,%Dir%,%Dir%\\out", "%A%|%%|%; note%",
                       "; %Dir% in a comment"}));
    Library lib;
    ASSERT_EQ(lib.ParseINI((char*)"C:\\Setup\\disp.ini", 0, (char*)"Disp"), 1);
    std::string work = WorkFolderWith(tm, "Dispchecklog.txt");
    ASSERT_FALSE(work.empty());
    auto copy = tm.ReadFile(work + "\\Dispsetup1.ini");
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, Crlf({"[Constant]", "Dir = C:\\Drv", "A=yx", "B=y", "bare", "  ; note=z",
                           "[Package]", "Dir=ignored", "[Files]", "a.sys,C:\\Drv,C:\\Drv\\out",
                           "yx||z", "; C:\\Drv in a comment"}));
    // The second working copy starts empty.
    EXPECT_EQ(tm.ReadFile(work + "\\Dispsetup2.ini"), std::string());
    lib.TerminateINI();
}

TEST(ParseINI, ALargeScriptsWorkingCopyAndTableHoldEveryLineReplaced) {
    // Megabytes, so that the lines are replaced in pieces on several threads
    // while the working copy is written: every line of the copy, in order,
    // and the table built beside the write are what the rule gives. Some
    // lines hold the constant where the order of the pairs could matter,
    // some hold none, and the last one has no line end. Once with a single
    // constant, once with one whose value names another, and once with CR LF
    // after every line and megabytes in the middle that hold no constant:
    // those pieces are moved whole.
    struct Case {
        const char* what;
        bool chained;
        bool plainMiddle;
    };
    for (const Case c : {Case{"single", false, false}, Case{"chained", true, false},
                         Case{"plain middle", false, true}}) {
        SCOPED_TRACE(c.what);
        const bool chained = c.chained;
        TestMachine tm;
        const std::string lineEnd = c.plainMiddle ? "\r\n" : "\n";
        std::string text = "[Constant]" + lineEnd, expected = "[Constant]\r\n";
        if (chained) {
            text += "N=%Dir%\\n\r\n";
            expected += "N=C:\\Drv\\n\r\n";
        }
        text += "Dir=C:\\Drv" + lineEnd + "Abc=12345" + lineEnd;
        expected += "Dir=C:\\Drv\r\nAbc=12345\r\n";
        const std::string n = chained ? "%N%" : "n";
        const std::string nReplaced = chained ? "C:\\Drv\\n" : "n";
        std::string lastSection, lastKey, lastValue, middleSection, middleKey;
        for (int i = 0; text.size() < (size_t(9) << 20); ++i) {
            const std::string key = "k" + std::to_string(i);
            std::string line, replaced;
            if (i % 1000 == 0) {
                line = replaced = lastSection = "[S" + std::to_string(i / 1000) + "]";
            } else if (c.plainMiddle && text.size() > (size_t(3) << 20) && text.size() < (size_t(4) << 20)) {
                // A constant as long as its value: the line's length stays.
                line = key + "=%Abc%";
                replaced = key + "=12345";
            } else if (i % 7 == 0 && !(c.plainMiddle && text.size() > (size_t(4) << 20) &&
                                       text.size() < (size_t(7) << 20))) {
                line = key + "=%Dir%%Dir%%Dir%," + n;
                replaced = key + "=C:\\DrvC:\\DrvC:\\Drv," + nReplaced;
            } else if (i % 5 == 0 ||
                       (c.plainMiddle && text.size() > (size_t(4) << 20) && text.size() < (size_t(7) << 20))) {
                line = replaced = key + "=50%";
                if (text.size() > (size_t(5) << 20) && middleKey.empty()) {
                    middleSection = lastSection;
                    middleKey = key;
                }
            } else {
                lastKey = key;
                lastValue = "C:\\Drv\\f" + std::to_string(i) + ".sys";
                line = key + "=%Dir%\\f" + std::to_string(i) + ".sys";
                replaced = key + "=" + lastValue;
            }
            text += line + (i % 2 ? lineEnd : "\r\n");
            expected += replaced + "\r\n";
        }
        text += "tail=%Dir%" + std::string(c.plainMiddle ? "\r\n" : "");
        expected += "tail=C:\\Drv\r\n";
        tm.WriteFile("C:\\Setup\\big.ini", text);
        Library lib;
        ASSERT_EQ(lib.ParseINI((char*)"C:\\Setup\\big.ini", 0, (char*)"Big"), 1);
        const std::string work = WorkFolderWith(tm, "Bigchecklog.txt");
        ASSERT_FALSE(work.empty());
        const auto copy = tm.ReadFile(work + "\\Bigsetup1.ini");
        ASSERT_TRUE(copy);
        EXPECT_TRUE(*copy == expected) << "the working copy differs";
        // Without the working copy the answers come from the table's lines.
        ASSERT_TRUE(tm.RemoveFile(work + "\\Bigsetup1.ini"));
        char answer[2048];
        EXPECT_GT(lib.GetINIString((char*)"[S0]", (char*)"k1", answer), 0);
        EXPECT_STREQ(answer, "C:\\Drv\\f1.sys");
        EXPECT_GT(lib.GetINIString(lastSection.data(), lastKey.data(), answer), 0);
        EXPECT_EQ(std::string(answer), lastValue);
        EXPECT_GT(lib.GetINIString(middleSection.data(), middleKey.data(), answer), 0);
        EXPECT_STREQ(answer, "50%");
        lib.TerminateINI();
    }
}

TEST(ParseINI, SetupLogHoldsFourLineEntries) {
    TestMachine tm;
    tm.WriteFile("C:\\Setup\\disp.ini", Crlf({"[Strings]", "Title=Driver"}));
    Library lib;
    ASSERT_EQ(lib.ParseINI((char*)"C:\\Setup\\disp.ini", 0, (char*)"VGA"), 1);
    char answer[2048];
    EXPECT_EQ(lib.GetINIString((char*)"[Strings]", (char*)"Missing", answer), 0);
    EXPECT_STREQ(answer, "");
    EXPECT_EQ(lib.ExecuteINI(), 1);
    EXPECT_EQ(lib.TerminateINI(), 1);
    std::string work = WorkFolderWith(tm, "VGAchecklog.txt");
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(tm.ReadFile(work + "\\VGAchecklog.txt"),
              std::string("[OK] - ParseINI()\r\nC:\\Setup\\disp.ini\r\n\r\n\r\n"
                          "[Error] - GetINIString()\r\nGetINIString([Strings],Missing) = \r\n\r\n\r\n"
                          "[OK] - ExecuteINI()\r\n\r\n\r\n\r\n"
                          "[OK] - CloseINI()\r\nParser terminate!\r\n\r\n\r\n"));
    // After the parse has ended, nothing is logged any more and nothing fails.
    EXPECT_EQ(lib.GetINIString((char*)"[Strings]", (char*)"Title", answer), 0);
    EXPECT_EQ(lib.CloseINI(), 1);
}

TEST(ParseINI, MissingScriptFailsAndCreatesNoLog) {
    TestMachine tm;
    Library lib;
    EXPECT_EQ(lib.ParseINI((char*)"C:\\nowhere\\setup.ini", 0, (char*)"VGA"), 0);
    EXPECT_TRUE(WorkFolderWith(tm, "VGAchecklog.txt").empty());
    // The work folder made for the failed parse stays: load's and this one's.
    int folders = 0;
    for (const auto& n : tm.List(tm.TempFolder())) folders += tm.IsDirectory(tm.TempFolder() + n);
    EXPECT_EQ(folders, 2);
}

TEST(ParseINI, TwoParsesMakeTwoWorkFoldersAndLogToTheSecond) {
    TestMachine tm;
    tm.WriteFile("C:\\s.ini", Crlf({"[Start]"}));
    Library lib;
    ASSERT_EQ(lib.ParseINI((char*)"C:\\s.ini", 0, (char*)"VGA"), 1);
    ASSERT_EQ(lib.ParseINI((char*)"C:\\s.ini", 0, (char*)"VGA"), 1);
    lib.TerminateINI();
    std::vector<std::string> logs;
    for (const auto& n : tm.List(tm.TempFolder())) {
        std::string log = tm.TempFolder() + n + "\\VGAchecklog.txt";
        if (tm.IsDirectory(tm.TempFolder() + n) && tm.Exists(log)) logs.push_back(*tm.ReadFile(log));
    }
    ASSERT_EQ(logs.size(), 2u);
    std::sort(logs.begin(), logs.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    EXPECT_EQ(logs[0], "[OK] - ParseINI()\r\nC:\\s.ini\r\n\r\n\r\n");
    EXPECT_EQ(logs[1], logs[0] + "[OK] - CloseINI()\r\nParser terminate!\r\n\r\n\r\n");
}

TEST(ParseINI, ReadsSectionsWithTheLineRules) {
    TestMachine tm;
    std::string script = "[A]\r\nkey=1\rZnext=2\r\n  [B]\r\nb=1\r\n";
    for (int i = 0; i < 4100; ++i) script += "[S" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\r\n";
    tm.WriteFile("C:\\big.ini", script);
    Library lib;
    ASSERT_EQ(lib.ParseINI((char*)"C:\\big.ini", 0, (char*)"VGA"), 1);
    char answer[1024];
    // A carriage return followed by a letter keeps the letter.
    EXPECT_EQ(lib.GetINIString((char*)"[A]", (char*)"", answer), 6);
    EXPECT_STREQ(answer, "key=1Z");
    EXPECT_EQ(lib.GetINIString((char*)"[A]", (char*)"", answer), 6);
    EXPECT_STREQ(answer, "next=2");
    // A header written with blanks is a section, but not found by its bare name.
    EXPECT_EQ(lib.GetINIString((char*)"B", (char*)"", answer), 0);
    // 4096 sections in all: [A], "  [B]" and [S0] to [S4093].
    EXPECT_EQ(lib.GetINIString((char*)"[S4093]", (char*)"", answer), 6);
    EXPECT_STREQ(answer, "k=4093");
    EXPECT_EQ(lib.GetINIString((char*)"[S4094]", (char*)"", answer), 0);
    lib.TerminateINI();
}

TEST(ParseINI, LongLinesLoad) {
    TestMachine tm;
    std::string value(1 << 20, 'x');
    tm.WriteFile("C:\\long.ini", Crlf({"[S]", "k=" + value}));
    Library lib;
    ASSERT_EQ(lib.ParseINI((char*)"C:\\long.ini", 0, (char*)"VGA"), 1);
    std::vector<char> answer(value.size() + 16, 'G');
    // The line loads whole; the answer is cut to what every caller's buffer holds.
    EXPECT_EQ(lib.GetINIString((char*)"[S]", (char*)"", answer.data()), QOR_MAX_ANSWER_SIZE - 1);
    EXPECT_EQ(std::string(answer.data()), ("k=" + value).substr(0, QOR_MAX_ANSWER_SIZE - 1));
    EXPECT_EQ(answer[QOR_MAX_ANSWER_SIZE], 'G');
    lib.TerminateINI();
}

// An editor's byte-order mark is no part of the first line: the first
// section, the constants and the components read as they do without one.
TEST(ParseINI, ByteOrderMarksAreNotPartOfTheScript) {
    const std::string text = Crlf({"[Constant]", "Dir=C:\\Drv", "[Start]", "AddComponent=Drv",
                                   "CopyFile=Files", "[Drv]", "ID=7", "Name=caf\xE9", "[Files]",
                                   "a.sys,C:\\Src,%Dir%"});
    auto utf16 = [&](bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text) {
            char pair[2] = {c, 0};  // the text is Windows-1252, its code points are its bytes
            if (bigEndian) std::swap(pair[0], pair[1]);
            out.append(pair, 2);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" + text},
        {"UTF-16 little-endian", utf16(false)},
        {"UTF-16 big-endian", utf16(true)},
    };
    for (const Case& c : cases) {
        TestMachine tm;
        tm.WriteFile("C:\\Src\\a.sys", "A");
        tm.WriteFile("C:\\Pkg\\setup.ini", c.bytes);
        Library lib;
        ASSERT_EQ(lib.ParseINI((char*)"C:\\Pkg\\setup.ini", 0, (char*)"VGA"), 1) << c.what;
        char answer[256] = "";
        EXPECT_EQ(lib.GetINIComponentInfo((char*)"7", (char*)"Name", answer), 1) << c.what;
        EXPECT_STREQ(answer, "caf\xE9") << c.what;
        EXPECT_EQ(lib.ExecuteINI(), 1);
        EXPECT_EQ(tm.ReadFile("C:\\Drv\\a.sys"), std::string("A")) << c.what;
        lib.CloseINI();
    }
}

}  // namespace
