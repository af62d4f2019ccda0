// The OLE interfaces of embedded controls and their containers: the OLE object and its
// client site, in-place activation (windowless included), drawing (view objects), advise
// sinks, persistence (streams and storages), connection points, property pages, quick
// activation, data transfer and class information. Method order is the platform's: clients
// call through the tables.
#pragma once

#include "com/typelib.h"
#include "com/unknown.h"
#include "win32/dialog.h"
#include "win32/files.h"
#include "win32/gdi_text.h"
#include "win32/globalmem.h"
#include "win32/sysinfo.h"

using SIZEL = SIZE;
using LPSIZEL = SIZEL*;
struct RECTL {
  LONG left, top, right, bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;
using LPCRECT = const RECT*;
using LPRECT = RECT*;
using HRGN = struct HRGN__*;
using HPALETTE = struct HPALETTE__*;
using OLE_COLOR = DWORD;
using CLIPFORMAT = WORD;

// Incomplete types are enough for the pointers in the method signatures below, which keeps the
// table slots in place. IStream and IDataObject are completed further down.
struct IMoniker;
struct IOleContainer;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IEnumFORMATETC;
struct IDropTarget;
struct IPropertyNotifySink;
struct IFont;
struct IOleUndoManager;
struct IBindHost;
struct IOleControlSite;
struct IServiceProvider;
struct IDataObject;
struct LOGPALETTE;
struct BORDERWIDTHS;
struct STATSTG;
struct IStream;

// The caller sets cb to the structure's size before IOleInPlaceSite::GetWindowContext fills in the
// rest. The accelerator table stays the container's.
struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  void* haccel;
  UINT cAccelEntries;
};

constexpr DWORD DVEXTENT_CONTENT = 0;
constexpr DWORD DVEXTENT_INTEGRAL = 1;
struct DVEXTENTINFO {
  ULONG cb;
  DWORD dwExtentMode;
  SIZEL sizelProposed;
};

// The access modes are values of the low two bits, not separate flags: STGM_READ is 0 and cannot
// be tested with a mask. Creating a stream for reading and writing combines to 0x1012 (CREATE,
// SHARE_EXCLUSIVE, READWRITE).
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_CREATE = 0x1000;

// A structured storage; controls call only its stream members.
struct IStorage : IUnknown {
  virtual HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
  virtual HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;

 protected:
  // Protected and not virtual, here and in the other interfaces: deleting through an interface
  // pointer does not compile, so Release stays the way to let go, and no destructor entries shift
  // the slots of derived interfaces.
  ~IStorage() = default;
};

// A block of variable length: tdData is only the start of the bytes that follow, the offsets count
// from the start of the structure, and a copy must take tdSize bytes, not sizeof.
struct DVTARGETDEVICE {
  DWORD tdSize;
  WORD tdDriverNameOffset, tdDeviceNameOffset, tdPortNameOffset, tdExtDevmodeOffset;
  BYTE tdData[1];
};

// Data formats and the media that carry them.
constexpr CLIPFORMAT CF_BITMAP = 2;
constexpr CLIPFORMAT CF_METAFILEPICT = 3;
constexpr CLIPFORMAT CF_DIB = 8;
constexpr CLIPFORMAT CF_ENHMETAFILE = 14;
// One bit per medium, so that a FORMATETC can offer several at once (HGLOBAL or ISTREAM is 5),
// while the tymed of a filled STGMEDIUM names just one.
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD TYMED_ISTORAGE = 8;
constexpr DWORD TYMED_GDI = 16;
constexpr DWORD TYMED_MFPICT = 32;
constexpr DWORD TYMED_ENHMF = 64;

// A null ptd means no particular target device, and lindex is -1 when the whole object is meant.
struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
// tymed tells which union member is valid, so it must be checked before one is read; TYMED_NULL
// means that the medium holds nothing.
struct STGMEDIUM {
  DWORD tymed;
  union {
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    struct IStream* pstm;
    IStorage* pstg;
    void* hBitmap;
  };
  // Null means that the receiver owns the medium's contents. Otherwise the provider keeps control
  // of them and learns through this object's Release that the receiver is done.
  IUnknown* pUnkForRelease;
};
// Frees what the medium holds (the global block, the stream's reference).
void ReleaseStgMedium(STGMEDIUM* medium);

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD DVASPECT_THUMBNAIL = 2;
constexpr DWORD DVASPECT_ICON = 4;
constexpr DWORD DVASPECT_DOCPRINT = 8;

