// The control interfaces of a component object: a windowless control that is invisible at
// run time (MiscStatus 132497). One object implements them all on behalf of the component,
// whose identity and reference count it uses.
#pragma once

#include <vector>

#include "com/ole_control.h"
#include "components/control_frame.h"

class control_frame final : public IOleObject,
                            public IOleInPlaceObjectWindowless,
                            public IOleInPlaceActiveObject,
                            public IOleControl,
                            public IViewObjectEx,
                            public IPersistStreamInit,
                            public IPersistStorage,
                            public IConnectionPointContainer,
                            public ISpecifyPropertyPages,
                            public IQuickActivate,
                            public IDataObject,
                            public IProvideClassInfo2 {
 public:
  control_frame(IUnknown* owner, const control_class& cls);
  ~control_frame();
  control_frame(const control_frame&) = delete;
  control_frame& operator=(const control_frame&) = delete;

  // The interface of the map that this object implements, or null.
  IUnknown* interface_of(REFIID iid);

  // IUnknown, on behalf of the component.
  HRESULT QueryInterface(REFIID iid, void** out) override { return owner_->QueryInterface(iid, out); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD save_option) override;
  // Optional members of the contract that an invisible control with no link source,
  // no data to take and no help leaves to its container: each answers E_NOTIMPL, which
  // containers take as "not offered".
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject** data) override;
  HRESULT DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent, LPCRECT position) override;
  HRESULT EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT GetUserType(DWORD form, LPOLESTR* user_type) override;
  HRESULT SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT Advise(IAdviseSink* sink, DWORD* connection) override;
  HRESULT Unadvise(DWORD connection) override;
  HRESULT EnumAdvise(IEnumSTATDATA** advise) override;
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }  // draws no colours of its own

  // IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }  // the control has no help
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override;
  HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }  // keeps no undo state
  HRESULT OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  HRESULT GetDropTarget(IDropTarget** target) override;

  // IOleInPlaceActiveObject
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
  HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT OnDocWindowActivate(BOOL activate) override;
  HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return S_OK; }

  // IOleControl
  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG*) override { return S_OK; }
  HRESULT OnAmbientPropertyChange(DISPID id) override;
  HRESULT FreezeEvents(BOOL freeze) override;

  // IViewObject, IViewObject2, IViewObjectEx
  HRESULT Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device, HDC target_device, HDC draw,
               LPCRECTL bounds, LPCRECTL window_bounds, BOOL (*proceed)(ULONG_PTR), ULONG_PTR argument) override;
  HRESULT GetColorSet(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device, HDC target_device,
                      LOGPALETTE** colours) override;
  HRESULT Freeze(DWORD aspect, LONG index, void* aspect_info, DWORD* freeze) override;
  HRESULT Unfreeze(DWORD freeze) override;
  HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
  HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;
  HRESULT GetRect(DWORD aspect, LPRECTL rect) override;
  HRESULT GetViewStatus(DWORD* status) override;
  HRESULT QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG close_hint, DWORD* hit) override;
  HRESULT QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG close_hint, DWORD* hit) override;
  HRESULT GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC target_device, DVEXTENTINFO* info,
                           LPSIZEL size) override;

  // IPersist, IPersistStreamInit, IPersistStorage
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clear_dirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT InitNew() override;
  HRESULT InitNew(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  HRESULT Save(IStorage* storage, BOOL same_as_load) override;
  HRESULT SaveCompleted(IStorage*) override { return S_OK; }
  HRESULT HandsOffStorage() override { return S_OK; }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  // IQuickActivate
  HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) override;
  HRESULT SetContentExtent(LPSIZEL size) override;
  HRESULT GetContentExtent(LPSIZEL size) override;

  // IDataObject
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT DUnadvise(DWORD connection) override;
  HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

  // IProvideClassInfo, IProvideClassInfo2
  HRESULT GetClassInfo(ITypeInfo** info) override;
  HRESULT GetGUID(DWORD kind, GUID* guid) override;

  // The one connection point, for the events interface; a part of the object.
  class connection_point final : public IConnectionPoint {
   public:
    explicit connection_point(control_frame& frame) : frame_(frame) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return frame_.AddRef(); }
    ULONG Release() override { return frame_.Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** out) override;

   private:
    control_frame& frame_;
  };

 private:
  struct sink_entry {
    DWORD cookie;
    IUnknown* sink;  // holds a reference
  };

  // In-place activation for the verbs that ask for it.
  HRESULT activate(LONG verb, IOleClientSite* site, LPCRECT position);
  // The container's ambient UserMode; false when it cannot be read.
  bool read_user_mode(bool& user_mode) const;
  void release_site();
  bool draw_content(HDC dc, const RECT& bounds);
  static DWORD add_sink(std::vector<sink_entry>& sinks, DWORD& next, IUnknown* sink);
  static bool remove_sink(std::vector<sink_entry>& sinks, DWORD cookie);
  static void release_sinks(std::vector<sink_entry>& sinks);
  static void notify_sinks(std::vector<sink_entry>& sinks, void (*call)(IUnknown* sink));
  void notify_view_change();

  IUnknown* owner_;
  const control_class class_;
  connection_point point_{*this};

  IOleClientSite* site_ = nullptr;         // holds a reference
  IOleInPlaceSite* in_place_site_ = nullptr;  // holds a reference while in-place active
  IOleInPlaceFrame* frame_window_ = nullptr;  // holds a reference while UI active
  IOleInPlaceUIWindow* document_ = nullptr;   // holds a reference while UI active
  bool windowless_ = false;
  bool in_place_active_ = false;
  bool ui_active_ = false;
  bool user_mode_ = true;  // the last ambient UserMode read
  RECT position_{};
  RECT clip_{};
  SIZEL extent_{5080, 5080};  // HIMETRIC: 2 inches square until the container sets it
  bool dirty_ = false;
  int freeze_events_ = 0;

  IAdviseSink* view_sink_ = nullptr;  // holds a reference
  DWORD view_aspects_ = 0;
  DWORD view_flags_ = 0;
  std::vector<DWORD> freezes_;
  DWORD next_freeze_ = 1;

  std::vector<sink_entry> ole_sinks_, data_sinks_, event_sinks_;
  DWORD next_ole_ = 1, next_data_ = 1, next_event_ = 1;
};
