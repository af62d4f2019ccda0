// Moving the held image between Rastora and image files: opening a page by
// number or by directory offset, saving, appending to a TIFF file and
// replacing a TIFF page, and the texts of the codec library's results.

#include <cstring>

#include "codec/codrel.h"
#include "image_object.h"
#include "rastora_messages.h"
#include "stdfunc/file_functions.h"

using namespace rastora_msg;
using namespace rastora_detail;

namespace {

constexpr const char* kSource = "image_files.cpp";
constexpr int32_t kTiffType = 1;  // the codec library's image type of TIFF

// The codec library's encoder type for a file format and compression; a
// negative value is the message that refuses the pair.
struct encoder_choice {
  // A refusal of 0 means the pair is accepted. When quality_from_compression is set, save_image
  // passes the client's compression value to the encoder as its parameter.
  int32_t type = 0;
  int32_t refusal = 0;
  bool quality_from_compression = false;
};

// Only format 1 looks at the compression: format 1 with compression 6 gives encoder type 4, and
// with compression 2 it gives type 5. The other accepted formats have one fixed type each.
encoder_choice choose_encoder(int32_t file_format, int32_t compression) {
  switch (file_format) {
    case 0: return {0};
    case 1:
      switch (compression) {
        case 0: return {0};
        case 2: return {5};
        case 6: return {4};
        case 7: return {7};
        case 9: return {6};
        case 10: return {8};
        case 11: return {9};
        case 12: return {10};
        // These three codes get a message of their own, so the client can tell them from codes
        // that fall to the general refusal.
        case 13: case 14: case 15: return {0, kTiffCompressionReadOnly};
        default: return {0, kTiffCompressionNotWritable};
      }
    case 2: return {1, 0, true};
    case 3: return {3};
    case 7: return {2, 0, true};
    default: return {0, kFormatNotWritable};
  }
}

}  // namespace

// A name longer than MAX_PATH is reported as a missing file without looking for it. The line
// number comes from the caller, so the error points to the check that failed there.
error_class* rastora_image_object::check_file_exists(const char* name, int32_t line) {
  if (std::strlen(name) <= MAX_PATH && does_file_exist(name)) return nullptr;
  return rastora_error(RASTORA_ERR_INVALID_PARAM, kFileMissing, line);
}

dynamic_buffer_char_class rastora_image_object::codrel_result_text(int32_t code) {
  int32_t message = kCodecResultUnknown;
  if (code == 0) message = kCodecResultSuccess;
  else if (code >= 22001 && code <= 22016) message = kCodecResultFirst + (code - 22001);
  const dynamic_buffer_char_class meaning = localization.get_localized_string(message);
  return localization.get_localized_string(kCodecResultFrame, code, static_cast<const char*>(meaning));
}

error_class* rastora_image_object::count_image_pages(const char* name, int32_t& count) {
  count = 0;
  if (error_class* e = check_initialized()) return e;
  if (error_class* e = check_file_exists(name, __LINE__)) return e;
  const int32_t type = CodrelImageType(name);
  if (type == 0) return rastora_error(RASTORA_ERR_FILE_READ, kUnknownFileType, __LINE__);
  // Only a TIFF file is asked for its number of pages; a file of another known type counts as one
  // page.
  count = type == kTiffType ? CodrelGetNumPages(name, nullptr) : 1;
  return nullptr;
}

