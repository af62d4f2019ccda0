// Fax page assembly: packed and view output, and CodrelDecompDsData.
#include "fax_page.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "global_lock.h"
#include "export_guard.h"

namespace codrel {

// Turns the decoder's rows of alternating run lengths into a finished page block.
// assemble_fax_page sets up the reader and picks one of two routes: packed_output draws 1-bit rows
// into the DIB, while append_view_row stores rows as run-length words behind a table of offsets.
// Both routes mirror row by row; a packed page is turned once complete, whereas a view page just
// carries a rotation_hint. CodrelDecompDsData sends a memory buffer through packed_output. The
// handle in page.dib can be replaced on the way, so callers must read it again afterwards.
bool orientation_mirrors(uint16_t o) { return o == 2 || o == 4 || o == 5 || o == 7; }

// The results are CodrelRotateDib codes: 1 is a quarter turn clockwise, 2 a half turn, 3 a quarter
// turn counter-clockwise. They count on mirroring having been done first: orientation 4 is mirror
// plus half turn, which adds up to a vertical flip.
int32_t orientation_rotation(uint16_t o) {
  switch (o) {
    case 3: case 4: return 2;
    case 5: case 8: return 3;
    case 6: case 7: return 1;
    default: return 0;
  }
}

// Swaps dib for its turned version and frees the old block; if the rotation fails, the unturned
// page is kept.
void turn_page(HGLOBAL& dib, uint16_t orientation) {
  if (const int32_t rotation = orientation_rotation(orientation)) {
    if (HGLOBAL rotated = CodrelRotateDib(dib, rotation)) {
      GlobalFree(dib);
      dib = rotated;
    }
  }
}

void orient_page(HGLOBAL& dib, uint16_t orientation) {
  if (!dib) return;
  if (orientation_mirrors(orientation)) {
    if (HGLOBAL mirrored = CodrelMirrorDib(dib)) {
      GlobalFree(dib);
      dib = mirrored;
    }
  }
  turn_page(dib, orientation);
}

namespace {

// Bits abcd become aabbccdd.
constexpr uint8_t kDoubledNibble[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
                                        0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};

// Rows of the strip `strip` of a page.
int64_t strip_rows(const tiff_directory& dir, uint32_t strip) {
  const uint32_t per = dir.rows_per_strip();
  // With 100 rows at 64 per strip, strip 1 starts at 64 and has 36 rows; strip 2 would start at
  // 128 and has none.
  const int64_t start = int64_t{strip} * per;
  if (start >= dir.ImageLength) return 0;
  return std::min<int64_t>(per, int64_t{dir.ImageLength} - start);
}

// Mirrors a packed row of `width` pixels exactly (column x to width - 1 - x)
// from `src` into `dst` (`bytes` long each); the padding bits become 1.
void mirror_row(const uint8_t* src, uint8_t* dst, int64_t bytes, uint32_t width) {
  for (int64_t i = 0; i < bytes; ++i) dst[i] = bit_reverse_table[src[bytes - 1 - i]];
  const unsigned shift = static_cast<unsigned>(bytes * 8 - width);  // 0..7: the padding now comes first
  if (shift) {
    // Must run forwards, as dst[i + 1] has to be read before it is shifted itself. For 12 pixels
    // in 2 bytes the shift is 4, and the last byte takes its low 4 bits from 0xFF.
    for (int64_t i = 0; i < bytes; ++i) {
      const uint8_t next = i + 1 < bytes ? dst[i + 1] : 0xFF;
      dst[i] = static_cast<uint8_t>(dst[i] << shift | next >> (8 - shift));
    }
  }
}

// Packed output: each decoded row goes straight into its DIB row.
struct packed_target {
  uint8_t* top = nullptr;  // the DIB's top row; rows go downwards
  int64_t stride = 0;
  int64_t height = 0;
  int64_t out_row = 0;
  int64_t line = 0;  // bytes of a decoded row
  bool invert = false;
  bool mirror = false;
  // 1 writes each row twice, 2 writes each pixel twice across the row.
  int32_t doubling = 0;
  std::vector<uint8_t> scratch, mirrored;
};

void packed_output(void* target, uint8_t*, const fax_run* begin, const fax_run* end, uint32_t width) {
  packed_target& t = *static_cast<packed_target*>(target);
  if (t.out_row >= t.height) return;
  uint8_t* dst = t.top - t.out_row * t.stride;
  // This test must match `direct` in assemble_packed, which leaves scratch empty when rows take
  // this path.
  if (!t.mirror && t.doubling != 2 && t.line <= t.stride) {
    // The DIB row starts white, so bits past the width stay white.
    if (t.invert) fill_runs_inverted(dst, begin, end, width);
    else fill_runs(dst, begin, end, width);
  } else {
    uint8_t* src = t.scratch.data();
    // An inverted row starts at 0 so that the flip below turns the bits past the width into white
    // 1s.
    std::memset(src, t.invert ? 0x00 : 0xFF, static_cast<size_t>(t.line));
    fill_runs(src, begin, end, width);
    if (t.invert)
      for (int64_t k = 0; k < t.line; ++k) src[k] = static_cast<uint8_t>(~src[k]);
    if (t.mirror) {
      mirror_row(src, t.mirrored.data(), t.line, width);
      src = t.mirrored.data();
    }
    if (t.doubling == 2) {
      // Every bit twice, from the end of the row towards its start.
      const int64_t n = std::min<int64_t>(t.line, t.stride / 2);
      for (int64_t k = n - 1; k >= 0; --k) {
        const uint8_t b = src[k];
        dst[2 * k] = kDoubledNibble[b >> 4];
        dst[2 * k + 1] = kDoubledNibble[b & 15];
      }
    } else {
      std::memcpy(dst, src, static_cast<size_t>(std::min(t.line, t.stride)));
    }
  }
  ++t.out_row;
  // Rows are stored bottom-up, so the repeat goes one stride lower in memory; the height test
  // stops it from landing in front of the pixel area.
  if (t.doubling == 1 && t.out_row < t.height) {
    std::memcpy(dst - t.stride, dst, static_cast<size_t>(t.stride));
    ++t.out_row;
  }
}

int16_t assemble_packed(fax_strip_reader& reader, const tiff_directory& dir, fax_page_output& page) {
  DibInfoRecord info;
  if (CodrelDibInfo(page.dib, &info) != 0 || info.BitsPerPixel != 1) return 1;
  packed_target t;
  t.line = scanline_size(reader);
  t.invert = dir.PhotometricInterpretation == 0;
  t.mirror = orientation_mirrors(dir.Orientation);
  t.doubling = page.doubling;
  t.stride = info.BytesPerRow;
  t.height = info.Height;
  // Rows that go straight into the DIB need no work rows.
  const bool direct = !t.mirror && t.doubling != 2 && t.line <= t.stride;
  try {
    if (!direct) t.scratch.resize(static_cast<size_t>(t.line) + 8);
    if (t.mirror) t.mirrored.resize(static_cast<size_t>(t.line) + 8);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  reader.decoder_output(packed_output, &t);
  const int64_t per_strip = dir.rows_per_strip();
  const bool multi_strip = dir.ImageLength != per_strip;
  {
    global_lock lock(page.dib);
    if (!lock) return 1;
    t.top = lock.bytes() + info.BitsOffset + int64_t{info.Height - 1} * info.BytesPerRow;
    uint8_t scratch[8];
    for (uint32_t s = 0; s < dir.StripsPerImage; ++s) {
      const int64_t rows = strip_rows(dir, s);
      if (rows <= 0) break;
      // Placing by strip number keeps a strip in position even if an earlier one gave fewer rows:
      // at 64 rows per strip with doubled rows, strip 2 starts at row 256.
      t.out_row = int64_t{s} * per_strip * (page.doubling == 1 ? 2 : 1);
      const int32_t r = read_encoded_strip(reader, s, scratch, rows * t.line);
      // A failing first strip rejects a page of several strips. In the other cases the rows
      // decoded so far are kept and the rest stays white.
      if (r < 0 && s == 0 && multi_strip) return 1;
      if (r < 0) break;
    }
    page.row_counter = static_cast<int32_t>(std::min(t.out_row, t.height));
  }
  // Comes after the lock's scope has ended, since turn_page may free the block. Mirroring was
  // already done row by row, so orient_page would mirror twice.
  turn_page(page.dib, dir.Orientation);
  return 0;
}

// Appends the words of one run of `n` pixels.
void put_run_words(std::vector<uint16_t>& words, uint64_t n) {
  // 40000 becomes 0x8000, 7232 and 32768 becomes 0x8000, 0. The closing word is below 0x8000 and
  // is written even when it is 0, so it marks the end of the run.
  while (n >= 32768) {
    words.push_back(0x8000);
    n -= 32768;
  }
  words.push_back(static_cast<uint16_t>(n));
}

// Grows the view block until `bytes` more fit after its end.
bool view_room(fax_page_output& page, int64_t bytes) {
  if (page.end_offset + bytes <= page.capacity) return true;
  int64_t capacity = page.capacity;
  while (page.end_offset + bytes > capacity) capacity += page.growth_step;
  if (capacity > kMaxDibBytes) return false;
  // Resizing may move the block, so the pointer is dropped and taken anew. If it fails, the old
  // block is still valid and is locked again, which lets assemble_view unlock it as usual.
  GlobalUnlock(page.dib);
  page.view_bytes = nullptr;
  HGLOBAL grown = GlobalReAlloc(page.dib, static_cast<SIZE_T>(capacity), GMEM_MOVEABLE);
  if (grown) page.dib = grown;
  page.view_bytes = static_cast<uint8_t*>(GlobalLock(page.dib));
  if (!grown || !page.view_bytes) return false;
  std::memset(page.view_bytes + page.capacity, 0, static_cast<size_t>(capacity - page.capacity));
  page.capacity = capacity;
  return true;
}

void view_output(void* target, uint8_t*, const fax_run* begin, const fax_run* end, uint32_t width) {
  append_view_row(*static_cast<fax_page_output*>(target), begin, end, width);
}

// Replaces page.dib with a block holding the DIB's header and palette, one 4-byte offset per row
// where the pixels used to start, one blank row, and then the words of the decoded rows.
int16_t assemble_view(fax_strip_reader& reader, const tiff_directory& dir, fax_page_output& page) {
  DibInfoRecord info;
  if (CodrelDibInfo(page.dib, &info) != 0 || info.BitsPerPixel != 1) return 1;
  const int64_t width = info.Width, height = info.Height;
  // Room for a tenth of the rows at 4 bytes a pixel: 2200 rows of 1728 pixels give 1520640 bytes.
  // Pages under 10 rows give 0 and take the fallback, as the loop in view_room needs a step above
  // 0.
  int64_t growth = (height / 10) * width * 4;
  if (growth == 0) growth = width * 4 + 256;
  growth = std::min<int64_t>(growth, 5000000);
  std::vector<uint16_t> blank;
  put_run_words(blank, static_cast<uint64_t>(width));
  const int64_t table = info.BitsOffset;
  const int64_t blank_offset = table + height * 4;
  const int64_t used = blank_offset + static_cast<int64_t>(blank.size()) * 2;
  const int64_t capacity = growth + used;
  if (capacity > kMaxDibBytes) return 1;

  HGLOBAL view = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(capacity));
  if (!view) return 1;
  {
    global_lock src(page.dib);
    global_lock dst(view);
    if (!src || !dst) {
      GlobalFree(view);
      return 1;
    }
    std::memcpy(dst.bytes(), src.bytes(), static_cast<size_t>(info.BitsOffset));
    // Every row first points at the one shared white row, so a row that is never decoded reads as
    // white.
    for (int64_t i = 0; i < height; ++i) {
      const auto off = static_cast<int32_t>(blank_offset);
      std::memcpy(dst.bytes() + table + 4 * i, &off, 4);
    }
    std::memcpy(dst.bytes() + blank_offset, blank.data(), blank.size() * 2);
  }
  GlobalFree(page.dib);
  page.dib = view;
  page.capacity = capacity;
  page.growth_step = growth;
  page.end_offset = used;
  page.table_offset = table;
  page.view_row = 0;
  page.error = false;
  page.mirror = orientation_mirrors(dir.Orientation);
  page.photometric = dir.PhotometricInterpretation == 0;
  page.height = static_cast<int32_t>(height);
  page.view_bytes = static_cast<uint8_t*>(GlobalLock(page.dib));
  if (!page.view_bytes) return 1;

  const bool multi_strip = dir.ImageLength != dir.rows_per_strip();
  const int64_t line = scanline_size(reader);
  uint8_t scratch[8];
  int16_t result = 0;
  for (uint32_t s = 0; s < dir.StripsPerImage; ++s) {
    const int64_t rows = strip_rows(dir, s);
    if (rows <= 0) break;
    const int32_t r = read_encoded_strip(reader, s, scratch, rows * line);
    if (r < 0) {
      if (s == 0 && multi_strip) result = 1;
      break;
    }
  }
  if (page.view_bytes) GlobalUnlock(page.dib);
  page.view_bytes = nullptr;
  if (result != 0 || page.error) return 1;
  HGLOBAL shrunk = GlobalReAlloc(page.dib, static_cast<SIZE_T>(page.end_offset + 128), GMEM_MOVEABLE);
  if (shrunk) {
    page.dib = shrunk;
    // The 128 extra bytes can exceed the spare capacity; the block then grows, and its new bytes
    // are undefined until cleared.
    if (page.end_offset + 128 > page.capacity) {
      global_lock lock(page.dib);
      if (lock) std::memset(lock.bytes() + page.capacity, 0, static_cast<size_t>(page.end_offset + 128 - page.capacity));
    }
  }
  page.rotation_hint = orientation_rotation(dir.Orientation);
  return 0;
}

}  // namespace

void append_view_row(fax_page_output& page, const fax_run* begin, const fax_run* end, uint32_t width) {
  if (!page.view_bytes || page.error) {
    page.error = true;
    return;
  }
  if (page.view_row >= page.height) return;
  // Merge the decoded runs into pixel runs, white first (0 when the row
  // starts black); zero-length runs disappear.
  std::vector<uint32_t> merged;
  merged.reserve(static_cast<size_t>(end - begin) + 2);
  bool decoded_white = true;
  bool colour_white = true;  // colour of the run being summed
  uint64_t length = 0;
  uint32_t x = 0;
  // The colour flips in the loop header, so a zero-length run flips it too: with photometric set,
  // 4, 0, 3 sums to one white run of 7.
  for (const fax_run* r = begin; r != end && x < width; ++r, decoded_white = !decoded_white) {
    const uint32_t n = std::min<uint32_t>(*r, width - x);
    if (!n) continue;
    const bool white = page.photometric ? decoded_white : !decoded_white;
    if (white != colour_white) {
      merged.push_back(static_cast<uint32_t>(length));
      colour_white = white;
      length = 0;
    }
    length += n;
    x += n;
  }
  merged.push_back(static_cast<uint32_t>(length));
  if (page.mirror) {
    std::reverse(merged.begin(), merged.end());
    // Runs start with white, so an even count means black came last. 4 white and 6 black reverse
    // to 6, 4 and need a 0 in front: 0, 6, 4.
    if (merged.size() % 2 == 0) merged.insert(merged.begin(), 0);  // the row ended black
  }
  std::vector<uint16_t>& words = page.run_buffer;
  words.clear();
  for (uint32_t n : merged) put_run_words(words, page.doubling == 2 ? uint64_t{n} * 2 : n);

  const int copies = page.doubling == 1 ? 2 : 1;
  const int64_t bytes = static_cast<int64_t>(words.size()) * 2;
  if (!view_room(page, bytes * copies)) {
    page.error = true;
    return;
  }
  // Each copy gets its own words and table entry; the second is left out when the page is full.
  for (int c = 0; c < copies && page.view_row < page.height; ++c) {
    const auto off = static_cast<int32_t>(page.end_offset);
    std::memcpy(page.view_bytes + page.table_offset + 4 * int64_t{page.view_row}, &off, 4);
    std::memcpy(page.view_bytes + page.end_offset, words.data(), static_cast<size_t>(bytes));
    page.end_offset += bytes;
    ++page.view_row;
  }
}

// Returns 0 on success and 1 on failure; page.dib must already hold a 1-bit DIB. For packed output
// no callback is given here, because assemble_packed installs its own with its own target.
int16_t assemble_fax_page(FILE* file, const tiff_directory& directory, fax_page_output& page) {
  fax_strip_reader reader(directory, file);
  const bool view = page.view_request != 0;
  // Both outputs place rows themselves: the decoder keeps no row pointer.
  if (init_fax_decoder(reader, directory.Compression, true, view ? view_output : nullptr, &page) != 0) return 1;
  return view ? assemble_view(reader, directory, page) : assemble_packed(reader, directory, page);
}

}  // namespace codrel

