/*
 * Answers the shell's folder and item-list calls from the machine profile and the host's file
 * system. Paths are kept inside as Windows paths in UTF-8, resolved to a host path to reach the
 * disk and turned into ANSI or UTF-16 only when handed to a caller. SpecialFolderUtf8 supplies the
 * paths for the special-folder calls, which try to create the folder before they return it. Item
 * lists are heap objects the caller owns and gives back through ILFree. Browsing for a folder asks
 * the picker first and falls back on answers set or queued beforehand, which a mutex guards.
 */
#include "win32/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/commdlg.h"
#include "win32/error.h"
#include "win32/library.h"

// An item list of this layer holds the folder's Windows path.
struct ITEMIDLIST {
  std::string path;  // UTF-8
  // Set only when the picker reports a failure in SHBrowseForFolderA. The path is then empty, and
  // both path getters return FALSE with an empty string.
  bool virtual_item = false;  // an item with no file-system path
};

namespace {

constexpr HRESULT kOk = 0;
// Not negative, so SUCCEEDED accepts it. A caller that needs the path must compare with 0, since
// the buffer is empty in this case.
constexpr HRESULT kFalse = 1;
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);

std::mutex g_mu;  // guards g_answer, g_queued
// The standing answer, used whenever the queue is empty and kept for later calls. No value means
// the user cancels.
std::optional<std::string> g_answer;
// Answers used up one per call, oldest first, ahead of g_answer. An entry without a value is a
// single cancel.
std::deque<std::optional<std::string>> g_queued;

std::string Fold(const std::string& s) { return machine::FoldUtf8(s); }

// Best effort: the error code overload does not throw for a file-system error, and its result is
// dropped, so callers still return the path when the folder could not be made.
void EnsureFolder(const std::string& win) {
  machine::HostPath h = machine::ResolveUtf8(win);
  std::error_code ec;
  if (h) std::filesystem::create_directories(h.host, ec);
}

}  // namespace

namespace win32 {

// Only builds text and does not touch the disk. An id without a case gives an empty string, which
// callers treat as an invalid argument.
std::string SpecialFolderUtf8(int csidl) {
  const machine::Profile p = machine::GetProfile();
  const bool x64 = p.native_arch != machine::kArchX86;
  const std::string user = "C:\\Users\\" + p.user_name;
  const std::string roaming = user + "\\AppData\\Roaming";
  const std::string start_menu = roaming + "\\Microsoft\\Windows\\Start Menu";
  const std::string common_start = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
  const std::string pf = p.wow64 || !x64 ? "C:\\Program Files (x86)" : "C:\\Program Files";
  const std::string pf_x86 = x64 ? "C:\\Program Files (x86)" : "C:\\Program Files";
  // The low byte is the folder and higher bits are flags: 0x8023 is looked up as 0x23,
  // CSIDL_COMMON_APPDATA.
  switch (csidl & 0xFF) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return user + "\\Desktop";
    case CSIDL_PROGRAMS: return start_menu + "\\Programs";
    case CSIDL_PERSONAL: return user + "\\Documents";
    case CSIDL_FAVORITES: return user + "\\Favorites";
    case CSIDL_STARTUP: return start_menu + "\\Programs\\Startup";
    case CSIDL_RECENT: return roaming + "\\Microsoft\\Windows\\Recent";
    case CSIDL_SENDTO: return roaming + "\\Microsoft\\Windows\\SendTo";
    case CSIDL_STARTMENU: return start_menu;
    case CSIDL_MYMUSIC: return user + "\\Music";
    case CSIDL_MYVIDEO: return user + "\\Videos";
    case CSIDL_FONTS: return "C:\\Windows\\Fonts";
    case CSIDL_TEMPLATES: return roaming + "\\Microsoft\\Windows\\Templates";
    case CSIDL_COMMON_STARTMENU: return common_start;
    case CSIDL_COMMON_PROGRAMS: return common_start + "\\Programs";
    case CSIDL_COMMON_STARTUP: return common_start + "\\Programs\\Startup";
    case CSIDL_COMMON_DESKTOPDIRECTORY: return "C:\\Users\\Public\\Desktop";
    case CSIDL_APPDATA: return roaming;
    case CSIDL_LOCAL_APPDATA: return user + "\\AppData\\Local";
    case CSIDL_COMMON_FAVORITES: return user + "\\Favorites";
    case CSIDL_INTERNET_CACHE: return user + "\\AppData\\Local\\Microsoft\\Windows\\INetCache";
    case CSIDL_COOKIES: return user + "\\AppData\\Local\\Microsoft\\Windows\\INetCookies";
    case CSIDL_HISTORY: return user + "\\AppData\\Local\\Microsoft\\Windows\\History";
    case CSIDL_COMMON_APPDATA: return "C:\\ProgramData";
    case CSIDL_WINDOWS: return "C:\\Windows";
    case CSIDL_SYSTEM: return "C:\\Windows\\System32";
    case CSIDL_PROGRAM_FILES: return pf;
    case CSIDL_MYPICTURES: return user + "\\Pictures";
    case CSIDL_PROFILE: return user;
    // On a 64-bit machine the 32-bit system files have a folder of their own; a 32-bit machine has
    // just System32.
    case CSIDL_SYSTEMX86: return x64 ? "C:\\Windows\\SysWOW64" : "C:\\Windows\\System32";
    case CSIDL_PROGRAM_FILESX86: return pf_x86;
    case CSIDL_PROGRAM_FILES_COMMON: return pf + "\\Common Files";
    case CSIDL_PROGRAM_FILES_COMMONX86: return pf_x86 + "\\Common Files";
    case CSIDL_COMMON_TEMPLATES: return "C:\\ProgramData\\Microsoft\\Windows\\Templates";
    case CSIDL_COMMON_DOCUMENTS: return "C:\\Users\\Public\\Documents";
    case CSIDL_COMMON_ADMINTOOLS: return common_start + "\\Programs\\Administrative Tools";
    case CSIDL_ADMINTOOLS: return start_menu + "\\Programs\\Administrative Tools";
    case CSIDL_NETHOOD: return roaming + "\\Microsoft\\Windows\\Network Shortcuts";
    case CSIDL_PRINTHOOD: return roaming + "\\Microsoft\\Windows\\Printer Shortcuts";
    case CSIDL_COMMON_MUSIC: return "C:\\Users\\Public\\Music";
    case CSIDL_COMMON_PICTURES: return "C:\\Users\\Public\\Pictures";
    case CSIDL_COMMON_VIDEO: return "C:\\Users\\Public\\Videos";
    case CSIDL_CDBURN_AREA: return user + "\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn";
    case CSIDL_COMMON_OEM_LINKS: return "C:\\ProgramData\\OEM Links";
    default: return {};
  }
}

