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

 protected:
  ~IRastora() = default;
};
