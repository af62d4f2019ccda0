// A client of the four components written from the documented 64-bit COM and OLE Automation
// ABI alone: it includes nothing of this project, declares the interfaces, structures and
// functions it uses itself, loads each component library, takes its class object through
// DllGetClassObject and drives the object through IDispatch (GetIDsOfNames, then Invoke),
// with arrays passed by value and by reference.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tvxtest/files.h"

// The sanitized build counts the heap itself; its processes cannot be bounded in address space.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ABI_CLIENT_SANITIZED 1
#include <sanitizer/allocator_interface.h>
#endif
#endif
#ifndef ABI_CLIENT_SANITIZED
#define ABI_CLIENT_SANITIZED 0
#endif

namespace documented {

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DISPID = int32_t;
using MEMBERID = int32_t;
using VARTYPE = uint16_t;
using BSTR = char16_t*;
using LCID = uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct GUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
using REFIID = const GUID&;

constexpr GUID IID_IClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID IID_IViewObject = {0x0000010D, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum : VARTYPE {
  VT_EMPTY = 0, VT_I4 = 3, VT_R4 = 4, VT_BSTR = 8, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12,
  VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;
  uint16_t r1, r2, r3;
  union {
    int64_t llVal;
    int32_t lVal;
    float fltVal;
    int16_t boolVal;
    HRESULT scode;
    BSTR bstrVal;
    struct SAFEARRAY* parray;
    struct SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* pointers[2];
  };
};
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};
struct TYPEDESC {
  void* lptdesc;
  VARTYPE vt;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  void* pparamdescex;
  uint16_t wParamFlags;
};
struct FUNCDESC {
  MEMBERID memid;
  void* lprgscode;
  ELEMDESC* lprgelemdescParam;
  int32_t funckind, invkind, callconv;
  int16_t cParams, cParamsOpt, oVft, cScodes;
  ELEMDESC elemdescFunc;
  uint16_t wFuncFlags;
};
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  uint32_t dwReserved;
  MEMBERID memidConstructor, memidDestructor;
  char16_t* lpstrSchema;
  ULONG cbSizeInstance;
  int32_t typekind;
  uint16_t cFuncs, cVars, cImplTypes, cbSizeVft, cbAlignment, wTypeFlags, wMajorVerNum, wMinorVerNum;
  TYPEDESC tdescAlias;
  void* idldesc[2];
};

// The documented sizes and offsets.
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, lVal) == 8);
static_assert(sizeof(SAFEARRAY) == 32 && offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);
static_assert(sizeof(DISPPARAMS) == 24 && offsetof(DISPPARAMS, cArgs) == 16);
static_assert(sizeof(ELEMDESC) == 32 && offsetof(ELEMDESC, wParamFlags) == 24);
static_assert(sizeof(FUNCDESC) == 88 && offsetof(FUNCDESC, cParams) == 36 && offsetof(FUNCDESC, elemdescFunc) == 48);
static_assert(sizeof(TYPEATTR) == 96 && offsetof(TYPEATTR, typekind) == 44 && offsetof(TYPEATTR, cFuncs) == 48);

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID, void**) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown*, REFIID, void**) = 0;
  virtual HRESULT LockServer(int) = 0;
};
struct ITypeLib;
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR**) = 0;
  virtual HRESULT GetTypeComp(void**) = 0;
  virtual HRESULT GetFuncDesc(uint32_t, FUNCDESC**) = 0;
  virtual HRESULT GetVarDesc(uint32_t, void**) = 0;
  virtual HRESULT GetNames(MEMBERID, BSTR*, uint32_t, uint32_t*) = 0;
  virtual HRESULT GetRefTypeOfImplType(uint32_t, uint32_t*) = 0;
  virtual HRESULT GetImplTypeFlags(uint32_t, int*) = 0;
  virtual HRESULT GetIDsOfNames(char16_t**, uint32_t, MEMBERID*) = 0;
  virtual HRESULT Invoke(void*, MEMBERID, uint16_t, DISPPARAMS*, VARIANT*, void*, uint32_t*) = 0;
  virtual HRESULT GetDocumentation(MEMBERID, BSTR*, BSTR*, uint32_t*, BSTR*) = 0;
  virtual HRESULT GetDllEntry(MEMBERID, int32_t, BSTR*, BSTR*, uint16_t*) = 0;
  virtual HRESULT GetRefTypeInfo(uint32_t, ITypeInfo**) = 0;
  virtual HRESULT AddressOfMember(MEMBERID, int32_t, void**) = 0;
  virtual HRESULT CreateInstance(IUnknown*, REFIID, void**) = 0;
  virtual HRESULT GetMops(MEMBERID, BSTR*) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib**, uint32_t*) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR*) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC*) = 0;
  virtual void ReleaseVarDesc(void*) = 0;
};
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(uint32_t*) = 0;
  virtual HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) = 0;
  virtual HRESULT GetIDsOfNames(REFIID, char16_t**, uint32_t, LCID, DISPID*) = 0;
  virtual HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, void*, uint32_t*) = 0;
};

struct RECTL {
  LONG left, top, right, bottom;
};
using HDC = struct HDC__*;
struct IViewObject : IUnknown {
  virtual HRESULT Draw(uint32_t aspect, LONG index, void* aspect_data, void* target_device, HDC target_dc, HDC draw,
                       const RECTL* bounds, const RECTL* wbounds, int (*proceed)(uintptr_t), uintptr_t context) = 0;
};
constexpr uint32_t DVASPECT_CONTENT = 1;

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr int32_t TKIND_DISPATCH = 4;
constexpr MEMBERID MEMBERID_NIL = -1;

// The OLE Automation and COM functions, bound by their exported names in the process.
struct Api {
  BSTR (*SysAllocString)(const char16_t*);
  void (*SysFreeString)(BSTR);
  SAFEARRAY* (*SafeArrayCreateVector)(VARTYPE, LONG, ULONG);
  HRESULT (*SafeArrayDestroy)(SAFEARRAY*);
  HRESULT (*VariantClear)(VARIANT*);
  HRESULT (*CoInitialize)(void*);
  void (*CoUninitialize)();
  HDC (*CreateCompatibleDC)(HDC);
  int (*DeleteDC)(HDC);
  // The machine's registry, where Ocrane finds its engine and its installed languages.
  LONG (*RegCreateKeyExA)(struct HKEY__*, const char*, uint32_t, char*, uint32_t, uint32_t, const void*,
                          struct HKEY__**, uint32_t*);
  LONG (*RegSetValueExA)(struct HKEY__*, const char*, uint32_t, uint32_t, const uint8_t*, uint32_t);
  LONG (*RegCloseKey)(struct HKEY__*);
};

