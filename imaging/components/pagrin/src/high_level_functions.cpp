// The members' work: the component's life with its sub-components, documents
// and pages, images on pages, text and bookmarks, and the conversion of whole
// image files and list files.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "classlib/file_class.h"
#include "codec/codrel.h"
#include "components/enumerations.h"
#include "gravix/qx_critical_errors.h"
#include "pagrin_object.h"
#include "stdfunc/file_functions.h"
#include "stdfunc/utilon.h"
#include "win32/files.h"

using namespace pagrin_msg;

namespace {

constexpr const char* kSource = "high_level_functions";

const CLSID kRastoraClass = com::guid("{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}");
const IID kRastoraInterface = com::guid("{26C849CD-17D0-40BB-B033-633F59B0700B}");
const CLSID kProbixClass = com::guid("{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}");
const IID kProbixInterface = com::guid("{7656FA86-52A2-4435-A7B1-DCC047AB4D17}");

// InternalFunction's codes.
constexpr int32_t kLinearizeOn = 463800;
constexpr int32_t kLinearizeOff = 463801;
constexpr int32_t kInMemoryOn = 463810;
constexpr int32_t kInMemoryOff = 463811;
constexpr int32_t kUnicodeOn = 685460;
constexpr int32_t kUnicodeOff = 685461;
constexpr int32_t kDocumentInformation = 6392286;

// The output file name is held in a buffer of 260 characters.
constexpr size_t kMaxFileName = 259;
// The library's limit of bookmark nesting (deeper is fatal there).
constexpr int32_t kMaxBookmarkDepth = 32;
// Document information values are shorter than this.
constexpr size_t kMaxInformationValue = 256;

// Placement alignments.
constexpr int32_t kTopLeft = 1, kTopRight = 2, kBottomLeft = 3, kBottomRight = 4, kCentred = 5;

}  // namespace

// ---- component life ----

error_class* Pagrin::initialize_component() {
  if (error_class* e = core_.check_initialized(false, PAGRIN_ERR_FUNCTION_CALL_SEQUENCE, ALREADY_INITIALIZED,
                                               kSource, __LINE__))
    return e;
  if (error_class* e = load_component_resources(localization, PAGRIN_ERR_CANNOT_LOAD_LIBRARY, kSource, __LINE__))
    return e;

  // Whatever fails below releases the sub-components made so far.
  auto release_all = [this] {
    if (rastora_object) std::exchange(rastora_object, nullptr)->Release();
    if (probix_object) std::exchange(probix_object, nullptr)->Release();
  };
  // Appends a localized message to the errors the failed creation returned, so the caller gets
  // both in one list, then releases what was made before. If Probix cannot be created, the Rastora
  // object made first goes too.
  auto creation_failed = [&](error_class* list, int32_t message_id, int32_t line) {
    if (!list) list = new (std::nothrow) error_class();
    handle_guarantee_memory_allocation(list, sizeof(error_class), kSource, __LINE__);
    const dynamic_buffer_char_class text = localization.get_localized_string(message_id);
    list->add_error(PAGRIN_ERR_CANNOT_LOAD_LIBRARY, text, kSource, line);
    release_all();
    return list;
  };

  void* object = nullptr;
  if (error_class* e = create_component_instance(kRastoraClass, kRastoraInterface, &object))
    return creation_failed(e, NO_RASTORA, __LINE__);
  rastora_object = static_cast<IRastora*>(object);
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = rastora_object->InitializeComponent(&ok);
  if (error_class* e = sub_component_error(hr, ok, rastora_object, kSource, __LINE__)) {
    release_all();
    return e;
  }
  hr = rastora_object->put_MeasurementSystem(QX_MEASUREMENT_PIXELS);
  if (FAILED(hr)) {
    error_class* e = sub_component_error(hr, VARIANT_TRUE, rastora_object, kSource, __LINE__);
    release_all();
    return e;
  }

  object = nullptr;
  if (error_class* e = create_component_instance(kProbixClass, kProbixInterface, &object))
    return creation_failed(e, NO_PROBIX, __LINE__);
  probix_object = static_cast<IProbix*>(object);
  ok = VARIANT_FALSE;
  hr = probix_object->InitializeComponent(&ok);
  if (error_class* e = sub_component_error(hr, ok, probix_object, kSource, __LINE__)) {
    release_all();
    return e;
  }
  // Set last: a failure anywhere above leaves the component uninitialized, and the call may be
  // repeated.
  core_.component_initialized = true;
  return nullptr;
}

// A sub-component already released by an earlier call that stopped part way
// is skipped, so that a repeated call finishes the steps left.
error_class* Pagrin::deinitialize_component() {
  if (error_class* e = core_.check_initialized(true, PAGRIN_ERR_FUNCTION_CALL_SEQUENCE, NOT_INITIALIZED, kSource,
                                               __LINE__))
    return e;
  if (pdf_file_open) return error_text(kSource, __LINE__, PAGRIN_ERR_DOCUMENT_ALREADY_STARTED, "");

  IComponentCore* held[2] = {rastora_object, probix_object};
  for (int32_t i = 0; i < 2; ++i) {
    if (!held[i]) continue;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = i == 0 ? rastora_object->DeinitializeComponent(&ok) : probix_object->DeinitializeComponent(&ok);
    if (FAILED(hr)) return sub_component_error(hr, ok, held[i], kSource, __LINE__);
    if (ok != VARIANT_TRUE) return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, "result_holder");
    // Each object is released and its member cleared as soon as it has shut down. If the second
    // one fails, the first is already null while component_initialized is still true; a repeated
    // call and check_sub_component both reckon with that state.
    held[i]->Release();
    if (i == 0)
      rastora_object = nullptr;
    else
      probix_object = nullptr;
  }
  if (!localization.unload_resource_dlls())
    return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, "function_result");
  core_.component_initialized = false;
  return nullptr;
}

