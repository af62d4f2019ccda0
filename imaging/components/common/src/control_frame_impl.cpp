#include "control_frame_impl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "com/ref_counted.h"
#include "com/runtime.h"
#include "machine/codepage.h"
#include "win32/gdi.h"
#include "win32/gdi_text.h"
#include "win32/registry.h"

namespace {

constexpr DWORD kMiscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_ACTIVATEWHENVISIBLE |
                              OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
static_assert(kMiscStatus == 132497);

// The saved form of a control: a format version and the extent (the control has no
// properties of its own).
constexpr uint32_t kSavedVersion = 0x0300;
constexpr ULONG kSavedSize = 12;
constexpr const char16_t* kContents = u"Contents";

// HIMETRIC (0.01 mm) to pixels at 96 per inch, and back.
LONG to_pixels(LONG himetric) { return static_cast<LONG>((int64_t{himetric} * 96 + 1270) / 2540); }

// Asks `from` for another of its interfaces: true only when it answers with one. A site
// may answer S_OK and hand out nothing; that counts as no answer.
template <class T>
bool query(IUnknown* from, const IID& iid, com::ComPtr<T>& out) {
  if (!from || FAILED(from->QueryInterface(iid, out.put_void()))) return false;
  return out.get() != nullptr;
}

// A reference of its own to what `p` points at, for the length of a call into a container:
// the container may drop its hold meanwhile, the control's slot with it.
template <class T>
com::ComPtr<T> held(T* p) {
  if (p) p->AddRef();
  return com::ComPtr<T>(p);
}

// Puts `value` in `slot` and lets go of what the slot held only once the slot no longer
// names it: that object's Release may call back into the control (a site that detaches
// itself when its last reference goes), and must then find the slot already changed, or it
// would be released a second time.
template <class T>
void set(T*& slot, T* value) {
  if (value) value->AddRef();
  T* const old = slot;
  slot = value;
  if (old) old->Release();
}

// A snapshot enumerator over copies of items; `Copy` copies an item (and takes its
// reference), `Free` releases one.
template <class Interface, class Item, void (*Copy)(Item&, const Item&), void (*Free)(Item&)>
class snapshot_enum final : public com::RefCounted<snapshot_enum<Interface, Item, Copy, Free>, Interface> {
 public:
  snapshot_enum(const IID& iid, const std::vector<Item>& items, size_t at = 0) : iid_(iid), at_(at) {
    items_.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) Copy(items_[i], items[i]);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == iid_) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && at_ < items_.size(); ++n, ++at_) Copy(out[n], items_[at_]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const size_t left = items_.size() - at_;
    at_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** out) override {
    if (!out) return E_POINTER;
    *out = new snapshot_enum(iid_, items_, at_);
    return S_OK;
  }

 private:
  friend class com::RefCounted<snapshot_enum, Interface>;
  ~snapshot_enum() {
    for (Item& item : items_) Free(item);
  }
  IID iid_;
  std::vector<Item> items_;
  size_t at_;
};

void copy_connection(CONNECTDATA& to, const CONNECTDATA& from) {
  to = from;
  if (to.pUnk) to.pUnk->AddRef();
}
void free_connection(CONNECTDATA& item) {
  if (item.pUnk) item.pUnk->Release();
}
void copy_point(IConnectionPoint*& to, IConnectionPoint* const& from) {
  to = from;
  if (to) to->AddRef();
}
void free_point(IConnectionPoint*& item) {
  if (item) item->Release();
}
using connections_enum = snapshot_enum<IEnumConnections, CONNECTDATA, copy_connection, free_connection>;
using points_enum = snapshot_enum<IEnumConnectionPoints, IConnectionPoint*, copy_point, free_point>;

// The module (shared object) this frame is compiled into: each component library carries
// its own copy of the frame.
const char kModuleMark = 0;

}  // namespace

control_frame::control_frame(IUnknown* owner, const control_class& cls) : owner_(owner), class_(cls) {}

control_frame::~control_frame() {
  set<IAdviseSink>(view_sink_, nullptr);
  set<IOleInPlaceFrame>(frame_window_, nullptr);
  set<IOleInPlaceUIWindow>(document_, nullptr);
  set<IOleInPlaceSite>(in_place_site_, nullptr);
  set<IOleClientSite>(site_, nullptr);
  release_sinks(ole_sinks_);
  release_sinks(data_sinks_);
  release_sinks(event_sinks_);
}