template <class F>
void bind(F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  ASSERT_NE(slot, nullptr) << name;
}

}  // namespace documented

namespace {

using namespace documented;

struct Component {
  const char* name;
  const char* library;
  GUID clsid;
  const char* interface_name;
};

std::vector<Component> components() {
  std::vector<Component> out;
#if defined(RASTORA_LIBRARY) && defined(PROBIX_LIBRARY) && defined(PAGRIN_LIBRARY) && defined(OCRANE_LIBRARY)
  out.push_back({"Rastora", RASTORA_LIBRARY, {0xA1F9A19F, 0x7FAE, 0x4BB5, {0x9A, 0x40, 0x24, 0xA7, 0x04, 0x7C, 0x73, 0x83}},
                 "IRastora"});
  out.push_back({"Probix", PROBIX_LIBRARY, {0x8CACC19B, 0x0490, 0x47E0, {0x9D, 0xDB, 0x9A, 0x35, 0xDD, 0xB1, 0x2C, 0xC6}},
                 "IProbix"});
  out.push_back({"Pagrin", PAGRIN_LIBRARY, {0x1D7DF2F5, 0x5DD9, 0x41A9, {0x86, 0x95, 0x88, 0xEF, 0xF1, 0x1E, 0xAD, 0x3B}},
                 "IPagrin"});
  out.push_back({"Ocrane", OCRANE_LIBRARY, {0x1EDB80D3, 0x27E9, 0x4FE6, {0x94, 0xBC, 0xB5, 0x53, 0x05, 0x5B, 0x3C, 0x8F}},
                 "IOcrane"});
#endif
  return out;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

// One process-wide set-up: a fresh machine, the libraries loaded and registered, COM
// initialized.
class DocumentedClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/abi-client-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
    setenv("TARVEX_MACHINE", (root_ + "/machine").c_str(), 1);
    for (const Component& c : components()) {
      void* library = dlopen(c.library, RTLD_NOW | RTLD_GLOBAL);
      ASSERT_NE(library, nullptr) << dlerror();
      auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
      ASSERT_NE(reg, nullptr);
      ASSERT_EQ(reg(), S_OK) << c.name;
      libraries_.push_back(library);
    }
    bind(api_.SysAllocString, "_Z14SysAllocStringPKDs");
    bind(api_.SysFreeString, "_Z13SysFreeStringPDs");
    bind(api_.SafeArrayCreateVector, "_Z21SafeArrayCreateVectortij");
    bind(api_.SafeArrayDestroy, "_Z16SafeArrayDestroyP9SAFEARRAY");
    bind(api_.VariantClear, "_Z12VariantClearP7VARIANT");
    bind(api_.CoInitialize, "_Z12CoInitializePv");
    bind(api_.CoUninitialize, "_Z14CoUninitializev");
    bind(api_.CreateCompatibleDC, "_Z18CreateCompatibleDCP5HDC__");
    bind(api_.DeleteDC, "_Z8DeleteDCP5HDC__");
    bind(api_.RegCreateKeyExA, "_Z15RegCreateKeyExAP6HKEY__PKcjPcjjPK19SECURITY_ATTRIBUTESPS0_Pj");
    bind(api_.RegSetValueExA, "_Z14RegSetValueExAP6HKEY__PKcjjPKhj");
    bind(api_.RegCloseKey, "_Z11RegCloseKeyP6HKEY__");
    ASSERT_GE(api_.CoInitialize(nullptr), 0);
  }
  static void TearDownTestSuite() {
    if (api_.CoUninitialize) api_.CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A new object of the component, as its IDispatch.
  IDispatch* create(const Component& c) {
    size_t i = 0;
    while (i < components().size() && std::string(components()[i].name) != c.name) ++i;
    auto get = reinterpret_cast<HRESULT (*)(const GUID&, const GUID&, void**)>(
        dlsym(libraries_.at(i), "DllGetClassObject"));
    EXPECT_NE(get, nullptr);
    if (!get) return nullptr;
    IClassFactory* factory = nullptr;
    EXPECT_EQ(get(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    if (!factory) return nullptr;
    IDispatch* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    return object;
  }

  // GetIDsOfNames, then Invoke with the arguments given first to last; the Val in `result`.
  HRESULT call(IDispatch* d, const char* name, std::vector<VARIANT> args, VARIANT* result, uint32_t* arg_err = nullptr) {
    std::u16string n = wide(name);
    char16_t* names[1] = {n.data()};
    DISPID id = -1;
    const HRESULT hr = d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    if (hr != S_OK) return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
    std::memset(result, 0, sizeof *result);
    return d->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, arg_err);
  }
  // The call's VARIANT_BOOL Val, false when the call itself failed.
  bool ok(IDispatch* d, const char* name, std::vector<VARIANT> args) {
    VARIANT result;
    const HRESULT hr = call(d, name, std::move(args), &result);
    return hr == S_OK && result.vt == VT_BOOL && result.boolVal != 0;
  }

  VARIANT text(const std::string& s) {
    VARIANT v{};
    v.vt = VT_BSTR;
    const std::u16string w = wide(s);
    v.bstrVal = api_.SysAllocString(w.c_str());
    owned_.push_back(v.bstrVal);
    return v;
  }
  static VARIANT i4(int32_t value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
  }
  static VARIANT r4(float value) {
    VARIANT v{};
    v.vt = VT_R4;
    v.fltVal = value;
    return v;
  }
  static VARIANT boolean(bool value) {
    VARIANT v{};
    v.vt = VT_BOOL;
    v.boolVal = value ? -1 : 0;
    return v;
  }
  static VARIANT ref(VARIANT* target) {
    VARIANT v{};
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = target;
    return v;
  }
  // Ocrane set up for recognition as a client does it: the engine's folder and the English
  // language in the machine's registry, then a page of two lines (rendered by ImageMagick)
  // opened and recognized. The caller releases the object.
  void start_recognition(IDispatch*& ocrane) {
    setenv("OMP_THREAD_LIMIT", "1", 0);  // the engine's worker threads only slow a small page
    const std::string engine = std::filesystem::path(components().at(3).library).parent_path().string();
    set_machine_value("SOFTWARE\\Quintrel\\ZIVE\\9.0", "Path", engine);
    set_machine_value("SOFTWARE\\Quintrel\\ZIVE\\9.0", "English", "1");
    const std::string page = root_ + "/lines.tif";
    const std::string command = "convert -density 300 -units PixelsPerInch -font DejaVu-Sans -pointsize 14 "
                                "label:'The quick brown fox\\njumps over the lazy dog' -bordercolor white "
                                "-border 60 -monochrome -compress Group4 '" + page + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ocrane = create(components().at(3));
    ASSERT_NE(ocrane, nullptr);
    ASSERT_TRUE(ok(ocrane, "InitializeComponent", {}));
    ASSERT_TRUE(ok(ocrane, "OpenImageFromFile", {text(page), i4(1)}));
    ASSERT_TRUE(ok(ocrane, "PerformImageOCR", {}));
  }
  // The recognized text, read into a fresh variable.
  std::string recognized(IDispatch* ocrane) {
    VARIANT v{};
    EXPECT_TRUE(ok(ocrane, "GetOCRResults", {ref(&v)}));
    const std::string out = v.vt == VT_BSTR ? narrow(v.bstrVal) : "";
    api_.VariantClear(&v);
    return out;
  }
  // Sets a property: its value as the one argument, named DISPID_PROPERTYPUT.
  HRESULT put(IDispatch* d, const char* name, VARIANT value) {
    std::u16string n = wide(name);
    char16_t* names[1] = {n.data()};
    DISPID id = -1;
    const HRESULT hr = d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    if (hr != S_OK) return hr;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  // The value of HKEY_LOCAL_MACHINE\`key`\`name`, a text.
  static void set_machine_value(const char* key, const char* name, const std::string& value) {
    auto* const local_machine = reinterpret_cast<struct HKEY__*>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002u)));
    struct HKEY__* handle = nullptr;
    ASSERT_EQ(api_.RegCreateKeyExA(local_machine, key, 0, nullptr, 0, 0xF003F /* KEY_ALL_ACCESS */, nullptr, &handle,
                                   nullptr),
              0);
    EXPECT_EQ(api_.RegSetValueExA(handle, name, 0, 1 /* REG_SZ */, reinterpret_cast<const uint8_t*>(value.c_str()),
                                  static_cast<uint32_t>(value.size() + 1)),
              0);
    api_.RegCloseKey(handle);
  }
  // The bytes of the heap in use now.
  static size_t heap_in_use() {
#if ABI_CLIENT_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
  }
  static VARIANT omitted() {
    VARIANT v{};
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
  }
  void TearDown() override {
    for (BSTR s : owned_) api_.SysFreeString(s);
    owned_.clear();
  }