// Tests a member's preconditions in a fixed order: initialized component, document, page, library
// object. The first that fails gives the error, so EndPage on an uninitialized component reports
// NOT_INITIALIZED and not the missing page. The value any skips a test, and line is the caller's,
// so that the error points at the member and not here.
error_class* Pagrin::prologue(document_need document, page_need page, int32_t line) {
  if (error_class* e =
          core_.check_initialized(true, PAGRIN_ERR_FUNCTION_CALL_SEQUENCE, NOT_INITIALIZED, kSource, line))
    return e;
  if (document == document_need::started && !pdf_file_open)
    return error_text(kSource, line, PAGRIN_ERR_DOCUMENT_NOT_STARTED, "");
  if (document == document_need::none && pdf_file_open)
    return error_text(kSource, line, PAGRIN_ERR_DOCUMENT_ALREADY_STARTED, "");
  if (page == page_need::open && !page_open) return error_text(kSource, line, PAGRIN_ERR_PAGE_NOT_STARTED, "");
  if (page == page_need::none && page_open) return error_text(kSource, line, PAGRIN_ERR_PAGE_ALREADY_STARTED, "");
  if (document == document_need::started && !pdf_doc)
    return error_text(kSource, line, UTILON_ERR_ASSERTION_FAILURE, "pdf_doc != 0");
  return nullptr;
}

// A member that needs a sub-component that an interrupted deinitialization
// has already released finds the component as good as uninitialized.
error_class* Pagrin::check_sub_component(const void* sub_component, int32_t line) {
  if (sub_component) return nullptr;
  return new error_class(PAGRIN_ERR_FUNCTION_CALL_SEQUENCE, NOT_INITIALIZED, kSource, line);
}

// Drops the document with the records that belong to it: open images, placements and bookmark
// depths, whose identifiers mean nothing to the next document. It works also when pdf_doc is
// already null, so it can follow a failure that has cleared it. The linearize, in-memory and
// Unicode switches stay as they are.
void Pagrin::discard_document() {
  // The library writes the file only when the document ends; deleting the object
  // removes a file the document created and leaves an existing one alone.
  if (pdf_doc) PDF_delete(pdf_doc);
  pdf_doc = nullptr;
  pdf_file_open = false;
  page_open = false;
  pages_ended = 0;
  bookmark_depths.clear();
  open_image_list.clear();
  placed_image_list.clear();
}

// Turns a fatal library error into an ordinary returned one. The document is given up, then the
// stored error passes to the caller and the field is cleared, so that it is neither reported twice
// nor held by two owners. With nothing stored, a general error is made, so that the failure is
// still reported.
error_class* Pagrin::recover() {
  discard_document();
  error_class* result = pdflib_fatal_error_handler_error;
  pdflib_fatal_error_handler_error = nullptr;
  if (!result) result = error_text(kSource, __LINE__, PAGRIN_ERR_PDFLIB_FATAL_ERROR, "");
  return result;
}

// ---- documents and pages ----

error_class* Pagrin::start_pdf_file(const char* file_name, const char* title, const char* creator,
                                    const char* author, const char* subject) {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::none, page_need::any, __LINE__)) return e;
    if (pdf_doc) return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, "pdf_doc == 0");
    // The name is held in a buffer of 260 characters: a longer one is refused
    // rather than cut, which would write another file than the one asked for.
    if (std::strlen(file_name) > kMaxFileName)
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, FILE_NAME_TOO_LONG);

    pdf_doc = PDF_new2(&Pagrin::pdflib_error_handler, nullptr, nullptr, nullptr, this);
    if (!pdf_doc) return error_message(kSource, __LINE__, PAGRIN_ERR_UNEXPECTED, NO_LIBRARY_OBJECT);

    char temporary_folder[260] = "";
    // GetTempPathA returns 0 on failure and the size needed when the buffer is too small, so both
    // ends are tested before the text is used.
    const DWORD length = GetTempPathA(sizeof temporary_folder, temporary_folder);
    if (length == 0 || length >= sizeof temporary_folder) {
      PDF_delete(pdf_doc);
      pdf_doc = nullptr;
      return error_text(kSource, __LINE__, PAGRIN_ERR_UNEXPECTED, get_os_last_error_string());
    }
    // The fixed text takes at most 46 characters and the folder at most 259, together 305 before
    // the closing null.
    char options[400];
    std::snprintf(options, sizeof options, "linearize=%s inmemory=%s tempdirname={%s\\}",
                  linearize_output ? "true" : "false", in_memory_output ? "true" : "false", temporary_folder);

    if (PDF_begin_document(pdf_doc, file_name, 0, options) == -1) {
      PDF_delete(pdf_doc);
      pdf_doc = nullptr;
      return error_text(kSource, __LINE__, PAGRIN_ERR_FILE_OPEN_WRITE, "");
    }
    pdf_file_open = true;
    output_file_name = file_name;
    page_open = false;
    pages_ended = 0;
    bookmark_depths.clear();

    const char* keys[4] = {"Title", "Creator", "Author", "Subject"};
    const char* values[4] = {title, creator, author, subject};
    for (int32_t i = 0; i < 4; ++i)
      if (values[i][0] != '\0') PDF_set_info(pdf_doc, keys[i], values[i]);
    PDF_set_parameter(pdf_doc, "fontwarning", "false");
    return nullptr;
  });
}

error_class* Pagrin::start_page(float width, float height) {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::none, __LINE__)) return e;
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused along with zero and negative sizes.
    if (!(width > 0)) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, PAGE_WIDTH);
    if (!(height > 0)) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, PAGE_HEIGHT);
    // The library counts in points, 72 to the inch: 8.5 by 11 inches become 612 by 792. The inches
    // are kept below because the placing members measure from the top and need the page height.
    PDF_begin_page_ext(pdf_doc, width * 72, height * 72, "");
    page_open = true;
    page_width = width;
    page_height = height;
    return nullptr;
  });
}

