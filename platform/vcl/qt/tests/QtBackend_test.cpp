// The Qt back end offscreen: a form becomes a window whose picture has the client size and
// the form's colours, and one input script gives the same events as on the headless back end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <algorithm>
#include <thread>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "machine/machine.h"
#include "machine/testing.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"
#include "win32/msgbox.h"

namespace fs = std::filesystem;

// Qt keeps caches of its own (fonts, plugins, its X connection) for the whole process; they
// are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libQt6XcbQpa\nleak:libxcb\nleak:libX11\n"
           "leak:libfontconfig\nleak:libdbus\n";
}

namespace {

const char* kForm = R"(object Welcome: TPoolTemplate
  Caption = 'Welcome'
  ClientWidth = 320
  ClientHeight = 200
  object Mark: TPanel
    Left = 10
    Top = 10
    Width = 60
    Height = 40
    BevelOuter = bvNone
    Color = clRed
    ParentColor = False
  end
  object NameEdit: TEdit
    Left = 10
    Top = 60
    Width = 200
    Height = 21
    OnChange = Edit1Change
  end
  object Agree: TRzCheckBox
    Left = 10
    Top = 90
    Width = 200
    Height = 17
    Caption = 'I agree'
    OnClick = CheckBox1Click
  end
  object Notes: TMemo
    Left = 10
    Top = 110
    Width = 200
    Height = 40
    ScrollBars = ssVertical
    OnChange = Memo1Change
  end
  object Buttons: TPanel
    Left = 0
    Top = 160
    Width = 320
    Height = 40
    Align = alBottom
    object Next: TButton
      Left = 230
      Top = 8
      Width = 75
      Height = 25
      Caption = '&Next >'
      Enabled = False
      OnClick = Button1Click
    end
  end
end
)";

// A loaded form whose handlers write what happens to a log: the events the engine would see.
struct TLoggedForm {
    vcl::TForm form{"TPoolTemplate"};
    std::vector<std::string> log;

    TLoggedForm() {
        form.PublishHandler("Edit1Change", [this](vcl::TComponent& s) { log.push_back("change " + s.Get("Text")); });
        form.PublishHandler("Memo1Change", [this](vcl::TComponent& s) {
            log.push_back("memo " + s.AsControl()->LinesText());
        });
        form.PublishHandler("CheckBox1Click", [this](vcl::TComponent& s) {
            log.push_back("check " + s.Get("Checked"));
            form.FindComponent("Next")->Set("Enabled", s.Get("Checked"));
        });
        form.PublishHandler("Button1Click", [this](vcl::TComponent& s) {
            log.push_back("click " + s.Name());
            log.push_back("box " + std::to_string(vcl::Ui().MessageBox(form.Handle(), "Sure?", "Setup", MB_YESNO)));
        });
        vcl::LoadFormObjects(form, vcl::ParseFormText(kForm));
        form.Set("Hint", "Welcome.dfm");
    }
};

class QtBackend : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tvx-qt-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TARVEX_UI_SHOTS", (dir_ / "shots").c_str(), 1);
        ::setenv("TARVEX_UI_SCRIPT", (dir_ / "input.txt").c_str(), 1);
    }
    void TearDown() override {
        vcl::SetUi(nullptr);
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SHOTS", "TARVEX_UI_SCRIPT"}) ::unsetenv(v);
        tvx::win32::clear_message_boxes();
        fs::remove_all(dir_);
    }
    // Chooses the back end with the input script; its name.
    std::string Choose(const char* ui, const std::string& script) {
        std::ofstream(dir_ / "input.txt") << script;
        ::setenv("TARVEX_UI", ui, 1);
        vcl::ChooseUi(false);
        return vcl::Ui().Name();
    }
    // Shows the form and performs every scripted action on it; the events logged.
    static std::vector<std::string> Drive(TLoggedForm& f) {
        vcl::Ui().ShowForm(f.form);
        while (vcl::Ui().PerformNextAction(f.form)) {
        }
        vcl::Ui().HideForm(f.form);
        return f.log;
    }
    fs::path dir_;
};

TEST_F(QtBackend, ScriptGivesTheSameEventsAsHeadless) {
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"ticked", "type NameEdit Jane Doe\nclick Next\nclick Agree\nclick Next\nanswer No\n"},
        {"retyped and unticked", "type NameEdit x\ntype NameEdit \nclick Agree\nclick Agree\nclick Next\n"},
        {"memo and unknown", "type Notes two words\nscroll Notes end\nclick Nowhere\ntype Agree text\n"},
        {"default answer", "click Agree\nclick Next\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Choose("headless", c.script), "headless");
        TLoggedForm headless;
        const auto expected = Drive(headless);
        ASSERT_EQ(Choose("qt", c.script), "qt") << c.name;
        TLoggedForm qt;
        EXPECT_EQ(Drive(qt), expected) << c.name;
        EXPECT_EQ(qt.form.FindComponent("NameEdit")->Get("Text"), headless.form.FindComponent("NameEdit")->Get("Text"));
        EXPECT_EQ(qt.form.FindComponent("Agree")->Get("Checked"), headless.form.FindComponent("Agree")->Get("Checked"));
        EXPECT_FALSE(expected.empty()) << c.name;
    }
}

