// Rastora, the image component: its identifiers and its dual interface.
#pragma once

#include "com/guid.h"
#include "components/component_core.h"
#include "components/enumerations.h"

// Type library Qx_Image_Decomp 1.1, the class, its dual interface and its
// (empty) outgoing interface.
extern const GUID LIBID_Qx_Image_Decomp;
extern const CLSID CLSID_Rastora;
extern const IID IID_IRastora;
extern const IID DIID__IRastoraEvents;

// The ProgID with the trailing ".1" names this version of the class. The one without a number is
// what a client uses when it does not want to depend on a version.
inline constexpr const char* RASTORA_PROGID = "Qx_Image_Decomp.Rastora.1";
inline constexpr const char* RASTORA_VERSION_INDEPENDENT_PROGID = "Qx_Image_Decomp.Rastora";

// The dual interface in slot order: the seven IDispatch methods, the core
// members, BuildDate, the properties, then the methods. Early-bound clients
// depend on this order.
struct IRastora : IComponentCore {
  // In the members implemented through core_.set_operation_result, the HRESULT is S_OK even when
  // the operation fails. The outcome reaches the client through Val, so a caller has to test Val
  // and not only the HRESULT.
  virtual HRESULT get_BuildDate(BSTR* Val) = 0;
  virtual HRESULT get_DIBHandle(int32_t* Val) = 0;
  virtual HRESULT get_DPIX(int32_t* Val) = 0;
  virtual HRESULT get_DPIY(int32_t* Val) = 0;
  virtual HRESULT get_Height(float* Val) = 0;
  virtual HRESULT get_ImageColor(int32_t* Val) = 0;
  virtual HRESULT get_MeasurementSystem(int32_t* Val) = 0;
  virtual HRESULT put_MeasurementSystem(int32_t newVal) = 0;
  virtual HRESULT get_Width(float* Val) = 0;
  virtual HRESULT AddWhiteSpace(float LeftSpacing, float RightSpacing, float TopSpacing, float BottomSpacing,
                                VARIANT_BOOL* Val) = 0;
  // Runs the same routine as SaveImage with the file format fixed to 1 and the append flag set, so
  // CompressionType takes the same codes as there.
  virtual HRESULT AppendImageToTIFFFile(BSTR FileName, int32_t CompressionType, VARIANT_BOOL* Val) = 0;
  virtual HRESULT ChangeColorDepth(int32_t NewColorDepth, VARIANT_BOOL* Val) = 0;
  virtual HRESULT CloseImage(VARIANT_BOOL* Val) = 0;
  virtual HRESULT CombineWithDIB(int32_t DIBHandle, int32_t CombineMethod, VARIANT_BOOL AutoConvertExternalImage,
                                 VARIANT_BOOL* Val) = 0;
  virtual HRESULT CombineWithImage(BSTR ImageName, int32_t PageNumber, int32_t CombineMethod,
                                   VARIANT_BOOL AutoConvertExternalImage, VARIANT_BOOL* Val) = 0;
  // Refused while an image is open. Both resolutions must be positive, and each size must come to
  // at least one pixel after conversion.
  virtual HRESULT CreateBlankImage(float Width, float Height, int32_t ColorDepth, int32_t DPIX, int32_t DPIY,
                                   VARIANT_BOOL* Val) = 0;
  virtual HRESULT CreateImageFromDIB(int32_t DIBHandle, VARIANT_BOOL* Val) = 0;
  virtual HRESULT CropImage(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) = 0;
  virtual HRESULT DeinitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT FlipImage(VARIANT_BOOL* Val) = 0;
  virtual HRESULT InitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                                   VARIANT* Param5, VARIANT_BOOL* Val) = 0;
  virtual HRESULT InvertImage(VARIANT_BOOL* Val) = 0;
  virtual HRESULT OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) = 0;
  // Offset is a position inside a TIFF file, and 0 stands for the first page. Other file types are
  // refused, as is an offset at or beyond the end of the file.
  virtual HRESULT OpenImageFromFileEx(BSTR ImageName, int32_t Offset, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetJSResult(int32_t Type, VARIANT* Result) = 0;
  virtual HRESULT ReplaceImageInTIFFFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) = 0;
  virtual HRESULT CopyImageToClipboard(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) = 0;
  virtual HRESULT OverlayWithDIB(int32_t DIBHandle, float LeftX, float TopY, int32_t OverlayMethod,
                                 VARIANT_BOOL* Val) = 0;
  virtual HRESULT OverlayWithFile(BSTR ImageName, int32_t PageNumber, float LeftX, float TopY, int32_t OverlayMethod,
                                  VARIANT_BOOL* Val) = 0;
  virtual HRESULT RotateImage(int32_t Rotation, VARIANT_BOOL* Val) = 0;
  // The meaning of CompressionType depends on FileFormat: for format 1 it selects the TIFF
  // compression, for formats 2 and 7 it is handed on as the quality value, and for formats 0 and 3
  // it is ignored.
  virtual HRESULT SaveImage(BSTR ImageName, int32_t FileFormat, int32_t CompressionType, VARIANT_BOOL* Val) = 0;
  virtual HRESULT ScaleImage(float ScalingFactor, VARIANT_BOOL* Val) = 0;
  virtual HRESULT TransferDIBIn(int32_t DIBHandle, VARIANT_BOOL* Val) = 0;
  virtual HRESULT TransferDIBOut(VARIANT* DIBHandle, VARIANT_BOOL* Val) = 0;

 protected:
  // Protected and not virtual: a client cannot delete the object through this interface, and the
  // destructor takes no slot in the table that early-bound clients rely on.
  ~IRastora() = default;
};
