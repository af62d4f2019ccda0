/*
 * Runs a setup dialog loaded from a form file. Publish registers handlers by name, and the file's
 * controls reach two of them most: ClickProtocol, which turns a control's Tag into a result code
 * or a folder choice, and ValueChanged, which writes a control's value to the script variable
 * named by its Hint. After a change the form refreshes dependent captions, bound controls and
 * dialog rules, with DialogEventsMuted keeping the refresh from writing back. The rest handles
 * glass margins, closing and minimising, links and page refreshes of HTML viewers, and the gate
 * that notices when a read-only text was scrolled to its end.
 */
#include "dialogs/PoolTemplate.h"

#include "dialogs/AeroBackPictures.h"
#include "dialogs/FlashFrame.h"

#include "dialogs/FeatureTree.h"

#include <cfenv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "DialogCommon.h"
#include "dialogs/FeatureTree.h"
#include "dialogs/DialogRules.h"
#include "dialogs/ImageListPool.h"
#include "dialogs/ProgressDialog.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/stores.h"
#include "rtl/strings.h"
#include "script/EngineGlobals.h"
#include "script/EngineWorkers.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/ThreadProgress.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "system/WidePaths.h"
#include "system/WizardServices.h"
#include "system/kscriptexec.h"
#include "vcl/Backend.h"
#include "vcl/FolderLists.h"
#include "vcl/FormFile.h"
#include "vcl/HtmlPage.h"
#include "win32/cmdline.h"
#include "win32/desktop.h"
#include "win32/library.h"
#include "win32/msgbox.h"
#include "win32/process.h"
#include "win32/shell.h"

