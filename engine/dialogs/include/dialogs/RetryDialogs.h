// The compiled-in retry dialogs of the web media code (TzetProxyEx, TzetProxy, TzetExtract)
// and the language dialog (TSetLanguage). Each is made by its caller, shown modally, read and
// freed. Texts come from the runtime messages at every show. TzetProxyEx and TzetExtract
// answer themselves 60 seconds after they show (on the loop's clock) with a retry, at most
// kTimedRetries times in a row; the next timed answer gives up (Cancel). When no scripted
// action is left and nobody can act on a dialog, it gives up at once, as a waiting page does:
// the retry dialogs answer Cancel (TzetProxy No) and the language dialog Cancel. So a run
// nobody watches never retries without end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "vcl/HostForm.h"

namespace tarvex {

inline constexpr int32_t kModalOK = 1;
inline constexpr int32_t kModalCancel = 2;
inline constexpr int32_t kModalYes = 6;
inline constexpr int32_t kModalNo = 7;

// Timed retry answers in a row (no user answer between them) before the timer gives up.
inline constexpr int32_t kTimedRetries = 3;
// The timed answers given since a user last answered a retry dialog (process-wide, main
// thread); a user's answer sets it back to 0.
int32_t& TimedRetriesInARow();

class TCompiledDialog {
public:
    virtual ~TCompiledDialog();
    TCompiledDialog(const TCompiledDialog&) = delete;
    TCompiledDialog& operator=(const TCompiledDialog&) = delete;

    vcl::TForm& Form() { return *form_; }
    vcl::TControl& Control(const char* name);
    // Shows the dialog, runs its loop until it closes and hides it; the modal result.
    int32_t ShowModal();
    int32_t ModalResult = 0;

    // The show and hide handlers (public for tests that drive the loop themselves).
    virtual void FormShow() = 0;
    virtual void FormHide() {}
    // The answer that gives up: when no action is left and nobody can act, or on a signal.
    virtual void Unattended() = 0;
    vcl::TTimer* Timer() { return timer_.get(); }

protected:
    TCompiledDialog(const char* className, const char* name, uint32_t parentWindow);
    vcl::TControl* Add(const char* cls, const char* name, int32_t left, int32_t top, int32_t width, int32_t height,
                       vcl::TControl* parent = nullptr);
    // A button that closes the dialog with a result.
    vcl::TControl* AddButton(const char* name, int32_t result, bool isDefault, bool isCancel, int32_t left,
                             int32_t top);
    void SetCaption(const char* name, const std::string& text);
    void AddTimer(uint32_t interval);
    // The common settings of the retry dialogs, and their taskbar pause.
    void RetryForm(int32_t clientWidth, int32_t clientHeight);
    void PauseTaskbar();
    void ResumeTaskbar();

    std::unique_ptr<vcl::TForm> form_;
    std::unique_ptr<vcl::TTimer> timer_;
    uint32_t parentWindow_;
};

class TzetProxyEx final : public TCompiledDialog {
public:
    explicit TzetProxyEx(uint32_t parentWindow);
    void FormShow() override;
    void FormHide() override;
    void TimerTimer();
    void Unattended() override { ModalResult = kModalCancel; }
    bool ResumeChecked() { return Control("Resume").GetBool("Checked"); }
};

class TzetProxy final : public TCompiledDialog {
public:
    explicit TzetProxy(uint32_t parentWindow);
    void FormShow() override;
    void FormHide() override;
    void Unattended() override { ModalResult = kModalNo; }
    std::string Text(const char* edit) { return Control(edit).Get("Text"); }
    void SetText(const char* edit, const std::string& text) { Control(edit).SetPropText("Text", text); }
};

class TzetExtract final : public TCompiledDialog {
public:
    explicit TzetExtract(uint32_t parentWindow);
    void FormShow() override;
    void FormHide() override;
    void TimerTimer();
    void Unattended() override { ModalResult = kModalCancel; }
    bool DownloadChecked() { return Control("Download").GetBool("Checked"); }
};

class TSetLanguage final : public TCompiledDialog {
public:
    TSetLanguage();
    void FormCreate();
    void FormShow() override;
    void Unattended() override { ModalResult = kModalCancel; }
    vcl::TControl& LangCombo() { return Control("LangCombo"); }
};

}  // namespace tarvex
