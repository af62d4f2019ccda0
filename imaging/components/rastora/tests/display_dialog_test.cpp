// InternalFunction code 1: the held image in its window, driven from the
// layer's test hook once the window is up: scroll ranges and positions, the
// client area's pixels, resizing and closing; headless and with Qt offscreen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "qt_child.h"
#include "com/runtime.h"
#include "machine/testing.h"
#include "rastora/rastora.h"
#include "rastora_test_support.h"
#include "vcl/Backend.h"
#include "win32/bitmap.h"
#include "win32/dialog.h"
#include "win32/gdi.h"
#include "win32/globalmem.h"

namespace {

using namespace rastora_test;

SCROLLINFO bar(HWND h, int which) {
  SCROLLINFO s{};
  s.cbSize = sizeof s;
  s.fMask = SIF_ALL;
  GetScrollInfo(h, which, &s);
  return s;
}

// The client area's pixels as read once, for checking many of them.
struct client_pixels {
  explicit client_pixels(HWND h) : bytes(win32::ReadClientPixels(h, &width, &height)) {}
  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t at(int x, int y) const {
    if (x >= width || y >= height) return 0xDEAD;
    const uint8_t* q = &bytes[3 * (size_t(y) * width + x)];
    return uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0];
  }
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

// The client pixel at (x, y) as 0xRRGGBB.
uint32_t pixel(HWND h, int x, int y) { return client_pixels(h).at(x, y); }

class RastoraDisplay : public RastoraHolder {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    gdi_objects_ = gdi::live_objects();
    ASSERT_NO_FATAL_FAILURE(make_object());
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(r_->InitializeComponent(&ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
  }
  void TearDown() override {
    win32::set_dialog_test_hook(nullptr);
    gdi::clear_failures();
    vcl::SetUi(nullptr);
    release_object();
    CoUninitialize();
    EXPECT_EQ(globalmem::live_handles(), handles_);
  }
  void hold(HGLOBAL dib) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    r_->CreateImageFromDIB(long_of(dib), &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    GlobalFree(dib);
  }
  bool display() {
    VARIANT p[5];
    for (VARIANT& v : p) {
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(u"");
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(r_->InternalFunction(1, &p[0], &p[1], &p[2], &p[3], &p[4], &ok), S_OK);
    for (VARIANT& v : p) VariantClear(&v);
    return ok == VARIANT_TRUE;
  }
  HGLOBAL held() {
    int32_t h = 0;
    r_->get_DIBHandle(&h);
    return handle_of(h);
  }
  size_t gdi_objects_ = 0;
};

TEST_F(RastoraDisplay, ScrollsALargeImage) {
  hold(bilevel(2000, 3000, 100, 100, {{450, 500}}));
  const std::vector<uint8_t> before = block_bytes(held());
  int calls = 0;
  win32::set_dialog_test_hook([&](HWND h) {
    ++calls;
    char caption[64] = {};
    GetWindowTextA(h, caption, sizeof caption);
    EXPECT_STREQ(caption, "Image In Memory");
    RECT r{};
    GetClientRect(h, &r);
    EXPECT_EQ(r.right, 351 * 6 / 4);  // the template's size in dialog units
    EXPECT_EQ(r.bottom, 264 * 13 / 8);
    ASSERT_TRUE(MoveWindow(h, 0, 0, 500, 400, TRUE));
    EXPECT_EQ(bar(h, SB_HORZ).nMax, 1500);
    EXPECT_EQ(bar(h, SB_VERT).nMax, 2600);
    EXPECT_EQ(pixel(h, 450, 399), 0xFFFFFFu);
    SendMessageA(h, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(bar(h, SB_VERT).nPos, 400);
    SendMessageA(h, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 400), 0);  // dragging the thumb
    EXPECT_EQ(bar(h, SB_HORZ).nPos, 400);
    EXPECT_EQ(pixel(h, 50, 100), 0x000000u) << "the dot moved with the view";
    EXPECT_EQ(pixel(h, 51, 100), 0xFFFFFFu);
    struct Step {
      int message;
      WPARAM code;
      int expected;
    };
    const Step steps[] = {
        {WM_HSCROLL, SB_LINERIGHT, 401},  {WM_HSCROLL, SB_LINELEFT, 400},   {WM_HSCROLL, SB_PAGERIGHT, 900},
        {WM_HSCROLL, SB_PAGERIGHT, 1400}, {WM_HSCROLL, SB_PAGERIGHT, 1500}, {WM_HSCROLL, SB_BOTTOM, 1500},
        {WM_HSCROLL, SB_ENDSCROLL, 1500}, {WM_HSCROLL, SB_THUMBPOSITION, 1500},
        {WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 3), 3},  {WM_HSCROLL, SB_PAGELEFT, 0},
        {WM_VSCROLL, SB_LINEUP, 399},     {WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 60000), 2600},
        {WM_VSCROLL, SB_LINEDOWN, 2600},  {WM_VSCROLL, SB_TOP, 2600},
    };
    for (const Step& s : steps) {
      SendMessageA(h, s.message, s.code, 0);
      EXPECT_EQ(bar(h, s.message == WM_HSCROLL ? SB_HORZ : SB_VERT).nPos, s.expected) << s.message << " " << s.code;
    }
    // A resize returns the view to the top-left corner.
    ASSERT_TRUE(MoveWindow(h, 0, 0, 600, 600, TRUE));
    EXPECT_EQ(bar(h, SB_HORZ).nPos, 0);
    EXPECT_EQ(bar(h, SB_VERT).nPos, 0);
    EXPECT_EQ(bar(h, SB_HORZ).nMax, 1400);
    EXPECT_EQ(pixel(h, 450, 500), 0x000000u);
    SendMessageA(h, WM_CLOSE, 0, 0);  // the close box
    EXPECT_TRUE(win32::DialogEnded(h));
  });
  EXPECT_TRUE(display()) << extra();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(block_bytes(held()), before) << "the held image is unchanged";
  EXPECT_EQ(gdi::live_objects(), gdi_objects_);
}

TEST_F(RastoraDisplay, SmallImageShowsWhiteAroundIt) {
  // Grey levels make the image tell from the white around it.
  HGLOBAL d = CodrelMakeDib(30, 20, 8, 100, 100);
  DibInfoRecord info{};
  CodrelDibInfo(d, &info);
  auto* p = static_cast<uint8_t*>(GlobalLock(d));
  for (int32_t y = 0; y < 20; ++y) std::memset(p + info.BitsOffset + y * info.BytesPerRow, 0x40, 30);
  GlobalUnlock(d);
  hold(d);
  win32::set_dialog_test_hook([&](HWND h) {
    EXPECT_EQ(bar(h, SB_HORZ).nMax, 0) << "no scroll bars";
    EXPECT_EQ(bar(h, SB_VERT).nMax, 0);
    EXPECT_EQ(pixel(h, 0, 0), 0x404040u);
    EXPECT_EQ(pixel(h, 29, 19), 0x404040u);
    EXPECT_EQ(pixel(h, 30, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(h, 0, 20), 0xFFFFFFu);
    EXPECT_EQ(pixel(h, 500, 400), 0xFFFFFFu);
    SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);  // Enter
  });
  EXPECT_TRUE(display()) << extra();
}

TEST_F(RastoraDisplay, RefusalsAndFailures) {
  EXPECT_FALSE(display());
  EXPECT_EQ(number(), 5612);
  hold(bilevel(40, 30, 100, 100, {{1, 1}}));
  int calls = 0;
  win32::set_dialog_test_hook([&](HWND) { ++calls; });
  // Nobody acts on the window: it ends as closed.
  EXPECT_TRUE(display());
  EXPECT_EQ(calls, 1);
  gdi::inject_failure("CreateDIBSection");
  EXPECT_FALSE(display());
  EXPECT_EQ(number(), 8612);
  EXPECT_EQ(extra(), "dibsection_handle");
  EXPECT_EQ(calls, 1) << "no window was shown";
  // The section's deletion after the window: after the client surface's.
  win32::set_dialog_test_hook([&](HWND h) {
    SendMessageA(h, WM_CLOSE, 0, 0);
    gdi::inject_failure("DeleteObject", 1);
  });
  EXPECT_FALSE(display());
  EXPECT_EQ(number(), 8612);
  EXPECT_EQ(extra(), "retval");
}

// A DIB whose header names fewer colours than its depth holds, with a block
// exactly as long as that short colour table and its rows: every reader
// places the rows after the named colours. Held by copy and by hand-over, it
// goes through the display, each transform and the hand-out, and each result
// keeps its pixels where its header says.
struct short_table_dib {
  static constexpr int32_t kWidth = 13, kHeight = 5;
  static constexpr RGBQUAD kColours[3] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};  // red, green, blue
  // The colour index of the pixel (x, y), y from the top.
  static int index(int32_t x, int32_t y) { return (x + 2 * y) % 3; }
  static uint32_t rgb(int i) {
    return uint32_t{kColours[i].rgbRed} << 16 | uint32_t{kColours[i].rgbGreen} << 8 | kColours[i].rgbBlue;
  }
  // `bits` 8 or 4, naming 3 colours.
  static HGLOBAL make(uint16_t bits) {
    const int64_t row = (int64_t{kWidth} * bits + 31) / 32 * 4;
    HGLOBAL d = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(40 + 12 + row * kHeight));
    auto* p = static_cast<uint8_t*>(GlobalLock(d));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = kWidth;
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biClrUsed = 3;
    h.biXPelsPerMeter = h.biYPelsPerMeter = 3937;
    std::memcpy(p, &h, sizeof h);
    std::memcpy(p + 40, kColours, sizeof kColours);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        uint8_t* at = p + 52 + (kHeight - 1 - y) * row;
        if (bits == 8)
          at[x] = static_cast<uint8_t>(index(x, y));
        else
          at[x / 2] |= static_cast<uint8_t>(index(x, y) << (x % 2 ? 0 : 4));
      }
    GlobalUnlock(d);
    return d;
  }
};