namespace tarvex {

// While true, ClickProtocol and ValueChanged leave variables alone. Code that sets it should put
// back the earlier value, as RefreshBoundControls does, since such sections can nest.
bool DialogEventsMuted = false;
// The target folder as it was when the dialog appeared, not as edited since.
// SetTargetFolderEditText compares a chosen folder with it.
std::string TargetDirAtShow;
// The part of the target that did not exist yet at show time; it is appended to a newly chosen
// folder.
std::string TargetSubfolder;
std::string DialogSupportFolder;
// Set by WMSysCommand and SendWizardToTray, cleared by RestoreFromTray, which uses it to decide
// whether a deferred dialog has to be shown.
bool WizardInTray = false;
std::string MetaRefreshFile;
std::string MetaRefreshPage;
// Not owned; the form that owns the viewer clears it in its destructor.
vcl::TControl* MetaRefreshViewer = nullptr;

namespace {

void Record(const std::string& kind, const std::string& detail) { machine::RecordAction(kind, detail); }

// The window-message filter and the theme attribute are entry points of user32 and uxtheme
// that a program binds by name (older Windows lack them); here they record their call.
BOOL ChangeWindowMessageFilterExImpl(HWND window, UINT message, DWORD action, void*) {
    Record("ChangeWindowMessageFilterEx", std::to_string(reinterpret_cast<uintptr_t>(window)) + " " +
                                              std::to_string(message) + " " + std::to_string(action));
    return TRUE;
}

struct WTA_OPTIONS {
    DWORD dwFlags;
    DWORD dwMask;
};

HRESULT SetWindowThemeAttributeImpl(HWND window, int attribute, void* data, DWORD size) {
    // The structure is read only after its size has been checked, so a short or missing buffer is
    // refused before any field is touched.
    if (!data || size < sizeof(WTA_OPTIONS)) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
    const auto* options = static_cast<const WTA_OPTIONS*>(data);
    Record("SetWindowThemeAttribute", std::to_string(reinterpret_cast<uintptr_t>(window)) + " " +
                                          std::to_string(attribute) + " " + std::to_string(options->dwFlags) + " " +
                                          std::to_string(options->dwMask));
    return 0;
}

const win32::Builtins kUser32Filter("user32.dll", {{"ChangeWindowMessageFilterEx",
                                                     win32::Proc(&ChangeWindowMessageFilterExImpl)}});
const win32::Builtins kUxThemeAttribute("uxtheme.dll", {{"SetWindowThemeAttribute",
                                                         win32::Proc(&SetWindowThemeAttributeImpl)}});

// Null when the module or the entry is missing, so callers test the result. The module is not
// freed, because the returned pointer is good only while it stays loaded.
template <class F>
F BindByName(const char* module, const char* name) {
    HMODULE m = LoadLibraryA(module);
    return m ? reinterpret_cast<F>(GetProcAddress(m, name)) : nullptr;
}

HWND AsHwnd(uint32_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

// The engine's application window: the top-level window of class "TApplication" titled with
// the executable's name, hidden when it exists and is not the dialog.
void HideApplicationWindow(uint32_t dialog) {
    const std::string title = ExtractFileNameNoExt(sys::ParamStrSafe(0));
    const HWND app = FindWindowA("TApplication", title.c_str());
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(app));
    if (handle != 0 && handle != dialog) HideDialogWindow(handle);
}

std::string Upper(std::string s) {
    // The cast matters for characters above 127: a negative value passed to toupper is undefined.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains the search text
        // cannot loop. The search text must not be empty.
        at += to.size();
    }
    return s;
}

using dialogs::WithSlash;

// Pairs with RestoreTaskbar around every message box or folder dialog below; a branch that
// returned between the two would leave the taskbar paused. The service may be unset, which makes
// both do nothing.
void PauseTaskbar() {
    if (auto& f = WorkerWaitServices().SetTaskbarProgressState) f(true, false);
}

void RestoreTaskbar() {
    if (auto& f = WorkerWaitServices().SetTaskbarProgressState) f(false, false);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string HostPath(const std::string& windowsPath) {
    // A leading slash marks a path of the host already; anything else is a Windows path and is
    // resolved.
    if (!windowsPath.empty() && windowsPath[0] == '/') return windowsPath;
    return machine::ResolveAnsi(windowsPath).host.string();
}

const char* const kClickHandlers[] = {"Label1Click",       "GlowLabel1Click",     "Button1Click",
                                      "AeroBackButton1Click", "AeroButton1Click", "AeroPngButton1Click",
                                      "BitBtn1Click",      "SpeedButton1Click",   "Image1Click",
                                      "RzBmpButton1Click", "Shape1MouseUp"};

// The handlers whose Tag-4 browse needs a non-empty path.
bool NeedsNonEmptyBrowse(const std::string& handler) {
    return handler == "Button1Click" || handler == "AeroBackButton1Click" || handler == "AeroButton1Click" ||
           handler == "AeroPngButton1Click" || handler == "RzBmpButton1Click";
}

}  // namespace

TFeatureSeams& FeatureSeams() {
    static TFeatureSeams seams;
    return seams;
}

TPoolTemplate::TPoolTemplate(const std::string& definitionPath) : vcl::TForm("TPoolTemplate") {
    // The form's own resource: a dialog's frame, centred, with its form events.
    SetPropText("BorderStyle", "bsDialog");
    SetPropText("Position", "poScreenCenter");
    // Publishing the handlers and registering the control classes come before LoadFormFile, since
    // the file's controls name both.
    Publish();
    GlassScaled = false;  // FormCreate
    RegisterAeroBackPictures();
    RegisterFlashFrameClass();
    SetBool("DoubleBuffered", false);
    vcl::LoadFormFile(*this, HostPath(definitionPath));
    metaTimer_ = std::make_unique<vcl::TTimer>("MetaTimer", 1000);
    metaTimer_->OnTimer = [this] { MetaTimerTimer(); };
    // Runs for as long as the form exists; each tick refreshes the progress display if an engine
    // worker is running.
    timer1_ = std::make_unique<vcl::TTimer>("Timer1", 1000);
    timer1_->OnTimer = [this] { Timer1Timer(); };
    timer1_->SetEnabled(true);
    // The form's Hint carries its definition's file name, which Timer1Timer puts in its log line.
    SetPropText("Hint", FileNameOf(definitionPath));
    // The messages the form handles itself; the thumbnail button's command goes to the host
    // form's application events first.
    // Everything else, and the default handling these ask for, is the form's own.
    WindowProc = [this](vcl::TMessage& m) {
        if (m.msg == vcl::WM_COMMAND) {
            if (TImageListPool* host = HostForm(); host && host->ApplicationEventsMessage(m, Handle())) m.result = 0;
        } else if (m.msg == vcl::WM_SYSCOMMAND) {
            WMSysCommand(static_cast<uint32_t>(m.wParam), [this, &m] { DefaultHandler(m); });
        } else if (m.msg == WM_ACTIVATE) {
            WMActivate((m.wParam & 0xFFFF) != 0);
            DefaultHandler(m);
        } else if (m.msg == WM_NCHITTEST) {
            // The default answer comes first: WMNCHitTest takes it as input and hands it back for
            // points that are not on glass.
            DefaultHandler(m);
            m.result = WMNCHitTest(static_cast<int32_t>(m.result), static_cast<int16_t>(m.lParam & 0xFFFF),
                                   static_cast<int16_t>((m.lParam >> 16) & 0xFFFF));
        } else {
            DefaultHandler(m);
        }
    };
    // The form's own events: a close asks FormCloseQuery, a mouse-down on the form is
    // FormMouseDown.
    dialogs::Bind(*this, *this, "OnCloseQuery", "FormCloseQuery");
    dialogs::Bind(*this, *this, "OnMouseDown", "FormMouseDown");
    // Null means the slot is free; HookReadGate fills each one with the first control that fits.
    ReadGateMemo = ReadGateRichEdit = nullptr;
    GlassEnabled = vcl::SameText(Unmodelled["GlassFrame.Enabled"], "True");
    GlassSheet = vcl::SameText(Unmodelled["GlassFrame.SheetOfGlass"], "True");
    const char* sides[4] = {"GlassFrame.Left", "GlassFrame.Top", "GlassFrame.Right", "GlassFrame.Bottom"};
    for (int i = 0; i < 4; ++i) GlassMargins[i] = std::atoi(Unmodelled[sides[i]].c_str());
    // From here on the fields are the glass frame. Until now GlassFrame and SetGlassFrame went to
    // the base class, so that loading the form file could set it there; the values were then read
    // from the loaded properties, where a missing number becomes 0.
    glassFields_ = true;
}

vcl::TGlassFrame TPoolTemplate::GlassFrame() {
    // The same flag decides in SetGlassFrame, so reading and writing always use the same store.
    if (!glassFields_) return vcl::TForm::GlassFrame();
    vcl::TGlassFrame f;
    f.enabled = GlassEnabled;
    f.sheetOfGlass = GlassSheet;
    f.left = GlassMargins[0];
    f.top = GlassMargins[1];
    f.right = GlassMargins[2];
    f.bottom = GlassMargins[3];
    return f;
}

void TPoolTemplate::SetGlassFrame(const vcl::TGlassFrame& f) {
    if (!glassFields_) {
        vcl::TForm::SetGlassFrame(f);
        return;
    }
    GlassEnabled = f.enabled;
    GlassSheet = f.sheetOfGlass;
    GlassMargins[0] = f.left;
    GlassMargins[1] = f.top;
    GlassMargins[2] = f.right;
    GlassMargins[3] = f.bottom;
}

TPoolTemplate::~TPoolTemplate() {
    // Another form's timer may still look at this pointer, so it must not outlive the viewer it
    // names.
    if (MetaRefreshViewer && MetaRefreshViewer->OwningForm() == this) MetaRefreshViewer = nullptr;
    vcl::Ui().FormDestroyed(*this);
}

void TPoolTemplate::Publish() {
    // The handler's name is handed on with the sender, because one function serves them all and
    // some cases depend on which name was bound.
    for (const char* h : kClickHandlers) {
        const std::string name = h;
        PublishHandler(name, [this, name](vcl::TComponent& s) { ClickProtocol(s, name); });
    }
    const char* valueHandlers[] = {"Edit1Change",          "MaskEdit1Change",          "Memo1Change",
                                   "RichEdit1Change",      "CheckBox1Click",           "RadioButton1Click",
                                   "ListBox1Click",        "ComboBox1Click",           "ComboBox1Change",
                                   "TrackBar1Change",      "CheckListBox1ClickCheck",  "TreeView1Change",
                                   "FileListBox1Change",   "DirectoryListBox1Change",  "DriveComboBox1Change",
                                   "PTShellTree1Change",   "PTShellCombo1Change",      "PTShellList1FolderChanged",
                                   "PTShellList1Change",   "CheckListBox1Click"};
    for (const char* h : valueHandlers) {
        const std::string name = h;
        PublishHandler(name, [this, name](vcl::TComponent& s) { ValueChanged(s, name); });
    }
    PublishHandler("MaskEdit1KeyUp", [this](vcl::TComponent& s) {
        if (DialogEventsMuted) return;
        // Only once the caret has passed the last mask position (nothing left selected).
        if (vcl::TControl* c = s.AsControl(); c && c->SelLength == 0) FocusNextAfter(*c);
    });
    // The feature popup of feature trees.
    PublishHandler("TreeView1MouseUp", [this](vcl::TComponent& s) {
        if (vcl::TControl* c = s.AsControl()) TreeViewMouseUp(*this, *c);
    });
    PublishHandler("TreeView1KeyUp", [this](vcl::TComponent& s) {
        if (vcl::TControl* c = s.AsControl()) TreeViewKeyUp(*this, *c);
    });
    PublishHandler("Timer1Timer", [this](vcl::TComponent&) { Timer1Timer(); });
    // Does nothing, like FormDestroy and FormCanResize below, but keeps the name known to form
    // files that bind it.
    PublishHandler("FormCreate", [](vcl::TComponent&) {});
    PublishHandler("FormDestroy", [](vcl::TComponent&) {});
    PublishHandler("FormShow", [this](vcl::TComponent&) { FormShow(); });
    PublishHandler("FormPaint", [this](vcl::TComponent&) { FormPaint(); });
    // Event arguments travel as text in "$" entries of Unmodelled, and a missing one reads as 0.
    // Answers go back the same way, as "$CanClose" and "$Handled" do below.
    PublishHandler("FormMouseDown", [this](vcl::TComponent& s) {
        FormMouseDown(std::atoi(s.Unmodelled["$Button"].c_str()),
                      static_cast<uint32_t>(std::atoi(s.Unmodelled["$Shift"].c_str())),
                      std::atoi(s.Unmodelled["$X"].c_str()), std::atoi(s.Unmodelled["$Y"].c_str()));
    });
    PublishHandler("FormCanResize", [](vcl::TComponent&) {});
    PublishHandler("FormCloseQuery", [this](vcl::TComponent& s) {
        s.Unmodelled["$CanClose"] = FormCloseQuery() ? "True" : "False";
    });
    PublishHandler("htmlLite1HotSpotClick", [this](vcl::TComponent& s) {
        if (vcl::TControl* c = s.AsControl()) {
            const bool handled = HotSpotClick(*c, c->Unmodelled["$Link"]);
            c->Unmodelled["$Handled"] = handled ? "True" : "False";
        }
    });
    PublishHandler("htmlLite1MetaRefresh", [this](vcl::TComponent& s) {
        if (vcl::TControl* c = s.AsControl())
            MetaRefresh(*c, std::atoi(c->Unmodelled["$Delay"].c_str()), c->Unmodelled["$URL"]);
    });
    PublishHandler("MetaTimerTimer", [this](vcl::TComponent&) { MetaTimerTimer(); });
}

void TPoolTemplate::ApplyRules() { ApplyDialogRules(*this, RuleLines); }

void TPoolTemplate::ClickProtocol(vcl::TComponent& sender, const std::string& handler) {
    // Reset before the muted test, so even a muted click clears the result of an earlier one.
    ResultCode = kResultWaiting;
    if (DialogEventsMuted) return;
    const uint32_t owner = Handle();
    switch (sender.Tag()) {
        case 1:
            ResultCode = 6;
            break;
        case 2:
            ResultCode = 7;
            break;
        case 3: {
            PauseTaskbar();
            // "No" is the default button, so pressing Enter by habit does not cancel the setup.
            const int answer = vcl::Ui().MessageBox(owner, RuntimeMessage(TMessageId::ConfirmCancel), GetWizardCaption(),
                                                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
            if (answer == IDYES) {
                SetVar("QELT_IsCancelled", "TRUE", "ShowDesign");
                // The cancel control is disabled once confirmed, so the question is not asked a
                // second time.
                sender.SetBool("Enabled", false);
                ResultCode = 2;
            }
            RestoreTaskbar();
            break;
        }
        case 4: {
            PauseTaskbar();
            const auto folder = vcl::Ui().BrowseForFolder(owner, "");
            // No value means that nothing was chosen. An empty path passes for the handlers
            // outside NeedsNonEmptyBrowse, and SetTargetFolderEditText then empties the target
            // edits.
            if (folder && (!NeedsNonEmptyBrowse(handler) || !folder->empty())) SetTargetFolderEditText(*folder);
            RestoreTaskbar();
            break;
        }
        case 5:
            ResultCode = 8;
            // The script is told where to go by the control's name, so renaming such a control in
            // a form file changes the jump.
            JumpTarget = sender.Name();
            break;
        case 6: {
            PauseTaskbar();
            const auto folder = vcl::Ui().BrowseForFolder(owner, "");
            // The variable is named after the control: a button called DataDir stores its folder
            // in DATADIR.
            if (folder && !folder->empty()) SetCustomDirectoryEditText(*folder, sender.Name());
            RestoreTaskbar();
            break;
        }
        default:
            break;
    }
    ApplyRules();
}

void TPoolTemplate::WriteVar(vcl::TComponent& sender, const std::string& value, const std::string& handler,
                             bool lines) {
    // The Hint is the binding between control and variable; a Hint of "UserName" writes USERNAME.
    const std::string name = Upper(sender.Hint());
    if (name.empty()) return;  // a control bound to no variable writes nothing
    // What the user typed or chose is data: never expanded as script text (only the tokens
    // that join a memo's or a list's lines become line breaks).
    if (lines) DefineDataLinesVar(name, value, handler);
    else DefineDataVar(name, value, handler);
}

void TPoolTemplate::FocusNextAfter(vcl::TControl& control) {
    // Looks for exactly the next number among the form's direct children. With a gap in the tab
    // order, or when that control takes no window, the focus stays where it is.
    const int32_t next = control.GetInt("TabOrder") + 1;
    for (vcl::TControl* c : Children())
        if (c->Windowed() && c->GetInt("TabOrder") == next) vcl::TUiBackend::EnterControl(*c);
}

void TPoolTemplate::ValueChanged(vcl::TComponent& sender, const std::string& handler) {
    if (DialogEventsMuted) return;
    vcl::TControl* c = sender.AsControl();
    if (!c) return;
    const int32_t tag = sender.Tag();
    // Every chosen item is followed by the token, the last one too: items A, B, C with A and C
    // chosen give "A$NEWLINE$C$NEWLINE$". The flags may be shorter than the items, and an item
    // without a flag counts as not chosen.
    const auto joinNewline = [](const std::vector<std::string>& items, const std::vector<bool>& flags) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i)
            if (i < flags.size() && flags[i]) out += items[i] + "$NEWLINE$";
        return out;
    };
    // The order matters: the variable is written first, because RefreshBoundControls reads it back
    // into the other controls. Tag 1 marks a control that also sets the target folder.
    const auto folderChanged = [&](const std::string& value, bool write, const std::string& folder) {
        if (write) WriteVar(sender, value, handler);
        RefreshBoundControls();
        if (tag == 1) SetTargetFolderEditText(folder);
        ApplyRules();
    };
    if (handler == "Edit1Change") {
        WriteVar(sender, c->Get("Text"), handler);
        ApplyTagTexts();
        RefreshBoundControls();
        ApplyRules();
        const int32_t max = c->GetInt("MaxLength");
        // Moves on when the edit is full, so a row of short fields can be typed through; a
        // MaxLength of 0 means no limit and never moves the focus.
        if (max != 0 && static_cast<int32_t>(c->Get("Text").size()) == max) FocusNextAfter(*c);
    } else if (handler == "MaskEdit1Change") {
        WriteVar(sender, c->Get("Text"), handler);
        ApplyTagTexts();
        RefreshBoundControls();
        ApplyRules();
    } else if (handler == "Memo1Change" || handler == "RichEdit1Change") {
        std::string text;
        if (handler == "Memo1Change")
            text = c->LinesText();
        else
            for (const std::string& line : c->Items) text += line + "\r\n";
        // Line breaks become tokens here and WriteVar's last argument turns them into line breaks
        // again when the variable is defined.
        WriteVar(sender, ReplaceAll(text, "\r\n", "$NEWLINE$"), handler, true);
        ApplyTagTexts();
        ApplyRules();
    } else if (handler == "CheckBox1Click") {
        WriteVar(sender, c->GetBool("Checked") ? "TRUE" : "FALSE", handler);
        ApplyRules();
    } else if (handler == "RadioButton1Click") {
        // All radio buttons are written, not just the sender: checking one unchecks others, and
        // their variables would otherwise keep TRUE.
        for (vcl::TControl* radio : ControlsOf("TRzRadioButton"))
            if (!radio->Hint().empty()) WriteVar(*radio, radio->GetBool("Checked") ? "TRUE" : "FALSE", handler);
        ApplyRules();
    } else if (handler == "ListBox1Click") {
        WriteVar(sender, joinNewline(c->Items, c->Selected), handler, true);
        ApplyRules();
    } else if (handler == "ComboBox1Click" || handler == "ComboBox1Change") {
        WriteVar(sender, c->Get("Text"), handler);
        ApplyRules();
    } else if (handler == "TrackBar1Change") {
        WriteVar(sender, std::to_string(c->GetInt("Position")), handler);
        ApplyRules();
    } else if (handler == "CheckListBox1ClickCheck") {
        // Tag 1 marks the list of components, whose checks go to the component table; with another
        // tag the checked items are written to the list's own variable.
        if (tag == 1) {
            if (auto f = FeatureSeams().ReadComponentCheckList) f(*c);
            ApplyTagTexts();
        } else {
            WriteVar(sender, joinNewline(c->Items, c->Checked), handler, true);
        }
        ApplyRules();
    } else if (handler == "CheckListBox1Click") {
        // ItemIndex is -1 when no item is selected, and then even the rules are left as they are.
        const int32_t index = c->GetInt("ItemIndex");
        if (index != -1) {
            if (tag == 1 && index >= 0 && index < static_cast<int32_t>(c->Items.size())) {
                SelectedFeaturePath = c->Items[static_cast<size_t>(index)];
                ApplyTagTexts();
            }
            ApplyRules();
        }
    } else if (handler == "TreeView1Change") {
        // The tree's nodes are its items in display order, the selected one by ItemIndex.
        const int32_t index = c->GetInt("ItemIndex");
        if (index >= 0 && index < static_cast<int32_t>(c->Items.size())) {
            WriteVar(sender, c->Items[static_cast<size_t>(index)], handler);
            if (tag == 1) {
                // The variable gets the node's own text, while the feature is identified by its
                // full path, such as "Tools\Editor" for the node "Editor" below "Tools".
                SelectedFeaturePath = TreeViewNodePath(*c, index);
                ApplyTagTexts();
            }
        }
        ApplyRules();
    } else if (handler == "FileListBox1Change") {
        const std::string path = WithSlash(c->Get("Directory")) + c->Get("FileName");
        // The variable receives the whole path and the target only its folder: "C:\Data\a.txt"
        // sets the target from "C:\Data\".
        const size_t slash = path.find_last_of('\\');
        folderChanged(path, true, slash == std::string::npos ? path : path.substr(0, slash + 1));
    } else if (handler == "DirectoryListBox1Change") {
        folderChanged(c->Get("Directory"), true, c->Get("Directory"));
    } else if (handler == "DriveComboBox1Change") {
        const std::string drive = c->Get("Drive").substr(0, 1) + ":\\";
        folderChanged(drive, true, drive);
    } else if (handler == "PTShellTree1Change" || handler == "PTShellCombo1Change") {
        folderChanged(c->Get("Path"), true, c->Get("Path"));
    } else if (handler == "PTShellList1FolderChanged") {
        const std::string path = c->Get("Path");
        // An empty path writes no variable, but the bound controls and the rules are still brought
        // up to date.
        folderChanged(path, !path.empty(), path);
    } else if (handler == "PTShellList1Change") {
        const std::string path = vcl::FolderViewSelectedPath(*c);
        // A selected folder is ignored here, so this event reports files; moving into a folder is
        // PTShellList1FolderChanged's part.
        if (!path.empty() && !AnsiDirectoryExists(path)) folderChanged(path, true, path);
    }
}

