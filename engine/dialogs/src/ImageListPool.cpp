/*
 * Holds the one hidden host form and the actions that outlive a single dialog. The feature popup's
 * clicks change the nodes that OpenFeaturePopup put in PopupFeatureNode, then write them back to
 * the tree. Tray clicks lead to RestoreFromTray, which shows a deferred dialog first and then
 * raises CurrentDialogWindow. Two timers, kept on the worker host form, add the taskbar thumbnail
 * button and reset the taskbar progress. The window functions at the end act on the form object
 * for a TPoolTemplate window and record the call for other windows.
 */
#include "dialogs/ImageListPool.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "com/taskbar_list.h"
#include "dialogs/FeatureTree.h"
#include "dialogs/PoolTemplate.h"
#include "machine/stores.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/WorkerWait.h"
#include "system/WizardServices.h"
#include "system/kscriptexec.h"
#include "vcl/Backend.h"
#include "vcl/MessageLoop.h"

namespace tarvex {

// Not owned. ShowDeferredDialog clears it once the form is on screen, and FreeHostForm clears it
// with the host.
TPoolTemplate* DeferredDialog = nullptr;

namespace {

// Never destroyed at the process's end (its timers live on the worker host form, which may
// be gone by then); FreeHostForm frees the form.
std::unique_ptr<TImageListPool>& HostFormSlot() {
    static auto& form = *new std::unique_ptr<TImageListPool>;
    return form;
}

// Finds the timer by name or adds it, so the interval counts only on the first call. The timers
// belong to the worker host form and outlast a TImageListPool, which is why its destructor has to
// detach them.
vcl::TTimer& HostTimer(const char* name, uint32_t interval) {
    vcl::THostForm& host = WorkerHostForm();
    if (vcl::TTimer* t = host.FindTimer(name)) return *t;
    return host.AddTimer(name, interval);
}

// Null for window 0 and for a window whose control is not a TPoolTemplate; callers use this to
// tell the two kinds apart.
TPoolTemplate* DialogOfWindow(uint32_t window) {
    return window ? dynamic_cast<TPoolTemplate*>(vcl::FindControl(window)) : nullptr;
}

void WindowCall(const std::string& call) { machine::RecordAction("window", call); }

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw std::runtime_error(std::string(what) + " failed");
}

HWND AsHwnd(uint32_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

}  // namespace

// Frees the subtree with a list instead of recursion, because a chain of many thousand levels
// would otherwise nest as many destructor calls and exhaust the stack.
TFeatureNode::~TFeatureNode() {
    std::vector<std::unique_ptr<TFeatureNode>> pending = std::move(Children);
    while (!pending.empty()) {
        std::unique_ptr<TFeatureNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->Children) pending.push_back(std::move(child));
        // The node dies at the end of this round; with its children moved out, its own destructor
        // finds nothing left to do.
        node->Children.clear();
    }
}

// The returned reference stays valid while more children are added, since the vector holds
// pointers to the nodes. ReadTreeViewNodes depends on this for its open path.
TFeatureNode& TFeatureNode::Add(std::string text, int32_t data) {
    auto node = std::make_unique<TFeatureNode>();
    node->Text = std::move(text);
    node->Data = data;
    node->Parent = this;
    Children.push_back(std::move(node));
    return *Children.back();
}

TImageListPool::TImageListPool() {
    // The order here is the order in the menu. OpenFeaturePopup chooses the action by these names
    // and FormCreate must find three of them, so a renamed entry has to be changed there too.
    Popup = {
        {"InstallComponentwithSubComponents1", "&Entire feature will be installed on local hard drive", 5, true},
        {"InstallComponentOnly1", "Will be &installed on local hard drive", 4, true},
        {"N1", "-", -1, true},
        {"DoNotInstallComponentorSubComponents1", "Do &Not Install Component or Sub Components", 3, false},
        {"DoNotInstallComponentOnly1", "Do Not Install Component &Only", 2, false},
        {"Entirefeaturewillbeunavailable1", "Entire feature will be &unavailable", 2, true},
    };
    // The timer may be one that an earlier host form used, so it is switched off before it gets
    // its handler.
    TimerWin7().SetEnabled(false);
    TimerWin7().OnTimer = [this] { TimerWin7Timer(); };
    Win7Timer().SetEnabled(false);
    Win7Timer().OnTimer = [this] { Win7TimerTimer(); };
    // The notification-area icons' clicks come here (TrayClick, TrayDblClick).
    vcl::SetTrayHandler([this](const std::string&, bool doubleClick) { doubleClick ? TrayDblClick() : TrayClick(); });
    FormCreate();
}

// The tray handler and both timer handlers capture this object, and what calls them lives longer
// than it does.
TImageListPool::~TImageListPool() {
    vcl::SetTrayHandler({});
    for (vcl::TTimer* t : {&TimerWin7(), &Win7Timer()}) {
        t->SetEnabled(false);
        t->OnTimer = nullptr;
    }
}

vcl::TTimer& TImageListPool::TimerWin7() { return HostTimer("TimerWin7", 314); }
vcl::TTimer& TImageListPool::Win7Timer() { return HostTimer("Win7Timer", 1000); }