// The colour of pixel (x, y) of a DIB read as the codec library places its
// rows (or its colour index, with `index`), after checking that the rows lie
// inside the block.
uint32_t colour_of(HGLOBAL dib, int32_t x, int32_t y, bool index = false) {
  DibInfoRecord info{};
  if (CodrelDibInfo(dib, &info) != 0) return 0xDEAD;
  if (int64_t{info.BitsOffset} + int64_t{info.BytesPerRow} * info.Height > int64_t(GlobalSize(dib))) return 0xBAD;
  const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
  const uint8_t* row = p + info.BitsOffset + int64_t(info.Height - 1 - y) * info.BytesPerRow;
  uint32_t c = 0;
  if (info.BitsPerPixel == 24) {
    c = uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
  } else {
    const int i = info.BitsPerPixel == 8 ? row[x] : info.BitsPerPixel == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                                                           : (row[x / 8] >> (7 - x % 8)) & 1;
    const auto* table = reinterpret_cast<const RGBQUAD*>(p + 40);
    c = index ? uint32_t(i) : uint32_t{table[i].rgbRed} << 16 | uint32_t{table[i].rgbGreen} << 8 | table[i].rgbBlue;
  }
  GlobalUnlock(dib);
  return c;
}

TEST_F(RastoraDisplay, ShortColourTableEverywhere) {
  using T = short_table_dib;
  auto take = [&](uint16_t bits, bool copied) {
    HGLOBAL d = T::make(bits);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (copied) {
      r_->CreateImageFromDIB(long_of(d), &ok);
      GlobalFree(d);
    } else {
      r_->TransferDIBIn(long_of(d), &ok);
    }
    return ok == VARIANT_TRUE;
  };
  auto hand_out = [&] {
    VARIANT out;
    VariantInit(&out);
    VARIANT_BOOL ok = VARIANT_FALSE;
    r_->TransferDIBOut(&out, &ok);
    EXPECT_EQ(ok, VARIANT_TRUE);
    return ok == VARIANT_TRUE ? handle_of(out.lVal) : nullptr;
  };
  // Each transform, where the source pixel (x, y) lands, and what of it is
  // kept: its colour, its index (the codec library gives the result a grey
  // table), or only a layout inside the block (colours made grey).
  enum class kept { colour, index, layout };
  const struct {
    const char* name;
    std::function<bool()> run;
    std::function<std::pair<int, int>(int, int)> place;
    kept check = kept::colour;
  } transforms[] = {
      {"none", [] { return true; }, [](int x, int y) { return std::pair{x, y}; }},
      {"rotate 90", [&] { return call("RotateImage", {L(2)}); },
       [](int x, int y) { return std::pair{T::kHeight - 1 - y, x}; }},
      {"rotate 180", [&] { return call("RotateImage", {L(3)}); },
       [](int x, int y) { return std::pair{T::kWidth - 1 - x, T::kHeight - 1 - y}; }},
      {"rotate 270", [&] { return call("RotateImage", {L(4)}); },
       [](int x, int y) { return std::pair{y, T::kWidth - 1 - x}; }},
      {"flip", [&] { return call("FlipImage", {}); }, [](int x, int y) { return std::pair{x, T::kHeight - 1 - y}; },
       kept::index},
      {"scale", [&] { return call("ScaleImage", {F(2)}); }, [](int x, int y) { return std::pair{2 * x, 2 * y}; }},
      {"crop", [&] { return call("CropImage", {F(2), F(1), F(4), F(2)}); },
       [](int x, int y) { return std::pair{x - 2, y - 1}; }, kept::index},
      {"margins", [&] { return call("AddWhiteSpace", {F(1), F(2), F(3), F(4)}); },
       [](int x, int y) { return std::pair{x + 1, y + 3}; }, kept::layout},
      {"to 24 bits", [&] { return call("ChangeColorDepth", {L(6)}); }, [](int x, int y) { return std::pair{x, y}; }},
  };
  for (const uint16_t bits : {uint16_t{8}, uint16_t{4}})
    for (const bool copied : {true, false}) {
      SCOPED_TRACE(std::to_string(bits) + (copied ? " bits, copied" : " bits, handed over"));
      // The display shows the named colours.
      ASSERT_TRUE(take(bits, copied)) << extra();
      int shown = 0;
      win32::set_dialog_test_hook([&](HWND h) {
        ++shown;
        const client_pixels client(h);
        for (int32_t y = 0; y < T::kHeight; ++y)
          for (int32_t x = 0; x < T::kWidth; ++x) EXPECT_EQ(client.at(x, y), T::rgb(T::index(x, y))) << x << "," << y;
        SendMessageA(h, WM_CLOSE, 0, 0);
      });
      EXPECT_TRUE(display()) << extra();
      EXPECT_EQ(shown, 1);
      win32::set_dialog_test_hook(nullptr);
      HGLOBAL out = hand_out();
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(colour_of(out, 4, 3), T::rgb(T::index(4, 3)));
      GlobalFree(out);

      for (const auto& t : transforms) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(take(bits, copied)) << extra();
        r_->put_MeasurementSystem(3);  // pixels
        if (!t.run()) {
          ADD_FAILURE() << extra();
          VARIANT_BOOL ok = VARIANT_FALSE;
          r_->CloseImage(&ok);
          continue;
        }
        HGLOBAL result = hand_out();
        ASSERT_NE(result, nullptr);
        for (int32_t y = 0; y < T::kHeight; ++y)
          for (int32_t x = 0; x < T::kWidth; ++x) {
            const auto [nx, ny] = t.place(x, y);
            if (nx < 0 || ny < 0) continue;
            DibInfoRecord info{};
            CodrelDibInfo(result, &info);
            if (nx >= info.Width || ny >= info.Height) continue;
            const uint32_t got = colour_of(result, nx, ny, t.check == kept::index);
            if (t.check == kept::layout)
              EXPECT_TRUE(got != 0xBAD && got != 0xDEAD) << x << "," << y;
            else
              EXPECT_EQ(got, t.check == kept::index ? uint32_t(T::index(x, y)) : T::rgb(T::index(x, y)))
                  << x << "," << y;
          }
        GlobalFree(result);
      }
    }
}

