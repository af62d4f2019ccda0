#include "com/dispatch.h"

#include <algorithm>
#include <cctype>

namespace com {

std::string Member::help_string() const {
  if (!help.empty()) return help;
  return (kind == MemberKind::method ? "method " : "property ") + name;
}

DispatchTable::DispatchTable(const IID& iid, std::vector<Member> members)
    : iid_(iid), members_(std::move(members)) {}

const Member* DispatchTable::find(DISPID id, WORD flags) const {
  // A put by reference needs a property that takes an object reference: the tables bind
  // none, so every such put is refused as no member.
  if (flags & DISPATCH_PROPERTYPUTREF) return nullptr;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  for (const Member& m : members_) {
    if (m.id != id) continue;
    if (put ? m.kind == MemberKind::propput : m.kind != MemberKind::propput) {
      if (m.kind == MemberKind::method && !(flags & DISPATCH_METHOD)) continue;
      if (m.kind == MemberKind::propget && !(flags & DISPATCH_PROPERTYGET)) continue;
      return &m;
    }
  }
  return nullptr;
}

namespace {

bool same_name(const std::string& a, const OLECHAR* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    const char16_t c = b[i];
    if (c == 0 || c > 0x7F) return false;
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<int>(c))) return false;
  }
  return b[i] == 0;
}

