// The integer expression evaluator of condition fields and registry data.
//
// Its precedence is its own: when an operator arrives, only the one operator
// below it is reduced, and only when that one ranks at least as high; the rest
// are reduced at the end from the top down (1+1*1|1 is 2, 8/2*2 is 2).
// Arithmetic is on 32-bit integers and wraps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>


namespace qor {

// Operator texts in rank order: an operator's index is its rank.
//   0 "NOP" (stands for the empty stack; its reduction fails), 1 "(",
//   2 "|" OR, 3 "+", 4 "-", 5 "^" AND (not power, not XOR), 6 "/" signed,
//   truncating, 7 "*", 8 "!" prefix NOT, 9 ")".
inline constexpr std::array<std::string_view, 10> OperatorTable = {
    "NOP", "(", "|", "+", "-", "^", "/", "*", "!", ")"};
// The end marker: not an entry of the table, rank -1.
inline constexpr std::string_view OPR_END = "OPR_END";

inline constexpr int RANK_NOP = 0;
inline constexpr int RANK_OPEN = 1;
inline constexpr int RANK_NOT = 8;
inline constexpr int RANK_CLOSE = 9;

// Rank of an exact operator text; -1 for anything else ("OPR_END" included).
int OperatorRank(std::string_view text);
// True when text, white space at both ends removed, is a table entry or
// "OPR_END".
bool IsOperatorToken(std::string_view text);

// Takes the next token off rest (changed in place). rest is trimmed of white
// space at both ends before and after; the token is the leftmost operator
// text, or the text before it (untrimmed: "5 + 3" gives "5 " first), or the
// whole rest when it holds no operator. Empty once rest is empty.
std::string NextToken(std::string& rest);
// The same over a view, for callers that walk a long text once.
std::string_view NextToken(std::string_view& rest);

// The evaluator's two stacks of 1024 entries each.
struct ExpressionStacks {
    static constexpr int SIZE = 1024;
    std::array<std::string, SIZE> operators;
    int operatorTop = -1;
    std::array<int32_t, SIZE> operands{};
    int operandTop = -1;
};

// Evaluates expression over stacks, which are emptied first and hold what the
// evaluation left afterwards. 1 with the result in value; 0 when it cannot be
// evaluated (value is left as it was): the text holds "NOP" or "OPR_END", an
// operator misses an operand, a stack would overflow, a division by zero or
// INT32_MIN / -1, or what is left does not reduce to one operand.
int EvaluateExpression(ExpressionStacks& stacks, const std::string& expression, int32_t& value);

// One evaluation in progress over a set of stacks. broken is set by a
// failure that ends the evaluation whatever the caller does next: a push onto
// a full stack, division by zero, INT32_MIN / -1, a ")" that fails to unwind.
struct Evaluation {
    ExpressionStacks& stacks;
    bool broken = false;
};

// Handles an operator token: reduces the one operator on top when the token
// (other than "(") ranks no higher, then pushes the token (except "OPR_END"),
// and reduces at once when it was ")". Gives the result of that ")"
// reduction, else 1 when the operator stack is not empty and 0 when it is.
int ProcessOperator(Evaluation& evaluation, std::string_view token);
// Applies the operator on top of the operator stack. 1 on success; 0 when
// the stack is empty, an operand is missing (the operator goes back on the
// stack, the operands popped are dropped) or the operator cannot be applied.
// ")" unwinds, without recursion, down to and including the nearest "("; it
// fails when no "(" is met.
int Reduce(Evaluation& evaluation);

// Reads an operand token as strtol reads a decimal number (white space, an
// optional sign, digits up to the first other character; no digits gives 0),
// the value taken modulo 2^32.
int32_t ReadOperand(std::string_view token);

// True when text is to be evaluated: the first table entry, in table order,
// that occurs in text at all; when that entry is "+", "-", "^" or "/" at the
// very start, text gets a "0" in front (-5 becomes 0-5). Empty text: false.
bool ContainsOperator(std::string& text);

// The expression with every operand token replaced by "1" when it occurs
// (exactly, untrimmed) within referenceText and "0" otherwise; operator
// tokens kept. Empty when the expression is empty or referenceText is null.
std::string ResolveNames(const std::string& expression, const std::string* referenceText);

}  // namespace qor
