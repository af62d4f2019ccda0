// IDispatch driven by a member table. One table per dual interface lists its
// members (DISPID, kind, name, parameter names and types) and binds each to
// the interface's C++ method; the same table answers GetIDsOfNames, drives
// Invoke and serves as the interface's type information.
//
//   static const com::DispatchTable table(IID_IThing, {
//       com::method<&IThing::Open>(0x2, "Open", {"Name", "Val"}),
//       com::propget<&IThing::get_Width>(0x5, "Width"),
//       com::propput<&IThing::put_Width>(0x5, "Width"),
//   });
//
// Parameter types map to VARIANT types: int32_t VT_I4, float VT_R4, double
// VT_R8, VARIANT_BOOL VT_BOOL, BSTR VT_BSTR, VARIANT VT_VARIANT. A pointer
// parameter (other than BSTR, which is text in) is an out parameter; the last one of a method or property get is
// the return value, the others are in/out (a by-reference argument receives
// the new value).
//
// A VARIANT parameter reaches the method as the caller's own VARIANT when the
// caller passes one by reference (VT_BYREF | VT_VARIANT), and as a view of the
// caller's array when it passes an array, by value or by reference: a method
// that fills an array fills the caller's array in place, and nothing of the
// caller's is copied, replaced or freed, whether the call succeeds or fails.
// An out parameter given an array by value reaches the method as a reference to
// it (VT_BYREF added), so that put_output frees nothing of the caller's there.
// An omitted argument (VT_ERROR holding DISP_E_PARAMNOTFOUND) counts as not
// given: refused (DISP_E_PARAMNOTFOUND) for an in parameter, nothing to
// write back for an out one.
#pragma once
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/typelib.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace com {

enum class MemberKind { method, propget, propput };

struct ParamInfo {
  std::string name;
  VARTYPE vt = VT_EMPTY;
  bool out = false;
  bool retval = false;
};

struct Member {
  DISPID id = 0;
  MemberKind kind = MemberKind::method;
  std::string name;
  std::vector<ParamInfo> params;
  // Calls the bound C++ method on `self` with one prepared VARIANT per parameter.
  HRESULT (*call)(IDispatch* self, VARIANT** args) = nullptr;

  // The type library's help string: `help` when it is set, else "method Name"
  // or "property Name".
  std::string help_string() const;
  std::string help;
};

namespace detail {

template <class T>
struct Arg;
template <>
struct Arg<int32_t> {
  static constexpr VARTYPE vt = VT_I4;
  static int32_t get(VARIANT& v) { return v.lVal; }
};
template <>
struct Arg<float> {
  static constexpr VARTYPE vt = VT_R4;
  static float get(VARIANT& v) { return v.fltVal; }
};
template <>
struct Arg<double> {
  static constexpr VARTYPE vt = VT_R8;
  static double get(VARIANT& v) { return v.dblVal; }
};
template <>
struct Arg<VARIANT_BOOL> {
  static constexpr VARTYPE vt = VT_BOOL;
  static VARIANT_BOOL get(VARIANT& v) { return v.boolVal; }
};
template <>
struct Arg<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
  static BSTR get(VARIANT& v) { return v.bstrVal; }
};
template <>
struct Arg<VARIANT> {
  static constexpr VARTYPE vt = VT_VARIANT;
  static VARIANT get(VARIANT& v) { return v; }
};
template <class T>
struct Arg<T*> {
  static constexpr VARTYPE vt = Arg<T>::vt;
  static T* get(VARIANT& v) {
    if constexpr (std::is_same_v<T, VARIANT>) {
      return &v;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return &v.lVal;
    } else if constexpr (std::is_same_v<T, float>) {
      return &v.fltVal;
    } else if constexpr (std::is_same_v<T, double>) {
      return &v.dblVal;
    } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
      return &v.boolVal;
    } else {
      static_assert(std::is_same_v<T, BSTR>);
      return &v.bstrVal;
    }
  }
};

