// New white images, and a second image joined with the held one: stacked
// below it (combine) or drawn onto it at a position (overlay). The second
// image is a client's DIB, which is only read, or a page of a file.
#include <cstring>

#include "classlib/dib_handle_class.h"
#include "codec/codrel.h"
#include "components/enumerations.h"
#include "image_object.h"
#include "rastora_messages.h"
#include "win32/bitmap.h"

using namespace rastora_msg;
using namespace rastora_detail;

namespace {

// A depth outside the four listed values gives 0, which create_blank_image turns into a parameter
// error. A new depth needs a case here before a blank image can have it.
int32_t bits_for_color_depth(int32_t depth) {
  switch (depth) {
    case QX_COLOR_BITONAL: return 1;
    case QX_COLOR_4_BIT_GRAYSCALE: return 4;
    case QX_COLOR_8_BIT_GRAYSCALE: return 8;
    case QX_COLOR_24_BIT_COLOR: return 24;
    default: return 0;
  }
}

// A new DIB with the header and colour table of `dib` and `height` rows,
// each the nearest row of `dib` above or at it (rows scaled alone).
HGLOBAL resample_rows(HGLOBAL dib, int32_t height) {
  dib_handle_class source(dib);
  // Each failure in this function returns a null handle without an error object.
  // rescale_to_resolution turns it into the scaling message.
  if (!source.bitmap_info || height <= 0) return nullptr;
  const int64_t row = source.bytes_per_scan_line();
  const int64_t head = static_cast<int64_t>(sizeof(BITMAPINFOHEADER)) + source.color_table_size();
  // Computed in 64 bits, so that a large row size times a large height cannot wrap before it is
  // compared with the codec library's limit.
  const int64_t bytes = head + row * height;
  if (bytes > codrel::kMaxDibBytes) return nullptr;
  HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
  if (!out) return nullptr;
  auto* target = static_cast<uint8_t*>(GlobalLock(out));
  if (!target) {
    // The block has no other owner yet, so it must be freed here when it cannot be locked.
    GlobalFree(out);
    return nullptr;
  }
  const auto* from = reinterpret_cast<const uint8_t*>(source.bitmap_info);
  // The header and colour table are copied in one piece, so width, depth and palette stay as in
  // the source. Only the height and the image size are changed afterwards.
  std::memcpy(target, from, static_cast<size_t>(head));
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(target);
  header->biHeight = height;
  // Zero is a valid image size for an uncompressed DIB. The copied value would belong to the old
  // number of rows.
  header->biSizeImage = 0;
  const int64_t old_height = source.height();
  // Row y counted from the top; rows are stored bottom-up in both.
  for (int64_t y = 0; y < height; ++y) {
    // Integer division picks the source row. From 100 to 200 rows, y 0 and 1 both take row 0 and y
    // 199 takes row 99; from 100 to 50 rows, y 49 takes row 98. As y is below height, sy stays
    // below old_height.
    const int64_t sy = y * old_height / height;
    std::memcpy(target + head + (height - 1 - y) * row, from + head + (old_height - 1 - sy) * row,
                static_cast<size_t>(row));
  }
  GlobalUnlock(out);
  return out;
}

}  // namespace

