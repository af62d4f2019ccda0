/*
 * Checks form components through their property texts, events and window handles, then the input
 * script that drives the headless back end. The property tests write texts and read them back, and
 * record fired events in a list whose order counts. The script tests parse lines into actions and
 * apply them to a form loaded from form text. They collect the log through SetUiLog, which stays
 * set across tests and so is reset with nullptr.
 */
#include "vcl/Components.h"

#include <gtest/gtest.h>

#include "vcl/Backend.h"
#include "vcl/FormFile.h"

namespace {

using vcl::EConvertError;
using vcl::TForm;

// Each case writes a text and reads back its canonical form: "$10" is hex and comes back as "16",
// names take their declared case, and a set comes back in its own order without blanks. Text alone
// keeps its blanks.
TEST(ComponentProperties, TextsAreCheckedAndCanonical) {
    TForm form("TPoolTemplate");
    auto* edit = form.CreateComponent("TEdit", nullptr);
    auto* box = form.CreateComponent("TRzCheckBox", nullptr);
    struct Case {
        vcl::TComponent* c;
        const char* prop;
        const char* in;
        const char* out;  // nullptr: EConvertError
    } cases[] = {
        {edit, "maxlength", "12", "12"},     {edit, "MaxLength", " -5 ", "-5"},
        {edit, "MaxLength", "$10", "16"},    {edit, "MaxLength", "2147483647", "2147483647"},
        {edit, "MaxLength", "1.5", nullptr}, {edit, "MaxLength", "", nullptr},
        {edit, "Enabled", "true", "True"},   {edit, "Enabled", "FALSE", "False"},
        {edit, "Enabled", "yes", nullptr},   {edit, "Align", "alclient", "alClient"},
        {edit, "Align", "alMiddle", nullptr}, {edit, "Anchors", "[akBottom, akleft]", "[akLeft,akBottom]"},
        {edit, "Anchors", "[]", "[]"},       {edit, "Anchors", "[akUp]", nullptr},
        {edit, "Color", "clwindow", "clWindow"}, {edit, "Color", "255", "255"},
        {edit, "Text", " a b ", " a b "},    {box, "State", "cbGrayed", "cbGrayed"},
    };
    for (const auto& c : cases) {
        if (!c.out) {
            EXPECT_THROW(c.c->SetPropText(c.prop, c.in), EConvertError) << c.prop << "=" << c.in;
            continue;
        }
        EXPECT_TRUE(c.c->SetPropText(c.prop, c.in));
        EXPECT_EQ(c.c->GetPropText(c.prop), c.out) << c.prop << "=" << c.in;
    }
    // An unknown property is reported by the return value, while a known one with a bad text
    // throws. An event cannot be set from text either and throws too.
    EXPECT_FALSE(edit->SetPropText("Nothing", "1"));
    EXPECT_EQ(edit->GetPropText("Nothing"), std::nullopt);
    EXPECT_THROW(edit->SetPropText("OnChange", "Edit1Change"), EConvertError);
}

TEST(ComponentProperties, WritesFireTheEventsOfAUsersChange) {
    TForm form("TPoolTemplate");
    std::vector<std::string> fired;
    const auto bind = [&](vcl::TComponent* c, const char* event) {
        // The event pointer is captured by value because the handler outlives this call; the
        // string literals it points to last for the whole program.
        c->BindEvent(event, "H", [&fired, event](vcl::TComponent& s) { fired.push_back(s.Name() + "." + event); });
    };
    auto* edit = form.CreateComponent("TEdit", nullptr);
    edit->SetPropText("Name", "E");
    auto* box = form.CreateComponent("TRzCheckBox", nullptr);
    box->SetPropText("Name", "C");
    auto* panel = form.CreateComponent("TPanel", nullptr)->AsControl();
    auto* r1 = form.CreateComponent("TRzRadioButton", panel);
    auto* r2 = form.CreateComponent("TRzRadioButton", panel);
    auto* r3 = form.CreateComponent("TRzRadioButton", nullptr);  // another parent
    r1->SetPropText("Name", "R1");
    r2->SetPropText("Name", "R2");
    r3->SetPropText("Name", "R3");
    auto* bar = form.CreateComponent("TTrackBar", nullptr);
    bar->SetPropText("Name", "T");
    auto* combo = form.CreateComponent("TComboBox", nullptr);
    for (auto* c : {edit, bar, combo}) bind(c, "OnChange");
    for (auto* c : {box, r1, r2, r3}) bind(c, "OnClick");
    // Checked before the others, so the end of the test can show that the radio buttons on the
    // panel leave this one alone.
    r3->SetBool("Checked", true);
    // Drops whatever the setup fired, so the expected list starts with the writes below.
    fired.clear();

    edit->SetPropText("Text", "abc");
    edit->SetPropText("Text", "abc");  // unchanged: nothing
    box->SetPropText("Checked", "True");
    // Checked and State are two views of one value, so a write to one shows in the other.
    EXPECT_EQ(box->Get("State"), "cbChecked");
    r1->SetBool("Checked", true);
    // Takes the check from r1, its neighbour on the panel. The expected list holds R1.OnClick only
    // once, so losing the check fires no click.
    r2->SetBool("Checked", true);
    bar->SetInt("Position", -5);
    combo->SetPropText("Text", "x");  // a combo's text fires nothing
    const std::vector<std::string> expected = {"E.OnChange", "C.OnClick", "R1.OnClick", "R2.OnClick", "T.OnChange"};
    EXPECT_EQ(fired, expected);
    EXPECT_FALSE(r1->GetBool("Checked"));
    EXPECT_TRUE(r3->GetBool("Checked")) << "a radio button of another parent stays checked";
}

// A handle stays the same between calls and changes when the window is recreated. From then on the
// old number finds no control.
TEST(ComponentHandles, NewAtEachRecreationAndFoundInTheTable) {
    TForm form("TPoolTemplate");
    auto* edit = form.CreateComponent("TEdit", nullptr)->AsControl();
    auto* label = form.CreateComponent("TLabel", nullptr)->AsControl();
    const uint32_t first = edit->Handle();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(edit->Handle(), first);
    edit->RecreateWnd();
    EXPECT_NE(edit->Handle(), first);
    EXPECT_EQ(vcl::FindControl(first), nullptr);
    EXPECT_EQ(vcl::FindControl(edit->Handle()), edit);
    EXPECT_EQ(label->Handle(), 0u) << "a graphic control has no window";

    // Subclassing: the hook sees the message after the previous procedure.
    std::vector<std::string> seen;
    edit->WindowProc = [&](vcl::TMessage& m) { seen.push_back("base " + std::to_string(m.msg)); };
    // The copy is taken before WindowProc is replaced. A hook that called edit->WindowProc instead
    // would call itself without end.
    vcl::TWndMethod previous = edit->WindowProc;
    edit->WindowProc = [&, previous](vcl::TMessage& m) {
        previous(m);
        seen.push_back("hook");
        m.result = 42;
    };
    // The hook sets its result after the previous procedure has run, so 42 is what the sender
    // gets. The recorded 277 is the value of WM_VSCROLL.
    EXPECT_EQ(vcl::SendMessageTo(edit->Handle(), vcl::WM_VSCROLL, 0, 0), 42);
    EXPECT_EQ(seen, (std::vector<std::string>{"base 277", "hook"}));
}

// Position counts as well as membership: the list is checked at its first, fifth and last entries.
// The plain TCheckBox and TRadioButton are absent, and every listed class must be creatable by
// name.
TEST(ComponentClasses, TheFortyFourInOrder) {
    const auto& classes = vcl::RegisteredClasses();
    ASSERT_EQ(classes.size(), 44u);
    EXPECT_EQ(classes.front(), "TLabel");
    EXPECT_EQ(classes[4], "TRzCheckBox");
    EXPECT_EQ(classes.back(), "TAeroPngButton");
    EXPECT_FALSE(vcl::IsRegisteredClass("TCheckBox"));
    EXPECT_FALSE(vcl::IsRegisteredClass("TRadioButton"));
    TForm form("TPoolTemplate");
    for (const auto& c : classes) EXPECT_NE(form.CreateComponent(c, nullptr), nullptr) << c;
}

// ---- input script and the headless back end ----

TEST(InputScript, ActionsAndBadLines) {
    std::vector<std::string> problems;
    // An empty sink keeps the reports about the bad lines out of the test's output.
    vcl::SetUiLog([](const std::string&) {});
    const auto actions = vcl::ParseInputScript(
        "click Next\n\n# a comment\ntype Edit1 C:\\My Apps\\x \nscroll Memo1 end\nanswer yes\r\nbrowse D:\\Soft\n"
        "browse cancel\njump Next\nclick\nanswer maybe\nscroll Memo1 top\n",
        &problems);
    vcl::SetUiLog(nullptr);
    // Six lines parse: one click, type, scroll and answer, and two browse. The four problems are
    // the unknown verb jump, click without a target, the answer maybe and the scroll to top. Blank
    // and comment lines are neither.
    ASSERT_EQ(actions.size(), 6u);
    EXPECT_EQ(actions[0].kind, vcl::TUserAction::Kind::Click);
    EXPECT_EQ(actions[1].target, "Edit1");
    // The blank at the end belongs to the typed text and is kept.
    EXPECT_EQ(actions[1].text, "C:\\My Apps\\x ");
    // Counted from 1 with the blank line and the comment included, so a report points at the right
    // place in the script.
    EXPECT_EQ(actions[1].line, 4);
    EXPECT_EQ(actions[2].kind, vcl::TUserAction::Kind::Scroll);
    // This line ends in CR LF, so the CR must not become part of the answer. 6 is IDYES.
    EXPECT_EQ(vcl::AnswerCode(actions[3].target), 6);
    EXPECT_EQ(actions[4].target, "D:\\Soft");
    EXPECT_EQ(actions[5].target, "cancel");
    EXPECT_EQ(problems.size(), 4u);
}

TEST(InputScript, HeadlessAppliesActionsAndDropsWhatTheDialogCannotTake) {
    std::vector<std::string> log;
    vcl::SetUiLog([&](const std::string& l) { log.push_back(l); });
    TForm form("TPoolTemplate");
    int clicks = 0;
    // Three buttons share this handler, so the counter shows how many clicks got through,
    // whichever button took them.
    form.PublishHandler("Button1Click", [&](vcl::TComponent&) { ++clicks; });
    vcl::LoadFormObjects(form, vcl::ParseFormText(R"(object F: TF
  object Panel1: TPanel
    Enabled = False
    object Inner: TButton
      OnClick = Button1Click
    end
  end
  object Go: TButton
    OnClick = Button1Click
  end
  object Hidden: TButton
    Visible = False
    OnClick = Button1Click
  end
  object Box: TRzCheckBox
  end
  object Edit1: TEdit
  end
  object Memo1: TMemo
    ReadOnly = True
  end
end
)"));
    vcl::THeadlessBackend ui;
    ui.SetActions(vcl::ParseInputScript(
        "click Inner\nclick Hidden\nclick Go\nclick Box\ntype Edit1 hello world\ntype Memo1 x\nclick Nobody\n"
        "answer OK\nclick Go\n"));
    // A dropped action must still return true, or the loop would end at the first one and the last
    // click on Go would not be reached.
    while (ui.PerformNextAction(form)) {
    }
    vcl::SetUiLog(nullptr);
    // Both clicks are on Go. Inner is enabled itself but sits on a disabled panel, and Hidden is
    // not visible.
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(form.FindComponent("Box")->GetBool("Checked"));
    EXPECT_EQ(form.FindComponent("Edit1")->Get("Text"), "hello world");
    EXPECT_EQ(log.size(), 5u);  // Inner, Hidden, Memo1 read-only, Nobody, answer without a box

    // Boxes and pickers take their scripted answers in order.
    ui.SetActions(vcl::ParseInputScript("answer No\nbrowse C:\\Apps\nbrowse cancel\n"));
    // Type 4 is MB_YESNO and 7 is IDNO.
    EXPECT_EQ(ui.MessageBox(0, "Sure?", "Setup", 4), 7);
    EXPECT_EQ(ui.BrowseForFolder(0, ""), std::optional<std::string>("C:\\Apps"));
    // The word cancel stands for a closed picker, so no folder comes back, not a folder of that
    // name.
    EXPECT_EQ(ui.BrowseForFolder(0, ""), std::nullopt);
}

}  // namespace
