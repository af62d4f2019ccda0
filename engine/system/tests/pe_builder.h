// Builds a small PE image whose resource section holds a version block, for
// the version queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testpe {

using Bytes = std::vector<uint8_t>;

// Stores the value little-endian and grows the buffer with zeros when the write reaches past its
// end.
inline void Put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
inline void Pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One node of a version block: header, key, value, children.
inline Bytes Node(const std::u16string& key, const Bytes& value, uint16_t type, const std::vector<Bytes>& children,
                  uint16_t value_length) {
  // The six header bytes are reserved here and filled last, since the total length is known only
  // once the children are in.
  Bytes b(6, 0);
  for (char16_t c : key) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0), b.push_back(0);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& c : children) {
    // Padding goes before a child, not after it, so a node's length leaves out the gap to its next
    // sibling.
    Pad4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  Put16(b, 0, static_cast<uint32_t>(b.size()));
  Put16(b, 2, value_length);
  Put16(b, 4, type);
  return b;
}

// Writes ms and ls twice, as the file version and as the product version. The root's header and
// key take 38 bytes, padded to 40; the fixed part brings that to 92 and the 68-byte VarFileInfo
// node to 160.
inline Bytes VersionBlock(uint32_t ms, uint32_t ls, uint16_t language) {
  Bytes fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BD);
  Put32(fixed, 4, 0x10000);
  Put32(fixed, 8, ms);
  Put32(fixed, 12, ls);
  Put32(fixed, 16, ms);
  Put32(fixed, 20, ls);
  Bytes translation(4, 0);
  Put16(translation, 0, language);
  Put16(translation, 2, 1200);
  Bytes var = Node(u"VarFileInfo", {}, 1, {Node(u"Translation", translation, 0, {}, 4)}, 0);
  return Node(u"VS_VERSION_INFO", fixed, 0, {var}, 52);
}

// A 32-bit PE image with one resource section holding the version block.
inline Bytes Image(uint32_t ms, uint32_t ls, uint16_t language) {
  const Bytes version = VersionBlock(ms, ls, language);
  // Three directories of 16 + 8 bytes lie at 0, 0x18 and 0x30, then a 16-byte data entry at 0x48,
  // so the version block starts at 0x58.
  Bytes rsrc(0x58, 0);
  // type directory -> RT_VERSION (16)
  Put16(rsrc, 14, 1);
  Put32(rsrc, 16, 16);
  // The high bit marks the offset as leading to another directory; the language entry lacks it and
  // so leads to the data entry.
  Put32(rsrc, 20, 0x80000000u | 0x18);
  // name directory -> 1
  Put16(rsrc, 0x18 + 14, 1);
  Put32(rsrc, 0x18 + 16, 1);
  Put32(rsrc, 0x18 + 20, 0x80000000u | 0x30);
  // language directory -> data entry
  Put16(rsrc, 0x30 + 14, 1);
  Put32(rsrc, 0x30 + 16, language);
  Put32(rsrc, 0x30 + 20, 0x48);
  // A data entry holds an address in the loaded image, not an offset in the section, hence the
  // added 0x1000.
  Put32(rsrc, 0x48, 0x1000 + 0x58);
  Put32(rsrc, 0x4C, static_cast<uint32_t>(version.size()));
  rsrc.insert(rsrc.end(), version.begin(), version.end());

  Bytes f(0x200, 0);
  f[0] = 'M', f[1] = 'Z';
  Put32(f, 0x3C, 0x40);
  f[0x40] = 'P', f[0x41] = 'E';
  const size_t coff = 0x44, opt = coff + 20;
  Put16(f, coff, 0x14C);
  Put16(f, coff + 2, 1);
  Put16(f, coff + 16, 224);
  Put16(f, opt, 0x10B);
  Put32(f, opt + 96 + 2 * 8, 0x1000);
  Put32(f, opt + 96 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
  // This is 0x138, and the 40-byte section header ends at 0x160, below the section data at 0x200.
  const size_t sec = opt + 224;
  const char name[] = ".rsrc";
  for (size_t i = 0; i < 5; ++i) f[sec + i] = static_cast<uint8_t>(name[i]);
  Put32(f, sec + 8, static_cast<uint32_t>(rsrc.size()));
  Put32(f, sec + 12, 0x1000);
  Put32(f, sec + 16, static_cast<uint32_t>(rsrc.size()));
  Put32(f, sec + 20, 0x200);
  f.resize(0x200);
  f.insert(f.end(), rsrc.begin(), rsrc.end());
  return f;
}

}  // namespace testpe
