// The spool (parameter texts, queue, weights, replay) and the registry, environment, INI,
// file-type and shortcut actions of the executor.
#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "com/runtime.h"
#include "com/shell_link.h"
#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "script/ScriptValues.h"
#include "system/uRegEx.h"
#include "win32/inifile.h"

using namespace tarvex;
using nativetest::NativeTest;

namespace {

// Adds a statement builder to the shared fixture. The tests either turn a statement into parameter
// text with BuildNativeActionParams, pass it to NativeSpool, or skip both and give finished fields
// straight to Run.
class NativeSpoolTest : public NativeTest {
protected:
    // One statement's parameter block: the identifier line, then the parameters.
    const TStatementParamLists& Statement(const std::vector<std::string>& params) {
        // The block is reused, so each call overwrites the previous statement, and the returned
        // reference holds only until the next call. The queue test relies on this: its first
        // action must still replay with its own text after three more statements were built here.
        block_.Clear();
        block_.Add(kId);
        for (const auto& p : params) block_.Add(p);
        lists_ = {&block_};
        return lists_;
    }
    // This text heads every block and is also passed as the identifier argument, so the two must
    // stay equal.
    static constexpr const char* kId = "{00000000-0000-0000-0000-000000000001}";
    rtl::TStringList block_;
    TStatementParamLists lists_;
};

// A failed read is recorded as a test failure naming the key and value, but the test goes on with
// whatever text there is.
std::string ReadString(HKEY root, const std::string& key, const std::string& name) {
    std::string text;
    DWORD error = 0;
    EXPECT_TRUE(sys::RegReadString(root, key, name, error, text)) << key << "\\" << name;
    return text;
}

TEST_F(NativeSpoolTest, WriteRegistryParametersFollowTheStatement) {
    struct Case {
        std::vector<std::string> params;
        const char* allUsers;
        const char* expected;
    };
    // Root 4 depends on ALLUSERS: it becomes 2 for TRUE and 1 for FALSE, while root 3 stays as it
    // is. The last parameter picks the type: empty gives STRING, TRUE gives INTEGER, and APPEND
    // passes through. Data with a blank, comma or quote is quoted, with inner quotes doubled.
    const Case cases[] = {
        {{"10", "4", "Software\\A", "V", "x y", "TRUE", ""}, "TRUE", "TRUE,2,Software\\A,V,\"x y\",STRING"},
        {{"0", "4", "K", "", "5", "FALSE", "TRUE"}, "FALSE", "FALSE,1,K,,5,INTEGER"},
        {{"", "3", "K", "N", "a,\"b\"", "no", "APPEND"}, "TRUE", "FALSE,3,K,N,\"a,\"\"b\"\"\",APPEND"},
    };
    for (const Case& c : cases) {
        // Must come before the build, because the root is already resolved in the text that the
        // build returns.
        SetVar("ALLUSERS", c.allUsers, "Test");
        EXPECT_EQ(BuildNativeActionParams("Write Registry", Statement(c.params), kId), c.expected);
    }
    // ROLLBACK and an unknown action both give an empty text rather than a failure.
    EXPECT_EQ(BuildNativeActionParams("ROLLBACK", Statement({"x"}), kId), "");
    EXPECT_EQ(BuildNativeActionParams("No Such Action", Statement({"x"}), kId), "");
}

TEST_F(NativeSpoolTest, OtherLayoutsTakeTheirParameters) {
    // The first field of the Install Files text comes from this list and not from the statement,
    // whose "a", "b" and "x" do not appear in the result. Clearing first keeps out entries left by
    // earlier work. The doubled backslash in the path comes out single.
    PreparedNativeFields().Clear();
    PreparedNativeFields().Add("0000000A");
    EXPECT_EQ(BuildNativeActionParams("Install Files",
                                      Statement({"a", "b", "C:\\\\Data\\App", "TRUE", "FALSE", "FALSE", "TRUE", "x", "TRUE",
                                                 "FALSE", "FALSE", "TRUE"}),
                                      kId),
              "0000000A,C:\\Data\\App,TRUE,FALSE,FALSE,TRUE,TRUE,FALSE,FALSE,TRUE");
    // The fourth parameter, the new file name, moves to the end of the text. The last parameter
    // supplies a flag: "x|TRUE" yields TRUE, and the empty one in the next check yields FALSE.
    EXPECT_EQ(BuildNativeActionParams("Copy/Move Local Files",
                                      Statement({"C:\\S", "*.txt", "C:\\T", "", "TRUE", "x|TRUE"}), kId),
              "C:\\S,*.txt,C:\\T,TRUE,TRUE,");
    EXPECT_EQ(BuildNativeActionParams("Copy/Move Local Files", Statement({"C:\\S", "a.txt", "C:\\T", "b.txt", "FALSE", ""}),
                                      kId),
              "C:\\S,a.txt,C:\\T,FALSE,FALSE,b.txt");
    // Folder and file name are joined into one path, and the operation number moves from third
    // place to last.
    EXPECT_EQ(BuildNativeActionParams("Edit INI File", Statement({"C:\\W", "a.ini", "3", "S", "K", "v"}), kId),
              "C:\\W\\a.ini,S,K,v,3");
    // Square brackets in the attribute text come out as dollar signs.
    EXPECT_EQ(BuildNativeActionParams("Create ODBC DSN", Statement({"D", "Drv", "TRUE", "[a]=1"}), kId),
              "D,Drv,TRUE,$a$=1");
}

TEST_F(NativeSpoolTest, CommaTextOfParameterTextsByBothRules) {
    // A lone empty item is written as a pair of quotes, whereas the Write Registry text "K,,5"
    // above leaves an empty field bare.
    EXPECT_EQ(rtl::ToCommaText({""}), "\"\"");
    EXPECT_EQ(rtl::ToCommaText({"a b", "c,d", "e\"f", "g"}), "\"a b\",\"c,d\",\"e\"\"f\",g");
    // Outside quotes a blank separates items as a comma does, so "a b" gives two. The blank before
    // a comma adds no item, two commas in a row give one empty item, and a trailing comma gives a
    // last empty one.
    EXPECT_EQ(rtl::FromCommaText(" a b ,,\"c \"\"d\"\"\",e,"),
              (std::vector<std::string>{"a", "b", "", "c \"d\"", "e", ""}));
    // An unclosed quote runs to the end of the text.
    EXPECT_EQ(rtl::FromCommaText("x,\"unclosed, still"), (std::vector<std::string>{"x", "unclosed, still"}));
}

TEST_F(NativeSpoolTest, DelayQueuesAndTheReplayStopsAtAFailingAction) {
    SetVar("DELAYUNTIL_APPLYCHANGES", "TRUE", "Test");
    const std::string key = "Software\\Queued";
    SetTargetPlatform("x64");
    // The data holds blanks, a comma and quotes, so it reads back unchanged only if quoting and
    // parsing match on the way through the queue.
    EXPECT_TRUE(NativeSpool("Write Registry", Statement({"", "2", key, "One", "1 , \"q\"", "TRUE", ""}), kId, 0, true));
    SetTargetPlatform("Win32");
    EXPECT_TRUE(NativeSpool("Write Registry", Statement({"", "2", key, "Two", "2", "TRUE", ""}), kId, 1, true));
    // A root outside 0 to 3 fails its step with error 87; the ABORT policy ends the replay there.
    EXPECT_TRUE(NativeSpool("Write Registry", Statement({"", "9", key, "Three", "3", "TRUE", ""}), kId, 2, true));
    // Valid in itself, so its missing value at the end shows that the replay stopped at the third
    // action.
    EXPECT_TRUE(NativeSpool("Write Registry", Statement({"", "2", key, "Four", "4", "TRUE", ""}), kId, 3, true));
    // Each action takes four consecutive slots, so 4 actions make 16. The platform in force at the
    // time of the call sits in the fourth slot of each group.
    ASSERT_EQ(NativeSpoolQueue().Count(), 16);
    EXPECT_EQ(NativeSpoolQueue()[0], "Write Registry");
    EXPECT_EQ(NativeSpoolQueue()[1], "0");
    EXPECT_EQ(NativeSpoolQueue()[3], "x64");
    EXPECT_EQ(QueuedWeightTotal(), 4 * 512);
    // Queueing reports success without touching the registry.
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, key));

    SetVar("NATIVE_ERROR", "ABORT", "Test");
    SetVar("NATIVE_ROLLBACK", "FALSE", "Test");  // a rollback would report success
    // A platform that no queued action uses, so the check after the replay can tell a restored
    // setting from one left behind by an action.
    SetTargetPlatform("ia64");
    EXPECT_FALSE(RunDelayedInstall());
    EXPECT_EQ(NativeResultCode, 0);
    EXPECT_EQ(GetTargetPlatform(), "ia64");
    // The first action ran in the 64-bit view, the second in the 32-bit one; its text survived.
    std::string one, two;
    DWORD error = 0;
    // The flag is global and picks the registry view for the reads below. It has to go back to 0
    // afterwards, or later reads would stay in the 32-bit view.
    sys::RegViewFlag = KEY_WOW64_64KEY;
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, key, "One", error, one));
    sys::RegViewFlag = KEY_WOW64_32KEY;
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, key, "Two", error, two));
    // Read in the 32-bit view, since "Four" was queued while the platform was Win32.
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, key, "Four"));
    sys::RegViewFlag = 0;
    EXPECT_EQ(one, "1 , \"q\"");
    EXPECT_EQ(two, "2");
}

