/*
 * Reads facts about image files through the codec library and hands them to COM clients and
 * scripts. Each public operation calls a worker that returns null or an error list; on success it
 * writes the outputs and, for single values, keeps a copy that GetJSResult can fetch later.
 * InitializeComponent has to succeed before the other operations, and GetNumPages has to keep page
 * offsets before GetPageOffsets or a script can read them. The measurement system is a setting
 * that ReadImageInformation applies and checks.
 */
#include "probix_object.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/codrel.h"
#include "components/enumerations.h"
#include "gravix/qx_critical_errors.h"
#include "stdfunc/field_strings.h"
#include "stdfunc/file_functions.h"
#include "stdfunc/utilon.h"

const GUID LIBID_Qx_File_Info = com::guid("{FD783BD8-69A7-40D6-AA75-09E40A508B77}");
const CLSID CLSID_Probix = com::guid("{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}");
const IID IID_IProbix = com::guid("{7656FA86-52A2-4435-A7B1-DCC047AB4D17}");
const IID DIID__IProbixEvents = com::guid("{9926DC53-45BA-438C-A81F-707BC9D1D184}");

namespace {

constexpr const char* kSource = "probix_object.cpp";

// Messages of Probix's string library.
constexpr int32_t MSG_ALREADY_INITIALIZED = 7801;
constexpr int32_t MSG_NOT_INITIALIZED = 7802;
constexpr int32_t MSG_PAGE_BELOW_ONE = 7808;
constexpr int32_t MSG_MEASUREMENT_SYSTEM = 7809;
constexpr int32_t MSG_CODEC_RESULT = 7810;
constexpr int32_t MSG_FILE_MISSING = 7811;
constexpr int32_t MSG_DATA_NOT_ARRAY = 7813;
constexpr int32_t MSG_NO_OFFSETS_KEPT = 7814;
constexpr int32_t MSG_NO_PAGES = 7815;
constexpr int32_t MSG_JS_RESULT_TYPE = 7816;
constexpr int32_t MSG_JS_NOT_STORED = 7817;
constexpr int32_t MSG_JS_INDEX = 7818;

// Script result slots: 1 width, 2 height, 3 horizontal and 4 vertical resolution, 5 file
// format, 6 colour scheme, 7 compression type (slots 1 to 7 are filled in this order from
// SLOT_WIDTH), 8 number of pages, 9 page offsets.
constexpr int32_t SLOT_WIDTH = 1;
constexpr int32_t SLOT_FILE_FORMAT = 5;
constexpr int32_t SLOT_NUM_PAGES = 8;
constexpr int32_t SLOT_PAGE_OFFSET = 9;

// The interface's CompressionType of each of the codec library's compression
// codes 0..14.
constexpr int32_t kCompressionTypes[15] = {1, 2, 3, 6, 4, 5, 9, 8, 7, 10, 11, 12, 13, 14, 15};

VARIANT long_variant(int32_t v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

VARIANT float_variant(float v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_R4;
  r.fltVal = v;
  return r;
}

// An out VARIANT is written without clearing what it held, as the interface
// promises callers that hand in uninitialized VARIANTs.
// An out VARIANT frees what the caller left in it before it takes the value.
void write_out(VARIANT* target, const VARIANT& value) { com::put_output(target, value); }

// A null BSTR counts as an empty name, so the workers always get a string.
dynamic_buffer_char_class ansi(BSTR text) { return dynamic_buffer_char_class(text ? text : u""); }

}  // namespace

Probix::Probix(com::ModuleCount& module) : control_object(module, {"Probix", CLSID_Probix, DIID__IProbixEvents}) {}

// Deinitializes only when the client has not done so. Nobody is left to receive an error list, so
// it is deleted; deleting null, the result of success, does nothing.
Probix::~Probix() {
  if (core_.component_initialized) delete deinitialize_component();
}

HRESULT Probix::get_BuildDate(BSTR* Val) { return component_core::build_date(COMPONENT_BUILD_DATE, Val); }

// The arguments after line fill the placeholders of the localized message, and va_start relies on
// line being the last named parameter. Callers pass their own __LINE__, so the error names the
// place that found the problem.
error_class* Probix::probix_error(error_class_error_list number, int32_t message_id, int32_t line, ...) {
  va_list args;
  va_start(args, line);
  const dynamic_buffer_char_class text = localization.get_localized_string_v(message_id, args);
  va_end(args);
  return probix_error_text(number, text, line);
}

// Makes the error object that a worker returns through its wrapper. The allocation does not throw;
// the helper on the next line is given the pointer to deal with a null result.
error_class* Probix::probix_error_text(error_class_error_list number, const char* extra_info, int32_t line) {
  auto* error = new (std::nothrow) error_class(number, extra_info, kSource, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
  return error;
}

error_class* Probix::check_initialized() {
  return core_.check_initialized(true, PROBIX_ERR_FUNCTION_CALL_SEQUENCE, MSG_NOT_INITIALIZED, kSource, __LINE__);
}

// Takes a page index from 0 and does no range check; callers stay below page_offset_count(). The
// buffer holds plain bytes, so the value is copied out: index 2 reads bytes 8 to 11.
int32_t Probix::page_offset(int32_t i) const {
  int32_t value = 0;
  std::memcpy(&value, static_cast<const uint8_t*>(static_cast<void*>(page_offsets)) + size_t(i) * sizeof value,
              sizeof value);
  return value;
}

// Type counts from 1 while the array counts from 0. A value not yet fetched is overwritten. The
// plain copy is enough because callers store only integers and floats, which own no memory.
void Probix::store_slot(int32_t type, const VARIANT& value) {
  slots_[type - 1].value = value;
  slots_[type - 1].stored = true;
}

// Zero from the mapping means the image type has no file format in the interface, which is
// reported as an internal error, not as a fault of the file.
error_class* Probix::file_format_of(int32_t image_type, int32_t& file_format) {
  file_format = file_format_of_codec_image_type(image_type);
  if (file_format == 0)
    return probix_error_text(UTILON_ERR_ASSERTION_FAILURE,
                             "Logic error detected: \"codrel_file_format\" has an illegal value.", __LINE__);
  return nullptr;
}

// ---- workers ----

error_class* Probix::initialize_component() {
  if (error_class* e = core_.check_initialized(false, PROBIX_ERR_FUNCTION_CALL_SEQUENCE, MSG_ALREADY_INITIALIZED,
                                               kSource, __LINE__))
    return e;
  // The flag is set only after the resources have loaded, so a client can call again after a
  // failure.
  if (error_class* e = load_component_resources(localization, PROBIX_ERR_CANNOT_LOAD_LIBRARY, kSource, __LINE__))
    return e;
  core_.component_initialized = true;
  return nullptr;
}

error_class* Probix::deinitialize_component() {
  if (error_class* e = check_initialized()) return e;
  // When unloading fails the component still counts as initialized: the client may try again, and
  // the destructor will.
  if (!localization.unload_resource_dlls())
    return probix_error_text(UTILON_ERR_ASSERTION_FAILURE, "function_result", __LINE__);
  core_.component_initialized = false;
  return nullptr;
}

// Fills out in steps, so its content counts only when null is returned. The caller's parameters
// are checked before the codec library opens the file.
error_class* Probix::read_image_information(const char* name, int32_t page_number, image_information& out) {
  if (error_class* e = check_initialized()) return e;
  if (page_number <= 0) return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_PAGE_BELOW_ONE, __LINE__);
  // The setter accepts any number, so a wrong measurement system first shows here.
  if (measurement_system < QX_MEASUREMENT_INCHES || measurement_system > QX_MEASUREMENT_PIXELS)
    return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_MEASUREMENT_SYSTEM, __LINE__);