void TPoolTemplate::SetTargetFolderEditText(const std::string& folder) {
    // Example: at show time the target was "C:\Apps\Vendor\App" and only "C:\Apps" existed, so
    // TargetSubfolder is "Vendor\App". Choosing "C:\Apps" keeps the target, choosing "D:\" gives
    // "D:\Vendor\App". Without a target at show time the chosen folder is used as it is.
    std::string candidate = TargetDirAtShow.empty() ? folder : TargetDirAtShow;
    if (folder.empty()) {
        candidate.clear();
    } else {
        // The target stays only when the chosen folder is it or one of its ancestors.
        const std::string c = Lower(candidate);
        const std::string f = Lower(folder);
        const std::string fs = Lower(WithSlash(folder));
        // Compared with the trailing backslash, so "C:\App" is not taken for an ancestor of
        // "C:\Apps\Vendor".
        const bool keep = c == f || c == fs || c.compare(0, fs.size(), fs) == 0;
        if (!keep) candidate = WithSlash(folder) + TargetSubfolder;
    }
    for (vcl::TControl* edit : ControlsOf("TEdit")) {
        // Tag 2 on an edit marks it as showing the target folder; there may be several.
        if (edit->Tag() != 2) continue;
        // Setting the text fires the edit's own OnChange; Edit1Change then runs unless that
        // already was it.
        const bool fires = edit->Get("Text") != candidate && edit->EventHandlerName("OnChange") == "Edit1Change";
        edit->SetPropText("Text", candidate);
        if (!fires) ValueChanged(*edit, "Edit1Change");
    }
    ApplyTagTexts();
    ApplyRules();
}