// ---- streams ----

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
// These carry facility 3 (storage), so a test for a Win32 facility misses them:
// HRESULT_FACILITY(STG_E_MEDIUMFULL) is 3 and its code is 0x70.
constexpr HRESULT STG_E_INVALIDFUNCTION = hr_of(0x80030001);
constexpr HRESULT STG_E_INVALIDPOINTER = hr_of(0x80030009);
constexpr HRESULT STG_E_READFAULT = hr_of(0x8003001E);
constexpr HRESULT STG_E_MEDIUMFULL = hr_of(0x80030070);

struct ISequentialStream : IUnknown {
  // Fewer bytes than asked for can come back at the end of the stream with a success code, so a
  // caller must look at *read and not only at the status.
  virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};
struct IStream : ISequentialStream {
  // A move of 0 from STREAM_SEEK_CUR leaves the stream where it is and reports the position.
  // `position` may be null when the caller does not need it.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  // Copies from this stream's current position to the target's current position and advances both,
  // so a caller that wants the whole stream seeks to the start first.
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  // The clone shares the bytes but has a seek position of its own, so reading through one does not
  // move the other.
  virtual HRESULT Clone(IStream** out) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;
// A stream over a global memory block (null: a new growing block), which the
// stream frees on its last release when `delete_on_release`.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** out);
// Gives the block the stream itself works on, not a copy: a stream made with `delete_on_release`
// takes the handle with it on its last release, and growing the stream may change the handle.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory);

// ---- the OLE object and its site ----

constexpr LONG OLEIVERB_PRIMARY = 0;
// Negative verbs are the predefined ones; the object numbers its own verbs from zero upwards, with
// zero as the primary verb.
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;
constexpr LONG OLEIVERB_PROPERTIES = -7;

// The choices for IOleObject::Close. When a save is due, the object asks its site through
// SaveObject, and the container then calls the object's persistence interface.
constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x400;
// With this bit the container must call SetClientSite before it loads or initialises the object,
// because the object needs the site, for example its ambient properties, while loading.
constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = hr_of(0x80040003);
constexpr HRESULT OLE_E_NOCONNECTION = hr_of(0x80040004);
constexpr HRESULT OLE_E_BLANK = hr_of(0x80040007);
constexpr HRESULT OLE_E_INVALIDRECT = hr_of(0x8004000D);
constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = hr_of(0x80040010);
// A success code that differs from OLEOBJ_E_NOVERBS only in the severity bit: SUCCEEDED accepts
// it, so a caller that cares about an unknown verb must compare the value.
constexpr HRESULT OLEOBJ_S_INVALIDVERB = 0x00040180;
constexpr HRESULT OLEOBJ_E_NOVERBS = hr_of(0x80040180);
constexpr HRESULT DV_E_FORMATETC = hr_of(0x80040064);
constexpr HRESULT DV_E_TYMED = hr_of(0x80040069);
constexpr HRESULT DV_E_DVASPECT = hr_of(0x8004006B);
constexpr HRESULT DV_E_LINDEX = hr_of(0x80040068);
constexpr HRESULT VIEW_E_DRAW = hr_of(0x80040140);
constexpr HRESULT CONNECT_E_NOCONNECTION = hr_of(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = hr_of(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = hr_of(0x80040202);
// Also a success code: GetCanonicalFormatEtc gives it when the canonical format would be the same
// as the one passed in.
constexpr HRESULT DATA_S_SAMEFORMATETC = 0x00040130;

// Notifications return nothing, so a sink cannot report failure to the sender. The medium handed
// to OnDataChange remains the sender's, and the sink must not free it.
struct IAdviseSink : IUnknown {
  virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void OnViewChange(DWORD aspect, LONG index) = 0;
  virtual void OnRename(IMoniker* moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT GetContainer(IOleContainer** container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

struct IOleObject : IUnknown {
  // The object holds a reference to the site and drops the previous one. Since the container
  // usually holds the object too, passing null at the end is what breaks the cycle.
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR container_app, LPCOLESTR container_object) = 0;
  virtual HRESULT Close(DWORD save_option) = 0;
  virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  // `position` is in pixels, relative to the client area of `parent`, unlike the extents below,
  // which are in hundredths of a millimetre.
  virtual HRESULT DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent, LPCRECT position) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  // The text is allocated with the task allocator and belongs to the caller, who must free it.
  virtual HRESULT GetUserType(DWORD form, LPOLESTR* user_type) = 0;
  // Sizes for content are in HIMETRIC units, 2540 to the inch: at 96 dots per inch, 48 pixels are
  // 1270 units.
  virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
  // The connection number is the only handle on the registration, so the caller must keep it for
  // Unadvise.
  virtual HRESULT Advise(IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT Unadvise(DWORD connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** advise) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;

 protected:
  ~IOleObject() = default;
};

// ---- in-place activation ----

struct IOleWindow : IUnknown {
  // An object that is active without a window has none to give and fails here, so callers must be
  // ready for an error.
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;

 protected:
  ~IOleWindow() = default;
};

struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // `position` is the full rectangle and `clip` the visible part; the object scales to the first
  // and draws only where the two overlap.
  virtual HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  // The status tells whether the object handled the message (S_FALSE: not handled, the container
  // does the default processing); the message's own answer goes into *result.
  virtual HRESULT OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) = 0;
  virtual HRESULT GetDropTarget(IDropTarget** target) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

struct IOleInPlaceActiveObject : IOleWindow {
  // S_OK means that the keystroke was consumed and S_FALSE that it was not, so SUCCEEDED cannot
  // tell the two apart.
  virtual HRESULT TranslateAccelerator(MSG* message) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT ResizeBorder(LPCRECT border, struct IOleInPlaceUIWindow* window, BOOL frame_window) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

struct IOleInPlaceUIWindow : IOleWindow {
  virtual HRESULT GetBorder(LPRECT border) = 0;
  // Only asks whether the space is available; SetBorderSpace is the call that claims it.
  virtual HRESULT RequestBorderSpace(const BORDERWIDTHS* widths) = 0;
  virtual HRESULT SetBorderSpace(const BORDERWIDTHS* widths) = 0;
  virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

 protected:
  ~IOleInPlaceUIWindow() = default;
};

// The frame's own menu and status members are not called by controls here.
struct IOleInPlaceFrame : IOleInPlaceUIWindow {
 protected:
  ~IOleInPlaceFrame() = default;
};

struct IOleInPlaceSite : IOleWindow {
  // Comes first in activation and refuses with S_FALSE, so test for S_OK. OnInPlaceActivate,
  // GetWindowContext and OnUIActivate follow; on the way out OnUIDeactivate precedes
  // OnInPlaceDeactivate.
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // Both interface pointers come back with a reference for the caller to release. `document` is
  // null when the document window is also the frame window.
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                   LPRECT clip, OLEINPLACEFRAMEINFO* info) = 0;
  virtual HRESULT Scroll(SIZE extent) = 0;
  virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  // The object asks for a new position and does not move by itself: the container answers with
  // SetObjectRects, possibly with another rectangle.
  virtual HRESULT OnPosRectChange(LPCRECT position) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

constexpr DWORD ACTIVATE_WINDOWLESS = 1;

struct IOleInPlaceSiteEx : IOleInPlaceSite {
  // Takes the place of OnInPlaceActivate when the site offers this interface; ACTIVATE_WINDOWLESS
  // in `flags` says that the object will have no window.
  virtual HRESULT OnInPlaceActivateEx(BOOL* no_redraw, DWORD flags) = 0;
  virtual HRESULT OnInPlaceDeactivateEx(BOOL no_redraw) = 0;
  // S_FALSE is a refusal, after which the object must not go on to OnUIActivate.
  virtual HRESULT RequestUIActivate() = 0;

 protected:
  ~IOleInPlaceSiteEx() = default;
};

struct IOleInPlaceSiteWindowless : IOleInPlaceSiteEx {
  virtual HRESULT CanWindowlessActivate() = 0;
  // A windowless object has no window to compare with, so the status is the answer: S_OK when this
  // object has the capture, S_FALSE when not. GetFocus answers in the same way.
  virtual HRESULT GetCapture() = 0;
  virtual HRESULT SetCapture(BOOL capture) = 0;
  virtual HRESULT GetFocus() = 0;
  virtual HRESULT SetFocus(BOOL focus) = 0;
  // Each device context obtained here must go back through ReleaseDC on the same site, which may
  // delay its painting until then.
  virtual HRESULT GetDC(LPCRECT rect, DWORD flags, HDC* dc) = 0;
  virtual HRESULT ReleaseDC(HDC dc) = 0;
  virtual HRESULT InvalidateRect(LPCRECT rect, BOOL erase) = 0;
  virtual HRESULT InvalidateRgn(HRGN region, BOOL erase) = 0;
  virtual HRESULT ScrollRect(INT dx, INT dy, LPCRECT scroll, LPCRECT clip) = 0;
  virtual HRESULT AdjustRect(LPRECT rect) = 0;
  // Lets a windowless object ask for default processing of a message it got through
  // OnWindowMessage, since it has no window procedure of its own to fall back on.
  virtual HRESULT OnDefWindowMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) = 0;

 protected:
  ~IOleInPlaceSiteWindowless() = default;
};

// ---- controls ----

struct CONTROLINFO {
  ULONG cb;
  void* hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

struct IOleControl : IUnknown {
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* message) = 0;
  virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
  // Calls nest: each TRUE needs a matching FALSE before the control may fire events again.
  virtual HRESULT FreezeEvents(BOOL freeze) = 0;

 protected:
  ~IOleControl() = default;
};

// Ambient properties a container answers through its site's IDispatch.
constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
// Passed to OnAmbientPropertyChange when several properties changed or the container does not say
// which; the control then reads again the ones it uses.
constexpr DISPID DISPID_UNKNOWN_AMBIENTS = -1;

// ---- drawing ----

struct IViewObject : IUnknown {
  // `bounds` is in the logical coordinates of `draw`, and `window_bounds` matters only when
  // drawing into a metafile. `proceed` may be null; when it returns FALSE during a long drawing,
  // the object stops with E_ABORT.
  virtual HRESULT Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device, HDC target_device,
                       HDC draw, LPCRECTL bounds, LPCRECTL window_bounds, BOOL (*proceed)(ULONG_PTR),
                       ULONG_PTR proceed_argument) = 0;
  virtual HRESULT GetColorSet(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* device, HDC target_device,
                              LOGPALETTE** colours) = 0;
  virtual HRESULT Freeze(DWORD aspect, LONG index, void* aspect_info, DWORD* freeze) = 0;
  virtual HRESULT Unfreeze(DWORD freeze) = 0;
  // A view object keeps one advise sink: a second call replaces the first sink, and null removes
  // it.
  virtual HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;

 protected:
  ~IViewObject() = default;
};

struct IViewObject2 : IViewObject {
  virtual HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) = 0;

 protected:
  ~IViewObject2() = default;
};

// An opaque object covers its whole rectangle, so a container may skip painting what lies behind
// it.
constexpr DWORD VIEWSTATUS_OPAQUE = 1;
constexpr DWORD VIEWSTATUS_SOLIDBKGND = 2;
constexpr DWORD HITRESULT_OUTSIDE = 0;
constexpr DWORD HITRESULT_TRANSPARENT = 1;
constexpr DWORD HITRESULT_CLOSE = 2;
constexpr DWORD HITRESULT_HIT = 3;

struct IViewObjectEx : IViewObject2 {
  virtual HRESULT GetRect(DWORD aspect, LPRECTL rect) = 0;
  virtual HRESULT GetViewStatus(DWORD* status) = 0;
  // The outcome is in *hit, not in the status: a miss is still S_OK with HITRESULT_OUTSIDE.
  // `location` uses the same coordinates as `bounds`.
  virtual HRESULT QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG close_hint, DWORD* hit) = 0;
  virtual HRESULT QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG close_hint, DWORD* hit) = 0;
  virtual HRESULT GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, HDC target_device,
                                   DVEXTENTINFO* info, LPSIZEL size) = 0;

 protected:
  ~IViewObjectEx() = default;
};

