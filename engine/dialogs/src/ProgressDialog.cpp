/*
 * Brings the open progress dialog up to date and answers whether the run was cancelled.
 * InstallProgressDialogUpdater registers UpdateProgressDialogImpl, which takes its numbers from
 * the arguments or from stored variables, sends them to the taskbar button, then walks the
 * dialog's components to bind clicks, translate captions and move the bars. The dialog's rules are
 * applied last, on the updated controls. The Windows version tests at the end decide which taskbar
 * and marquee features are used, and an unknown version counts as the oldest.
 */
#include "dialogs/ProgressDialog.h"

#include <algorithm>

#include "DialogCommon.h"
#include "com/taskbar_list.h"
#include "dialogs/DialogPreparation.h"
#include "dialogs/DialogRules.h"
#include "dialogs/PoolTemplate.h"
#include "script/DialogPool.h"
#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "system/WizardServices.h"
#include "system/kscriptexec.h"
#include "vcl/Backend.h"
#include "win32/sysinfo.h"

namespace tarvex {

// Counts marquee updates from 0 to 9 on systems before Windows XP. The bars share it, so two
// marquee bars in one dialog move it on twice per update.
int32_t MarqueeStep = 0;

namespace {

struct TVersion {
    uint32_t major = 0, minor = 0;
};

TVersion Version() {
    OSVERSIONINFOA v{};
    // GetVersionExA reads this size first and fails if it is not set.
    v.dwOSVersionInfoSize = sizeof v;
    // A failed call gives version 0.0, so the tests below answer as for a system older than XP.
    if (!GetVersionExA(&v)) return {};
    return {v.dwMajorVersion, v.dwMinorVersion};
}

using dialogs::Bind;
using dialogs::IsA;

int64_t StoredNumber(const char* name) { return ScriptStrToInt64(VariableStore().GetValue(name)); }

// The taskbar button of the shown dialog; a failing call is logged and the rest goes on: the
// taskbar is decoration and never ends a statement.
void UpdateTaskbar(int64_t position, int64_t maximum) {
    // ITaskbarList3 exists from Windows 7 on.
    if (!IsWindows7OrLater()) return;
    sys::WizardServices& wizard = sys::Wizard();
    wizard.CreateTaskbarList();
    ITaskbarList3* list = wizard.TaskbarList3();
    if (!list) return;
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(CurrentDialogWindow));
    const auto check = [](HRESULT hr, const char* what) {
        if (FAILED(hr)) vcl::UiLog(std::string("Taskbar progress: ") + what + " failed; ignored");
    };
    const std::string mode = GetVar("PROGRESSMODE");
    if (mode != "MARQUEE") {
        check(list->SetProgressState(window, TBPF_NORMAL), "SetProgressState");
        // Custom values replace both numbers, so the taskbar button can show another progress than
        // the bars in the dialog.
        if (rtl::SameText(GetVar("CUSTOM_TASKBAR_PROGRESS_ENABLED"), "TRUE")) {
            try {
                const int64_t value = ScriptStrToInt64(GetVar("CUSTOM_TASKBAR_PROGRESS_PERCENT"));
                const int64_t total = ScriptStrToInt64(GetVar("CUSTOM_TASKBAR_PROGRESS_MAX"));
                list->SetProgressValue(window, static_cast<ULONGLONG>(value), static_cast<ULONGLONG>(total));
            } catch (const std::exception&) {
                // Custom values that are no numbers leave the taskbar's value as it was.
            }
        } else {
            check(list->SetProgressValue(window, static_cast<ULONGLONG>(position), static_cast<ULONGLONG>(maximum)),
                  "SetProgressValue");
        }
    } else {
        check(list->SetProgressState(window, TBPF_INDETERMINATE), "SetProgressState");
    }
    // ERROR and PAUSE have passed through the branch for normal progress above, so the value is
    // already set; here only the state is replaced. Setting it earlier would let TBPF_NORMAL
    // overwrite it.
    if (mode == "ERROR") check(list->SetProgressState(window, TBPF_ERROR), "SetProgressState");
    if (mode == "PAUSE") check(list->SetProgressState(window, TBPF_PAUSED), "SetProgressState");
}

// Numbers above 2147483647 are shown divided by 1024 (maximum, minimum, position in that
// order); the position is kept inside the range, as the bar itself keeps it.
void SetRange(vcl::TControl& c, const char* maxName, const char* minName, const char* posName, int64_t position,
              int64_t maximum, int64_t minimum) {
    // Only the maximum decides, and all three are divided together so that the proportion stays. A
    // maximum of 4294967296 with position 2147483648 becomes 4194304 and 2097152, still one half.
    if (maximum > 2147483647) {
        maximum /= 1024;
        minimum /= 1024;
        position /= 1024;
    }
    c.SetInt(maxName, maximum);
    c.SetInt(minName, minimum);
    // std::clamp needs a lower bound that is not above the upper one. With minimum 10 and maximum
    // 5 the lower bound becomes 5, and the position is 5.
    c.SetInt(posName, std::clamp(position, std::min(minimum, maximum), maximum));
}

// Shows a percentage of the control's own: the hint holds the name of a variable, so the hint
// "ABC" reads $ABC$. Each property is written only when it differs, which spares an unchanged
// control. An exception from the conversion goes up to UpdateProgressControl.
void UpdateTag100(vcl::TControl& c, const char* maxName, const char* minName, const char* posName) {
    if (c.GetInt(maxName) != 100) c.SetInt(maxName, 100);
    if (c.GetInt(minName) != 0) c.SetInt(minName, 0);
    const int32_t value = ScriptStrToInt(ExpandVars("$" + c.Hint() + "$"));
    if (c.GetInt(posName) != value) c.SetInt(posName, value);
}

// The tag chooses the source: 100 follows the variable named in the hint, 1 follows the run's
// progress, and a bar with another tag is left alone.
void UpdateBar(vcl::TControl& c, int64_t position, int64_t maximum, int64_t minimum) {
    if (c.Tag() == 100) {
        UpdateTag100(c, "Max", "Min", "Position");
        return;
    }
    if (c.Tag() != 1) return;
    const bool xp = IsXPOrLater();
    if (ResolveVarRef("$PROGRESSMODE$") != "MARQUEE") {
        // The marquee style must go before the range is set, as a bar with it ignores its
        // position.
        if (xp && (c.Style & PBS_MARQUEE)) c.Style &= ~PBS_MARQUEE;
        SetRange(c, "Max", "Min", "Position", position, maximum, minimum);
        return;
    }
    if (xp) {
        // The style bit also tells that the animation is already running, so it is started once
        // and not restarted on each update. The style comes first because PBM_SETMARQUEE works
        // only on a bar that has it.
        if (!(c.Style & PBS_MARQUEE)) {
            c.Style |= PBS_MARQUEE;
            c.Unmodelled["$MarqueeInterval"] = "100";
            vcl::SendMessageTo(c.Handle(), PBM_SETMARQUEE, 1, 100);
        }
        return;
    }
    // Without the marquee style the bar is moved by hand, one place on every tenth call. With Max
    // 100, the step after position 100 would be 101, so it starts again at Min.
    MarqueeStep = (MarqueeStep + 1) % 10;
    if (MarqueeStep == 0) {
        const int32_t next = c.GetInt("Position") + 1;
        c.SetInt("Position", next > c.GetInt("Max") ? c.GetInt("Min") : next);
    }
}

// A gauge has the same two tags as a bar but other property names, and no marquee: in that mode it
// goes on showing the position.
void UpdateGauge(vcl::TControl& c, int64_t position, int64_t maximum, int64_t minimum) {
    // Totals above 4 GB are scaled as the progress bar scales them.
    if (c.Tag() == 1) SetRange(c, "MaxValue", "MinValue", "Progress", position, maximum, minimum);
    if (c.Tag() == 100) UpdateTag100(c, "MaxValue", "MinValue", "Progress");
}

}  // namespace

