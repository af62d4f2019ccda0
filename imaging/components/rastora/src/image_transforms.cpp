// Changing the held image: rotate, flip, invert, scale, crop, colour depth
// and white margins, and copying a region to the clipboard. Each change makes
// a new DIB through the codec library and then replaces the held one.
#include <cmath>
#include <cstring>

#include "classlib/dib_handle_class.h"
#include "codec/codrel.h"
#include "components/enumerations.h"
#include "image_object.h"
#include "rastora_messages.h"
#include "stdfunc/utilon.h"
#include "win32/bitmap.h"
#include "win32/clipboard.h"

using namespace rastora_msg;
using namespace rastora_detail;

namespace {

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

std::optional<int32_t> rastora_image_object::to_pixels(float value, int32_t dpi) const {
  float pixels = value;
  switch (measurement_system) {
    case QX_MEASUREMENT_INCHES: pixels = static_cast<float>(dpi) * value; break;
    // At 200 dpi, 1.5 inches become 300 pixels, and a length equal to QX_MILLIMETERS_PER_INCH
    // becomes 200. An unknown system would fall through and be taken as pixels, which is why
    // callers check it first.
    case QX_MEASUREMENT_MILLIMETERS: pixels = static_cast<float>(dpi) * value / QX_MILLIMETERS_PER_INCH; break;
    default: break;
  }
  // The range test needs double: as a float, INT32_MAX rounds up to 2147483648, which would pass
  // and then overflow the cast. Truncation drops fractions on both sides of zero, so 10.9 gives 10
  // and -0.5 gives 0.
  const double truncated = std::trunc(static_cast<double>(pixels));
  if (!std::isfinite(truncated) || truncated < INT32_MIN || truncated > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(truncated);
}

error_class* rastora_image_object::check_measurement_system() {
  if (measurement_system < QX_MEASUREMENT_INCHES || measurement_system > QX_MEASUREMENT_PIXELS)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kMeasurementSystem, __LINE__);
  return nullptr;
}

error_class* rastora_image_object::replace_held_image(HGLOBAL replacement) {
  // Takes over `replacement` whatever happens, so a caller must not free it afterwards. The old
  // block goes first, and the member changes only once that has worked, so the object keeps
  // holding exactly one DIB.
  if (GlobalFree(dib_memory_block_handle) != nullptr) {
    GlobalFree(replacement);
    return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "!globalfree_result", __LINE__);
  }
  dib_memory_block_handle = replacement;
  return nullptr;
}

error_class* rastora_image_object::rotate_image(int32_t rotation) {
  if (error_class* e = check_image_open()) return e;
  // Checked before the codec call because the value is passed on reduced by one, and only these
  // three rotations are meant to reach it.
  if (rotation != QX_ROTATION_90_CLOCKWISE && rotation != QX_ROTATION_180 && rotation != QX_ROTATION_270_CLOCKWISE)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kRotationValue, __LINE__);
  HGLOBAL rotated = CodrelRotateDib(dib_memory_block_handle, rotation - 1);
  // The codec works into a new block, so on failure the held image is still there unchanged. The
  // other transforms rely on the same order.
  if (!rotated) return rastora_error(RASTORA_ERR_INTERNAL, kRotationFailed, __LINE__);
  return replace_held_image(rotated);
}

error_class* rastora_image_object::flip_image() {
  if (error_class* e = check_image_open()) return e;
  HGLOBAL flipped = CodrelFlipDib(dib_memory_block_handle);
  if (!flipped) return rastora_error(RASTORA_ERR_INTERNAL, kFlipFailed, __LINE__);
  return replace_held_image(flipped);
}

error_class* rastora_image_object::invert_image() {
  if (error_class* e = check_image_open()) return e;
  // Other depths are reported as the function not being usable and not as a bad parameter, since
  // the obstacle is the held image.
  if (dib_handle_class(dib_memory_block_handle).bits_per_pixel() != 1)
    return rastora_error(RASTORA_ERR_FUNCTION_NOT_USABLE, kInvertNeedsBilevel, __LINE__);
  HGLOBAL inverted = CodrelInvertDib(dib_memory_block_handle);
  if (!inverted) return rastora_error(RASTORA_ERR_INTERNAL, kInvertFailed, __LINE__);
  return replace_held_image(inverted);
}

