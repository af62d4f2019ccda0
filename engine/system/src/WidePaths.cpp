/*
 * Gives paths, file lists and command-line parameters as ANSI text, even where the code page
 * cannot spell a name. For folders and the program's own path the ANSI call is asked first. If its
 * answer holds a question mark, or a folder it names is not there, letters were lost and the wide
 * call is asked instead. That answer goes through ShortenInPlace and WideToAnsi, since a short
 * name usually survives the conversion. Where IsWindowsNT says no, PathFromIDListSafe,
 * ParamStrSafe and GetModuleFileNameSafe stay with the plain ANSI calls.
 */
#include "system/WidePaths.h"

#include <cstring>
#include <vector>

#include "system/FileUtils.h"
#include "win32/cmdline.h"
#include "win32/codepage.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/module.h"
#include "win32/sysinfo.h"

namespace tarvex::sys {

namespace {

constexpr HRESULT kOk = 0;

using GetLongPathNameWFn = DWORD (*)(LPCWSTR, LPWSTR, DWORD);
using SHGetFolderPathAFn = HRESULT (*)(HWND, int, HANDLE, DWORD, LPSTR);
using SHGetFolderPathWFn = HRESULT (*)(HWND, int, HANDLE, DWORD, LPWSTR);
using SHGetPathFromIDListWFn = BOOL (*)(LPCITEMIDLIST, LPWSTR);

// A library loaded for the length of one call.
class Library {
 public:
  // h_ stays null when the load fails, and Bind then gives null too, so callers need only test the
  // pointer. A bound pointer is good only while this object lives, because the destructor gives
  // the library back.
  explicit Library(const char* name) : h_(LoadLibraryA(name)) {}
  ~Library() {
    if (h_) FreeLibrary(h_);
  }
  // A copy would free the same handle a second time.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  template <class Fn>
  Fn Bind(const char* name) const {
    return h_ ? reinterpret_cast<Fn>(GetProcAddress(h_, name)) : nullptr;
  }

