// The single-page TIFF writers and their directory writer.
#include "tiff_writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "codec/result_codes.h"
#include "global_lock.h"

namespace codrel {

// Picks rows per strip from the horizontal dpi, so a strip is about one inch tall. 200 dpi and
// 2300 rows give 200 rows per strip and 12 strips, the last holding the remaining 100. Negative
// heights count as 0, which yields no strips.
strip_plan plan_strips(int32_t dpi_x, int32_t height) {
  const int64_t h = std::max<int32_t>(height, 0);
  int64_t r = dpi_x;
  if (dpi_x == 0) {
    // At 0 dpi the page is cut into tenths: 95 rows give 9 rows per strip, and the rounding up
    // below makes that 11 strips.
    r = h / 10;
  } else if (dpi_x <= 64) {
    // This branch also catches negative dpi values, so r is positive before the division below.
    r = 64;
  }
  // Fewer than ten rows at 0 dpi: one strip of all rows.
  if (r <= 0) r = std::max<int64_t>(h, 1);
  int64_t strips = h / r;
  // Very tall pages get taller strips to keep the offset and count arrays short. The limit is
  // approximate, because the division rounds down: 100000 rows at 65 dpi would need 1538 strips,
  // so r becomes 97 and the final count is 1031, not 1024.
  if (strips > 1024) {
    r = h / 1024;
    strips = h / r;
  }
  // The division dropped a partial strip. Counting it here keeps strips * r at or above the
  // height, which write_strips relies on to cover every row.
  if (strips * r < h) ++strips;
  return {static_cast<uint32_t>(r), static_cast<uint32_t>(strips)};
}

std::string tiff_date_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // TIFF's form: "YYYY:MM:DD HH:MM:SS", 19 characters.
  char text[64];
  // A result of any other length, such as a five-digit year, is replaced by an all-zero date of
  // the same 19 characters, so the DateTime value keeps its fixed length.
  if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) != 19) return "0000:00:00 00:00:00";
  return text;
}

