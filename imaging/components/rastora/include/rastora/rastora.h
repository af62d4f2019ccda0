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

inline constexpr const char* RASTORA_PROGID = "Qx_Image_Decomp.Rastora.1";
inline constexpr const char* RASTORA_VERSION_INDEPENDENT_PROGID = "Qx_Image_Decomp.Rastora";

// The dual interface in slot order: the seven IDispatch methods, the core
// members, BuildDate, then the image-object members.
struct IRastora : IComponentCore {
  virtual HRESULT get_BuildDate(BSTR* Val) = 0;
  virtual HRESULT get_DIBHandle(int32_t* Val) = 0;
  virtual HRESULT get_DPIX(int32_t* Val) = 0;
  virtual HRESULT get_DPIY(int32_t* Val) = 0;
  virtual HRESULT get_Height(float* Val) = 0;
  virtual HRESULT get_ImageColor(int32_t* Val) = 0;
  virtual HRESULT get_MeasurementSystem(int32_t* Val) = 0;
  virtual HRESULT put_MeasurementSystem(int32_t newVal) = 0;
  virtual HRESULT get_Width(float* Val) = 0;
  virtual HRESULT CloseImage(VARIANT_BOOL* Val) = 0;
  virtual HRESULT CreateImageFromDIB(int32_t DIBHandle, VARIANT_BOOL* Val) = 0;
  virtual HRESULT DeinitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT InitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetJSResult(int32_t Type, VARIANT* Result) = 0;
  virtual HRESULT TransferDIBIn(int32_t DIBHandle, VARIANT_BOOL* Val) = 0;
  virtual HRESULT TransferDIBOut(VARIANT* DIBHandle, VARIANT_BOOL* Val) = 0;

 protected:
  ~IRastora() = default;
};