error_class* rastora_image_object::scale_image(float factor) {
  if (error_class* e = check_image_open()) return e;
  // Written as a negation so that NaN, which compares false with everything, is refused along with
  // zero and negative factors.
  if (!(factor > 0)) return rastora_error(RASTORA_ERR_INVALID_PARAM, kScaleFactor, __LINE__);
  HGLOBAL scaled = CodrelScaleDib(dib_memory_block_handle, factor);
  if (!scaled) return rastora_error(RASTORA_ERR_INTERNAL, kScaleFailed, __LINE__);
  return replace_held_image(scaled);
}

error_class* rastora_image_object::extract_region(float left_x, float top_y, float width_value, float height_value,
                                                  bool clipboard, HGLOBAL& region) {
  region = nullptr;
  // The public operations have already made these two checks with their own errors. Failing here
  // means an internal caller skipped them, hence the assertion error.
  if (!core_.component_initialized)
    return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "component_initialized", __LINE__);
  if (!is_image_open) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "is_image_open", __LINE__);
  if (error_class* e = check_measurement_system()) return e;
  // Crop and clipboard share this code but report different texts. Each crop message has its
  // clipboard counterpart at the same distance, so a message added to one set needs a partner in
  // the other.
  const int32_t shift = clipboard ? kClipboardOffset : 0;
  int32_t image_width, image_height, dpi_x, dpi_y;
  {
    dib_handle_class dib(dib_memory_block_handle);
    image_width = dib.width();
    image_height = dib.height();
    dpi_x = dib.x_resolution();
    dpi_y = dib.y_resolution();
  }
  // Horizontal values use the horizontal resolution and vertical ones the vertical, which matters
  // for images whose two resolutions differ.
  const std::optional<int32_t> left = to_pixels(left_x, dpi_x), top = to_pixels(top_y, dpi_y);
  const std::optional<int32_t> width = to_pixels(width_value, dpi_x), height = to_pixels(height_value, dpi_y);
  // The empty case is tested before the value is read. A positive width can still fail: 0.004
  // inches at 200 dpi is 0.8 pixels, which truncates to 0.
  if (!width || *width <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCropWidth + shift, __LINE__);
  if (!height || *height <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kCropHeight + shift, __LINE__);
  // The region must lie wholly inside the image. In an image 1000 wide, left 900 with width 100
  // just fits and width 101 is refused. Adding in 64 bits keeps a large left edge from wrapping to
  // a negative sum that would pass.
  if (!left || !top || *left < 0 || *top < 0 || int64_t{*left} + *width > image_width ||
      int64_t{*top} + *height > image_height)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kCropRegion + shift, __LINE__);
  // The codec takes top before left and height before width, the reverse of this method's own
  // order.
  region = CodrelCropDib(dib_memory_block_handle, *top, *left, *height, *width);
  if (!region) return rastora_error(RASTORA_ERR_INTERNAL, kCropFailed + shift, __LINE__);
  return nullptr;
}

error_class* rastora_image_object::crop_image(float left, float top, float width, float height) {
  if (error_class* e = check_image_open()) return e;
  HGLOBAL region = nullptr;
  // On failure no region was made, so there is nothing to free and the held image stays.
  if (error_class* e = extract_region(left, top, width, height, false, region)) return e;
  return replace_held_image(region);
}