// Makes a DIB of the same physical size at another resolution. The result is a new handle that the
// caller owns; scaled is null on every error return. The present resolutions must be positive too,
// because both ratios divide by them, so combine_with_dib comes here only when none of the four
// values is zero.
error_class* rastora_image_object::rescale_to_resolution(HGLOBAL dib, int32_t new_dpi_x, int32_t new_dpi_y,
                                                         HGLOBAL& scaled) {
  scaled = nullptr;
  int32_t dpi_x, dpi_y, height;
  {
    dib_handle_class d(dib);
    dpi_x = d.x_resolution();
    dpi_y = d.y_resolution();
    height = d.height();
  }
  if (new_dpi_x <= 0) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "new_dpi_x > 0", __LINE__);
  if (new_dpi_y <= 0) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "new_dpi_y > 0", __LINE__);
  if (dpi_x <= 0) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "dib_handle_object.dpi_x() > 0", __LINE__);
  if (dpi_y <= 0) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "dib_handle_object.dpi_y() > 0", __LINE__);
  // The horizontal ratio alone drives the codec's scaling. Going from 100 to 200 dpi gives 2.0, so
  // twice as many pixels cover the same width.
  const float factor = static_cast<float>(new_dpi_x) / static_cast<float>(dpi_x);
  scoped_dib result(CodrelScaleDib(dib, factor));
  if (!result.get()) return rastora_error(RASTORA_ERR_INTERNAL, kScaleFailed, __LINE__);
  // The codec library scales both directions by one factor: the rows are
  // then brought to the vertical ratio of their own.
  const int64_t wanted_height = int64_t{height} * new_dpi_y / dpi_y;
  if (wanted_height > INT32_MAX) return rastora_error(RASTORA_ERR_INTERNAL, kScaleFailed, __LINE__);
  if (dib_handle_class(result.get()).height() != wanted_height) {
    HGLOBAL rows = resample_rows(result.get(), static_cast<int32_t>(wanted_height));
    if (!rows) return rastora_error(RASTORA_ERR_INTERNAL, kScaleFailed, __LINE__);
    result.reset(rows);
  }
  {
    dib_handle_class d(result.get());
    // Written last, so that the header carries the requested resolution whether or not the rows
    // were resampled.
    d.bitmap_info->bmiHeader.biXPelsPerMeter = dpi_to_pixels_per_meter(new_dpi_x);
    d.bitmap_info->bmiHeader.biYPelsPerMeter = dpi_to_pixels_per_meter(new_dpi_y);
  }
  scaled = result.release();
  return nullptr;
}

// The first failed check decides which message the client sees. Both resolutions are checked
// before the sizes because to_pixels converts with them.
error_class* rastora_image_object::create_blank_image(float width_value, float height_value, int32_t color_depth,
                                                      int32_t dpi_x, int32_t dpi_y) {
  if (error_class* e = check_no_image_open()) return e;
  const int32_t bits = bits_for_color_depth(color_depth);
  if (bits == 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kBlankDepth, __LINE__);
  if (dpi_x <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kBlankDpiX, __LINE__);
  if (dpi_y <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kBlankDpiY, __LINE__);
  if (error_class* e = check_measurement_system()) return e;
  const std::optional<int32_t> width = to_pixels(width_value, dpi_x), height = to_pixels(height_value, dpi_y);
  // An empty conversion result and a size that comes to less than one pixel are refused with the
  // same message.
  if (!width || *width <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kBlankWidth, __LINE__);
  if (!height || *height <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kBlankHeight, __LINE__);
  HGLOBAL blank = CodrelMakeDib(*width, *height, bits, dpi_x, dpi_y);
  if (!blank) return rastora_error(RASTORA_ERR_INTERNAL, kMakeDibFailed, __LINE__);
  // The handle and the flag change together, and only once the DIB exists, so a failed call leaves
  // the object without an open image.
  dib_memory_block_handle = blank;
  is_image_open = true;
  return nullptr;
}

