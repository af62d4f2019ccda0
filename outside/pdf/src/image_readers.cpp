/*
 * Turns JPEG, TIFF and GIF files into an image_data. A JPEG file and a Group 4 TIFF page in one
 * strip keep their compressed bytes; other TIFF pages and the first image of a GIF become raw grey
 * or RGB rows, top row first. Each reader resets the result before it starts, and after a false
 * return the result may be half filled. TIFF pages go through tiff_pages, which keeps libtiff open
 * from one read to the next and feeds it from memory or from a descriptor through callbacks. In
 * descriptor mode, set_descriptor has to come before the first read.
 */
#include "image_readers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

namespace pdflib_detail {

namespace {

#ifdef PDFLIB_FUZZ_LIMITS
constexpr uint64_t kPixelLimit = uint64_t{1} << 22;  // keeps fuzzing runs in memory
#else
constexpr uint64_t kPixelLimit = kMaxDecodedPixels;
#endif

// Both sides are capped at 24 bits before they are multiplied, so the product stays below 2^48 and
// cannot wrap. The TIFF and GIF readers ask this before they allocate anything for pixels.
bool size_acceptable(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= 0xFFFFFF && height <= 0xFFFFFF && width * height <= kPixelLimit;
}

// ---- JPEG ----

struct jpeg_failure {
  // Must stay the first member: jpeg_fail casts libjpeg's pointer to the manager back to the whole
  // struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp branch of
// read_jpeg_header, which cleans up and reports failure.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<jpeg_failure*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

// Reads the frame header: size, components, precision, density. The
// decompressor lives in this function only, so the jump never leaves it.
bool read_jpeg_header(byte_view file, image_data& out) {
  // Zeroed so that jpeg_destroy_decompress also works when jpeg_create_decompress itself fails and
  // jumps.
  jpeg_decompress_struct info{};
  jpeg_failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  failure.manager.emit_message = jpeg_quiet;
  // Has to be set before the first libjpeg call that can fail. It gives 0 on the way in and 1 when
  // jpeg_fail jumps back. Avoid objects with destructors below this point, since the jump would
  // skip them.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  bool ok = read && info.data_precision == 8 && info.image_width > 0 && info.image_height > 0;
  if (ok) {
    out.width = info.image_width;
    out.height = info.image_height;
    switch (info.num_components) {
      case 1: out.colors = image_colors::gray; break;
      case 3: out.colors = image_colors::rgb; break;
      case 4:
        out.colors = image_colors::cmyk;
        // By convention, CMYK files with this marker store their inks inverted, 255 meaning no
        // ink. The bytes are not changed here; the flag passes the fact on.
        out.invert_cmyk = info.saw_Adobe_marker;
        break;
      default: ok = false; break;
    }
    // Unit 0 gives only a pixel aspect ratio, so the resolution keeps its initial value. Unit 2
    // counts dots per centimetre: 100 becomes 254 dots per inch.
    if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0) {
      if (info.density_unit == 1) {
        out.resx = info.X_density;
        out.resy = info.Y_density;
      } else if (info.density_unit == 2) {
        out.resx = info.X_density * 2.54;
        out.resy = info.Y_density * 2.54;
      }
    }
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

// ---- TIFF from memory ----

struct memory_file {
  // Borrowed: the view and its bytes must outlive the TIFF handle. The position may lie past the
  // end, where memory_read returns 0.
  const byte_view* bytes;
  uint64_t position = 0;
};

// Gives a short count at the end of the bytes: with 10 bytes, position 8 and size 4, it copies 2
// and returns 2.
tmsize_t memory_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* f = static_cast<memory_file*>(handle);
  if (size < 0 || f->position >= f->bytes->size()) return 0;
  const uint64_t left = f->bytes->size() - f->position;
  const uint64_t n = static_cast<uint64_t>(size) < left ? static_cast<uint64_t>(size) : left;
  std::memcpy(buffer, f->bytes->data() + f->position, n);
  f->position += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t memory_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<memory_file*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->position;
  else if (whence == SEEK_END) base = f->bytes->size();
  // The sum is unsigned, so one that wraps comes out below base and is refused: 100 plus 2^64 - 10
  // gives 90. The position then stays as it was.
  const uint64_t target = base + offset;
  if (target < base) return static_cast<toff_t>(-1);
  f->position = target;
  return target;
}
// Nothing to release in either mode. The descriptor reader uses this callback too, so closing the
// TIFF leaves the descriptor open for its owner.
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<memory_file*>(handle)->bytes->size(); }
// The bytes are in memory already: libtiff reads them in place.
int memory_map(thandle_t handle, void** base, toff_t* size) {
  auto* f = static_cast<memory_file*>(handle);
  // Returning 0 tells libtiff that there is no mapping, and it falls back on the read callback.
  if (f->bytes->size() == 0) return 0;
  *base = const_cast<uint8_t*>(f->bytes->data());
  *size = f->bytes->size();
  return 1;
}
void memory_unmap(thandle_t, void*, toff_t) {}

// ---- TIFF from an open file ----

// The file is read where it lies with pread (no mapping: a file that
// shrinks meanwhile gives short reads, not a fault), its size fixed when
// it was opened. Small reads (a directory's entries and the values beside
// them) come from a window of the file read in one piece.
struct descriptor_file {
  static constexpr size_t kWindow = 4096;
  descriptor_file(int descriptor, uint64_t bytes) : fd(descriptor), size(bytes) {}
  int fd;
  uint64_t size;
  uint64_t position = 0;
  uint64_t window_start = 0;  // the file's bytes [window_start, + window_length)
  // Length 0 marks the window as empty: no read of one byte or more fits in it, so the next small
  // read fills it.
  size_t window_length = 0;
  uint8_t window[kWindow];
};

// Repeats pread until n bytes have come, as a single call may give fewer. An interrupted call is
// tried again; the end of the file or an error ends the loop, and the caller sees either one as a
// short count.
size_t pread_fully(int fd, uint8_t* out, size_t n, uint64_t at) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

tmsize_t descriptor_read(thandle_t handle, void* buffer, tmsize_t size) {
  auto* f = static_cast<descriptor_file*>(handle);
  if (size < 0 || f->position >= f->size) return 0;
  // Clamped to the size taken at opening, so bytes added to the file later are not seen.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), f->size - f->position));
  auto* out = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  // A read of a window's size or more goes straight into libtiff's buffer and leaves the window as
  // it is.
  if (wanted >= descriptor_file::kWindow) {
    got = pread_fully(f->fd, out, wanted, f->position);
  } else {
    // The first comparison keeps the subtraction from wrapping. With a full window starting at
    // 1000, 20 bytes at 5080 need 4080 + 20 = 4100 bytes, more than 4096, so the window is filled
    // again from 5080.
    const bool in_window = f->position >= f->window_start && f->position - f->window_start + wanted <= f->window_length;
    if (!in_window) {
      f->window_start = f->position;
      f->window_length = pread_fully(f->fd, f->window, descriptor_file::kWindow, f->position);
    }
    // The window itself may be short when the file has shrunk, so only what it holds from the
    // position on is copied.
    got = static_cast<size_t>(std::min<uint64_t>(wanted, f->window_start + f->window_length - f->position));
    std::memcpy(out, f->window + (f->position - f->window_start), got);
  }
  f->position += got;
  return static_cast<tmsize_t>(got);
}
toff_t descriptor_seek(thandle_t handle, toff_t offset, int whence) {
  auto* f = static_cast<descriptor_file*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->position;
  else if (whence == SEEK_END) base = f->size;
  const uint64_t target = base + offset;
  // Besides a sum that wraps, this refuses positions that pread's signed offset cannot express.
  if (target < base || target > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return static_cast<toff_t>(-1);
  f->position = target;
  return target;
}
toff_t descriptor_size(thandle_t handle) { return static_cast<descriptor_file*>(handle)->size; }
// Never maps, so libtiff fetches everything through descriptor_read. The "m" in the open mode asks
// for the same.
int descriptor_map(thandle_t, void**, toff_t*) { return 0; }

// A result other than 0 tells libtiff that the message is dealt with, so its global handlers print
// nothing.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns the TIFF handle. libtiff holds a pointer to memory_ or descriptor_ inside this object, so
// the object must stay at its address while the handle is open; hence no copying. The destructor
// closes the handle while both members still exist. get() is null when opening failed, and callers
// must check it.
class tiff_reader {
 public:
  // Keeps the address of the view, not a copy, so the caller's view object has to outlive the
  // reader.
  explicit tiff_reader(const byte_view& bytes) : memory_{&bytes} {
    open("memory", "r", &memory_, memory_read, memory_seek, memory_size, memory_map);
  }
  tiff_reader(int fd, uint64_t size) : descriptor_{fd, size} {
    open("file", "rm", &descriptor_, descriptor_read, descriptor_seek, descriptor_size, descriptor_map);
  }
  ~tiff_reader() {
    if (tif_) TIFFClose(tif_);
  }
  tiff_reader(const tiff_reader&) = delete;
  tiff_reader& operator=(const tiff_reader&) = delete;
  TIFF* get() const { return tif_; }
  // A new descriptor of the same file: what the window holds is read again.
  void set_descriptor(int fd) {
    descriptor_.fd = fd;
    descriptor_.window_length = 0;
  }

 private:
  void open(const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFSeekProc seek,
            TIFFSizeProc size, TIFFMapFileProc map) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
    // No single buffer of libtiff's may pass what the largest page taken needs (8 bytes for each
    // of its pixels): a directory claiming 65,535 samples per pixel asks for no 86 GB strip.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kPixelLimit * 8));
    tif_ = TIFFClientOpenExt(name, mode, handle, read, memory_write, seek, memory_close, size, map, memory_unmap,
                             options);
    TIFFOpenOptionsFree(options);
  }

  memory_file memory_{nullptr};
  descriptor_file descriptor_{-1, 0};
  TIFF* tif_ = nullptr;
};

// Swaps the nibbles, then the pairs, then the single bits: 0x16 becomes 0x61, 0x94 and at last
// 0x68.
uint8_t reversed_bits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void tiff_resolution(TIFF* tif, image_data& out) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  // A unit that is neither inch nor centimetre gives factor 0, so the resolution is reported as 0,
  // meaning none. 100 dots per centimetre become 254 per inch.
  const double factor = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
  // The range check also drops NaN, since every comparison with it is false.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && x > 0 && x < 1e7) out.resx = x * factor;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && y > 0 && y < 1e7) out.resy = y * factor;
}

// One strip of Group 4 data, as the file holds it.
bool tiff_raw_g4(TIFF* tif, uint16_t photometric, image_data& out) {
  // Both arrays belong to libtiff and must not be freed here.
  uint64_t* counts = nullptr;
  uint64_t* offsets = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) return false;
  if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !offsets) return false;
  const uint64_t count = counts[0];
  // The strip lies inside the file: a count the file cannot hold asks for no memory.
  const uint64_t file_size = static_cast<uint64_t>(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
  // The offset is checked before it is subtracted, so the difference cannot wrap. In a file of
  // 1000 bytes, a strip at 900 with a count of 200 is refused, as only 100 bytes are left.
  if (count == 0 || offsets[0] >= file_size || count > file_size - offsets[0]) return false;
  out.bytes.resize(static_cast<size_t>(count));
  if (TIFFReadRawStrip(tif, 0, out.bytes.data(), static_cast<tmsize_t>(count)) != static_cast<tmsize_t>(count))
    return false;
  uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
  // The raw read leaves the bits as the file has them, while the fax data handed on must start at
  // each byte's high bit.
  if (fill_order == FILLORDER_LSB2MSB)
    for (uint8_t& b : out.bytes) b = reversed_bits(b);
  out.coding = image_coding::g4;
  out.colors = image_colors::gray;
  out.bits = 1;
  // Fax coding treats 1 bits as black. On a min-is-black page a 1 means white, so black runs have
  // to decode to 1, which grey then shows as white.
  out.black_is_1 = photometric == PHOTOMETRIC_MINISBLACK;
  return true;
}