  ImageInfo info{};
  const int32_t result = CodrelGetImageInfo(name, page_number, 0, &info);
  // The codec's result code goes along as the argument of the message.
  if (result != 0) return probix_error(PROBIX_ERR_CANNOT_READ_IMAGE_INFORMATION, MSG_CODEC_RESULT, __LINE__, result);
  if (info.ImageType == 0) return probix_error_text(UTILON_ERR_ASSERTION_FAILURE, "sInfo.ImageType != 0", __LINE__);
  if (error_class* e = file_format_of(info.ImageType, out.file_format)) return e;

  // Single precision throughout. A page without a usable resolution (0, or none in
  // inches, as a unitless page has) is measured at 100 dots per inch both ways, the
  // resolution the image component gives such a page when it opens it; a length is never
  // infinite.
  const float pixels_x = static_cast<float>(info.Width);
  const float pixels_y = static_cast<float>(info.Height);
  // One missing resolution discards both. With 200 across and 0 down, a page 1700 pixels wide is
  // measured at 100 and comes out 17 inches wide, not 8.5.
  const bool usable = info.DPIX > 0 && info.DPIY > 0;
  const float dpi_x = static_cast<float>(usable ? info.DPIX : 100);
  const float dpi_y = static_cast<float>(usable ? info.DPIY : 100);
  switch (measurement_system) {
    case QX_MEASUREMENT_INCHES:
      out.width = pixels_x / dpi_x;
      out.height = pixels_y / dpi_y;
      break;
    case QX_MEASUREMENT_MILLIMETERS:
      out.width = pixels_x / dpi_x * QX_MILLIMETERS_PER_INCH;
      out.height = pixels_y / dpi_y * QX_MILLIMETERS_PER_INCH;
      break;
    default:
      out.width = pixels_x;
      out.height = pixels_y;
      break;
  }
  // These are the values from the file, not the substituted 100, so a client can get a resolution
  // of 0 next to a finite size.
  out.dpi_x = info.DPIX;
  out.dpi_y = info.DPIY;