// Stacks the other image below the held one. The held image sets the depth and resolution, and it
// is the other image that gets adapted. The held image is replaced only after the codec call has
// succeeded, so the error returns before that leave it as it was.
error_class* rastora_image_object::combine_with_dib(HGLOBAL other, int32_t method, bool auto_convert) {
  if (error_class* e = check_image_open()) return e;
  // Method 2 has its own message, apart from the one for unknown methods. combine_with_image lets
  // 2 through its range check, so for a file page it is also refused here.
  if (method == 2) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCombineMethodUnsupported, __LINE__);
  if (method != RASTORA_COMBINE_TOPBOTTOM) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCombineMethod, __LINE__);
  if (error_class* e = validate_incoming_dib(other)) return e;

  int32_t held_bits, held_x, held_y, other_bits, other_x, other_y;
  {
    // The values are copied out in an inner scope, so neither of these two dib_handle_class
    // objects is still alive when the conversions and the codec work on the handles.
    dib_handle_class held(dib_memory_block_handle), theirs(other);
    held_bits = held.bits_per_pixel();
    held_x = held.x_resolution();
    held_y = held.y_resolution();
    other_bits = theirs.bits_per_pixel();
    other_x = theirs.x_resolution();
    other_y = theirs.y_resolution();
  }
  const bool depth_differs = held_bits != other_bits, x_differs = held_x != other_x, y_differs = held_y != other_y;
  if (!auto_convert) {
    // Without automatic conversion the first difference found, in the order depth, horizontal,
    // vertical, decides the message.
    if (depth_differs) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCombineDepth, __LINE__);
    if (x_differs) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCombineDpiX, __LINE__);
    if (y_differs) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCombineDpiY, __LINE__);
  }
  // Conversions work on a copy: the client's DIB is never changed.
  scoped_dib converted;
  if (auto_convert && (depth_differs || x_differs || y_differs)) {
    if (error_class* e = copy_dib(other, converted.put())) return e;
    if (depth_differs) {
      HGLOBAL next = nullptr;
      // The depth is converted first, and the rescaling below then works on that result. Each step
      // writes a new handle, which takes the place of the previous copy.
      if (error_class* e = convert_bits_per_pixel(converted.get(), held_bits, next)) return e;
      converted.reset(next);
    }
    if (x_differs || y_differs) {
      // A resolution of 0 gives no ratio to scale by, and rescale_to_resolution would refuse it.
      // The pixels are then kept and only the header is set to the held values: a page with 0 dpi
      // joined to a 200 dpi image keeps its pixel size and is marked as 200 dpi.
      if (held_x != 0 && held_y != 0 && other_x != 0 && other_y != 0) {
        HGLOBAL next = nullptr;
        if (error_class* e = rescale_to_resolution(converted.get(), held_x, held_y, next)) return e;
        converted.reset(next);
      } else {
        dib_handle_class d(converted.get());
        d.bitmap_info->bmiHeader.biXPelsPerMeter = dpi_to_pixels_per_meter(held_x);
        d.bitmap_info->bmiHeader.biYPelsPerMeter = dpi_to_pixels_per_meter(held_y);
      }
    }
  }
  // When nothing had to be converted, converted is still empty and the other DIB is passed
  // directly, without a copy.
  HGLOBAL combined = CodrelCombineDib(dib_memory_block_handle, converted.get() ? converted.get() : other, nullptr);
  if (!combined) return rastora_error(RASTORA_ERR_INTERNAL, kCombineFailed, __LINE__);
  return replace_held_image(combined);
}

error_class* rastora_image_object::combine_with_image(const char* name, int32_t page_number, int32_t method,
                                                      bool auto_convert) {
  if (error_class* e = check_image_open()) return e;
  // The plain arguments are checked before the file is opened, so a wrong page number or method
  // does not cost a decoding.
  if (page_number <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kPageBelowOne, __LINE__);
  if (method < 1 || method > 2) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCombineMethod, __LINE__);
  scoped_dib page;
  if (error_class* e = open_image_page(name, page_number, 0, page.put())) return e;
  return combine_with_dib(page.get(), method, auto_convert);
}

