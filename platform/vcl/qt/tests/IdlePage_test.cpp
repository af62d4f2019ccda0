// A page that waits for its user on Qt offscreen: the loop turns of the wait find nothing to
// do and take next to no processor time (a loose guard, far above what an idle page needs).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OffscreenQt.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace {

const char* kPage = R"(object Welcome: TPoolTemplate
  Caption = 'Welcome'
  ClientWidth = 497
  ClientHeight = 360
  Color = clWhite
  Font.Name = 'Tahoma'
  Font.Height = -11
  object Title: TLabel
    Left = 24
    Top = 16
    Width = 450
    Height = 24
    Caption = 'Welcome'
    Font.Height = -16
    Font.Style = [fsBold]
  end
  object Target: TEdit
    Left = 24
    Top = 60
    Width = 300
    Height = 21
    Text = 'C:\Program Files\Example'
    TabOrder = 0
  end
  object Notes: TMemo
    Left = 24
    Top = 90
    Width = 300
    Height = 100
    ReadOnly = True
    ScrollBars = ssVertical
  end
  object Buttons: TPanel
    Left = 0
    Top = 312
    Width = 497
    Height = 48
    Align = alBottom
    BevelOuter = bvNone
    object Next: TButton
      Left = 320
      Top = 12
      Width = 75
      Height = 25
      Caption = 'Next >'
      Default = True
      TabOrder = 1
    end
  end
end
)";

// One control of each kind the pages use, each alone in its own block of the page below
// (Left and Top are filled in); a control that makes work for the loop at every turn (its
// widget laid out or repainted anew each time the page is synced) keeps the page awake.
struct Kind {
    const char* cls;
    const char* body;
};
const Kind kKinds[] = {
    {"TLabel", "Caption = 'A label'\n"},
    {"TStaticText", "Caption = 'A static text'\nWidth = 100\n"},
    {"TEdit", "Text = 'text'\n"},
    {"TMaskEdit", "EditMask = '00000-00000;1;_'\n"},
    {"TMemo", "ScrollBars = ssVertical\n"},
    {"TButton", "Caption = 'Button'\n"},
    {"TSpeedButton", "Caption = 'S'\n"},
    {"TRzCheckBox", "Caption = 'Check'\nChecked = True\n"},
    {"TRzRadioButton", "Caption = 'Radio'\n"},
    {"TListBox", "Items.Strings = (\n'one'\n'two')\nItemIndex = 1\n"},
    {"TCheckListBox", "Items.Strings = (\n'one'\n'two')\n"},
    {"TComboBox", "Items.Strings = (\n'one'\n'two')\nText = 'one'\n"},
    {"TComboBox", "Style = csDropDownList\nItems.Strings = (\n'one'\n'two')\nItemIndex = 0\n"},
    // A definition whose chosen item's text is not the box's text.
    {"TComboBox", "Items.Strings = (\n'one'\n'two')\nItemIndex = 1\nText = 'custom'\n"},
    {"TDriveComboBox", ""},
    {"TFilterComboBox", "Filter = 'Text files (*.txt)|*.txt|All files (*.*)|*.*'\n"},
    {"TPTShellCombo", "Path = 'C:\\'\n"},
    {"TGroupBox", "Caption = 'Group'\nWidth = 100\nHeight = 40\n"},
    {"TPanel", "Caption = 'Panel'\nWidth = 100\nHeight = 40\n"},
    {"TPageControl", "Width = 150\nHeight = 60\nobject Sheet1: TTabSheet\nCaption = 'One'\nend\n"
                     "object Sheet2: TTabSheet\nCaption = 'Two'\nend\n"},
    {"TProgressBar", "Min = 0\nMax = 100\nPosition = 40\n"},
    {"TGauge", "Width = 100\nHeight = 20\nProgress = 40\nShowText = True\n"},
    {"TTrackBar", "Min = 0\nMax = 10\nPosition = 3\nWidth = 150\nHeight = 45\n"},
    {"TUpDown", "Min = 0\nMax = 10\nPosition = 3\n"},
    {"TTreeView", "Width = 100\nHeight = 60\n"},
    {"THTMLViewer", "Width = 100\nHeight = 60\n"},
    {"TImage", "Width = 32\nHeight = 32\n"},
    {"TBevel", "Width = 50\nHeight = 20\n"},
    {"TShape", "Width = 30\nHeight = 20\n"},
    {"TAeroPngButton", "Width = 30\nHeight = 30\n"},
    {"TAeroPngImage", "Width = 32\nHeight = 32\n"},
    {"TGlowLabel", "Caption = 'Glow'\nWidth = 60\nHeight = 16\n"},
    {"TAeroButton", "Caption = 'Aero'\nWidth = 75\nHeight = 25\n"},
};