IUnknown* control_frame::interface_of(REFIID iid) {
  if (iid == IID_IOleObject) return static_cast<IOleObject*>(this);
  if (iid == IID_IOleInPlaceObjectWindowless) return static_cast<IOleInPlaceObjectWindowless*>(this);
  if (iid == IID_IOleInPlaceObject) return static_cast<IOleInPlaceObject*>(this);
  if (iid == IID_IOleWindow) return static_cast<IOleWindow*>(static_cast<IOleInPlaceObject*>(this));
  if (iid == IID_IOleInPlaceActiveObject) return static_cast<IOleInPlaceActiveObject*>(this);
  if (iid == IID_IOleControl) return static_cast<IOleControl*>(this);
  if (iid == IID_IViewObjectEx) return static_cast<IViewObjectEx*>(this);
  if (iid == IID_IViewObject2) return static_cast<IViewObject2*>(this);
  if (iid == IID_IViewObject) return static_cast<IViewObject*>(this);
  if (iid == IID_IPersistStreamInit) return static_cast<IPersistStreamInit*>(this);
  if (iid == IID_IPersist) return static_cast<IPersist*>(static_cast<IPersistStreamInit*>(this));
  if (iid == IID_IPersistStorage) return static_cast<IPersistStorage*>(this);
  if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
  if (iid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
  if (iid == IID_IQuickActivate) return static_cast<IQuickActivate*>(this);
  if (iid == IID_IDataObject) return static_cast<IDataObject*>(this);
  if (iid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
  if (iid == IID_IProvideClassInfo2) return static_cast<IProvideClassInfo2*>(this);
  return nullptr;
}

// ---- sinks ----

DWORD control_frame::add_sink(std::vector<sink_entry>& sinks, DWORD& next, IUnknown* sink) {
  sink->AddRef();
  sinks.push_back({next, sink});
  return next++;
}

bool control_frame::remove_sink(std::vector<sink_entry>& sinks, DWORD cookie) {
  auto it = std::find_if(sinks.begin(), sinks.end(), [&](const sink_entry& e) { return e.cookie == cookie; });
  if (it == sinks.end()) return false;
  IUnknown* sink = it->sink;
  sinks.erase(it);
  sink->Release();
  return true;
}

void control_frame::release_sinks(std::vector<sink_entry>& sinks) {
  std::vector<sink_entry> gone;
  gone.swap(sinks);
  for (sink_entry& e : gone) e.sink->Release();
}

// Calls every sink advised now, each with a reference held for the walk, and each only while
// it is still advised: a sink unadvised by an earlier one's callback is not called after
// Unadvise has returned.
void control_frame::notify_sinks(std::vector<sink_entry>& sinks, void (*call)(IUnknown* sink)) {
  std::vector<std::pair<DWORD, com::ComPtr<IUnknown>>> walk;
  walk.reserve(sinks.size());
  for (const sink_entry& e : sinks) walk.emplace_back(e.cookie, held(e.sink));
  for (const auto& entry : walk) {
    IUnknown* const sink = entry.second.get();
    const DWORD cookie = entry.first;
    const bool advised = std::any_of(sinks.begin(), sinks.end(),
                                     [&](const sink_entry& e) { return e.cookie == cookie && e.sink == sink; });
    if (advised) call(sink);
  }
}

// ---- the client site and ambient properties ----

bool control_frame::read_user_mode(bool& user_mode) const {
  const com::ComPtr<IOleClientSite> site = held(site_);
  if (!site) return false;
  com::ComPtr<IDispatch> ambient;
  if (!query(site.get(), IID_IDispatch, ambient)) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  const IID null_iid{};
  HRESULT hr = ambient->Invoke(DISPID_AMBIENT_USERMODE, null_iid, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                               nullptr);
  if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_BOOL);
  const bool ok = SUCCEEDED(hr);
  if (ok) user_mode = value.boolVal != VARIANT_FALSE;
  VariantClear(&value);
  return ok;
}

void control_frame::release_site() {
  if (in_place_active_) InPlaceDeactivate();
  set<IOleClientSite>(site_, nullptr);
}

HRESULT control_frame::SetClientSite(IOleClientSite* site) {
  if (site == site_) return S_OK;
  const com::ComPtr<IUnknown> keep = held(owner_);
  release_site();
  set<IOleClientSite>(site_, site);
  bool mode = true;
  if (read_user_mode(mode)) user_mode_ = mode;
  return S_OK;
}

HRESULT control_frame::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = site_;
  if (site_) site_->AddRef();
  return S_OK;
}

