// InternalFunction: one type code selects an operation, five text parameters
// carry its inputs and outputs. The display of the held image, the
// resolution and save quality, the annotation tag of TIFF pages, the
// named-value list, and the hand-over of images to the outside component.
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "classlib/file_class.h"
#include "classlib/string_conversion.h"
#include "classlib/dib_handle_class.h"
#include "codec/codrel.h"
#include "com/guid.h"
#include "image_object.h"
#include "rastora_messages.h"
#include "stdfunc/file_functions.h"
#include "stdfunc/utilon.h"

using namespace rastora_msg;
using namespace rastora_detail;

// Runs an operation by copying the five BSTRs into byte strings, letting internal_function
// dispatch on the code, and copying all five strings back on success, so an operation returns data
// by changing its array slot. Numbers travel as decimal text through ansi_atol, and failures as an
// error_class list in which null means success. The named-value codes work on named_values, which
// outlives the call; its loaded flag decides whether a page's record is merged before a write. The
// hand-over codes share handover_component, which is created on first use and then kept.
const CLSID CLSID_HandoverComponent = com::guid("{C24C6942-D3E6-45B9-B229-E5F7DC7A4E14}");
const IID IID_IHandoverComponent = com::guid("{03B48C99-3F10-4D53-AEB4-89C0D014D9AF}");

namespace {

constexpr const char* kSource = "internal_function.cpp";

constexpr int32_t kDisplay = 1;
constexpr int32_t kHandOverImage = 2;
constexpr int32_t kHandOverPage = 3;
constexpr int32_t kSetResolution = 51000;
constexpr int32_t kSetSaveQuality = 60000;
constexpr int32_t kAddAnnotations = 61345;
constexpr int32_t kFirstNamedValueCode = 744310;
constexpr int32_t kLastNamedValueCode = 744322;

constexpr int32_t kDocumentNameTag = 269;
constexpr int32_t kTagAbsent = 22018;
constexpr int32_t kOutOfMemory = 22002;

// The largest annotation file that code 61345 reads into memory (16 MiB);
// a larger one is refused as the codec library refuses what it cannot hold.
constexpr int64_t kMaxAnnotationBytes = int64_t{16} << 20;

// atol in the C locale: leading blanks, an optional sign, digits; anything
// else ends the number (nothing read gives 0). Values beyond 32 bits are
// held at the nearest limit.
int32_t ansi_atol(const std::string& text) {
  // For example, "  -12ab" gives -12, and "ab" gives 0.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping inside the loop keeps the 64-bit value from overflowing, however many digits follow.
    // The cap is one above INT32_MAX so that "-2147483648" still reaches INT32_MIN; without the
    // sign it is lowered to 2147483647 below.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// Byte size of a tag value as the codec library hands it out, by TIFF type:
// bytes and texts as stored (a text one longer, its terminator), 16- and
// 32-bit numbers in native order. Types without a known size give nothing.
size_t tag_value_bytes(int32_t type, int32_t count) {
  // Must come before the cast, which would turn a negative count into a huge size.
  if (count <= 0) return 0;
  const auto n = static_cast<size_t>(count);
  switch (type) {
    case 1: case 2: case 6: case 7: return n;
    case 3: case 8: return 2 * n;
    case 4: case 5: case 9: case 11: return 4 * n;
    // With size 0, read_record returns kOk and leaves the list alone, so a tag of another type
    // counts as a page without values.
    default: return 0;
  }
}

}  // namespace

// ---- the member ----

HRESULT rastora_image_object::InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3,
                                               VARIANT* Param4, VARIANT* Param5, VARIANT_BOOL* Val) {
  VARIANT* params[5] = {Param1, Param2, Param3, Param4, Param5};
  error_class* list = nullptr;
  // Stops at the first unsuitable parameter. The sum needs five consecutive message codes: a bad
  // Param3 (i = 2) reports kParam1NotText + 2.
  for (int i = 0; i < 5 && !list; ++i)
    if (!params[i] || params[i]->vt != VT_BSTR)
      list = rastora_error(RASTORA_ERR_INVALID_PARAM, kParam1NotText + i, __LINE__);
  if (!list) {
    std::string texts[5];
    // A null BSTR is a valid empty string in COM, so it becomes empty text instead of an error.
    for (int i = 0; i < 5; ++i) texts[i] = static_cast<const char*>(dynamic_buffer_char_class(
        params[i]->bstrVal ? static_cast<const char16_t*>(params[i]->bstrVal) : u""));
    // Works on the copies only; after an error they are dropped and the caller's parameters keep
    // their values.
    list = internal_function(Type, texts);
    if (!list) {
      // Every parameter receives a fresh text, changed or not.
      if (!replace_bstr_parameters(
              params, 5, [&](int i) { return dynamic_buffer_char_class(texts[i].c_str()).allocate_bstr(); }))
        list = rastora_error_text(RASTORA_ERR_OUT_OF_MEMORY, "", __LINE__);
    }
  }
  // The HRESULT is S_OK even when the operation failed; callers learn the outcome through Val and
  // the recorded errors.
  core_.set_operation_result(list, Val);
  return S_OK;
}

