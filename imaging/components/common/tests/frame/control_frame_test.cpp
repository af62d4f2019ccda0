// The four component libraries as whole controls: hosted by a small windowless container of
// the test's own, drawn onto DIB sections, advised, saved and loaded, asked for their class
// information, and read for their resources and version blocks.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "com/guid.h"
#include "com/ole_control.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "components/control_frame.h"
#include "gravix/report_capture.h"
#include "machine/codepage.h"
#include "machine/testing.h"
#include "tvxtest/files.h"
#include "win32/error.h"
#include "win32/gdi.h"
#include "win32/gdi_text.h"
#include "win32/library.h"
#include "win32/module.h"
#include "win32/resource.h"
#include "win32/version.h"

// Whether this is the sanitized build, whose processes cannot be bounded in address space.
#if defined(__SANITIZE_ADDRESS__)
#define TVX_FRAME_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_FRAME_SANITIZED 1
#endif
#endif
#ifndef TVX_FRAME_SANITIZED
#define TVX_FRAME_SANITIZED 0
#endif

namespace {

struct Component {
  const char* name;
  std::string library;
  const char* clsid;
  const char* events;
  uint16_t bitmap;
  const char* name_string;
  DWORD file_ms, file_ls;
  const char* description;
};

void PrintTo(const Component& c, std::ostream* os) { *os << c.name; }

std::vector<Component> components() {
  std::vector<Component> out;
#ifdef RASTORA_LIBRARY
  out.push_back({"Rastora", RASTORA_LIBRARY, "{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}",
                 "{D61C0C32-77A5-4158-A612-711919979EA9}", 207, "image_decompression", 0x00010002, 0x00040000,
                 "Image decompression component"});
#endif
#ifdef PROBIX_LIBRARY
  out.push_back({"Probix", PROBIX_LIBRARY, "{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}",
                 "{9926DC53-45BA-438C-A81F-707BC9D1D184}", 207, "file_information", 0x00010002, 0, "File information component"});
#endif
#ifdef PAGRIN_LIBRARY
  out.push_back({"Pagrin", PAGRIN_LIBRARY, "{1D7DF2F5-5DD9-41A9-8695-88EFF11EAD3B}",
                 "{8D95816D-5100-48A9-991D-140FFE927983}", 207, "pdf_generator", 0x00010002, 0, "PDF generator component"});
#endif
#ifdef OCRANE_LIBRARY
  out.push_back({"Ocrane", OCRANE_LIBRARY, "{1EDB80D3-27E9-4FE6-94BC-B553055B3C8F}",
                 "{B9782E47-E1A2-4184-A1B8-BE2BA192A763}", 205, "ocr_component", 0x00010002, 0, "OCR component"});
#endif
  return out;
}

std::u16string text_of(BSTR s) {
  std::u16string out = s ? std::u16string(s, SysStringLen(s)) : u"";
  SysFreeString(s);
  return out;
}

// The container's side of one embedded control: client site, windowless in-place site, the
// ambient properties (through IDispatch), a view advise sink and an event sink.
class Container final : public com::RefCounted<Container, IOleClientSite, IOleInPlaceSiteWindowless, IDispatch,
                                               IAdviseSink> {
 public:
  bool user_mode = false;
  bool answers_ambients = true;
  // How the ambient UserMode comes when asked for: a boolean, or a container's broken
  // answers (no interface behind S_OK, a reference to itself, a ring of two references,
  // an array whose descriptor lies).
  enum class Ambient { boolean, null_interface, self_reference, ring, array, self_holding_array } ambient =
      Ambient::boolean;
  // Called back from within the container's methods, by the method's name: what a container
  // may do there to the control (drop itself as the site, deactivate it, close it).
  std::function<void(const std::string& where)> during;
  int activated_windowless = 0;
  int deactivated = 0;
  int view_changes = 0;
  int shown = 0;
  RECT position{20, 10, 180, 90};

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleInPlaceSite || iid == IID_IOleInPlaceSiteEx || iid == IID_IOleInPlaceSiteWindowless)
      *out = static_cast<IOleInPlaceSiteWindowless*>(this);
    else if (iid == IID_IDispatch && ambient == Ambient::null_interface)
      return S_OK;
    else if (iid == IID_IDispatch && answers_ambients)
      *out = static_cast<IDispatch*>(this);
    else if (iid == IID_IAdviseSink)
      *out = static_cast<IAdviseSink*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // IOleClientSite
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** m) override {
    *m = nullptr;
    return E_FAIL;
  }
  HRESULT GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override {
    ++shown;
    if (during) during("ShowObject");
    return S_OK;
  }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow, IOleInPlaceSite, Ex, Windowless
  HRESULT GetWindow(HWND* w) override {
    *w = nullptr;
    return E_FAIL;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT CanInPlaceActivate() override {
    if (during) during("CanInPlaceActivate");
    return S_OK;
  }
  HRESULT OnInPlaceActivate() override {
    if (during) during("OnInPlaceActivate");
    return S_OK;
  }
  HRESULT OnUIActivate() override {
    if (during) during("OnUIActivate");
    return S_OK;
  }
  HRESULT GetWindowContext(IOleInPlaceFrame** f, IOleInPlaceUIWindow** d, LPRECT pos, LPRECT clip,
                           OLEINPLACEFRAMEINFO*) override {
    *f = nullptr;
    *d = nullptr;
    *pos = *clip = position;
    if (during) during("GetWindowContext");
    return S_OK;
  }
  HRESULT Scroll(SIZE) override { return S_OK; }
  HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT OnInPlaceDeactivate() override {
    ++deactivated;
    return S_OK;
  }
  HRESULT DiscardUndoState() override { return S_OK; }
  HRESULT DeactivateAndUndo() override { return S_OK; }
  HRESULT OnPosRectChange(LPCRECT) override { return S_OK; }
  HRESULT OnInPlaceActivateEx(BOOL* no_redraw, DWORD flags) override {
    if (no_redraw) *no_redraw = FALSE;
    if (flags & ACTIVATE_WINDOWLESS) ++activated_windowless;
    if (during) during("OnInPlaceActivate");
    return S_OK;
  }
  HRESULT OnInPlaceDeactivateEx(BOOL) override {
    ++deactivated;
    return S_OK;
  }
  HRESULT RequestUIActivate() override { return S_OK; }
  HRESULT CanWindowlessActivate() override {
    if (during) during("CanWindowlessActivate");
    return S_OK;
  }
  HRESULT GetCapture() override { return S_FALSE; }
  HRESULT SetCapture(BOOL) override { return S_OK; }
  HRESULT GetFocus() override { return S_FALSE; }
  HRESULT SetFocus(BOOL) override { return S_OK; }
  HRESULT GetDC(LPCRECT, DWORD, HDC* dc) override {
    *dc = nullptr;
    return E_FAIL;
  }
  HRESULT ReleaseDC(HDC) override { return S_OK; }
  HRESULT InvalidateRect(LPCRECT, BOOL) override { return S_OK; }
  HRESULT InvalidateRgn(HRGN, BOOL) override { return S_OK; }
  HRESULT ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return S_OK; }
  HRESULT AdjustRect(LPRECT) override { return S_OK; }
  HRESULT OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT* r) override {
    *r = 0;
    return S_OK;
  }
  // IDispatch: the ambient properties
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    switch (ambient) {
      case Ambient::self_reference:
        result->vt = VT_BYREF | VT_VARIANT;
        result->pvarVal = result;
        break;
      case Ambient::ring:
        ring_[0].vt = ring_[1].vt = VT_BYREF | VT_VARIANT;
        ring_[0].pvarVal = &ring_[1];
        ring_[1].pvarVal = &ring_[0];
        result->vt = VT_BYREF | VT_VARIANT;
        result->pvarVal = &ring_[0];
        break;
      case Ambient::self_holding_array: {
        // An array whose one element holds the array itself, as the answer's value.
        SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        static_cast<VARIANT*>(a->pvData)[0].vt = VT_ARRAY | VT_VARIANT;
        static_cast<VARIANT*>(a->pvData)[0].parray = a;
        result->vt = VT_ARRAY | VT_VARIANT;
        result->parray = a;
        break;
      }
      case Ambient::array:
        lying_.cDims = 1;
        lying_.fFeatures = FADF_HAVEVARTYPE;
        lying_.cbElements = 4096;
        lying_.pvData = lying_data_;
        lying_.rgsabound[0] = {4, 0};
        result->vt = VT_BYREF | VT_ARRAY | VT_I4;
        result->pparray = &lying_pointer_;
        break;
      default:
        result->vt = VT_BOOL;
        result->boolVal = user_mode ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    }
    return S_OK;
  }
  // IAdviseSink
  void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void OnViewChange(DWORD, LONG) override { ++view_changes; }
  void OnRename(IMoniker*) override {}
  void OnSave() override {}
  void OnClose() override {}

 private:
  friend class com::RefCounted<Container, IOleClientSite, IOleInPlaceSiteWindowless, IDispatch, IAdviseSink>;
  ~Container() = default;
  VARIANT ring_[2]{};
  SAFEARRAY lying_{};
  SAFEARRAY* lying_pointer_ = &lying_;
  int32_t lying_data_[4] = {};
};

