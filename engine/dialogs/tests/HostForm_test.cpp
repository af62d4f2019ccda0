/*
 * Tests the wizard's host form and how dialogs work with it: the taskbar button, the feature
 * popup, the tray and the glass border. The fixture installs the wizard services and creates the
 * host form; the tests then call handlers directly, advance a manual clock or send window messages
 * to a dialog. Results are read from the taskbar calls, the user interface calls and the machine's
 * recorded actions. CurrentDialogWindow is the shared state that tells which dialog counts as the
 * shown one.
 */
#include "dialogs/ImageListPool.h"

#include <gtest/gtest.h>

#include "DialogTestForms.h"
#include "dialogs/FeatureTree.h"
#include "com/taskbar_list.h"
#include "dialogs/WizardServicesImpl.h"
#include "script/RuntimeMessages.h"
#include "system/kscriptexec.h"
#include "vcl/MessageLoop.h"
#include "vcl/TreeNodes.h"

namespace {

using tarvex::TFeatureNode;

class WizardHostForm : public dialogtest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        com::taskbar::Reset();
        tarvex::sys::ResetTaskbarState();
        tarvex::InstallWizardServices();
        tarvex::CreateHostForm();
    }
    void TearDown() override {
        // The host form goes first, while the services and the taskbar list are still there. The
        // seams and the clock hold what a single test put in, so they are cleared for the next
        // one.
        tarvex::FreeHostForm();
        tarvex::ReleaseTaskbarList();
        tarvex::sys::SetWizardServices(nullptr);
        tarvex::sys::ResetTaskbarState();
        com::taskbar::Reset();
        tarvex::FeatureSeams() = {};
        vcl::SetClock(nullptr);
        DialogTest::TearDown();
    }
    // Gives a call as "METHOD WINDOW ARGS" with the window in decimal; a call without arguments
    // gets no trailing space.
    static std::vector<std::string> TaskbarCalls() {
        std::vector<std::string> out;
        for (const auto& c : com::taskbar::Calls())
            out.push_back(c.method + " " + std::to_string(c.window) + (c.args.empty() ? "" : " " + c.args));
        return out;
    }
    // Looks the form up at each use, so it stays right after a test calls CreateHostForm again.
    tarvex::TImageListPool& Host() { return *tarvex::HostForm(); }
};

TEST_F(WizardHostForm, ThumbnailButtonAddedForTheShownDialogAndRetriedWhileItFails) {
    // A manual clock makes the timer's steps exact: an advance of 314 followed by ProcessMessages
    // lets it run, first with the failure in place and then without it.
    vcl::TManualClock clock(1000);
    vcl::SetClock(&clock);
    ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
    // 0x10040 is 65600, the window number in the expected calls.
    tarvex::CurrentDialogWindow = 0x10040;
    com::taskbar::SetFailure("ThumbBarAddButtons", E_FAIL);
    Host().TimerWin7().SetEnabled(true);
    clock.Advance(314);
    vcl::Application().ProcessMessages();
    EXPECT_TRUE(Host().TimerWin7().Enabled()) << "a failed step repeats";
    com::taskbar::SetFailure("ThumbBarAddButtons", S_OK);
    // Forgets the failed attempt, so the exact list below, image list before buttons, comes from
    // the retry alone.
    com::taskbar::ClearCalls();
    clock.Advance(314);
    vcl::Application().ProcessMessages();
    EXPECT_FALSE(Host().TimerWin7().Enabled());
    const std::vector<std::string> expected = {
        "ThumbBarSetImageList 65600 " + std::to_string(tarvex::kThumbImageListHandle),
        "ThumbBarAddButtons 65600 0,0,2,13,About Corvana"};
    EXPECT_EQ(TaskbarCalls(), expected);
}

