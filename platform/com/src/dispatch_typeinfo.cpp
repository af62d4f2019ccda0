// The type information a dual interface hands out through IDispatch::GetTypeInfo: the
// interface's entry in its component's type library (name, documentation, flags, containing
// library) together with its members from the member table (FUNCDESCs, names, DISPIDs),
// the same table that answers GetIDsOfNames and Invoke.
#include <cstdlib>
#include <cstring>
#include <new>

#include "com/dispatch.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "com/typelib.h"

namespace com {

namespace {

// Returns a new BSTR that the caller owns and frees with SysFreeString. The length is passed
// explicitly, so an empty string gives an allocated BSTR of length 0 and not a null one. Because
// c_str() is what gets widened, text after an embedded null character is not carried over.
BSTR wide_bstr(const std::string& s) {
  const std::u16string w = widen(s.c_str());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

INVOKEKIND invoke_kind(MemberKind k) {
  switch (k) {
    case MemberKind::propget: return INVOKE_PROPERTYGET;
    case MemberKind::propput: return INVOKE_PROPERTYPUT;
    case MemberKind::method: break;
  }
  // Methods leave the switch and arrive here, so every path returns a value, even for a kind
  // outside the three cases.
  return INVOKE_FUNC;
}

// One block holds the FUNCDESC, the TYPEDESCs its parameters' pointer types point at and
// the parameters' ELEMDESCs; ReleaseFuncDesc frees it whole.
FUNCDESC* make_funcdesc(const Member& m, size_t slot) {
  // Counts the parameters that get an ELEMDESC. The return value is left out, as it is reported in
  // elemdescFunc.
  size_t given = 0;
  for (const ParamInfo& p : m.params)
    if (!p.retval) ++given;
  // The layout is FUNCDESC, then TYPEDESCs, then ELEMDESCs. Two parameters and a return value give
  // given = 2 and room for three of each, and a member without parameters still has one of each.
  // All three structures contain pointers, so their sizes are multiples of the pointer alignment
  // and each array starts aligned. calloc's zeroes serve as the value of every field not set
  // below.
  const size_t size = sizeof(FUNCDESC) + (given + 1) * sizeof(TYPEDESC) + (given + 1) * sizeof(ELEMDESC);
  auto* raw = static_cast<char*>(std::calloc(1, size));
  if (!raw) return nullptr;
  auto* d = reinterpret_cast<FUNCDESC*>(raw);
  auto* pointees = reinterpret_cast<TYPEDESC*>(raw + sizeof(FUNCDESC));
  auto* elems = reinterpret_cast<ELEMDESC*>(raw + sizeof(FUNCDESC) + (given + 1) * sizeof(TYPEDESC));
  d->memid = m.id;
  d->funckind = FUNC_DISPATCH;
  d->invkind = invoke_kind(m.kind);
  d->callconv = CC_STDCALL;
  d->cParams = static_cast<SHORT>(given);
  // `slot` is the member's index in the table, so the offset is right only while the table lists
  // its members in vtable order. With 8-byte pointers, member 0 gets 56 and member 2 gets 72.
  d->oVft = static_cast<SHORT>((7 + slot) * sizeof(void*));  // after IUnknown's and IDispatch's seven
  d->lprgelemdescParam = given ? elems : nullptr;
  d->elemdescFunc.tdesc.vt = VT_VOID;
  // `i` counts only the parameters written and can fall behind the position in m.params: for in,
  // return value, in, the second in parameter goes to elems[1], which keeps the array dense and
  // within cParams.
  size_t i = 0;
  for (const ParamInfo& p : m.params) {
    if (p.retval) {
      // The return value's type replaces the VT_VOID set above, which stays for members that
      // return nothing.
      d->elemdescFunc.tdesc.vt = p.vt;
      continue;
    }
    ELEMDESC& e = elems[i];
    if (p.out) {
      // An in/out parameter is a pointer to its type.
      pointees[i].vt = p.vt;
      e.tdesc.vt = VT_PTR;
      // This points into the same block, so the pointee lives exactly as long as the FUNCDESC and
      // needs no release of its own.
      e.tdesc.lptdesc = &pointees[i];
      e.paramdesc.wParamFlags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
    } else {
      e.tdesc.vt = p.vt;
      e.paramdesc.wParamFlags = PARAMFLAG_FIN;
    }
    ++i;
  }
  return d;
}

// The type information of an interface that a component's interface derives from and that
// no library of the component describes: IDispatch (deriving from IUnknown) and IUnknown.
// It names the interface and its place in the chain; its members are those every COM
// client knows and are not listed.
class BaseTypeInfo final : public RefCounted<BaseTypeInfo, ITypeInfo> {
 public:
  // True describes IDispatch, false IUnknown. The flag decides the GUID, the name, the vtable size
  // and whether there is a base interface to follow.
  explicit BaseTypeInfo(bool dispatch) : dispatch_(dispatch) {}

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
  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!a) return E_OUTOFMEMORY;
    a->guid = dispatch_ ? IID_IDispatch : IID_IUnknown;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = TKIND_INTERFACE;
    a->cImplTypes = dispatch_ ? 1 : 0;
    // IUnknown has three entries and IDispatch adds four: 24 and 56 bytes with 8-byte pointers.
    a->cbSizeVft = static_cast<WORD>((dispatch_ ? 7 : 3) * sizeof(void*));
    a->cbAlignment = sizeof(void*);
    a->cbSizeInstance = sizeof(void*);
    a->wMajorVerNum = 1;
    *attr = a;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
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
    if (id != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    // The type's own name is the only one there is. With max 0 nothing is written, the count stays
    // 0 and the call still succeeds.
    if (max > 0) names[(*count)++] = wide_bstr(name());
    return S_OK;
  }
  // IDispatch derives from IUnknown; reference 1 stands for it.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (!dispatch_ || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *ref = 1;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (!dispatch_ || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *flags = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name_out, BSTR* doc_string, DWORD* help_context,
                           BSTR* help_file) override {
    if (id != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    if (name_out) *name_out = wide_bstr(name());
    if (doc_string) *doc_string = nullptr;
    if (help_context) *help_context = 0;
    if (help_file) *help_file = nullptr;
    return S_OK;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_BADMODULEKIND; }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    // Accepts only the reference that GetRefTypeOfImplType gives out. The object made here
    // describes IUnknown, which has no base, so a client walking up the chain stops there.
    if (!dispatch_ || ref != 1) return TYPE_E_ELEMENTNOTFOUND;
    auto* t = new (std::nothrow) BaseTypeInfo(false);
    if (!t) return E_OUTOFMEMORY;
    *info = t;
    return S_OK;
  }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return TYPE_E_BADMODULEKIND; }
  HRESULT CreateInstance(IUnknown*, REFIID, PVOID* object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return TYPE_E_WRONGTYPEKIND;
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT*) override {
    if (lib) *lib = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  // GetFuncDesc and GetVarDesc never hand out a descriptor in this class, so there is nothing to
  // free.
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  friend class RefCounted<BaseTypeInfo, ITypeInfo>;
  // Private, with RefCounted as a friend, so that clients can neither delete the object directly
  // nor create it on the stack.
  ~BaseTypeInfo() = default;
  const char* name() const { return dispatch_ ? "IDispatch" : "IUnknown"; }

  bool dispatch_;
};

class TableTypeInfo final : public RefCounted<TableTypeInfo, ITypeInfo> {
 public:
  // `base`: the interface's entry in its type library, or null when the library holding the
  // table carries none (then the type has no name and no containing library).
  TableTypeInfo(const DispatchTable& table, ITypeInfo* base) : table_(table), base_(base) {}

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

  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!a) return E_OUTOFMEMORY;
    // The library's entry is copied first and the fields the table decides are written over it, so
    // values such as the version and the type flags survive. Without an entry, or when it fails to
    // give its attributes, those fields stay zero.
    if (base_) {
      TYPEATTR* b = nullptr;
      if (SUCCEEDED(base_->GetTypeAttr(&b)) && b) {
        *a = *b;
        // `b` belongs to base_ and goes back through its own release method; `a` is this object's
        // allocation, which ReleaseTypeAttr deletes.
        base_->ReleaseTypeAttr(b);
      }
    }
    a->guid = table_.iid();
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = TKIND_DISPATCH;
    // Counts table entries, not distinct names: a property with a get and a put counts as two.
    // GetFuncDesc accepts exactly the indexes below this number.
    a->cFuncs = static_cast<WORD>(table_.members().size());
    a->cVars = 0;
    a->cImplTypes = 1;  // IDispatch
    // Covers IDispatch's seven entries only. The members' own offsets, as make_funcdesc reports
    // them in oVft, begin where this size ends.
    a->cbSizeVft = static_cast<WORD>(7 * sizeof(void*));
    a->cbAlignment = sizeof(void*);
    a->cbSizeInstance = sizeof(void*);
    // Added with OR so that flags copied from the library's entry are kept.
    a->wTypeFlags |= TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE;
    *attr = a;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp) *comp = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    if (index >= table_.members().size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = make_funcdesc(table_.members()[index], index);
    return *desc ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetVarDesc(UINT, VARDESC** desc) override {
    if (desc) *desc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // The member's name, then its parameters' names (the return value has none).
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    if (id == MEMBERID_NIL) return base_ ? base_->GetNames(id, names, max, count) : TYPE_E_ELEMENTNOTFOUND;
    const Member* m = named(id);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    std::vector<std::string> all{m->name};
    if (m->kind != MemberKind::propput)  // a put's value has no name of its own
      for (const ParamInfo& p : m->params)
        if (!p.retval) all.push_back(p.name);
    for (const std::string& n : all) {
      // Stops at the caller's capacity without an error: a method with two parameters has three
      // names, and max 2 yields the method and its first parameter with a count of 2. The caller
      // frees each BSTR written.
      if (*count >= max) break;
      names[(*count)++] = wide_bstr(n);
    }
    return S_OK;
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *ref = 0;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *flags = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    // Only the first name is looked up as a member; further names are matched to that member's
    // parameters and yield their positions. A method name followed by its second parameter's name
    // gives the method's DISPID and 1.
    return table_.ids_of_names(names, count, ids);
  }
  HRESULT Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* arg_err) override {
    if (!instance) return E_INVALIDARG;
    // The cast from void* adjusts nothing, so the caller must pass the object's IDispatch pointer
    // itself, not a pointer to another of its interfaces.
    return table_.invoke(static_cast<IDispatch*>(instance), id, flags, params, result, excep, arg_err);
  }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc_string, DWORD* help_context, BSTR* help_file) override {
    if (id == MEMBERID_NIL) {
      if (base_) return base_->GetDocumentation(id, name, doc_string, help_context, help_file);
      return TYPE_E_ELEMENTNOTFOUND;
    }
    const Member* m = named(id);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    if (name) *name = wide_bstr(m->name);
    // help_string falls back to "method " or "property " plus the name, so a member without help
    // text still gets a description.
    if (doc_string) *doc_string = wide_bstr(m->help_string());
    if (help_context) *help_context = 0;
    if (help_file) *help_file = nullptr;
    return S_OK;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_BADMODULEKIND; }
  // The one referenced type is the interface a dual interface derives from: IDispatch,
  // reference 0 as GetRefTypeOfImplType(0) gives it.
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (ref != 0) return TYPE_E_ELEMENTNOTFOUND;
    // A reference number has meaning only for the object that gave it: 0 leads from here to
    // IDispatch, and 1 leads from that object to IUnknown.
    auto* t = new (std::nothrow) BaseTypeInfo(true);
    if (!t) return E_OUTOFMEMORY;
    *info = t;
    return S_OK;
  }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return TYPE_E_BADMODULEKIND; }
  HRESULT CreateInstance(IUnknown*, REFIID, PVOID* object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return TYPE_E_WRONGTYPEKIND;
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops) *mops = nullptr;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (lib) *lib = nullptr;
    if (!base_) return TYPE_E_ELEMENTNOTFOUND;
    return base_->GetContainingTypeLib(lib, index);
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  // Must stay paired with the calloc in make_funcdesc.
  void ReleaseFuncDesc(FUNCDESC* desc) override { std::free(desc); }
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  friend class RefCounted<TableTypeInfo, ITypeInfo>;
  ~TableTypeInfo() {
    // Gives up the reference taken over from table_type_info, the constructor having added none.
    if (base_) base_->Release();
  }
  // The member a name or documentation request means: the get or method before a put.
  const Member* named(MEMBERID id) const {
    // A put is remembered while the search goes on, so a get with the same DISPID wins even when
    // it is listed later. The put is returned only if nothing else has the id.
    const Member* put = nullptr;
    for (const Member& m : table_.members())
      if (m.id == id) {
        if (m.kind != MemberKind::propput) return &m;
        put = &m;
      }
    return put;
  }

  // Held by reference, not copied: the table must outlive every type information object made from
  // it.
  const DispatchTable& table_;
  ITypeInfo* base_;
};

}  // namespace