// Works in two ways: a page of 1 or more with offset 0 selects by number, and page 0 selects by
// offset in a TIFF file. Broken combinations are assertion failures because the callers check
// client input first. On success the caller owns dib; on failure it is null.
error_class* rastora_image_object::open_image_page(const char* name, int32_t page, int32_t offset, HGLOBAL& dib) {
  dib = nullptr;
  if (page < 0) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "page_number >= 0", __LINE__);
  if (offset < 0) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "offset >= 0", __LINE__);
  if (page == 0) {
    const int32_t type = CodrelImageType(name);
    if (type == 0) return rastora_error(RASTORA_ERR_FILE_READ, kUnknownFileType, __LINE__);
    if (type != kTiffType)
      return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "image_type_return == QX_FILE_TIFF", __LINE__);
    if (offset != 0) {
      uint32_t size = 0;
      if (error_class* e = get_file_size(name, &size)) return e;
      // The offset is known not to be negative here, so the cast keeps its value. An offset equal
      // to the file size is already refused.
      if (static_cast<uint32_t>(offset) >= size)
        return rastora_error(RASTORA_ERR_INVALID_PARAM, kOffsetBeyondFile, __LINE__);
      const int32_t checked = CodrelCheckPageOffset(name, offset);
      // Result 22016 is reported as a bad parameter, while other failures of this check say that
      // the image cannot be opened and carry the codec's text.
      if (checked == 22016) return rastora_error(RASTORA_ERR_INVALID_PARAM, kOffsetRefused, __LINE__);
      if (checked != 0) return rastora_error_text(RASTORA_ERR_CANNOT_OPEN_IMAGE, codrel_result_text(checked), __LINE__);
    } else {
      page = 1;  // offset 0 stands for the first page
    }
  } else {
    if (offset != 0) return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "offset == 0", __LINE__);
    int32_t count = 0;
    if (error_class* e = count_image_pages(name, count)) return e;
    // As other formats count as one page, asking for page 2 of such a file ends here.
    if (page > count) return rastora_error(RASTORA_ERR_INVALID_PARAM, kPageBeyondLast, __LINE__);
  }
  ImageInfo info{};
  // Asked before decoding, so that an unreadable page is reported with the codec's own reason; the
  // decoder below gives only a null handle on failure.
  const int32_t info_result = CodrelGetImageInfo(name, page, offset, &info);
  if (info_result != 0) {
    error_class* e = rastora_error(RASTORA_ERR_INTERNAL, kPageInfoUnreadable, __LINE__);
    // The general message comes first and the codec's text is added to the same error object, so
    // the client gets both.
    e->add_error(RASTORA_ERR_INTERNAL, codrel_result_text(info_result), kSource, __LINE__);
    return e;
  }
  scoped_dib decoded(QxDecompImage(name, page, offset));
  if (!decoded.get()) return rastora_error(RASTORA_ERR_CANNOT_OPEN_IMAGE, kPageNotDecoded, __LINE__);
  // A decoded page must pass the same validation as a DIB handed in by a client. If it fails,
  // scoped_dib still owns the handle and dib stays null.
  if (error_class* e = validate_incoming_dib(decoded.get())) {
    e->add_error(RASTORA_ERR_INTERNAL, localization.get_localized_string(kDecodedPageUnusable), kSource, __LINE__);
    return e;
  }
  dib = decoded.release();
  return nullptr;
}

error_class* rastora_image_object::open_image_from_file(const char* name, int32_t page_number) {
  if (error_class* e = check_no_image_open()) return e;
  if (page_number <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kPageBelowOne, __LINE__);
  if (error_class* e = check_file_exists(name, __LINE__)) return e;
  HGLOBAL dib = nullptr;
  if (error_class* e = open_image_page(name, page_number, 0, dib)) return e;
  // The members change only after the page has been decoded and validated, so a failed open leaves
  // the object ready for another try.
  dib_memory_block_handle = dib;
  is_image_open = true;
  return nullptr;
}

error_class* rastora_image_object::open_image_from_file_ex(const char* name, int32_t offset) {
  if (error_class* e = check_no_image_open()) return e;
  if (offset < 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kNegativeOffset, __LINE__);
  if (error_class* e = check_file_exists(name, __LINE__)) return e;
  const int32_t type = CodrelImageType(name);
  if (type == 0) return rastora_error(RASTORA_ERR_FILE_READ, kUnknownFileType, __LINE__);
  // open_image_page would report another file type as an assertion failure. Checking here gives
  // the client a file error with a fitting text.
  if (type != kTiffType) return rastora_error(RASTORA_ERR_FILE_READ, kOffsetNeedsTiff, __LINE__);
  HGLOBAL dib = nullptr;
  // Page 0 tells open_image_page to select by offset.
  if (error_class* e = open_image_page(name, 0, offset, dib)) return e;
  dib_memory_block_handle = dib;
  is_image_open = true;
  return nullptr;
}