  if (info.iColor < 0 || info.iColor > 6)
    return probix_error_text(UTILON_ERR_ASSERTION_FAILURE,
                             "Logic error detected: \"sInfo.iColor\" has an illegal value.", __LINE__);
  // The codec counts colour schemes from 0 to 6, the interface from 1 to 7.
  out.color_scheme = info.iColor + 1;

  // Guards the table lookup below, which has 15 entries. The order differs between the two sides:
  // code 3 becomes 6, while code 4 stays 4.
  if (info.Compression < 0 || info.Compression > 14)
    return probix_error_text(UTILON_ERR_ASSERTION_FAILURE,
                             "Logic error detected: \"sInfo.Compression\" has an illegal value.", __LINE__);
  out.compression_type = kCompressionTypes[info.Compression];
  return nullptr;
}

error_class* Probix::determine_file_format(const char* name, int32_t& file_format) {
  if (error_class* e = check_initialized()) return e;
  const int32_t type = CodrelImageType(name);
  if (type == 0) return probix_error_text(PROBIX_ERR_CANNOT_READ_IMAGE_INFORMATION, "", __LINE__);
  return file_format_of(type, file_format);
}

// On success the count is positive, and the offsets are kept if the codec gave them.
// GetPageOffsets and script result 9 work from that copy, without the file.
error_class* Probix::get_num_pages(const char* name, int32_t& count) {
  if (error_class* e = check_initialized()) return e;
  // A name longer than any path can be names no file (the existence test takes such a
  // name for a broken promise of its caller and ends the process).
  if (std::strlen(name) > MAX_PATH || !does_file_exist(name))
    return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_FILE_MISSING, __LINE__);
  // The old offsets go only once the new file is known to exist. A missing file therefore leaves
  // those of the previous one, while a file that cannot be read leaves none.
  page_offsets.delete_buffer();
  page_offsets_kept = false;

  int32_t* offsets = nullptr;
  count = CodrelGetNumPages(name, &offsets);
  if (count <= 0) {
    std::free(offsets);
    return probix_error(PROBIX_ERR_FILE_READ, MSG_NO_PAGES, __LINE__);
  }
  // The codec may report pages without offsets. The call still succeeds, but page_offsets_kept
  // stays false and a later request for offsets is refused.
  if (offsets) {
    try {
      page_offsets.copy_to_dynamic_buffer(offsets, static_cast<uint32_t>(count) * sizeof(int32_t));
      // Set after the copy, so an exception from it leaves the flag false. The codec's array is
      // freed on both paths.
      page_offsets_kept = true;
    } catch (const dynamic_buffer_exception&) {
      std::free(offsets);
      return probix_error_text(PROBIX_ERR_OUT_OF_MEMORY, "", __LINE__);
    }
    std::free(offsets);
  }
  return nullptr;
}