// Finds the module that holds the table, loads the type library from that file and looks up the
// interface by its IID. A failure in any of these steps leaves `base` null and is not reported:
// the caller still gets the members, but no type name and no containing library.
HRESULT table_type_info(const DispatchTable& table, UINT index, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  // The component's type library is the one its library file carries (resource TYPELIB 1).
  ITypeInfo* base = nullptr;
  // The lookup uses the table's own address, so the result depends on where the table object
  // lives.
  const std::string module = module_path_of(&table);
  if (!module.empty()) {
    const std::u16string path = widen(module.c_str());
    ITypeLib* lib = nullptr;
    if (SUCCEEDED(LoadTypeLib(path.c_str(), &lib)) && lib) {
      if (FAILED(lib->GetTypeInfoOfGuid(table.iid(), &base))) base = nullptr;
      // `base` is a counted reference of its own, so the library pointer can be released before it
      // is used.
      lib->Release();
    }
  }
  auto* t = new (std::nothrow) TableTypeInfo(table, base);
  if (!t) {
    // On success the new object owns `base` and releases it in its destructor. Here no object
    // exists to do that, so the reference is dropped by hand.
    if (base) base->Release();
    return E_OUTOFMEMORY;
  }
  *info = t;
  return S_OK;
}

}  // namespace com
