#include <gtest/gtest.h>

#include "script/section_list.h"
#include "script/section_table.h"
#include "script/substitution.h"
#include "script/text_encoding.h"

namespace qor {
namespace {

TEST(SectionTable, BuildsSectionsAsWritten) {
    SectionTable t;
    // The two comments ahead of the first header belong to no section and are dropped, while
    // ";note" inside a section is kept. Leading blanks don't stop "  [Start]" from opening a
    // section, and a repeated header opens a new one rather than merging.
    t.Build({";c", "", ";c2", "[Start]", "", ";note", "Execute=a.exe", "  [Start]", "x=1",
             "[Start]", "y=2"});
    ASSERT_EQ(t.Count(), 3u);
    EXPECT_EQ(t.At(0).Lines(), (std::vector<std::string>{"[Start]", ";note", "Execute=a.exe"}));
    EXPECT_EQ(t.At(1)[0], "  [Start]");
    // The first of equal headers is found; a header with blanks is only found as written.
    EXPECT_EQ(t.FindHeader("[Start]"), 0);
    EXPECT_EQ(t.FindHeader("  [Start]"), 1);
}

TEST(SectionTable, BlankLinesInsideASectionAreSkipped) {
    SectionTable t;
    t.Build({"[A]", "", "a=1", " ", "\t", "a=2", "", "a=3", "", "[B]", "b=1", "", "", "[C]", "", "[D]"});
    ASSERT_EQ(t.Count(), 4u);
    EXPECT_EQ(t.At(0).Lines(), (std::vector<std::string>{"[A]", "a=1", "a=2", "a=3"}));
    EXPECT_EQ(t.At(1).Lines(), (std::vector<std::string>{"[B]", "b=1"}));
    EXPECT_EQ(t.At(2).Lines(), (std::vector<std::string>{"[C]"}));
    EXPECT_EQ(t.At(3).Lines(), (std::vector<std::string>{"[D]"}));
    // Indexes count kept lines only: "a=3" is the eighth input line but index 3 of its section.
    EXPECT_EQ(t.At(0)[3], "a=3");
}

TEST(SectionTable, VariablesReplaceLinesButNotHeaders) {
    LineStore lines(std::vector<std::string>{"@Top", "[@S]", "a=@Dir\\x", "", "b=plain", "c=@Dir@Dir", "[T]", "d=@Other"});
    SectionTable t;
    t.Build(lines);
    VariableTable variables;
    variables.Append("@Dir", "C:\\D");
    t.ApplyVariables(variables);
    EXPECT_EQ(t.At(0).Lines(), (std::vector<std::string>{"[@S]", "a=C:\\D\\x", "b=plain", "c=C:\\DC:\\D"}));
    EXPECT_EQ(t.At(1).Lines(), (std::vector<std::string>{"[T]", "d=@Other"}));
    EXPECT_TRUE(t.IsReplaced(2));
    EXPECT_FALSE(t.IsReplaced(7));
    // The store itself keeps the unreplaced text; a rebuild starts from it.
    EXPECT_EQ(lines[2], "a=@Dir\\x");
    t.Build(lines);
    EXPECT_EQ(t.At(0)[1], "a=@Dir\\x");
}

// A rebuild over the same store keeps its sections but starts over as a
// build does; the same store object given other text of the same size and
// line count is walked again.
TEST(SectionTable, RebuildStartsOverAndSeesNewText) {
    LineStore lines(std::vector<std::string>{"[A]", "a=@Dir", "", "a=2", "[B]", "b=1"});
    SectionTable t;
    t.Build(lines);
    VariableTable variables;
    variables.Append("@Dir", "C:\\D");
    t.ApplyVariables(variables);
    t.Mark(0) = 2;
    t.Rebuild(lines);
    EXPECT_EQ(t.Mark(0), 0u);
    EXPECT_FALSE(t.IsReplaced(1));
    EXPECT_EQ(t.At(0).Lines(), (std::vector<std::string>{"[A]", "a=@Dir", "a=2"}));
    ASSERT_EQ(t.Count(), 2u);

    lines = LineStore(std::vector<std::string>{"[C]", "c=1 ;x", "", "[D]", "[E]", "e=1"});
    t.Rebuild(lines);
    ASSERT_EQ(t.Count(), 3u);
    EXPECT_EQ(t.At(0).Lines(), (std::vector<std::string>{"[C]", "c=1 ;x"}));
    EXPECT_EQ(t.FindSection("E"), 2);
    EXPECT_EQ(t.FindSection("A"), -1);
}

TEST(LineStore, SplitsWithTheReadersLineEnds) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // A final line end adds no empty line, so "a\n" gives one line and "\n\n" gives two. In
    // "ab\r\rc" the first return takes the second, giving "ab\r" and then "c". In "ab\r\r\n" the
    // line feed is left over and ends an empty line of its own.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\n\n", {"", ""}},
        // A carriage return takes the byte after it, which stays in the line
        // unless it is a line feed.
        {"ab\rXcd\nef", {"abX", "cd", "ef"}},
        {"ab\r\rc", {"ab\r", "c"}},
        {"ab\r", {"ab"}},
        {"ab\r\r\n", {"ab\r", ""}},
        {"\r\r", {"\r"}},
        {"a\r\nb\nc\rd", {"a", "b", "cd"}},
    };
    for (const Case& c : cases) {
        LineStore store;
        ASSERT_TRUE(store.AssignText(std::string(c.text)));
        std::vector<std::string> got(store.begin(), store.end());
        EXPECT_EQ(got, c.lines) << c.text;
        // Declared inside the loop so that each case starts with an empty vector and no lines
        // carry over.
        std::vector<std::string> split;
        SplitTextLines(c.text, split);
        EXPECT_EQ(split, c.lines) << c.text;
    }
}