// An event sink: a dispatch interface with no members, as the events interfaces are.
class EventSink final : public com::RefCounted<EventSink, IDispatch> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  friend class com::RefCounted<EventSink, IDispatch>;
  ~EventSink() = default;
};

// A white 24-bit DIB section selected into a memory context.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: row y at bits + y * stride
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    PatBlt(dc_, 0, 0, width, height, WHITENESS);
  }
  ~Canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  bool black(int x, int y) const {
    const uint8_t* p = bits_ + y * stride() + x * 3;
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  }
  bool all_white() const {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_ * 3; ++x)
        if (bits_[y * stride() + x] != 0xFF) return false;
    return true;
  }
  // Black pixels strictly inside the rectangle.
  int ink(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += black(x, y);
    return n;
  }

 private:
  int stride() const { return ((width_ * 24 + 31) / 32) * 4; }
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint8_t* bits_ = nullptr;
};

template <class T>
com::ComPtr<T> query(IUnknown* object, const IID& iid) {
  com::ComPtr<T> out;
  EXPECT_EQ(object->QueryInterface(iid, out.put_void()), S_OK) << com::guid_to_string(iid);
  return out;
}

class ControlFrame : public machine::test::MachineTest, public ::testing::WithParamInterface<Component> {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(com::register_server(GetParam().library), S_OK);
    ASSERT_EQ(com::create_instance(GetParam().clsid, IID_IUnknown, object_.put_void()), S_OK);
  }
  void TearDown() override {
    object_.reset();
    com::unregister_server(GetParam().library);
    CoUninitialize();
  }
  com::ComPtr<IUnknown> make() {
    com::ComPtr<IUnknown> other;
    EXPECT_EQ(com::create_instance(GetParam().clsid, IID_IUnknown, other.put_void()), S_OK);
    return other;
  }
  com::ComPtr<IUnknown> object_;
};

