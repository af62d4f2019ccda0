// The reader and writer of our type-library file form (documented in com/typelib.h).
#include <set>
#include <sstream>

#include "com/typelib.h"

namespace com {

namespace {

// LoadTypeLib reads one byte past this size, so changing the limit means changing the read there
// as well.
constexpr size_t kMaxFile = 64 * 1024;

// Reads an unsigned decimal or 0x-prefixed hexadecimal number no greater than limit. On failure
// out is left alone; signs and spaces are refused.
bool ParseNumber(std::string_view text, uint64_t limit, uint64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  int base = 10;
  // The prefix needs at least one digit after it: a bare "0x" is read as decimal and fails at the
  // 'x'.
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
    // Checking after every digit keeps v small: the largest limit used here is 0xFFFFFFFF, so the
    // next multiplication by 16 still fits in 64 bits.
    if (v > limit) return false;
  }
  out = v;
  return true;
}

// Used in both directions: ParseType maps name to kind, format_type_library kind to name.
constexpr std::pair<const char*, TYPEKIND> kKinds[] = {
    {"coclass", TKIND_COCLASS}, {"interface", TKIND_INTERFACE}, {"dispinterface", TKIND_DISPATCH}};

// "<kind>,<guid>,<name>,<flags>,<doc>"
std::optional<TypeText> ParseType(std::string_view value) {
  std::string_view field[5];
  for (int i = 0; i < 4; ++i) {
    const size_t comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    field[i] = value.substr(0, comma);
    value.remove_prefix(comma + 1);
  }
  // Only the first four commas separate fields, so the doc may contain commas.
  // "interface,{...},IFoo,0x10,Reads, writes" gives flags 16 and the doc "Reads, writes".
  field[4] = value;
  TypeText t;
  bool known = false;
  for (const auto& [name, kind] : kKinds)
    if (field[0] == name) {
      t.kind = kind;
      known = true;
    }
  uint64_t flags = 0;
  // A GUID in braces has 38 characters: 32 digits, 4 hyphens and 2 braces.
  auto g = field[1].size() == 38 ? parse_guid(field[1]) : std::nullopt;
  if (!known || !g || field[2].empty() || !ParseNumber(field[3], 0xFFFF, flags)) return std::nullopt;
  t.guid = *g;
  t.name = std::string(field[2]);
  t.flags = static_cast<uint16_t>(flags);
  t.doc = std::string(field[4]);
  return t;
}

}  // namespace

// Goes through the text line by line and gives up at the first malformed one, so a caller gets a
// complete library or nothing.
std::optional<TypeLibText> parse_type_library(std::string_view bytes) {
  if (bytes.size() > kMaxFile) return std::nullopt;
  TypeLibText lib;
  std::set<std::string> seen;
  bool first = true;
  size_t pos = 0;
  // With <=, empty input still yields one empty line, which then fails the header test. A final
  // line without a newline ends at bytes.size(), and pos moves past it.
  while (pos <= bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    // Accepts both CRLF and bare LF line ends.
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
    const bool repeats = key == "type" || key == "impl";
    // The key is inserted before the repeat test, so all keys are noted in seen. Unknown keys are
    // otherwise ignored, but one that appears twice still makes the file invalid.
    if (!seen.insert(key).second && !repeats) return std::nullopt;
    uint64_t n = 0;
    if (key == "type") {
      auto type = ParseType(value);
      if (!type) return std::nullopt;
      lib.types.push_back(std::move(*type));
    } else if (key == "impl") {
      // Splits at the last comma: "IFoo,1" gives the name IFoo and flags 1.
      const size_t comma = value.rfind(',');
      // An impl line belongs to the latest type line, which must be a coclass. The name is not
      // looked up here, so it may refer to a type further down.
      if (lib.types.empty() || lib.types.back().kind != TKIND_COCLASS || comma == std::string_view::npos ||
          comma == 0 || !ParseNumber(value.substr(comma + 1), 0xFF, n))
        return std::nullopt;
      lib.types.back().implemented.emplace_back(std::string(value.substr(0, comma)), static_cast<int32_t>(n));
    } else if (key == "libid") {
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
  // Only the header, libid and version are required; other fields keep their defaults from
  // TypeLibText.
  if (first || !seen.count("libid") || !seen.count("version")) return std::nullopt;
  return lib;
}

// Writes the form that parse_type_library reads, with numbers in decimal and optional texts left
// out when empty.
std::string format_type_library(const TypeLibText& lib) {
  std::ostringstream out;
  out << "TVXTYPELIB 1\r\nlibid=" << guid_to_string(lib.libid) << "\r\nversion=" << lib.major << '.' << lib.minor
      << "\r\nlcid=" << lib.lcid << "\r\nsyskind=" << lib.syskind << "\r\n";
  if (!lib.name.empty()) out << "name=" << lib.name << "\r\n";
  if (!lib.doc.empty()) out << "doc=" << lib.doc << "\r\n";
  if (!lib.help_file.empty()) out << "helpfile=" << lib.help_file << "\r\n";
  for (const TypeText& t : lib.types) {
    // Stays in use for a kind that kKinds does not list.
    const char* kind = "interface";
    for (const auto& [name, k] : kKinds)
      if (k == t.kind) kind = name;
    out << "type=" << kind << ',' << guid_to_string(t.guid) << ',' << t.name << ',' << t.flags << ',' << t.doc
        << "\r\n";
    // Follows directly after its type line, since the parser attaches impl lines to the last type
    // read.
    for (const auto& [name, flags] : t.implemented) out << "impl=" << name << ',' << flags << "\r\n";
  }
  return out.str();
}

}  // namespace com