// The reader's rule written out byte by byte: a LF ends a line; a CR ends
// it together with the byte after it, which stays in the line unless it is
// a LF.
std::vector<std::string> SplitByteByByte(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c == '\r') {
            if (i < text.size() && text[i] != '\n') line.push_back(text[i]);
            if (i < text.size()) ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(LineStore, SplitsLongTextsLikeTheByteByByteRule) {
    // Texts of hundreds of bytes are split in blocks: line ends that straddle
    // a block's edge, at every offset, must come out as short texts do.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const char alphabet[] = {'a', 'b', '\r', '\n', 'x'};
    for (int round = 0; round < 400; ++round) {
        std::string text(size_t(next() % 300), 'a');
        for (char& c : text) c = alphabet[next() % 5];
        LineStore store;
        ASSERT_TRUE(store.AssignText(std::string_view(text)));
        std::vector<std::string> got(store.begin(), store.end());
        ASSERT_EQ(got, SplitByteByByte(text)) << round;
    }
    // CR LF and CR CR across the edge of the first block.
    for (size_t pad = 56; pad < 72; ++pad) {
        const std::string text = std::string(pad, 'p') + "\r\nq\r\rr\r\n";
        LineStore store;
        ASSERT_TRUE(store.AssignText(std::string_view(text)));
        std::vector<std::string> got(store.begin(), store.end());
        EXPECT_EQ(got, SplitByteByByte(text)) << pad;
        EXPECT_FALSE(store.EndsEveryLineWithCrLf());
    }
}

TEST(LineStore, SplitsTextsOfMegabytesLikeTheByteByByteRule) {
    // Large texts are split in parts at once where there are processors for
    // it, each part cut just after a LF: the parts' lines together must be
    // the whole text's. Line ends of every kind, a CR before another byte
    // near the end (the text is then written out anew), a last line without
    // a line end, and a long stretch without any LF, which leaves parts
    // empty.
    uint32_t seed = 4242;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const std::vector<std::string> ends = {"\n", "\r\n", "\r\r", "\r\n"};
    auto randomLines = [&](size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += std::string(next() % 70, 'a') + ends[next() % 4];
        return text;
    };
    const std::string base = randomLines(size_t(3) << 20);
    const struct {
        const char* what;
        std::string text;
        bool crLf;
    } cases[] = {
        {"mixed line ends", base, false},
        {"CR LF only", [&] {
             std::string text;
             while (text.size() < (size_t(3) << 20)) text += std::string(next() % 70, 'b') + "\r\n";
             return text;
         }(), true},
        // Written out anew, each line with CR LF.
        {"a CR before a letter near the end", base + "tail\rx" + randomLines(1000), true},
        {"no line end after the last line", base + "last", false},
        {"megabytes without a LF", randomLines(1000) + std::string(size_t(3) << 20, 'z') + "\nend", false},
    };
    for (const auto& c : cases) {
        LineStore store;
        ASSERT_TRUE(store.AssignText(std::string_view(c.text))) << c.what;
        const std::vector<std::string> got(store.begin(), store.end());
        EXPECT_TRUE(got == SplitByteByByte(c.text)) << c.what;
        EXPECT_EQ(store.EndsEveryLineWithCrLf(), c.crLf) << c.what;
        if (c.crLf) {
            std::string joined;
            for (const std::string& line : got) joined += line + "\r\n";
            EXPECT_TRUE(store.Text() == joined) << c.what;
        }
    }
}

TEST(LineStore, CrLfTextIsKeptAsItIs) {
    LineStore store;
    ASSERT_TRUE(store.AssignText("[A]\r\nk=1\r\n\r\n"));
    EXPECT_TRUE(store.EndsEveryLineWithCrLf());
    EXPECT_EQ(store.Text(), "[A]\r\nk=1\r\n\r\n");
    EXPECT_EQ(store[1], "k=1");
    // Assigning again replaces the earlier text. One last line without CR LF is enough to make the
    // answer false.
    ASSERT_TRUE(store.AssignText("[A]\r\nk=1"));
    EXPECT_FALSE(store.EndsEveryLineWithCrLf());
    // Appended lines always end with CR LF.
    LineStore built;
    built.Append("x");
    built.Append("");
    EXPECT_TRUE(built.EndsEveryLineWithCrLf());
    EXPECT_EQ(built.Text(), "x\r\n\r\n");
}

TEST(LineStore, FindsTheFirstLineHoldingAText) {
    struct Case {
        const char* text;
        const char* wanted;
        size_t line;  // 9: none
    };
    const Case cases[] = {
        {"[A]\r\n;[S]\r\n[S]\r\n", "[S]", 1},
        {"a\nb[S]", "[S]", 1},       // the last line, without a line end
        {"[S\n]\n[S]", "[S]", 2},    // not across a line end
        {"ab\rXcd\n", "bX", 0},      // the byte a CR takes stays in its line
        {"ab\rXcd\n", "Xcd", 9},     // the CR between them is no part of it
        {"x\r\n[S]", "x\r\n[S]", 9},  // a line holds no line end
        {"", "[S]", 9},
        {"[s]\n", "[S]", 9},
    };
    for (const Case& c : cases) {
        LineStore store;
        ASSERT_TRUE(store.AssignText(std::string(c.text)));
        EXPECT_EQ(store.FindLineHolding(c.wanted), c.line == 9 ? store.Count() : c.line)
            << c.text << " / " << c.wanted;
    }
}

TEST(SectionTable, NoHeaderGivesAnEmptyTable) {
    SectionTable t;
    // Lines before the first header have no section to go to, so without a header nothing is kept.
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
    // The last section kept holds just its own two lines: "[S4096]" and what follows are dropped,
    // not added to it.
    EXPECT_EQ(t.At(4095).Lines(), (std::vector<std::string>{"[S4095]", "k=4095"}));
    EXPECT_EQ(t.FindHeader("[S4096]"), -1);
}

TEST(SectionList, DropsLinesEqualOnceTrimmed) {
    SectionList list;
    // Of lines equal once trimmed, the first spelling stays: "a=1  " goes because of "a=1", and "
    // " goes because of "". The empty line itself is kept, unlike in a section table. "[a]" still
    // opens its own section after "[A]".
    ReadSectionListFromLines(list, {"before", "[A]", "a=1", "a=1  ", "a=2", "", " ", "[a]", "x"});
    ASSERT_EQ(list.Count(), 2u);
    const ListSection& a = list.Sections()[0];
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.end()), (std::vector<std::string>{"[A]", "a=1", "a=2", ""}));
    // Lookup ignores letter case and finds the first of equal names.
    EXPECT_EQ(list.Find("[a]"), &list.Sections()[0]);
    EXPECT_EQ(list.FindExact("[a]"), &list.Sections()[1]);
    EXPECT_EQ(list.Find("[b]"), nullptr);
}

TEST(SectionList, PointersSurviveAppends) {
    SectionList list;
    // Held across a thousand appends, so the list must not move its sections as it grows;
    // otherwise this pointer would dangle.
    ListSection* first = &list.AppendSection("[First]");
    for (int i = 0; i < 1000; ++i) list.AppendSection("[S" + std::to_string(i) + "]");
    EXPECT_EQ(list.Find("[first]"), first);
    first->Append("x");
    EXPECT_TRUE(first->Contains("  x "));
}

}  // namespace
}  // namespace qor