  static inline std::string root_;
  static inline std::vector<void*> libraries_;
  static inline Api api_{};
  std::vector<BSTR> owned_;
};

TEST_F(DocumentedClient, ArraysKeepTheDocumentedLayout) {
  SAFEARRAY* a = api_.SafeArrayCreateVector(VT_VARIANT, 0, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->cDims, 1);
  EXPECT_EQ(a->cbElements, sizeof(VARIANT));
  EXPECT_EQ(a->rgsabound[0].cElements, 3u);
  EXPECT_EQ(a->rgsabound[0].lLbound, 0);
  // The element type stands in the four bytes before the structure.
  uint32_t vt = 0;
  std::memcpy(&vt, reinterpret_cast<char*>(a) - 4, sizeof vt);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(api_.SafeArrayDestroy(a), S_OK);
}

// Every dual interface hands out its type information, with its name from the component's
// type library and its members.
TEST_F(DocumentedClient, TypeInformationOfEveryComponent) {
  for (const Component& c : components()) {
    SCOPED_TRACE(c.name);
    IDispatch* d = create(c);
    ASSERT_NE(d, nullptr);
    uint32_t count = 0;
    ASSERT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* none = nullptr;
    EXPECT_EQ(d->GetTypeInfo(1, 0, &none), DISP_E_BADINDEX);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(d->GetTypeInfo(0, 0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    BSTR name = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(narrow(name), c.interface_name);
    api_.SysFreeString(name);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    ASSERT_GT(attr->cFuncs, 5);
    // Every member is described and can be bound by the name the description gives.
    for (uint32_t i = 0; i < attr->cFuncs; ++i) {
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
      BSTR names[1] = {};
      uint32_t got = 0;
      ASSERT_EQ(info->GetNames(f->memid, names, 1, &got), S_OK);
      ASSERT_EQ(got, 1u);
      char16_t* lookup[1] = {names[0]};
      DISPID id = -1;
      EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, lookup, 1, 0, &id), S_OK) << narrow(names[0]);
      EXPECT_EQ(id, f->memid) << narrow(names[0]);
      api_.SysFreeString(names[0]);
      info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    info->Release();
    d->Release();
  }
}

// Probix fills the caller's array with the page offsets in place, whether the array comes
// by value, by reference, or in a VARIANT passed by reference; the array stays the caller's.
// Two pages of 1 x 1 bilevel pixels: directories at 8 and 110, the pixel at 212.
std::string two_page_tiff(const std::string& folder) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint16_t v) { tiff += static_cast<char>(v & 0xFF); tiff += static_cast<char>(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(static_cast<uint16_t>(v)); u16(static_cast<uint16_t>(v >> 16)); };
  for (uint32_t next : {110u, 0u}) {
    u16(8);
    const uint16_t tags[8][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 1}, {259, 3, 1},
                                 {262, 3, 0}, {273, 4, 212}, {278, 3, 1}, {279, 4, 1}};
    for (const auto& t : tags) {
      u16(t[0]);
      u16(t[1]);
      u32(1);
      u32(t[2]);
    }
    u32(next);
  }
  tiff += '\0';
  const std::string file = folder + "/two.tif";
  std::ofstream(file, std::ios::binary) << tiff;
  return file;
}

