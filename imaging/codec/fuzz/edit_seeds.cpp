// Seeds of the TIFF editors' fuzz targets, written by Codrel itself: Group 4,
// LZW (several strips), uncompressed and old-style JPEG pages, a three-page
// file carrying a document name and annotations, a two-page file cut off
// before its last next offset, and a hand-built two-page file whose first page
// reaches a SubIFD with a strip, an Exif directory and an old-style JPEG table,
// its second page with LONG8 strip offsets and a short byte count; hand-built
// files whose readers look past the end (a next directory of more entries than
// the file holds, an Exif directory past the end, a strip counted in SSHORT),
// and one whose old-style JPEG stream runs past its strip's count over page 2's
// directory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/codrel.h"

namespace {

HGLOBAL pattern(int32_t width, int32_t height, int32_t bits, int32_t dpi) {
  HGLOBAL dib = CodrelMakeDib(width, height, bits, dpi, dpi);
  DibInfoRecord info;
  if (!dib || CodrelDibInfo(dib, &info) != 0) return dib;
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < info.BytesPerRow; ++x)
      p[info.BitsOffset + int64_t(y) * info.BytesPerRow + x] = static_cast<uint8_t>((x * 7 + y * 13) % 251);
  GlobalUnlock(dib);
  return dib;
}

// Little-endian directories of (tag, type, count, value) entries, values inside.
struct entry {
  uint16_t tag, type;
  uint32_t count, value;
};

void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void directory(std::vector<uint8_t>& out, const std::vector<entry>& entries, uint32_t next) {
  put(out, static_cast<uint32_t>(entries.size()), 2);
  for (const entry& e : entries) {
    put(out, e.tag, 2);
    put(out, e.type, 2);
    put(out, e.count, 4);
    put(out, e.value, e.type == 3 && e.count == 1 ? 2 : 4);
    if (e.type == 3 && e.count == 1) put(out, 0, 2);
  }
  put(out, next, 4);
}

// Page 1 at 8 (12 entries), page 2 (10), the SubIFD (9), the Exif directory (1),
// then a 64-byte table, the LONG8 value and 64 bytes of strips.
void write_reaching(const std::string& path) {
  const uint32_t page1 = 8, page2 = page1 + 2 + 12 * 12 + 4, sub = page2 + 2 + 10 * 12 + 4,
                 exif = sub + 2 + 9 * 12 + 4, table = exif + 2 + 12 + 4, long8 = table + 64, strips = long8 + 8;
  const auto plain = [&](uint32_t strip, uint32_t count) {
    return std::vector<entry>{{256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 1}, {259, 3, 1, 1}, {262, 3, 1, 0},
                              {273, 4, 1, strip}, {277, 3, 1, 1}, {278, 3, 1, 8}, {279, 4, 1, count}};
  };
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  put(out, page1, 4);
  std::vector<entry> first = plain(strips, 8);
  first.push_back({330, 13, 1, sub});
  first.push_back({519, 4, 1, table});
  first.push_back({34665, 4, 1, exif});
  directory(out, first, page2);
  std::vector<entry> second = plain(long8, 4);
  second[5] = {273, 16, 1, long8};
  second.insert(second.begin() + 5, {269, 2, 4, 'a' | 'b' << 8 | 'c' << 16});
  directory(out, second, 0);
  directory(out, plain(strips + 16, 8), 0);
  directory(out, {{36864, 7, 4, '0' | '2' << 8 | '3' << 16 | '0' << 24}}, 0);
  for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(i + 1));
  put(out, strips + 8, 4);
  put(out, 0, 4);
  for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(i * 37));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                             static_cast<std::streamsize>(out.size()));
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& out) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                             static_cast<std::streamsize>(out.size()));
}