error_class* Pagrin::end_page() {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::open, __LINE__)) return e;
    // Position identifiers are indexes into this list, so they end with the page: the first image
    // of the next page gets 0 again.
    placed_image_list.clear();
    PDF_end_page_ext(pdf_doc, "");
    page_open = false;
    ++pages_ended;
    script_result_slots[2 - 1].stored = false;
    script_result_slots[8 - 1].stored = false;
    return nullptr;
  });
}

error_class* Pagrin::end_pdf_file() {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::none, __LINE__)) return e;
    // A PDF file without pages is no valid document: refused, the document kept open for
    // pages still to come.
    if (pages_ended == 0) return error_message(kSource, __LINE__, PAGRIN_ERR_FUNCTION_CALL_SEQUENCE, NO_PAGES);
    // close_image removes the record it closes, so the front changes each turn and the loop ends.
    // An error returns at once instead of trying the same handle again.
    while (!open_image_list.empty()) {
      if (error_class* e = close_image(open_image_list.front().handle)) return e;
    }
    // The order matters: deleting the object before the document has ended would give up the
    // output.
    PDF_end_document(pdf_doc, "");
    PDF_delete(pdf_doc);
    pdf_doc = nullptr;
    pdf_file_open = false;
    return nullptr;
  });
}

// The switches touch fields only, so no state is tested for them here. start_pdf_file reads the
// linearize and in-memory switches, so a change made during a document counts from the next one.
error_class* Pagrin::internal_function(int32_t type, dynamic_buffer_char_class (&params)[5]) {
  switch (type) {
    case kLinearizeOn: linearize_output = true; return nullptr;
    case kLinearizeOff: linearize_output = false; return nullptr;
    case kInMemoryOn: in_memory_output = true; return nullptr;
    case kInMemoryOff: in_memory_output = false; return nullptr;
    case kUnicodeOn: unicode_text = true; return nullptr;
    case kUnicodeOff: unicode_text = false; return nullptr;
    case kDocumentInformation:
      return guarded([&]() -> error_class* {
        if (error_class* e = prologue(document_need::started, page_need::any, __LINE__)) return e;
        const char* key = params[0];
        const char* value = params[1];
        if (key[0] == '\0') return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, INFO_KEY_EMPTY);
        if (value[0] == '\0' || std::strlen(value) >= kMaxInformationValue)
          return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, INFO_VALUE);
        PDF_set_info(pdf_doc, key, value);
        return nullptr;
      });
    default:
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, UNKNOWN_INTERNAL_FUNCTION);
  }
}

// ---- images ----

Pagrin::open_image_record* Pagrin::find_open_image(int32_t handle) {
  for (open_image_record& r : open_image_list)
    if (r.handle == handle) return &r;
  return nullptr;
}

