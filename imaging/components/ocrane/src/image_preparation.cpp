// Opening a page into the image component and preparing it for the engine:
// grey widened, orientation detected and corrected, oversized pages reduced,
// bitonal pages copied top-down with 1 as black, grey and colour rows lent
// through the row supplier.
#include <cmath>
#include <cstring>
#include <new>

#include "components/enumerations.h"
#include "gravix/qx_critical_errors.h"
#include "ocrane_messages.h"
#include "ocrane_object.h"

namespace {

constexpr const char* kSource = "image_preparation.cpp";
// The largest page given to the engine: A4 at 600 dpi.
constexpr float kMaxWidth = 4960.0f;
constexpr float kMaxHeight = 7015.0f;

// Demands exact equality in all three channels: a near-black such as 1,1,1 does not count as
// black.
bool is_colour(const RGBQUAD& q, uint8_t v) { return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v; }

}  // namespace

// ---- reading the image component's state ----

void Ocrane::release_prepared_image() {
  // clear keeps the capacity, so shrink_to_fit asks for the memory back as well. read_image_state
  // only clears, since it may fill the buffer again at once.
  transposed_image_buffer.clear();
  transposed_image_buffer.shrink_to_fit();
  bitonal_buffer_present = false;
  dib_view.set_dib_handle(nullptr);
}

