// The user interface back end: one interface, two kinds. Headless keeps values only and
// records the window calls it gets; Qt (a library loaded only when chosen) shows real windows.
//
// User actions come from an input script (TARVEX_UI_SCRIPT names its file), one a line, in
// order:
//   click CONTROL         a click on the control of the waiting dialog
//   type CONTROL TEXT     replaces the control's text
//   scroll CONTROL end    scrolls the control to its end
//   answer WORD           answers the next message box (Yes, No, OK, Cancel, Abort, Retry,
//                         Ignore, TryAgain, Continue, NoToAll, YesToAll); "answer Fail" makes
//                         the next box that has an owner window fail to show (a box without
//                         owner passes over the line)
//   browse PATH|cancel|fail CODE
//                         answers the next folder picker or file dialog: a path, a cancel,
//                         or a failure with a common-dialog error code (decimal or 0x hex)
//   key CONTROL KEYS      key presses, the first on the control: printable text, and key names
//                         in braces ({Return}, {Tab}, {Shift+Tab}, {Down}, {Up}, {Left},
//                         {Right}, {Home}, {End}, {Back}, {Delete}, {Escape}, {Space}, {Apps};
//                         "{{}" is a brace); a key that moves the focus sends its release and
//                         the keys after it to the control that has the focus then
//   select CONTROL ITEM   a click on the item of a list, check list or tree with that text;
//                         while a popup menu is open, "select MENU ITEM" clicks its item
//                         whose caption (without its '&') is ITEM
//   rightclick CONTROL [ITEM]
//                         a right click on the control, or on its item with that text (on a
//                         tree whose nodes carry pictures: on the node's picture)
//   close                 the title bar's close button of the waiting dialog
//   minimize, restore     its minimise button; restoring it from the taskbar
//   move X Y              the dialog dragged to screen position X, Y
//   tray click|dblclick   a click or double click on the visible notification-area icon
// Blank lines and lines starting with '#' are skipped. Disabled or hidden controls ignore
// clicks; an action the dialog cannot take is logged and dropped.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcl {

class TForm;
class TControl;

struct TUserAction {
    enum class Kind { Click, Type, Scroll, Answer, Browse, Key, Select, RightClick, Close, Minimize, Restore, Move, Tray };
    Kind kind = Kind::Click;
    std::string target;  // control name, answer word or folder
    std::string text;    // typed text, keys, item text; "dblclick" or "click" for the tray
    int32_t x = 0, y = 0;  // move
    int line = 0;
};

// One key of a key action: its virtual key, the character it types (0: none) and whether
// Shift is held ("{Shift+Tab}" walks the tab order backwards).
struct TKeyStroke {
    uint16_t vk = 0;
    char ch = 0;  // the character's first byte in the machine's ANSI code page
    bool shift = false;
    bool ctrl = false;
    std::string tail;  // the bytes after `ch` of a character of more than one byte

    // The character the key types, in the code page (empty for a key that types none).
    std::string Chars() const { return ch ? std::string(1, ch) + tail : std::string(); }
};

// A mask edit's text as the edit shows it: the mask's literals in place and its blank
// character where nothing is typed ("!99999-99999;1;_" shows "12___-_____" for "12").
std::string MaskEditDisplay(const std::string& editMask, const std::string& text);
// The stored value of what a mask edit shows: blanks become spaces, literals stay only when
// the mask keeps them, and nothing typed is no text.
std::string MaskEditText(const std::string& editMask, const std::string& display);
// The keys of a key action's text; nullopt when a name in braces is unknown or nothing is left.
std::optional<std::vector<TKeyStroke>> ParseKeys(const std::string& text);

// Parses an input script: UTF-8 text, each line taken in the machine's ANSI code page (a
// character it cannot hold becomes "?"). Lines that are not actions, and lines that are not
// UTF-8, are logged and skipped.
std::vector<TUserAction> ParseInputScript(const std::string& text, std::vector<std::string>* problems = nullptr);
// The results of the five-button prompt's "to all" buttons (beside IDYES, IDNO, IDCANCEL).
inline constexpr int kIdNoToAll = 13;
inline constexpr int kIdYesToAll = 14;
// The message box result of an answer word (IDYES...); 0 for an unknown word.
int AnswerCode(const std::string& word);

