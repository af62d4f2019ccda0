// The Qt back end on a real X display (an Xvfb server of the test's own, without window
// manager or notification area), driven by real mouse and key events: the keyboard focus
// walks the tab order and follows the form's own focus moves, the screen is the display's,
// and no notification area is claimed where there is none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <string>

#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"
#include "vcl/testing.h"

// (The leak checker's suppressions for Qt's own caches are in QtBackend_test.cpp.)

namespace {

const char* kForm = R"(object Page: TForm
  Caption = 'Keys'
  ClientWidth = 320
  ClientHeight = 200
  object First: TEdit
    Left = 10
    Top = 10
    Width = 120
    Height = 21
    TabOrder = 0
  end
  object Serial: TMaskEdit
    Left = 10
    Top = 40
    Width = 120
    Height = 21
    EditMask = '!99999-99999;1;_'
    TabOrder = 1
    OnKeyUp = SerialKeyUp
  end
  object Box: TPanel
    Left = 10
    Top = 80
    Width = 300
    Height = 60
    TabOrder = 2
    object Person: TEdit
      Left = 10
      Top = 10
      Width = 120
      Height = 21
      TabOrder = 0
    end
    object Ok: TButton
      Left = 150
      Top = 10
      Width = 75
      Height = 25
      Caption = 'OK'
      TabOrder = 1
    end
  end
end
)";

// The form's controls and a handler that moves the focus on, as a wizard page's serial field
// does once its caret has passed the last position.
struct TKeysForm {
    vcl::TForm form{"TForm"};
    TKeysForm() {
        form.PublishHandler("SerialKeyUp", [this](vcl::TComponent& s) {
            if (s.AsControl()->SelLength == 0) vcl::TUiBackend::EnterControl(Control("Person"));
        });
        vcl::LoadFormObjects(form, vcl::ParseFormText(kForm));
        form.SetInt("Left", 100);
        form.SetInt("Top", 100);
    }
    vcl::TControl& Control(const char* name) { return *form.FindComponent(name)->AsControl(); }
    // The control's place in the form's client area.
    static QPoint At(vcl::TControl& c) {
        QPoint p;
        for (vcl::TControl* at = &c; at && at->Parent(); at = at->Parent()) p += QPoint(at->GetInt("Left"), at->GetInt("Top"));
        return p;
    }
    // Where the window system's keyboard focus is: the focused widget's place in the form.
    static QPoint FocusAt() {
        QWidget* w = QApplication::focusWidget();
        return w ? w->mapTo(w->window(), QPoint(0, 0)) : QPoint(-1, -1);
    }
    bool Focused(const char* name) {
        return form.ActiveControl == &Control(name) && FocusAt() == At(Control(name));
    }
};

class RealDisplay : public ::testing::Test {
protected:
    void TearDown() override {
        vcl::SetUi(nullptr);
        ::unsetenv("TARVEX_UI");
    }
    // The Qt back end on the display; false (the case skipped) where none starts.
    bool Start(vcl::test::XvfbDisplay& display) {
        if (!display.Started()) {
            problem_ = "no X server for this test: " + display.Problem();
            return false;
        }
        ::setenv("TARVEX_UI", "qt", 1);
        ::unsetenv("TARVEX_UI_SCRIPT");
        vcl::ChooseUi(false);
        if (vcl::Ui().Name() != "qt") {
            problem_ = "the Qt back end does not open the display " + display.Name();
            return false;
        }
        return true;
    }
    static bool Until(const std::function<bool()>& done) {
        return vcl::test::StepUntil(done, [] { vcl::Ui().ProcessEvents(20); });
    }
    std::string problem_;
};

TEST_F(RealDisplay, TabWalksTheTabOrderAndTheFocusFollowsTheForm) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display;
    if (!Start(display)) GTEST_SKIP() << problem_;
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(vcl::Ui().UserCanAct());
    TKeysForm f;
    vcl::Ui().ShowForm(f.form);
    f.form.SetFocus();  // the first tab stop
    EXPECT_EQ(f.form.ActiveControl, &f.Control("First"));
    ASSERT_TRUE(Until([] { return QApplication::activeWindow() != nullptr; })) << "the window never became active";
    ASSERT_TRUE(Until([&] { return f.Focused("First"); }));

    const auto point = [&](const char* name) {
        const QPoint p = QPoint(100, 100) + TKeysForm::At(f.Control(name)) + QPoint(30, 10);
        return std::vector<std::string>{"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"};
    };
    // A click into the serial field, Tab, then typing: the text lands in the next field in
    // tab order, inside the panel.
    ASSERT_TRUE(display.Xdotool(point("Serial")));
    ASSERT_TRUE(Until([&] { return f.Focused("Serial"); }));
    ASSERT_TRUE(display.Xdotool({"key", "Tab"}));
    ASSERT_TRUE(Until([&] { return f.Focused("Person"); }));
    ASSERT_TRUE(display.Xdotool({"type", "qz"}));
    ASSERT_TRUE(Until([&] { return f.Control("Person").Get("Text") == "qz"; }));
    EXPECT_EQ(f.Control("Serial").Get("Text"), "");

    struct Step {
        const char* key;
        const char* focused;
    } walk[] = {
        {"Tab", "Ok"}, {"Tab", "First"},  // past the last stop the walk starts again
        {"shift+Tab", "Ok"}, {"shift+Tab", "Person"}, {"shift+Tab", "Serial"},
    };
    for (const auto& s : walk) {
        ASSERT_TRUE(display.Xdotool({"key", s.key}));
        ASSERT_TRUE(Until([&] { return f.Focused(s.focused); })) << s.key << " to " << s.focused;
    }
    // Entered by the keyboard, the serial field shows its mask with the whole text selected.
    auto* serial = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->text().toStdString(), "_____-_____");

    // A whole serial typed: the field's own handler moves the focus, the caret goes with it
    // (the field entered with its text selected) and what is typed next replaces that text.
    ASSERT_TRUE(display.Xdotool({"type", "1234567890"}));
    ASSERT_TRUE(Until([&] { return f.Focused("Person"); }));
    EXPECT_EQ(f.Control("Serial").Get("Text"), "12345-67890");
    EXPECT_EQ(serial->text().toStdString(), "12345-67890");
    ASSERT_TRUE(display.Xdotool({"type", "x"}));
    ASSERT_TRUE(Until([&] { return f.Control("Person").Get("Text") == "x"; }));
    EXPECT_EQ(f.Control("Serial").Get("Text"), "12345-67890");
    vcl::Ui().HideForm(f.form);
}

TEST_F(RealDisplay, TheScreenIsTheDisplaysAndNoNotificationAreaIsClaimed) {
    TVX_RUN_ALONE();
    vcl::test::XvfbDisplay display(800, 600);
    if (!Start(display)) GTEST_SKIP() << problem_;
    const vcl::TUiBackend::TScreenArea area = vcl::Ui().ScreenArea();
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.top, 0);
    EXPECT_EQ(area.width, 800);
    EXPECT_EQ(area.height, 600);
    // A bare X server has no notification area.
    EXPECT_FALSE(vcl::Ui().TrayAvailable());
}

}  // namespace
