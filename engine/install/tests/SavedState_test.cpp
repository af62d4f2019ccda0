// The saved-state file: its layout, full and partial saves, plain, merging and size-skipping
// loads, line breaks inside values, and files that are cut, shifted or hold odd bytes.
#include <gtest/gtest.h>

#include "CacheFixture.h"
#include "rtl/exceptions.h"

using namespace tarvex;
using cachetest::CacheTest;
using cachetest::Lines;

namespace {

// Drives SaveSavedState and LoadSavedState over a small feature table and a few variables, and
// compares the stored files as whole text. A file holds six lists, each closed by a $ line: names,
// selections, deleted, hidden, no choice, and sizes as name and number pairs. Four single lines
// follow for TARGETDIR, ALLUSERS, STARTMENU and the data folder, and then name and value pairs up
// to the end. The feature table, the variables, the persisted names and the platform are shared
// state and not arguments, so a test that loads back what it saved calls Forget in between.
constexpr const char* kFile = "C:\\State\\setup.dat";

class SavedState : public CacheTest {
protected:
    // Features App (selected, no-choice), Docs (deleted) and Docs\Extra (hidden), with sizes.
    void Table() {
        TComponentTable& t = ComponentTable();
        // The size goes in before the feature is defined. DefineComponent adds a 0 pair only for a
        // name that has none yet, so App keeps its 100 and its pair comes first in the stored
        // sizes, ahead of the predefined component's.
        t.Sizes.Add("App");
        t.Sizes.Add("100");
        DefineComponent(kPredefinedComponent, "", true);
        DefineComponent("App", "The application", true);
        DefineComponent("Docs", "", false);
        DefineComponent("Docs\\Extra", "", false);
        t.Deleted.Add("Docs");
        t.Hidden.Add("Docs\\Extra");
        t.ChoiceList.Add("App");
    }
    void Variables() {
        DefineVar("TARGETDIR", "C:\\Program Files\\Cache Product\\", "Test");
        DefineVar("ALLUSERS", "TRUE", "Test");
        DefineVar("STARTMENU", "Cache Product", "Test");
        DefineVar("INSTALLDIR", "D:\\Apps\\", "Test");
        DefineVar("OVERRIDECACHE", "", "Test");
        DefineVar("NATIVE_ENGINE", "TRUE", "Test");
        // Only INSTALLDIR is on the persisted list. NATIVE_ENGINE and OVERRIDECACHE still reach
        // the file, because a save writes them and the platform after the persisted variables,
        // whether listed or not.
        PersistedVariableList().Add("INSTALLDIR");
        SetTargetPlatform("x64");
    }
    void SetUp() override {
        CacheTest::SetUp();
        // Puts a file into C:\State first, since some tests save there without having written
        // anything themselves.
        Write("C:\\State\\keep.txt", "");
    }
    // Brings the shared state back to empty, so that whatever a later check finds came from the
    // file. Sizes and the persisted names are cleared in steps of their own; a pair left over in
    // Sizes would stand before the loaded ones.
    void Forget() {
        ClearComponents();
        ComponentTable().Sizes.Clear();
        ClearAllVariables();
        PersistedVariableList().Clear();
        SetTargetPlatform("Win32");
    }
};

// Selections have no names beside them and match by position: the first two TRUE lines belong to
// the predefined component and App, the two FALSE lines to Docs and Docs\Extra.
const std::string kFullText = cachetest::Lines({
    "QELT-PREDEF-COMPONENT", "App", "Docs", "Docs\\Extra", "$",  // names
    "TRUE", "TRUE", "FALSE", "FALSE", "$",                       // selections
    "Docs", "$",                                                 // deleted
    "Docs\\Extra", "$",                                          // hidden
    "App", "$",                                                  // no choice
    "App", "100", "QELT-PREDEF-COMPONENT", "0", "Docs", "0", "Docs\\Extra", "0", "$",
    "C:\\Program Files\\Cache Product\\", "TRUE", "Cache Product", "",  // empty data line
    "INSTALLDIR", "D:\\Apps\\",
    "QELT64WOW", "x64", "OVERRIDECACHE", "", "NATIVE_ENGINE", "TRUE"});

TEST_F(SavedState, FullSaveWritesEveryPartInOrderAndLoadsBackUnchanged) {
    Table();
    Variables();
    SaveSavedState(kFile, true, true);
    ASSERT_EQ(Read(kFile), kFullText);
    EXPECT_FALSE(Exists(std::string(kFile) + ".dat"));

    // This has to be a copy and not a reference, because Forget clears the table it is compared
    // with.
    const TComponentTable before = ComponentTable();
    Forget();
    LoadSavedState(kFile);
    const TComponentTable& t = ComponentTable();
    EXPECT_EQ(Items(t.Names), Items(before.Names));
    EXPECT_EQ(Items(t.Selected), Items(before.Selected));
    EXPECT_EQ(Items(t.Deleted), Items(before.Deleted));
    EXPECT_EQ(Items(t.Hidden), Items(before.Hidden));
    EXPECT_EQ(Items(t.ChoiceList), Items(before.ChoiceList));
    EXPECT_EQ(Items(t.Sizes), Items(before.Sizes));
    EXPECT_EQ(GetVar("TARGETDIR"), "C:\\Program Files\\Cache Product\\");
    EXPECT_EQ(GetVar("INSTALLDIR"), "D:\\Apps\\");
    EXPECT_EQ(GetVar("NATIVE_ENGINE"), "TRUE");
    EXPECT_EQ(GetTargetPlatform(), "x64");
    // The engine variables after the platform are not persisted variables.
    EXPECT_EQ(Items(PersistedVariableList()), std::vector<std::string>{"INSTALLDIR"});
    // Saving the loaded state again must give the same bytes, which also covers what is not
    // compared one by one above, such as ALLUSERS, STARTMENU and the order of the pairs.
    SaveSavedState(kFile, true, true);
    EXPECT_EQ(Read(kFile), kFullText);
}

TEST_F(SavedState, DataLineIsTheShortFormOfTheDataFolderUnlessEmptied) {
    Write("C:\\Setup\\data\\a.txt", "");
    DataFolder = "C:\\Setup\\data\\";
    // The save above that expects an empty data line passes true as the second argument; this one
    // passes false and expects the folder.
    SaveSavedState(kFile, false, true);
    rtl::TStringList lines;
    SplitTextLines(Read(kFile), lines);
    // With no features the six lists shrink to six $ lines, at 0 to 5. TARGETDIR, ALLUSERS and
    // STARTMENU take 6 to 8, which leaves the data folder at index 9.
    ASSERT_GT(lines.Count(), 9);
    // Both folder names fit in eight characters, so the short form can differ from the long one in
    // case only; the comparison therefore ignores case and looks at the start of the line alone.
    EXPECT_EQ(rtl::AnsiUpperCase(lines[9]).rfind("C:\\SETUP\\DATA", 0), 0u) << lines[9];
}

TEST_F(SavedState, EveryLineBreakInsideAValueStaysOnOneLine) {
    for (const char* brk : {"\r\n", "\r", "\n", "\n\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        Forget();
        const std::string b = brk;
        // Written raw, this value would read back as NOTE = one followed by a separate pair
        // NATIVE_ENGINE = TRUE.
        DefineVar("NOTE", "one" + b + "NATIVE_ENGINE" + b + "TRUE", "Test");
        DefineVar("TARGETDIR", "C:\\A" + b + "B\\", "Test");
        DefineVar("STARTMENU", "Menu" + b, "Test");
        DefineVar("NATIVE_ENGINE", "FALSE", "Test");
        PersistedVariableList().Add("NOTE");
        DefineComponent("Two" + b + "Lines", "", true);
        SaveSavedState(kFile, true, true);
        // The one feature gives 10 lines of lists, and the single lines add 4. NOTE, the platform,
        // OVERRIDECACHE and NATIVE_ENGINE add 8 more, which makes 22 whatever the kind of break.
        rtl::TStringList lines;
        SplitTextLines(Read(kFile), lines);
        // Lists 2 + 2 + 1 + 1 + 1 + 3, four single lines, three pairs of variables.
        EXPECT_EQ(lines.Count(), 22) << Read(kFile);

        Forget();
        LoadSavedState(kFile);
        // CR LF counts as one break, but LF CR as two, hence the doubled token. Loading leaves the
        // token in the value and does not turn it back into a line break.
        const std::string token = std::string(brk) == "\n\r" ? "$NEWLINE$$NEWLINE$" : "$NEWLINE$";
        EXPECT_EQ(GetVar("NOTE"), "one" + token + "NATIVE_ENGINE" + token + "TRUE");
        EXPECT_EQ(GetVar("TARGETDIR"), "C:\\A" + token + "B\\");
        EXPECT_EQ(GetVar("STARTMENU"), "Menu" + token);
        // The text inside the value defined nothing of its own.
        EXPECT_EQ(GetVar("NATIVE_ENGINE"), "FALSE");
        EXPECT_EQ(Items(ComponentTable().Names), std::vector<std::string>{"Two" + token + "Lines"});
    }
}

TEST_F(SavedState, PartialSaveKeepsTheStoredFeaturesAndWritesThisRunsVariables) {
    const std::string installed = Lines({"App", "Docs", "$", "TRUE", "FALSE", "$", "$", "$", "$", "App", "100", "$",
                                         "C:\\Old\\", "FALSE", "Old Menu", "C:\\DATA~1\\", "INSTALLDIR", "D:\\Old\\",
                                         "GONE", "x", "QELT64WOW", "Win32", "OVERRIDECACHE", "", "NATIVE_ENGINE",
                                         "FALSE", "TRAILING"});
    Write(kFile, installed);
    // The selections in memory are the reverse of the stored ones, so a partial save that wrote
    // the table would show up at once.
    DefineComponent("App", "", false);
    DefineComponent("Docs", "", true);
    DefineVar("TARGETDIR", "C:\\New\\", "Test");
    DefineVar("INSTALLDIR", "E:\\New\\", "Test");
    DefineVar("ADDED", "two\nlines", "Test");
    DefineVar("OVERRIDECACHE", "C:\\Cache\\", "Test");
    DefineVar("NATIVE_ENGINE", "TRUE", "Test");
    PersistedVariableList().Add("INSTALLDIR");
    PersistedVariableList().Add("ADDED");
    SetTargetPlatform("x64");

    SaveSavedState(kFile, false, false);
    EXPECT_EQ(Read(kFile), Lines({"App", "Docs", "$", "TRUE", "FALSE", "$", "$", "$", "$", "App", "100", "$",
                                  "C:\\Old\\", "FALSE", "Old Menu", "C:\\DATA~1\\", "INSTALLDIR", "E:\\New\\", "ADDED",
                                  "two$NEWLINE$lines", "QELT64WOW", "x64", "OVERRIDECACHE", "C:\\Cache\\",
                                  "NATIVE_ENGINE", "TRUE"}));
    EXPECT_FALSE(Exists(std::string(kFile) + ".dat"));
}

TEST_F(SavedState, PartialSaveLeavesShortOrMissingFilesAlone) {
    PersistedVariableList().Add("X");
    DefineVar("X", "1", "Test");
    // Only three of the six list ends are here, so the save cannot tell where the variables begin
    // and must leave the file byte for byte, down to the missing last line end.
    const std::string shortFile = Lines({"App", "$", "TRUE", "$", "$"}) + "tail without end";
    Write(kFile, shortFile);
    SaveSavedState(kFile, false, false);
    EXPECT_EQ(Read(kFile), shortFile);
    SaveSavedState("C:\\State\\missing.dat", false, false);
    EXPECT_FALSE(Exists("C:\\State\\missing.dat"));
    // Lists complete, the four lines after them cut: they are kept empty.
    Write(kFile, Lines({"$", "$", "$", "$", "$", "$", "C:\\T\\"}));
    SaveSavedState(kFile, false, false);
    EXPECT_EQ(Read(kFile), Lines({"$", "$", "$", "$", "$", "$", "C:\\T\\", "", "", "", "X", "1", "QELT64WOW", "Win32",
                                  "OVERRIDECACHE", "", "NATIVE_ENGINE", ""}));
}

// A merge never adds features: it looks up each stored name in the table and takes over its
// selection. APP turns App on, tools turns Tools off, Unknown matches nothing, and Tools\Cli,
// which the file does not name, stays on. The deleted, hidden and no-choice lists are replaced
// whole, even by an empty list or by a name the table lacks. Sizes stay as they were although
// skipping them was not asked for, so App remains at 7 and not 999.
TEST_F(SavedState, MergeAppliesSelectionsByNameIgnoringCaseAndReplacesTheMarks) {
    ComponentTable().Sizes.Add("App");
    ComponentTable().Sizes.Add("7");
    DefineComponent("App", "", false);
    DefineComponent("Tools", "", true);
    DefineComponent("Tools\\Cli", "", true);
    ComponentTable().Deleted.Add("Tools\\Cli");
    const auto sizesBefore = Items(ComponentTable().Sizes);
    Write(kFile, Lines({"APP", "Unknown", "tools", "$", "TRUE", "TRUE", "FALSE", "$", "$", "App", "$", "Unknown", "$",
                        "APP", "999", "$", "C:\\Merged\\", "FALSE", "Menu", "C:\\DATA~1\\", "PICK", "2"}));
    LoadSavedState(kFile, true, false);
    const TComponentTable& t = ComponentTable();
    EXPECT_EQ(Items(t.Names), (std::vector<std::string>{"App", "Tools", "Tools\\Cli"}));
    EXPECT_EQ(Items(t.Selected), (std::vector<std::string>{"TRUE", "FALSE", "TRUE"}));
    EXPECT_TRUE(Items(t.Deleted).empty());
    EXPECT_EQ(Items(t.Hidden), std::vector<std::string>{"App"});
    EXPECT_EQ(Items(t.ChoiceList), std::vector<std::string>{"Unknown"});
    EXPECT_EQ(Items(t.Sizes), sizesBefore);
    EXPECT_EQ(ComponentSize("App"), 7);
    EXPECT_EQ(GetVar("TARGETDIR"), "C:\\Merged\\");
    EXPECT_EQ(GetVar("PICK"), "2");
}

TEST_F(SavedState, PlainLoadAppendsAsStoredAndSkipSizesLeavesSizesAlone) {
    DefineComponent(kPredefinedComponent, "", true);
    const std::string text = Lines({"App", "$", "TRUE", "$", "App", "$", "$", "$", "App", "300", "$"});
    Write(kFile, text);
    LoadSavedState(kFile, false, true);
    // The reference follows the live table, so the checks after the later loads see what those
    // loads appended.
    const TComponentTable& t = ComponentTable();
    EXPECT_EQ(Items(t.Names), (std::vector<std::string>{kPredefinedComponent, "App"}));
    EXPECT_EQ(Items(t.Deleted), std::vector<std::string>{"App"});
    EXPECT_EQ(Items(t.Sizes), (std::vector<std::string>{kPredefinedComponent, "0"}));
    // A plain load does not look for names already there, so App now stands twice in the names and
    // in the deleted list. This time its size is read as well.
    LoadSavedState(kFile);
    EXPECT_EQ(Items(t.Names), (std::vector<std::string>{kPredefinedComponent, "App", "App"}));
    EXPECT_EQ(Items(t.Deleted), (std::vector<std::string>{"App", "App"}));
    EXPECT_EQ(ComponentSize("App"), 300);
    // A file that ends with its lists defines no variable.
    EXPECT_FALSE(VariableStore().Exists("TARGETDIR"));
    // Loading a file that does not exist changes nothing: the three names stay.
    LoadSavedState("C:\\State\\none.dat");
    EXPECT_EQ(t.Names.Count(), 3);
}

struct TBadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> names, selected, sizes;
    std::vector<std::pair<std::string, std::string>> vars;  // expected values ("" = undefined)
};

TEST_F(SavedState, DamagedFilesLoadWhatTheyHold) {
    // The explicit length keeps the zero byte and the B after it, where a plain literal would end
    // at the zero.
    const std::string nul("A\0B", 3);
    const std::string longName(1 << 20, 'n');
    // Selections are fitted to the names: surplus ones are dropped and missing ones become empty,
    // as for B in the stray CR case. A size or variable pair cut in half loses its name in the
    // sizes and gets an empty value among the variables. In the last case the second $ closes the
    // selections at once, so TRUE is taken as a deleted feature, and the remaining ends still lead
    // to T as TARGETDIR.
    const std::vector<TBadCase> cases = {
        {"empty", "", {}, {}, {}, {{"TARGETDIR", ""}}},
        {"cut in the lists", "App\r\n$\r\nTRUE\r\n$\r\n$\r\n$\r\n$\r\nApp\r\n12", {"App"}, {"TRUE"}, {"App", "12"},
         {{"TARGETDIR", ""}}},
        {"stray CR and LF", "A\rB\n$\nTRUE\r\r\n$\r$\n$\r\n$\r\n$\r\nC:\\T\\\r\nTRUE\rMenu\n\r\nV\rv",
         {"A", "B"}, {"TRUE", ""}, {}, {{"TARGETDIR", "C:\\T\\"}, {"STARTMENU", "Menu"}, {"V", "v"}}},
        {"zero bytes", nul + "\r\n$\r\n$\r\n$\r\n$\r\n$\r\n$\r\n\r\n\r\n\r\n\r\nN\r\n" + nul, {nul}, {""}, {}, {}},
        {"very long line", longName + "\n$\nFALSE\n$\n$\n$\n$\n" + longName + "\n5\n$\n", {longName}, {"FALSE"},
         {longName, "5"}, {}},
        {"more selections than names", Lines({"A", "$", "TRUE", "FALSE", "TRUE", "$"}), {"A"}, {"TRUE"}, {}, {}},
        {"size without its pair", Lines({"$", "$", "$", "$", "$", "A", "1", "B", "$"}), {}, {}, {"A", "1"}, {}},
        {"name without its value", Lines({"$", "$", "$", "$", "$", "$", "T", "", "S", "", "LAST"}), {}, {}, {},
         {{"TARGETDIR", "T"}, {"LAST", ""}}},
        {"a stored $ ends its section early", Lines({"App", "$", "$", "TRUE", "$", "$", "$", "$", "T"}), {"App"},
         {""}, {}, {{"TARGETDIR", "T"}}},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain loads append, so without this each case would also see the features of the one
        // before.
        Forget();
        Write(kFile, c.bytes);
        ASSERT_NO_THROW(LoadSavedState(kFile));
        EXPECT_EQ(Items(ComponentTable().Names), c.names);
        EXPECT_EQ(Items(ComponentTable().Selected), c.selected);
        EXPECT_EQ(Items(ComponentTable().Sizes), c.sizes);
        for (const auto& [name, value] : c.vars) EXPECT_EQ(GetVar(name), value) << name;
        // Merging and skipping sizes take the same bytes.
        ASSERT_NO_THROW(LoadSavedState(kFile, true, false));
        ASSERT_NO_THROW(LoadSavedState(kFile, false, true));
    }
}

TEST_F(SavedState, ASizeThatIsNoNumberFailsWhereTheSizeIsRead) {
    Write(kFile, Lines({"App", "$", "TRUE", "$", "$", "$", "$", "App", "12 MB", "$"}));
    // The load keeps sizes as text, so 12 MB passes here and fails only when a size is converted
    // to a number. App is selected, which makes the total fail too.
    ASSERT_NO_THROW(LoadSavedState(kFile));
    EXPECT_THROW(ComponentSize("App"), rtl::EConvertError);
    EXPECT_THROW(SelectedComponentsSize(), rtl::EConvertError);
}

TEST(CacheTextLines, SplitAtEveryKindOfLineEnd) {
    // A final line end closes the last line and opens no empty one after it, so "a\r\n" is one
    // line, while "\n\r" is two ends and gives two empty lines.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"\n\r", {"", ""}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
    };
    for (const auto& [text, lines] : cases) {
        rtl::TStringList list;
        SplitTextLines(text, list);
        EXPECT_EQ(list.Items(), lines) << testing::PrintToString(text);
    }
    EXPECT_EQ(OneLineText("a\r\nb\rc\nd\n\re"), "a$NEWLINE$b$NEWLINE$c$NEWLINE$d$NEWLINE$$NEWLINE$e");
}

}  // namespace
