// The layer under the members: the library's error handler, font loading,
// text in the library's encoding, and the preparation of images (the codec's
// re-encoding and Rastora's conversions).
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "classlib/file_class.h"
#include "codec/codrel.h"
#include "gravix/qx_critical_errors.h"
#include "pagrin_object.h"
#include "win32/files.h"

using namespace pagrin_msg;

namespace {

constexpr const char* kSource = "low_level_functions";

// Codrel's compression codes of the TIFF pages that the library is not
// handed as they are: LZW, PackBits, old-style JPEG, the three JPEG
// variants, SGILog, ThunderScan and Deflate.
constexpr int32_t kFirstReencodedCompression = codrel::compression::kLzw;
constexpr int32_t kLastReencodedCompression = codrel::compression::kDeflate;

// QxCompressDib's types: the codec's choice for the DIB's depth, and JPEG.
constexpr int32_t kCompressAutomatic = 0;
constexpr int32_t kCompressJpeg = 1;

// A horizontal resolution about twice the vertical one (within 5 per cent,
// integer arithmetic), as fax pages of 204 x 98 dpi have.
bool is_fax_resolution(int32_t dpi_x, int32_t dpi_y) {
  if (dpi_x == dpi_y) return false;
  const int64_t x = dpi_x, twice_y = int64_t{2} * dpi_y;
  return twice_y > x - x * 5 / 100 && twice_y < x + x * 5 / 100;
}

// Frees a DIB that the preparation decoded itself when it goes out of scope.
class decoded_dib {
 public:
  explicit decoded_dib(HGLOBAL dib) : dib_(dib) {}
  ~decoded_dib() {
    if (dib_) GlobalFree(dib_);
  }
  decoded_dib(const decoded_dib&) = delete;
  decoded_dib& operator=(const decoded_dib&) = delete;

 private:
  HGLOBAL dib_;
};

}  // namespace

void Pagrin::pdflib_error_handler(PDF* p, int type, const char* message) {
  if (type == PDF_NonfatalError) return;  // a warning: the call goes on
  auto* parent_object = static_cast<Pagrin*>(PDF_get_opaque(p));
  if (!parent_object) return;
  if (parent_object->pdflib_fatal_error_handler_error) {
    report_logic_error(kSource, __LINE__, "!parent_object->pdflib_fatal_error_handler_error");
    delete parent_object->pdflib_fatal_error_handler_error;
  }
  parent_object->pdflib_fatal_error_handler_error = parent_object->error_message(
      kSource, __LINE__, PAGRIN_ERR_PDFLIB_FATAL_ERROR, FATAL_LIBRARY_ERROR, type, message ? message : "");
  throw pdflib_fatal_error{};
}

error_class* Pagrin::load_font(const char* name, bool embed, int32_t& font) {
  if (!core_.component_initialized)
    return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, "component_initialized");
  if (!pdf_file_open) return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, "pdf_file_open");
  if (!pdf_doc) return error_text(kSource, __LINE__, UTILON_ERR_ASSERTION_FAILURE, "pdf_doc != 0");
  std::string font_name = name;
  if (font_name.empty()) {
    font_name = "Helvetica-Bold";
    embed = false;
  }
  const char* encoding = unicode_text ? "unicode" : "winansi";
  font = PDF_load_font(pdf_doc, font_name.c_str(), 0, encoding, embed ? "embedding=true" : "embedding=false");
  if (font != -1) return nullptr;
  if (embed && PDF_load_font(pdf_doc, font_name.c_str(), 0, encoding, "embedding=false") != -1)
    return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, FONT_NOT_EMBEDDABLE, font_name.c_str());
  return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, FONT_NOT_LOADED, font_name.c_str());
}

std::string Pagrin::library_text(const char16_t* text, size_t length) const {
  if (unicode_text) return std::string(reinterpret_cast<const char*>(text), length * sizeof(char16_t));
  const std::u16string piece(text, length);
  const dynamic_buffer_char_class ansi(piece.c_str());
  return std::string(static_cast<const char*>(ansi));
}

