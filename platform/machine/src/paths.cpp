#include "machine/paths.h"
#include "machine/waits.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <dirent.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <random>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "machine/codepage.h"
#include "machine/machine.h"

namespace fs = std::filesystem;

namespace machine {

namespace {

constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrInvalidName = 123;

std::mutex g_cwd_mu;  // guards g_cwd
std::string g_cwd = "C:\\";

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

struct Parsed {
  char drive = 0;
  std::vector<std::string> parts;
  uint32_t error = 0;
};

// Every character of every path passes the test: one look in a table.
constexpr std::array<bool, 256> kBadNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (unsigned char c : {'<', '>', ':', '"', '|', '?', '*'}) t[c] = true;
  return t;
}();

bool IsBadNameChar(unsigned char c) { return kBadNameChars[c]; }

// Every path the layer touches passes here, so the parts are cut straight from the
// text: "/" and "\\" both separate, and nothing is copied but the parts themselves.
Parsed Parse(std::string_view in) {
  Parsed r;
  if (!in.empty() && in[0] == '/') {  // a host absolute path, not a path on this machine
    r.error = kErrAccessDenied;
    return r;
  }
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (in.size() >= 4 && sep(in[0]) && sep(in[1]) && in[2] == '?' && sep(in[3])) in.remove_prefix(4);
  if (in.size() >= 2 && sep(in[0]) && sep(in[1])) {  // UNC names have no place on this machine
    r.error = kErrPathNotFound;
    return r;
  }
  std::string relative;  // only a path relative to the current directory is put together
  std::string_view rest;
  if (in.size() >= 2 && in[1] == ':' && std::isalpha(static_cast<unsigned char>(in[0]))) {
    r.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(in[0])));
    rest = in.substr(2);
  } else {
    const std::string cwd = CurrentDirectoryUtf8();
    r.drive = cwd[0];
    if (!in.empty() && sep(in[0])) {
      rest = in;
    } else {
      relative = cwd.substr(2);
      relative += '\\';
      relative += in;
      rest = relative;
    }
  }
  r.parts.reserve(8);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !sep(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (r.parts.empty()) {
        r.error = kErrAccessDenied;
        return r;
      }
      r.parts.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    if (part.empty()) continue;
    for (unsigned char c : part)
      if (IsBadNameChar(c)) {
        r.error = kErrInvalidName;
        return r;
      }
    r.parts.emplace_back(part);
  }
  return r;
}

// ---- folder listings ----
//
// A name that is not in a folder as spelled is looked up without case in a
// listing of the folder kept from an earlier scan. A listing holds the
// folder's identity and change times as seen before the scan; any change of
// the folder's entries moves those times (the kernel gives a change that
// follows a look at the times a time of its own), so a listing whose stamp no
// longer matches is scanned again. Changes the layer itself makes go through
// FolderEdit, which keeps the listing current instead of dropping it.

using Stamp = FolderStamp;

std::optional<Stamp> StampOf(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec,
               st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

struct Listing {
  Stamp stamp;
  std::unordered_map<std::string, std::string> names;  // folded name -> name on disk
  // Folded names that are links, or may be (added by the layer, which may have moved a link
  // there): a resolution looks at these before it answers with them.
  std::unordered_set<std::string> links;
};

constexpr size_t kMaxListings = 4096;
std::mutex g_listings_mu;  // guards g_listings
std::unordered_map<std::string, Listing> g_listings;

enum class Listed { kNone, kAnswered };

// Looks `key` (folded) up in a kept listing of `folder` that is current at `stamp`.
// `link` tells whether the name found is (or may be) a link.
Listed KeptListing(const std::string& folder, const std::string& key, const Stamp& stamp,
                   std::optional<std::string>& name, bool& link) {
  std::lock_guard lock(g_listings_mu);
  auto it = g_listings.find(folder);
  if (it == g_listings.end() || !(it->second.stamp == stamp)) return Listed::kNone;
  auto n = it->second.names.find(key);
  name = n == it->second.names.end() ? std::nullopt : std::optional<std::string>(n->second);
  link = name && it->second.links.count(key);
  return Listed::kAnswered;
}

// Looks `key` (folded) up in the listing of `folder`, scanning it when the kept one is stale.
// `known` is the folder's stamp when the caller has just taken it.
std::optional<std::string> ListedName(const std::string& folder, const std::string& key,
                                      const Stamp* known = nullptr) {
  const std::optional<Stamp> stamp = known ? std::optional<Stamp>(*known) : StampOf(folder);
  if (!stamp) return std::nullopt;
  const std::string& id = folder;
  {
    std::lock_guard lock(g_listings_mu);
    auto it = g_listings.find(id);
    if (it != g_listings.end() && it->second.stamp == *stamp) {
      auto n = it->second.names.find(key);
      if (n == it->second.names.end()) return std::nullopt;
      return n->second;
    }
  }
  Listing l{*stamp, {}, {}};
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    // Links, and what is neither file nor folder, are looked at again when a path names them.
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec || (type != fs::file_type::regular && type != fs::file_type::directory))
      l.links.insert(FoldUtf8(entry));
    l.names.emplace(FoldUtf8(entry), std::move(entry));
  }
  if (ec) return std::nullopt;
  std::optional<std::string> found;
  if (auto n = l.names.find(key); n != l.names.end()) found = n->second;
  std::lock_guard lock(g_listings_mu);
  if (g_listings.size() >= kMaxListings) g_listings.clear();
  g_listings[id] = std::move(l);
  return found;
}

std::optional<std::string> ShortNameMatch(const std::string& folder, const std::string& name, const std::string& key) {
  if (name.find('~') == std::string::npos) return std::nullopt;
  for (const auto& [lng, shrt] : FolderShortNames(folder))
    if (FoldUtf8(shrt) == key) return lng;
  return std::nullopt;
}

// The entry of `folder` that `name` names: exact, then without case, then by short name.
std::optional<std::string> Match(const fs::path& folder, const std::string& name) {
  if (Exists((folder / name).native())) return name;
  const std::string key = FoldUtf8(name);
  if (auto listed = ListedName(folder.native(), key)) return listed;
  return ShortNameMatch(folder.native(), name, key);
}

locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

bool ShortChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::u32string_view(U"$%'-_@~`!(){}^#&").find(c) != std::u32string_view::npos;
}

std::u32string Decode(std::string_view utf8) {
  std::u32string out;
  for (char16_t c : cp::Utf8ToUtf16(utf8)) out.push_back(c);  // surrogates count as two odd characters
  return out;
}

struct Shape {
  std::string base, ext;
};

Shape ShortShape(std::string_view utf8_name) {
  std::u32string n = Decode(utf8_name);
  n.erase(std::remove(n.begin(), n.end(), U' '), n.end());
  while (!n.empty() && n.front() == U'.') n.erase(n.begin());
  size_t dot = n.rfind(U'.');
  std::u32string base = dot == std::u32string::npos ? n : n.substr(0, dot);
  std::u32string ext = dot == std::u32string::npos ? U"" : n.substr(dot + 1);
  auto conv = [](const std::u32string& s, size_t limit) {
    std::string out;
    for (char32_t c : s) {
      if (c == U'.') continue;
      if (out.size() == limit) break;
      if (ShortChar(c))
        out.push_back(static_cast<char>(std::toupper(static_cast<int>(c))));
      else
        out.push_back('_');
    }
    return out;
  };
  Shape s{conv(base, 6), conv(ext, 3)};
  if (s.base.empty()) s.base.assign(1, '_');
  return s;
}

}  // namespace

