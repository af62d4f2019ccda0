// Expressions and version comparison, case by case; the condition operators of If and
// the loop statements over the variable store.
#include <gtest/gtest.h>

#include "script/ControlFlow.h"
#include "script/ExpressionEvaluator.h"
#include "script/VariableManager.h"

using namespace tarvex;

TEST(ExpressionEvaluator, Expressions) {
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        // Every comparison operator, on numbers and on texts.
        {R"("1" = "1")", "TRUE"},
        {R"("1" = "2")", "FALSE"},
        {R"("1" <> "2")", "TRUE"},
        {R"("a" <> "a")", "FALSE"},
        {R"("2" <= "2")", "TRUE"},
        {R"("3" <= "2")", "FALSE"},
        {R"("1" < "2")", "TRUE"},
        {R"("b" < "a")", "FALSE"},
        {R"("2" >= "2")", "TRUE"},
        {R"("a" >= "b")", "FALSE"},
        {R"("10" > "9")", "TRUE"},      // numbers
        {R"("10" > "9a")", "FALSE"},    // texts: "1" sorts before "9"
        {R"("abc" = "ABC")", "FALSE"},  // letter case counts
        {R"("ab" < "abc")", "TRUE"},    // a prefix is the smaller
        {R"("-5" < "+3")", "TRUE"},
        {R"("007" = "7")", "TRUE"},
        {R"("" = "")", "TRUE"},
        {R"("é" > "z")", "TRUE"},  // bytes compare unsigned
        // Numbers beyond 32 bits compare as 64-bit numbers; beyond 64 bits they cannot.
        {R"("4294967296" > "4294967295")", "TRUE"},
        {R"("-9223372036854775808" < "9223372036854775807")", "TRUE"},
        {R"("99999999999999999999" > "1")", "ERROR"},
        // Logical operators: equal precedence, from the left; parentheses group.
        {R"("1" = "1" and "a" <> "b")", "TRUE"},
        {R"("1" = "1" and "a" = "b")", "FALSE"},
        {R"("1" = "2" or "a" = "a")", "TRUE"},
        {R"("1" = "1" or "1" = "2" and "1" = "2")", "FALSE"},
        {R"("1" = "1" or ("1" = "2" and "1" = "2"))", "TRUE"},
        {R"(  ( "x"="x" )  )", "TRUE"},
        // Doubled quotes inside an operand.
        {R"("a""b" = "a""b")", "TRUE"},
        {R"("a""b" = "a"b")", "ERROR"},
        // Not one complete expression.
        {R"("1" = "1" AND "2" = "2")", "ERROR"},
        {R"("1" = "1" Or "2" = "2")", "ERROR"},
        {R"("1" == "1")", "ERROR"},
        {R"("1" =)", "ERROR"},
        {"", "ERROR"},
        {R"("1")", "ERROR"},
        {R"(("1" = "1")", "ERROR"},
        {R"("1" = "1") "x")", "ERROR"},
        {R"("1" = "1" "2" = "2")", "ERROR"},
        {R"("1" = "1)", "ERROR"},
        {R"(1 = 1)", "ERROR"},
    };
    for (const auto& c : cases) EXPECT_EQ(EvaluateCondition(c.text), c.result) << c.text;
}

TEST(ExpressionEvaluator, ValidityAsWrittenInTheScript) {
    EXPECT_TRUE(IsValidCondition("$A$ = $B$"));
    EXPECT_TRUE(IsValidCondition("($A$ = $B$) or $C$ <> $D$"));
    EXPECT_FALSE(IsValidCondition("$A$ == $B$"));
    EXPECT_FALSE(IsValidCondition("$A$ = $B$ xor $C$ = $D$"));
}

