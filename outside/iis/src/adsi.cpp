// The web server's directory-service provider "adsiis.dll": the automation objects that
// administer the web service of a host, late-bound through IDispatch.
//
//   IISNamespace.GetObject(class, "<host>/w3svc[/<path>]")   the web service or an object below it
//   object.GetObject(class, name) / Create(class, name) / Delete(class, name)
//   object.Get(name) / Put(name, value) / SetInfo() / GetInfo()
//   object.<property> (get and put), Name, Class, ADsPath, _NewEnum (the children)
//   IIsWebServer: Start, Stop, Pause, Continue
//   IIsWebVirtualDir: AppCreate2(mode)
//   IIsWebService: EnableWebServiceExtension(name), EnableExtensionFile(name)
//   MimeMap (created by its ProgID): Extension, MimeType
//
// Objects live in the machine's web server store (machine/iis_store.h). Put keeps a value
// in the object until SetInfo writes them all; an object made by Create exists only from its
// SetInfo on. A property the object does not have is inherited from the objects above it.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/dispatch.h"
#include "com/enum_variant.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "com/server.h"
#include "iis/adsi.h"
#include "machine/iis_store.h"

namespace {

using machine::IisValue;
using machine::IisValueKind;

com::ModuleCount g_module;

constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500Du);
constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005008u);
constexpr HRESULT E_ADS_UNKNOWN_OBJECT = static_cast<HRESULT>(0x80005004u);
const HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
const HRESULT kAlreadyExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
const HRESULT kBadNetPath = HRESULT_FROM_WIN32(53);
const HRESULT kInvalidState = HRESULT_FROM_WIN32(5023);

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Ansi(BSTR text) { return text ? com::narrow(std::u16string_view(text, SysStringLen(text))) : std::string(); }
BSTR NewBstr(const std::string& text) {
  const std::u16string wide = com::widen(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// The text of an argument; false when it is no text and does not convert to one.
bool TextArg(const VARIANT& arg, std::string& out) {
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, &arg, 0, VT_BSTR))) return false;
  out = Ansi(text.bstrVal);
  VariantClear(&text);
  return true;
}
bool IntArg(const VARIANT& arg, int32_t& out) {
  VARIANT n;
  VariantInit(&n);
  if (FAILED(VariantChangeType(&n, &arg, 0, VT_I4))) return false;
  out = n.lVal;
  return true;
}

// ---- member names ----
enum : DISPID {
  kGet = 1, kPut, kSetInfo, kGetInfo, kGetObject, kCreate, kDelete, kName, kClass, kADsPath, kParent,
  kStart, kStop, kPause, kContinue, kAppCreate2, kEnableWebServiceExtension, kEnableExtensionFile,
  kExtension, kMimeType,
  kFirstProperty = 1000,
};

const std::vector<std::pair<const char*, DISPID>>& FixedNames() {
  static const std::vector<std::pair<const char*, DISPID>> names = {
      {"Get", kGet}, {"Put", kPut}, {"SetInfo", kSetInfo}, {"GetInfo", kGetInfo}, {"GetObject", kGetObject},
      {"Create", kCreate}, {"Delete", kDelete}, {"Name", kName}, {"Class", kClass}, {"ADsPath", kADsPath},
      {"Parent", kParent}, {"Start", kStart}, {"Stop", kStop}, {"Pause", kPause}, {"Continue", kContinue},
      {"AppCreate2", kAppCreate2}, {"EnableWebServiceExtension", kEnableWebServiceExtension},
      {"EnableExtensionFile", kEnableExtensionFile}, {"_NewEnum", DISPID_NEWENUM}};
  return names;
}

// Property names get numbers of their own, the same for every object of the process.
struct PropertyNames {
  std::mutex mu;  // guards names
  std::vector<std::string> names;
} g_names;

DISPID PropertyId(const std::string& name) {
  std::lock_guard lock(g_names.mu);
  for (size_t i = 0; i < g_names.names.size(); ++i)
    if (SameText(g_names.names[i], name)) return kFirstProperty + static_cast<DISPID>(i);
  g_names.names.push_back(name);
  return kFirstProperty + static_cast<DISPID>(g_names.names.size() - 1);
}

std::string PropertyName(DISPID id) {
  std::lock_guard lock(g_names.mu);
  const size_t i = static_cast<size_t>(id - kFirstProperty);
  return i < g_names.names.size() ? g_names.names[i] : std::string();
}