TEST_F(DocumentedClient, ProbixFillsTheCallersArray) {
  const std::string file = two_page_tiff(root_);
  const Component probix = components().at(1);
  IDispatch* d = create(probix);
  ASSERT_NE(d, nullptr);
  VARIANT result;
  ASSERT_TRUE(ok(d, "InitializeComponent", {}));
  VARIANT pages{};
  ASSERT_TRUE(ok(d, "GetNumPages", {text(file), ref(&pages)}));
  ASSERT_EQ(pages.vt, VT_I4);
  ASSERT_EQ(pages.lVal, 2);
  // An omitted required argument is refused, not taken as a number.
  uint32_t arg_err = 99;
  EXPECT_EQ(call(d, "GetNumPages", {omitted(), ref(&pages)}, &result, &arg_err), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(arg_err, 1u);

  enum class Pass { by_value, array_by_reference, variant_by_reference };
  for (Pass pass : {Pass::by_value, Pass::array_by_reference, Pass::variant_by_reference}) {
    SCOPED_TRACE(static_cast<int>(pass));
    SAFEARRAY* array = api_.SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(array, nullptr);
    VARIANT holder{};
    holder.vt = VT_ARRAY | VT_VARIANT;
    holder.parray = array;
    VARIANT arg{};
    if (pass == Pass::by_value) {
      arg = holder;
    } else if (pass == Pass::array_by_reference) {
      arg.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
      arg.pparray = &holder.parray;
    } else {
      arg = ref(&holder);
    }
    ASSERT_TRUE(ok(d, "GetPageOffsets", {arg}));
    ASSERT_EQ(holder.parray, array);  // the very array the client holds
    EXPECT_EQ(array->cLocks, 0u);
    auto* elements = static_cast<VARIANT*>(array->pvData);
    EXPECT_EQ(elements[0].vt, VT_I4);
    EXPECT_EQ(elements[1].vt, VT_I4);
    EXPECT_EQ(elements[1].lVal, 110);  // the second page's directory
    // A wrong size is refused and the array is left to its owner, unchanged.
    SAFEARRAY* small = api_.SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT small_holder{};
    small_holder.vt = VT_ARRAY | VT_VARIANT;
    small_holder.parray = small;
    EXPECT_FALSE(ok(d, "GetPageOffsets", {pass == Pass::variant_by_reference ? ref(&small_holder) : small_holder}));
    EXPECT_EQ(small_holder.parray, small);
    EXPECT_EQ(static_cast<VARIANT*>(small->pvData)[0].vt, VT_EMPTY);
    EXPECT_EQ(api_.SafeArrayDestroy(small), S_OK);
    EXPECT_EQ(api_.SafeArrayDestroy(array), S_OK);
  }
  d->Release();
}

// A descriptor as a client may build one by hand: the 16 bytes before it (the element type
// in the last four), room for 64 bounds, and 16 KB of data.
struct HandMadeArray {
  uint32_t prefix[4] = {0, 0, 0, VT_I4};
  SAFEARRAY a{};
  SAFEARRAYBOUND more[63]{};
  unsigned char data[16384];
  HandMadeArray() {
    std::memset(data, 0x5A, sizeof data);
    a.cDims = 1;
    a.fFeatures = 0x0080;  // FADF_HAVEVARTYPE
    a.cbElements = 4;
    a.pvData = data;
    a.rgsabound[0] = {2, 0};
  }
};

// Arrays whose descriptors lie, given where a single value is wanted and where an array is
// filled, and VARIANTs that refer to themselves: each call fails with an error, nothing of
// the client's is written, and the client goes on.
TEST_F(DocumentedClient, HostileArraysAndReferencesFailTheCallOnly) {
  const std::string file = two_page_tiff(root_);
  IDispatch* d = create(components().at(1));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ok(d, "InitializeComponent", {}));
  VARIANT pages{};
  ASSERT_TRUE(ok(d, "GetNumPages", {text(file), ref(&pages)}));  // the offsets are kept

  const struct {
    const char* what;
    VARTYPE element;
    void (*spoil)(HandMadeArray&);
  } descriptors[] = {
      {"4096-byte numbers", VT_I4, [](HandMadeArray& h) { h.a.cbElements = 4096; }},
      {"65,535 dimensions", VT_I4, [](HandMadeArray& h) { h.a.cDims = 0xFFFF; }},
      {"no data", VT_I4, [](HandMadeArray& h) { h.a.pvData = nullptr; }},
      {"no stored type", VT_I4, [](HandMadeArray& h) { h.a.fFeatures = 0; h.prefix[3] = 0xDEAD; }},
      {"4-byte variants", VT_VARIANT, [](HandMadeArray& h) { h.a.fFeatures |= 0x0800; }},
      {"variants without data", VT_VARIANT,
       [](HandMadeArray& h) { h.a.fFeatures |= 0x0800; h.a.cbElements = 24; h.a.pvData = nullptr; }},
      {"4096-byte variants", VT_VARIANT, [](HandMadeArray& h) { h.a.fFeatures |= 0x0800; h.a.cbElements = 4096; }},
  };
  for (const auto& row : descriptors) {
    SCOPED_TRACE(row.what);
    auto* h = new HandMadeArray;
    h->prefix[3] = row.element;
    row.spoil(*h);
    const std::string before(reinterpret_cast<const char*>(h), sizeof *h);
    VARIANT arg{};
    arg.vt = static_cast<VARTYPE>(VT_ARRAY | row.element);
    arg.parray = &h->a;
    VARIANT result;
    // In place of the file name: refused before anything is copied.
    EXPECT_LT(call(d, "GetNumPages", {arg, ref(&pages)}, &result), 0);
    // As the array to fill: refused, the client's memory untouched.
    EXPECT_FALSE(ok(d, "GetPageOffsets", {arg}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), sizeof *h), before);
    delete h;
  }

  VARIANT self{};
  self.vt = VT_BYREF | VT_VARIANT;
  self.pvarVal = &self;
  VARIANT ring[2]{};
  ring[0] = ref(&ring[1]);
  ring[1] = ref(&ring[0]);
  for (VARIANT* v : {&self, &ring[0]}) {
    VARIANT result;
    EXPECT_LT(call(d, "GetNumPages", {*v, ref(&pages)}, &result), 0);
    EXPECT_LT(call(d, "GetPageOffsets", {*v}, &result), 0);
    EXPECT_LT(call(d, "GetNumPages", {text(file), *v}, &result), 0);
  }
  EXPECT_EQ(self.pvarVal, &self);
  EXPECT_EQ(ring[0].pvarVal, &ring[1]);

  // Arrays the component frees while it fills the client's array: one that holds itself, a
  // chain 200,000 deep, and ones whose memory the client owns (on the stack, static,
  // embedded), in the first element, passed by value, by reference and in a VARIANT by
  // reference. Each is freed once or, when the client owns it, only cleared; the call fills
  // the array and the client goes on.
  struct OwnedArray {
    uint32_t prefix[4] = {0, 0, 0, VT_VARIANT};
    SAFEARRAY a{};
    VARIANT items[2]{};
    void reset(uint16_t flag) {
      a = SAFEARRAY{};
      a.cDims = 1;
      a.fFeatures = static_cast<uint16_t>(0x0080 | 0x0800 | flag);  // FADF_HAVEVARTYPE | FADF_VARIANT
      a.cbElements = sizeof(VARIANT);
      a.pvData = items;
      a.rgsabound[0] = {2, 0};
      items[0] = VARIANT{};
      items[1] = VARIANT{};
    }
  };
  static OwnedArray static_array;
  auto holding = [](SAFEARRAY* a) {
    VARIANT v{};
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = a;
    return v;
  };
  const struct {
    const char* what;
    uint16_t owned;  // FADF_AUTO, FADF_STATIC, FADF_EMBEDDED; 0: made by SafeArrayCreateVector
    int depth;
    bool self;
  } held[] = {
      {"an array that holds itself", 0, 0, true},
      {"a chain 200,000 deep", 0, 200000, false},
      {"the client's, on the stack", 0x0001, 0, false},
      {"the client's, static, holding itself", 0x0002, 0, true},
      {"the client's, embedded", 0x0004, 0, false},
  };
  for (const auto& row : held)
    for (int pass = 0; pass < 3; ++pass) {
      if (row.depth > 1000 && pass > 0) continue;  // the long chain once, to keep the run short
      SCOPED_TRACE(std::string(row.what) + " pass " + std::to_string(pass));
      OwnedArray stack_array;
      OwnedArray* owned = row.owned == 0x0002 ? &static_array : row.owned ? &stack_array : nullptr;
      if (owned) owned->reset(row.owned);
      SAFEARRAY* inner = owned ? &owned->a : api_.SafeArrayCreateVector(VT_VARIANT, 0, 2);
      ASSERT_NE(inner, nullptr);
      auto* inner_items = static_cast<VARIANT*>(inner->pvData);
      if (row.self) inner_items[0] = holding(inner);
      VARIANT* at = &inner_items[1];
      for (int d = 0; d < row.depth; ++d) {
        SAFEARRAY* next = api_.SafeArrayCreateVector(VT_VARIANT, 0, 1);
        *at = holding(next);
        at = static_cast<VARIANT*>(next->pvData);
      }
      *at = text("deepest");
      owned_.pop_back();  // freed with the array that holds it
      SAFEARRAY* outer = api_.SafeArrayCreateVector(VT_VARIANT, 0, 2);
      static_cast<VARIANT*>(outer->pvData)[0] = holding(inner);
      VARIANT holder = holding(outer), arg{};
      if (pass == 0) {
        arg = holder;
      } else if (pass == 1) {
        arg.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
        arg.pparray = &holder.parray;
      } else {
        arg = ref(&holder);
      }
      EXPECT_TRUE(ok(d, "GetPageOffsets", {arg}));
      EXPECT_EQ(holder.parray, outer);
      EXPECT_EQ(static_cast<VARIANT*>(outer->pvData)[0].vt, VT_I4);
      if (owned) {
        EXPECT_EQ(owned->a.cDims, 1);
        EXPECT_EQ(owned->a.pvData, owned->items);
        EXPECT_EQ(owned->items[0].vt, VT_EMPTY);
        EXPECT_EQ(owned->items[1].vt, VT_EMPTY);
      }
      EXPECT_EQ(api_.SafeArrayDestroy(outer), S_OK);
    }

  // The client goes on.
  VARIANT again{};
  EXPECT_TRUE(ok(d, "GetNumPages", {text(file), ref(&again)}));
  EXPECT_EQ(again.lVal, 2);
  d->Release();
}

