/*
 * Splits and joins Windows path texts, creates, lists and empties folders through the ANSI file
 * functions, and keeps the path of a per-user work folder. The listing and emptying functions run
 * on one find loop, ForEachMatch, and recurse by calling themselves with a subfolder's path.
 * Folder creation climbs with the path helpers to a level that exists, then creates downwards.
 * CreateUserWorkFolder picks a base folder, creates the work folder below it and stores its path,
 * which UserWorkFolder reads under the same mutex, so it has to run first.
 */
#include "system/FileUtils.h"

#include <algorithm>
#include <mutex>

#include "system/SystemInfo.h"
#include "system/WidePaths.h"
#include "system/uRegEx.h"
#include "win32/codepage.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/inifile.h"
#include "win32/library.h"
#include "win32/shell.h"
#include "win32/sysinfo.h"

namespace tarvex::sys {

namespace {

std::mutex g_work_mu;  // guards g_work_folder
// Empty until CreateUserWorkFolder finds a base folder; ends in a backslash once set.
std::string g_work_folder;

bool IsDots(const char* name) { return std::string_view(name) == "." || std::string_view(name) == ".."; }

// Walks the matches of a pattern with the ANSI find functions.
template <class F>
bool ForEachMatch(const std::string& pattern, F&& visit) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern.c_str(), &d);
  // False means the search never started, which includes a pattern without a match; visit has then
  // not been called.
  if (h == INVALID_HANDLE_VALUE) return false;
  do visit(d);
  while (FindNextFileA(h, &d));
  FindClose(h);
  return true;
}

bool IsFolder(const WIN32_FIND_DATAA& d) { return d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY; }
bool IsLink(const WIN32_FIND_DATAA& d) { return d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT; }

// Keeps the dot: "a.tar.gz" gives ".gz". Expects a bare name, since a dot in a folder name would
// be found too.
std::string ExtOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