// Takes an image to an open library image in steps. prepare_image_file yields a file with its page
// and kind, conversion mode 1 may replace that file by a recompressed one, the library opens it,
// and a record of pixel size and resolution joins open_image_list. The library's handle becomes
// the identifier, which is written only on success.
error_class* Pagrin::open_image(const char* name, int32_t page_number, HGLOBAL dib, int32_t& identifier) {
  // The two temporary files are named when first needed (most pages need
  // neither) and deleted when this returns, whatever the road.
  std::optional<temporary_file_class> codec_file;
  std::optional<temporary_file_class> rastora_file;
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::any, __LINE__)) return e;
    if (ImageConversion != 1 && ImageConversion != 2)
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, IMAGE_CONVERSION);

    std::string file;
    int32_t page = 0, kind = 0;
    const int32_t code = prepare_image_file(name, page_number, dib, codec_file, file, page, kind);
    if (code != 0) return error_message(kSource, __LINE__, PAGRIN_ERR_INTERNAL, PREPARATION_FAILED, code);

    // Mode 1 asks Probix what the file holds and may convert it; mode 2 hands the prepared file to
    // the library as it is.
    if (ImageConversion == 1) {
      if (error_class* e = check_sub_component(probix_object, __LINE__)) return e;
      VARIANT v[7];
      for (VARIANT& x : v) VariantInit(&x);
      VARIANT_BOOL ok = VARIANT_FALSE;
      BSTR probed = dynamic_buffer_char_class(file.c_str()).allocate_bstr();
      const HRESULT hr = probix_object->ReadImageInformation(probed, page > 0 ? page : 1, &v[0], &v[1], &v[2], &v[3],
                                                             &v[4], &v[5], &v[6], &ok);
      SysFreeString(probed);
      if (error_class* e = sub_component_error(hr, ok, probix_object, kSource, __LINE__)) return e;
      static const struct {
        VARTYPE vt;
        const char* text;
      } expected[7] = {
          {VT_R4, "rii_image_width_holder.vt == VT_R4"},
          {VT_R4, "rii_image_height_holder.vt == VT_R4"},
          {VT_I4, "rii_image_dpi_x_holder.vt == VT_I4"},
          {VT_I4, "rii_image_dpi_y_holder.vt == VT_I4"},
          {VT_I4, "rii_image_file_format_holder.vt == VT_I4"},
          {VT_I4, "rii_image_color_scheme_holder.vt == VT_I4"},
          {VT_I4, "rii_image_compression_type_holder.vt == VT_I4"},
      };
      // A member of the VARIANT's union may be read only when vt names it, so the reads of lVal
      // below depend on this loop.
      for (int32_t i = 0; i < 7; ++i)
        if (v[i].vt != expected[i].vt)
          return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, expected[i].text);
      const int32_t file_format = v[4].lVal, color_scheme = v[5].lVal, compression = v[6].lVal;
      const bool bilevel_uncompressed_tiff = file_format == QX_FORMAT_TIFF && color_scheme == QX_COLOR_BITONAL &&
                                             compression == QX_COMPRESSION_NONE;
      const bool deep = color_scheme == QX_COLOR_8_BIT_GRAYSCALE || color_scheme == QX_COLOR_8_BIT_COLOR ||
                        color_scheme == QX_COLOR_24_BIT_COLOR;
      // Two groups are converted: uncompressed bilevel TIFF to TIFF with CCITT G4, and 8-bit or
      // 24-bit images that are not JPEG yet to JPEG. A JPEG goes in unchanged, as compressing it
      // again would only lose quality.
      if (bilevel_uncompressed_tiff || (deep && file_format != QX_FORMAT_JPEG)) {
        if (error_class* e = check_sub_component(rastora_object, __LINE__)) return e;
        const int32_t target_format = bilevel_uncompressed_tiff ? QX_FORMAT_TIFF : QX_FORMAT_JPEG;
        const int32_t target_compression = bilevel_uncompressed_tiff ? QX_COMPRESSION_CCITT_G4 : 0;
        rastora_file.emplace();
        if (error_class* e = convert_with_rastora(file.c_str(), page > 0 ? page : 1, rastora_file->temporary_filename,
                                                  target_format, target_compression))
          return e;
        // The converted file takes the place of the prepared one. Page and kind must change with
        // it, or the library would be asked for the old page number in the new file.
        file = static_cast<const char*>(rastora_file->temporary_filename);
        page = 1;
        kind = bilevel_uncompressed_tiff ? KIND_TIFF : KIND_JPEG;
      }
    }

    const char* kind_text = kind == KIND_TIFF ? "tiff" : kind == KIND_JPEG ? "jpeg" : "gif";
    const int32_t handle = PDF_open_image_file(pdf_doc, kind_text, file.c_str(), kind == KIND_TIFF ? "page" : "",
                                               kind == KIND_TIFF ? page : 0);
    if (handle == -1) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_IMAGE, IMAGE_REFUSED);

    open_image_record record;
    record.handle = handle;
    record.width = static_cast<int32_t>(PDF_get_value(pdf_doc, "imagewidth", handle));
    record.height = static_cast<int32_t>(PDF_get_value(pdf_doc, "imageheight", handle));
    record.resolution_x = static_cast<int32_t>(PDF_get_value(pdf_doc, "resx", handle));
    record.resolution_y = static_cast<int32_t>(PDF_get_value(pdf_doc, "resy", handle));
    // Resolution is settled in steps: GIF gets 100, other kinds keep the library's values or, if
    // one is below 1, take those of CodrelGetImageInfo, and at last a value under 40 on either
    // axis sets both to 100. So 204 by 98 stays and 72 by 30 becomes 100 by 100. No record holds a
    // zero, which the later divisions by resolution rely on.
    if (kind == KIND_GIF) {
      record.resolution_x = record.resolution_y = 100;
    } else if (record.resolution_x < 1 || record.resolution_y < 1) {
      ImageInfo info{};
      if (CodrelGetImageInfo(file.c_str(), kind == KIND_TIFF ? page : 1, 0, &info) == 0) {
        record.resolution_x = info.DPIX;
        record.resolution_y = info.DPIY;
      }
    }
    if (record.resolution_x < 40 || record.resolution_y < 40) record.resolution_x = record.resolution_y = 100;
    open_image_list.push_back(record);
    identifier = handle;
    return nullptr;
  });
}

// The record goes only after the library has closed the image, and the loop returns right after
// the erase, which invalidates the iterator. Placements are kept, so text can still be laid over
// an image closed on the same page.
error_class* Pagrin::close_image(int32_t identifier) {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::any, __LINE__)) return e;
    for (auto it = open_image_list.begin(); it != open_image_list.end(); ++it) {
      if (it->handle != identifier) continue;
      PDF_close_image(pdf_doc, identifier);
      open_image_list.erase(it);
      return nullptr;
    }
    return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, IMAGE_NOT_OPEN);
  });
}

// Fits the image into the box without distortion: the smaller of two ratios decides, and it may be
// above 1 and enlarge. An image of 1700 by 2200 pixels at 200 dots per inch is 8.5 by 11 inches;
// in a box of 4.25 by 11 the ratios are 0.5 and 1, so it comes out at 4.25 by 5.5. Nothing is
// drawn here.
error_class* Pagrin::determine_image_output_metrics(int32_t identifier, float left_x, float top_y, float width,
                                                    float height, int32_t alignment, output_metrics& out) {
  if (error_class* e = prologue(document_need::started, page_need::open, __LINE__)) return e;
  const open_image_record* image = find_open_image(identifier);
  if (!image) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, IMAGE_NOT_OPEN);
  if (alignment < kTopLeft || alignment > kCentred)
    return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, ALIGNMENT);
  if (!(width > 0) || !(height > 0)) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, BOX_SIZE);
  // The PDF library ends the document on a coordinate that is no number.
  if (!std::isfinite(left_x) || !std::isfinite(top_y) || !std::isfinite(width) || !std::isfinite(height))
    return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NOT_FINITE);

  const float natural_width = static_cast<float>(image->width) / static_cast<float>(image->resolution_x);
  const float natural_height = static_cast<float>(image->height) / static_cast<float>(image->resolution_y);
  const float by_width = width / natural_width;
  const float by_height = height / natural_height;
  out.scaling_factor = by_width < by_height ? by_width : by_height;
  out.width = natural_width * out.scaling_factor;
  out.height = natural_height * out.scaling_factor;
  const float spare_x = width - out.width;
  const float spare_y = height - out.height;
  out.left_x = left_x;
  out.top_y = top_y;
  // Apart from rounding, room is spare in one direction at most. In the example above 5.5 inches
  // are spare in height: bottom alignment moves the top down by all of it, centring by 2.75.
  switch (alignment) {
    case kTopRight: out.left_x = left_x + spare_x; break;
    case kBottomLeft: out.top_y = top_y + spare_y; break;
    case kBottomRight:
      out.left_x = left_x + spare_x;
      out.top_y = top_y + spare_y;
      break;
    case kCentred:
      out.left_x = left_x + spare_x / 2;
      out.top_y = top_y + spare_y / 2;
      break;
    default: break;
  }
  return nullptr;
}

