/*
 * Tests the rules that let one control of a dialog change another. The first test splits rule
 * lines into their fields; the others apply rules to a real page, where a condition that holds
 * writes a property of the target. Rules run in order, and a write may fire an event that runs
 * them again, which the last test uses to reach the nesting limit.
 */
#include "dialogs/DialogRules.h"

#include <gtest/gtest.h>

#include "DialogTestForms.h"
#include "rtl/strings.h"

namespace {

using tarvex::ParseRuleLine;

TEST(DialogRuleParse, FieldsOfALine) {
    // A target value ends at the semicolon: text after it is dropped, and without one the value
    // stays empty. Values such as 1.5 and Edit1.Text keep their dots, and an unusable line gives
    // empty fields instead of an error.
    struct Case {
        const char* line;
        bool ne;
        const char *cc, *cp, *cv, *tc, *tp, *tv;
    } cases[] = {
        {"IF (CheckBox1.Checked = True)  THEN  Button1.Enabled := True;", false, "CheckBox1", "Checked", "True",
         "Button1", "Enabled", "True"},
        {"IF (Edit1.Text <> )  THEN  Next.Enabled := True; trailing", true, "Edit1", "Text", "", "Next", "Enabled",
         "True"},
        // " <> " inside the target value no longer flips the rule.
        {"IF (Edit1.Text = x)  THEN  Label1.Caption := a <> b;", false, "Edit1", "Text", "x", "Label1", "Caption",
         "a <> b"},
        // The first operator after the condition property wins.
        {"IF (Edit1.Text <> a = b)  THEN  L.Caption := c;", true, "Edit1", "Text", "a = b", "L", "Caption", "c"},
        {"", false, "", "", "", "", "", ""},
        {"IF (A.B = C)  THEN  D.E := F", false, "A", "B", "C", "D", "E", ""},
        {"IF (Edit1.Text = 1.5)  THEN  Label1.Caption := Edit1.Text;", false, "Edit1", "Text", "1.5", "Label1",
         "Caption", "Edit1.Text"},
    };
    for (const auto& c : cases) {
        const auto r = ParseRuleLine(c.line);
        EXPECT_EQ(r.notEqual, c.ne) << c.line;
        EXPECT_EQ(r.conditionComponent, c.cc) << c.line;
        EXPECT_EQ(r.conditionProperty, c.cp) << c.line;
        EXPECT_EQ(r.conditionValue, c.cv) << c.line;
        EXPECT_EQ(r.targetComponent, c.tc) << c.line;
        EXPECT_EQ(r.targetProperty, c.tp) << c.line;
        EXPECT_EQ(r.targetValue, c.tv) << c.line;
    }
}

class DialogRuleRun : public dialogtest::DialogTest {
protected:
    std::unique_ptr<tarvex::TPoolTemplate> page;
    void SetUp() override {
        DialogTest::SetUp();
        // The check box needs its OnClick handler for the nesting test, and Next sits inside a
        // panel so that lookups have to reach nested controls.
        page = Make(R"(object F: TPoolTemplate
  object CheckBox1: TRzCheckBox
    OnClick = CheckBox1Click
  end
  object Edit1: TEdit
    OnChange = Edit1Change
  end
  object Panel1: TPanel
    object Next: TButton
      Enabled = False
    end
  end
  object Label1: TLabel
  end
end
)");
    }
    // Rules travel as comma text, whose quoting keeps the spaces within each rule intact when the
    // list is split again.
    void Run(const std::vector<std::string>& lines) { tarvex::ApplyDialogRules(*page, rtl::ToCommaText(lines)); }
    vcl::TComponent& C(const char* name) { return *page->FindComponent(name); }
};

TEST_F(DialogRuleRun, ConditionsValuesAndOrder) {
    // Component and property names are found whatever their case, unlike the values.
    const std::string enable = "IF (checkbox1.checked = True)  THEN  Next.Enabled := True;";
    Run({enable});
    EXPECT_EQ(C("Next").Get("Enabled"), "False");
    C("CheckBox1").SetBool("Checked", true);
    // The empty second line must be skipped without disturbing the rule before it.
    Run({enable, ""});
    EXPECT_EQ(C("Next").Get("Enabled"), "True");
    Run({"IF (CheckBox1.Checked = true)  THEN  Next.Enabled := False;"});  // values compare exactly
    EXPECT_EQ(C("Next").Get("Enabled"), "True");

    // The edit is still empty, so a test for not empty fails and the caption remains unset.
    Run({"IF (Edit1.Text <> )  THEN  Label1.Caption := full;"});
    EXPECT_EQ(C("Label1").Get("Caption"), "");
    C("Edit1").SetPropText("Text", "abc");
    // Both of the first two rules hold and are applied in turn, so the second overwrites the
    // first; the third does not match abc.
    Run({"IF (Edit1.Text <> )  THEN  Label1.Caption := Edit1.Text;",
         "IF (Edit1.Text = abc)  THEN  Label1.Caption := second;",
         "IF (Edit1.Text = 1.5)  THEN  Label1.Caption := never;"});
    EXPECT_EQ(C("Label1").Get("Caption"), "second");  // the later rule wins
    C("Edit1").SetPropText("Text", "1.5");
    Run({"IF (Edit1.Text = 1.5)  THEN  Label1.Caption := 1.5;"});
    EXPECT_EQ(C("Label1").Get("Caption"), "1.5");
    // Names that match nothing read empty and write nothing; a bad value raises.
    Run({"IF (Nobody.Text = )  THEN  Nobody.Caption := x;", "garbage"});
    // The condition holds because the edit still contains 1.5, so the assignment is reached and
    // perhaps cannot be converted to a Boolean.
    EXPECT_THROW(Run({"IF (Edit1.Text = 1.5)  THEN  Next.Enabled := perhaps;"}), vcl::EConvertError);
}

TEST_F(DialogRuleRun, ContradictoryRulesStopAtTheNestingBound) {
    // Each rule flips the check box, whose click runs the rules again.
    page->RuleLines = rtl::ToCommaText({"IF (CheckBox1.Checked = True)  THEN  CheckBox1.Checked := False;",
                                        "IF (CheckBox1.Checked = False)  THEN  CheckBox1.Checked := True;"});
    // Without the bound the two rules would call each other until the stack ran out. Reaching it
    // logs one message for the whole run, not one per level.
    page->ApplyRules();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("stopped at nesting level"), std::string::npos) << log[0];
    // A later run starts afresh.
    page->ApplyRules();
    EXPECT_EQ(log.size(), 2u);
}

}  // namespace
