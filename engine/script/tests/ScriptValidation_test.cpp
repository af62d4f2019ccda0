// Validation of whole scripts before they run, and the command-header lookup.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValidation.h"
#include "script/VariableManager.h"

using namespace tarvex;

namespace {

// Builds small scripts in memory, validates them with CompileScript and compares the returned
// number and reason. A list of St goes into TScript, which lays it out as the parallel lists the
// validator reads, and Compile hands them over. The result is -1 for a valid script, the index of
// the faulty statement, or kBlockCountMismatch for a block left open. Further tests check the
// labels, states and variables that validation leaves behind, and how GetCommandHeader finds a
// statement's header. These results live in stores shared by the process, so earlier contents
// matter.
struct St {
    St(const char* c, std::vector<std::string> p = {}) : command(c), params(std::move(p)) {}
    std::string command;
    std::vector<std::string> params;
    bool disabled = false;
};

// Works on a copy and returns it, so a statement can be disabled in place inside a brace list.
St Off(St s) {
    s.disabled = true;
    return s;
}

// The lists of a script made of the statements, each with its own identifier.
struct TScript {
    rtl::TStringList commands, identifiers, disabled, blocks;
    // Declared after blocks, because members are built in that order and this one takes the
    // address of blocks. The constructor fills blocks only later, so params reads through that
    // pointer and depends on this object staying alive.
    TStatementParamLists params{&blocks};

    explicit TScript(const std::vector<St>& statements) {
        int n = 0;
        for (const St& s : statements) {
            // The running number keeps identifiers unique even when two statements share a
            // command; the same text heads the statement's parameters in blocks and links the two
            // lists.
            const std::string id = "{ID-" + std::to_string(n++) + "}";
            commands.Add(s.command);
            identifiers.Add(id);
            // One entry is added for every statement, also for enabled ones, so that the same
            // index fits commands, identifiers and disabled.
            disabled.Add(s.disabled ? "C" : "");
            // Each statement becomes its identifier followed by its parameters, padded to eight.
            // {"Wend"} thus takes nine lines: the identifier and eight empty texts. Without the
            // padding, a read past the given parameters would run into the next statement's lines.
            blocks.Add(id);
            for (const auto& p : s.params) blocks.Add(p);
            // Every statement reads at least eight parameters of its own.
            for (size_t k = s.params.size(); k < 8; ++k) blocks.Add("");
        }
    }
    int32_t Compile(std::string& reason) const { return CompileScript(commands, identifiers, &disabled, reason, params); }
};

struct Case {
    const char* name;
    std::vector<St> statements;
    int32_t result;
    std::string reason;
};

// Defines A, so that a later statement of the same script may read it.
const St kSetA{"Set Variable", {"A", "1"}};

}  // namespace