// ---- the common frame of the automation objects ----
class Automation : public com::RefCounted<Automation, IDispatch> {
 public:
  Automation() { g_module.lock(); }
  virtual ~Automation() { g_module.unlock(); }
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    const std::string name = com::narrow(names[0]);
    ids[0] = DISPID_UNKNOWN;
    for (const auto& [fixed, id] : FixedNames())
      if (SameText(fixed, name)) ids[0] = id;
    if (ids[0] == DISPID_UNKNOWN) ids[0] = PropertyId(name);
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    std::vector<VARIANT> args;
    if (params)
      for (UINT i = params->cArgs; i > 0; --i) {
        VARIANT v;
        VariantInit(&v);
        VariantCopyInd(&v, &params->rgvarg[i - 1]);
        args.push_back(v);
      }
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = Call(id, flags, args, out);
    for (VARIANT& v : args) VariantClear(&v);
    if (result && SUCCEEDED(hr))
      *result = out;
    else
      VariantClear(&out);
    return hr;
  }

 protected:
  virtual HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT>& args, VARIANT& result) = 0;

 private:
};

HRESULT Hand(IDispatch* object, VARIANT& result) {
  if (!object) return E_OUTOFMEMORY;
  result.vt = VT_DISPATCH;
  result.pdispVal = object;
  return S_OK;
}

// ---- MimeMap ----
class MimeMap final : public Automation {
 public:
  MimeMap() = default;
  explicit MimeMap(com::ModuleCount&) {}
  MimeMap(std::string extension, std::string type) : extension_(std::move(extension)), type_(std::move(type)) {}

  // "extension,type", as the store keeps a map entry.
  std::string Entry() const { return extension_ + "," + type_; }

 protected:
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT>& args, VARIANT& result) override {
    std::string* field = nullptr;
    if (id == PropertyId("Extension")) field = &extension_;
    if (id == PropertyId("MimeType")) field = &type_;
    if (!field) return DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_PROPERTYPUT) {
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      return TextArg(args[0], *field) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    result.vt = VT_BSTR;
    result.bstrVal = NewBstr(*field);
    return S_OK;
  }

 private:
  std::string extension_, type_;
};

// A list value as an array of variants: MimeMap objects for a MIME map, texts otherwise.
HRESULT ListToVariant(const std::string& name, const IisValue& value, VARIANT& out) {
  const std::vector<std::string> entries = value.Entries();
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(entries.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(entries.size()); ++i) {
    VARIANT item;
    VariantInit(&item);
    if (SameText(name, "MimeMap")) {
      const std::string& e = entries[static_cast<size_t>(i)];
      const size_t comma = e.find(',');
      item.vt = VT_DISPATCH;
      item.pdispVal = new MimeMap(e.substr(0, comma), comma == std::string::npos ? "" : e.substr(comma + 1));
    } else {
      item.vt = VT_BSTR;
      item.bstrVal = NewBstr(entries[static_cast<size_t>(i)]);
    }
    SafeArrayPutElement(array, &i, &item);
    VariantClear(&item);
  }
  out.vt = VT_ARRAY | VT_VARIANT;
  out.parray = array;
  return S_OK;
}

HRESULT ToVariant(const std::string& name, const IisValue& value, VARIANT& out) {
  switch (value.kind) {
    case IisValueKind::number:
      out.vt = VT_I4;
      out.lVal = static_cast<LONG>(std::stoll(value.text.empty() ? "0" : value.text));
      return S_OK;
    case IisValueKind::flag:
      out.vt = VT_BOOL;
      out.boolVal = value.text == "1" ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case IisValueKind::list:
      return ListToVariant(name, value, out);
    case IisValueKind::text:
      break;
  }
  out.vt = VT_BSTR;
  out.bstrVal = NewBstr(value.text);
  return S_OK;
}

// An array element as a list entry: a MimeMap object gives "extension,type".
bool EntryOf(IDispatch* object, std::string& entry) {
  if (!object) return false;
  VARIANT ext, type;
  VariantInit(&ext);
  VariantInit(&type);
  const bool ok = SUCCEEDED(com::invoke_by_name(object, "Extension", DISPATCH_PROPERTYGET, {}, &ext)) &&
                  SUCCEEDED(com::invoke_by_name(object, "MimeType", DISPATCH_PROPERTYGET, {}, &type));
  std::string e, t;
  const bool texts = ok && TextArg(ext, e) && TextArg(type, t);
  VariantClear(&ext);
  VariantClear(&type);
  if (texts) entry = e + "," + t;
  return texts;
}