// Page 1 at 8 (11 entries, its strip counted in SSHORT, its Exif directory 40
// bytes past the end), its next directory of 10 entries with 3 in the file.
void write_past_the_end(const std::string& path) {
  const uint32_t page1 = 8, strip = page1 + 2 + 11 * 12 + 4, cut = strip + 8, end = cut + 2 + 3 * 12;
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  put(out, page1, 4);
  directory(out,
            {{256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 1}, {259, 3, 1, 1}, {262, 3, 1, 0}, {273, 4, 1, strip},
             {277, 3, 1, 1}, {278, 3, 1, 8}, {279, 8, 1, 8}, {34665, 4, 1, end + 40}, {40000, 4, 1, 0}},
            cut);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(0x55 + i));
  put(out, 10, 2);
  for (uint16_t i = 0; i < 3; ++i) {
    put(out, 256u + i, 2);
    put(out, 3, 2);
    put(out, 1, 4);
    put(out, 8, 4);
  }
  write_bytes(path, out);
}

// Page 1 at 8: an old-style JPEG page whose stream is its strip, counted 4 bytes;
// the stream (start, a scan, the end) holds page 2's directory in its scan data.
void write_long_stream(const std::string& path) {
  const uint32_t page1 = 8, stream = page1 + 2 + 10 * 12 + 4, page2 = stream + 8;
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  put(out, page1, 4);
  directory(out,
            {{256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 8}, {259, 3, 1, 6}, {262, 3, 1, 1}, {273, 4, 1, stream},
             {277, 3, 1, 1}, {278, 3, 1, 8}, {279, 4, 1, 4}, {513, 4, 1, stream}},
            page2);
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34});
  directory(out,
            {{256, 3, 1, 8}, {257, 3, 1, 8}, {258, 3, 1, 1}, {259, 3, 1, 1}, {262, 3, 1, 0}, {273, 4, 1, stream},
             {277, 3, 1, 1}, {278, 3, 1, 8}, {279, 4, 1, 8}},
            0);
  out.insert(out.end(), {0x56, 0xFF, 0x00, 0x78, 0xFF, 0xD9});
  write_bytes(path, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string out = argv[1];
  // Appending makes temporary files on the machine the build gives this program.
  if (!std::getenv("TARVEX_MACHINE")) {
    std::fprintf(stderr, "%s: TARVEX_MACHINE names no machine\n", argv[0]);
    return 1;
  }
  HGLOBAL one = pattern(64, 40, 1, 100);
  HGLOBAL gray = pattern(30, 150, 8, 50);
  HGLOBAL colour = pattern(12, 8, 24, 300);
  QxCompressDib(one, (out + "/edit_g4.tif").c_str(), 4, 75, 0);
  QxCompressDib(gray, (out + "/edit_lzw.tif").c_str(), 6, 75, 0);
  QxCompressDib(colour, (out + "/edit_raw.tif").c_str(), 5, 75, 0);
  QxCompressDib(colour, (out + "/edit_ojpeg.tif").c_str(), 7, 75, 0);
  const std::string multi = out + "/edit_three.tif";
  QxCompressDib(one, multi.c_str(), 4, 75, 1);
  QxCompressDib(gray, multi.c_str(), 6, 75, 1);
  QxCompressDib(colour, multi.c_str(), 5, 75, 1);
  int32_t offset = 0;
  CodrelAddTagValue(multi.c_str(), 2, 269, 0, 0, 10, "name=value", &offset);
  CodrelAddAnnos(multi.c_str(), 3, 0, 0, 3, "abc", &offset);
  // Two pages, the file cut before the last directory's next offset.
  const std::string cut = out + "/edit_cut.tif";
  QxCompressDib(one, cut.c_str(), 4, 75, 1);
  QxCompressDib(one, cut.c_str(), 4, 75, 1);
  std::error_code ec;
  const auto size = std::filesystem::file_size(cut, ec);
  if (!ec && size > 4) std::filesystem::resize_file(cut, size - 4, ec);
  write_reaching(out + "/edit_reaching.tif");
  write_past_the_end(out + "/edit_past_end.tif");
  write_long_stream(out + "/edit_long_stream.tif");
  GlobalFree(one);
  GlobalFree(gray);
  GlobalFree(colour);
  return 0;
}