// Ocrane refuses its data members before it is set up, and the client's array, by value
// and by reference, stays the client's.
TEST_F(DocumentedClient, OcraneLeavesTheCallersArrayAlone) {
  IDispatch* d = create(components().at(3));
  ASSERT_NE(d, nullptr);
  SAFEARRAY* array = api_.SafeArrayCreateVector(VT_VARIANT, 0, 4);
  VARIANT holder{};
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = array;
  EXPECT_FALSE(ok(d, "GetCharacterPositionData", {holder}));
  EXPECT_FALSE(ok(d, "GetCharacterPositionData", {ref(&holder)}));
  EXPECT_EQ(holder.parray, array);
  EXPECT_EQ(array->cLocks, 0u);
  EXPECT_EQ(api_.SafeArrayDestroy(array), S_OK);
  d->Release();
}

// Pagrin: a bad argument fails that call and keeps the document; a document needs a page;
// a failed conversion leaves no file.
TEST_F(DocumentedClient, PagrinKeepsItsDocument) {
  IDispatch* d = create(components().at(2));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ok(d, "InitializeComponent", {}));
  const std::string pdf = root_ + "/kept.pdf";
  ASSERT_TRUE(ok(d, "StartPDFFile", {text(pdf), text(""), text(""), text(""), text("")}));
  EXPECT_FALSE(ok(d, "EndPDFFile", {}));  // no page yet
  ASSERT_TRUE(ok(d, "StartPage", {r4(2), r4(2)}));
  VARIANT id{};
  EXPECT_FALSE(ok(d, "AddBookmark", {text("b"), i4(9999), boolean(true), ref(&id)}));
  EXPECT_FALSE(ok(d, "AddText", {text("x"), r4(0.5f), r4(0.5f), i4(1), text("Helvetica"), r4(-12), boolean(false)}));
  EXPECT_TRUE(ok(d, "AddText", {text("x"), r4(0.5f), r4(0.5f), i4(1), text("Helvetica"), r4(12), boolean(false)}));
  EXPECT_TRUE(ok(d, "AddBookmark", {text("b"), i4(0), boolean(true), ref(&id)}));
  EXPECT_EQ(id.vt, VT_I4);
  ASSERT_TRUE(ok(d, "EndPage", {}));
  ASSERT_TRUE(ok(d, "EndPDFFile", {}));
  std::ifstream written(pdf, std::ios::binary);
  std::string head(5, '\0');
  written.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");

  const std::string list = root_ + "/empty.txt", out = root_ + "/empty.pdf";
  std::ofstream(list).close();
  EXPECT_FALSE(ok(d, "ConvertListFile", {text(list), text(out)}));
  EXPECT_FALSE(std::filesystem::exists(out));
  // One that fails over an existing file leaves it byte for byte.
  const std::string existing = root_ + "/existing.pdf", mine = "%PDF-1.4 made by someone else\n";
  std::ofstream(existing, std::ios::binary) << mine;
  EXPECT_FALSE(ok(d, "ConvertListFile", {text(list), text(existing)}));
  EXPECT_EQ(tvxtest::ReadBytes(existing), mine);
  d->Release();
}