TPopupMenuItem* TImageListPool::FindPopupItem(const std::string& name) {
    for (TPopupMenuItem& item : Popup)
        if (item.Name == name) return &item;
    return nullptr;
}

void TImageListPool::FormCreate() {
    FindPopupItem("InstallComponentOnly1")->Caption = RuntimeMessage(TMessageId::InstallOnLocalDrive);
    FindPopupItem("InstallComponentwithSubComponents1")->Caption = RuntimeMessage(TMessageId::InstallEntireFeature);
    FindPopupItem("Entirefeaturewillbeunavailable1")->Caption = RuntimeMessage(TMessageId::EntireFeatureUnavailable);
}

// ---- feature popup ----

void TImageListPool::SetFeatureNodeState(TFeatureNode& start, bool includeSubFeatures, bool install) {
    TFeatureSeams& f = FeatureSeams();
    // Every node before its children, as the tree shows them; walked with a stack of its own.
    std::vector<TFeatureNode*> pending{&start};
    // Data is the component's index plus one: a node with Data 5 sets component 4, and Data 0
    // means no component, so such a node keeps its image.
    while (!pending.empty()) {
        TFeatureNode& node = *pending.back();
        pending.pop_back();
        if (node.Data != 0) {
            if (f.SetComponentSelected) f.SetComponentSelected(node.Data - 1, install);
            node.ImageIndex = node.SelectedIndex = install ? 1 : 0;
        }
        if (!includeSubFeatures) continue;
        // Pushed in reverse because the last one pushed is taken first: children A, B, C go in as
        // C, B, A and come out in display order.
        for (auto it = node.Children.rbegin(); it != node.Children.rend(); ++it) {
            TFeatureNode& child = **it;
            const bool choice =
                child.Data != 0 && f.IsComponentOrAncestorChoice && f.IsComponentOrAncestorChoice(child.Data - 1);
            // A choice is left out together with everything below it. The start node itself is not
            // tested.
            if (!choice) pending.push_back(&child);
        }
    }
}

void TImageListPool::AfterPopupItem() {
    // The tree view gets the nodes' new images; the texts that depend on the selection are
    // filled again on the tree view's form.
    if (!PopupTreeView) return;
    if (PopupFeatureNode) {
        // The whole tree is written back, so the walk up to the root is needed even when one node
        // changed.
        const TFeatureNode* root = PopupFeatureNode;
        while (root->Parent) root = root->Parent;
        WriteTreeViewNodes(*PopupTreeView, *root);
    }
    if (auto* form = dynamic_cast<TPoolTemplate*>(PopupTreeView->OwningForm())) form->ApplyTagTexts();
}

void TImageListPool::InstallComponentOnly1Click() {
    if (!PopupFeatureNode) return;
    SetFeatureNodeState(*PopupFeatureNode, false, true);
    // A feature cannot be installed without those above it, so every ancestor is selected too,
    // each without its other children.
    for (TFeatureNode* p = PopupFeatureNode->Parent; p; p = p->Parent) SetFeatureNodeState(*p, false, true);
    AfterPopupItem();
}

void TImageListPool::InstallComponentwithSubComponents1Click() {
    if (!PopupFeatureNode) return;
    SetFeatureNodeState(*PopupFeatureNode, true, true);
    for (TFeatureNode* p = PopupFeatureNode->Parent; p; p = p->Parent) SetFeatureNodeState(*p, false, true);
    AfterPopupItem();
}

void TImageListPool::DoNotInstallComponentorSubComponents1Click() {
    if (!PopupFeatureNode) return;
    // Ancestors keep their state: deselecting works downwards, selecting also upwards.
    SetFeatureNodeState(*PopupFeatureNode, true, false);
    AfterPopupItem();
}

void TImageListPool::DoNotInstallComponentOnly1Click() {
    if (!PopupFeatureNode) return;
    SetFeatureNodeState(*PopupFeatureNode, false, false);
    AfterPopupItem();
}

// ---- tray ----

void TImageListPool::TrayClick() { RestoreFromTray(); }
void TImageListPool::TrayDblClick() { RestoreFromTray(); }

void ShowDeferredDialog() {
    TPoolTemplate* form = DeferredDialog;
    if (!form) return;
    vcl::Ui().ShowForm(*form);
    form->SetBool("Visible", true);
    form->SetFocus();
    vcl::Application().ProcessMessages();
    // Set after the pending messages have run, so handlers called there still find the former
    // window here.
    CurrentDialogWindow = form->Handle();
    DeferredDialog = nullptr;
}

bool WizardCanHideInTray() {
    const TImageListPool* host = HostForm();
    return host && host->TrayVisible && vcl::Ui().TrayAvailable();
}

void SendWizardToTray() {
    // A silent setup skips this test and is marked as hidden even without a notification area.
    if (!SilentMode && !vcl::Ui().TrayAvailable()) {
        vcl::UiLog("The desktop has no notification area: the wizard is minimised instead of hidden in the tray");
        if (CurrentDialogWindow != 0) SendDialogSysCommand(CurrentDialogWindow, SC_MINIMIZE);
        return;
    }
    HideDialogWindow(CurrentDialogWindow);
    WizardInTray = true;
}

