// The feature model and the feature statements: definitions, lookups, sizes, space figures
// and byte counts, with the statements' parameters in a loaded script.
#include <gtest/gtest.h>

#include <initializer_list>

#include "install/ComponentTable.h"
#include "machine/testing.h"
#include "rtl/exceptions.h"
#include "script/CompiledScript.h"
#include "script/VariableManager.h"
#include "statements/FeatureStatements.h"

using namespace tarvex;

namespace {

using THandler = void (*)(const std::string&);

// Calls the feature statements' handlers directly and checks the shared feature table and the
// variables they write. Run appends a parameter block, an id followed by its values, and hands the
// handler the id. Names and selections are parallel lists, while Sizes is a flat list of name and
// size in turn that outlives ClearComponents. The space figures build on these lists and on
// AlreadyInstalledSize, so the fixture resets that global, the table and the script state around
// each test.
class FeaturesTest : public machine::test::MachineTest {
protected:
    void SetUp() override {
        LoadedScript().Clear();
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        ClearAllVariables();
        ClearComponents();
        // ClearComponents leaves the sizes alone, so without this line sizes from one test would
        // be picked up by features of the same name in the next.
        ComponentTable().Sizes.Clear();
        AlreadyInstalledSize = 0;
    }
    void TearDown() override {
        ClearComponents();
        ComponentTable().Sizes.Clear();
        AlreadyInstalledSize = 0;
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
    }
    // Earlier blocks stay in the list, so the counter gives each one its own id ({F1}, {F2} and so
    // on); a repeated id would make the block ambiguous.
    void Run(THandler handler, std::initializer_list<std::string> params) {
        const std::string id = "{F" + std::to_string(++statements_) + "}";
        LoadedScript().ParamBlocks.Add(id);
        for (const std::string& p : params) LoadedScript().ParamBlocks.Add(p);
        handler(id);
    }
    static std::vector<std::string> Items(const rtl::TStringList& list) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
        return out;
    }
    int statements_ = 0;
};