// ---- persistence ----

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
  // S_OK means changed and S_FALSE unchanged; testing with SUCCEEDED would count an unchanged
  // object as dirty.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  // `clear_dirty` is FALSE when only a copy is being written, so that the object still counts as
  // changed for its real save.
  virtual HRESULT Save(IStream* stream, BOOL clear_dirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  // A fresh object gets either InitNew or Load, not both.
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

struct IPersistStorage : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  virtual HRESULT Save(IStorage* storage, BOOL same_as_load) = 0;
  // Ends the phase that Save or HandsOffStorage began, during which the object must not write to
  // its storage. A non-null `storage` is the one to use from then on.
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};


// ---- connection points ----

struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  // Each CONNECTDATA filled in carries a reference in pUnk that the caller must release. S_FALSE
  // means fewer than `count`, so go by *fetched.
  virtual HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** out) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The point queries `sink` for its connection interface and fails with CONNECT_E_CANNOTCONNECT
  // when it is not there. It holds the sink until Unadvise gets the cookie, so a forgotten
  // Unadvise keeps the sink alive.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// ---- property pages, quick activation, data, class information ----

struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

constexpr DWORD QACONTAINER_SHOWHATCHING = 0x1;
constexpr DWORD QACONTAINER_SHOWGRABHANDLES = 0x2;
constexpr DWORD QACONTAINER_USERMODE = 0x4;
constexpr DWORD QACONTAINER_UIDEAD = 0x8;