// Rows of one sample of 1 or 8 bits, 0 meaning black afterwards.
bool tiff_gray_rows(TIFF* tif, uint16_t bits, uint16_t photometric, image_data& out) {
  // Rows are padded to whole bytes: 40 pixels at 1 bit take 5 bytes, 41 take 6.
  const uint64_t row = (uint64_t{out.width} * bits + 7) / 8;
  // The line buffer has libtiff's own row size, because TIFFReadScanline fills that much. It must
  // be at least one packed row, or the copy below would read past its end.
  if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) < row) return false;
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
  out.bytes.resize(static_cast<size_t>(row * out.height));
  for (uint32_t y = 0; y < out.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
    uint8_t* target = out.bytes.data() + row * y;
    std::memcpy(target, line.data(), static_cast<size_t>(row));
    // Flips the samples so that 0 is black: 8-bit white, stored as 0, becomes 255. At 1 bit the
    // padding at the row's end flips too, but it lies beyond the width.
    if (photometric == PHOTOMETRIC_MINISWHITE)
      for (uint64_t i = 0; i < row; ++i) target[i] = static_cast<uint8_t>(~target[i]);
  }
  out.coding = image_coding::raw;
  out.colors = image_colors::gray;
  out.bits = bits;
  return true;
}

// Takes the pages the other two paths leave, such as palette, colour and tiled ones. libtiff
// converts them to 8-bit RGBA; the alpha is dropped.
bool tiff_rgb(TIFF* tif, image_data& out) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) return false;
  std::vector<uint32_t> raster(size_t{out.width} * out.height);
  // Top-left is asked for because libtiff otherwise puts the bottom row first. The last 0 lets it
  // carry on past data it cannot decode instead of stopping there.
  if (!TIFFReadRGBAImageOriented(tif, out.width, out.height, raster.data(), ORIENTATION_TOPLEFT, 0)) return false;
  out.bytes.resize(raster.size() * 3);
  for (size_t i = 0; i < raster.size(); ++i) {
    out.bytes[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
    out.bytes[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
    out.bytes[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
  }
  out.coding = image_coding::raw;
  out.colors = image_colors::rgb;
  out.bits = 8;
  return true;
}

// ---- GIF from memory ----

struct gif_source {
  const byte_view* bytes;
  size_t position = 0;
};

// Returns 0 at the end of the bytes and a short count just before it, which giflib takes as a read
// error. UserData is the gif_source that read_gif passed to DGifOpen.
int gif_read(GifFileType* gif, GifByteType* buffer, int size) {
  auto* s = static_cast<gif_source*>(gif->UserData);
  if (size <= 0 || s->position >= s->bytes->size()) return 0;
  const size_t n = std::min(static_cast<size_t>(size), s->bytes->size() - s->position);
  std::memcpy(buffer, s->bytes->data() + s->position, n);
  s->position += n;
  return static_cast<int>(n);
}

// Walks the records up to the first image and decodes only that one, at its own size; the logical
// screen and the image's place on it are not used.
bool decode_gif(GifFileType* gif, image_data& out) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;  // no image in the file
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif, &code, &extension) != GIF_OK) return false;
      // The extension's blocks must be read to the last, when the pointer becomes null; otherwise
      // the next record type would be read from the middle of its data.
      while (extension)
        if (DGifGetExtensionNext(gif, &extension) != GIF_OK) return false;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return false;
    if (DGifGetImageDesc(gif) != GIF_OK) return false;
    const int width = gif->Image.Width, height = gif->Image.Height;
    if (width <= 0 || height <= 0 || !size_acceptable(width, height)) return false;
    // The image's own colour table goes before the one shared by the whole file. Both belong to
    // gif, so the map is valid only until DGifCloseFile.
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) return false;
    std::vector<GifPixelType> pixels(size_t(width) * height);
    if (gif->Image.Interlace) {
      // Interlaced lines arrive in four passes, and each is stored at its final row. With 10 rows
      // they come as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
          if (DGifGetLine(gif, pixels.data() + size_t(y) * width, width) != GIF_OK) return false;
    } else {
      for (int y = 0; y < height; ++y)
        if (DGifGetLine(gif, pixels.data() + size_t(y) * width, width) != GIF_OK) return false;
    }
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.bytes.resize(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
      if (pixels[i] >= map->ColorCount) return false;  // an index beyond the colour table
      const GifColorType& c = map->Colors[pixels[i]];
      out.bytes[3 * i] = c.Red;
      out.bytes[3 * i + 1] = c.Green;
      out.bytes[3 * i + 2] = c.Blue;
    }
    out.coding = image_coding::raw;
    out.colors = image_colors::rgb;
    out.bits = 8;
    return true;
  }
}

}  // namespace