TEST(FormatByteSize, UnitsAndGroups) {
    // The unit changes at 1,048,576 and 1,073,741,824 bytes, and the division drops the remainder:
    // 1,073,741,823 is a byte short of 1,048,576 KB and shows 1,048,575 KB. Negative sizes stay in
    // bytes. INT64_MIN is listed because its positive counterpart does not fit in 64 signed bits.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1048575, "1,048,575 bytes"},
        {1048576, "1,024 KB"},
        {1073741823, "1,048,575 KB"},
        {1073741824, "1,024 MB"},
        {5368709120, "5,120 MB"},
        {-1, "-1 bytes"},
        {-2048, "-2,048 bytes"},
        {-123456789, "-123,456,789 bytes"},
        {INT64_MIN, "-9,223,372,036,854,775,808 bytes"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST_F(FeaturesTest, DefiningTwiceKeepsTheFirstSelectionAndTheSecondDescription) {
    Run(DefineComponentStatement, {"App", "TRUE", "first"});
    Run(DefineComponentStatement, {"App", "FALSE", "second"});
    // "-1" reads as true and is stored as "TRUE", so the table holds one spelling.
    Run(DefineComponentStatement, {"App\\Help", "-1", ""});
    Run(DefineComponentStatement, {"Extra", "$X$", "raw flag"});  // a reference is not expanded: false
    EXPECT_EQ(Items(ComponentTable().Names), (std::vector<std::string>{"App", "App\\Help", "Extra"}));
    EXPECT_EQ(Items(ComponentTable().Selected), (std::vector<std::string>{"TRUE", "TRUE", "FALSE"}));
    EXPECT_EQ(GetComponentAttribute("app"), "second");
    // Defining a feature for the first time adds a pair with size 0; defining App again adds no
    // second pair.
    EXPECT_EQ(Items(ComponentTable().Sizes), (std::vector<std::string>{"App", "0", "App\\Help", "0", "Extra", "0"}));
    // Deleted, then defined again: back.
    Run(DeleteComponentStatement, {"App"});
    // A repeated deletion adds no second entry, and an undefined name is not recorded.
    Run(DeleteComponentStatement, {"App"});
    Run(DeleteComponentStatement, {"Nothing"});
    EXPECT_EQ(Items(ComponentTable().Deleted), (std::vector<std::string>{"App"}));
    // Deleted features report FALSE although their stored selection is still TRUE.
    Run(GetComponentStateStatement, {"App", "state"});
    EXPECT_EQ(GetVar("STATE"), "FALSE");
    // Takes App off the deleted list, but the FALSE is ignored as in any repeated definition, so
    // the old selection TRUE shows again.
    Run(DefineComponentStatement, {"App", "FALSE", "third"});
    EXPECT_TRUE(ComponentTable().Deleted.Count() == 0);
    Run(GetComponentStateStatement, {"App", "state"});
    EXPECT_EQ(GetVar("STATE"), "TRUE");
    Run(GetComponentStateStatement, {"Undefined", "other"});
    EXPECT_EQ(GetVar("OTHER"), "FALSE");
    Run(SetComponentStateStatement, {"App", "FALSE"});
    // Setting the state of an unknown feature must not define it.
    Run(SetComponentStateStatement, {"Undefined", "TRUE"});
    EXPECT_FALSE(GetComponentState("App"));
    EXPECT_FALSE(IsComponentDefined("Undefined"));
}

TEST_F(FeaturesTest, SizesMatchOnlyNamesAndFeedTheSpaceFigures) {
    // The size is entered before the feature exists; defining Base then keeps 1000 instead of
    // starting at 0.
    ComponentTable().Sizes.Add("Base");
    ComponentTable().Sizes.Add("1000");
    Run(DefineComponentStatement, {"Base", "TRUE", ""});
    // The lookup may compare only the name positions of the pairs, or a size text could be taken
    // for a feature.
    Run(DefineComponentStatement, {"2048", "TRUE", ""});  // named like a size text
    Run(DefineComponentStatement, {"Docs", "FALSE", ""});
    Run(DefineComponentStatement, {"Last", "TRUE", ""});
    EXPECT_EQ(ComponentSize("Base"), 1000);
    EXPECT_EQ(ComponentSize("2048"), 0);
    EXPECT_EQ(ComponentSize("missing"), 0);
    SetVar("SIZE", "2048", "Test");
    Run(SetComponentSpaceStatement, {"Docs", "$SIZE$"});
    Run(SetComponentSpaceStatement, {"2048", "10"});
    // A value that is no number leaves the old size, and an undefined feature gets no size entry,
    // hence the -1 below.
    Run(SetComponentSpaceStatement, {"Base", "not a number"});
    Run(SetComponentSpaceStatement, {"Undefined", "5"});
    EXPECT_EQ(ComponentSize("Docs"), 2048);
    EXPECT_EQ(ComponentSize("2048"), 10);
    EXPECT_EQ(ComponentSize("Base"), 1000);
    EXPECT_EQ(ComponentSizeEntry("Undefined"), -1);
    // The required space counts the selected, undeleted features, less what is installed.
    EXPECT_EQ(SpaceRequired(), 1010);
    Run(GetComponentSpaceStatement, {"", "space"});
    EXPECT_EQ(GetVar("SPACE"), "1010");
    Run(GetComponentSpaceStatement, {"Docs", "space"});
    EXPECT_EQ(GetVar("SPACE"), "2048");
    AlreadyInstalledSize = 5000;
    Run(GetComponentSpaceStatement, {"", "space"});
    // 1010 required less 5000 already installed: the figure may go below zero and is not cut off.
    EXPECT_EQ(GetVar("SPACE"), "-3990");
    // Without TARGETDIR the available space is -1.
    EXPECT_EQ(TargetDriveFreeSpace(), -1);
    EXPECT_EQ(FormatSpaceAvailable(), "-1 bytes");
    // Available less required: -1 minus -3990 gives 3989.
    EXPECT_EQ(SpaceRemaining(), -1 + 3990);
    DefineVar("TARGETDIR", "C:\\Program Files\\App", "Test");
    EXPECT_GT(TargetDriveFreeSpace(), 0);
    // A size that is not a number is a conversion error where it is read.
    ComponentTable().Sizes.Put(ComponentSizeEntry("Last") + 1, "lots");
    // The entry index points at the name and the size follows it, so the line above overwrites the
    // size of Last. As Last is selected, the sum reads it too and fails as well.
    EXPECT_THROW(ComponentSize("Last"), rtl::EConvertError);
    EXPECT_THROW(SpaceRequired(), rtl::EConvertError);
}

TEST_F(FeaturesTest, ChoiceAndVisibilityListsAndTheirAncestors) {
    Run(DefineComponentStatement, {"App", "TRUE", ""});
    // App\Help itself is not defined; the ancestor checks below work on the path text and do not
    // need it.
    Run(DefineComponentStatement, {"App\\Help\\Pages", "TRUE", ""});
    Run(SetComponentChoiceStatement, {"App", "FALSE"});
    Run(SetComponentChoiceStatement, {"App", "FALSE"});
    Run(SetComponentChoiceStatement, {"Undefined", "FALSE"});
    // The list names the features the user may not choose. FALSE adds a name once, TRUE removes it
    // without regard to case.
    EXPECT_EQ(Items(ComponentTable().ChoiceList), (std::vector<std::string>{"App"}));
    EXPECT_TRUE(IsComponentOrAncestorChoice("App\\Help\\Pages"));
    Run(SetComponentChoiceStatement, {"app", "TRUE"});
    EXPECT_EQ(ComponentTable().ChoiceList.Count(), 0);
    Run(SetComponentVisibilityStatement, {"App\\Help\\Pages", "FALSE"});
    EXPECT_TRUE(IsComponentHidden("App\\Help\\Pages"));
    // Hiding works downwards: a hidden child leaves its parent visible.
    EXPECT_FALSE(IsComponentOrAncestorHidden("App"));
    Run(SetComponentVisibilityStatement, {"App", "FALSE"});
    // The trailing backslash does not keep App from being found as the ancestor.
    EXPECT_TRUE(IsComponentOrAncestorHidden("App\\Help\\"));
    Run(SetComponentVisibilityStatement, {"APP", "TRUE"});
    Run(SetComponentVisibilityStatement, {"App\\Help\\Pages", "TRUE"});
    EXPECT_EQ(ComponentTable().Hidden.Count(), 0);
    // Clearing keeps the sizes.
    ClearComponents();
    EXPECT_EQ(ComponentTable().Names.Count(), 0);
    // Two features with a name and a size each.
    EXPECT_EQ(ComponentTable().Sizes.Count(), 4);
}

}  // namespace
