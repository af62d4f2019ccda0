// CALS raster and "!Co" Group 4 files.
#include "cals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fax_page.h"
#include "image_file.h"
#include "tiff_directory.h"

namespace codrel {

namespace {

constexpr int64_t kCalsHeader = 2048;

// The header of a file as read: size, data offset, width, height, dpi.
struct g4_header {
  int32_t width = 0, height = 0, dpi = 0;
  int64_t data_offset = 0;
};

int64_t file_size(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  return n < 0 ? -1 : n;
}

// Position of `word` in the first `limit` characters of `text` (length `n`), or -1.
int64_t find_word(const char* text, int64_t n, const char* word, int64_t limit) {
  const int64_t len = static_cast<int64_t>(std::strlen(word));
  for (int64_t i = 0; i <= limit && i + len <= n; ++i)
    if (std::memcmp(text + i, word, static_cast<size_t>(len)) == 0) return i;
  return -1;
}

// The decimal number of a text field: its leading digits (0 when none). A
// field that runs on for more than 23 characters is not accepted.
bool field_number(const char* text, int64_t n, int32_t& value) {
  if (n > 23) return false;
  char buffer[24];
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  value = static_cast<int32_t>(std::strtol(buffer, nullptr, 10));
  return true;
}

bool read_cals_header(FILE* f, g4_header& h) {
  char text[kCalsHeader];
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  const int64_t n = static_cast<int64_t>(std::fread(text, 1, sizeof text, f));
  if (n < 3 || std::memcmp(text, "src", 3) != 0) return false;
  // The search covers positions up to 2039, within the bytes the file has.
  const int64_t at = find_word(text, n, "rpelcnt", 2039);
  if (at <= 0) return false;
  int64_t colon = at;
  for (int64_t i = at; i <= 2039 && i < n; ++i)
    if (text[i] == ':') {
      colon = i;
      break;
    }
  int64_t comma = colon + 1;
  while (comma < n && text[comma] != ',') ++comma;
  if (comma >= n) return false;
  int64_t space = comma + 1;
  while (space < n && text[space] != ' ') ++space;
  if (!field_number(text + colon + 1, comma - colon - 1, h.width)) return false;
  if (!field_number(text + comma + 1, space - comma - 1, h.height)) return false;
  h.dpi = 0;
  const int64_t d = find_word(text, n, "rdensty", 2039 - 6);
  if (d >= 0 && d + 9 < n) {
    int64_t stop = d + 9;
    while (stop < n && stop - (d + 9) < 23 && text[stop] >= '0' && text[stop] <= '9') ++stop;
    field_number(text + d + 9, stop - (d + 9), h.dpi);
  }
  h.data_offset = kCalsHeader;
  return true;
}

bool read_co_header(FILE* f, g4_header& h) {
  uint8_t b[96];
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(b, 1, sizeof b, f) != sizeof b) return false;
  if (b[2] != '!' || b[3] != 'C' || b[4] != 'o') return false;
  auto u16 = [&](int at) { return static_cast<int32_t>(b[at] | b[at + 1] << 8); };
  switch (b[32]) {
    case 4: h.dpi = 200; break;
    case 5: h.dpi = 300; break;
    case 6: h.dpi = 400; break;
    default: return false;
  }
  h.height = u16(24);
  h.width = 8 * u16(26);
  h.data_offset = int64_t{u16(0)} + u16(64);
  return true;
}

int32_t read_info(const char* path, int32_t* width, int32_t* height, int32_t* dpi, bool cals) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (dpi) *dpi = 0;
  unique_file f = open_image_file(path, "rb");
  if (!f) return 1;
  g4_header h;
  if (!(cals ? read_cals_header(f.get(), h) : read_co_header(f.get(), h))) return 1;
  if (width) *width = h.width;
  if (height) *height = h.height;
  if (dpi) *dpi = h.dpi;
  return 0;
}

HGLOBAL decode_file(const char* path, bool cals) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return nullptr;
  g4_header h;
  if (!(cals ? read_cals_header(f.get(), h) : read_co_header(f.get(), h))) return nullptr;
  const int64_t size = file_size(f.get());
  if (size < 0 || size > UINT32_MAX) return nullptr;
  fax_page_output page;
  page.dib = CodrelMakeDib(h.width, h.height, 1, h.dpi, h.dpi);
  if (!page.dib) return nullptr;
  // Data that ends early leaves the rows it does not reach white; a file
  // without data bytes (they would begin at or past its end) is a white page.
  if (h.data_offset >= size) return page.dib;
  page.width = h.width;
  page.height = h.height;

  tiff_directory dir;
  dir.ImageWidth = static_cast<uint32_t>(h.width);
  dir.ImageLength = static_cast<uint32_t>(h.height);
  dir.BitsPerSample = {1};
  dir.SamplesPerPixel = 1;
  dir.Compression = 4;
  dir.PhotometricInterpretation = 0;
  dir.FillOrder = 0;
  dir.Orientation = 0;
  dir.PlanarConfiguration = 1;
  dir.RowsPerStrip = static_cast<uint32_t>(h.height);
  dir.StripOffsets = {static_cast<uint32_t>(h.data_offset)};
  dir.StripByteCounts = {static_cast<uint32_t>(size - h.data_offset)};
  dir.StripsPerImage = 1;
  dir.XResolution = dir.YResolution = {static_cast<uint32_t>(h.dpi), 1};
  if (assemble_fax_page(f.get(), dir, page) != 0) {
    GlobalFree(page.dib);
    return nullptr;
  }
  return page.dib;
}

}  // namespace

int32_t read_cals_info(const char* path, int32_t* width, int32_t* height, int32_t* dpi) {
  return read_info(path, width, height, dpi, true);
}
int32_t read_co_info(const char* path, int32_t* width, int32_t* height, int32_t* dpi) {
  return read_info(path, width, height, dpi, false);
}
HGLOBAL decode_cals_file(const char* path) { return decode_file(path, true); }
HGLOBAL decode_co_file(const char* path) { return decode_file(path, false); }

}  // namespace codrel
