// Recognition of the open page or of one zone of it in one engine pass, and
// the members that hand out its text, character positions and confidences.
#include <cmath>
#include <new>

#include "gravix/qx_critical_errors.h"
#include "ocrane_messages.h"
#include "ocrane_object.h"
#include "stdfunc/field_strings.h"

namespace {

constexpr const char* kSource = "recognition.cpp";
constexpr char16_t kDigits[] = u"0123456789";

VARIANT long_variant(int32_t v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

// The array a data member's VARIANT holds, directly or by reference; null
// when it holds none.
bool array_of(const VARIANT* data, SAFEARRAY*& array) {
  if (!data || !(data->vt & VT_ARRAY)) return false;
  if (data->vt & VT_BYREF) {
    if (!data->pparray) return false;
    array = *data->pparray;
  } else {
    array = data->parray;
  }
  return true;
}

}  // namespace

// The decoder gets its settings as this one copy, taken just before decoding, so it needs no
// access to the object. Width, height and resolution are those of the open image, the same values
// convert_zone measures against.
position_settings Ocrane::current_position_settings() const {
  position_settings s;
  s.line_separator = line_separator;
  s.unreadable_character = unreadable_character;
  s.image_orientation = image_orientation;
  s.character_position_format = character_position_data_format;
  s.measurement_system = measurement_system;
  s.width = image_width;
  s.height = image_height;
  s.dpi_x = image_dpi_x;
  s.dpi_y = image_dpi_y;
  s.reduction_factor = reduction_factor;
  return s;
}

// The zone in pixels of the upright prepared page: left, top, width, height.
// Values are checked as real numbers before they become pixel numbers, so
// that no value outside the page wraps into another rectangle.
error_class* Ocrane::convert_zone(float left, float top, float width, float height, int32_t zone[4]) {
  // The order left, top, width, height makes the even positions horizontal, which is what the
  // choice of resolution in the loop relies on. System 1 is inches and 2 is millimetres; with 3
  // the values are already pixels and pass unchanged. At 300 dpi, 2 inches and 50.8 mm both become
  // 600.
  float v[4] = {left, top, width, height};
  for (int32_t i = 0; i < 4; ++i) {
    // Left and width run across the page, top and height down it.
    const auto dpi = static_cast<float>(i % 2 == 0 ? image_dpi_x : image_dpi_y);
    if (measurement_system == 1) v[i] = v[i] * dpi;
    if (measurement_system == 2) v[i] = v[i] * dpi / 25.4f;
  }
  // The finite test comes first because a NaN would pass both comparisons. Fractions are cut off
  // before the zero checks below, so a width of 0.5 pixels is refused as zero, and 100.9 becomes
  // 100.
  for (float& x : v) {
    if (!std::isfinite(x) || x < 0.0f || x >= 65536.0f)
      return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_ZONE_OUTSIDE, __LINE__);
    x = std::trunc(x);
  }
  float l = v[0], t = v[1], w = v[2], h = v[3];
  // The client's zone lies on the page as it was before being turned upright, so its corner is
  // mapped and, for a quarter turn, its sides are swapped. On an upright page of 2550 by 3300, the
  // zone 100, 200, 300, 50 becomes 200, 2900, 50, 300 for orientation 2; 2150, 3050, 300, 50 for
  // 3; and 2300, 100, 50, 300 for 4.
  if (!ocr_zones_relative_to_upright_image) {
    const float W = image_width, H = image_height;
    switch (image_orientation) {
      case 2: l = v[1]; t = std::trunc(H - (v[0] + v[2])); w = v[3]; h = v[2]; break;
      case 3: l = std::trunc(W - (v[0] + v[2])); t = std::trunc(H - (v[1] + v[3])); break;
      case 4: l = std::trunc(W - (v[1] + v[3])); t = v[0]; w = v[3]; h = v[2]; break;
      default: break;
    }
  }
  if (w == 0) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_ZONE_WIDTH_ZERO, __LINE__);
  if (h == 0) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_ZONE_HEIGHT_ZERO, __LINE__);
  // The subtractions above can go below zero when the client's zone runs past the page, so the
  // negative test is still needed here. A zone that ends exactly at the right or bottom edge is
  // accepted.
  if (l < 0 || t < 0 || l + w > image_width || t + h > image_height)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_ZONE_OUTSIDE, __LINE__);
  zone[0] = static_cast<int32_t>(l);
  zone[1] = static_cast<int32_t>(t);
  zone[2] = static_cast<int32_t>(w);
  zone[3] = static_cast<int32_t>(h);
  return nullptr;
}