void UpdateProgressControl(vcl::TControl& c, const std::string&, int64_t position, int64_t maximum, int64_t minimum) {
    const bool bar = c.ClassName() == "TProgressBar";
    try {
        if (bar)
            UpdateBar(c, position, maximum, minimum);
        else
            UpdateGauge(c, position, maximum, minimum);
    } catch (const std::exception&) {
        // An error shows the control complete; the other controls go on.
        try {
            if (bar)
                c.SetInt("Position", c.GetInt("Max"));
            else
                c.SetInt("Progress", c.GetInt("MaxValue"));
        } catch (const std::exception&) {
        }
    }
}

// Every return gives the cancel flag read at the start, also when no dialog is found to update.
bool UpdateProgressDialogImpl(const std::string& textIn, bool copyCancel, int64_t position, int64_t maximum,
                              int64_t minimum) {
    const bool cancelled = IsTrueText(GetVar("QELT_IsCancelled"));
    // Copied before the test for silent mode, so a silent run passes its cancel on too.
    if (copyCancel) VariableStore().SetValue("QELT_thCancelled", BoolToText(cancelled));
    if (SilentMode) return cancelled;
    std::string text = textIn;
    // This text stands for the progress held in the variables; the numbers given by the caller are
    // then replaced as well.
    if (text == "$QELT$") {
        text = VariableStore().GetValue("QELT_thProgressText");
        position = StoredNumber("QELT_thProgress");
        maximum = StoredNumber("QELT_thMax");
        minimum = StoredNumber("QELT_thMin");
    }
    const std::string key = GetCurrentDialogName();
    if (key.empty()) return cancelled;
    auto* dialog = dynamic_cast<TPoolTemplate*>(FindPoolDialog(key));
    if (!dialog) return cancelled;
    UpdateTaskbar(position, maximum);
    const std::string name = dialog->Hint();
    for (vcl::TComponent* comp : dialog->Components()) {
        if (comp->Name() == "cmpFormDesigner") continue;
        const std::string cls = comp->ClassName();
        const int32_t tag = comp->Tag();
        if (cls == "TLabel") {
            Bind(*dialog, *comp, "OnClick", "Label1Click");
            TranslateComponentCaption(*comp, name);
        }
        if (cls == "TGlowLabel" || cls == "TStaticText") {
            // Tag 1 marks the label that shows the running progress text; the others are fixed
            // captions and are translated.
            if (tag == 1)
                comp->SetPropText("Caption", text);
            else
                TranslateComponentCaption(*comp, name);
        }
        if (cls == "TPanel" || cls == "TTabSheet") TranslateComponentCaption(*comp, name);
        if (IsA(cls, "TButton") || cls == "TRzBmpButton") {
            Bind(*dialog, *comp, "OnClick", "Button1Click");
            TranslateComponentCaption(*comp, name);
        }
        if (cls == "TAeroButton") {
            Bind(*dialog, *comp, "OnClick", "AeroButton1Click");
            TranslateComponentCaption(*comp, name);
        }
        if (IsA(cls, "TAeroPngButton")) {
            Bind(*dialog, *comp, "OnClick", "AeroPngButton1Click");
            TranslateComponentCaption(*comp, name);
        }
        if (cls == "TAeroBackButton") {
            Bind(*dialog, *comp, "OnClick", "AeroBackButton1Click");
            TranslateComponentCaption(*comp, name);
        }
        if (cls == "TProgressBar" || cls == "TGauge")
            if (vcl::TControl* c = comp->AsControl()) UpdateProgressControl(*c, text, position, maximum, minimum);
    }
    dialog->ApplyRules();
    return cancelled;
}