HRESULT control_frame::Close(DWORD save_option) {
  const com::ComPtr<IUnknown> keep = held(owner_);  // the container may let go of the control meanwhile
  if (in_place_active_) InPlaceDeactivate();
  if (dirty_ && (save_option == OLECLOSE_SAVEIFDIRTY || save_option == OLECLOSE_PROMPTSAVE)) {
    if (const com::ComPtr<IOleClientSite> site = held(site_)) {
      site->SaveObject();
      notify_sinks(ole_sinks_, [](IUnknown* sink) { static_cast<IAdviseSink*>(sink)->OnSave(); });
    }
  }
  notify_sinks(ole_sinks_, [](IUnknown* sink) { static_cast<IAdviseSink*>(sink)->OnClose(); });
  return S_OK;
}

HRESULT control_frame::GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  const com::ComPtr<IOleClientSite> site = held(site_);
  if (!site) return E_UNEXPECTED;
  return site->GetMoniker(assign, which, moniker);
}

HRESULT control_frame::GetClipboardData(DWORD, IDataObject** data) {
  // The control puts nothing on the clipboard; its picture goes out through IDataObject.
  if (data) *data = nullptr;
  return E_NOTIMPL;
}

HRESULT control_frame::DoVerb(LONG verb, MSG*, IOleClientSite* site, LONG, HWND, LPCRECT position) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      return activate(verb, site, position);
    case OLEIVERB_HIDE:
      if (ui_active_) UIDeactivate();
      return S_OK;
    case OLEIVERB_OPEN:
    case OLEIVERB_DISCARDUNDOSTATE:
    case OLEIVERB_PROPERTIES:  // no property pages to show
      return S_OK;
    default:
      if (verb > 0) {
        const HRESULT hr = activate(OLEIVERB_SHOW, site, position);
        return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
      }
      return E_NOTIMPL;  // the negative verbs a container may add are not the control's
  }
}

