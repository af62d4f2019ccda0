// File information, folder trees, moves and the common folders.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gravix/qx_critical_errors.h"
#include "stdfunc/file_enumeration.h"
#include "stdfunc/file_functions.h"
#include "stdfunc/path_strings.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/crt.h"
#include "win32/error.h"
#include "win32/filetime.h"
#include "win32/locale.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/shell.h"
#include "win32/shellfileop.h"

namespace {

// Answers questions about files, creates and removes folder trees, moves files and finds the
// common folders. The time and size queries all go through get_file_info, which takes the data
// from a one-entry search. Functions with an error_class result return nullptr on success, while
// most folder getters return nothing and leave an empty text on failure. Those getters pass their
// text through put_folder, so a folder they deliver ends with a separator and a file name can be
// appended directly.
constexpr size_t kLongestText = MAX_PATH - 1;

bool is_separator(char c) { return c == '\\' || c == '/'; }

error_class* assertion(const char* condition, int32_t line) {
  return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, condition, line);
}

// Reads the thread's last error, so it must be called straight after the failed call, before
// another system call can replace the value.
error_class* last_error(error_class_error_list number, int32_t line) {
  return utilon_new_error(number, get_os_last_error_string(), line);
}

// The same for the C runtime calls, which leave their reason in errno.
error_class* errno_error(int32_t line) { return utilon_new_error(UTILON_ERR_UNEXPECTED, get_os_errno_string(), line); }

// A path given to an export with a result: over MAX_PATH characters in the
// words of the check itself, and exactly MAX_PATH (no room for the
// terminator) as the tighter check.
error_class* check_length(const char* text, const char* name, int32_t line) {
  const size_t n = std::strlen(text);
  if (n > MAX_PATH) return assertion((std::string("_tcslen(") + name + ") <= MAX_PATH").c_str(), line);
  if (n > kLongestText) return assertion((std::string("_tcslen(") + name + ") < MAX_PATH").c_str(), line);
  return nullptr;
}

struct search_closer {
  intptr_t handle;
  ~search_closer() {
    // Runs on each return path, so the loops below can leave with an error while a search is open.
    if (handle != -1) _findclose(handle);
  }
};

enum class time_kind { creation, modification, access };

// The three time getters differ only in the field picked here; with local set, the UTC time is
// converted before it is stored.
error_class* get_file_time(const char* filename, FILETIME* out, bool local, time_kind kind) {
  WIN32_FIND_DATAA data;
  if (error_class* error = get_file_info(filename, &data)) return error;
  const FILETIME& t = kind == time_kind::creation       ? data.ftCreationTime
                      : kind == time_kind::modification ? data.ftLastWriteTime
                                                        : data.ftLastAccessTime;
  if (!local) {
    *out = t;
    return nullptr;
  }
  if (!FileTimeToLocalFileTime(&t, out)) return last_error(UTILON_ERR_UNEXPECTED, __LINE__);
  return nullptr;
}

// Puts a folder text into `out` with one backslash at its end (a host
// folder keeps its slash); a text that would not fit gives the empty text.
void put_folder(std::string folder, char* out) {
  // An empty text stays empty: adding a backslash would turn it into the root of the current
  // drive.
  if (folder.empty() || folder.size() > kLongestText) {
    out[0] = '\0';
    return;
  }
  if (!is_separator(folder.back())) folder += '\\';
  std::memcpy(out, folder.c_str(), folder.size() + 1);
}

void critical(const char* expression, int32_t line, char* out) {
  utilon_report_logic_error(expression, line);
  out[0] = '\0';
}

