// TImageListPool: the hidden host form of the wizard. It is never shown; it carries what
// the wizard needs independently of the dialog being shown: the feature popup of feature
// trees, the tray icon that restores a wizard minimised to the tray, the taskbar thumbnail
// button "About" with the timers that re-apply the taskbar state, and (on the worker host
// form of the script engine) the watchdog timers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "vcl/HostForm.h"

namespace tarvex {

class TPoolTemplate;

// A node of a feature tree. Data is the index + 1 of the node's feature in the feature model
// (0: the node carries no feature); the images are those of the host form's ImageList
// (0 not selected, 1 selected).
struct TFeatureNode {
    std::string Text;
    int32_t Data = 0;
    int32_t ImageIndex = 0;
    int32_t SelectedIndex = 0;
    TFeatureNode* Parent = nullptr;
    std::vector<std::unique_ptr<TFeatureNode>> Children;

    TFeatureNode() = default;
    TFeatureNode(const TFeatureNode&) = delete;
    TFeatureNode& operator=(const TFeatureNode&) = delete;
    // Takes the nodes below apart without recursion: a feature name may have tens of thousands
    // of levels.
    ~TFeatureNode();

    TFeatureNode& Add(std::string text, int32_t data);
};

struct TPopupMenuItem {
    std::string Name;
    std::string Caption;
    int32_t ImageIndex = -1;
    bool Visible = true;
};

// Handle values of the host form's image lists as they cross the taskbar interface.
inline constexpr uint32_t kThumbImageListHandle = 0x00070002;
inline constexpr uint32_t kThumbButtonCommand = 0x1800;  // high word of a thumbnail click's wParam

class TImageListPool {
public:
    // Creates the form's components and runs FormCreate; hooks TimerWin7 and Win7Timer of
    // the worker host form.
    TImageListPool();
    ~TImageListPool();
    TImageListPool(const TImageListPool&) = delete;
    TImageListPool& operator=(const TImageListPool&) = delete;

    const std::string Caption = "ImageListPool";
    // The feature popup's items in declaration order.
    std::vector<TPopupMenuItem> Popup;
    TPopupMenuItem* FindPopupItem(const std::string& name);

    // The wizard's tray icon, shown and hidden by the tray statements.
    bool TrayVisible = false;

    void FormCreate();

    // Feature popup: the node it was opened on, and the tree view it belongs to.
    TFeatureNode* PopupFeatureNode = nullptr;
    vcl::TControl* PopupTreeView = nullptr;
    void SetFeatureNodeState(TFeatureNode& node, bool includeSubFeatures, bool install);
    void InstallComponentOnly1Click();
    void InstallComponentwithSubComponents1Click();
    void DoNotInstallComponentorSubComponents1Click();
    void DoNotInstallComponentOnly1Click();

    void TrayClick();
    void TrayDblClick();

    // The thumbnail step; re-arms TimerWin7 while it fails.
    void TimerWin7Timer();
    void Win7TimerTimer();
    // Every message the application receives: true when it was a thumbnail button click to
    // CurrentDialogWindow (handled: the About box opened).
    bool ApplicationEventsMessage(const vcl::TMessage& message, uint32_t window);

    vcl::TTimer& TimerWin7();
    vcl::TTimer& Win7Timer();

private:
    void AfterPopupItem();
};

// The host form while a dialog pool exists; nullptr otherwise.
TImageListPool* HostForm();
void CreateHostForm();
void FreeHostForm();

// The dialog whose display waits for the tray restore (ShowPoolDialog defers it while the
// wizard is in the tray).
extern TPoolTemplate* DeferredDialog;
void ShowDeferredDialog();
void RestoreFromTray();
// Whether the wizard may hide in the notification area: the host form's tray icon is shown
// and the desktop has an area to show it in. Without one the icon could never bring the
// wizard back, so the wizard minimises to the taskbar instead.
bool WizardCanHideInTray();
// The wizard sent to the notification area (the System Tray statement): the current dialog
// hidden and WizardInTray set; on a desktop without an area for the icon (and not silent)
// the dialog is minimised instead and WizardInTray stays clear.
void SendWizardToTray();

// Window calls of the wizard on a window handle: a dialog form is shown or hidden by the back
// end; every other call is recorded in the machine's recorded actions (kind "window").
void ShowDialogWindow(uint32_t window);
void HideDialogWindow(uint32_t window);
void BringDialogToTop(uint32_t window);
void SetForegroundDialog(uint32_t window);
void SendDialogSysCommand(uint32_t window, uint32_t command);

}  // namespace tarvex