namespace {

constexpr uint16_t kJpegProc = 512;
constexpr uint16_t kYCbCrSubSampling = 530;

// The sampling factors of a JPEG stream's first component relative to its
// second (the chroma subsampling of YCbCr data), read from the frame header;
// 1, 1 when the stream has one component or no frame header is found.
void jpeg_chroma_subsampling(FILE* jpeg, uint16_t& horizontal, uint16_t& vertical) {
  // The outputs are set before anything can fail, so every early return below leaves the 1, 1
  // default in place.
  horizontal = vertical = 1;
  // The caller has already read this stream to its end; seeking back also clears the end-of-file
  // state.
  if (std::fseek(jpeg, 0, SEEK_SET) != 0) return;
  uint8_t mark[2];
  if (std::fread(mark, 1, 2, jpeg) != 2 || mark[0] != 0xFF || mark[1] != 0xD8) return;
  for (;;) {
    int c = std::fgetc(jpeg);
    if (c != 0xFF) return;
    while (c == 0xFF) c = std::fgetc(jpeg);  // fill bytes
    // End of image and start of scan both stop the search: entropy-coded data follows a scan
    // header and can't be walked as length-prefixed segments.
    if (c == EOF || c == 0xD9 || c == 0xDA) return;
    uint8_t length_bytes[2];
    if (std::fread(length_bytes, 1, 2, jpeg) != 2) return;
    // Segment lengths are big-endian and include their own two bytes, hence the check for less
    // than 2 and the skip of length - 2.
    const int length = length_bytes[0] << 8 | length_bytes[1];
    if (length < 2) return;
    // Start-of-frame markers run from C0 to CF, except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic conditioning), which share the range but carry no frame header.
    const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
    if (!frame) {
      if (std::fseek(jpeg, length - 2, SEEK_CUR) != 0) return;
      continue;
    }
    // Precision, height, width, component count, then id, factors, table per component.
    uint8_t header[6 + 3 * 2];
    if (length < 2 + 6 + 6 || std::fread(header, 1, sizeof header, jpeg) != sizeof header || header[5] < 3) return;
    // Each factor byte holds horizontal in the high four bits and vertical in the low four. Byte 7
    // belongs to the first component and byte 10 to the second: 0x22 against 0x11 gives 2, 2.
    const int luma_h = header[7] >> 4, luma_v = header[7] & 15;
    const int chroma_h = header[10] >> 4, chroma_v = header[10] & 15;
    // Ratios that aren't whole numbers can't be expressed in the tag, so they keep 1, 1. The zero
    // tests also guard the divisions.
    if (chroma_h > 0 && chroma_v > 0 && luma_h % chroma_h == 0 && luma_v % chroma_v == 0) {
      horizontal = static_cast<uint16_t>(luma_h / chroma_h);
      vertical = static_cast<uint16_t>(luma_v / chroma_v);
    }
    return;
  }
}

// Collects 12-byte directory entries in the order they are added. It does not sort, so callers
// must add tags in ascending order, as TIFF requires.
struct entry_writer {
  std::vector<uint8_t> entries;
  uint16_t count = 0;
  void add(uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
    uint8_t e[12];
    std::memcpy(e, &tag, 2);
    std::memcpy(e + 2, &type, 2);
    std::memcpy(e + 4, &n, 4);
    std::memcpy(e + 8, &value, 4);  // a SHORT sits in the first two bytes (little-endian)
    entries.insert(entries.end(), e, e + 12);
    ++count;
  }
};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The DIB locked for a writer, its rows read from the top.
class dib_source {
 public:
  explicit dib_source(HGLOBAL dib) : lock_(dib) {
    // Requiring positive dimensions here lets the strip planning, row addressing and unsigned
    // casts in the writers go without checks of their own. Writers must test the object before
    // using row().
    ok_ = lock_ && CodrelDibInfo(dib, &info_) == 0 && info_.Width > 0 && info_.Height > 0;
  }
  explicit operator bool() const { return ok_; }
  const DibInfoRecord& info() const { return info_; }
  uint8_t* row(int64_t y) const {
    // Rows are stored bottom-up, so row 0 is the last one in memory. With a height of 3 and 4
    // bytes per row, row 0 starts 8 bytes past BitsOffset and row 2 starts right at it.
    return lock_.bytes() + info_.BitsOffset + (int64_t{info_.Height} - 1 - y) * info_.BytesPerRow;
  }
  // Negative because the next row down the page lies one row earlier in memory.
  int64_t row_step() const { return -int64_t{info_.BytesPerRow}; }

