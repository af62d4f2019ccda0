/*
 * Runs the open and save dialogs without drawing them: AskPicker gets an answer from the installed
 * presenter or, failing that, from a queue filled beforehand. run_file_dialog asks until an answer
 * ends the dialog or names a path its flags accept, then writes path, offsets and title into the
 * caller's structure. The presenter and the queue are shared under one mutex, while the extended
 * error belongs to the calling thread.
 */
#include "win32/commdlg.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "machine/codepage.h"
#include "machine/paths.h"
#include "win32/library.h"

namespace {

std::mutex g_mu;  // guards g_presenter, g_answers
win32::picker_presenter g_presenter = nullptr;
std::deque<win32::picker_answer> g_answers;
// Reset at the start of each dialog, so FALSE with 0 here means the user cancelled or nobody
// answered.
thread_local DWORD t_extended_error = 0;

using answer_kind = win32::picker_answer::kind_t;

bool is_absolute(const std::string& p) {
  // Accepts C:\name and \\server forms. Drive-relative C:name and paths with forward slashes are
  // not absolute here.
  return (p.size() >= 3 && p[1] == ':' && p[2] == '\\') || (p.size() >= 2 && p[0] == '\\' && p[1] == '\\');
}

// Whether the dialog's flags let the path through.
bool acceptable(const std::string& path, DWORD flags, bool open) {
  if (!is_absolute(path)) return false;
  const size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;  // no file name
  const machine::HostPath host = machine::ResolveUtf8(path);
  std::error_code ec;
  // The overloads taking an error code report a failed lookup as false instead of throwing.
  const bool file_exists = host && std::filesystem::is_regular_file(host.host, ec);
  const bool is_folder = host && std::filesystem::is_directory(host.host, ec);
  if (is_folder) return false;
  const bool folder_exists = host && std::filesystem::is_directory(host.host.parent_path(), ec);
  if ((flags & OFN_PATHMUSTEXIST) && !folder_exists) return false;
  // A save dialog ignores OFN_FILEMUSTEXIST, since its file may be new.
  if (open && (flags & OFN_FILEMUSTEXIST) && !file_exists) return false;
  return true;
}

BOOL run_file_dialog(LPOPENFILENAMEA ofn, bool open) {
  t_extended_error = 0;
  // Two structure sizes are valid, the older one being shorter; the code below must keep to fields
  // both have.
  if (!ofn || (ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400A && ofn->lStructSize != sizeof(OPENFILENAMEA))) {
    t_extended_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_extended_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  const std::string title = ofn->lpstrTitle ? ofn->lpstrTitle : (open ? "Open" : "Save As");
  const win32::picker_kind kind = open ? win32::picker_kind::open_file : win32::picker_kind::save_file;
  for (;;) {
    // Each turn takes a new answer, so a refused queued path is used up and the next one tried;
    // once the queue is empty the dialog ends as unanswered.
    const win32::picker_answer answer = win32::AskPicker(kind, ofn->hwndOwner, title);
    switch (answer.kind) {
      case answer_kind::unanswered:
      case answer_kind::cancel:
        return FALSE;
      case answer_kind::failure:
        t_extended_error = answer.code;
        return FALSE;
      case answer_kind::path:
        break;
    }
    if (!acceptable(answer.path, ofn->Flags, open)) continue;  // the dialog stays open
    // Converted before measuring, because the buffer size and both offsets count ANSI bytes.
    const std::string ansi = machine::cp::Utf8ToAnsi(answer.path);
    if (ansi.size() + 1 > ofn->nMaxFile) {
      t_extended_error = FNERR_BUFFERTOOSMALL;
      if (ofn->nMaxFile >= 2) {
        // The caller learns the size needed, terminator included, from the first two bytes of its
        // buffer: a path of 300 bytes stores 301. Larger sizes are capped to fit 16 bits.
        const auto needed = static_cast<uint16_t>(std::min<size_t>(ansi.size() + 1, 0xFFFF));
        std::memcpy(ofn->lpstrFile, &needed, 2);
      }
      return FALSE;
    }
    std::memcpy(ofn->lpstrFile, ansi.c_str(), ansi.size() + 1);
    const size_t name = ansi.find_last_of('\\') + 1;
    const size_t dot = ansi.find_last_of('.');
    ofn->nFileOffset = static_cast<WORD>(name);
    // For C:\docs\a.txt the name starts at 8 and the extension at 10. A dot in a folder name lies
    // before the name and gives 0, as does having no dot.
    ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot >= name ? dot + 1 : 0);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
      const std::string t = ansi.substr(name);
      // The title is cut to fit with its terminator; unlike the path, a short buffer here is no
      // failure.
      const size_t n = std::min<size_t>(t.size(), ofn->nMaxFileTitle - 1);
      std::memcpy(ofn->lpstrFileTitle, t.data(), n);
      ofn->lpstrFileTitle[n] = '\0';
    }
    return TRUE;
  }
}

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return run_file_dialog(ofn, true); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return run_file_dialog(ofn, false); }
DWORD CommDlgExtendedError() { return t_extended_error; }

namespace win32 {

void set_picker_presenter(picker_presenter presenter) {
  std::lock_guard lock(g_mu);
  g_presenter = presenter;
}

void QueueFileDialogAnswers(std::vector<picker_answer> answers) {
  std::lock_guard lock(g_mu);
  for (auto& a : answers) g_answers.push_back(std::move(a));
}

void ClearFileDialogAnswers() {
  std::lock_guard lock(g_mu);
  g_answers.clear();
}

picker_answer AskPicker(picker_kind kind, HWND owner, const std::string& title) {
  picker_presenter presenter;
  {
    std::lock_guard lock(g_mu);
    // Copied so that the lock can be released: a presenter that queues answers itself would
    // otherwise deadlock on g_mu.
    presenter = g_presenter;
  }
  // The presenter runs outside the lock: a real dialog may take a while.
  if (presenter) {
    picker_answer a = presenter(kind, owner, title);
    if (a.kind != picker_answer::kind_t::unanswered) return a;
  }
  // Queued answers are meant for file dialogs, so a folder request leaves them in place.
  if (kind == picker_kind::folder) return {};
  std::lock_guard lock(g_mu);
  if (g_answers.empty()) return {};
  picker_answer a = std::move(g_answers.front());
  g_answers.pop_front();
  return a;
}

}  // namespace win32

namespace {
const win32::Builtins kComdlg32("comdlg32.dll", {{"GetOpenFileNameA", win32::Proc(&GetOpenFileNameA)},
                                                 {"GetSaveFileNameA", win32::Proc(&GetSaveFileNameA)},
                                                 {"CommDlgExtendedError", win32::Proc(&CommDlgExtendedError)}});
}  // namespace