TEST_F(WizardHostForm, ThumbnailStepPutsTheRememberedTaskbarStateBack) {
    ASSERT_EQ(com::taskbar::RegisterTaskbarListClass(), S_OK);
    tarvex::CurrentDialogWindow = 0x10040;
    tarvex::sys::SetTaskbarOverlay(true, false);
    tarvex::sys::SetTaskbarProgressState(true, false, false);
    // From here on the log holds the timer step alone: calls 0 and 1 add the button, call 2 puts
    // the overlay back and call 3 the paused progress.
    com::taskbar::ClearCalls();
    Host().TimerWin7Timer();
    const auto calls = TaskbarCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].rfind("SetOverlayIcon 65600 " + std::to_string(tarvex::kOverlayIconHandle), 0), 0u);
    EXPECT_EQ(calls[3], "SetProgressState 65600 8");

    // Without an overlay or a pause nothing but the button is touched.
    tarvex::sys::ResetTaskbarState();
    com::taskbar::ClearCalls();
    Host().TimerWin7Timer();
    EXPECT_EQ(TaskbarCalls().size(), 2u);
}

TEST_F(WizardHostForm, NoTaskbarListMeansNoRetry) {
    // The class is not registered: as before Windows 7 or without a shell.
    ASSERT_EQ(com::taskbar::UnregisterTaskbarListClass(), S_OK);
    Host().TimerWin7Timer();
    // A missing class ends the attempts, unlike a failing call, which leaves the timer on for
    // another try.
    EXPECT_FALSE(Host().TimerWin7().Enabled());
    EXPECT_TRUE(com::taskbar::Calls().empty());
}

TEST_F(WizardHostForm, ThumbnailClickOpensTheAboutBoxOfTheShownDialog) {
    auto page = Make("object F: TPoolTemplate\nend\n");
    tarvex::CurrentDialogWindow = page->Handle();
    vcl::Ui().ClearCalls();
    // The notification code travels in the upper 16 bits of wParam, hence the shift; the lower 16
    // bits are 0 here.
    EXPECT_EQ(vcl::SendMessageTo(page->Handle(), vcl::WM_COMMAND, 0x1801u << 16, 0), 0);
    EXPECT_TRUE(vcl::Ui().Calls().empty()) << "another notification is not the thumbnail button";
    vcl::SendMessageTo(page->Handle(), vcl::WM_COMMAND, uint64_t{tarvex::kThumbButtonCommand} << 16, 0);
    const auto calls = vcl::Ui().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("box Corvana Wizard: Corvana Wizard", 0), 0u);
    // A dialog that is not the shown one ignores it.
    tarvex::CurrentDialogWindow = 0;
    vcl::Ui().ClearCalls();
    vcl::SendMessageTo(page->Handle(), vcl::WM_COMMAND, uint64_t{tarvex::kThumbButtonCommand} << 16, 0);
    EXPECT_TRUE(vcl::Ui().Calls().empty());
}

TEST_F(WizardHostForm, PopupCaptionsComeFromTheRuntimeMessages) {
    // Captions are taken when the host form is created, so the message is set first and the form
    // is made anew. The message goes back to its default at the end because the table is shared
    // with later code.
    tarvex::RuntimeMessages().Set(tarvex::TMessageId::InstallOnLocalDrive, "Lokal installieren");
    tarvex::CreateHostForm();
    EXPECT_EQ(Host().FindPopupItem("InstallComponentOnly1")->Caption, "Lokal installieren");
    EXPECT_EQ(Host().FindPopupItem("Entirefeaturewillbeunavailable1")->Caption, "Entire feature will be &unavailable");
    EXPECT_FALSE(Host().FindPopupItem("DoNotInstallComponentOnly1")->Visible);
    tarvex::RuntimeMessages().ResetToDefaults();
}