// Where the layer's notes go (the engine points it at its setup log); stderr when unset.
void SetUiLog(std::function<void(const std::string&)> log);
// Who hears clicks on the notification-area icons (the wizard's host form); nothing when unset.
void SetTrayHandler(std::function<void(const std::string& name, bool doubleClick)> handler);
void UiLog(const std::string& line);

// The answer to a file dialog or folder picker of the Win32 layer (win32/commdlg.h).
struct TPickerAnswer {
    enum class Kind { None, Path, Cancel, Failure };
    Kind kind = Kind::None;  // None: no answer here; the layer decides
    std::string path;        // Windows path, UTF-8
    uint32_t code = 0;       // the failure's common-dialog error code
};
enum class TPickerKind { OpenFile, SaveFile, Folder };
// The answer a browse line's text stands for ("cancel", "fail CODE", else a path).
TPickerAnswer BrowseAnswer(const std::string& text);

class TUiBackend {
public:
    virtual ~TUiBackend() = default;
    virtual std::string Name() const = 0;
    // Whether a person can act on the windows (a Qt session on a real display).
    virtual bool UserCanAct() const { return false; }

    // Window calls; the headless back end records them ("show NAME", "hide NAME", ...).
    virtual void ShowForm(TForm& form);
    virtual void HideForm(TForm& form);
    virtual void FormCreated(TForm&) {}
    virtual void FormDestroyed(TForm&) {}
    // Delivers the back end's pending events (a loop step); waiting at most timeoutMs.
    virtual void ProcessEvents(uint32_t /*timeoutMs*/) {}
    virtual void Wake() {}
    // The shown dialog's saved picture (Qt); nothing here.
    virtual void SaveShot(TForm&, const std::string& /*name*/) {}
    // A control painted itself (the glass controls say what they drew): recorded here; Qt,
    // which paints many times a second, keeps no record.
    virtual void Painted(const std::string& line) { Record(line); }

    // A message box owned by a window, recorded: it goes through MessageBoxA, whose first
    // answer is PresentMessageBox's (the back end installs it as the box presenter).
    int MessageBox(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type);
    // Every message box of the process on the thread that chose the back end: the scripted
    // answer when one is next, else the back end's own box (ShowMessageBox); 0 leaves it
    // to MessageBoxA's own rules (queued answers, then the default button).
    int PresentMessageBox(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type);
    // The notification-area icon NAME shown with its hint or hidden, and its balloon (icon
    // code as the tray component gives it, time in milliseconds). Headless records them.
    virtual void TrayIcon(const std::string& name, bool visible, const std::string& hint);
    // Whether the desktop has a notification area to show the icons in: where it has none,
    // an icon can bring nothing back. Headless (and Qt offscreen) the icons are kept as
    // records and the input script's "tray" lines click them.
    virtual bool TrayAvailable() const { return true; }
    // The part of the screen windows are placed on (without panels and task bars): the
    // machine profile's screen headless, the real screen's available area on Qt.
    struct TScreenArea {
        int32_t left = 0, top = 0, width = 0, height = 0;
    };
    virtual TScreenArea ScreenArea() const;
    virtual void Balloon(const std::string& name, const std::string& title, const std::string& text, int32_t icon,
                         uint32_t timeoutMs);
    // The folder picker: the scripted folder (nullopt: cancelled or failed), else PickFolder.
    std::optional<std::string> BrowseForFolder(uint32_t owner, const std::string& title);
    // A dialog window of the Win32 layer (win32/dialog.h), up and initialized, on the
    // thread that chose the back end: the back end shows it and returns when it has ended or
    // nobody can act on it any more. The layer's test hook runs once it shows. Headless
    // records "dialog CAPTION" and runs only the hook; Qt shows a window.
    virtual void PresentDialog(uintptr_t dialog);
    // A modeless dialog of the Win32 layer on the thread that chose the back end: up and
    // initialized, that thread's turn at its message queue, and its end by DestroyWindow.
    // Headless records "modeless CAPTION"; Qt shows a window that follows the dialog's
    // items while the owner pumps, takes clicks on its buttons, and is saved as a picture
    // each time its texts change.
    virtual void PresentModeless(uintptr_t dialog);
    // The headless back end keeps no windows for modeless dialogs, so it has nothing to
    // bring up to date on a pump and nothing to remove at DestroyWindow.
    virtual void PumpModeless() {}
    virtual void ModelessDestroyed(uintptr_t /*dialog*/) {}
    // Every file dialog and folder picker of the Win32 layer on the thread that chose the
    // back end: the next scripted browse line, else the back end's own dialog (ShowPicker).
    TPickerAnswer AnswerPicker(TPickerKind kind, uint32_t owner, const std::string& title);

