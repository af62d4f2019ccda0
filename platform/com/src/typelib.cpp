/*
 * Loads type libraries from a plain text file or from a resource inside an ELF library, serves
 * them through ITypeLib and ITypeInfo, and writes or removes their registry entries. LoadTypeLib
 * hands the bytes to com::parse_type_library and wraps the parsed text in a TypeLib, which creates
 * a TypeInfo on each request. A TypeInfo holds only a counted pointer to its library and an index,
 * and reads everything from the library's text. Registration works through the ITypeLib interface
 * alone, and the exported functions are listed at the end as the built-in oleaut32.dll.
 */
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
#include "win32/resource.h"
#include <algorithm>

const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Treats the stored text as ANSI and goes by way of UTF-8 to UTF-16. The BSTR belongs to the
// caller, who frees it with SysFreeString.
BSTR Wide(const std::string& s) {
  const std::u16string w = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(s));
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

class TypeLib;

// One type of a library; it keeps its library alive.
class TypeInfo final : public com::RefCounted<TypeInfo, ITypeInfo> {
 public:
  TypeInfo(TypeLib* lib, size_t index);

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
      *object = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetTypeAttr(TYPEATTR** attr) override;
  HRESULT GetTypeComp(ITypeComp** comp) override {
    // Out pointers are cleared even on failure, so a caller that ignores the result does not read
    // an unset pointer. The two methods below do the same.
    if (comp) *comp = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetFuncDesc(UINT, FUNCDESC** desc) override {
    if (desc) *desc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetVarDesc(UINT, VARDESC** desc) override {
    if (desc) *desc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    // Members are not described, so the only name to be had is that of the type itself, asked for
    // with MEMBERID_NIL.
    if (id != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    // With max of 0 the call succeeds, writes no name and leaves the count at 0.
    if (max > 0) {
      names[0] = Wide(type().name);
      *count = 1;
    }
    return S_OK;
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override;
  HRESULT GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc_string, DWORD* help_context, BSTR* help_file) override {
    if (id != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    if (name) *name = Wide(type().name);
    // A type without a doc text gives a null BSTR rather than an allocated empty one.
    if (doc_string) *doc_string = type().doc.empty() ? nullptr : Wide(type().doc);
    if (help_context) *help_context = 0;
    if (help_file) *help_file = nullptr;
    return S_OK;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_BADMODULEKIND; }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return TYPE_E_BADMODULEKIND; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, PVOID* object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Only a coclass has a CLSID to create from; for other kinds the GUID names an interface.
    if (type().kind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
    return CoCreateInstance(type().guid, outer, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, iid, object);
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  // Nothing to free: GetFuncDesc and GetVarDesc never hand out a descriptor.
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  friend class com::RefCounted<TypeInfo, ITypeInfo>;
  ~TypeInfo();
  // The reference points into the library's own text and is valid as long as the library lives,
  // which lib_ ensures.
  const com::TypeText& type() const;
  // The implemented types of a coclass that the library describes, in order.
  std::vector<size_t> implemented() const;

  // Counted: taken in the constructor and released in the destructor, so a caller may release the
  // ITypeLib first and go on using the type.
  TypeLib* lib_;
  // Position in the library's types vector. It stays right because the text is not changed after
  // the library is built.
  size_t index_;
};

// Holds the parsed text and nothing else. The text is read-only once constructed, and type objects
// are made anew on every request, so two requests for one index give different pointers.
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

  UINT GetTypeInfoCount() override { return static_cast<UINT>(text_.types.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // On success the new object goes out without a further AddRef: the caller takes over its
    // initial reference. That object in turn holds a reference to this library.
    if (index >= text_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = new TypeInfo(this, index);
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= text_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = text_.types[index].kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // The parser does not refuse repeated GUIDs; when two types share one, the first in file order
    // is returned.
    for (size_t i = 0; i < text_.types.size(); ++i)
      if (text_.types[i].guid == guid) return GetTypeInfo(static_cast<UINT>(i), info);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    // Every call allocates a fresh structure, which the caller must give back through the same
    // interface.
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
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context, BSTR* help_file) override {
    // Index -1 asks about the library itself; other negative values are refused before the cast to
    // size_t could turn them into huge indexes.
    if (index != -1) {
      if (index < 0 || static_cast<size_t>(index) >= text_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
      const com::TypeText& t = text_.types[static_cast<size_t>(index)];
      if (name) *name = Wide(t.name);
      if (doc_string) *doc_string = t.doc.empty() ? nullptr : Wide(t.doc);
      if (help_context) *help_context = 0;
      if (help_file) *help_file = nullptr;
      return S_OK;
    }
    if (name) *name = Wide(text_.name);
    if (doc_string) *doc_string = text_.doc.empty() ? nullptr : Wide(text_.doc);
    if (help_context) *help_context = 0;
    if (help_file) *help_file = text_.help_file.empty() ? nullptr : Wide(text_.help_file);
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

  // Gives TypeInfo its view of the library; the reference must not outlive this object.
  const com::TypeLibText& text() const { return text_; }

 private:
  friend class com::RefCounted<TypeLib, ITypeLib>;  // only the last Release deletes it
  ~TypeLib() = default;
  com::TypeLibText text_;
};

// This reference is what keeps index_ and type() usable for the whole life of the object.
TypeInfo::TypeInfo(TypeLib* lib, size_t index) : lib_(lib), index_(index) { lib_->AddRef(); }
TypeInfo::~TypeInfo() { lib_->Release(); }
const com::TypeText& TypeInfo::type() const { return lib_->text().types[index_]; }

// Resolves each implemented name to the index of the first non-coclass type so named and drops
// names with no such type. If a coclass lists IA, IB and IC and the library lacks IB, the result
// has two entries, and position 1 is IC.
std::vector<size_t> TypeInfo::implemented() const {
  std::vector<size_t> out;
  const auto& types = lib_->text().types;
  for (const auto& [name, flags] : type().implemented)
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i].name == name && types[i].kind != TKIND_COCLASS) {
        out.push_back(i);
        break;
      }
  return out;
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr) {
  if (!attr) return E_INVALIDARG;
  auto* a = new TYPEATTR{};  // released by ReleaseTypeAttr
  const com::TypeText& t = type();
  a->guid = t.guid;
  // Locale and version are not kept per type; they come from the library.
  a->lcid = lib_->text().lcid;
  a->memidConstructor = a->memidDestructor = MEMBERID_NIL;
  a->typekind = t.kind;
  // For a coclass this counts only the implemented types that the library describes, so it matches
  // the index range of GetRefTypeOfImplType and GetImplTypeFlags.
  a->cImplTypes = static_cast<WORD>(t.kind == TKIND_COCLASS ? implemented().size() : (t.kind == TKIND_DISPATCH ? 1 : 0));
  a->cbSizeVft = static_cast<WORD>(t.kind == TKIND_COCLASS ? 0 : 7 * sizeof(void*));
  a->cbAlignment = sizeof(void*);
  a->wTypeFlags = t.flags;
  a->wMajorVerNum = lib_->text().major;
  a->wMinorVerNum = lib_->text().minor;
  a->tdescAlias.vt = VT_EMPTY;
  *attr = a;
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
  if (!ref) return E_INVALIDARG;
  if (type().kind != TKIND_COCLASS) return TYPE_E_ELEMENTNOTFOUND;
  const std::vector<size_t> types = implemented();
  if (index >= types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *ref = static_cast<HREFTYPE>(types[index]);  // a reference is the type's index in the library
  return S_OK;
}

// Must number the interfaces exactly as implemented() does, or the flags would belong to another
// interface than the one GetRefTypeOfImplType returns for the same index.
HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* flags) {
  if (!flags) return E_INVALIDARG;
  if (type().kind != TKIND_COCLASS) return TYPE_E_ELEMENTNOTFOUND;
  const auto& names = type().implemented;
  const auto& types = lib_->text().types;
  UINT seen = 0;
  for (const auto& [name, f] : names) {
    const bool described = std::any_of(types.begin(), types.end(), [&, &n = name](const com::TypeText& t) {
      return t.name == n && t.kind != TKIND_COCLASS;
    });
    // Undescribed names do not use up an index. With IA, IB, IC and no IB in the library, index 1
    // reaches IC.
    if (!described) continue;
    if (seen++ == index) {
      *flags = f;
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  // The range check comes before the reference is narrowed to GetTypeInfo's UINT index.
  if (ref >= lib_->text().types.size()) return TYPE_E_ELEMENTNOTFOUND;
  return lib_->GetTypeInfo(ref, info);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (!lib) return E_INVALIDARG;
  // The caller gets its own reference, separate from the one this object holds.
  lib_->AddRef();
  *lib = lib_;
  if (index) *index = static_cast<UINT>(index_);
  return S_OK;
}

// The reverse of Wide, with null read as empty text, so optional arguments can be passed straight
// in.
std::string Narrow(LPCOLESTR text) {
  return text ? machine::cp::Utf8ToAnsi(machine::cp::Utf16ToUtf8(text)) : std::string();
}

std::string Hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(v));
  return buffer;
}

// Version numbers are written in hexadecimal without padding: version 1.10 becomes "1.a".
// Registering and unregistering both build the key here, so they agree on the spelling.
std::string VersionKey(REFGUID libid, WORD major, WORD minor) {
  return "TypeLib\\" + com::guid_to_string(libid) + "\\" + Hex(major) + "." + Hex(minor);
}

// Any value other than SYS_WIN64 falls under "win32".
const char* PlatformKey(uint32_t syskind) { return syskind == SYS_WIN64 ? "win64" : "win32"; }

// Writes a key's default value, creating the key if needed. Passing a null value name selects the
// default value.
LSTATUS SetDefault(const std::string& key, const std::string& value) {
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
  RegCloseKey(h);
  return rc;
}

// Asking for the subkey at index 0 is enough to know whether there is one. A key that cannot be
// opened counts as having none.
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
  // A path that starts with '/' is already a host path; anything else is translated from its
  // Windows form first.
  if (path[0] != '/') {
    DWORD error = 0;
    host = win32::HostPathOf(path.c_str(), &error);
    // An empty result means the path could not be mapped; if no error code came with it,
    // file-not-found is reported so that the HRESULT is still a failure.
    if (host.empty()) return HRESULT_FROM_WIN32(error ? error : ERROR_FILE_NOT_FOUND);
  }
  std::ifstream in(host, std::ios::binary);
  if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::string bytes;
  char magic[4] = {};
  in.read(magic, sizeof magic);
  // The first four bytes decide the form: the ELF signature marks a shared library, anything else
  // is read as the text form.
  if (in.gcount() == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0) {
    // A library: its type library is its resource TYPELIB 1.
    in.close();
    auto resource = win32::ReadLibraryResource(host, "TYPELIB", MAKEINTRESOURCEA(1));
    if (!resource) return TYPE_E_CANTLOADLIBRARY;
    bytes.assign(resource->begin(), resource->end());
  } else {
    // Goes back over the four bytes read for the signature test.
    in.seekg(0);
    // Reads at most one byte more than the parser's limit of 64 KiB. A larger file thus arrives as
    // 65537 bytes and is refused there, instead of being cut off and accepted.
    bytes.resize(64 * 1024 + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
  }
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
  // The description is the library's doc text, or its name when the doc is null or empty.
  const std::string description = Narrow(doc && SysStringLen(doc) ? doc : name);
  SysFreeString(name);
  SysFreeString(doc);
  const std::string version = VersionKey(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum);
  const std::string platform = version + "\\" + Hex(attr->lcid) + "\\" + PlatformKey(attr->syskind);
  // The attributes are released only after both key names are built from them.
  lib->ReleaseTLibAttr(attr);
  LSTATUS rc = SetDefault(version, description);
  // Each step runs only if the one before succeeded, so rc holds the first failure.
  if (rc == ERROR_SUCCESS) rc = SetDefault(platform, Narrow(full_path));
  if (rc == ERROR_SUCCESS) rc = SetDefault(version + "\\FLAGS", "0");
  if (rc == ERROR_SUCCESS) rc = SetDefault(version + "\\HELPDIR", Narrow(help_dir));
  return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Works from the innermost key outwards, platform, locale, version, library, and removes an outer
// key only when nothing else needs it. Other platforms, locales or versions of the library
// therefore stay registered.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  const std::string version = VersionKey(libid, major, minor);
  const std::string locale = version + "\\" + Hex(lcid);
  const std::string platform = locale + "\\" + PlatformKey(syskind);
  // Without the exact platform entry nothing is deleted, not even an otherwise empty parent.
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
      // Registry key names ignore case, hence strcasecmp. With subkeys "409" and "FLAGS" the
      // version stays; with only "FLAGS" and "HELPDIR" it goes.
      if (strcasecmp(name, "FLAGS") != 0 && strcasecmp(name, "HELPDIR") != 0) locale_left = true;
    }
    // The handle is closed before the key it refers to may be deleted.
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
