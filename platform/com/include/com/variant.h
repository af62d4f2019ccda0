// VARIANT, its type tags and conversions, and SAFEARRAY.
#pragma once
#include <cstddef>

#include "com/bstr.h"
#include "com/hresult.h"

struct IUnknown;
struct IDispatch;
struct IRecordInfo;
struct SAFEARRAY;

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;
using FLOAT = float;
using DOUBLE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,     // type descriptions only
  VT_LPSTR = 30,   // property values only
  VT_LPWSTR = 31,  // property values only
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// The layout is that of 64-bit Windows, which clients written against the documented
// structure rely on: 24 bytes, the value at offset 8, and the widest member of the value
// the record pair (data pointer and record information) of VT_RECORD.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    PVOID byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    INT* pintVal;
    UINT* puintVal;
    struct {
      PVOID pvRecord;
      IRecordInfo* pRecInfo;
    };
  };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 24, "VARIANT keeps the 64-bit Windows size");
static_assert(offsetof(VARIANT, llVal) == 8 && offsetof(VARIANT, bstrVal) == 8, "the value follows the tag");
static_assert(offsetof(VARIANT, pvRecord) == 8 && offsetof(VARIANT, pRecInfo) == 16, "the record pair");

// True when `vt` is a type a VARIANT may carry: a base type of a VARIANT (VT_EMPTY to
// VT_UINT, VT_RECORD), with VT_ARRAY or VT_BYREF only over a base type that holds a value
// (not VT_EMPTY or VT_NULL), and no other flag. The functions below refuse any other type
// with DISP_E_BADVARTYPE before they read the value.
bool VariantTypeIsValid(VARTYPE vt);

void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, array, interface reference) and makes it empty.
HRESULT VariantClear(VARIANT* v);
// Deep copy (BSTRs and arrays copied, interfaces AddRef'ed) after clearing `dest`.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Copy that follows a VT_BYREF source to its value.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts `src` to type `vt` into `dest` (which may be `src`). Numbers round
// half to even into integer types; out-of-range values give DISP_E_OVERFLOW,
// unconvertible ones DISP_E_TYPEMISMATCH.
constexpr USHORT VARIANT_ALPHABOOL = 0x2;  // booleans become "True"/"False", not "-1"/"0"
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// SAFEARRAY: a counted array of fixed-size elements in one block.
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
static_assert(sizeof(SAFEARRAYBOUND) == 8 && offsetof(SAFEARRAYBOUND, lLbound) == 4, "SAFEARRAYBOUND layout");

constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
// Arrays whose memory (descriptor and data) the caller owns: on the stack, in static storage,
// embedded in a structure. Destroying one clears its elements and frees nothing.
constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;

// The 64-bit Windows layout: 32 bytes for one dimension, the data pointer at 16 and the
// bounds at 24. The element type is not a member: like the system, SafeArrayCreate keeps it
// in the four bytes in front of the structure (FADF_HAVEVARTYPE), where
// SafeArrayGetVartype reads it.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, the rightmost dimension first
};
static_assert(sizeof(SAFEARRAY) == 32, "SAFEARRAY keeps the 64-bit Windows size");
static_assert(offsetof(SAFEARRAY, fFeatures) == 2 && offsetof(SAFEARRAY, cbElements) == 4 &&
                  offsetof(SAFEARRAY, cLocks) == 8 && offsetof(SAFEARRAY, pvData) == 16 &&
                  offsetof(SAFEARRAY, rgsabound) == 24,
              "SAFEARRAY member offsets");

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Element at `indices` (one per dimension, the leftmost first); BSTRs and
// variants are copied in and out.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* out);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);

namespace com {
// The size of one element of an array of `vt`; 0 for a type no array holds.
ULONG ArrayElementSize(VARTYPE vt);
}  // namespace com