std::string FoldUtf8(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string r(name);
    for (auto& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return r;
  }
  std::u16string w = cp::Utf8ToUtf16(name);
  for (auto& c : w)
    if (c < 0xD800 || c >= 0xE000) c = static_cast<char16_t>(towlower_l(c, Utf8Locale()));
  return cp::Utf16ToUtf8(w);
}

bool IsValidShortName(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  size_t dot = n.find('.');
  std::string_view base = n.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  for (std::string_view part : {base, ext})
    for (char c : part)
      if (!ShortChar(static_cast<unsigned char>(c))) return false;
  return true;
}

namespace {
// The short names given so far, by folder: a name keeps its short name for the whole run, so
// that an entry appearing beside it later (a second copy unpacked) does not renumber it.
std::mutex g_short_mu;  // guards g_short
std::unordered_map<std::string, std::unordered_map<std::string, std::string>> g_short;
}  // namespace

std::vector<std::pair<std::string, std::string>> FolderShortNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  std::lock_guard short_lock(g_short_mu);
  if (g_short.size() >= kMaxListings && !g_short.count(folder.native())) g_short.clear();
  auto& given = g_short[folder.native()];
  std::vector<std::string> taken;
  for (const auto& n : names)
    if (IsValidShortName(n)) taken.push_back(FoldUtf8(n));
  for (const auto& [lng, shrt] : given) taken.push_back(FoldUtf8(shrt));
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::pair<std::string, int>> counters;  // base|ext -> last number used
  for (const auto& n : names) {
    if (IsValidShortName(n)) {
      out.emplace_back(n, n);
      continue;
    }
    if (auto kept = given.find(n); kept != given.end()) {
      out.emplace_back(n, kept->second);
      continue;
    }
    Shape s = ShortShape(n);
    std::string group = s.base + "|" + s.ext;
    auto it = std::find_if(counters.begin(), counters.end(), [&](auto& c) { return c.first == group; });
    if (it == counters.end()) {
      counters.emplace_back(group, 0);
      it = counters.end() - 1;
    }
    std::string candidate;
    do {
      int k = ++it->second;
      std::string tail(1, '~');
      tail += std::to_string(k);
      candidate = s.base.substr(0, std::min(s.base.size(), 8 - tail.size())) + tail;
      if (!s.ext.empty()) candidate += "." + s.ext;
    } while (std::find(taken.begin(), taken.end(), FoldUtf8(candidate)) != taken.end());
    taken.push_back(FoldUtf8(candidate));
    given.emplace(n, candidate);
    out.emplace_back(n, candidate);
  }
  return out;
}

std::string ShortNameOf(const fs::path& host_file) {
  const std::string name = host_file.filename().string();
  if (IsValidShortName(name)) return name;
  for (const auto& [lng, shrt] : FolderShortNames(host_file.parent_path()))
    if (lng == name) return shrt;
  return name;
}