error_class* Pagrin::add_image(int32_t identifier, float left_x, float top_y, float width, float height,
                               int32_t alignment, int32_t& position_identifier) {
  return guarded([&]() -> error_class* {
    output_metrics m;
    if (error_class* e = determine_image_output_metrics(identifier, left_x, top_y, width, height, alignment, m))
      return e;
    const open_image_record& image = *find_open_image(identifier);
    // kx and ky are image pixels per point of output. At 200 dots per inch and a factor of 0.5, kx
    // is 2 * 200 / 72, about 5.56, so 72 * kx makes 400 pixels to the inch.
    const float kx = (1.0f / m.scaling_factor) * (static_cast<float>(image.resolution_x) / 72.0f);
    const float ky = (1.0f / m.scaling_factor) * (static_cast<float>(image.resolution_y) / 72.0f);
    const float x = m.left_x * (72.0f * kx);
    // PDF measures from the bottom of the page, and an image is placed by its lower left corner.
    // With the numbers above, a page of 11 inches, an image 2200 pixels high and a top of 1 inch
    // give 4400 - (2200 + 400) = 1800 units, which the scale turns into 324 points, or 4.5 inches.
    const float y = (72.0f * ky) * page_height - (static_cast<float>(image.height) + m.top_y * (72.0f * ky));
    // Save and restore confine the scale to this image; without them, what is drawn later on the
    // page would be scaled too.
    PDF_save(pdf_doc);
    PDF_scale(pdf_doc, 1.0f / kx, 1.0f / ky);
    PDF_place_image(pdf_doc, identifier, x, y, 1.0);
    PDF_restore(pdf_doc);
    placed_image_list.push_back({m.left_x, m.top_y, m.width, m.height, m.scaling_factor});
    position_identifier = static_cast<int32_t>(placed_image_list.size()) - 1;
    return nullptr;
  });
}

// ---- text and bookmarks ----

error_class* Pagrin::add_text(const char16_t* text, float left_x, float top_y, int32_t style, const char* font_name,
                              float point_size, bool embed) {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::open, __LINE__)) return e;
    if (style < 1 || style > 4) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, TEXT_STYLE);
    if (!std::isfinite(left_x) || !std::isfinite(top_y))
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NOT_FINITE);
    // Sizes the library takes as fatal are refused here, keeping the document.
    if (std::isnan(point_size)) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NOT_FINITE);
    if (point_size < 0) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NEGATIVE_FONT_SIZE);
    int32_t font = -1;
    if (error_class* e = load_font(font_name, embed, font)) return e;
    // A size of 0 stands for 8 points. calc_text_width follows the same rule, so that measured and
    // written text agree.
    const float size = point_size == 0 ? 8.0f : point_size;
    PDF_setfont(pdf_doc, font, size);
    // Styles 1 to 4 become PDF's text rendering modes 0 to 3, so style 4 writes invisible text.
    PDF_set_value(pdf_doc, "textrendering", style - 1);
    // The distance from the top becomes a height above the page bottom: 1 inch down an 11 inch
    // page gives 720 points, less 1 is 719.
    PDF_set_text_pos(pdf_doc, left_x * 72, (page_height - top_y) * 72 - 1);
    set_text(font, text, std::char_traits<char16_t>::length(text), false);
    return nullptr;
  });
}

// Needs an open page like the writing members, though it writes nothing. The font is loaded
// without embedding, and the width in points is divided by 72, so 144 points give 2 inches.
error_class* Pagrin::calc_text_width(const char16_t* text, const char* font_name, float point_size, float& width) {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::open, __LINE__)) return e;
    if (std::isnan(point_size)) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NOT_FINITE);
    if (point_size < 0) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NEGATIVE_FONT_SIZE);
    int32_t font = -1;
    if (error_class* e = load_font(font_name, false, font)) return e;
    const float size = point_size == 0 ? 8.0f : point_size;
    width = static_cast<float>(string_width(text, std::char_traits<char16_t>::length(text), font, size) / 72);
    return nullptr;
  });
}

// Identifiers count the bookmarks from 1, and bookmark_depths[n - 1] holds the level of bookmark
// n, so the list must grow by one for each bookmark the library accepts and for no other. Parent 0
// gives level 1, a child of that bookmark level 2; a child of a bookmark at level 32 is refused.
error_class* Pagrin::add_bookmark(const char* text, int32_t parent, bool open, int32_t& identifier) {
  return guarded([&]() -> error_class* {
    if (error_class* e = prologue(document_need::started, page_need::open, __LINE__)) return e;
    if (text[0] == '\0') return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, EMPTY_BOOKMARK);
    // A parent that names no bookmark of this document, or one nested as deeply as the
    // library allows, is refused here: the library would end the whole document.
    if (parent < 0 || static_cast<size_t>(parent) > bookmark_depths.size())
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NO_SUCH_BOOKMARK);
    const int32_t depth = parent == 0 ? 1 : bookmark_depths[static_cast<size_t>(parent - 1)] + 1;
    if (depth > kMaxBookmarkDepth)
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NO_SUCH_BOOKMARK);
    const int32_t result = PDF_add_bookmark(pdf_doc, text, parent, open ? 1 : 0);
    if (result == 0) return error_text(kSource, __LINE__, PAGRIN_ERR_UNEXPECTED, "");
    identifier = result;
    bookmark_depths.push_back(depth);
    return nullptr;
  });
}

// Hands out the copied values in order; -1 marks the end. For that reason next_character_box takes
// a -1 in any geometry field as missing data.
float Pagrin::next_position_value() {
  if (position_buffer.consumed >= position_buffer.values.size()) return -1;
  return position_buffer.values[position_buffer.consumed++];
}

