// Browse lines of the input script answer the Win32 layer's file dialogs and
// folder pickers: a path, a cancel, or a failure with a code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl/Backend.h"
#include "win32/commdlg.h"

namespace {

TEST(PickerScript, BrowseLinesAnswerTheLayersDialogs) {
    std::vector<std::string> problems;
    const auto actions = vcl::ParseInputScript(
        "browse C:\\My Files\\a.txt \nbrowse cancel\nbrowse fail 12291\nbrowse fail 0x3002\nbrowse fail\n"
        "browse fail x\nbrowse fail 1 2\n",
        &problems);
    EXPECT_EQ(actions.size(), 4u);
    EXPECT_EQ(problems.size(), 3u);

    vcl::SetUi(std::make_unique<vcl::THeadlessBackend>());
    vcl::Ui().SetActions(actions);
    using kind = win32::picker_answer::kind_t;
    win32::picker_answer a = win32::AskPicker(win32::picker_kind::open_file, nullptr, "Open");
    EXPECT_EQ(a.kind, kind::path);
    EXPECT_EQ(a.path, "C:\\My Files\\a.txt");
    EXPECT_EQ(win32::AskPicker(win32::picker_kind::folder, nullptr, "F").kind, kind::cancel);
    a = win32::AskPicker(win32::picker_kind::save_file, nullptr, "Save");
    EXPECT_EQ(a.kind, kind::failure);
    EXPECT_EQ(a.code, 12291u);
    a = win32::AskPicker(win32::picker_kind::save_file, nullptr, "Save");
    EXPECT_EQ(a.code, 0x3002u);
    // Nothing scripted: the layer's own rules answer (here: not at all).
    EXPECT_EQ(win32::AskPicker(win32::picker_kind::open_file, nullptr, "Open").kind, kind::unanswered);
    EXPECT_EQ(vcl::Ui().Calls(), (std::vector<std::string>{"picker open Open", "picker folder F", "picker save Save",
                                                           "picker save Save", "picker open Open"}));
    // The folder picker of the forms layer takes a failure as no folder.
    vcl::Ui().SetActions(vcl::ParseInputScript("browse fail 3\n"));
    EXPECT_EQ(vcl::Ui().BrowseForFolder(0, ""), std::nullopt);
    vcl::SetUi(nullptr);
}

}  // namespace
