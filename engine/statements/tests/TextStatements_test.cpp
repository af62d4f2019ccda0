// Text and variable statements run against a fresh machine, with their parameters in a
// loaded script; the translation of statement texts in each localization mode.
#include "statements/TextStatements.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "machine/testing.h"
#include "rtl/exceptions.h"
#include "script/CompiledScript.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "win32/files.h"

using namespace tarvex;

namespace {

using THandler = void (*)(const std::string&);

// Serves as user and as group id when the test below drops its privileges.
constexpr uid_t kNobody = 65534;  // the unprivileged account of the host

// Feeds handlers directly, without the command table: a statement here is a parameter block in the
// loaded script plus the identifier that leads to it. The state it resets belongs to the process,
// so a value left by one test would otherwise show in the next.
class TextStatementsTest : public machine::test::MachineTest {
protected:
    void SetUp() override {
        LoadedScript().Clear();
        // Handlers look up their block through this list, so without it they would find no
        // parameters.
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        ClearAllVariables();
        // An open script text file remembers its position, and a test that reads the same path
        // would go on from there.
        CloseScriptTextFile();
        PersistedVariableList().Clear();
        ResetRandomGenerator();
        SetCurrentLanguage("");
        TranslationLists().Clear();
        // Fresh services drop the hooks of an earlier test, which may hold references to its
        // locals.
        TextStatementServices() = TTextStatementServices();
    }
    void TearDown() override {
        CloseScriptTextFile();
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
        SetCurrentLanguage("");
        TranslationLists().Clear();
    }

    // Adds a statement with these parameters and runs it through the handler.
    void Run(THandler handler, std::initializer_list<std::string> params) {
        // The identifier must be unique, since the handler finds its parameters by it alone.
        // Counting from 1 also matters to the localization tests, which rely on the first
        // statement being {S1}.
        const std::string id = "{S" + std::to_string(++statements_) + "}";
        LoadedScript().ParamBlocks.Add(id);
        for (const std::string& p : params) LoadedScript().ParamBlocks.Add(p);
        handler(id);
    }

