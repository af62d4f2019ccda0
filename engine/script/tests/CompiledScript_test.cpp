/*
 * Takes a small hand-built script through WriteCompiledScript and ReadCompiledScript, then checks
 * which values the writer refuses, which damaged texts the reader rejects, and how statement
 * parameters and variable references are looked up. Sample() supplies the script for the round
 * trip, the refusals, the damaged texts and the parameter lookup, and literals in those tests
 * repeat its values, so the two must change together. The last two tests touch process-wide state,
 * LoadedScript() and the variable store, and clear it when done.
 */
#include <gtest/gtest.h>

#include "script/CompiledScript.h"
#include "script/VariableManager.h"

using namespace tarvex;

namespace {

// A two-statement script in its written form.
TLoadedScript Sample() {
    TLoadedScript s;
    for (const char* c : {"Set Variable", "Display Dialog"}) s.Commands.Add(c);
    for (const char* c : {"{A}", "{B}"}) s.Identifiers.Add(c);
    // A flat list: each identifier is followed by its own lines, so {A} owns three and {B} one.
    // The bare "$" is there because a lone "$" line ends a list in the written form, so this value
    // can only travel escaped.
    for (const char* c : {"{A}", "PRICE", "$", "Price: $5", "{B}", "welcome"}) s.ParamBlocks.Add(c);
    s.DisabledFlags.Add("");
    s.DisabledFlags.Add("C");
    s.ProductCode = "{P}";
    s.ProductTitle = "Demo";
    s.Publisher = "Pub";
    s.Comments = "c";
    s.Version = "1.2.3";
    s.MediaFolders.Add("");
    s.MediaFolders.Add("");
    s.BuildMode = 1;
    s.RevisionCode = "{R}";
    s.LanguageDialogLine = "true";
    s.DefaultLanguage = "English";
    s.Constants.Add("#SINGLEINSTANCE#");
    s.Constants.Add("FALSE");
    s.FileNameCodePage = 1251;
    s.SourceLocations.Add("C:\\p\\demo.tvx*0");
    s.SourceLocations.Add("C:\\p\\demo.tvx*1");
    // Larger than 32 bits can hold, so a total that passed through a 32-bit integer would come
    // back changed.
    s.PayloadTotal = 5000000000LL;
    return s;
}

}  // namespace

TEST(CompiledScript, WriteThenReadKeepsEveryItem) {
    const std::string text = WriteCompiledScript(Sample());
    // Only a parameter that is exactly "$" is escaped; the dollar inside "Price: $5" is written as
    // it stands.
    EXPECT_NE(text.find("PRICE\r\n$DOLLAR$\r\nPrice: $5\r\n"), std::string::npos);
    TLoadedScript r;
    // The reader has to stop after its last item and leave whatever bytes follow untouched.
    ReadCompiledScript(text + "SIGNATURE BYTES\x01\x02 no dollar line", r);
    EXPECT_EQ(r.Commands.Items(), Sample().Commands.Items());
    EXPECT_EQ(r.ParamBlocks[2], "$");
    EXPECT_EQ(r.ParamBlocks[3], "Price: $5");
    EXPECT_EQ(r.DisabledFlags[1], "C");
    EXPECT_EQ(r.ProductTitleMtx, "Demo");
    EXPECT_EQ(r.Publisher, "Pub");
    EXPECT_EQ(r.Comments, "c");
    EXPECT_EQ(r.Version, "1.2.3");
    EXPECT_EQ(r.BuildMode, 1);
    EXPECT_EQ(r.RevisionCode, "{R}");
    EXPECT_FALSE(r.LanguageDialog);  // "true" in lower case is not the flag
    EXPECT_EQ(r.DefaultLanguage, "English");
    EXPECT_EQ(r.Constants[1], "FALSE");
    EXPECT_EQ(r.FileNameCodePage, 1251);
    EXPECT_EQ(r.SourceLocations[1], "C:\\p\\demo.tvx*1");
    EXPECT_EQ(r.PayloadTotal, 5000000000LL);
    // Writing the result again also covers what is not compared above, such as the raw "true"
    // line, which is kept although the flag it stands for is off.
    EXPECT_EQ(WriteCompiledScript(r), text);
}

TEST(CompiledScript, EmptyScriptAndEscapes) {
    TLoadedScript empty;
    empty.LanguageDialogLine = "TRUE";
    const std::string text = WriteCompiledScript(empty);
    // Four empty lists give four lone "$" lines of three bytes each. The substr(12) below depends
    // on that to swap in its own lists.
    EXPECT_EQ(text.substr(0, 12), "$\r\n$\r\n$\r\n$\r\n");
    TLoadedScript r;
    ReadCompiledScript(text, r);
    EXPECT_EQ(r.Commands.Count(), 0);
    EXPECT_TRUE(r.LanguageDialog);

    // Both escapes in any case; LF alone ends a line too, a lone CR ends only the line's text.
    std::string withParams = "$\n$\n{X}\r\n$dollar$\r\n$Wild_Dollar$\r\n$DOLLAR$x\r\n$\rignored\n$\r\n" + text.substr(12);
    ReadCompiledScript(withParams, r);
    // Both escapes become "$", while "$DOLLAR$x" stays because an escape must fill the whole line.
    // "$\rignored" counts as "$" and closes the list.
    EXPECT_EQ(r.ParamBlocks.Items(), (std::vector<std::string>{"{X}", "$", "$", "$DOLLAR$x"}));
}