// A value of the key of the current Windows version (at most 260 bytes).
void read_version_folder(const char* value_name, char* out) {
  HKEY key = nullptr;
  LSTATUS error_code = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key);
  if (error_code != ERROR_SUCCESS) return critical("error_code == ERROR_SUCCESS", __LINE__, out);
  char text[MAX_PATH + 1] = {};
  // One byte less than the buffer, so the last byte remains zero even if the value fills the rest.
  // The call replaces size with the number of bytes stored.
  DWORD size = MAX_PATH;
  DWORD type = 0;
  error_code = RegQueryValueExA(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  if (error_code != ERROR_SUCCESS) {
    // The key is closed on this path too, before the failure is reported.
    RegCloseKey(key);
    return critical("error_code == ERROR_SUCCESS", __LINE__, out);
  }
  text[size <= MAX_PATH ? size : MAX_PATH] = '\0';  // a value stored without terminator ends here
  error_code = RegCloseKey(key);
  if (error_code != ERROR_SUCCESS) return critical("error_code == ERROR_SUCCESS", __LINE__, out);
  put_folder(text, out);
}

// A folder from a call that returns the length copied: 0 is a critical error,
// a length that does not fit gives the empty text.
template <class Call>
void system_folder(Call call, int32_t line, char* out) {
  char text[MAX_PATH + 1] = {};
  const DWORD error_code = call(text, static_cast<DWORD>(MAX_PATH));
  if (error_code == 0) return critical("error_code != 0", line, out);
  // For a buffer that is too small these calls return the size needed, not the length copied, so
  // the text is not usable.
  if (error_code >= MAX_PATH) {
    out[0] = '\0';
    return;
  }
  put_folder(text, out);
}

}  // namespace

// Lists the folders to create, outermost first, one for each separator after the prefix.
// "C:\a/b\c" gives "C:\a" and "C:\a\b": the separator after the drive is skipped, and "c" is left
// out because no separator follows it.
std::vector<std::string> directory_path_levels(const std::string& path) {
  std::vector<std::string> levels;
  std::string copy = path;
  // Skips the separators of a drive, root or server and share, which are not folders that can be
  // created.
  int separators_to_skip = prefix_separators(path);
  for (size_t i = 0; i < copy.size(); ++i) {
    if (!is_separator(copy[i])) continue;
    if (separators_to_skip > 0) {
      --separators_to_skip;
      continue;
    }
    levels.push_back(copy.substr(0, i));
    // Later levels are cut from this copy, so they carry backslashes where the input had slashes.
    copy[i] = '\\';
  }
  return levels;
}

bool does_file_exist(const char* filename) {
  if (!filename) return false;
  if (std::strlen(filename) > MAX_PATH) utilon_report_logic_error("_tcslen(filename) <= MAX_PATH", __LINE__);
  // Only the attributes are asked for, so a folder counts as existing too.
  return GetFileAttributesA(filename) != INVALID_FILE_ATTRIBUTES;
}

error_class* get_file_info(const char* filename, WIN32_FIND_DATAA* out) {
  if (!filename) filename = "";
  if (error_class* error = check_length(filename, "filename", __LINE__)) return error;
  // This is a search, so a name with wildcards gives the data of the first match.
  HANDLE find = FindFirstFileA(filename, out);
  if (find == INVALID_HANDLE_VALUE) return last_error(UTILON_ERR_FILE_OPEN_READ, __LINE__);
  if (!FindClose(find)) return last_error(UTILON_ERR_UNEXPECTED, __LINE__);
  return nullptr;
}

error_class* get_file_creation_time(const char* filename, FILETIME* out, bool local) {
  return get_file_time(filename, out, local, time_kind::creation);
}

error_class* get_file_modification_time(const char* filename, FILETIME* out, bool local) {
  return get_file_time(filename, out, local, time_kind::modification);
}

error_class* get_file_access_time(const char* filename, FILETIME* out, bool local) {
  return get_file_time(filename, out, local, time_kind::access);
}

error_class* get_file_size(const char* filename, uint32_t* out) {
  WIN32_FIND_DATAA data;
  if (error_class* error = get_file_info(filename, &data)) return error;
  *out = data.nFileSizeHigh == 0 ? data.nFileSizeLow : 0xFFFFFFFFu;
  return nullptr;
}

