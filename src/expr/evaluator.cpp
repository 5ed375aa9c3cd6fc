#include "expr/evaluator.h"

#include <climits>

namespace qor {

namespace {

// White space as the C library's isspace sees it in the "C" locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimSpace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool IsSingleCharOperator(char c) {
    switch (c) {
        case '(': case '|': case '+': case '-': case '^':
        case '/': case '*': case '!': case ')':
            return true;
        default:
            return false;
    }
}

std::string_view TopOperator(const ExpressionStacks& stacks) {
    if (stacks.operatorTop < 0) return OperatorTable[RANK_NOP];
    return stacks.operators[stacks.operatorTop];
}

bool PushOperator(Evaluation& evaluation, std::string_view op) {
    ExpressionStacks& s = evaluation.stacks;
    if (s.operatorTop + 1 >= ExpressionStacks::SIZE) {
        evaluation.broken = true;
        return false;
    }
    s.operators[++s.operatorTop].assign(op);
    return true;
}

bool PushOperand(Evaluation& evaluation, int32_t value) {
    ExpressionStacks& s = evaluation.stacks;
    if (s.operandTop + 1 >= ExpressionStacks::SIZE) {
        evaluation.broken = true;
        return false;
    }
    s.operands[++s.operandTop] = value;
    return true;
}

// Applies the infix operator of rank. False when it has no defined value.
bool ApplyInfix(int rank, int32_t left, int32_t right, int32_t& result) {
    // Wrapping arithmetic without signed overflow.
    const uint32_t l = static_cast<uint32_t>(left);
    const uint32_t r = static_cast<uint32_t>(right);
    switch (rank) {
        case 2: result = static_cast<int32_t>(l | r); return true;
        case 3: result = static_cast<int32_t>(l + r); return true;
        case 4: result = static_cast<int32_t>(l - r); return true;
        case 5: result = static_cast<int32_t>(l & r); return true;
        case 6:
            if (right == 0 || (left == INT32_MIN && right == -1)) return false;
            result = left / right;
            return true;
        case 7: result = static_cast<int32_t>(l * r); return true;
        default: return false;
    }
}

// Reduces one operator other than ")".
int ReduceOne(Evaluation& evaluation) {
    ExpressionStacks& s = evaluation.stacks;
    if (s.operatorTop < 0) return 0;
    const int rank = OperatorRank(s.operators[s.operatorTop]);
    --s.operatorTop;  // popped; the text stays in its slot for a push-back
    auto pushBack = [&] {
        ++s.operatorTop;
        return 0;
    };
    if (rank == RANK_OPEN) return 1;
    if (rank == RANK_NOT) {
        if (s.operandTop < 0) return pushBack();
        const int32_t operand = s.operands[s.operandTop--];
        s.operands[++s.operandTop] = operand == 0 ? 1 : 0;
        return 1;
    }
    if (rank < 2 || rank > 7) return pushBack();  // "NOP", ")" or unknown
    if (s.operandTop < 0) return pushBack();
    const int32_t right = s.operands[s.operandTop--];
    if (s.operandTop < 0) return pushBack();
    const int32_t left = s.operands[s.operandTop--];
    int32_t result = 0;
    if (!ApplyInfix(rank, left, right, result)) {
        evaluation.broken = true;
        return pushBack();
    }
    s.operands[++s.operandTop] = result;
    return 1;
}

}  // namespace

int OperatorRank(std::string_view text) {
    for (size_t i = 0; i < OperatorTable.size(); ++i)
        if (OperatorTable[i] == text) return static_cast<int>(i);
    return -1;
}

bool IsOperatorToken(std::string_view text) {
    text = TrimSpace(text);
    return text == OPR_END || OperatorRank(text) >= 0;
}

std::string_view NextToken(std::string_view& rest) {
    rest = TrimSpace(rest);
    // The leftmost entry wins; at one place the earlier entry would, but no
    // two entries can start at the same place ("NOP" begins with a letter).
    size_t position = 0;
    size_t length = 0;
    for (; position < rest.size(); ++position) {
        if (rest.compare(position, 3, "NOP") == 0) {
            length = 3;
            break;
        }
        if (IsSingleCharOperator(rest[position])) {
            length = 1;
            break;
        }
    }
    std::string_view token;
    if (length == 0) {
        token = rest;
        rest = {};
    } else if (position == 0) {
        token = rest.substr(0, length);
        rest.remove_prefix(length);
    } else {
        token = rest.substr(0, position);
        rest.remove_prefix(position);
    }
    rest = TrimSpace(rest);
    return token;
}