namespace {
// ---- the machine's boundary ----
//
// Every machine path resolves beneath the machine's root. A link inside the machine that
// stays inside works as a link; one whose target lies outside is refused (access denied)
// wherever a resolution would follow it. A folder is judged once by walking it beneath the
// root (the kernel's own beneath walk, which refuses any escape, with a check of the real
// path for the links it will not take, absolute ones), and then known by its identity: while
// its path still leads to that same folder, the answer stands. A folder has one parent, so
// the identity seen through a link can only be that of the folder judged.

std::string RootText() {
  std::string r = Root().lexically_normal().native();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// The root's real path (links in the root's own host path resolved), or the root as given.
std::string RealRoot(const std::string& root) {
  char buf[PATH_MAX];
  if (::realpath(root.c_str(), buf)) return buf;
  return root;
}

bool Under(const std::string& path, const std::string& root) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/' || root == "/");
}

// The root as this thread last opened it. No answer about a folder is kept: a folder judged
// beneath the root may be moved out and a link put in its place, and only a walk from the
// root sees that.
struct BeneathCache {
  uint64_t generation = ~uint64_t{0};
  std::string root, real_root;
  int root_fd = -1;  // the root opened for walks beneath it; -1 until opened
  int real_root_fd = -1;  // the root's real path opened for writers' opens; -1 until opened
  ~BeneathCache() {
    if (root_fd >= 0) ::close(root_fd);
    if (real_root_fd >= 0) ::close(real_root_fd);
  }
};
thread_local BeneathCache t_beneath;

BeneathCache& Beneath() {
  BeneathCache& c = t_beneath;
  const uint64_t generation = ProfileGeneration();
  if (c.generation != generation) {
    c.generation = generation;
    c.root = RootText();
    c.real_root = RealRoot(c.root);
    if (c.root_fd >= 0) ::close(c.root_fd);
    c.root_fd = -1;
    if (c.real_root_fd >= 0) ::close(c.real_root_fd);
    c.real_root_fd = -1;
  }
  return c;
}

enum class Walk { kBeneath, kOutside, kMissing };

// Walks an existing host folder (or file) beneath the root and keeps what the walk reached open
// (O_PATH, close-on-exec) in `fd`, its look in `st`: one walk answers where the folder is, what
// it is, and gives a descriptor that later opens in it go through without another walk. `fd` is
// -1 unless the answer is kBeneath. Without `st` only a folder is walked to (the kernel
// refuses anything else) and nothing more is looked at.
Walk OpenBeneath(BeneathCache& c, const std::string& host, struct stat* st, int& fd) {
  fd = -1;
  if (!Under(host, c.root)) return Walk::kOutside;
  const int only_folder = st ? 0 : O_DIRECTORY;
  auto looked = [&](int opened) {
    if (opened < 0) return Walk::kMissing;
    if (st && ::fstat(opened, st) != 0) {
      ::close(opened);
      return Walk::kMissing;
    }
    fd = opened;
    return Walk::kBeneath;
  };
  if (host.size() == c.root.size()) return looked(::open(host.c_str(), O_PATH | O_CLOEXEC | only_folder));
  const std::string rel = host.substr(c.root.size() + (c.root == "/" ? 0 : 1));
  if (c.root_fd < 0) c.root_fd = ::open(c.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (c.root_fd < 0) return Walk::kMissing;
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC | only_folder;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int opened = static_cast<int>(::syscall(SYS_openat2, c.root_fd, rel.c_str(), &how, sizeof how));
  const int err = errno;
  if (opened >= 0) return looked(opened);
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) return Walk::kMissing;
  // EXDEV (an absolute link, or one leading above the root) and a kernel without the beneath
  // walk (ENOSYS): the real path decides.
  char buf[PATH_MAX];
  if (!::realpath(host.c_str(), buf)) return Walk::kMissing;
  if (!Under(buf, c.real_root)) return Walk::kOutside;
  return looked(::open(buf, O_PATH | O_CLOEXEC | only_folder));
}

// Walks an existing host folder (or file) beneath the root.
Walk WalkBeneath(BeneathCache& c, const std::string& host, struct stat* st) {
  int fd = -1;
  const Walk w = OpenBeneath(c, host, st, fd);
  if (fd >= 0) ::close(fd);
  return w;
}

// ---- walks held for one step, or for a run of steps ----
//
// While a WalkScope is open on a thread, the folders its resolutions walk stay open, and a
// later resolution of the same folder in the scope is answered from that descriptor (the
// folder the walk reached, its entries looked at again through it) instead of another walk.
// The walk's look at the folder (its stamp) is held with it: a later resolution in the scope
// takes the folder as that walk found it, as it takes the folder itself. A change the layer
// makes in the folder (a FolderEdit, a dropped listing) forgets the held stamp, and the stamp
// a FolderEdit looks at after its change is held in its place.
// A scope held around a run of steps (many files of one folder tree) keeps what the steps'
// own scopes walked, up to kKeptAcrossSteps folders (the oldest go first, at a step's end,
// when no caller holds a descriptor of them); anything that may wait releases them all.
struct HeldFolder {
  int fd = -1;  // O_PATH descriptor
  bool stamped = false;  // `stamp` holds the look of the step `step`
  uint64_t step = 0;
  Stamp stamp;
  uint64_t order = 0;  // when it was last used: the oldest go first
};
struct HeldWalks {
  int depth = 0;
  uint64_t next = 0;
  uint64_t step = 0;  // counts the steps' ends: a look held from an earlier step is stale
  std::vector<int> retired;  // descriptors of held folders found taken away
  std::unordered_map<std::string, HeldFolder> folders;  // by host folder
  // The entry found last: a step asks for its folder several times in a row. Cleared when
  // an entry goes (the map's other entries stay where they are as it grows).
  std::pair<const std::string, HeldFolder>* last = nullptr;
};
thread_local HeldWalks t_held;
// At most held at once: those kept across steps and the few a step walks itself.
constexpr size_t kMostHeld = 192;
// Across the steps of a run: enough for a tree whose files come folder by folder in turn.
constexpr size_t kKeptAcrossSteps = 128;

HeldFolder* Held(const std::string& folder) {
  HeldWalks& held = t_held;
  if (held.depth == 0 || held.folders.empty()) return nullptr;
  if (!held.last || held.last->first != folder) {
    const auto it = held.folders.find(folder);
    if (it == held.folders.end()) return nullptr;
    held.last = &*it;
  }
  held.last->second.order = held.next++;  // used now: the last to go
  return &held.last->second;
}

int HeldFolderFd(const std::string& folder) {
  const HeldFolder* h = Held(folder);
  return h ? h->fd : -1;
}

// Forgets (or, given one, replaces) the stamp held for a folder of this thread's scope.
void HoldStamp(const std::string& folder, const std::optional<Stamp>& stamp) {
  if (HeldFolder* h = Held(folder)) {
    h->stamped = stamp.has_value();
    h->step = t_held.step;
    if (stamp) h->stamp = *stamp;
  }
}

// Keeps a walk's descriptor (and the stamp its look took, if any) for the rest of the scope
// (it is then the scope's to close), or closes it where no scope is open.
void HoldOrClose(const std::string& folder, int fd, const Stamp* stamp = nullptr) {
  if (fd < 0) return;
  if (t_held.depth > 0 && t_held.folders.size() < kMostHeld && HeldFolderFd(folder) < 0) {
    HeldFolder h;
    h.fd = fd;
    h.order = t_held.next++;
    if (stamp) {
      h.stamped = true;
      h.step = t_held.step;
      h.stamp = *stamp;
    }
    t_held.folders.emplace(folder, h);
    return;
  }
  ::close(fd);
}

// Closes every folder held (the scopes stay open: their next resolutions walk from the root).
void ReleaseHeld() {
  for (const auto& [folder, held] : t_held.folders) ::close(held.fd);
  t_held.folders.clear();
  t_held.last = nullptr;
  for (const int fd : t_held.retired) ::close(fd);
  t_held.retired.clear();
}

// At the end of a step: the folders stay held for the next steps, their looks do not (the
// next step looks at each folder it uses once more, through its descriptor: a change another
// process made meanwhile is seen); the oldest beyond `most` are closed.
void TrimHeld(size_t most) {
  ++t_held.step;
  if (t_held.folders.size() <= most) return;
  std::vector<std::pair<uint64_t, std::string>> byAge;
  byAge.reserve(t_held.folders.size());
  for (const auto& [folder, held] : t_held.folders) byAge.emplace_back(held.order, folder);
  std::sort(byAge.begin(), byAge.end());
  for (size_t i = 0; i + most < byAge.size(); ++i) {
    const auto it = t_held.folders.find(byAge[i].second);
    ::close(it->second.fd);
    t_held.folders.erase(it);
    t_held.last = nullptr;
  }
}

Stamp StampFrom(const struct stat& st) {
  return Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec,
               st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

enum class FolderLook { kBeneath, kOutside, kOther };

// Whether an existing folder lies beneath the root, and its stamp (where `stamp` is given),
// from one walk from the root (or, inside a WalkScope, from the descriptor of the scope's walk).
// kOther: no folder there (missing, or not a folder).
FolderLook LookAtFolder(const std::string& folder, Stamp* stamp) {
  struct stat st;
  int fd = -1;
  if (HeldFolder* h = Held(folder)) {
    if (!stamp) return FolderLook::kBeneath;  // held: a folder, as the walk found it
    if (h->stamped && h->step == t_held.step) {
      *stamp = h->stamp;  // and as its look saw it
      return FolderLook::kBeneath;
    }
    if (::fstat(h->fd, &st) != 0 || !S_ISDIR(st.st_mode)) return FolderLook::kOther;
    if (st.st_nlink > 0) {
      *stamp = StampFrom(st);
      h->stamped = true;
      h->step = t_held.step;
      h->stamp = *stamp;
      return FolderLook::kBeneath;
    }
    // The folder held was taken away since (maybe made again at its name): walked again. Its
    // descriptor stays open until the scopes release what they hold (a caller of this step
    // may still have it from WalkedFolder).
    t_held.retired.push_back(h->fd);
    t_held.folders.erase(folder);
    t_held.last = nullptr;
  }
  const Walk w = OpenBeneath(Beneath(), folder, stamp ? &st : nullptr, fd);
  if (w == Walk::kBeneath) {
    if (stamp && !S_ISDIR(st.st_mode)) {
      ::close(fd);
      return FolderLook::kOther;
    }
    if (stamp) *stamp = StampFrom(st);
    HoldOrClose(folder, fd, stamp);
    return FolderLook::kBeneath;
  }
  // Not walked to: a folder that a look following every link finds anyway lies outside.
  if (const std::optional<Stamp> seen = StampOf(folder)) {
    if (stamp) *stamp = *seen;
    return FolderLook::kOutside;
  }
  return FolderLook::kOther;
}

// Whether an existing folder whose identity the caller has just seen (`dev`, `ino`, through
// a look that followed links) lies beneath the root: walked from the root every time.
bool FolderBeneath(const std::string& folder, uint64_t dev, uint64_t ino) {
  BeneathCache& c = Beneath();
  struct stat st;
  if (WalkBeneath(c, folder, &st) != Walk::kBeneath) return false;
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;  // else changed meanwhile
}

// Where an absolute host path leads: every link on the way followed (a missing part ends the
// walk, what follows it is taken as spelled), so the part that exists is given as its real path.
// Empty for a loop of links.
std::string LeadsTo(const std::string& path) {
  std::vector<std::string> parts;
  auto split = [](std::string_view text, std::vector<std::string>& out) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) out.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  };
  split(path, parts);
  std::reverse(parts.begin(), parts.end());  // taken from the back
  std::string cur;  // "" stands for "/"
  bool missing = false;
  int hops = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.back());
    parts.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      const size_t slash = cur.rfind('/');
      cur.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = cur + "/" + part;
    struct stat st;
    if (missing || ::lstat(next.c_str(), &st) != 0) {
      missing = true;
      cur = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > 40) return {};
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
      if (n <= 0) return {};
      std::vector<std::string> more;
      split(std::string_view(target, static_cast<size_t>(n)), more);
      for (auto it = more.rbegin(); it != more.rend(); ++it) parts.push_back(std::move(*it));
      if (target[0] == '/') cur.clear();
      continue;
    }
    cur = std::move(next);
  }
  return cur.empty() ? std::string("/") : cur;
}

