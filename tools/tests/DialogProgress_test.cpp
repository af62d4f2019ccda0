// A dialog shown without waiting keeps up with the script: progress set by Set Variable and
// PROGRESS changed by any other statement reach its taskbar button before the next statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Listing.h"
#include "com/taskbar_list.h"
#include "ProgramRun.h"
#include "install/SetupLog.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/DialogPool.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "vcl/Components.h"
#include "vcl/MessageLoop.h"
#include "win32/module.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

const char* kListing =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000D1}\nProductTitle = Progress\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000D2}\nDefaultLanguage = English\n"
    "[Statement]\nCommand = Display Dialog\nParam = Work\nParam = R\nParam = FALSE\nParam =\nParam =\nParam =\n"
    "[Statement]\nCommand = Set Variable\nParam = PROGRESSTEXT\nParam = Copying\n"
    "[Statement]\nCommand = Set Variable\nParam = PROGRESS\nParam = 30\n"
    "[Statement]\nCommand = Mathematics\nParam = $PROGRESS$\nParam = 40\nParam = 0\nParam = PROGRESS\n"
    "[Statement]\nCommand = Set Variable\nParam = LAST\nParam = x\n";

const char* kWork = R"(object Work: TPoolTemplate
  object Status: TStaticText
    Tag = 1
  end
  object Bar: TProgressBar
    Tag = 1
  end
end
)";

class DialogProgress : public machine::test::MachineTest {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        ResetSetupLog();
        ResetDialogPool();
        vcl::Application().Reset();
        win32::SetMainProgramPath("C:\\Setup\\setup.exe");
        TempFolder = TempPath();
        SupportFolderPath = TempFolder + "zet1\\";
        fs::create_directories(machine_.Host(SupportFolderPath));
        tvxtest::WriteDialog(machine_.Host(SupportFolderPath), "Work", kWork);
    }
    void TearDown() override {
        StatementParamLists().clear();
        LoadedScript().Clear();
        ResetDialogPool();
        com::taskbar::Reset();
    }
    // Runs the listing with the dialog "Work" in the pool; the progress values its taskbar
    // button was given, in order.
    std::vector<std::string> Run(const std::string& listing) {
        com::taskbar::Reset();
        EXPECT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
        LoadedScript() = tvxbuild::ParseListing(listing, "Progress.tvs");
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        CreateDialogPool(SupportFolderPath);
        LoadPoolDialog("0", GetDialogDefinitionPath("Work"));
        const TLoadedScript& s = LoadedScript();
        ExecuteScript(s.Commands, s.Identifiers, s.DisabledFlags, SupportFolderPath + "setup.msi", nullptr,
                      StatementParamLists(), s.MediaFolders);
        std::vector<std::string> values;
        for (const auto& call : com::taskbar::Calls())
            if (call.method == "SetProgressValue") values.push_back(call.args);
        return values;
    }
};

TEST_F(DialogProgress, NumbersReachTheShownDialogBetweenStatements) {
    const std::vector<std::string> values = Run(kListing);
    EXPECT_EQ(GetVar("R"), "NOTMODAL");
    // 30 from Set Variable; 70 only through the refresh before the statement after Mathematics.
    ASSERT_FALSE(values.empty());
    EXPECT_NE(std::find(values.begin(), values.end(), "30/100"), values.end());
    EXPECT_EQ(values.back(), "70/100");
    com::taskbar::Reset();
}

// A PROGRESS that is no number, left by a statement other than Set Variable, shows as done
// and the run goes on.
TEST_F(DialogProgress, ATextInProgressShowsAsDone) {
    const std::string listing =
        "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000D1}\nProductTitle = Progress\n"
        "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000D2}\nDefaultLanguage = English\n"
        "[Statement]\nCommand = Display Dialog\nParam = Work\nParam = R\nParam = FALSE\nParam =\nParam =\nParam =\n"
        "[Statement]\nCommand = Set Variable\nParam = PROGRESS\nParam = 30\n"
        "[Statement]\nCommand = Get Environment\nParam = TVX_NO_SUCH_VARIABLE\nParam = PROGRESS\n"
        "[Statement]\nCommand = Set Variable\nParam = LAST\nParam = x\n";
    const std::vector<std::string> values = Run(listing);
    EXPECT_EQ(GetVar("LAST"), "x");
    EXPECT_EQ(ProcessExitCode, 0);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), "100/100");
}

}  // namespace
