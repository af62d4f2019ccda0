// The common file dialogs (open and save) and the pickers' answer source.
//
// This layer has no desktop of its own. A dialog or folder picker takes its
// answer, in this order, from:
//   1. the presenter the user-interface layer installed, when it answers (a
//      scripted answer or a real dialog);
//   2. the answers queued here (tests);
//   3. otherwise the user cancels.
// An answer is a path (a Windows path, UTF-8), a cancel, or a failure with a
// common-dialog error code (CommDlgExtendedError then reports that code).
//
// The file dialogs hold their flags to the answer: with OFN_PATHMUSTEXIST the
// folder of the path must exist, with OFN_FILEMUSTEXIST the file itself. A
// refused path leaves the dialog open, as the real dialog does after telling
// the user; it then takes the next answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

// Extended error codes.
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD CDERR_GENERALCODES = 0x0000;
constexpr DWORD FNERR_SUBCLASSFAILURE = 0x3001;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// The structure of the dialogs. Pointers are native; the size the
// callers put in lStructSize is that of the 32-bit layout without the later
// extension fields (76 bytes), which this layer accepts beside its own size.
struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;
constexpr DWORD OPENFILENAME_SIZE_VERSION_400A = 76;

// TRUE with the chosen path in lpstrFile (and its offsets); FALSE for a
// cancel (CommDlgExtendedError 0) or a failure (its code). A path that does
// not fit nMaxFile gives FNERR_BUFFERTOOSMALL with the needed size in the
// first two bytes of lpstrFile.
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
// The code of the calling thread's last file dialog; 0 after a success or a cancel.
DWORD CommDlgExtendedError();

namespace win32 {

enum class picker_kind { open_file, save_file, folder };

struct picker_answer {
  enum class kind_t { unanswered, path, cancel, failure };
  kind_t kind = kind_t::unanswered;
  std::string path;   // Windows path, UTF-8
  uint32_t code = 0;  // common-dialog error code of a failure
};

// The user-interface layer's presenter: asked first for every dialog and
// picker; `unanswered` leaves it to the queued answers. nullptr removes it.
using picker_presenter = picker_answer (*)(picker_kind kind, HWND owner, const std::string& title);
void set_picker_presenter(picker_presenter presenter);

// Answers for the next file dialogs, one each (tests); cleared by passing none.
void QueueFileDialogAnswers(std::vector<picker_answer> answers);
void ClearFileDialogAnswers();

// The answer for a picker of `kind` by the rules above (presenter, then for
// the file dialogs the queued answers; else nothing, which callers take as
// not answered).
picker_answer AskPicker(picker_kind kind, HWND owner, const std::string& title);

}  // namespace win32
