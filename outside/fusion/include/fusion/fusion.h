// The framework's assembly cache library "Fusion.dll": its one entry point CreateAssemblyCache
// and the cache interface it hands out, with the install reference and the constants of
// their calls.
//
// The library of this machine installs into the machine's assembly cache (machine.db) and
// puts each assembly's file below the Windows folder in "assembly\GAC_MSIL\" name "\"
// version "__" token "\" name ".dll". An installed assembly is known by the name of its file
// (without ".dll"), the file version of its version record, the neutral culture and no public
// key token: the files carry no assembly manifest to read a stronger identity from.
#pragma once

#include <cstdint>

#include "com/guid.h"
#include "com/unknown.h"
#include "win32/types.h"

struct FUSION_INSTALL_REFERENCE {
  DWORD cbSize;
  DWORD dwFlags;
  GUID guidScheme;
  LPCWSTR szIdentifier;
  LPCWSTR szNonCannonicalData;
};
using LPCFUSION_INSTALL_REFERENCE = const FUSION_INSTALL_REFERENCE*;

// {2ec93463-b0c3-45e1-8364-327e96aea856}: the identifier is text only the installer reads.
constexpr GUID FUSION_REFCOUNT_OPAQUE_STRING_GUID = {
    0x2ec93463, 0xb0c3, 0x45e1, {0x83, 0x64, 0x32, 0x7e, 0x96, 0xae, 0xa8, 0x56}};
constexpr DWORD IASSEMBLYCACHE_INSTALL_FLAG_REFRESH = 1;
constexpr DWORD IASSEMBLYCACHE_INSTALL_FLAG_FORCE_REFRESH = 2;

constexpr ULONG IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED = 1;
constexpr ULONG IASSEMBLYCACHE_UNINSTALL_DISPOSITION_STILL_IN_USE = 2;
constexpr ULONG IASSEMBLYCACHE_UNINSTALL_DISPOSITION_ALREADY_UNINSTALLED = 3;
constexpr ULONG IASSEMBLYCACHE_UNINSTALL_DISPOSITION_DELETE_PENDING = 4;
constexpr ULONG IASSEMBLYCACHE_UNINSTALL_DISPOSITION_HAS_INSTALL_REFERENCES = 5;
constexpr ULONG IASSEMBLYCACHE_UNINSTALL_DISPOSITION_REFERENCE_NOT_FOUND = 6;

// A file that is no assembly (no version record to read its identity from).
constexpr HRESULT COR_E_ASSEMBLYEXPECTED = static_cast<HRESULT>(0x80131018u);
// A display name that does not parse.
constexpr HRESULT FUSION_E_INVALID_NAME = static_cast<HRESULT>(0x80131047u);

struct ASSEMBLY_INFO {
  ULONG cbAssemblyInfo;
  DWORD dwAssemblyFlags;
  uint64_t uliAssemblySizeInKB;
  LPWSTR pszCurrentAssemblyPathBuf;
  ULONG cchBuf;
};

// Flags of UninstallAssembly and QueryAssemblyInfo are 0. A display name is the name, then
// comma-separated attributes Version, Culture and PublicKeyToken written attribute=value
// (blanks around the parts are allowed; an attribute left out matches any value).
struct IAssemblyCache : IUnknown {
  virtual HRESULT UninstallAssembly(DWORD flags, LPCWSTR assembly_name, LPCFUSION_INSTALL_REFERENCE reference,
                                    ULONG* disposition) = 0;
  virtual HRESULT QueryAssemblyInfo(DWORD flags, LPCWSTR assembly_name, ASSEMBLY_INFO* info) = 0;
  virtual HRESULT CreateAssemblyCacheItem(DWORD flags, void* reserved, void** item, LPCWSTR assembly_name) = 0;
  virtual HRESULT CreateAssemblyScavenger(IUnknown** scavenger) = 0;
  virtual HRESULT InstallAssembly(DWORD flags, LPCWSTR manifest_file_path, LPCFUSION_INSTALL_REFERENCE reference) = 0;

 protected:
  ~IAssemblyCache() = default;
};

// CreateAssemblyCache(out cache, reserved 0).
// {e707dcde-d1cd-11d2-bab9-00c04f8eceae}
constexpr IID IID_IAssemblyCache = {0xe707dcde, 0xd1cd, 0x11d2, {0xba, 0xb9, 0x00, 0xc0, 0x4f, 0x8e, 0xce, 0xae}};

using PFN_CreateAssemblyCache = HRESULT (*)(IAssemblyCache** cache, DWORD reserved);
