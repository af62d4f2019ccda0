// Ocrane, the OCR component: its identifiers and its dual interface.
#pragma once

#include "com/guid.h"
#include "components/component_core.h"

// Type library Ocrane_OCR 1.1, the class, its dual interface and its (empty)
// outgoing interface.
extern const GUID LIBID_Ocrane_OCR;
// As extern declarations these have external linkage; a plain const at namespace scope would be
// local to each source file, so the file that defines them has to see this header or repeat the
// extern.
extern const CLSID CLSID_Ocrane;
extern const IID IID_IOcrane;
extern const IID DIID__IOcraneEvents;

// A ProgID ending in a number names one version of the class, here 1. The version-independent form
// below leaves the number out, so a client using it gets whichever version is registered as
// current.
inline constexpr const char* OCRANE_PROGID = "Ocrane_OCR.Ocrane.1";
inline constexpr const char* OCRANE_VERSION_INDEPENDENT_PROGID = "Ocrane_OCR.Ocrane";

// The dual interface in slot order: the seven IDispatch methods, the core
// members, the properties (each get before its put), then the methods.
// Early-bound clients depend on this order.
struct IOcrane : IComponentCore {
  // VARIANT_BOOL is a 16-bit type whose true value is -1, so implementations and callers should
  // compare with VARIANT_FALSE or VARIANT_TRUE, not with 1.
  virtual HRESULT get_AutoDetectImageOrientation(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_AutoDetectImageOrientation(VARIANT_BOOL newVal) = 0;
  // Read-only, so it takes a single slot: the get and put pairs before and after it are not evenly
  // spaced in the table.
  virtual HRESULT get_BuildDate(BSTR* Val) = 0;
  virtual HRESULT get_CharacterPositionDataFormat(int32_t* Val) = 0;
  virtual HRESULT put_CharacterPositionDataFormat(int32_t newVal) = 0;
  virtual HRESULT get_Deskew(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_Deskew(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_DisplayProgressWindows(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_DisplayProgressWindows(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_DotMatrixFont(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_DotMatrixFont(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_TextSpacing(int32_t* Val) = 0;
  virtual HRESULT put_TextSpacing(int32_t newVal) = 0;
  virtual HRESULT get_FixedPitchFontCPI(int32_t* Val) = 0;
  virtual HRESULT put_FixedPitchFontCPI(int32_t newVal) = 0;
  virtual HRESULT get_ImageOrientation(int32_t* Val) = 0;
  virtual HRESULT put_ImageOrientation(int32_t newVal) = 0;
  virtual HRESULT get_LineSeparator(BSTR* Val) = 0;
  virtual HRESULT put_LineSeparator(BSTR newVal) = 0;
  virtual HRESULT get_LinguisticProcessing(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_LinguisticProcessing(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_MeasurementSystem(int32_t* Val) = 0;
  virtual HRESULT put_MeasurementSystem(int32_t newVal) = 0;
  virtual HRESULT get_NumericOnly(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_NumericOnly(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_OcrZonesRelativeToUprightImage(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_OcrZonesRelativeToUprightImage(VARIANT_BOOL newVal) = 0;
  // The number is a position in kRecognitionLanguages counted from 1, so 1 to 47, and not the
  // engine's own language code.
  virtual HRESULT get_RecognitionLanguage(int32_t* Val) = 0;
  virtual HRESULT put_RecognitionLanguage(int32_t newVal) = 0;
  virtual HRESULT get_Smoothing(VARIANT_BOOL* Val) = 0;
  virtual HRESULT put_Smoothing(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_UnreadableCharacter(BSTR* Val) = 0;
  virtual HRESULT put_UnreadableCharacter(BSTR newVal) = 0;
  // CloseImage, the two OpenImage methods and the conversions return S_OK even when the operation
  // fails and hand the outcome on together with Val, so a caller that tests only the HRESULT
  // misses the failure.
  virtual HRESULT CloseImage(VARIANT_BOOL* Val) = 0;
  virtual HRESULT ConvertListFile(BSTR ListFileFilename, BSTR OutputFilename, int32_t ConversionFormat,
                                  VARIANT_BOOL* Val) = 0;
  virtual HRESULT ConvertListFileToPDF(BSTR ListFileFilename, BSTR OutputFilename, VARIANT_BOOL* Val) = 0;
  virtual HRESULT PerformZoneOCR(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) = 0;
  // Has no Val, unlike the other methods after the properties: what it returns comes through
  // Result alone.
  virtual HRESULT GetJSResult(int32_t Type, int32_t Index, VARIANT* Result) = 0;
  virtual HRESULT ConvertPages(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber,
                               BSTR OutputFilename, int32_t ConversionFormat, VARIANT_BOOL* Val) = 0;
  virtual HRESULT ConvertPagesToPDF(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber,
                                    BSTR OutputFilename, VARIANT_BOOL* Val) = 0;
  virtual HRESULT DeinitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetCharacterPositionData(VARIANT* Data, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetCharacterPositionDataSize(VARIANT* DataSize, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetConfidenceData(VARIANT* Data, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetConfidenceDataSize(VARIANT* DataSize, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetOCRResults(VARIANT* OCRResults, VARIANT_BOOL* Val) = 0;
  virtual HRESULT InitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                                   VARIANT* Param5, VARIANT_BOOL* Val) = 0;
  // The handle travels as a 32-bit integer and is passed on unchanged to the image component.
  virtual HRESULT OpenImageFromDIB(int32_t DIBHandle, VARIANT_BOOL* Val) = 0;
  // Pages count from 1; a lower number is refused before the image component is asked to open the
  // file.
  virtual HRESULT OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) = 0;
  virtual HRESULT PerformImageOCR(VARIANT_BOOL* Val) = 0;

 protected:
  // Protected, so no client can delete the object through this interface; its lifetime follows the
  // COM reference count. It is also not virtual, since a virtual destructor would add entries of
  // its own to the slot table.
  ~IOcrane() = default;
};