error_class* rastora_image_object::internal_function(int32_t type, std::string (&p)[5]) {
  switch (type) {
    case kDisplay: return display_image();
    case kHandOverImage: return hand_over_image();
    case kHandOverPage: return hand_over_page(p[0], p[1], p[2]);
    case kSetResolution: return set_resolution(p[0], p[1]);
    case kSetSaveQuality:
      save_quality = ansi_atol(p[0]);
      return nullptr;
    case kAddAnnotations: return add_annotations(p[0], p[1], p[2]);
    default: break;
  }
  // Both ends are inclusive. A new code needs a case in named_value_function as well as a wider
  // range here.
  if (type >= kFirstNamedValueCode && type <= kLastNamedValueCode) return named_value_function(type, p);
  return rastora_error(RASTORA_ERR_INVALID_PARAM, kUnknownInternalFunction, __LINE__, type);
}

// ---- resolution and annotations ----

error_class* rastora_image_object::set_resolution(const std::string& dpi_x, const std::string& dpi_y) {
  if (!is_image_open) return rastora_error_text(RASTORA_ERR_IMAGE_NOT_OPEN, "", __LINE__);
  auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib_memory_block_handle));
  if (!header) return rastora_error_text(RASTORA_ERR_UNEXPECTED, "", __LINE__);
  // Integer arithmetic in 32 bits as the header holds it; not checked.
  const auto to_ppm = [](int32_t dpi) {
    // An inch is 0.0254 m, so dots per metre are dpi * 10000 / 254, and adding 127 rounds to the
    // nearest: 96 dpi gives 960127 / 254 = 3780, where plain division would give 3779. The product
    // needs 64 bits from 214749 dpi upwards.
    return static_cast<int32_t>((static_cast<int64_t>(dpi) * 10000 + 127) / 254);
  };
  header->biXPelsPerMeter = to_ppm(ansi_atol(dpi_x));
  header->biYPelsPerMeter = to_ppm(ansi_atol(dpi_y));
  GlobalUnlock(dib_memory_block_handle);
  return nullptr;
}

error_class* rastora_image_object::add_annotations(const std::string& file, const std::string& page_text,
                                                   const std::string& annotations) {
  const int32_t page = ansi_atol(page_text);
  // Pages count from 1, so text without a number, which parses as 0, is refused before either file
  // is touched.
  if (page < 1) return rastora_error(RASTORA_ERR_INVALID_PARAM, kPageBelowOne, __LINE__);
  if (error_class* e = check_file_exists(file.c_str(), __LINE__)) return e;
  file_class source;
  if (error_class* e = source.open_for_reading(annotations.c_str(), true)) {
    // The detailed list from the failed open is owned here and is replaced by one plain message.
    delete e;
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kFileMissing, __LINE__);
  }
  std::vector<uint8_t> bytes;
  FILE* f = source.file_handle;
  int64_t size = -1;
  // The size stays -1 if seeking fails. The second seek goes back to the start, without which the
  // read would begin at the end.
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kFileMissing, __LINE__);
  // Checked before the buffer is allocated; it also keeps the size well within the int32_t passed
  // to the codec.
  if (size > kMaxAnnotationBytes)
    return rastora_error_text(RASTORA_ERR_INTERNAL, codrel_result_text(kOutOfMemory), __LINE__);
  bytes.resize(static_cast<size_t>(size));
  // An empty file skips the read and goes on with length 0; a short read is an error, so partial
  // annotations are not written.
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kFileMissing, __LINE__);
  // The content is already in memory, so an error from closing is discarded.
  delete source.close();
  const int32_t r = CodrelAddAnnos(file.c_str(), page, 0, 0, static_cast<int32_t>(bytes.size()), bytes.data(),
                                   nullptr);
  if (r != 0) return rastora_error_text(RASTORA_ERR_INTERNAL, codrel_result_text(r), __LINE__);
  return nullptr;
}