// Features 0..6: Root(0) > Mid(1) > Deep(2) > Leaf(3); Mid > Choice(4, a choice) > Under(5);
// Root > Side(6).
struct FeatureTree {
    // Data is the feature index plus 1, so the root, feature 0, has 1. The deep tree test below
    // uses Data 0 for a node without a feature.
    TFeatureNode root;
    TFeatureNode *mid, *deep, *leaf, *choice, *under, *side;
    FeatureTree() {
        root.Data = 1;
        mid = &root.Add("Mid", 2);
        deep = &mid->Add("Deep", 3);
        leaf = &deep->Add("Leaf", 4);
        choice = &mid->Add("Choice", 5);
        under = &choice->Add("Under", 6);
        side = &root.Add("Side", 7);
    }
};

// Indexed by feature, 1 for selected. The seam writes into it unchecked, so it needs its 7 entries
// before a handler runs.
std::vector<int> g_selected;

TEST_F(WizardHostForm, FeaturePopupItems) {
    tarvex::FeatureSeams().SetComponentSelected = [](int32_t index, bool install) {
        g_selected[static_cast<size_t>(index)] = install ? 1 : 0;
    };
    // Choice itself (4) and Under below it (5) count as choices; the handlers that work on a whole
    // branch pass over both.
    tarvex::FeatureSeams().IsComponentOrAncestorChoice = [](int32_t index) { return index == 4 || index == 5; };
    using Handler = void (tarvex::TImageListPool::*)();
    struct Case {
        const char* name;
        Handler handler;
        // The state of all seven features before the click. Starting at 0 shows what a handler
        // selects, starting at 1 what it clears: making Mid and its sub-features unavailable turns
        // 1, 2 and 3 to 0 and leaves 0, 4, 5 and 6 at 1.
        int start;
        bool onMid;
        std::vector<int> expected;  // Root Mid Deep Leaf Choice Under Side
    } cases[] = {
        // Installed alone on a deep node: its ancestors too, not their other children.
        {"InstallComponentOnly1", &tarvex::TImageListPool::InstallComponentOnly1Click, 0, false, {1, 1, 1, 0, 0, 0, 0}},
        {"InstallComponentwithSubComponents1", &tarvex::TImageListPool::InstallComponentwithSubComponents1Click, 0,
         true, {1, 1, 1, 1, 0, 0, 0}},
        // Unavailable on Mid leaves the choice feature and what lies below it alone.
        {"DoNotInstallComponentorSubComponents1", &tarvex::TImageListPool::DoNotInstallComponentorSubComponents1Click,
         1, true, {1, 0, 0, 0, 1, 1, 1}},
        {"DoNotInstallComponentOnly1", &tarvex::TImageListPool::DoNotInstallComponentOnly1Click, 1, true,
         {1, 0, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        g_selected.assign(7, c.start);
        FeatureTree tree;
        Host().PopupFeatureNode = c.onMid ? tree.mid : tree.deep;
        (Host().*c.handler)();
        EXPECT_EQ(g_selected, c.expected) << c.name;
        if (!c.onMid) {
            EXPECT_EQ(tree.deep->ImageIndex, 1) << c.name;
            EXPECT_EQ(tree.side->ImageIndex, 0) << c.name << ": untouched nodes keep their images";
        }
    }
    // The tree of the last round is gone by now, so the pointer into it must not stay behind.
    Host().PopupFeatureNode = nullptr;
}

int g_selectedCalls = 0;

// A feature name tens of thousands of levels deep: its nodes are written to a tree view, read
// back, given a state with all their sub-features and taken apart without running out of stack.
TEST_F(WizardHostForm, FeatureTreeTensOfThousandsOfLevelsDeep) {
    constexpr int32_t kLevels = 60000;
    tarvex::FeatureSeams().SetComponentSelected = [](int32_t, bool) { ++g_selectedCalls; };
    auto root = std::make_unique<TFeatureNode>();
    TFeatureNode* node = root.get();
    // L0 gets Data 1 and L59999 gets Data 60000, so the whole chain consists of features, while
    // Tail and Side with 0 are none.
    for (int32_t i = 0; i < kLevels; ++i) node = &node->Add("L" + std::to_string(i), i + 1);
    node->Add("Tail", 0);  // a sibling walk after the deepest node comes back up
    root->Add("Side", 0);

    vcl::TControl tree("TTreeView", nullptr);
    tarvex::WriteTreeViewNodes(tree, *root);
    // The root itself is not written: 60000 chain nodes plus Tail and Side.
    ASSERT_EQ(tree.Items.size(), static_cast<size_t>(kLevels + 2));
    EXPECT_EQ(tree.Items[kLevels - 1], "L" + std::to_string(kLevels - 1));
    EXPECT_EQ(tree.Items[kLevels], "Tail");
    EXPECT_EQ(tree.Items[kLevels + 1], "Side");
    const std::vector<int32_t> levels = vcl::TreeNodeNumbers(tree, vcl::kTreeNodeLevels);
    ASSERT_EQ(levels.size(), tree.Items.size());
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[kLevels - 1], kLevels - 1);
    // Tail sits one below L59999, so at level 60000; Side, the next item, drops straight back to
    // 0.
    EXPECT_EQ(levels[kLevels], kLevels);
    EXPECT_EQ(levels[kLevels + 1], 0);
    EXPECT_EQ(tarvex::TreeViewNodePath(tree, 2), "L0\\L1\\L2");

    std::unique_ptr<TFeatureNode> read = tarvex::ReadTreeViewNodes(tree);
    ASSERT_EQ(read->Children.size(), 2u);
    const TFeatureNode* deepest = read->Children[0].get();
    // Starts at 1 because Children[0] is already L0. L59999 has a single child too, Tail, so it is
    // the bound on i that ends the walk there.
    for (int32_t i = 1; i < kLevels && deepest->Children.size() == 1; ++i) deepest = deepest->Children[0].get();
    EXPECT_EQ(deepest->Text, "L" + std::to_string(kLevels - 1));
    EXPECT_EQ(deepest->Data, kLevels);

    // Every feature below the top one goes with it.
    g_selectedCalls = 0;
    // L0 is the top of the chain. Its branch has 60001 nodes counting Tail, but Tail has no
    // feature and causes no call.
    Host().PopupFeatureNode = read->Children[0].get();
    Host().InstallComponentwithSubComponents1Click();
    Host().PopupFeatureNode = nullptr;
    EXPECT_EQ(g_selectedCalls, kLevels);
    read.reset();
    root.reset();
}

TEST_F(WizardHostForm, TrayClickWithoutAnyDialogDoesNothing) {
    const size_t before = machine::RecordedActions().size();
    Host().TrayClick();
    Host().TrayDblClick();
    EXPECT_EQ(machine::RecordedActions().size(), before);
}

TEST_F(WizardHostForm, MinimisingToTheTrayDefersAndRestores) {
    auto page = Make("object F: TPoolTemplate\nend\n");
    const uint32_t window = page->Handle();
    tarvex::CurrentDialogWindow = window;
    page->SetBool("Visible", true);

    // Without a tray icon a minimised dialog stays a minimised window.
    vcl::SendMessageTo(window, vcl::WM_SYSCOMMAND, tarvex::SC_MINIMIZE, 0);
    EXPECT_FALSE(tarvex::WizardInTray);

    Host().TrayVisible = true;
    vcl::SendMessageTo(window, vcl::WM_SYSCOMMAND, tarvex::SC_MINIMIZE, 0);
    EXPECT_TRUE(tarvex::WizardInTray);
    EXPECT_FALSE(page->GetBool("Visible"));

    // A dialog shown meanwhile waits for the restore.
    auto next = Make("object G: TPoolTemplate\nend\n");
    // Puts next in the place of a dialog whose showing was put off. The double click restores this
    // one, not page, and makes it the current window.
    tarvex::DeferredDialog = next.get();
    const size_t before = machine::RecordedActions().size();
    Host().TrayDblClick();
    EXPECT_FALSE(tarvex::WizardInTray);
    EXPECT_EQ(tarvex::DeferredDialog, nullptr);
    EXPECT_EQ(tarvex::CurrentDialogWindow, next->Handle());
    EXPECT_TRUE(next->GetBool("Visible"));
    const std::string w = std::to_string(next->Handle());
    const std::vector<std::string> expected = {"window BringWindowToTop " + w, "window SendMessage " + w + " 274 61728",
                                               "window SetForegroundWindow " + w};
    EXPECT_EQ(Actions(before), expected);
    // A failed expectation does not end the test, so the global is cleared in any case before next
    // is destroyed.
    tarvex::DeferredDialog = nullptr;
}

TEST_F(WizardHostForm, CloseIsRefusedAndTheDialogRestored) {
    auto page = Make("object F: TPoolTemplate\nend\n");
    tarvex::CurrentDialogWindow = page->Handle();
    const std::string w = std::to_string(page->Handle());
    const size_t before = machine::RecordedActions().size();
    // Refusing the close also brings the dialog to the front, with the same three actions in the
    // same order as a restore from the tray.
    EXPECT_FALSE(page->FormCloseQuery());
    EXPECT_TRUE(page->GetBool("Visible"));
    const std::vector<std::string> expected = {"window BringWindowToTop " + w, "window SendMessage " + w + " 274 61728",
                                               "window SetForegroundWindow " + w};
    EXPECT_EQ(Actions(before), expected);
}

// The margins leave an inner rectangle from (10, 60) to (400 - 10, 300 - 40) = (390, 260).
const char* kGlassForm = R"(object F: TPoolTemplate
  ClientWidth = 400
  ClientHeight = 300
  GlassFrame.Enabled = True
  GlassFrame.Left = 10
  GlassFrame.Top = 60
  GlassFrame.Right = 10
  GlassFrame.Bottom = 40
end
)";