// Every call into the container may change what the control holds: its client site, its
// in-place site, its frame, even the container's last reference to the control. So the
// control holds a reference to itself and to each site it calls for the length of the call,
// and looks again at what it holds after each call before going on; an activation whose
// site went away meanwhile ends with E_UNEXPECTED.
HRESULT control_frame::activate(LONG verb, IOleClientSite* site, LPCRECT position) {
  const com::ComPtr<IUnknown> keep = held(owner_);
  if (!site_ && site) SetClientSite(site);
  const com::ComPtr<IOleClientSite> client = held(site_);
  if (!client) return S_OK;  // nothing to activate in yet
  auto site_kept = [&] { return site_ == client.get(); };
  if (!in_place_active_) {
    com::ComPtr<IOleInPlaceSiteWindowless> windowless;
    com::ComPtr<IOleInPlaceSite> in_place;
    if (query(client.get(), IID_IOleInPlaceSiteWindowless, windowless)) {
      in_place = held<IOleInPlaceSite>(windowless.get());
    } else if (!query(client.get(), IID_IOleInPlaceSite, in_place)) {
      return E_FAIL;
    }
    if (in_place->CanInPlaceActivate() != S_OK) return E_FAIL;
    const bool windowless_now = windowless && windowless->CanWindowlessActivate() == S_OK;
    if (!site_kept() || in_place_active_) return E_UNEXPECTED;
    BOOL no_redraw = FALSE;
    const HRESULT hr = windowless_now ? windowless->OnInPlaceActivateEx(&no_redraw, ACTIVATE_WINDOWLESS)
                                      : in_place->OnInPlaceActivate();
    if (FAILED(hr)) return hr;
    if (!site_kept() || in_place_active_) {
      // The site let go of the control (or activated it again) while it was told of the
      // activation: the site is told the activation ended.
      if (windowless_now) {
        windowless->OnInPlaceDeactivateEx(TRUE);
      } else {
        in_place->OnInPlaceDeactivate();
      }
      return E_UNEXPECTED;
    }
    windowless_ = windowless_now;
    set<IOleInPlaceSite>(in_place_site_, in_place.get());
    in_place_active_ = true;
    com::ComPtr<IOleInPlaceFrame> frame;
    com::ComPtr<IOleInPlaceUIWindow> document;
    OLEINPLACEFRAMEINFO info{sizeof(OLEINPLACEFRAMEINFO), FALSE, nullptr, nullptr, 0};
    RECT pos{}, clip{};
    const bool context = SUCCEEDED(in_place->GetWindowContext(frame.put(), document.put(), &pos, &clip, &info));
    if (!in_place_active_ || in_place_site_ != in_place.get()) return E_UNEXPECTED;
    if (context) {
      position_ = pos;
      clip_ = clip;
    }
    if (position) position_ = *position;
    if (verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) {
      set<IOleInPlaceFrame>(frame_window_, frame.get());
      set<IOleInPlaceUIWindow>(document_, document.get());
    }
  }
  if ((verb == OLEIVERB_UIACTIVATE || verb == OLEIVERB_PRIMARY) && !ui_active_) {
    const com::ComPtr<IOleInPlaceSite> in_place = held(in_place_site_);
    if (!in_place) return E_UNEXPECTED;
    auto still_active = [&] { return ui_active_ && in_place_active_ && in_place_site_ == in_place.get(); };
    ui_active_ = true;
    in_place->OnUIActivate();
    if (!still_active()) return E_UNEXPECTED;
    if (!frame_window_) {
      com::ComPtr<IOleInPlaceFrame> frame;
      com::ComPtr<IOleInPlaceUIWindow> document;
      OLEINPLACEFRAMEINFO info{sizeof(OLEINPLACEFRAMEINFO), FALSE, nullptr, nullptr, 0};
      RECT pos{}, clip{};
      const bool context = SUCCEEDED(in_place->GetWindowContext(frame.put(), document.put(), &pos, &clip, &info));
      if (!still_active()) return E_UNEXPECTED;
      if (context) {
        set<IOleInPlaceFrame>(frame_window_, frame.get());
        set<IOleInPlaceUIWindow>(document_, document.get());
      }
    }
    IOleInPlaceActiveObject* self = this;
    if (const com::ComPtr<IOleInPlaceFrame> frame = held(frame_window_)) frame->SetActiveObject(self, nullptr);
    if (!still_active()) return E_UNEXPECTED;
    if (const com::ComPtr<IOleInPlaceUIWindow> document = held(document_)) document->SetActiveObject(self, nullptr);
    if (!still_active()) return E_UNEXPECTED;
  }
  if (!site_kept()) return E_UNEXPECTED;
  client->ShowObject();
  return S_OK;
}

HRESULT control_frame::EnumVerbs(IEnumOLEVERB** verbs) {
  if (!verbs) return E_POINTER;
  *verbs = nullptr;
  return OLEOBJ_E_NOVERBS;  // the class registers no verbs
}

HRESULT control_frame::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = class_.clsid;
  return S_OK;
}

HRESULT control_frame::GetUserType(DWORD, LPOLESTR* user_type) {
  if (!user_type) return E_POINTER;
  *user_type = nullptr;
  // The class's registered name, the default value of its class key.
  const std::string key = "CLSID\\" + com::guid_to_string(class_.clsid);
  char name[256] = {};
  DWORD size = sizeof name - 1, type = 0;
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  const LONG rc = RegQueryValueExA(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS || type != REG_SZ || !name[0]) return REGDB_E_CLASSNOTREG;
  const std::u16string wide = machine::cp::Utf8ToUtf16(machine::cp::AnsiToUtf8(name));
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  *user_type = out;
  return S_OK;
}

HRESULT control_frame::SetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // A negative size is no extent: refused here, as loading refuses it, so that what is
  // saved can always be loaded again.
  if (size->cx < 0 || size->cy < 0) return E_INVALIDARG;
  if (size->cx != extent_.cx || size->cy != extent_.cy) {
    extent_ = *size;
    dirty_ = true;
    notify_view_change();
  }
  return S_OK;
}

HRESULT control_frame::GetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *size = extent_;
  return S_OK;
}

