#include <gtest/gtest.h>

#include "expr/fields.h"
#include "script/line_store.h"
#include "script/key_value_section.h"
#include "script/substitution.h"

namespace qor {
namespace {

TEST(NextField, SplitsAsTheScriptLanguageDoes) {
    struct Case {
        std::string line;
        std::string field;
        std::string rest;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\x\",2", "C:\\Program Files\\x", "2"},
        {"\"abc", "", "abc"},
        {"", "", ""},
        {"   ", "", ""},
        {"HKLM,Software\\a=b,c", "HKLM,Software\\a", "b,c"},
        {"a , b", "a ", " b"},
        {"x,y=z", "x,y", "z"},
        {"CopyFile=Files,QOR_WinXP", "CopyFile", "Files,QOR_WinXP"},
        {"  single  ", "single", ""},
        {"\"a,b=c\" = rest, more", "a,b=c", " rest, more"},
        {"\"quoted\" tail, next", "quoted", " next"},
        {"\"quoted\" tail", "quoted", " tail"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        EXPECT_EQ(NextField(line), c.field) << "line [" << c.line << "]";
        EXPECT_EQ(line, c.rest) << "line [" << c.line << "]";
    }
}

TEST(KeyValue, TrimsBlanksAroundTheFirstEquals) {
    EXPECT_EQ(KeyOf("  Name \t=  Value  "), "Name");
    EXPECT_EQ(ValueOf("  Name \t=  Value  "), "Value");
    EXPECT_EQ(ValueOf("a=b=c"), "b=c");
    EXPECT_EQ(KeyOf("no equals"), "");
    EXPECT_EQ(ValueOf("no equals"), "");
}

std::vector<std::string> Lines(std::initializer_list<const char*> l) {
    return std::vector<std::string>(l.begin(), l.end());
}

std::string Substituted(const std::vector<std::string>& script, std::string line) {
    VariableTable table;
    BuildConstantTable(LineStore(script), table);
    SubstituteLine(line, table);
    return line;
}

TEST(Constants, DefinitionOrderAndFirstDefinitionWin) {
    EXPECT_EQ(Substituted(Lines({"[Constant]", "Dir = C:\\Drv"}), "Copy=%Dir%\\a.sys,%Dir%\\b.sys"),
              "Copy=C:\\Drv\\a.sys,C:\\Drv\\b.sys");
    // A later pair completes a value; an earlier one does not.
    EXPECT_EQ(Substituted(Lines({"[Constant]", "A=%B%x", "B=y"}), "%A%"), "yx");
    EXPECT_EQ(Substituted(Lines({"[Constant]", "B=y", "A=%B%x"}), "%A%"), "%B%x");
    // The first definition wins, "Constant" before "Package".
    EXPECT_EQ(Substituted(Lines({"[Package]", "N=pkg", "[Constant]", "N=const"}), "%N%"), "const");
    EXPECT_EQ(Substituted(Lines({"[Constant]", "N=1", "N=2"}), "%N%"), "1");
    // Already marked names keep their marks; unknown placeholders stay.
    EXPECT_EQ(Substituted(Lines({"[Constant]", "%M%=m"}), "%M% %Q%"), "m %Q%");
}

TEST(Constants, LinesThatAreNotPairs) {
    // A line without "=" defines the placeholder of two percent signs.
    EXPECT_EQ(Substituted(Lines({"[Constant]", "oops"}), "a%%b%%c"), "abc");
    // Blanks before ";" make it a name, not a comment.
    EXPECT_EQ(Substituted(Lines({"[Constant]", "  ; note=x"}), "[%; note%]"), "[x]");
    EXPECT_EQ(Substituted(Lines({"[Constant]", ";skip=x", "", "K=v", "[Next]", "L=w"}),
                          "%skip% %K% %L%"),
              "%skip% v %L%");
}

TEST(SubstituteLine, SelfReferenceTerminatesAndReplacesEachOccurrenceOnce) {
    VariableTable table;
    table.Append("%Dir%", "%Dir%\\sub");
    std::string line = "%Dir%;%Dir%";
    SubstituteLine(line, table);
    EXPECT_EQ(line, "%Dir%\\sub;%Dir%\\sub");
}

TEST(SubstituteLine, InstallerVariablesHaveALeadingMarkOnly) {
    VariableTable table;
    table.Append("@Dir", "C:\\D");
    std::string line = "@DirName,@Dir";
    SubstituteLine(line, table);
    EXPECT_EQ(line, "C:\\DName,C:\\D");
}

TEST(VariableTable, CapacityIsHonoured) {
    VariableTable table(2);
    EXPECT_EQ(table.Append("@a", "1"), 0);
    EXPECT_EQ(table.Append("@b", "2"), 1);
    EXPECT_EQ(table.Append("@c", "3"), -1);
    EXPECT_EQ(table.FindForward("@b"), 1);
    EXPECT_EQ(table.FindForward("@z"), -1);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// Each pair in table order, each of its occurrences found again from the
// end of the last one replaced: the rule, without the engine's shortcuts.
std::string SubstitutedPlainly(std::string line, const VariableTable& table) {
    for (size_t i = 0; i < table.Count(); ++i) {
        const std::string& name = table.Name(i);
        if (name.empty()) continue;
        std::string out;
        size_t from = 0;
        for (size_t hit = line.find(name); hit != std::string::npos; hit = line.find(name, from)) {
            out += line.substr(from, hit - from) + table.Value(i);
            from = hit + name.size();
        }
        line = out + line.substr(from);
    }
    return line;
}

TEST(SubstituteLine, AgreesWithThePlainRuleOnOverlappingNames) {
    // Names that share bytes, overlap and occur inside values: the
    // replacements of one pair shift where the next one's occur. Once with
    // names of one mark (the constants' case), once of two.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"%B%", "x%A"}, {"%A%", "%B%%"}, {"%AB%", ""}, {"%%", "A"}, {"@D", "@D%A%"}, {"%", "@"}};
    for (const size_t count : {size_t(4), pairs.size()}) {
        VariableTable table;
        for (size_t i = 0; i < count; ++i) table.Append(pairs[i].first, pairs[i].second);
        uint32_t seed = 99;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        const char alphabet[] = {'%', 'A', 'B', '@', 'D', 'x'};
        LineSubstituter substitute(table);
        for (int round = 0; round < 2000; ++round) {
            std::string line(size_t(next() % 40), 'x');
            for (char& c : line) c = alphabet[next() % 6];
            const std::string expected = SubstitutedPlainly(line, table);
            std::string single = line;
            SubstituteLine(single, table);
            ASSERT_EQ(single, expected) << line;
            // The same substituter from line to line keeps no trace of the last.
            ASSERT_EQ(std::string(substitute(line)), expected) << line;
        }
    }
}

TEST(SubstituteLine, ClosedNamesAgreeWithThePlainRule) {
    // Names of the form %X% and values without a mark, as most scripts'
    // constants are: a line is then replaced in one look at its marks,
    // except where the order of the pairs decides. Here it does: a value
    // joins its neighbours into a later name (%xAy% from %x%A%y%), an empty
    // value joins them too, neighbouring names share a mark (%A%B%), a name
    // is defined twice, and values hold names without their marks.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"%B%", "A"}, {"%A%", "x"}, {"%xxy%", "B"}, {"%AB%", ""}, {"%A%", "second"},
        {"%x%", "AB"}, {"%BxB%", "y"}};
    VariableTable table;
    for (const auto& [name, value] : pairs) table.Append(name, value);
    uint32_t seed = 5;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const char alphabet[] = {'%', '%', 'A', 'B', 'x', 'y', '\\'};
    LineSubstituter substitute(table);
    for (int round = 0; round < 20000; ++round) {
        std::string line(size_t(next() % 24), 'x');
        for (char& c : line) c = alphabet[next() % 7];
        const std::string expected = SubstitutedPlainly(line, table);
        ASSERT_EQ(std::string(substitute(line)), expected) << line;
        std::string single = line;
        SubstituteLine(single, table);
        ASSERT_EQ(single, expected) << line;
    }
}

TEST(SubstituteLines, AWholeStoreAgreesWithThePlainRuleLineByLine) {
    // Some megabytes, so that the store is substituted in parts where the
    // machine has more than one processor: each line, and the text with
    // CR LF after every line, are what the rule gives line by line. The
    // first lines hold no mark (they are passed over), and the line ends
    // read are LF and CR LF mixed. In the second case the text grows to
    // many times its size, past the room a part is first given.
    const std::string longValue(300, 'v');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> pairs;
    } const cases[] = {
        {"chained marks", {{"%A%", "%B%%"}, {"%B%", "a longer value x"}, {"%%", ""}}},
        {"large growth", {{"%A%", longValue}, {"%B%", "%A%%A%"}, {"%%", "="}}},
        {"closed names", {{"%A%", "a longer value x"}, {"%B%", ""}, {"%AxB%", "="}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VariableTable table;
        for (const auto& [name, value] : c.pairs) table.Append(name, value);
        uint32_t seed = 7;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        const char alphabet[] = {'%', 'A', 'B', 'x', ' ', '='};
        std::vector<std::string> lines;
        std::string bytes;
        while (bytes.size() < (size_t(3) << 20)) {
            std::string line(size_t(next() % 60), 'x');
            if (bytes.size() > (size_t(1) << 19))
                for (char& ch : line) ch = alphabet[next() % 6];
            bytes += line + (next() % 2 ? "\n" : "\r\n");
            lines.push_back(line);
        }
        LineStore store;
        ASSERT_TRUE(store.AssignText(std::string_view(bytes)));
        ASSERT_TRUE(SubstituteLines(store, table));
        ASSERT_EQ(store.Count(), lines.size());
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string expected = SubstitutedPlainly(lines[i], table);
            ASSERT_EQ(std::string(store[i]), expected) << "line " << i;
            text += expected + "\r\n";
        }
        EXPECT_TRUE(store.EndsEveryLineWithCrLf());
        EXPECT_TRUE(store.Text() == text);
    }
}

TEST(SubstituteLine, ALineThatWouldGrowWithoutEndStopsGrowing) {
    // Each constant names the next one twice: forty of them would make the
    // line 2^40 times longer.
    VariableTable table;
    for (int i = 0; i < 40; ++i)
        table.Append("%C" + std::to_string(i) + "%",
                     "%C" + std::to_string(i + 1) + "%%C" + std::to_string(i + 1) + "%");
    std::string line = "x=%C0%";
    SubstituteLine(line, table);
    EXPECT_LE(line.size(), (size_t(64) << 20) + 6);
    EXPECT_GT(line.size(), size_t(16) << 20);
    // What was not replaced stays as written.
    EXPECT_NE(line.find("%C"), std::string::npos);

    // Closed names too: the pass that would pass the bound leaves the line
    // as it was before that pass.
    VariableTable closed;
    closed.Append("%A%", std::string(size_t(33) << 20, 'a'));
    std::string twice = "%A%%A%";
    SubstituteLine(twice, closed);
    EXPECT_EQ(twice, "%A%%A%");
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// The walker must take the same fields, in the same order, and leave the
// same rest as NextField does one call after the other.
TEST(FieldWalker, WalksAsNextFieldDoes) {
    const char* lines[] = {
        "a,b,c",         "  a , b ,c  ", "\"x,y\",z",     "\"x\" = y, z", "k=v,w=x",
        "\"open",        "a,,b",         ",",             "",            "  ",
        "x,y=z",         "\"q\" tail",   "\"q\",,\"r\"", "a\t,\tb\t",   "=,=,",
    };
    for (const char* text : lines) {
        std::string line = text;
        FieldWalker walker(line);
        std::string copy = text;
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE(std::string("line [") + text + "] step " + std::to_string(step));
            EXPECT_EQ(walker.Next(), NextField(copy));
            EXPECT_EQ(walker.Rest(), copy);
            EXPECT_EQ(walker.Done(), copy.empty());
        }
    }
}

}  // namespace
}  // namespace qor