// Also empties the queue, so the new answer counts from the next call. Set it before queueing
// answers, or they are lost.
void SetFolderPickerAnswer(std::optional<std::string> utf8_path) {
  std::lock_guard lock(g_mu);
  g_answer = std::move(utf8_path);
  g_queued.clear();
}

// Adds behind the answers already waiting; once all are used, the one from SetFolderPickerAnswer
// applies again.
void QueueFolderPickerAnswers(std::vector<std::optional<std::string>> answers) {
  std::lock_guard lock(g_mu);
  for (auto& a : answers) g_queued.push_back(std::move(a));
}

}  // namespace win32

// The output is cleared before the lookup, so a caller sees null after a bad id and must free the
// list only on success.
HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* pidl) {
  if (!pidl) return kInvalidArg;
  *pidl = nullptr;
  std::string path = win32::SpecialFolderUtf8(csidl);
  if (path.empty()) return kInvalidArg;
  EnsureFolder(path);
  *pidl = new ITEMIDLIST{path};  // handed to the caller, freed by ILFree
  return kOk;
}

// For lists made by this file with new. Null is fine, as delete does nothing with it.
void ILFree(LPITEMIDLIST pidl) { delete pidl; }

// The buffer must hold MAX_PATH bytes, as no size is passed in. On FALSE it holds an empty string,
// unless one of the pointers was null.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path) {
  if (!pidl || !path) return FALSE;
  if (pidl->virtual_item) {
    path[0] = '\0';
    return FALSE;
  }
  const std::string ansi = machine::cp::Utf8ToAnsi(pidl->path);
  // MAX_PATH is 260 and includes the terminator, so 259 bytes fit and 260 do not. The length is
  // that of the ANSI text, which can differ from the UTF-8 one.
  if (ansi.size() >= MAX_PATH) {
    path[0] = '\0';
    return FALSE;
  }
  std::memcpy(path, ansi.c_str(), ansi.size() + 1);
  return TRUE;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path) {
  if (!pidl || !path) return FALSE;
  if (pidl->virtual_item) {
    path[0] = 0;
    return FALSE;
  }
  const std::u16string wide = machine::cp::Utf8ToUtf16(pidl->path);
  // Counts UTF-16 units, so a character outside the basic plane takes two of the 259.
  if (wide.size() >= MAX_PATH) {
    path[0] = 0;
    return FALSE;
  }
  std::copy(wide.begin(), wide.end(), path);
  path[wide.size()] = 0;
  return TRUE;
}