TEST_P(ControlFrame, DrawsItsNameInDesignModeAndNothingInUserMode) {
  auto* site = new Container;
  com::ComPtr<Container> container(site);
  auto ole = query<IOleObject>(object_.get(), IID_IOleObject);
  ASSERT_EQ(ole->SetClientSite(site), S_OK);
  // Windowless in-place activation asks the site for its rectangle.
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(site->activated_windowless, 1);
  EXPECT_GE(site->shown, 1);
  auto window = query<IOleWindow>(object_.get(), IID_IOleWindow);
  HWND hwnd = reinterpret_cast<HWND>(1);
  EXPECT_EQ(window->GetWindow(&hwnd), E_FAIL);  // windowless
  EXPECT_EQ(hwnd, nullptr);

  auto view = query<IViewObjectEx>(object_.get(), IID_IViewObjectEx);
  ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, site), S_OK);
  const RECTL bounds{20, 10, 180, 90};
  {
    Canvas canvas(200, 100);
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &bounds, nullptr, nullptr, 0),
              S_OK);
    // The rectangle's outline over the bounds, its inside not painted over by the outline.
    for (auto [x, y] : {std::pair{20, 10}, {179, 10}, {20, 89}, {179, 89}, {100, 10}, {20, 50}})
      EXPECT_TRUE(canvas.black(x, y)) << x << "," << y;
    EXPECT_FALSE(canvas.black(19, 9));
    EXPECT_FALSE(canvas.black(180, 90));
    EXPECT_FALSE(canvas.black(25, 15));
    // The name centred on the middle (100, 50), standing on the baseline.
    const int width = static_cast<int>(std::strlen(GetParam().name)) * 12;
    EXPECT_GT(canvas.ink(100 - width / 2, 36, 100 + width / 2, 50), 40);
    EXPECT_EQ(canvas.ink(21, 11, 100 - width / 2 - 1, 89), 0);  // nothing left of the text
    EXPECT_EQ(canvas.ink(21, 11, 179, 30), 0);                  // nor well above it
  }
  // The mode is read at each drawing: in user mode the control draws nothing.
  site->user_mode = true;
  auto control = query<IOleControl>(object_.get(), IID_IOleControl);
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
  EXPECT_EQ(site->view_changes, 1);
  {
    Canvas canvas(200, 100);
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &bounds, nullptr, nullptr, 0),
              S_OK);
    EXPECT_TRUE(canvas.all_white());
  }
  // Without bounds a windowless control draws over its in-place rectangle.
  site->user_mode = false;
  {
    Canvas canvas(200, 100);
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), nullptr, nullptr, nullptr, 0),
              S_OK);
    EXPECT_TRUE(canvas.black(20, 10));
  }
  EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr, 0),
            DV_E_DVASPECT);

  // Bounds far beyond the target draw what lands on it, at the cost of those pixels alone:
  // the outline's visible edges, the inside white, nothing of the edges that lie outside.
  const struct {
    RECTL bounds;
    std::vector<std::pair<int, int>> black, white;
  } far_bounds[] = {
      {{-2000000000, -2000000000, 2000000000, 2000000000}, {}, {{0, 0}, {49, 49}, {25, 25}}},
      {{10, 10, 2000000000, 2000000000}, {{10, 10}, {49, 10}, {10, 49}}, {{11, 11}, {49, 49}, {9, 9}}},
      {{-2000000000, 5, 30, 2000000000}, {{0, 5}, {29, 5}, {29, 49}}, {{0, 6}, {28, 40}, {30, 5}}},
      {{8000, 8000, -8000, -8000}, {}, {{0, 0}, {49, 49}}},
      {{-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647}, {}, {{0, 0}, {49, 49}}},
  };
  for (const auto& f : far_bounds) {
    SCOPED_TRACE(testing::Message() << f.bounds.left << "," << f.bounds.top << "," << f.bounds.right << ","
                                    << f.bounds.bottom);
    Canvas canvas(50, 50);
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &f.bounds, nullptr, nullptr, 0),
              S_OK);
    for (auto [x, y] : f.black) EXPECT_TRUE(canvas.black(x, y)) << x << "," << y;
    for (auto [x, y] : f.white) EXPECT_FALSE(canvas.black(x, y)) << x << "," << y;
  }

  auto in_place = query<IOleInPlaceObject>(object_.get(), IID_IOleInPlaceObject);
  EXPECT_EQ(in_place->InPlaceDeactivate(), S_OK);
  EXPECT_EQ(site->deactivated, 1);
  EXPECT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, nullptr), S_OK);
  EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
}

// A container without ambient properties, or without a client site at all, is legal: the
// control is then in user mode, draws nothing and succeeds, and nothing is reported.
// So is a container that answers the ambient UserMode with nothing usable: no interface
// behind S_OK, a VARIANT that refers to itself or to a ring, an array with a lying descriptor.
TEST_P(ControlFrame, AContainerWithoutAmbientsIsInUserMode) {
  auto view = query<IViewObject>(object_.get(), IID_IViewObject);
  auto ole = query<IOleObject>(object_.get(), IID_IOleObject);
  const RECTL bounds{0, 0, 50, 50};
  using Ambient = Container::Ambient;
  const struct {
    const char* what;
    bool with_site;
    bool answers;
    Ambient ambient;
  } rows[] = {
      {"no site", false, false, Ambient::boolean},
      {"no ambients", true, false, Ambient::boolean},
      {"S_OK and no interface", true, true, Ambient::null_interface},
      {"a reference to itself", true, true, Ambient::self_reference},
      {"a ring of references", true, true, Ambient::ring},
      {"an array of 4096-byte elements", true, true, Ambient::array},
      {"an array that holds itself", true, true, Ambient::self_holding_array},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const bool with_site = row.with_site;
    auto* site = new Container;
    com::ComPtr<Container> container(site);
    site->answers_ambients = row.answers;
    site->ambient = row.ambient;
    if (with_site) {
      ASSERT_EQ(ole->SetClientSite(site), S_OK);
      // A change of the ambients is read again, the same way.
      EXPECT_EQ(query<IOleControl>(object_.get(), IID_IOleControl)->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE),
                S_OK);
    }
    Canvas canvas(50, 50);
    HRESULT hr = E_FAIL;
    const auto reasons = gravix_testing::reasons_reported([&] {
      hr = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &bounds, nullptr, nullptr, 0);
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(reasons.empty());
    EXPECT_TRUE(canvas.all_white());
    ole->SetClientSite(nullptr);
  }
}