// Whether a link's target lies beneath the root. A dangling link is judged by where its
// folders lead, through every link of its target and of theirs.
bool LinkBeneath(const std::string& link) {
  BeneathCache& c = Beneath();
  struct stat st;
  const Walk w = WalkBeneath(c, link, &st);
  if (w != Walk::kMissing) return w == Walk::kBeneath;
  struct stat lst;
  if (::lstat(link.c_str(), &lst) != 0) return true;  // gone meanwhile: nothing to follow
  const std::string to = LeadsTo(link);
  return !to.empty() && Under(to, c.real_root);
}

// Pipes, sockets and devices: an open would wait on them, or read what no file holds.
bool SpecialFile(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

// The answer for an existing leaf where it would be followed (opened): a link leading out is
// refused, and so is anything but a file or folder, also at the end of a link. A leaf named
// as itself (a deletion) may be anything.
uint32_t LeafError(const std::string& host, mode_t mode, bool follow_leaf) {
  if (!follow_leaf) return 0;
  if (S_ISLNK(mode)) {
    if (!LinkBeneath(host)) return kErrAccessDenied;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return 0;
    mode = st.st_mode;
  }
  return SpecialFile(mode) ? kErrAccessDenied : 0;
}

}  // namespace

std::string NameBeside(const std::string& path, std::string_view tag) {
  const size_t slash = path.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  // A part of the name only, so that a name near the longest one a folder takes leaves room
  // for the rest. The cut never splits a character of several bytes.
  size_t keep = std::min<size_t>(path.size() - start, 64);
  while (keep > 0 && keep < path.size() - start && (static_cast<unsigned char>(path[start + keep]) & 0xC0) == 0x80)
    --keep;
  return path.substr(0, start) + "." + path.substr(start, keep) + "." + std::string(tag);
}

namespace {

// The mark a file made beside another carries: its own name, so that once it is renamed over
// the file it was made for it is no longer taken for one.
constexpr const char* kBesideMark = "user.tarvex.beside";

// Whether a name is one MakeFileBeside makes: ".<name>.<tag>-" and six characters of mkostemp.
bool BesideName(std::string_view name) {
  if (name.size() < 10 || name[0] != '.') return false;
  const size_t dash = name.size() - 7;
  if (name[dash] != '-' || name.find('.', 1) >= dash) return false;
  for (size_t i = dash + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::mutex g_swept_mu;  // guards g_swept
std::unordered_set<std::string> g_swept;

// Removes from `folder` the files made beside others that a writer killed on its way left:
// only those carrying their mark (their own name) that no live writer holds (the writer's lock
// goes with its process). A folder is looked at once per process: a file made since is a live
// writer's.
void SweepFolderOnce(const std::string& folder) {
  {
    std::lock_guard lock(g_swept_mu);
    if (g_swept.size() >= 4096) g_swept.clear();
    if (!g_swept.insert(folder).second) return;
  }
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* listing = ::fdopendir(::dup(dir));
  std::vector<std::string> candidates;
  if (listing) {
    while (const dirent* e = ::readdir(listing))
      if (BesideName(e->d_name)) candidates.emplace_back(e->d_name);
    ::closedir(listing);
  }
  bool removed = false;
  for (const std::string& name : candidates) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, now;
    char mark[NAME_MAX + 1] = {};
    const ssize_t n = ::fgetxattr(fd, kBesideMark, mark, sizeof mark - 1);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && n > 0 &&
        std::string_view(mark, static_cast<size_t>(n)) == name && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino && ::unlinkat(dir, name.c_str(), 0) == 0)
      removed = true;
    ::close(fd);
  }
  ::close(dir);
  if (removed) DropFolderListing(folder);
}

}  // namespace

int MakeFileBeside(const std::string& host, std::string_view tag, std::string& made, int extra_flags) {
  made = NameBeside(host, tag) + "-XXXXXX";
  const size_t slash = made.find_last_of('/');
  SweepFolderOnce(slash == std::string::npos ? std::string() : made.substr(0, slash == 0 ? 1 : slash));
  const int fd = ::mkostemp(made.data(), O_CLOEXEC | extra_flags);
  if (fd < 0) return fd;
  // Held while the file is written: a later sweep takes it for a killed writer's only without.
  ::flock(fd, LOCK_EX | LOCK_NB);
  const std::string own = made.substr(slash == std::string::npos ? 0 : slash + 1);
  ::fsetxattr(fd, kBesideMark, own.data(), own.size(), 0);  // where the file system keeps none: no sweep
  return fd;
}

void UnmarkFileBeside(int fd) {
  if (fd >= 0) ::fremovexattr(fd, kBesideMark);
}

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return static_cast<mode_t>(0777);  // unknown: every mode is set explicitly
  }();
  return mask;
}

namespace {

// Opens a real path (no link on its way, as LeadsTo gives it): beneath the machine's real root
// with the kernel refusing any link met, so a link put in meanwhile is not followed either.
int OpenReal(const std::string& real, int flags, mode_t mode) {
  BeneathCache& c = Beneath();
  flags |= O_NOFOLLOW | O_CLOEXEC;
  // A name it may make moves its folder's stamp: a stamp a scope of this thread holds for the
  // folder is looked at again.
  if ((flags & O_CREAT) && t_held.depth > 0) HoldStamp(real.substr(0, real.rfind('/')), std::nullopt);
  if (Under(real, c.real_root) && real.size() > c.real_root.size()) {
    if (c.real_root_fd < 0) c.real_root_fd = ::open(c.real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (c.real_root_fd >= 0) {
      const std::string rel = real.substr(c.real_root.size() + (c.real_root == "/" ? 0 : 1));
      struct open_how how {};
      how.flags = static_cast<uint64_t>(flags);
      how.mode = (flags & O_CREAT) ? mode : 0;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const int fd = static_cast<int>(::syscall(SYS_openat2, c.real_root_fd, rel.c_str(), &how, sizeof how));
      if (fd >= 0 || errno != ENOSYS) {
        if (fd < 0 && (errno == ELOOP || errno == EXDEV)) errno = EACCES;
        return fd;
      }
    }
  }
  const int fd = ::open(real.c_str(), flags, mode);
  if (fd < 0 && errno == ELOOP) errno = EACCES;
  return fd;
}

bool WriteAll(int fd, std::string_view bytes, int& failure) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies what is left to read of `in` to `out`; the first error goes to `failure`.
void CopyBytes(int in, int out, int& failure) {
  std::vector<char> buffer(1 << 16);
  while (!failure) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)), failure);
  }
}

int FileBeside(const std::string& real, std::string& made, int extra_flags) {
  return MakeFileBeside(real, "tvxnew", made, extra_flags);
}

constexpr int kNotNamed = -1;