// Reads size, resolution, colour and DIB afresh from the image component. It must run again after
// each call that changes the picture, as prepare_image does after widening, turning and scaling;
// otherwise the view and the row length would describe the former picture.
error_class* Ocrane::read_image_state() {
  transposed_image_buffer.clear();
  bitonal_buffer_present = false;
  int32_t dpi_x = 0, dpi_y = 0, color = 0, dib = 0;
  float width = 0, height = 0;
  // Each call runs only if those before it succeeded, so hr keeps the first failure. The values go
  // to locals, and the members change only when all five were read.
  HRESULT hr = rastora_object->get_Width(&width);
  if (SUCCEEDED(hr)) hr = rastora_object->get_Height(&height);
  if (SUCCEEDED(hr)) hr = rastora_object->get_DPIX(&dpi_x);
  if (SUCCEEDED(hr)) hr = rastora_object->get_DPIY(&dpi_y);
  if (SUCCEEDED(hr)) hr = rastora_object->get_ImageColor(&color);
  if (FAILED(hr)) return copy_component_error_list(hr, VARIANT_FALSE, nullptr, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
  image_width = width;
  image_height = height;
  // An image without a resolution reports 0; 300 dpi is assumed for it, separately for each axis.
  image_dpi_x = dpi_x == 0 ? 300 : dpi_x;
  image_dpi_y = dpi_y == 0 ? 300 : dpi_y;
  image_bits_per_pixel = color;

  hr = rastora_object->get_DIBHandle(&dib);
  if (FAILED(hr)) {
    release_prepared_image();
    return copy_component_error_list(hr, VARIANT_FALSE, nullptr, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
  }
  dib_view.set_dib_handle(globalmem::handle_from_value(static_cast<uint32_t>(dib)));
  // The length includes the padding of DIB rows to four bytes: 2480 bitonal pixels need 310 bytes
  // and take 312. It serves as the step between rows here and in read_line.
  bytes_per_row = static_cast<int32_t>(dib_view.bytes_per_scan_line());
  // Grey and colour pages need no copy, because read_line takes their rows straight from the DIB.
  if (color != QX_COLOR_BITONAL) return nullptr;

  const auto rows = static_cast<int64_t>(height);
  // Computed in 64 bits so that a large page does not overflow: 3508 rows of 312 bytes make
  // 1,094,496 bytes.
  const int64_t bytes = rows * bytes_per_row;
  try {
    // The vector was cleared above, so resize fills it with zeros. Rows that the DIB does not hold
    // thus stay 0, which is white to the engine.
    transposed_image_buffer.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    release_prepared_image();
    return ocrane_error(OCRANE_ERR_OUT_OF_MEMORY, MSG_BITONAL_BUFFER, __LINE__, static_cast<long long>(bytes));
  }
  // A table of fewer than two colours (a short biClrUsed) is no black and white.
  if (dib_view.color_table_valid_entries() < 2) {
    release_prepared_image();
    return ocrane_error(OCRANE_ERR_INVALID_IMAGE, MSG_BITONAL_PALETTE, __LINE__);
  }
  const RGBQUAD first = dib_view.color_table_entry(0), second = dib_view.color_table_entry(1);
  bool invert = false;
  if (is_colour(first, 0) && is_colour(second, 255)) {
    invert = true;  // 0 is black in the DIB; the engine takes 1 as black
  } else if (!(is_colour(first, 255) && is_colour(second, 0))) {
    release_prepared_image();
    return ocrane_error(OCRANE_ERR_INVALID_IMAGE, MSG_BITONAL_PALETTE, __LINE__);
  }
  // A DIB holding fewer rows than the image reports gives no row beyond it.
  const int64_t dib_rows = std::min<int64_t>(rows, dib_view.height());
  for (int64_t r = 0; r < dib_rows; ++r) {
    // Turns the bottom-up order round: with three rows, target row 0 is taken from stored row 2
    // and target row 2 from stored row 0.
    const uint8_t* source = dib_view.image_bits + (dib_rows - 1 - r) * int64_t(bytes_per_row);
    uint8_t* target = transposed_image_buffer.data() + r * int64_t(bytes_per_row);
    if (invert) {
      for (int32_t i = 0; i < bytes_per_row; ++i) target[i] = static_cast<uint8_t>(~source[i]);
    } else {
      std::memcpy(target, source, static_cast<size_t>(bytes_per_row));
    }
  }
  // Set last, so the flag is true only for a completely filled buffer; give_image_to_engine relies
  // on it.
  bitonal_buffer_present = true;
  return nullptr;
}

// ---- preparation ----

error_class* Ocrane::prepare_image() {
  // The order of the steps matters: widening comes before detection because the engine is given
  // only 1, 8 or 24 bits, and turning comes before the size test because it can exchange width and
  // height.
  if (error_class* e = read_image_state()) return e;
  if (image_bits_per_pixel == QX_COLOR_4_BIT_GRAYSCALE) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = rastora_object->ChangeColorDepth(QX_COLOR_8_BIT_GRAYSCALE, &ok);
    if (error_class* e = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__))
      return e;
    if (error_class* e = read_image_state()) return e;
  }
  float width = 0, height = 0;
  HRESULT hr = rastora_object->get_Width(&width);
  if (SUCCEEDED(hr)) hr = rastora_object->get_Height(&height);
  if (FAILED(hr)) return copy_component_error_list(hr, VARIANT_FALSE, nullptr, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
  // Keeps the size from before any turn or reduction; image_width and image_height are overwritten
  // by the later reads.
  first_read_width = width;
  first_read_height = height;

  // Detection replaces image_orientation. Without it the value set beforehand is used and has to
  // pass the range test, as it indexes kUpright below.
  if (auto_detect_image_orientation) {
    if (error_class* e = detect_orientation()) return e;
  } else if (image_orientation < QX_ROTATION_UPRIGHT || image_orientation > QX_ROTATION_270_CLOCKWISE) {
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_IMAGE_ORIENTATION, __LINE__);
  }

  if (image_orientation != QX_ROTATION_UPRIGHT) {
    // The turn that brings the page upright undoes the one it shows.
    static constexpr int32_t kUpright[5] = {0, 1, 4, 3, 2};
    // Orientation 2 is undone by turn 4, 4 by turn 2, and 3 by itself. Entry 0 is there only so
    // that the index equals the orientation, which starts at 1.
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = rastora_object->RotateImage(kUpright[image_orientation], &ok);
    if (error_class* e = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__))
      return e;
    if (error_class* e = read_image_state()) return e;
  }

  // Reset for each page, so that a page within the limits does not inherit the factor of the one
  // before.
  reduction_factor = 1.0f;
  if (image_width > kMaxWidth || image_height > kMaxHeight) {
    // The side that exceeds its limit more decides, and the proportions are kept. A page of 9920
    // by 7015 gives min(0.5, 1.0) = 0.5, and reduction_factor becomes 2, the number that turns a
    // reduced length back into the full one.
    const float f = std::min(kMaxWidth / image_width, kMaxHeight / image_height);
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = rastora_object->ScaleImage(f, &ok);
    if (error_class* e = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__))
      return e;
    reduction_factor = 1.0f / f;
    if (error_class* e = read_image_state()) return e;
  }
  return nullptr;
}