template <auto Fn>
struct Binder;
template <class C, class... A, HRESULT (C::*Fn)(A...)>
struct Binder<Fn> {
  static HRESULT call(IDispatch* self, VARIANT** args) {
    return invoke(self, args, std::index_sequence_for<A...>{});
  }
  template <size_t... I>
  static HRESULT invoke(IDispatch* self, [[maybe_unused]] VARIANT** args, std::index_sequence<I...>) {
    return (static_cast<C*>(self)->*Fn)(Arg<A>::get(*args[I])...);
  }
  static std::vector<ParamInfo> params(std::initializer_list<const char*> names, bool retval_last) {
    // A BSTR is itself a pointer but an in parameter: only pointers to values are out.
    std::vector<ParamInfo> out{ParamInfo{"", Arg<A>::vt, std::is_pointer_v<A> && !std::is_same_v<A, BSTR>, false}...};
    size_t i = 0;
    for (const char* n : names)
      if (i < out.size()) out[i++].name = n;
    if (retval_last && !out.empty() && out.back().out) out.back().retval = true;
    return out;
  }
};

}  // namespace detail

template <auto Fn>
Member method(DISPID id, const char* name, std::initializer_list<const char*> params = {}) {
  using B = detail::Binder<Fn>;
  return Member{id, MemberKind::method, name, B::params(params, true), &B::call, {}};
}
template <auto Fn>
Member propget(DISPID id, const char* name, std::initializer_list<const char*> params = {"Val"}) {
  using B = detail::Binder<Fn>;
  return Member{id, MemberKind::propget, name, B::params(params, true), &B::call, {}};
}
template <auto Fn>
Member propput(DISPID id, const char* name, std::initializer_list<const char*> params = {"newVal"}) {
  using B = detail::Binder<Fn>;
  return Member{id, MemberKind::propput, name, B::params(params, false), &B::call, {}};
}

// Writes `value` into a member's out parameter: what the parameter held before (the caller's
// text, array or object reference of an in/out argument) is freed first, and the parameter
// takes `value` over.
void put_output(VARIANT* target, const VARIANT& value);

// Whether what a member writes into its out parameter `target` reaches the caller of the
// Invoke now running on this thread: false for an argument passed by value or omitted, an
// array variable, and a return value no one asked for. A member called directly (not through
// Invoke) always reaches its caller.
bool output_reaches_caller(const VARIANT* target);

class DispatchTable {
 public:
  DispatchTable(const IID& iid, std::vector<Member> members);

  const IID& iid() const { return iid_; }
  // Members in slot order.
  const std::vector<Member>& members() const { return members_; }
  // The member a call with `flags` reaches: a put for DISPATCH_PROPERTYPUT(REF),
  // else a method or property get.
  const Member* find(DISPID id, WORD flags) const;
  // Case-insensitive: names[0] is the member, further names its parameters
  // (their DISPIDs are their 0-based positions).
  HRESULT ids_of_names(LPOLESTR* names, UINT count, DISPID* ids) const;
  HRESULT invoke(IDispatch* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) const;

 private:
  IID iid_;
  std::vector<Member> members_;
};

// The type information of the dual interface `table` describes (index 0 only, else
// DISP_E_BADINDEX): its entry in the type library of the component library holding the
// table (name, documentation, flags, containing library), with the table's members as
// FUNCDESCs (DISPIDs, kinds, parameter types, names). GetIDsOfNames and Invoke on it reach
// the same table.
HRESULT table_type_info(const DispatchTable& table, UINT index, ITypeInfo** info);

// The four IDispatch methods of a dual interface `Iface` answered from the
// table that `Table` returns.
template <class Iface, const DispatchTable& (*Table)()>
class DispatchImpl : public Iface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override { return table_type_info(Table(), index, info); }
  // The interface identifier is reserved and must be IID_NULL.
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!(iid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return Table().ids_of_names(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) override {
    if (!(iid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return Table().invoke(static_cast<Iface*>(this), id, flags, params, result, excep, arg_err);
  }
};

// Client side: look up a name and invoke it with positional arguments (first
// argument first); the arguments are consumed (cleared after the call). Used by tests and by components that call each other late-bound.
HRESULT invoke_by_name(IDispatch* target, const char* name, WORD flags,
                       std::vector<VARIANT> args, VARIANT* result);

}  // namespace com