// A page of the kinds given (all of them when none is).
std::string KindsPage(std::optional<size_t> only = std::nullopt) {
    std::string text = "object Kinds: TPoolTemplate\n  Caption = 'Kinds'\n  ClientWidth = 800\n  ClientHeight = 600\n";
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        if (only && *only != i) continue;
        const int left = 8 + static_cast<int>(i % 5) * 158, top = 8 + static_cast<int>(i / 5) * 96;
        text += std::string("object Control") + std::to_string(i) + ": " + kKinds[i].cls + "\nLeft = " + std::to_string(left) +
                "\nTop = " + std::to_string(top) + "\nTabOrder = " + std::to_string(i) + "\n" + kKinds[i].body + "end\n";
    }
    return text + "end\n";
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class IdlePage : public vcl::test::OffscreenQt {
protected:
    struct Wait {
        int turns;
        double wall, cpu;
        // An idle page wakes only for its timers: a few turns, a few per cent of a core. The
        // guard allows far more (sanitized builds and busy machines are slow); a page that
        // never sleeps takes hundreds of turns.
        bool Slept() const { return turns < 60 && cpu < 0.5 * wall; }
    };
    // The wait of the page shown: turns of at most 100 ms each, for `ms`.
    // (`script`: input script lines a user's keys and clicks stand for, performed once the
    // page is up; the page is measured as they left it.)
    static Wait Measure(const std::string& text, int ms, const std::function<void(vcl::TForm&)>& fill = {},
                        const std::string& script = {}, const std::function<void(vcl::TForm&)>& after = {}) {
        vcl::TForm form("TPoolTemplate");
        vcl::LoadFormObjects(form, vcl::ParseFormText(text));
        if (fill) fill(form);
        vcl::Ui().ShowForm(form);
        form.SetFocus();
        for (int i = 0; i < 5; ++i) vcl::Ui().ProcessEvents(10);  // the page settles
        if (!script.empty()) {
            std::vector<std::string> problems;
            vcl::Ui().SetActions(vcl::ParseInputScript(script, &problems));
            EXPECT_TRUE(problems.empty()) << script;
            while (vcl::Ui().PerformNextAction(form)) vcl::Ui().ProcessEvents(10);
            for (int i = 0; i < 5; ++i) vcl::Ui().ProcessEvents(10);
        }
        const double cpuBefore = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        int turns = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
            vcl::Ui().ProcessEvents(100);
            ++turns;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Wait w{turns, wall, CpuSeconds() - cpuBefore};
        if (after) after(form);
        vcl::Ui().HideForm(form);
        return w;
    }
};

TEST_F(IdlePage, WaitingTakesNextToNoProcessorTime) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    const Wait plain = Measure(kPage, 600, [](vcl::TForm& form) {
        form.FindComponent("Notes")->AsControl()->SetLinesText(std::string(2000, 'x') + "\r\nend");
    });
    EXPECT_TRUE(plain.Slept()) << "a plain page: " << plain.turns << " turns, " << plain.cpu << " s of processor time in "
                               << plain.wall << " s";
}

TEST_F(IdlePage, APageOfEveryControlKindSleeps) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    const Wait all = Measure(KindsPage(), 400);
    if (all.Slept()) return;
    ADD_FAILURE() << "a page of every control kind: " << all.turns << " turns, " << all.cpu << " s of processor time in "
                  << all.wall << " s";
    // Which kinds keep their page awake (measured only when the whole page did not sleep).
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        const Wait one = Measure(KindsPage(i), 300);
        EXPECT_TRUE(one.Slept()) << kKinds[i].cls << " alone: " << one.turns << " turns, " << one.cpu << " s in " << one.wall
                                 << " s";
    }
}

}  // namespace

// Every combo box class in every state a user can leave it in: an item chosen by the keyboard
// and then edited, a text typed that is an item's or none, the text cleared, an item chosen in
// a drop-down list, a drive or a filter chosen. None keeps its page awake.
TEST_F(IdlePage, ComboBoxesInEveryStateAUserLeavesSleep) {
    ASSERT_EQ(vcl::Ui().Name(), "qt");
    const char* editable = "Items.Strings = (\n'one'\n'two'\n'three')\nText = 'one'\n";
    const struct {
        const char* what;
        const char* cls;
        const char* body;
        const char* script;
        const char* text = nullptr;  // the box's text and chosen item afterwards (none: not asked)
        int index = -1;
    } rows[] = {
        {"an item chosen, then edited", "TComboBox", editable, "key Box {Down}{End}x\n", "twox", -1},
        {"an item chosen, then edited to another item's text", "TComboBox", editable, "key Box {Down}{Back}{Back}{Back}one\n"},
        {"a text typed", "TComboBox", editable, "type Box custom\n", "custom", -1},
        {"the text cleared", "TComboBox", editable, "key Box {Ctrl+A}{Back}\n", "", -1},
        {"a definition's index and text apart", "TComboBox",
         "Items.Strings = (\n'one'\n'two')\nItemIndex = 1\nText = 'custom'\n", "", "custom", 1},
        {"a definition's index and text apart, then an item chosen", "TComboBox",
         "Items.Strings = (\n'one'\n'two')\nItemIndex = 1\nText = 'custom'\n", "key Box {Up}\n", "one", 0},
        {"an item of a drop-down list chosen", "TComboBox",
         "Style = csDropDownList\nItems.Strings = (\n'one'\n'two')\nItemIndex = 0\n", "key Box {Down}\n"},
        {"a drive chosen", "TDriveComboBox", "", "key Box {Down}\n"},
        {"a filter chosen", "TFilterComboBox", "Filter = 'Text files (*.txt)|*.txt|All files (*.*)|*.*'\n", "key Box {Down}\n"},
        {"a folder box left as it came", "TPTShellCombo", "Path = 'C:\\'\n", "key Box {Down}\n"},
    };
    for (const auto& r : rows) {
        const std::string page = std::string("object Combo: TPoolTemplate\n  Caption = 'Combo'\n  ClientWidth = 300\n"
                                             "  ClientHeight = 100\nobject Box: ") +
                                 r.cls + "\nLeft = 8\nTop = 8\nTabOrder = 0\n" + r.body + "end\nend\n";
        const Wait w = Measure(page, 300, {}, r.script, [&](vcl::TForm& form) {
            if (!r.text) return;
            vcl::TControl& box = *form.FindComponent("Box")->AsControl();
            EXPECT_EQ(box.Get("Text"), r.text) << r.what;
            EXPECT_EQ(box.GetInt("ItemIndex"), r.index) << r.what;
        });
        EXPECT_TRUE(w.Slept()) << r.what << ": " << w.turns << " turns, " << w.cpu << " s of processor time in " << w.wall
                               << " s";
    }
}
