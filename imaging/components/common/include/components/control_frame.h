// The interface map that every component object answers, in this order:
// IObjectSafety, its own dual interface, IDispatch, then the control
// interfaces (view, in-place, OLE object, persistence, property pages, data
// object, class information), with ISupportErrorInfo among them. The control
// interfaces are those of a windowless control that shows nothing at run time
// (control_frame.cpp): in design mode it draws its bounds and its name.
#pragma once

#include <memory>
#include <vector>

#include "com/ref_counted.h"
#include "com/server.h"
#include "com/unknown.h"

extern const IID IID_IObjectSafety;
extern const IID IID_IViewObjectEx;
extern const IID IID_IViewObject2;
extern const IID IID_IViewObject;
extern const IID IID_IOleInPlaceObjectWindowless;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleWindow;
extern const IID IID_IOleInPlaceActiveObject;
extern const IID IID_IOleControl;
extern const IID IID_IOleObject;
extern const IID IID_IPersistStreamInit;
extern const IID IID_IPersist;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IQuickActivate;
extern const IID IID_IPersistStorage;
extern const IID IID_IDataObject;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IProvideClassInfo2;

constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

struct IObjectSafety : IUnknown {
  virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

// The identifiers of the map, in order, with `dual` in second place.
std::vector<IID> control_interface_map(const IID& dual);

// What the frame knows of a component's class.
struct control_class {
  const char* name;  // drawn in design mode
  const CLSID& clsid;
  const IID& events;  // the default source interface, an empty dispinterface
};

class control_frame;

// The map's interfaces other than the dual interface, IDispatch and
// ISupportErrorInfo, which the object implements itself.
class control_interfaces {
 public:
  // Safety options are asked and set for interfaces the object has (else
  // E_NOINTERFACE); the two supported options are INTERFACESAFE_FOR_UNTRUSTED_CALLER
  // and INTERFACESAFE_FOR_UNTRUSTED_DATA.
  // `owner` is the object's identity; `dual` its dual interface (also its
  // IDispatch); `support_error_info` its ISupportErrorInfo.
  control_interfaces(IUnknown* owner, IDispatch* dual, const IID& dual_iid, ISupportErrorInfo* support_error_info,
                     const control_class& cls);
  ~control_interfaces();
  control_interfaces(const control_interfaces&) = delete;
  control_interfaces& operator=(const control_interfaces&) = delete;

  // QueryInterface of the object: IUnknown gives the owner, the rest follow the map.
  HRESULT query(REFIID iid, void** out);

 private:
  class object_safety final : public IObjectSafety {
   public:
    explicit object_safety(IUnknown* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner_->QueryInterface(iid, out); }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
    HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

   private:
    bool answers(REFIID iid);  // the object has the interface

    IUnknown* owner_;
    DWORD enabled_ = 0;
  };

  IUnknown* owner_;
  IDispatch* dual_;
  IID dual_iid_;
  ISupportErrorInfo* support_error_info_;
  object_safety safety_;
  std::unique_ptr<control_frame> frame_;  // the control interfaces
  std::vector<IID> map_;
};

// The COM frame of a component object: its identity and reference count, the module's lock
// for its lifetime, the interface map above and the error information of its one dual
// interface. `Derived` is the component's final class, `Core` the class that implements the
// dual interface `Dual` whose identifier is `DualIid`.
template <class Derived, class Core, class Dual, const IID& DualIid>
class control_object : public com::RefCounted<Derived, Core, ISupportErrorInfo> {
 public:
  control_object(const control_object&) = delete;
  control_object& operator=(const control_object&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override { return interfaces_.query(iid, out); }
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == DualIid ? S_OK : S_FALSE; }

 protected:
  // Built with one reference, which the class factory hands over.
  control_object(com::ModuleCount& module, const control_class& cls)
      : module_(module),
        interfaces_(static_cast<Dual*>(this), static_cast<Dual*>(this), DualIid,
                    static_cast<ISupportErrorInfo*>(this), cls) {
    module_.lock();
  }
  // The module's lock goes once the component's own destructor has run.
  ~control_object() { module_.unlock(); }

 private:
  com::ModuleCount& module_;
  control_interfaces interfaces_;
};