// A container may do anything from within a callback of the activation: drop itself as the
// site, deactivate the control, close it, let go of its last reference to it. The activation
// then ends (with an error where it could not finish), the control never calls a site it no
// longer holds, and the client goes on with the control.
TEST_P(ControlFrame, ASiteThatCallsBackDuringActivationEndsNothing) {
  enum Does { drop_site, deactivate, ui_deactivate, close, release_control };
  const struct {
    const char* what;
    LONG verb;
    const char* where;
    Does does;
  } rows[] = {
      {"drops itself in OnInPlaceActivate", OLEIVERB_INPLACEACTIVATE, "OnInPlaceActivate", drop_site},
      {"drops itself in CanInPlaceActivate", OLEIVERB_INPLACEACTIVATE, "CanInPlaceActivate", drop_site},
      {"drops itself in CanWindowlessActivate", OLEIVERB_INPLACEACTIVATE, "CanWindowlessActivate", drop_site},
      {"drops itself in GetWindowContext", OLEIVERB_UIACTIVATE, "GetWindowContext", drop_site},
      {"drops itself in ShowObject", OLEIVERB_SHOW, "ShowObject", drop_site},
      {"deactivates in OnUIActivate", OLEIVERB_UIACTIVATE, "OnUIActivate", deactivate},
      {"UI-deactivates in OnUIActivate", OLEIVERB_UIACTIVATE, "OnUIActivate", ui_deactivate},
      {"drops itself in OnUIActivate", OLEIVERB_UIACTIVATE, "OnUIActivate", drop_site},
      {"deactivates in GetWindowContext", OLEIVERB_INPLACEACTIVATE, "GetWindowContext", deactivate},
      {"closes in OnInPlaceActivate", OLEIVERB_UIACTIVATE, "OnInPlaceActivate", close},
      {"lets the control go in OnInPlaceActivate", OLEIVERB_UIACTIVATE, "OnInPlaceActivate", release_control},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    com::ComPtr<IUnknown> control = make();
    auto* site = new Container;
    com::ComPtr<Container> container(site);
    com::ComPtr<IOleObject> ole = query<IOleObject>(control.get(), IID_IOleObject);
    ASSERT_EQ(ole->SetClientSite(site), S_OK);
    IOleObject* raw = ole.get();
    bool done = false;
    site->during = [&](const std::string& where) {
      if (done || where != row.where) return;
      done = true;
      switch (row.does) {
        case drop_site: raw->SetClientSite(nullptr); break;
        case deactivate:
          query<IOleInPlaceObject>(raw, IID_IOleInPlaceObject)->InPlaceDeactivate();
          break;
        case ui_deactivate:
          query<IOleInPlaceObject>(raw, IID_IOleInPlaceObject)->UIDeactivate();
          break;
        case close: raw->Close(OLECLOSE_NOSAVE); break;
        case release_control:
          // The container's last references go: only the control's own call keeps it.
          ole.reset();
          control.reset();
          break;
      }
    };
    raw->AddRef();  // the call below is made through a reference of the call's own
    const HRESULT hr = raw->DoVerb(row.verb, nullptr, site, 0, nullptr, nullptr);
    EXPECT_TRUE(done);
    EXPECT_TRUE(hr == S_OK || hr == E_UNEXPECTED) << std::hex << hr;
    site->during = nullptr;
    // The client goes on: the control answers, activates again with a site, and lets go.
    SIZEL extent{};
    EXPECT_EQ(raw->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(raw->SetClientSite(site), S_OK);
    EXPECT_EQ(raw->DoVerb(OLEIVERB_UIACTIVATE, nullptr, site, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(raw->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(raw->SetClientSite(nullptr), S_OK);
    raw->Release();
  }
}

// A sink unadvised while Close calls the sinks (by another sink's OnClose or OnSave) is never
// called after its Unadvise returned, even when that dropped its last reference.
TEST_P(ControlFrame, CloseCallsNoSinkUnadvisedMeanwhile) {
  // A sink that counts its calls, and its calls after its last reference went; it stays in
  // memory for the count (a real one would be gone).
  class Sink final : public IAdviseSink {
   public:
    std::function<void(const char*)> during;
    int refs = 1, calls = 0, calls_after_release = 0;
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (iid == IID_IUnknown || iid == IID_IAdviseSink) {
        *out = static_cast<IAdviseSink*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    void OnDataChange(FORMATETC*, STGMEDIUM*) override { called("OnDataChange"); }
    void OnViewChange(DWORD, LONG) override { called("OnViewChange"); }
    void OnRename(IMoniker*) override { called("OnRename"); }
    void OnSave() override { called("OnSave"); }
    void OnClose() override { called("OnClose"); }

   private:
    void called(const char* what) {
      ++calls;
      if (refs <= 0) ++calls_after_release;
      if (during) during(what);
    }
  };
  for (const char* in : {"OnClose", "OnSave"}) {
    SCOPED_TRACE(in);
    com::ComPtr<IUnknown> control = make();
    auto ole = query<IOleObject>(control.get(), IID_IOleObject);
    auto* site = new Container;
    com::ComPtr<Container> container(site);
    ASSERT_EQ(ole->SetClientSite(site), S_OK);
    SIZEL extent{1000, 1000};
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);  // dirty: Close saves first
    Sink a, b;
    DWORD cookie_a = 0, cookie_b = 0;
    ASSERT_EQ(ole->Advise(&a, &cookie_a), S_OK);
    ASSERT_EQ(ole->Advise(&b, &cookie_b), S_OK);
    b.Release();  // the container keeps no reference of its own to B
    a.Release();
    a.during = [&](const char* what) {
      if (std::strcmp(what, in) == 0) {
        EXPECT_EQ(ole->Unadvise(cookie_b), S_OK);
      }
    };
    EXPECT_EQ(ole->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
    EXPECT_EQ(b.refs, 0);
    EXPECT_EQ(b.calls_after_release, 0);
    EXPECT_EQ(b.calls, std::strcmp(in, "OnClose") == 0 ? 1 : 0);  // OnSave only, before A unadvised it
    EXPECT_GE(a.calls, 2);
    a.during = nullptr;
    EXPECT_EQ(ole->Unadvise(cookie_a), S_OK);
    EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
  }
}

// A site and view sink that detaches itself from the control when its last reference goes,
// as containers written around smart pointers do. It is never freed (it lives in the test), so
// a Release that comes after its count reached zero is counted instead of corrupting memory.
class SelfDetaching final : public IOleClientSite, public IAdviseSink {
 public:
  IOleObject* ole = nullptr;        // not held: the control holds this object, not the reverse
  IViewObject* view = nullptr;
  ULONG refs = 0;
  int released_at_zero = 0;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IAdviseSink)
      *out = static_cast<IAdviseSink*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (refs == 0) {
      ++released_at_zero;
      return 0;
    }
    if (--refs == 0) {
      // The last reference went: take this object out of the control.
      if (ole) ole->SetClientSite(nullptr);
      if (view) view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    }
    return refs;
  }
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** m) override {
    *m = nullptr;
    return E_FAIL;
  }
  HRESULT GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void OnViewChange(DWORD, LONG) override {}
  void OnRename(IMoniker*) override {}
  void OnSave() override {}
  void OnClose() override {}
};

// The container hands a self-detaching site or sink to the control, keeps no reference of its
// own, then hands over another (or quick-activates again): the first is released exactly once,
// by every road that fills the control's site and view sink slots, and the second is held.
TEST_P(ControlFrame, ASiteThatDetachesItselfOnItsLastReleaseIsReleasedOnce) {
  enum class Road { site, view_sink, quick_site, quick_sink };
  for (Road road : {Road::site, Road::view_sink, Road::quick_site, Road::quick_sink}) {
    SCOPED_TRACE(static_cast<int>(road));
    com::ComPtr<IUnknown> object = make();
    auto ole = query<IOleObject>(object.get(), IID_IOleObject);
    auto view = query<IViewObject>(object.get(), IID_IViewObject);
    auto quick = query<IQuickActivate>(object.get(), IID_IQuickActivate);
    SelfDetaching first;  // it takes itself out of the slot it was put in
    if (road == Road::site || road == Road::quick_site)
      first.ole = ole.get();
    else
      first.view = view.get();
    com::ComPtr<Container> second(new Container);
    auto quick_activate = [&](IOleClientSite* site, IAdviseSink* sink) {
      QACONTAINER qa{};
      qa.cbSize = sizeof qa;
      qa.pClientSite = site;
      qa.pAdviseSink = sink;
      QACONTROL result{};
      result.cbSize = sizeof result;
      EXPECT_EQ(quick->QuickActivate(&qa, &result), S_OK);
    };
    switch (road) {
      case Road::site:
        ASSERT_EQ(ole->SetClientSite(&first), S_OK);
        ASSERT_EQ(ole->SetClientSite(second.get()), S_OK);
        break;
      case Road::view_sink:
        ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, &first), S_OK);
        ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, second.get()), S_OK);
        break;
      case Road::quick_site:
        quick_activate(&first, nullptr);
        quick_activate(second.get(), nullptr);
        break;
      case Road::quick_sink:
        quick_activate(second.get(), &first);
        quick_activate(second.get(), second.get());
        break;
    }
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(first.released_at_zero, 0);
    // The second stays where it was put.
    com::ComPtr<IOleClientSite> site;
    com::ComPtr<IAdviseSink> sink;
    ASSERT_EQ(ole->GetClientSite(site.put()), S_OK);
    ASSERT_EQ(view->GetAdvise(nullptr, nullptr, sink.put()), S_OK);
    if (road == Road::view_sink)
      EXPECT_EQ(sink.get(), static_cast<IAdviseSink*>(second.get()));
    else
      EXPECT_EQ(site.get(), static_cast<IOleClientSite*>(second.get()));
    site.reset();
    sink.reset();
    // Letting go of the control lets go of the second, which is then the container's alone.
    ole->SetClientSite(nullptr);
    view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    ole.reset();
    view.reset();
    quick.reset();
    object.reset();
    EXPECT_EQ(first.released_at_zero, 0);
  }
}