// Settings are checked first, and a refusal there leaves the results of an earlier recognition
// usable. After that, one engine session is opened, configured, given the image, run and decoded
// into the shared results. Each failing step breaks out to the common clean-up at the end. Null
// means success; otherwise the caller takes the error list.
error_class* Ocrane::perform_ocr(bool whole_page, float left, float top, float width, float height) {
  if (error_class* e = check_image_component()) return e;
  if (!image_open) return ocrane_error_text(OCRANE_ERR_IMAGE_NOT_OPEN, "", __LINE__);
  if (text_spacing < 1 || text_spacing > 3) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_TEXT_SPACING, __LINE__);
  if (recognition_language < 1 || recognition_language > 47)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_RECOGNITION_LANGUAGE, __LINE__);
  if (measurement_system < 1 || measurement_system > 3)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_MEASUREMENT_SYSTEM, __LINE__);
  if (character_position_data_format < 1 || character_position_data_format > 2)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_POSITION_FORMAT, __LINE__);
  if (image_orientation < 1 || image_orientation > 4)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_IMAGE_ORIENTATION, __LINE__);
  if (error_class* e = check_language_installed(recognition_language)) return e;

  // From here on the earlier results are gone, whatever happens to this recognition.
  results_valid = false;
  results.clear();
  // The block starts with 4 bytes and is passed to the engine by handle, unlocked. It is locked
  // only after recognition, and its size is then asked for again instead of being assumed.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  handle_guarantee_memory_allocation(block, 4, kSource, __LINE__);
  if (!block) return ocrane_error_text(OCRANE_ERR_OUT_OF_MEMORY, "", __LINE__);

  error_class* result = nullptr;
  bool prepared = false;
  const uint8_t* bytes = nullptr;
  const int32_t handle = engine.drs7_init(&engine_callback, engine_folder.c_str(), 0, &engine_callback, 0);
  do {
    if (handle == 0) {
      result = ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__);
      break;
    }
    engine.set_external_func(handle, DRS_EXTERNAL_FUNC, 0);
    // Languages are numbered from 1 and the table from 0, so language 1 uses entry 0. The range
    // check above keeps the index inside the table.
    int32_t rc = engine.set_drs_language(handle, kRecognitionLanguages[recognition_language - 1].code);
    // Stores each return code in rc while testing it, so a chain of calls joined by || stops at
    // the first negative code and engine_error reports exactly that one.
    const auto failed = [&rc](int32_t value) { return (rc = value) < 0; };
    // Text spacing 1 is sent as pitch 2, spacing 2 as pitch 1, and spacing 3 as pitch 0 together
    // with the client's characters per inch. The linguistic parameter is inverted: it carries 1
    // when the processing is switched off. The digit set is sent only for numeric recognition.
    if (rc < 0 || failed(engine.set_param(handle, DRS_PARAM_DPI, image_dpi_x, int32_t{0})) ||
        failed(engine.set_param(handle, DRS_PARAM_SMOOTHING, int32_t{smoothing}, int32_t{0})) ||
        failed(engine.set_param(handle, DRS_PARAM_DOT_MATRIX, int32_t{dot_matrix_font}, int32_t{0})) ||
        failed(text_spacing == 1   ? engine.set_param(handle, DRS_PARAM_PITCH, int32_t{2}, int32_t{0}, int32_t{0})
               : text_spacing == 2 ? engine.set_param(handle, DRS_PARAM_PITCH, int32_t{1}, int32_t{0}, int32_t{0})
                                   : engine.set_param(handle, DRS_PARAM_PITCH, int32_t{0}, fixed_pitch_font_cpi,
                                                      int32_t{0})) ||
        (numeric_only && failed(engine.set_param(handle, DRS_PARAM_DIGITS, kDigits, int32_t{0}))) ||
        failed(engine.set_param(handle, DRS_PARAM_LINGUISTIC, int32_t{0}, int32_t{!linguistic_processing},
                                int32_t{0}))) {
      result = engine_error(rc, __LINE__);
      break;
    }
    // This step can fail in two ways: with an error list of its own, or with a negative rc. In the
    // second case the next test skips the orientation call, so that the image's code is the one
    // reported.
    if ((result = give_image_to_engine(handle, rc))) break;
    if (rc < 0 || failed(engine.set_param(handle, DRS_PARAM_ORIENTATION, int32_t{0}, int32_t{0}))) {
      result = engine_error(rc, __LINE__);
      break;
    }
    if (whole_page) {
      // An exception leaving the engine is turned into an error here, so that the session and the
      // block are still released below.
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
    } else {
      int32_t zone[4] = {};
      if ((result = convert_zone(left, top, width, height, zone))) break;
      int32_t z = 0;
      // The first call fills z, which the next two need, and || guarantees that order. The zone is
      // described by its top and bottom pixel rows, each with inclusive left and right columns:
      // 100, 200, 300, 50 gives row 200 and row 249, both from column 100 to 399.
      if (failed(engine.set_param(handle, DRS_PARAM_NEW_ZONE, int32_t{0}, int32_t{0}, &z, int32_t{0})) ||
          failed(engine.set_param(handle, DRS_PARAM_ZONE_EDGE, z, zone[1], zone[0], zone[0] + zone[2] - 1,
                                  int32_t{0})) ||
          failed(engine.set_param(handle, DRS_PARAM_ZONE_EDGE, z, zone[1] + zone[3] - 1, zone[0],
                                  zone[0] + zone[2] - 1, int32_t{0}))) {
        result = engine_error(rc, __LINE__);
        break;
      }
    }
    try {
      rc = engine.do_ocr(handle, block);
    } catch (...) {
      result = ocrane_error(OCRANE_ERR_UNEXPECTED, MSG_EXCEPTION_IN_RECOGNITION, __LINE__);
      break;
    }
    if (rc < 0) {
      result = engine_error(rc, __LINE__);
      break;
    }
    bytes = static_cast<const uint8_t*>(GlobalLock(block));
    if (!bytes) {
      result = ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__);
      break;
    }
    if (failed(engine.drs7_prep_coords())) {
      result = engine_error(rc, __LINE__);
      break;
    }
    // Set only after the preparation succeeded, so the clean-up frees the coordinates only when
    // there are some. Decoding reads through the engine's functions and must therefore finish
    // before that.
    prepared = true;
    const engine_item_reader reader{engine.drs7_read_one, engine.drs7_read_coordinates,
                                    engine.drs7_read_nbr_alternatives, engine.drs7_read_alternative};
    int32_t code = 0;
    // Only the bytes the block holds are read, whatever its count says. The text grows by
    // the client's separator and unreadable-character texts: memory running out on the way
    // fails the recognition, as a text beyond its bound does.
    decode_status status = decode_status::ok;
    try {
      status = decode_result_block(bytes, GlobalSize(block), reader, current_position_settings(), results, code);
    } catch (const std::bad_alloc&) {
      // Clearing a string may keep its capacity, so the text is also asked to shrink, giving
      // memory back before the error is built.
      results.clear();
      results.text.shrink_to_fit();
      result = ocrane_error(OCRANE_ERR_OUT_OF_MEMORY, MSG_RESULTS_OUT_OF_MEMORY, __LINE__);
      break;
    }
    switch (status) {
      case decode_status::ok:
        results_valid = true;
        break;
      case decode_status::engine_failure:
        result = engine_error(code, __LINE__);
        break;
      case decode_status::block_overrun:
        result = ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__);
        break;
      case decode_status::text_too_long:
        result = ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_RESULTS_TOO_LONG, __LINE__,
                              static_cast<int>(kMaxResultText), static_cast<int>(line_separator.size()),
                              static_cast<int>(unreadable_character.size()));
        break;
    }
  } while (false);

  // Reached on success and failure alike. Each release is tied to what was really acquired, and
  // the block is unlocked before it is freed.
  if (prepared) engine.drs7_free_coords();
  if (handle != 0) engine.drs7_upset(handle);
  if (bytes) GlobalUnlock(block);
  GlobalFree(block);
  // Decoding writes straight into the shared results, so a failure partway could leave some text
  // there; it is dropped so that nothing incomplete can be handed out.
  if (result) {
    results_valid = false;
    results.clear();
  }
  return result;
}