// Writes `value` into the caller's by-reference argument `target`.
HRESULT write_back(VARIANT& target, const VARIANT& value) {
  const VARTYPE vt = target.vt & ~VT_BYREF;
  if (!target.byref) return E_POINTER;
  if (vt == VT_VARIANT) return VariantCopy(target.pvarVal, &value);
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = VariantChangeType(&converted, &value, 0, vt);
  if (FAILED(hr)) return hr;
  switch (vt) {
    case VT_I1: case VT_UI1: *target.pbVal = converted.bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: *target.piVal = converted.iVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: *target.plVal = converted.lVal; break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: *target.pllVal = converted.llVal; break;
    case VT_BSTR:
      SysFreeString(*target.pbstrVal);
      *target.pbstrVal = converted.bstrVal;
      return S_OK;
    default: VariantClear(&converted); return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// The out arguments of the members being invoked on this thread whose values reach no
// caller (innermost call first).
struct DroppedOutputs {
  const std::vector<const VARIANT*>* outputs;
  const DroppedOutputs* outer;
};
thread_local const DroppedOutputs* t_dropped = nullptr;

}  // namespace

void put_output(VARIANT* target, const VARIANT& value) {
  if (!target) return;
  // What the caller left there is the caller's to give up: a text, an array, an object
  // reference. A value that cannot be freed (a locked array) stays with whoever locked it.
  VariantClear(target);
  *target = value;
}

bool output_reaches_caller(const VARIANT* target) {
  if (!target) return false;
  for (const DroppedOutputs* d = t_dropped; d; d = d->outer)
    if (std::find(d->outputs->begin(), d->outputs->end(), target) != d->outputs->end()) return false;
  return true;
}

HRESULT DispatchTable::ids_of_names(LPOLESTR* names, UINT count, DISPID* ids) const {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  const Member* found = nullptr;
  for (const Member& m : members_)
    if (names[0] && same_name(m.name, names[0])) {
      found = &m;
      break;
    }
  HRESULT hr = S_OK;
  ids[0] = found ? found->id : DISPID_UNKNOWN;
  if (!found) hr = DISP_E_UNKNOWNNAME;
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    if (found)
      for (size_t p = 0; p < found->params.size(); ++p)
        if (names[i] && same_name(found->params[p].name, names[i])) ids[i] = static_cast<DISPID>(p);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchTable::invoke(IDispatch* self, DISPID id, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO*, UINT* arg_err) const {
  const Member* m = find(id, flags);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  if (!params) params = &empty;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs || (params->cNamedArgs > 0 && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  // Every argument's type is checked before any value is read: a VARIANT of an unknown
  // type says nothing about what its payload points at.
  for (UINT a = 0; a < params->cArgs; ++a)
    if (!VariantTypeIsValid(params->rgvarg[a].vt)) {
      if (arg_err) *arg_err = a;
      return DISP_E_BADVARTYPE;
    }

  const size_t n = m->params.size();
  const bool put = m->kind == MemberKind::propput;
  // Caller's argument for each parameter (null when not given).
  std::vector<VARIANT*> given(n, nullptr);
  const UINT positional = params->cArgs - params->cNamedArgs;
  bool put_value_named = false;
  for (UINT a = 0; a < params->cNamedArgs; ++a) {
    const DISPID named = params->rgdispidNamedArgs[a];
    size_t target;
    if (named == DISPID_PROPERTYPUT && put) {
      target = n - 1;
      put_value_named = true;
    } else if (named >= 0 && static_cast<size_t>(named) < (put ? n - 1 : n) &&
               !m->params[static_cast<size_t>(named)].retval) {
      // The return value is the member's to give, never an argument.
      target = static_cast<size_t>(named);
    } else {
      if (arg_err) *arg_err = a;
      return DISP_E_PARAMNOTFOUND;
    }
    if (given[target]) {  // the same parameter named twice
      if (arg_err) *arg_err = a;
      return E_INVALIDARG;
    }
    given[target] = &params->rgvarg[a];
  }
  // A put's value comes only as the named argument DISPID_PROPERTYPUT; positional
  // arguments are its indices.
  if (put && !put_value_named) return DISP_E_PARAMNOTOPTIONAL;
  size_t slots = 0;  // parameters a caller can pass by position: all but the return value
  for (const ParamInfo& p : m->params)
    if (!p.retval) ++slots;
  if (put) slots = n - 1;
  if (positional > slots) return DISP_E_BADPARAMCOUNT;
  for (UINT i = 0; i < positional; ++i) {
    if (given[i]) {  // named as well as given by position
      if (arg_err) *arg_err = params->cArgs - 1 - i;
      return E_INVALIDARG;
    }
    given[i] = &params->rgvarg[params->cArgs - 1 - i];
  }

  // args[i] is what the method works on; slot[i] points at it, or at the caller's own
  // VARIANT; borrowed[i] marks a view of the caller's array, which is never cleared here.
  // An out parameter given an array by value is lent the array by reference (through
  // lent[i]): a method that frees what its out parameter held before writing to it then
  // frees nothing of the caller's, and what it writes is cleared here, as it reaches no one.
  std::vector<VARIANT> args(n);
  std::vector<VARIANT*> slot(n);
  std::vector<char> borrowed(n, 0);
  std::vector<SAFEARRAY*> lent(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    VariantInit(&args[i]);
    slot[i] = &args[i];
  }
  auto clear_all = [&] {
    for (size_t i = 0; i < n; ++i)
      if (!borrowed[i]) VariantClear(&args[i]);
  };
  auto position_of = [&](const VARIANT* v) {
    for (UINT a = 0; a < params->cArgs; ++a)
      if (&params->rgvarg[a] == v) return a;
    return 0u;
  };
  for (size_t i = 0; i < n; ++i) {
    const ParamInfo& p = m->params[i];
    bool omitted_out = false;
    if (given[i] && given[i]->vt == VT_ERROR && given[i]->scode == DISP_E_PARAMNOTFOUND) {
      // Omitted: every in parameter is required; an out parameter then has no target.
      if (!p.out) {
        clear_all();
        if (arg_err) *arg_err = position_of(given[i]);
        return DISP_E_PARAMNOTFOUND;
      }
      given[i] = nullptr;
      omitted_out = true;
    }
    if (!given[i]) {
      if (!p.out) {
        clear_all();
        return DISP_E_BADPARAMCOUNT;
      }
      // An in/out parameter is required as the type information says; one passed as
      // omitted (above) has no target, one not passed at all is refused.
      if (!p.retval && !omitted_out) {
        clear_all();
        return DISP_E_PARAMNOTOPTIONAL;
      }
      if (p.vt != VT_VARIANT) args[i].vt = p.vt;
      continue;
    }
    if (p.vt == VT_VARIANT && given[i]->vt == (VT_BYREF | VT_VARIANT)) {
      if (!given[i]->pvarVal) {
        clear_all();
        if (arg_err) *arg_err = position_of(given[i]);
        return E_POINTER;
      }
      // The caller's VARIANT holds a value (or a reference to one), not a further
      // reference to a VARIANT: a chain or ring of them is refused.
      if (given[i]->pvarVal->vt == (VT_BYREF | VT_VARIANT)) {
        clear_all();
        if (arg_err) *arg_err = position_of(given[i]);
        return E_INVALIDARG;
      }
      slot[i] = given[i]->pvarVal;  // the caller's own VARIANT
      continue;
    }
    if (p.vt == VT_VARIANT && (given[i]->vt & VT_ARRAY)) {
      args[i] = *given[i];  // a view: the same array (or the same reference to it)
      if (p.out) {
        if (!(given[i]->vt & VT_BYREF)) {
          lent[i] = given[i]->parray;
          args[i].vt = static_cast<VARTYPE>(given[i]->vt | VT_BYREF);
          args[i].pparray = &lent[i];
        }
      } else {
        borrowed[i] = 1;
      }
      continue;
    }
    const HRESULT hr = VariantChangeType(&args[i], given[i], 0, p.vt);
    if (FAILED(hr)) {
      clear_all();
      if (arg_err) *arg_err = position_of(given[i]);
      return hr;
    }
  }
  if (result) VariantInit(result);
  // The out parameters whose value no caller receives: passed by value, omitted, an array
  // variable, or the return value of a call that asked for none. A member whose output hands
  // something over (a DIB's ownership) asks output_reaches_caller before it lets go of it.
  std::vector<const VARIANT*> dropped;
  for (size_t i = 0; i < n; ++i) {
    const ParamInfo& p = m->params[i];
    if (!p.out || slot[i] != &args[i]) continue;
    const bool reaches = p.retval ? result != nullptr
                                  : given[i] && (given[i]->vt & VT_BYREF) && !(given[i]->vt & VT_ARRAY);
    if (!reaches) dropped.push_back(&args[i]);
  }
  struct Scope {
    DroppedOutputs outputs;
    explicit Scope(const std::vector<const VARIANT*>* list) : outputs{list, t_dropped} { t_dropped = &outputs; }
    ~Scope() { t_dropped = outputs.outer; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
  HRESULT hr;
  {
    const Scope scope(&dropped);
    hr = m->call(self, slot.data());
  }
  if (SUCCEEDED(hr)) {
    for (size_t i = 0; i < n; ++i) {
      const ParamInfo& p = m->params[i];
      if (p.retval) {
        if (result) {
          *result = args[i];  // ownership moves to the caller
          VariantInit(&args[i]);
        }
      } else if (p.out && !borrowed[i] && slot[i] == &args[i] && given[i] && (given[i]->vt & VT_BYREF) &&
                 !(given[i]->vt & VT_ARRAY)) {
        write_back(*given[i], args[i]);
      }
    }
  }
  clear_all();
  return hr;
}

HRESULT invoke_by_name(IDispatch* target, const char* name, WORD flags, std::vector<VARIANT> args,
                       VARIANT* result) {
  if (!target || !name) return E_POINTER;
  std::u16string wide = widen(name);
  LPOLESTR names[1] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) {
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    dp.rgdispidNamedArgs = &put_id;
    dp.cNamedArgs = 1;
  }
  hr = target->Invoke(id, GUID_NULL, 0, flags, &dp, result, nullptr, nullptr);
  for (VARIANT& v : reversed) VariantClear(&v);
  return hr;
}

}  // namespace com