// A container without a client site is legal: every component draws (in user mode,
// nothing) and succeeds, and the client goes on. (A site without ambient properties is
// the frame test's: a site object of this client's own types, called back by the
// sanitized components, would trip the sanitizer's check of the C++ type it is called as.)
TEST_F(DocumentedClient, DrawWithoutAClientSiteSucceeds) {
  HDC dc = api_.CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  for (const Component& c : components()) {
    SCOPED_TRACE(c.name);
    IDispatch* d = create(c);
    ASSERT_NE(d, nullptr);
    IViewObject* view = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)), S_OK);
    const RECTL bounds{0, 0, 40, 30};
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    view->Release();
    d->Release();
  }
  api_.DeleteDC(dc);
}

// Texts far longer than any message: the call fails with an error the client can read and
// the client's process goes on.
TEST_F(DocumentedClient, OverlongNamesFailTheCallOnly) {
  const std::string huge(20000, 'F');
  IDispatch* pagrin = create(components().at(2));
  ASSERT_NE(pagrin, nullptr);
  ASSERT_TRUE(ok(pagrin, "InitializeComponent", {}));
  VARIANT width{};
  EXPECT_FALSE(ok(pagrin, "CalcTextWidth", {text("x"), text(huge), r4(12), ref(&width)}));
  VARIANT number;
  ASSERT_EQ(call(pagrin, "GetLastErrorNumber", {}, &number), S_OK);
  EXPECT_NE(number.lVal, 0);
  const std::string pdf = root_ + "/long.pdf";
  ASSERT_TRUE(ok(pagrin, "StartPDFFile", {text(pdf), text(""), text(""), text(""), text("")}));
  ASSERT_TRUE(ok(pagrin, "StartPage", {r4(2), r4(2)}));
  EXPECT_FALSE(ok(pagrin, "AddText", {text("x"), r4(0.5f), r4(0.5f), i4(1), text(huge), r4(12), boolean(false)}));

  // A list file named by 20,000 characters, and one holding a line of 20,000 characters.
  const std::string long_line_list = root_ + "/long-line.txt";
  std::ofstream(long_line_list) << root_ << "/" << huge << ".tif\n";
  const std::string long_name = root_ + "/" + huge + ".txt";
  for (const std::string& list : {long_name, long_line_list}) {
    SCOPED_TRACE(list.size());
    EXPECT_FALSE(ok(pagrin, "ConvertListFile", {text(list), text(root_ + "/list.pdf")}));
  }
  pagrin->Release();

  IDispatch* ocrane = create(components().at(3));
  ASSERT_NE(ocrane, nullptr);
  if (ok(ocrane, "InitializeComponent", {})) {
    for (const std::string& list : {long_name, long_line_list}) {
      SCOPED_TRACE(list.size());
      EXPECT_FALSE(ok(ocrane, "ConvertListFile", {text(list), text(root_ + "/list.txt"), i4(1)}));
      EXPECT_FALSE(ok(ocrane, "ConvertListFileToPDF", {text(list), text(root_ + "/list2.pdf")}));
    }
  }
  ocrane->Release();
}

// Arguments whose VARTYPE is no type a VARIANT can hold are refused before their payload is
// read: arrays and references of an unknown base type, and the reserved flags.
TEST_F(DocumentedClient, UnknownArgumentTypesAreRefusedUnread) {
  IDispatch* d = create(components().at(1));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ok(d, "InitializeComponent", {}));
  for (VARTYPE vt : {VARTYPE{0x2077}, VARTYPE{0x6077}, VARTYPE{0x4077}, VARTYPE{0x200F}, VARTYPE{0x2000},
                     VARTYPE{0x2001}, VARTYPE{0x1003}, VARTYPE{0x8003}, VARTYPE{0x0077}}) {
    SCOPED_TRACE(vt);
    VARIANT bad{};
    bad.vt = vt;
    bad.pointers[0] = reinterpret_cast<void*>(uintptr_t{0x10});  // no readable memory
    VARIANT pages{};
    VARIANT result;
    uint32_t arg_err = 99;
    EXPECT_EQ(call(d, "GetNumPages", {bad, ref(&pages)}, &result, &arg_err), DISP_E_BADVARTYPE);
    EXPECT_EQ(arg_err, 1u);  // the first argument, the last in the array
  }
  d->Release();
}

