// Tray icons, balloons and the message dialogs on the headless back end: what it records, the
// scripted failure of an owned box, and the five-button prompt's answers.
#include "vcl/Tray.h"

#include <gtest/gtest.h>

#include "vcl/Backend.h"
#include "vcl/MessageDialogs.h"
#include "win32/msgbox.h"

namespace {

class HeadlessUi : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::SetUi(std::make_unique<vcl::THeadlessBackend>());
        tvx::win32::clear_message_boxes();
    }
    void TearDown() override {
        vcl::SetUi(nullptr);
        tvx::win32::clear_message_boxes();
    }
};

TEST_F(HeadlessUi, TrayAndBalloonAreRecorded) {
    vcl::TTrayIcon tray("Tray");
    tray.Hint = "Demo";
    tray.SetVisible(true);
    tray.BalloonTitle = "Title";
    tray.BalloonHint = "Text";
    tray.BalloonFlags = vcl::bfWarning;
    tray.BalloonTimeout = 15000;
    tray.ShowBalloonHint();
    tray.SetVisible(false);
    EXPECT_FALSE(tray.Visible());
    EXPECT_EQ(vcl::Ui().Calls(), (std::vector<std::string>{"tray Tray show Demo", "balloon Tray 2 15000 Title: Text",
                                                           "tray Tray hide"}));
}

TEST_F(HeadlessUi, AScriptedFailureHitsOnlyABoxWithAnOwner) {
    std::vector<std::string> problems;
    vcl::Ui().SetActions(vcl::ParseInputScript("answer fail\nanswer Retry\nanswer FAIL\nanswer Yes\n", &problems));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(vcl::Ui().MessageBox(5, "T", "C", MB_RETRYCANCEL), 0);
    EXPECT_EQ(vcl::Ui().MessageBox(0, "T", "C", MB_RETRYCANCEL), IDRETRY);
    // Without an owner the failure line is passed over and the next answer counts.
    EXPECT_EQ(vcl::Ui().MessageBox(0, "T", "C", MB_YESNO | MB_DEFBUTTON2), IDYES);
    const auto boxes = tvx::win32::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].owner, 5u);
    EXPECT_EQ(boxes[0].answer, 0);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_RETRYCANCEL));
    EXPECT_EQ(boxes[1].owner, 0u);
}

TEST_F(HeadlessUi, FiveButtonPromptAnswers) {
    vcl::Ui().SetActions(vcl::ParseInputScript("answer YesToAll\nanswer NoToAll\nanswer Cancel\n"));
    const UINT type = MB_YESNOCANCEL | MB_ICONERROR;
    EXPECT_EQ(vcl::FiveButtonPrompt(0, "T", "C", type), vcl::kIdYesToAll);
    EXPECT_EQ(vcl::FiveButtonPrompt(0, "T", "C", type), vcl::kIdNoToAll);
    EXPECT_EQ(vcl::FiveButtonPrompt(0, "T", "C", type), IDCANCEL);
    // Unanswered: the default button, as for any box.
    EXPECT_EQ(vcl::FiveButtonPrompt(0, "T", "C", type | MB_DEFBUTTON2), IDNO);
    EXPECT_FALSE(vcl::FiveButtonPromptAsking());
}

}  // namespace
