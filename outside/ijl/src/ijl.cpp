// The outside JPEG library over libjpeg-turbo. Errors of the codec come back
// through a setjmp error handler as negative results; the library prints
// nothing and never ends the process.
#include "ijl/ijl.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "machine/paths.h"

// Default visibility keeps the four entry points findable by name even when the library is built
// with its symbols hidden.
#define IJL_EXPORT __attribute__((visibility("default")))

namespace {

// Marks a record between ijlInit and ijlFree.
struct ijl_session {
  // Set to kSessionMagic by ijlInit and cleared by ijlFree; in_session compares it before a call
  // touches the record.
  uint32_t magic;
};
constexpr uint32_t kSessionMagic = 0x494A4C53;

// `pub` has to stay the first member. libjpeg knows only the pointer to it, and on_error casts
// that pointer back to the whole structure to find `jump`.
struct error_manager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg expects error_exit not to return. The jump lands in the setjmp of the running read or
// write, so that function must still be active and must have set `jump` before its first codec
// call.
[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<error_manager*>(cinfo->err)->jump, 1); }
void on_message(j_common_ptr) {}

void install_errors(error_manager& err) {
  // jpeg_std_error fills in the whole table, so the two replacements have to follow it.
  jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
}

// `internal` is followed as a pointer, so it must be null or come from ijlInit; a record that is
// zeroed or already freed is turned away here.
bool in_session(const JPEG_CORE_PROPERTIES* p) {
  return p && p->internal && static_cast<const ijl_session*>(p->internal)->magic == kSessionMagic;
}

// Byte offset of image row `row` (0 = top) in the caller's rows.
size_t row_offset(const JPEG_CORE_PROPERTIES* p, int32_t row, size_t stride) {
  const int32_t height = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
  // With DIBHeight -21, image row 0 is stored as row 20 and image row 20 as row 0. With a positive
  // height the two numbers are the same.
  const int32_t stored = p->DIBHeight < 0 ? height - 1 - row : row;
  return static_cast<size_t>(stored) * stride;
}

// Everything a decode touches after a longjmp lives here, not in registers.
struct decoder {
  jpeg_decompress_struct cinfo;
  error_manager err;
};

// Call this only inside a setjmp block, as the codec may jump out of it. jpeg_mem_src keeps the
// pointer without copying, so JPGBytes must stay valid until decoding ends.
int32_t start_decoder(decoder& d, const JPEG_CORE_PROPERTIES* p) {
  jpeg_create_decompress(&d.cinfo);
  jpeg_mem_src(&d.cinfo, p->JPGBytes, p->JPGSizeBytes);
  if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) return IJL_ERR_NOT_JPEG;
  return IJL_OK;
}

void report_header(const jpeg_decompress_struct& c, JPEG_CORE_PROPERTIES* p) {
  p->JPGWidth = static_cast<int32_t>(c.image_width);
  p->JPGHeight = static_cast<int32_t>(c.image_height);
  p->JPGChannels = c.num_components;
  p->JPGColor = c.num_components == 1 ? IJL_G : c.jpeg_color_space == JCS_YCbCr ? IJL_YCBCR : IJL_RGB;
  bool subsampled = false;
  // Each further component is compared with the first. Luma at 2 x 1 over chroma at 1 x 1 also
  // differs and is reported as IJL_411; a gray image skips the loop and gives IJL_NONE.
  for (int i = 1; i < c.num_components; ++i)
    if (c.comp_info[i].h_samp_factor != c.comp_info[0].h_samp_factor ||
        c.comp_info[i].v_samp_factor != c.comp_info[0].v_samp_factor)
      subsampled = true;
  p->JPGSubSampling = subsampled ? IJL_411 : IJL_NONE;
}

int32_t read_header(JPEG_CORE_PROPERTIES* p) {
  if (!p->JPGBytes || p->JPGSizeBytes == 0) return IJL_INVALID_JPEG_PROPERTIES;
  // Zeroed memory lets jpeg_destroy_decompress run even if creating the decoder fails early, since
  // it skips its cleanup while no memory manager is set.
  auto* d = static_cast<decoder*>(std::calloc(1, sizeof(decoder)));
  if (!d) return IJL_MEMORY_ERROR;
  // The error table must be attached before jpeg_create_decompress, which can already fail and
  // report through it.
  d->cinfo.err = &d->err.pub;
  install_errors(d->err);
  int32_t result = IJL_EXCEPTION_DETECTED;
  if (setjmp(d->err.jump) == 0) {
    result = start_decoder(*d, p);
    if (result == IJL_OK) report_header(d->cinfo, p);
  }
  jpeg_destroy_decompress(&d->cinfo);
  std::free(d);
  return result;
}

