// Expressions of quoted operands compared with =, <>, <=, <, >=, > and combined with
// "and", "or" and parentheses, evaluated to "TRUE", "FALSE" or "ERROR"; and the
// comparison of dotted version texts.
//
// The parse functions consume their text from the front and answer 1 (true), 0 (false)
// or -1 (not an expression).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex {

// "TRUE", "FALSE", or "ERROR" for every text that is not one complete expression.
void EvaluateCondition(std::string_view text, std::string& result);
std::string EvaluateCondition(std::string_view text);
// An expression as written in the script: its $NAME$ references read as operands.
bool IsValidCondition(std::string_view text);

// Parentheses nest at most this deep in an expression; deeper is not an expression ("ERROR").
inline constexpr int32_t kMaxConditionNesting = 256;
// `depth`: the parentheses open around the text (the evaluator's own outer pair included).
int32_t ParseConditionExpr(std::string_view& text, int32_t depth = 0);
int32_t ParseConditionTerm(std::string_view& text, int32_t depth = 0);
int32_t CompareOperands(std::string_view& text);
void ReadQuotedOperand(std::string_view& text, std::string& operand);
void SkipBlanks(std::string_view& text);
// One digit, or a sign or digit followed by digits.
bool IsIntegerText(std::string_view text);

// a is a newer version than b: the first of four dotted numbers that differs decides.
bool IsVersionNewer(std::string_view a, std::string_view b);
// The next number of a version text, which loses it and its dot. A part that is missing
// or not a number counts as 0.
int64_t NextVersionPart(std::string_view& text);

}  // namespace tarvex
