// The outside hand-over component as Rastora binds to it: the core members,
// then its own members by slot. Only the slots Rastora calls are named.
#pragma once

#include "components/component_core.h"

// {C24C6942-D3E6-45B9-B229-E5F7DC7A4E14} and {03B48C99-3F10-4D53-AEB4-89C0D014D9AF}.
extern const CLSID CLSID_HandoverComponent;
extern const IID IID_IHandoverComponent;

struct IHandoverComponent : IComponentCore {
  virtual HRESULT slot_20(BSTR* Val) = 0;
  virtual HRESULT Initialize(VARIANT_BOOL* Val) = 0;
  virtual HRESULT Deinitialize(VARIANT_BOOL* Val) = 0;
  // The DIB handle may be used only during the call; Rastora keeps it.
  virtual HRESULT TakeImage(int32_t DIBHandle, VARIANT_BOOL* Val) = 0;
  virtual HRESULT TakePage(BSTR FileName, int32_t PageNumber, BSTR Text, VARIANT_BOOL* Val) = 0;

 protected:
  ~IHandoverComponent() = default;
};