error_class* rastora_image_object::copy_image_to_clipboard(float left, float top, float width, float height) {
  if (error_class* e = check_image_open()) return e;
  HGLOBAL raw = nullptr;
  if (error_class* e = extract_region(left, top, width, height, true, raw)) return e;
  // Owns the region until the clipboard accepts it, so the error returns below free it.
  scoped_dib region(raw);
  auto failure = [&](int32_t line) {
    // Reads the last system error at the point of failure. It has to be called before
    // CloseClipboard, which could replace that error with its own.
    return rastora_error_text(RASTORA_ERR_UNEXPECTED, get_os_last_error_string(), line);
  };
  if (!OpenClipboard(nullptr)) return failure(__LINE__);
  error_class* result = nullptr;
  if (!EmptyClipboard()) {
    result = failure(__LINE__);
  } else if (SetClipboardData(CF_DIB, region.get()) != region.get()) {
    result = failure(__LINE__);
  } else {
    // Only after SetClipboardData has succeeded: giving up ownership earlier would leak the block
    // on failure, and keeping it would free memory that now belongs to the system. If closing then
    // fails, control falls through to a second attempt below.
    region.release();  // the clipboard owns it now
    if (!CloseClipboard()) result = failure(__LINE__);
    else return nullptr;
  }
  // The clipboard was opened: close it again before reporting.
  CloseClipboard();
  return result;
}

error_class* rastora_image_object::add_white_space(float left_value, float right_value, float top_value,
                                                   float bottom_value) {
  if (error_class* e = check_image_open()) return e;
  if (error_class* e = check_measurement_system()) return e;
  int32_t width, height, bits, dpi_x, dpi_y, ppm_x, ppm_y;
  {
    dib_handle_class dib(dib_memory_block_handle);
    width = dib.width();
    height = dib.height();
    bits = dib.bits_per_pixel();
    dpi_x = dib.x_resolution();
    dpi_y = dib.y_resolution();
    // The per-metre values are kept as stored, so the enlarged image gets exactly the old
    // resolution without a round trip through whole dpi.
    ppm_x = dib.bitmap_info->bmiHeader.biXPelsPerMeter;
    ppm_y = dib.bitmap_info->bmiHeader.biYPelsPerMeter;
  }
  const std::optional<int32_t> left = to_pixels(left_value, dpi_x), right = to_pixels(right_value, dpi_x);
  const std::optional<int32_t> top = to_pixels(top_value, dpi_y), bottom = to_pixels(bottom_value, dpi_y);
  // Zero margins are allowed, and so is a negative one smaller than a pixel, since it has already
  // been truncated to 0.
  if (!left || !right || !top || !bottom || *left < 0 || *right < 0 || *top < 0 || *bottom < 0)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kNegativeMargin, __LINE__);
  // An image 1000 wide with 50 left and 30 right becomes 1080 wide, with the old picture starting
  // at column 50. The sums are made in 64 bits so that the test below can still see an overflow.
  const int64_t new_width = int64_t{width} + *left + *right, new_height = int64_t{height} + *top + *bottom;
  if (!fits32(new_width) || !fits32(new_height))
    return rastora_error(RASTORA_ERR_INTERNAL, kMakeDibFailed, __LINE__);
  scoped_dib framed(CodrelMakeDib(static_cast<int32_t>(new_width), static_cast<int32_t>(new_height), bits, 100, 100));
  if (!framed.get()) return rastora_error(RASTORA_ERR_INTERNAL, kMakeDibFailed, __LINE__);
  {
    dib_handle_class dib(framed.get());
    dib.bitmap_info->bmiHeader.biXPelsPerMeter = ppm_x;
    dib.bitmap_info->bmiHeader.biYPelsPerMeter = ppm_y;
  }
  // Places the old image in the larger one, top before left. Any result but 0 is a failure; the
  // scoped DIB then frees the new block and the held image is untouched.
  if (CodrelMergeDib(framed.get(), dib_memory_block_handle, *top, *left, 0) != 0)
    return rastora_error(RASTORA_ERR_INTERNAL, kMarginMergeFailed, __LINE__);
  return replace_held_image(framed.release());
}