TEST_F(NativeSpoolTest, CancelPassesWithAbortOnErrorFalse) {
    SetVar("ABORTONERROR", "FALSE", "Test");
    SetVar("NATIVE_ERROR", "ABORT", "Test");
    // Root 7 is out of range, so the step fails under ABORT. With ABORTONERROR set to FALSE the
    // call still returns true, and the failure shows only in ABORTEDONERROR.
    EXPECT_TRUE(NativeSpool("Write Registry", Statement({"", "7", "K", "V", "1", "TRUE", ""}), kId, 0, false));
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "TRUE");
    EXPECT_EQ(NativeResultCode, 0);
}

TEST_F(NativeSpoolTest, RegistryValuesOfEveryType) {
    const std::string k = "Software\\Types";
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "S", "text", "STRING"}), 1);
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "D", "-2", "INTEGER"}), 1);
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "E", "%TEMP%\\x", "EXPANDSTRING"}), 1);
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "B", "00ff10", "BINARY"}), 1);
    // Neither "A" nor "P" exists yet, so adding to them creates a multi-string value with one
    // item.
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "A", "new", "APPEND"}), 1);
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "P", "new", "PREPEND"}), 1);
    DWORD error = 0;
    // The explicit length of 5 keeps the embedded zeros; without it the string would end after
    // "a". The bytes are two items, each closed by a zero, and one more zero that ends the list.
    std::string multi("a\0b\0\0", 5);
    // Written directly, not through an action, so preparing these two values leaves no undo
    // entries to upset the count below.
    ASSERT_TRUE(sys::RegWriteMultiString(HKEY_LOCAL_MACHINE, k, "M1", error, multi));
    ASSERT_TRUE(sys::RegWriteMultiString(HKEY_LOCAL_MACHINE, k, "M2", error, multi));
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "M1", "c", "APPEND"}), 1);
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "M2", "c", "PREPEND"}), 1);
    // Not an integer: error 1700, passed over silently; an unknown type: error 0.
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "Bad", "12a", "INTEGER"}), 1);
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, "Odd", "x", "WHATEVER"}), 1);

    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, k, "S"), "text");
    uint32_t d = 0;
    EXPECT_TRUE(sys::RegReadDWord(HKEY_LOCAL_MACHINE, k, "D", error, d));
    EXPECT_EQ(d, 0xFFFFFFFEu);
    std::string e, b, m;
    EXPECT_TRUE(sys::RegReadExpandString(HKEY_LOCAL_MACHINE, k, "E", error, e));
    EXPECT_EQ(e, "%TEMP%\\x");
    EXPECT_TRUE(sys::RegReadBinaryByPath(HKEY_LOCAL_MACHINE, k + "\\B", b));
    EXPECT_EQ(b, std::string("\x00\xff\x10", 3));
    // Only the leading bytes are compared, so a further closing zero after the last item does not
    // matter. M1 goes from a, b to a, b, c, and M2 to c, a, b.
    for (auto [name, expected] : {std::pair{"A", std::string("new\0", 4)}, {"P", std::string("new\0", 4)},
                                  {"M1", std::string("a\0b\0c\0", 6)}, {"M2", std::string("c\0a\0b\0", 6)}}) {
        EXPECT_TRUE(sys::RegReadMultiString(HKEY_LOCAL_MACHINE, k, name, error, m)) << name;
        EXPECT_EQ(m.substr(0, expected.size()), expected) << name;
    }
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, k, "Bad"));
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, k, "Odd"));
    // Undo entries: one per value, none for the failed ones.
    const auto entries = NativeUndoEntries();
    // Ten actions ran, and "Bad" and "Odd" wrote nothing, which leaves 8.
    ASSERT_EQ(entries.size(), 8u);
    // The first one also records the key it created.
    EXPECT_EQ(entries[0].data, "-2147483646,Software\\Types,S,Software\\Types");
    // The root is HKEY_LOCAL_MACHINE, 0x80000002, printed as a signed 32-bit number. The key
    // exists by now, so no created key follows the value name.
    EXPECT_EQ(entries[1].data, "-2147483646,Software\\Types,D");
}

