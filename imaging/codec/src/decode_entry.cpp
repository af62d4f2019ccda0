// The decoding entry points: the file's type decides the decoder.
#include "cals.h"
#include "fax_page.h"
#include "codec/codrel.h"
#include "global_lock.h"
#include "jpeg_codec.h"
#include "simple_formats.h"
#include "tiff_page.h"
#include "export_guard.h"

using namespace codrel;

namespace {

// Decoders of files with one page; null for types without a decoder here.
HGLOBAL decode_single_page_file(int32_t type, const char* path) {
  switch (type) {
    case QX_FILE_JPEG: return read_jpeg_file(path);
    case QX_FILE_CALS: return decode_cals_file(path);
    case QX_FILE_CO_G4: return decode_co_file(path);
    case QX_FILE_BMP: return read_bmp(path);
    case QX_FILE_PCX: return read_pcx(path);
    case QX_FILE_PNM: return read_pnm(path);
    case QX_FILE_JP2: return read_jpeg2000(path);
    case QX_FILE_GIF: {
      // The GIF reader hands its DIB over still locked.
      HGLOBAL dib = nullptr;
      if (!read_gif(path, &dib)) return nullptr;
      GlobalUnlock(dib);
      return dib;
    }
    default: return nullptr;
  }
}

}  // namespace

extern "C" HGLOBAL QxDecompImage(const char* path, int32_t page_number, int32_t ifd_offset) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    const int32_t type = CodrelImageType(path);
    if (type == QX_FILE_TIFF) return decode_tiff_page(path, page_number, ifd_offset, nullptr, nullptr);
    if (page_number != 1) return nullptr;
    return decode_single_page_file(type, path);
  });
}

extern "C" HGLOBAL QxDecompViewImage(const char* path, int32_t page_number, int32_t ifd_offset,
                                     int32_t* rotation_needed) {
  return codrel::without_exceptions<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    int32_t rotation = 0;
    HGLOBAL dib = nullptr;
    const int32_t type = CodrelImageType(path);
    if (type == QX_FILE_TIFF) {
      // Fax pages come straight from the assembly as view DIBs, with the turn still to make.
      int32_t is_view = 0;
      dib = decode_tiff_page(path, page_number, ifd_offset, &is_view, &rotation);
      if (is_view) {
        if (rotation_needed) *rotation_needed = rotation;
        return dib;
      }
    } else if (page_number == 1) {
      // A CALS or "!Co" page whose view DIB cannot be made whatever its
      // pixels is refused before they are decoded.
      int32_t width = 0, height = 0, dpi = 0;
      if ((type == QX_FILE_CALS && read_cals_info(path, &width, &height, &dpi) == 0) ||
          (type == QX_FILE_CO_G4 && read_co_info(path, &width, &height, &dpi) == 0)) {
        if (width > 0 && height > 0 &&
            least_view_bytes(width, height, 40 + 2 * 4) > kMaxDibBytes)
          return nullptr;
      }
      dib = decode_single_page_file(type, path);
    }
    if (rotation_needed) *rotation_needed = 0;
    if (!dib) return nullptr;
    DibInfoRecord info;
    if (CodrelDibInfo(dib, &info) == 0 && info.BitsPerPixel == 1) {
      HGLOBAL view = QxMakeViewDib(dib);
      GlobalFree(dib);
      return view;
    }
    return dib;
  });
}
