/*
 * Routes what the dialogs ask of a user (message boxes, pickers, popup menus, clicks, typing) to
 * one current back end, with a headless one standing in where no other is chosen. ChooseUi picks
 * the back end, loads the input script into its action queue and hands it to SetUi, which also
 * registers the win32 presenters and remembers the calling thread as the one they serve. Script
 * actions leave the queue strictly from the front: PerformNextAction applies them to a form, while
 * boxes, pickers and menus take a fitting front action as their answer. The log, tray and
 * display-lost handlers are copied under a mutex and called after it is released.
 */
#include "vcl/Backend.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include "machine/machine.h"
#include "vcl/Components.h"
#include "vcl/FolderLists.h"
#include "vcl/HtmlPage.h"
#include "vcl/MessageLoop.h"
#include "win32/codepage.h"
#include "win32/commdlg.h"
#include "win32/dialog.h"
#include "win32/locale.h"
#include "win32/msgbox.h"
#include "win32/shell.h"

namespace vcl {

namespace {

std::mutex g_logMutex;  // guards g_log and g_tray
std::function<void(const std::string&)> g_log;
// Called with the icon's name and whether the activation was a double click.
std::function<void(const std::string&, bool)> g_tray;

// The thread that chose the back end: the one whose message boxes it presents.
std::atomic<std::thread::id> g_uiThread;

// Created on first use, so Ui() works before ChooseUi or SetUi has run. The reference is to the
// owning pointer itself, which is how SetUi and AbandonUi replace the back end.
std::unique_ptr<TUiBackend>& Current() {
    static std::unique_ptr<TUiBackend> backend = std::make_unique<THeadlessBackend>();
    return backend;
}

// A line of UTF-8 text in the machine's ANSI code page; false when it is not UTF-8. A
// character the code page cannot hold becomes "?" and sets `lossy`.
bool ScriptLineToAnsi(std::string& line, bool& lossy) {
    lossy = false;
    // Pure ASCII needs no conversion and leaves here unchanged.
    if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
    // The conversion calls take an int length, so a longer line is clamped instead of wrapping to
    // a negative size.
    const int size = static_cast<int>(std::min<size_t>(line.size(), INT32_MAX));
    // The first call only measures. MB_ERR_INVALID_CHARS makes malformed UTF-8 yield 0 here, which
    // is how a line that is not UTF-8 is told apart.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), size, nullptr, 0);
    if (n <= 0) return false;
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), size, wide.data(), n);
    // With a UTF-8 code page the line is already in its final form, and the conversion above
    // served as the check. Going on would also pass the used-default flag, which
    // WideCharToMultiByte does not accept for UTF-8.
    if (GetACP() == CP_UTF8) return true;
    BOOL usedDefault = FALSE;
    const int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, &usedDefault);
    if (m <= 0) return false;
    std::string ansi(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), n, ansi.data(), m, nullptr, &usedDefault);
    lossy = usedDefault != FALSE;
    // The caller's line is replaced only after both conversions, so a line that fails keeps its
    // original bytes.
    line = std::move(ansi);
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The first word of `rest` (up to a blank), removed from it.
std::string TakeWord(std::string& rest) {
    size_t b = rest.find_first_not_of(" \t");
    if (b == std::string::npos) {
        rest.clear();
        return {};
    }
    size_t e = rest.find_first_of(" \t", b);
    std::string word = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // Just one blank is dropped after the word, so further blanks belong to the text that follows.
    // From "type Name  hi" the first call leaves "Name  hi", and the second returns "Name" and
    // leaves " hi" with its leading blank.
    rest = e == std::string::npos ? std::string() : rest.substr(e + 1);
    return word;
}

// Exact, case-sensitive class names. Apply uses this to refuse typing and TypeIntoControl to pick
// its branch, where a class listed here but not handled by name is treated as a control made of
// lines.
bool IsTypingClass(const std::string& cls) {
    return cls == "TEdit" || cls == "TMaskEdit" || cls == "TComboBox" || cls == "TMemo" || cls == "TRichEdit";
}

// The name a form goes by in the records: its hint, or its class name when the hint is empty.
std::string FormName(TForm& form) {
    const std::string hint = form.Hint();
    return hint.empty() ? form.ClassName() : hint;
}

// The Qt back end's library, beside this one.
std::string QtLibraryPath() {
    const char* name = "libtvxvcl_qt.so";
    Dl_info info{};
    // Looking up this function's own address gives the path of the module that holds it. If that
    // fails, the bare name is returned and dlopen searches its usual places.
    if (!::dladdr(reinterpret_cast<void*>(&QtLibraryPath), &info) || !info.dli_fname) return name;
    const std::string self = info.dli_fname;
    const size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? std::string(name) : self.substr(0, slash + 1) + name;
}

// The back end whose MessageBox call is under way on this thread (it answers its own box).
thread_local TUiBackend* t_asking = nullptr;

