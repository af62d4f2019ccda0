// The retry dialogs of the web media code and the language dialog.
#include "dialogs/RetryDialogs.h"

#include <algorithm>
#include <stdexcept>

#include "script/DispatcherSeams.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/SignalCancel.h"
#include "script/WorkerWait.h"
#include "vcl/Backend.h"
#include "vcl/MessageLoop.h"
#include "win32/sysinfo.h"

namespace tarvex {

namespace {

using M = TMessageId;

// A property the model has is written; any other is kept as text.
void Put(vcl::TComponent& c, const char* name, const std::string& value) {
    if (!c.SetPropText(name, value)) c.Unmodelled[name] = value;
}

}  // namespace

// Counts the questions in a row that a timer answered. TzetProxyEx and TzetExtract share it, so
// their timeouts add up across separate dialog objects until a button is clicked.
int32_t& TimedRetriesInARow() {
    static int32_t count = 0;
    return count;
}

// The name also becomes the hint. FormCreated here is paired with FormDestroyed in the destructor,
// so the back end knows the form for exactly as long as this object lives.
TCompiledDialog::TCompiledDialog(const char* className, const char* name, uint32_t parentWindow)
    : form_(std::make_unique<vcl::TForm>(className)), parentWindow_(parentWindow) {
    form_->SetPropText("Name", name);
    form_->SetPropText("Hint", name);
    Put(*form_, "Font.Name", "Tahoma");
    Put(*form_, "Font.Height", "-11");
    vcl::Ui().FormCreated(*form_);
}

TCompiledDialog::~TCompiledDialog() {
    // The timer's handler holds a pointer to this dialog, so it is stopped before anything is
    // taken down. The form is still alive when the back end is told of its end.
    if (timer_) timer_->SetEnabled(false);
    vcl::Ui().FormDestroyed(*form_);
}

// A missing name, or a component that is no control, is a mistake in the program and throws
// instead of returning null. Callers can therefore use the reference at once; it belongs to the
// form.
vcl::TControl& TCompiledDialog::Control(const char* name) {
    vcl::TComponent* c = form_->FindComponent(name);
    if (!c || !c->AsControl()) throw std::logic_error(std::string("dialog control missing: ") + name);
    return *c->AsControl();
}

// Without a parent the control goes on the form itself, and its position counts from the parent's
// corner.
vcl::TControl* TCompiledDialog::Add(const char* cls, const char* name, int32_t left, int32_t top, int32_t width,
                                    int32_t height, vcl::TControl* parent) {
    vcl::TComponent* c = form_->CreateComponent(cls, parent ? parent : form_.get());
    c->SetPropText("Name", name);
    c->SetInt("Left", left);
    c->SetInt("Top", top);
    c->SetInt("Width", width);
    c->SetInt("Height", height);
    // Each windowed control takes the next place in its parent's tab order, in the order the
    // dialog adds them: Tab walks from the first text field or choice to the buttons.
    vcl::TControl* control = c->AsControl();
    if (control && control->Windowed()) {
        // The place is the number of windowed siblings that already have one. In the proxy dialog
        // the four edits get 0 to 3 inside their group, whatever was added to the form before. The
        // new control is left out of its own count.
        int64_t place = 0;
        for (vcl::TControl* sibling : (parent ? *parent : static_cast<vcl::TControl&>(*form_)).Children())
            if (sibling != control && sibling->Windowed() && sibling->GetInt("TabOrder") >= 0) ++place;
        control->SetInt("TabOrder", place);
    }
    return control;
}

// A button does not close the window itself: its click only stores the result, and the loop in
// ShowModal sees it and ends. A result of 0 would therefore leave the dialog open.
vcl::TControl* TCompiledDialog::AddButton(const char* name, int32_t result, bool isDefault, bool isCancel,
                                          int32_t left, int32_t top) {
    vcl::TControl* b = Add("TBitBtn", name, left, top, 75, 25);
    Put(*b, "Default", isDefault ? "True" : "False");
    Put(*b, "Cancel", isCancel ? "True" : "False");
    Put(*b, "ModalResult", std::to_string(result));
    b->BindEvent("OnClick", std::string(name) + "Click", [this, result](vcl::TComponent&) {
        TimedRetriesInARow() = 0;  // a user (or the UI script) answered
        ModalResult = result;
    });
    return b;
}

void TCompiledDialog::SetCaption(const char* name, const std::string& text) { Control(name).SetPropText("Caption", text); }

// Only makes the timer. The constructor that calls this must set OnTimer afterwards, and FormShow
// starts the countdown.
void TCompiledDialog::AddTimer(uint32_t interval) {
    timer_ = std::make_unique<vcl::TTimer>(std::string(form_->Name()) + ".Timer", interval);
}

// The common frame of the three retry dialogs; the language dialog sets up its own.
void TCompiledDialog::RetryForm(int32_t clientWidth, int32_t clientHeight) {
    Put(*form_, "BorderStyle", "bsDialog");
    Put(*form_, "Color", "clWhite");
    Put(*form_, "Position", "poOwnerFormCenter");
    form_->SetInt("ClientWidth", clientWidth);
    form_->SetInt("ClientHeight", clientHeight);
    form_->Unmodelled["ParentWindow"] = std::to_string(parentWindow_);
    // The information picture beside the first text and the small one beside the closing remark.
    Add("TImage", "Image1", 8, 8, 24, 24);
    // Measured from the bottom, to stand beside the closing remark: a client height of 207 gives
    // 137, the top of Label4 in TzetProxyEx.
    Add("TImage", "Image2", 8, clientHeight - 70, 17, 17);
}

void TCompiledDialog::PauseTaskbar() {
    // The hook may be unset; then the taskbar is left as it is.
    const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState;
    if (taskbar) taskbar(true, false);
}

// Undoes PauseTaskbar. FormHide must call it wherever FormShow paused, or the button would stay
// paused after the answer.
void TCompiledDialog::ResumeTaskbar() {
    const auto& taskbar = WorkerWaitServices().SetTaskbarProgressState;
    if (taskbar) taskbar(false, false);
}

// Shows the dialog and runs its own message loop until there is a result. Buttons, timers and
// Unattended give the answer through ModalResult, where 0 means that the question is still open.
int32_t TCompiledDialog::ShowModal() {
    // Cleared so that an answer from an earlier show does not end this one at once.
    ModalResult = 0;
    // A close of the window that the form accepts ends the show with its cancel result.
    form_->Modal = true;
    form_->ModalResult = 0;
    const auto closed = [this] {
        // The form's own result counts only while the dialog has none, so a button or timer that
        // answered first wins over a close.
        if (ModalResult == 0 && form_->ModalResult != 0) ModalResult = form_->ModalResult;
        return ModalResult != 0;
    };
    // Runs before the window appears, so it opens with its final texts and the timer already
    // counting.
    FormShow();
    // A dialog placed at the screen's centre stands in the middle of its work area.
    const auto position = form_->Unmodelled.find("Position");
    // Put writes Position as a property or, where the form has none, as text, so both places are
    // looked at.
    if (form_->Get("Position") == "poScreenCenter" ||
        (position != form_->Unmodelled.end() && position->second == "poScreenCenter")) {
        const vcl::TUiBackend::TScreenArea area = vcl::Ui().ScreenArea();
        const int32_t width = form_->GetInt("ClientWidth"), height = form_->GetInt("ClientHeight");
        // A client width of 241 in a work area of 1024 gives 391. A dialog larger than the area
        // starts at its left and top edge instead of outside it.
        form_->SetInt("Left", area.left + std::max(0, (area.width - width) / 2));
        form_->SetInt("Top", area.top + std::max(0, (area.height - height) / 2));
    }
    vcl::Ui().ShowForm(*form_);
    form_->SetBool("Visible", true);
    // The back end saves a picture of the dialog as shown, as of every wizard page.
    vcl::Ui().SaveShot(*form_, form_->Name());
    // Each round handles waiting messages first, then looks for a reason to give up, then takes
    // one prepared action, and waits for a user only when none of these applied.
    while (!closed()) {
        vcl::Application().ProcessMessages();
        // The messages just handled may have brought an answer, which then counts before a cancel
        // or a lost window.
        if (closed()) break;
        if (SignalCancelRequested()) {
            // The run's cancel by a signal: the question is given up.
            vcl::UiLog("Dialog " + form_->Name() + " gives up on the run's cancel by a signal");
            Unattended();
            break;
        }
        if (vcl::Ui().FormWindowGone(*form_)) {
            vcl::UiLog("Dialog " + form_->Name() + " lost its window: it gives up");
            Unattended();
            break;
        }
        // One action per round: going back to the top checks at once whether it closed the dialog.
        if (vcl::Ui().PerformNextAction(*form_)) continue;
        if (vcl::Ui().UserCanAct()) {
            vcl::Application().HandleMessage(true);
            continue;
        }
        vcl::UiLog("Dialog " + form_->Name() + " has no user action left and no user to act: it gives up");
        // Unlike the two cases above, this one does not leave the loop, so it ends only when
        // Unattended has set a result other than 0.
        Unattended();
    }
    // Every way out of the loop comes through here, so FormHide can undo what FormShow started.
    form_->Modal = false;
    form_->SetBool("Visible", false);
    vcl::Ui().HideForm(*form_);
    FormHide();
    return ModalResult;
}

// ---- TzetProxyEx ----

TzetProxyEx::TzetProxyEx(uint32_t parentWindow) : TCompiledDialog("TzetProxyEx", "zetProxyEx", parentWindow) {
    // The English captions set here are placeholders until FormShow puts the runtime messages in
    // their place.
    RetryForm(435, 207);
    form_->SetPropText("Caption", "Retry Download?");
    vcl::TControl* l1 = Add("TLabel", "Label1", 40, 8, 385, 30);
    l1->SetBool("WordWrap", true);
    l1->SetPropText("Caption",
                    "Downloading of installation data from the web has failed. Please make sure you are connected "
                    "to the Internet.");
    Add("TLabel", "Label2", 40, 44, 200, 13)->SetPropText("Caption", "Would you like to:");
    vcl::TControl* resume = Add("TRzRadioButton", "Resume", 56, 64, 300, 17);
    resume->SetPropText("Caption", "Try to &resume the broken download?");
    // Resuming is the preset choice, so it is also what the timer confirms if nobody touches the
    // dialog.
    resume->SetBool("Checked", true);
    Add("TRzRadioButton", "NewCopy", 56, 84, 300, 17)->SetPropText("Caption", "Download a &new copy of the data instead?");
    vcl::TControl* l4 = Add("TLabel", "Label4", 32, 137, 395, 30);
    l4->SetBool("WordWrap", true);
    l4->SetPropText("Caption",
                    "If you choose Cancel, setup will exit. However, you will be able to resume your download from "
                    "where it left off when you re-run setup.");
    // The default button answers Enter and the cancel button answers Esc.
    AddButton("BitBtn1", kModalOK, true, false, 268, 174)->SetPropText("Caption", "OK");
    AddButton("BitBtn2", kModalCancel, false, true, 352, 174)->SetPropText("Caption", "Cancel");
    // One minute, in milliseconds. The timer must exist before its handler can be set on the next
    // line.
    AddTimer(60000);
    timer_->OnTimer = [this] { TimerTimer(); };
}

// The texts are fetched on each show, not in the constructor, so they follow the messages in force
// at that moment.
void TzetProxyEx::FormShow() {
    form_->SetPropText("Caption", RuntimeMessage(M::RetryDownload));
    SetCaption("Label1", RuntimeMessage(M::ProxyExText));
    SetCaption("Label2", RuntimeMessage(M::ProxyExQuestion));
    SetCaption("Resume", RuntimeMessage(M::ResumeBrokenDownload));
    SetCaption("NewCopy", RuntimeMessage(M::DownloadNewCopy));
    SetCaption("Label4", RuntimeMessage(M::ProxyExNote));
    SetCaption("BitBtn1", RuntimeMessage(M::OK));
    SetCaption("BitBtn2", RuntimeMessage(M::Cancel));
    timer_->SetEnabled(true);
    PauseTaskbar();
}

void TzetProxyEx::FormHide() {
    ResumeTaskbar();
    timer_->SetEnabled(false);
}

// Answers for an absent user when the minute is over. The count goes up before the test: with a
// limit of 3, the first three timeouts in a row answer OK and the fourth cancels, which ends an
// endless round of failed downloads.
void TzetProxyEx::TimerTimer() {
    // A timer repeats until it is stopped, and a second tick would count a second retry for the
    // same question.
    timer_->SetEnabled(false);
    if (++TimedRetriesInARow() > kTimedRetries) {
        ModalResult = kModalCancel;
        return;
    }
    // The radio buttons stay as they are, so a choice the user made without pressing OK is kept.
    ModalResult = kModalOK;
}

// ---- TzetProxy ----

TzetProxy::TzetProxy(uint32_t parentWindow) : TCompiledDialog("TzetProxy", "zetProxy", parentWindow) {
    // This dialog has no timer: with a user present it waits for the answer without limit.
    RetryForm(310, 290);
    form_->SetPropText("Caption", "Retry Download?");
    vcl::TControl* l1 = Add("TLabel", "Label1", 40, 8, 260, 30);
    l1->SetBool("WordWrap", true);
    l1->SetPropText("Caption",
                    "Downloading of installation data from the web has failed. Would you like to try again?");
    vcl::TControl* group = Add("TGroupBox", "GroupBox1", 8, 48, 294, 150);
    group->SetPropText("Caption", " Proxy Information (optional) ");
    // Each row makes a label and its edit, with the label 4 lower so that the two texts stand
    // level: Server has its edit at 20 and its label at 24. Label4 is missing from the table
    // because it is the closing remark outside the group.
    const struct {
        const char* label;
        const char* edit;
        const char* text;
        int32_t top;
    } rows[] = {{"Label2", "Server", "Proxy &Server:", 20},
                {"Label3", "Port", "Proxy &Port:", 52},
                {"Label5", "User", "Proxy &User:", 84},
                {"Label6", "Password", "Proxy Pass&word:", 116}};
    for (const auto& r : rows) {
        Add("TLabel", r.label, 12, r.top + 4, 100, 13, group)->SetPropText("Caption", r.text);
        Add("TEdit", r.edit, 120, r.top, 160, 21, group);
    }
    // Shows a star for each character typed.
    Put(Control("Password"), "PasswordChar", "*");
    vcl::TControl* l4 = Add("TLabel", "Label4", 32, 208, 270, 40);
    l4->SetBool("WordWrap", true);
    l4->SetPropText("Caption",
                    "If you choose No, setup will exit. However, you will be able to resume your download from "
                    "where it left off when you re-run setup.");
    // The results are Yes and No here, not OK and Cancel as in the other retry dialogs, so callers
    // must compare with those.
    AddButton("BitBtn1", kModalYes, true, false, 144, 257)->SetPropText("Caption", "&Yes");
    AddButton("BitBtn2", kModalNo, false, true, 228, 257)->SetPropText("Caption", "&No");
}

void TzetProxy::FormShow() {
    form_->SetPropText("Caption", RuntimeMessage(M::RetryDownload));
    SetCaption("Label1", RuntimeMessage(M::RetryDownloadText));
    SetCaption("GroupBox1", RuntimeMessage(M::ProxyInformationOptional));
    SetCaption("Label2", RuntimeMessage(M::ProxyServer));
    SetCaption("Label3", RuntimeMessage(M::ProxyPort));
    SetCaption("Label5", RuntimeMessage(M::ProxyUser));
    SetCaption("Label6", RuntimeMessage(M::ProxyPassword));
    SetCaption("Label4", RuntimeMessage(M::RetryDownloadNote));
    SetCaption("BitBtn1", RuntimeMessage(M::Yes));
    SetCaption("BitBtn2", RuntimeMessage(M::No));
    PauseTaskbar();
}

void TzetProxy::FormHide() { ResumeTaskbar(); }

// ---- TzetExtract ----

TzetExtract::TzetExtract(uint32_t parentWindow) : TCompiledDialog("TzetExtract", "zetExtract", parentWindow) {
    RetryForm(354, 200);
    form_->SetPropText("Caption", "Retry Extraction?");
    vcl::TControl* l1 = Add("TLabel", "Label1", 40, 8, 305, 30);
    l1->SetBool("WordWrap", true);
    l1->SetPropText("Caption",
                    "Extraction of installation data downloaded from the web has failed. What would you like to do?");
    vcl::TControl* download = Add("TRzRadioButton", "Download", 48, 52, 300, 17);
    download->SetPropText("Caption", "&Download a fresh copy of the installation data.");
    // Preset, and also the choice that TimerTimer goes back to.
    download->SetBool("Checked", true);
    Add("TRzRadioButton", "Extract", 48, 74, 300, 17)->SetPropText("Caption", "Try to &extract the existing download data again.");
    vcl::TControl* l4 = Add("TLabel", "Label4", 32, 128, 315, 30);
    l4->SetBool("WordWrap", true);
    l4->SetPropText("Caption", "If you choose Cancel, setup will exit. Your existing download data will be preserved.");
    AddButton("BitBtn1", kModalOK, true, false, 188, 167)->SetPropText("Caption", "OK");
    AddButton("BitBtn2", kModalCancel, false, true, 272, 167)->SetPropText("Caption", "Cancel");
    AddTimer(60000);
    timer_->OnTimer = [this] { TimerTimer(); };
}

void TzetExtract::FormShow() {
    form_->SetPropText("Caption", RuntimeMessage(M::RetryExtraction));
    SetCaption("Label1", RuntimeMessage(M::RetryExtractionText));
    SetCaption("Download", RuntimeMessage(M::DownloadFreshCopy));
    SetCaption("Extract", RuntimeMessage(M::ExtractExistingAgain));
    SetCaption("Label4", RuntimeMessage(M::RetryExtractionNote));
    SetCaption("BitBtn1", RuntimeMessage(M::OK));
    SetCaption("BitBtn2", RuntimeMessage(M::Cancel));
    timer_->SetEnabled(true);
    PauseTaskbar();
}

// Also runs after a timeout, when the timer is already off; switching it off again changes
// nothing.
void TzetExtract::FormHide() {
    ResumeTaskbar();
    timer_->SetEnabled(false);
}

void TzetExtract::TimerTimer() {
    timer_->SetEnabled(false);
    if (++TimedRetriesInARow() > kTimedRetries) {
        ModalResult = kModalCancel;
        return;
    }
    // Unlike TzetProxyEx, a timeout here sets the choice back to a fresh download, even if the
    // user had picked the other entry without pressing OK.
    Control("Download").SetBool("Checked", true);
    ModalResult = kModalOK;
}

// ---- TSetLanguage ----

TSetLanguage::TSetLanguage() : TCompiledDialog("TSetLanguage", "SetLanguage", 0) {
    // Has no parent window, so it is centred on the screen and not on an owner.
    Put(*form_, "BorderStyle", "bsDialog");
    Put(*form_, "Position", "poScreenCenter");
    form_->SetInt("ClientWidth", 241);
    form_->SetInt("ClientHeight", 127);
    form_->SetPropText("Caption", "Select Setup Language");
    // Both pictures take the same place; FormCreate leaves only one of them visible.
    Add("TImage", "Image1", 8, 8, 32, 32);
    Add("TImage", "Image2", 8, 8, 32, 32);
    vcl::TControl* l1 = Add("TLabel", "Label1", 48, 8, 185, 30);
    l1->SetBool("WordWrap", true);
    l1->SetPropText("Caption", "Please select the language to use during the installation:");
    vcl::TControl* combo = Add("TComboBox", "LangCombo", 48, 48, 185, 21);
    // A list without free typing: the user can only pick one of its entries.
    combo->SetPropText("Style", "csDropDownList");
    // A choice by its text selects that entry.
    combo->BindEvent("OnChange", "LangComboChange", [combo](vcl::TComponent&) {
        // Compares without regard to case. The loop runs on after a match, so of equal entries the
        // last one is selected; without a match the index stays as it was.
        for (size_t i = 0; i < combo->Items.size(); ++i)
            if (vcl::SameText(combo->Items[i], combo->Get("Text"))) combo->SetInt("ItemIndex", static_cast<int64_t>(i));
    });
    AddButton("BitBtn1", kModalOK, true, false, 77, 94)->SetPropText("Caption", "OK");
    AddButton("BitBtn2", kModalCancel, false, true, 158, 94)->SetPropText("Caption", "Cancel");
    // Must come after the pictures are added, as Control throws for a name that is missing.
    FormCreate();
}

void TSetLanguage::FormCreate() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExA(&v);
    // True from 5.1 (Windows XP) on. If the version call fails, the zeroed structure gives false
    // and Image2 is shown.
    const bool xp = v.dwMajorVersion > 5 || (v.dwMajorVersion == 5 && v.dwMinorVersion > 0);
    Control("Image1").SetBool("Visible", xp);
    Control("Image2").SetBool("Visible", !xp);
}

void TSetLanguage::FormShow() {
    form_->SetPropText("Caption", RuntimeMessage(M::SelectSetupLanguage));
    SetCaption("Label1", RuntimeMessage(M::SelectLanguagePrompt));
    SetCaption("BitBtn1", RuntimeMessage(M::OK));
    SetCaption("BitBtn2", RuntimeMessage(M::Cancel));
}

// The language dialog of the script prologue.
int32_t ShowLanguageDialog(const rtl::TStringList& languages, int32_t preselected, int32_t& chosen) {
    TSetLanguage dialog;
    vcl::TControl& combo = dialog.LangCombo();
    combo.Items = languages.Items();
    combo.SetInt("ItemIndex", preselected);
    // The text is set along with the index only when the index is in the list; -1 leaves the box
    // without a preset text.
    if (preselected >= 0 && preselected < languages.Count()) combo.SetPropText("Text", languages[preselected]);
    const int32_t result = dialog.ShowModal();
    // Written on Cancel too, so the caller must look at the result before using it. It is read
    // here because the combo box ends with the dialog.
    chosen = combo.GetInt("ItemIndex");
    return result;
}

}  // namespace tarvex