// The engine's image of the current page: the bitonal buffer or the row supplier.
error_class* Ocrane::give_image_to_engine(int32_t handle, int32_t& engine_result) {
  // Has two separate outcomes: the return value reports a page that cannot be given at all, while
  // engine_result carries the engine's own code. Callers must test both.
  const auto width = static_cast<int32_t>(image_width), height = static_cast<int32_t>(image_height);
  switch (image_bits_per_pixel) {
    case QX_COLOR_BITONAL:
      if (!bitonal_buffer_present)
        return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "Logic error detected: \"transposed_image_buffer\" is false.",
                                 __LINE__);
      // The engine receives the address of the buffer itself, so the buffer must not be resized or
      // released while the engine is still using it.
      engine_result = engine.set_param(handle, DRS_PARAM_BITONAL, static_cast<const uint8_t*>(transposed_image_buffer.data()),
                                       width, height, bytes_per_row, int32_t{0});
      return nullptr;
    case QX_COLOR_8_BIT_GRAYSCALE:
    case QX_COLOR_24_BIT_COLOR:
      // The engine gets this object as the context for read_line, so the object and its DIB view
      // have to stay in place as long as rows may be requested.
      engine_result = engine.set_param(handle, image_bits_per_pixel == QX_COLOR_8_BIT_GRAYSCALE ? DRS_PARAM_GREY : DRS_PARAM_COLOR,
                                       &Ocrane::read_line, static_cast<void*>(this), width, height, int32_t{0});
      return nullptr;
    default:
      return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE,
                               "Logic error detected: \"image_bits_per_pixel\" has an illegal value.", __LINE__);
  }
}

// Called by the engine once per row, from the top of the image down. The destination must hold
// bytes_per_row bytes, padding included. The position is kept in the object, so two readings of
// the same object cannot be interleaved.
int32_t Ocrane::read_line(void* context, int32_t first_call, uint8_t* destination) {
  auto* self = static_cast<Ocrane*>(context);
  // A value of 0 marks the first row and restarts the count; other values move one row on. An
  // image of height 3 reads the stored rows 2, 1 and 0.
  if (first_call == 0)
    self->read_line_current_line = static_cast<int32_t>(self->image_height) - 1;
  else
    --self->read_line_current_line;
  const int32_t row = self->read_line_current_line;
  // Guards the copy against a request after the last row and against an image that reports more
  // rows than its DIB holds. The destination is then left untouched.
  if (row < 0 || row >= self->dib_view.height()) {
    report_logic_error(kSource, __LINE__, "class_object->read_line_current_line >= 0");
    return 0;
  }
  // DIB rows are stored bottom-up: the highest stored row is the image's top.
  std::memcpy(destination, self->dib_view.image_bits + int64_t(row) * self->bytes_per_row,
              static_cast<size_t>(self->bytes_per_row));
  return 0;
}

// ---- orientation detection: one engine pass ----

error_class* Ocrane::detect_orientation() {
  // Tested before the engine is started, so this return has nothing to close; the number indexes
  // the language table further down.
  if (recognition_language < 1 || recognition_language > 47)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_RECOGNITION_LANGUAGE, __LINE__);
  const int32_t handle = engine.drs7_init(&engine_callback, engine_folder.c_str(), 0, &engine_callback, 0);
  if (handle == 0) return ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__);
  error_class* result = nullptr;
  // The loop runs once; it lets each failure leave by break and still reach drs7_upset, which must
  // be called for a handle that was obtained. A return inside it would skip that call.
  do {
    engine.set_external_func(handle, DRS_EXTERNAL_FUNC, 0);
    int32_t rc = engine.set_drs_language(handle, kRecognitionLanguages[recognition_language - 1].code);
    if (rc < 0) {
      result = engine_error(rc, __LINE__);
      break;
    }
    // The assignment is intended: an error from the call ends the pass, while the engine's code in
    // rc is tested on the next line, before the orientation parameter is set.
    if ((result = give_image_to_engine(handle, rc))) break;
    if (rc < 0 || (rc = engine.set_param(handle, DRS_PARAM_ORIENTATION, int32_t{1}, int32_t{0})) < 0) {
      result = engine_error(rc, __LINE__);
      break;
    }
    // An exception thrown in zoning becomes an ordinary error here, so the handle is still given
    // back and nothing escapes to the COM caller.
    try {
      rc = engine.do_zones(handle);
    } catch (...) {
      result = ocrane_error(OCRANE_ERR_UNEXPECTED, MSG_EXCEPTION_IN_ZONING, __LINE__);
      break;
    }
    if (rc < 0) {
      result = engine_error(rc, __LINE__);
      break;
    }
    // Starts outside the valid range, so an engine that reports success without writing a value is
    // caught by the range test below.
    int32_t detected = -1;
    if ((rc = engine.set_param(handle, DRS_PARAM_READ_ORIENTATION, &detected, int32_t{0})) < 0) {
      result = engine_error(rc, __LINE__);
      break;
    }
    if (detected < 0 || detected > 3) {
      result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE,
                                 "Logic error detected: \"zive_detected_orientation\" has an illegal value.", __LINE__);
      break;
    }
    // The engine counts orientations from 0 to 3, the component from 1 to 4: a detected 1 is
    // stored as 2.
    image_orientation = detected + 1;
  } while (false);
  engine.drs7_upset(handle);
  return result;
}

