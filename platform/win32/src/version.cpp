#include "win32/version.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "machine/codepage.h"
#include "machine/paths.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/resource.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? b[at] | (b[at + 1] << 8) : 0; }
uint32_t U32(const Bytes& b, size_t at) { return at + 4 <= b.size() ? U16(b, at) | (U16(b, at + 2) << 16) : 0; }

constexpr uint32_t kRtVersion = 16;

// The block's own length bounds every later walk of it (VerQueryValueA knows no other size),
// so it never claims more than the resource holds.
// A block shorter than its resource is cut to its own length, so that what follows it (the
// room for ANSI text) begins where VerQueryValueA looks for it.
Bytes Bounded(Bytes block) {
  if (U16(block, 0) > block.size()) {
    block[0] = static_cast<uint8_t>(block.size());
    block[1] = static_cast<uint8_t>(block.size() >> 8);
  } else if (U16(block, 0) >= 6) {
    block.resize(U16(block, 0));
  }
  return block;
}

// The version resource of a PE image, or nothing.
std::optional<Bytes> VersionResource(const Bytes& f) {
  if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return std::nullopt;
  const size_t pe = U32(f, 0x3C);
  if (pe + 24 > f.size() || std::memcmp(&f[pe], "PE\0\0", 4) != 0) return std::nullopt;
  const size_t coff = pe + 4;
  const uint32_t sections = U16(f, coff + 2);
  const uint32_t opt_size = U16(f, coff + 16);
  const size_t opt = coff + 20;
  const uint32_t magic = U16(f, opt);
  const size_t dirs = opt + (magic == 0x20B ? 112 : 96);
  if (magic != 0x10B && magic != 0x20B) return std::nullopt;
  const uint32_t rsrc_rva = U32(f, dirs + 2 * 8);
  if (!rsrc_rva) return std::nullopt;
  const size_t table = opt + opt_size;
  auto to_offset = [&](uint32_t rva) -> std::optional<size_t> {
    for (uint32_t i = 0; i < sections; ++i) {
      const size_t s = table + i * 40;
      const uint32_t va = U32(f, s + 12), vsize = std::max(U32(f, s + 8), U32(f, s + 16)), raw = U32(f, s + 20);
      if (rva >= va && rva < va + vsize) return raw + (rva - va);
    }
    return std::nullopt;
  };
  auto root = to_offset(rsrc_rva);
  if (!root) return std::nullopt;
  // Three levels: type, name, language. Take RT_VERSION, then the first entry of each level.
  size_t dir = *root;
  for (int level = 0; level < 3; ++level) {
    const uint32_t count = U16(f, dir + 12) + U16(f, dir + 14);
    std::optional<uint32_t> next;
    for (uint32_t i = 0; i < count && i < 4096; ++i) {
      const size_t e = dir + 16 + i * 8;
      if (e + 8 > f.size()) return std::nullopt;
      if (level == 0 && U32(f, e) != kRtVersion) continue;
      next = U32(f, e + 4);
      break;
    }
    if (!next) return std::nullopt;
    const bool subdir = *next & 0x80000000u;
    const size_t at = *root + (*next & 0x7FFFFFFFu);
    if (level < 2) {
      if (!subdir) return std::nullopt;
      dir = at;
      continue;
    }
    if (subdir || at + 16 > f.size()) return std::nullopt;
    auto data = to_offset(U32(f, at));
    const uint32_t size = U32(f, at + 4);
    if (!data || *data + size > f.size() || size < 6) return std::nullopt;
    return Bounded(Bytes(f.begin() + static_cast<std::ptrdiff_t>(*data),
                         f.begin() + static_cast<std::ptrdiff_t>(*data + size)));
  }
  return std::nullopt;
}

// The version resource of one of our libraries (an ELF shared object with a resource
// section), or nothing.
std::optional<Bytes> LibraryVersionResource(const Bytes& f) {
  auto section = win32::FindElfSection(f, win32::kResourceSection);
  if (!section) return std::nullopt;
  auto entries = win32::ParseResourceSection(f.data() + section->offset, section->size);
  if (!entries) return std::nullopt;
  const std::string type = win32::ResourceKey(RT_VERSION);
  for (const win32::LibraryResource& e : *entries)
    if (e.type == type && e.size >= 6) return Bounded(Bytes(e.data, e.data + e.size));
  return std::nullopt;
}