void TPoolTemplate::SetCustomDirectoryEditText(const std::string& folder, const std::string& name) {
    // The folder is stored with its trailing backslash. The refreshes follow because captions,
    // bound controls and rules may all depend on this variable.
    DefineDataVar(Upper(name), WithSlash(folder), "SetCustomDirectoryEditText");
    ApplyTagTexts();
    RefreshBoundControls();
    ApplyRules();
}

void TPoolTemplate::RefreshBoundControls() {
    // Setting a property can fire the control's change event, which would write the variable again
    // and call this method from within itself. The old value is kept because the caller may have
    // muted events already.
    const bool saved = DialogEventsMuted;
    DialogEventsMuted = true;
    for (vcl::TComponent* comp : Components()) {
        vcl::TControl* c = comp->AsControl();
        // Tag 100 marks a control that follows its variable, named by the Hint as in WriteVar.
        if (!c || c->Tag() != 100) continue;
        try {
            const std::string value = VariableAsPath(c->Hint());
            const std::string& cls = c->ClassName();
            if (cls == "TEdit" || cls == "TMaskEdit") {
                c->SetPropText("Text", value);
            } else if (cls == "TFileListBox") {
                if (AnsiFileExists(value)) {
                    // "C:\Data\a.txt" is split into the directory "C:\Data" and the file name
                    // "a.txt". The directory is set first, then the name within it.
                    const size_t slash = value.find_last_of('\\');
                    c->SetPropText("Directory", slash == std::string::npos ? std::string() : value.substr(0, slash));
                    c->SetPropText("FileName", slash == std::string::npos ? value : value.substr(slash + 1));
                } else if (AnsiDirectoryExists(value)) {
                    c->SetPropText("Directory", value);
                }
            } else if (cls == "TDirectoryListBox") {
                if (AnsiDirectoryExists(value)) c->SetPropText("Directory", value);
            } else if (cls == "TDriveComboBox") {
                // The drive box wants the letter alone, and only if the root exists: "D:\Files" is
                // tested as "D:\" and sets "D". The test for an empty value guards the access to
                // that letter.
                if (!value.empty() && AnsiDirectoryExists(value.substr(0, 1) + ":\\"))
                    c->SetPropText("Drive", value.substr(0, 1));
            } else if (cls == "TPTShellTree" || cls == "TPTShellList" || cls == "TPTShellCombo") {
                if (AnsiDirectoryExists(value)) c->SetPropText("Path", value);
            }
        } catch (const std::exception&) {
            // An error refreshing one control skips that control only.
        }
    }
    DialogEventsMuted = saved;
}

