#include "script/ExpressionEvaluator.h"

#include <algorithm>

#include "script/ScriptValues.h"

namespace tarvex {

namespace {

// An integer text as a 64-bit number; false when it does not fit.
bool IntegerTextValue(std::string_view text, int64_t& value) {
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Accumulated as a negative number, which reaches INT64_MIN.
    int64_t v = 0;
    for (char c : text) {
        const int digit = c - '0';
        if (v < (INT64_MIN + digit) / 10) return false;
        v = v * 10 - digit;
    }
    if (!negative) {
        if (v == INT64_MIN) return false;
        v = -v;
    }
    value = v;
    return true;
}

// The text up to the next double quote or blank, removed.
std::string_view TakeWord(std::string_view& text) {
    const size_t end = std::min(text.find('"'), text.find(' '));
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(word.size());
    return word;
}

int32_t Holds(std::string_view op, int cmp) {
    if (op == "=") return cmp == 0;
    if (op == "<>") return cmp != 0;
    if (op == "<=") return cmp <= 0;
    if (op == "<") return cmp < 0;
    if (op == ">=") return cmp >= 0;
    if (op == ">") return cmp > 0;
    return -1;
}

}  // namespace

void SkipBlanks(std::string_view& text) {
    const size_t n = text.find_first_not_of(' ');
    text.remove_prefix(n == std::string_view::npos ? text.size() : n);
}

bool IsIntegerText(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() == 1) return digit(text[0]);
    if (text.size() < 2) return false;
    if (!(digit(text[0]) || text[0] == '+' || text[0] == '-')) return false;
    return std::all_of(text.begin() + 1, text.end(), digit);
}

void ReadQuotedOperand(std::string_view& text, std::string& operand) {
    operand.clear();
    if (text.empty() || text[0] != '"') return;
    std::string collected;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            collected += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            collected += '"';
            ++i;
        } else {
            operand = std::move(collected);
            text.remove_prefix(i + 1);
            return;
        }
    }
    // No closing quote: the rest is the operand and the text stays.
    operand = std::move(collected);
}

int32_t CompareOperands(std::string_view& text) {
    SkipBlanks(text);
    if (text.empty() || text[0] != '"') return -1;
    std::string left, right;
    ReadQuotedOperand(text, left);
    SkipBlanks(text);
    const std::string_view op = TakeWord(text);
    SkipBlanks(text);
    if (text.empty() || text[0] != '"') return -1;
    ReadQuotedOperand(text, right);
    SkipBlanks(text);
    int cmp;
    if (IsIntegerText(left) && IsIntegerText(right)) {
        // Numbers of any size up to 64 bits compare as numbers.
        int64_t l = 0, r = 0;
        if (!IntegerTextValue(left, l) || !IntegerTextValue(right, r)) return -1;
        cmp = l < r ? -1 : (l > r ? 1 : 0);
    } else {
        // Byte by byte by code value; a prefix is the smaller.
        const int c = std::string_view(left).compare(right);
        cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return Holds(op, cmp);
}

int32_t ParseConditionTerm(std::string_view& text, int32_t depth) {
    SkipBlanks(text);
    if (text.empty()) return -1;
    if (text[0] == '(') {
        // One pair more than the script's own limit: the evaluator wraps the text in a pair.
        if (depth > kMaxConditionNesting) return -1;
        text.remove_prefix(1);
        const int32_t value = ParseConditionExpr(text, depth + 1);
        if (value < 0) return -1;
        SkipBlanks(text);
        if (text.empty() || text[0] != ')') return -1;
        text.remove_prefix(1);
        return value;
    }
    if (text[0] == '"') return CompareOperands(text);
    return -1;
}

int32_t ParseConditionExpr(std::string_view& text, int32_t depth) {
    int32_t value = ParseConditionTerm(text, depth);
    if (value < 0) return -1;
    for (;;) {
        if (text.empty()) return value;
        SkipBlanks(text);
        if (!text.empty() && text[0] == ')') return value;
        const std::string_view op = TakeWord(text);
        const int32_t term = ParseConditionTerm(text, depth);
        if (term < 0) return -1;
        if (op == "and")
            value = (value == 1 && term == 1) ? 1 : 0;
        else if (op == "or")
            value = (value == 1 || term == 1) ? 1 : 0;
        else
            return -1;
    }
}

void EvaluateCondition(std::string_view text, std::string& result) {
    std::string wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append(1, '(').append(text).append(1, ')');
    std::string_view rest = wrapped;
    const int32_t value = ParseConditionExpr(rest);
    if (value < 0 || !rest.empty())
        result = "ERROR";
    else
        result = value == 1 ? "TRUE" : "FALSE";
}

std::string EvaluateCondition(std::string_view text) {
    std::string result;
    EvaluateCondition(text, result);
    return result;
}

bool IsValidCondition(std::string_view text) {
    std::string quoted(text);
    std::replace(quoted.begin(), quoted.end(), '$', '"');
    return EvaluateCondition(quoted) != "ERROR";
}

int64_t NextVersionPart(std::string_view& text) {
    if (text.empty()) return 0;
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    int64_t value = 0;
    return TryStrToInt64(part, value) ? value : 0;
}

bool IsVersionNewer(std::string_view a, std::string_view b) {
    for (int i = 0; i < 4; ++i) {
        const int64_t x = NextVersionPart(a);
        const int64_t y = NextVersionPart(b);
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace tarvex