// Gives a whole file that has no name yet (O_TMPFILE) a name beside `target`, marked and locked
// as MakeFileBeside's files are, and renames it over `target`: 0, an errno, or kNotNamed where
// the file cannot be named (the caller then writes a named file instead).
int NameAndReplace(int fd, const std::string& target) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string base = NameBeside(target, "tvxnew") + "-";
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ::flock(fd, LOCK_EX | LOCK_NB);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = base;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const std::string own = name.substr(name.find_last_of('/') + 1);
    ::fsetxattr(fd, kBesideMark, own.data(), own.size(), 0);
    int linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST) linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0) {
      if (errno == EEXIST) continue;
      return kNotNamed;
    }
    if (::rename(name.c_str(), target.c_str()) != 0) {
      const int failure = errno;
      ::unlink(name.c_str());
      return failure;
    }
    UnmarkFileBeside(fd);
    return 0;
  }
  return kNotNamed;
}

// Writes a new file with `fill` (0 or an errno) and renames it over `target`; 0 or an errno.
// Where the file system makes files without a name, the new file has none while it is
// written, so that a writer killed then leaves nothing beside the target; it is named only for
// the rename. Elsewhere it is made by MakeFileBeside.
int ReplaceWithNewFile(const std::string& target, const std::function<int(int fd)>& fill) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
  SweepFolderOnce(folder);
  const int unnamed = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    int failure = fill(unnamed);
    if (!failure) failure = NameAndReplace(unnamed, target);
    ::close(unnamed);
    if (failure != kNotNamed) return failure;
  }
  std::string made;
  const int fd = FileBeside(target, made, 0);
  if (fd < 0) return errno;
  int failure = fill(fd);
  if (!failure) UnmarkFileBeside(fd);
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(made.c_str(), target.c_str()) != 0) failure = errno;
  if (failure) ::unlink(made.c_str());
  return failure;
}

// A file with more names than this one (a hard link, perhaps to a file outside the machine) is
// not written in place: the name is given a file of its own, holding the old bytes unless the
// open truncates, and that file is opened.
int DetachedOpen(const std::string& real, const struct stat& st, int flags) {
  std::string made;
  const int fd = FileBeside(real, made, flags & O_APPEND);
  if (fd < 0) return -1;
  int failure = 0;
  if (::fchmod(fd, st.st_mode & 07777) != 0) failure = errno;
  if (!failure && !(flags & O_TRUNC)) {
    const int in = OpenReal(real, O_RDONLY, 0);
    if (in < 0) failure = errno;
    if (!failure) CopyBytes(in, fd, failure);
    if (in >= 0) ::close(in);
  }
  if (!failure) UnmarkFileBeside(fd);
  if (!failure && ::rename(made.c_str(), real.c_str()) != 0) failure = errno;
  if (failure) {
    ::close(fd);
    ::unlink(made.c_str());
    errno = failure;
    return -1;
  }
  if (!(flags & O_APPEND)) ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Opens a host path outside the machine for writing. A pipe, socket or device there is
// refused at once (EACCES), as the readers refuse one: the open does not wait for a reader,
// and what it opened is looked at again before it is handed out.
int OpenHostFile(const std::string& host, int flags, mode_t mode) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0 && SpecialFile(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    if (errno == ENXIO || errno == EWOULDBLOCK) errno = EACCES;  // a pipe or device put there meanwhile
    return -1;
  }
  if (::fstat(fd, &st) != 0 || SpecialFile(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

namespace {
// Where a host path beneath the root leads when no link lies on its way: one walk from the root
// that refuses every link (and a path spelled with "." or ".." or doubled slashes) answers it,
// and the look at what the walk reached with it. Empty where the walk cannot tell: the caller
// then follows the path link by link.
std::string LeadsToWithoutLinks(BeneathCache& c, const std::string& host, struct stat& st, bool& exists) {
  if (!Under(host, c.root) || host.size() <= c.root.size() || c.root == "/") return {};
  const std::string rel = host.substr(c.root.size() + 1);
  if (rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string::npos ||
      rel == "." || rel == ".." || rel.starts_with("./") || rel.starts_with("../") ||
      rel.find("/./") != std::string::npos || rel.find("/../") != std::string::npos || rel.ends_with("/.") ||
      rel.ends_with("/.."))
    return {};
  if (c.root_fd < 0) c.root_fd = ::open(c.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (c.root_fd < 0) return {};
  const auto walk = [&](const std::string& path) {
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, c.root_fd, path.c_str(), &how, sizeof how));
  };
  int fd = walk(rel);
  exists = fd >= 0;
  if (fd < 0) {
    if (errno != ENOENT) return {};
    // A missing name: its folder is walked to instead (a folder at the root is there).
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) {
      fd = walk(rel.substr(0, slash));
      if (fd < 0) return {};
      const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
      ::close(fd);
      if (!folder) return {};
    }
    return c.real_root + (c.real_root == "/" ? "" : "/") + rel;
  }
  const bool looked = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!looked) return {};
  return c.real_root + (c.real_root == "/" ? "" : "/") + rel;
}
}  // namespace

namespace {
// WriteDestination, and where its walk looked at what the name leads to, that look (`seen`:
// 1 there, as lstat tells it, and `look` holds it; 0 nothing there; -1 not looked at).
HostText WriteDestinationSeen(const std::string& host, struct stat& look, int& seen) {
  BeneathCache& c = Beneath();
  HostText r;
  seen = -1;
  bool exists = false;
  if (std::string to = LeadsToWithoutLinks(c, host, look, exists); !to.empty()) {
    // The root's own path may lead elsewhere (a link above the machine): the real path is
    // under the real root, as the link by link walk below gives it.
    r.host = std::move(to);
    seen = exists ? 1 : 0;
    if (exists && SpecialFile(look.st_mode)) {
      r.host.clear();
      r.error = kErrAccessDenied;
    }
    return r;
  }
  if (!Under(host, c.root) && !Under(host, c.real_root)) {  // not the machine's: as the caller gave it
    r.host = host;
  } else {
    std::string to = LeadsTo(host);
    if (to.empty() || !Under(to, c.real_root)) {
      r.error = kErrAccessDenied;
      return r;
    }
    r.host = std::move(to);
  }
  // A pipe, socket or device there is no file a writer can make: refused, as the readers
  // refuse one, rather than opened (which would wait) or renamed over.
  struct stat st;
  if (::stat(r.host.c_str(), &st) == 0 && SpecialFile(st.st_mode)) {
    r.host.clear();
    r.error = kErrAccessDenied;
  }
  return r;
}
}  // namespace

HostText WriteDestination(const std::string& host) {
  struct stat look;
  int seen = -1;
  return WriteDestinationSeen(host, look, seen);
}

int OpenForWriting(const std::string& host, int flags, mode_t mode) {
  struct stat st;
  if ((flags & O_CREAT) && (flags & O_EXCL) && ::lstat(host.c_str(), &st) == 0) {  // a link there too
    errno = EEXIST;
    return -1;
  }
  int seen = -1;
  const HostText dest = WriteDestinationSeen(host, st, seen);
  if (!dest) {
    errno = EACCES;
    return -1;
  }
  if (dest.host == host && !Under(host, Beneath().real_root)) return OpenHostFile(host, flags, mode);
  // The walk's own look serves where it took one (no link was on the way, nor at the name).
  if (seen >= 0 ? seen == 1 : ::lstat(dest.host.c_str(), &st) == 0) {
    if (SpecialFile(st.st_mode)) {
      errno = EACCES;
      return -1;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1 && (flags & O_ACCMODE) != O_RDONLY) {
      if ((flags & O_CREAT) && (flags & O_EXCL)) {
        errno = EEXIST;
        return -1;
      }
      return DetachedOpen(dest.host, st, flags);
    }
  }
  return OpenReal(dest.host, flags, mode);
}