error_class* rastora_image_object::save_image(const char* name, int32_t file_format, int32_t compression_type,
                                              bool append) {
  if (error_class* e = check_image_open()) return e;
  if (append && file_format != 1) return rastora_error(RASTORA_ERR_INVALID_PARAM, kAppendNeedsTiff, __LINE__);
  const encoder_choice choice = choose_encoder(file_format, compression_type);
  if (choice.refusal != 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, choice.refusal, __LINE__);
  // The parameter starts as save_quality and is replaced in two cases. For formats 2 and 7 it is
  // the client's compression value: format 2 with 75 passes encoder type 1 and parameter 75.
  // Encoder type 3 gets 0.
  int32_t parameter = save_quality;
  if (choice.quality_from_compression) parameter = compression_type;
  if (choice.type == 3) parameter = 0;
  const int32_t result = QxCompressDib(dib_memory_block_handle, name, choice.type, parameter, append ? 1 : 0);
  if (result == 0) return nullptr;
  // This code has an error number of its own, so a client can tell a format that cannot hold the
  // image from other failures, which become internal errors with the codec's text.
  if (result == 22005) return rastora_error_text(RASTORA_ERR_FILE_FORMAT_NOT_CAPABLE, "", __LINE__);
  return rastora_error_text(RASTORA_ERR_INTERNAL, codrel_result_text(result), __LINE__);
}

error_class* rastora_image_object::replace_image_in_tiff_file(const char* name, int32_t page_number) {
  if (error_class* e = check_image_open()) return e;
  if (page_number <= 0) return rastora_error(RASTORA_ERR_INVALID_PARAM, kPageBelowOne, __LINE__);
  if (error_class* e = check_file_exists(name, __LINE__)) return e;
  // The held image is the source of the new page and stays open afterwards. Only the lower limit
  // of the page number is checked before this call; a refusal by the codec comes back as its
  // result code.
  const int32_t result = CodrelReplacePage(dib_memory_block_handle, name, page_number, 0, 0, 0, 0, nullptr);
  if (result != 0) return rastora_error_text(RASTORA_ERR_INTERNAL, codrel_result_text(result), __LINE__);
  return nullptr;
}

// ---- member wrappers ----

namespace {
dynamic_buffer_char_class ansi(BSTR text) { return dynamic_buffer_char_class(text ? text : u""); }
}  // namespace

HRESULT rastora_image_object::OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class name = ansi(ImageName);
  core_.set_operation_result(open_image_from_file(name, PageNumber), Val);
  return S_OK;
}

HRESULT rastora_image_object::OpenImageFromFileEx(BSTR ImageName, int32_t Offset, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class name = ansi(ImageName);
  core_.set_operation_result(open_image_from_file_ex(name, Offset), Val);
  return S_OK;
}

HRESULT rastora_image_object::SaveImage(BSTR ImageName, int32_t FileFormat, int32_t CompressionType,
                                        VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class name = ansi(ImageName);
  core_.set_operation_result(save_image(name, FileFormat, CompressionType, false), Val);
  return S_OK;
}

HRESULT rastora_image_object::AppendImageToTIFFFile(BSTR FileName, int32_t CompressionType, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class name = ansi(FileName);
  // Passing format 1 meets save_image's rule that only TIFF files can be appended to.
  core_.set_operation_result(save_image(name, 1, CompressionType, true), Val);
  return S_OK;
}

HRESULT rastora_image_object::ReplaceImageInTIFFFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class name = ansi(ImageName);
  core_.set_operation_result(replace_image_in_tiff_file(name, PageNumber), Val);
  return S_OK;
}
