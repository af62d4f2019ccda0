/*
 * Finds named resources by type and name, either in a table the program fills through
 * RegisterDataResource or in a section embedded in a loaded ELF library. FindResourceA picks the
 * table and returns a pointer to its entry; LoadResource, SizeofResource and LockResource merely
 * read that entry, and LoadBitmapA builds on all four. ResourceKey turns names and types into the
 * text form that lookups compare. FormatResourceSection lays out the bytes that
 * ParseResourceSection reads back, and FindElfSection locates them in a library's file. The tables
 * are shared under one mutex, and entries are handed out by address, so they must never move or be
 * removed.
 */
#include "win32/resource.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "win32/error.h"
#include "win32/gdi.h"
#include "win32/module.h"

struct HRSRC__ {
  std::string name;  // upper-cased text, or "#<id>" for an integer name
  std::string type;
  // Not owned: it points at registered data or into a library's mapping, which must outlive the
  // entry.
  const void* data;
  size_t size;
};

namespace {

std::mutex g_mu;  // guards Table() and LibraryTables()

// Built on first call, so a registration made during static initialisation already finds a
// constructed table.
std::deque<HRSRC__>& Table() {
  static std::deque<HRSRC__> table;  // a deque: entries keep their address
  return table;
}

// The resources of loaded libraries, read once per module handle. The libraries stay mapped
// (they are never unloaded while the process runs: see tvx_stays_mapped), so the entries'
// data pointers into the mapped section stay valid.
std::map<void*, std::deque<HRSRC__>>& LibraryTables() {
  static std::map<void*, std::deque<HRSRC__>> tables;
  return tables;
}

// Little-endian whatever the host's order and alignment: bytes 10 01 00 00 (hex) give 0x110.
uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr char kMagic[8] = {'T', 'V', 'X', 'R', 'S', 'R', 'C', '1'};
// The header is the 8-byte magic, a 32-bit entry count at offset 8 and four zero bytes. Each entry
// is four 32-bit numbers: type offset, name offset, data offset and data length, with offsets
// counted from the start of the section.
constexpr size_t kHead = 16, kEntry = 16;

// Read in blocks: a library is megabytes in the sanitized build, where a read character by
// character through stream iterators (not inlined there) was a fifth of the tests' time.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  constexpr size_t kBlock = size_t{1} << 16;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kBlock);
    in.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(kBlock));
    const size_t got = static_cast<size_t>(in.gcount());
    bytes.resize(at + got);
    // A short block means the end. A file of exactly 65536 bytes takes a second read, which gets 0
    // bytes and ends the loop.
    if (got < kBlock) break;
  }
  return bytes;
}

// The loader's entry of a library handle (a handle of the dynamic loader is its entry), or
// null for anything else.
const link_map* LoadedLibrary(void* handle) {
  // The handle is only compared with the entries of the loader's list, never dereferenced, so an
  // arbitrary value is answered with null. The walk starts from the program's own entry, rewound
  // to the head of the list.
  link_map* map = nullptr;
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (!self || dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  while (map && map->l_prev) map = map->l_prev;
  for (; map; map = map->l_next)
    if (static_cast<void*>(map) == handle) return map;
  return nullptr;
}

// Caller holds g_mu. The resources of a loaded library, pointing into its mapped section.
std::deque<HRSRC__>* LibraryTable(void* handle) {
  auto found = LibraryTables().find(handle);
  if (found != LibraryTables().end()) return &found->second;
  const link_map* map = LoadedLibrary(handle);
  // The main program's entry has an empty name, so there is no path to read.
  if (!map || !map->l_name || !*map->l_name) return nullptr;
  // The table is stored before the file is read, so a library without usable resources keeps an
  // empty one and isn't read again. An unknown handle returned above leaves nothing behind and is
  // looked up afresh each time.
  std::deque<HRSRC__>& table = LibraryTables()[handle];
  auto file = ReadWholeFile(map->l_name);
  if (!file) return &table;
  auto section = win32::FindElfSection(*file, win32::kResourceSection);
  // Address 0 marks a section that isn't loaded into memory, so there would be no mapping to point
  // into.
  if (!section || section->address == 0) return &table;
  const auto* mapped = reinterpret_cast<const uint8_t*>(map->l_addr + section->address);
  // The mapped bytes are the file's bytes: parse the file's copy, point into the mapping.
  const uint8_t* in_file = file->data() + section->offset;
  auto entries = win32::ParseResourceSection(in_file, section->size);
  if (!entries) return &table;
  // Each pointer is rebased by its offset in the section, because the file's copy is freed on
  // return.
  for (const win32::LibraryResource& e : *entries)
    table.push_back(HRSRC__{e.name, e.type, mapped + (e.data - in_file), e.size});
  return &table;
}

}  // namespace

