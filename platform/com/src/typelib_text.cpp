// The reader and writer of our type-library file form (documented in com/typelib.h).
#include <set>
#include <sstream>

#include "com/typelib.h"

namespace com {

namespace {

constexpr size_t kMaxFile = 64 * 1024;

bool ParseNumber(std::string_view text, uint64_t limit, uint64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > limit) return false;
  }
  out = v;
  return true;
}

}  // namespace

std::optional<TypeLibText> parse_type_library(std::string_view bytes) {
  if (bytes.size() > kMaxFile) return std::nullopt;
  TypeLibText lib;
  std::set<std::string> seen;
  bool first = true;
  size_t pos = 0;
  while (pos <= bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != "TVXTYPELIB 1") return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty() || line.front() == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string key(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (!seen.insert(key).second) return std::nullopt;
    uint64_t n = 0;
    if (key == "libid") {
      if (value.size() != 38 || value.front() != '{' || value.back() != '}') return std::nullopt;
      auto g = parse_guid(value);
      if (!g) return std::nullopt;
      lib.libid = *g;
    } else if (key == "version") {
      const size_t dot = value.find('.');
      uint64_t major = 0, minor = 0;
      if (dot == std::string_view::npos || !ParseNumber(value.substr(0, dot), 0xFFFF, major) ||
          !ParseNumber(value.substr(dot + 1), 0xFFFF, minor) || value.substr(0, 2) == "0x" ||
          value.substr(dot + 1, 2) == "0x")
        return std::nullopt;
      lib.major = static_cast<uint16_t>(major);
      lib.minor = static_cast<uint16_t>(minor);
    } else if (key == "lcid") {
      if (!ParseNumber(value, 0xFFFFFFFF, n)) return std::nullopt;
      lib.lcid = static_cast<uint32_t>(n);
    } else if (key == "syskind") {
      if (!ParseNumber(value, SYS_WIN64, n)) return std::nullopt;
      lib.syskind = static_cast<uint32_t>(n);
    } else if (key == "name") {
      lib.name = std::string(value);
    } else if (key == "doc") {
      lib.doc = std::string(value);
    } else if (key == "helpfile") {
      lib.help_file = std::string(value);
    }
  }
  if (first || !seen.count("libid") || !seen.count("version")) return std::nullopt;
  return lib;
}

std::string format_type_library(const TypeLibText& lib) {
  std::ostringstream out;
  out << "TVXTYPELIB 1\r\nlibid=" << guid_to_string(lib.libid) << "\r\nversion=" << lib.major << '.' << lib.minor
      << "\r\nlcid=" << lib.lcid << "\r\nsyskind=" << lib.syskind << "\r\n";
  if (!lib.name.empty()) out << "name=" << lib.name << "\r\n";
  if (!lib.doc.empty()) out << "doc=" << lib.doc << "\r\n";
  if (!lib.help_file.empty()) out << "helpfile=" << lib.help_file << "\r\n";
  return out.str();
}

}  // namespace com