 private:
  global_lock lock_;
  DibInfoRecord info_{};
  bool ok_ = false;
};

// The layout fields every writer fills the same way.
tiff_page_layout base_layout(const DibInfoRecord& info) {
  tiff_page_layout page;
  page.width = static_cast<uint32_t>(info.Width);
  page.height = static_cast<uint32_t>(info.Height);
  page.bits_per_pixel = static_cast<uint32_t>(info.BitsPerPixel);
  page.dpi_x = info.DPIX;
  page.dpi_y = info.DPIY;
  page.software = kWriterSoftware;
  return page;
}

bool write_header(FILE* f) {
  // Little-endian signature with a first-directory offset of 0. write_tiff_directory fills in
  // bytes 4 to 7 once the directory exists, which is why the writers pass it a link offset of 4.
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  return std::fwrite(header, 1, 8, f) == 8;
}

// Writes each strip's bytes as `make_strip` produces them (top first), noting
// offsets and counts; then the directory. 0 or a result code.
template <class MakeStrip>
int32_t write_strips(const char* path, tiff_page_layout& page, const strip_plan& plan, MakeStrip make_strip) {
  page.rows_per_strip = plan.rows_per_strip;
  page.strip_offsets.reserve(plan.strips);
  page.strip_byte_counts.reserve(plan.strips);
  unique_file f = open_image_file(path, "wb");
  if (!f) return result::kCannotCreate;
  if (!write_header(f.get())) return result::kCannotCreate;
  int64_t position = 8;
  for (uint32_t s = 0; s < plan.strips; ++s) {
    const uint32_t first = s * plan.rows_per_strip;
    // The last strip may be short: with 2300 rows and 200 per strip, strip 11 starts at row 2200
    // and gets 100 rows.
    const uint32_t rows = std::min(plan.rows_per_strip, page.height - first);
    const int64_t before = position;
    const int32_t rc = make_strip(f.get(), first, rows, position);
    if (rc != 0) return rc;
    // Strip offsets and counts are 32-bit fields, so a file that grows past 4 GB is refused before
    // the casts below could truncate.
    if (position > int64_t{0xFFFFFFFF}) return result::kCannotCreate;
    page.strip_offsets.push_back(static_cast<uint32_t>(before));
    page.strip_byte_counts.push_back(static_cast<uint32_t>(position - before));
  }
  page.date_time = tiff_date_time_text();
  if (!write_tiff_directory(f.get(), page, 4)) return result::kCannotCreate;
  // Closed by hand rather than by unique_file, since buffered data may only fail to reach the disk
  // at this point. release() prevents a second close.
  if (std::fclose(f.release()) != 0) return result::kCannotCreate;
  return result::kSuccess;
}

// Bytes of a row as the uncompressed and LZW writers store it.
int64_t stored_row_bytes(const DibInfoRecord& info) {
  // Depths under 8 bits round up to whole bytes: 10 pixels at 1 bit take 2 bytes, 5 pixels at 4
  // bits take 3. The DIB's own row padding isn't included.
  if (info.BitsPerPixel <= 4) return (int64_t{info.Width} * info.BitsPerPixel + 7) / 8;
  return int64_t{info.Width} * info.BitsPerPixel / 8;
}

// Row y of the DIB as stored: padding dropped, 24-bit pixels red, green, blue.
void prepare_row(const dib_source& dib, int64_t y, std::vector<uint8_t>& out) {
  const uint8_t* row = dib.row(y);
  if (dib.info().BitsPerPixel == 24) {
    for (size_t x = 0; x + 2 < out.size(); x += 3) {
      out[x] = row[x + 2];
      out[x + 1] = row[x + 1];
      out[x + 2] = row[x];
    }
  } else {
    std::memcpy(out.data(), row, out.size());
  }
}

bool depth_supported(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

}  // namespace

// Appends the outside values and the directory at the end of the file, then stores the directory's
// position at link_offset. The link goes last, so it is only set once the directory has been
// written.
bool write_tiff_directory(FILE* file, const tiff_page_layout& page, int64_t link_offset) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  int64_t end = ftello(file);
  if (end < 0) return false;
  const size_t strips = page.strip_offsets.size();

