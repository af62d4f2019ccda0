// The keyboard focus is shown on Qt offscreen: after Tab a focused button looks focused (its
// focus frame), and it looks as before once the focus has moved on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>

#include "OffscreenQt.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace {

const char* kPage = R"(object Page: TPoolTemplate
  Caption = 'Focus shown'
  ClientWidth = 300
  ClientHeight = 100
  object Field: TEdit
    Left = 10
    Top = 10
    Width = 200
    Height = 21
    TabOrder = 0
  end
  object Back: TButton
    Left = 50
    Top = 60
    Width = 75
    Height = 25
    Caption = 'Back'
    TabOrder = 1
  end
  object Next: TButton
    Left = 140
    Top = 60
    Width = 75
    Height = 25
    Caption = 'Next'
    TabOrder = 2
  end
end
)";

using FocusShown = vcl::test::OffscreenQt;

TEST_F(FocusShown, TabShowsTheFocusOnAButton) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, vcl::ParseFormText(kPage));
    vcl::Ui().ShowForm(form);
    form.SetFocus();
    vcl::Ui().ProcessEvents(0);
    QPushButton* back = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Focus shown")
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == "Back") back = b;
    ASSERT_NE(back, nullptr);
    const QImage before = back->grab().toImage();
    vcl::Ui().SetActions(vcl::ParseInputScript("key Field {Tab}\n"));
    ASSERT_TRUE(vcl::Ui().PerformNextAction(form));
    ASSERT_EQ(form.ActiveControl, form.FindComponent("Back"));
    EXPECT_TRUE(back->hasFocus());
    const QImage focused = back->grab().toImage();
    EXPECT_NE(focused, before) << "the focused button looks as it did unfocused";
    vcl::Ui().SetActions(vcl::ParseInputScript("key Back {Tab}\n"));
    ASSERT_TRUE(vcl::Ui().PerformNextAction(form));
    ASSERT_EQ(form.ActiveControl, form.FindComponent("Next"));
    EXPECT_EQ(back->grab().toImage(), before) << "the focus frame stays after the focus left";
    vcl::Ui().HideForm(form);
}

// A page that comes up with the focus on a button (a summary's Back): the button shows its
// focus and the default button's look, for Return presses it; the page's default button
// takes the look back once the focus is on an edit.
TEST_F(FocusShown, APageComingUpOnAButtonShowsItsFocusAndItsDefault) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    vcl::TForm form("TPoolTemplate");
    vcl::LoadFormObjects(form, vcl::ParseFormText(R"(object Page: TPoolTemplate
  Caption = 'Summary'
  ClientWidth = 300
  ClientHeight = 100
  object Back: TButton
    Left = 50
    Top = 60
    Width = 75
    Height = 25
    Caption = 'Back'
    TabOrder = 0
  end
  object Install: TButton
    Left = 140
    Top = 60
    Width = 75
    Height = 25
    Caption = 'Install'
    Default = True
    TabOrder = 1
  end
  object Field: TEdit
    Left = 10
    Top = 10
    Width = 200
    Height = 21
    TabOrder = 2
  end
end
)"));
    vcl::Ui().ShowForm(form);
    form.SetFocus();
    vcl::Ui().ProcessEvents(0);
    ASSERT_EQ(form.ActiveControl, form.FindComponent("Back"));
    QPushButton *back = nullptr, *install = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Summary")
            for (QPushButton* b : w->findChildren<QPushButton*>()) (b->text() == "Back" ? back : install) = b;
    ASSERT_TRUE(back && install);
    EXPECT_TRUE(back->isDefault());
    EXPECT_FALSE(install->isDefault());
    const QImage shown = back->grab().toImage();
    vcl::Ui().SetActions(vcl::ParseInputScript("key Back {Tab}{Tab}\n"));
    ASSERT_TRUE(vcl::Ui().PerformNextAction(form));
    ASSERT_EQ(form.ActiveControl, form.FindComponent("Field"));
    EXPECT_FALSE(back->isDefault());
    EXPECT_TRUE(install->isDefault());
    EXPECT_NE(back->grab().toImage(), shown) << "the button that came up focused showed no focus";
    vcl::Ui().HideForm(form);
}

}  // namespace
