// Page counts and image information of any file Codrel knows: the type is
// detected from the file's first bytes, then that format's reader answers.
#include <cstring>

#include "cals.h"
#include "codec/codrel.h"
#include "codec/result_codes.h"
#include "jpeg_codec.h"
#include "simple_formats.h"
#include "tiff_directory.h"
#include "export_guard.h"

using namespace codrel;

namespace {

// The largest int32_t, so the page limit never cuts a full count short in practice.
constexpr int32_t kMostPages = 2147483647;

}  // namespace

// Returns 0 for an unrecognised file and 1 for a recognised one that is not TIFF, with *offsets
// null in both cases. Only TIFF files have their directory chain walked, and the walk's
// completeness flag is dropped here.
extern "C" int32_t CodrelGetNumPages(const char* path, int32_t** offsets) {
  return codrel::without_exceptions<int32_t>(0, [&]() -> int32_t {
    if (offsets) *offsets = nullptr;
    const int32_t type = CodrelImageType(path);
    if (type == 0) return 0;
    if (type != QX_FILE_TIFF) return 1;
    int32_t complete = 0;
    return walk_ifd_chain(path, offsets, 0, kMostPages, &complete);
  });
}

extern "C" int32_t CodrelGetPartialNumPages(const char* path, int32_t start_page, int32_t max_pages,
                                            int32_t** offsets, int32_t* complete) {
  return codrel::without_exceptions<int32_t>(0, [&]() -> int32_t {
    int32_t scratch = 1;
    // A null pointer is redirected to a local, so the store below and the walk have somewhere to
    // write. The preset 1 is what callers see for files that are not walked.
    if (!complete) complete = &scratch;
    *complete = 1;
    const int32_t type = CodrelImageType(path);
    if (type == 0) return 0;
    if (type != QX_FILE_TIFF) return 1;
    return walk_ifd_chain(path, offsets, start_page, max_pages, complete);
  });
}

extern "C" int32_t CodrelGetImageInfo(const char* path, int32_t page_number, int32_t ifd_offset, ImageInfo* info) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    if (!info) return result::kNullInfoOrPaste;
    // Cleared before detection, so an unrecognised file leaves an all-zero record.
    std::memset(info, 0, sizeof *info);
    const int32_t type = CodrelImageType(path);
    if (type == 0) return result::kNotRecognised;
    info->ImageType = type;

    switch (type) {
      case QX_FILE_TIFF:
        // Only TIFF uses page_number and ifd_offset. The cast lets the signed parameter carry
        // offsets from 2 GiB up: -2147483648 becomes 2147483648.
        if (get_tiff_image_info(path, page_number, static_cast<uint32_t>(ifd_offset), info) != 0)
          return result::kInfoReader;
        break;
      case QX_FILE_JPEG:
        if (!jpeg_image_info(path, info)) return result::kInfoReader;
        break;
      case QX_FILE_BMP: bmp_image_info(path, info); break;
      case QX_FILE_GIF:
        if (gif_image_info(path, info) != 0) return result::kInfoReader;
        break;
      case QX_FILE_PCX: pcx_image_info(path, info); break;
      case QX_FILE_PNM: pnm_image_info(path, info); break;
      case QX_FILE_JP2: jp2_image_info(path, info); break;
      case QX_FILE_CALS:
      // Both readers return plain numbers instead of filling the record, so the fields are set
      // here, and only after the status is known to be 0.
      case QX_FILE_CO_G4: {
        int32_t width = 0, height = 0, dpi = 0;
        const int32_t status = type == QX_FILE_CALS ? read_cals_info(path, &width, &height, &dpi)
                                                    : read_co_info(path, &width, &height, &dpi);
        if (status != 0) return result::kInfoReader;
        info->Width = width;
        info->Height = height;
        info->iColor = color::kBilevel;
        info->DPIX = dpi;
        break;
      }
      default: return result::kInfoReader;
    }
    // Set again after the reader had the record, so the detected type stands whatever it stored
    // there.
    info->ImageType = type;
    if (type != QX_FILE_TIFF) {
      info->Compression = 0;
      // Outside TIFF the horizontal resolution serves for both axes, replacing any vertical value
      // a reader stored: DPIX 200 gives DPIY 200.
      info->DPIY = info->DPIX;
    }
    return 0;
  });
}