// Hands over in one call what would otherwise take SetClientSite, the advise calls and several
// ambient property reads. Pointers may be null, and the control must add a reference to those it
// keeps.
struct QACONTAINER {
  ULONG cbSize;
  IOleClientSite* pClientSite;
  IAdviseSink* pAdviseSink;
  IPropertyNotifySink* pPropertyNotifySink;
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};
struct QACONTROL {
  ULONG cbSize;
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  // Cookies of the connections made during QuickActivate; the container needs them to disconnect
  // its sinks later.
  DWORD dwEventCookie;
  DWORD dwPropNotifyCookie;
  DWORD dwPointerActivationPolicy;
};

struct IQuickActivate : IUnknown {
  virtual HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
  virtual HRESULT SetContentExtent(LPSIZEL size) = 0;
  virtual HRESULT GetContentExtent(LPSIZEL size) = 0;

 protected:
  ~IQuickActivate() = default;
};

struct IDataObject : IUnknown {
  // The object provides the medium and the caller frees it with ReleaseStgMedium; with GetDataHere
  // the caller provides the medium and keeps it.
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  // With `release` TRUE a successful call passes the medium to the object, and the caller must not
  // free it; with FALSE it stays the caller's.
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** out) = 0;

 protected:
  ~IDataObject() = default;
};

// The kind to pass to GetGUID for the control's default event interface, whose identifier a client
// can then give to FindConnectionPoint.
constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

// Only declarations: each of these identifiers needs exactly one definition in the program, or
// code that uses it does not link.
extern const IID IID_IStream;
extern const IID IID_ISequentialStream;
extern const IID IID_IAdviseSink;
extern const IID IID_IOleClientSite;
extern const IID IID_IOleInPlaceSite;
extern const IID IID_IOleInPlaceSiteEx;
extern const IID IID_IOleInPlaceSiteWindowless;
extern const IID IID_IConnectionPoint;
extern const IID IID_IEnumConnectionPoints;
extern const IID IID_IEnumConnections;
