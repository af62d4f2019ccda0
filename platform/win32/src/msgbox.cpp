// Headless message boxes with scripted answers.
#include "win32/msgbox.h"
#include "win32/library.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace {

// Shared by all threads; the functions below take the lock before they touch either container.
struct message_box_state {
    std::mutex lock;
    // First in, first out; an entry is used up only by a box that the presenter left unanswered.
    std::deque<int> answers;
    std::vector<tvx::win32::shown_message_box> shown;
};

// Atomic and outside the lock, so the presenter runs with no lock held and may call the functions
// here without a deadlock.
std::atomic<tvx::win32::message_box_presenter> g_presenter{nullptr};

message_box_state& state()
{
    // Built on first use, so static initialisers elsewhere can already use it.
    static message_box_state s;
    return s;
}

// The row is the button set, the column the default button: MB_YESNOCANCEL with MB_DEFBUTTON2
// gives row 3, column 1, IDNO. Short sets repeat their last button.
int default_answer(UINT type)
{
    static const int buttons[][4] = {
        {IDOK, IDOK, IDOK, IDOK},                   // MB_OK
        {IDOK, IDCANCEL, IDCANCEL, IDCANCEL},       // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE, IDIGNORE},     // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL, IDCANCEL},          // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO, IDNO},                  // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL, IDCANCEL},    // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE, IDCONTINUE}, // MB_CANCELTRYCONTINUE
    };
    UINT set = type & MB_TYPEMASK;
    // Unknown sets are answered as MB_OK.
    if (set > 6)
        set = 0;
    const UINT which = (type & MB_DEFMASK) >> 8;
    return buttons[set][which > 3 ? 0 : which];
}

} // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    const tvx::win32::message_box_presenter presenter = g_presenter.load();
    // Zero means no answer yet, with or without a presenter.
    int answer = presenter ? presenter(owner, text, caption, type) : 0;
    auto& s = state();
    std::lock_guard guard(s.lock);
    // The caller gets 0 and the queue keeps its answers.
    if (answer == tvx::win32::kMessageBoxFailed) {
        answer = 0;
    } else if (answer == 0) {
        if (!s.answers.empty()) {
            answer = s.answers.front();
            s.answers.pop_front();
        } else {
            answer = default_answer(type);
        }
    }
    // Failed boxes are recorded too.
    s.shown.push_back({reinterpret_cast<uintptr_t>(owner), text ? text : "", caption ? caption : "Error", type, answer});
    return answer;
}

namespace tvx::win32 {

void queue_message_box_answer(int answer)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.answers.push_back(answer);
}

std::vector<shown_message_box> shown_message_boxes()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    // A copy, made under the lock.
    return s.shown;
}

void set_message_box_presenter(message_box_presenter presenter)
{
    g_presenter.store(presenter);
}

// The presenter stays set.
void clear_message_boxes()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.answers.clear();
    s.shown.clear();
}

} // namespace tvx::win32

namespace {
const win32::Builtins user32_message_box("user32.dll", {{"MessageBoxA", win32::Proc(&MessageBoxA)}});
} // namespace