// The win32 layer's way back into a back end. A box raised through TUiBackend::MessageBox returns
// to that same object, on whatever thread it runs; any other box is presented by the current back
// end, and only on the UI thread. Elsewhere the result is 0, which is none of the button codes.
int PresentBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    TUiBackend* backend = t_asking;
    if (!backend) {
        if (std::this_thread::get_id() != g_uiThread.load()) return 0;
        backend = Current().get();
    }
    return backend->PresentMessageBox(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner)), text ? text : "",
                                      caption ? caption : "", type);
}

// Dialogs of other threads do not reach the back end; they go straight to the test hook.
void PresentDialogWindow(HWND dialog) {
    if (std::this_thread::get_id() != g_uiThread.load()) {
        win32::RunDialogTestHook(dialog);
        return;
    }
    Current()->PresentDialog(reinterpret_cast<uintptr_t>(dialog));
}

// The modeless dialogs of the thread that chose the back end go to it.
void ModelessShown(HWND dialog) {
    if (std::this_thread::get_id() == g_uiThread.load()) Current()->PresentModeless(reinterpret_cast<uintptr_t>(dialog));
}
// Calls from other threads do nothing, so the back end's modeless dialogs are pumped only on the
// thread that chose it.
void ModelessPump() {
    if (std::this_thread::get_id() == g_uiThread.load()) Current()->PumpModeless();
}
void ModelessGone(HWND dialog) {
    if (std::this_thread::get_id() == g_uiThread.load())
        Current()->ModelessDestroyed(reinterpret_cast<uintptr_t>(dialog));
}

// Translates between the win32 picker types and the back end's own. On a thread other than the UI
// thread the answer is a default-constructed one, and the script queue is left alone.
win32::picker_answer PresentPicker(win32::picker_kind kind, HWND owner, const std::string& title) {
    if (std::this_thread::get_id() != g_uiThread.load()) return {};
    const TPickerKind k = kind == win32::picker_kind::open_file   ? TPickerKind::OpenFile
                          : kind == win32::picker_kind::save_file ? TPickerKind::SaveFile
                                                                   : TPickerKind::Folder;
    const TPickerAnswer a =
        Current()->AnswerPicker(k, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner)), title);
    win32::picker_answer out;
    out.path = a.path;
    out.code = a.code;
    // The two enumerations are matched by name, not by value, so a new kind of answer needs a case
    // here; without one, out.kind keeps its default.
    switch (a.kind) {
        case TPickerAnswer::Kind::None: out.kind = win32::picker_answer::kind_t::unanswered; break;
        case TPickerAnswer::Kind::Path: out.kind = win32::picker_answer::kind_t::path; break;
        case TPickerAnswer::Kind::Cancel: out.kind = win32::picker_answer::kind_t::cancel; break;
        case TPickerAnswer::Kind::Failure: out.kind = win32::picker_answer::kind_t::failure; break;
    }
    return out;
}

}  // namespace

// An empty function sends the log back to standard error.
void SetUiLog(std::function<void(const std::string&)> log) {
    std::lock_guard g(g_logMutex);
    g_log = std::move(log);
}

void SetTrayHandler(std::function<void(const std::string&, bool)> handler) {
    std::lock_guard g(g_logMutex);
    g_tray = std::move(handler);
}

// The function is copied under the lock and called outside it. The mutex is not recursive, so a
// log function that itself calls UiLog or SetUiLog would otherwise deadlock.
void UiLog(const std::string& line) {
    std::function<void(const std::string&)> log;
    {
        std::lock_guard g(g_logMutex);
        log = g_log;
    }
    if (log)
        log(line);
    else
        std::cerr << line << "\n";
}

