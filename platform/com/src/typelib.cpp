#include "com/typelib.h"

#include <atomic>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "com/ref_counted.h"
#include "com/runtime.h"
#include "machine/codepage.h"
#include "win32/files.h"
#include "win32/library.h"

const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

class TypeLib final : public com::RefCounted<TypeLib, ITypeLib> {
 public:
  explicit TypeLib(com::TypeLibText text) : text_(std::move(text)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
      *object = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  UINT GetTypeInfoCount() override { return 0; }
  HRESULT GetTypeInfo(UINT, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetTypeInfoType(UINT, TYPEKIND*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetTypeInfoOfGuid(REFGUID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    auto* a = new TLIBATTR{};  // released by ReleaseTLibAttr
    a->guid = text_.libid;
    a->lcid = text_.lcid;
    a->syskind = static_cast<SYSKIND>(text_.syskind);
    a->wMajorVerNum = text_.major;
    a->wMinorVerNum = text_.minor;
    *attr = a;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context, BSTR* help_file) override {
    if (index != -1) return TYPE_E_ELEMENTNOTFOUND;
    auto wide = [](const std::string& s) {
      const std::u16string w = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(s));
      return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    };
    if (name) *name = wide(text_.name);
    if (doc_string) *doc_string = text_.doc.empty() ? nullptr : wide(text_.doc);
    if (help_context) *help_context = 0;
    if (help_file) *help_file = text_.help_file.empty() ? nullptr : wide(text_.help_file);
    return S_OK;
  }
  HRESULT IsName(LPOLESTR, ULONG, BOOL* found) override {
    if (found) *found = FALSE;
    return S_OK;
  }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override {
    if (found) *found = 0;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

  const com::TypeLibText& text() const { return text_; }

 private:
  friend class com::RefCounted<TypeLib, ITypeLib>;  // only the last Release deletes it
  ~TypeLib() = default;
  com::TypeLibText text_;
};

std::string Narrow(LPCOLESTR text) {
  return text ? machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(text)) : std::string();
}

std::string Hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(v));
  return buffer;
}

std::string VersionKey(REFGUID libid, WORD major, WORD minor) {
  return "TypeLib\\" + com::guid_to_string(libid) + "\\" + Hex(major) + "." + Hex(minor);
}

const char* PlatformKey(uint32_t syskind) { return syskind == SYS_WIN64 ? "win64" : "win32"; }

LSTATUS SetDefault(const std::string& key, const std::string& value) {
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
  RegCloseKey(h);
  return rc;
}

bool HasSubKeys(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  char name[256];
  DWORD len = sizeof name;
  const bool any = RegEnumKeyExA(h, 0, name, &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(h);
  return any;
}

bool KeyExists(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
  if (!lib) return E_POINTER;
  *lib = nullptr;
  const std::string path = Narrow(file);
  if (path.empty()) return E_INVALIDARG;
  std::string host = path;
  if (path[0] != '/') {
    DWORD error = 0;
    host = win32::HostPathOf(path.c_str(), &error);
    if (host.empty()) return HRESULT_FROM_WIN32(error ? error : ERROR_FILE_NOT_FOUND);
  }
  std::ifstream in(host, std::ios::binary);
  if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::string bytes;
  bytes.resize(64 * 1024 + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  auto text = com::parse_type_library(bytes);
  if (!text) return TYPE_E_CANTLOADLIBRARY;
  *lib = new TypeLib(std::move(*text));
  return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir) {
  if (!lib || !full_path) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  BSTR name = nullptr, doc = nullptr;
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  const std::string description = Narrow(doc && SysStringLen(doc) ? doc : name);
  SysFreeString(name);
  SysFreeString(doc);
  const std::string version = VersionKey(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum);
  const std::string platform = version + "\\" + Hex(attr->lcid) + "\\" + PlatformKey(attr->syskind);
  lib->ReleaseTLibAttr(attr);
  LSTATUS rc = SetDefault(version, description);
  if (rc == ERROR_SUCCESS) rc = SetDefault(platform, Narrow(full_path));
  if (rc == ERROR_SUCCESS) rc = SetDefault(version + "\\FLAGS", "0");
  if (rc == ERROR_SUCCESS) rc = SetDefault(version + "\\HELPDIR", Narrow(help_dir));
  return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  const std::string version = VersionKey(libid, major, minor);
  const std::string locale = version + "\\" + Hex(lcid);
  const std::string platform = locale + "\\" + PlatformKey(syskind);
  if (!KeyExists(platform)) return TYPE_E_REGISTRYACCESS;
  com::delete_key_tree(HKEY_CLASSES_ROOT, platform);
  if (!HasSubKeys(locale)) com::delete_key_tree(HKEY_CLASSES_ROOT, locale);
  // The version goes when no locale is left under it (only FLAGS and HELPDIR).
  HKEY h = nullptr;
  bool locale_left = false;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, version.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD len = sizeof name;
      if (RegEnumKeyExA(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (strcasecmp(name, "FLAGS") != 0 && strcasecmp(name, "HELPDIR") != 0) locale_left = true;
    }
    RegCloseKey(h);
  }
  if (!locale_left) com::delete_key_tree(HKEY_CLASSES_ROOT, version);
  const std::string lib_key = "TypeLib\\" + com::guid_to_string(libid);
  if (!HasSubKeys(lib_key)) com::delete_key_tree(HKEY_CLASSES_ROOT, lib_key);
  return S_OK;
}

namespace {
const win32::Builtins kOleAut32("oleaut32.dll", {{"LoadTypeLib", win32::Proc(&LoadTypeLib)},
                                                 {"RegisterTypeLib", win32::Proc(&RegisterTypeLib)},
                                                 {"UnRegisterTypeLib", win32::Proc(&UnRegisterTypeLib)}});
}  // namespace