// The reserved interface identifier, property puts and required in/out parameters as the
// OLE Automation rules have them.
TEST_F(DocumentedClient, DispatchFollowsTheAutomationRules) {
  for (const Component& c : components()) {
    SCOPED_TRACE(c.name);
    IDispatch* d = create(c);
    ASSERT_NE(d, nullptr);
    std::u16string level = wide("LoggingLevel");
    char16_t* names[1] = {level.data()};
    DISPID id = -1;
    EXPECT_EQ(d->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    VARIANT result{};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(d->Invoke(id, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    auto level_now = [&] {
      VARIANT v{};
      DISPPARAMS no_args{nullptr, nullptr, 0, 0};
      EXPECT_EQ(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &no_args, &v, nullptr, nullptr), S_OK);
      return v.lVal;
    };
    const int32_t before = level_now();
    // The value without the named argument DISPID_PROPERTYPUT is refused.
    VARIANT five = i4(before + 1);
    DISPPARAMS positional{&five, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &positional, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(level_now(), before);
    // A positional argument besides the named value is one too many.
    VARIANT both[2] = {i4(before + 2), i4(before + 1)};  // named first, then positional
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS mixed{both, &put_id, 2, 1};
    EXPECT_EQ(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &mixed, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(level_now(), before);
    // The named value is stored.
    DISPPARAMS named{both, &put_id, 1, 1};
    EXPECT_EQ(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &named, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(level_now(), before + 2);
    // A put of a member without one is no member.
    std::u16string error_number = wide("GetLastErrorNumber");
    char16_t* method[1] = {error_number.data()};
    DISPID method_id = -1;
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, method, 1, 0, &method_id), S_OK);
    EXPECT_EQ(d->Invoke(method_id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &named, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);

    // The type information's base interface is there to be read.
    ITypeInfo* info = nullptr;
    ASSERT_EQ(d->GetTypeInfo(0, 0, &info), S_OK);
    uint32_t href = 99;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &href), S_OK);
    ITypeInfo* base = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(href, &base), S_OK);
    ASSERT_NE(base, nullptr);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(same(attr->guid, IID_IDispatch));
    base->ReleaseTypeAttr(attr);
    BSTR name = nullptr;
    ASSERT_EQ(base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(narrow(name), "IDispatch");
    api_.SysFreeString(name);
    base->Release();
    info->Release();
    d->Release();
  }

  // A trailing in/out parameter is required, as the type information says.
  IDispatch* probix = create(components().at(1));
  ASSERT_NE(probix, nullptr);
  ASSERT_TRUE(ok(probix, "InitializeComponent", {}));
  VARIANT result;
  EXPECT_EQ(call(probix, "GetNumPages", {text(root_ + "/none.tif")}, &result), DISP_E_PARAMNOTOPTIONAL);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(probix->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  for (uint32_t i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f->cParamsOpt, 0);
    info->ReleaseFuncDesc(f);
  }
  info->ReleaseTypeAttr(attr);
  info->Release();
  probix->Release();
}

// A page of a kind the codec does not decode (16-bit grey with alpha) is refused with an
// error whose extra information says why.
TEST_F(DocumentedClient, RastoraSaysWhyAPageIsRefused) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint16_t v) { tiff += static_cast<char>(v & 0xFF); tiff += static_cast<char>(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(static_cast<uint16_t>(v)); u16(static_cast<uint16_t>(v >> 16)); };
  // 2 x 2 pixels of two 16-bit samples: 16 bytes of pixels after the directory and the
  // two BitsPerSample values.
  const uint16_t entries = 11;
  const uint32_t bits_at = 8 + 2 + 12 * entries + 4, pixels_at = bits_at + 4;
  u16(entries);
  const uint32_t tags[entries][4] = {{256, 3, 1, 2},  {257, 3, 1, 2},         {258, 3, 2, bits_at},
                                     {259, 3, 1, 1},  {262, 3, 1, 1},         {273, 4, 1, pixels_at},
                                     {277, 3, 1, 2},  {278, 3, 1, 2},         {279, 4, 1, 16},
                                     {284, 3, 1, 1},  {338, 3, 1, 2}};
  for (const auto& t : tags) {
    u16(static_cast<uint16_t>(t[0]));
    u16(static_cast<uint16_t>(t[1]));
    u32(t[2]);
    u32(t[3]);
  }
  u32(0);
  u16(16);
  u16(16);
  for (int i = 0; i < 8; ++i) u16(static_cast<uint16_t>(i * 8000));
  const std::string file = root_ + "/grey-alpha.tif";
  std::ofstream(file, std::ios::binary) << tiff;

  IDispatch* d = create(components().at(0));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ok(d, "InitializeComponent", {}));
  EXPECT_FALSE(ok(d, "OpenImageFromFile", {text(file), i4(1)}));
  for (const char* member : {"GetLastErrorShortDescription", "GetLastErrorExtraInfo"}) {
    SCOPED_TRACE(member);
    VARIANT description;
    ASSERT_EQ(call(d, member, {}, &description), S_OK);
    ASSERT_EQ(description.vt, VT_BSTR);
    EXPECT_FALSE(narrow(description.bstrVal).empty());
    api_.VariantClear(&description);
  }
  d->Release();
}

// Ocrane set up for recognition as a client does it: the engine's folder and the English
// language in the machine's registry, then a page of two lines (rendered by ImageMagick)
// opened and recognized. The object is released by the test.
// Every member that writes an out parameter frees what the caller's variable held before:
// 10,000 calls into one variable grow the heap no more than 10,000 calls whose variable the
// client clears in between. The variable comes as a VARIANT by reference, a text by
// reference, or an array by value (which only the array's elements may change).
TEST_F(DocumentedClient, OutputsFreeWhatTheCallersVariableHeld) {
  IDispatch* ocrane = nullptr;
  ASSERT_NO_FATAL_FAILURE(start_recognition(ocrane));
  EXPECT_EQ(recognized(ocrane), "The quick brown fox jumps over the lazy dog ");
  const std::string file = two_page_tiff(root_);
  IDispatch* probix = create(components().at(1));
  IDispatch* pagrin = create(components().at(2));
  ASSERT_TRUE(probix && pagrin);
  ASSERT_TRUE(ok(probix, "InitializeComponent", {}));
  ASSERT_TRUE(ok(pagrin, "InitializeComponent", {}));
  const VARIANT none = text("");
  ASSERT_TRUE(ok(pagrin, "StartPDFFile", {text(root_ + "/widths.pdf"), none, none, none, none}));
  ASSERT_TRUE(ok(pagrin, "StartPage", {r4(8.5f), r4(11)}));  // text is measured on a page
  const VARIANT name = text(file), words = text("Width"), font = text("Courier");
  // What a member is called with, around the variable `out`.
  enum Form { variant_ref, text_ref, array_value };
  const struct {
    const char* member;
    IDispatch* object;
    Form form;
    std::vector<VARIANT> before;  // the arguments before the out parameter
  } rows[] = {
      {"GetOCRResults", ocrane, variant_ref, {}},
      {"GetOCRResults", ocrane, text_ref, {}},
      {"GetOCRResults", ocrane, array_value, {}},
      {"GetCharacterPositionDataSize", ocrane, variant_ref, {}},
      {"GetConfidenceDataSize", ocrane, variant_ref, {}},
      {"GetNumPages", probix, variant_ref, {name}},
      {"DetermineFileFormat", probix, variant_ref, {name}},
      {"CalcTextWidth", pagrin, variant_ref, {words, font, r4(10)}},
  };
  constexpr int kCalls = 10000;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.member) + " form " + std::to_string(row.form));
    VARIANT out{};
    char16_t* out_text = nullptr;
    SAFEARRAY* array = row.form == array_value ? api_.SafeArrayCreateVector(VT_VARIANT, 0, 2) : nullptr;
    auto argument = [&] {
      VARIANT v{};
      if (row.form == variant_ref) {
        v = ref(&out);
      } else if (row.form == text_ref) {
        v.vt = VT_BYREF | VT_BSTR;
        v.pointers[0] = &out_text;
      } else {
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = array;
      }
      return v;
    };
    auto round = [&](bool clear_after) {
      std::vector<VARIANT> args = row.before;
      args.push_back(argument());
      VARIANT result;
      ASSERT_EQ(call(row.object, row.member, args, &result), S_OK);
      EXPECT_EQ(result.boolVal, -1);
      if (clear_after) {
        api_.VariantClear(&out);
        api_.SysFreeString(out_text);
        out_text = nullptr;
      }
    };
    const size_t start = heap_in_use();
    for (int i = 0; i < kCalls && !HasFatalFailure(); ++i) round(true);
    const size_t cleared = heap_in_use();
    // Into one variable, which holds a text of the client's to begin with.
    out.vt = VT_BSTR;
    out.bstrVal = api_.SysAllocString(u"what the variable held");
    out_text = api_.SysAllocString(u"what the variable held");
    for (int i = 0; i < kCalls && !HasFatalFailure(); ++i) round(false);
    const size_t kept = heap_in_use();
    const long long cleared_growth = static_cast<long long>(cleared) - static_cast<long long>(start);
    const long long kept_growth = static_cast<long long>(kept) - static_cast<long long>(cleared);
    EXPECT_LE(kept_growth, std::max(cleared_growth, 0LL) + 16 * 1024)
        << "cleared between calls: " << cleared_growth << " bytes; into one variable: " << kept_growth;
    if (row.form == array_value) {
      // The array stays the client's, whole.
      EXPECT_EQ(array->cDims, 1);
      EXPECT_EQ(array->rgsabound[0].cElements, 2u);
      EXPECT_EQ(api_.SafeArrayDestroy(array), S_OK);
    } else if (row.form == text_ref) {
      EXPECT_EQ(std::u16string(out_text), u"The quick brown fox jumps over the lazy dog ");
    }
    api_.VariantClear(&out);
    api_.SysFreeString(out_text);
  }
  EXPECT_TRUE(ok(pagrin, "EndPage", {}));
  EXPECT_TRUE(ok(pagrin, "EndPDFFile", {}));
  pagrin->Release();
  probix->Release();
  ocrane->Release();
}