std::string NextToken(std::string& rest) {
    std::string_view view = rest;
    std::string token(NextToken(view));
    rest.assign(view);
    return token;
}

int32_t ReadOperand(std::string_view token) {
    size_t i = 0;
    while (i < token.size() && IsSpace(token[i])) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(token[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int Reduce(Evaluation& evaluation) {
    ExpressionStacks& s = evaluation.stacks;
    if (s.operatorTop < 0) return 0;
    if (OperatorRank(s.operators[s.operatorTop]) != RANK_CLOSE) return ReduceOne(evaluation);
    --s.operatorTop;
    // Unwind down to and including the nearest "(". A failed step would be
    // retried forever, and a missing "(" means the text is malformed: both
    // end the evaluation.
    for (;;) {
        if (s.operatorTop < 0) {
            evaluation.broken = true;
            return 0;
        }
        const bool wasOpen = OperatorRank(s.operators[s.operatorTop]) == RANK_OPEN;
        if (!ReduceOne(evaluation)) {
            evaluation.broken = true;
            return 0;
        }
        if (wasOpen) return 1;
    }
}

int ProcessOperator(Evaluation& evaluation, std::string_view token) {
    ExpressionStacks& s = evaluation.stacks;
    const int rank = OperatorRank(token);  // -1 for OPR_END
    if (rank != RANK_OPEN && rank <= OperatorRank(TopOperator(s)))
        Reduce(evaluation);  // exactly once; its result is not used
    if (evaluation.broken) return 0;
    if (token != OPR_END && !PushOperator(evaluation, token)) return 0;
    if (OperatorRank(TopOperator(s)) == RANK_CLOSE && s.operatorTop >= 0)
        return Reduce(evaluation);
    return s.operatorTop >= 0 ? 1 : 0;
}

int EvaluateExpression(ExpressionStacks& stacks, const std::string& expression, int32_t& value) {
    stacks.operatorTop = -1;
    stacks.operandTop = -1;
    // These two are operator texts without a meaning of their own: an
    // expression holding them cannot be evaluated.
    if (expression.find(OperatorTable[RANK_NOP]) != std::string::npos ||
        expression.find(OPR_END) != std::string::npos)
        return 0;

    Evaluation evaluation{stacks};
    std::string_view rest = expression;
    for (;;) {
        const std::string_view token = NextToken(rest);
        if (token.empty()) break;
        if (IsOperatorToken(token)) {
            const std::string_view op = TrimSpace(token);
            const int result = ProcessOperator(evaluation, op);
            if (evaluation.broken) return 0;
            if (result == 0 && OperatorRank(op) != RANK_OPEN) return 0;
        } else if (!PushOperand(evaluation, ReadOperand(token))) {
            return 0;
        }
    }

    // Reduce what is pending; a step that changes nothing would repeat
    // forever, so it ends the evaluation as a failure.
    while (stacks.operandTop != 0 || stacks.operatorTop >= 0) {
        const int operatorsBefore = stacks.operatorTop;
        const int operandsBefore = stacks.operandTop;
        ProcessOperator(evaluation, OPR_END);
        if (evaluation.broken) return 0;
        if (stacks.operatorTop == operatorsBefore && stacks.operandTop == operandsBefore)
            return 0;
    }
    value = stacks.operands[0];
    return 1;
}

bool ContainsOperator(std::string& text) {
    if (text.empty()) return false;
    for (size_t rank = 0; rank < OperatorTable.size(); ++rank) {
        const std::string_view entry = OperatorTable[rank];
        const size_t position = text.find(entry);
        if (position == std::string::npos) continue;
        // Only the first entry in table order counts; a leading sign or
        // infix operator gets a left operand of 0.
        if (position == 0 && (entry == "+" || entry == "-" || entry == "^" || entry == "/"))
            text.insert(0, "0");
        return true;
    }
    return false;
}

std::string ResolveNames(const std::string& expression, const std::string* referenceText) {
    std::string result;
    if (expression.empty() || referenceText == nullptr) return result;
    result.reserve(expression.size());
    std::string_view rest = expression;
    while (!rest.empty()) {
        const std::string_view token = NextToken(rest);
        if (token.empty()) break;
        if (IsOperatorToken(token))
            result.append(token);
        else
            result.push_back(referenceText->find(token) != std::string::npos ? '1' : '0');
    }
    return result;
}

}  // namespace qor