void Pagrin::set_text(int32_t font, const char16_t* text, size_t length, bool continue_line) {
  (void)font;
  const std::string bytes = library_text(text, length);
  if (unicode_text) {
    const int byte_count = static_cast<int>(bytes.size());
    if (continue_line)
      PDF_continue_text2(pdf_doc, bytes.data(), byte_count);
    else
      PDF_show2(pdf_doc, bytes.data(), byte_count);
  } else if (continue_line) {
    PDF_continue_text(pdf_doc, bytes.c_str());
  } else {
    PDF_show(pdf_doc, bytes.c_str());
  }
}

double Pagrin::string_width(const char16_t* text, size_t length, int32_t font, double size) {
  const std::string bytes = library_text(text, length);
  if (unicode_text) return PDF_stringwidth2(pdf_doc, bytes.data(), static_cast<int>(bytes.size()), font, size);
  return PDF_stringwidth(pdf_doc, bytes.c_str(), font, size);
}

int32_t Pagrin::prepare_image_file(const char* name, int32_t page_number, HGLOBAL dib,
                                   std::optional<temporary_file_class>& temporary, std::string& file, int32_t& page,
                                   int32_t& kind) {
  const int32_t type = dib ? -1 : CodrelImageType(name);  // -1: a DIB, no file type
  if (type == 0) return 1;
  if (type == QX_FILE_TIFF) {
    kind = KIND_TIFF;
    ImageInfo info{};
    if (CodrelGetImageInfo(name, page_number, 0, &info) != 0) return 2;
    const bool reencode = (info.Compression >= kFirstReencodedCompression &&
                           info.Compression <= kLastReencodedCompression) ||
                          is_fax_resolution(info.DPIX, info.DPIY);
    if (!reencode) {
      file = name;
      page = page_number;
      return 0;
    }
  } else if (type == QX_FILE_JPEG || type == QX_FILE_GIF) {
    file = name;
    page = 1;
    kind = type;
    return 0;
  }

  HGLOBAL decoded = dib ? dib : QxDecompImage(name, page_number, 0);
  if (!decoded) return 4;
  const decoded_dib owner(dib ? nullptr : decoded);
  DibInfoRecord info{};
  if (CodrelDibInfo(decoded, &info) != 0) return 4;
  const bool deep = info.BitsPerPixel >= 8;
  temporary.emplace();
  const char* temporary_file = temporary->temporary_filename;
  kind = deep ? KIND_JPEG : KIND_TIFF;
  // A page whose re-encoding cannot be written fails like any other image:
  // handing on the original file's first page would put the wrong page in.
  if (QxCompressDib(decoded, temporary_file, deep ? kCompressJpeg : kCompressAutomatic, 0, 0) != 0) {
    DeleteFileA(temporary_file);
    return 4;
  }
  file = temporary_file;
  page = 1;
  return 0;
}

error_class* Pagrin::convert_with_rastora(const char* source, int32_t page, const char* target, int32_t file_format,
                                          int32_t compression_type) {
  BSTR source_name = dynamic_buffer_char_class(source).allocate_bstr();
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = rastora_object->OpenImageFromFile(source_name, page, &ok);
  SysFreeString(source_name);
  if (error_class* e = sub_component_error(hr, ok, rastora_object, kSource, __LINE__)) return e;

  BSTR target_name = dynamic_buffer_char_class(target).allocate_bstr();
  ok = VARIANT_FALSE;
  hr = rastora_object->SaveImage(target_name, file_format, compression_type, &ok);
  SysFreeString(target_name);
  if (error_class* e = sub_component_error(hr, ok, rastora_object, kSource, __LINE__)) {
    VARIANT_BOOL closed = VARIANT_FALSE;
    rastora_object->CloseImage(&closed);
    return e;
  }
  ok = VARIANT_FALSE;
  hr = rastora_object->CloseImage(&ok);
  return sub_component_error(hr, ok, rastora_object, kSource, __LINE__);
}