// Turns each script line into at most one action. A line that cannot be used is reported, both to
// `problems` when given and to the log, and skipped, so the remaining lines still count. Each
// action keeps its line number for messages when it is applied later.
std::vector<TUserAction> ParseInputScript(const std::string& text, std::vector<std::string>* problems) {
    std::vector<TUserAction> out;
    int lineNo = 0;
    size_t start = 0;
    const auto problem = [&](const std::string& what) {
        if (problems) problems->push_back(what);
        UiLog(what);
    };
    // The bound is inclusive because `start` is set to size + 1 once the last line is taken. Text
    // that ends in a newline therefore gives one more empty line, which is skipped as blank.
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte order mark
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;  // blank or a comment
        // The script is UTF-8 text; the forms hold text in the machine's code page, so the
        // line is taken in that code page, as a user's typing of it would be.
        bool lossy = false;
        if (!ScriptLineToAnsi(line, lossy)) {
            problem("input script line " + std::to_string(lineNo) + " is not UTF-8 text");
            continue;
        }
        if (lossy)
            problem("input script line " + std::to_string(lineNo) + " has characters the code page " +
                    std::to_string(GetACP()) + " cannot hold; they become \"?\"");
        // Words are taken from a copy, so the complaint further down can quote the whole line.
        std::string rest = line;
        // Verbs match in any letter case; the control name after them is kept as written.
        const std::string verb = Lower(TakeWord(rest));
        if (verb.empty() || verb[0] == '#') continue;
        TUserAction a;
        a.line = lineNo;
        bool ok = true;
        if (verb == "click") {
            a.kind = TUserAction::Kind::Click;
            a.target = TakeWord(rest);
            // Anything left after the name makes the line invalid, which catches a name written
            // with a blank in it.
            ok = !a.target.empty() && rest.find_first_not_of(" \t") == std::string::npos;
        } else if (verb == "type") {
            a.kind = TUserAction::Kind::Type;
            a.target = TakeWord(rest);
            a.text = rest;  // everything after the one blank that ends the control's name
            // Empty text is allowed: "type Name" alone empties the field.
            ok = !a.target.empty();
        } else if (verb == "scroll") {
            a.kind = TUserAction::Kind::Scroll;
            a.target = TakeWord(rest);
            ok = !a.target.empty() && Lower(TakeWord(rest)) == "end" && rest.find_first_not_of(" \t") == std::string::npos;
        } else if (verb == "answer") {
            a.kind = TUserAction::Kind::Answer;
            a.target = TakeWord(rest);
            // AnswerCode gives 0 for a word it does not know, so "fail", which has no button code,
            // is tested by itself.
            ok = (AnswerCode(a.target) != 0 || Lower(a.target) == "fail") &&
                 rest.find_first_not_of(" \t") == std::string::npos;
        } else if (verb == "browse") {
            a.kind = TUserAction::Kind::Browse;
            const size_t b = rest.find_first_not_of(" \t");
            // The whole remainder is the answer, since a path may contain blanks; only blanks
            // around it are trimmed.
            a.target = b == std::string::npos ? std::string() : rest.substr(b);
            while (!a.target.empty() && (a.target.back() == ' ' || a.target.back() == '\t')) a.target.pop_back();
            ok = !a.target.empty();
            // "fail" must name its code.
            std::string words = a.target;
            // BrowseAnswer takes whatever it cannot read as a path, so a mistyped failure would
            // quietly become one. "browse fail 5" passes as a failure with code 5, while "browse
            // fail soon" comes back as a path and the line is refused.
            if (ok && Lower(TakeWord(words)) == "fail") ok = BrowseAnswer(a.target).kind == TPickerAnswer::Kind::Failure;
        } else if (verb == "key") {
            a.kind = TUserAction::Kind::Key;
            a.target = TakeWord(rest);
            a.text = rest;
            // The keys are parsed here only to reject a bad line early; Apply parses the kept text
            // again when it delivers them.
            ok = !a.target.empty() && ParseKeys(a.text).has_value();
        } else if (verb == "select" || verb == "rightclick") {
            a.kind = verb == "select" ? TUserAction::Kind::Select : TUserAction::Kind::RightClick;
            a.target = TakeWord(rest);
            a.text = rest;
            // A right click may name no item and then goes to the control as a whole; a selection
            // must name one.
            ok = !a.target.empty() && (verb == "rightclick" || !a.text.empty());
        } else if (verb == "close" || verb == "minimize" || verb == "restore") {
            a.kind = verb == "close"      ? TUserAction::Kind::Close
                     : verb == "minimize" ? TUserAction::Kind::Minimize
                                          : TUserAction::Kind::Restore;
            ok = rest.find_first_not_of(" \t") == std::string::npos;
        } else if (verb == "move") {
            a.kind = TUserAction::Kind::Move;
            // The two declarators are evaluated left to right, so x takes the first word and y the
            // second.
            const std::string x = TakeWord(rest), y = TakeWord(rest);
            char* ex = nullptr;
            char* ey = nullptr;
            const long vx = std::strtol(x.c_str(), &ex, 10), vy = std::strtol(y.c_str(), &ey, 10);
            // Both words must be numbers to their last character, so "12px" is refused. The range
            // is that of a signed 16-bit value, because DeliverWindowAction packs each coordinate
            // into 16 bits.
            ok = !x.empty() && !y.empty() && !*ex && !*ey && vx >= -32768 && vx <= 32767 && vy >= -32768 &&
                 vy <= 32767 && rest.find_first_not_of(" \t") == std::string::npos;
            a.x = static_cast<int32_t>(vx);
            a.y = static_cast<int32_t>(vy);
        } else if (verb == "tray") {
            a.kind = TUserAction::Kind::Tray;
            a.text = Lower(TakeWord(rest));
            ok = (a.text == "click" || a.text == "dblclick") && rest.find_first_not_of(" \t") == std::string::npos;
        } else {
            ok = false;
        }
        if (!ok) {
            problem("input script line " + std::to_string(lineNo) + " is not an action: " + line);
            continue;
        }
        out.push_back(std::move(a));
    }
    return out;
}