// A LineSeparator of 20 million characters would give the page's text that many characters
// at each line's end: the recognition fails with an error that names it, in bounded memory
// (in the normal build under an address space of 2 GB more than the client has), and the
// client goes on to recognize the page with a separator of its own.
TEST_F(DocumentedClient, AHugeLineSeparatorFailsTheRecognitionOnly) {
  IDispatch* ocrane = nullptr;
  ASSERT_NO_FATAL_FAILURE(start_recognition(ocrane));
  std::u16string huge(20u * 1000 * 1000, u'-');
  VARIANT separator{};
  separator.vt = VT_BSTR;
  separator.bstrVal = api_.SysAllocString(huge.c_str());
  huge = std::u16string();
  ASSERT_NE(separator.bstrVal, nullptr);
  ASSERT_EQ(put(ocrane, "LineSeparator", separator), S_OK);
  api_.SysFreeString(separator.bstrVal);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  if (!ABI_CLIENT_SANITIZED) {
    size_t size_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) size_kb = std::stoull(line.substr(7));
    ASSERT_GT(size_kb, 0u);
    rlimit bounded = saved;
    bounded.rlim_cur = static_cast<rlim_t>(size_kb) * 1024 + (rlim_t{2} << 30);
    if (saved.rlim_max != RLIM_INFINITY && bounded.rlim_cur > saved.rlim_max) bounded.rlim_cur = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bounded), 0);
  }
  const size_t before = heap_in_use();
  VARIANT result;
  const HRESULT hr = call(ocrane, "PerformImageOCR", {}, &result);
  const size_t after = heap_in_use();
  setrlimit(RLIMIT_AS, &saved);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(result.boolVal, 0);
  EXPECT_LT(static_cast<long long>(after) - static_cast<long long>(before), 64ll << 20);
  VARIANT number, extra;
  ASSERT_EQ(call(ocrane, "GetLastErrorNumber", {}, &number), S_OK);
  EXPECT_EQ(number.lVal, 6202);
  ASSERT_EQ(call(ocrane, "GetLastErrorExtraInfo", {}, &extra), S_OK);
  ASSERT_EQ(extra.vt, VT_BSTR);
  EXPECT_NE(narrow(extra.bstrVal).find("LineSeparator (20000000 characters)"), std::string::npos)
      << narrow(extra.bstrVal);
  api_.VariantClear(&extra);
  VARIANT none{};
  EXPECT_FALSE(ok(ocrane, "GetOCRResults", {ref(&none)}));

  ASSERT_EQ(put(ocrane, "LineSeparator", text("|")), S_OK);
  ASSERT_TRUE(ok(ocrane, "PerformImageOCR", {}));
  EXPECT_EQ(recognized(ocrane), "The quick brown fox|jumps over the lazy dog|");
  ocrane->Release();
}

// TransferDIBOut hands the image over through its argument; one passed by value cannot take
// it, so the image waits, still Rastora's, for GetJSResult (as a script client reads it):
// it is handed out there once, and one never asked for is freed when the next takes its
// place. Twenty rounds keep no more than one image, and the last one is the client's whole.
TEST_F(DocumentedClient, ATransferByValueLosesNoImage) {
  IDispatch* d = create(components().at(0));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(ok(d, "InitializeComponent", {}));
  auto width = [&] {
    VARIANT w;
    std::u16string n = wide("Width");
    char16_t* names[1] = {n.data()};
    DISPID id = -1;
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    std::memset(&w, 0, sizeof w);
    EXPECT_EQ(d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &w, nullptr, nullptr), S_OK);
    return w.fltVal;
  };
  // 1000 x 1000 pixels of 24 bits, three megabytes.
  auto open_and_transfer = [&] {
    ASSERT_TRUE(ok(d, "CreateBlankImage", {r4(5), r4(5), i4(6), i4(200), i4(200)}));
    EXPECT_TRUE(ok(d, "TransferDIBOut", {i4(0)}));
    EXPECT_EQ(width(), -1.0f);  // the image left the object
  };
  const size_t start = heap_in_use();
  open_and_transfer();
  const size_t one = heap_in_use();
  for (int i = 0; i < 19 && !HasFatalFailure(); ++i) open_and_transfer();
  const size_t twenty = heap_in_use();
  const long long image = static_cast<long long>(one) - static_cast<long long>(start);
  EXPECT_GT(image, 1000ll * 1000 * 3);
  EXPECT_LT(static_cast<long long>(twenty) - static_cast<long long>(one), image / 2);

  // The last image is handed out once, whole: Rastora takes it back by its handle.
  VARIANT handle;
  ASSERT_EQ(call(d, "GetJSResult", {i4(1)}, &handle), S_OK);
  ASSERT_EQ(handle.vt, VT_I4);
  VARIANT again;
  EXPECT_NE(call(d, "GetJSResult", {i4(1)}, &again), S_OK);
  ASSERT_TRUE(ok(d, "TransferDIBIn", {handle}));
  EXPECT_EQ(width(), 5.0f);
  ASSERT_TRUE(ok(d, "CloseImage", {}));
  EXPECT_LT(static_cast<long long>(heap_in_use()) - static_cast<long long>(start), image / 2);

  // One more left waiting when the object goes is freed with it.
  open_and_transfer();
  d->Release();
}

}  // namespace
