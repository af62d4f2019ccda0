// The roads of the registry, file, folder, shortcut and file-type statements: what each
// queues for the installer, the lists it fills, Delete Registry on the machine's registry,
// the web media step of payload statements, and the folder creation that logs its levels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "install/NativeEngine.h"
#include "StatementScript.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "rtl/threads.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptServicesBridge.h"
#include "script/VariableManager.h"
#include "statements/NativeStatements.h"
#include "statements/StatementRoads.h"
#include "system/uRegEx.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

using namespace tarvex;

namespace {

using TLines = std::vector<std::string>;

// Copies the list into a vector so that a failed EXPECT_EQ compares and prints whole lists, in
// order, instead of one entry at a time.
TLines Lines(const rtl::TStringList& list) {
    TLines out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

// One row of a test script. The constructor takes the header before the media folder, because most
// rows give a header and few a folder; LoadStatement takes them the other way round, so Run has to
// swap them.
struct TStatement {
    TStatement(std::string c, TLines p, std::string h = "", std::string m = "")
        : command(std::move(c)), params(std::move(p)), header(std::move(h)), mediaFolder(std::move(m)) {}
    std::string command;
    TLines params;
    std::string header;       // command header; empty: none
    std::string mediaFolder;  // empty: none
};

// Brings the engine's shared state back to an empty script. Table tests call it between cases as
// well as through SetUp and TearDown. It clears the variables too, so a case must define
// NATIVE_ENGINE and whatever else it needs afterwards. It leaves the machine's files, registry and
// profile, SilentMode and ProcessExitCode as they are.
void ResetState() {
    ClearAllVariables();
    LoadedScript().Clear();
    // The statements read their parameters through this list of blocks, so it has to point at the
    // loaded script again before a statement runs.
    StatementParamLists() = {&LoadedScript().ParamBlocks};
    ResetNativeEngine();
    ResetStatementLists();
    QueuedMsiProperties().Clear();
    // Tests install lambdas that hold references to their locals; dropping the lambda here keeps a
    // later run from calling it once those locals are gone.
    WebMediaBlockSeam() = nullptr;
    tvx::win32::clear_message_boxes();
    SetTargetPlatform("Win32");
    // The 64-bit view test changes this flag, and the registry checks of other tests would
    // otherwise look in that view.
    sys::RegViewFlag = 0;
}

// Runs statements through the command table on a fresh simulated machine. SetUp selects the
// installer road with NATIVE_ENGINE set to FALSE; tests that want other settings define them
// again.
class SystemStatements : public machine::test::MachineTest {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        InstallScriptServices();
        // The globals are reset first, so that the silent mode set next stays in force, and the
        // variables are defined last because ResetState clears them.
        ResetEngineGlobals();
        SilentMode = true;
        ResetState();
        // The first pair is spelled out so that the braced list gets its element type; the rows
        // after it can then be plain braces.
        for (auto [name, value] :
             {std::pair{"NATIVE_ENGINE", "FALSE"}, {"ABORTONERROR", "TRUE"}, {"ABORTEDONERROR", "FALSE"},
              {"ALLUSERS", "TRUE"}, {"DELAYUNTIL_APPLYCHANGES", "FALSE"}, {"APP", "Demo"}, {"EMPTY", ""}})
            DefineVar(name, value, "Test");
    }
    void TearDown() override {
        // The run was built from the loaded script's lists, so it is released while they still
        // hold their entries.
        run_.reset();
        ResetState();
        // ResetState has just put a pointer to the script's blocks in here, so the list is emptied
        // after it.
        StatementParamLists().clear();
    }

    // Loads the statements as the script and runs their handlers in order, as the statement
    // loop would, until one ends the run.
    void Run(const std::vector<TStatement>& statements) {
        // Statements are appended to whatever the script already holds. A second Run without
        // ResetState in between therefore starts at index 0 and runs the earlier statements again.
        for (const TStatement& st : statements) test::LoadStatement(st.command, st.params, "roads.tvs", st.mediaFolder, st.header);
        run_ = test::NewRun("C:\\Setup\\setup.msi");
        // An exception from a handler leaves this loop and reaches the test. A command without a
        // handler fails inside RunStatement only, and the loop goes on with the next statement.
        for (int32_t i = 0; i < run_->Count() && !run_->Ended(); ++i) test::RunStatement(*run_, i);
    }

    std::unique_ptr<TScriptRun> run_;
};

// ---- the installer road ----

TEST_F(SystemStatements, WriteRegistryQueuesOnlyTheValuesThatReferToVariables) {
    // The switch property "A" plus header is queued for each case; a "P" property follows only for
    // a value that contains a variable. The number after the underscore belongs to the value, 1
    // for the key, 2 for the name and 3 for the data, and does not move up when an earlier value
    // is left out. Doubled backslashes collapse: Software\\$APP$ gives Software\Demo.
    struct Case {
        const char* name;
        TLines params;
        TLines queued;
    } cases[] = {
        {"literal", {"0", "2", "Software\\Lit", "Name", "data", "TRUE", ""}, {"A0000000A", "TRUE"}},
        {"key with a variable",
         {"0", "2", "Software\\$APP$", "Name", "data", "TRUE", ""},
         {"A0000000A", "TRUE", "P0000000A_1", "Software\\Demo"}},
        {"every value",
         {"0", "1", "Software\\\\$APP$", "$APP$Value", "C:\\$APP$\\\\x", "TRUE", ""},
         {"A0000000A", "TRUE", "P0000000A_1", "Software\\Demo", "P0000000A_2", "DemoValue", "P0000000A_3",
          "C:\\Demo\\x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetState();
        DefineVar("NATIVE_ENGINE", "FALSE", "Test");
        DefineVar("APP", "Demo", "Test");
        Run({{"Write Registry", c.params, "0000000A"}});
        EXPECT_EQ(Lines(QueuedMsiProperties()), c.queued);
        // The run reports the same lines as the global queue, name and value alternating.
        EXPECT_EQ(Lines(run_->InstallerPropertyLines()), c.queued);
        // On this road the statement only queues properties; the machine's registry must stay
        // untouched under both roots.
        EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Lit"));
        EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Demo"));
        EXPECT_FALSE(sys::RegKeyExists(HKEY_CURRENT_USER, "Software\\Demo"));
    }
}

// LF, CR and CRLF each become one $NEWLINE$, so the three breaks in the value give three markers
// and CRLF does not count twice. Key and name hold no variable, which is why only property 3
// appears.
TEST_F(SystemStatements, InstallerPropertyLinesKeepEveryLineBreakInsideTheirLine) {
    DefineVar("MULTI", "a\nb\rc\r\nd", "Test");
    Run({{"Write Registry", {"0", "2", "Software\\Lit", "Name", "$MULTI$", "TRUE", ""}, "0000000A"}});
    EXPECT_EQ(Lines(run_->InstallerPropertyLines()),
              (TLines{"A0000000A", "TRUE", "P0000000A_3", "a$NEWLINE$b$NEWLINE$c$NEWLINE$d"}));
}

// Unlike Write Registry, these statements also queue literal values: C:\From and icon.ico appear
// without containing a variable. Property numbers follow the statement's own order of values, not
// its parameters: for Create Shortcut, property 1 is the third parameter (C:\Menu) and property 2
// the first (the target). The file patterns are not queued.
TEST_F(SystemStatements, InstallerRoadValueProperties) {
    struct Case {
        TStatement statement;
        TLines queued;
    } cases[] = {
        {{"Create Folder", {"C:\\$APP$\\\\Sub"}, "0000000B"}, {"A0000000B", "TRUE", "P0000000B_1", "C:\\Demo\\Sub"}},
        {{"Delete Files", {"C:\\$APP$", "*.tmp"}, "0000000C"}, {"A0000000C", "TRUE", "P0000000C_1", "C:\\Demo"}},
        {{"Copy/Move Local Files", {"C:\\From", "*.*", "C:\\$APP$", "", "TRUE", "x|TRUE"}, "0000000D"},
         {"A0000000D", "TRUE", "P0000000D_1", "C:\\From", "P0000000D_2", "C:\\Demo"}},
        {{"Create File Type", {"$APP$.File", "C:\\$APP$\\app.exe", "A $APP$ file", "icon.ico", "0", ".dmo", ""},
          "0000000E"},
         {"A0000000E", "TRUE", "P0000000E_1", "Demo.File", "P0000000E_2", "C:\\Demo\\app.exe", "P0000000E_3",
          "A Demo file", "P0000000E_4", "icon.ico", "P0000000E_5", "0"}},
        {{"Install Files", {"", "", "C:\\$APP$", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE", "FALSE",
                            "FALSE"},
          "0000000F"},
         {"A0000000F", "TRUE", "P0000000F_1", "C:\\Demo"}},
        {{"Create Shortcut", {"C:\\$APP$\\app.exe", "App", "C:\\Menu", "Starts it", "/x", "C:\\$APP$", "", "0", "0"},
          "00000010"},
         {"A00000010", "TRUE", "P00000010_1", "C:\\Menu", "P00000010_2", "C:\\Demo\\app.exe", "P00000010_3", "/x",
          "P00000010_4", "C:\\Demo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement.command);
        ResetState();
        DefineVar("NATIVE_ENGINE", "FALSE", "Test");
        DefineVar("APP", "Demo", "Test");
        Run({c.statement});
        EXPECT_EQ(Lines(QueuedMsiProperties()), c.queued);
        EXPECT_EQ(Lines(run_->InstallerPropertyLines()), c.queued);
        // Create Shortcut alone prepares two fields for the native engine here, yet nothing may
        // reach the spool queue on this road.
        EXPECT_EQ(PreparedNativeFields().Count(), c.statement.command == "Create Shortcut" ? 2 : 0);
        EXPECT_EQ(NativeSpoolQueue().Count(), 0);
    }
    // Checked once after the loop, since ResetState does not clean the disk: a folder made by one
    // of the cases would still be there.
    EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Demo")));
}

// The header is looked up before anything is queued, so the error leaves the property queue empty
// rather than half filled. The three dummy parameters show that the error does not depend on what
// the statement says.
TEST_F(SystemStatements, MissingCommandHeaderEndsTheRunOnTheInstallerRoad) {
    for (const char* command : {"Write Registry", "Create Folder", "Advertised File Type", "Create Shortcut",
                                "Install Files"}) {
        SCOPED_TRACE(command);
        ResetState();
        DefineVar("NATIVE_ENGINE", "FALSE", "Test");
        try {
            Run({{command, {"x", "y", "z"}}});
            // Unlike FAIL, this does not leave the test, so the remaining commands are still
            // tried.
            ADD_FAILURE() << "no error";
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), "Unable to obtain command headers. Please rebuild your project.");
        }
        EXPECT_EQ(QueuedMsiProperties().Count(), 0);
    }
}

// Each statement adds three entries to the row list: the identifier as written, then the
// identifier and the description with variables expanded. The unexpanded text stays beside the
// expanded one. Even with the native engine selected nothing goes to its spool queue.
TEST_F(SystemStatements, AdvertisedFileTypeTakesTheInstallerRoadInBothModes) {
    for (const char* native : {"FALSE", "TRUE"}) {
        SCOPED_TRACE(native);
        ResetState();
        DefineVar("NATIVE_ENGINE", native, "Test");
        DefineVar("APP", "Demo", "Test");
        Run({{"Advertised File Type", {"$APP$.Doc", "", "Document of $APP$"}, "00000011"}});
        EXPECT_EQ(Lines(ProgIdRowList()), (TLines{"$APP$.Doc", "Demo.Doc", "Document of Demo"}));
        // With the native engine only the payload statements have command headers: the
        // switch property goes without one.
        EXPECT_EQ(Lines(QueuedMsiProperties()),
                  (TLines{std::string(native) == "TRUE" ? "A" : "A00000011", "TRUE"}));
        EXPECT_EQ(NativeSpoolQueue().Count(), 0);
    }
}

// ---- shortcut lists ----

TLines ShortcutParams(const std::string& name, const std::string& icon, const std::string& show) {
    // The icon and show parameters can carry a second part after a bar: "1|Acme.App" adds an
    // identity to the icon index, and "0|X7" asks for a pin. The callers vary just the name and
    // these two.
    return {"C:\\App\\app.exe", name, "C:\\Menu", "About " + name, "", "", "", icon, show};
}

// A shortcut adds three entries: its property name, "short|long" name and description. The short
// name is cut to six characters first and trimmed afterwards: "  Ab cdef" is cut to "  Ab c" and
// becomes "Ab c~1", where trimming first would give "Ab cde~1". The long name keeps its leading
// blanks. A bar with nothing after it, as in "2|" or "1|", records neither identity nor pin.
TEST_F(SystemStatements, ShortcutRowsIdentitiesAndPins) {
    Run({{"Create Shortcut", ShortcutParams("Readme", "0", "0|X7"), "00000012"},
         {"Advertised Shortcut", ShortcutParams("My Application", "1|Acme.App", "2"), "00000013"},
         {"Create Shortcut", ShortcutParams("  Ab cdef", "2|", "1|"), "00000014"}});
    EXPECT_EQ(Lines(ShortcutRowList()),
              (TLines{"P00000012_1", "Readme~1|Readme", "About Readme", "P00000013_1", "My App~1|My Application",
                      "About My Application", "P00000014_1", "Ab c~1|  Ab cdef", "About   Ab cdef"}));
    // Only the statement whose icon index carries an identity records one; only "0|X7" pins.
    EXPECT_EQ(Lines(ShortcutIdentityList()), (TLines{"C:\\Menu\\My Application.lnk", "Acme.App"}));
    EXPECT_EQ(Lines(ShortcutPinList()), (TLines{"C:\\Menu\\Readme.lnk|X7|C:\\App\\app.exe"}));

    // On Windows Vista an identity is not recorded.
    ResetState();
    // Version 6.0 is set after ResetState, which does not touch the machine's profile.
    machine::UpdateProfile([](machine::Profile& p) {
        p.major = 6;
        p.minor = 0;
    });
    DefineVar("NATIVE_ENGINE", "FALSE", "Test");
    Run({{"Create Shortcut", ShortcutParams("Tool", "0|Acme.Tool", "0"), "00000015"}});
    EXPECT_EQ(ShortcutIdentityList().Count(), 0);
    // The three entries of one shortcut are still written; only the identity is held back.
    EXPECT_EQ(ShortcutRowList().Count(), 3);
}

// Each list gets one entry first, so a list the reset forgets shows up with a count of 1. A new
// statement list belongs in both halves of this test.
TEST_F(SystemStatements, ResetStatementListsEmptiesEveryList) {
    ShortcutRowList().Add("r");
    ProgIdRowList().Add("p");
    ShortcutIdentityList().Add("i");
    ShortcutPinList().Add("n");
    SavedPinList().Add("s");
    ResetStatementLists();
    for (rtl::TStringList* list :
         {&ShortcutRowList(), &ProgIdRowList(), &ShortcutIdentityList(), &ShortcutPinList(), &SavedPinList()})
        EXPECT_EQ(list->Count(), 0);
}

// ---- Delete Registry ----

void MakeKey(HKEY root, const std::string& key, const std::string& value = "V") {
    DWORD error = 0;
    // Writing a value creates the key and the levels above it, so no separate step is needed for
    // the path.
    ASSERT_TRUE(sys::RegWriteString(root, key, value, error, "x")) << key;
}

// The parameters are root number, key path, value name and a flag that is TRUE to delete the whole
// key. Roots 1 and 7 both reach HKEY_CURRENT_USER. The paths that are empty, expand to nothing or
// hold only backslashes would mean the root itself; the kept key shows that nothing below it was
// deleted.
TEST_F(SystemStatements, DeleteRegistry) {
    struct Case {
        const char* name;
        TLines params;
        std::string gone, kept;  // a key that must be gone (empty: none), one that must stay
    } cases[] = {
        {"root 7 is HKEY_CURRENT_USER", {"7", "Software\\T\\A", "", "TRUE"}, "Software\\T\\A", "Software\\T"},
        {"subkeys go with the key", {"1", "Software\\T", "", "TRUE"}, "Software\\T\\A\\B", "Software"},
        {"a missing key is silent", {"1", "Software\\T\\Missing", "", "TRUE"}, "", "Software\\T\\A\\B"},
        {"an empty key path deletes nothing", {"1", "", "", "TRUE"}, "", "Software\\T\\A\\B"},
        {"a key path that expands to nothing", {"1", "$EMPTY$", "", "TRUE"}, "", "Software\\T\\A\\B"},
        {"a key path of backslashes", {"1", "\\\\\\", "", "TRUE"}, "", "Software\\T\\A\\B"},
        {"one value", {"1", "Software\\T\\A", "V", "FALSE"}, "", "Software\\T\\A"},
        {"a value of a missing key", {"1", "Software\\Nope", "V", "FALSE"}, "", "Software\\T\\A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetState();
        DefineVar("EMPTY", "", "Test");
        // The keys are built again for each case because an earlier case may have deleted them.
        // Key A gets the values V and W, so deleting one value can be told from deleting the key.
        MakeKey(HKEY_CURRENT_USER, "Software\\T\\A\\B");
        MakeKey(HKEY_CURRENT_USER, "Software\\T\\A");
        MakeKey(HKEY_CURRENT_USER, "Software\\T\\A", "W");
        Run({{"Delete Registry", c.params}});
        if (!c.gone.empty()) {
            EXPECT_FALSE(sys::RegKeyExists(HKEY_CURRENT_USER, c.gone));
        }
        EXPECT_TRUE(sys::RegKeyExists(HKEY_CURRENT_USER, c.kept));
        if (std::string(c.name) == "one value") {
            EXPECT_FALSE(sys::RegValueExists(HKEY_CURRENT_USER, "Software\\T\\A", "V"));
            EXPECT_TRUE(sys::RegValueExists(HKEY_CURRENT_USER, "Software\\T\\A", "W"));
        }
    }
    // Other roots by number.
    MakeKey(HKEY_LOCAL_MACHINE, "Software\\Gone");
    // The script still holds the last case's statement, which runs again before this one; it names
    // a missing key, so it changes nothing.
    Run({{"Delete Registry", {"2", "Software\\Gone", "", "TRUE"}}});
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Gone"));
}

// In the 64-bit view a key that has subkeys stays, where the test above deletes the whole tree.
// Leaf is deleted by the second statement, which also shows that the refused deletion does not end
// the run.
TEST_F(SystemStatements, DeleteRegistryInThe64BitViewKeepsAKeyWithSubkeys) {
    sys::RegViewFlag = KEY_WOW64_64KEY;
    MakeKey(HKEY_LOCAL_MACHINE, "Software\\W64\\Parent\\Child");
    MakeKey(HKEY_LOCAL_MACHINE, "Software\\W64\\Leaf");
    SetTargetPlatform("x64");
    Run({{"Delete Registry", {"2", "Software\\W64\\Parent", "", "TRUE"}},
         {"Delete Registry", {"2", "Software\\W64\\Leaf", "", "TRUE"}}});
    // Handlers have run since the flag was set, so it is set again to make the checks look where
    // the keys were created.
    sys::RegViewFlag = KEY_WOW64_64KEY;
    EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\W64\\Parent\\Child"));
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\W64\\Leaf"));
}

// ---- the web media step ----

struct TSeamCalls {
    int count = 0;
    std::string block;
};

// The switch property is queued before the block is fetched and the folder property after it. A
// run that ends at the failure therefore holds 2 entries, and one that goes on holds 4 for each of
// its two statements, 8 in total.
TEST_F(SystemStatements, FailedWebBlock) {
    struct Case {
        const char* name;
        bool silent, abortOnError;
        int boxes;
        TLines queued;
        int32_t exitCode;
    } cases[] = {
        {"goes on", false, false, 1, {"A00000020", "TRUE", "P00000020_1", "C:\\T", "A00000020", "TRUE",
                                      "P00000020_1", "C:\\T"}, 0},
        {"silent goes on", true, false, 0, {"A00000020", "TRUE", "P00000020_1", "C:\\T", "A00000020", "TRUE",
                                            "P00000020_1", "C:\\T"}, 0},
        {"ends the run", false, true, 1, {"A00000020", "TRUE"}, 11},
    };
    const TLines files = {"", "", "C:\\T", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE", "FALSE", "FALSE"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetState();
        ProcessExitCode = 0;
        SilentMode = c.silent;
        DefineVar("NATIVE_ENGINE", "FALSE", "Test");
        DefineVar("ABORTONERROR", c.abortOnError ? "TRUE" : "FALSE", "Test");
        DefineVar("ABORTEDONERROR", "FALSE", "Test");
        // Set after ResetState, which clears the script; blocks are fetched in this mode only.
        LoadedScript().BuildMode = 2;
        TSeamCalls calls;
        // The return type is written out because the body only throws and would otherwise be
        // deduced as void.
        WebMediaBlockSeam() = [&calls](const std::string& block, rtl::THashedStringList&, TWebBlockState&) -> bool {
            ++calls.count;
            calls.block = block;
            throw rtl::Exception("The block could not be downloaded");
        };
        Run({{"Install Files", files, "00000020", "BLOCK1\\"}, {"Install Files", files, "00000020", "BLOCK2\\"}});
        // After a failure the later payload statements no longer fetch their blocks.
        EXPECT_EQ(calls.count, 1);
        EXPECT_EQ(calls.block, "BLOCK1\\");
        EXPECT_EQ(Lines(QueuedMsiProperties()), c.queued);
        EXPECT_EQ(run_->Ended(), c.abortOnError);
        EXPECT_EQ(ProcessExitCode.load(), c.exitCode);
        // TRUE records a failure that the run went past; when the failure ends the run, the
        // variable stays FALSE and the exit code 11 reports it.
        EXPECT_EQ(GetVar("ABORTEDONERROR"), c.abortOnError ? "FALSE" : "TRUE");
        const auto boxes = tvx::win32::shown_message_boxes();
        ASSERT_EQ(static_cast<int>(boxes.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes[0].text, "The block could not be downloaded");
            // The mask keeps the icon bits of the box type, so the buttons do not matter.
            EXPECT_EQ(boxes[0].type & 0xF0u, static_cast<UINT>(MB_ICONERROR));
        }
    }
    // ResetState does not restore these two globals, so the test does it for whatever runs next.
    SilentMode = true;
    ProcessExitCode = 0;
}

// Both conditions are needed: mode 1 with a folder fetches nothing, and in mode 2 only the second
// statement, which names a folder, makes a call.
TEST_F(SystemStatements, WebBlocksOnlyInBuildMode2WithAMediaFolder) {
    const TLines files = {"", "", "C:\\T", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE", "FALSE", "FALSE"};
    int calls = 0;
    WebMediaBlockSeam() = [&calls](const std::string&, rtl::THashedStringList&, TWebBlockState&) {
        ++calls;
        return true;
    };
    LoadedScript().BuildMode = 1;
    Run({{"Install Files", files, "00000021", "BLOCK1\\"}});
    EXPECT_EQ(calls, 0);
    ResetState();
    DefineVar("NATIVE_ENGINE", "FALSE", "Test");
    LoadedScript().BuildMode = 2;
    // ResetState removed the first lambda, so it is installed again; the counter carries on from
    // 0.
    WebMediaBlockSeam() = [&calls](const std::string&, rtl::THashedStringList&, TWebBlockState&) {
        ++calls;
        return true;
    };
    Run({{"Install Files", files, "00000021", ""}, {"Install Files", files, "00000021", "BLOCK1\\"}});
    EXPECT_EQ(calls, 1);
    // Two statements with 4 entries each: the one without a block queues its properties all the
    // same.
    EXPECT_EQ(QueuedMsiProperties().Count(), 8);
}

// ---- helpers ----

TEST_F(SystemStatements, ResultVariableIsDefinedUnderItsUpperCasedName) {
    SetResultVariable("result", "Check Service", "TRUE");
    EXPECT_TRUE(VariableStore().Exists("RESULT"));
    EXPECT_EQ(GetVar("Result"), "TRUE");
    SetResultVariable("", "Check Service", "lost");  // no variable named: nothing stored
}

// The limit is version 4.90, so 4.89 and 4.90 sit on either side of it. 5.0 and 10.0 guard against
// comparing the minor number alone.
TEST_F(SystemStatements, WindowsMeOrLater) {
    const struct {
        uint32_t major, minor;
        bool later;
    } cases[] = {{4, 0, false}, {4, 10, false}, {4, 89, false}, {4, 90, true}, {5, 0, true}, {10, 0, true}};
    for (const auto& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = c.major;
            p.minor = c.minor;
        });
        EXPECT_EQ(IsWindowsMeOrLater(), c.later) << c.major << "." << c.minor;
    }
}

TEST_F(SystemStatements, ForceDirectoriesLogged) {
    std::filesystem::create_directories(machine_.Host("C:\\Have"));
    std::ofstream(machine_.Host("C:\\Have\\file")) << "x";
    struct Case {
        const char* path;
        bool result;
        TLines created;
    } cases[] = {
        {"C:\\Have", true, {}},
        {"C:\\Have\\", true, {}},
        {"C:\\Have\\One\\Two\\", true, {"C:\\Have\\One", "C:\\Have\\One\\Two"}},
        {"C:\\New", true, {"C:\\New"}},
        {"C:\\Have\\file\\Below", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rtl::TStringList created;
        EXPECT_EQ(ForceDirectoriesLogged(c.path, created), c.result);
        EXPECT_EQ(Lines(created), c.created);
    }
    EXPECT_TRUE(std::filesystem::is_directory(machine_.Host("C:\\Have\\One\\Two")));
    // A path with nothing left besides backslashes raises an error instead of returning false, so
    // callers have to be ready for both.
    for (const char* bad : {"", "\\", "\\\\\\"}) {
        rtl::TStringList created;
        try {
            ForceDirectoriesLogged(bad, created);
            ADD_FAILURE() << "no error for \"" << bad << "\"";
        } catch (const EInOutErrorCode& e) {
            EXPECT_STREQ(e.what(), "SCannotCreateDir");
            EXPECT_EQ(e.ErrorCode, 3);
        }
    }
}

}  // namespace