// Every DWORD can be written in decimal: 0 to 4294967295, and a negative number as its 32-bit
// pattern; a number outside both ranges is refused like any text that is no number.
TEST_F(NativeSpoolTest, DwordDataTakesTheWholeUnsignedRangeAndNegativePatterns) {
    // The data text doubles as the value name, so each case has a value of its own and cannot read
    // the result of another.
    const std::string k = "Software\\Dwords";
    struct Case {
        const char* data;
        bool written;
        uint32_t value;
    } cases[] = {
        {"0", true, 0u},
        {"2147483647", true, 0x7FFFFFFFu},
        {"2147483648", true, 0x80000000u},
        {"4294967295", true, 0xFFFFFFFFu},
        {"-1", true, 0xFFFFFFFFu},
        {"-2147483648", true, 0x80000000u},
        {"$FFFFFFFF", true, 0xFFFFFFFFu},
        {"4294967296", false, 0u},
        {"-2147483649", false, 0u},
        {"99999999999999999999", false, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The action returns 1 for refused numbers too, so only the read below tells whether
        // anything was written.
        EXPECT_EQ(Run("Write Registry", {"FALSE", "2", k, c.data, c.data, "INTEGER"}), 1);
        DWORD error = 0;
        uint32_t d = 0;
        EXPECT_EQ(sys::RegReadDWord(HKEY_LOCAL_MACHINE, k, c.data, error, d), c.written);
        if (c.written) {
            EXPECT_EQ(d, c.value);
        }
    }
}

// A numeric field that is no integer stops its action, a failed step under the error policy:
// ABORT cancels the run and names the fault, IGNORE passes the action over.
TEST_F(NativeSpoolTest, NumericFieldThatIsNoIntegerFailsUnderTheErrorPolicy) {
    for (const char* policy : {"ABORT", "IGNORE"}) {
        SCOPED_TRACE(policy);
        const bool abort = std::string(policy) == "ABORT";
        // The first pair spells out its types so that the list's element type can be deduced; the
        // others may then use plain braces. The faulty fields are the root "x", the operation
        // "zero" and the operation "w".
        for (const auto& [action, fields] :
             {std::pair{std::string("Write Registry"), std::vector<std::string>{"FALSE", "x", "K", "V", "1", "STRING"}},
              {"Set Environment", {"N", "V", "zero", "2", "FALSE", "FALSE"}},
              {"Edit INI File", {"C:\\a.ini", "S", "K", "V", "w"}}}) {
            // An aborted run leaves the cancel flag and the failure cause behind, so both are
            // reset before each action.
            SetVar("NATIVE_ERROR", policy, "Test");
            SetVar("QELT_IsCancelled", "FALSE", "Test");
            SetNativeFailureCause("");
            EXPECT_EQ(Run(action, fields), abort ? 0 : 1) << action;
            EXPECT_EQ(NativeErrorText(), "General setup failure");
            EXPECT_EQ(GetVar("QELT_IsCancelled"), abort ? "TRUE" : "FALSE") << action;
            // The cause must be present under ABORT and absent under IGNORE, hence the comparison
            // with the abort flag.
            EXPECT_EQ(NativeFailureCause().find("is not a valid integer value) (error 13)") != std::string::npos, abort)
                << NativeFailureCause();
        }
        // The faulty operation number stops the INI action without leaving a file behind.
        EXPECT_FALSE(std::filesystem::exists(Host("C:\\a.ini")));
    }
    SetVar("QELT_IsCancelled", "FALSE", "Test");
}

TEST_F(NativeSpoolTest, ProgressCountsWeightsAndRestartsAfterANonNumber) {
    SetVar("NATIVE_PROGRESS", "junk", "Test");
    // The non-number counts as 0, so the registry write's weight of 512 is the whole sum. The
    // folder then adds 1024, giving 1536.
    EXPECT_EQ(Run("Write Registry", {"TRUE", "1", "K", "V", "1", "STRING"}), 1);
    EXPECT_EQ(GetVar("NATIVE_PROGRESS"), "512");
    EXPECT_EQ(Run("Create Folder", {"C:\\P"}), 1);
    EXPECT_EQ(GetVar("NATIVE_PROGRESS"), "1536");
    // A shortcut whose folder is missing creates it nested: the folder's weight and the
    // shortcut's own then count 0.
    EXPECT_EQ(Run("Create Shortcut", {"L", "", "C:\\New\\Menu", "C:\\P\\app.exe", "", "", "", "", ""}), 1);
    EXPECT_EQ(GetVar("NATIVE_PROGRESS"), "1536");
    // The folder exists now, so nothing is nested and the shortcut counts its full weight: 1536 +
    // 10240 = 11776.
    EXPECT_EQ(Run("Create Shortcut", {"L2", "", "C:\\New\\Menu", "C:\\P\\app.exe", "", "", "", "", ""}), 1);
    EXPECT_EQ(GetVar("NATIVE_PROGRESS"), "11776");
}

TEST_F(NativeSpoolTest, EnvironmentCombinesAndBroadcasts) {
    const std::string key = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteExpandString(HKEY_LOCAL_MACHINE, key, "PATH", error, "C:\\A"));
    // Scope 1 is the machine's environment and 2 the user's. Operation 0 here joins the text to
    // the existing value, 1 writes only if the variable is absent, so "y" does not replace "x",
    // and 2 deletes it.
    EXPECT_EQ(Run("Set Environment", {"PATH", ";C:\\B", "0", "1", "TRUE", "TRUE"}), 1);
    std::string path;
    EXPECT_TRUE(sys::RegReadExpandString(HKEY_LOCAL_MACHINE, key, "PATH", error, path));
    EXPECT_EQ(path, "C:\\A;C:\\B");
    EXPECT_EQ(Run("Set Environment", {"FOO", "x", "1", "2", "FALSE", "FALSE"}), 1);
    EXPECT_EQ(Run("Set Environment", {"FOO", "y", "1", "2", "FALSE", "FALSE"}), 1);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Environment", "FOO"), "x");
    EXPECT_EQ(Run("Set Environment", {"FOO", "", "2", "2", "TRUE", "FALSE"}), 1);
    EXPECT_FALSE(sys::RegValueExists(HKEY_CURRENT_USER, "Environment", "FOO"));
    int broadcasts = 0;
    // Message 26 is WM_SETTINGCHANGE. Four actions ran but three broadcasts are expected, which
    // matches the one that left FOO unchanged.
    for (const auto& [kind, detail] : machine::RecordedActions())
        if (kind == "Broadcast" && detail == "26 0 Environment") ++broadcasts;
    EXPECT_EQ(broadcasts, 3);
    const auto entries = NativeUndoEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The value held the user's entry: it goes once it holds nothing ("3"), and with it the
    // key levels that hold nothing but the way to it. The text was added at the end ("END").
    EXPECT_EQ(rtl::FromCommaText(entries[0].data),
              std::vector<std::string>{"-2147483646,\"" + key + "\",PATH,;C:\\B,2,END,,3,\"" + key +
                                       "\",\"System\\CurrentControlSet\\Control\\Session Manager\","
                                       "System\\CurrentControlSet\\Control,System\\CurrentControlSet,System"});
}