// Maps a button word, in any letter case, to the code a message box returns for it. 0 means the
// word is unknown, and the script parser relies on that.
int AnswerCode(const std::string& word) {
    const std::string w = Lower(word);
    if (w == "ok") return IDOK;
    if (w == "cancel") return IDCANCEL;
    if (w == "abort") return IDABORT;
    if (w == "retry") return IDRETRY;
    if (w == "ignore") return IDIGNORE;
    if (w == "yes") return IDYES;
    if (w == "no") return IDNO;
    if (w == "tryagain") return IDTRYAGAIN;
    if (w == "continue") return IDCONTINUE;
    if (w == "notoall") return kIdNoToAll;
    if (w == "yestoall") return kIdYesToAll;
    return 0;
}

// Replaces whatever was still queued; nothing is appended to it.
void TUiBackend::SetActions(std::vector<TUserAction> actions) {
    actions_.assign(std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
}

void TUiBackend::ShowForm(TForm& form) { Record("show " + FormName(form)); }
void TUiBackend::HideForm(TForm& form) { Record("hide " + FormName(form)); }

int TUiBackend::MessageBox(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type) {
    Record("box " + caption + ": " + text);
    // Marks this object as the one to answer for the length of the call. The previous value is put
    // back on every way out, so a box opened while another is being presented does not lose the
    // outer one's back end.
    struct Asking {
        TUiBackend* saved;
        explicit Asking(TUiBackend* b) : saved(t_asking) { t_asking = b; }
        ~Asking() { t_asking = saved; }
    } asking(this);
    // Set before the call, so that the box raised by MessageBoxA comes back to PresentBox.
    tvx::win32::set_message_box_presenter(&PresentBox);
    return MessageBoxA(reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)), text.c_str(), caption.c_str(), type);
}

// Takes a scripted answer only when it is at the front of the queue. Any other action there stays
// for later and the box goes to ShowMessageBox.
int TUiBackend::PresentMessageBox(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type) {
    if (!actions_.empty() && actions_.front().kind == TUserAction::Kind::Answer) {
        if (Lower(actions_.front().target) == "fail") {
            // A scripted failure applies only to a box with an owner. Without one it is dropped
            // and the next action is tried: with "answer fail" then "answer ok" queued, an
            // ownerless box returns IDOK, while an owned box returns kMessageBoxFailed and leaves
            // "ok" for the box after it.
            if (owner != 0) {
                actions_.pop_front();
                Record("box failed " + caption);
                return tvx::win32::kMessageBoxFailed;
            }
            actions_.pop_front();
            return PresentMessageBox(owner, text, caption, type);
        }
        const int answer = AnswerCode(actions_.front().target);
        actions_.pop_front();
        return answer;
    }
    return ShowMessageBox(owner, text, caption, type);
}

void TUiBackend::TrayIcon(const std::string& name, bool visible, const std::string& hint) {
    // Removing the name before adding it keeps it in the list once and moves it to the end, where
    // DeliverWindowAction looks for the icon to activate.
    trayShown_.erase(std::remove(trayShown_.begin(), trayShown_.end(), name), trayShown_.end());
    if (visible) trayShown_.push_back(name);
    Record("tray " + name + (visible ? " show " + hint : std::string(" hide")));
}

void TUiBackend::Balloon(const std::string& name, const std::string& title, const std::string& text, int32_t icon,
                         uint32_t timeoutMs) {
    Record("balloon " + name + " " + std::to_string(icon) + " " + std::to_string(timeoutMs) + " " + title + ": " +
           text);
}

// Reads "cancel", "fail <code>" or a path. The first two count only when nothing else follows, so
// "cancel now" is a path, as is a "fail" whose code cannot be read.
TPickerAnswer BrowseAnswer(const std::string& text) {
    TPickerAnswer a;
    std::string rest = text;
    const std::string first = Lower(TakeWord(rest));
    if (first == "cancel" && rest.find_first_not_of(" \t") == std::string::npos) {
        a.kind = TPickerAnswer::Kind::Cancel;
        return a;
    }
    if (first == "fail") {
        const std::string code = TakeWord(rest);
        if (!code.empty() && rest.find_first_not_of(" \t") == std::string::npos) {
            char* end = nullptr;
            // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: "fail 0x10" gives
            // code 16.
            const unsigned long v = std::strtoul(code.c_str(), &end, 0);
            // strtoul accepts a minus sign and wraps the value, so the sign is refused by itself.
            // The upper bound matters where unsigned long is 64 bits wide, since the code is
            // stored in 32.
            if (end && *end == '\0' && code[0] != '-' && v <= 0xFFFFFFFFul) {
                a.kind = TPickerAnswer::Kind::Failure;
                a.code = static_cast<uint32_t>(v);
                return a;
            }
        }
    }
    a.kind = TPickerAnswer::Kind::Path;
    a.path = text;
    return a;
}

std::optional<std::string> TUiBackend::BrowseForFolder(uint32_t owner, const std::string& title) {
    Record("browse " + title);
    if (!actions_.empty() && actions_.front().kind == TUserAction::Kind::Browse) {
        const TPickerAnswer a = BrowseAnswer(actions_.front().target);
        actions_.pop_front();
        // The caller sees a scripted failure exactly as a cancel; the failure code is not passed
        // on. AnswerPicker hands over the full answer instead.
        if (a.kind != TPickerAnswer::Kind::Path) return std::nullopt;
        return a.path;
    }
    return PickFolder(owner, title);
}

