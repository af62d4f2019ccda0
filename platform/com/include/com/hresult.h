// Status codes (HRESULT) of the COM layer and the macros that read them.
#pragma once
#include "win32/types.h"

using SCODE = int32_t;

// S_FALSE and other positive codes pass this test too, so a caller that must tell S_OK from
// S_FALSE has to compare the value itself.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Shifting a negative code copies its sign bit downwards, and the mask removes those copies:
// 0x80070005 shifts to 0xFFFF8007 and leaves 7, FACILITY_WIN32.
constexpr int32_t HRESULT_FACILITY(HRESULT hr) { return (hr >> 16) & 0x1FFF; }
constexpr int32_t HRESULT_CODE(HRESULT hr) { return hr & 0xFFFF; }
// The fields are joined without masking, so a code above 0xFFFF would spill into the facility
// bits. Severity 1, facility 7 and code 5 give 0x80070005.
constexpr HRESULT MAKE_HRESULT(uint32_t severity, uint32_t facility, uint32_t code) {
  return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
constexpr uint32_t FACILITY_NULL = 0;
constexpr uint32_t FACILITY_RPC = 1;
constexpr uint32_t FACILITY_DISPATCH = 2;
constexpr uint32_t FACILITY_STORAGE = 3;
// Codes of this facility mean something only together with the interface that returned them:
// 0x80040200 is SELFREG_E_TYPELIB here and CONNECT_E_NOCONNECTION in ole_control.h.
constexpr uint32_t FACILITY_ITF = 4;
constexpr uint32_t FACILITY_WIN32 = 7;
constexpr uint32_t FACILITY_WINDOWS = 8;
constexpr uint32_t FACILITY_CONTROL = 10;
// Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
// unchanged, so converting twice does no harm. Error 5 becomes 0x80070005, the value of
// E_ACCESSDENIED.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return static_cast<int32_t>(code) <= 0 ? static_cast<HRESULT>(code)
                                         : MAKE_HRESULT(1, FACILITY_WIN32, code & 0xFFFF);
}

// Keeps the bit pattern while making it signed: 0x80004005 turns into -2147467259, which is what
// lets FAILED see it as below zero.
constexpr HRESULT hr_of(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_PENDING = hr_of(0x8000000A);
constexpr HRESULT E_NOTIMPL = hr_of(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr_of(0x80004002);
constexpr HRESULT E_POINTER = hr_of(0x80004003);
constexpr HRESULT E_ABORT = hr_of(0x80004004);
constexpr HRESULT E_FAIL = hr_of(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr_of(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = hr_of(0x80070005);
constexpr HRESULT E_HANDLE = hr_of(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hr_of(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr_of(0x80070057);
constexpr HRESULT CO_E_NOTINITIALIZED = hr_of(0x800401F0);
constexpr HRESULT CO_E_DLLNOTFOUND = hr_of(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hr_of(0x800401F9);
constexpr HRESULT CO_E_CLASSSTRING = hr_of(0x800401F3);
constexpr HRESULT CO_E_IIDSTRING = hr_of(0x800401F4);
constexpr HRESULT CLASS_E_NOAGGREGATION = hr_of(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_of(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = hr_of(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hr_of(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = hr_of(0x80040152);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr_of(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = hr_of(0x80040155);
constexpr HRESULT SELFREG_E_TYPELIB = hr_of(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = hr_of(0x80040201);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hr_of(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr_of(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hr_of(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hr_of(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hr_of(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = hr_of(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = hr_of(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = hr_of(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = hr_of(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = hr_of(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = hr_of(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = hr_of(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hr_of(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hr_of(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hr_of(0x8002802B);
constexpr HRESULT TYPE_E_REGISTRYACCESS = hr_of(0x8002801C);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = hr_of(0x8002801D);
constexpr HRESULT TYPE_E_BADMODULEKIND = hr_of(0x800288BD);
constexpr HRESULT TYPE_E_WRONGTYPEKIND = hr_of(0x8002802A);

// Status of the GUID functions.
using RPC_STATUS = int32_t;
// These statuses are plain positive numbers, so SUCCEEDED would accept RPC_S_INVALID_STRING_UUID
// (1705); compare with RPC_S_OK instead.
constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;
constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;