TEST_F(NativeSpoolTest, IniListsChangeWholeItemsOnly) {
    const std::string ini = "C:\\cfg.ini";
    struct Case {
        const char* before;  // nullptr: no entry
        const char* op;
        const char* value;
        const char* after;  // nullptr: no entry
        size_t undo;
    };
    // Operation 4 removes an item, ignoring case, and drops the entry when no item is left. 3 puts
    // an item in front unless it is already listed, 1 writes only a missing entry, 0 overwrites
    // and 2 deletes. Removals and writes that change nothing leave no undo entry.
    const Case cases[] = {
        {"a, b, c", "4", "b", "a, c", 0},
        {"ab, c", "4", "b", "ab, c", 0},
        {"b", "4", "b", nullptr, 0},
        {"b, c", "4", "B", "c", 0},
        {"a", "3", "b", "b, a", 1},
        {"a, b", "3", "b", "a, b", 0},
        {nullptr, "3", "b", "b", 2},  // the file the write makes has an undo of its own
        {"old", "1", "new", "old", 0},
        {nullptr, "1", "new", "new", 2},
        {"old", "0", "new", "new", 1},
        {"old", "2", "", nullptr, 0},
    };
    for (const Case& c : cases) {
        // Undo entries would otherwise add up across cases, and a leftover file would hide the
        // extra entry for a newly made one.
        ResetNativeEngine();
        std::filesystem::remove(Host(ini));
        if (c.before) WriteHost(Host(ini), std::string("[S]\r\nK=") + c.before + "\r\n");
        EXPECT_EQ(Run("Edit INI File", {ini, "S", "K", c.value, c.op}), 1) << c.op << c.value;
        char buffer[256] = {};
        // The default text tells a missing entry from an empty one.
        const DWORD n = GetPrivateProfileStringA("S", "K", "<none>", buffer, sizeof(buffer), ini.c_str());
        EXPECT_EQ(std::string(buffer, n), c.after ? c.after : "<none>") << c.before << " " << c.op << " " << c.value;
        EXPECT_EQ(NativeUndoEntries().size(), c.undo) << c.op << c.value;
    }
}