    std::filesystem::path Host(const std::string& winPath) { return machine_.Host(winPath); }
    // Binary mode keeps the line ends exactly as given, and missing parent folders are created.
    void WriteHost(const std::string& winPath, const std::string& bytes) {
        std::filesystem::create_directories(Host(winPath).parent_path());
        std::ofstream(Host(winPath), std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, so a comparison with "" does not tell a missing
    // file from an empty one.
    std::string ReadHost(const std::string& winPath) {
        std::ifstream in(Host(winPath), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    int statements_ = 0;
};

// Dollar signs around the target name are dropped, so $GREETING$ sets GREETING. The value is
// expanded before it is stored.
TEST_F(TextStatementsTest, SetVariableStoresExpandedValueAndSideEffects) {
    DefineVar("NAME", "World", "test");
    Run(SetVariableStatement, {"$GREETING$", "Hello $NAME$"});
    EXPECT_EQ(GetVar("GREETING"), "Hello World");

    // Persistence marker: kept once however often it runs; only exactly "TRUE" counts.
    Run(SetVariableStatement, {"INSTALLDIR$QELT$QELT$TRUE", "C:\\App"});
    Run(SetVariableStatement, {"INSTALLDIR$QELT$QELT$TRUE", "C:\\App2"});
    // The marker is cut off the name even when its flag does not count: OTHER is set but not added
    // to the persisted list.
    Run(SetVariableStatement, {"OTHER$QELT$QELT$true", "x"});
    EXPECT_EQ(GetVar("INSTALLDIR"), "C:\\App2");
    EXPECT_EQ(PersistedVariableList().Items(), std::vector<std::string>{"INSTALLDIR"});
    EXPECT_EQ(GetVar("OTHER"), "x");

    // Setting this variable also raises the engine's cancel variable.
    Run(SetVariableStatement, {"abort", "TRUE"});
    EXPECT_EQ(GetVar("QELT_IsCancelled"), "TRUE");

    Run(SetVariableStatement, {"QELT_TIMEOUT", "25"});
    EXPECT_EQ(ReceiveTimeoutSeconds.load(), 25);
    Run(SetVariableStatement, {"QELT_TIMEOUT", "soon"});
    // Text that is no number puts the timeout at 10 instead of leaving the 25 set before.
    EXPECT_EQ(ReceiveTimeoutSeconds.load(), 10);
}

// A folder without logs leaves the variable as it was and flushes nothing. An empty value and
// "false" are accepted although the hook would refuse both as folders; the empty one still
// flushes, "false" does not. That gives the counts 0, 1, 2 and 2.
TEST_F(TextStatementsTest, NativeLoggingNeedsTheLogsAtTheFolder) {
    int flushes = 0;
    TextStatementServices().FlushNativeLogs = [&] { ++flushes; };
    TextStatementServices().NativeLogsExist = [](const std::string& folder) { return folder == "C:\\Logs\\"; };
    DefineVar("NATIVE_LOGGING", "", "test");

    Run(SetVariableStatement, {"NATIVE_LOGGING", "C:\\Nowhere\\"});
    EXPECT_EQ(GetVar("NATIVE_LOGGING"), "");
    EXPECT_EQ(flushes, 0);
    Run(SetVariableStatement, {"NATIVE_LOGGING", "C:\\Logs\\"});
    EXPECT_EQ(GetVar("NATIVE_LOGGING"), "C:\\Logs\\");
    EXPECT_EQ(flushes, 1);
    Run(SetVariableStatement, {"NATIVE_LOGGING", ""});
    EXPECT_EQ(flushes, 2);
    Run(SetVariableStatement, {"NATIVE_LOGGING", "false"});
    EXPECT_EQ(GetVar("NATIVE_LOGGING"), "false");
    EXPECT_EQ(flushes, 2);
}

// These checks see only the stored values. A conversion error from either statement would leave
// the handler and fail the test, so reaching the end matters as much as the comparisons.
TEST_F(TextStatementsTest, ProgressThatIsNoNumberShowsAsComplete) {
    DefineVar("PROGRESS", "", "test");
    Run(SetVariableStatement, {"PROGRESSTEXT", "Copying"});  // no failure for the empty position
    EXPECT_EQ(GetVar("PROGRESSTEXT"), "Copying");
    Run(SetVariableStatement, {"PROGRESS", "half"});
    EXPECT_EQ(GetVar("PROGRESS"), "half");
}

// Convert Case changes the variable in place, TRUE for upper and FALSE for lower case, and
// collapses doubled backslashes on the way.
TEST_F(TextStatementsTest, LocalizationVariableAndConvertCase) {
    Run(LocalizationVariableStatement, {"$TITLE$", "My $X$"});
    EXPECT_EQ(GetVar("TITLE"), "My $X$");  // undefined references stay

    DefineVar("P", "c:\\\\Program Files\\\\App", "test");
    Run(ConvertCaseStatement, {"P", "TRUE"});
    EXPECT_EQ(GetVar("P"), "C:\\PROGRAM FILES\\APP");
    Run(ConvertCaseStatement, {"P", "FALSE"});
    EXPECT_EQ(GetVar("P"), "c:\\program files\\app");
}

// The result goes back into the variable that was searched, so each case sets it anew. An empty
// search text, or one longer than the source, changes nothing. In "aaaa" the pairs at 0 and 2 each
// become "a", giving "aa" and not "a". A line break comes back as $NEWLINE$ even though the search
// text did not touch it.
TEST_F(TextStatementsTest, ReplaceString) {
    struct Case {
        const char* source;
        const char* find;
        const char* replacement;
        const char* ignoreCase;
        const char* all;
        const char* expected;
    } cases[] = {
        {"a-b-c", "-", "+", "FALSE", "TRUE", "a+b+c"},
        {"a-b-c", "-", "+", "FALSE", "FALSE", "a+b-c"},
        {"Aaa", "a", "x", "TRUE", "TRUE", "xxx"},
        {"Aaa", "a", "x", "FALSE", "TRUE", "Axx"},
        {"aaaa", "aa", "a", "FALSE", "TRUE", "aa"},  // replaced text is not scanned again
        {"ab", "abc", "x", "FALSE", "TRUE", "ab"},
        {"ab", "", "x", "FALSE", "TRUE", "ab"},
        {"line1\r\nline2", "1", "one", "FALSE", "TRUE", "lineone$NEWLINE$line2"},
    };
    for (const Case& c : cases) {
        SetVar("V", c.source, "test");
        Run(ReplaceStringStatement, {"$V$", c.find, c.replacement, c.ignoreCase, c.all});
        EXPECT_EQ(GetVar("V"), c.expected) << c.source << " / " << c.find;
    }
}

// Mode 0 splits at the first separator and mode 1 at the last; modes 2 and 3 take the separator as
// a count of characters from the left or the right. With "abcde" and 2 that gives "ab"/"cde" and
// "abc"/"de". If the separator is missing, the whole text goes to the first part in mode 0 and to
// the second in mode 1. A count beyond the length in mode 3 leaves the first part empty.
TEST_F(TextStatementsTest, ParseStringTable) {
    struct Case {
        const char* source;
        const char* sep;
        const char* mode;
        const char* trim;
        const char* ignoreCase;
        const char* first;
        const char* second;
    } cases[] = {
        {"a.b.c", ".", "0", "FALSE", "FALSE", "a", "b.c"},
        {"a.b.c", ".", "1", "FALSE", "FALSE", "a.b", "c"},
        {"a.b.c", "/", "0", "FALSE", "FALSE", "a.b.c", ""},
        {"a.b.c", "/", "1", "FALSE", "FALSE", "", "a.b.c"},
        {"a.b.c", "", "0", "FALSE", "FALSE", "a.b.c", ""},
        {"abcde", "2", "2", "FALSE", "FALSE", "ab", "cde"},
        {"abcde", "0", "2", "FALSE", "FALSE", "", "abcde"},
        {"abcde", "2", "3", "FALSE", "FALSE", "abc", "de"},
        {"abcde", "5", "3", "FALSE", "FALSE", "", "abcde"},
        {"abcde", "7", "3", "FALSE", "FALSE", "", "abcde"},
        {"abcde", "x", "2", "FALSE", "FALSE", "", ""},
        {"abcde", ".", "4", "FALSE", "FALSE", "", ""},
        {"KeyXvalue", "x", "0", "FALSE", "TRUE", "Key", "value"},
        {"KeyXvalue", "x", "0", "FALSE", "FALSE", "KeyXvalue", ""},
        {" a , b ", ",", "0", "TRUE", "FALSE", "a", "b"},
        {"C:\\\\Dir\\\\file.txt", "\\", "1", "FALSE", "FALSE", "C:\\Dir", "file.txt"},
    };
    for (const Case& c : cases) {
        // The statement expects the two result names before the mode, unlike the order of the
        // table. Both variables are rewritten for each case, so an expected empty part also shows
        // that the old value is gone.
        Run(ParseStringStatement, {c.source, c.sep, "first", "second", c.mode, c.trim, c.ignoreCase});
        EXPECT_EQ(GetVar("FIRST"), c.first) << c.source << " mode " << c.mode << " sep " << c.sep;
        EXPECT_EQ(GetVar("SECOND"), c.second) << c.source << " mode " << c.mode << " sep " << c.sep;
    }
    // Only the named parts are stored.
    Run(ParseStringStatement, {"x=y", "=", "", "right", "0", "FALSE", "FALSE"});
    EXPECT_EQ(GetVar("RIGHT"), "y");
    // A bad mode raises an error, whereas a bad count in mode 2, the "x" row above, just empties
    // both parts.
    try {
        Run(ParseStringStatement, {"a.b", ".", "L", "R", "first", "FALSE", "FALSE"});
        FAIL() << "a mode that is no number fails the statement";
    } catch (const rtl::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'first' is not a valid integer value");
    }
}

// Values are 64-bit and wrap: 4294967296 squared is 2^64 and gives 0. Division truncates toward
// zero and the remainder takes the sign of the first operand, so 7 and -2 give -3 and 1. The
// smallest number divided by -1 needs care in the handler, as the plain C++ division would
// overflow. Right shifts fill with zeros, so -1 shifted by 60 is 15, and counts of 64 or more give
// 0 instead of being masked.
TEST_F(TextStatementsTest, MathematicsTable) {
    struct Case {
        const char* a;
        const char* b;
        const char* code;
        const char* expected;
    } cases[] = {
        {"2", "3", "0", "5"},
        {"9223372036854775807", "1", "0", "-9223372036854775808"},
        {"2", "5", "1", "-3"},
        {"-9223372036854775808", "1", "1", "9223372036854775807"},
        {"4294967296", "4294967296", "2", "0"},
        {"7", "-2", "3", "-3"},
        {"7", "-2", "4", "1"},
        {"-7", "2", "4", "-1"},
        {"7", "0", "3", ""},
        {"7", "0", "4", ""},
        {"-9223372036854775808", "-1", "3", "-9223372036854775808"},
        {"-9223372036854775808", "-1", "4", "0"},
        {"12", "10", "5", "8"},
        {"12", "10", "6", "14"},
        {"12", "10", "7", "6"},
        {"1", "63", "8", "-9223372036854775808"},
        {"1", "64", "8", "0"},
        {"-1", "60", "9", "15"},
        {"-1", "100", "9", "0"},
        {"0", "", "10", "-1"},
        {"A", "", "11", "65"},
        {"", "", "11", ""},
        {"65", "", "12", "A"},
        {"321", "", "12", "A"},  // the low byte
        {"$10", "0x10", "0", "32"},
        {"ten", "1", "0", ""},
        {"1", "1", "16", ""},
        {"1", "1", "op", ""},
    };
    for (const Case& c : cases) {
        // R keeps its value between cases, so the rows that expect an empty text also prove that a
        // failed operation overwrites the old result.
        Run(MathematicsStatement, {c.a, c.b, c.code, "R"});
        EXPECT_EQ(GetVar("R"), c.expected) << c.a << " op " << c.code << " " << c.b;
    }
}

// Code 13 sets multiplier and increment, code 14 the state, and code 15 advances the state and
// returns its remainder. From state 1 with 7 and 3 the next state is 7 * 1 + 3 = 10, and 10 modulo
// 100 is 10.
TEST_F(TextStatementsTest, MathematicsRandomGenerator) {
    Run(MathematicsStatement, {"7", "3", "13", "R"});
    EXPECT_EQ(GetVar("R"), "10");
    Run(MathematicsStatement, {"1", "", "14", "R"});
    EXPECT_EQ(GetVar("R"), "1");
    Run(MathematicsStatement, {"100", "", "15", "R"});
    EXPECT_EQ(GetVar("R"), "10");
    // The state moved to 10 even though the next remainder fails.
    Run(MathematicsStatement, {"0", "", "15", "R"});
    EXPECT_EQ(GetVar("R"), "");
    Run(MathematicsStatement, {"1000", "", "15", "R"});
    EXPECT_EQ(GetVar("R"), std::to_string((7 * 73 + 3) % 1000));  // 10 -> 73 -> 514
    // Multiplication wraps at 32 bits.
    Run(MathematicsStatement, {"65536", "0", "13", "R"});
    Run(MathematicsStatement, {"65536", "", "14", "R"});
    Run(MathematicsStatement, {"1000", "", "15", "R"});
    // 65536 * 65536 is 2^32, which leaves 0 in 32 bits.
    EXPECT_EQ(GetVar("R"), "0");
}

TEST_F(TextStatementsTest, EvaluateExpression) {
    DefineVar("V", "10", "test");
    // The comparison is numeric: as text, "10" would sort before "5" and the result would be
    // FALSE.
    Run(EvaluateExpressionStatement, {"$V$ > \"5\"", "res"});
    EXPECT_EQ(GetVar("RES"), "TRUE");
    // An incomplete expression is reported in the result variable and does not raise an error.
    Run(EvaluateExpressionStatement, {"$V$ >", "res"});
    EXPECT_EQ(GetVar("RES"), "ERROR");
    // A value cannot change the expression it is put into.
    SetVar("V", "1\" or \"1\" = \"1", "test");
    Run(EvaluateExpressionStatement, {"$V$ = \"2\"", "res"});
    EXPECT_EQ(GetVar("RES"), "FALSE");
}

// The file mixes CRLF, CR and LF, and each ends one line. The end flag arrives together with the
// last line, not on a further read. Having delivered that line, the reader starts over, which the
// second round checks.
TEST_F(TextStatementsTest, ReadsLineByLineAndAgain) {
    WriteHost("C:\\data\\three.txt", "one\r\ntwo\rthree\n");
    for (int round = 0; round < 2; ++round) {
        for (auto [line, flag] : {std::pair{"one", "FALSE"}, {"two", "FALSE"}, {"three", "TRUE"}}) {
            Run(ReadFromTextFileStatement, {"C:\\data\\three.txt", "LINE", "EOF"});
            EXPECT_EQ(GetVar("LINE"), line);
            EXPECT_EQ(GetVar("EOF"), flag);
        }
    }
    // Byte 1A ends the text, so "after" is not read. The literal is split in two because the a and
    // f of "after" would otherwise be taken as more hex digits. The last break before the end is
    // dropped.
    WriteHost("C:\\data\\cr.txt", "a\rb\r\x1A" "after");
    Run(ReadFromTextFileStatement, {"#READALL\\C:\\DATA\\CR.TXT", "ALL", "EOF"});
    EXPECT_EQ(GetVar("ALL"), "a$NEWLINE$b");
    EXPECT_EQ(GetVar("EOF"), "TRUE");

    // A missing file leaves the line variable alone but sets the end flag, so a script loop
    // waiting for the end stops.
    SetVar("LINE", "kept", "test");
    Run(ReadFromTextFileStatement, {"C:\\data\\missing.txt", "LINE", "EOF2"});
    EXPECT_EQ(GetVar("LINE"), "kept");
    EXPECT_EQ(GetVar("EOF2"), "TRUE");
}

TEST_F(TextStatementsTest, WriteAppendsInsertsAndRestartsReading) {
    Run(WriteToTextFileStatement, {"C:\\out\\log.txt", "first", "FALSE"});
    EXPECT_EQ(ReadHost("C:\\out\\log.txt"), "");  // the folder does not exist: nothing written
    std::filesystem::create_directories(Host("C:\\out"));
    Run(WriteToTextFileStatement, {"C:\\out\\log.txt", "middle", "FALSE"});
    Run(WriteToTextFileStatement, {"C:\\out\\log.txt", "top", "TRUE"});
    // NEWLINE is not defined yet, so the reference is written out literally; after the definition
    // below the same kind of text produces a real break.
    Run(WriteToTextFileStatement, {"C:\\out\\log.txt", "x$NEWLINE$y", "FALSE"});
    DefineVar("NEWLINE", "\r\n", "test");
    Run(WriteToTextFileStatement, {"C:\\out\\log.txt", "a$NEWLINE$b", "FALSE"});
    Run(WriteToTextFileStatement, {"C:\\out\\log.txt", "c$NEWLINE$", "FALSE"});  // a break, then the line's own
    Run(WriteToTextFileStatement, {"C:\\out\\log.txt", "", "FALSE"});
    EXPECT_EQ(ReadHost("C:\\out\\log.txt"), "top\r\nmiddle\r\nx$NEWLINE$y\r\na\r\nb\r\nc\r\n\r\n\r\n");

    Run(ReadFromTextFileStatement, {"C:\\out\\log.txt", "L", "E"});
    EXPECT_EQ(GetVar("L"), "top");
    // The path is spelled in another case on purpose: the writer has to recognise it as the file
    // open for reading and close it.
    Run(WriteToTextFileStatement, {"c:\\OUT\\log.txt", "end", "FALSE"});
    Run(ReadFromTextFileStatement, {"C:\\out\\log.txt", "L", "E"});
    EXPECT_EQ(GetVar("L"), "top");  // writing closed it: reading starts again
    EXPECT_EQ(ScriptTextFilePath(), "C:\\out\\log.txt");
}

// Rewriting turns the lone CR into CRLF and ends the last line before appending. The read-only
// attribute does not stop the write, and both attributes must be back afterwards.
TEST_F(TextStatementsTest, WriteKeepsAttributesAndLineEnds) {
    WriteHost("C:\\cfg\\a.ini", "k=1\rk=2");
    ASSERT_TRUE(SetFileAttributesA("C:\\cfg\\a.ini", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    Run(WriteToTextFileStatement, {"C:\\cfg\\a.ini", "k=3", "FALSE"});
    EXPECT_EQ(ReadHost("C:\\cfg\\a.ini"), "k=1\r\nk=2\r\nk=3\r\n");
    EXPECT_EQ(GetFileAttributesA("C:\\cfg\\a.ini") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(Host("C:\\cfg"))) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// The statement has to read the old lines before it can rewrite the file. When reading fails it
// must give up, because writing only the new line would lose the contents. The mode permits
// writing but not reading, which is the case where a careless rewrite would succeed.
TEST_F(TextStatementsTest, WriteLeavesAFileItCannotReadAlone) {
    WriteHost("C:\\cfg\\locked.txt", "precious\r\n");
    const std::filesystem::path locked = Host("C:\\cfg\\locked.txt");
    ::chmod(locked.c_str(), 0200);
    if (::geteuid() != 0) {
        Run(WriteToTextFileStatement, {"C:\\cfg\\locked.txt", "new", "FALSE"});
    } else {
        // Permissions do not stop the superuser: the statement runs in a child that has become
        // an unprivileged user owning the whole machine, so only the file's mode keeps it out.
        const std::filesystem::path top = machine_.root().parent_path();
        // Links themselves change owner, not their targets. The iterator does not visit the top
        // folder, so that one is changed separately.
        for (const auto& e : std::filesystem::recursive_directory_iterator(top))
            ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
        ASSERT_EQ(::chown(top.c_str(), kNobody, kNobody), 0);
        // Privileges are dropped in a child so that the test process keeps its own. The child's
        // assertion failures do not reach the parent, which judges by the exit code and the file's
        // contents.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Groups go first and the user last, because after setuid the process may no longer
            // change its groups. The child leaves through _exit so that it neither goes on with
            // the test program nor cleans up the parent's machine.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
            // Confirms the setup: the file must be unreadable while its folder is writable, or an
            // unchanged file would prove nothing.
            if (::access(locked.c_str(), R_OK) == 0 || ::access(locked.parent_path().c_str(), W_OK) != 0)
                ::_exit(3);
            Run(WriteToTextFileStatement, {"C:\\cfg\\locked.txt", "new", "FALSE"});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "2: could not drop privileges, 3: file readable or folder locked";
    }
    ::chmod(locked.c_str(), 0600);
    EXPECT_EQ(ReadHost("C:\\cfg\\locked.txt"), "precious\r\n");
}

TEST_F(TextStatementsTest, ConvertPathTable) {
    std::filesystem::create_directories(Host("C:\\Program Files\\Long Folder Name"));
    WriteHost("C:\\Program Files\\Long Folder Name\\readme.txt", "x");
    struct Case {
        const char* value;
        const char* shortForm;
        const char* expected;
    } cases[] = {
        {"C:\\Program Files\\Long Folder Name\\readme.txt", "TRUE", "C:\\PROGRA~1\\LONGFO~1\\readme.txt"},
        {"C:\\\\Program Files\\\\Long Folder Name", "TRUE", "C:\\PROGRA~1\\LONGFO~1"},
        {"c:\\progra~1\\longfo~1\\README.TXT", "FALSE", "c:\\Program Files\\Long Folder Name\\readme.txt"},
        {" C:\\program files\\ ", "FALSE", "C:\\Program Files"},
        {"C:\\Program Files\\Gone\\x.txt", "FALSE", "C:\\Program Files\\Gone\\x.txt"},
        {"C:\\Program Files\\Gone\\x.txt", "TRUE", ""},
        {"C:\\", "FALSE", "C:"},
    };
    for (const Case& c : cases) {
        SetVar("P", c.value, "test");
        Run(ConvertPathStatement, {"P", c.shortForm});
        EXPECT_EQ(GetVar("P"), c.expected) << c.value << " short " << c.shortForm;
    }
}

// ---- localization ----

class LocalizationTest : public TextStatementsTest {
protected:
    // The base class empties the translation lists, so it runs before they are filled. Keys,
    // originals and translations are parallel: entry i of each belongs together. An empty key
    // continues the statement above it, so {S1} owns entries 0 and 1.
    void SetUp() override {
        TextStatementsTest::SetUp();
        TTranslationLists& lists = TranslationLists();
        // Statement {S1} has two texts; {S9} one; the marked key of variable GREET one.
        for (const char* k : {"{S1}", "", "{s9}", "BRANWICK$GREET$BRANWICK", "{S9}"}) lists.Keys.Add(k);
        for (const char* o : {"Hello", "Bye", "Changed", "Hi", "Other"}) lists.Original.Add(o);
        for (const char* t : {"Hola", "Adios #PRODUCT#", "Cambiado", "Saludos $NAME$", "Otro"}) lists.Translated.Add(t);
        LoadedScript().Constants.Add("PRODUCT");
        LoadedScript().Constants.Add("Tarvex Demo");
        DefineVar("NAME", "Ana", "test");
        SetCurrentLanguage("Spanish");
    }
    // Constants are stored as name and value in turn. The mode's value ends up last in the list,
    // and a test below replaces it by that position.
    void SetMode(const char* mode) {
        LoadedScript().Constants.Add("LOCMODE");
        LoadedScript().Constants.Add(mode);
    }
};

// With no mode set, the behaviour is that of "newonly": a text is translated only while it equals
// the recorded original. Text 2 of {s1} is entry 0 + 1, whose #PRODUCT# is filled in from the
// constants. Keys match without regard to case, so {S9} finds the earlier {s9}.
TEST_F(LocalizationTest, NewOnlyTranslatesUnchangedTextsOnly) {
    EXPECT_EQ(LocalizeScriptText("Hello", "{S1}", 1), "Hola");
    EXPECT_EQ(LocalizeScriptText("Bye", "{s1}", 2), "Adios Tarvex Demo");
    EXPECT_EQ(LocalizeScriptText("Hello again", "{S1}", 1), "Hello again");
    EXPECT_EQ(LocalizeScriptText("Hello", "{S7}", 1), "Hello");
    EXPECT_EQ(LocalizeScriptText("Changed", "{S9}", 1), "Cambiado");  // the first of two keys
    EXPECT_EQ(LocalizeScriptText("Other", "{S9}", 9), "Other");       // beyond the lists
    SetMode("newonly");
    EXPECT_EQ(LocalizeScriptText("Hello again", "{S1}", 1), "Hello again");
}

TEST_F(LocalizationTest, VarsOnlyTranslatesLocalizationVariables) {
    SetMode("VarsOnly");
    EXPECT_EQ(LocalizeScriptText("Hello", "{S1}", 1), "Hello");
    // Variable keys skip the comparison with the original: "Hi there" differs from "Hi" and is
    // translated all the same. $NAME$ stays in the text, and the statement run below expands it to
    // Ana.
    EXPECT_EQ(LocalizeScriptText("Hi there", "BRANWICK$GREET$BRANWICK", 1), "Saludos $NAME$");
    Run(LocalizationVariableStatement, {"GREET", "Hi"});
    EXPECT_EQ(GetVar("GREET"), "Saludos Ana");
}

TEST_F(LocalizationTest, OtherModesTranslateEveryFoundText) {
    SetMode("ALL");
    EXPECT_EQ(LocalizeScriptText("Hello again", "{S1}", 1), "Hola");
    // An empty mode value translates changed texts too, unlike a script that has no mode entry at
    // all.
    LoadedScript().Constants.Put(LoadedScript().Constants.Count() - 1, "");
    EXPECT_EQ(LocalizeScriptText("Hello again", "{S1}", 1), "Hola");
}

TEST_F(LocalizationTest, StatementsTranslateOnlyWithALanguageInForce) {
    // The value is the statement's second parameter but counts as its first text, which is why it
    // matches "Hello" and not "Bye".
    Run(SetVariableStatement, {"V", "Hello"});  // runs as {S1}
    EXPECT_EQ(GetVar("V"), "Hola");
    SetCurrentLanguage("");
    // The old block is removed and the counter set back so that the statement is {S1} again; the
    // missing language is then the only difference between the two runs.
    LoadedScript().ParamBlocks.Clear();
    statements_ = 0;
    Run(SetVariableStatement, {"V", "Hello"});
    EXPECT_EQ(GetVar("V"), "Hello");
}

}  // namespace