int32_t read_image(JPEG_CORE_PROPERTIES* p) {
  if (!p->JPGBytes || p->JPGSizeBytes == 0 || !p->DIBBytes) return IJL_INVALID_JPEG_PROPERTIES;
  if (p->DIBChannels != 1 && p->DIBChannels != 3) return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
  if (p->DIBWidth <= 0 || p->DIBHeight == 0 || p->DIBPadBytes < 0) return IJL_INVALID_JPEG_PROPERTIES;
  auto* d = static_cast<decoder*>(std::calloc(1, sizeof(decoder)));
  if (!d) return IJL_MEMORY_ERROR;
  d->cinfo.err = &d->err.pub;
  install_errors(d->err);
  int32_t result = IJL_EXCEPTION_DETECTED;
  if (setjmp(d->err.jump) == 0) {
    result = start_decoder(*d, p);
    jpeg_decompress_struct& c = d->cinfo;
    const int32_t height = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
    // The caller's buffer is laid out for the DIB size, so a stream of any other size is refused
    // before a row is written. A 16 pixel wide image with DIBWidth 15 ends here.
    if (result == IJL_OK && (c.image_width != static_cast<JDIMENSION>(p->DIBWidth) ||
                             c.image_height != static_cast<JDIMENSION>(height)))
      result = IJL_INVALID_JPEG_PROPERTIES;
    if (result == IJL_OK && c.num_components != 1 && c.num_components != 3) result = IJL_UNSUPPORTED_BYTES_PER_PIXEL;
    if (result == IJL_OK) {
      report_header(c, p);
      // This has to stand between reading the header, which sets a default, and
      // jpeg_start_decompress, which fixes the choice. With three channels, any DIBColor other
      // than IJL_RGB gives BGR.
      c.out_color_space = p->DIBChannels == 1 ? JCS_GRAYSCALE : p->DIBColor == IJL_RGB ? JCS_RGB : JCS_EXT_BGR;
      jpeg_start_decompress(&c);
      // For 37 pixels of 3 bytes with 1 byte of padding the stride is 112.
      const size_t stride = static_cast<size_t>(p->DIBWidth) * static_cast<size_t>(p->DIBChannels) +
                            static_cast<size_t>(p->DIBPadBytes);
      JSAMPROW rows[8];
      // At most eight rows are offered at a time, and libjpeg may fill fewer. It moves
      // output_scanline on by the number it filled, so the pointers are worked out afresh on each
      // turn. One pointer per row is what lets rows be stored bottom-up.
      while (c.output_scanline < c.output_height) {
        const JDIMENSION first = c.output_scanline;
        JDIMENSION n = c.output_height - first;
        if (n > 8) n = 8;
        for (JDIMENSION i = 0; i < n; ++i)
          rows[i] = p->DIBBytes + row_offset(p, static_cast<int32_t>(first + i), stride);
        if (jpeg_read_scanlines(&c, rows, n) == 0) break;  // suspended: the data ran out
      }
      jpeg_finish_decompress(&c);
    }
  }
  jpeg_destroy_decompress(&d->cinfo);
  std::free(d);
  return result;
}

#ifndef IJL_WITHOUT_WRITE
// Kept on the heap like the decoder, so the codec state and the open file can still be reached
// after a jump.
struct encoder {
  jpeg_compress_struct cinfo;
  error_manager err;
  FILE* file;
};