int CopyFileContents(const std::string& source, const std::string& host) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return EACCES;
  }
  const HostText dest = WriteDestination(host);
  if (!dest) {
    ::close(in);
    return EACCES;
  }
  struct stat old;
  if (::lstat(dest.host.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
    ::close(in);
    return EACCES;
  }
  const int failure = ReplaceWithNewFile(dest.host, [&](int out) {
    int error = 0;
    if (::lseek(in, 0, SEEK_SET) != 0) error = errno;
    if (!error && ::fchmod(out, st.st_mode & 0777) != 0) error = errno;
    if (!error) CopyBytes(in, out, error);
    return error;
  });
  ::close(in);
  if (!failure) DropFolderListing(dest.host.substr(0, dest.host.rfind('/')));
  return failure;
}

FileUpdateLock::FileUpdateLock(const std::string& host_file) {
  const size_t slash = host_file.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = slash == 0 ? std::string("/") : host_file.substr(0, slash);
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;  // no folder: nothing to change there either
  // Another process holding the lock is waited for through the process's one wait, so a
  // cancelled run does not wait for a holder that never lets go.
  const bool held = machine::WaitUntil([&] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; });
  if (!held) {
    ::close(fd_);
    fd_ = -1;
    gave_up_ = true;
  }
}

FileUpdateLock::~FileUpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}

int ReplaceFileContents(const std::string& host, std::string_view bytes, mode_t most) {
  const HostText dest = WriteDestination(host);
  if (!dest) return EACCES;
  const std::string& target = dest.host;
  struct stat original {};
  const bool exists = ::lstat(target.c_str(), &original) == 0;
  if (exists && !S_ISREG(original.st_mode)) return EACCES;
  // A read-only file is not written, as the system refuses to open it for writing.
  if (exists && !(original.st_mode & S_IWUSR)) return EACCES;
  const int failure = ReplaceWithNewFile(target, [&](int fd) {
    int error = 0;
    if (exists) {
      if (::fchmod(fd, original.st_mode & 07777 & most) != 0) error = errno;
      // The owner is kept where this process may give it; elsewhere the file is the writer's.
      if (!error && ::fchown(fd, original.st_uid, original.st_gid) != 0 && errno != EPERM) error = errno;
    } else if (::fchmod(fd, 0644 & most) != 0) {
      error = errno;
    }
    if (!error) WriteAll(fd, bytes, error);
    if (!error && ::fsync(fd) != 0) error = errno;
    return error;
  });
  if (failure) return failure;
  DropFolderListing(target.substr(0, target.rfind('/')));
  return 0;
}

int WritableDestination(const std::string& host, std::string& destination) {
  destination.clear();
  if (host.empty() || host[0] != '/') return ENOENT;
  const HostText dest = WriteDestination(host);
  if (!dest) return EACCES;
  std::string place = dest.host;
  struct stat st;
  // A host path outside the machine is the caller's own: a link there is followed as well,
  // through every hop, to the file it names or would name.
  if (place == host && ::lstat(place.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    place = LeadsTo(host);
    if (place.empty()) return ELOOP;
  }
  if (::lstat(place.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (!(st.st_mode & S_IWUSR)) return EACCES;
    if (::access(place.c_str(), W_OK) != 0) return errno;
  }
  destination = std::move(place);
  return 0;
}

WholeFileWriter::WholeFileWriter(const std::string& host, std::string_view tag) {
  error_ = WritableDestination(host, destination_);
  if (error_) return;
  fd_ = MakeFileBeside(destination_, tag, made_);
  if (fd_ < 0) {
    error_ = errno ? errno : EACCES;
    made_.clear();
  }
}

WholeFileWriter::~WholeFileWriter() { Discard(); }

void WholeFileWriter::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!made_.empty()) ::unlink(made_.c_str());
  made_.clear();
}

int WholeFileWriter::Commit() {
  if (error_) return error_;
  if (made_.empty() || fd_ < 0) return EBADF;
  int failure = 0;
  struct stat there;
  const bool exists = ::lstat(destination_.c_str(), &there) == 0;
  if (exists && (!S_ISREG(there.st_mode) || !(there.st_mode & S_IWUSR))) failure = EACCES;
  const mode_t mode = exists ? there.st_mode & 07777 : 0666 & ~ProcessUmask();
  // The writers write through the descriptor or open the new file by its name, which leaves
  // it the same file: the descriptor stands for it.
  if (!failure && ::fchmod(fd_, mode) != 0) failure = errno;
  if (!failure && exists && (there.st_uid != ::geteuid() || there.st_gid != ::getegid()) &&
      ::fchown(fd_, there.st_uid, there.st_gid) != 0 && errno != EPERM)
    failure = errno;
  if (!failure) UnmarkFileBeside(fd_);
  if (fd_ >= 0 && ::close(fd_) != 0 && !failure) failure = errno;
  fd_ = -1;
  if (!failure && ::rename(made_.c_str(), destination_.c_str()) != 0) failure = errno;
  if (failure) {
    Discard();
    return failure;
  }
  made_.clear();
  DropFolderListing(destination_.substr(0, destination_.rfind('/')));
  return 0;
}

namespace {
// The drive folder of the letter this thread resolved last: the drives change only with the
// profile, and every path asks for its drive's folder.
struct RecentDrive {
  uint64_t generation = ~uint64_t{0};
  char letter = 0;
  std::string folder;
};
thread_local RecentDrive t_drive;

const std::string& DriveFolderOf(char letter, uint64_t generation) {
  RecentDrive& d = t_drive;
  if (d.generation != generation || d.letter != letter) {
    d.folder = DriveFolderNative(letter);
    d.letter = letter;
    d.generation = generation;
  }
  return d.folder;
}

// The last path this thread resolved in a folder that exists. A caller often asks for one
// path twice in a row (whether a target exists, then the copy onto it): the answer stands
// while the folder's stamp (any change of its entries moves it) and the profile (the
// drives) are what they were, so the second time costs one look at the folder.
struct RecentResolve {
  std::string win_path;
  std::string folder;
  uint64_t generation = 0;
  std::optional<FolderStamp> stamp;  // none: nothing kept
  std::string host;                  // kept as text: a path object costs more to copy
  int found = 0;
  // Whether the answer holds where the leaf is followed: it was looked at for that, or there
  // is no leaf to follow (a look at the name itself, whether a target exists, then serves
  // the copy onto it).
  bool follows = false;
};
thread_local RecentResolve t_recent;

bool IsDrivePath(std::string_view p) {
  return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/') && std::isalpha(static_cast<unsigned char>(p[0]));
}
}  // namespace

