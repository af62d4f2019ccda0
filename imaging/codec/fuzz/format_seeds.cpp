// Seeds of the format fuzzers: small valid files of one format, written into a
// corpus folder. Usage: codrel_format_seeds <folder> bmp|pnm|pcx|gif|jp2
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../src/simple_formats.h"
#include "codec/codrel.h"

namespace {

// Set by main before a seed function runs; save and the direct writer calls build their paths from
// it.
std::string folder;

// Takes the length from the string, so zero bytes inside are written too. A file that cannot be
// opened is skipped without a message, and the folder is not created here.
void save(const std::string& name, const std::string& bytes) {
  FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A DIB of the given depth with patterned pixels.
HGLOBAL patterned(int32_t width, int32_t height, int32_t bits) {
  HGLOBAL dib = CodrelMakeDib(width, height, bits, 300, 300);
  DibInfoRecord info;
  if (!dib || CodrelDibInfo(dib, &info) != 0) return dib;
  auto* base = static_cast<uint8_t*>(GlobalLock(dib));
  // The i / 7 term shifts the pattern, so it does not simply repeat every 256 bytes. Row padding
  // is filled as well.
  for (int32_t i = 0; i < info.Height * info.BytesPerRow; ++i)
    base[info.BitsOffset + i] = static_cast<uint8_t>(i * 29 + i / 7);
  GlobalUnlock(dib);
  return dib;
}

// The braces build the string from a list of characters, so a zero byte is kept: 200 gives C8 00.
std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

void bmp_seeds() {
  for (int bits : {1, 4, 8, 24}) {
    HGLOBAL dib = patterned(13, 5, bits);
    codrel::write_bmp(dib, (folder + "/seed" + std::to_string(bits) + ".bmp").c_str());
    GlobalFree(dib);
  }
  // A 4-bit file with a colour palette, which the reader expands to 24 bits.
  std::string s = "BM" + std::string("\x7E\0\0\0\0\0\0\0\x76\0\0\0", 12);
  // The pixels start at 0x76 = 118, which is 14 bytes of file header, 40 of info header and 16
  // palette entries of 4 bytes. With the 8 pixel bytes the file is 0x7E = 126 bytes long, so a
  // change in any part must be carried into both numbers.
  s += std::string("\x28\0\0\0\x03\0\0\0\x02\0\0\0\x01\0\x04\0", 16) + std::string(24, '\0');
  for (int i = 0; i < 16; ++i) s += {static_cast<char>(i * 16), static_cast<char>(255 - i * 8), static_cast<char>(i), 0};
  // Two rows of three 4-bit pixels, each padded to four bytes: AB C0 holds the indices 10, 11 and
  // 12.
  s += std::string("\xAB\xC0\0\0\x12\x34\0\0", 8);
  save("color4.bmp", s);
}

void pnm_seeds() {
  // Ten pixels take two bytes a row. The explicit length of 12 is 8 header characters and 4 data
  // bytes.
  save("a.pbm", std::string("P4\n10 2\n\xF0\x3F\x0F\xC0", 12));
  save("a.pgm", "P5 3 2 255 " + std::string("\x01\x02\x03\x04\x05\x06", 6));
  save("a.ppm", "P6\n2 2\n255\nabcdefghijkl");
  save("b.pgm", "p5\t4\t1\t255\n\x10\x20\x30\x40");
}

std::string pcx(int bits, int planes, int width, int height, int bytes_per_line, const std::string& data,
                const std::string& palette) {
  std::string h(128, '\0');
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = 1;
  h[3] = static_cast<char>(bits);
  // The header stores the last column and row, not the size, so a width of 16 is written as 15.
  // The first column and row stay zero.
  h.replace(8, 2, le16(width - 1));
  h.replace(10, 2, le16(height - 1));
  h.replace(12, 2, le16(200));
  h.replace(14, 2, le16(200));
  h[65] = static_cast<char>(planes);
  h.replace(66, 2, le16(bytes_per_line));
  // A 256-colour palette follows the data behind a 0x0C marker byte; an empty palette leaves out
  // both.
  return h + data + (palette.empty() ? "" : "\x0C" + palette);
}

void pcx_seeds() {
  std::string gray, colour;
  for (int i = 0; i < 256; ++i) {
    gray += {static_cast<char>(i), static_cast<char>(i), static_cast<char>(i)};
    colour += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
  }
  // A byte from 0xC0 up carries a run length in its low six bits: C2 F0 is F0 twice, the whole
  // first row, and 0F 55 are literals for the second.
  save("bilevel.pcx", pcx(1, 1, 16, 2, 2, std::string("\xC2\xF0\x0F\x55", 4), ""));
  save("gray.pcx", pcx(8, 1, 4, 2, 4, std::string("\xC3\x10\x20\x30\x40\x50\x60\x70", 8), gray));
  // The run of five 0x80 goes one byte past the four-byte first line into the second.
  save("mapped.pcx", pcx(8, 1, 4, 2, 4, std::string("\xC5\x80\x01\x02\x03", 5), colour));
  save("rgb.pcx", pcx(8, 3, 2, 2, 2, std::string("\xC3\x01\x02\x03\x04\xC6\x09\x05", 8), ""));
}

// LZW data with 3-bit codes only: a Clear code before every two indices.
std::string plain_lzw(const std::vector<int>& indices) {
  std::vector<int> codes;
  for (size_t i = 0; i < indices.size(); ++i) {
    // Code 4 is Clear and 5 is End for two-bit indices. Clearing after two indices keeps the code
    // table from growing to where a decoder would switch to 4-bit codes.
    if (i % 2 == 0) codes.push_back(4);
    codes.push_back(indices[i]);
  }
  codes.push_back(5);
  std::string bytes;
  uint32_t buffer = 0;
  int held = 0;
  for (int c : codes) {
    // Codes are packed from the low bit up: 4, 0, 3 make the byte C4, with one bit left over for
    // the next.
    buffer |= static_cast<uint32_t>(c) << held;
    held += 3;
    while (held >= 8) {
      bytes += static_cast<char>(buffer & 0xFF);
      buffer >>= 8;
      held -= 8;
    }
  }
  if (held > 0) bytes += static_cast<char>(buffer & 0xFF);
  // All the data goes in one sub-block, whose length byte allows at most 255 bytes. The largest
  // image here, 3 by 9, needs 42 codes or 16 bytes. The zero byte ends the sub-blocks.
  return std::string(1, static_cast<char>(bytes.size())) + bytes + '\0';
}

std::string gif(int width, int height, bool interlaced, bool local_map, const std::string& extensions) {
  const std::string map("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
  std::string s = "GIF89a" + le16(width) + le16(height) + "\x81" + std::string("\0\0", 2) + map + extensions;
  s += "\x2C" + le16(0) + le16(0) + le16(width) + le16(height);
  // 0x40 marks the rows as interlaced; the indices themselves are written in the same order either
  // way. 0x81 announces a local map of four colours, the size of map.
  s += static_cast<char>((interlaced ? 0x40 : 0) | (local_map ? 0x81 : 0));
  if (local_map) s += map;
  std::vector<int> indices;
  for (int i = 0; i < width * height; ++i) indices.push_back((i * 7 + i / 3) % 4);
  return s + "\x02" + plain_lzw(indices) + "\x3B";
}

void gif_seeds() {
  save("plain.gif", gif(5, 3, false, false, ""));
  // Nine rows give each of the four interlace passes at least one row.
  save("interlaced.gif", gif(3, 9, true, false, ""));
  save("local.gif", gif(4, 2, false, true, std::string("\x21\xF9\x04\x01\x00\x00\x00\x00", 8)));
}

void jp2_seeds() {
  for (int bits : {8, 24}) {
    HGLOBAL dib = patterned(9, 7, bits);
    codrel::write_jpeg2000(dib, (folder + "/seed" + std::to_string(bits) + ".jp2").c_str());
    GlobalFree(dib);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  folder = argv[1];
  const std::string kind = argv[2];
  if (kind == "bmp") bmp_seeds();
  else if (kind == "pnm") pnm_seeds();
  else if (kind == "pcx") pcx_seeds();
  else if (kind == "gif") gif_seeds();
  else if (kind == "jp2") jp2_seeds();
  else return 2;
  return 0;
}
