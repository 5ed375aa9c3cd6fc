/*
 * Runs the text helpers over tables of inputs: stripping characters from a string's ends or
 * throughout, and telling headers, comments and blank lines apart. Each table row holds an input,
 * its settings and the expected result, and failures print the input so that the row can be found.
 */
#include <gtest/gtest.h>

#include "script/text.h"

namespace qor {
namespace {

struct TrimCase {
    std::string in;
    std::string set;
    int mode;
    std::string out;
};

TEST(StripChars, ModesApplyInOrder) {
    // Modes are flags that can be combined. With "x" as the set, "xxaxx" loses its leading pair
    // and then the remaining ones, leaving "a". A string made up wholly of set characters becomes
    // empty.
    const TrimCase cases[] = {
        {"\tx y ", " \t", TRIM_BOTH, "x y"},
        {"\"C:\\a b\"", "\"", TRIM_BOTH, "C:\\a b"},
        {"a b\tc", " \t", REMOVE_ALL, "abc"},
        {"  a ", " \t", TRIM_LEADING, "a "},
        {"  a ", " \t", TRIM_TRAILING, "  a"},
        {"   ", " \t", TRIM_BOTH, ""},
        {"", " \t", TRIM_BOTH | REMOVE_ALL, ""},
        {"xxaxx", "x", TRIM_LEADING | REMOVE_ALL, "a"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        StripChars(text, c.set.data(), c.set.size(), c.mode);
        EXPECT_EQ(text, c.out) << "input [" << c.in << "] mode " << c.mode;
    }
}

TEST(LineTests, HeadersCommentsAndBlanks) {
    struct Case {
        std::string line;
        char extra;
        bool header;
    };
    // The extra character is ignored around the header along with blanks, in any mix: \" [x] \"
    // with blanks outside still counts when extra is a quote. With a space as extra, the quotes
    // stay and the line is no header. Anything after the closing bracket also rules it out, but
    // empty brackets pass.
    const Case cases[] = {
        {"[Start]", ' ', true},      {"\t[Start]  ", ' ', true},  {"\"[Start]\"", '"', true},
        {"\"[Start]\"", ' ', false}, {"[a] ;note", ' ', false},   {"[a]=b", ' ', false},
        {"[]", ' ', true},           {"", ' ', false},            {"Start]", ' ', false},
        {" \" [x] \" ", '"', true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSectionHeader(c.line, c.extra), c.header) << c.line;

    EXPECT_TRUE(IsCommentLine("  ;x"));
    EXPECT_TRUE(IsCommentLine(";"));
    EXPECT_FALSE(IsCommentLine("a;x"));
    EXPECT_FALSE(IsCommentLine("   "));
    EXPECT_TRUE(IsBlankLine(""));
    EXPECT_TRUE(IsBlankLine(" \t "));
    EXPECT_FALSE(IsBlankLine(" x "));
}

}  // namespace
}  // namespace qor
