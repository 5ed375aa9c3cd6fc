// The integer expression evaluator: its own precedence, wrapping arithmetic,
// the malformed texts that must fail instead of looping, and the helpers that
// turn condition fields into expressions.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "expr/evaluator.h"

namespace qor {
namespace {

class EvaluatorTest : public ::testing::Test {
protected:
    std::optional<int32_t> Evaluate(const std::string& expression) {
        int32_t value = 0x5EED;
        if (!EvaluateExpression(*stacks, expression, value)) {
            EXPECT_EQ(value, 0x5EED) << "a failed evaluation changed the value of ["
                                     << expression << "]";
            return std::nullopt;
        }
        return value;
    }

    // The evaluator needs nothing but its stacks: no machine, no parse.
    std::unique_ptr<ExpressionStacks> stacks = std::make_unique<ExpressionStacks>();
};

std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

TEST_F(EvaluatorTest, ComputesWithItsOwnPrecedence) {
    struct Case {
        std::string expression;
        int32_t value;
    };
    const Case cases[] = {
        {"1+2*3", 7},
        {"2*3/2", 3},
        {"6-2+1", 5},
        {"10-2-3", 5},       // equal ranks group from the left
        {"8/2*2", 2},        // "*" ranks above "/" and is reduced first
        {"1+1*1|1", 2},      // "|" reduces only the "*", then goes above "+"
        {"!0", 1},
        {"!5", 0},
        {"!!1", 1},
        {"!0|0", 1},
        {"5 ^ 3", 1},        // "^" is AND
        {"5|2", 7},
        {"(1+2)*3", 9},
        {"2*(3+4)", 14},
        {"((1|2)^(7-4))", 3},
        {"(1+2", 3},         // a missing ")" is accepted
        {"((7", 7},
        {"(0-7)/2", -3},     // the quotient truncates toward zero
        {"12abc", 12},       // an operand is read as strtol reads it
        {"abc", 0},
        {"2 3", 2},          // one operand token
        {" \t42\r\n", 42},
        {"007", 7},
        {"0x10", 0},         // decimal only
        {"2147483647+1", INT32_MIN},
        {"0-2147483647-1", INT32_MIN},
        {"65536*65536", 0},
        {"2147483648", INT32_MIN},  // operands are taken modulo 2^32
        {"4294967295", -1},
        {"4294967296", 0},
        {"99999999999", static_cast<int32_t>(99999999999LL % 4294967296LL)},
    };
    for (const Case& c : cases) {
        const auto value = Evaluate(c.expression);
        ASSERT_TRUE(value.has_value()) << "[" << c.expression << "] failed";
        EXPECT_EQ(*value, c.value) << "[" << c.expression << "]";
    }
}

TEST_F(EvaluatorTest, FailsOnTextThatCannotComeDownToOneValue) {
    const std::string cases[] = {
        "",
        "   ",
        "5+",
        "+5",
        "-",
        "!",
        "5 + * 3",
        "(1)(2)",       // two operands side by side
        "2(3)",
        "()",
        "(",
        ")",
        "1)",
        "1+2)",          // a ")" with no "(" to unwind to
        "(1))",
        "(5+)",
        "NOP",
        "1 NOP 2",
        "OPR_END",
        "1+OPR_END",
        "(OPR_END)",
        "1/0",
        "1/(1-1)",
        "(0-2147483647-1)/(0-1)",  // INT32_MIN / -1
        Repeat("(", 2000) + "1",
        Repeat("!", 1025) + "0",
        Repeat("(1)", 1100),
    };
    for (const std::string& expression : cases) {
        const auto value = Evaluate(expression);
        EXPECT_FALSE(value.has_value())
            << "[" << expression.substr(0, 40) << "] gave " << value.value_or(0);
    }
}

TEST_F(EvaluatorTest, StacksHoldUpTo1024EntriesAndLongChainsStayFlat) {
    // 1024 open groups fill the operator stack exactly.
    EXPECT_EQ(Evaluate(Repeat("(", 1024) + "5"), 5);
    EXPECT_EQ(Evaluate(Repeat("!", 1024) + "0"), 0);
    EXPECT_FALSE(Evaluate(Repeat("(", 1025) + "5").has_value());
    // A left-grouping chain reduces as it goes, however long it is.
    EXPECT_EQ(Evaluate("1" + Repeat("+1", 100000)), 100001);
}

TEST_F(EvaluatorTest, NothingPassesFromOneEvaluationToTheNext) {
    EXPECT_FALSE(Evaluate("5+").has_value());
    EXPECT_EQ(Evaluate("7"), 7);
    EXPECT_FALSE(Evaluate(Repeat("(", 1500)).has_value());
    EXPECT_EQ(Evaluate("(2*3"), 6);
    EXPECT_FALSE(Evaluate("1/0").has_value());
    EXPECT_EQ(Evaluate("9"), 9);
}

TEST(NextToken, TakesTheLeftmostOperatorOrTheTextBeforeIt) {
    struct Case {
        std::string rest;
        std::string token;
        std::string restAfter;
    };
    const Case cases[] = {
        {"5 + 3", "5 ", "+ 3"},  // the token is not trimmed
        {"+ 3", "+", "3"},
        {"  abc  ", "abc", ""},
        {"NOP1", "NOP", "1"},
        {"xNOPy", "x", "NOPy"},
        {"a|b*c", "a", "|b*c"},
        {"QOR_WinXP | QOR_Win2000", "QOR_WinXP ", "| QOR_Win2000"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string rest = c.rest;
        EXPECT_EQ(NextToken(rest), c.token) << "[" << c.rest << "]";
        EXPECT_EQ(rest, c.restAfter) << "[" << c.rest << "]";
    }
}

TEST_F(EvaluatorTest, ContainsOperatorLooksAtTheFirstEntryInTableOrder) {
    struct Case {
        std::string text;
        bool contains;
        std::string after;
    };
    const Case cases[] = {
        {"-5", true, "0-5"},
        {"+5", true, "0+5"},
        {"^1", true, "0^1"},
        {"/2", true, "0/2"},
        {"*2", true, "*2"},    // no left operand is supplied for "*"
        {"!1", true, "!1"},
        {"2-2", true, "2-2"},
        {"-(3)", true, "-(3)"},  // "(" comes first in table order
        {"5", false, "5"},
        {"TRUE", false, "TRUE"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(ContainsOperator(text), c.contains) << "[" << c.text << "]";
        EXPECT_EQ(text, c.after) << "[" << c.text << "]";
    }
    std::string negative = "-5";
    ASSERT_TRUE(ContainsOperator(negative));
    EXPECT_EQ(Evaluate(negative), -5);
}

TEST(ResolveNames, TurnsEachNameIntoWhetherTheReferenceHoldsIt) {
    const std::string xp = "QOR_WinXP";
    const std::string hardware = "PCI\\VEN_1002&DEV_0020&SUBSYS_00001002";
    struct Case {
        std::string expression;
        const std::string* reference;
        std::string resolved;
    };
    const Case cases[] = {
        {"QOR_WinXP|QOR_Win2000", &xp, "1|0"},
        {"QOR_WinXP | QOR_Win2000", &xp, "0|0"},  // "QOR_WinXP " is not in the name
        {"!QOR_WinXP", &xp, "!1"},
        {"(QOR_Win|Win2)^XP", &xp, "(1|0)^1"},
        {"  QOR_WinXP", &xp, "1"},
        {"qor_winxp", &xp, "0"},                  // case counts
        {"DEV_0020^VEN_1002", &hardware, "1^1"},
        {"DEV_0030", &hardware, "0"},
        {"", &xp, ""},
        {"QOR_WinXP", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveNames(c.expression, c.reference), c.resolved) << "[" << c.expression << "]";
}

}  // namespace
}  // namespace qor