// ---- members ----

error_class* Ocrane::open_image(const char* name, int32_t page_number, int32_t dib_handle, bool from_dib) {
  if (error_class* e = check_image_component()) return e;
  if (image_open) return ocrane_error_text(OCRANE_ERR_IMAGE_ALREADY_OPEN, "", __LINE__);
  // A DIB has no page number, so the test applies to files only; OpenImageFromDIB passes 0.
  if (!from_dib && page_number < 1) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_PAGE_BELOW_ONE, __LINE__);

  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr;
  if (from_dib) {
    hr = rastora_object->CreateImageFromDIB(dib_handle, &ok);
  } else {
    BSTR file = dynamic_buffer_char_class(name).allocate_bstr();
    hr = rastora_object->OpenImageFromFile(file, page_number, &ok);
    // Freed straight after the call and before its result is examined, so that no error path can
    // leak the string.
    SysFreeString(file);
  }
  error_class* result = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
  if (!result) result = prepare_image();
  // Covers both a failed open and a failed preparation. The view is dropped before the image
  // component closes the image it refers to, and the outcome of that close is ignored so that the
  // first error reaches the caller.
  if (result) {
    release_prepared_image();
    VARIANT_BOOL closed = VARIANT_FALSE;
    rastora_object->CloseImage(&closed);
    return result;
  }
  // Set only after preparation succeeded; after a failure the component still counts as having no
  // image, and another open can be tried.
  image_open = true;
  return nullptr;
}

error_class* Ocrane::close_image() {
  if (error_class* e = check_image_component()) return e;
  if (!image_open) return ocrane_error_text(OCRANE_ERR_IMAGE_NOT_OPEN, "", __LINE__);
  // The view must not refer to the DIB while the image component closes it, so the handle is set
  // aside and put back only if closing fails. The bitonal buffer is kept until success for the
  // same reason.
  HGLOBAL held = dib_view.dib_handle;
  dib_view.set_dib_handle(nullptr);
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = rastora_object->CloseImage(&ok);
  if (error_class* e = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__)) {
    // The image stays open, and the engine may still read its rows.
    dib_view.set_dib_handle(held);
    return e;
  }
  release_prepared_image();
  image_open = false;
  return nullptr;
}

HRESULT Ocrane::OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) {
  // In COM a null BSTR stands for an empty string, so it is turned into one before the conversion.
  const dynamic_buffer_char_class name(ImageName ? static_cast<const char16_t*>(ImageName) : u"");
  core_.set_operation_result(open_image(name, PageNumber, 0, false), Val);
  return S_OK;
}

HRESULT Ocrane::OpenImageFromDIB(int32_t DIBHandle, VARIANT_BOOL* Val) {
  // The name and the page number are placeholders; with from_dib true, open_image reads neither.
  core_.set_operation_result(open_image(nullptr, 0, DIBHandle, true), Val);
  return S_OK;
}

HRESULT Ocrane::CloseImage(VARIANT_BOOL* Val) {
  core_.set_operation_result(close_image(), Val);
  return S_OK;
}