void InstallProgressDialogUpdater() { SetProgressDialogUpdater(&UpdateProgressDialogImpl); }

bool IsPreVista() { return Version().major < 6; }

// Windows 7 is 6.1, so 6.0 (Vista) gives false, while 6.1 and 10.0 give true.
bool IsWindows7OrLater() {
    const TVersion v = Version();
    return v.major > 6 || (v.major == 6 && v.minor != 0);
}

// Windows XP is 5.1: 5.0 (Windows 2000) gives false, 5.1 and 6.0 give true. The minor number
// counts only for major version 5.
bool IsXPOrLater() {
    const TVersion v = Version();
    return v.major > 5 || (v.major > 4 && v.minor != 0);
}

bool VisualThemesOn() { return AreVisualThemesEnabled(); }
bool CompositionOn() { return sys::IsDwmCompositionEnabled(); }

// Glass needs Vista or later and a pool dialog that asks for it. With themeOverride, active visual
// themes are enough; otherwise desktop composition must be on.
bool IsGlassActive(vcl::TForm& form, bool themeOverride) {
    if (IsPreVista()) return false;
    const auto* dialog = dynamic_cast<TPoolTemplate*>(&form);
    if (!dialog || !dialog->GlassEnabled) return false;
    return themeOverride ? VisualThemesOn() : CompositionOn();
}

}  // namespace tarvex