HRESULT control_frame::Advise(IAdviseSink* sink, DWORD* connection) {
  if (!sink || !connection) return E_POINTER;
  *connection = add_sink(ole_sinks_, next_ole_, sink);
  return S_OK;
}

HRESULT control_frame::Unadvise(DWORD connection) {
  return remove_sink(ole_sinks_, connection) ? S_OK : OLE_E_NOCONNECTION;
}

HRESULT control_frame::EnumAdvise(IEnumSTATDATA** advise) {
  // Listing the sinks is optional for a control; containers advise and unadvise by cookie.
  if (advise) *advise = nullptr;
  return E_NOTIMPL;
}

HRESULT control_frame::GetMiscStatus(DWORD aspect, DWORD* status) {
  if (!status) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? kMiscStatus : 0;
  return S_OK;
}

// ---- in-place object ----

HRESULT control_frame::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  return E_FAIL;  // windowless: the control has no window of its own
}

// Tells the view sink the picture changed, holding the control and the sink for the call.
void control_frame::notify_view_change() {
  const com::ComPtr<IUnknown> keep = held(owner_);
  if (const com::ComPtr<IAdviseSink> sink = held(view_sink_)) sink->OnViewChange(DVASPECT_CONTENT, -1);
}

HRESULT control_frame::InPlaceDeactivate() {
  if (!in_place_active_) return S_OK;
  const com::ComPtr<IUnknown> keep = held(owner_);
  if (ui_active_) UIDeactivate();
  in_place_active_ = false;
  IOleInPlaceSite* site = in_place_site_;
  in_place_site_ = nullptr;
  if (site) {
    com::ComPtr<IOleInPlaceSiteEx> ex;
    if (windowless_ && query(site, IID_IOleInPlaceSiteEx, ex))
      ex->OnInPlaceDeactivateEx(TRUE);
    else
      site->OnInPlaceDeactivate();
    site->Release();
  }
  windowless_ = false;
  return S_OK;
}

HRESULT control_frame::UIDeactivate() {
  if (!ui_active_) return S_OK;
  const com::ComPtr<IUnknown> keep = held(owner_);
  ui_active_ = false;
  // Taken out of their slots before they are called, so that a call back cannot release them
  // under the control.
  const com::ComPtr<IOleInPlaceFrame> frame(frame_window_);
  const com::ComPtr<IOleInPlaceUIWindow> document(document_);
  frame_window_ = nullptr;
  document_ = nullptr;
  const com::ComPtr<IOleInPlaceSite> in_place = held(in_place_site_);
  if (frame) frame->SetActiveObject(nullptr, nullptr);
  if (document) document->SetActiveObject(nullptr, nullptr);
  if (in_place) in_place->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT control_frame::SetObjectRects(LPCRECT position, LPCRECT clip) {
  if (!position) return E_POINTER;
  position_ = *position;
  clip_ = clip ? *clip : *position;
  return S_OK;
}

HRESULT control_frame::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) {
  if (result) *result = 0;
  return S_FALSE;  // the control handles no message: the container does its default
}

HRESULT control_frame::GetDropTarget(IDropTarget** target) {
  if (!target) return E_POINTER;
  *target = nullptr;
  return E_NOTIMPL;  // a windowless control that takes no drops
}

HRESULT control_frame::OnDocWindowActivate(BOOL activate) {
  if (!activate) UIDeactivate();
  return S_OK;
}

// ---- control ----

HRESULT control_frame::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  if (info->cb < sizeof(CONTROLINFO)) return E_INVALIDARG;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT control_frame::OnAmbientPropertyChange(DISPID id) {
  if (id == DISPID_AMBIENT_USERMODE || id == DISPID_UNKNOWN_AMBIENTS) {
    bool mode = user_mode_;
    if (read_user_mode(mode) && mode != user_mode_) {
      user_mode_ = mode;
      notify_view_change();
    }
  }
  return S_OK;
}

HRESULT control_frame::FreezeEvents(BOOL freeze) {
  freeze_events_ += freeze ? 1 : (freeze_events_ > 0 ? -1 : 0);
  return S_OK;
}

// ---- view ----

