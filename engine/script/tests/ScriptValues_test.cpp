// Variable references and script values: expansion (plain and quoted), constants,
// the newline token, booleans, integer texts and path normalization.
#include "script/ScriptValues.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

using namespace tarvex;

namespace {

class ScriptValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        VariableStore().Clear();
        for (auto [n, v] : {std::pair{"DIR", "C:\\App"}, {"FILE", "a.txt"}, {"A", "$B$x"}, {"B", "y"},
                            {"EMPTY", ""}, {"Q", "say \"hi\""}, {"SELF", "x$SELF$"}, {"P", "$"},
                            {"NEWLINE", "\r\n"}})
            VariableStore().SetValue(n, v);
    }
    void TearDown() override { VariableStore().Clear(); }
};

TEST_F(ScriptValuesTest, ExpandsReferences) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"$DIR$\\$FILE$", "C:\\App\\a.txt"},
        {"$a$", "yx"},                        // the inserted value is scanned again
        {"cost $NOPE$", "cost $NOPE$"},       // undefined stays
        {"100$ and 50$", "100$ and 50$"},
        {"just $ one", "just $ one"},
        {"$NOPE$B$", "$NOPEy"},               // the closing sign opens the next token
        {"[$EMPTY$]", "[]"},
        {"$$B$", "$y"},
        {"$P$B$", "y"},                       // a value ending in $ forms a token with what follows
        {"x$NEWLINE$y", "x\r\ny"},
        {"no references", "no references"},
        {"$B", "$B"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandVars(c.in), c.out) << c.in;
}

TEST_F(ScriptValuesTest, CircularReferencesStopAtTheBound) {
    std::string out = ExpandVars("$SELF$");
    EXPECT_EQ(out.size(), static_cast<size_t>(kMaxSubstitutions) + 6);
    EXPECT_EQ(out.substr(out.size() - 7), "x$SELF$");
}

TEST_F(ScriptValuesTest, LongListsExpandWhole) {
    // Far more items than the old bound of ten thousand substitutions let through.
    std::string list, expected;
    for (int i = 0; i < 30000; ++i) {
        list += "item" + std::to_string(i) + "$NEWLINE$";
        expected += "item" + std::to_string(i) + "\r\n";
    }
    VariableStore().SetValue("LIST", list);
    EXPECT_EQ(ExpandVars("[$LIST$]"), "[" + expected + "]");
}

TEST_F(ScriptValuesTest, QuotedExpansionDoublesInnerQuotes) {
    VariableStore().SetValue("ONE", "1");
    VariableStore().SetValue("TWO", "2");
    EXPECT_EQ(ExpandVarsQuoted("$ONE$ = $TWO$"), "\"1\" = \"2\"");
    // A typed value cannot close its quotes early and add to the expression.
    EXPECT_EQ(ExpandVarsQuoted("$Q$ = \"x\""), "\"say \"\"hi\"\"\" = \"x\"");
    EXPECT_EQ(ExpandVarsQuoted("$A$"), "\"\"y\"x\"");  // references inside values get their own quotes
}

TEST_F(ScriptValuesTest, ResolvesReferencesAndMarksUndefined) {
    EXPECT_EQ(ResolveVarRef("$A$"), "yx");
    EXPECT_EQ(ResolveVarRef("A"), "yx");
    EXPECT_EQ(ResolveVarRef("$NOPE$"), "");
    EXPECT_EQ(ResolveVarRefMarked("$NOPE$"), "$QELTNX$");
    EXPECT_EQ(ResolveVarRefMarked("$EMPTY$"), "");
}

TEST_F(ScriptValuesTest, TokenHelpers) {
    std::string name, out;
    size_t pos = 3;
    ASSERT_TRUE(NextVariableToken("ab $X$ c", name, pos));
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(name, "X");
    SpliceToken("ab $X$ c", "X", "value", pos, out);
    EXPECT_EQ(out, "ab value c");
    pos = 4;
    EXPECT_FALSE(NextVariableToken("ab $X", name, pos));
}

TEST(BuildConstants, ReplaceByListIgnoringCaseAndRepeatPasses) {
    rtl::TStringList constants;
    for (const char* s : {"LOCMODE", "2", "NAME", "#LOCMODE#-x", "CACHESOURCES", "FALSE"}) constants.Add(s);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"#locmode#/#LOCMODE#", "2/2"},
        {"#NAME#", "2-x"},                  // a second pass expands what the first inserted
        {"#UNKNOWN# #CacheSources#", "#UNKNOWN# FALSE"},
        {"no constants", "no constants"},
    };
    std::string out;
    for (const Case& c : cases) {
        ExpandBuildConstants(c.in, constants, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
    rtl::TStringList circular;
    for (const char* s : {"A", "#B#", "B", "#A#"}) circular.Add(s);
    ExpandBuildConstants("#A#", circular, out);  // ends
    EXPECT_TRUE(out == "#A#" || out == "#B#");
    rtl::TStringList growing;  // one more character each pass: ends at the pass bound
    for (const char* s : {"A", "x#A#"}) growing.Add(s);
    ExpandBuildConstants("#A#", growing, out);
    EXPECT_EQ(out.size(), static_cast<size_t>(kMaxConstantPasses) + 3);
    // A value holding its own token twice doubles each pass, and ten thousand tokens of a
    // long value pass the bound in one: both are errors that name the constant.
    rtl::TStringList doubling, wide;
    for (const char* s : {"SINGLEINSTANCE", "#SINGLEINSTANCE##SINGLEINSTANCE#"}) doubling.Add(s);
    wide.Add("W");
    wide.Add(std::string(8192, 'w'));
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "#W#";
    for (const auto& [text, list] : {std::pair<std::string, const rtl::TStringList*>{"#SINGLEINSTANCE#", &doubling},
                                     {many, &wide}}) {
        try {
            ExpandBuildConstants(text, *list, out);
            ADD_FAILURE() << "no error for " << text.substr(0, 20);
        } catch (const rtl::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(list == &doubling ? "#SINGLEINSTANCE#" : "#W#"), std::string::npos)
                << e.what();
        }
    }
}

