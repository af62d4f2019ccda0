// Conversion to searchable PDF in a build without the PDF generator
// component: both members refuse as when the generator cannot be created.
#include "ocrane_messages.h"
#include "ocrane_object.h"

error_class* Ocrane::convert_to_pdf(std::vector<job_entry>&, bool, const char*) {
  if (error_class* e = check_initialized()) return e;
  return ocrane_error(OCRANE_ERR_CANNOT_LOAD_LIBRARY, MSG_PDF_COMPONENT_NOT_CREATED, __LINE__);
}

HRESULT Ocrane::ConvertPagesToPDF(BSTR, int32_t, int32_t, BSTR, VARIANT_BOOL* Val) {
  std::vector<job_entry> entries;
  core_.set_operation_result(convert_to_pdf(entries, false, ""), Val);
  return S_OK;
}

HRESULT Ocrane::ConvertListFileToPDF(BSTR, BSTR, VARIANT_BOOL* Val) {
  std::vector<job_entry> entries;
  core_.set_operation_result(convert_to_pdf(entries, true, ""), Val);
  return S_OK;
}