void TPoolTemplate::ApplyTagTexts() {
    TFeatureSeams& f = FeatureSeams();
    for (vcl::TComponent* comp : Components()) {
        if (comp->ClassName() != "TStaticText" && comp->ClassName() != "TGlowLabel") continue;
        // Marks a caption to be left alone. A tag without a case keeps this text and the control
        // is not touched, whereas a missing function or an error gives an empty text, which does
        // clear the caption.
        std::string text = "$QELTVOID$";
        try {
            switch (comp->Tag()) {
                case 2:
                    text = f.GetComponentAttribute ? f.GetComponentAttribute(SelectedFeaturePath) : std::string();
                    // Searches an upper-case copy, so the token is found in any case; the copy has
                    // the same length and its positions hold for the text. 9 is the token's
                    // length, and each round removes one, which ends the loop.
                    for (size_t at; (at = Upper(text).find("$NEWLINE$")) != std::string::npos;)
                        text.replace(at, 9, "\r\n");
                    break;
                case 3:
                    text = f.FormatComponentSize ? f.FormatComponentSize(SelectedFeaturePath) : std::string();
                    break;
                case 4:
                    text = f.FormatSpaceRequired ? f.FormatSpaceRequired() : std::string();
                    break;
                case 5:
                    text = f.FormatSpaceAvailable ? f.FormatSpaceAvailable() : std::string();
                    break;
                case 6:
                    text = f.FormatSpaceRemaining ? f.FormatSpaceRemaining() : std::string();
                    break;
                default:
                    break;
            }
        } catch (const std::exception&) {
            text.clear();
        }
        if (text != "$QELTVOID$") comp->SetPropText("Caption", text);
    }
}