// Draws straight into the held DIB, so there is no new handle and no replacement step. Unlike
// combining, it does not convert the other image's depth or resolution.
error_class* rastora_image_object::overlay_with_dib(HGLOBAL other, float left, float top, int32_t method) {
  if (error_class* e = check_image_open()) return e;
  if (method != RASTORA_OVERLAY_COPY && method != RASTORA_OVERLAY_AND)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kOverlayMethod, __LINE__);
  if (error_class* e = check_measurement_system()) return e;
  if (error_class* e = validate_incoming_dib(other)) return e;
  int32_t width, height, dpi_x, dpi_y;
  {
    dib_handle_class held(dib_memory_block_handle);
    width = held.width();
    height = held.height();
    dpi_x = held.x_resolution();
    dpi_y = held.y_resolution();
  }
  // The position is converted with the held image's resolution, since it is a place on that image.
  // In an image 800 pixels wide, column 799 is accepted and 800 is refused.
  const std::optional<int32_t> x = to_pixels(left, dpi_x), y = to_pixels(top, dpi_y);
  if (!x || !y || *x >= width || *y >= height)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kOverlayPosition, __LINE__);
  // The codec takes the vertical position before the horizontal one. Its last argument is 1 for
  // the AND method and 0 for a plain copy, and a result of 0 means success.
  if (CodrelMergeDib(dib_memory_block_handle, other, *y, *x, method == RASTORA_OVERLAY_AND ? 1 : 0) != 0)
    return rastora_error(RASTORA_ERR_INTERNAL, kOverlayFailed, __LINE__);
  return nullptr;
}

error_class* rastora_image_object::overlay_with_file(const char* name, int32_t page_number, float left, float top,
                                                     int32_t method) {
  if (error_class* e = check_image_open()) return e;
  if (page_number <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kPageBelowOne, __LINE__);
  // overlay_with_dib repeats the method and measurement checks. Doing them here as well reports a
  // bad argument before a page is decoded.
  if (method != RASTORA_OVERLAY_COPY && method != RASTORA_OVERLAY_AND)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kOverlayMethod, __LINE__);
  if (error_class* e = check_measurement_system()) return e;
  scoped_dib page;
  if (error_class* e = open_image_page(name, page_number, 0, page.put())) return e;
  return overlay_with_dib(page.get(), left, top, method);
}

// ---- member wrappers ----

namespace {
// A null BSTR counts as an empty string by COM convention, so it becomes empty text here and is
// not passed on as a null pointer.
dynamic_buffer_char_class ansi(BSTR text) { return dynamic_buffer_char_class(text ? text : u""); }
}  // namespace

HRESULT rastora_image_object::CreateBlankImage(float Width, float Height, int32_t ColorDepth, int32_t DPIX,
                                               int32_t DPIY, VARIANT_BOOL* Val) {
  core_.set_operation_result(create_blank_image(Width, Height, ColorDepth, DPIX, DPIY), Val);
  return S_OK;
}

HRESULT rastora_image_object::CombineWithDIB(int32_t DIBHandle, int32_t CombineMethod,
                                             VARIANT_BOOL AutoConvertExternalImage, VARIANT_BOOL* Val) {
  core_.set_operation_result(
      combine_with_dib(long_to_handle(DIBHandle), CombineMethod, AutoConvertExternalImage != 0), Val);
  return S_OK;
}

HRESULT rastora_image_object::CombineWithImage(BSTR ImageName, int32_t PageNumber, int32_t CombineMethod,
                                               VARIANT_BOOL AutoConvertExternalImage, VARIANT_BOOL* Val) {
  // The converted text is held in a local object so that it lives until the operation has finished
  // with the pointer.
  const dynamic_buffer_char_class name = ansi(ImageName);
  core_.set_operation_result(combine_with_image(name, PageNumber, CombineMethod, AutoConvertExternalImage != 0), Val);
  return S_OK;
}

HRESULT rastora_image_object::OverlayWithDIB(int32_t DIBHandle, float LeftX, float TopY, int32_t OverlayMethod,
                                             VARIANT_BOOL* Val) {
  core_.set_operation_result(overlay_with_dib(long_to_handle(DIBHandle), LeftX, TopY, OverlayMethod), Val);
  return S_OK;
}

HRESULT rastora_image_object::OverlayWithFile(BSTR ImageName, int32_t PageNumber, float LeftX, float TopY,
                                              int32_t OverlayMethod, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class name = ansi(ImageName);
  core_.set_operation_result(overlay_with_file(name, PageNumber, LeftX, TopY, OverlayMethod), Val);
  return S_OK;
}
