#include <gtest/gtest.h>

#include "script/section_list.h"
#include "script/section_table.h"

namespace qor {
namespace {

TEST(SectionTable, BuildsSectionsAsWritten) {
    SectionTable t;
    t.Build({";c", "", ";c2", "[Start]", "", ";note", "Execute=a.exe", "  [Start]", "x=1",
             "[Start]", "y=2"});
    ASSERT_EQ(t.Count(), 3u);
    EXPECT_EQ(t.At(0), (Section{"[Start]", ";note", "Execute=a.exe"}));
    EXPECT_EQ(t.At(1)[0], "  [Start]");
    // The first of equal headers is found; a header with blanks is only found as written.
    EXPECT_EQ(t.FindHeader("[Start]"), 0);
    EXPECT_EQ(t.FindHeader("  [Start]"), 1);
}

TEST(SectionTable, NoHeaderGivesAnEmptyTable) {
    SectionTable t;
    t.Build({"a=1", "b=2"});
    EXPECT_EQ(t.Count(), 0u);
}

TEST(SectionTable, StopsAt4096Sections) {
    std::vector<std::string> lines;
    for (int i = 0; i < 4100; ++i) {
        lines.push_back("[S" + std::to_string(i) + "]");
        lines.push_back("k=" + std::to_string(i));
    }
    SectionTable t;
    t.Build(lines);
    ASSERT_EQ(t.Count(), MAX_SECTIONS);
    EXPECT_EQ(t.At(4095), (Section{"[S4095]", "k=4095"}));
    EXPECT_EQ(t.FindHeader("[S4096]"), -1);
}

TEST(SectionList, DropsLinesEqualOnceTrimmed) {
    SectionList list;
    ReadSectionListFromLines(list, {"before", "[A]", "a=1", "a=1  ", "a=2", "", " ", "[a]", "x"});
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Sections()[0].lines, (std::vector<std::string>{"[A]", "a=1", "a=2", ""}));
    // Lookup ignores letter case and finds the first of equal names.
    EXPECT_EQ(list.Find("[a]"), &list.Sections()[0]);
    EXPECT_EQ(list.FindExact("[a]"), &list.Sections()[1]);
    EXPECT_EQ(list.Find("[b]"), nullptr);
}

TEST(SectionList, PointersSurviveAppends) {
    SectionList list;
    ListSection* first = &list.AppendSection("[First]");
    for (int i = 0; i < 1000; ++i) list.AppendSection("[S" + std::to_string(i) + "]");
    EXPECT_EQ(list.Find("[first]"), first);
    first->Append("x");
    EXPECT_TRUE(first->Contains("  x "));
}

}  // namespace
}  // namespace qor