error_class* make_datetime_display_string(const FILETIME* time, char* out, bool convert_to_local) {
  // Starts as a copy of the input, which is then used unchanged when no conversion is wanted.
  FILETIME local = *time;
  if (convert_to_local && !FileTimeToLocalFileTime(time, &local)) return last_error(UTILON_ERR_UNEXPECTED, __LINE__);
  SYSTEMTIME system_time;
  if (!FileTimeToSystemTime(&local, &system_time)) return last_error(UTILON_ERR_UNEXPECTED, __LINE__);
  char date[256], clock[256];
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, &system_time, nullptr, date, sizeof date))
    return last_error(UTILON_ERR_UNEXPECTED, __LINE__);
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &system_time, nullptr, clock, sizeof clock))
    return last_error(UTILON_ERR_UNEXPECTED, __LINE__);
  const std::string text = std::string(date) + " " + clock;
  // Date and time hold up to 255 characters each, so with the space and the terminator the
  // caller's buffer may need 512 bytes.
  std::memcpy(out, text.c_str(), text.size() + 1);
  return nullptr;
}

// Creates the missing folders from the outside in. The last part counts only if a separator
// follows it: "C:\a\b" creates "C:\a", and "C:\a\b\" creates both. Folders made before an error
// are left in place.
error_class* create_directory_path(const char* path) {
  if (!path) path = "";
  if (error_class* error = check_length(path, "path", __LINE__)) return error;
  for (const std::string& level : directory_path_levels(path)) {
    if (_mkdir(level.c_str()) == 0) continue;
    // An existing name is fine only if it is a folder, which the search below finds out.
    if (errno != EEXIST) return errno_error(__LINE__);
    _finddata_t entry;
    search_closer search{_findfirst(level.c_str(), &entry)};
    if (search.handle == -1) return errno_error(__LINE__);
    if (!(entry.attrib & _A_SUBDIR)) {
      utilon_ensure_resource_dlls_loaded();
      return utilon_new_error(UTILON_ERR_INVALID_PARAM, utilon_message(UTILON_MSG_DIRECTORY_PATH_IS_FILE), __LINE__);
    }
  }
  return nullptr;
}

// Removes the subfolders below a folder, deepest first, but neither the folder itself nor any
// file. A subfolder that still holds a file makes _rmdir fail and ends the work with an error;
// what was removed before stays removed. The directory must end with a separator, as names are
// appended directly.
error_class* purge_directories(const char* directory) {
  if (!directory) directory = "";
  if (std::strlen(directory) > MAX_PATH) return assertion("_tcslen(directory_path) <= MAX_PATH", __LINE__);
  const std::string search_path = std::string(directory) + "*.*";
  if (search_path.size() > kLongestText) return assertion("_tcslen(search_path) < MAX_PATH", __LINE__);
  _finddata_t entry;
  search_closer search{_findfirst(search_path.c_str(), &entry)};
  if (search.handle == -1) return errno_error(__LINE__);
  do {
    // The dot test keeps "." and ".." out; following them would recurse without end or climb out
    // of the folder.
    if (!(entry.attrib & _A_SUBDIR) || entry.name[0] == '.') continue;
    const std::string subdirectory = std::string(directory) + entry.name;
    // The extra 1 is for the backslash added in the recursive call.
    if (subdirectory.size() + 1 > kLongestText) return assertion("_tcslen(subdirectory_path) < MAX_PATH", __LINE__);
    // A link to a folder goes as a link: what it names may lie outside the
    // folder being purged, and is never entered.
    const DWORD attributes = GetFileAttributesA(subdirectory.c_str());
    const bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!link)
      if (error_class* error = purge_directories((subdirectory + "\\").c_str())) return error;
    // By now the subfolder has lost its own subfolders; a link is removed without touching its
    // target.
    if (_rmdir(subdirectory.c_str()) != 0) return errno_error(__LINE__);
  } while (_findnext(search.handle, &entry) == 0);
  return nullptr;
}