HRESULT FromVariant(const VARIANT& in, IisValue& value) {
  if (in.vt & VT_ARRAY) {
    SAFEARRAY* array = in.parray;
    std::vector<std::string> entries;
    LONG lower = 0, upper = -1;
    if (array && (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
                  FAILED(SafeArrayGetUBound(array, 1, &upper))))
      return DISP_E_TYPEMISMATCH;
    for (LONG i = lower; array && i <= upper; ++i) {
      VARIANT item;
      VariantInit(&item);
      if ((in.vt & VT_TYPEMASK) == VT_VARIANT) {
        if (FAILED(SafeArrayGetElement(array, &i, &item))) return DISP_E_TYPEMISMATCH;
      } else if ((in.vt & VT_TYPEMASK) == VT_BSTR) {
        BSTR text = nullptr;
        if (FAILED(SafeArrayGetElement(array, &i, &text))) return DISP_E_TYPEMISMATCH;
        item.vt = VT_BSTR;
        item.bstrVal = text;
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      std::string entry;
      const bool ok = item.vt == VT_DISPATCH ? EntryOf(item.pdispVal, entry) : TextArg(item, entry);
      VariantClear(&item);
      if (!ok) return DISP_E_TYPEMISMATCH;
      entries.push_back(entry);
    }
    value = IisValue::List(entries);
    return S_OK;
  }
  switch (in.vt) {
    case VT_BOOL:
      value = IisValue::Flag(in.boolVal != VARIANT_FALSE);
      return S_OK;
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT:
    case VT_UINT: {
      int32_t n = 0;
      if (!IntArg(in, n)) return DISP_E_OVERFLOW;
      value = IisValue::Number(n);
      return S_OK;
    }
    case VT_EMPTY: case VT_NULL:
      value = IisValue::Text("");
      return S_OK;
    default: {
      std::string text;
      if (!TextArg(in, text)) return DISP_E_TYPEMISMATCH;
      value = IisValue::Text(text);
      return S_OK;
    }
  }
}

// ---- enumeration of children ----
class Children final : public com::RefCounted<Children, IEnumVARIANT> {
 public:
  explicit Children(std::vector<com::ComPtr<IDispatch>> items) : items_(std::move(items)) { g_module.lock(); }
  ~Children() { g_module.unlock(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) {
      *out = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    ULONG n = 0;
    for (; n < count && next_ < items_.size(); ++n, ++next_) {
      VariantInit(&items[n]);
      items[n].vt = VT_DISPATCH;
      items[n].pdispVal = items_[next_].get();
      items[n].pdispVal->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    next_ = std::min(items_.size(), next_ + count);
    return next_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** copy) override {
    if (!copy) return E_POINTER;
    auto* c = new (std::nothrow) Children(items_);
    if (!c) return E_OUTOFMEMORY;
    c->next_ = next_;
    *copy = c;
    return S_OK;
  }

 private:
  std::vector<com::ComPtr<IDispatch>> items_;
  size_t next_ = 0;
};

// ---- the directory objects ----
std::string Join(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

class DirectoryObject final : public Automation {
 public:
  DirectoryObject(std::string host, std::string path, std::string class_name, bool bound)
      : host_(std::move(host)), path_(std::move(path)), class_(std::move(class_name)), bound_(bound) {}
  // An object made by Create on `creator`; a virtual folder made below a site or folder
  // also makes the folders between them, as the server does.
  DirectoryObject(std::string host, std::string path, std::string class_name, const DirectoryObject& creator)
      : DirectoryObject(std::move(host), std::move(path), std::move(class_name), false) {
    if (SameText(class_, "IIsWebVirtualDir") &&
        (SameText(creator.class_, "IIsWebServer") || SameText(creator.class_, "IIsWebVirtualDir")))
      creator_ = creator.path_;
  }

 protected:
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT>& args, VARIANT& result) override {
    if (id >= kFirstProperty) {
      const std::string name = PropertyName(id);
      if (flags & DISPATCH_PROPERTYPUT) return args.size() == 1 ? PutProperty(name, args[0]) : DISP_E_BADPARAMCOUNT;
      return args.empty() ? GetProperty(name, result) : DISP_E_BADPARAMCOUNT;
    }
    std::string a, b;
    switch (id) {
      case kGet:
        if (args.size() != 1 || !TextArg(args[0], a)) return DISP_E_BADPARAMCOUNT;
        return GetProperty(a, result);
      case kPut:
        if (args.size() != 2 || !TextArg(args[0], a)) return DISP_E_BADPARAMCOUNT;
        return PutProperty(a, args[1]);
      case kSetInfo:
        return SetInfo();
      case kGetInfo:
        pending_.clear();
        return bound_ ? S_OK : kPathNotFound;
      case kGetObject:
      case kCreate:
      case kDelete:
        if (args.size() != 2 || !TextArg(args[0], a) || !TextArg(args[1], b)) return DISP_E_BADPARAMCOUNT;
        if (id == kGetObject) return Child(a, b, result);
        if (id == kCreate) return Create(a, b, result);
        return Delete(a, b);
      case kName:
        result.vt = VT_BSTR;
        result.bstrVal = NewBstr(path_.empty() ? "W3SVC" : path_.substr(path_.rfind('/') + 1));
        return S_OK;
      case kClass:
        result.vt = VT_BSTR;
        result.bstrVal = NewBstr(class_);
        return S_OK;
      case kADsPath:
        result.vt = VT_BSTR;
        result.bstrVal = NewBstr("IIS://" + host_ + "/W3SVC" + (path_.empty() ? "" : "/" + path_));
        return S_OK;
      case DISPID_NEWENUM:
        return Enumerate(result);
      case kStart: case kStop: case kPause: case kContinue:
        return Control(id);
      case kAppCreate2: {
        int32_t mode = 0;
        if (args.size() != 1 || !IntArg(args[0], mode)) return DISP_E_BADPARAMCOUNT;
        return AppCreate2(mode);
      }
      case kEnableWebServiceExtension:
      case kEnableExtensionFile:
        if (args.size() != 1 || !TextArg(args[0], a)) return DISP_E_BADPARAMCOUNT;
        return EnableExtension(id == kEnableWebServiceExtension ? "WebSvcExtension" : "ExtensionFile", a);
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  bool IsSite() const { return SameText(class_, "IIsWebServer"); }

  static bool Fault(const std::string& point) { return machine::IisFaultArmed(point); }

  HRESULT GetProperty(const std::string& name, VARIANT& result) {
    if (Fault("get:" + name)) return E_FAIL;
    for (const auto& [n, v] : pending_)
      if (SameText(n, name)) return ToVariant(n, v, result);
    // The run state of a site: "Status" and "ServerState" read it live; a site never
    // started is stopped.
    if (IsSite() && bound_ && (SameText(name, "Status") || SameText(name, "ServerState"))) {
      const auto state = machine::IisInheritedProperty(host_, path_, "ServerState");
      result.vt = VT_I4;
      result.lVal = state ? static_cast<LONG>(std::stoll(state->text)) : 4;
      return S_OK;
    }
    // An object not yet written inherits from the one it was made in.
    const auto value = machine::IisInheritedProperty(host_, bound_ ? path_ : Parent(), name);
    if (!value) return E_ADS_PROPERTY_NOT_FOUND;
    return ToVariant(name, *value, result);
  }

  static HRESULT Convert(IisValue& v, IisValueKind kind) {
    if (kind == IisValueKind::flag) {
      const std::string t = Lower(v.text);
      if (t == "true" || t == "1" || t == "-1") v = IisValue::Flag(true);
      else if (t == "false" || t == "0") v = IisValue::Flag(false);
      else return DISP_E_TYPEMISMATCH;
    } else if (kind == IisValueKind::number) {
      VARIANT in, out;
      VariantInit(&in);
      VariantInit(&out);
      in.vt = VT_BSTR;
      in.bstrVal = NewBstr(v.text);
      const HRESULT hr = VariantChangeType(&out, &in, 0, VT_I4);
      VariantClear(&in);
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      v = IisValue::Number(out.lVal);
    }
    return S_OK;
  }

  std::string Parent() const {
    const size_t slash = path_.rfind('/');
    return slash == std::string::npos ? std::string() : path_.substr(0, slash);
  }

  HRESULT PutProperty(const std::string& name, const VARIANT& value) {
    if (Fault("put:" + name)) return E_FAIL;
    IisValue v;
    if (const HRESULT hr = FromVariant(value, v); FAILED(hr)) return hr;
    // A text written over a number or a flag is read as one, as the server's schema would.
    if (v.kind == IisValueKind::text)
      if (const auto was = machine::IisInheritedProperty(host_, bound_ ? path_ : Parent(), name))
        if (const HRESULT hr = Convert(v, was->kind); FAILED(hr)) return hr;
    for (auto& [n, old] : pending_)
      if (SameText(n, name)) {
        old = v;
        return S_OK;
      }
    pending_.emplace_back(name, v);
    return S_OK;
  }

  HRESULT SetInfo() {
    if (Fault("setinfo")) return E_FAIL;
    machine::IisProperties props;
    for (const auto& [n, v] : pending_) props[n] = v;
    if (!bound_ && creator_)
      for (size_t slash = path_.find('/', creator_->size() + 1); slash != std::string::npos;
           slash = path_.find('/', slash + 1))
        if (!machine::FindIisObject(host_, path_.substr(0, slash)) &&
            !machine::PutIisObject(host_, path_.substr(0, slash), class_))
          return kPathNotFound;
    if (!machine::PutIisObject(host_, path_, class_, props)) return kPathNotFound;
    bound_ = true;
    pending_.clear();
    return S_OK;
  }

  HRESULT Child(const std::string& class_name, const std::string& name, VARIANT& result) {
    if (!bound_) return kPathNotFound;
    const std::string path = Join(path_, name);
    const auto found = machine::FindIisObject(host_, path);
    if (!found) return kPathNotFound;
    if (!SameText(found->class_name, class_name)) return E_ADS_UNKNOWN_OBJECT;
    return Hand(new (std::nothrow) DirectoryObject(host_, found->path, found->class_name, true), result);
  }

  HRESULT Create(const std::string& class_name, const std::string& name, VARIANT& result) {
    if (Fault("create:" + class_name)) return E_FAIL;
    if (!bound_) return kPathNotFound;
    if (name.empty()) return E_ADS_BAD_PATHNAME;
    const std::string path = Join(path_, name);
    if (machine::FindIisObject(host_, path)) return kAlreadyExists;
    return Hand(new (std::nothrow) DirectoryObject(host_, path, class_name, *this), result);
  }

  HRESULT Delete(const std::string& class_name, const std::string& name) {
    if (Fault("delete")) return E_FAIL;
    const std::string path = Join(path_, name);
    const auto found = machine::FindIisObject(host_, path);
    if (!bound_ || !found) return kPathNotFound;
    if (!SameText(found->class_name, class_name)) return E_ADS_UNKNOWN_OBJECT;
    return machine::RemoveIisObject(host_, path) ? S_OK : kPathNotFound;
  }

  HRESULT Enumerate(VARIANT& result) {
    if (!bound_) return kPathNotFound;
    std::vector<com::ComPtr<IDispatch>> items;
    for (const auto& child : machine::IisChildObjects(host_, path_))
      items.emplace_back(new DirectoryObject(host_, child.path, child.class_name, true));
    result.vt = VT_UNKNOWN;
    result.punkVal = new Children(std::move(items));
    return S_OK;
  }

  // Start runs a stopped or paused site; Pause holds a running one; Continue runs a paused
  // one again; Stop stops any.
  HRESULT Control(DISPID id) {
    if (!IsSite()) return DISP_E_MEMBERNOTFOUND;
    if (!bound_) return kPathNotFound;
    static const std::map<DISPID, const char*> points = {
        {kStart, "start"}, {kStop, "stop"}, {kPause, "pause"}, {kContinue, "continue"}};
    if (Fault(points.at(id))) return E_FAIL;
    const auto current = machine::IisOwnProperties(host_, path_);
    int64_t state = 4;
    for (const auto& [n, v] : current)
      if (SameText(n, "ServerState")) state = std::stoll(v.text);
    int64_t next = state;
    switch (id) {
      case kStart: next = 2; break;
      case kStop: next = 4; break;
      case kPause:
        if (state != 2 && state != 6) return kInvalidState;
        next = 6;
        break;
      default:
        if (state != 6 && state != 2) return kInvalidState;
        next = 2;
        break;
    }
    return machine::PutIisObject(host_, path_, class_, {{"ServerState", IisValue::Number(next)}}) ? S_OK
                                                                                                  : kPathNotFound;
  }

  // Makes the folder an application: 0 in-process, 1 out-of-process, 2 pooled.
  HRESULT AppCreate2(int32_t mode) {
    if (!SameText(class_, "IIsWebVirtualDir")) return DISP_E_MEMBERNOTFOUND;
    if (Fault("appcreate2")) return E_FAIL;
    if (mode < 0 || mode > 2) return E_INVALIDARG;
    VARIANT isolated;
    VariantInit(&isolated);
    isolated.vt = VT_I4;
    isolated.lVal = mode;
    const std::string root = "/LM/W3SVC/" + path_;
    VARIANT app;
    VariantInit(&app);
    app.vt = VT_BSTR;
    app.bstrVal = NewBstr(root);
    HRESULT hr = PutProperty("AppIsolated", isolated);
    if (SUCCEEDED(hr)) hr = PutProperty("AppRoot", app);
    VariantClear(&app);
    return hr;
  }

  HRESULT EnableExtension(const std::string& kind, const std::string& name) {
    if (!SameText(class_, "IIsWebService")) return DISP_E_MEMBERNOTFOUND;
    if (Fault("extension:" + name)) return E_FAIL;
    machine::SetIisExtension(host_, kind, name, true);
    return S_OK;
  }

  std::string host_, path_, class_;
  bool bound_;
  std::optional<std::string> creator_;
  std::vector<std::pair<std::string, IisValue>> pending_;
};

// ---- the provider ----
class Namespace final : public Automation {
 public:
  explicit Namespace(com::ModuleCount&) {}

 protected:
  HRESULT Call(DISPID id, WORD, std::vector<VARIANT>& args, VARIANT& result) override {
    if (id != kGetObject) return DISP_E_MEMBERNOTFOUND;
    std::string class_name, path;
    if (args.size() != 2 || !TextArg(args[0], class_name) || !TextArg(args[1], path)) return DISP_E_BADPARAMCOUNT;
    // "<host>/w3svc" followed by an optional "/<object path>".
    const size_t slash = path.find('/');
    if (slash == std::string::npos || slash == 0) return E_ADS_BAD_PATHNAME;
    const std::string host = path.substr(0, slash);
    std::string rest = path.substr(slash + 1);
    const size_t next = rest.find('/');
    if (!SameText(rest.substr(0, next), "w3svc")) return E_ADS_BAD_PATHNAME;
    rest = next == std::string::npos ? std::string() : rest.substr(next + 1);
    if (!machine::IisHostKey(host)) return kBadNetPath;
    const auto found = machine::FindIisObject(host, rest);
    if (!found) return kPathNotFound;
    if (!SameText(found->class_name, class_name)) return E_ADS_UNKNOWN_OBJECT;
    return Hand(new (std::nothrow) DirectoryObject(host, found->path, found->class_name, true), result);
  }
};

template <class T>
HRESULT Factory(REFIID iid, void** out) {
  auto* factory = new (std::nothrow) com::ClassFactory<T>(g_module);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

std::vector<com::RegistryEntry> Entries() {
  const std::string ns = com::guid_to_string(iis::CLSID_IISNamespace);
  const std::string mime = com::guid_to_string(iis::CLSID_MimeMap);
  return {
      {"IISNamespace", true, "IIS Namespace Object", {}, false, false},
      {"IISNamespace\\CLSID", true, ns, {}, false, false},
      {"CLSID\\" + ns, true, "IIS Namespace Object", {}, true, false},
      {"CLSID\\" + ns + "\\InprocServer32", true, "adsiis.dll", {{"ThreadingModel", "Both"}}, false, false},
      {"CLSID\\" + ns + "\\ProgID", true, "IISNamespace", {}, false, false},
      {"MimeMap", true, "MimeMap", {}, false, false},
      {"MimeMap\\CLSID", true, mime, {}, false, false},
      {"CLSID\\" + mime, true, "MimeMap", {}, true, false},
      {"CLSID\\" + mime + "\\InprocServer32", true, "adsiis.dll", {{"ThreadingModel", "Both"}}, false, false},
      {"CLSID\\" + mime + "\\ProgID", true, "MimeMap", {}, false, false},
  };
}

}  // namespace

const CLSID iis::CLSID_IISNamespace = com::guid("{8B0D4F62-3A1E-4C57-9D2B-61E07A5C3F10}");
const CLSID iis::CLSID_MimeMap = com::guid("{8B0D4F62-3A1E-4C57-9D2B-61E07A5C3F11}");

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == iis::CLSID_IISNamespace) return Factory<Namespace>(iid, out);
  if (clsid == iis::CLSID_MimeMap) return Factory<MimeMap>(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return com::registry_register(Entries(), "");
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return com::registry_unregister(Entries()); }

}  // extern "C"