// The extent: a negative one is refused (so that what is saved loads again); one far larger
// than can be drawn loads, and then drawing or rendering it answers without ending the
// caller or taking memory by its area; two far seeks of a memory stream do not wrap round.
TEST_P(ControlFrame, AnyExtentLoadedAnswersWithoutEndingTheCaller) {
  auto ole = query<IOleObject>(object_.get(), IID_IOleObject);
  auto persist = query<IPersistStreamInit>(object_.get(), IID_IPersistStreamInit);
  ASSERT_EQ(persist->InitNew(), S_OK);
  for (SIZEL negative : {SIZEL{-1, 10}, SIZEL{10, -1}, SIZEL{-2147483647 - 1, -5}}) {
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &negative), E_INVALIDARG);
  }
  SIZEL kept{};
  ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &kept), S_OK);
  EXPECT_EQ(kept.cx, 5080);

  IStream* raw = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &raw), S_OK);
  com::ComPtr<IStream> stream(raw);
  // Two far seeks: the second would overflow a signed sum.
  LARGE_INTEGER far{};
  far.QuadPart = 0x7FFFFFFFFFFFFFF0LL;
  ULARGE_INTEGER at{};
  ASSERT_EQ(stream->Seek(far, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(stream->Seek(far, STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(at.QuadPart, 0x7FFFFFFFFFFFFFF0ULL);
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);

  // The saved form with an extent of 317,500 HIMETRIC (12,000 pixels) each way, and INT_MAX.
  for (int32_t himetric : {317500, 2147483647}) {
    SCOPED_TRACE(himetric);
    const uint32_t version = 0x0300;
    uint8_t form[12];
    std::memcpy(form, &version, 4);
    std::memcpy(form + 4, &himetric, 4);
    std::memcpy(form + 8, &himetric, 4);
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Write(form, sizeof form, nullptr), S_OK);
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(persist->Load(stream.get()), S_OK);
    // Design mode, with a site that says so.
    auto* site = new Container;
    com::ComPtr<Container> container(site);
    ASSERT_EQ(ole->SetClientSite(site), S_OK);
    auto data = query<IDataObject>(object_.get(), IID_IDataObject);
    FORMATETC dib{CF_DIB, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    const HRESULT rendered = data->GetData(&dib, &medium);
    EXPECT_TRUE(rendered == S_OK || rendered == E_OUTOFMEMORY) << std::hex << rendered;
    if (rendered == S_OK) ReleaseStgMedium(&medium);
#if !TVX_FRAME_SANITIZED
    // The same in a process of a 3 GB address space (a sanitized process cannot be bounded so).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{rlim_t{3} << 30, rlim_t{3} << 30};
      ::setrlimit(RLIMIT_AS, &limit);
      STGMEDIUM bounded{};
      const HRESULT hr = data->GetData(&dib, &bounded);
      ::_exit(hr == S_OK || hr == E_OUTOFMEMORY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
    // Drawn over bounds of that size into a DC of 300 pixels: the visible part only.
    const LONG pixels = static_cast<LONG>(std::min<int64_t>((int64_t{himetric} * 96 + 1270) / 2540, 2147483647));
    const RECTL bounds{0, 0, pixels, pixels};
    Canvas canvas(300, 300);
    EXPECT_EQ(query<IViewObject>(object_.get(), IID_IViewObject)
                  ->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &bounds, nullptr, nullptr, 0),
              S_OK);
    EXPECT_TRUE(canvas.black(0, 0));
    EXPECT_FALSE(canvas.black(150, 150));
    // What is loaded saves, and what is saved loads again.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(persist->Load(stream.get()), S_OK);
    ole->SetClientSite(nullptr);
  }
}

TEST_P(ControlFrame, EventsAreAdvisedAndUnadvisedOnTheOneConnectionPoint) {
  auto container = query<IConnectionPointContainer>(object_.get(), IID_IConnectionPointContainer);
  com::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.put()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(com::guid(GetParam().events), point.put()), S_OK);
  IID iid{};
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, com::guid(GetParam().events));
  com::ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(back.get()), static_cast<IUnknown*>(container.get()));

  com::ComPtr<EventSink> sink(new EventSink);
  DWORD first = 0, second = 0;
  ASSERT_EQ(point->Advise(sink.get(), &first), S_OK);
  ASSERT_EQ(point->Advise(sink.get(), &second), S_OK);
  EXPECT_NE(first, second);
  com::ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, first);
  EXPECT_EQ(data[1].dwCookie, second);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  connections.reset();

  EXPECT_EQ(point->Unadvise(first), S_OK);
  EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(second), S_OK);
  // A sink that speaks neither the events interface nor IDispatch is refused.
  auto stream = [] {
    IStream* s = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    return com::ComPtr<IStream>(s);
  }();
  DWORD cookie = 7;
  EXPECT_EQ(point->Advise(stream.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);

  com::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
  IConnectionPoint* found[2] = {};
  ASSERT_EQ(points->Next(2, found, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  found[0]->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, com::guid(GetParam().events));
  found[0]->Release();
}

TEST_P(ControlFrame, SavesToAStreamAndLoadsBack) {
  auto persist = query<IPersistStreamInit>(object_.get(), IID_IPersistStreamInit);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, com::guid(GetParam().clsid));
  ASSERT_EQ(persist->InitNew(), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  auto ole = query<IOleObject>(object_.get(), IID_IOleObject);
  SIZEL extent{1234, 567};
  ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);

  IStream* raw = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &raw), S_OK);
  com::ComPtr<IStream> stream(raw);
  ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ULARGE_INTEGER end{}, max{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &end);
  ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
  EXPECT_EQ(end.QuadPart, max.QuadPart);

  com::ComPtr<IUnknown> other = make();
  auto loader = query<IPersistStreamInit>(other.get(), IID_IPersistStreamInit);
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(loader->Load(stream.get()), S_OK);
  SIZEL loaded{};
  ASSERT_EQ(query<IViewObject2>(other.get(), IID_IViewObject2)->GetExtent(DVASPECT_CONTENT, -1, nullptr, &loaded),
            S_OK);
  EXPECT_EQ(loaded.cx, 1234);
  EXPECT_EQ(loaded.cy, 567);
  // A stream cut short does not load.
  stream->Seek(LARGE_INTEGER{4}, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(loader->Load(stream.get()), E_FAIL);
}