// False when memory ran out while drawing: no exception leaves a call of the control.
bool control_frame::draw_content(HDC dc, const RECT& r) {
  try {
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    // The centre of any bounds, taken wide so that far-out bounds cannot overflow.
    TextOutA(dc, static_cast<int>((int64_t{r.left} + r.right) / 2),
             static_cast<int>((int64_t{r.top} + r.bottom) / 2), class_.name,
             static_cast<int>(std::strlen(class_.name)));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

HRESULT control_frame::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw, LPCRECTL bounds, LPCRECTL,
                            BOOL (*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!draw) return E_INVALIDARG;
  RECT r;
  if (bounds) {
    r = RECT{bounds->left, bounds->top, bounds->right, bounds->bottom};
  } else if (in_place_active_ && windowless_) {
    r = position_;
  } else {
    return E_INVALIDARG;
  }
  // A container without a client site or without ambient properties is legal; such a
  // container is in user mode, as the ambient property's default says.
  bool user_mode = true;
  read_user_mode(user_mode);
  user_mode_ = user_mode;
  if (!user_mode && !draw_content(draw, r)) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT control_frame::GetColorSet(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colours) {
  if (!colours) return E_POINTER;
  *colours = nullptr;
  return aspect == DVASPECT_CONTENT ? S_FALSE : DV_E_DVASPECT;  // drawn in the context's own colours
}

HRESULT control_frame::Freeze(DWORD aspect, LONG, void*, DWORD* freeze) {
  if (!freeze) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // The drawing depends on nothing that changes while frozen but the mode, which Draw reads.
  *freeze = next_freeze_++;
  freezes_.push_back(*freeze);
  return S_OK;
}

HRESULT control_frame::Unfreeze(DWORD freeze) {
  auto it = std::find(freezes_.begin(), freezes_.end(), freeze);
  if (it == freezes_.end()) return OLE_E_NOCONNECTION;
  freezes_.erase(it);
  return S_OK;
}

HRESULT control_frame::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  if (sink == view_sink_) {
    view_aspects_ = aspects;
    view_flags_ = flags;
    return S_OK;
  }
  // The sink held before goes first, on its own: its Release may advise again (or advise
  // nothing), and the new sink is put in the slot after that, as SetClientSite does.
  set<IAdviseSink>(view_sink_, nullptr);
  set<IAdviseSink>(view_sink_, sink);
  view_aspects_ = aspects;
  view_flags_ = flags;
  return S_OK;
}

HRESULT control_frame::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects) *aspects = view_aspects_;
  if (flags) *flags = view_flags_;
  if (sink) {
    *sink = view_sink_;
    if (view_sink_) view_sink_->AddRef();
  }
  return S_OK;
}

HRESULT control_frame::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) { return GetExtent(aspect, size); }

HRESULT control_frame::GetRect(DWORD aspect, LPRECTL rect) {
  if (!rect) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *rect = RECTL{0, 0, extent_.cx, extent_.cy};
  return S_OK;
}

HRESULT control_frame::GetViewStatus(DWORD* status) {
  if (!status) return E_POINTER;
  *status = VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_OPAQUE;
  return S_OK;
}

HRESULT control_frame::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG, DWORD* hit) {
  if (!bounds || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  const bool inside = location.x >= bounds->left && location.x < bounds->right && location.y >= bounds->top &&
                      location.y < bounds->bottom;
  *hit = inside ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT control_frame::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG, DWORD* hit) {
  if (!bounds || !location || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_FAIL;
  const bool meet = std::max(bounds->left, location->left) < std::min(bounds->right, location->right) &&
                    std::max(bounds->top, location->top) < std::min(bounds->bottom, location->bottom);
  *hit = meet ? HITRESULT_HIT : HITRESULT_OUTSIDE;
  return S_OK;
}

HRESULT control_frame::GetNaturalExtent(DWORD aspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* info, LPSIZEL size) {
  if (!info || !size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT || info->cb < sizeof(DVEXTENTINFO) || info->dwExtentMode != DVEXTENT_CONTENT)
    return E_FAIL;
  *size = extent_;
  return S_OK;
}

// ---- persistence ----

HRESULT control_frame::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = class_.clsid;
  return S_OK;
}

HRESULT control_frame::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  uint8_t bytes[kSavedSize];
  ULONG read = 0;
  const HRESULT hr = stream->Read(bytes, kSavedSize, &read);
  if (FAILED(hr)) return hr;
  if (read != kSavedSize) return E_FAIL;
  uint32_t version = 0;
  int32_t cx = 0, cy = 0;
  std::memcpy(&version, bytes, 4);
  std::memcpy(&cx, bytes + 4, 4);
  std::memcpy(&cy, bytes + 8, 4);
  if (version > kSavedVersion || cx < 0 || cy < 0) return E_FAIL;
  extent_ = SIZEL{cx, cy};
  dirty_ = false;
  return S_OK;
}

