// The outside hand-over component as Rastora binds to it: the core members,
// then its own members by slot. Only the slots Rastora calls are named.
#pragma once

#include "components/component_core.h"

struct IHandoverComponent : IComponentCore {
  virtual HRESULT slot_20(BSTR* Val) = 0;
  virtual HRESULT Initialize(VARIANT_BOOL* Val) = 0;
  virtual HRESULT Deinitialize(VARIANT_BOOL* Val) = 0;

 protected:
  ~IHandoverComponent() = default;
};