// ---- the named-value list ----

int32_t rastora_image_object::read_values_from_page(const char* file, int32_t page, int32_t offset) {
  // While the flag is set, the file is not even opened here; code 744321 clears it first to force
  // a read.
  if (named_values.loaded) return rastora_named::kOk;
  int32_t byte_order = 0, type = 0, count = 0;
  void* value = nullptr;
  const int32_t r = CodrelGetTiffTagValue(file, page, offset, kDocumentNameTag, &byte_order, &type, &count, &value);
  // A page without the tag is a normal case: the list stays as it is and counts as loaded.
  if (r == kTagAbsent) {
    named_values.loaded = true;
    return rastora_named::kOk;
  }
  if (r != 0) return rastora_named::kStorageFailed;
  // Set before the record is parsed, so a record that read_record rejects is not tried again until
  // the flag is cleared.
  named_values.loaded = true;
  const int32_t result = named_values.read_record(static_cast<const uint8_t*>(value), tag_value_bytes(type, count),
                                                  byte_order);
  // The codec's buffer is released here; read_record has copied names and texts into strings by
  // then.
  std::free(value);
  return result;
}

error_class* rastora_image_object::write_named_values(const std::string& file, int32_t page, bool merge) {
  // The file's byte order decides how integers are stored in the record, so a file that is neither
  // kind is refused.
  const int32_t order = CodrelTiffType(file.c_str());
  if (order != rastora_named::kLittleEndian && order != rastora_named::kBigEndian)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kFileMissing, __LINE__);
  // Brings the page's entries into the list before the record is built, so that they are written
  // back too. Entries already held win over stored ones of the same name.
  if (merge && read_values_from_page(file.c_str(), page, 0) != rastora_named::kOk)
    return rastora_error(RASTORA_ERR_INVALID_PARAM, kFileMissing, __LINE__);
  const std::vector<uint8_t> record = named_values.serialize_values(order);
  const int32_t r = CodrelAddTagValue(file.c_str(), page, kDocumentNameTag, 0, 0, static_cast<int32_t>(record.size()),
                                      record.empty() ? nullptr : record.data(), nullptr);
  if (r != 0) return rastora_error_text(RASTORA_ERR_INTERNAL, codrel_result_text(r), __LINE__);
  // One flag serves the whole list, not one per page: after this, a merging write to another page
  // does not read that page first.
  named_values.loaded = true;
  return nullptr;
}