// The window, token and flags are not used: the folder is that of the profile's user whichever
// token is given.
HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
  if (!path) return kInvalidArg;
  path[0] = '\0';
  const std::string win = win32::SpecialFolderUtf8(csidl);
  if (win.empty()) return kInvalidArg;
  EnsureFolder(win);
  const std::string ansi = machine::cp::Utf8ToAnsi(win);
  // Too long for the buffer: path stays the empty string set above and the result is kFalse, not a
  // failure code.
  if (ansi.size() >= MAX_PATH) return kFalse;
  std::memcpy(path, ansi.c_str(), ansi.size() + 1);
  return kOk;
}

// The same steps as the ANSI version, with the limit counted in UTF-16 units.
HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return kInvalidArg;
  path[0] = 0;
  const std::string win = win32::SpecialFolderUtf8(csidl);
  if (win.empty()) return kInvalidArg;
  EnsureFolder(win);
  const std::u16string wide = machine::cp::Utf8ToUtf16(win);
  if (wide.size() >= MAX_PATH) return kFalse;
  std::copy(wide.begin(), wide.end(), path);
  path[wide.size()] = 0;
  return kOk;
}

namespace {

// The header of a shell-link file: its size (76) and the link class identifier.
bool is_shell_link_file(const std::filesystem::path& host) {
  static const uint8_t kHeader[20] = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0,
                                      0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  uint8_t head[20] = {};
  FILE* f = std::fopen(host.c_str(), "rb");
  // A file that cannot be opened counts as no shortcut.
  if (!f) return false;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // The length check comes first, so a file shorter than 20 bytes is refused rather than compared
  // with the zeros left in the buffer.
  return n == sizeof head && std::memcmp(head, kHeader, sizeof head) == 0;
}

}  // namespace

// Gets an answer, checks that it names a folder or shortcut on the disk and lies under the
// requested root, and returns it as a new list. Null stands for a cancel and also for an answer
// that fails these checks.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info) {
  if (!info) return nullptr;
  std::optional<std::string> answer;
  using kind = win32::picker_answer::kind_t;
  const win32::picker_answer asked =
      win32::AskPicker(win32::picker_kind::folder, info->hwndOwner, info->lpszTitle ? info->lpszTitle : "");
  if (asked.kind == kind::cancel) return nullptr;
  // A list rather than null, so the caller takes it as a choice and meets the failure when it asks
  // for the path.
  if (asked.kind == kind::failure) return new ITEMIDLIST{"", true};  // freed by ILFree
  if (asked.kind == kind::path) {
    answer = asked.path;
  } else {
    // Locked only while an answer is taken, not while the picker is asked or the disk is read.
    std::lock_guard lock(g_mu);
    if (!g_queued.empty()) {
      // Removed even when it is a cancel, so the next call gets the next answer.
      answer = std::move(g_queued.front());
      g_queued.pop_front();
    } else {
      // Copied, not moved, so it is there again next time.
      answer = g_answer;
    }
  }
  if (!answer) return nullptr;
  machine::HostPath h = machine::ResolveUtf8(*answer);
  std::error_code ec;
  // A folder, or a shortcut (to a folder, as the caller finds out).
  if (!h || !(std::filesystem::is_directory(h.host, ec) || is_shell_link_file(h.host))) return nullptr;
  // Made from the host path rather than taken from the answer, so the list and the root check use
  // the spelling of the mapping.
  std::string chosen = machine::HostToWindowsUtf8(h.host);
  if (info->pidlRoot) {
    const std::string root = Fold(info->pidlRoot->path);
    const std::string c = Fold(chosen);
    // Accepts the root itself or what lies below it. The added backslash keeps names that merely
    // begin alike apart: under "c:\data", "c:\data\x" passes and "c:\database" does not. A root
    // that already ends in one, such as "c:\", gets no second.
    if (c != root && c.rfind(root + (root.back() == '\\' ? "" : "\\"), 0) != 0) return nullptr;
  }
  if (info->pszDisplayName) {
    const std::string name = machine::cp::Utf8ToAnsi(h.host.filename().string());
    // A longer name is cut to 259 bytes to leave room for the terminator; the caller's buffer must
    // hold MAX_PATH bytes.
    const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.data(), n);
    info->pszDisplayName[n] = '\0';
  }
  return new ITEMIDLIST{chosen};  // freed by ILFree
}