TEST_F(NativeSpoolTest, FileTypeWritesItsKeys) {
    // The last field is comma text within comma text: each quoted item is a command that splits
    // again into name, arguments, DDE message, application and topic. "open,%1" stops after the
    // arguments, while the print command has all five parts.
    EXPECT_EQ(Run("Create File Type", {"App.Doc", "C:\\App\\app.exe", "App Document", "C:\\App\\app.exe", "1",
                                       ".abc,.abd", "\"open,%1\",\"print,/p,[print],App,System\""}),
              1);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "App.Doc", ""), "App Document");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "App.Doc\\DefaultIcon", ""), "C:\\App\\app.exe,1");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ".abc", ""), "App.Doc");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ".abd", ""), "App.Doc");
    // The command line is the program path in quotes, a blank, then the command's arguments.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "App.Doc\\Shell\\open\\Command", ""), "\"C:\\App\\app.exe\" %1");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "App.Doc\\Shell\\print\\Command", ""), "\"C:\\App\\app.exe\" /p");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "App.Doc\\Shell\\print\\ddeexec", ""), "[print]");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "App.Doc\\Shell\\print\\ddeexec\\application", ""), "App");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "App.Doc\\Shell\\print\\ddeexec\\topic", ""), "System");
}

TEST_F(NativeSpoolTest, ShortcutReadsBack) {
    EXPECT_EQ(Run("Create Shortcut", {"My App", "Starts it", "C:\\Menu", "C:\\App\\app.exe", "/x", "C:\\App",
                                      "C:\\App\\app.ico", "2", "1"}),
              1);
    const std::string bytes = ReadHost(Host("C:\\Menu\\My App.lnk"));
    com::shell_link::LinkData link;
    ASSERT_TRUE(com::shell_link::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &link));
    EXPECT_EQ(link.target, "C:\\App\\app.exe");
    EXPECT_EQ(link.description, "Starts it");
    EXPECT_EQ(link.arguments, "/x");
    // The working folder was given without a trailing backslash and is stored with one.
    EXPECT_EQ(link.working_dir, "C:\\App\\");
    EXPECT_EQ(link.icon_location, "C:\\App\\app.ico");
    EXPECT_EQ(link.icon_index, 2);
    // The last field "1" becomes 3, the Windows value for a maximized window.
    EXPECT_EQ(link.show_command, 3u);
    const auto entries = NativeUndoEntries();
    ASSERT_EQ(entries.size(), 2u);  // the folder, then the file
    EXPECT_EQ(entries[1].action, "Delete File");
}

TEST_F(NativeSpoolTest, ShortcutNameIsTextOfTheAnsiCodePage) {
    struct Case {
        uint32_t codePage;
        const char* ansi;
        const char* utf8;
    } cases[] = {{1252, "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"}, {1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"}};
    for (const Case& c : cases) {
        // The code page has to be set before the action runs, because it decides how the name's
        // bytes are read. Byte 80 in code page 1252 is the euro sign, which is E2 82 AC in UTF-8.
        machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = c.codePage; });
        EXPECT_EQ(Run("Create Shortcut", {c.ansi, "", "C:\\Menu", "C:\\App\\app.exe", "", "", "", "", ""}), 1);
        // The host file carries the UTF-8 form of the name, so a name passed on as raw bytes would
        // not be found here.
        EXPECT_TRUE(std::filesystem::is_regular_file(Host("C:\\Menu") / (std::string(c.utf8) + ".lnk"))) << c.codePage;
    }
}

}  // namespace