// Fills an array the caller has created, one integer variant for each page. The kind of variant is
// checked before the initialization, so a wrong argument is the error reported first.
error_class* Probix::get_page_offsets(VARIANT& data) {
  if (!(data.vt & VT_ARRAY)) return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_DATA_NOT_ARRAY, __LINE__);
  SAFEARRAY* array = nullptr;
  // A variant by reference holds the address of the array pointer and needs one more step to reach
  // it.
  if (data.vt & VT_BYREF) {
    if (!data.pparray) return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_DATA_NOT_ARRAY, __LINE__);
    array = *data.pparray;
  } else {
    array = data.parray;
  }
  if (error_class* e = check_initialized()) return e;
  if (!page_offsets_kept) return probix_error(PROBIX_ERR_FUNCTION_CALL_SEQUENCE, MSG_NO_OFFSETS_KEPT, __LINE__);

  void* elements = nullptr;
  const int32_t count = page_offset_count();
  if (error_class* e = lock_safearray(array, VT_VARIANT, count, &elements, PROBIX_ERR_UNEXPECTED,
                                      PROBIX_ERR_INVALID_PARAM))
    return e;
  auto* items = static_cast<VARIANT*>(elements);
  for (int32_t i = 0; i < count; ++i) {
    // Frees what the caller left in the element, such as a string, before the number replaces it.
    VariantClear(&items[i]);
    items[i] = long_variant(page_offset(i));
  }
  // Each path after a successful lock ends here; a safe array that stays locked cannot be
  // destroyed by its owner.
  return unlock_safearray(array, PROBIX_ERR_UNEXPECTED);
}

// Serves scripts, which fetch results one by one. The stored single values ignore index and can be
// fetched once; page offsets need an index and can be read repeatedly.
error_class* Probix::get_js_result(int32_t type, int32_t index, VARIANT& result) {
  if (error_class* e = check_initialized()) return e;
  if (type >= 1 && type <= kSlots) {
    script_slot& slot = slots_[type - 1];
    if (!slot.stored) return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_JS_NOT_STORED, __LINE__);
    result = slot.value;
    // A second request for the same type fails until an operation stores a new value.
    slot.stored = false;
    return nullptr;
  }
  if (type == SLOT_PAGE_OFFSET) {
    if (!page_offsets_kept) return probix_error(PROBIX_ERR_FUNCTION_CALL_SEQUENCE, MSG_NO_OFFSETS_KEPT, __LINE__);
    // Scripts count pages from 1: with three pages 1 to 3 are valid, and 3 reads the offset at
    // position 2.
    if (index < 1 || index > page_offset_count())
      return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_JS_INDEX, __LINE__);
    result = long_variant(page_offset(index - 1));
    return nullptr;
  }
  return probix_error(PROBIX_ERR_INVALID_PARAM, MSG_JS_RESULT_TYPE, __LINE__);
}

// ---- member wrappers ----

