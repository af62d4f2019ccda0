// The outside OCR application's automation interface: a local server that
// takes bracketed commands one at a time ("[NEW_DOCUMENT]", "[INPUT] (name)",
// "[OCR]" ...). A command succeeds when the call returns a non-negative
// HRESULT and a non-zero result.
#pragma once

#include <cstdint>

#include "com/guid.h"
#include "com/local_server.h"
#include "com/unknown.h"

// The class and its interface.
inline const CLSID& clsid_ocr_application() {
  static const CLSID id = com::guid("{F5E3B74E-C771-46C0-961B-25D74A008E6A}");
  return id;
}
inline const IID& iid_ocr_application() {
  static const IID id = com::guid("{F5E3B74D-C771-46C0-961B-25D74A008E6A}");
  return id;
}

// The executable's file name, by which its process is found.
inline constexpr const char* OCR_APPLICATION_PROCESS_NAME = "readiris.exe";

// Its interface: slot 7 takes one command and gives back a non-zero result
// when it was carried out. A local server's proxy is exactly this interface.
using IOcrApplication = ILocalServerCall;