// ---- results ----

error_class* Ocrane::check_results() {
  if (error_class* e = check_initialized()) return e;
  // The flag decides, not the length of the text: a page on which nothing was recognized still has
  // valid, empty results.
  if (!results_valid) return ocrane_error(OCRANE_ERR_FUNCTION_CALL_SEQUENCE, MSG_NO_RESULTS, __LINE__);
  return nullptr;
}

// Fills an array supplied by the client with either positions or confidences. The client learns
// the number of elements from the matching size member beforehand; that number is also given to
// lock_safearray.
error_class* Ocrane::copy_data(VARIANT* data, bool positions) {
  SAFEARRAY* array = nullptr;
  if (!array_of(data, array)) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_DATA_NOT_ARRAY, __LINE__);
  if (error_class* e = check_results()) return e;
  const auto count = static_cast<int32_t>(positions ? results.positions.size() : results.confidences.size());
  void* elements = nullptr;
  if (error_class* e =
          lock_safearray(array, VT_VARIANT, count, &elements, OCRANE_ERR_UNEXPECTED, OCRANE_ERR_INVALID_PARAM))
    return e;
  auto* items = static_cast<VARIANT*>(elements);
  for (int32_t i = 0; i < count; ++i) {
    // The client's elements may still hold strings or objects, which must be released before their
    // type is overwritten.
    VariantClear(&items[i]);
    if (positions) {
      items[i].vt = VT_R4;
      items[i].fltVal = results.positions[size_t(i)];
    } else {
      items[i].vt = VT_UI1;
      items[i].bVal = results.confidences[size_t(i)];
    }
  }
  return unlock_safearray(array, OCRANE_ERR_UNEXPECTED);
}