TEST_F(WizardHostForm, GlassDragsTheWindowOutsideTheInnerRectangle) {
    auto page = Make(kGlassForm);
    page->FormShow();  // margins scaled at 96 DPI: unchanged
    // The edges of the inner rectangle belong to it: (10, 100) and (390, 260) are not glass, (391,
    // 150) and (200, 261) are. Points outside the client area, x = -1 and x = 400, keep the hit
    // code they came with.
    struct Case {
        int x, y;
        bool glass;
    } cases[] = {{5, 100, true},   {10, 100, false}, {200, 59, true},  {200, 60, false}, {390, 260, false},
                 {391, 150, true}, {200, 261, true}, {-1, 100, false}, {400, 100, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(page->WMNCHitTest(1, c.x, c.y), c.glass ? tarvex::HTCAPTION : 1) << c.x << "," << c.y;
        // Packs x into the low 16 bits and y above it. The casts keep a negative x from spilling
        // into y: -1 becomes 0xFFFF.
        const int64_t lParam = (int64_t{static_cast<uint16_t>(c.y)} << 16) | static_cast<uint16_t>(c.x);
        vcl::TMessage m{tarvex::WM_NCHITTEST, 0, lParam, 1};
        page->Perform(m);
        EXPECT_EQ(m.result, c.glass ? tarvex::HTCAPTION : 1) << c.x << "," << c.y;
    }
    std::vector<uint64_t> commands;
    // The wrapper notes system commands and passes every message on to the procedure it replaces;
    // without that the dialog would no longer handle them.
    auto own = page->WindowProc;
    page->WindowProc = [&](vcl::TMessage& m) {
        if (m.msg == vcl::WM_SYSCOMMAND) commands.push_back(m.wParam);
        own(m);
    };
    // (200, 100) lies in the inner rectangle and starts nothing; (200, 10) is above y = 60, on
    // glass, and gives the single move command.
    EXPECT_FALSE(page->FormMouseDown(0, 0, 200, 100));
    EXPECT_TRUE(page->FormMouseDown(0, 0, 200, 10));
    EXPECT_EQ(commands, std::vector<uint64_t>{tarvex::SC_MOVE_BY_CAPTION});

    // A sheet of glass is glass everywhere in the client area; no frame, nowhere.
    page->GlassSheet = true;
    EXPECT_EQ(page->WMNCHitTest(1, 200, 100), tarvex::HTCAPTION);
    // GlassSheet is still set here, so this shows that GlassEnabled decides first.
    page->GlassEnabled = false;
    EXPECT_EQ(page->WMNCHitTest(1, 5, 5), 1);
    EXPECT_FALSE(page->FormMouseDown(0, 0, 5, 5));
}

TEST_F(WizardHostForm, GlassPaintedOnlyWithThemesAndWithoutComposition) {
    auto page = Make(kGlassForm);
    page->FormShow();
    // Among these cases, 6.0 and 6.1 paint while composition is off; 6.1 with composition and 5.1
    // do not. Being active changes the color, not whether glass is painted.
    struct Case {
        uint32_t major, minor;
        bool composition, active, painted;
    } cases[] = {{6, 1, false, true, true}, {6, 0, false, false, true}, {6, 1, true, true, false},
                 {5, 1, false, true, false}};
    for (const auto& c : cases) {
        // The profile changes before WM_ACTIVATE is sent, because the paint checked below follows
        // from that message.
        machine::UpdateProfile([&](machine::Profile& p) {
            p.major = c.major;
            p.minor = c.minor;
            p.dwm_composition = c.composition;
        });
        vcl::TMessage activate{tarvex::WM_ACTIVATE, c.active ? 1u : 0u, 0, 0};
        page->Perform(activate);
        EXPECT_EQ(page->GetBool("WindowIsActive"), c.active);
        EXPECT_EQ(page->LastPaint.painted, c.painted) << c.major << "." << c.minor << " " << c.composition;
        if (c.painted) {
            EXPECT_EQ(page->LastPaint.color, c.active ? "clGradientActiveCaption" : "clGradientInactiveCaption");
            EXPECT_TRUE(page->LastPaint.excludesInner);
            EXPECT_EQ(page->LastPaint.top, 60);
            EXPECT_EQ(page->LastPaint.right, 390);
            EXPECT_EQ(page->LastPaint.bottom, 260);
        }
    }
}

TEST_F(WizardHostForm, FormShowBindsTheMessageFilterAndTheThemeAttributeByName) {
    auto page = Make(kGlassForm);
    const std::string w = std::to_string(page->Handle());
    size_t before = machine::RecordedActions().size();
    page->FormShow();
    std::vector<std::string> expected = {"ChangeWindowMessageFilterEx " + w + " 273 1",
                                         "SetWindowThemeAttribute " + w + " 1 3 3"};
    EXPECT_EQ(Actions(before), expected);
    EXPECT_TRUE(Host().TimerWin7().Enabled());

    // Vista: no filter and no thumbnail timer; a machine without the entry point skips it.
    Host().TimerWin7().SetEnabled(false);
    // On 6.0 the expected list has the theme call alone, and the timer, switched off just above,
    // must stay off.
    machine::UpdateProfile([](machine::Profile& p) {
        p.major = 6;
        p.minor = 0;
    });
    before = machine::RecordedActions().size();
    page->FormShow();
    EXPECT_EQ(Actions(before), std::vector<std::string>{"SetWindowThemeAttribute " + w + " 1 3 3"});
    EXPECT_FALSE(Host().TimerWin7().Enabled());
    // Version 10 would allow both calls, so the empty list comes from the missing entry points:
    // FormShow carries on without them.
    machine::UpdateProfile([](machine::Profile& p) {
        p.major = 10;
        p.missing_entries = {"user32.dll!ChangeWindowMessageFilterEx", "uxtheme.dll!SetWindowThemeAttribute"};
    });
    before = machine::RecordedActions().size();
    page->FormShow();
    EXPECT_TRUE(Actions(before).empty());
}

}  // namespace
