// Glass controls on wizard dialogs read from definitions.
#include <gtest/gtest.h>

#include "DialogTestForms.h"
#include "vcl/GlassControls.h"

namespace {

class GlassDialog : public dialogtest::DialogTest {};

const char* kBackForm = R"(object F: TPoolTemplate
  ClientWidth = 400
  ClientHeight = 300
  object Back: TAeroBackButton
    Left = 4
    Top = 4
    Tag = 2
    OnClick = AeroBackButton1Click
  end
end
)";

TEST_F(GlassDialog, BackButtonTakesTheEnginesPicturesForTheScreen) {
    struct Case {
        int32_t dpi;
        int32_t size;  // the picture's side plus 4
    } cases[] = {{96, 28}, {144, 34}};
    for (const Case& c : cases) {
        // The screen changes before Make because the button takes its pictures while the
        // definition is read: 24 + 4 = 28 at 96 DPI, 30 + 4 = 34 at 144.
        machine::UpdateProfile([&](machine::Profile& p) { p.screen_dpi = c.dpi; });
        auto dialog = Make(kBackForm);
        auto* back = dynamic_cast<vcl::TAeroBackButton*>(dialog->FindComponent("Back"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetInt("Width"), c.size) << c.dpi;
        for (auto which : {vcl::TAeroPngButton::TPicture::Disabled, vcl::TAeroPngButton::TPicture::Down,
                           vcl::TAeroPngButton::TPicture::Hot})
            EXPECT_EQ(back->Picture(which).width, c.size - 4);
        // A click goes through the button's own press and release.
        back->MouseDown(vcl::TMouseButton::Left, 3, 3);
        // The result code arrives through the handler named by OnClick in the form text, after a
        // press and a release at a point inside the button.
        back->MouseUp(vcl::TMouseButton::Left, 3, 3);
        EXPECT_EQ(dialog->ResultCode, 7) << c.dpi;  // back
    }
}

TEST_F(GlassDialog, GlassEnabledFromADefinitionLeavesTagOneFormsAlone) {
    const std::string form = R"(object F: TPoolTemplate
  Tag = %TAG%
  ClientWidth = 400
  ClientHeight = 300
  object Name1: TEdit
  end
  object VistaGlass1: TVistaGlass
    GlassTop = 30
    GlassEnabled = True
  end
  object Name2: TEdit
  end
end
)";
    for (const char* tag : {"0", "1"}) {
        std::string text = form;
        text.replace(text.find("%TAG%"), 5, tag);
        auto dialog = Make(text);
        const bool applies = std::string(tag) == "0";
        EXPECT_EQ(dialog->GlassEnabled, applies) << tag;
        // The text says GlassTop = 30, yet index 1, the top margin, is still 0 after reading.
        EXPECT_EQ(dialog->GlassMargins[1], 0) << "streamed margins have no effect";
        // Name1 stands before the glass component in the text, so it gets DoubleBuffered when
        // glass applies; in the Tag 1 form it does not.
        EXPECT_EQ(dialog->FindComponent("Name1")->Unmodelled.count("DoubleBuffered"), applies ? 1u : 0u);
        // Only what was read before the component follows it.
        EXPECT_EQ(dialog->FindComponent("Name2")->Unmodelled.count("DoubleBuffered"), 0u);
        auto* glass = dialog->FindComponent("VistaGlass1");
        // Set after reading, the margin does reach the dialog, even in the Tag 1 form, whose
        // GlassEnabled stayed false.
        glass->SetInt("GlassTop", 25);
        EXPECT_EQ(dialog->GlassMargins[1], 25);
    }
}

}  // namespace
