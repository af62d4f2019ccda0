// Type libraries: loading, registering and unregistering.
//
// A type library here is a small text file of ours (any extension, usually ".tlb"):
//
//   TVXTYPELIB 1
//   libid={00000000-0000-0000-0000-000000000000}
//   version=1.0
//   lcid=0
//   syskind=1
//   name=ExampleLib
//   doc=Example type library
//   helpfile=C:\Program Files\Example\example.chm
//
//   type=coclass,{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383},Example,2,Example Class
//   impl=IExample,1
//   impl=_IExampleEvents,3
//   type=interface,{...},IExample,4160,IExample Interface
//   type=dispinterface,{...},_IExampleEvents,4096,_IExampleEvents Interface
//
// The first line is fixed. Then one "key=value" per line, CR LF or LF; lines that are empty
// or start with ";" are skipped; unknown keys are ignored. libid (a GUID in braces) and
// version (major.minor, decimal, each 0..65535) are required. lcid (decimal or 0x hex,
// default 0), syskind (0 SYS_WIN16, 1 SYS_WIN32, 2 SYS_MAC, 3 SYS_WIN64; default 1), name,
// doc and helpfile are optional. Each "type" line (kind coclass, interface or dispinterface;
// GUID; name; type flags, decimal; doc text, the rest of the line) describes one type; the
// "impl" lines after a coclass name the types it implements, by name, with their
// implementation flags (1 default, 2 source). "type" and "impl" may repeat, every other key
// only once. Anything else (another first line, a malformed value, a
// repeated key, a file above 64 KB) makes the file unreadable.
//
// RegisterTypeLib writes HKEY_CLASSES_ROOT\TypeLib\{libid}\<major>.<minor> (hexadecimal
// numbers, as the system writes them) with the doc text (else the name) as default value,
// the subkeys "<lcid>\win32" (or "win64") holding the file's path, "FLAGS" holding "0" and
// "HELPDIR" holding the help folder.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/unknown.h"

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
enum TYPEKIND : int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
using HREFTYPE = DWORD;

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};
static_assert(sizeof(TLIBATTR) == 32 && offsetof(TLIBATTR, lcid) == 16 && offsetof(TLIBATTR, syskind) == 20 &&
                  offsetof(TLIBATTR, wMajorVerNum) == 24 && offsetof(TLIBATTR, wMinorVerNum) == 26 &&
                  offsetof(TLIBATTR, wLibFlags) == 28,
              "TLIBATTR keeps the 64-bit Windows layout");
using LPTLIBATTR = TLIBATTR*;

struct ITypeComp;
struct ITypeLib;
struct VARDESC;
enum INVOKEKIND : int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum FUNCKIND : int32_t { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4 };
enum CALLCONV : int32_t { CC_CDECL = 1, CC_STDCALL = 4 };
constexpr USHORT PARAMFLAG_NONE = 0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};
static_assert(sizeof(TYPEDESC) == 16 && offsetof(TYPEDESC, vt) == 8, "TYPEDESC keeps the 64-bit Windows layout");
struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};
static_assert(sizeof(IDLDESC) == 16 && offsetof(IDLDESC, wIDLFlags) == 8, "IDLDESC keeps the 64-bit Windows layout");
struct PARAMDESCEX;
struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};
static_assert(sizeof(PARAMDESC) == 16 && offsetof(PARAMDESC, wParamFlags) == 8, "PARAMDESC keeps the 64-bit Windows layout");
struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};
static_assert(sizeof(ELEMDESC) == 32 && offsetof(ELEMDESC, paramdesc) == 16, "ELEMDESC keeps the 64-bit Windows layout");
// One member function: its DISPID, kind, parameters (in order) and result type.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
static_assert(sizeof(FUNCDESC) == 88 && offsetof(FUNCDESC, lprgscode) == 8 && offsetof(FUNCDESC, lprgelemdescParam) == 16 &&
                  offsetof(FUNCDESC, funckind) == 24 && offsetof(FUNCDESC, invkind) == 28 &&
                  offsetof(FUNCDESC, callconv) == 32 && offsetof(FUNCDESC, cParams) == 36 &&
                  offsetof(FUNCDESC, cParamsOpt) == 38 && offsetof(FUNCDESC, oVft) == 40 &&
                  offsetof(FUNCDESC, cScodes) == 42 && offsetof(FUNCDESC, elemdescFunc) == 48 &&
                  offsetof(FUNCDESC, wFuncFlags) == 80,
              "FUNCDESC keeps the 64-bit Windows layout");
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};
static_assert(sizeof(TYPEATTR) == 96 && offsetof(TYPEATTR, lcid) == 16 && offsetof(TYPEATTR, memidConstructor) == 24 &&
                  offsetof(TYPEATTR, lpstrSchema) == 32 && offsetof(TYPEATTR, cbSizeInstance) == 40 &&
                  offsetof(TYPEATTR, typekind) == 44 && offsetof(TYPEATTR, cFuncs) == 48 &&
                  offsetof(TYPEATTR, cbSizeVft) == 54 && offsetof(TYPEATTR, wTypeFlags) == 58 &&
                  offsetof(TYPEATTR, wMinorVerNum) == 62 && offsetof(TYPEATTR, tdescAlias) == 64 &&
                  offsetof(TYPEATTR, idldescType) == 80,
              "TYPEATTR keeps the 64-bit Windows layout");

// The type information of a library's coclasses and interfaces: attributes, documentation
// and, for a coclass, the types it implements. The library's own entries describe no members
// (their function and variable indexes are TYPE_E_ELEMENTNOTFOUND); the type information a
// component's dual interface hands out through IDispatch::GetTypeInfo adds the interface's
// members (com/dispatch.h).
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* arg_err) = 0;
  // MEMBERID_NIL (-1): the type's own name and doc text.
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                   BSTR* help_file) = 0;
  virtual HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind, PVOID* address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, PVOID* object) = 0;
  virtual HRESULT GetMops(MEMBERID id, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};
constexpr MEMBERID MEMBERID_NIL = -1;
extern const IID IID_ITypeInfo;

// The library's attributes and documentation, and the type information of its types.
struct ITypeLib : IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  // Index -1: the library's name, doc text, help context 0 and help file.
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                   BSTR* help_file) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** info, MEMBERID* ids, USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};

extern const IID IID_ITypeLib;

constexpr HRESULT TYPE_E_CANTLOADLIBRARY = hr_of(0x80029C4A);

// The path is a Windows path (or a host path starting with "/"): a type library file, or a
// library that carries one as its resource TYPELIB 1.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir);
// TYPE_E_REGISTRYACCESS when that registration does not exist.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

namespace com {

struct TypeText {
  TYPEKIND kind = TKIND_INTERFACE;
  GUID guid{};
  std::string name, doc;
  uint16_t flags = 0;
  std::vector<std::pair<std::string, int32_t>> implemented;  // coclass: type name, IMPLTYPEFLAG_ flags
};

struct TypeLibText {
  GUID libid{};
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t lcid = 0;
  uint32_t syskind = SYS_WIN32;
  std::string name, doc, help_file;
  std::vector<TypeText> types;
};

// The reader of the file's bytes; nullopt when they are not a type library.
std::optional<TypeLibText> parse_type_library(std::string_view bytes);
// The file text of a type library (tests and tools make their files with it).
std::string format_type_library(const TypeLibText& lib);

}  // namespace com