HRESULT Probix::InitializeComponent(VARIANT_BOOL* Val) {
  // The HRESULT is S_OK for failures too; a client has to look at Val to learn whether the
  // operation worked.
  core_.set_operation_result(initialize_component(), Val);
  return S_OK;
}

HRESULT Probix::DeinitializeComponent(VARIANT_BOOL* Val) {
  core_.set_operation_result(deinitialize_component(), Val);
  return S_OK;
}

HRESULT Probix::ReadImageInformation(BSTR ImageName, int32_t PageNumber, VARIANT* Width, VARIANT* Height,
                                     VARIANT* DPIX, VARIANT* DPIY, VARIANT* FileFormat, VARIANT* ColorScheme,
                                     VARIANT* CompressionType, VARIANT_BOOL* Val) {
  // Without a place for every value the results would be handed to no one.
  if (!Width || !Height || !DPIX || !DPIY || !FileFormat || !ColorScheme || !CompressionType) return E_POINTER;
  const dynamic_buffer_char_class name = ansi(ImageName);
  image_information info;
  error_class* list = read_image_information(name, PageNumber, info);
  if (!list) {
    const VARIANT values[7] = {float_variant(info.width),      float_variant(info.height),
                               long_variant(info.dpi_x),       long_variant(info.dpi_y),
                               long_variant(info.file_format), long_variant(info.color_scheme),
                               long_variant(info.compression_type)};
    VARIANT* targets[7] = {Width, Height, DPIX, DPIY, FileFormat, ColorScheme, CompressionType};
    // Both arrays follow the slot order, so index 4, the file format, lands in slot 5. After an
    // error neither the outputs nor the slots are touched.
    for (int32_t i = 0; i < 7; ++i) {
      write_out(targets[i], values[i]);
      store_slot(SLOT_WIDTH + i, values[i]);
    }
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Probix::DetermineFileFormat(BSTR ImageName, VARIANT* FileFormat, VARIANT_BOOL* Val) {
  if (!FileFormat) return E_POINTER;
  const dynamic_buffer_char_class name = ansi(ImageName);
  int32_t format = 0;
  error_class* list = determine_file_format(name, format);
  if (!list) {
    write_out(FileFormat, long_variant(format));
    // Shares its slot with the file format of ReadImageInformation; a script gets whichever was
    // stored last.
    store_slot(SLOT_FILE_FORMAT, long_variant(format));
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Probix::GetNumPages(BSTR ImageName, VARIANT* NumPages, VARIANT_BOOL* Val) {
  if (!NumPages) return E_POINTER;
  const dynamic_buffer_char_class name = ansi(ImageName);
  int32_t count = 0;
  error_class* list = get_num_pages(name, count);
  if (!list) {
    write_out(NumPages, long_variant(count));
    store_slot(SLOT_NUM_PAGES, long_variant(count));
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Probix::GetPageOffsets(VARIANT* Data, VARIANT_BOOL* Val) {
  VARIANT none;
  VariantInit(&none);
  // Without Data the worker sees an empty variant, which is no array, so the client gets an
  // ordinary error instead of a crash.
  core_.set_operation_result(get_page_offsets(Data ? *Data : none), Val);
  return S_OK;
}

HRESULT Probix::GetJSResult(int32_t Type, int32_t Index, VARIANT* Result) {
  // The value is handed out once; without a place for it, it stays stored.
  if (!Result) return E_POINTER;
  VARIANT out;
  VariantInit(&out);
  error_class* list = get_js_result(Type, Index, out);
  if (!list) write_out(Result, out);
  // Unlike the other operations this one has no Val, so the outcome travels in the HRESULT.
  return core_.set_js_result(list);
}

HRESULT Probix::get_MeasurementSystem(int32_t* Val) {
  if (Val) *Val = measurement_system;
  return S_OK;
}

HRESULT Probix::put_MeasurementSystem(int32_t newVal) {
  // Stored unchecked; a value out of range makes the next ReadImageInformation fail.
  measurement_system = newVal;
  return S_OK;
}
