// Readme and licence documents in RTF, shown by a prepared dialog's rich edit: their words
// with their paragraphs, never the RTF markup.
#include <gtest/gtest.h>

#include <fstream>

#include "DialogTestForms.h"
#include "dialogs/DialogPreparation.h"
#include "dialogs/PoolTemplate.h"

namespace {

// The two edits differ in their Tag: the test expects license.rtf in the one tagged 2 and
// readme.rtf in the one tagged 1.
const char* kPage = R"(object Page: TPoolTemplate
  object Licence: TRichEdit
    Tag = 2
    Width = 300
    Height = 100
    ScrollBars = ssVertical
  end
  object Readme: TRichEdit
    Tag = 1
    Width = 300
    Height = 100
  end
end
)";

class RichContent : public dialogtest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The dialog texts are shared between tests, so they are cleared before and after each
        // one.
        tarvex::ClearDialogTexts();
        tarvex::DialogSupportFolder = "C:\\Support\\";
        support_ = machine_.Host("C:\\Support");
        std::filesystem::create_directories(support_);
    }
    void TearDown() override {
        tarvex::ClearDialogTexts();
        DialogTest::TearDown();
    }
    std::filesystem::path support_;
};

TEST_F(RichContent, RtfDocumentsShowTheirWords) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the form is prepared. The font and colour tables must add no words to the text, and
    // \'e9 stands for the single byte E9.
    std::ofstream(support_ / "license.rtf", std::ios::binary)
        << "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
           "\\pard\\f0 End-user licence\\par You may install caf\\'e9 software.\\par}";
    // A readme that breaks off: what was read shows.
    std::ofstream(support_ / "readme.rtf", std::ios::binary) << "{\\rtf1 Read me {\\b first";
    auto page = Make(kPage);
    tarvex::PrepareDialogForm(*page);
    const std::string licence = page->FindComponent("Licence")->AsControl()->LinesText();
    // The \par between the sentences becomes a line break, while the one at the end leaves no
    // empty line behind.
    EXPECT_EQ(licence, "End-user licence\r\nYou may install caf\xe9 software.");
    EXPECT_EQ(licence.find("\\rtf"), std::string::npos);
    EXPECT_EQ(page->FindComponent("Readme")->AsControl()->LinesText(), "Read me first");
    EXPECT_EQ(page->FindComponent("Licence")->Unmodelled["$ContentFile"], "C:\\Support\\license.rtf");
    tarvex::UnprepareDialogForm(*page);
}

}  // namespace