// The base back end shows nothing: it records the caption and passes the dialog to the test hook.
void TUiBackend::PresentDialog(uintptr_t dialog) {
    const HWND h = reinterpret_cast<HWND>(dialog);
    std::string caption;
    win32::DialogWindowText(h, &caption);
    Record("dialog " + caption);
    win32::RunDialogTestHook(h);
}

void TUiBackend::PresentModeless(uintptr_t dialog) {
    std::string caption;
    win32::DialogWindowText(reinterpret_cast<HWND>(dialog), &caption);
    Record("modeless " + caption);
}

// Any Browse action at the front answers whichever kind of picker is open, since the script does
// not tell the kinds apart. Otherwise ShowPicker decides.
TPickerAnswer TUiBackend::AnswerPicker(TPickerKind kind, uint32_t owner, const std::string& title) {
    const char* what = kind == TPickerKind::OpenFile ? "open " : kind == TPickerKind::SaveFile ? "save " : "folder ";
    Record(std::string("picker ") + what + title);
    if (!actions_.empty() && actions_.front().kind == TUserAction::Kind::Browse) {
        const TPickerAnswer a = BrowseAnswer(actions_.front().target);
        actions_.pop_front();
        return a;
    }
    return ShowPicker(kind, owner, title);
}

std::optional<std::string> TUiBackend::PickFolder(uint32_t owner, const std::string& title) {
    char display[260] = {};
    BROWSEINFOA info{};
    info.hwndOwner = reinterpret_cast<HWND>(static_cast<uintptr_t>(owner));
    info.pszDisplayName = display;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    LPITEMIDLIST pidl = SHBrowseForFolderA(&info);
    if (!pidl) return std::nullopt;
    // SHGetPathFromIDListA is given no length and expects room for MAX_PATH characters, which is
    // 260.
    char path[260] = {};
    const bool ok = SHGetPathFromIDListA(pidl, path);
    // The item list belongs to the caller and is freed before the result is looked at, so neither
    // outcome leaks it.
    ILFree(pidl);
    if (!ok) return std::nullopt;
    return std::string(path);
}

// A Select action whose target is this menu's name chooses the item; other actions stay queued.
// ShowPopup is called in each case, with -1 when the script chose nothing.
int32_t TUiBackend::TrackPopup(TControl& control, const std::string& name, const std::vector<std::string>& captions,
                               int32_t x, int32_t y) {
    Record("popup " + name);
    int32_t scripted = -1;
    if (!actions_.empty() && actions_.front().kind == TUserAction::Kind::Select && actions_.front().target == name) {
        const TUserAction action = actions_.front();
        actions_.pop_front();
        for (size_t i = 0; i < captions.size() && scripted < 0; ++i) {
            std::string shown = captions[i];
            shown.erase(std::remove(shown.begin(), shown.end(), '&'), shown.end());
            // An item matches with or without its accelerator marks, so "&Open" answers to "Open"
            // and to "&Open". A separator is not selectable, and the first of several equal
            // captions wins.
            if (captions[i] != "-" && (shown == action.text || captions[i] == action.text))
                scripted = static_cast<int32_t>(i);
        }
        if (scripted < 0)
            UiLog("input script line " + std::to_string(action.line) + ": the menu " + name + " has no item " +
                  action.text + "; the menu closes");
        else
            Record("select " + name + " " + action.text);
    }
    return ShowPopup(control, captions, x, y, scripted);
}

bool TUiBackend::PerformNextAction(TForm& form) {
    if (actions_.empty()) return false;
    // The action is copied and removed before it is applied. Applying it can run form handlers
    // that open a box, picker or menu, and those must find the following action at the front of
    // the queue.
    const TUserAction action = actions_.front();
    actions_.pop_front();
    Apply(form, action);
    // True means an action was used up, even if Apply dropped it; false means the queue was empty.
    return true;
}

