// The profile service of the emulated machine: its index of a file, kept
// between reads. The reading and writing rules of the Windows profile
// functions that scripts depend on are checked by the shared tables of
// tests/windows_behaviour; these cases are the ones where an index of
// offsets into the file's bytes could answer other than the lines say.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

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

TEST(PlatformProfile, SeesAChangeThatKeepsTheSize) {
    // Rewritten in place with as many bytes: the inode and size stay, only
    // the modification time (to the nanosecond) tells the change.
    TestMachine tm;
    const std::string file = "C:\\same.ini";
    ASSERT_TRUE(tm.WriteFile(file, Crlf({"[S]", "k=1"})));
    const std::string host = tm.HostPathOf(file).value();
    EXPECT_EQ(Read("S", "k", file), "1");
    struct stat before {};
    ASSERT_EQ(::stat(host.c_str(), &before), 0);
    {
        std::fstream out(host, std::ios::binary | std::ios::in | std::ios::out);
        out << "[S]\r\nk=2\r\n";
        ASSERT_TRUE(out.good());
    }
    timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(host.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Read("S", "k", file), "2");
    // Put in place as a new file of the same size and time: the inode tells.
    ASSERT_TRUE(tm.WriteFile(file, Crlf({"[S]", "k=3"})));
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    EXPECT_EQ(Read("S", "k", file), "3");
}

TEST(PlatformProfile, TheIndexAnswersAsTheLinesRead) {
    TestMachine tm;
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::array<const char*, 3>> reads;  // section, key, answer
    } cases[] = {
        {"a key repeated in its section, in other letter case",
         Crlf({"[S]", "Key=1", "KEY=2", "key=3", "other=4"}),
         {{"S", "key", "1"}, {"s", "OTHER", "4"}}},
        {"a section repeated: the first wins whole, the one after it still counts",
         Crlf({"[S]", "a=1", "[s]", "a=2", "b=2", "[T]", "c=3"}),
         {{"S", "a", "1"}, {"S", "b", "dflt"}, {"T", "c", "3"}, {"T", "a", "dflt"}}},
        {"accented letters fold as the ANSI code page has them",
         Crlf({"[\xC4gypten]", "\xC9t\xE9=x"}),
         {{"\xE4GYPTEN", "\xE9T\xC9", "x"}, {"\xC4gypten", "Ete", "dflt"}}},
        {"carriage returns: trimmed at either end, a lone one ends no line",
         "[S]\r\nk=v\r\n\rj\r=\r w \r\r\n[T]\rx=1\n[U]\r\r\ny=2",
         {{"S", "k", "v"}, {"S", "j", "w"}, {"T", "x", "dflt"}, {"U", "y", "2"}}},
        {"line feeds alone, and a last line without its line end",
         "[A]\nk=1\n\n[B]\nk=2",
         {{"A", "k", "1"}, {"B", "k", "2"}}},
        {"empty and quoted values",
         Crlf({"[S]", "empty=", "blank=   ", "dq=\"\"", "sq=' a '", "mixed=\"a'", "inner=a\"b\"",
               "one=\"", "twice=\"\"x\"\""}),
         {{"S", "empty", ""}, {"S", "blank", ""}, {"S", "dq", ""}, {"S", "sq", " a "},
          {"S", "mixed", "\"a'"}, {"S", "inner", "a\"b\""}, {"S", "one", "\""},
          {"S", "twice", "\"x\""}}},
        {"a line that opens a bracket without closing it is a key line",
         Crlf({"[S]", "[k=v", "[T", "x]=y", "  [ ] = z"}),
         {{"S", "[k", "v"}, {"S", "x]", "y"}, {"T", "x]", "dflt"}, {"", "", "dflt"}}},
        {"the empty section and the empty key",
         Crlf({"=outside", "[]", "=v", " = w", "[ \t]"}),
         {{"", "", "v"}, {"  ", "\t", "v"}}},
        {"a header is the last line", "[S]\r\nk=1\r\n[E]",
         {{"S", "k", "1"}, {"E", "k", "dflt"}}},
        {"the last \"]\" of a header ends its name", Crlf({"[a]b] ; x", "k=1"}),
         {{"a]b", "k", "1"}, {"a", "k", "dflt"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = "C:\\t" + std::to_string(++n) + ".ini";
        ASSERT_TRUE(tm.WriteFile(file, c.text));
        for (const auto& [section, key, answer] : c.reads)
            EXPECT_EQ(Read(section, key, file), answer) << section << "/" << key;
    }
}

TEST(PlatformProfile, ManySectionsAndKeysAllAnswer) {
    // Enough names that the tables grow and collide: every first section and
    // key answers with its own value, repeats and missing names with nothing.
    TestMachine tm;
    constexpr int SECTIONS = 600, KEYS = 40;
    std::string text;
    for (int pass = 0; pass < 2; ++pass)
        for (int s = 0; s < SECTIONS; ++s) {
            text += (pass ? "[SEC" : "[Sec") + std::to_string(s) + "]\r\n";
            for (int k = 0; k < KEYS; ++k)
                text += "Key" + std::to_string(k) + "=" + std::to_string(pass) + "." +
                        std::to_string(s) + "." + std::to_string(k) + "\r\n";
            text += "key0=again\r\n";
        }
    ASSERT_TRUE(tm.WriteFile("C:\\many.ini", text));
    int wrong = 0;
    for (int s = SECTIONS - 1; s >= 0; --s) {
        const std::string section = "sec" + std::to_string(s);
        for (int k = 0; k < KEYS; ++k)
            wrong += Read(section, "KEY" + std::to_string(k), "C:\\many.ini") !=
                     "0." + std::to_string(s) + "." + std::to_string(k);
        wrong += Read(section, "Key" + std::to_string(KEYS), "C:\\many.ini") != "dflt";
    }
    wrong += Read("Sec" + std::to_string(SECTIONS), "Key0", "C:\\many.ini") != "dflt";
    EXPECT_EQ(wrong, 0);
}

TEST(PlatformProfile, AFileTooLargeToIndexGivesTheDefault) {
    TestMachine tm;
    ASSERT_TRUE(tm.WriteFile("C:\\huge.ini", Crlf({"[S]", "k=1"})));
    // Sparse: nothing of it is written or read.
    ASSERT_EQ(::truncate(tm.HostPathOf("C:\\huge.ini").value().c_str(), off_t(1) << 32), 0);
    EXPECT_EQ(Read("S", "k", "C:\\huge.ini"), "dflt");
    EXPECT_EQ(BuiltIn().GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