void TPoolTemplate::Timer1Timer() {
    // Off during the refresh, so a tick cannot start a second one while the first is at work.
    timer1_->SetEnabled(false);
    try {
        if (EngineWorkerRunning) UpdateProgressDialog("$QELT$", true, -1, 0, 0);
    } catch (const std::exception& e) {
        vcl::UiLog(std::string("Progress refresh of ") + Hint() + " failed: " + e.what());
    }
    // Enabled again in every case: one failure must not stop the refresh for good.
    timer1_->SetEnabled(true);
}

// ---- window behaviour ----

void TPoolTemplate::FormShow() {
    sys::WizardServices& wizard = sys::Wizard();
    if (wizard.IsWindows7OrLater()) {
        using Filter = BOOL (*)(HWND, UINT, DWORD, void*);
        // Action 1 allows the message. The thumbnail button's click arrives as WM_COMMAND from the
        // shell, which Windows would block if the setup runs with higher rights. The entry is
        // bound by name and skipped where it is absent.
        if (auto filter = BindByName<Filter>("user32.dll", "ChangeWindowMessageFilterEx"))
            filter(AsHwnd(Handle()), vcl::WM_COMMAND, 1, nullptr);
        // The thumbnail button belongs to a window, so the timer adds it anew for each dialog
        // shown.
        if (TImageListPool* host = HostForm()) host->TimerWin7().SetEnabled(true);
    }
    SystemMenu = {"&Restore", "&Move", "&Size", "Mi&nimize", "Ma&ximize", "&Close (disabled)", "-",
                  "About Corvana Wizard..."};
    TargetDirAtShow = IsVarDefined("TARGETDIR") ? VariableAsPath("TARGETDIR") : std::string();
    TargetSubfolder = TargetDirAtShow;
    const std::string found = dialogs::NearestExistingFolder(TargetSubfolder);
    if (!found.empty()) {
        // With "C:\Apps\Vendor\App" and "C:\Apps" existing, WithSlash gives 8 characters and
        // "Vendor\App" remains. If the whole target exists, the cut can be one past its end; the
        // length test then gives an empty subfolder instead of an exception.
        const size_t cut = WithSlash(found).size();
        TargetSubfolder = cut <= TargetDirAtShow.size() ? TargetDirAtShow.substr(cut) : std::string();
    }
    // Before the margins are used: the test below, OnGlass and FormPaint all expect them in screen
    // pixels.
    ScaleGlassOnce();
    if (GlassEnabled && (GlassMargins[1] > 0 || GlassSheet) && VisualThemesOn()) {
        using ThemeAttribute = HRESULT (*)(HWND, int, void*, DWORD);
        if (auto set = BindByName<ThemeAttribute>("uxtheme.dll", "SetWindowThemeAttribute")) {
            WTA_OPTIONS options{3, 3};  // no caption text, no caption icon
            set(AsHwnd(Handle()), 1, &options, sizeof options);
        }
    }
}

void TPoolTemplate::ScaleGlassOnce() {
    if (GlassScaled) return;
    // FormShow runs on every showing, and a second scaling would enlarge the margins again.
    GlassScaled = true;
    const int32_t dpi = machine::GetProfile().screen_dpi;
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // Margins are meant for 96 dpi: 30 becomes 45 at 144 dpi. Halves go to the even neighbour, so
    // at 120 dpi 10 gives 12.5 and then 12, while 30 gives 37.5 and then 38. The rounding mode is
    // set for this and put back afterwards.
    for (int32_t& m : GlassMargins) m = static_cast<int32_t>(std::nearbyint(static_cast<double>(m) * dpi / 96.0));
    std::fesetround(saved);
}

bool TPoolTemplate::FormCloseQuery() {
    // Closing is refused unless MayClose is set; until then an attempt to close brings the current
    // dialog to the front instead.
    if (MayClose) return true;
    if (TImageListPool* host = HostForm(); host && host->TrayVisible) {
        RestoreFromTray();
    } else {
        ShowDialogWindow(CurrentDialogWindow);
        BringDialogToTop(CurrentDialogWindow);
        SendDialogSysCommand(CurrentDialogWindow, SC_RESTORE);
        SetForegroundDialog(CurrentDialogWindow);
    }
    return false;
}

void TPoolTemplate::WMSysCommand(uint32_t command, const std::function<void()>& defaultHandling) {
    if (command == kAboutCommand) {
        ShowAboutBox();
    } else if (command == SC_MINIMIZE) {
        HideApplicationWindow(Handle());
        Record("window", "ShowWindow " + std::to_string(Handle()) + " 6");  // the default handling minimises
        // Minimised first and hidden afterwards. If the wizard cannot hide in the tray, the
        // minimised window is what remains, and the user can still reach it from the taskbar.
        if (defaultHandling) defaultHandling();
        // Hidden in the notification area only where one shows the icon that brings it back.
        if (WizardCanHideInTray()) {
            HideDialogWindow(CurrentDialogWindow);
            // Without this flag RestoreFromTray would not show a deferred dialog or restore the
            // minimised window.
            WizardInTray = true;
        }
    } else if (defaultHandling) {
        defaultHandling();
    }
}

void TPoolTemplate::WMActivate(bool active) {
    if (active) HideApplicationWindow(Handle());
    // Stored before painting, because FormPaint picks the active or inactive colour by it.
    SetBool("WindowIsActive", active);
    FormPaint();
}

bool TPoolTemplate::OnGlass(int32_t x, int32_t y) {
    if (!GlassEnabled) return false;
    // Falls back to the outer size while the client size is not known; FormPaint does the same, so
    // both work with one rectangle.
    const int32_t width = GetInt("ClientWidth") > 0 ? GetInt("ClientWidth") : GetInt("Width");
    const int32_t height = GetInt("ClientHeight") > 0 ? GetInt("ClientHeight") : GetInt("Height");
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    if (GlassSheet) return true;
    // With a client area of 500 by 400 and a top margin of 60 alone, the point (10, 59) is on
    // glass and (10, 60) is not. A point outside the client area was already turned away above.
    const bool inner = x >= GlassMargins[0] && y >= GlassMargins[1] && x <= width - GlassMargins[2] &&
                       y <= height - GlassMargins[3];
    return !inner;
}

