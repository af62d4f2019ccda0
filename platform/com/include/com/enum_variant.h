// IEnumVARIANT: the enumerator an automation collection hands out through its _NewEnum
// member (DISPID_NEWENUM), walked with Next until it gives S_FALSE.
#pragma once
#include "com/unknown.h"

constexpr DISPID DISPID_NEWENUM = -4;

extern "C++" {

struct IEnumVARIANT : IUnknown {
  // Up to `count` items into `items`; S_FALSE when fewer were left.
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

}  // extern "C++"

// {00020404-0000-0000-C000-000000000046}
inline const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