// The entry stays usable after the lock is released since a deque doesn't move elements when it
// grows at the end. With duplicates the earliest entry wins.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string n = win32::ResourceKey(name), t = win32::ResourceKey(type);
  std::lock_guard lock(g_mu);
  std::deque<HRSRC__>* table = &Table();
  if (module && module != GetModuleHandleA(nullptr)) {
    table = LibraryTable(module);
    if (!table) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return nullptr;
    }
  }
  bool typeFound = false;
  for (HRSRC__& entry : *table) {
    if (entry.type != t) continue;
    // Remembered so that a failure can tell a missing name from a missing type.
    typeFound = true;
    if (entry.name == n) return &entry;
  }
  SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) SetLastError(ERROR_INVALID_HANDLE);
  // Nothing is loaded or allocated: the handle is the entry itself, which LockResource casts back.
  return static_cast<HGLOBAL>(resource);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(resource->size);
}

LPVOID LockResource(HGLOBAL data) {
  return data ? const_cast<void*>(static_cast<HRSRC__*>(data)->data) : nullptr;
}

HBITMAP__* LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  HRSRC found = FindResourceA(instance, name, RT_BITMAP);
  if (!found) return nullptr;
  const auto* dib = static_cast<const uint8_t*>(LockResource(LoadResource(instance, found)));
  const size_t size = SizeofResource(instance, found);
  BITMAPINFOHEADER header{};
  if (size < sizeof header) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::memcpy(&header, dib, sizeof header);
  // Up to 8 bits per pixel there is a colour table, and a used count of 0 means a full one: 8 bits
  // give 256 colours, so head is 40 + 256 * 4 = 1064 bytes.
  const size_t colours = header.biBitCount <= 8 ? (header.biClrUsed ? header.biClrUsed : size_t{1} << header.biBitCount) : 0;
  const size_t head = header.biSize + colours * sizeof(RGBQUAD);
  // Negative height means rows stored top down. It is widened before negation because the lowest
  // 32-bit value has no positive counterpart.
  const int64_t rows = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes.
  const int64_t stride = ((int64_t{header.biWidth} * header.biBitCount + 31) / 32) * 4;
  // head > size must come before the subtraction, which is unsigned and would wrap.
  if (header.biSize != sizeof header || header.biWidth <= 0 || head > size ||
      static_cast<int64_t>(size - head) < stride * rows) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The header and table are copied to an aligned block for the GDI to read.
  std::vector<uint32_t> info((head + 3) / 4);
  std::memcpy(info.data(), dib, head);
  const auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  // Anything but the full row count is a failure, and the bitmap must be deleted here as no caller
  // will get its handle.
  if (SetDIBits(nullptr, bitmap, 0, static_cast<UINT>(rows), dib + head, bi, DIB_RGB_COLORS) != rows) {
    DeleteObject(bitmap);
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return bitmap;
}

namespace win32 {

std::string ResourceKey(LPCSTR text) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(text);
  // Pointers below 0x10000 are integer names, so MAKEINTRESOURCEA(10) and the text "#10" both
  // become "#10". Such a value must never be read as a string.
  if (value < 0x10000) return "#" + std::to_string(value);
  std::string key(text);
  if (key.size() > 1 && key[0] == '#') return key;  // "#10" names the integer 10
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Keeps the data pointer without copying, so the bytes must stay in place as long as lookups can
// happen.
void RegisterDataResource(LPCSTR name, LPCSTR type, const void* data, size_t size) {
  std::lock_guard lock(g_mu);
  Table().push_back(HRSRC__{ResourceKey(name), ResourceKey(type), data, size});
}

// One bad entry rejects the whole section. The results point into data, which the caller must keep
// alive while using them.
std::optional<std::vector<LibraryResource>> ParseResourceSection(const uint8_t* data, size_t size) {
  if (!data || size < kHead || std::memcmp(data, kMagic, sizeof kMagic) != 0) return std::nullopt;
  const uint32_t count = Get32(data + 8);
  // Dividing avoids an overflowing product: a 48-byte section has room for (48 - 16) / 16 = 2
  // entries.
  if (count > (size - kHead) / kEntry) return std::nullopt;
  auto key = [&](uint32_t at) -> std::optional<std::string> {
    if (at >= size) return std::nullopt;
    const void* end = std::memchr(data + at, 0, size - at);
    if (!end) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data + at), static_cast<const uint8_t*>(end) - (data + at));
  };
  std::vector<LibraryResource> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = data + kHead + size_t{i} * kEntry;
    auto type = key(Get32(e)), name = key(Get32(e + 4));
    const uint64_t at = Get32(e + 8), length = Get32(e + 12);
    if (!type || !name || type->empty() || name->empty() || at > size || length > size - at) return std::nullopt;
    out.push_back(LibraryResource{*type, *name, data + at, static_cast<size_t>(length)});
  }
  return out;
}