HostText ResolveUtf8Text(std::string_view win_path, Leaf leaf_use) {
  const bool follow = leaf_use == Leaf::kFollow;
  // Only absolute paths are kept: a relative one also depends on the current folder.
  const bool keep = IsDrivePath(win_path);
  const uint64_t generation = ProfileGeneration();
  RecentResolve& recent = t_recent;
  if (keep && recent.stamp && (recent.follows || !follow) && recent.generation == generation &&
      recent.win_path == win_path) {
    // A folder a scope holds is looked at through its descriptor (once a step); any other
    // by its path.
    std::optional<Stamp> stamp;
    if (Held(recent.folder)) {
      Stamp held;
      if (LookAtFolder(recent.folder, &held) == FolderLook::kBeneath) stamp = held;
    } else {
      stamp = StampOf(recent.folder);
    }
    if (stamp && *stamp == *recent.stamp) {
      HostText r;
      r.host = recent.host;
      r.found = recent.found;
      r.folder_stamp = stamp;
      return r;
    }
  }
  HostText r;
  Parsed p = Parse(win_path);
  if (p.error) {
    r.error = p.error;
    return r;
  }
  const std::string& drive = DriveFolderOf(p.drive, generation);
  if (drive.empty()) {
    r.error = kErrPathNotFound;
    return r;
  }
  if (p.parts.empty()) {
    r.host = drive;
    return r;
  }
  // Most paths name an entry of a folder that exists as spelled. A kept listing
  // of that folder answers with one look at the folder; without one, a look at
  // the path as spelled serves a name that exists, and a scan the others.
  std::string folder = drive;
  for (size_t i = 0; i + 1 < p.parts.size(); ++i) {
    folder += '/';
    folder += p.parts[i];
  }
  const std::string& leaf = p.parts.back();
  Stamp folder_stamp;
  const FolderLook look = LookAtFolder(folder, &folder_stamp);
  if (look == FolderLook::kOutside) {
    r.error = kErrAccessDenied;
    return r;
  }
  if (look == FolderLook::kBeneath) {
    const std::optional<Stamp> stamp = folder_stamp;
    std::string spelled = folder + "/" + leaf;
    const std::string key = FoldUtf8(leaf);
    std::optional<std::string> m;
    struct stat lst;
    bool looked = false;     // lst holds the leaf's own look
    bool maybe_link = true;  // whether the name found needs a look for a link
    const Listed listed = KeptListing(folder, key, *stamp, m, maybe_link);
    if (listed == Listed::kNone) {
      if (::lstat(spelled.c_str(), &lst) == 0) {
        if (const uint32_t e = LeafError(spelled, lst.st_mode, follow)) {
          r.error = e;
          return r;
        }
        r.host = std::move(spelled);
        r.found = 1;
        r.folder_stamp = stamp;
        return r;
      }
      m = ListedName(folder, key, &*stamp);
      maybe_link = true;
    } else if (m && *m != leaf && ::lstat(spelled.c_str(), &lst) == 0) {
      m = leaf;  // names that differ only in case: the one spelled wins
      looked = true;
    }
    if (!m) {
      m = ShortNameMatch(folder, leaf, key);
      maybe_link = true;
    }
    if (m && *m != leaf) spelled = folder + "/" + *m;
    if (m && (maybe_link || looked)) {
      if (!looked && ::lstat(spelled.c_str(), &lst) != 0) lst.st_mode = 0;
      if (const uint32_t e = LeafError(spelled, lst.st_mode, follow)) {
        r.error = e;
        return r;
      }
    }
    r.host = std::move(spelled);
    r.found = m ? 1 : 0;
    r.folder_stamp = stamp;
    // An answer for the name itself (no leaf followed) is kept too: a follow needs nothing
    // more where no leaf was found, and a later follow of a leaf that is there looks again.
    if (keep) {
      recent.win_path.assign(win_path);
      recent.folder = std::move(folder);
      recent.generation = generation;
      recent.stamp = stamp;
      recent.host = r.host;
      recent.found = r.found;
      recent.follows = follow || !r.found;
    }
    return r;
  }
  fs::path cur = drive;
  bool missing = false;
  size_t matched = 0;
  for (const auto& part : p.parts) {
    if (!missing) {
      if (auto m = Match(cur, part)) {
        cur /= *m;
        ++matched;
        continue;
      }
      missing = true;
    }
    cur /= part;
  }
  // The part of the path that exists must lie beneath the root: a link on the way to a
  // folder yet to be made would put it outside.
  if (matched > 0) {
    std::string existing = cur.native();
    for (size_t i = matched; i < p.parts.size(); ++i) existing.resize(existing.rfind('/'));
    struct stat st;
    if (matched == p.parts.size()) {  // the leaf exists: its folder, then the leaf itself
      if (::lstat(existing.c_str(), &st) == 0)
        if (const uint32_t e = LeafError(existing, st.st_mode, follow)) {
          r.error = e;
          return r;
        }
      if (matched == 1) {
        r.host = cur.native();
        return r;
      }
      existing.resize(existing.rfind('/'));
    }
    if (::stat(existing.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        !FolderBeneath(existing, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
      r.error = kErrAccessDenied;
      return r;
    }
  }
  r.host = cur.native();
  return r;
}

std::string SpelledHostPathUtf8(std::string_view win_path) {
  const Parsed p = Parse(win_path);
  if (p.error) return {};
  std::string host = DriveFolderOf(p.drive, ProfileGeneration());
  if (host.empty()) return {};
  for (size_t i = 0; i + 1 < p.parts.size(); ++i) {
    host += '/';
    host += p.parts[i];
  }
  // Only a path whose folder lies beneath the root is answered as spelled.
  if (p.parts.size() > 1) {
    if (LookAtFolder(host, nullptr) != FolderLook::kBeneath) return {};
  }
  if (!p.parts.empty()) {
    host += '/';
    host += p.parts.back();
  }
  return host;
}

WalkScope::WalkScope() { ++t_held.depth; }

WalkScope::~WalkScope() {
  if (!open_) return;
  open_ = false;
  // A step's scope that ends as planned leaves what it walked to the scope around it.
  if (--t_held.depth > 0) TrimHeld(kKeptAcrossSteps);
  else ReleaseHeld();
}

void WalkScope::End() {
  if (!open_) return;
  open_ = false;
  --t_held.depth;
  ReleaseHeld();
}

void ReleaseWalks() { ReleaseHeld(); }

int WalkedFolder(const std::string& folder) { return HeldFolderFd(folder); }

void DropFolderListing(const std::string& folder) {
  HoldStamp(folder, std::nullopt);
  std::lock_guard lock(g_listings_mu);
  g_listings.erase(folder);
}

HostPath ResolveUtf8(std::string_view win_path, Leaf leaf) {
  HostText t = ResolveUtf8Text(win_path, leaf);
  HostPath r;
  if (!t.host.empty()) r.host = std::move(t.host);
  r.error = t.error;
  r.found = t.found;
  r.folder_stamp = t.folder_stamp;
  return r;
}

HostPath ResolveAnsi(std::string_view win_path, Leaf leaf) { return ResolveUtf8(cp::AnsiToUtf8(win_path), leaf); }

std::string HostToWindowsUtf8(const fs::path& host) {
  const fs::path root = Root();
  fs::path rel = host.lexically_normal().lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return {};
  auto it = rel.begin();
  std::string drive = it->string();
  if (drive.size() != 7 || drive.rfind("drive_", 0) != 0) return {};
  std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive[6]))));
  out += ":";
  bool any = false;
  for (++it; it != rel.end(); ++it) {
    if (it->empty() || *it == ".") continue;
    out.push_back('\\');
    out += it->string();
    any = true;
  }
  if (!any) out += "\\";
  return out;
}

namespace {
// Whether a host name can stand in engine text as it is: ASCII reads the same in every code
// page and in UTF-8; a backslash would be taken for a separator.
bool PlainHostName(std::string_view name) {
  for (unsigned char c : name)
    if (c >= 0x80 || c == '\\') return false;
  return true;
}
}  // namespace

