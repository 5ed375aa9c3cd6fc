// The query module's pure text operations: tokens, file-name selector lines,
// key/value tests, bracketed answers, numbers.
#include <gtest/gtest.h>

#include "query/string_queries.h"
#include "query/string_token.h"

namespace qor {
namespace {

TEST(StringToken, TakesTheChosenTokenAndRebuildsTheRest) {
    struct Case {
        std::string text;
        int index;
        std::string open, close;
        int keepRest;
        int result;
        std::string token;  // expected token ("<none>": left as it was)
        std::string after;  // expected text afterwards
    };
    const Case cases[] = {
        {"a[x]b[y]c", 1, "[", "]", 1, 1, "y", "[x]c"},
        {"a[x]b[y]c", 0, "[", "]", 1, 1, "x", "b[y]c"},
        {"a[x]b[y]c", 2, "[", "]", 1, 0, "<none>", "a[x]b[y]c"},
        {"a[x]b[y]c", -1, "[", "]", 1, 1, "x", "b[y]c"},
        {"a[x]b[y]c", -7, "[", "]", 1, 1, "x", "b[y]c"},
        // Without keep-rest the text stays as it was.
        {"a[x]b[y]c", 1, "[", "]", 0, 1, "y", "a[x]b[y]c"},
        // Three tokens: the two passed over keep their marks, the text outside
        // them before the chosen token goes.
        {"p<1>q<2>r<3>s", 2, "<", ">", 1, 1, "3", "<1><2>s"},
        // Empty token; the close mark is searched after the open mark.
        {"[]]", 0, "[", "]", 1, 1, "", "]"},
        {"]a[b]", 0, "[", "]", 1, 1, "b", ""},
        // Open mark but no close mark after it: no token.
        {"a[x", 0, "[", "]", 1, 0, "<none>", "a[x"},
        {"plain", 0, "[", "]", 1, 0, "<none>", "plain"},
        {"", 0, "[", "]", 1, 0, "<none>", ""},
        // Same character for both marks.
        {"|a||b|", 1, "|", "|", 1, 1, "b", "|a|"},
        {"|a|b|", 1, "|", "|", 1, 0, "<none>", "|a|b|"},
        // A longer mark is searched whole, but only its first character is
        // passed over, and the rest starts after the close mark's first one.
        {"x<<t>>y", 0, "<<", ">>", 1, 1, "<t", ">y"},
        // An empty mark finds nothing.
        {"a[x]", 0, "", "]", 1, 0, "<none>", "a[x]"},
        {"a[x]", 0, "[", "", 1, 0, "<none>", "a[x]"},
    };
    for (const auto& c : cases) {
        std::string text = c.text, token = "<none>";
        EXPECT_EQ(GetINIStringToken(text, token, c.index, c.open, c.close, c.keepRest), c.result)
            << c.text << " #" << c.index;
        EXPECT_EQ(token, c.token) << c.text << " #" << c.index;
        EXPECT_EQ(text, c.after) << c.text << " #" << c.index;
    }
}

TEST(LineHasKeyValue, SelectorKeyAndFileNameSubstring) {
    struct Case {
        const char* line;
        const char* fileName;
        int result;
    };
    const Case cases[] = {
        {"File=x.sys", "x.sys", 1},
        {"File=qor.sys,qor.dll", "qor.dll", 1},
        {"File=qor.sys,qor.dll", "qor", 1},
        {"  File = x.sys", "x.sys", 1},
        {"File=X.SYS.BAK", "X.SYS", 1},
        {"File=X.SYS", "x.sys", 0},   // case counts
        {"file=x.sys", "x.sys", 0},   // in the key too
        {";File=x.sys", "x.sys", 0},  // the key is ";File"
        {"Files=x.sys", "x.sys", 0},
        {"x.sys", "x.sys", 0},        // no "="
        {"Ver=x.sys", "x.sys", 0},
        {"File=a.sys", "x.sys", 0},
        // Only the text after the first "=" is searched.
        {"File=a=x.sys", "x.sys", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LineHasKeyValue(c.line, "File", c.fileName), c.result) << c.line;
}

TEST(SectionHasKeyValue, SkipsHeaderCommentsAndBlankLines) {
    const std::vector<std::string> lines = {"[ID=1]", "  ; ID=2", "", "Name=x", " ID = 3 ", "ID=4,5"};
    EXPECT_EQ(SectionHasKeyValue(lines, "ID", "1"), 0);  // the header is not looked at
    EXPECT_EQ(SectionHasKeyValue(lines, "ID", "2"), 0);  // a comment
    EXPECT_EQ(SectionHasKeyValue(lines, "ID", "3"), 1);  // blanks trimmed
    EXPECT_EQ(SectionHasKeyValue(lines, "ID", "4"), 0);  // the whole value counts
    EXPECT_EQ(SectionHasKeyValue(lines, "ID", "4,5"), 1);
    EXPECT_EQ(SectionHasKeyValue(lines, "id", "3"), 0);
    EXPECT_EQ(SectionHasKeyValue({}, "ID", "3"), 0);
}

TEST(SectionNamedBy, BracketsAfterBlanksAndQuotesAreTrimmed) {
    EXPECT_EQ(SectionNamedBy("[Drivers]"), "[Drivers]");
    EXPECT_EQ(SectionNamedBy(" \"[Drivers]\"\t"), "[Drivers]");
    EXPECT_EQ(SectionNamedBy("\" [Drivers] \""), "[Drivers]");
    EXPECT_EQ(SectionNamedBy("[]"), "[]");
    EXPECT_EQ(SectionNamedBy("[a] ;note"), "");
    EXPECT_EQ(SectionNamedBy("Drivers"), "");
    EXPECT_EQ(SectionNamedBy(""), "");
    EXPECT_EQ(SectionNamedBy("\"\""), "");
}

TEST(TextToInt, ReadsAsTheCLibraryDoes) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"42", 42},          {"  -7", -7},        {"+3", 3},
        {"\t12abc", 12},     {"abc", 0},          {"", 0},
        {"- 5", 0},          {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", INT32_MAX},  // held at the bound
        {"-99999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
}

TEST(IsEnumerationKey, ExactKeywordsOnly) {
    EXPECT_TRUE(IsEnumerationKey("AddComponent"));
    EXPECT_TRUE(IsEnumerationKey("AddIcon"));
    EXPECT_TRUE(IsEnumerationKey("GetNextItem"));
    EXPECT_FALSE(IsEnumerationKey("addcomponent"));
    EXPECT_FALSE(IsEnumerationKey(""));
    EXPECT_FALSE(IsEnumerationKey("AddComponent "));
}

}  // namespace
}  // namespace qor
