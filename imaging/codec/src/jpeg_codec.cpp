/*
 * Reads, measures and writes JPEG files through a table of outside library entries, with the IJG
 * decoder as a second chance. Reading loads the whole file, takes size and channels from the JPEG
 * header, makes a DIB to match and has the library decode straight into its rows; if that fails
 * once the DIB exists, the IJG path fills the same DIB from the open file. Resolution comes from a
 * separate scan of the opening bytes. Writing encodes the DIB's rows to disk, then reopens the
 * file to set its density.
 */
#include "jpeg_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/result_codes.h"
#include "global_lock.h"
#include "ijg_support.h"
#include "image_file.h"
#include "outside_bindings.h"

namespace codrel {
namespace {

// The top byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24 would
// overflow an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Position of the first `word` in the bytes, or `count` when there is none.
size_t find(const uint8_t* bytes, size_t count, const char* word) {
  const size_t n = std::strlen(word);
  // Adding n to p, rather than subtracting it from count, keeps the test right when the word is
  // longer than the bytes.
  for (size_t p = 0; p + n <= count; ++p)
    if (std::memcmp(bytes + p, word, n) == 0) return p;
  return count;
}

// A whole file, or false when it cannot be read or is beyond the DIB limit.
bool read_whole_file(FILE* f, std::vector<uint8_t>& out) {
  if (std::fseek(f, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(f);
  // Refuses an empty file as well as the -1 ftell returns on failure.
  if (size <= 0 || size > kMaxDibBytes || std::fseek(f, 0, SEEK_SET) != 0) return false;
  out.resize(static_cast<size_t>(size));
  return std::fread(out.data(), 1, out.size(), f) == out.size();
}

}  // namespace

jpeg_resolution scan_jpeg_resolution(const uint8_t* bytes, size_t count) {
  jpeg_resolution r;
  if (!bytes) return r;
  const size_t jfif = find(bytes, count, "JFIF");
  if (jfif < count) {
    // A "JFIF" too near the end to hold its density gives none.
    if (jfif + 12 > count) return r;
    // After "JFIF" come a zero byte, two version bytes and the unit byte, so the big-endian
    // densities start at +8. Bytes 0x01 0x2C give 1 * 256 + 44 = 300.
    r.x = bytes[jfif + 8] * 256 + bytes[jfif + 9];
    r.y = bytes[jfif + 10] * 256 + bytes[jfif + 11];
    return r;
  }
  const size_t exif = find(bytes, count, "Exif");
  if (exif >= count) return r;
  // Two zero bytes follow "Exif"; offsets inside the EXIF data count from the TIFF header after
  // them.
  const size_t header = exif + 6;
  if (header + 8 > count || bytes[header] != 'I' || bytes[header + 1] != 'I') return r;
  const uint8_t* tiff = bytes + header;
  const size_t room = count - header;  // bytes from the TIFF header on
  const uint32_t ifd = le32(tiff + 4);
  // Testing ifd against room first keeps the subtraction from wrapping.
  if (ifd > room || room - ifd < 2) return r;
  const uint16_t entries = le16(tiff + ifd);
  for (uint32_t i = 0; i < entries; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 is at 8 + 2
    // + 12 = 22. The sum is 64-bit so that a huge directory offset cannot wrap past the check.
    const uint64_t at = uint64_t{ifd} + 2 + uint64_t{i} * 12;
    if (at + 12 > room) break;
    const uint16_t tag = le16(tiff + at);
    if (tag != 282 && tag != 283) continue;
    const uint32_t value = le32(tiff + at + 8);
    int32_t dpi = 0;
    // A resolution is a rational, too big for the entry, so the entry's last four bytes hold its
    // offset. The quotient is truncated: 3000000 / 10000 gives 300. A zero denominator, or an
    // offset out of range, leaves 0.
    if (value <= room && room - value >= 8) {
      const uint32_t num = le32(tiff + value), den = le32(tiff + value + 4);
      if (den != 0 && num / den <= 0x7FFFFFFF) dpi = static_cast<int32_t>(num / den);
    }
    (tag == 282 ? r.x : r.y) = dpi;
  }
  return r;
}

// `info` is written only after every check has passed, so a failure leaves it as the caller set
// it.
bool jpeg_image_info(const char* path, ImageInfo* info) {
  const jpeg_library_entries* ijl = jpeg_library();
  if (!ijl || !info) return false;
  unique_file f = open_image_file(path, "rb");
  std::vector<uint8_t> bytes;
  if (!f || !read_whole_file(f.get(), bytes)) return false;

  JPEG_CORE_PROPERTIES props{};
  int32_t channels = 0, width = 0, height = 0;
  bool subsampled = false;
  {
    jpeg_library_lock lock;
    if (ijl->init(&props) != 0) return false;
    props.JPGBytes = bytes.data();
    props.JPGSizeBytes = static_cast<uint32_t>(bytes.size());
    // Reads the header parameters only; no pixels are decoded. The results are copied out before
    // the record is freed, on success and failure alike.
    const int32_t r = ijl->read(&props, IJL_JBUFF_READPARAMS);
    channels = props.JPGChannels;
    width = props.JPGWidth;
    height = props.JPGHeight;
    subsampled = props.JPGSubSampling != IJL_NONE;
    ijl->free(&props);
    if (r != 0 || (channels != 1 && channels != 3)) return false;
  }
  info->Width = width;
  info->Height = height;
  info->iColor = channels == 1 ? color::kGray8 : subsampled ? color::kColor24 : color::kMapped8;
  // Only the first 1024 bytes are searched, so EXIF values stored beyond them count as missing.
  const jpeg_resolution res = scan_jpeg_resolution(bytes.data(), std::min<size_t>(bytes.size(), 1024));
  info->DPIX = info->DPIY = res.x;
  return true;
}

HGLOBAL read_jpeg_file(const char* path) {
  if (!jpeg_library()) return nullptr;
  unique_file f = open_image_file(path, "rb");
  std::vector<uint8_t> bytes;
  if (!f || !read_whole_file(f.get(), bytes)) return nullptr;
  return decode_jpeg_bytes(bytes.data(), bytes.size(), f.get());
}

// The caller owns the returned DIB. The count is limited to 32 bits because the library's size
// field holds no more.
HGLOBAL decode_jpeg_bytes(const uint8_t* bytes, size_t count, FILE* file) {
  const jpeg_library_entries* ijl = jpeg_library();
  if (!ijl || !bytes || count == 0 || count > 0xFFFFFFFFu) return nullptr;
  JPEG_CORE_PROPERTIES props{};
  HGLOBAL made = nullptr;
  bool ok = false;
  bool initialised = false;
  {
    jpeg_library_lock lock;
    initialised = ijl->init(&props) == 0;
    if (initialised) {
      props.JPGBytes = bytes;
      props.JPGSizeBytes = static_cast<uint32_t>(count);
      if (ijl->read(&props, IJL_JBUFF_READPARAMS) == 0 && (props.JPGChannels == 1 || props.JPGChannels == 3)) {
        const int32_t channels = props.JPGChannels;
        const jpeg_resolution res = scan_jpeg_resolution(bytes, std::min<size_t>(count, 1024));
        made = CodrelMakeDib(props.JPGWidth, props.JPGHeight, channels * 8, res.x, res.y);
        DibInfoRecord info;
        if (made && CodrelDibInfo(made, &info) == 0) {
          global_lock rows(made);
          if (rows) {
            props.DIBBytes = rows.bytes() + info.BitsOffset;
            props.DIBWidth = info.Width;
            // A negative height tells the library that the rows run bottom-up, as in a DIB. The
            // padding is what remains of a row after its pixels: 5 pixels of 24 bits take 15 of 16
            // bytes, leaving 1.
            props.DIBHeight = -info.Height;
            props.DIBPadBytes = info.BytesPerRow - channels * info.Width;
            props.DIBChannels = channels;
            props.DIBColor = channels == 3 ? IJL_BGR : IJL_G;
            props.JPGColor = channels == 3 ? IJL_YCBCR : IJL_G;
            ok = ijl->read(&props, IJL_JBUFF_READWHOLEIMAGE) == 0;
          }
        }
      }
    }
  }
  owned_global dib(made);
  // The fallback needs a DIB to fill, so a stream whose header the library could not read fails
  // here without it. The row lock and the library lock have both ended by now.
  if (!ok && !(file && dib.get() && ijg_decode_file_into_dib(file, dib.get()))) {
    if (initialised) ijl->free(&props);
    return nullptr;
  }
  if (initialised) ijl->free(&props);
  return dib.release();
}

namespace {

// Everything the fallback touches after a longjmp lives here, not in registers.
struct fallback_state {
  jpeg_decompress_struct cinfo;
  ijg::error_manager err;
  ijg::file_source src;
  uint8_t table[256][3];  // blue, green, red of each colour-map index
  JSAMPLE* row;
  uint8_t* pixels;
};

// Library errors come back here by longjmp, so this function holds no objects with destructors;
// the lock and the state belong to its caller.
bool run_fallback(fallback_state* s, FILE* file, const DibInfoRecord& info, uint8_t* bits) {
  jpeg_decompress_struct* c = &s->cinfo;
  // The handler and the jump target must be set before jpeg_create_decompress, which can itself
  // raise an error.
  c->err = ijg::install_error_handler(s->err);
  if (setjmp(s->err.jump)) {
    jpeg_destroy_decompress(c);
    return false;
  }
  jpeg_create_decompress(c);
  ijg::attach_file_source(c, &s->src, file);
  jpeg_read_header(c, TRUE);
  // Each pixel comes out as one colour-map index, even for colour, so a row buffer needs only
  // output_width bytes.
  c->quantize_colors = TRUE;
  c->dct_method = JDCT_IFAST;
  jpeg_start_decompress(c);
  const int channels = info.BitsPerPixel / 8;
  // The DIB was sized elsewhere; a picture of another size would write outside its rows.
  // out_color_components still counts 3 for RGB, although the output is indices.
  if (c->output_width != static_cast<JDIMENSION>(info.Width) ||
      c->output_height != static_cast<JDIMENSION>(info.Height) || c->out_color_components != channels) {
    jpeg_destroy_decompress(c);
    return false;
  }
  // The colour map is stored by component, red first, and is turned into blue, green, red triples
  // here. Indices beyond the colours in use get a gray value.
  for (int i = 0; i < 256; ++i) {
    const bool mapped = channels == 3 && i < c->actual_number_of_colors;
    s->table[i][0] = mapped ? c->colormap[2][i] : static_cast<uint8_t>(i);
    s->table[i][1] = mapped ? c->colormap[1][i] : static_cast<uint8_t>(i);
    s->table[i][2] = mapped ? c->colormap[0][i] : static_cast<uint8_t>(i);
  }
  s->row = static_cast<JSAMPLE*>((*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                                        c->output_width));
  while (c->output_scanline < c->output_height) {
    const JDIMENSION y = c->output_scanline;
    JSAMPROW rows[1] = {s->row};
    jpeg_read_scanlines(c, rows, 1);
    // Row 0 of the picture is the DIB's last: with a height of 100, y = 0 goes to row 99 and y =
    // 99 to row 0.
    uint8_t* dst = bits + static_cast<size_t>(info.Height - 1 - static_cast<int32_t>(y)) * info.BytesPerRow;
    if (channels == 3) {
      for (JDIMENSION x = 0; x < c->output_width; ++x) std::memcpy(dst + 3 * x, s->table[s->row[x]], 3);
    } else {
      std::memcpy(dst, s->row, c->output_width);
    }
  }
  jpeg_finish_decompress(c);
  jpeg_destroy_decompress(c);
  return true;
}

}  // namespace

bool ijg_decode_file_into_dib(FILE* file, HGLOBAL dib) {
  DibInfoRecord info;
  if (!file || CodrelDibInfo(dib, &info) != 0 || (info.BitsPerPixel != 8 && info.BitsPerPixel != 24)) return false;
  // Reading the file into memory left the stream at its end, and the IJG source reads from the
  // current position.
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  global_lock lock(dib);
  if (!lock) return false;
  auto state = std::make_unique<fallback_state>();
  // The zeroed record lets jpeg_destroy_decompress run after an error raised before the decoder
  // was set up: it skips a null memory manager.
  std::memset(state.get(), 0, sizeof(fallback_state));
  return run_fallback(state.get(), file, info, lock.bytes() + info.BitsOffset);
}

int32_t write_jpeg_file(HGLOBAL dib, const char* path, int32_t quality, bool subsample_chroma) {
  DibInfoRecord info;
  if (CodrelDibInfo(dib, &info) != 0) return result::kDibUnreadable;
  global_lock rows(dib);
  if (!rows) return result::kDibUnreadable;
  const jpeg_library_entries* ijl = jpeg_library();
  if (!ijl) return result::kJpegEncoding;
  const std::string host = host_path_of(path);

  jpeg_library_lock lock;
  JPEG_CORE_PROPERTIES props{};
  if (ijl->init(&props) != 0) return result::kJpegEncoding;
  const int32_t channels = info.BitsPerPixel / 8;
  props.DIBBytes = rows.bytes() + info.BitsOffset;
  props.DIBWidth = info.Width;
  props.DIBHeight = -info.Height;
  props.DIBPadBytes = info.BytesPerRow - channels * info.Width;
  props.DIBChannels = channels;
  props.DIBColor = info.BitsPerPixel == 8 ? IJL_G : IJL_BGR;
  // The record keeps a pointer into `host`, which must stay unchanged until the write is done.
  props.JPGFile = host.c_str();
  props.JPGWidth = info.Width;
  props.JPGHeight = info.Height;
  props.JPGChannels = channels;
  props.JPGColor = info.BitsPerPixel == 8 ? IJL_G : IJL_YCBCR;
  props.JPGSubSampling = info.BitsPerPixel == 8 || !subsample_chroma ? IJL_NONE : IJL_411;
  props.jquality = quality;
  if (host.empty()) {
    ijl->free(&props);
    return result::kCannotCreate;
  }
  // From here on an earlier file of this name is gone, even if encoding then fails.
  std::remove(host.c_str());
  const int32_t r = ijl->write(&props, IJL_JFILE_WRITEWHOLEIMAGE);
  ijl->free(&props);
  if (r != 0) return r == IJL_INVALID_FILENAME ? result::kCannotCreate : result::kJpegEncoding;

  // The JFIF density fields right after the header the library writes first.
  unique_file f = open_host_file(host, "r+b");
  if (!f) return result::kJpegEncoding;
  // Unit 1 means dots per inch, followed by both densities, high byte first: 300 becomes 1, 44.
  // Offset 13 is the marker pair (4), segment length (2), "JFIF" with its zero (5) and version
  // (2).
  const uint8_t density[5] = {1, static_cast<uint8_t>(info.DPIX >> 8), static_cast<uint8_t>(info.DPIX),
                              static_cast<uint8_t>(info.DPIY >> 8), static_cast<uint8_t>(info.DPIY)};
  if (std::fseek(f.get(), 13, SEEK_SET) != 0 || std::fwrite(density, 1, 5, f.get()) != 5) return result::kJpegEncoding;
  // Closed by hand because buffered bytes may fail to reach the disk only now, and the deleter
  // would drop that result.
  if (std::fclose(f.release()) != 0) return result::kJpegEncoding;
  return result::kSuccess;
}

}  // namespace codrel