// The Qt run goes in a child process of this test program without the leak checker: its
// tracer cannot always stop the threads Qt starts (it then ends in a fault of its own). The
// same dialog runs leak-checked headless in the tests above.
TEST(RastoraDisplayQt, OpensAndClosesUnderQt) {
#ifndef RASTORA_HAVE_QT
  GTEST_SKIP() << "built without the Qt back end";
#endif
  component_test::RunQtChild("RastoraDisplay.DISABLED_QtChild", "TVX_RASTORA_QT_CHILD");
}

// The child half of the test above (qt_child.h).
TEST_F(RastoraDisplay, DISABLED_QtChild) {
  if (!::getenv("TVX_RASTORA_QT_CHILD")) GTEST_SKIP() << "runs as the child of RastoraDisplayQt.OpensAndClosesUnderQt";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("TARVEX_UI", "qt", 1);
  const std::string shots = ::testing::TempDir() + "rastora-shots-" + std::to_string(::getpid());
  ::setenv("TARVEX_UI_SHOTS", shots.c_str(), 1);
  vcl::ChooseUi(false);
  ASSERT_EQ(vcl::Ui().Name(), "qt");
  hold(bilevel(700, 50, 100, 100, {{10, 10}}));
  int calls = 0;
  win32::set_dialog_test_hook([&](HWND h) {
    ++calls;
    EXPECT_EQ(bar(h, SB_HORZ).nMax, 700 - 351 * 6 / 4);
    EXPECT_EQ(pixel(h, 10, 10), 0x000000u);
    SendMessageA(h, WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(display()) << extra();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(vcl::Ui().Calls().back(), "dialog Image In Memory");
  // The window's picture: the whole client area, and below it the horizontal scroll bar
  // that the wider image needs (the height fits: no vertical bar).
  std::ifstream png(shots + "/01-Image In Memory.png", std::ios::binary);
  unsigned char head[24] = {};
  png.read(reinterpret_cast<char*>(head), sizeof head);
  ASSERT_TRUE(png) << "no picture of the window";
  const auto be32 = [&](int at) { return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3]; };
  EXPECT_EQ(be32(16), 351u * 6 / 4);
  EXPECT_GT(be32(20), 264u * 13 / 8);
  EXPECT_LT(be32(20), 264u * 13 / 8 + 40);
  std::filesystem::remove_all(shots);
  ::unsetenv("TARVEX_UI_SHOTS");
  ::unsetenv("TARVEX_UI");
}

}  // namespace