using namespace codrel;

extern "C" HGLOBAL CodrelDecompDsData(uint8_t* data, int32_t data_length, int32_t width, int32_t height, int32_t dpi) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    if (!data || data_length <= 0) return nullptr;
    owned_global dib(CodrelMakeDib(width, height, 1, dpi, dpi));
    if (!dib.get()) return nullptr;
    DibInfoRecord info;
    if (CodrelDibInfo(dib.get(), &info) != 0) return nullptr;

    tiff_directory dir;
    dir.ImageWidth = static_cast<uint32_t>(width);
    dir.ImageLength = static_cast<uint32_t>(height);
    dir.BitsPerSample = {1};
    dir.SamplesPerPixel = 1;
    dir.Compression = 4;
    dir.PhotometricInterpretation = 0;
    dir.FillOrder = 0;
    dir.PlanarConfiguration = 1;
    dir.RowsPerStrip = static_cast<uint32_t>(height);
    dir.StripOffsets = {0};
    dir.StripByteCounts = {static_cast<uint32_t>(data_length)};
    dir.StripsPerImage = 1;

    // The caller's data comes least significant bit first; it stays reversed.
    reverse_bits(data, static_cast<size_t>(data_length));
    fax_strip_reader reader(dir, nullptr);
    reader.use_buffer(data, data_length);
    // Rows go straight into the DIB, inverted (PhotometricInterpretation 0):
    // no work buffer of the page's size.
    packed_target t;
    // No mirroring, no doubling and a line no longer than the stride keep packed_output on its
    // direct path, so scratch can stay empty: 100 pixels take 13 bytes of a 16-byte row.
    t.line = (int64_t{width} + 7) / 8;
    t.invert = true;
    t.stride = info.BytesPerRow;
    t.height = info.Height;
    if (init_fax_decoder(reader, 4, true, packed_output, &t) != 0) return nullptr;
    global_lock lock(dib.get());
    if (!lock) return nullptr;
    t.top = lock.bytes() + info.BitsOffset + int64_t{info.Height - 1} * info.BytesPerRow;
    uint8_t scratch[8];
    // A failure here drops the whole page, whereas assemble_packed keeps the rows already decoded
    // from a single strip.
    if (read_encoded_strip(reader, 0, scratch, t.line * height) < 0) return nullptr;
    return dib.release();
  });
}