int32_t TPoolTemplate::WMNCHitTest(int32_t defaultResult, int32_t clientX, int32_t clientY) {
    // Answering HTCAPTION makes Windows treat the glass as a title bar, so the form can be dragged
    // by it.
    return OnGlass(clientX, clientY) ? HTCAPTION : defaultResult;
}

bool TPoolTemplate::FormMouseDown(int32_t, uint32_t, int32_t x, int32_t y) {
    if (!OnGlass(x, y)) return false;
    Record("window", "ReleaseCapture");
    // Starts the same move from a mouse-down that reached the form as a client click; the capture
    // is released first, or the move would not get the mouse.
    SendDialogSysCommand(Handle(), SC_MOVE_BY_CAPTION);
    return true;
}

void TPoolTemplate::FormPaint() {
    // Emptied before the conditions are tested, so a form that no longer needs painting does not
    // keep the values of an earlier paint.
    LastPaint = TGlassPaint{};
    // The gradient stands in for real glass: it is wanted when themes are on but the desktop does
    // not compose, and not on systems before Vista.
    if (IsPreVista() || !VisualThemesOn() || CompositionOn() || !GlassEnabled) return;
    LastPaint.painted = true;
    LastPaint.color = GetBool("WindowIsActive") ? "clGradientActiveCaption" : "clGradientInactiveCaption";
    if (!GlassSheet) {
        const int32_t width = GetInt("ClientWidth") > 0 ? GetInt("ClientWidth") : GetInt("Width");
        const int32_t height = GetInt("ClientHeight") > 0 ? GetInt("ClientHeight") : GetInt("Height");
        // The inner rectangle is left out of the painting. For 500 by 400 with a top margin of 60
        // it runs from (0, 60) to (500, 400), the area OnGlass reports as not glass.
        LastPaint.excludesInner = true;
        LastPaint.left = GlassMargins[0];
        LastPaint.top = GlassMargins[1];
        LastPaint.right = width - GlassMargins[2];
        LastPaint.bottom = height - GlassMargins[3];
    }
}

void TPoolTemplate::ShowAboutBox() {
    PauseTaskbar();
    std::string text = "Corvana Wizard\r\n\r\nThe setup wizard of this product, made with the Tarvex setup engine.";
    // Read before the box opens, while the keys are still held down from the click.
    const bool dedication = sys::IsCtrlAltShiftDown();
    if (dedication) text += "\r\n\r\nDedicated to everyone who waits for a setup to finish.";
    vcl::Ui().MessageBox(Handle(), text, "Corvana Wizard", MB_OK | MB_ICONINFORMATION);
    if (dedication) Record("window", "ShowModal TVantor");
    RestoreTaskbar();
}

