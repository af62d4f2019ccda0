// A tree whose nodes nest deeper than the view is wide, on Qt offscreen: the view gets a
// horizontal scroll bar and its far end shows the whole of the deepest node; a shallow tree
// gets no bar.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "OffscreenQt.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"
#include "vcl/TreeNodes.h"

namespace {

// Fills a tree in code as one chain of nodes, each a level deeper than the one before, and checks
// what the Qt tree widget makes of it. Both tests load the same page text, put the node texts in
// Items and a comma-separated list of levels in Unmodelled, then show the form and process events
// before they look up the widget by its window's title. One test compares a shallow and a deep
// chain through the scroll bar, the other moves the selection by key. Each hides its form at the
// end, so a later search by title finds no old window.
const char* kPage = R"(object Page: TPoolTemplate
  Caption = 'Deep tree'
  ClientWidth = 300
  ClientHeight = 200
  object Tree: TTreeView
    Left = 10
    Top = 10
    Width = 250
    Height = 150
    TabOrder = 0
  end
end
)";

using DeepTree = vcl::test::OffscreenQt;

TEST_F(DeepTree, TheHorizontalBarReachesTheDeepestNode) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    const QString last = "The deepest feature of all";
    for (int depth : {3, 400}) {
        vcl::TForm form("TPoolTemplate");
        vcl::LoadFormObjects(form, vcl::ParseFormText(kPage));
        vcl::TControl& c = *form.FindComponent("Tree")->AsControl();
        std::string levels;
        for (int i = 0; i < depth; ++i) {
            // Entry i of Items pairs with entry i of the levels. Depth 3 gives "Level 0", "Level
            // 1" and the long text, with levels "0,1,2".
            c.Items.push_back(i + 1 < depth ? "Level " + std::to_string(i) : last.toStdString());
            levels += (i ? "," : "") + std::to_string(i);
        }
        c.Unmodelled[vcl::kTreeNodeLevels] = levels;
        vcl::Ui().ShowForm(form);
        vcl::Ui().ProcessEvents(0);
        QTreeWidget* tree = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Deep tree") tree = w->findChild<QTreeWidget*>();
        ASSERT_NE(tree, nullptr) << depth;
        QTreeWidgetItem* deepest = nullptr;
        // The iterator visits a parent before its children, so in a single chain the last item
        // visited is the deepest.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) deepest = *it;
        ASSERT_TRUE(deepest && deepest->text(0) == last) << depth;
        QScrollBar* bar = tree->horizontalScrollBar();
        const int textWidth = QFontMetrics(tree->font()).horizontalAdvance(last);
        // The item's rectangle covers its cell, not just its text, so the text's right end is
        // worked out from the left edge plus the measured width. Each call reads the rectangle
        // anew, because scrolling moves it.
        const auto textRight = [&] { return tree->visualItemRect(deepest).left() + textWidth; };
        if (depth == 3) {
            EXPECT_FALSE(bar->isVisible()) << "a shallow tree fits its view";
            EXPECT_LE(textRight(), tree->viewport()->width());
        } else {
            EXPECT_GT(textRight(), tree->viewport()->width()) << "the node starts right of the view";
            ASSERT_TRUE(bar->isVisible()) << "no horizontal scroll bar on a tree " << depth << " levels deep";
            bar->setValue(bar->maximum());
            vcl::Ui().ProcessEvents(0);
            const QRect row = tree->visualItemRect(deepest);
            // With the bar at its end, the start of the row must not have gone past the left edge
            // either.
            EXPECT_GE(row.left(), 0);
            EXPECT_LE(textRight(), tree->viewport()->width())
                << "the bar's end shows the node's text: it ends at " << textRight() << ", the view is "
                << tree->viewport()->width() << " wide, the bar's maximum is " << bar->maximum();
        }
        vcl::Ui().HideForm(form);
    }
}

TEST_F(DeepTree, EndSelectsTheDeepestNodeAndShowsIt) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, vcl::ParseFormText(kPage));
    vcl::TControl& c = *form.FindComponent("Tree")->AsControl();
    std::string levels;
    // Levels run from 0 to 999, so the last node's index is 999, the value ItemIndex is checked
    // against below.
    for (int i = 0; i < 1000; ++i) {
        c.Items.push_back("Level " + std::to_string(i));
        levels += (i ? "," : "") + std::to_string(i);
    }
    c.Unmodelled[vcl::kTreeNodeLevels] = levels;
    vcl::Ui().ShowForm(form);
    vcl::Ui().ProcessEvents(0);
    QTreeWidget* tree = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Deep tree") tree = w->findChild<QTreeWidget*>();
    ASSERT_NE(tree, nullptr);
    vcl::Ui().SetActions(vcl::ParseInputScript("key Tree {End}\n"));
    // The script holds one key line, so a single action performs it; the events after it run
    // before model and widget are compared.
    ASSERT_TRUE(vcl::Ui().PerformNextAction(form));
    vcl::Ui().ProcessEvents(0);
    EXPECT_EQ(c.GetInt("ItemIndex"), 999);
    QTreeWidgetItem* deepest = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) deepest = *it;
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(tree->currentItem(), deepest);
    // The selected row is in the view, its text where the view shows it.
    const QRect row = tree->visualItemRect(deepest);
    EXPECT_TRUE(tree->viewport()->rect().intersects(row)) << "row at " << row.x() << "," << row.y();
    vcl::Ui().HideForm(form);
}

}  // namespace