void RestoreFromTray() {
    if (WizardInTray) {
        // Cleared first because ShowDeferredDialog processes messages: a second click handled
        // there then takes the other branch and does not show the deferred dialog again.
        WizardInTray = false;
        ShowDeferredDialog();
        // Read after ShowDeferredDialog, which may just have put another window here.
        if (CurrentDialogWindow != 0) {
            ShowDialogWindow(CurrentDialogWindow);
            BringDialogToTop(CurrentDialogWindow);
            SendDialogSysCommand(CurrentDialogWindow, SC_RESTORE);
        }
    } else if (CurrentDialogWindow != 0) {
        ShowDialogWindow(CurrentDialogWindow);
        BringDialogToTop(CurrentDialogWindow);
    }
    if (CurrentDialogWindow != 0) SetForegroundDialog(CurrentDialogWindow);
}

// ---- taskbar thumbnail button ----

void TImageListPool::TimerWin7Timer() {
    TimerWin7().SetEnabled(false);
    bool failed = false;
    try {
        sys::WizardServices& wizard = sys::Wizard();
        wizard.CreateTaskbarList();
        if (ITaskbarList3* list = wizard.TaskbarList3()) {
            const HWND window = AsHwnd(CurrentDialogWindow);
            Check(list->ThumbBarSetImageList(
                      window, reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(kThumbImageListHandle))),
                  "ThumbBarSetImageList");
            THUMBBUTTON button{};
            button.dwMask = THB_FLAGS | THB_BITMAP | THB_TOOLTIP;
            button.iId = 0;
            button.iBitmap = 0;
            const std::u16string tip = u"About Corvana";
            // The copy adds no terminator; the zeroed structure supplies it.
            tip.copy(button.szTip, tip.size());
            button.dwFlags = THBF_DISMISSONCLICK;
            Check(list->ThumbBarAddButtons(window, 1, &button), "ThumbBarAddButtons");
            // A new dialog has a new taskbar button, so the remembered overlay and the interrupted
            // state are applied to it again.
            if (sys::TaskbarOverlayRemembered()) sys::SetTaskbarOverlay(true, true);
            if (sys::TaskbarProgressInterrupted()) sys::SetTaskbarProgressState(false, false, true);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    // The new dialog's taskbar button may not exist yet: the whole step repeats.
    if (failed) TimerWin7().SetEnabled(true);
}

void TImageListPool::Win7TimerTimer() {
    Win7Timer().SetEnabled(false);
    sys::SetTaskbarProgressState(false, false, false);
}

bool TImageListPool::ApplicationEventsMessage(const vcl::TMessage& message, uint32_t window) {
    if (message.msg != vcl::WM_COMMAND || window == 0 || window != CurrentDialogWindow) return false;
    // The notification code is in the high word of wParam; ordinary menu commands fail this test
    // and stay with the form.
    if (((message.wParam >> 16) & 0xFFFF) != kThumbButtonCommand) return false;
    if (TPoolTemplate* form = DialogOfWindow(window)) form->ShowAboutBox();
    return true;
}

TImageListPool* HostForm() { return HostFormSlot().get(); }

void CreateHostForm() {
    auto& slot = HostFormSlot();
    // The old host must be gone before the new one is built. Its destructor removes the tray
    // handler and the timers' handlers, and run afterwards it would remove those of the new host.
    slot.reset();
    slot = std::make_unique<TImageListPool>();
}

void FreeHostForm() {
    HostFormSlot().reset();
    DeferredDialog = nullptr;
}

// ---- window calls ----

void ShowDialogWindow(uint32_t window) {
    if (window == 0) return;
    if (TPoolTemplate* form = DialogOfWindow(window)) {
        if (!form->GetBool("Visible")) {
            vcl::Ui().ShowForm(*form);
            form->SetBool("Visible", true);
        }
        return;
    }
    // 5 is SW_SHOW, as 0 in HideDialogWindow is SW_HIDE.
    WindowCall("ShowWindow " + std::to_string(window) + " 5");
}

void HideDialogWindow(uint32_t window) {
    if (window == 0) return;
    if (TPoolTemplate* form = DialogOfWindow(window)) {
        if (form->GetBool("Visible")) {
            vcl::Ui().HideForm(*form);
            form->SetBool("Visible", false);
        }
        return;
    }
    WindowCall("ShowWindow " + std::to_string(window) + " 0");
}

void BringDialogToTop(uint32_t window) { WindowCall("BringWindowToTop " + std::to_string(window)); }
void SetForegroundDialog(uint32_t window) { WindowCall("SetForegroundWindow " + std::to_string(window)); }

void SendDialogSysCommand(uint32_t window, uint32_t command) {
    WindowCall("SendMessage " + std::to_string(window) + " " + std::to_string(vcl::WM_SYSCOMMAND) + " " +
               std::to_string(command));
    // Delivered as well as recorded, so for a TPoolTemplate this ends in its WMSysCommand.
    vcl::SendMessageTo(window, vcl::WM_SYSCOMMAND, command, 0);
}

}  // namespace tarvex