 private:
  HMODULE h_;
};

// Shortens the wide path in place; false when no short form can be made.
bool ShortenInPlace(std::vector<char16_t>& scratch) {
  std::vector<char16_t> out(kWideScratch);
  DWORD n = GetShortPathNameW(scratch.data(), out.data(), kWideScratch);
  // Success gives the length without the terminating zero and a buffer too small gives the size
  // needed, so a count at or over the buffer size is a failure just like 0. The swap comes after
  // this test, so a failure leaves the long path in scratch.
  if (n == 0 || n >= kWideScratch) return false;
  scratch.swap(out);
  return true;
}

// Conversion usually puts a question mark for a letter the code page lacks, and no file name may
// hold one, so finding it means the ANSI path is damaged.
bool HoldsQuestionMark(const std::string& s) { return s.find('?') != std::string::npos; }

}  // namespace

std::string WideToAnsi(const char16_t* wide) {
  // The length -1 makes the count include the terminating zero: for "abc" n is 4, and the text is
  // cut back to 3 below. A failed conversion gives 0 and so empty text.
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string WideToAnsi(const std::u16string& wide) { return WideToAnsi(wide.c_str()); }

bool IsWindowsNT() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool DirectoryExistsAnsi(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool WideFileExists(const std::u16string& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void AnsiToWideCP(const std::string& text, UINT code_page, std::u16string& wide) {
  wide.clear();
  const int len = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  // 1 is the terminating zero alone and 0 is a failure; both leave wide empty.
  if (len <= 1) return;
  std::vector<char16_t> buf(static_cast<size_t>(len));
  MultiByteToWideChar(code_page, 0, text.c_str(), -1, buf.data(), len);
  wide.assign(buf.data(), static_cast<size_t>(len - 1));
}

void GetLongPathNameWide(const std::string& path, bool name_only, std::u16string& wide) {
  wide.clear();
  std::u16string in;
  AnsiToWideCP(path, CP_ACP, in);
  {
    Library kernel32("kernel32.dll");
    auto get_long = kernel32.Bind<GetLongPathNameWFn>("GetLongPathNameW");
    if (get_long) {
      std::vector<char16_t> scratch(kWideScratch);
      if (get_long(in.c_str(), scratch.data(), kWideScratch) != 0) wide = scratch.data();
    }
  }
  if (!name_only) return;
  WIN32_FIND_DATAW data;
  // With name_only the path must also be found on disk, because its last part is read from the
  // directory entry. A path that is missing or could not be lengthened gives empty text.
  HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(wide.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    wide.clear();
    return;
  }
  FindClose(h);
  wide = data.cFileName;
}

std::vector<std::string> FindFilesShortNames(const std::string& path_with_mask, bool recurse) {
  std::vector<std::string> result;
  std::u16string folder, mask;
  std::string folder_ansi = ExtractFilePath(path_with_mask);
  if (!folder_ansi.empty() && folder_ansi.back() != '\\') folder_ansi += '\\';
  AnsiToWideCP(folder_ansi, CP_ACP, folder);
  AnsiToWideCP(ExtractFileName(path_with_mask), CP_ACP, mask);

  WIN32_FIND_DATAW data;
  // This first pass lists every entry, not just those of the mask, since a subfolder need not
  // match the mask of the files sought. Results from subfolders therefore come before this
  // folder's own.
  HANDLE h = FindFirstFileW((folder + u"*.*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return result;
  do {
    const std::u16string name = data.cFileName;
    // The continue still runs FindNextFileW in the loop's condition, so a skipped entry does not
    // stall the loop.
    if (!recurse || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == u"." || name == u"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // never follow a link into a loop
    // The recursion takes ANSI text: a folder the code page cannot name is not entered.
    auto sub = FindFilesShortNames(WideToAnsi(folder + name + u"\\" + mask), true);
    result.insert(result.end(), sub.begin(), sub.end());
  } while (FindNextFileW(h, &data));
  FindClose(h);

  h = FindFirstFileW((folder + mask).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return result;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string full = folder + data.cFileName;
    std::vector<char16_t> scratch(full.begin(), full.end());
    scratch.resize(kWideScratch, 0);
    if (ShortenInPlace(scratch))
      result.push_back(WideToAnsi(scratch.data()));
    else
      result.push_back(WideToAnsi(full));
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return result;
}

bool GetFolderPathSafe(int32_t csidl, std::string& path) {
  path.clear();
  Library shfolder("shfolder.dll");
  if (!shfolder) return false;
  auto get_a = shfolder.Bind<SHGetFolderPathAFn>("SHGetFolderPathA");
  auto get_w = shfolder.Bind<SHGetFolderPathWFn>("SHGetFolderPathW");
  if (!get_a) return false;
  char buf[261] = {};
  bool ok = get_a(GetDesktopWindow(), csidl, nullptr, 0, buf) == kOk;
  if (ok) path = buf;
  if (ok && (HoldsQuestionMark(path) || !DirectoryExistsAnsi(path))) {
    ok = false;
    if (get_w) {
      std::vector<char16_t> scratch(kWideScratch, 0);
      if (get_w(GetDesktopWindow(), csidl, nullptr, 0, scratch.data()) == kOk) {
        // Unlike in PathFromIDListSafe, a path that cannot be shortened fails the call: its long
        // form could lose letters again on the way to ANSI.
        ok = ShortenInPlace(scratch);
        if (ok) path = WideToAnsi(scratch.data());
      }
    }
  }
  return ok;
}

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  return win32::SplitCommandLine(command_line);
}

std::string ParamStrOf(const std::string& command_line, int32_t index) {
  const std::vector<std::string> args = SplitCommandLine(command_line);
  // An index below 0 or past the last argument gives empty text; the sign is tested before the
  // cast to size_t.
  return index >= 0 && static_cast<size_t>(index) < args.size() ? args[static_cast<size_t>(index)] : std::string();
}

namespace {
// The longest path the system names (its long-path limit), terminating zero included.
constexpr DWORD kLongestPath = 32768;
}  // namespace

std::string ParamStrShort(int32_t index) {
  if (index == 0) {
    // The program may sit in a folder of any length: the whole path, never one cut short.
    std::vector<char> buf(kLongestPath, '\0');
    DWORD n = GetModuleFileNameSafe(nullptr, buf.data(), kLongestPath);
    return n && n < kLongestPath ? std::string(buf.data()) : std::string();
  }
  return ParamStrOf(GetCommandLineA(), index);
}

std::string ParamStrSafe(int32_t index) {
  if (IsWindowsNT()) return ParamStrShort(index);
  if (index == 0) {
    std::vector<char> buf(kLongestPath, '\0');
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), kLongestPath);
    return n ? std::string(buf.data(), std::min<DWORD>(n, kLongestPath - 1)) : std::string();
  }
  return ParamStrOf(GetCommandLineA(), index);
}

bool PathFromIDListSafe(LPCITEMIDLIST pidl, char* dest) {
  if (!IsWindowsNT()) return SHGetPathFromIDListA(pidl, dest);
  if (SHGetPathFromIDListA(pidl, dest) && !HoldsQuestionMark(dest) && DirectoryExistsAnsi(dest)) return true;
  Library shell32("shell32.dll");
  auto get_w = shell32.Bind<SHGetPathFromIDListWFn>("SHGetPathFromIDListW");
  if (!get_w) {
    dest[0] = '\0';
    return false;
  }
  std::vector<char16_t> scratch(kWideScratch, 0);
  const bool ok = get_w(pidl, scratch.data());
  ShortenInPlace(scratch);  // keeps the long path when no short form can be made
  const std::string ansi = WideToAnsi(scratch.data());
  // dest must have room for 260 characters: up to 259 are copied and a zero follows.
  const size_t n = std::min<size_t>(ansi.size(), 259);
  std::memcpy(dest, ansi.data(), n);
  dest[n] = '\0';
  return ok;
}

DWORD GetModuleFileNameSafe(HMODULE module, char* dest, DWORD size) {
  if (!IsWindowsNT()) return GetModuleFileNameA(module, dest, size);
  std::vector<char> a(kLongestPath, '\0');
  DWORD count = GetModuleFileNameA(module, a.data(), static_cast<DWORD>(a.size()));
  std::string text(a.data(), std::min<size_t>(count, a.size() - 1));
  if (HoldsQuestionMark(text)) {
    std::vector<char16_t> scratch(kWideScratch, 0);
    GetModuleFileNameW(module, scratch.data(), kWideScratch);
    ShortenInPlace(scratch);
    text = WideToAnsi(scratch.data());
    count = static_cast<DWORD>(text.size());
  }
  // With no room even for a terminator dest is not touched; this also keeps size - 1 below from
  // wrapping around.
  if (size == 0) return 0;
  // The text needs count + 1 bytes. With size 10, nine characters fit; ten are cut to nine with a
  // zero after them, and the return value is then the error code rather than a length.
  if (count >= size) {
    std::memcpy(dest, text.data(), size - 1);
    dest[size - 1] = '\0';
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return count;
}

}  // namespace tarvex::sys