// Gives one box per call. Five values describe a run of characters: count, left, top, width and
// height. The run is shared out evenly: with count 2, left 1.0 and width 0.4 the first box reaches
// across from 1.0 to 1.2, the second from 1.2 to 1.4, and the call after that reads a new group.
// All four results are -1 when the data has run out, the count is below 1 or a geometry field is
// -1.
void Pagrin::next_character_box(float& left, float& top, float& right, float& bottom) {
  position_buffer_state& b = position_buffer;
  if (!b.group_read || b.group_index >= b.group_count) {
    // These reads follow the order of the array and cannot be rearranged. Once the values have run
    // out the count becomes -1, so each later call comes here again and reports the end again.
    b.group_count = static_cast<int32_t>(std::trunc(next_position_value()));
    b.group_left = next_position_value();
    b.group_top = next_position_value();
    b.group_width = next_position_value();
    b.group_height = next_position_value();
    b.group_index = 0;
    b.group_read = true;
  }
  if (b.group_count >= 1 && b.group_left != -1 && b.group_top != -1 && b.group_width != -1 &&
      b.group_height != -1) {
    const float n = static_cast<float>(b.group_count);
    const float i = static_cast<float>(b.group_index);
    left = b.group_left + i * b.group_width / n;
    right = b.group_left + (i + 1) * b.group_width / n;
    top = b.group_top + i * b.group_height / n;
    bottom = b.group_top + (i + 1) * b.group_height / n;
    ++b.group_index;
    return;
  }
  left = top = right = bottom = -1;
}

// Works in three stages: it checks the arguments, copies the positions into position_buffer, then
// turns the coordinates as rotation asks and lets draw_positioned_words write. The text follows an
// image placed earlier on the same page: positions are inches on the image at its natural size,
// and k turns them into points on the page.
error_class* Pagrin::add_positioned_text(const char16_t* text, int32_t position_identifier, VARIANT& positions,
                                         int32_t style, const char* font_name, bool embed, int32_t rotation) {
  return guarded([&]() -> error_class* {
    if (!(positions.vt & VT_ARRAY))
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, POSITIONS_NOT_ARRAY);
    if (error_class* e = prologue(document_need::started, page_need::open, __LINE__)) return e;
    if (position_identifier < 0 || position_identifier >= static_cast<int32_t>(placed_image_list.size()))
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, NO_PLACEMENT);
    const placement_record placement = placed_image_list[static_cast<size_t>(position_identifier)];
    if (style < 1 || style > 4) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, TEXT_STYLE);
    if (rotation < 1 || rotation > 4) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, ROTATION);

    SAFEARRAY* array = (positions.vt & VT_BYREF) ? (positions.pparray ? *positions.pparray : nullptr)
                                                 : positions.parray;
    if (!array) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, ARRAY_MISSING);
    if (SafeArrayGetDim(array) != 1)
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, ARRAY_NOT_ONE_DIMENSION);
    VARTYPE element_type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &element_type)))
      return error_text(kSource, __LINE__, PAGRIN_ERR_UNEXPECTED, "");
    if (element_type != VT_VARIANT)
      return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, ARRAY_NOT_VARIANT);
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
      return error_text(kSource, __LINE__, PAGRIN_ERR_UNEXPECTED, "");
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return error_text(kSource, __LINE__, PAGRIN_ERR_UNEXPECTED, "");
    // Starts from an empty buffer, so that neither values nor a half-used group of an earlier
    // failed call are read here.
    position_buffer = position_buffer_state{};
    const auto* elements = static_cast<const VARIANT*>(data);
    // 64 bits keep the difference from overflowing at extreme bounds. An empty array has its upper
    // bound one below the lower, which gives 0.
    const int64_t count = int64_t{upper} - int64_t{lower} + 1;
    for (int64_t i = 0; i < count; ++i) {
      if (elements[i].vt != VT_R4) {
        // A return between access and unaccess must unlock the array first, or its owner could not
        // resize or destroy it.
        SafeArrayUnaccessData(array);
        return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, ELEMENT_NOT_R4);
      }
      if (!std::isfinite(elements[i].fltVal)) {
        SafeArrayUnaccessData(array);
        return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, POSITION_DATA_NOT_FINITE);
      }
      position_buffer.values.push_back(elements[i].fltVal);
    }
    if (FAILED(SafeArrayUnaccessData(array))) return error_text(kSource, __LINE__, PAGRIN_ERR_UNEXPECTED, "");

    int32_t font = -1;
    if (error_class* e = load_font(font_name, embed, font)) return e;
    PDF_set_value(pdf_doc, "textrendering", style - 1);
    const float k = 72 * placement.scaling_factor;

    PDF_save(pdf_doc);
    float x0 = placement.left_x, y0 = placement.top_y, h = page_height;
    // Each turn moves the origin to a page corner and rotates, so that the word loop can write
    // left to right in every case. x0 and y0 are the image's left and top as seen on the turned
    // page, and h is that page's height. For rotation 2, a page 8.5 inches wide and an image at
    // left 1 with width 3 give y0 = 8.5 - 4 = 4.5 and h = 8.5.
    switch (rotation) {
      case 2:
        PDF_translate(pdf_doc, 0, page_height * 72);
        PDF_rotate(pdf_doc, 270);
        x0 = placement.top_y;
        y0 = page_width - (placement.left_x + placement.width);
        h = page_width;
        break;
      case 3:
        PDF_translate(pdf_doc, page_width * 72, page_height * 72);
        PDF_rotate(pdf_doc, 180);
        x0 = page_width - (placement.left_x + placement.width);
        y0 = page_height - (placement.top_y + placement.height);
        h = page_height;
        break;
      case 4:
        PDF_translate(pdf_doc, page_width * 72, 0);
        PDF_rotate(pdf_doc, 90);
        x0 = page_height - (placement.top_y + placement.height);
        y0 = placement.left_x;
        h = page_width;
        break;
      default: break;
    }
    // The result is held until after the restore, so that an error returned by the word loop does
    // not leave the saved state open.
    error_class* result = draw_positioned_words(text, font, k, x0, y0, h);
    PDF_restore(pdf_doc);
    return result;
  });
}