void TUiBackend::Apply(TForm& form, const TUserAction& action) {
    const std::string where = "input script line " + std::to_string(action.line) + ": ";
    // These kinds are consumed by an open box or picker. One that arrives here has nothing to
    // answer, and dropping it with a message keeps it from blocking the actions behind it.
    if (action.kind == TUserAction::Kind::Answer || action.kind == TUserAction::Kind::Browse) {
        UiLog(where + "no message box or folder picker is open; action dropped");
        return;
    }
    // Window actions name no control, so they branch off before the lookup by target.
    switch (action.kind) {
        case TUserAction::Kind::Close:
        case TUserAction::Kind::Minimize:
        case TUserAction::Kind::Restore:
        case TUserAction::Kind::Move:
        case TUserAction::Kind::Tray:
            DeliverWindowAction(form, action);
            return;
        default:
            break;
    }
    TComponent* component = form.FindComponent(action.target);
    TControl* control = component ? component->AsControl() : nullptr;
    if (!control) {
        UiLog(where + "the dialog has no control named " + action.target + "; action dropped");
        return;
    }
    // Scripted input is held to what a user could do: a hidden or disabled control gets nothing,
    // and the reason is logged.
    if (!control->Showing() || !control->EffectivelyEnabled()) {
        UiLog(where + action.target + " is disabled or hidden and ignores the action");
        return;
    }
    switch (action.kind) {
        case TUserAction::Kind::Click:
            // Recorded before delivery, so the click stands in the log ahead of whatever its
            // handler records.
            Record("click " + control->Name());
            DeliverClick(*control);
            break;
        case TUserAction::Kind::Type:
            Record("type " + control->Name());
            if (control->GetBool("ReadOnly")) {
                UiLog(where + action.target + " is read-only and ignores the typing");
                return;
            }
            if (!IsTypingClass(control->ClassName())) {
                UiLog(where + action.target + " takes no typing; action dropped");
                return;
            }
            DeliverType(*control, action.text);
            break;
        case TUserAction::Kind::Scroll:
            Record("scroll " + control->Name());
            DeliverScroll(*control);
            break;
        case TUserAction::Kind::Key:
            Record("key " + control->Name());
            if (const auto keys = ParseKeys(action.text)) DeliverKeys(*control, *keys);
            break;
        case TUserAction::Kind::Select:
        case TUserAction::Kind::RightClick: {
            const bool right = action.kind == TUserAction::Kind::RightClick;
            // -1 stands for no particular item, which only a right click without text can pass on.
            // With text, the first item that is exactly equal is used.
            int32_t index = -1;
            if (!action.text.empty()) {
                for (size_t i = 0; i < control->Items.size() && index < 0; ++i)
                    if (control->Items[i] == action.text) index = static_cast<int32_t>(i);
                if (index < 0) {
                    UiLog(where + action.target + " has no item " + action.text + "; action dropped");
                    return;
                }
            }
            Record(std::string(right ? "rightclick " : "select ") + control->Name() +
                   (action.text.empty() ? std::string() : " " + action.text));
            DeliverSelect(*control, index, right);
            break;
        }
        default:
            break;
    }
}

void TUiBackend::DeliverWindowAction(TForm& form, const TUserAction& action) {
    switch (action.kind) {
        case TUserAction::Kind::Close:
            Record("close " + FormName(form));
            WindowMessage(form, WM_CLOSE);
            break;
        case TUserAction::Kind::Minimize:
            WindowMessage(form, WM_SYSCOMMAND, SC_MINIMIZE);
            break;
        case TUserAction::Kind::Restore:
            WindowMessage(form, WM_SYSCOMMAND, SC_RESTORE);
            break;
        case TUserAction::Kind::Move: {
            // Packs the point as WM_MOVE carries it, x in the low 16 bits and y in the next 16.
            // Going through uint16_t keeps the sign bits of a negative x out of y: x = -5, y = 10
            // gives 0xFFFB and 0xA0000, together 0xAFFFB.
            const int64_t point = (static_cast<int64_t>(static_cast<uint16_t>(action.y)) << 16) |
                                  static_cast<uint16_t>(action.x);
            WindowMessage(form, WM_MOVE, 0, point);
            break;
        }
        case TUserAction::Kind::Tray:
            if (trayShown_.empty()) {
                UiLog("input script line " + std::to_string(action.line) +
                      ": no notification-area icon is shown; action dropped");
                break;
            }
            // The last entry is the icon most recently shown, and it is the one that receives the
            // click.
            TrayActivated(trayShown_.back(), action.text == "dblclick");
            break;
        default:
            break;
    }
}

// The base back end takes the screen size from the machine profile, with the origin at 0,0.
TUiBackend::TScreenArea TUiBackend::ScreenArea() const {
    const machine::Profile p = machine::GetProfile();
    return {0, 0, p.screen_width, p.screen_height};
}

void TUiBackend::MinimizeForm(TForm& form) { Record("minimize " + FormName(form)); }
void TUiBackend::RestoreForm(TForm& form) { Record("restore " + FormName(form)); }
void TUiBackend::StartSystemMove(TForm& form) { Record("system move " + FormName(form)); }

// The handler is copied out of the lock first, so it may call UiLog or SetTrayHandler, which take
// the same mutex.
void TUiBackend::TrayActivated(const std::string& name, bool doubleClick) {
    Record(std::string("tray ") + (doubleClick ? "dblclick " : "click ") + name);
    std::function<void(const std::string&, bool)> handler;
    {
        std::lock_guard g(g_logMutex);
        handler = g_tray;
    }
    if (handler) handler(name, doubleClick);
}