  // The outside values, in tag order, each noted by its offset.
  // Values and the directory begin on word boundaries, as TIFF asks.
  std::vector<uint8_t> extra;
  // File offset the next byte of extra will have. It holds only while extra is later written in
  // one piece starting at end.
  auto here = [&]() { return static_cast<uint32_t>(end + static_cast<int64_t>(extra.size())); };
  auto align = [&]() {
    if (here() & 1) extra.push_back(0);
  };
  align();
  // A single LONG fits in the entry's value field, so one strip stores its offset and byte count
  // directly; several strips store the position of an array instead.
  uint32_t offsets_at = strips == 1 ? page.strip_offsets[0] : 0;
  uint32_t counts_at = strips == 1 ? page.strip_byte_counts[0] : 0;
  if (strips > 1) {
    offsets_at = here();
    for (uint32_t v : page.strip_offsets) put_u32(extra, v);
    counts_at = here();
    for (uint32_t v : page.strip_byte_counts) put_u32(extra, v);
  }
  const uint32_t x_at = here();
  put_u32(extra, static_cast<uint32_t>(page.dpi_x));
  put_u32(extra, 1);
  const uint32_t y_at = here();
  put_u32(extra, static_cast<uint32_t>(page.dpi_y));
  put_u32(extra, 1);
  const uint32_t software_at = here();
  extra.insert(extra.end(), page.software.begin(), page.software.end());
  extra.push_back(0);
  align();
  const uint32_t date_at = here();
  extra.insert(extra.end(), page.date_time.begin(), page.date_time.end());
  extra.push_back(0);
  // An RGB page has one BitsPerSample value per sample.
  const uint32_t samples = std::max<uint32_t>(1, page.bits_per_pixel / 8);
  align();
  const uint32_t bits_at = here();
  // Three SHORTs take 6 bytes, more than the 4 an entry can hold, so they are stored outside.
  if (samples == 3)
    for (int i = 0; i < 3; ++i) {
      extra.push_back(8);
      extra.push_back(0);
    }
  align();
  const int64_t directory_at = end + static_cast<int64_t>(extra.size());
  // Reserves room for the largest directory: a 2-byte count, 23 entries when every optional tag is
  // present, and the 4-byte next offset. Adding another tag means raising the 23.
  if (directory_at + 2 + 12 * 23 + 4 > int64_t{0xFFFFFFFF}) return false;

  entry_writer e;
  constexpr uint16_t S = 3, L = 4, R = 5, A = 2;
  e.add(tiff_tag::kNewSubfileType, L, 1, 0);
  e.add(tiff_tag::kImageWidth, L, 1, page.width);
  e.add(tiff_tag::kImageLength, L, 1, page.height);
  if (samples == 3)
    e.add(tiff_tag::kBitsPerSample, S, 3, bits_at);
  else
    e.add(tiff_tag::kBitsPerSample, S, 1, page.bits_per_pixel == 1 ? 1 : page.bits_per_pixel == 4 ? 4 : 8);
  e.add(tiff_tag::kCompression, S, 1, page.compression);
  e.add(tiff_tag::kPhotometric, S, 1, page.photometric);
  e.add(tiff_tag::kThreshholding, S, 1, 1);
  e.add(tiff_tag::kFillOrder, S, 1, 1);
  e.add(tiff_tag::kStripOffsets, L, static_cast<uint32_t>(strips), offsets_at);
  e.add(tiff_tag::kOrientation, S, 1, 1);
  e.add(tiff_tag::kSamplesPerPixel, S, 1, samples);
  e.add(tiff_tag::kRowsPerStrip, L, 1, page.rows_per_strip);
  e.add(tiff_tag::kStripByteCounts, L, static_cast<uint32_t>(strips), counts_at);
  e.add(tiff_tag::kXResolution, R, 1, x_at);
  e.add(tiff_tag::kYResolution, R, 1, y_at);
  e.add(tiff_tag::kPlanarConfiguration, S, 1, 1);
  // Group 4 pages carry their options as T6Options.
  if (page.has_t6_options) e.add(tiff_tag::kT6Options, L, 1, page.t6_options);
  e.add(tiff_tag::kResolutionUnit, S, 1, 2);
  e.add(tiff_tag::kSoftware, A, static_cast<uint32_t>(page.software.size() + 1), software_at);
  e.add(tiff_tag::kDateTime, A, static_cast<uint32_t>(page.date_time.size() + 1), date_at);
  if (page.jpeg_proc) e.add(kJpegProc, S, 1, page.jpeg_proc);
  if (page.has_jpeg_if_offset) e.add(tiff_tag::kJpegIFOffset, L, 1, page.jpeg_if_offset);
  // Two SHORTs share the value field, the horizontal factor in the low half: 2, 2 is stored as
  // 0x00020002. A zero horizontal factor leaves the tag out.
  if (page.ycbcr_subsampling[0])
    e.add(kYCbCrSubSampling, S, 2, uint32_t{page.ycbcr_subsampling[0]} | uint32_t{page.ycbcr_subsampling[1]} << 16);