// Types 1 and 2 give the number of positions and confidences, 3 the text, 4 and 5 a single
// position or confidence. Only the last two look at the index, which counts from 1: with 8
// positions, 1 is the first, 8 the last, and 0 or 9 is refused.
error_class* Ocrane::get_js_result(int32_t type, int32_t index, VARIANT& result) {
  if (error_class* e = check_initialized()) return e;
  if (type < 1 || type > 5) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_JS_RESULT_TYPE, __LINE__);
  if (error_class* e = check_results()) return e;
  switch (type) {
    case 1:
      result = long_variant(static_cast<int32_t>(results.positions.size()));
      return nullptr;
    case 2:
      result = long_variant(static_cast<int32_t>(results.confidences.size()));
      return nullptr;
    case 3:
      result.vt = VT_BSTR;
      result.bstrVal = SysAllocStringLen(results.text.data(), static_cast<UINT>(results.text.size()));
      return nullptr;
    case 4:
      if (index < 1 || size_t(index) > results.positions.size())
        return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_JS_INDEX, __LINE__);
      result.vt = VT_R4;
      result.fltVal = results.positions[size_t(index) - 1];
      return nullptr;
    default:
      if (index < 1 || size_t(index) > results.confidences.size())
        return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_JS_INDEX, __LINE__);
      result.vt = VT_UI1;
      result.bVal = results.confidences[size_t(index) - 1];
      return nullptr;
  }
}

// ---- members ----

HRESULT Ocrane::PerformImageOCR(VARIANT_BOOL* Val) {
  core_.set_operation_result(perform_ocr(true, 0, 0, 0, 0), Val);
  return S_OK;
}

HRESULT Ocrane::PerformZoneOCR(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) {
  core_.set_operation_result(perform_ocr(false, LeftX, TopY, Width, Height), Val);
  return S_OK;
}

HRESULT Ocrane::GetOCRResults(VARIANT* OCRResults, VARIANT_BOOL* Val) {
  if (!OCRResults) return E_POINTER;
  error_class* list = check_results();
  if (!list) {
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringLen(results.text.data(), static_cast<UINT>(results.text.size()));
    // A failed allocation becomes an error of the operation, and the client's variable is then
    // left untouched.
    if (text.bstrVal)
      com::put_output(OCRResults, text);
    else
      list = ocrane_error(OCRANE_ERR_OUT_OF_MEMORY, MSG_RESULTS_OUT_OF_MEMORY, __LINE__);
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Ocrane::GetCharacterPositionDataSize(VARIANT* DataSize, VARIANT_BOOL* Val) {
  if (!DataSize) return E_POINTER;
  error_class* list = check_results();
  if (!list) com::put_output(DataSize, long_variant(static_cast<int32_t>(results.positions.size())));
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Ocrane::GetConfidenceDataSize(VARIANT* DataSize, VARIANT_BOOL* Val) {
  if (!DataSize) return E_POINTER;
  error_class* list = check_results();
  if (!list) com::put_output(DataSize, long_variant(static_cast<int32_t>(results.confidences.size())));
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Ocrane::GetCharacterPositionData(VARIANT* Data, VARIANT_BOOL* Val) {
  // A null pointer needs no test here, because array_of refuses it and the refusal becomes the
  // operation's error.
  core_.set_operation_result(copy_data(Data, true), Val);
  return S_OK;
}

HRESULT Ocrane::GetConfidenceData(VARIANT* Data, VARIANT_BOOL* Val) {
  core_.set_operation_result(copy_data(Data, false), Val);
  return S_OK;
}

HRESULT Ocrane::GetJSResult(int32_t Type, int32_t Index, VARIANT* Result) {
  if (!Result) return E_POINTER;
  VARIANT out;
  // Starts as an empty variant, since get_js_result fills in only the type and value, and is
  // handed over only on success.
  VariantInit(&out);
  error_class* list = get_js_result(Type, Index, out);
  if (!list) com::put_output(Result, out);
  return core_.set_js_result(list);
}
