// The file and folder browse dialogs.
#include <cstring>
#include <string>

#include "classlib/localization_class.h"
#include "stdfunc/browse_dialogs.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/commdlg.h"
#include "win32/shell.h"

namespace {

constexpr size_t kPathChars = 260;
constexpr size_t kTitleChars = 255;

// Frees the dialog's item list when the scope ends.
struct item_list {
  LPITEMIDLIST p = nullptr;
  ~item_list() {
    if (p) ILFree(p);
  }
};

}  // namespace

error_class* browse_for_file(char* path, const char* filter, bool open, HWND owner) {
  utilon_ensure_resource_dlls_loaded();
  if (!path) return utilon_new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);
  path[0] = '\0';

  // Without the caller's filter: the description, "*.*", and the closing zero bytes.
  std::string default_filter;
  if (!filter) {
    const dynamic_buffer_char_class description = utilon_message(UTILON_MSG_DEFAULT_FILE_FILTER);
    default_filter.append(static_cast<const char*>(description));
    default_filter.push_back('\0');
    default_filter.append("*.*");
    default_filter.push_back('\0');
    default_filter.push_back('\0');
    filter = default_filter.data();
  }

  OPENFILENAMEA ofn{};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = kPathChars;
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (open) ofn.Flags |= OFN_FILEMUSTEXIST;
  const BOOL chosen = open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
  if (chosen) return nullptr;
  const DWORD code = CommDlgExtendedError();
  path[0] = '\0';
  if (code == 0) return utilon_new_error(UTILON_ERR_USER_CANCEL, "", __LINE__);
  return utilon_new_error(UTILON_ERR_UNEXPECTED, utilon_message(UTILON_MSG_FILE_DIALOG_FAILED, code), __LINE__);
}

error_class* browse_for_directory(char* path, HWND owner) {
  // The title comes from the resource libraries, which must be loaded first.
  utilon_ensure_resource_dlls_loaded();
  if (!path) return utilon_new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);

  // The dialog's item list is freed with ILFree, which stands for the
  // shell's allocator here.
  shortcut_reader shortcuts;
  if (!shortcuts.create()) return utilon_new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);

  // A longer title is cut to the buffer's 255 characters.
  const dynamic_buffer_char_class message = utilon_message(UTILON_MSG_BROWSE_FOLDER_TITLE);
  char title[kTitleChars + 1] = {};
  std::strncpy(title, message, kTitleChars);

  char display_name[kPathChars] = {};
  BROWSEINFOA info{};
  info.hwndOwner = owner;
  info.pszDisplayName = display_name;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  item_list item;
  item.p = SHBrowseForFolderA(&info);
  if (!item.p) return utilon_new_error(UTILON_ERR_USER_CANCEL, "", __LINE__);

  char chosen[kPathChars + 1] = {};  // the path and the appended backslash
  if (!SHGetPathFromIDListA(item.p, chosen))
    return utilon_new_error(UTILON_ERR_UNEXPECTED, utilon_message(UTILON_MSG_FOLDER_NO_PATH), __LINE__);
  if (chosen[0] == '\0')
    return utilon_new_error(UTILON_ERR_UNEXPECTED, utilon_message(UTILON_MSG_FOLDER_PATH_EMPTY), __LINE__);

  // Follow shortcuts to their targets, a bounded number of steps so that a
  // chain leading back to itself ends.
  for (int step = 0;; ++step) {
    SHFILEINFOA file_info{};
    file_info.dwAttributes = SFGAO_LINK;
    if (SHGetFileInfoA(chosen, 0, &file_info, sizeof file_info, SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED) == 0)
      return utilon_new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);
    if (!(file_info.dwAttributes & SFGAO_LINK)) break;
    if (step >= utilon_max_shortcut_steps) return utilon_new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);
    if (!shortcuts.read_target(chosen)) return utilon_new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);
  }

  size_t n = std::strlen(chosen);
  if (n == 0 || chosen[n - 1] != '\\') {
    chosen[n] = '\\';
    chosen[++n] = '\0';
  }
  std::memcpy(path, chosen, n + 1);
  return nullptr;
}