std::optional<Bytes> ReadVersion(LPCSTR file_name) {
  if (!file_name) return std::nullopt;
  DWORD error = 0;
  const std::string host = win32::HostPathForReading(file_name, &error);
  if (host.empty()) {
    SetLastError(error);
    return std::nullopt;
  }
  std::ifstream in(host, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = VersionResource(f);
  if (!v) v = LibraryVersionResource(f);
  if (!v) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return v;
}

size_t Align4(size_t v) { return (v + 3) & ~static_cast<size_t>(3); }

// One node of the block: length, value length, type, key, value, children.
struct Node {
  size_t start, end, value, value_size, children;
  std::u16string key;
  bool text = false;  // the value is UTF-16 text
};

// GetFileVersionInfoA follows the block (at its length rounded up to 4) with this mark and
// then room for the ANSI copies of its text values, twice the block's length: a text value
// at offset v of n bytes (UTF-16) gets its copy at 2v of the room, and needs at most 1.5n
// bytes and a terminating zero, which stays below the next value's 2(v + n).
constexpr uint8_t kAnsiMark[4] = {'F', 'E', '2', 'X'};

size_t AnsiRoomStart(size_t block_size) { return Align4(block_size) + sizeof kAnsiMark; }
size_t WithAnsiRoom(size_t block_size) { return AnsiRoomStart(block_size) + 2 * block_size; }

std::optional<Node> ReadNode(const uint8_t* b, size_t size, size_t at) {
  if (at + 6 > size) return std::nullopt;
  auto u16 = [&](size_t p) { return static_cast<uint32_t>(b[p] | (b[p + 1] << 8)); };
  Node n{at, at + u16(at), 0, u16(at + 2), 0, {}, u16(at + 4) == 1};
  if (n.end > size || n.end < at + 6) return std::nullopt;
  size_t p = at + 6;
  while (p + 2 <= n.end && u16(p) != 0) {
    n.key += static_cast<char16_t>(u16(p));
    p += 2;
  }
  p = Align4(p + 2);
  if (n.text) n.value_size *= 2;  // text values count characters
  n.value = p;
  n.children = Align4(p + n.value_size);
  if (n.value + n.value_size > n.end) return std::nullopt;
  return n;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle) {
  if (handle) *handle = 0;
  auto v = ReadVersion(file_name);
  return v ? static_cast<DWORD>(WithAnsiRoom(v->size())) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD, DWORD length, LPVOID data) {
  auto v = ReadVersion(file_name);
  if (!v || !data) return FALSE;
  const size_t full = WithAnsiRoom(v->size());
  Bytes out(full, 0);
  std::copy(v->begin(), v->end(), out.begin());
  std::copy(std::begin(kAnsiMark), std::end(kAnsiMark), out.begin() + static_cast<std::ptrdiff_t>(Align4(v->size())));
  std::memcpy(data, out.data(), std::min<size_t>(length, full));
  if (length < full) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The node that `path` names (its keys compared without regard to case), or nothing.
std::optional<Node> FindNode(const uint8_t* b, const std::u16string& path) {
  const size_t size = static_cast<size_t>(b[0] | (b[1] << 8));
  auto node = ReadNode(b, size, 0);
  if (!node) return std::nullopt;
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == u'\\') ++pos;
    if (pos >= path.size()) break;
    size_t end = path.find(u'\\', pos);
    if (end == std::u16string::npos) end = path.size();
    const std::string want = machine::FoldUtf8(machine::cp::Utf16ToUtf8(path.substr(pos, end - pos)));
    pos = end;
    std::optional<Node> found;
    for (size_t at = node->children; at + 6 <= node->end;) {
      auto child = ReadNode(b, node->end, at);
      if (!child) break;
      if (machine::FoldUtf8(machine::cp::Utf16ToUtf8(child->key)) == want) {
        found = child;
        break;
      }
      at = Align4(child->end);
    }
    if (!found) return std::nullopt;
    node = found;
  }
  if (node->value_size == 0) return std::nullopt;
  return node;
}

}  // namespace

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, UINT* length) {
  if (!block || !sub_block || !buffer || !length) return FALSE;
  auto* b = static_cast<uint8_t*>(const_cast<void*>(block));
  auto node = FindNode(b, machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(sub_block)));
  if (!node) return FALSE;
  if (!node->text) {
    *buffer = b + node->value;
    *length = static_cast<UINT>(node->value_size);
    return TRUE;
  }
  // Text answers in the ANSI code page, from the room GetFileVersionInfoA leaves after the
  // block; a block without that room has no ANSI text to give.
  const size_t size = static_cast<size_t>(b[0] | (b[1] << 8));
  if (std::memcmp(b + Align4(size), kAnsiMark, sizeof kAnsiMark) != 0) return FALSE;
  std::u16string text;
  for (size_t p = node->value; p + 2 <= node->value + node->value_size; p += 2) {
    const char16_t c = static_cast<char16_t>(b[p] | (b[p + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  const std::string ansi = machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(text));
  if (ansi.size() + 1 > node->value_size / 2 * 3 + 1) return FALSE;  // beyond the room the layout leaves
  uint8_t* copy = b + AnsiRoomStart(size) + 2 * node->value;
  std::memcpy(copy, ansi.c_str(), ansi.size() + 1);
  *buffer = copy;
  *length = static_cast<UINT>(ansi.size() + 1);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, UINT* length) {
  if (!block || !sub_block || !buffer || !length) return FALSE;
  auto* b = static_cast<uint8_t*>(const_cast<void*>(block));
  auto node = FindNode(b, std::u16string(sub_block));
  if (!node) return FALSE;
  *buffer = b + node->value;
  if (!node->text) {
    *length = static_cast<UINT>(node->value_size);
    return TRUE;
  }
  // Text counts characters, up to and with the terminating zero when there is one.
  size_t chars = 0;
  while (chars < node->value_size / 2 && (b[node->value + 2 * chars] | b[node->value + 2 * chars + 1]) != 0) ++chars;
  *length = static_cast<UINT>(chars < node->value_size / 2 ? chars + 1 : chars);
  return TRUE;
}

namespace {
const win32::Builtins kVersion("version.dll", {{"GetFileVersionInfoSizeA", win32::Proc(&GetFileVersionInfoSizeA)},
                                               {"GetFileVersionInfoA", win32::Proc(&GetFileVersionInfoA)},
                                               {"VerQueryValueA", win32::Proc(&VerQueryValueA)},
                                               {"VerQueryValueW", win32::Proc(&VerQueryValueW)}});
}