HRESULT control_frame::Save(IStream* stream, BOOL clear_dirty) {
  if (!stream) return E_POINTER;
  uint8_t bytes[kSavedSize];
  const int32_t cx = extent_.cx, cy = extent_.cy;
  std::memcpy(bytes, &kSavedVersion, 4);
  std::memcpy(bytes + 4, &cx, 4);
  std::memcpy(bytes + 8, &cy, 4);
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes, kSavedSize, &written);
  if (FAILED(hr)) return hr;
  if (written != kSavedSize) return STG_E_MEDIUMFULL;
  if (clear_dirty) dirty_ = false;
  return S_OK;
}

HRESULT control_frame::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  size->QuadPart = kSavedSize;
  return S_OK;
}

HRESULT control_frame::InitNew() {
  extent_ = SIZEL{5080, 5080};
  dirty_ = false;
  return S_OK;
}

HRESULT control_frame::InitNew(IStorage* storage) {
  if (!storage) return E_POINTER;
  return InitNew();
}

HRESULT control_frame::Load(IStorage* storage) {
  if (!storage) return E_POINTER;
  com::ComPtr<IStream> stream;
  const HRESULT hr = storage->OpenStream(kContents, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put());
  if (FAILED(hr)) return hr;
  return Load(stream.get());
}

HRESULT control_frame::Save(IStorage* storage, BOOL) {
  if (!storage) return E_POINTER;
  com::ComPtr<IStream> stream;
  const HRESULT hr = storage->CreateStream(kContents, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                           stream.put());
  if (FAILED(hr)) return hr;
  return Save(stream.get(), TRUE);
}

// ---- connection points ----

HRESULT control_frame::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  IConnectionPoint* point = &point_;
  *out = new points_enum(IID_IEnumConnectionPoints, {point});
  return S_OK;
}

HRESULT control_frame::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(iid == class_.events)) return CONNECT_E_NOCONNECTION;
  *out = &point_;
  point_.AddRef();
  return S_OK;
}

HRESULT control_frame::connection_point::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT control_frame::connection_point::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = frame_.class_.events;
  return S_OK;
}

HRESULT control_frame::connection_point::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = &frame_;
  frame_.AddRef();
  return S_OK;
}

HRESULT control_frame::connection_point::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  // The sink must speak the events interface (or IDispatch, which a dispinterface is).
  com::ComPtr<IUnknown> events;
  if (!query(sink, frame_.class_.events, events) && !query(sink, IID_IDispatch, events))
    return CONNECT_E_CANNOTCONNECT;
  *cookie = add_sink(frame_.event_sinks_, frame_.next_event_, events.get());
  return S_OK;
}