error_class* rastora_image_object::named_value_function(int32_t type, std::string (&p)[5]) {
  using namespace rastora_named;
  // Refusals made through this share one message; the line passed in tells them apart.
  auto refuse = [&](int32_t line) { return rastora_error(RASTORA_ERR_INVALID_PARAM, kFileMissing, line); };
  named_value v;
  switch (type) {
    case 744310:
      return named_values.set_text_value(p[0], p[1], true) == kOk ? nullptr : refuse(__LINE__);
    case 744311:
      return named_values.set_integer_value(p[0], ansi_atol(p[1]), true) == kOk ? nullptr : refuse(__LINE__);
    case 744312:
      return named_values.delete_value_by_name(p[0]) == kOk ? nullptr : refuse(__LINE__);
    // Text without a number gives index 0, which the list refuses because indexes start at 1.
    case 744313:
      return named_values.delete_value_by_index(ansi_atol(p[0])) == kOk ? nullptr : refuse(__LINE__);
    case 744314:
      // The loaded flag is left alone. If it is set, a following 744319 reads nothing and writes
      // an empty list.
      named_values.clear_values();
      return nullptr;
    case 744315:
      p[0] = std::to_string(named_values.count_values());
      return nullptr;
    case 744316:
      // A value of the other type is refused, not converted; 744317 does the same for integers.
      if (named_values.get_value_by_name(p[0], v) != kOk || v.type != kIntegerValue) return refuse(__LINE__);
      p[1] = std::to_string(v.integer);
      return nullptr;
    case 744317:
      if (named_values.get_value_by_name(p[0], v) != kOk || v.type != kTextValue) return refuse(__LINE__);
      p[1] = v.text;
      return nullptr;
    case 744318:
      // An integer entry "Pages" with value 12 comes back as p[1] "Pages", p[2] "2" and p[3] "12";
      // p[0] keeps the index.
      if (named_values.get_value_by_index(ansi_atol(p[0]), v) != kOk) return refuse(__LINE__);
      p[1] = v.name;
      p[2] = std::to_string(v.type);
      p[3] = v.type == kTextValue ? v.text : std::to_string(v.integer);
      return nullptr;
    case 744319:
    case 744320:
      // Only 744319 merges the page's entries first; 744320 writes just what the list holds.
      return write_named_values(p[0], ansi_atol(p[1]), type == 744319);
    case 744321:
      // Clearing the flag makes the read happen. The list itself is not cleared, so entries
      // already held stay and take precedence.
      named_values.loaded = false;
      return read_values_from_page(p[0].c_str(), ansi_atol(p[1]), 0) == kOk ? nullptr : refuse(__LINE__);
    case 744322:
      // Lets the caller decide whether the next 744319 reads the page first: "0" makes it read,
      // another number makes it skip.
      named_values.loaded = ansi_atol(p[0]) != 0;
      return nullptr;
    default:
      return refuse(__LINE__);
  }
}

// ---- the outside hand-over component ----

error_class* rastora_image_object::create_handover_component() {
  if (handover_component) return nullptr;
  void* object = nullptr;
  if (error_class* e = create_component_instance(CLSID_HandoverComponent, IID_IHandoverComponent, &object)) {
    const dynamic_buffer_char_class text = localization.get_localized_string(kHandoverNotCreated);
    // Added to the list from the failed creation, so the caller sees the underlying cause as well.
    e->add_error(RASTORA_ERR_CANNOT_LOAD_LIBRARY, text, kSource, __LINE__);
    return e;
  }
  auto* component = static_cast<IHandoverComponent*>(object);
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = component->Initialize(&ok);
  error_class* list = copy_component_error_list(hr, ok, component, RASTORA_ERR_COM_CALL_FAILED, kSource, __LINE__);
  if (list) {
    // The member is still null here, so the next hand-over tries again from the start.
    component->Release();
    return list;
  }
  // Stored only after Initialize succeeded, so a non-null member means an initialized component;
  // it takes over the reference from creation.
  handover_component = component;
  return nullptr;
}

error_class* rastora_image_object::hand_over_image() {
  if (error_class* e = check_image_open()) return e;
  if (error_class* e = create_handover_component()) return e;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = handover_component->TakeImage(handle_to_long(dib_memory_block_handle), &ok);
  return copy_component_error_list(hr, ok, handover_component, RASTORA_ERR_COM_CALL_FAILED, kSource, __LINE__);
}

error_class* rastora_image_object::hand_over_page(const std::string& file, const std::string& page,
                                                  const std::string& text) {
  // Needs an initialized object but no open image, since the page is named by file and number.
  if (error_class* e = check_initialized()) return e;
  if (error_class* e = create_handover_component()) return e;
  BSTR file_name = dynamic_buffer_char_class(file.c_str()).allocate_bstr();
  BSTR text_value = dynamic_buffer_char_class(text.c_str()).allocate_bstr();
  error_class* list = nullptr;
  if (!file_name || !text_value) {
    list = rastora_error_text(RASTORA_ERR_OUT_OF_MEMORY, "", __LINE__);
  } else {
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = handover_component->TakePage(file_name, ansi_atol(page), text_value, &ok);
    list = copy_component_error_list(hr, ok, handover_component, RASTORA_ERR_COM_CALL_FAILED, kSource, __LINE__);
  }
  // Reached on both paths; SysFreeString accepts null, so it does not matter which allocation
  // failed.
  SysFreeString(file_name);
  SysFreeString(text_value);
  return list;
}