// The word loop of AddPositionedText, between the save and the restore of the
// graphics state.
error_class* Pagrin::draw_positioned_words(const char16_t* text, int32_t font, float k, float x0, float y0,
                                           float h) {
  // Boxes are matched to characters one for one, spaces included: a text of two letters, a space
  // and one letter takes four boxes.
  const size_t length = std::char_traits<char16_t>::length(text);
  size_t at = 0;
  while (at < length) {
    // One word: the characters before the next space or the end.
    size_t end = at;
    while (end < length && text[end] != u' ') ++end;
    int32_t counted = 0;
    bool any_height = false;
    float first_left = 0, last_right = 0, smallest_top = 999999, largest_bottom = 0, sum_tops = 0, sum_bottoms = 0;
    for (size_t i = at; i < end; ++i) {
      float left, top, right, bottom;
      next_character_box(left, top, right, bottom);
      if (left == -1 && top == -1 && right == -1 && bottom == -1)
        return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_CHARACTER_POSITION_DATA, POSITIONS_EXHAUSTED);
      if (left > right || top > bottom)
        return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_CHARACTER_POSITION_DATA, BOX_INVERTED);
      if (left == 0 && top == 0 && right == 0 && bottom == 0) continue;  // written, not measured
      if (counted == 0) first_left = left;
      last_right = right;
      if (top < smallest_top) smallest_top = top;
      if (bottom > largest_bottom) largest_bottom = bottom;
      sum_tops += top;
      sum_bottoms += bottom;
      if (bottom > top) any_height = true;
      ++counted;
    }
    // A word without a measured character, or whose measured boxes have no
    // height at all, has no size to be written at.
    if (counted > 0 && any_height) {
      const size_t characters = end - at;
      const float t = sum_tops / static_cast<float>(counted);
      float b = sum_bottoms / static_cast<float>(counted);
      // r lies two thirds of the way from the mean top to the mean bottom; the height of the text
      // on the page is reckoned from it below.
      float r = (t + 2 * b) / 3;
      // The size is the mean of the average box height and the word's full vertical extent, in
      // points. Boxes from 1.0 to 1.2 and from 1.1 to 1.2 average 0.15 and extend over 0.2; the
      // mean is 0.175, which at a k of 72 gives 12.6 points.
      float size = ((b - t) + (largest_bottom - smallest_top)) / 2 * k;
      PDF_setfont(pdf_doc, font, size);
      float width = static_cast<float>(string_width(text + at, characters, font, size));
      // Shares the room left over among the characters: boxes spanning 1 inch at a k of 72, with
      // 60 points of text and 4 characters, leave (72 - 60) / 4 = 3 points each.
      float spacing = ((last_right - first_left) * k - width) / static_cast<float>(characters);
      if (spacing > 0) {
        float a = static_cast<float>(string_width(u"a", 1, font, size));
        bool adjusted = false;
        // Gaps wider than a tenth of the letter a are closed by enlarging the font: by a tenth of
        // its size up to 20 points, by 2 points above that. With a gap of 3 and an a of 6 points,
        // 0.6 is below 3, so size 10 goes to 11, then to 12.1 if the gap is still too wide. A
        // single character keeps its size and gets no spacing.
        while (a * 0.1f < spacing) {
          adjusted = true;
          if (characters == 1) {
            spacing = 0;
            break;
          }
          size += size > 20 ? 2 : size / 10;
          PDF_setfont(pdf_doc, font, size);
          width = static_cast<float>(string_width(text + at, characters, font, size));
          spacing = ((last_right - first_left) * k - width) / static_cast<float>(characters);
          const float previous_a = a;
          a = static_cast<float>(string_width(u"a", 1, font, size));
          // The library measures no larger than its largest font size: once a
          // larger size stops widening the text, enlarging cannot end the loop.
          if (!(a > previous_a)) break;
        }
        if (adjusted) {
          // The mean top stays, the bottom moves to suit the enlarged font, and r follows from
          // both.
          b = (size + 0.5f) / k + t;
          r = (t + 2 * b) / 3;
        }
        // The last enlargement can overshoot and make the spacing negative, which draws the
        // characters together to the width of the boxes.
        PDF_set_value(pdf_doc, "charspacing", spacing);
      } else {
        PDF_set_value(pdf_doc, "charspacing", 0);
      }
      const float x = x0 * 72 + first_left * k;
      // y0 is inches on the page and takes 72, while r lies on the image and takes k, which
      // includes its scaling. Both count downward, PDF's y upward, so their sum is subtracted from
      // the height.
      const float y = h * 72 - (y0 * 72 + r * k) - 1;
      PDF_set_text_pos(pdf_doc, x, y + size);
      std::u16string word(text + at, characters);
      word += u' ';
      set_text(font, word.c_str(), word.size(), true);
    }
    at = end;
    if (at < length) {
      // The space between words takes one box, whatever its values.
      float left, top, right, bottom;
      // The values are dropped without a test, so each of several spaces in a row takes a box, and
      // a text ending in a space may come without the box for it.
      next_character_box(left, top, right, bottom);
      ++at;
    }
  }
  if (position_buffer.consumed != position_buffer.values.size())
    return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_CHARACTER_POSITION_DATA, POSITIONS_LEFT_OVER);
  return nullptr;
}

// ---- conversions ----

error_class* Pagrin::convert_pages(const char* input, int32_t first_page, int32_t last_page, const char* output) {
  return convert_image_files({{input, first_page, last_page}}, output, conversion_kind::pages);
}

