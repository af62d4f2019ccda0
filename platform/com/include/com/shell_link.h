// The shell's link object (CLSID_ShellLink with IShellLinkA and IPersistFile)
// and the binary shell-link file form it saves and loads.
//
// The class is served by the layer's built-in module "windows.storage.dll" and
// found by CoCreateInstance once HKCR\CLSID\{00021401-...}\InprocServer32 names
// that module (RegisterShellLinkClass writes it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/guid.h"
#include "com/unknown.h"
#include "win32/files.h"
#include "win32/shell.h"

constexpr DWORD SLGP_SHORTPATH = 0x1;
constexpr DWORD SLGP_UNCPRIORITY = 0x2;
constexpr DWORD SLGP_RAWPATH = 0x4;

extern "C++" {

struct IShellLinkA : IUnknown {
  virtual HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD flags) = 0;
  virtual HRESULT GetIDList(LPITEMIDLIST* list) = 0;
  virtual HRESULT SetIDList(LPCITEMIDLIST list) = 0;
  virtual HRESULT GetDescription(LPSTR name, int size) = 0;
  virtual HRESULT SetDescription(LPCSTR name) = 0;
  virtual HRESULT GetWorkingDirectory(LPSTR dir, int size) = 0;
  virtual HRESULT SetWorkingDirectory(LPCSTR dir) = 0;
  virtual HRESULT GetArguments(LPSTR args, int size) = 0;
  virtual HRESULT SetArguments(LPCSTR args) = 0;
  virtual HRESULT GetHotkey(WORD* hotkey) = 0;
  virtual HRESULT SetHotkey(WORD hotkey) = 0;
  virtual HRESULT GetShowCmd(int* show) = 0;
  virtual HRESULT SetShowCmd(int show) = 0;
  virtual HRESULT GetIconLocation(LPSTR path, int size, int* icon) = 0;
  virtual HRESULT SetIconLocation(LPCSTR path, int icon) = 0;
  virtual HRESULT SetRelativePath(LPCSTR path, DWORD reserved) = 0;
  virtual HRESULT Resolve(HWND window, DWORD flags) = 0;
  virtual HRESULT SetPath(LPCSTR file) = 0;

 protected:
  ~IShellLinkA() = default;
};

struct IPersistFile : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;  // of IPersist
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPCOLESTR file, DWORD mode) = 0;
  virtual HRESULT Save(LPCOLESTR file, BOOL remember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR file) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* file) = 0;

 protected:
  ~IPersistFile() = default;
};

}  // extern "C++"

extern const CLSID CLSID_ShellLink;   // {00021401-0000-0000-C000-000000000046}
extern const IID IID_IShellLinkA;     // {000214EE-0000-0000-C000-000000000046}
extern const IID IID_IPersistFile;    // {0000010B-0000-0000-C000-000000000046}

namespace com::shell_link {

// One entry of a link's property map, keyed by format id and property id.
struct LinkProperty {
  GUID format{};
  uint32_t id = 0;
  uint16_t type = 0;          // the stored value type (VT_LPWSTR, VT_UI4 ...)
  std::string text;           // VT_LPWSTR: the text, held as the other texts
  std::vector<uint8_t> raw;   // any other type: the value bytes after the type header, as stored
  bool operator==(const LinkProperty&) const = default;
};

// What a link file holds. Texts are UTF-8.
struct LinkData {
  std::string target;         // the local base path of the link information
  std::string description;
  std::string relative_path;
  std::string working_dir;
  std::string arguments;
  std::string icon_location;
  int32_t icon_index = 0;
  uint32_t show_command = 1;  // SW_SHOWNORMAL
  uint16_t hotkey = 0;
  uint32_t file_attributes = 0;
  uint64_t creation_time = 0, access_time = 0, write_time = 0;
  uint32_t file_size = 0;
  // The property store block: one entry per key, in the order first set or read.
  std::vector<LinkProperty> properties;
  bool operator==(const LinkData&) const = default;
};

// The file form: header, link information with the target path (when there is
// one), string data in UTF-16, the property store block (when there are
// properties) and the terminal block.
std::vector<uint8_t> Serialize(const LinkData& link);
// False for anything that is not a well-formed link file; never reads outside `data`.
bool Parse(const uint8_t* data, size_t size, LinkData* link);

// The entry of that key, or null.
const LinkProperty* FindProperty(const LinkData& link, const GUID& format, uint32_t id);

// Writes HKCR\CLSID\{00021401-0000-0000-C000-000000000046}\InprocServer32 =
// "windows.storage.dll" (apartment threading) in the machine registry.
HRESULT RegisterShellLinkClass();

}  // namespace com::shell_link