TEST_P(ControlFrame, ClassInformationNamesTheCoclassAndItsSourceInterface) {
  auto info2 = query<IProvideClassInfo2>(object_.get(), IID_IProvideClassInfo2);
  GUID source{};
  ASSERT_EQ(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, com::guid(GetParam().events));
  EXPECT_EQ(info2->GetGUID(7, &source), E_INVALIDARG);

  com::ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(query<IProvideClassInfo>(object_.get(), IID_IProvideClassInfo)->GetClassInfo(coclass.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->guid, com::guid(GetParam().clsid));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 1);
  const WORD implemented = attr->cImplTypes;
  coclass->ReleaseTypeAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(text_of(name), machine::cp::Utf8ToUtf16(GetParam().name));
  EXPECT_EQ(text_of(doc), machine::cp::Utf8ToUtf16(std::string(GetParam().name) + " Class"));

  // The default source among the implemented types is the events interface.
  ASSERT_EQ(implemented, 2);
  bool found = false;
  for (UINT i = 0; i < implemented; ++i) {
    INT flags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
    com::ComPtr<ITypeInfo> type;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, type.put()), S_OK);
    TYPEATTR* t = nullptr;
    ASSERT_EQ(type->GetTypeAttr(&t), S_OK);
    if (flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) {
      found = true;
      EXPECT_EQ(t->guid, com::guid(GetParam().events));
      EXPECT_EQ(t->typekind, TKIND_DISPATCH);
    } else {
      EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
      EXPECT_TRUE(t->wTypeFlags & TYPEFLAG_FDUAL);
    }
    type->ReleaseTypeAttr(t);
  }
  EXPECT_TRUE(found);
}

