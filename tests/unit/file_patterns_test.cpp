// Names fields of CopyFile items: lists of names and patterns expanded
// against the source folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expr/file_patterns.h"
#include "platform/platform.h"
#include "test_machine.h"

namespace qor {
namespace {

using Names = std::vector<std::string>;

const char* const SOURCE = "C:\\Src";

class FilePatternsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.sys", "b.SYS", "c.inf", "Setup.INF", "readme", "a.b.sys",
                                 ".hidden", "qor.cat", "qorx.cat", "abc.sys", "notes.txt"})
            ASSERT_TRUE(machine.WriteFile(std::string(SOURCE) + "\\" + name, "x")) << name;
        ASSERT_TRUE(machine.MakeDirectory(std::string(SOURCE) + "\\drivers.dir"));
    }

    // Matches come in the system's search order; compare them as sets.
    static Names Sorted(Names names) {
        std::sort(names.begin(), names.end());
        return names;
    }

    qortest::TestMachine machine;
};

TEST_F(FilePatternsTest, PatternsMatchNamePartAndExtensionPartSeparately) {
    struct Case {
        std::string pattern;
        Names matches;
    };
    const Case cases[] = {
        {"*.sys", {"a.sys", "abc.sys", "b.SYS"}},  // a.b.sys has the extension b.sys
        {"*.SyS", {"a.sys", "abc.sys", "b.SYS"}},
        {"*.b.sys", {"a.b.sys"}},
        {"*.*", {".hidden", "Setup.INF", "a.b.sys", "a.sys", "abc.sys", "b.SYS", "c.inf",
                 "drivers.dir", "notes.txt", "qor.cat", "qorx.cat"}},  // never "readme"
        {"qor.*", {"qor.cat"}},
        {"QOR.*", {"qor.cat"}},
        {"a*.sys", {}},   // a "*" inside a part stands for itself
        {"*.s*", {}},
        {"*", {".hidden"}},  // empty name part, any extension
        {"*.dir", {"drivers.dir"}},  // folders count like files
        {"*.zip", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(MatchFiles(c.pattern, SOURCE)), Sorted(c.matches)) << c.pattern;
}

TEST_F(FilePatternsTest, MatchFilesLeavesTheFolderCurrent) {
    MatchFiles("*.inf", SOURCE);
    EXPECT_TRUE(platform::Active().EqualIgnoringCase(platform::Active().GetCurrentDirectoryA(),
                                                     SOURCE))
        << platform::Active().GetCurrentDirectoryA();
}

TEST_F(FilePatternsTest, BuildFileListExpandsEachPatternInItsPlace) {
    struct Case {
        std::string field;
        std::string folder;
        // Groups in list order; the names inside one group in any order.
        std::vector<Names> groups;
    };
    const Case cases[] = {
        {"\"*.sys,*.inf\"", SOURCE, {{"a.sys", "abc.sys", "b.SYS"}, {"Setup.INF", "c.inf"}}},
        {"\"first.bin,*.inf,last.bin\"", SOURCE,
         {{"first.bin"}, {"Setup.INF", "c.inf"}, {"last.bin"}}},
        {"\"*.zip,setup.exe\"", SOURCE, {{"setup.exe"}}},
        {"missing.sys", SOURCE, {{"missing.sys"}}},  // plain names are listed unchecked
        {"\"\"a.sys,qor.*\"\"", SOURCE, {{"a.sys"}, {"qor.cat"}}},
        {"a.sys,,b.sys", SOURCE, {{"a.sys"}}},       // an empty field ends the list
        {"x.sys ,*.inf ,y", SOURCE, {{"x.sys "}, {"Setup.INF", "c.inf"}, {"y"}}},
        {"\"*.sys,a.sys\"", "C:\\NoSuchFolder", {{"a.sys"}}},
        {"\"\"", SOURCE, {}},
        {"", SOURCE, {}},
    };
    for (const Case& c : cases) {
        std::string field = c.field;
        Names list = {"stale"};
        const int count = BuildFileList(field, c.folder, list);
        EXPECT_EQ(count, static_cast<int>(list.size())) << c.field;
        EXPECT_TRUE(field.empty()) << c.field;
        size_t at = 0;
        for (const Names& group : c.groups) {
            ASSERT_LE(at + group.size(), list.size()) << c.field;
            const Names got(list.begin() + static_cast<ptrdiff_t>(at),
                            list.begin() + static_cast<ptrdiff_t>(at + group.size()));
            EXPECT_EQ(Sorted(got), Sorted(group)) << c.field << " at " << at;
            at += group.size();
        }
        EXPECT_EQ(at, list.size()) << c.field;
    }
}

}  // namespace
}  // namespace qor
