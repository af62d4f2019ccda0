// The feature model on dialog controls: the feature tree, the feature check list and the
// check list read back into the selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/FeatureTree.h"
#include "install/ComponentTable.h"
#include "vcl/Components.h"

using namespace tarvex;

namespace {

using TTexts = std::vector<std::string>;

// Defines the features in order with their selection texts as given.
void Define(std::initializer_list<std::pair<const char*, const char*>> features) {
    for (const auto& [name, selected] : features) {
        DefineComponent(name, "", true);
        ComponentTable().Selected.Put(ComponentIndex(name), selected);
    }
}

class FeatureControls : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        ClearComponents();
        ComponentTable().Sizes.Clear();
    }
    vcl::TForm form_{"TPoolTemplate"};
};

struct TNodeRow {
    std::string path;
    int32_t data, image;
    bool operator==(const TNodeRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TNodeRow& r) {
    return out << r.path << " data " << r.data << " image " << r.image;
}

void Collect(const TFeatureNode& node, const std::string& above, std::vector<TNodeRow>& rows) {
    for (const auto& child : node.Children) {
        const std::string path = above.empty() ? child->Text : above + "\\" + child->Text;
        EXPECT_EQ(child->ImageIndex, child->SelectedIndex) << path;
        rows.push_back({path, child->Data, child->ImageIndex});
        Collect(*child, path, rows);
    }
}

TEST_F(FeatureControls, TreeHasANodePerLevelAndTopLevelNamesAmongTopLevelNodes) {
    Define({{kPredefinedComponent, "TRUE"},
            {"App", "TRUE"},
            {"App\\Help", "FALSE"},
            {"App\\Help\\Deep", "true"},  // not "TRUE" exactly: shown as not selected
            {"B\\C", "TRUE"},
            {"C", "FALSE"},  // its own top-level node, not the node of B\C
            {"Hidden", "TRUE"},
            {"Hidden\\Sub", "TRUE"},
            {"Gone", "TRUE"},
            {"app\\docs", "TRUE"},  // levels compare without case
            {"Lone\\Leaf", "TRUE"}});
    ComponentTable().Hidden.Add("Hidden");
    ComponentTable().Deleted.Add("Gone");
    auto* tree = form_.CreateComponent("TTreeView", nullptr)->AsControl();
    tree->Items = {"stale", "nodes"};

    FillComponentTree(*tree);

    EXPECT_EQ(tree->Items, (TTexts{"App", "Help", "Deep", "docs", "B", "C", "C", "Lone", "Leaf"}));
    std::vector<TNodeRow> rows;
    Collect(*ReadTreeViewNodes(*tree), "", rows);
    EXPECT_EQ(rows, (std::vector<TNodeRow>{{"App", 2, 1},
                                           {"App\\Help", 3, 0},
                                           {"App\\Help\\Deep", 4, 0},
                                           {"App\\docs", 10, 1},
                                           {"B", 0, 0},
                                           {"B\\C", 5, 1},
                                           {"C", 6, 0},
                                           {"Lone", 0, 0},
                                           {"Lone\\Leaf", 11, 1}}));
    // The selected node's path, as the tree's change handler reports it.
    const TTexts paths = {"App", "App\\Help", "App\\Help\\Deep", "App\\docs", "B", "B\\C", "C", "Lone", "Lone\\Leaf"};
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(TreeViewNodePath(*tree, static_cast<int32_t>(i)), paths[i]);
    EXPECT_EQ(TreeViewNodePath(*tree, 9), "");
    EXPECT_EQ(TreeViewNodePath(*tree, -1), "");

    // Nothing to show: no nodes.
    Clear();
    FillComponentTree(*tree);
    EXPECT_TRUE(tree->Items.empty());
}

TEST_F(FeatureControls, TreeViewWithoutStoredLevelsIsFlat) {
    auto* tree = form_.CreateComponent("TTreeView", nullptr)->AsControl();
    tree->Items = {"One", "Two"};
    EXPECT_EQ(TreeViewNodePath(*tree, 1), "Two");
    EXPECT_EQ(ReadTreeViewNodes(*tree)->Children.size(), 2u);
    // Stored levels that skip a level hang the node under the one before it.
    tree->Unmodelled["$NodeLevels"] = "0,3";
    const auto root = ReadTreeViewNodes(*tree);
    ASSERT_EQ(root->Children.size(), 1u);
    EXPECT_EQ(root->Children[0]->Children.size(), 1u);
}

TEST_F(FeatureControls, CheckListShowsShownTopLevelFeatures) {
    Define({{kPredefinedComponent, "TRUE"},
            {"App", "TRUE"},
            {"App\\Sub", "TRUE"},
            {"Docs", "FALSE"},
            {"Gone", "TRUE"},
            {"Hidden", "TRUE"},
            {"Odd", "-1"}});  // reads true, but only "TRUE" checks
    ComponentTable().Deleted.Add("Gone");
    ComponentTable().Hidden.Add("hidden");
    auto* box = form_.CreateComponent("TCheckListBox", nullptr)->AsControl();
    box->Items = {"stale"};
    box->Checked = {true};
    FillComponentCheckList(*box);
    EXPECT_EQ(box->Items, (TTexts{"App", "Docs", "Odd"}));
    EXPECT_EQ(box->Checked, (std::vector<bool>{true, false, false}));
}

TEST_F(FeatureControls, CheckListGovernsTheFeatureAndTheFeaturesBelowIt) {
    Define({{"App", "TRUE"},
            {"App\\Sub", "TRUE"},
            {"App\\Sub\\Deep", "TRUE"},
            {"Application", "TRUE"},  // only named like App
            {"Fixed", "FALSE"},
            {"Fixed\\Below", "FALSE"},
            {"Free", "FALSE"},
            {"Free\\Locked", "FALSE"}});
    ComponentTable().ChoiceList.Add("fixed");
    ComponentTable().ChoiceList.Add("Free\\Locked");
    auto* box = form_.CreateComponent("TCheckListBox", nullptr)->AsControl();
    FillComponentCheckList(*box);
    ASSERT_EQ(box->Items, (TTexts{"App", "Application", "Fixed", "Free"}));

    box->Checked = {false, true, true, true};  // the user's clicks
    ReadComponentCheckList(*box);
    const TTexts selected = {"FALSE", "FALSE", "FALSE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE"};
    for (size_t i = 0; i < selected.size(); ++i)
        EXPECT_EQ(ComponentTable().Selected[static_cast<int32_t>(i)], selected[i]) << ComponentTable().Names[i];
    // A feature the user may not choose kept its state; its check shows it again.
    EXPECT_EQ(box->Checked, (std::vector<bool>{false, true, false, true}));
}

}  // namespace