bool read_jpeg(byte_view file, image_data& out) {
  out = image_data{};
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return false;
  if (!read_jpeg_header(file, out)) return false;
  out.coding = image_coding::dct;
  out.bits = 8;
  // The whole file becomes the stream. Nothing after the header is decoded, so success says only
  // that the header could be read.
  out.bytes.assign(file.data(), file.data() + file.size());
  return true;
}

namespace {

// Reads the directory libtiff has selected as a page.
bool read_selected_page(TIFF* tif, image_data& out) {
  uint32_t width = 0, height = 0;
  // 0xFFFF stands for a missing photometric tag, which has no default in libtiff. It matches
  // neither grey case, so such a page goes to tiff_rgb.
  uint16_t bits = 1, samples = 1, photometric = 0xFFFF, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) return false;
  if (!size_acceptable(width, height)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  out.width = width;
  out.height = height;
  tiff_resolution(tif, out);

  const bool bilevel = bits == 1 && samples == 1 &&
                       (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  const bool gray8 = bits == 8 && samples == 1 &&
                     (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  // Only a single strip can be carried raw, because each Group 4 strip is coded on its own. A page
  // with several strips falls through to tiff_gray_rows and is decoded.
  if (bilevel && compression == COMPRESSION_CCITTFAX4 && !TIFFIsTiled(tif) && TIFFNumberOfStrips(tif) == 1)
    return tiff_raw_g4(tif, photometric, out);
  if ((bilevel || gray8) && !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG)
    return tiff_gray_rows(tif, bits, photometric, out);
  return tiff_rgb(tif, out);
}

}  // namespace

// Opens the file for this one page and closes it again. To read several pages, keeping one
// tiff_pages saves opening it each time.
bool read_tiff(byte_view file, int page, image_data& out) {
  tiff_pages pages(file);
  return pages.read(page, out);
}

struct tiff_pages::open_file {
  // The reader keeps the address of this view, which is the file_ member of the tiff_pages that
  // owns it.
  explicit open_file(const byte_view& bytes) : reader(bytes) {}
  open_file(int fd, uint64_t size) : reader(fd, size) {}
  tiff_reader reader;
};

// Neither constructor opens anything; the first read does.
tiff_pages::tiff_pages(byte_view file) : file_(file), size_(file.size()) {}
tiff_pages::tiff_pages(uint64_t size) : file_(nullptr, 0), from_descriptor_(true), size_(size) {}
// Defined here, where open_file is complete, so that open_ can delete it.
tiff_pages::~tiff_pages() = default;

// The number is stored as well as passed on, because a read after a failure opens the file again
// with fd_.
void tiff_pages::set_descriptor(int fd) {
  fd_ = fd;
  if (open_) open_->reader.set_descriptor(fd);
}

bool tiff_pages::read(int page, image_data& out) {
  out = image_data{};
  // A TIFF header takes 8 bytes, so a shorter file cannot be one.
  if (page < 1 || page > 65535 || size_ < 8) return false;
  const bool fresh = !open_;
  if (fresh) open_ = from_descriptor_ ? std::make_unique<open_file>(fd_, size_) : std::make_unique<open_file>(file_);
  TIFF* tif = open_->reader.get();
  // Pages count from 1, libtiff's directories from 0. After page 1 the current directory is 0, so
  // page 2 (wanted 1) is one step on; asking for page 1 again goes through TIFFSetDirectory.
  const uint64_t wanted = static_cast<uint64_t>(page - 1);
  // A file just opened is at its first directory; the next page is one
  // directory on; any other is found from the start of the chain.
  bool selected = false;
  // When the file could not be opened, ok becomes false and open_ is reset, so the next read tries
  // to open it again.
  if (!tif) selected = false;
  else if (fresh && wanted == 0) selected = true;
  else if (uint64_t{TIFFCurrentDirectory(tif)} + 1 == wanted) selected = TIFFReadDirectory(tif) != 0;
  else selected = TIFFSetDirectory(tif, static_cast<tdir_t>(wanted)) != 0;
  const bool ok = selected && read_selected_page(tif, out);
  // After a failure the file is opened afresh: libtiff's state is not relied on.
  if (!ok) open_.reset();
  return ok;
}

bool read_gif(byte_view file, image_data& out) {
  out = image_data{};
  gif_source source{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, gif_read, &error);
  if (!gif) return false;
  const bool ok = decode_gif(gif, out);
  // Runs after success and failure alike, and before source goes out of scope, since gif holds a
  // pointer to it. Its own result does not change the outcome.
  DGifCloseFile(gif, &error);
  return ok;
}

}  // namespace pdflib_detail
