/*
 * Carries out shell file moves, records change notifications and resolves special folders against
 * the host file system. A move splits the caller's lists, expands wildcards and settles a
 * destination for each entry as Windows text; then it converts to host paths and has MoveEntry
 * move the entries one after another. The first error ends the operation, and entries moved before
 * it stay moved. Notifications go to the machine's action record as text, from which
 * RecordedShellNotifications reads them back.
 */
#include "win32/shellfileop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "machine/stores.h"
#include "win32/crt.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/shell.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotifyAction = "SHChangeNotify";

// The list is a run of zero-terminated strings closed by an empty one: "a\0b\0\0" gives a and b.
// Without the second zero the loop would read past the caller's buffer.
std::vector<std::string> SplitList(LPCSTR list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const char* p = list; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderPart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Uses lstat, so a link is seen as itself and a dangling one still counts as present; IsDir
// follows links.
std::optional<struct stat> StatOf(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Matches the three-character form of a drive root, such as C:\, which MoveEntry refuses to move.
bool IsDriveRoot(const fs::path& host) {
  const std::string win = machine::HostToWindowsUtf8(host);
  return win.size() == 3 && win[1] == ':';
}

// The sources a name stands for: itself, or the entries its wildcards match.
bool Expand(const std::string& source, std::vector<std::string>& out) {
  // The pattern must stand in the last path part; a name with wildcards in its folders alone is
  // passed on unexpanded.
  if (!HasWildcard(BaseName(source))) {
    out.push_back(source);
    return true;
  }
  _finddata_t entry;
  const intptr_t h = _findfirst(source.c_str(), &entry);
  if (h == -1) return false;
  const std::string folder = FolderPart(source);
  do {
    if (std::strcmp(entry.name, ".") != 0 && std::strcmp(entry.name, "..") != 0) out.push_back(folder + entry.name);
  } while (_findnext(h, &entry) == 0);
  _findclose(h);
  return true;
}

// Moves one entry to the exact target; folders onto folders merge.
int MoveEntry(const fs::path& from, const fs::path& to) {
  const auto source = StatOf(from);
  if (!source) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  if (IsDriveRoot(from)) return static_cast<int>(ERROR_ACCESS_DENIED);
  std::error_code ec;
  // Tested before the merge below, which would otherwise move a folder's children onto themselves.
  if (fs::equivalent(from, to, ec)) return DE_SAMEFILE;
  const bool from_dir = S_ISDIR(source->st_mode);
  if (const auto target = StatOf(to)) {
    const bool to_dir = S_ISDIR(target->st_mode);
    if (from_dir != to_dir) return static_cast<int>(ERROR_ALREADY_EXISTS);
    if (to_dir) {
      std::vector<fs::path> children;
      // The children are listed before the first one moves, as renaming them changes the folder
      // being read.
      for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
      if (ec) return static_cast<int>(ERROR_ACCESS_DENIED);
      for (const auto& child : children)
        if (const int r = MoveEntry(child, to / child.filename())) return r;
      // rmdir takes away only an empty folder, so an entry that appeared meanwhile makes this fail
      // instead of being lost.
      if (::rmdir(from.c_str()) != 0) return static_cast<int>(ERROR_ACCESS_DENIED);
      (void)machine::ForgetAttributes(from);  // the folder went; a row left goes with the next made there
      return 0;
    }
  }
  fs::create_directories(to.parent_path(), ec);
  // The stored attributes go with the entry, changed before it moves: a database that cannot
  // take that fails the move with nothing moved; a move that then fails puts them back.
  machine::AttributeRows before;
  if (!machine::CarryAttributes(from.string(), to.string(), true, &before)) return static_cast<int>(ERROR_DISK_FULL);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    // EXDEV means two file systems, where rename cannot work and the content has to be copied;
    // other errors undo the attribute change.
    if (errno != EXDEV) {
      (void)machine::PutBackAttributes(before);
      return static_cast<int>(ERROR_ACCESS_DENIED);
    }
    ec.clear();
    // Across file systems a file is copied beside its target and renamed over it (never
    // written through a link put there); a folder's files come to a new folder.
    if (!from_dir) {
      ec = std::error_code(machine::CopyFileContents(from.string(), to.string()), std::generic_category());
    } else {
      fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
      (void)machine::PutBackAttributes(before);
      return static_cast<int>(ERROR_ACCESS_DENIED);
    }
    fs::remove_all(from, ec);
  }
  return 0;
}

int Move(const SHFILEOPSTRUCTA& op) {
  const std::vector<std::string> given = SplitList(op.pFrom);
  const std::vector<std::string> targets = SplitList(op.pTo);
  if (given.empty() || targets.empty()) return DE_INVALIDFILES;
  // Destinations pair up with sources when the flag is set and both lists have the same length
  // above one; otherwise the first destination serves for all sources.
  const bool multi_dest = (op.fFlags & FOF_MULTIDESTFILES) && targets.size() == given.size() && targets.size() > 1;

  // The whole list is expanded before the first move, so a pattern without a match fails with
  // nothing moved.
  std::vector<std::pair<std::string, std::string>> moves;  // source, its destination text
  for (size_t i = 0; i < given.size(); ++i) {
    std::vector<std::string> sources;
    if (!Expand(given[i], sources)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
    for (const auto& s : sources) moves.emplace_back(s, multi_dest ? targets[i] : targets[0]);
  }
  // Counted after expansion: *.txt with three matches makes the destination a folder, while a
  // single match leaves it free to be a new name.
  const bool into_folder = !multi_dest && moves.size() > 1;
  for (const auto& [source, destination] : moves) {
    const std::string from = win32::CrtHostPath(source.c_str());
    const std::string dest = win32::CrtHostPath(destination.c_str());
    if (from.empty() || !StatOf(from)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
    if (dest.empty()) return static_cast<int>(ERROR_ACCESS_DENIED);
    fs::path to = dest;
    std::error_code ec;
    if (into_folder && !IsDir(to)) fs::create_directories(to, ec);
    // An existing folder takes the entry inside: a.txt moved to D:\x becomes D:\x\a.txt. The
    // equivalence test keeps a folder moved onto itself from being sent into itself, so that
    // MoveEntry can report DE_SAMEFILE.
    if (IsDir(to) && !fs::equivalent(from, to, ec)) to /= fs::path(from).filename();
    if (const int r = MoveEntry(from, to)) return r;
  }
  return 0;
}

// Paths come as ANSI or UTF-16 text and leave as UTF-8; other item kinds and null items give an
// empty string.
std::string ItemText(UINT flags, LPCVOID item) {
  if (!item) return {};
  switch (flags & SHCNF_TYPE) {
    case SHCNF_PATHA: return machine::cp::AnsiToUtf8(static_cast<const char*>(item));
    case SHCNF_PATHW: {
      const auto* w = static_cast<const char16_t*>(item);
      size_t n = 0;
      while (w[n]) ++n;
      return machine::cp::Utf16ToUtf8(std::u16string_view(w, n));
    }
    default: return {};
  }
}

}  // namespace

// The result is the return value itself, zero for success; operations other than FO_MOVE are
// refused.
int SHFileOperationA(LPSHFILEOPSTRUCTA operation) {
  if (!operation) return static_cast<int>(ERROR_INVALID_PARAMETER);
  operation->fAnyOperationsAborted = FALSE;
  if (operation->wFunc != FO_MOVE) return static_cast<int>(ERROR_INVALID_FUNCTION);
  return Move(*operation);
}

void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(event));
  // Event 8 with one path is stored as 0x00000008|path|, so both separators are present even when
  // an item is empty.
  machine::RecordAction(kNotifyAction, std::string(code) + "|" + ItemText(flags, item1) + "|" + ItemText(flags, item2));
}

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
  if (!path) return FALSE;
  const std::string win = win32::SpecialFolderUtf8(csidl);
  if (win.empty()) return FALSE;
  const machine::HostPath h = machine::ResolveUtf8(win);
  if (!h) return FALSE;
  std::error_code ec;
  if (!fs::is_directory(h.host, ec)) {
    // create_directories gives false when it created nothing, so it is called only once the folder
    // is known to be absent.
    if (!create || !fs::create_directories(h.host, ec)) return FALSE;
  }
  const std::string ansi = machine::cp::Utf8ToAnsi(win);
  // The caller's buffer is taken to hold MAX_PATH bytes, so 259 bytes of text plus the terminator
  // is the longest that fits.
  if (ansi.size() >= MAX_PATH) return FALSE;
  std::memcpy(path, ansi.c_str(), ansi.size() + 1);
  return TRUE;
}

namespace win32 {
std::vector<std::string> RecordedShellNotifications() {
  std::vector<std::string> out;
  for (const auto& [kind, detail] : machine::RecordedActions())
    if (kind == kNotifyAction) out.push_back(detail);
  return out;
}
}  // namespace win32

namespace {
const win32::Builtins kShell32FileOps("shell32.dll",
                                      {{"SHFileOperationA", win32::Proc(&SHFileOperationA)},
                                       {"SHChangeNotify", win32::Proc(&SHChangeNotify)},
                                       {"SHGetSpecialFolderPathA", win32::Proc(&SHGetSpecialFolderPathA)}});
}  // namespace