error_class* Pagrin::convert_list_file(const char* list_file, const char* output) {
  // The whole list is read before the output document is started, so a list that cannot be read
  // leaves the output path untouched.
  std::vector<conversion_entry> entries;
  {
    file_class file;
    if (error_class* e = file.open_for_reading(list_file, false)) return e;
    dynamic_buffer_char_class line;
    while (line.fgets(file.file_handle)) {
      const char* text = line;
      const size_t length = std::strlen(text);
      if (length == 0) return error_text(kSource, __LINE__, PAGRIN_ERR_FILE_READ, "");
      if (text[length - 1] != '\n')
        return error_message(kSource, __LINE__, PAGRIN_ERR_FILE_READ, LINE_WITHOUT_FEED);
      // Cuts the line feed and a carriage return before it: a name of 10 characters followed by
      // both has length 12, and cut goes from 11 to 10.
      size_t cut = length - 1;
      if (cut > 0 && text[cut - 1] == '\r') --cut;
      entries.push_back({std::string(text, cut), 1, 0});
    }
    if (error_class* e = file.close()) return e;
  }
  return convert_image_files(entries, output, conversion_kind::list);
}

// Writes one page for each image page asked for, in the order of the entries. An entry is tested
// only when its turn comes, so a bad third entry is found after the pages of the first two were
// added; the discard at the end then gives up all of them.
error_class* Pagrin::convert_image_files(const std::vector<conversion_entry>& entries, const char* output,
                                         conversion_kind kind) {
  if (error_class* e = core_.check_initialized(true, PAGRIN_ERR_FUNCTION_CALL_SEQUENCE, NOT_INITIALIZED, kSource,
                                               __LINE__))
    return e;
  if (pdf_file_open) return error_text(kSource, __LINE__, PAGRIN_ERR_DOCUMENT_ALREADY_STARTED, "");
  if (error_class* e = check_sub_component(probix_object, __LINE__)) return e;
  // start_pdf_file tidies up after its own failures, so its error can be returned directly. A
  // failure after this point must pass through the discard at the end.
  if (error_class* e = start_pdf_file(output, "", "", "", "")) return e;

  const bool list = kind == conversion_kind::list;
  int32_t open_image = -1;  // the image of the page in progress
  auto convert = [&]() -> error_class* {
    for (size_t n = 0; n < entries.size(); ++n) {
      const conversion_entry& entry = entries[n];
      const int32_t number = static_cast<int32_t>(n + 1);
      const char* name = entry.file_name.c_str();
      // A name longer than any path can be names no file (the existence
      // test takes it for a caller's broken promise and ends the process).
      if (entry.file_name.size() > MAX_PATH || !does_file_exist(name))
        return list ? error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, LISTED_FILE_MISSING, name)
                    : error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, INPUT_MISSING);
      VARIANT pages;
      VariantInit(&pages);
      VARIANT_BOOL ok = VARIANT_FALSE;
      BSTR probed = dynamic_buffer_char_class(entry.file_name.c_str()).allocate_bstr();
      const HRESULT hr = probix_object->GetNumPages(probed, &pages, &ok);
      SysFreeString(probed);
      if (error_class* e = sub_component_error(hr, ok, probix_object, kSource, __LINE__)) return e;
      if (pages.vt != VT_I4)
        return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, "images_in_file_holder.vt == VT_I4");
      const int32_t count = pages.lVal;
      const int32_t first = entry.first_page;
      // With 5 pages in the file, first 2 and last 0 give pages 2 to 5. A file reported with no
      // pages leaves last at 0 and is refused below as lying before first.
      const int32_t last = entry.last_page == 0 ? count : entry.last_page;
      auto range_error = [&](int32_t pages_message, int32_t line) {
        // The list form of a message is found by adding 1, so each must keep the identifier right
        // after its single-file form. It also carries the entry's number, counted from 1.
        return list ? error_message(kSource, line, PAGRIN_ERR_INVALID_PARAM, pages_message + 1, number)
                    : error_message(kSource, line, PAGRIN_ERR_INVALID_PARAM, pages_message);
      };
      if (first < 1) return range_error(FIRST_BELOW_ONE, __LINE__);
      if (last < 0) return range_error(LAST_BELOW_ZERO, __LINE__);
      if (last < first) return range_error(LAST_BELOW_FIRST, __LINE__);
      if (first > count || last > count) return range_error(BEYOND_PAGE_COUNT, __LINE__);

      for (int32_t page = first; page <= last; ++page) {
        // The this-> is needed because the local variable open_image hides the member of that
        // name.
        if (error_class* e = this->open_image(name, page, nullptr, open_image)) return e;
        const open_image_record& image = *find_open_image(open_image);
        // The page takes the image's natural size, so the box given to add_image matches it and
        // the scaling factor comes out as 1. A fax page of 1728 by 1078 pixels at 204 by 98 is
        // about 8.47 by 11 inches.
        const float width = static_cast<float>(image.width) / static_cast<float>(image.resolution_x);
        const float height = static_cast<float>(image.height) / static_cast<float>(image.resolution_y);
        if (error_class* e = start_page(width, height)) return e;
        int32_t placement = 0;
        if (error_class* e = add_image(open_image, 0, 0, width, height, kTopLeft, placement)) return e;
        // Closing page by page keeps a long file from piling up open images. The reference image
        // is dead after this call; width and height were copied out before.
        if (error_class* e = close_image(open_image)) return e;
        open_image = -1;
        if (error_class* e = end_page()) return e;
      }
    }
    return nullptr;
  };
  // A conversion that fails (an empty list included: a document needs a page) leaves no
  // new file; an existing file at the output path stays as it was.
  error_class* failure = convert();
  // Ending the document is part of the attempt: a failure here is discarded like one in the loop.
  if (!failure) failure = end_pdf_file();
  if (failure) discard_document();
  return failure;
}