TEST_P(ControlFrame, ObjectQuickActivationAndDataAnswerAsAnInvisibleControl) {
  auto ole = query<IOleObject>(object_.get(), IID_IOleObject);
  DWORD status = 0;
  ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, 132497u);
  CLSID clsid{};
  ASSERT_EQ(ole->GetUserClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, com::guid(GetParam().clsid));
  LPOLESTR user_type = nullptr;
  ASSERT_EQ(ole->GetUserType(1, &user_type), S_OK);
  EXPECT_EQ(std::u16string(user_type), machine::cp::Utf8ToUtf16(std::string(GetParam().name) + " Class"));
  CoTaskMemFree(user_type);
  IEnumOLEVERB* verbs = nullptr;
  EXPECT_EQ(ole->EnumVerbs(&verbs), OLEOBJ_E_NOVERBS);
  CONTROLINFO info{sizeof(CONTROLINFO), reinterpret_cast<void*>(1), 9, 9};
  ASSERT_EQ(query<IOleControl>(object_.get(), IID_IOleControl)->GetControlInfo(&info), S_OK);
  EXPECT_EQ(info.cAccel, 0);
  EXPECT_EQ(info.hAccel, nullptr);
  CAUUID pages{5, nullptr};
  ASSERT_EQ(query<ISpecifyPropertyPages>(object_.get(), IID_ISpecifyPropertyPages)->GetPages(&pages), S_OK);
  EXPECT_EQ(pages.cElems, 0u);

  // Quick activation hands the site, the view sink and the event sink over in one call.
  auto* site = new Container;
  com::ComPtr<Container> container(site);
  com::ComPtr<EventSink> events(new EventSink);
  QACONTAINER qa{};
  qa.cbSize = sizeof qa;
  qa.pClientSite = site;
  qa.pAdviseSink = site;
  qa.pUnkEventSink = events.get();
  qa.dwAmbientFlags = 0;  // design mode
  QACONTROL result{};
  result.cbSize = sizeof result;
  ASSERT_EQ(query<IQuickActivate>(object_.get(), IID_IQuickActivate)->QuickActivate(&qa, &result), S_OK);
  EXPECT_EQ(result.dwMiscStatus, 132497u);
  EXPECT_EQ(result.dwViewStatus, VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND);
  EXPECT_NE(result.dwEventCookie, 0u);
  com::ComPtr<IOleClientSite> held;
  ASSERT_EQ(ole->GetClientSite(held.put()), S_OK);
  EXPECT_EQ(held.get(), static_cast<IOleClientSite*>(site));
  held.reset();
  SIZEL size{2540, 1270};  // 96 x 48 pixels
  ASSERT_EQ(query<IQuickActivate>(object_.get(), IID_IQuickActivate)->SetContentExtent(&size), S_OK);

  // The content renders as a DIB of the extent's size, drawn as in design mode.
  auto data = query<IDataObject>(object_.get(), IID_IDataObject);
  FORMATETC dib{CF_DIB, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  FORMATETC metafile{CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
  EXPECT_EQ(data->QueryGetData(&dib), S_OK);
  EXPECT_EQ(data->QueryGetData(&metafile), DV_E_FORMATETC);
  STGMEDIUM medium{};
  EXPECT_EQ(data->GetData(&metafile, &medium), DV_E_FORMATETC);
  ASSERT_EQ(data->GetData(&dib, &medium), S_OK);
  ASSERT_EQ(medium.tymed, TYMED_HGLOBAL);
  const auto* packed = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
  BITMAPINFOHEADER header;
  std::memcpy(&header, packed, sizeof header);
  EXPECT_EQ(header.biWidth, 96);
  EXPECT_EQ(header.biHeight, 48);
  const uint8_t* corner = packed + sizeof header;  // bottom-up: the first pixel is the bottom left
  EXPECT_EQ(corner[0] | corner[1] | corner[2], 0);
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);

  auto point_container = query<IConnectionPointContainer>(object_.get(), IID_IConnectionPointContainer);
  com::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(point_container->FindConnectionPoint(com::guid(GetParam().events), point.put()), S_OK);
  EXPECT_EQ(point->Unadvise(result.dwEventCookie), S_OK);
  query<IViewObject>(object_.get(), IID_IViewObject)->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
  ole->SetClientSite(nullptr);
}

TEST_P(ControlFrame, ResourcesAreReadFromTheLibrary) {
  HMODULE module = LoadLibraryA(GetParam().library.c_str());
  ASSERT_NE(module, nullptr);
  // The type library and the registrar script.
  HRSRC typelib = FindResourceA(module, MAKEINTRESOURCEA(1), "TYPELIB");
  ASSERT_NE(typelib, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module, typelib))),
                         SizeofResource(module, typelib));
  EXPECT_EQ(text.rfind("TVXTYPELIB 1", 0), 0u);
  HRSRC script = FindResourceA(module, MAKEINTRESOURCEA(101), "registry");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(102), "REGISTRY"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The name string and the toolbox picture: 16 x 16, 16 colours.
  char name[64] = {};
  EXPECT_EQ(LoadStringA(module, 100, name, sizeof name), static_cast<int>(std::strlen(GetParam().name_string)));
  EXPECT_STREQ(name, GetParam().name_string);
  HBITMAP picture = LoadBitmapA(module, MAKEINTRESOURCEA(GetParam().bitmap));
  ASSERT_NE(picture, nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  ASSERT_NE(GetDIBits(nullptr, picture, 0, 0, nullptr, &info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(info.bmiHeader.biWidth, 16);
  EXPECT_EQ(info.bmiHeader.biHeight, 16);
  EXPECT_EQ(info.bmiHeader.biBitCount, 4);
  DeleteObject(picture);
  EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCEA(1)), nullptr);
  FreeLibrary(module);

  // The version block, read from the library file installed on the machine.
  const std::string installed = std::string("C:\\Program Files\\Quintrel\\") + GetParam().name + ".dll";
  const auto host = machine_.Host(installed);
  std::filesystem::create_directories(host.parent_path());
  std::filesystem::copy_file(GetParam().library, host);
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeA(installed.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(installed.c_str(), 0, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, GetParam().file_ms);
  EXPECT_EQ(fixed.dwFileVersionLS, GetParam().file_ls);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010002u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0u);
  // Text values: ANSI through the ANSI function (bytes with the terminating zero), UTF-16
  // through the wide one (characters with the terminating zero).
  const struct {
    const char* path;
    std::string text;
  } texts[] = {
      {"\\StringFileInfo\\040904B0\\FileDescription", GetParam().description},
      {"\\StringFileInfo\\040904B0\\OriginalFilename", std::string(GetParam().name) + ".dll"},
      {"\\stringfileinfo\\040904b0\\CompanyName", "Quintrel"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.path);
    ASSERT_TRUE(VerQueryValueA(block.data(), t.path, &value, &length));
    EXPECT_EQ(std::string(static_cast<const char*>(value)), t.text);
    EXPECT_EQ(length, t.text.size() + 1);
    const std::u16string wide_path = machine::cp::Utf8ToUtf16(t.path);
    ASSERT_TRUE(VerQueryValueW(block.data(), wide_path.c_str(), &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), machine::cp::Utf8ToUtf16(t.text));
    EXPECT_EQ(length, t.text.size() + 1);
  }
  // The ANSI copies stay where they were put: a second query leaves the first answer intact.
  void* description = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileDescription", &description, &length));
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductName", &value, &length));
  EXPECT_EQ(std::string(static_cast<const char*>(value)), GetParam().name);
  EXPECT_EQ(std::string(static_cast<const char*>(description)), GetParam().description);
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  EXPECT_EQ(length, 4u);
}

