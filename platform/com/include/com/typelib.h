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
// The first line is fixed. Then one "key=value" per line, CR LF or LF; lines that are empty
// or start with ";" are skipped; unknown keys are ignored. libid (a GUID in braces) and
// version (major.minor, decimal, each 0..65535) are required. lcid (decimal or 0x hex,
// default 0), syskind (0 SYS_WIN16, 1 SYS_WIN32, 2 SYS_MAC, 3 SYS_WIN64; default 1), name,
// doc and helpfile are optional. Anything else (another first line, a malformed value, a
// repeated key, a file above 64 KB) makes the file unreadable.
//
// RegisterTypeLib writes HKEY_CLASSES_ROOT\TypeLib\{libid}\<major>.<minor> (hexadecimal
// numbers, as the system writes them) with the doc text (else the name) as default value,
// the subkeys "<lcid>\win32" (or "win64") holding the file's path, "FLAGS" holding "0" and
// "HELPDIR" holding the help folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "com/unknown.h"

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};
using LPTLIBATTR = TLIBATTR*;

struct ITypeComp;
enum TYPEKIND : int32_t;

// Only the library's attributes and documentation are served; the type information
// members answer E_NOTIMPL (TYPE_E_ELEMENTNOTFOUND for an index).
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

// The path is a Windows path (or a host path starting with "/").
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir);
// TYPE_E_REGISTRYACCESS when that registration does not exist.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

namespace com {

struct TypeLibText {
  GUID libid{};
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t lcid = 0;
  uint32_t syskind = SYS_WIN32;
  std::string name, doc, help_file;
};

// The reader of the file's bytes; nullopt when they are not a type library.
std::optional<TypeLibText> parse_type_library(std::string_view bytes);
// The file text of a type library (tests and tools make their files with it).
std::string format_type_library(const TypeLibText& lib);

}  // namespace com
