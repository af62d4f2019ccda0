// Controls take their parent's colour unless they show the window colour or a definition
// gives them a colour of their own; a run that cannot show windows says it runs headless.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FormFile.h"

namespace {

TEST(ParentColor, DefaultsAndColoursOfTheirOwn) {
    vcl::TForm form;
    vcl::LoadFormObjects(form, vcl::ParseFormText(R"(object Page: TForm
  Color = clWhite
  object Plain: TLabel
    Caption = 'on white'
  end
  object Red: TPanel
    Color = clRed
  end
  object Back: TPanel
    Color = clRed
    ParentColor = True
  end
  object Name: TEdit
  end
  object Tree: TTreeView
  end
end
)"));
    struct Case {
        const char* name;
        const char* parentColor;
    } cases[] = {{"Plain", "True"}, {"Red", "False"}, {"Back", "True"}, {"Name", "False"}, {"Tree", "False"}};
    for (const auto& c : cases) EXPECT_EQ(form.FindComponent(c.name)->Get("ParentColor"), c.parentColor) << c.name;
    // A colour given later ends the parent's colour too.
    form.FindComponent("Plain")->Set("Color", "clYellow");
    EXPECT_EQ(form.FindComponent("Plain")->Get("ParentColor"), "False");
}

TEST(HeadlessFallback, ANormalRunWithoutDisplaySaysSo) {
    std::vector<std::string> notes;
    vcl::SetUiLog([&](const std::string& line) { notes.push_back(line); });
    for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(v);
    vcl::ChooseUi(true);
    EXPECT_TRUE(notes.empty()) << "a silent run is headless by design";
    vcl::ChooseUi(false);
    EXPECT_EQ(vcl::Ui().Name(), "headless");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "The Qt user interface is not available; the dialogs run headless.");
    ::setenv("TARVEX_UI", "headless", 1);
    vcl::ChooseUi(false);
    EXPECT_EQ(notes.size(), 1u) << "headless asked for: nothing to say";
    ::unsetenv("TARVEX_UI");
    vcl::SetUiLog(nullptr);
    vcl::SetUi(nullptr);
}

}  // namespace