int32_t write_image(JPEG_CORE_PROPERTIES* p) {
  // All fields are checked before the file is opened, because O_TRUNC empties an existing file; a
  // refused record leaves that file as it was.
  if (!p->DIBBytes || !p->JPGFile) return IJL_INVALID_JPEG_PROPERTIES;
  if (p->DIBChannels != 1 && p->DIBChannels != 3) return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
  if (p->JPGChannels != p->DIBChannels) return IJL_INVALID_JPEG_PROPERTIES;
  const int32_t height = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
  if (p->DIBWidth <= 0 || height == 0 || p->DIBPadBytes < 0 || p->JPGWidth != p->DIBWidth ||
      p->JPGHeight != height || p->DIBWidth > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return IJL_INVALID_JPEG_PROPERTIES;
  if (p->JPGSubSampling != IJL_NONE && p->JPGSubSampling != IJL_411) return IJL_UNSUPPORTED_SUBSAMPLING;
  if (p->jquality < 1 || p->jquality > 100) return IJL_INVALID_JPEG_PROPERTIES;

  auto* e = static_cast<encoder*>(std::calloc(1, sizeof(encoder)));
  if (!e) return IJL_MEMORY_ERROR;
  const int fd = machine::OpenForWriting(p->JPGFile, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  e->file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!e->file) {
    // A failed fdopen leaves the descriptor open, so it is closed by hand. After a successful one,
    // fclose closes both.
    if (fd >= 0) ::close(fd);
    std::free(e);
    return IJL_INVALID_FILENAME;
  }
  e->cinfo.err = &e->err.pub;
  install_errors(e->err);
  int32_t result = IJL_EXCEPTION_DETECTED;
  if (setjmp(e->err.jump) == 0) {
    jpeg_compress_struct& c = e->cinfo;
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, e->file);
    c.image_width = static_cast<JDIMENSION>(p->DIBWidth);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = p->DIBChannels;
    c.in_color_space = p->DIBChannels == 1 ? JCS_GRAYSCALE : p->DIBColor == IJL_RGB ? JCS_RGB : JCS_EXT_BGR;
    // The defaults are derived from the input fields set above and overwrite colour space, quality
    // and sampling, so those settings have to follow.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, p->JPGColor == IJL_G || p->DIBChannels == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    jpeg_set_quality(&c, p->jquality, TRUE);
    c.write_JFIF_header = TRUE;
    // jpeg_set_colorspace resets the sampling factors, so they are set last. Luma at 2 over chroma
    // at 1 halves the chroma both ways; 1 over 1 keeps it whole.
    if (c.num_components == 3) {
      const int f = p->JPGSubSampling == IJL_411 ? 2 : 1;
      c.comp_info[0].h_samp_factor = f;
      c.comp_info[0].v_samp_factor = f;
      for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    const size_t stride =
        static_cast<size_t>(p->DIBWidth) * static_cast<size_t>(p->DIBChannels) + static_cast<size_t>(p->DIBPadBytes);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = p->DIBBytes + row_offset(p, static_cast<int32_t>(c.next_scanline), stride);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Reached only after the last codec call, so any jump leaves the failure code in place.
    result = IJL_OK;
  }
  jpeg_destroy_compress(&e->cinfo);
  // fclose writes out what is still buffered, so a full disk may show only here. Whatever failed,
  // the incomplete file is then removed.
  if (std::fclose(e->file) != 0 && result == IJL_OK) result = IJL_FILE_ERROR;
  if (result != IJL_OK) std::remove(p->JPGFile);
  std::free(e);
  return result;
}
#endif

}  // namespace

#ifdef IJL_FAIL_DECODE
constexpr bool kFailEveryDecode = true;  // the test copy of a library that fails on every image
#else
constexpr bool kFailEveryDecode = false;
#endif

extern "C" IJL_EXPORT int32_t ijlInit(JPEG_CORE_PROPERTIES* props) {
  if (!props) return IJL_INVALID_JPEG_PROPERTIES;
  // This also clears `internal`, so a record in use has to go through ijlFree before it is
  // initialised again.
  std::memset(props, 0, sizeof *props);
  auto* s = static_cast<ijl_session*>(std::malloc(sizeof(ijl_session)));
  if (!s) return IJL_MEMORY_ERROR;
  s->magic = kSessionMagic;
  props->internal = s;
  // The defaults describe a BGR image stored with 2 x 2 subsampling. For a gray write both channel
  // counts have to be set to 1, as write_image wants them equal.
  props->DIBChannels = 3;
  props->DIBColor = IJL_BGR;
  props->JPGChannels = 3;
  props->JPGColor = IJL_YCBCR;
  props->JPGSubSampling = IJL_411;
  props->jquality = 75;
  return IJL_OK;
}

extern "C" IJL_EXPORT int32_t ijlFree(JPEG_CORE_PROPERTIES* props) {
  // A second ijlFree on the same record ends here, because the first one set `internal` to null.
  if (!in_session(props)) return IJL_INVALID_JPEG_PROPERTIES;
  static_cast<ijl_session*>(props->internal)->magic = 0;
  std::free(props->internal);
  props->internal = nullptr;
  return IJL_OK;
}

extern "C" IJL_EXPORT int32_t ijlRead(JPEG_CORE_PROPERTIES* props, int32_t mode) {
  if (!in_session(props)) return IJL_INVALID_JPEG_PROPERTIES;
  switch (mode) {
    case IJL_JBUFF_READPARAMS: return read_header(props);
    // The failing copy still answers header reads; only whole-image decoding is refused.
    case IJL_JBUFF_READWHOLEIMAGE: return kFailEveryDecode ? IJL_EXCEPTION_DETECTED : read_image(props);
    default: return IJL_RESERVED;
  }
}

#ifndef IJL_WITHOUT_WRITE  // the test copy of an incomplete library has no ijlWrite
extern "C" IJL_EXPORT int32_t ijlWrite(JPEG_CORE_PROPERTIES* props, int32_t mode) {
  if (!in_session(props)) return IJL_INVALID_JPEG_PROPERTIES;
  if (mode != IJL_JFILE_WRITEWHOLEIMAGE) return IJL_RESERVED;
  return write_image(props);
}
#endif
