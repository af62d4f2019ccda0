#include "machine/paths.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <mutex>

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

bool Exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

struct Parsed {
  char drive = 0;
  std::vector<std::string> parts;
  uint32_t error = 0;
};

bool IsBadNameChar(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

Parsed Parse(std::string_view in) {
  Parsed r;
  std::string p(in);
  if (!p.empty() && p[0] == '/') {  // a host absolute path, not a path on this machine
    r.error = kErrAccessDenied;
    return r;
  }
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.rfind("\\\\?\\", 0) == 0) p.erase(0, 4);
  if (p.rfind("\\\\", 0) == 0) {  // UNC names have no place on this machine
    r.error = kErrPathNotFound;
    return r;
  }
  std::string rest;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    r.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    rest = p.substr(2);
  } else {
    std::string cwd = CurrentDirectoryUtf8();
    r.drive = cwd[0];
    rest = (!p.empty() && p[0] == '\\') ? p : cwd.substr(2) + "\\" + p;
  }
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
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
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (part.empty()) continue;
    for (unsigned char c : part)
      if (IsBadNameChar(c)) {
        r.error = kErrInvalidName;
        return r;
      }
    r.parts.push_back(part);
  }
  return r;
}

// The entry of `folder` that `name` names: exact, then without case, then by short name.
std::optional<std::string> Match(const fs::path& folder, const std::string& name) {
  if (Exists(folder / name)) return name;
  std::error_code ec;
  const std::string key = FoldUtf8(name);
  std::optional<std::string> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (FoldUtf8(entry) == key) return entry;
  }
  if (name.find('~') != std::string::npos)
    for (const auto& [lng, shrt] : FolderShortNames(folder))
      if (FoldUtf8(shrt) == key) return lng;
  return std::nullopt;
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
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

std::vector<std::pair<std::string, std::string>> FolderShortNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> taken;
  for (const auto& n : names)
    if (IsValidShortName(n)) taken.push_back(FoldUtf8(n));
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::pair<std::string, int>> counters;  // base|ext -> last number used
  for (const auto& n : names) {
    if (IsValidShortName(n)) {
      out.emplace_back(n, n);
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

HostPath ResolveUtf8(std::string_view win_path) {
  HostPath r;
  Parsed p = Parse(win_path);
  if (p.error) {
    r.error = p.error;
    return r;
  }
  fs::path cur = DriveFolder(p.drive);
  if (cur.empty()) {
    r.error = kErrPathNotFound;
    return r;
  }
  bool missing = false;
  for (const auto& part : p.parts) {
    if (!missing) {
      if (auto m = Match(cur, part)) {
        cur /= *m;
        continue;
      }
      missing = true;
    }
    cur /= part;
  }
  r.host = cur;
  return r;
}

HostPath ResolveAnsi(std::string_view win_path) { return ResolveUtf8(cp::AnsiToUtf8(win_path)); }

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

}  // namespace machine
