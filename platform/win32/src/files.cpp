#include "win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "machine/codepage.h"
#include "machine/database.h"
#include "machine/deletemark.h"
#include "machine/fault.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/wow64.h"

namespace fs = std::filesystem;

namespace {

// The fault switch of the machine (machine/fault.h): true with the error set when this
// change must fail.
bool Faulted(std::string_view kind, const std::string& what) {
  if (const uint32_t code = machine::fault::Change(kind, what)) {
    SetLastError(code);
    return true;
  }
  return false;
}

}  // namespace

namespace {

std::atomic<bool> g_oem_apis{false};

uint32_t NameCodePage() {
  uint32_t code_page = 0;
  machine::ReadProfile([&](const machine::Profile& p) { code_page = g_oem_apis ? p.oem_code_page : p.ansi_code_page; });
  return code_page;
}

std::string AnsiToUtf8(LPCSTR s) {
  if (!s) return {};
  std::string_view in(s);
  if (std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(in);
  std::u16string wide;
  machine::cp::ToUtf16(NameCodePage(), in, wide, false);
  return machine::cp::Utf16ToUtf8(wide);
}

std::string Utf8ToAnsi(const std::string& s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return s;
  std::string out;
  machine::cp::FromUtf16(NameCodePage(), machine::cp::Utf8ToUtf16(s), out, '?', nullptr);
  return out;
}

std::string WideToUtf8(LPCWSTR s) {
  if (!s) return {};
  size_t n = 0;
  while (s[n]) ++n;
  return machine::cp::Utf16ToUtf8(std::u16string_view(s, n));
}

constexpr std::string_view kSystem32 = "c:\\windows\\system32";

// Whether a path is "C:\Windows\System32" or lies in it (any case, either separator).
bool NamesSystem32(std::string_view path) {
  if (path.size() < kSystem32.size()) return false;
  for (size_t i = 0; i < kSystem32.size(); ++i) {
    const char c = path[i] == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    if (c != kSystem32[i]) return false;
  }
  return path.size() == kSystem32.size() || path[kSystem32.size()] == '\\' || path[kSystem32.size()] == '/';
}

// "C:\Windows\System32\..." names the 32-bit system folder while redirection is on.
std::string Redirect(std::string path) {
  if (!NamesSystem32(path) || !win32::FsRedirectionActive()) return path;
  std::string rest = path.substr(kSystem32.size());
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return "C:\\Windows\\SysWOW64" + rest;
}

// Resolves the path as the process names it: itself, with no copy (nearly every path), or the
// 32-bit system folder's name where it names the system folder while redirection is on.
// An empty path names nothing.
template <class Result, class Resolver>
Result ResolveRedirected(const std::string& utf8, Resolver resolve) {
  if (utf8.empty()) {
    Result none;
    none.error = ERROR_PATH_NOT_FOUND;
    return none;
  }
  if (!NamesSystem32(utf8)) return resolve(std::string_view(utf8));
  return resolve(std::string_view(Redirect(utf8)));
}

machine::HostPath Resolve(const std::string& utf8, machine::Leaf leaf = machine::Leaf::kFollow) {
  return ResolveRedirected<machine::HostPath>(utf8, [leaf](std::string_view p) { return machine::ResolveUtf8(p, leaf); });
}

// Resolve with the host path as text, for the calls made once per file of a tree (attributes,
// copies, deletions): they need no path object.
machine::HostText ResolveText(const std::string& utf8, machine::Leaf leaf = machine::Leaf::kFollow) {
  return ResolveRedirected<machine::HostText>(utf8,
                                              [leaf](std::string_view p) { return machine::ResolveUtf8Text(p, leaf); });
}

// True when `p` ("/" separators) has no "." or ".." part, no empty part and no trailing "/":
// lexically_normal would return it unchanged.
bool IsPlainHostPath(std::string_view p) {
  if (p.size() > 1 && p.back() == '/') return false;
  size_t start = 1;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    if (end < p.size() && part.empty()) return false;
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Reading, listing and copy sources also take a host path outside the machine
// (the setup's own folder): one beginning with "/", its "\" read as "/".
// Changes there stay refused, since those go through Resolve.
// `opener_looks`: the caller opens the file without waiting (O_NONBLOCK) and refuses what is
// neither file nor folder itself, so the look here is left out.
machine::HostText ResolveForReadingText(const std::string& utf8, machine::Leaf leaf = machine::Leaf::kFollow,
                                        bool opener_looks = false) {
  if (!utf8.empty() && utf8[0] == '/') {
    std::string p = machine::HostPathFromShortForm(utf8);
    machine::HostText h;
    // Most such paths are already plain: only one with "." or ".." parts or doubled
    // separators needs the (costly) normalization.
    h.host = IsPlainHostPath(p) ? std::move(p) : fs::path(p).lexically_normal().native();
    // Only files and folders are read: a pipe or device would hold the reader for ever.
    struct stat st;
    if (!opener_looks && ::stat(h.host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      h.host.clear();
      h.error = ERROR_ACCESS_DENIED;
    }
    return h;
  }
  return ResolveText(utf8, leaf);
}

machine::HostPath ResolveForReading(const std::string& utf8) {
  machine::HostText t = ResolveForReadingText(utf8);
  machine::HostPath h;
  if (!t.host.empty()) h.host = std::move(t.host);
  h.error = t.error;
  h.found = t.found;
  h.folder_stamp = t.folder_stamp;
  return h;
}

DWORD ErrnoToWin32(int e, bool parent_exists) {
  switch (e) {
    case ENOENT: return parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    default: return ERROR_ACCESS_DENIED;
  }
}

DWORD NotFound(const std::string& host) {
  struct stat st;
  return ::stat(fs::path(host).parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                             : ERROR_PATH_NOT_FOUND;
}

// The folder of a drive itself ("X:\"), which is never removed, moved or replaced.
bool IsDriveRoot(const std::string& host) {
  const std::string win = machine::HostToWindowsUtf8(host);
  return win.size() == 3 && win[1] == ':' && win[2] == '\\';
}

constexpr DWORD kStoredMask = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_COMPRESSED;

DWORD AttributesOf(const std::string& host, DWORD* error) {
  struct stat lst;
  if (::lstat(host.c_str(), &lst) != 0) {
    *error = NotFound(host);
    return INVALID_FILE_ATTRIBUTES;
  }
  const bool link = S_ISLNK(lst.st_mode);
  struct stat st;
  const bool dir = link ? (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) : S_ISDIR(lst.st_mode);
  auto stored = machine::StoredAttributes(host);
  DWORD a = stored ? *stored : (dir ? 0 : FILE_ATTRIBUTE_ARCHIVE);
  if (dir) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!link && !dir && !(lst.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// A change of the stored attributes that the machine database could not take (its disk full)
// fails the call as a full volume fails it.
BOOL DatabaseFull() {
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

bool IsReadOnlyFile(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

FILETIME ToFileTime(const struct timespec& ts) {
  const uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                     static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// ---- find ----

struct FoundEntry {
  std::string name;   // UTF-8
  std::string alt;    // 8.3 name when the name is not one itself
  DWORD attributes;
  uint64_t size;
  FILETIME created, accessed, written;
};

struct FindState {
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

std::mutex g_handles_mu;  // guards g_finds, g_files, g_closers, g_next_handle
std::map<uintptr_t, FindState> g_finds;
struct OpenFile {
  int fd;
  int lock_fd;  // holds the handle's share locks; -1 when none
  fs::path host;
};
std::map<uintptr_t, OpenFile> g_files;
std::vector<bool (*)(HANDLE)> g_closers;

// ---- share modes ----
//
// Every handle holds shared (read) open-file-description locks on bytes far
// past any real data of its file: one byte per access it has and one per
// access it refuses to share. Such locks are seen by every process and, being
// tied to the open description, by every other handle of this process too.
// An open asks whether any other handle holds the byte of a refusal of an
// access it wants, or the byte of an access it refuses to share.

constexpr DWORD kDeleteAccess = 0x00010000;
constexpr off_t kShareBase = static_cast<off_t>(1) << 60;
enum ShareSlot : int { kHasRead, kHasWrite, kHasDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::mutex g_share_mu;  // makes the check and the taking of locks one step within this process; guards g_marks, g_counted
// The machine-wide mark (machine/deletemark.h) held for each lock description that refuses
// delete sharing, closed with it.
std::map<int, int> g_marks;
// The machine-wide count of refusals (machine/deletemark.h) each lock description that
// refuses any sharing is counted in, uncounted when it closes.
std::map<int, std::atomic<uint64_t>*> g_counted;

bool SlotHeld(int fd, int slot) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + slot;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

void TakeSlot(int fd, int slot) {
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + slot;
  fl.l_len = 1;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

struct AccessBits {
  bool read, write, del;
};

AccessBits AccessOf(DWORD access) {
  return {(access & GENERIC_READ) != 0, (access & GENERIC_WRITE) != 0, (access & kDeleteAccess) != 0};
}

bool Conflicts(int fd, DWORD access, DWORD share) {
  const AccessBits a = AccessOf(access);
  // The refusals are asked only while some handle of the machine holds one (a copy's source
  // is opened sharing everything, and most handles do).
  if ((a.read || a.write || a.del) && machine::ShareRefusalPossible()) {
    if (a.read && SlotHeld(fd, kDeniesRead)) return true;
    if (a.write && SlotHeld(fd, kDeniesWrite)) return true;
    if (a.del && SlotHeld(fd, kDeniesDelete)) return true;
  }
  if (!(share & FILE_SHARE_READ) && SlotHeld(fd, kHasRead)) return true;
  if (!(share & FILE_SHARE_WRITE) && SlotHeld(fd, kHasWrite)) return true;
  if (!(share & FILE_SHARE_DELETE) && SlotHeld(fd, kHasDelete)) return true;
  return false;
}

// Takes the locks of (access, share) on an open description of a regular
// file; false on a sharing violation, with nothing taken. A description that took
// locks is closed with CloseShare.
bool TakeShareOn(int fd, DWORD access, DWORD share) {
  std::lock_guard lock(g_share_mu);
  if (Conflicts(fd, access, share)) return false;
  // The mark comes before the refusal itself: a deletion that does not see the mark
  // comes before the refusal, as it would before the open.
  if (!(share & FILE_SHARE_DELETE)) g_marks[fd] = machine::TakeDeleteRefusalMark();
  if ((share & kShareEverything) != kShareEverything) g_counted[fd] = machine::CountShareRefusal();
  const AccessBits a = AccessOf(access);
  if (a.read) TakeSlot(fd, kHasRead);
  if (a.write) TakeSlot(fd, kHasWrite);
  if (a.del) TakeSlot(fd, kHasDelete);
  if (!(share & FILE_SHARE_READ)) TakeSlot(fd, kDeniesRead);
  if (!(share & FILE_SHARE_WRITE)) TakeSlot(fd, kDeniesWrite);
  if (!(share & FILE_SHARE_DELETE)) TakeSlot(fd, kDeniesDelete);
  return true;
}

// Closes a description that holds share locks, and the mark taken with them.
void CloseShare(int fd) {
  if (fd < 0) return;
  int mark = -1;
  std::atomic<uint64_t>* counted = nullptr;
  {
    std::lock_guard lock(g_share_mu);
    if (auto it = g_marks.find(fd); it != g_marks.end()) {
      mark = it->second;
      g_marks.erase(it);
    }
    if (auto it = g_counted.find(fd); it != g_counted.end()) {
      counted = it->second;
      g_counted.erase(it);
    }
  }
  ::close(fd);
  machine::ReleaseDeleteRefusalMark(mark);
  machine::UncountShareRefusal(counted);
}

// Opens a lock description on an existing file and takes the locks of
// (access, share); -1 with *error set on a sharing violation. A file that
// cannot be opened for locking (a folder, a missing file) takes no locks.
int TakeShare(const std::string& host, DWORD access, DWORD share, DWORD* error) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (!TakeShareOn(fd, access, share)) {
    ::close(fd);
    *error = ERROR_SHARING_VIOLATION;
    return -1;
  }
  return fd;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether (access, share) could open the file now; true for a missing file. Deletion
// sharing everything is refused only by a handle that refuses delete sharing: while no
// such handle is open on the machine, the file itself need not be asked.
bool ShareAllows(const std::string& host, DWORD access, DWORD share) {
  if (access == kDeleteAccess && share == kShareAll && !machine::DeleteRefusalPossible()) return true;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return true;
  struct stat st;
  bool allowed = true;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::lock_guard lock(g_share_mu);
    allowed = !Conflicts(fd, access, share);
  }
  ::close(fd);
  return allowed;
}

uintptr_t g_next_handle = 0x40000;

HANDLE NewHandle() {
  uintptr_t h = g_next_handle;
  g_next_handle += 4;
  return reinterpret_cast<HANDLE>(h);
}

bool MaskMatches(const std::u16string& mask, size_t mi, const std::u16string& name, size_t ni) {
  while (mi < mask.size()) {
    if (mask[mi] == u'*') {
      while (mi < mask.size() && mask[mi] == u'*') ++mi;
      if (mi == mask.size()) return true;
      for (size_t k = ni; k <= name.size(); ++k)
        if (MaskMatches(mask, mi, name, k)) return true;
      return false;
    }
    if (ni == name.size()) return false;
    if (mask[mi] != u'?' && mask[mi] != name[ni]) return false;
    ++mi, ++ni;
  }
  return ni == name.size();
}

bool Matches(const std::string& mask_utf8, const std::string& name_utf8) {
  if (mask_utf8 == "*" || mask_utf8 == "*.*") return true;
  const std::u16string mask = machine::cp::Utf8ToUtf16(machine::FoldUtf8(mask_utf8));
  const std::u16string name = machine::cp::Utf8ToUtf16(machine::FoldUtf8(name_utf8));
  const bool has_dot = name.find(u'.') != std::u16string::npos;
  // "x.*" also matches "x"; "x." matches only names without an extension.
  if (mask.size() > 2 && mask.compare(mask.size() - 2, 2, u".*") == 0)
    return MaskMatches(mask, 0, name, 0) || (!has_dot && MaskMatches(mask.substr(0, mask.size() - 2), 0, name, 0));
  if (mask.size() > 1 && mask.back() == u'.') return !has_dot && MaskMatches(mask.substr(0, mask.size() - 1), 0, name, 0);
  return MaskMatches(mask, 0, name, 0);
}

FoundEntry Describe(const fs::path& host, const std::string& name, const std::string& alt) {
  FoundEntry e{name, alt, 0, 0, {}, {}, {}};
  DWORD err = 0;
  e.attributes = AttributesOf(host, &err);
  struct stat st;
  if (::stat(host.c_str(), &st) == 0 || ::lstat(host.c_str(), &st) == 0) {
    if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) e.size = static_cast<uint64_t>(st.st_size);
    e.created = ToFileTime(st.st_ctim);
    e.accessed = ToFileTime(st.st_atim);
    e.written = ToFileTime(st.st_mtim);
  }
  return e;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

HANDLE FindFirst(const std::string& pattern, FoundEntry& first) {
  auto cut = pattern.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FindState state;
  if (!HasWildcard(mask)) {
    machine::HostPath h = ResolveForReading(pattern);
    struct stat st;
    if (!h || ::lstat(h.host.c_str(), &st) != 0) {
      SetLastError(h ? NotFound(h.host) : h.error);
      return INVALID_HANDLE_VALUE;
    }
    const std::string name = h.host.filename().string();
    const std::string alt = machine::IsValidShortName(name) ? "" : machine::ShortNameOf(h.host);
    state.entries.push_back(Describe(h.host, name, alt));
  } else {
    machine::HostPath dir = ResolveForReading(folder.empty() ? machine::CurrentDirectoryUtf8() : folder);
    struct stat st;
    if (!dir || ::stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(dir ? ERROR_PATH_NOT_FOUND : dir.error);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::pair<std::string, std::string>> names = machine::FolderShortNames(dir.host);
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return machine::FoldUtf8(a.first) < machine::FoldUtf8(b.first); });
    const bool drive_root = machine::HostToWindowsUtf8(dir.host).size() == 3;
    if (!drive_root)
      for (const char* dot : {".", ".."})
        if (mask == "*" || mask == "*.*") {
          FoundEntry e = Describe(dir.host, dot, "");
          state.entries.push_back(e);
        }
    for (const auto& [name, shrt] : names)
      if (Matches(mask, name))
        state.entries.push_back(Describe(dir.host / name, name, shrt == name ? "" : shrt));
  }
  if (state.entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  first = state.entries[0];
  state.next = 1;
  std::lock_guard lock(g_handles_mu);
  HANDLE h = NewHandle();
  g_finds.emplace(reinterpret_cast<uintptr_t>(h), std::move(state));
  return h;
}

bool FindNext(HANDLE find, FoundEntry& out) {
  std::lock_guard lock(g_handles_mu);
  auto it = g_finds.find(reinterpret_cast<uintptr_t>(find));
  if (it == g_finds.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (it->second.next >= it->second.entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  out = it->second.entries[it->second.next++];
  return true;
}

template <class Data, class Char, class Conv>
void Fill(const FoundEntry& e, Data* d, Conv conv) {
  std::memset(d, 0, sizeof *d);
  d->dwFileAttributes = e.attributes;
  d->ftCreationTime = e.created;
  d->ftLastAccessTime = e.accessed;
  d->ftLastWriteTime = e.written;
  d->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(e.size);
  auto copy = [](const std::basic_string<Char>& s, Char* out, size_t cap) {
    const size_t n = std::min(s.size(), cap - 1);
    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = 0;
  };
  copy(conv(e.name), d->cFileName, MAX_PATH);
  copy(conv(e.alt), d->cAlternateFileName, 14);
}

template <class Char>
DWORD CopyPath(const std::basic_string<Char>& s, Char* out, DWORD size) {
  if (!out || size <= s.size()) return static_cast<DWORD>(s.size() + 1);
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  return static_cast<DWORD>(s.size());
}

// Short or long form of a Windows path, or of a host path (kept as is: the
// host keeps no short names).
bool PathForm(const std::string& utf8, bool shorten, std::string& out) {
  if (utf8.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (utf8[0] == '/') {
    struct stat st;
    if (::lstat(utf8.c_str(), &st) != 0) {
      SetLastError(NotFound(utf8));
      return false;
    }
    out = utf8;
    return true;
  }
  uint32_t err = 0;
  auto r = shorten ? machine::ShortPathUtf8(Redirect(utf8), &err) : machine::LongPathUtf8(Redirect(utf8), &err);
  if (!r) {
    SetLastError(err);
    return false;
  }
  out = *r;
  return true;
}

bool MayWriteMachine() {
  const machine::Profile p = machine::GetProfile();
  return p.platform_id != 2 || (p.admin_member && (p.elevated || p.major < 6));
}

std::string UserFolderUtf8() { return "C:\\Users\\" + machine::GetProfile().user_name; }

UINT CopyFolder(const std::string& utf8, LPSTR buffer, UINT size) {
  const std::string ansi = Utf8ToAnsi(utf8);
  return CopyPath<char>(ansi, buffer, size);
}

}  // namespace

void SetFileApisToANSI() { g_oem_apis = false; }
void SetFileApisToOEM() { g_oem_apis = true; }
BOOL AreFileApisANSI() { return g_oem_apis ? FALSE : TRUE; }

namespace {
// The attributes of what the path names; a link named last is described itself (its
// reparse-point flag set), as the platform does, and is not followed.
DWORD AttributesOfPath(const std::string& utf8) {
  const machine::HostText h = ResolveForReadingText(utf8, machine::Leaf::kLink);
  if (!h) {
    SetLastError(h.error);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (h.found == 0) {  // its folder was seen and the name is not in it
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD err = 0;
  DWORD a = AttributesOf(h.host, &err);
  if (a == INVALID_FILE_ATTRIBUTES) SetLastError(err);
  return a;
}
}  // namespace

DWORD GetFileAttributesA(LPCSTR file_name) { return AttributesOfPath(AnsiToUtf8(file_name)); }
DWORD GetFileAttributesW(LPCWSTR file_name) { return AttributesOfPath(WideToUtf8(file_name)); }

BOOL SetFileAttributesA(LPCSTR file_name, DWORD attributes) {
  machine::HostPath h = Resolve(AnsiToUtf8(file_name));
  DWORD err = 0;
  if (!h || AttributesOf(h.host, &err) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(h ? err : h.error);
    return FALSE;
  }
  if (Faulted("file.attributes", h.host.native())) return FALSE;
  struct stat st;
  // The mode changed below goes back when the database cannot take the rest.
  std::string changed_mode_of;
  mode_t old_mode = 0;
  if (::lstat(h.host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (mode != (st.st_mode & 07777)) {
      // A file with other names (a hard link, perhaps to a file outside the machine) keeps its
      // mode: this name is given a file of its own first, as the writers do, and that one
      // changes.
      int fd = -1;
      if (st.st_nlink > 1) {
        fd = machine::OpenForWriting(h.host.native(), O_WRONLY, 0);
        if (fd < 0) {
          SetLastError(ErrnoToWin32(errno, true));
          return FALSE;
        }
      }
      const int changed = fd >= 0 ? ::fchmod(fd, mode) : ::chmod(h.host.c_str(), mode);
      const int failure = changed != 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      if (changed != 0) {
        SetLastError(ErrnoToWin32(failure, true));
        return FALSE;
      }
      changed_mode_of = h.host.native();
      old_mode = st.st_mode & 07777;
    }
  }
  // A machine database that cannot take the change (its disk full) fails the call, as a full
  // volume fails it, and the file keeps the mode it had: the caller goes on (a deletion still
  // deletes).
  if (!machine::StoreAttributes(h.host, attributes & kStoredMask)) {
    if (!changed_mode_of.empty()) ::chmod(changed_mode_of.c_str(), old_mode);
    return DatabaseFull();
  }
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR file_name, LPWIN32_FIND_DATAA data) {
  if (!file_name || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  FoundEntry e;
  HANDLE h = FindFirst(AnsiToUtf8(file_name), e);
  if (h != INVALID_HANDLE_VALUE) Fill<WIN32_FIND_DATAA, char>(e, data, Utf8ToAnsi);
  return h;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  FoundEntry e;
  if (!data || !FindNext(find, e)) return FALSE;
  Fill<WIN32_FIND_DATAA, char>(e, data, Utf8ToAnsi);
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW data) {
  if (!file_name || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  FoundEntry e;
  HANDLE h = FindFirst(WideToUtf8(file_name), e);
  if (h != INVALID_HANDLE_VALUE)
    Fill<WIN32_FIND_DATAW, char16_t>(e, data, [](const std::string& s) { return machine::cp::Utf8ToUtf16(s); });
  return h;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  FoundEntry e;
  if (!data || !FindNext(find, e)) return FALSE;
  Fill<WIN32_FIND_DATAW, char16_t>(e, data, [](const std::string& s) { return machine::cp::Utf8ToUtf16(s); });
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  std::lock_guard lock(g_handles_mu);
  if (!g_finds.erase(reinterpret_cast<uintptr_t>(find))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetShortPathNameA(LPCSTR long_path, LPSTR short_path, DWORD size) {
  std::string out;
  if (!long_path || !PathForm(AnsiToUtf8(long_path), true, out)) return 0;
  return CopyPath<char>(Utf8ToAnsi(out), short_path, size);
}

DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size) {
  std::string out;
  if (!long_path || !PathForm(WideToUtf8(long_path), true, out)) return 0;
  return CopyPath<char16_t>(machine::cp::Utf8ToUtf16(out), short_path, size);
}

DWORD GetLongPathNameA(LPCSTR short_path, LPSTR long_path, DWORD size) {
  std::string out;
  if (!short_path || !PathForm(AnsiToUtf8(short_path), false, out)) return 0;
  return CopyPath<char>(Utf8ToAnsi(out), long_path, size);
}

DWORD GetLongPathNameW(LPCWSTR short_path, LPWSTR long_path, DWORD size) {
  std::string out;
  if (!short_path || !PathForm(WideToUtf8(short_path), false, out)) return 0;
  return CopyPath<char16_t>(machine::cp::Utf8ToUtf16(out), long_path, size);
}

UINT GetDriveTypeA(LPCSTR root_path) {
  std::string root = root_path ? std::string(root_path) : machine::CurrentDirectoryUtf8().substr(0, 3);
  if (root.size() < 2 || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0])) ||
      (root.size() > 3) || (root.size() == 3 && root[2] != '\\' && root[2] != '/'))
    return DRIVE_NO_ROOT_DIR;
  const machine::Profile p = machine::GetProfile();
  auto it = p.drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))));
  return it == p.drives.end() ? DRIVE_NO_ROOT_DIR : it->second;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free) {
  const std::string dir = directory ? AnsiToUtf8(directory) : machine::CurrentDirectoryUtf8();
  machine::HostPath h = Resolve(dir);
  struct stat st;
  if (!h || ::stat(h.host.c_str(), &st) != 0) {
    SetLastError(h ? ERROR_PATH_NOT_FOUND : h.error);
    return FALSE;
  }
  struct statvfs vfs;
  if (::statvfs(h.host.c_str(), &vfs) != 0) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  const machine::Profile p = machine::GetProfile();
  const std::string win = machine::HostToWindowsUtf8(h.host);
  const bool cdrom = !win.empty() && p.drives.count(win[0]) && p.drives.at(win[0]) == machine::kDriveCdrom;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // A drive the profile caps reports no more free bytes than its cap.
  const auto capped = !win.empty() ? p.drive_free.find(win[0]) : p.drive_free.end();
  const auto room = [&](uint64_t bytes) {
    return cdrom ? 0 : capped != p.drive_free.end() ? std::min(bytes, capped->second) : bytes;
  };
  if (free_to_caller) free_to_caller->QuadPart = room(static_cast<uint64_t>(vfs.f_bavail) * unit);
  if (total) total->QuadPart = static_cast<uint64_t>(vfs.f_blocks) * unit;
  if (total_free) total_free->QuadPart = room(static_cast<uint64_t>(vfs.f_bfree) * unit);
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector, LPDWORD free_clusters,
                       LPDWORD total_clusters) {
  ULARGE_INTEGER free_to_caller{}, total{};
  if (!GetDiskFreeSpaceExA(root, &free_to_caller, &total, nullptr)) return FALSE;
  constexpr uint64_t kSector = 512, kSectors = 8;
  const auto clusters = [](uint64_t bytes) {
    return static_cast<DWORD>(std::min<uint64_t>(bytes / (kSector * kSectors), 0xFFFFFFFFull));
  };
  if (sectors_per_cluster) *sectors_per_cluster = kSectors;
  if (bytes_per_sector) *bytes_per_sector = kSector;
  if (free_clusters) *free_clusters = clusters(free_to_caller.QuadPart);
  if (total_clusters) *total_clusters = clusters(total.QuadPart);
  return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const std::string temp = UserFolderUtf8() + "\\AppData\\Local\\Temp\\";
  machine::HostPath h = machine::ResolveUtf8(temp);
  std::error_code ec;
  if (h) fs::create_directories(h.host, ec);
  return CopyPath<char>(Utf8ToAnsi(temp), buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return CopyFolder("C:\\Windows", buffer, size); }
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return CopyFolder("C:\\Windows\\System32", buffer, size); }

UINT GetSystemWow64DirectoryA(LPSTR buffer, UINT size) {
  const machine::Profile p = machine::GetProfile();
  if (p.native_arch == machine::kArchX86) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  return CopyFolder("C:\\Windows\\SysWOW64", buffer, size);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  return CopyPath<char>(Utf8ToAnsi(machine::CurrentDirectoryUtf8()), buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !machine::SetCurrentDirectoryUtf8(Redirect(AnsiToUtf8(path)))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  machine::HostPath h = Resolve(AnsiToUtf8(path));
  if (!h) {
    SetLastError(h.error);
    return FALSE;
  }
  if (Faulted("folder.create", h.host.native())) return FALSE;
  // What the machine kept of something gone from this name (a deletion on a full database
  // leaves it) goes before the folder comes: a database that cannot take that fails the call
  // with nothing made.
  struct stat lst;
  if (::lstat(h.host.c_str(), &lst) != 0 && !machine::ForgetAttributes(h.host)) return DatabaseFull();
  machine::FolderEdit edit(h.host.parent_path());
  if (::mkdir(h.host.c_str(), 0777) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno, true));
    return FALSE;
  }
  edit.Added(h.host.filename().string());
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  // A link named here goes itself: it is not followed to what it points at.
  machine::HostPath h = Resolve(AnsiToUtf8(path), machine::Leaf::kLink);
  if (!h) {
    SetLastError(h.error);
    return FALSE;
  }
  struct stat lst, st;
  if (::lstat(h.host.c_str(), &lst) != 0) {
    SetLastError(NotFound(h.host));
    return FALSE;
  }
  if (IsDriveRoot(h.host)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Faulted("folder.remove", h.host.native())) return FALSE;
  machine::FolderEdit edit(h.host.parent_path());
  if (S_ISLNK(lst.st_mode)) {
    // A link to a folder goes as a link; what it points at stays.
    if (::stat(h.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    if (::unlink(h.host.c_str()) != 0) {
      SetLastError(ErrnoToWin32(errno, true));
      return FALSE;
    }
  } else if (!S_ISDIR(lst.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  } else if (::rmdir(h.host.c_str()) != 0) {
    SetLastError(ErrnoToWin32(errno, true));
    return FALSE;
  }
  edit.Removed(h.host.filename().string());
  // The folder went: a row the database cannot drop now goes when the name is made again.
  (void)machine::ForgetAttributes(h.host);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR file_name) {
  const std::string utf8 = AnsiToUtf8(file_name);
  // Most deletions name a file as it is spelled on disk (an undo log's entries do): one look
  // at that path then serves both the resolution and the checks below, and the folder's kept
  // listing is dropped instead of kept current (which costs a look at the folder before and
  // after). Any other path is resolved first.
  // The folder walked from the root stays open for this call: the look at the file and its
  // removal go through it, so nothing met after the walk leads them elsewhere.
  machine::WalkScope walks;
  std::string host = utf8.empty() ? std::string() : machine::SpelledHostPathUtf8(Redirect(utf8));
  const size_t spelled_slash = host.rfind('/');
  const int folder_fd = host.empty() ? -1 : machine::WalkedFolder(host.substr(0, spelled_slash));
  const char* spelled_name = folder_fd >= 0 ? host.c_str() + spelled_slash + 1 : nullptr;
  struct stat lst;
  const bool as_spelled = !host.empty() && (spelled_name ? ::fstatat(folder_fd, spelled_name, &lst, AT_SYMLINK_NOFOLLOW)
                                                         : ::lstat(host.c_str(), &lst)) == 0;
  std::optional<machine::FolderStamp> folder_stamp;
  if (!as_spelled) {
    machine::HostText h = ResolveText(utf8, machine::Leaf::kLink);
    if (!h) {
      SetLastError(h.error);
      return FALSE;
    }
    host = std::move(h.host);
    folder_stamp = h.folder_stamp;
    if (::lstat(host.c_str(), &lst) != 0) {
      SetLastError(NotFound(host));
      return FALSE;
    }
  }
  // Read-only is the host's write permission (the look above tells it).
  if (S_ISDIR(lst.st_mode) || (S_ISREG(lst.st_mode) && !(lst.st_mode & S_IWUSR))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!ShareAllows(host, kDeleteAccess, kShareAll)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (Faulted("file.delete", host)) return FALSE;
  // The folder and name are cut from the text (this runs once per file of a removed tree).
  const size_t slash = host.rfind('/');
  if (as_spelled) {
    if ((spelled_name ? ::unlinkat(folder_fd, spelled_name, 0) : ::unlink(host.c_str())) != 0) {
      SetLastError(ErrnoToWin32(errno, true));
      return FALSE;
    }
    machine::DropFolderListing(host.substr(0, slash));
  } else {
    // The folder's stamp as the resolution just saw it saves another look.
    machine::FolderEdit edit(host.substr(0, slash), folder_stamp);
    if (::unlink(host.c_str()) != 0) {
      SetLastError(ErrnoToWin32(errno, true));
      return FALSE;
    }
    edit.Removed(host.substr(slash + 1));
  }
  // The file went: a row the database cannot drop now goes when the name is made again.
  (void)machine::ForgetAttributes(host);
  return TRUE;
}

namespace {
BOOL MoveByCopy(LPCSTR existing, LPCSTR new_name, const machine::HostPath& a, const machine::HostPath& b,
                LPPROGRESS_ROUTINE progress, LPVOID data, DWORD flags);
}  // namespace

namespace {
// The paths a move for the next start is recorded with, as the machine names them (`target`
// empty for a deletion); false, with the error set, when either cannot be resolved.
bool PendingMovePaths(const std::string& from, LPCSTR new_name, std::string& source, std::string& target) {
  machine::HostPath h = Resolve(from);
  if (!h) {
    SetLastError(h.error);
    return false;
  }
  source = machine::HostToWindowsUtf8(h.host);
  target.clear();
  if (new_name) {
    machine::HostPath t = Resolve(AnsiToUtf8(new_name));
    if (!t) {
      SetLastError(t.error);
      return false;
    }
    target = machine::HostToWindowsUtf8(t.host);
  }
  return true;
}
}  // namespace

BOOL MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags) {
  if (!existing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = Redirect(AnsiToUtf8(existing));
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (!MayWriteMachine()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    std::string source, target;
    if (!PendingMovePaths(from, new_name, source, target)) return FALSE;
    if (!machine::TryAddPendingOperation(source, target)) return DatabaseFull();
    return TRUE;
  }
  if (!new_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  machine::HostPath a = Resolve(from), b = Resolve(AnsiToUtf8(new_name));
  if (!a || !b) {
    SetLastError(!a ? a.error : b.error);
    return FALSE;
  }
  if (IsDriveRoot(a.host) || IsDriveRoot(b.host)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat st, target_st;
  if (::lstat(a.host.c_str(), &st) != 0) {
    SetLastError(NotFound(a.host));
    return FALSE;
  }
  const bool replacing = ::lstat(b.host.c_str(), &target_st) == 0;
  if (replacing && !(flags & MOVEFILE_REPLACE_EXISTING)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // A read-only file is not replaced, as the system refuses to (whoever the process is).
  if (replacing && IsReadOnlyFile(b.host.native())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!ShareAllows(a.host, kDeleteAccess, kShareAll) || !ShareAllows(b.host, kDeleteAccess, kShareAll)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (Faulted("file.move", b.host.native())) return FALSE;
  // The file moved keeps its own attributes and what the machine kept of a file it replaces
  // goes: the table changes before the rename, so that a database that cannot take the change
  // fails the call with nothing moved; a rename that then fails puts the rows back.
  machine::AttributeRows attributes_before;
  if (!machine::CarryAttributes(a.host, b.host, true, &attributes_before)) return DatabaseFull();
  bool cross_device = false;
  {
    machine::FolderEdit from_edit(a.host.parent_path());
    std::optional<machine::FolderEdit> to_edit;
    if (b.host.parent_path() != a.host.parent_path()) to_edit.emplace(b.host.parent_path());
    if (::rename(a.host.c_str(), b.host.c_str()) != 0) {
      const int error = errno;
      // Two file systems under one drive (a folder mounted on its own): a move that may
      // copy does, as it would between two drives.
      cross_device = error == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(st.st_mode);
      // The copy carries the attributes its own way.
      if (!machine::PutBackAttributes(attributes_before)) return DatabaseFull();
      if (!cross_device) {
        SetLastError(ErrnoToWin32(error, false));
        return FALSE;
      }
    } else {
      from_edit.Removed(a.host.filename().string());
      (to_edit ? *to_edit : from_edit).Added(b.host.filename().string());
    }
  }
  if (cross_device) return MoveByCopy(existing, new_name, a, b, nullptr, nullptr, flags);
  return TRUE;
}

namespace {

// Closes a descriptor and removes the unfinished copy unless it was kept.
struct PartialCopy {
  int fd = -1;
  std::string path;
  bool keep = false;
  int folder_fd = -1;  // where the copy was made through its folder: its name there
  std::string name;
  ~PartialCopy() {
    if (fd >= 0) ::close(fd);
    if (keep) return;
    if (folder_fd >= 0 && !name.empty())
      ::unlinkat(folder_fd, name.c_str(), 0);
    else if (!path.empty())
      ::unlink(path.c_str());
  }
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct ShareCloser {
  int fd;
  ~ShareCloser() { CloseShare(fd); }
};

LARGE_INTEGER Large(uint64_t v) {
  LARGE_INTEGER l;
  l.QuadPart = static_cast<LONGLONG>(v);
  return l;
}

// Writes up to `want` bytes of `in` at its current offset to `out`.
ssize_t CopyChunk(int in, int out, size_t want, std::vector<char>& buffer) {
  ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
  if (n >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return n;
  buffer.resize(want);
  n = ::read(in, buffer.data(), want);
  if (n <= 0) return n;
  for (ssize_t done = 0; done < n;) {
    ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
    if (w < 0) return -1;
    done += w;
  }
  return n;
}

DWORD WriteError(int e) { return e == ENOSPC ? ERROR_DISK_FULL : ErrnoToWin32(e, true); }

BOOL CopyWithProgress(const std::string& from, const std::string& to, LPPROGRESS_ROUTINE progress, LPVOID data,
                      LPBOOL cancel, bool fail_if_exists) {
  // The target's folder, walked from the root by its resolution, stays open for this copy:
  // the new file is made through it.
  machine::WalkScope walks;
  const machine::HostText src = ResolveForReadingText(from, machine::Leaf::kFollow, true), dst = ResolveText(to);
  if (!src || !dst) {
    SetLastError(!src ? src.error : dst.error);
    return FALSE;
  }
  // The source is read through the description that holds its share locks. It is opened
  // without waiting, and what is neither file nor folder (a pipe, a device) is refused.
  FdCloser in{::open(src.host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat sst, dst_st;
  if (in.fd < 0 || ::fstat(in.fd, &sst) != 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? NotFound(src.host) : ErrnoToWin32(errno, true));
    return FALSE;
  }
  if (!S_ISREG(sst.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const bool target_exists = dst.found != 0 && ::stat(dst.host.c_str(), &dst_st) == 0;
  if (target_exists) {
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    if (fail_if_exists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(dst_st.st_mode) || IsReadOnlyFile(dst.host) || IsDriveRoot(dst.host)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  DWORD error = 0;
  if (S_ISREG(sst.st_mode) && !TakeShareOn(in.fd, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    error = ERROR_SHARING_VIOLATION;
  ShareCloser dst_lock{target_exists && !error ? TakeShare(dst.host, GENERIC_WRITE | kDeleteAccess, 0, &error) : -1};
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  if (Faulted("file.copy", dst.host)) return FALSE;
  // A new target is written in place; an existing one is written beside it and
  // replaced by a rename only once the copy is complete. Either way the folder
  // gains the target's name at most, and a failed copy leaves nothing behind.
  // The target's folder and name are cut from its text: this runs once per copied file.
  const std::string& dst_text = dst.host;
  const size_t slash = dst_text.rfind('/');
  const std::string dst_name = dst_text.substr(slash + 1);
  const std::string dst_folder = dst_text.substr(0, slash);
  const int folder_fd = machine::WalkedFolder(dst_folder);
  machine::FolderEdit edit(dst_folder, target_exists ? std::nullopt : dst.folder_stamp);
  PartialCopy out;
  // The copy is read-only where the source is, and a program stays a program: the
  // execute bits travel with the file, as a program file runs wherever it is copied.
  const mode_t mode = ((sst.st_mode & S_IWUSR) ? 0644 : 0444) | (sst.st_mode & 0111);
  bool in_place = !target_exists;
  if (in_place) {
    // Made in the folder the resolution walked to, never through a link at its name.
    constexpr int kMake = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    out.fd = folder_fd >= 0 ? ::openat(folder_fd, dst_name.c_str(), kMake, mode) : ::open(dst.host.c_str(), kMake, mode);
    if (out.fd < 0 && errno == EEXIST) {  // it came meanwhile (or is a dangling link)
      if (fail_if_exists) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
      }
      in_place = false;
    } else if (out.fd < 0) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WriteError(errno));
      return FALSE;
    } else {
      out.path = dst_text;
      if (folder_fd >= 0) {
        out.folder_fd = folder_fd;
        out.name = dst_name;
      }
    }
  }
  if (!in_place) {
    std::string tmpl;
    out.fd = machine::MakeFileBeside(dst_text, "tvxcopy", tmpl);
    if (out.fd < 0) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : WriteError(errno));
      return FALSE;
    }
    out.path = tmpl;
  }

  const uint64_t total = static_cast<uint64_t>(sst.st_size);
  bool quiet = progress == nullptr;
  auto report = [&](uint64_t done, DWORD reason) -> bool {
    if (quiet) return true;
    switch (progress(Large(total), Large(done), Large(total), Large(done), 1, reason, nullptr, nullptr, data)) {
      case PROGRESS_CANCEL:
      case PROGRESS_STOP: return false;
      case PROGRESS_QUIET: quiet = true; return true;
      default: return true;
    }
  };
  auto aborted = [] {
    SetLastError(ERROR_REQUEST_ABORTED);
    return FALSE;
  };
  if ((cancel && *cancel) || !report(0, CALLBACK_STREAM_SWITCH)) return aborted();
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> buffer;
  uint64_t done = 0;
  for (;;) {
    if (cancel && *cancel) return aborted();
    const ssize_t n = CopyChunk(in.fd, out.fd, kChunk, buffer);
    if (n < 0) {
      SetLastError(WriteError(errno));
      return FALSE;
    }
    if (n == 0 && done > 0) break;
    done += static_cast<uint64_t>(n);
    if (!report(done, CALLBACK_CHUNK_FINISHED)) return aborted();
    if (n == 0 || done >= total) break;  // what the file held when it was opened is copied
  }
  if (!in_place) machine::UnmarkFileBeside(out.fd);
  // The copy takes the source's last-write time and read-only state.
  const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  ::futimens(out.fd, times);
  if (!in_place || (mode & ~machine::ProcessUmask()) != mode) ::fchmod(out.fd, mode);
  if (::close(out.fd) != 0) {
    out.fd = -1;
    SetLastError(WriteError(errno));
    return FALSE;
  }
  out.fd = -1;
  // The copy takes the source's stored attributes, an overwritten target gives up what it had:
  // the table changes before the copy takes the target's place, so that a database that
  // cannot take the change fails the call with the target as it was (the copy goes).
  machine::AttributeRows attributes_before;
  if (!machine::CarryAttributes(src.host, dst.host, false, &attributes_before)) return DatabaseFull();
  if (!in_place && ::rename(out.path.c_str(), dst_text.c_str()) != 0) {
    SetLastError(ErrnoToWin32(errno, true));
    (void)machine::PutBackAttributes(attributes_before);
    return FALSE;
  }
  out.keep = true;
  // A copy made in place is the file this call made; one renamed over the target as well.
  edit.AddedFile(dst_name);
  return TRUE;
}

// A move between two file systems: the file is copied (an existing target replaced only once
// the copy is whole) and the source removed after; a source that cannot go takes its copy
// with it.
BOOL MoveByCopy(LPCSTR existing, LPCSTR new_name, const machine::HostPath& a, const machine::HostPath& b,
                LPPROGRESS_ROUTINE progress, LPVOID data, DWORD flags) {
  if (!ShareAllows(a.host, kDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (!CopyWithProgress(AnsiToUtf8(existing), AnsiToUtf8(new_name), progress, data, nullptr,
                        !(flags & MOVEFILE_REPLACE_EXISTING)))
    return FALSE;
  {
    machine::FolderEdit from_edit(a.host.parent_path());
    if (::unlink(a.host.c_str()) != 0) {
      const DWORD error = ErrnoToWin32(errno, true);
      machine::FolderEdit to_edit(b.host.parent_path());
      if (::unlink(b.host.c_str()) == 0) to_edit.Removed(b.host.filename().string());
      (void)machine::ForgetAttributes(b.host);  // the copy went; a row left goes with the next made there
      SetLastError(error);
      return FALSE;
    }
    from_edit.Removed(a.host.filename().string());
  }
  (void)machine::ForgetAttributes(a.host);  // the source went; a row left goes with the next made there
  return TRUE;
}

}  // namespace

BOOL CopyFileExA(LPCSTR existing, LPCSTR new_name, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
                 DWORD flags) {
  if (!existing || !new_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CopyWithProgress(AnsiToUtf8(existing), AnsiToUtf8(new_name), progress, data, cancel,
                          (flags & COPY_FILE_FAIL_IF_EXISTS) != 0);
}

BOOL CopyFileA(LPCSTR existing, LPCSTR new_name, BOOL fail_if_exists) {
  return CopyFileExA(existing, new_name, nullptr, nullptr, nullptr, fail_if_exists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

BOOL MoveFileWithProgressA(LPCSTR existing, LPCSTR new_name, LPPROGRESS_ROUTINE progress, LPVOID data,
                           DWORD flags) {
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) || !existing || !new_name) return MoveFileExA(existing, new_name, flags);
  machine::HostPath a = Resolve(AnsiToUtf8(existing)), b = Resolve(AnsiToUtf8(new_name));
  if (!a || !b) {
    SetLastError(!a ? a.error : b.error);
    return FALSE;
  }
  const std::string wa = machine::HostToWindowsUtf8(a.host), wb = machine::HostToWindowsUtf8(b.host);
  if (wa.empty() || wb.empty() || wa[0] == wb[0]) return MoveFileExA(existing, new_name, flags);
  struct stat st;
  if (::lstat(a.host.c_str(), &st) != 0) {
    SetLastError(NotFound(a.host));
    return FALSE;
  }
  if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return FALSE;
  }
  return MoveByCopy(existing, new_name, a, b, progress, data, flags);
}

HANDLE CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flags, HANDLE) {
  const bool write = access & GENERIC_WRITE;
  const std::string utf8 = AnsiToUtf8(file_name);
  machine::HostPath h = !write && creation == OPEN_EXISTING ? ResolveForReading(utf8) : Resolve(utf8);
  if (!h) {
    SetLastError(h.error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  const bool exists = ::stat(h.host.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  int lock_fd = -1;
  if (exists && S_ISDIR(st.st_mode)) {
    oflags |= O_RDONLY | O_DIRECTORY;
  } else {
    if (write && exists && IsReadOnlyFile(h.host)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    oflags |= write ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (creation) {
      case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
      case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
      case OPEN_ALWAYS: oflags |= O_CREAT; break;
      case OPEN_EXISTING: break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    if (exists && creation != CREATE_NEW) {  // the share check comes before any truncation
      DWORD error = 0;
      lock_fd = TakeShare(h.host, access, share_mode, &error);
      if (error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
      }
    }
  }
  if (write && (creation == CREATE_NEW || creation == CREATE_ALWAYS || (creation == OPEN_ALWAYS && !exists)) &&
      Faulted("file.write", h.host.native())) {
    CloseShare(lock_fd);
    return INVALID_HANDLE_VALUE;
  }
  // What the machine kept of a file gone from this name (a deletion on a full database leaves
  // it) goes before a new file comes: a database that cannot take that fails the call with
  // nothing made.
  if (!exists && (oflags & O_CREAT) && !machine::ForgetAttributes(h.host)) {
    CloseShare(lock_fd);
    DatabaseFull();
    return INVALID_HANDLE_VALUE;
  }
  int fd = -1;
  {
    std::optional<machine::FolderEdit> edit;
    if (!exists && (oflags & O_CREAT)) edit.emplace(h.host.parent_path());
    // A writer opens where the name leads, never following a link put there meanwhile, and
    // never writes in place a file that has other names.
    fd = (oflags & (O_WRONLY | O_RDWR | O_CREAT)) ? machine::OpenForWriting(h.host.native(), oflags, 0666)
                                                  : ::open(h.host.c_str(), oflags, 0666);
    if (fd >= 0 && edit) edit->Added(h.host.filename().string());
  }
  if (fd < 0) {
    CloseShare(lock_fd);
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : (errno == ENOENT ? NotFound(h.host) : ErrnoToWin32(errno, true)));
    return INVALID_HANDLE_VALUE;
  }
  if (lock_fd < 0 && !(exists && S_ISDIR(st.st_mode))) {
    DWORD error = 0;
    lock_fd = TakeShare(h.host, access, share_mode, &error);
  }
  std::lock_guard lock(g_handles_mu);
  HANDLE handle = NewHandle();
  g_files.emplace(reinterpret_cast<uintptr_t>(handle), OpenFile{fd, lock_fd, h.host});
  return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD control, LPVOID in, DWORD in_size, LPVOID, DWORD, LPDWORD returned,
                     LPVOID) {
  fs::path host;
  {
    std::lock_guard lock(g_handles_mu);
    auto it = g_files.find(reinterpret_cast<uintptr_t>(device));
    if (it == g_files.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    host = it->second.host;
  }
  if (returned) *returned = 0;
  if (control != FSCTL_SET_COMPRESSION) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (!in || in_size < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  USHORT format = 0;
  std::memcpy(&format, in, 2);
  DWORD err = 0;
  DWORD a = AttributesOf(host, &err);
  if (a == INVALID_FILE_ATTRIBUTES) {
    SetLastError(err);
    return FALSE;
  }
  a &= kStoredMask;
  a = format == COMPRESSION_FORMAT_NONE ? (a & ~FILE_ATTRIBUTE_COMPRESSED) : (a | FILE_ATTRIBUTE_COMPRESSED);
  if (!machine::StoreAttributes(host, a)) return DatabaseFull();
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  std::vector<bool (*)(HANDLE)> closers;
  {
    std::lock_guard lock(g_handles_mu);
    auto it = g_files.find(reinterpret_cast<uintptr_t>(object));
    if (it != g_files.end()) {
      ::close(it->second.fd);
      CloseShare(it->second.lock_fd);
      g_files.erase(it);
      return TRUE;
    }
    closers = g_closers;
  }
  for (auto c : closers)
    if (c(object)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

namespace win32 {
std::string HostPathOf(LPCSTR path, DWORD* error, bool followLastLink) {
  machine::HostPath h = Resolve(AnsiToUtf8(path), followLastLink ? machine::Leaf::kFollow : machine::Leaf::kLink);
  if (!h) {
    if (error) *error = h.error;
    return {};
  }
  return h.host.string();
}

std::string HostPathForReading(LPCSTR path, DWORD* error) {
  machine::HostPath h = ResolveForReading(AnsiToUtf8(path));
  if (!h) {
    if (error) *error = h.error;
    return {};
  }
  return h.host.string();
}

std::string HostPathOfName(LPCSTR path, DWORD* error) {
  DWORD ignored = 0;
  if (!error) error = &ignored;
  if (!path || !*path) {
    *error = ERROR_PATH_NOT_FOUND;
    return {};
  }
  if (path[0] != '/') return HostPathOf(path, error);
  const std::string utf8 = AnsiToUtf8(path);
  for (const char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"') {
      *error = ERROR_INVALID_NAME;
      return {};
    }
  }
  machine::HostText h = ResolveForReadingText(utf8);
  if (h.host.empty()) {
    *error = h.error ? h.error : ERROR_PATH_NOT_FOUND;
    return {};
  }
  return std::move(h.host);
}

BOOL CancelPendingMoveA(LPCSTR existing, LPCSTR new_name) {
  if (!existing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!MayWriteMachine()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The paths resolve as MoveFileExA resolved them when it recorded the move.
  std::string source, target;
  if (!PendingMovePaths(Redirect(AnsiToUtf8(existing)), new_name, source, target)) return FALSE;
  // A machine database that cannot take the change (its disk full) fails the call: the move
  // stays recorded.
  try {
    for (const machine::PendingOperation& op : machine::PendingOperations())
      if (op.source == source && op.target == target && !machine::TryRemovePendingOperation(op.id))
        return DatabaseFull();
  } catch (const machine::DbError&) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return TRUE;
}

bool IsPendingMoveA(LPCSTR existing, LPCSTR new_name) {
  if (!existing) return false;
  std::string source, target;
  if (!PendingMovePaths(Redirect(AnsiToUtf8(existing)), new_name, source, target)) return false;
  try {
    for (const machine::PendingOperation& op : machine::PendingOperations())
      if (op.source == source && op.target == target) return true;
  } catch (const machine::DbError&) {
  }
  return false;
}

void RegisterHandleCloser(bool (*closer)(HANDLE)) {
  std::lock_guard lock(g_handles_mu);
  g_closers.push_back(closer);
}
}  // namespace win32

namespace {
const win32::Builtins kKernel32(
    "kernel32.dll",
    {{"GetFileAttributesA", win32::Proc(&GetFileAttributesA)},
     {"GetFileAttributesW", win32::Proc(&GetFileAttributesW)},
     {"SetFileAttributesA", win32::Proc(&SetFileAttributesA)},
     {"FindFirstFileA", win32::Proc(&FindFirstFileA)},
     {"FindNextFileA", win32::Proc(&FindNextFileA)},
     {"FindFirstFileW", win32::Proc(&FindFirstFileW)},
     {"FindNextFileW", win32::Proc(&FindNextFileW)},
     {"FindClose", win32::Proc(&FindClose)},
     {"GetShortPathNameA", win32::Proc(&GetShortPathNameA)},
     {"GetShortPathNameW", win32::Proc(&GetShortPathNameW)},
     {"GetLongPathNameA", win32::Proc(&GetLongPathNameA)},
     {"GetLongPathNameW", win32::Proc(&GetLongPathNameW)},
     {"GetDriveTypeA", win32::Proc(&GetDriveTypeA)},
     {"GetDiskFreeSpaceExA", win32::Proc(&GetDiskFreeSpaceExA)},
     {"GetDiskFreeSpaceA", win32::Proc(&GetDiskFreeSpaceA)},
     {"GetTempPathA", win32::Proc(&GetTempPathA)},
     {"GetWindowsDirectoryA", win32::Proc(&GetWindowsDirectoryA)},
     {"GetSystemDirectoryA", win32::Proc(&GetSystemDirectoryA)},
     {"GetSystemWow64DirectoryA", win32::Proc(&GetSystemWow64DirectoryA)},
     {"CreateDirectoryA", win32::Proc(&CreateDirectoryA)},
     {"RemoveDirectoryA", win32::Proc(&RemoveDirectoryA)},
     {"DeleteFileA", win32::Proc(&DeleteFileA)},
     {"MoveFileExA", win32::Proc(&MoveFileExA)},
     {"CopyFileA", win32::Proc(&CopyFileA)},
     {"CopyFileExA", win32::Proc(&CopyFileExA)},
     {"MoveFileWithProgressA", win32::Proc(&MoveFileWithProgressA)},
     {"CreateFileA", win32::Proc(&CreateFileA)},
     {"CloseHandle", win32::Proc(&CloseHandle)}});
}  // namespace