TEST(CompiledScript, RefusesLinesTheFormCannotCarry) {
    TLoadedScript s = Sample();
    // Each value takes one line, so a line break inside it would shift every item after it on
    // reading.
    s.ProductTitle = "two\r\nlines";
    EXPECT_THROW(WriteCompiledScript(s), rtl::EConvertError);
    s = Sample();
    // Only parameter lines have an escape for "$"; among the commands it would end the list early.
    s.Commands.Put(0, "$");
    EXPECT_THROW(WriteCompiledScript(s), rtl::EConvertError);
    for (const char* escape : {"$dollar$", "$WILD_DOLLAR$"}) {
        s = Sample();
        // The reader turns these texts into "$", so a parameter that really holds one could not
        // come back unchanged.
        s.ParamBlocks.Put(1, escape);
        EXPECT_THROW(WriteCompiledScript(s), rtl::EConvertError) << escape;
    }
}

TEST(CompiledScript, MalformedInputRaisesInsteadOfReadingOn) {
    const std::string good = WriteCompiledScript(Sample());
    // Every cut before the final "$" line is an error.
    const size_t lastLine = good.rfind("$\r\n");
    for (size_t cut = 0; cut < lastLine; ++cut) {
        TLoadedScript r;
        EXPECT_THROW(ReadCompiledScript(good.substr(0, cut), r), rtl::EInOutError) << cut;
    }
    TLoadedScript r;
    // Keeps the final "$" but drops its CR LF: the last line needs no line end.
    EXPECT_NO_THROW(ReadCompiledScript(good.substr(0, lastLine + 1), r));

    struct Case { const char* from; const char* to; };
    // The line breaks around each number make the search hit a whole line, so "1" is not found
    // inside "1251". The cases are a leading letter, a letter after digits, a number beyond 64
    // bits, one beyond 32 bits where "1" stood, and a sign without digits.
    const Case bad[] = {{"\r\n1\r\n", "\r\nx1\r\n"},
                        {"\r\n1251\r\n", "\r\n12a\r\n"},
                        {"\r\n5000000000\r\n", "\r\n99999999999999999999\r\n"},
                        {"\r\n1\r\n", "\r\n5000000000\r\n"},
                        {"\r\n1\r\n", "\r\n-\r\n"}};
    for (const auto& c : bad) {
        std::string t = good;
        size_t at = t.find(c.from);
        ASSERT_NE(at, std::string::npos);
        t.replace(at, std::string(c.from).size(), c.to);
        try {
            ReadCompiledScript(t, r);
            ADD_FAILURE() << c.to;
        } catch (const rtl::EInOutError& e) {
            // A text that ends too soon raises the same exception type, so only the message shows
            // that the number was the cause.
            EXPECT_STREQ(e.what(), "Invalid numeric input");
        }
    }
}

TEST(StatementParams, FoundByIdentifierAcrossLists) {
    TLoadedScript s = Sample();
    rtl::THashedStringList extra;
    extra.Add("{C}");
    extra.Add("other");
    // Equals {A} when case is ignored. The lists are searched in order, so the entry in
    // ParamBlocks must win over this one.
    extra.Add("{a}");
    extra.Add("shadowed");
    TStatementParamLists lists{&s.ParamBlocks, &extra};
    LoadedScript() = s;
    EXPECT_EQ(GetStatementParam(lists, "{a}", 0), "{A}");
    EXPECT_EQ(GetStatementParam(lists, "{A}", 1), "PRICE");
    EXPECT_EQ(GetStatementParam(lists, "{A}", 3), "Price: $5");
    // Past the statement's own lines: missing, never the next statement's lines.
    EXPECT_EQ(GetStatementParam(lists, "{A}", 4), "");
    // In the flat list, offset 5 from {A} is "welcome", which belongs to {B}; offset 99 lies past
    // the end of the list.
    EXPECT_EQ(GetStatementParam(lists, "{A}", 5), "");
    EXPECT_EQ(GetStatementParam(lists, "{A}", 99), "");
    EXPECT_EQ(GetStatementParam(lists, "{B}", 1), "welcome");
    EXPECT_EQ(GetStatementParam(lists, "{C}", 1), "other");
    EXPECT_EQ(GetStatementParam(lists, "{Z}", 0), "");
    LoadedScript().Clear();
}

TEST(StatementParams, VariableReferences) {
    struct Case { const char* in; const char* out; };
    // The whole text must be one name between two dollars; an empty name or a third dollar gives
    // an empty result.
    const Case cases[] = {{"$NAME$", "NAME"}, {"$A$B$", ""}, {"$A", ""}, {"$$", ""}, {"NAME", ""}, {"", ""}, {"x$A$", ""}};
    for (const auto& c : cases) EXPECT_EQ(StripVarDelimiters(c.in), c.out) << c.in;

    ClearAllVariables();
    SetVar("KNOWN", "1", "Test Action");
    // With true, text without delimiters is a plain value and passes; with false, the text is
    // itself taken as a variable name and the dollars are optional.
    EXPECT_TRUE(IsVariableReferenceDefined("plain value", true));
    EXPECT_TRUE(IsVariableReferenceDefined("$known$", true));
    EXPECT_FALSE(IsVariableReferenceDefined("$UNKNOWN$", true));
    EXPECT_TRUE(IsVariableReferenceDefined("$KNOWN$", false));
    EXPECT_TRUE(IsVariableReferenceDefined("known", false));
    EXPECT_FALSE(IsVariableReferenceDefined("plain value", false));
    EXPECT_FALSE(IsVariableReferenceDefined("$$", false));
    ClearAllVariables();
}