bool TPoolTemplate::HotSpotClick(vcl::TControl& viewer, const std::string& linkIn) {
    std::string link = linkIn;
    const size_t colon = link.find(':');
    const std::string upper = Upper(link);
    // Local links are those with no colon, with a drive letter (in "C:\a.wav" the colon is at 1)
    // or with "file:". In "http:" the colon is at 4, so it goes on to the test further down.
    if (colon == std::string::npos || colon < 2 || upper.find("FILE:") != std::string::npos) {
        if (link.size() > 255) link.resize(255);
        std::string params;
        // Parameters start after the first blank, or after "?" if there is no blank: "tool.exe /a"
        // gives "tool.exe" and "/a".
        size_t cut = link.find(' ');
        if (cut == std::string::npos) cut = link.find('?');
        if (cut != std::string::npos) {
            params = link.substr(cut + 1);
            link.resize(cut);
        }
        // Resolved against the viewer's document folder.
        std::string resolved = UrlToLocalPath(link);
        // Absolute means a drive letter in front or a leading double backslash; rfind from
        // position 0 tests the prefix only.
        const bool absolute = resolved.size() >= 2 && (resolved[1] == ':' || resolved.rfind("\\\\", 0) == 0);
        if (!absolute) {
            const std::string doc = viewer.CurrentFile;
            const size_t slash = doc.find_last_of('\\');
            // A relative link counts from the folder of the page being shown, or from
            // DialogSupportFolder when the page's path has no backslash.
            resolved = (slash == std::string::npos ? DialogSupportFolder : doc.substr(0, slash + 1)) + resolved;
        }
        // Without a dot the search gives npos, which min turns into the length, so the extension
        // is empty and neither case below applies.
        const std::string ext = Upper(resolved.substr(std::min(resolved.size(), resolved.find_last_of('.'))));
        if (ext == ".WAV") {
            Record("sndPlaySound", resolved + " 1");
            return true;
        }
        if (ext == ".EXE") {
            // The path is quoted, so a path with blanks cannot start another program.
            const std::string commandLine = win32::QuoteArgument(resolved, true) + " " + params;
            Record("WinExec", commandLine + " 5");
            WinExec(commandLine.c_str(), SW_SHOW);
            return true;
        }
        // False goes back to the viewer as "$Handled", which leaves the link to it.
        return false;
    }
    if (upper.find("MAILTO:") != std::string::npos || upper.find("HTTP:") != std::string::npos) {
        Record("ShellExecute", "open " + link + " 1");
        ShellExecuteA(nullptr, "open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return true;
    }
    return false;
}

void TPoolTemplate::MetaRefresh(vcl::TControl& viewer, int32_t delaySeconds, const std::string& url) {
    MetaRefreshFile = DialogSupportFolder + UrlToLocalPath(url);
    if (!AnsiFileExists(MetaRefreshFile)) return;
    // Remembered so that MetaTimerTimer can tell whether the viewer still shows the page that
    // asked for the refresh.
    MetaRefreshPage = viewer.CurrentFile;
    MetaRefreshViewer = &viewer;
    // A delay of 0 refreshes at the next loop step: a 0 ms timer would never fire.
    metaTimer_->SetInterval(delaySeconds > 0 ? static_cast<uint32_t>(delaySeconds) * 1000u : 1u);
    // Off and on again starts the wait from zero if an earlier refresh was still pending.
    metaTimer_->SetEnabled(false);
    metaTimer_->SetEnabled(true);
    // The timer and the posted call may both come; whichever is first switches the timer off, and
    // the test of Enabled stops a posted call that comes second.
    if (delaySeconds <= 0) vcl::Application().Post([this] {
            if (metaTimer_->Enabled()) MetaTimerTimer();
        });
}

void TPoolTemplate::MetaTimerTimer() {
    metaTimer_->SetEnabled(false);
    // Nothing happens if the viewer's form is gone or the user has followed a link meanwhile; the
    // old page's refresh must not replace the new page.
    if (!MetaRefreshViewer || MetaRefreshViewer->CurrentFile != MetaRefreshPage) return;
    vcl::TControl* viewer = MetaRefreshViewer;
    std::ifstream in(HostPath(MetaRefreshFile), std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vcl::ShowHtmlPage(*viewer, MetaRefreshFile, page);
    // Read after the page is shown, since the title comes from the new document.
    SetPropText("Caption", viewer->DocumentTitle);
}

// ---- read-to-end gate ----

void TPoolTemplate::HookReadGates() {
    for (vcl::TComponent* comp : Components())
        if (vcl::TControl* c = comp->AsControl()) HookReadGate(*c);
}

void TPoolTemplate::HookReadGate(vcl::TControl& control) {
    vcl::TControl* c = &control;
    // The gate concerns texts that can be read but not edited. That also leaves MaxLength free to
    // serve as the mark "read to the end", with 2147483647 as its value.
    if (!c->GetBool("ReadOnly")) return;
    vcl::TControl** slot = nullptr;
    vcl::TWndMethod* saved = nullptr;
    // One control of each class is gated, the first one found; while the slot is taken, later ones
    // are passed over.
    if (c->ClassName() == "TMemo" && !ReadGateMemo) {
        slot = &ReadGateMemo;
        saved = &savedMemoProc_;
        ReadGateMemoName = c->Name();
    } else if (c->ClassName() == "TRichEdit" && !ReadGateRichEdit) {
        slot = &ReadGateRichEdit;
        saved = &savedRichEditProc_;
        ReadGateRichEditName = c->Name();
    }
    if (!slot) return;
    *slot = c;
    *saved = c->WindowProc;
    // A text without a scroll bar is visible as a whole and counts as read at once.
    if (!vcl::ShowsVerticalScrollBar(*c)) c->SetInt("MaxLength", 2147483647);
    // Copied into the procedure below, so that it keeps calling the right one even after the
    // member is used for another control.
    vcl::TWndMethod previous = *saved;
    c->WindowProc = [this, c, previous](vcl::TMessage& m) {
        // Runs first so that VScroll already shows the position after this key, wheel or scroll
        // message.
        if (previous) previous(m);
        if (c->GetInt("MaxLength") == 2147483647) return;
        if (m.msg != vcl::WM_KEYDOWN && m.msg != vcl::WM_VSCROLL && m.msg != vcl::WM_MOUSEWHEEL) return;
        const vcl::TScrollInfo& s = c->VScroll;
        // With max 100 and a page of 20, position 79 leaves 21 and the text is not finished;
        // position 80 leaves 20, the last page is in view and the gate opens. The 64-bit
        // difference cannot overflow.
        const int64_t left = static_cast<int64_t>(s.max) - s.pos;
        if (left < 0 || left <= static_cast<int64_t>(s.page)) {
            c->SetInt("MaxLength", 2147483647);
            // The rules run again at this moment, as they may depend on the text having been read.
            ApplyRules();
        }
    };
}

void TPoolTemplate::UnhookReadGate(vcl::TControl& control) {
    if (!control.GetBool("ReadOnly")) return;
    // The control is recognised by its name, so it must not be renamed between hooking and
    // unhooking. Freeing the slot lets HookReadGate take another control of that class.
    if (control.ClassName() == "TMemo" && ReadGateMemo && control.Name() == ReadGateMemoName) {
        control.WindowProc = savedMemoProc_;
        ReadGateMemo = nullptr;
        ReadGateMemoName.clear();
    } else if (control.ClassName() == "TRichEdit" && ReadGateRichEdit && control.Name() == ReadGateRichEditName) {
        control.WindowProc = savedRichEditProc_;
        ReadGateRichEdit = nullptr;
        ReadGateRichEditName.clear();
    }
}

void TPoolTemplate::UnhookReadGates() {
    // The wrapped procedures are put back before the pointers are cleared, because the slots are
    // the only record of which controls were changed.
    if (ReadGateMemo) ReadGateMemo->WindowProc = savedMemoProc_;
    if (ReadGateRichEdit) ReadGateRichEdit->WindowProc = savedRichEditProc_;
    ReadGateMemo = ReadGateRichEdit = nullptr;
    ReadGateMemoName.clear();
    ReadGateRichEditName.clear();
}

// ---- links ----

std::string DecodePercentEscapes(const std::string& text) {
    // One pass: a decoded character is never read again as part of an escape.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        // A percent sign at the very start, one with fewer than two characters after it, or one
        // without two hex digits ends the decoding, and the rest is copied as it stands: "a%2"
        // stays "a%2".
        if (i == 0 || i + 3 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += text.substr(i);
            break;
        }
        // Both characters were checked as hex digits, so the conversion cannot throw. "a%20b"
        // gives "a b", and "a%2541" gives "a%41", not "aA".
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 3;
    }
    return out;
}

std::string UrlToLocalPath(const std::string& url) {
    std::string s = DecodePercentEscapes(url);
    // A text without a forward slash is taken as a local name already, and then "|" is kept as
    // well.
    if (s.find('/') == std::string::npos) return s;
    const std::string lower = Lower(s);
    if (size_t at = lower.find("file:///"); at != std::string::npos)
        s.erase(at, 8);
    else if (size_t at2 = lower.find("file://"); at2 != std::string::npos)
        s.erase(at2, 7);
    for (char& c : s) {
        if (c == '|') c = ':';
        if (c == '/') c = '\\';
    }
    return s;
}

}  // namespace tarvex