// Statements are numbered from 0, disabled ones included. In "while closed in an if", While is 0
// and If is 1, so the Wend at 2 meets an open If and 2 is returned. In "three ifs two ends", the
// Ends close the Ifs 2 and 1, which leaves the one at 0 to be named. In "too many wends", the
// disabled While at 2 opens nothing, so the Wend at 3 has nothing to close.
TEST(ScriptValidation, FindsTheFirstFaultAndItsReason) {
    // Order matters for variables but not for labels: a jump may precede its label, while a
    // variable must be set before it is read, unless its Set Variable carries the TRUE persistence
    // flag. Names of both kinds are compared without regard to case, so "sum" satisfies a read of
    // SUM. Disabled statements neither open nor close blocks and their parameters go unchecked,
    // yet a disabled label still collides with an earlier one of the same name. An If with code 5
    // accepts an undefined variable; with code 0 it does not.
    const Case cases[] = {
        {"valid", {kSetA, {"If", {"A", "0", "1"}}, {"End"}}, -1, "Script compiled successfully"},
        {"if opened outside the while", {{"If", {"A", "5"}}, {"While", {"A", "5"}}, {"End"}, {"Wend"}}, 2,
         "IF conditional closed outside of LOOP scope"},
        {"while closed in an if", {{"While", {"A", "5"}}, {"If", {"A", "5"}}, {"Wend"}, {"End"}}, 2,
         "WHILE loop closed outside of CONDITIONAL or REPEAT loop scope"},
        {"until without repeat", {{"Until", {"A", "5"}}}, 0,
         "REPEAT loop closed outside of CONDITIONAL or WHILE loop scope"},
        {"end without if", {{"End"}}, 0, "IF conditional closed outside of LOOP scope"},
        {"break after the only loop", {{"Repeat"}, {"Until", {"A", "5"}}, {"Break"}}, 2,
         "Break not allowed outside of LOOP scope"},
        {"continue outside", {{"Continue"}}, 0, "Continue not allowed outside of LOOP scope"},
        {"break inside a loop", {{"While", {"A", "5"}}, {"Break"}, {"Wend"}}, -1, "Script compiled successfully"},
        {"label in a block", {{"If", {"A", "5"}}, {"Label", {"x"}}, {"End"}}, 1,
         "LABEL statements cannot be nested inside loops/conditionals"},
        {"three ifs two ends", {{"If", {"A", "5"}}, {"If", {"A", "5"}}, {"If", {"A", "5"}}, {"End"}, {"End"}},
         kBlockCountMismatch, "Insufficient END statements: the If of statement 0 is not closed"},
        {"wizard loop counts as if", {{"Wizard Loop"}}, kBlockCountMismatch,
         "Insufficient END statements: the Wizard Loop of statement 0 is not closed"},
        {"a later if left open", {{"If", {"A", "5"}}, {"End"}, {"Comment"}, {"If", {"A", "5"}}}, kBlockCountMismatch,
         "Insufficient END statements: the If of statement 3 is not closed"},
        {"too many wends", {{"While", {"A", "5"}}, {"Wend"}, Off({"While", {"A", "5"}}), {"Wend"}},
         3, "WHILE loop closed outside of CONDITIONAL or REPEAT loop scope"},
        {"open repeat", {{"Repeat"}, {"Repeat"}, {"Until", {"A", "5"}}}, kBlockCountMismatch,
         "Insufficient UNTIL statements: the Repeat of statement 0 is not closed"},
        {"disabled closer does not count", {{"While", {"A", "5"}}, Off({"Wend"})}, kBlockCountMismatch,
         "Insufficient WEND statements: the While of statement 0 is not closed"},
        {"label redefined", {{"Label", {"Start"}}, {"Label", {"START"}}}, 1, "LABEL re-defined: START"},
        {"disabled duplicate label", {{"Label", {"a"}}, Off({"Label", {"A"}})}, 1, "LABEL re-defined: A"},
        {"jump to a missing label", {{"GoTo Label", {"nowhere"}}}, 0, "LABEL undefined: nowhere"},
        {"jump to a later label", {{"GoTo Label", {"end"}}, {"Label", {"END"}}}, -1, "Script compiled successfully"},
        {"read before set", {{"Convert Path", {"X"}}, {"Set Variable", {"X", "1"}}}, 0, "Variable not defined: X"},
        {"set before read", {{"Set Variable", {"X", "1"}}, {"Convert Path", {"X"}}}, -1,
         "Script compiled successfully"},
        {"persisted set counts early", {{"Convert Case", {"P"}}, {"Set Variable", {"p$QELT$QELT$TRUE", "1"}}}, -1,
         "Script compiled successfully"},
        {"persistence flag false", {{"Convert Case", {"P"}}, {"Set Variable", {"p$QELT$QELT$FALSE", "1"}}}, 0,
         "Variable not defined: P"},
        {"mathematics 13 without result", {{"Mathematics", {"1", "2", "13"}}}, -1, "Script compiled successfully"},
        {"mathematics 0 without result", {{"Mathematics", {"1", "2", "0"}}}, 0, "Variable required"},
        {"mathematics defines its result", {{"Mathematics", {"1", "2", "0", "sum"}}, {"Replace String", {"SUM"}}}, -1,
         "Script compiled successfully"},
        {"if on an undefined variable with code 5", {{"If", {"NOBODY", "5"}}, {"End"}}, -1,
         "Script compiled successfully"},
        {"if on an undefined variable", {{"If", {"NOBODY", "0", "x"}}, {"End"}}, 0, "Variable not defined: NOBODY"},
        {"if comparing with an undefined reference", {kSetA, {"If", {"$A$", "0", "$B$"}}, {"End"}}, 1,
         "Variable not defined: $B$"},
        {"both sides undefined name the right", {{"While", {"L", "1", "$R$"}}, {"Wend"}}, 0,
         "Variable not defined: $R$"},
        {"if without a variable", {{"If", {"", "5"}}, {"End"}}, 0, "Variable required"},
        {"message box in a wizard loop", {{"Wizard Loop"}, {"MessageBox", {"a"}}, {"End"}}, 1,
         "Statements other than DISPLAY DIALOG not allowed inside WIZARD LOOP"},
        {"comment in a wizard loop",
         {{"Wizard Loop"}, {"Comment"}, {"Display Dialog", {"Welcome", "R"}}, {"Ignore"}, {"End"}}, -1,
         "Script compiled successfully"},
        {"dialog without a name", {{"Display Dialog", {""}}}, 0, "Dialog name not specified"},
        {"dialog reading an undefined variable", {{"Display Dialog", {"W", "R", "", "$Q$"}}}, 0,
         "Variable not defined: $Q$"},
        {"expression", {{"Evaluate Expression", {"$A$ = $B$", "R"}}}, -1, "Script compiled successfully"},
        {"bad expression", {{"Evaluate Expression", {"$A$ == $B$", "R"}}}, 0,
         "Syntax error in expression. Please review the help topic \"Evaluate Expression\" for the correct syntax."},
        {"web block name", {{"Web Media Block", {"a*b", "http://x"}}}, 0,
         "Web Media Block name must be a legal file name"},
        {"web block without urls", {{"Web Media Block", {"block1", ""}}}, 0,
         "Web Media Block must have at least one download URL"},
        {"delete files without mode", {{"Delete Files", {"C:\\a", "", "FALSE", "0"}}}, 0,
         "At least one delete mode must be selected"},
        {"install files without target", {{"Install Files", {"a", "b", ""}}}, 0,
         "A target folder must be specified for files that are being installed.\rThe value $TARGETDIR$ "
         "represents the destination folder chosen by the user."},
        {"system restore needs a result", {{"System Restore", {"TRUE", "x", ""}}}, 0, "Variable required"},
        {"check service needs p3", {{"Check Service", {"svc", "1", ""}}}, 0, "Variable required"},
        {"parse string needs one", {{"Parse String", {"a,b", ",", "", ""}}}, 0, "Variable required"},
        {"set variable needs a name", {{"Set Variable", {"$QELT$QELT$TRUE", "1"}}}, 0, "Variable required"},
        {"run program defines its exit-code variable",
         {{"Run Program", {"C:\\a.exe", "FALSE", "", "TRUE", "check"}}, {"If", {"CHECK", "0", "0"}}, {"End"}}, -1,
         "Script compiled successfully"},
        {"iis property defines its value variable",
         {{"Get IIS Property", {"TRUE", "", "1", "", "ServerComment", "comment"}}, {"Replace String", {"COMMENT"}}},
         -1, "Script compiled successfully"},
        {"disabled statement is not checked", {Off({"Convert Path", {"X"}})}, -1, "Script compiled successfully"},
        {"predefined variables count", {{"Convert Path", {"TARGETDIR"}}, {"If", {"NATIVE_ENGINE", "0", "TRUE"}},
                                        {"End"}}, -1, "Script compiled successfully"},
    };
    for (const Case& c : cases) {
        std::string reason;
        // The case name is printed on failure, because the loop reports the same source line for
        // every case.
        EXPECT_EQ(TScript(c.statements).Compile(reason), c.result) << c.name;
        // Checked for valid scripts too, since success also writes a reason.
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(ScriptValidation, LeavesLabelsStatesAndDefinitions) {
    // Planted before validation so that its absence afterwards shows that the variable store was
    // cleared.
    DefineVar("LEFTOVER", "x", "test");
    // Every enabled statement here is valid. The disabled Install Files has an empty target, which
    // would be a fault if it were checked; the last part of this test relies on that.
    const TScript script({{"Label", {"Top"}},
                          {"Write Registry", {"a"}},
                          {"Comment", {"x"}},
                          Off({"Install Files", {"a", "b", ""}}),
                          {"Delete Files", {"C:\\a", "", "TRUE"}},
                          {"Read from Text File", {"f", "line", "eof"}},
                          {"Get Environment", {"PATH", "path_copy"}}});
    std::string reason;
    ASSERT_EQ(script.Compile(reason), -1) << reason;
    // Labels are stored in upper case, so "Top" becomes "TOP".
    EXPECT_EQ(TLabelTable.Items(), std::vector<std::string>{"TOP"});
    // A disabled statement is not checked and stays "SKIP".
    EXPECT_EQ(ActionStatementStates().Items(),
              (std::vector<std::string>{"SKIP", "FALSE", "SKIP", "SKIP", "FALSE", "SKIP", "SKIP"}));
    EXPECT_FALSE(VariableStore().Exists("LEFTOVER"));  // cleared first
    // The first three are defined by the Read from Text File and Get Environment statements, whose
    // lower-case names are found in upper case. No statement sets the other three; validation
    // defines them itself.
    for (const char* name : {"LINE", "EOF", "PATH_COPY", "ABORTONERROR", "NATIVE_OLDLOG", "SAVEDATA"})
        EXPECT_TRUE(VariableStore().Exists(name)) << name;
    EXPECT_EQ(GetVar("NATIVE_ERROR"), "PROMPT");
    EXPECT_EQ(GetVar("NATIVE_ENGINE"), "FALSE");
    EXPECT_EQ(GetVar("NATIVE_ROLLBACK"), "TRUE");
    // Empty is a real value here: the loop above has shown that the variable exists.
    EXPECT_EQ(GetVar("ABORTONERROR"), "");

    // Without a list of disabled marks every statement counts.
    std::string again;
    // With a null list the empty target of Install Files, statement 3, is a fault. The other lists
    // are unchanged, so the marks alone account for the different result.
    EXPECT_EQ(CompileScript(script.commands, script.identifiers, nullptr, again, script.params), 3);
    EXPECT_EQ(again.substr(0, 30), "A target folder must be specif");  // Install Files, enabled now
}

TEST(CommandHeaders, NativeModeAndTheLookupFlag) {
    // The loaded script is shared by the process, so it is emptied before the headers are added
    // and again at the end.
    LoadedScript().Clear();
    rtl::TStringList commands;
    for (const char* c : {"Write Registry", "Install Files", "Install Service", "Create Folder"}) commands.Add(c);
    // Headers are stored in pairs, the header text and then the index of its statement. Statements
    // 0 to 2 have one; statement 3, Create Folder, has none and serves as the failing lookup.
    for (const char* line : {"0000000A", "0", "0000000B", "1", "0000000C", "2"}) LoadedScript().CommandHeaders.Add(line);
    // Validation defines NATIVE_ENGINE, so a value left by another test is removed before the
    // lookups that expect normal mode.
    ClearAllVariables();
    EXPECT_EQ(GetCommandHeader(commands, 0), "0000000A");
    EXPECT_EQ(GetCommandHeader(commands, 2), "0000000C");
    EXPECT_THROW(GetCommandHeader(commands, 3), rtl::Exception);
    // EXPECT_THROW swallows the exception, so the call is repeated to read its message.
    try {
        GetCommandHeader(commands, 3);
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to obtain command headers. Please rebuild your project.");
    }
    // With this global flag set, a missing header gives an empty text instead of an exception. It
    // is cleared again at once, so that the empty results below can come from native mode alone.
    HeaderLookupFlag = true;
    EXPECT_EQ(GetCommandHeader(commands, 3), "");
    HeaderLookupFlag = false;

    // In native mode statement 0 yields nothing although it has a header, and statement 3 yields
    // nothing instead of throwing. Install Files and Install Service still get theirs. The
    // lower-case "true" is accepted as well.
    DefineVar("NATIVE_ENGINE", "true", "test");
    EXPECT_EQ(GetCommandHeader(commands, 0), "");  // not a payload statement
    EXPECT_EQ(GetCommandHeader(commands, 3), "");
    EXPECT_EQ(GetCommandHeader(commands, 1), "0000000B");
    EXPECT_EQ(GetCommandHeader(commands, 2), "0000000C");
    LoadedScript().Clear();
}