error_class* rastora_image_object::convert_bits_per_pixel(HGLOBAL source, int32_t bits, HGLOBAL& converted) {
  converted = nullptr;
  // change_color_depth() maps its argument to one of these depths before calling, so another value
  // here is an internal error and not a client's mistake.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
    return rastora_error_text(
        UTILON_ERR_ASSERTION_FAILURE,
        "new_bits_per_pixel == 1 || new_bits_per_pixel == 4 || new_bits_per_pixel == 8 || new_bits_per_pixel == 24",
        __LINE__);
  int32_t width, height, ppm_x, ppm_y;
  {
    dib_handle_class dib(source);
    width = dib.width();
    height = dib.height();
    ppm_x = dib.bitmap_info->bmiHeader.biXPelsPerMeter;
    ppm_y = dib.bitmap_info->bmiHeader.biYPelsPerMeter;
  }
  // The new DIB has the same size and the wanted depth; the conversion itself happens when the
  // source is merged into it at position 0, 0.
  scoped_dib made(CodrelMakeDib(width, height, bits, 100, 100));
  if (!made.get()) return rastora_error(RASTORA_ERR_INTERNAL, kMakeDibFailed, __LINE__);
  {
    dib_handle_class dib(made.get());
    dib.bitmap_info->bmiHeader.biXPelsPerMeter = ppm_x;
    dib.bitmap_info->bmiHeader.biYPelsPerMeter = ppm_y;
  }
  if (CodrelMergeDib(made.get(), source, 0, 0, 0) != 0)
    return rastora_error(RASTORA_ERR_INTERNAL, kDepthConversionFailed, __LINE__);
  // Set only at the end, so an error leaves null. The source is neither changed nor freed, and the
  // caller owns both blocks afterwards.
  converted = made.release();
  return nullptr;
}

error_class* rastora_image_object::change_color_depth(int32_t new_color_depth) {
  if (error_class* e = check_image_open()) return e;
  int32_t bits = 0;
  switch (new_color_depth) {
    case QX_COLOR_BITONAL: bits = 1; break;
    case QX_COLOR_4_BIT_GRAYSCALE: bits = 4; break;
    case QX_COLOR_8_BIT_GRAYSCALE: bits = 8; break;
    case QX_COLOR_24_BIT_COLOR: bits = 24; break;
    default: return rastora_error(RASTORA_ERR_INVALID_PARAM, kColorDepthValue, __LINE__);
  }
  HGLOBAL converted = nullptr;
  // Asking for the depth the image already has is not treated specially: a new DIB is still made
  // and replaces the old one.
  if (error_class* e = convert_bits_per_pixel(dib_memory_block_handle, bits, converted)) return e;
  return replace_held_image(converted);
}

// ---- member wrappers ----

HRESULT rastora_image_object::RotateImage(int32_t Rotation, VARIANT_BOOL* Val) {
  core_.set_operation_result(rotate_image(Rotation), Val);
  return S_OK;
}

HRESULT rastora_image_object::FlipImage(VARIANT_BOOL* Val) {
  core_.set_operation_result(flip_image(), Val);
  return S_OK;
}

HRESULT rastora_image_object::InvertImage(VARIANT_BOOL* Val) {
  core_.set_operation_result(invert_image(), Val);
  return S_OK;
}

HRESULT rastora_image_object::ScaleImage(float ScalingFactor, VARIANT_BOOL* Val) {
  core_.set_operation_result(scale_image(ScalingFactor), Val);
  return S_OK;
}

HRESULT rastora_image_object::CropImage(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) {
  // The four lengths are passed on in the current measurement system; the worker turns them into
  // pixels with the held image's resolution.
  core_.set_operation_result(crop_image(LeftX, TopY, Width, Height), Val);
  return S_OK;
}

HRESULT rastora_image_object::CopyImageToClipboard(float LeftX, float TopY, float Width, float Height,
                                                   VARIANT_BOOL* Val) {
  core_.set_operation_result(copy_image_to_clipboard(LeftX, TopY, Width, Height), Val);
  return S_OK;
}

HRESULT rastora_image_object::AddWhiteSpace(float LeftSpacing, float RightSpacing, float TopSpacing,
                                            float BottomSpacing, VARIANT_BOOL* Val) {
  core_.set_operation_result(add_white_space(LeftSpacing, RightSpacing, TopSpacing, BottomSpacing), Val);
  return S_OK;
}

HRESULT rastora_image_object::ChangeColorDepth(int32_t NewColorDepth, VARIANT_BOOL* Val) {
  // If the worker fails, the image keeps its earlier depth.
  core_.set_operation_result(change_color_depth(NewColorDepth), Val);
  return S_OK;
}
