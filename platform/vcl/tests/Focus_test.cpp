// The keyboard focus of a form, the same on every back end: Tab and Shift+Tab walk the tab
// order (into panels), a form given the focus passes it to its first tab stop, an edit
// entered by the keyboard selects its text, keys go where the focus is, and a mask edit shows
// its blanks and literals around the value it keeps.
#include <gtest/gtest.h>

#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace {

const char* kForm = R"(object Page: TForm
  object First: TEdit
    Text = 'abc'
    TabOrder = 0
  end
  object Serial: TMaskEdit
    EditMask = '!99999-99999;1;_'
    TabOrder = 1
    OnKeyUp = SerialKeyUp
  end
  object Box: TPanel
    TabOrder = 2
    object Person: TEdit
      TabOrder = 0
    end
    object Ok: TButton
      TabOrder = 1
    end
  end
  object Hidden: TEdit
    Visible = False
    TabOrder = 3
  end
  object Off: TEdit
    Enabled = False
    TabOrder = 4
  end
  object Label1: TLabel
    Caption = 'not a stop'
  end
  object Last: TButton
    TabOrder = 5
  end
end
)";

class Focus : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::SetUi(nullptr);
        form_.PublishHandler("SerialKeyUp", [this](vcl::TComponent& s) {
            if (s.AsControl()->SelLength == 0) vcl::TUiBackend::EnterControl(Control("Person"));
        });
        vcl::LoadFormObjects(form_, vcl::ParseFormText(kForm));
    }
    vcl::TControl& Control(const std::string& name) { return *form_.FindComponent(name)->AsControl(); }
    void Keys(const std::string& control, const std::string& keys) {
        vcl::Ui().SetActions(vcl::ParseInputScript("key " + control + " " + keys + "\n"));
        vcl::Ui().PerformNextAction(form_);
    }
    std::string FocusedName() { return form_.ActiveControl ? form_.ActiveControl->Name() : std::string("(none)"); }
    vcl::TForm form_{"TForm"};
};

TEST_F(Focus, TabAndShiftTabWalkTheTabOrderIntoPanels) {
    EXPECT_EQ(vcl::TabStops(form_).size(), 5u);
    struct Case {
        const char* from;
        const char* key;
        const char* to;
    } cases[] = {
        {"First", "{Tab}", "Serial"},
        {"Serial", "{Tab}", "Person"},  // into the panel, in its own order
        {"Person", "{Tab}", "Ok"},
        {"Ok", "{Tab}", "Last"},        // hidden and disabled controls and labels are passed over
        {"Last", "{Tab}", "First"},     // past the last the walk starts again
        {"First", "{Shift+Tab}", "Last"},
        {"Last", "{Shift+Tab}", "Ok"},
        {"Person", "{Shift+Tab}", "Serial"},
    };
    for (const auto& c : cases) {
        Keys(c.from, c.key);
        EXPECT_EQ(FocusedName(), c.to) << c.from << " " << c.key;
    }
}

TEST_F(Focus, AFormGivenTheFocusPassesItToItsFirstStopOrKeepsItsActiveControl) {
    form_.SetFocus();
    EXPECT_EQ(FocusedName(), "First");
    Control("Ok").SetFocus();
    form_.SetFocus();
    EXPECT_EQ(FocusedName(), "Ok");
    // An active control that can no longer take the focus gives it up.
    Control("Ok").SetBool("Visible", false);
    form_.SetFocus();
    EXPECT_EQ(FocusedName(), "First");
}

TEST_F(Focus, EnteredByTabAnEditSelectsItsTextAndTypingReplacesIt) {
    struct Case {
        const char* from;
        const char* keys;
        const char* control;
        const char* text;
    } cases[] = {
        {"Last", "{Tab}x", "First", "x"},
        {"Last", "{Tab}{Back}", "First", ""},
        // The mask's positions are blanked by the first character typed over the selection.
        {"First", "{Tab}7", "Serial", "7    -     "},
        {"First", "{Tab}{Back}", "Serial", ""},
    };
    for (const auto& c : cases) {
        Control("First").SetPropText("Text", "abc");
        Control("Serial").SetPropText("Text", "12345-67890");
        Keys(c.from, c.keys);
        EXPECT_EQ(Control(c.control).Get("Text"), c.text) << c.from << " " << c.keys;
    }
}

TEST_F(Focus, KeysAfterAFocusMoveGoWhereTheFocusIs) {
    // The serial typed full moves the focus on its last key's release: the keys after it,
    // and Tab's release, reach the control that has the focus then.
    Keys("Serial", "1234567890ab{Tab}c");
    EXPECT_EQ(Control("Serial").Get("Text"), "12345-67890");
    EXPECT_EQ(Control("Person").Get("Text"), "ab");
    EXPECT_EQ(FocusedName(), "Ok");
    Keys("First", "{Tab}{Shift+Tab}z");
    EXPECT_EQ(Control("First").Get("Text"), "z");
}

TEST(MaskEdit, ShowsBlanksAndLiteralsAndKeepsItsValue) {
    struct Case {
        const char* mask;
        const char* text;     // the stored value
        const char* display;  // what the edit shows
    } cases[] = {
        {"!99999-99999;1;_", "", "_____-_____"},
        {"!99999-99999;1;_", "12   -     ", "12___-_____"},
        {"!99999-99999;1;_", "12345-67890", "12345-67890"},
        {">LL-9999;1;*", "AB-12  ", "AB-12**"},
        {"(999) 999;0;_", "12345", "(123) 45_"},
        {"\\A-99;1;_", "A-4 ", "A-4_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vcl::MaskEditDisplay(c.mask, c.text), c.display) << c.mask << " " << c.text;
        EXPECT_EQ(vcl::MaskEditText(c.mask, c.display), c.text) << c.mask << " " << c.display;
    }
    // What does not line up with the mask is kept as it is.
    EXPECT_EQ(vcl::MaskEditText("!99999-99999;1;_", "12"), "12");
}

}  // namespace

namespace {

// Keys on a list or tree: Up and Down by an item, Page Up and Page Down by a page (the items
// a control of that height shows, less one), Home and End to the ends.
TEST(ListKeys, PagesAndEndsMoveTheSelection) {
    struct Case {
        const char* keys;
        int32_t index;
    } cases[] = {
        {"{End}", 29}, {"{End}{Home}", 0}, {"{PageDown}", 5}, {"{Down}{PageDown}{PageDown}", 11},
        {"{End}{PageUp}", 24}, {"{PageUp}", 0}, {"{End}{PageDown}", 29}, {"{Down}{Down}{Up}", 1},
    };
    for (const char* cls : {"TListBox", "TTreeView"}) {
        for (const auto& c : cases) {
            vcl::TForm form("TForm");
            vcl::LoadFormObjects(form, vcl::ParseFormText(std::string("object Page: TForm\n  object List: ") + cls +
                                                          "\n    Height = 97\n  end\nend\n"));
            vcl::TControl& list = *form.FindComponent("List")->AsControl();
            for (int i = 0; i < 30; ++i) list.Items.push_back("Item " + std::to_string(i));
            list.Selected.assign(30, false);
            list.Checked.assign(30, false);
            vcl::TUiBackend::SelectListItem(list, 0);
            vcl::Ui().SetActions(vcl::ParseInputScript(std::string("key List ") + c.keys + "\n"));
            ASSERT_TRUE(vcl::Ui().PerformNextAction(form)) << c.keys;
            EXPECT_EQ(list.GetInt("ItemIndex"), c.index) << cls << " " << c.keys;
        }
    }
}

}  // namespace
