// Probix, the file information component: its identifiers and its dual interface.
#pragma once

#include "com/guid.h"
#include "components/component_core.h"

// Type library Qx_File_Info 1.1, the class, its dual interface and its
// (empty) outgoing interface.
extern const GUID LIBID_Qx_File_Info;
extern const CLSID CLSID_Probix;
extern const IID IID_IProbix;
extern const IID DIID__IProbixEvents;

inline constexpr const char* PROBIX_PROGID = "Qx_File_Info.Probix.1";
inline constexpr const char* PROBIX_VERSION_INDEPENDENT_PROGID = "Qx_File_Info.Probix";

// The dual interface in slot order: the seven IDispatch methods, the core
// members, then Probix's own members. Early-bound clients depend on this order.
struct IProbix : IComponentCore {
  virtual HRESULT get_BuildDate(BSTR* Val) = 0;
  virtual HRESULT ReadImageInformation(BSTR ImageName, int32_t PageNumber, VARIANT* Width, VARIANT* Height,
                                       VARIANT* DPIX, VARIANT* DPIY, VARIANT* FileFormat, VARIANT* ColorScheme,
                                       VARIANT* CompressionType, VARIANT_BOOL* Val) = 0;
  virtual HRESULT InitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT DeinitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT DetermineFileFormat(BSTR ImageName, VARIANT* FileFormat, VARIANT_BOOL* Val) = 0;
  virtual HRESULT get_MeasurementSystem(int32_t* Val) = 0;
  virtual HRESULT put_MeasurementSystem(int32_t newVal) = 0;
  virtual HRESULT GetNumPages(BSTR ImageName, VARIANT* NumPages, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetPageOffsets(VARIANT* Data, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetJSResult(int32_t Type, int32_t Index, VARIANT* Result) = 0;

 protected:
  ~IProbix() = default;
};