void TUiBackend::SelectListItem(TControl& control, int32_t index) {
    const std::string& cls = control.ClassName();
    control.SetFocus();
    // The control has the focus by now, so an index of -1, as from a right click on no item, still
    // moves the focus but changes no selection.
    if (index < 0 || static_cast<size_t>(index) >= control.Items.size()) return;
    // Folder views get the first say; when one has taken the item, the generic selection below is
    // skipped.
    if (ChooseFolderViewItem(control, index)) return;
    if (cls == "THTMLViewer") return FollowHtmlLink(control, control.Items[static_cast<size_t>(index)]);
    // The flags are rebuilt to the current number of items with one set, so an earlier multiple
    // selection is lost.
    control.Selected.assign(control.Items.size(), false);
    control.Selected[static_cast<size_t>(index)] = true;
    if (cls == "TComboBox") {
        // Index and text are both in place before the events fire, so handlers read the new
        // choice. A combo box fires OnChange and then OnClick, a tree view only OnChange, and
        // other lists only OnClick.
        control.SetInt("ItemIndex", index);
        control.SetPropText("Text", control.Items[static_cast<size_t>(index)]);
        control.Fire("OnChange");
        control.Fire("OnClick");
    } else if (cls == "TTreeView") {
        control.SetPropText("ItemIndex", std::to_string(index));
        control.Fire("OnChange");
    } else {
        control.SetPropText("ItemIndex", std::to_string(index));
        control.Fire("OnClick");
    }
}

// The focus moves first, so a handler run by the click already finds this control active. Check
// boxes and unchecked radio buttons are changed through their Checked property, with no event
// fired from here; shapes get OnMouseUp, and the rest get OnClick.
void TUiBackend::ClickControl(TControl& control) {
    const std::string& cls = control.ClassName();
    control.SetFocus();
    if (cls == "TRzCheckBox") {
        control.SetBool("Checked", !control.GetBool("Checked"));
    } else if (cls == "TRzRadioButton") {
        // A click on a radio button that is already checked changes no state, so OnClick is fired
        // directly.
        if (control.GetBool("Checked"))
            control.Fire("OnClick");
        else
            control.SetBool("Checked", true);
    } else if (cls == "TShape" || cls == "TRzFormShape") {
        control.Fire("OnMouseUp");
    } else {
        control.Fire("OnClick");
    }
}

// Returns false, with the focus untouched, for a class that takes no typing. Otherwise the text
// replaces the old content in full and the result is true, even if nothing changed.
bool TUiBackend::TypeIntoControl(TControl& control, const std::string& text) {
    const std::string& cls = control.ClassName();
    if (!IsTypingClass(cls)) return false;
    control.SetFocus();
    if (cls == "TEdit" || cls == "TMaskEdit") {
        // The text replaces the whole text; the caret stands after it.
        control.SelStart = static_cast<int32_t>(text.size());
        control.SelLength = 0;
        control.SetPropText("Text", text);
    } else if (cls == "TComboBox") {
        // Typing the text that is already there fires no OnChange and leaves the chosen item
        // alone.
        if (control.Get("Text") != text) {
            // The item chosen is the one whose text was typed, else none: an item chosen and
            // then edited is chosen no more.
            int64_t index = -1;
            // With the items "Red" and "Blue", typing "Blue" chooses index 1, and typing "Blu"
            // after that sets the index back to -1.
            for (size_t i = 0; i < control.Items.size() && index < 0; ++i)
                if (SameText(control.Items[i], text)) index = static_cast<int64_t>(i);
            if (control.GetInt("ItemIndex") != index) control.SetInt("ItemIndex", index);
            // Set after ItemIndex, so the text as typed is what stands when OnChange runs.
            control.SetPropText("Text", text);
            control.Fire("OnChange");
        }
    } else {
        control.SetLinesText(text);
        // The scroll range is recomputed before LinesChanged, so whatever that call triggers sees
        // values that fit the new lines.
        UpdateScrollInfo(control);
        control.LinesChanged();
    }
    return true;
}

void TUiBackend::ScrollControlToEnd(TControl& control) {
    // The range may date from an earlier set of lines, so it is refreshed before the end position
    // is worked out from it.
    UpdateScrollInfo(control);
    TScrollInfo& s = control.VScroll;
    // The last position is the one that puts the final line at the bottom of the page. With 50
    // lines and a page of 10, max is 49 and the position 49 - 10 + 1 = 40. Content shorter than a
    // page stays at min.
    s.pos = s.trackPos = std::max(s.min, s.max - static_cast<int32_t>(s.page) + 1);
    TMessage m{WM_VSCROLL, 7 /* SB_BOTTOM */, 0, 0};
    control.Perform(m);
}

// The reference is good only until SetUi replaces the back end, so it should not be kept across
// such a call.
TUiBackend& Ui() { return *Current(); }

// Takes ownership of the back end and destroys the previous one; null installs a headless one. The
// calling thread becomes the UI thread, and boxes, pickers and modeless dialogs of other threads
// are no longer presented by the current back end, so call this on the thread that runs the forms.
void SetUi(std::unique_ptr<TUiBackend> backend) {
    Current() = backend ? std::move(backend) : std::make_unique<THeadlessBackend>();
    g_uiThread.store(std::this_thread::get_id());
    tvx::win32::set_message_box_presenter(&PresentBox);
    win32::set_picker_presenter(&PresentPicker);
    win32::set_dialog_presenter(&PresentDialogWindow);
    win32::set_modeless_presenter({&ModelessShown, &ModelessPump, &ModelessGone});
}