  std::vector<uint8_t> out = std::move(extra);
  out.push_back(static_cast<uint8_t>(e.count));
  out.push_back(static_cast<uint8_t>(e.count >> 8));
  out.insert(out.end(), e.entries.begin(), e.entries.end());
  // A next offset of 0 ends the chain: this is the last directory.
  put_u32(out, 0);
  if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) return false;
  uint8_t link[4];
  const auto dir = static_cast<uint32_t>(directory_at);
  std::memcpy(link, &dir, 4);
  if (fseeko(file, link_offset, SEEK_SET) != 0 || std::fwrite(link, 1, 4, file) != 4) return false;
  return std::fflush(file) == 0;
}

int32_t write_tiff_g4(HGLOBAL dib, const char* path) {
  dib_source src(dib);
  if (!src || src.info().BitsPerPixel != 1) return result::kDibUnreadable;
  const DibInfoRecord& info = src.info();
  const strip_plan plan = plan_strips(info.DPIX, info.Height);
  tiff_page_layout page = base_layout(info);
  page.compression = 4;
  // Photometric 0 means white is zero, matching the inverted bits, in which black is 1.
  page.photometric = 0;
  page.has_t6_options = true;

  // Black pixels become 1 bits while coding; the caller's bits come back on
  // every path when this object goes.
  struct inverter {
    uint8_t* bits;
    size_t n;
    void flip() const {
      for (size_t i = 0; i < n; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
    }
    // invert is declared after src, so it is destroyed first and flips the bits back while the DIB
    // is still locked.
    ~inverter() { flip(); }
  } invert{src.row(info.Height - 1), static_cast<size_t>(int64_t{info.Height} * info.BytesPerRow)};
  invert.flip();

  std::vector<uint8_t> code;
  try {
    // Only a starting capacity, capped at 64 MB; the vector can still grow, so the encoder call
    // below handles bad_alloc too.
    code.reserve(static_cast<size_t>(std::min<int64_t>(5 * int64_t{info.BytesPerRow} * plan.rows_per_strip,
                                                       int64_t{64} << 20)));
  } catch (const std::bad_alloc&) {
    return result::kOutOfMemory;
  }
  return write_strips(path, page, plan, [&](FILE* f, uint32_t first, uint32_t rows, int64_t& position) {
    // Each strip is coded on its own; clearing keeps the memory for the next one.
    code.clear();
    try {
      encode_g4_rows(src.row(first), src.row_step(), rows, page.width, code);
    } catch (const std::bad_alloc&) {
      return result::kOutOfMemory;
    }
    if (std::fwrite(code.data(), 1, code.size(), f) != code.size()) return result::kCannotCreate;
    position += static_cast<int64_t>(code.size());
    return result::kSuccess;
  });
}

int32_t write_tiff_raw(HGLOBAL dib, const char* path) {
  dib_source src(dib);
  if (!src || !depth_supported(src.info().BitsPerPixel)) return result::kDibUnreadable;
  const DibInfoRecord& info = src.info();
  tiff_page_layout page = base_layout(info);
  page.compression = 1;
  page.photometric = info.BitsPerPixel == 24 ? 2 : 1;
  std::vector<uint8_t> row(static_cast<size_t>(stored_row_bytes(info)));
  return write_strips(path, page, plan_strips(info.DPIX, info.Height),
                      [&](FILE* f, uint32_t first, uint32_t rows, int64_t& position) {
                        for (uint32_t y = first; y < first + rows; ++y) {
                          prepare_row(src, y, row);
                          if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return result::kCannotCreate;
                          position += static_cast<int64_t>(row.size());
                        }
                        return result::kSuccess;
                      });
}

int32_t write_tiff_lzw(HGLOBAL dib, const char* path) {
  dib_source src(dib);
  if (!src || !depth_supported(src.info().BitsPerPixel)) return result::kDibUnreadable;
  const DibInfoRecord& info = src.info();
  tiff_page_layout page = base_layout(info);
  page.compression = 5;
  page.photometric = info.BitsPerPixel == 24 ? 2 : 1;
  std::vector<uint8_t> row(static_cast<size_t>(stored_row_bytes(info)));

  // The encoder is built before the file is open, so it gets a pointer to this state, and each
  // strip fills in the file and position before coding. sink must outlive coder.
  struct sink_state {
    FILE* f = nullptr;
    int64_t* position = nullptr;
  } sink;
  auto write_out = [](void* context, const uint8_t* bytes, size_t n) {
    auto* s = static_cast<sink_state*>(context);
    if (std::fwrite(bytes, 1, n, s->f) != n) return false;
    *s->position += static_cast<int64_t>(n);
    return true;
  };
  tiff_lzw_encoder coder(write_out, &sink, static_cast<size_t>(90 * int64_t{info.BytesPerRow}));
  return write_strips(path, page, plan_strips(info.DPIX, info.Height),
                      [&](FILE* f, uint32_t first, uint32_t rows, int64_t& position) {
                        sink.f = f;
                        sink.position = &position;
                        coder.begin_strip();
                        for (uint32_t y = first; y < first + rows; ++y) {
                          prepare_row(src, y, row);
                          if (!coder.encode(row.data(), row.size())) return result::kCannotCreate;
                        }
                        // Output goes through write_out, which advances position, so whatever
                        // end_strip emits still counts toward this strip.
                        return coder.end_strip() ? result::kSuccess : result::kCannotCreate;
                      });
}

// Wraps a finished JPEG stream as a one-strip page. The DIB supplies only dimensions, depth and
// dpi; its pixels are never read, so it must describe the same image as the stream.
int32_t write_tiff_old_jpeg(HGLOBAL dib, const char* jpeg_path, const char* path) {
  DibInfoRecord info{};
  if (CodrelDibInfo(dib, &info) != 0) return result::kDibUnreadable;
  unique_file f = open_image_file(path, "wb");
  if (!f || !write_header(f.get())) return result::kCannotCreate;
  unique_file jpeg = open_image_file(jpeg_path, "rb");
  if (!jpeg) {
    // The output was already created, so it is closed and then removed rather than left as a bare
    // header.
    f.reset();
    delete_file(path);
    return result::kJpegEncoding;
  }
  int64_t size = 0;
  std::vector<uint8_t> block(8192);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), jpeg.get());
    if (n == 0) break;
    if (std::fwrite(block.data(), 1, n, f.get()) != n) return result::kCannotCreate;
    size += static_cast<int64_t>(n);
  }
  if (std::ferror(jpeg.get()) || size > int64_t{0xFFFFFF00}) return result::kJpegEncoding;

  tiff_page_layout page = base_layout(info);
  page.bits_per_pixel = info.BitsPerPixel == 24 ? 24 : 8;
  page.compression = 6;
  // The stream holds gray levels (black is 0) or YCbCr, subsampled as its
  // frame header says: the page says the same, so that other readers agree.
  page.photometric = page.bits_per_pixel == 24 ? 6 : 1;
  page.jpeg_proc = 1;
  if (page.bits_per_pixel == 24) jpeg_chroma_subsampling(jpeg.get(), page.ycbcr_subsampling[0], page.ycbcr_subsampling[1]);
  page.rows_per_strip = page.height;
  // The stream directly follows the 8-byte header, so the strip offset and the JPEG interchange
  // offset below are both 8.
  page.strip_offsets = {8};
  page.strip_byte_counts = {static_cast<uint32_t>(size)};
  page.software = kOldJpegSoftware;
  page.date_time = tiff_date_time_text();
  page.has_jpeg_if_offset = true;
  page.jpeg_if_offset = 8;
  if (!write_tiff_directory(f.get(), page, 4)) return result::kCannotCreate;
  if (std::fclose(f.release()) != 0) return result::kCannotCreate;
  return result::kSuccess;
}

}  // namespace codrel