// Cuts behind the last backslash or colon, so "C:\a\b.txt" gives "C:\a\" and "C:b.txt" gives "C:".
// A "/" does not separate here.
std::string ExtractFilePath(const std::string& path) {
  auto cut = path.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string ExtractFileName(const std::string& path) {
  auto cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ExtractFileDrive(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // \\server\share
    auto server_end = path.find('\\', 2);
    if (server_end == std::string::npos) return {};
    // Without a further backslash this is npos, and substr then takes the whole text:
    // "\\srv\share" and "\\srv\share\x" both give "\\srv\share".
    auto share_end = path.find('\\', server_end + 1);
    return path.substr(0, share_end);
  }
  return {};
}

// An empty text stays empty; a lone backslash would turn a relative path into one at the drive's
// root.
std::string AddBackslash(const std::string& text) {
  if (text.empty() || text.back() == '\\') return text;
  return text + "\\";
}

std::string IncludeBackslash(const std::string& text) { return AddBackslash(text); }

std::string RemoveBackslash(const std::string& text) {
  if (!text.empty() && text.back() == '\\') return text.substr(0, text.size() - 1);
  return text;
}

std::string ExtractFileExtNoDot(const std::string& path) {
  const std::string ext = ExtOf(ExtractFileName(path));
  return ext.empty() ? ext : ext.substr(1);
}

std::string ExtractFileNameNoExt(const std::string& path) {
  // The extension is cut from the end of the name, never from the first place its text occurs.
  const std::string name = ExtractFileName(path);
  // ExtOf returns a tail of the name, so the subtraction cannot go below zero: "setup.exe" keeps 9
  // - 4 = 5 characters, while ".ini" leaves nothing.
  return name.substr(0, name.size() - ExtOf(name).size());
}

std::string FileNameWithoutExt(const std::string& path) { return ExtractFileNameNoExt(path); }

bool DirExistsAnsi(const std::string& path) {
  // Switches the ANSI file functions of the whole process to the ANSI code page instead of the OEM
  // one.
  SetFileApisToANSI();
  // A question, not an operation: the error of the call before it stays for its caller.
  const DWORD error = GetLastError();
  const bool exists = DirectoryExistsAnsi(path);
  SetLastError(error);
  return exists;
}

bool ForceDirectoriesAnsi(const std::string& path) {
  SetFileApisToANSI();
  // "/" separates as "\\" does, so the climb below finds every missing level (a path that
  // begins with "/" is a host path and keeps its spelling).
  std::string spelled = path;
  if (!spelled.empty() && spelled[0] != '/') std::replace(spelled.begin(), spelled.end(), '/', '\\');
  const std::string dir = RemoveBackslash(spelled);
  // A rooted path without a drive ends its climb at "\", the current drive's root, which is there.
  if (dir.empty()) return path == "\\" || path == "/";
  // The second test ends the climb at a drive: "C:\" was stripped to "C:", whose ExtractFilePath
  // is "C:" again. Without it the drive itself would be passed to CreateDirectoryA.
  if (DirectoryExistsAnsi(dir) || ExtractFilePath(dir) == dir) return true;
  const std::string parent = ExtractFilePath(dir);
  // CreateDirectoryA makes one level only, so the parent comes first: for "C:\a\b" the calls climb
  // to "C:", then create "C:\a" and "C:\a\b" on the way back. A bare name has an empty parent and
  // is created directly.
  if (!parent.empty() && parent != dir && !ForceDirectoriesAnsi(parent)) return false;
  if (CreateDirectoryA(dir.c_str(), nullptr)) return true;
  // Made meanwhile by someone else counts as made; otherwise the creation's own error stays.
  const DWORD error = GetLastError();
  if (DirectoryExistsAnsi(dir)) return true;
  SetLastError(error);
  return false;
}

uint64_t GetDiskFreeBytes(const std::string& path) {
  ULARGE_INTEGER avail{}, total{}, free{};
  const std::string drive = ExtractFileDrive(path);
  if (!GetDiskFreeSpaceExA(drive.c_str(), &avail, &total, &free)) return 0;
  // The bytes available to the calling user, which a disk quota can hold below the total free
  // space. Zero also stands for a failed query.
  return avail.QuadPart;
}

int32_t GetScreenDPI() {
  HDC dc = GetDC(nullptr);
  if (!dc) return -1;
  const int32_t dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi;
}

std::vector<std::string> ScanFilesRecursive(const std::string& path_with_mask, bool recurse) {
  const std::string folder = ExtractFilePath(path_with_mask);
  const std::string mask = ExtractFileName(path_with_mask);
  std::vector<std::string> result;
  const bool any = ForEachMatch(folder + "*.*", [&](const WIN32_FIND_DATAA& d) {
    // Links are not entered, because a junction pointing to a folder above would make the
    // recursion circle.
    if (!recurse || !IsFolder(d) || IsLink(d) || IsDots(d.cFileName)) return;
    auto sub = ScanFilesRecursive(folder + d.cFileName + "\\" + mask, true);
    result.insert(result.end(), sub.begin(), sub.end());
  });
  // The first search runs even without recurse: it tells whether the folder can be listed at all.
  if (!any) return {};
  // The mask needs its own search, since subfolder names need not match it. Files of subfolders
  // therefore stand before those of the folder itself.
  ForEachMatch(path_with_mask, [&](const WIN32_FIND_DATAA& d) {
    if (!IsFolder(d)) result.push_back(folder + d.cFileName);
  });
  return result;
}

std::vector<std::string> ListSubFolders(const std::string& folder, bool recurse) {
  std::vector<std::string> result;
  ForEachMatch(folder + "\\*.*", [&](const WIN32_FIND_DATAA& d) {
    if (!IsFolder(d) || IsDots(d.cFileName)) return;
    const std::string sub = folder + "\\" + d.cFileName;
    if (recurse && !IsLink(d)) {
      auto deeper = ListSubFolders(sub, true);
      result.insert(result.end(), deeper.begin(), deeper.end());
    }
    // Added after its own subfolders, so deleting in list order meets each folder after those
    // inside it. A link is listed but not entered.
    result.push_back(sub);
  });
  return result;
}

std::vector<std::string> FindFilesRecursive(const std::string& path_with_mask, bool recurse) {
  const std::string folder = RemoveBackslash(ExtractFilePath(path_with_mask));
  const std::string mask = ExtractFileName(path_with_mask);
  std::vector<std::string> result;
  if (recurse) {
    ForEachMatch(folder + "\\*.*", [&](const WIN32_FIND_DATAA& d) {
      if (!IsFolder(d) || IsLink(d) || IsDots(d.cFileName)) return;
      auto sub = FindFilesRecursive(folder + "\\" + d.cFileName + "\\" + mask, true);
      result.insert(result.end(), sub.begin(), sub.end());
    });
  }
  ForEachMatch(path_with_mask, [&](const WIN32_FIND_DATAA& d) {
    if (!IsFolder(d) && !IsDots(d.cFileName)) result.push_back(folder + "\\" + d.cFileName);
  });
  return result;
}

void DeleteFolderContents(const std::string& folder, bool recurse) {
  const std::string dir = RemoveBackslash(folder);
  // Collect first: deleting while a search runs would change what it returns.
  std::vector<WIN32_FIND_DATAA> entries;
  ForEachMatch(dir + "\\*.*", [&](const WIN32_FIND_DATAA& d) { entries.push_back(d); });
  for (const auto& d : entries) {
    if (IsDots(d.cFileName)) continue;
    const std::string path = dir + "\\" + d.cFileName;
    if (IsFolder(d)) {
      if (!recurse) continue;
      if (!IsLink(d)) DeleteFolderContents(path, true);
      // Removes empty folders only, hence the recursion before it; a file that could not be
      // deleted keeps its folder in place.
      RemoveDirectoryA(path.c_str());  // a link goes as a link; what it points at stays
    } else {
      // DeleteFileA refuses a read-only file, so the attributes are cleared first.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }
}

void DeleteFileAtReboot(const std::string& path) {
  if (IsWindowsNT()) {
    // A null target with this flag means deletion at the next start of Windows.
    MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return;
  }
  char short_path[1024] = {};
  // Windows 9x processes wininit.ini before long file names are available, so the entry needs the
  // short form.
  GetShortPathNameA(path.c_str(), short_path, sizeof short_path);
  char windir[MAX_PATH] = {};
  GetWindowsDirectoryA(windir, sizeof windir);
  // The key is always "NUL": a later call replaces the entry of an earlier one.
  WritePrivateProfileStringA("Rename", "NUL", short_path, (AddBackslash(windir) + "wininit.ini").c_str());
}

bool BrowseForFolder(const std::string& title, const std::u16string& initial_folder, std::string& path,
                     HWND owner) {
  path.clear();
  char display[260] = {};
  LPITEMIDLIST root = nullptr;
  // If parsing fails, root stays null and the dialog starts at the desktop. Otherwise the folder
  // becomes the top of the tree, and the user cannot browse above it.
  if (!initial_folder.empty()) SHParseDisplayName(initial_folder.c_str(), nullptr, &root, 0, nullptr);
  BROWSEINFOA info{};
  info.hwndOwner = owner;
  info.pidlRoot = root;
  info.pszDisplayName = display;
  info.lpszTitle = title.c_str();
  // The new dialog style requires COM to be initialized on the calling thread.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  const bool ok = chosen != nullptr;
  if (ok) {
    char buf[260] = {};
    SHGetPathFromIDListA(chosen, buf);
    path = buf;
    // A file name cannot contain "?", so one here marks a character that the ANSI code page could
    // not hold. The path is replaced by its short form only when both wide calls succeed.
    if (path.find('?') != std::string::npos) {
      HMODULE shell32 = LoadLibraryA("shell32.dll");
      HMODULE kernel32 = LoadLibraryA("kernel32.dll");
      using PathW = BOOL (*)(LPCITEMIDLIST, LPWSTR);
      using ShortW = DWORD (*)(LPCWSTR, LPWSTR, DWORD);
      auto path_w = shell32 ? reinterpret_cast<PathW>(GetProcAddress(shell32, "SHGetPathFromIDListW")) : nullptr;
      auto short_w = kernel32 ? reinterpret_cast<ShortW>(GetProcAddress(kernel32, "GetShortPathNameW")) : nullptr;
      char16_t wide[260] = {}, shrt[260] = {};
      if (path_w && short_w && path_w(chosen, wide) && short_w(wide, shrt, 260) > 0) {
        char ansi[260] = {};
        WideCharToMultiByte(CP_ACP, 0, shrt, -1, ansi, sizeof ansi, nullptr, nullptr);
        path = ansi;
      }
      if (shell32) FreeLibrary(shell32);
      if (kernel32) FreeLibrary(kernel32);
    }
  }
  ILFree(chosen);
  ILFree(root);
  return ok;
}

bool SetCompressionFormat(const std::string& path, uint16_t format) {
  // The backup flag is what lets CreateFileA open a folder as well as a file. For a folder, the
  // format set applies to files created in it later, not to those already there.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const bool ok = DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  return ok;
}

int32_t SetNtfsCompression(const std::string& path, bool on) {
  SetCompressionFormat(path, on ? COMPRESSION_FORMAT_LZNT1 : COMPRESSION_FORMAT_NONE);
  return 0;
}

bool CreateUserWorkFolder() {
  std::string base;
  if (IsWindowsNT()) {
    base = QuerySpecialFolder(CSIDL_LOCAL_APPDATA);
    if (base.empty()) base = QuerySpecialFolder(CSIDL_APPDATA);
    if (base.empty()) {
      const std::string desktop = RemoveBackslash(QuerySpecialFolder(CSIDL_DESKTOPDIRECTORY));
      // The backslash has to go first, or ExtractFilePath would return the desktop folder itself:
      // "C:\Users\x\Desktop" gives "C:\Users\x\", the profile folder.
      if (!desktop.empty()) base = ExtractFilePath(desktop) + "Application Data\\";
    }
  } else {
    DWORD error = 0;
    RegReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir", error, base);
    // AddBackslash leaves an empty base empty, so the test below still catches it.
    base = AddBackslash(base);
  }
  ResetRegistryView();
  if (base.empty()) return false;
  const std::string folder = base + "Velmora\\";
  const bool ok = ForceDirectoriesAnsi(folder);
  std::lock_guard lock(g_work_mu);
  // Stored even when the creation failed, so the return value, not a filled path, tells whether
  // the folder exists. Without a base folder the earlier path stays.
  g_work_folder = folder;
  return ok;
}

std::string UserWorkFolder() {
  std::lock_guard lock(g_work_mu);
  return g_work_folder;
}

}  // namespace tarvex::sys