// Releasing the pointer first keeps SetUi from running the old back end's destructor; the object
// is left allocated on purpose. The calling thread becomes the UI thread of the headless
// replacement.
void AbandonUi() {
    (void)Current().release();  // its windows stay with the lost connection
    SetUi(nullptr);
}

namespace {
// Set by CancelModalLoops and not cleared again, so once cancelled, modal loops stay cancelled for
// the rest of the process.
std::atomic<bool> g_modalCancel{false};
std::mutex g_lostMutex;  // guards g_displayLost
std::function<void()> g_displayLost;
}  // namespace

void CancelModalLoops() {
    // The flag is set before the wake-up, so a loop roused by it already finds the cancellation.
    g_modalCancel.store(true);
    Application().Wake();
}

bool ModalLoopsCancelled() { return g_modalCancel.load(); }

void SetDisplayLostHandler(std::function<void()> handler) {
    std::lock_guard g(g_lostMutex);
    g_displayLost = std::move(handler);
}

// The handler runs outside the lock and may therefore install another one. With none set, nothing
// happens.
void DisplayLost() {
    std::function<void()> handler;
    {
        std::lock_guard g(g_lostMutex);
        handler = g_displayLost;
    }
    if (handler) handler();
}

// Picks the back end from TARVEX_UI and the environment. `silent` or "headless" skips Qt
// altogether; "qt" tries it even without a display; any other value, or none, tries it only when a
// display is indicated. The script is then loaded into whichever back end was chosen, headless
// included.
void ChooseUi(bool silent) {
    const char* env = std::getenv("TARVEX_UI");
    const std::string wanted = env ? Lower(env) : std::string();
    std::unique_ptr<TUiBackend> chosen;
    if (!silent && wanted != "headless") {
        const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
                             (std::getenv("QT_QPA_PLATFORM") && *std::getenv("QT_QPA_PLATFORM"));
        if (wanted == "qt" || display) {
            using Factory = TUiBackend* (*)();
            // Loading at run time lets the program start where Qt is absent. RTLD_NOW makes
            // unresolved symbols fail here, where there is a fallback, not at a later call. The
            // handle stays open because the back end's code lives in that library.
            void* lib = ::dlopen(QtLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
            auto make = lib ? reinterpret_cast<Factory>(::dlsym(lib, "tvx_create_qt_backend")) : nullptr;
            // A missing library, a missing factory symbol and a factory that returns null all end
            // the same way, in the headless fallback below.
            TUiBackend* qt = make ? make() : nullptr;
            if (qt) chosen.reset(qt);
        }
        // Without TARVEX_UI a normal run would rather show windows: falling back says so too.
        if (!chosen) {
            const std::string note = "The Qt user interface is not available; the dialogs run headless.";
            std::cerr << note << "\n";
            UiLog(note);
        }
    }
    if (!chosen) chosen = std::make_unique<THeadlessBackend>();
    if (const char* scriptPath = std::getenv("TARVEX_UI_SCRIPT"); scriptPath && *scriptPath) {
        // Opened in binary so the bytes reach ParseInputScript unchanged; it deals with the byte
        // order mark and carriage returns itself.
        std::ifstream in(scriptPath, std::ios::binary);
        if (in) {
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            chosen->SetActions(ParseInputScript(text));
        } else {
            UiLog(std::string("the input script ") + scriptPath + " cannot be read");
        }
    }
    // Installed last, with its actions already queued, so the first form shown can be driven from
    // the start of the script.
    SetUi(std::move(chosen));
}

// Derives the scroll range from the number of lines, counting one visible line for each 16 units
// of Height and at least one. With 20 lines and Height 100, page is 6, max is 19 and pos is capped
// at 19 - 6 + 1 = 14. No lines give a max of 0. A position that still fits is kept.
void UpdateScrollInfo(TControl& control) {
    const int32_t lines = static_cast<int32_t>(control.Items.size());
    const int32_t visible = std::max<int32_t>(1, control.GetInt("Height") / 16);
    TScrollInfo& s = control.VScroll;
    s.min = 0;
    s.max = std::max<int32_t>(0, lines - 1);
    s.page = static_cast<uint32_t>(visible);
    s.pos = std::min(s.pos, std::max<int32_t>(0, s.max - visible + 1));
    s.trackPos = s.pos;
}

// Besides answering, this refreshes the control's scroll values. The bar is needed only when there
// are more lines than fit: with a page of 6, six lines show none and seven do.
bool ShowsVerticalScrollBar(TControl& control) {
    const std::string bars = control.Get("ScrollBars");
    if (bars != "ssVertical" && bars != "ssBoth") return false;
    UpdateScrollInfo(control);
    return control.VScroll.max - control.VScroll.min + 1 > static_cast<int32_t>(control.VScroll.page);
}

}  // namespace vcl