std::string HostPathShortForm(const std::string& host) {
  if (host.empty() || host[0] != '/') return host;
  std::string out, real;
  size_t start = 1;
  while (start <= host.size()) {
    size_t end = host.find('/', start);
    if (end == std::string::npos) end = host.size();
    const std::string part = host.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    real += '/';
    real += part;
    out += '/';
    out += PlainHostName(part) ? part : ShortNameOf(real);
  }
  if (out.empty()) out = "/";
  else if (host.back() == '/') out += '/';
  return out;
}

std::string HostPathFromShortForm(std::string_view text) {
  std::string p(text);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p[0] != '/' || p.find('~') == std::string::npos || Exists(p)) return p;
  std::string cur;
  size_t start = 1;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::string next = cur + "/" + part;
    if (part.find('~') != std::string::npos && !Exists(next)) {
      const std::string key = FoldUtf8(part);
      for (const auto& [lng, shrt] : FolderShortNames(cur.empty() ? std::string("/") : cur))
        if (FoldUtf8(shrt) == key) {
          next = cur + "/" + lng;
          break;
        }
    }
    cur = std::move(next);
  }
  if (cur.empty()) cur = "/";
  else if (p.back() == '/') cur += '/';
  return cur;
}

std::string RealNamesInText(std::string_view text) {
  if (text.find('/') == std::string_view::npos) return std::string(text);
  auto ends_name = [](char c) { return c == '/' || c == '\\' || c == '"' || c == '\'' || c == '\r' || c == '\n'; };
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const bool starts =
        text[i] == '/' && (i == 0 || std::string_view(" \t\r\n\"'(=<[").find(text[i - 1]) != std::string_view::npos);
    if (!starts) {
      out += text[i++];
      continue;
    }
    out += text[i++];
    std::string folder;  // the real host folder reached so far ("" is "/")
    for (;;) {
      size_t end = i;
      while (end < text.size() && !ends_name(text[end])) ++end;
      const std::string name(text.substr(i, end - i));
      if (name.empty()) break;
      i = end;
      std::string real = name;
      if (name.find('~') != std::string::npos) {
        const std::string key = FoldUtf8(name);
        for (const auto& [lng, shrt] : FolderShortNames(folder.empty() ? std::string("/") : folder))
          if (FoldUtf8(shrt) == key) {
            real = lng;
            break;
          }
      }
      bool lossy = false;
      const std::string spelt = real == name ? name : cp::Utf8ToAnsi(real, &lossy);
      out += lossy ? name : spelt;
      folder += "/";
      folder += real;
      struct stat st;
      if (i >= text.size() || !separator(text[i]) || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
      // Below a host folder the separators are the host's: one slash however the text joined
      // the names (a Windows-style backslash put after a folder that ends in a slash).
      while (i < text.size() && separator(text[i])) ++i;
      out += '/';
    }
  }
  return out;
}

std::string CurrentDirectoryUtf8() {
  std::lock_guard lock(g_cwd_mu);
  return g_cwd;
}

bool SetCurrentDirectoryUtf8(std::string_view win_path) {
  HostPath h = ResolveUtf8(win_path);
  std::error_code ec;
  if (!h || !fs::is_directory(h.host, ec)) return false;
  std::string w = HostToWindowsUtf8(h.host);
  if (w.empty()) return false;
  std::lock_guard lock(g_cwd_mu);
  g_cwd = w;
  return true;
}

namespace {
std::optional<std::string> Canonical(std::string_view win_path, uint32_t* error, bool shorten) {
  if (error) *error = 0;
  Parsed p = Parse(win_path);
  fs::path cur = p.error ? fs::path() : DriveFolder(p.drive);
  if (cur.empty()) {
    if (error) *error = p.error ? p.error : kErrPathNotFound;
    return std::nullopt;
  }
  std::string out(1, p.drive);
  out += ":";
  for (size_t i = 0; i < p.parts.size(); ++i) {
    auto m = Match(cur, p.parts[i]);
    if (!m) {
      if (error) *error = i + 1 == p.parts.size() ? kErrFileNotFound : kErrPathNotFound;
      return std::nullopt;
    }
    cur /= *m;
    out.push_back('\\');
    out += shorten ? ShortNameOf(cur) : *m;
  }
  if (p.parts.empty()) out += "\\";
  // Keep a trailing backslash the caller gave.
  if (!p.parts.empty() && !win_path.empty() && (win_path.back() == '\\' || win_path.back() == '/')) out += "\\";
  return out;
}
}  // namespace

std::optional<std::string> ShortPathUtf8(std::string_view win_path, uint32_t* error) {
  return Canonical(win_path, error, true);
}

std::optional<std::string> LongPathUtf8(std::string_view win_path, uint32_t* error) {
  return Canonical(win_path, error, false);
}

namespace {
// The folder's stamp now: through the descriptor a WalkScope holds for it (no walk), else by
// its path.
std::optional<Stamp> StampNow(const std::string& folder) {
  const int fd = HeldFolderFd(folder);
  if (fd < 0) return StampOf(folder);
  struct stat st;
  std::optional<Stamp> now;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) now = StampFrom(st);
  HoldStamp(folder, now);
  return now;
}
}  // namespace

FolderEdit::FolderEdit(std::string folder, const std::optional<FolderStamp>& seen) : folder_(std::move(folder)) {
  const std::optional<Stamp> now = seen ? seen : StampNow(folder_);
  HoldStamp(folder_, std::nullopt);  // the folder is about to change: its next look is fresh
  std::lock_guard lock(g_listings_mu);
  auto it = g_listings.find(folder_);
  current_ = now && it != g_listings.end() && it->second.stamp == *now;
  if (current_) before_ = *now;
}

FolderEdit::~FolderEdit() {
  if (!current_) return;
  const std::optional<Stamp> after = StampNow(folder_);
  std::lock_guard lock(g_listings_mu);
  auto it = g_listings.find(folder_);
  if (it == g_listings.end()) return;
  // Someone else scanned or changed the folder meanwhile, or it is gone: the next look scans it.
  if (!(it->second.stamp == before_) || !after) {
    g_listings.erase(it);
    return;
  }
  // The stamp may not have moved although the folder changed (a file system whose times move
  // in coarse steps, such as tmpfs): the names the caller changed are put in all the same.
  if (*after == before_ && added_.empty() && removed_.empty()) return;
  for (const auto& name : removed_) {
    const std::string key = FoldUtf8(name);
    it->second.names.erase(key);
    it->second.links.erase(key);
  }
  for (size_t i = 0; i < added_.size(); ++i) {
    std::string key = FoldUtf8(added_[i]);
    it->second.names[key] = added_[i];
    // A moved link keeps being one: looked at when asked. A file the caller made is none.
    if (i < added_files_.size() && added_files_[i])
      it->second.links.erase(key);
    else
      it->second.links.insert(std::move(key));
  }
  it->second.stamp = *after;
}

void FolderEdit::Added(const std::string& name) {
  std::erase(removed_, name);
  added_.push_back(name);
  added_files_.push_back(false);
}

void FolderEdit::AddedFile(const std::string& name) {
  std::erase(removed_, name);
  added_.push_back(name);
  added_files_.push_back(true);
}

void FolderEdit::Removed(const std::string& name) {
  for (size_t i = added_.size(); i-- > 0;)
    if (added_[i] == name) {
      added_.erase(added_.begin() + static_cast<std::ptrdiff_t>(i));
      added_files_.erase(added_files_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  removed_.push_back(name);
}

}  // namespace machine