// Reports attributes and display name for an existing path and returns 1. On 0 the caller's
// structure has not been written to.
DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD, SHFILEINFOA* info, UINT info_size, UINT flags) {
  constexpr UINT kKnown = SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED | SHGFI_DISPLAYNAME;
  // Any flag beyond these three refuses the whole call, rather than returning a structure that is
  // only partly filled.
  if (!path || !info || info_size < sizeof(SHFILEINFOA) || (flags & ~kKnown)) return 0;
  const machine::HostPath h = machine::ResolveAnsi(path);
  std::error_code ec;
  if (!h || !std::filesystem::exists(h.host, ec)) return 0;
  const bool folder = std::filesystem::is_directory(h.host, ec);
  if (flags & SHGFI_ATTRIBUTES) {
    DWORD attributes = SFGAO_FILESYSTEM;
    if (folder) attributes |= SFGAO_FOLDER;
    else if (is_shell_link_file(h.host)) attributes |= SFGAO_LINK;
    // With SHGFI_ATTR_SPECIFIED the field is also an input, the mask of attributes wanted. A
    // folder asked only for SFGAO_FOLDER gets that bit alone, without SFGAO_FILESYSTEM.
    info->dwAttributes = (flags & SHGFI_ATTR_SPECIFIED) ? (attributes & info->dwAttributes) : attributes;
  }
  if (flags & SHGFI_DISPLAYNAME) {
    const std::string name = machine::cp::Utf8ToAnsi(h.host.filename().string());
    const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(info->szDisplayName, name.data(), n);
    info->szDisplayName[n] = '\0';
  }
  return 1;
}

// Turns an existing path into a list the caller frees. The bind context and the requested
// attributes are not used, and sfgao_out, when given, is set to 0.
HRESULT SHParseDisplayName(LPCWSTR name, void*, LPITEMIDLIST* pidl, ULONG, ULONG* sfgao_out) {
  if (!name || !pidl) return kInvalidArg;
  *pidl = nullptr;
  if (sfgao_out) *sfgao_out = 0;
  // Counts 16-bit units up to the terminator, the length the UTF-16 view needs.
  size_t n = 0;
  while (name[n]) ++n;
  machine::HostPath h = machine::ResolveUtf8(machine::cp::Utf16ToUtf8(std::u16string_view(name, n)));
  std::error_code ec;
  // A path that cannot be resolved or does not exist fails here, with *pidl still null.
  if (!h || !std::filesystem::exists(h.host, ec)) return static_cast<HRESULT>(0x80070002u);
  *pidl = new ITEMIDLIST{machine::HostToWindowsUtf8(h.host)};  // freed by ILFree
  return kOk;
}

namespace {
const win32::Builtins kShell32("shell32.dll",
                               {{"SHGetSpecialFolderLocation", win32::Proc(&SHGetSpecialFolderLocation)},
                                {"SHGetPathFromIDListA", win32::Proc(&SHGetPathFromIDListA)},
                                {"SHGetPathFromIDListW", win32::Proc(&SHGetPathFromIDListW)},
                                {"SHGetFolderPathA", win32::Proc(&SHGetFolderPathA)},
                                {"SHGetFolderPathW", win32::Proc(&SHGetFolderPathW)},
                                {"SHBrowseForFolderA", win32::Proc(&SHBrowseForFolderA)},
                                {"SHParseDisplayName", win32::Proc(&SHParseDisplayName)},
                                {"SHGetFileInfoA", win32::Proc(&SHGetFileInfoA)},
                                {"ILFree", win32::Proc(&ILFree)}});
// The two folder path functions are offered under this DLL name as well, with the same code behind
// them.
const win32::Builtins kShfolder("shfolder.dll", {{"SHGetFolderPathA", win32::Proc(&SHGetFolderPathA)},
                                                 {"SHGetFolderPathW", win32::Proc(&SHGetFolderPathW)}});
}  // namespace