    // What is done to a form's window reaches the form as its window messages, through this
    // one path on both back ends; the answer is the message's result.
    static int64_t WindowMessage(TForm& form, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0);
    // A mouse button going down on the form's client area (outside its controls): the hit
    // test first, then a move by the caption or the form's mouse-down message.
    void MouseDownOnForm(TForm& form, bool right, int32_t x, int32_t y);
    // The default handling of the system commands: the window minimised, restored, or moved
    // with the mouse by the window system. Headless records "minimize NAME", "restore NAME",
    // "system move NAME".
    virtual void MinimizeForm(TForm& form);
    virtual void RestoreForm(TForm& form);
    virtual void StartSystemMove(TForm& form);
    // Whether the form's window is gone from the screen by no doing of the form's (a window
    // manager or a tool destroyed it): a dialog waiting on it ends as cancelled. Headless
    // windows never go.
    virtual bool FormWindowGone(TForm& /*form*/) { return false; }
    // A click (or double click) on the notification-area icon NAME: the tray handler the
    // host of the wizard installs gets it.
    void TrayActivated(const std::string& name, bool doubleClick);

    // A popup menu named `name` of `captions` ("-": a separator) opened on `control` at x, y
    // of the control: the index of the item chosen, -1 when the menu closed without a choice.
    // A "select NAME ITEM" line next in the input script chooses; else a person can (Qt).
    int32_t TrackPopup(TControl& control, const std::string& name, const std::vector<std::string>& captions, int32_t x,
                       int32_t y);

    // Performs the next scripted action on the waiting form. False when none is left.
    virtual bool PerformNextAction(TForm& form);

    // The actions still queued (tests) and the recorded window calls.
    void SetActions(std::vector<TUserAction> actions);
    size_t ActionsLeft() const { return actions_.size(); }
    std::vector<std::string> Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }

protected:
    void Record(const std::string& call) { calls_.push_back(call); }
    // Applies one action to a control of the form (both back ends): finds the control,
    // refuses disabled and hidden ones, records the action and delivers it.
    void Apply(TForm& form, const TUserAction& action);

    // How an action reaches a control: headless changes the model directly; Qt sends input
    // events to the control's widget, whose reactions end in the same model changes.
    virtual void DeliverClick(TControl& control) { ClickControl(control); }
    virtual void DeliverType(TControl& control, const std::string& text) { TypeIntoControl(control, text); }
    virtual void DeliverScroll(TControl& control) { ScrollControlToEnd(control); }
    virtual void DeliverKeys(TControl& control, const std::vector<TKeyStroke>& keys);
    // A click on item `index` of a list, check list or tree (right: the right button).
    virtual void DeliverSelect(TControl& control, int32_t index, bool right);
    // How a popup menu shows: `scripted` is the item the input script chose (-1: none);
    // headless takes it, Qt clicks it in the menu it opens.
    virtual int32_t ShowPopup(TControl& /*control*/, const std::vector<std::string>& /*captions*/, int32_t /*x*/,
                              int32_t /*y*/, int32_t scripted) {
        return scripted;
    }
    // What is done to the waiting form's window (close, minimize, restore, move, tray).
    virtual void DeliverWindowAction(TForm& form, const TUserAction& action);
    // A box no script answers: 0 here (MessageBoxA's rules decide); Qt shows one.
    virtual int ShowMessageBox(uint32_t /*owner*/, const std::string& /*text*/, const std::string& /*caption*/,
                               uint32_t /*type*/) {
        return 0;
    }
    // A picker no script answers: the layer's own SHBrowseForFolderA; Qt shows one.
    virtual std::optional<std::string> PickFolder(uint32_t owner, const std::string& title);
    // A layer dialog no script answers: nothing here (the layer's own rules decide); Qt
    // shows one when a person can act.
    virtual TPickerAnswer ShowPicker(TPickerKind /*kind*/, uint32_t /*owner*/, const std::string& /*title*/) {
        return {};
    }