TEST_F(QtBackend, ShownDialogsAreSavedInOrderAtTheirClientSize) {
    ASSERT_EQ(Choose("qt", ""), "qt");
    TLoggedForm f;
    vcl::Ui().SaveShot(f.form, "Welcome");  // not shown: no picture
    vcl::Ui().ShowForm(f.form);
    vcl::Ui().SaveShot(f.form, "Welcome");
    vcl::Ui().HideForm(f.form);
    f.form.FindComponent("Mark")->Set("Color", "clBlue");
    vcl::Ui().ShowForm(f.form);
    vcl::Ui().SaveShot(f.form, "Welcome");
    vcl::Ui().HideForm(f.form);

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "shots")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"01-Welcome.png", "02-Welcome.png"}));
    struct Shot {
        const char* file;
        QColor mark;
    } shots[] = {{"01-Welcome.png", QColor(255, 0, 0)}, {"02-Welcome.png", QColor(0, 0, 255)}};
    for (const auto& s : shots) {
        const QImage image((dir_ / "shots" / s.file).c_str());
        ASSERT_FALSE(image.isNull()) << s.file;
        EXPECT_EQ(image.width(), 320);
        EXPECT_EQ(image.height(), 200);
        // Pixels no font touches: the middle of the coloured panel, and the form's face.
        EXPECT_EQ(image.pixelColor(40, 30), s.mark) << s.file;
        EXPECT_EQ(image.pixelColor(300, 40), QColor(0xF0, 0xF0, 0xF0)) << s.file;
    }
}

TEST_F(QtBackend, EngineMessageBoxesGoThroughTheBackEnd) {
    ASSERT_EQ(Choose("qt", "answer No\nanswer Retry\n"), "qt");
    // The script answers boxes of the thread that chose the back end, in order; then each
    // box takes its default button (no user can act offscreen).
    EXPECT_EQ(MessageBoxA(nullptr, "Continue?", "Setup", MB_YESNO), IDNO);
    int fromWorker = 0;
    std::thread([&] { fromWorker = MessageBoxA(nullptr, "Worker", "Setup", MB_RETRYCANCEL | MB_DEFBUTTON2); }).join();
    EXPECT_EQ(fromWorker, IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "Again?", "Setup", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "Done", "Setup", MB_OK), IDOK);
    EXPECT_EQ(tvx::win32::shown_message_boxes().size(), 4u);
}

// Text in the machine's code page on the widgets: shown as the characters it stands for, and
// what is typed (a UTF-8 script line, or a user's key) back in the code page.
class QtCodePage : public QtBackend {
protected:
    machine::test::ScopedMachine machine_;
};

TEST_F(QtCodePage, TextsShowAndTypeThroughTheCodePage) {
    const char* kTextForm = R"(object Page: TPoolTemplate
  ClientWidth = 320
  ClientHeight = 200
  object Title: TLabel
    Left = 10
    Top = 10
    Width = 200
    Height = 13
  end
  object Licence: TMemo
    Left = 10
    Top = 30
    Width = 200
    Height = 40
  end
  object Choices: TListBox
    Left = 10
    Top = 80
    Width = 200
    Height = 40
  end
  object TargetEdit: TEdit
    Left = 10
    Top = 130
    Width = 200
    Height = 21
  end
end
)";
    struct Case {
        uint32_t codePage;
        std::string ansi;          // a text in the code page
        std::u16string shown;      // the characters it stands for
        std::string typedUtf8;     // a script's typing
        std::string typedAnsi;     // what the edit holds after it
        std::u16string typedShown;  // and shows
    } cases[] = {
        {1252, "Caf\xE9 M\xFCller \x80", u"Caf\u00E9 M\u00FCller \u20AC", "C:\\M\xC3\xBCller Tool", "C:\\M\xFCller Tool",
         u"C:\\M\u00FCller Tool"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \x88", u"\u041F\u0440\u0438\u0432\u0435\u0442 \u20AC",
         "C:\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3", "C:\\\xCF\xF0\xEE\xE3",
         u"C:\\\u041F\u0440\u043E\u0433"},
        // A character the code page cannot hold is typed as "?".
        {1251, "\xE9", u"\u0439", "M\xC3\xBCller", "M?ller", u"M?ller"},
    };
    for (const auto& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = c.codePage; });
        ASSERT_EQ(Choose("qt", "type TargetEdit " + c.typedUtf8 + "\n"), "qt");
        vcl::TForm form("TPoolTemplate");
        vcl::LoadFormObjects(form, vcl::ParseFormText(kTextForm));
        form.Set("Caption", c.ansi);
        form.FindComponent("Title")->Set("Caption", c.ansi);
        form.FindComponent("Licence")->AsControl()->SetLinesText(c.ansi);
        form.FindComponent("Choices")->AsControl()->Items = {c.ansi};
        vcl::Ui().ShowForm(form);
        const QString shown = QString::fromStdU16String(c.shown);
        QWidget* top = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<QPlainTextEdit*>()) top = w;
        ASSERT_NE(top, nullptr) << c.codePage;
        EXPECT_EQ(top->windowTitle(), shown) << c.codePage;
        ASSERT_NE(top->findChild<QLabel*>(), nullptr);
        EXPECT_EQ(top->findChild<QLabel*>()->text(), shown) << c.codePage;
        EXPECT_EQ(top->findChild<QPlainTextEdit*>()->toPlainText(), shown) << c.codePage;
        ASSERT_NE(top->findChild<QListWidget*>(), nullptr);
        ASSERT_EQ(top->findChild<QListWidget*>()->count(), 1);
        EXPECT_EQ(top->findChild<QListWidget*>()->item(0)->text(), shown) << c.codePage;
        while (vcl::Ui().PerformNextAction(form)) {
        }
        EXPECT_EQ(form.FindComponent("TargetEdit")->Get("Text"), c.typedAnsi) << c.codePage;
        EXPECT_EQ(top->findChild<QLineEdit*>()->text(), QString::fromStdU16String(c.typedShown)) << c.codePage;
        vcl::Ui().HideForm(form);
    }
}

}  // namespace
