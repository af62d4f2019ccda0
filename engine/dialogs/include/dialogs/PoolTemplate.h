// TPoolTemplate: the one form class behind every wizard dialog. A dialog definition's
// controls bind their events to the handlers this form publishes; click handlers end the
// dialog with a result or open a folder browser by the control's Tag, value handlers copy
// the control's value into the variable its Hint names, and the dialog's rules run after
// every click and change. The window behaviour (system menu, close rules, HTML links, meta
// refresh) is here too.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "vcl/HostForm.h"

namespace tarvex {

// Results of a shown dialog (ResultCode).
inline constexpr int32_t kResultWaiting = -1;

// Set while dialog preparation runs and while bound controls are refreshed: the click and
// value handlers then do nothing.
extern bool DialogEventsMuted;
// TARGETDIR at the last show and its not-yet-existing tail.
extern std::string TargetDirAtShow;
extern std::string TargetSubfolder;
// The support folder with a trailing "\".
extern std::string DialogSupportFolder;
extern bool WizardInTray;

// What a dialog does outside itself (sounds played, programs started and documents opened
// from page links, window calls such as the message filter of the thumbnail button) goes to
// the machine's recorded actions; programs also start through the process layer.

inline constexpr uint32_t WS_EX_APPWINDOW = 0x40000;
inline constexpr uint32_t SC_MINIMIZE = 61472;
inline constexpr uint32_t SC_MOVE_BY_CAPTION = 61458;
inline constexpr uint32_t SC_RESTORE = 61728;
inline constexpr uint32_t kAboutCommand = 1025;
inline constexpr int32_t HTCAPTION = 2;
inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_NCHITTEST = 0x0084;

// What FormPaint did last: nothing, or the client area filled with a caption gradient colour
// ("clGradientActiveCaption" or "clGradientInactiveCaption") outside an excluded inner
// rectangle (none for a sheet of glass).
struct TGlassPaint {
    bool painted = false;
    std::string color;
    bool excludesInner = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class TPoolTemplate : public vcl::TForm {
public:
    // Loads the definition (a Windows path in the support folder). Raises
    // vcl::EFormFileError naming the component at fault when the definition is bad.
    explicit TPoolTemplate(const std::string& definitionPath);
    ~TPoolTemplate() override;

    bool GlassScaled = false;
    bool MayClose = false;
    int32_t ResultCode = kResultWaiting;
    std::string JumpTarget;
    std::string RuleLines;  // comma text
    std::string ReadGateMemoName, ReadGateRichEditName;
    vcl::TControl* ReadGateMemo = nullptr;
    vcl::TControl* ReadGateRichEdit = nullptr;
    std::string SelectedFeaturePath;
    // The glass margins (left, top, right, bottom) after scaling, and the sheet flag.
    int32_t GlassMargins[4] = {0, 0, 0, 0};
    bool GlassEnabled = false;
    bool GlassSheet = false;
    // The system menu's items as shown ("-" a separator; a trailing "(disabled)" greys one).
    std::vector<std::string> SystemMenu;

    vcl::TTimer& Timer1() { return *timer1_; }
    vcl::TTimer& MetaTimer() { return *metaTimer_; }

    // Runs this dialog's rules.
    void ApplyRules();
    // The click protocol of every click handler.
    void ClickProtocol(vcl::TComponent& sender, const std::string& handler);
    void SetTargetFolderEditText(const std::string& folder);
    void SetCustomDirectoryEditText(const std::string& folder, const std::string& name);
    void RefreshBoundControls();
    void ApplyTagTexts();

    // Window behaviour.
    void FormShow();
    bool FormCloseQuery();
    bool FormCanResize() { return false; }
    // The system command; defaultHandling is the form's own (minimise, restore, move).
    void WMSysCommand(uint32_t command, const std::function<void()>& defaultHandling = {});
    // WM_ACTIVATE: active is the activation state (not WA_INACTIVE).
    void WMActivate(bool active);
    // WM_NCHITTEST after the default hit test, with the point in client coordinates.
    int32_t WMNCHitTest(int32_t defaultResult, int32_t clientX, int32_t clientY);
    // A press on glass starts a move of the window by its caption; true then.
    bool FormMouseDown(int32_t button, uint32_t shift, int32_t x, int32_t y);
    void FormPaint();
    TGlassPaint LastPaint;
    // The point lies on the glass frame: enabled, inside the client rectangle, and on a
    // sheet of glass or outside the inner rectangle (its bounds belong to the inner part).
    bool OnGlass(int32_t x, int32_t y);
    // A link clicked in an HTML viewer: true when the dialog handled it.
    bool HotSpotClick(vcl::TControl& viewer, const std::string& link);
    void MetaRefresh(vcl::TControl& viewer, int32_t delaySeconds, const std::string& url);
    void MetaTimerTimer();
    void Timer1Timer();
    void ShowAboutBox();

    // Installs the read-to-end hooks on the first read-only memo and rich edit.
    void HookReadGates();
    void UnhookReadGates();
    // The control becomes the read gate of its kind when it is read-only and the form has
    // none of that kind yet; a control without a vertical scroll bar at that moment opens
    // the gate at once.
    void HookReadGate(vcl::TControl& control);
    // A read-only control kept as its kind's gate gets its window procedure back.
    void UnhookReadGate(vcl::TControl& control);

    // The glass frame is the fields above once the definition has been read.
    vcl::TGlassFrame GlassFrame() override;
    void SetGlassFrame(const vcl::TGlassFrame& frame) override;

    // The glass margins := margin x DPI / 96, halves to even; once per form.
    void ScaleGlassOnce();
    // The one-pixel line under the glass top margin (made once per form by the fallbacks).
    vcl::TComponent* GlassShape = nullptr;

private:
    void Publish();
    // `lines`: the value's lines are joined by the $NEWLINE$ token.
    void WriteVar(vcl::TComponent& sender, const std::string& value, const std::string& handler, bool lines = false);
    void FocusNextAfter(vcl::TControl& control);
    void ValueChanged(vcl::TComponent& sender, const std::string& handler);

    std::unique_ptr<vcl::TTimer> timer1_;
    std::unique_ptr<vcl::TTimer> metaTimer_;
    vcl::TWndMethod savedMemoProc_, savedRichEditProc_;
    bool glassFields_ = false;  // the glass fields hold the frame (set once the definition is read)
};

// The pending meta refresh.
extern std::string MetaRefreshFile;
extern std::string MetaRefreshPage;
extern vcl::TControl* MetaRefreshViewer;

// URL of a page link to a local path ("file:///C|/a%20b/c.htm" -> "C:\a b\c.htm").
std::string UrlToLocalPath(const std::string& url);
// Decodes %XX escapes in one pass; a text that starts with "%" is left as it is.
std::string DecodePercentEscapes(const std::string& text);

// The feature calls of the dialogs; the feature model answers them once it exists.
struct TFeatureSeams {
    std::string (*GetComponentAttribute)(const std::string& path) = nullptr;
    std::string (*FormatComponentSize)(const std::string& path) = nullptr;
    std::string (*FormatSpaceRequired)() = nullptr;
    std::string (*FormatSpaceAvailable)() = nullptr;
    std::string (*FormatSpaceRemaining)() = nullptr;
    void (*ReadComponentCheckList)(vcl::TControl& list) = nullptr;
    void (*FillComponentTree)(vcl::TControl& tree) = nullptr;
    void (*FillComponentCheckList)(vcl::TControl& list) = nullptr;
    void (*SetComponentSelected)(int32_t index, bool install) = nullptr;
    bool (*IsComponentOrAncestorChoice)(int32_t index) = nullptr;
};
TFeatureSeams& FeatureSeams();

}  // namespace tarvex
