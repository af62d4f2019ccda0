/*
 * Answers the four conversion methods with one fixed error: each ignores its file names, page
 * numbers and format, hands OCRANE_ERR_UNEXPECTED to core_ together with Val, and returns S_OK
 * without opening or writing a file.
 */
#include "ocrane_object.h"
HRESULT Ocrane::ConvertPages(BSTR, int32_t, int32_t, BSTR, int32_t, VARIANT_BOOL* Val) {
  core_.set_operation_result(ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__), Val);
  return S_OK;
}
HRESULT Ocrane::ConvertListFile(BSTR, BSTR, int32_t, VARIANT_BOOL* Val) {
  core_.set_operation_result(ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__), Val);
  return S_OK;
}
HRESULT Ocrane::ConvertPagesToPDF(BSTR, int32_t, int32_t, BSTR, VARIANT_BOOL* Val) {
  core_.set_operation_result(ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__), Val);
  return S_OK;
}
HRESULT Ocrane::ConvertListFileToPDF(BSTR, BSTR, VARIANT_BOOL* Val) {
  core_.set_operation_result(ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__), Val);
  return S_OK;
}
