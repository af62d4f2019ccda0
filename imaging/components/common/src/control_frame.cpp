/*
 * Answers QueryInterface for a component object from one ordered list of identifiers. A request
 * goes through query, which checks the list and then picks the pointer: the owner, its dual
 * interface, its error-information interface, the safety object or the control frame. References
 * are counted on the owner whichever pointer is handed out. The safety object asks the owner back
 * through QueryInterface, so its answers follow the same list.
 */
#include "components/control_frame.h"

#include <algorithm>

#include "control_frame_impl.h"

namespace {
constexpr uint8_t kOle[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
// Builds an identifier of the OLE family, which differ in their first field alone: 0x112 gives
// {00000112-0000-0000-C000-000000000046}.
IID ole(uint32_t data1) { return {data1, 0, 0, {kOle[0], kOle[1], kOle[2], kOle[3], kOle[4], kOle[5], kOle[6], kOle[7]}}; }
}  // namespace

const IID IID_IObjectSafety = com::guid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
const IID IID_IViewObjectEx = com::guid("{3AF24292-0C96-11CE-A0CF-00AA00600AB8}");
const IID IID_IViewObject2 = ole(0x00000127);
const IID IID_IViewObject = ole(0x0000010D);
const IID IID_IOleInPlaceObjectWindowless = com::guid("{1C2056CC-5EF4-101B-8BC8-00AA003E3B29}");
const IID IID_IOleInPlaceObject = ole(0x00000113);
const IID IID_IOleWindow = ole(0x00000114);
const IID IID_IOleInPlaceActiveObject = ole(0x00000117);
const IID IID_IOleControl = com::guid("{B196B288-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IOleObject = ole(0x00000112);
const IID IID_IPersistStreamInit = com::guid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
const IID IID_IPersist = ole(0x0000010C);
const IID IID_IConnectionPointContainer = com::guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
const IID IID_ISpecifyPropertyPages = com::guid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IQuickActivate = com::guid("{CF51ED10-62FE-11CF-BF86-00A0C9034836}");
const IID IID_IPersistStorage = ole(0x0000010A);
const IID IID_IDataObject = ole(0x0000010E);
const IID IID_IProvideClassInfo = com::guid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IProvideClassInfo2 = com::guid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");

// An interface must be listed here and also be known to query or the frame's interface_of. Missing
// from either place, it is answered with E_NOINTERFACE.
std::vector<IID> control_interface_map(const IID& dual) {
  return {IID_IObjectSafety,
          dual,
          IID_IDispatch,
          IID_IViewObjectEx,
          IID_IViewObject2,
          IID_IViewObject,
          IID_IOleInPlaceObjectWindowless,
          IID_IOleInPlaceObject,
          IID_IOleWindow,
          IID_IOleInPlaceActiveObject,
          IID_IOleControl,
          IID_IOleObject,
          IID_IPersistStreamInit,
          IID_IPersist,
          IID_ISupportErrorInfo,
          IID_IConnectionPointContainer,
          IID_ISpecifyPropertyPages,
          IID_IQuickActivate,
          IID_IPersistStorage,
          IID_IDataObject,
          IID_IProvideClassInfo,
          IID_IProvideClassInfo2};
}

// The owner's pointers are kept without AddRef: the owner contains this object, so a counted
// reference would keep it alive forever.
control_interfaces::control_interfaces(IUnknown* owner, IDispatch* dual, const IID& dual_iid,
                                       ISupportErrorInfo* support_error_info, const control_class& cls)
    : owner_(owner),
      dual_(dual),
      dual_iid_(dual_iid),
      support_error_info_(support_error_info),
      safety_(owner),
      frame_(std::make_unique<control_frame>(owner, cls)),
      map_(control_interface_map(dual_iid)) {}

// Defined here because unique_ptr needs the complete control_frame to delete it.
control_interfaces::~control_interfaces() = default;

HRESULT control_interfaces::query(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown) {
    *out = owner_;
  } else if (std::find(map_.begin(), map_.end(), iid) != map_.end()) {
    if (iid == IID_IObjectSafety)
      *out = static_cast<IObjectSafety*>(&safety_);
    else if (iid == dual_iid_ || iid == IID_IDispatch)
      *out = dual_;
    else if (iid == IID_ISupportErrorInfo)
      *out = support_error_info_;
    else
      *out = frame_->interface_of(iid);
  }
  // Also catches a listed interface for which the frame returned null.
  if (!*out) return E_NOINTERFACE;
  owner_->AddRef();
  return S_OK;
}

HRESULT control_interfaces::object_safety::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) {
  if (!supported || !enabled) return E_POINTER;
  if (!answers(iid)) {
    *supported = *enabled = 0;
    return E_NOINTERFACE;
  }
  *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  *enabled = enabled_;
  return S_OK;
}

HRESULT control_interfaces::object_safety::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
  if (!answers(iid)) return E_NOINTERFACE;
  const DWORD supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  // An unsupported bit in `mask` refuses the call before anything changes.
  if (mask & ~supported) return E_FAIL;
  // Bits in `mask` are taken from `enabled`, the others keep their value: with 1 held, mask 2 and
  // enabled 3 give 3; then mask 1 and enabled 0 give 2.
  enabled_ = (enabled_ & ~mask) | (enabled & mask);
  return S_OK;
}

bool control_interfaces::object_safety::answers(REFIID iid) {
  IUnknown* probe = nullptr;
  if (FAILED(owner_->QueryInterface(iid, reinterpret_cast<void**>(&probe)))) return false;
  // The successful query added a reference that was wanted just as a test, so it is given back at
  // once.
  probe->Release();
  return true;
}
