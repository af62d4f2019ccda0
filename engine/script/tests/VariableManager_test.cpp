/*
 * Checks the script variable store through the functions that scripts and system code use to reach
 * it. Names match without regard to case, and the origin passed with a write matters once a silent
 * run protects variables given on the command line. The remaining tests cover the text form used
 * for export and import, writes from several threads, and the bridge that lets system code work on
 * the same store. Store and engine globals are shared by the whole process, so the fixture clears
 * both around each test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "script/EngineGlobals.h"
#include "script/ScriptServicesBridge.h"
#include "script/VariableManager.h"
#include "system/ScriptServices.h"

using namespace tarvex;

class VariableStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        ClearAllVariables();
    }
    void TearDown() override {
        ResetEngineGlobals();
        ClearAllVariables();
    }
};

TEST_F(VariableStoreTest, NamesIgnoreCaseAndKeepFirstSpelling) {
    SetVar("InstallDir", "a", "Test Action");
    SetVar("INSTALLDIR", "b", "Test Action");
    DefineVar("installdir", "c", "Test Action");
    EXPECT_EQ(GetVar("installDIR"), "c");
    rtl::TStringList l;
    // The list holds two lines for a variable, its name and its value, so 2 means that the three
    // writes made one variable.
    EXPECT_EQ(VariableStore().ListVariables(l), 2);
    EXPECT_EQ(l[0], "InstallDir");

    SetVar("", "x", "Test Action");
    DefineVar("", "x", "Test Action");
    EXPECT_EQ(GetVar(""), "");
    EXPECT_FALSE(VariableStore().Exists(""));

    // An empty value still defines the variable. GetVar returns empty text in both cases, so only
    // Exists tells them apart.
    SetVar("Empty", "", "Test Action");
    EXPECT_TRUE(VariableStore().Exists("EMPTY"));
    EXPECT_FALSE(VariableStore().Exists("Undefined"));
    EXPECT_EQ(GetVar("Undefined"), "");
}

TEST_F(VariableStoreTest, SelfReferenceStoresEmptyText) {
    DefineVar("X", "$x$", "Test Action");
    EXPECT_TRUE(VariableStore().Exists("X"));
    EXPECT_EQ(GetVar("X"), "");
    SetVar("X", "1", "Test Action");
    SetVar("X", "$X$", "Test Action");
    EXPECT_EQ(GetVar("X"), "");
    // Only a value that is nothing but the variable's own reference becomes empty; inside longer
    // text the reference is stored as written.
    SetVar("X", "$X$ and more", "Test Action");
    EXPECT_EQ(GetVar("X"), "$X$ and more");
}

TEST_F(VariableStoreTest, CommandLineVariablesAreProtectedOnlyInSilentRuns) {
    // Names and values alternate in this list: INSTALLDIR has the value C:\A, and OTHER has the
    // value INSTALLDIR.
    CommandLineVariables.Add("INSTALLDIR");
    CommandLineVariables.Add("C:\\A");
    CommandLineVariables.Add("OTHER");
    CommandLineVariables.Add("INSTALLDIR");  // a value line equal to a name protects nothing by itself
    struct Case { bool silent; const char* origin; const char* expect; };
    const Case cases[] = {
        {true, "Set Variable Action", "C:\\A"},
        {true, kInjectOverrideOrigin, "script"},
        {false, "Set Variable Action", "script"},
    };
    for (const auto& c : cases) {
        ClearAllVariables();
        SilentMode = c.silent;
        // Written with the override origin, which gets past the protection, so the variable exists
        // before the two script writes try to change it.
        SetVar("INSTALLDIR", "C:\\A", kInjectOverrideOrigin);
        SetVar("installdir", "script", c.origin);
        DefineVar("InstallDir", "script", c.origin);  // an existing variable goes the same way
        EXPECT_EQ(GetVar("INSTALLDIR"), c.expect) << c.silent << " " << c.origin;
    }
    SilentMode = true;
    SetVar("fresh", "1", "Set Variable Action");  // silent runs store new names upper-cased
    rtl::TStringList l;
    VariableStore().ListVariables(l);
    EXPECT_NE(l.IndexOf("FRESH"), -1);
    // Compares the stored text itself, so the spelling is checked even if IndexOf ignores case.
    EXPECT_EQ(l[l.IndexOf("FRESH")], "FRESH");
}

TEST_F(VariableStoreTest, ExportImportRoundTrip) {
    SetVar("A", "1 2", "Test Action");
    SetVar("B", "", "Test Action");
    SetVar("Q", "say \"hi\"\r\nnext", "Test Action");
    const std::string text = ExportVariables();
    EXPECT_NE(text.find("A,\"1 2\""), std::string::npos);
    // Quotes inside a value are doubled and the line break stays within the quoted field, so the
    // import must not split at line ends.
    EXPECT_NE(text.find("\"say \"\"hi\"\"\r\nnext\""), std::string::npos);

    SetVar("Extra", "x", "Test Action");
    // An import replaces the whole store, which is why Extra is gone afterwards.
    ImportVariables(text);
    EXPECT_FALSE(VariableStore().Exists("Extra"));
    EXPECT_EQ(GetVar("A"), "1 2");
    EXPECT_TRUE(VariableStore().Exists("B"));
    EXPECT_EQ(GetVar("Q"), "say \"hi\"\r\nnext");

    // Read as name and value in turn: N1 gets V1, the pair with an empty name is dropped, and Odd
    // has no value and is dropped too.
    ImportVariables("N1,V1,,skipped,Odd");
    rtl::TStringList l;
    EXPECT_EQ(VariableStore().ListVariables(l), 2);
    EXPECT_EQ(GetVar("N1"), "V1");
    EXPECT_FALSE(VariableStore().Exists("Odd"));
}

TEST_F(VariableStoreTest, ConcurrentWritersAndReaders) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                std::string name = "T";
                name += std::to_string(t) + "_" + std::to_string(i);
                SetVar(name, std::to_string(i), "Worker Action");
                SetVar("SHARED", std::to_string(i), "Worker Action");
                (void)GetVar("SHARED");
            }
        });
    for (auto& th : threads) th.join();
    rtl::TStringList l;
    // Eight threads with 500 names of their own plus the one shared name make 4001 variables, or
    // 8002 lines. The final value of SHARED depends on thread timing and is not checked.
    EXPECT_EQ(VariableStore().ListVariables(l), 2 * (8 * 500 + 1));
    EXPECT_EQ(GetVar("t7_499"), "499");
}

TEST_F(VariableStoreTest, SystemServicesSeeTheStore) {
    InstallScriptServices();
    sys::Script().SetValue("FromSystem", "1");
    EXPECT_EQ(GetVar("FROMSYSTEM"), "1");
    SetVar("FromScript", "2", "Test Action");
    EXPECT_EQ(sys::Script().GetVar("fromscript"), "2");
    SetTargetPlatform("x64");
    EXPECT_EQ(sys::Script().TargetPlatform(), "x64");
    // The services are set for the whole process, so they are taken out again before other tests
    // run.
    sys::SetScriptServices(nullptr);
}