error_class* move_file(const char* source, const char* destination) {
  if (!source) source = "";
  if (!destination) destination = "";
  if (std::strlen(source) > kLongestText) return assertion("_tcslen(source_path) < MAX_PATH", __LINE__);
  if (std::strlen(destination) > kLongestText) return assertion("_tcslen(destination_path) < MAX_PATH", __LINE__);
  // The shell reads lists of names, each list ending with a second terminator.
  char from[MAX_PATH + 1] = {}, to[MAX_PATH + 1] = {};
  // The text has at most 259 characters and the zeroed buffer 261 bytes, which leaves room for
  // both terminators.
  std::strcpy(from, source);
  std::strcpy(to, destination);

  SHFILEOPSTRUCTA operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_MOVE;
  operation.pFrom = from;
  operation.pTo = to;
  // No progress window, questions or error boxes: the shell takes yes as the answer, and failures
  // show only in the result.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  if (SHFileOperationA(&operation) != 0) return utilon_new_error(UTILON_ERR_UNEXPECTED, "", __LINE__);

  // The move is done at this point, and an error from here on does not undo it. The destination is
  // looked up to learn whether a file or a folder was moved, since the two need different
  // notifications.
  char folder[MAX_PATH], name[MAX_PATH];
  find_path(destination, folder);
  find_base_filename(destination, name);
  linked_list_class<file_enumeration_element> found;
  if (error_class* error = enumerate_files(folder, name, found, false)) return error;
  // Exactly one entry must match, because found[0] below stands for the moved item.
  if (found.num_elements() != 1) return utilon_new_error(UTILON_ERR_INTERNAL, "", __LINE__);
  SHChangeNotify(found[0].is_directory ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, SHCNF_PATHA, source, destination);
  return nullptr;
}

void get_component_directory(HINSTANCE module, char* out) {
  char text[MAX_PATH + 1] = {};
  const DWORD error_code = GetModuleFileNameA(module, text, MAX_PATH);
  if (error_code == 0) return critical("error_code != 0", __LINE__, out);
  if (error_code >= MAX_PATH) {  // cut short: no usable folder
    out[0] = '\0';
    return;
  }
  // A host path keeps its slashes: with backslashes it would name a folder
  // of the current drive.
  if (text[0] != '/') convert_slashes(text);
  char folder[MAX_PATH];
  // find_path keeps the final separator, so put_folder has none to add.
  find_path(text, folder);
  put_folder(folder, out);
}

// A null module stands for the executable of the process.
void get_application_directory(char* out) { get_component_directory(nullptr, out); }

void get_current_directory(char* out) {
  // GetCurrentDirectoryA takes the size first, unlike the two calls below, so the lambda swaps the
  // arguments.
  system_folder([](char* text, DWORD size) { return GetCurrentDirectoryA(size, text); }, __LINE__, out);
}

void get_windows_directory(char* out) {
  system_folder([](char* text, DWORD size) { return static_cast<DWORD>(GetWindowsDirectoryA(text, size)); }, __LINE__,
                out);
}

void get_windows_system_directory(char* out) {
  system_folder([](char* text, DWORD size) { return static_cast<DWORD>(GetSystemDirectoryA(text, size)); }, __LINE__,
                out);
}

void get_program_files_directory(char* out) { read_version_folder("ProgramFilesDir", out); }

void get_common_files_directory(char* out) { read_version_folder("CommonFilesDir", out); }

bool get_my_documents_directory(char* out) {
  char text[MAX_PATH + 1] = {};
  // TRUE creates the folder if it is missing. On failure the caller's buffer is not written, so
  // the result must be checked first.
  if (!SHGetSpecialFolderPathA(nullptr, text, CSIDL_PERSONAL, TRUE)) return false;
  put_folder(text, out);
  return true;
}