std::vector<uint8_t> FormatResourceSection(const std::vector<LibraryResource>& entries) {
  // The entry slots are reserved first and filled in as the strings and data are appended behind
  // them. One entry with type "#10" and name "A" puts the type at 32, the name at 36 and, after
  // padding from 38, the data at 40.
  std::vector<uint8_t> out(kHead + entries.size() * kEntry, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  Put32(out, 8, static_cast<uint32_t>(entries.size()));
  auto append = [&](const void* bytes, size_t n) {
    const size_t at = out.size();
    out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    return static_cast<uint32_t>(at);
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const LibraryResource& e = entries[i];
    const size_t slot = kHead + i * kEntry;
    Put32(out, slot, append(e.type.c_str(), e.type.size() + 1));
    Put32(out, slot + 4, append(e.name.c_str(), e.name.size() + 1));
    out.resize((out.size() + 7) & ~size_t{7}, 0);  // data on 8-byte boundaries
    Put32(out, slot + 8, append(e.data, e.size));
    Put32(out, slot + 12, static_cast<uint32_t>(e.size));
  }
  return out;
}

std::optional<ElfSection> FindElfSection(const std::vector<uint8_t>& file, const std::string& name) {
  Elf64_Ehdr eh;
  if (file.size() < sizeof eh) return std::nullopt;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr))
    return std::nullopt;
  auto header = [&](size_t index) -> std::optional<Elf64_Shdr> {
    // The sum may wrap for a huge e_shoff, which is why e_shoff is also checked on its own.
    const uint64_t at = eh.e_shoff + uint64_t{index} * sizeof(Elf64_Shdr);
    if (eh.e_shoff > file.size() || at > file.size() || file.size() - at < sizeof(Elf64_Shdr)) return std::nullopt;
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  auto names = header(eh.e_shstrndx);
  if (!names || names->sh_offset > file.size() || names->sh_size > file.size() - names->sh_offset) return std::nullopt;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    auto sh = header(i);
    if (!sh) return std::nullopt;
    // A NOBITS section occupies no bytes in the file, so there is nothing to return for it.
    if (sh->sh_name >= names->sh_size || sh->sh_type == SHT_NOBITS) continue;
    const char* text = reinterpret_cast<const char*>(file.data() + names->sh_offset + sh->sh_name);
    const size_t room = names->sh_size - sh->sh_name;
    // strnlen stops at the end of the name table, even if the last name has no terminator.
    if (strnlen(text, room) != name.size() || name.compare(0, name.size(), text, name.size()) != 0) continue;
    if (sh->sh_offset > file.size() || sh->sh_size > file.size() - sh->sh_offset) return std::nullopt;
    return ElfSection{sh->sh_offset, sh->sh_size, sh->sh_addr};
  }
  return std::nullopt;
}

int LoadSectionString(HMODULE module, UINT id, LPSTR buffer, int buffer_max) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(static_cast<uint16_t>(id)), RT_STRING);
  // The lookup used only the low 16 bits, so without the range check id 0x10001 would return
  // string 1.
  if (!found || id > 0xFFFF || !buffer || buffer_max <= 0) {
    if (buffer && buffer_max > 0) buffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One place is kept for the terminator: "Hello" into a buffer of 4 gives "Hel" and returns 3.
  const size_t n = std::min<size_t>(found->size, static_cast<size_t>(buffer_max) - 1);
  std::memcpy(buffer, found->data, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// Works on the file alone, without loading the library or touching the shared tables. The match is
// copied out because the file's bytes are freed on return.
std::optional<std::vector<uint8_t>> ReadLibraryResource(const std::string& host_path, LPCSTR type, LPCSTR name) {
  auto file = ReadWholeFile(host_path);
  if (!file) return std::nullopt;
  auto section = FindElfSection(*file, kResourceSection);
  if (!section) return std::nullopt;
  auto entries = ParseResourceSection(file->data() + section->offset, section->size);
  if (!entries) return std::nullopt;
  const std::string t = ResourceKey(type), n = ResourceKey(name);
  for (const LibraryResource& e : *entries)
    if (e.type == t && e.name == n) return std::vector<uint8_t>(e.data, e.data + e.size);
  return std::nullopt;
}

}  // namespace win32