public:
    // What a user's click, typing and scroll to the end do to the model, the same on every
    // back end: a check box toggles Checked, a radio button becomes checked (a checked one
    // fires OnClick again), shapes fire OnMouseUp, every other control OnClick; typing
    // replaces the text of an edit, combo box, memo or rich edit (false: the control takes
    // no typing); the scroll moves the vertical position to the last page and sends
    // WM_VSCROLL with SB_BOTTOM.
    static void ClickControl(TControl& control);
    static bool TypeIntoControl(TControl& control, const std::string& text);
    static void ScrollControlToEnd(TControl& control);
    // A key going down and up on a control: OnKeyDown and OnKeyUp with the virtual key in
    // the control's "$Key"; an edit types (a mask edit fills its mask), Tab moves the focus,
    // Return clicks the default button, the arrows move a list's selection.
    static void PressKey(TControl& control, const TKeyStroke& key);
    // The focus moved to the control by the keyboard or by the program (Tab, a field typed
    // full): an edit or mask edit whose AutoSelect is on selects its whole text, as on entry.
    static void EnterControl(TControl& control);
    static void ReleaseKey(TControl& control, const TKeyStroke& key);
    static void MoveSelectionByKey(TControl& control, uint16_t vk);
    // A user's choice of item `index` in a list, check list or tree: its selection and the
    // control's change or click event.
    static void SelectListItem(TControl& control, int32_t index);
    // A mouse button released on item `index` (-1: beside the items) of a list or tree: the
    // item selected, then the control's OnMouseUp with the point in "$X" and "$Y" (on a tree,
    // the middle of the node's picture when `onPicture`, else of its text) and the button
    // in "$Button" (0 left, 1 right).
    static void MouseUpOnItem(TControl& control, int32_t index, bool onPicture, bool right);

protected:
    std::deque<TUserAction> actions_;
    std::vector<std::string> trayShown_;  // the visible notification-area icons, the latest last
    std::vector<std::string> calls_;
};

class THeadlessBackend : public TUiBackend {
public:
    std::string Name() const override { return "headless"; }
};

// The back end in force (headless until one is chosen).
TUiBackend& Ui();
void SetUi(std::unique_ptr<TUiBackend> backend);
// The back end in force let go without being destroyed, and headless put in its place: its
// windows belong to a window system connection that is gone, so nothing may touch them.
void AbandonUi();

// The cancel of the run from outside (a signal): every modal loop of the back ends (message
// boxes, pickers, popup menus, dialogs, the pages' wait) ends as cancelled from then on. Any
// thread; wakes the loop that waits. ModalLoopsCancelled is what each loop asks at every turn.
void CancelModalLoops();
bool ModalLoopsCancelled();

// What happens when the window system's connection is lost under the back end (the display
// went away): the back end has let go of its windows (AbandonUi) and calls the handler on
// the main thread, from within the process's exit where the window system library ends it.
// The handler ends the run as a cancel and the process with it; when it returns (no run
// under way) the process ends as the library asked.
void SetDisplayLostHandler(std::function<void()> handler);
void DisplayLost();

// Chooses the back end from TARVEX_UI ("headless" or "qt"; unset: Qt when a display opens,
// else headless; silent runs are always headless) and loads the input script of
// TARVEX_UI_SCRIPT. A normal run that falls back to headless says so on stderr and in the log.
void ChooseUi(bool silent);

// The scroll range of a memo or rich edit from its lines and height (16 pixels a line).
void UpdateScrollInfo(TControl& control);
// Whether the control shows a vertical scroll bar now.
bool ShowsVerticalScrollBar(TControl& control);

}  // namespace vcl