INSTANTIATE_TEST_SUITE_P(Components, ControlFrame, ::testing::ValuesIn(components()),
                         [](const ::testing::TestParamInfo<Component>& info) { return std::string(info.param.name); });

// A client written against the documented 64-bit layout of VARIANT alone: 24 bytes, the tag
// in the first 8, the value (or the record pair) in the next 16. Its arguments reach the
// component slot by slot, a text second argument included.
struct DocumentedVariant {
  uint16_t vt;
  uint16_t reserved[3];
  union {
    int32_t lVal;
    int16_t boolVal;
    char16_t* bstrVal;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } record;
  };
};
static_assert(sizeof(DocumentedVariant) == 24);
static_assert(sizeof(VARIANT) == sizeof(DocumentedVariant));
static_assert(offsetof(VARIANT, bstrVal) == offsetof(DocumentedVariant, bstrVal));
static_assert(offsetof(VARIANT, pRecInfo) == offsetof(DocumentedVariant, record.pRecInfo));

#ifdef RASTORA_LIBRARY
class DocumentedLayoutClient : public machine::test::MachineTest {};

TEST_F(DocumentedLayoutClient, PassesATextSecondArgumentThroughIDispatch) {
  // A 4 x 2 picture, 24 bits per pixel, as a BMP file on the machine.
  const std::string file = "C:\\Pictures\\small.bmp";
  const auto host = machine_.Host(file);
  std::filesystem::create_directories(host.parent_path());
  {
    std::vector<uint8_t> bmp(54 + 2 * 12, 0x80);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memset(bmp.data(), 0, 54);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 4);
    put32(22, 2);
    bmp[26] = 1;
    bmp[28] = 24;
    put32(38, 3780);
    put32(42, 3780);
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                                 static_cast<std::streamsize>(bmp.size()));
  }
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(com::register_server(RASTORA_LIBRARY), S_OK);
  {
    com::ComPtr<IDispatch> rastora;
    ASSERT_EQ(com::create_instance("Qx_Image_Decomp.Rastora", IID_IDispatch, rastora.put_void()), S_OK);
    auto call = [&](const char16_t* member, const std::u16string& name, int32_t page) {
      LPOLESTR names[] = {const_cast<char16_t*>(member)};
      DISPID id = 0;
      EXPECT_EQ(rastora->GetIDsOfNames(GUID{}, names, 1, 0, &id), S_OK);
      DocumentedVariant args[2] = {};
      args[0].vt = VT_I4;  // arguments are passed last first
      args[0].lVal = page;
      args[1].vt = VT_BSTR;
      args[1].bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
      DocumentedVariant result = {};
      DISPPARAMS params{reinterpret_cast<VARIANT*>(args), nullptr, 2, 0};
      const HRESULT hr = rastora->Invoke(id, GUID{}, 0, DISPATCH_METHOD, &params, reinterpret_cast<VARIANT*>(&result),
                                         nullptr, nullptr);
      SysFreeString(args[1].bstrVal);
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(result.vt, VT_BOOL);
      return result.boolVal == VARIANT_TRUE;
    };
    VARIANT done;
    VariantInit(&done);
    ASSERT_EQ(com::invoke_by_name(rastora.get(), "InitializeComponent", DISPATCH_METHOD, {}, &done), S_OK);
    ASSERT_EQ(done.boolVal, VARIANT_TRUE);
    EXPECT_TRUE(call(u"OpenImageFromFile", u"C:\\Pictures\\small.bmp", 1));
    EXPECT_FALSE(call(u"OpenImageFromFile", u"C:\\Pictures\\missing.bmp", 1));
  }
  com::unregister_server(RASTORA_LIBRARY);
  CoUninitialize();
}
#endif

#if defined(TVX_TVXBUILD) && defined(RASTORA_LIBRARY)
class ComponentVersionSetup : public machine::test::MachineTest {};

// Runs a program with its arguments (no shell), the exit code or -1.
int run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A built setup asks for the version of the installed Rastora.dll and compares it.
TEST_F(ComponentVersionSetup, GetAndCheckFileVersionReadTheInstalledLibrary) {
  const std::string installed = "C:\\Program Files\\Quintrel\\Rastora.dll";
  std::filesystem::create_directories(machine_.Host("C:\\Program Files\\Quintrel"));
  std::filesystem::create_directories(machine_.Host("C:\\out"));
  std::filesystem::copy_file(RASTORA_LIBRARY, machine_.Host(installed));
  auto statement = [](const std::string& command, std::initializer_list<std::string> params) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    return s;
  };
  auto kept = [&](const std::string& name, const std::string& s) {
    return s + statement("Write to Text File", {"C:\\out\\results.txt", name + "=$" + name + "$", "FALSE"});
  };
  std::string listing =
      "[Setup]\nProductCode = {6C1C0C4E-0000-4000-8000-0000000000B1}\nProductTitle = Version Test\n"
      "Version = 1.0\nRevisionCode = {6C1C0C4E-0000-4000-8000-0000000000B2}\nDefaultLanguage = English\n";
  listing += kept("V", statement("Get File Version", {installed, "$V$"}));
  listing += kept("NEWER", statement("Check File Version", {"NEWER", installed, "FALSE", "", "1.2.3.9"}));
  listing += kept("OLDER", statement("Check File Version", {"OLDER", installed, "FALSE", "", "1.2.4.1"}));
  const std::filesystem::path dir = machine_.root().parent_path() / "setups";
  std::filesystem::create_directories(dir / "support");
  std::ofstream(dir / "setup.tvs") << listing;
  const std::string setup = (dir / "setup").string();
  ASSERT_EQ(run(TVX_TVXBUILD, {"--support", (dir / "support").string(), (dir / "setup.tvs").string(),
                                               setup}),
            0);
  ASSERT_EQ(run(setup, {"/s"}), 0);
  const std::string results = tvxtest::ReadBytes(machine_.Host("C:\\out\\results.txt"));
  EXPECT_NE(results.find("V=1.2.4.0\r\n"), std::string::npos) << results;
  EXPECT_NE(results.find("NEWER=TRUE\r\n"), std::string::npos) << results;
  EXPECT_NE(results.find("OLDER=FALSE\r\n"), std::string::npos) << results;
}
#endif

}  // namespace