TEST(NewlineToken, RoundTripsAndIgnoresCase) {
    EXPECT_EQ(NewlineTokenToCRLF("a$newline$b$NEWLINE$"), "a\r\nb\r\n");
    for (const char* s : {"", "one\r\ntwo\r\n", "\r\r\n\n", "plain"})
        EXPECT_EQ(NewlineTokenToCRLF(CRLFToNewlineToken(s)), s);
    EXPECT_EQ(CRLFToNewlineToken("a\r\nb"), "a$NEWLINE$b");
}

TEST(ScriptBooleans, TrueTextAndBack) {
    for (const char* t : {"TRUE", "true", "True", "-1"}) EXPECT_TRUE(IsTrueText(t)) << t;
    for (const char* f : {"1", "yes", " TRUE", "", "FALSE", "-1 "}) EXPECT_FALSE(IsTrueText(f)) << f;
    EXPECT_EQ(BoolToText(true), "TRUE");
    EXPECT_EQ(BoolToText(false), "FALSE");
}

TEST(IntegerTexts, ReadInBothWidths) {
    struct Case {
        const char* text;
        bool ok32;
        int32_t v32;
        bool ok64;
        int64_t v64;
    } cases[] = {
        {"42", true, 42, true, 42},
        {"  -17", true, -17, true, -17},
        {"+5", true, 5, true, 5},
        {"$1F", true, 31, true, 31},
        {"0x10", true, 16, true, 16},
        {"X10", true, 16, true, 16},
        {"-$10", true, -16, true, -16},
        {"2147483647", true, 2147483647, true, 2147483647},
        {"-2147483648", true, INT32_MIN, true, -2147483648LL},
        {"2147483648", false, 0, true, 2147483648LL},
        {"$FFFFFFFF", true, -1, true, 4294967295LL},
        {"9223372036854775808", false, 0, false, 0},
        {"-9223372036854775808", false, 0, true, INT64_MIN},
        {"99999999999999999999", false, 0, false, 0},  // past the widest number
        {"$FFFFFFFFFFFFFFFF", false, 0, true, -1},
        {"$1FFFFFFFFFFFFFFFF", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"   ", false, 0, false, 0},
        {"12 ", false, 0, false, 0},
        {"1.5", false, 0, false, 0},
        {"$", false, 0, false, 0},
        {"0x", false, 0, false, 0},
        {"abc", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        int32_t v32 = 0;
        int64_t v64 = 0;
        EXPECT_EQ(TryStrToInt32(c.text, v32), c.ok32) << c.text;
        if (c.ok32) {
            EXPECT_EQ(v32, c.v32) << c.text;
        }
        EXPECT_EQ(TryStrToInt64(c.text, v64), c.ok64) << c.text;
        if (c.ok64) {
            EXPECT_EQ(v64, c.v64) << c.text;
        }
    }
    try {
        ScriptStrToInt("12x");
        FAIL() << "no error";
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
    }
}

TEST_F(ScriptValuesTest, NormalizePathCollapsesDoubledBackslashes) {
    VariableStore().SetValue("SRV", "\\\\server");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\\\server\\share", "\\\\server\\share"},
        {"$SRV$\\share\\\\x", "\\\\server\\share\\x"},
        {"$DIR$\\\\sub", "C:\\App\\sub"},
        {"a\\\\\\b", "a\\\\b"},
        {"a\\\\\\\\b", "a\\\\b"},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in), c.out) << c.in;

    // A value from outside is put in once: what looks like a reference in it stays, also
    // through CollapsePath of text expanded already; in a program's parameters its quotes are
    // escaped (and the backslashes before them and before the author's closing quote doubled),
    // never collapsed.
    DefineDataVar("TAGGED", "x$DIR$y\\\\z", "Test");
    DefineDataVar("QUOTED", "a\" /inj \"b\\", "Test");
    EXPECT_EQ(NormalizePath("C:\\$TAGGED$"), "C:\\x$DIR$y\\z");
    EXPECT_EQ(CollapsePath(ExpandVars("C:\\$TAGGED$")), "C:\\x$DIR$y\\z");
    EXPECT_EQ(ExpandCommandLine("\"$QUOTED$\" $DIR$\\\\x"), "\"a\\\" /inj \\\"b\\\\\" C:\\App\\x");
    EXPECT_EQ(ExpandCommandLine("\"$TAGGED$\""), "\"x$DIR$y\\\\z\"");
    DefineVar("TAGGED", "", "Test");
    DefineVar("QUOTED", "", "Test");
}

}  // namespace