HRESULT control_frame::connection_point::Unadvise(DWORD cookie) {
  return remove_sink(frame_.event_sinks_, cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT control_frame::connection_point::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  std::vector<CONNECTDATA> items;
  for (const sink_entry& e : frame_.event_sinks_) items.push_back({e.sink, e.cookie});
  *out = new connections_enum(IID_IEnumConnections, items);
  return S_OK;
}

// ---- property pages and quick activation ----

HRESULT control_frame::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

HRESULT control_frame::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  if (!container || !control) return E_POINTER;
  if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
  SetClientSite(container->pClientSite);
  // The container hands its ambient flags over in the call: they hold until it says otherwise.
  user_mode_ = (container->dwAmbientFlags & QACONTAINER_USERMODE) != 0;
  if (container->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  control->dwMiscStatus = kMiscStatus;
  GetViewStatus(&control->dwViewStatus);
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;  // the control has no properties to notify of
  control->dwPointerActivationPolicy = 0;
  if (container->pUnkEventSink) {
    const HRESULT hr = point_.Advise(container->pUnkEventSink, &control->dwEventCookie);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT control_frame::SetContentExtent(LPSIZEL size) { return SetExtent(DVASPECT_CONTENT, size); }
HRESULT control_frame::GetContentExtent(LPSIZEL size) { return GetExtent(DVASPECT_CONTENT, size); }

// ---- data ----
//
// The one format rendered is the content as a device-independent bitmap (CF_DIB in global
// memory) of the extent's size in pixels, drawn as Draw draws it.

HRESULT control_frame::QueryGetData(FORMATETC* format) {
  if (!format) return E_POINTER;
  if (format->cfFormat != CF_DIB) return DV_E_FORMATETC;
  if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (format->lindex != -1) return DV_E_LINDEX;
  if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  return S_OK;
}

HRESULT control_frame::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!medium) return E_POINTER;
  const HRESULT asked = QueryGetData(format);
  if (asked != S_OK) return asked;
  const LONG width = std::max<LONG>(1, to_pixels(extent_.cx)), height = std::max<LONG>(1, to_pixels(extent_.cy));
  // A picture is rendered twice over (the drawing and the block handed out): one larger than
  // this is refused rather than tried.
  constexpr size_t kMostDibBytes = size_t{256} << 20;
  if (((static_cast<size_t>(width) * 24 + 31) / 32) * 4 * static_cast<size_t>(height) > kMostDibBytes)
    return E_OUTOFMEMORY;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return E_OUTOFMEMORY;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HRESULT hr = bitmap ? S_OK : E_OUTOFMEMORY;
  HGDIOBJ previous = bitmap ? SelectObject(dc, bitmap) : nullptr;
  if (SUCCEEDED(hr)) {
    PatBlt(dc, 0, 0, width, height, WHITENESS);
    if (!user_mode_ && !draw_content(dc, RECT{0, 0, width, height})) hr = E_OUTOFMEMORY;
  }
  const size_t stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
  const size_t bytes = sizeof(BITMAPINFOHEADER) + stride * static_cast<size_t>(height);
  HGLOBAL memory = SUCCEEDED(hr) ? GlobalAlloc(GMEM_MOVEABLE, bytes) : nullptr;
  if (SUCCEEDED(hr) && !memory) hr = E_OUTOFMEMORY;
  if (memory) {
    auto* out = static_cast<uint8_t*>(GlobalLock(memory));
    info.bmiHeader.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
    std::memcpy(out, &info.bmiHeader, sizeof(BITMAPINFOHEADER));
    std::memcpy(out + sizeof(BITMAPINFOHEADER), bits, stride * static_cast<size_t>(height));
    GlobalUnlock(memory);
  }
  if (previous) SelectObject(dc, previous);
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(dc);
  if (FAILED(hr)) return hr;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = memory;
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT control_frame::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_POINTER;
  return DV_E_FORMATETC;  // rendered only into memory of its own
}

HRESULT control_frame::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!in || !out) return E_POINTER;
  *out = *in;
  out->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

HRESULT control_frame::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL) {
  if (!format || !medium) return E_POINTER;
  return DV_E_FORMATETC;  // the control takes no data
}

HRESULT control_frame::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  // Optional: a container asks QueryGetData for the one format the control renders.
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT control_frame::DAdvise(FORMATETC* format, DWORD, IAdviseSink* sink, DWORD* connection) {
  if (!format || !sink || !connection) return E_POINTER;
  *connection = 0;
  const HRESULT asked = QueryGetData(format);
  if (asked != S_OK) return asked;
  *connection = add_sink(data_sinks_, next_data_, sink);
  return S_OK;
}

HRESULT control_frame::DUnadvise(DWORD connection) {
  return remove_sink(data_sinks_, connection) ? S_OK : OLE_E_NOCONNECTION;
}

HRESULT control_frame::EnumDAdvise(IEnumSTATDATA** out) {
  if (out) *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// ---- class information ----

HRESULT control_frame::GetClassInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // The type library is the component library's own resource.
  const std::string module = com::module_path_of(&kModuleMark);
  const std::u16string path = machine::cp::Utf8ToUtf16(module);
  com::ComPtr<ITypeLib> lib;
  const HRESULT hr = LoadTypeLib(path.c_str(), lib.put());
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(class_.clsid, info);
}

HRESULT control_frame::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID{};
    return E_INVALIDARG;
  }
  *guid = class_.events;
  return S_OK;
}