// Parentheses nest at most 256 deep: deeper is an error, never a crash however deep.
TEST(ExpressionEvaluator, NestingIsBounded) {
    const auto nested = [](size_t depth, const std::string& inner) {
        std::string text;
        text.append(depth, '(');
        text.append(inner);
        text.append(depth, ')');
        return text;
    };
    const std::string equal = R"("1" = "1")";
    EXPECT_EQ(EvaluateCondition(nested(256, equal)), "TRUE");
    EXPECT_EQ(EvaluateCondition(nested(257, equal)), "ERROR");
    EXPECT_EQ(EvaluateCondition(nested(400000, equal)), "ERROR");
    EXPECT_EQ(EvaluateCondition(std::string(400000, '(')), "ERROR");
    EXPECT_TRUE(IsValidCondition(nested(256, "$A$ = $B$")));
    EXPECT_FALSE(IsValidCondition(nested(400000, "$A$ = $B$")));
    // A long chain without nesting is no problem.
    std::string chain = equal;
    for (int i = 0; i < 10000; ++i) chain += R"( and "2" = "2")";
    EXPECT_EQ(EvaluateCondition(chain), "TRUE");
}

TEST(ExpressionEvaluator, Pieces) {
    const char* integers[] = {"0", "7", "12", "+1", "-1", "007"};
    const char* notIntegers[] = {"", "+", "-", "1a", " 1", "1.0", "$1F", "--1"};
    for (const char* t : integers) EXPECT_TRUE(IsIntegerText(t)) << t;
    for (const char* t : notIntegers) EXPECT_FALSE(IsIntegerText(t)) << t;

    std::string_view text = R"("a""b" rest)";
    std::string operand;
    ReadQuotedOperand(text, operand);
    EXPECT_EQ(operand, "a\"b");
    EXPECT_EQ(text, " rest");
    text = R"("open)";
    ReadQuotedOperand(text, operand);
    EXPECT_EQ(operand, "open");
    EXPECT_EQ(text, R"("open)");  // no closing quote: nothing removed
}

TEST(VersionComparison, Cases) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"2.0", "1.9.9.9", true},
        {"1.2", "1.2.0.0", false},
        {"1.2.0.0", "1.2", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2.3.5", "1.2.3.4", true},
        {"1.2.3.4.9", "1.2.3.4.1", false},  // a fifth number is ignored
        {"", "0.0.0.0", false},
        {"0.0.0.1", "", true},
        // Parts that are no numbers count as missing ones (0) and never end the run.
        {"1.x.3", "1.0.2", true},
        {"1..2", "1.0.1", true},
        {"1.2.beta", "1.2", false},
        {"1.2", "1.2.beta", false},
        // Parts beyond 32 bits.
        {"1.4294967296", "1.4294967295", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsVersionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;

    std::string_view v = "3.1.4";
    EXPECT_EQ(NextVersionPart(v), 3);
    EXPECT_EQ(v, "1.4");
    EXPECT_EQ(NextVersionPart(v), 1);
    EXPECT_EQ(NextVersionPart(v), 4);
    EXPECT_EQ(NextVersionPart(v), 0);
}

TEST(ConditionOperators, Cases) {
    ClearAllVariables();
    DefineVar("X", "10", "test");
    DefineVar("T", "Alpha", "test");
    DefineVar("R", "$T$", "test");  // the value is expanded again
    struct Case {
        const char* variable;
        const char* op;
        const char* value;
        const char* negation;
        bool result;
    };
    const Case cases[] = {
        {"X", "0", "010", "", true},  // both integers
        {"$X$", "0", "10", "", true},
        {"T", "0", "alpha", "", false},
        {"T", "4", "alpha", "", true},
        {"T", "1", "lph", "", true},
        {"T", "1", "LPH", "", false},
        {"T", "3", "LPH", "", true},
        {"X", "1", "10", "", true},  // integers: equality
        {"X", "2", "9", "", true},
        {"X", "2", "10x", "", false},  // texts: "1" < "1" then "0" < "x"
        {"T", "2", "Alp", "", true},
        {"X", "5", "", "", true},
        {"$X$", "5", "", "", false},  // a variable literally named $X$
        {"NOPE", "5", "", "TRUE", true},
        {"X", "6", "9.9", "", true},  // versions
        {"X", "6", "10.0.0.1", "", false},
        {"R", "0", "Alpha", "", true},
        {"X", "0", "10", "-1", false},
        {"X", "7", "10", "", false},  // unknown operator
        {"X", "7", "10", "TRUE", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestCondition(c.variable, c.op, c.value, c.negation), c.result)
            << c.variable << " " << c.op << " " << c.value << " " << c.negation;
    ClearAllVariables();
}
