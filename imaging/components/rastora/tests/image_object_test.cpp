/*
 * Tests an image component through its COM interface, feeding it DIB memory blocks and checking
 * the properties, errors and blocks that come back. A test creates a DIB, may edit its bytes under
 * a lock, gives it to CreateImageFromDIB, which copies it, or TransferDIBIn, which takes the block
 * over, and ends by closing the image or fetching the handle with TransferDIBOut. Who frees a
 * block therefore depends on the route it took. The tests share a fixture that creates the
 * component and, at the end, compares the number of live memory handles with a stored count, so a
 * block left behind by either side fails the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "com/runtime.h"
#include "machine/testing.h"
#include "rastora/rastora.h"
#include "rastora_test_support.h"
#include "win32/bitmap.h"
#include "win32/globalmem.h"

namespace {

using namespace rastora_test;

// Header, colour table and rows: the part of a DIB that makes the image.
size_t image_bytes(HGLOBAL h) {
  // For a 10 x 3 DIB at 8 bits the sum is 1064 + 3 * 12 = 1100 bytes. The factors are widened to
  // size_t before they are multiplied.
  DibInfoRecord info;
  EXPECT_EQ(CodrelDibInfo(h, &info), 0);
  return size_t(info.BitsOffset) + size_t(info.Height) * size_t(info.BytesPerRow);
}

// Runs f on the locked bytes of a block.
template <class F>
void edit(HGLOBAL h, F f) {
  // The pointer holds only until the unlock, so f must not keep it. Lock and unlock are paired
  // here, which lets the tests expect a lock count of 0 afterwards.
  f(static_cast<uint8_t*>(GlobalLock(h)));
  GlobalUnlock(h);
}

// Returns a view into the caller's bytes, not a copy: writing to it changes the DIB. It serves
// locked blocks and byte vectors alike, as long as they stay alive.
BITMAPINFOHEADER& header(uint8_t* p) { return *reinterpret_cast<BITMAPINFOHEADER*>(p); }
// The colour table follows the 40-byte header directly. RGBQUAD stores blue, green, red, reserved
// in that order, so the third value of an initializer is red.
RGBQUAD* palette(uint8_t* p) { return reinterpret_cast<RGBQUAD*>(p + 40); }

// Fixture for the tests below. It starts COM and creates the object but does not initialize the
// component, so a test can also look at the state before InitializeComponent.
class RastoraImage : public RastoraHolder {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_NO_FATAL_FAILURE(make_object());
  }
  // The order matters: the object goes first, while COM is still running, and the handles are
  // counted last, when an image it still held should be gone too. Blocks a test owns must be freed
  // before this point.
  void TearDown() override {
    release_object();
    CoUninitialize();
    EXPECT_EQ(globalmem::live_handles(), handles_) << "a DIB was leaked";
  }

  // A failed ASSERT leaves this helper but not the test that called it; the test goes on and is
  // reported as failed.
  void initialize() {
    VARIANT_BOOL ok = 0;
    ASSERT_EQ(r_->InitializeComponent(&ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE) << extra();
  }
  int32_t dib_handle() {
    // Starts at 0, so a getter that writes nothing cannot be mistaken for one reporting -1, the
    // value for no open image.
    int32_t v = 0;
    r_->get_DIBHandle(&v);
    return v;
  }
};

TEST_F(RastoraImage, OperationsNeedInitializationOnce) {
  // Preset to the opposite of the expected answer, so the check passes only if the call itself
  // writes VARIANT_FALSE.
  VARIANT_BOOL ok = VARIANT_TRUE;
  HGLOBAL dib = CodrelMakeDib(4, 4, 8, 300, 300);
  // A refused call still returns S_OK; the failure shows in the flag, the error number and the
  // text. GetJSResult has no flag and reports failure through its HRESULT instead.
  ASSERT_EQ(r_->CreateImageFromDIB(long_of(dib), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5601);
  EXPECT_EQ(extra(), "The component is not initialized.");
  // Both methods share one signature, so pointers to members let a single loop check them.
  for (auto call : {&IRastora::CloseImage, &IRastora::DeinitializeComponent}) {
    ok = VARIANT_TRUE;
    ASSERT_EQ((r_.get()->*call)(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(number(), 5601);
  }
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(r_->GetJSResult(1, &result), E_FAIL);
  EXPECT_EQ(result.vt, VT_EMPTY);

  initialize();
  EXPECT_EQ(number(), 0);  // success empties the error list
  // A second initialization is refused, but the component stays usable: the transfer that follows
  // succeeds.
  ASSERT_EQ(r_->InitializeComponent(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5601);
  EXPECT_EQ(extra(), "The component is already initialized.");

  // Deinitializing with an image open frees the image.
  ASSERT_EQ(r_->TransferDIBIn(long_of(dib), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(r_->DeinitializeComponent(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // A lock count of -1 stands for a block that no longer exists; 0 means it exists and is
  // unlocked.
  EXPECT_EQ(globalmem::lock_count(dib), -1) << "the held DIB was not freed";
  EXPECT_EQ(dib_handle(), -1);
  initialize();  // and it can start again
}

// Runs without initialize(): the getters and the measurement system setter return S_OK before
// initialization, with -1 standing for a value that needs an image.
TEST_F(RastoraImage, PropertiesWithoutImage) {
  int32_t v = 0;
  float f = 0;
  for (auto get : {&IRastora::get_DIBHandle, &IRastora::get_DPIX, &IRastora::get_DPIY, &IRastora::get_ImageColor}) {
    v = 0;
    ASSERT_EQ((r_.get()->*get)(&v), S_OK);
    EXPECT_EQ(v, -1);
  }
  for (auto get : {&IRastora::get_Width, &IRastora::get_Height}) {
    f = 0;
    ASSERT_EQ((r_.get()->*get)(&f), S_OK);
    EXPECT_EQ(f, -1.0f);
  }
  r_->get_MeasurementSystem(&v);
  EXPECT_EQ(v, 1);
  r_->put_MeasurementSystem(42);  // stored without a check
  r_->get_MeasurementSystem(&v);
  EXPECT_EQ(v, 42);
}

// DIBs of every depth go in (copied or handed over), show their properties in
// every measurement system and come back out unchanged.
TEST_F(RastoraImage, RoundTripOfEveryDepth) {
  initialize();
  struct Case { int32_t bits, color; };
  const Case cases[] = {{1, 2}, {4, 3}, {8, 4}, {24, 6}};
  for (const Case& c : cases) {
    for (bool copied : {true, false}) {
      SCOPED_TRACE(std::to_string(c.bits) + (copied ? " copied" : " handed over"));
      // 150 x 75 pixels at 300 x 150 dpi give half an inch both ways, 150 / 300 and 75 / 150. The
      // two resolutions differ, so mixing up the axes would show.
      HGLOBAL src = CodrelMakeDib(150, 75, c.bits, 300, 150);
      ASSERT_NE(src, nullptr);
      const size_t n = image_bytes(src);
      edit(src, [&](uint8_t* p) {  // some pixels, so the comparison means something
        // Fills the last 40 bytes of the rows, row padding included, so the padding has to survive
        // the round trip as well. At 1 bit a row takes 20 bytes, which makes this the last two
        // rows.
        for (size_t i = n - 40; i < n; ++i) p[i] = uint8_t(i * 7);
      });
      const std::vector<uint8_t> before = block_bytes(src, n);

      VARIANT_BOOL ok = 0;
      if (copied)
        ASSERT_EQ(r_->CreateImageFromDIB(long_of(src), &ok), S_OK);
      else
        ASSERT_EQ(r_->TransferDIBIn(long_of(src), &ok), S_OK);
      ASSERT_EQ(ok, VARIANT_TRUE) << extra();
      EXPECT_EQ(globalmem::lock_count(src), 0);
      // The handle tells the two routes apart: a copy lives in a new block, while a handed over
      // DIB keeps the client's handle.
      if (copied) EXPECT_NE(dib_handle(), long_of(src));
      else EXPECT_EQ(dib_handle(), long_of(src));

      int32_t v = 0;
      r_->get_DPIX(&v);
      EXPECT_EQ(v, 300);
      r_->get_DPIY(&v);
      EXPECT_EQ(v, 150);
      r_->get_ImageColor(&v);
      EXPECT_EQ(v, c.color);
      struct Unit { int32_t system; float width, height; };
      // System 1 gives inches, 2 millimetres (0.5 * 25.4 = 12.7) and 3 pixels. Values outside
      // these, such as 0 and 7, are accepted by the setter and make both sizes -1.
      for (Unit u : {Unit{1, 0.5f, 0.5f}, Unit{2, 12.7f, 12.7f}, Unit{3, 150.0f, 75.0f}, Unit{7, -1.0f, -1.0f},
                     Unit{0, -1.0f, -1.0f}}) {
        r_->put_MeasurementSystem(u.system);
        float w = 0, h = 0;
        r_->get_Width(&w);
        r_->get_Height(&h);
        EXPECT_FLOAT_EQ(w, u.width) << u.system;
        EXPECT_FLOAT_EQ(h, u.height) << u.system;
      }
      // The setting belongs to the component, not to the image, and would otherwise carry over
      // into the next round of the loop.
      r_->put_MeasurementSystem(1);

      VARIANT out;
      VariantInit(&out);
      ASSERT_EQ(r_->TransferDIBOut(&out, &ok), S_OK);
      ASSERT_EQ(ok, VARIANT_TRUE);
      ASSERT_EQ(out.vt, VT_I4);
      // Handing the image out also closes it, so the next round can open another one.
      EXPECT_EQ(dib_handle(), -1);
      HGLOBAL back = handle_of(out.lVal);
      EXPECT_EQ(block_bytes(back, n), before);
      if (copied) {
        // The copy's block is exactly as long as header, colour table and rows.
        EXPECT_EQ(GlobalSize(back), n);
        EXPECT_EQ(block_bytes(src, n), before);  // the client's DIB is untouched
        GlobalFree(src);
      } else {
        EXPECT_EQ(back, src);
      }
      // After TransferDIBOut the caller owns the block. On the handed over route back and src are
      // the same handle, so it is freed once, here.
      GlobalFree(back);
    }
  }
}

// A bilevel DIB with the palette white, black is held as black, white with
// inverted bits; other bilevel palettes are kept as they are.
TEST_F(RastoraImage, BilevelPaletteNormalization) {
  initialize();
  struct Case {
    const char* what;
    RGBQUAD entry0, entry1;
    uint32_t clr_used;
    // Whether a copied DIB comes out with swapped palette and inverted bits. A handed over DIB
    // comes back byte for byte in all of these cases.
    bool normalized;
  };
  const Case cases[] = {
      {"white, black", {255, 255, 255, 0}, {0, 0, 0, 0}, 2, true},
      {"reserved bytes set", {255, 255, 255, 7}, {0, 0, 0, 9}, 2, true},
      {"colour count 0", {255, 255, 255, 0}, {0, 0, 0, 0}, 0, true},
      {"colour count 1", {255, 255, 255, 0}, {0, 0, 0, 0}, 1, false},  // one colour: no white, black pair
      {"red 254", {255, 255, 254, 0}, {0, 0, 0, 0}, 2, false},
      {"black, white", {0, 0, 0, 0}, {255, 255, 255, 0}, 2, false},
  };
  for (const Case& c : cases) {
    for (bool copied : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (copied ? " copied" : " handed over"));
      HGLOBAL src = CodrelMakeDib(12, 3, 1, 200, 200);  // 4 bytes per row
      edit(src, [&](uint8_t* p) {
        header(p).biClrUsed = c.clr_used;
        palette(p)[0] = c.entry0;
        palette(p)[1] = c.entry1;
        // Header (40) and two palette entries (8) put the bottom row at byte 48. With a colour
        // count of 1 the rows begin at 44, so this byte then falls into the second row.
        p[48] = 0x0F;  // bottom row: left half index 0, right half index 1
        p[49] = 0x30;  // 2 pixels, then 2 padding bits at 0
        p[50] = 0x00;  // padding byte
      });
      // The rows of a DIB naming one colour start 4 bytes earlier, and its
      // copy is that much shorter.
      const size_t compared = c.clr_used == 1 ? 56 : 60;
      const std::vector<uint8_t> before = block_bytes(src, compared);
      VARIANT_BOOL ok = 0;
      if (copied)
        r_->CreateImageFromDIB(long_of(src), &ok);
      else
        r_->TransferDIBIn(long_of(src), &ok);
      ASSERT_EQ(ok, VARIANT_TRUE) << extra();
      VARIANT out;
      VariantInit(&out);
      r_->TransferDIBOut(&out, &ok);
      ASSERT_EQ(ok, VARIANT_TRUE);
      HGLOBAL back = handle_of(out.lVal);
      std::vector<uint8_t> v = block_bytes(back, compared);
      if (copied && c.normalized) {
        // Entry 0 is now black and entry 1 white. With the bits inverted as well, the pixels keep
        // their colours.
        EXPECT_EQ(palette(v.data())[0].rgbRed, 0);
        EXPECT_EQ(palette(v.data())[0].rgbBlue, 0);
        EXPECT_EQ(palette(v.data())[1].rgbGreen, 255);
        // Just the colours change places; the reserved bytes stay with their entry, 7 in the first
        // and 9 in the second for that case.
        EXPECT_EQ(palette(v.data())[0].rgbReserved, c.entry0.rgbReserved);
        EXPECT_EQ(palette(v.data())[1].rgbReserved, c.entry1.rgbReserved);
        // Whole bytes are inverted, padding included: 0x0F becomes 0xF0, 0x30 becomes 0xCF and the
        // padding byte 0x00 becomes 0xFF.
        EXPECT_EQ(v[48], 0xF0);
        EXPECT_EQ(v[49], 0xCF);
        EXPECT_EQ(v[50], 0xFF);
        EXPECT_EQ(v[52], 0x00);  // the next row was all 1 bits
      } else {
        EXPECT_EQ(v, before);
      }
      // A copied source still belongs to the test. A handed over one comes back as the block freed
      // on the next line.
      if (copied) GlobalFree(src);
      GlobalFree(back);
    }
  }
}

// Every check on an incoming DIB, in order, with the message it gives; a
// refused DIB leaves no image open and the client's block unlocked and whole.
TEST_F(RastoraImage, IncomingDibChecks) {
  initialize();
  struct Case {
    const char* what;
    uint16_t bits;
    void (*change)(BITMAPINFOHEADER&);
    // The value -1 is a marker for a block of 30 bytes, less than a 40-byte header; other values
    // are added to the image's real size.
    int64_t size_delta;  // bytes added to (or cut from) the block
    const char* message;
  };
  // Most rows break one rule. The top-down row breaks two, and its message shows that the height
  // is checked before the planes. The huge values probe the arithmetic: 0x40000000 colours * 4
  // bytes is 2^32, which is 0 in 32 bits, and the 24-bit case needs about 1.38e19 bytes, more than
  // a signed 64-bit number holds. In the last row 0x7FFFFFF0 bits round up to 0x10000000 bytes, so
  // the image size matches and the block size has to refuse it.
  const Case cases[] = {
      {"block smaller than a header", 8, [](BITMAPINFOHEADER&) {}, -1, "smaller than a bitmap header"},
      {"header size 12", 8, [](BITMAPINFOHEADER& h) { h.biSize = 12; }, 0, "not a 40-byte"},
      {"width 0", 8, [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, 0, "width is not greater than 0"},
      {"width negative", 8, [](BITMAPINFOHEADER& h) { h.biWidth = -3; }, 0, "width is not greater than 0"},
      {"height 0", 8, [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, 0, "height is 0"},
      {"top-down, before the planes", 8, [](BITMAPINFOHEADER& h) { h.biHeight = -4; h.biPlanes = 2; }, 0,
       "top-down"},
      {"two planes", 8, [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }, 0, "exactly one plane"},
      {"run-length compressed", 8, [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }, 0, "compressed"},
      {"24 bits naming colours", 24, [](BITMAPINFOHEADER& h) { h.biClrUsed = 3; }, 0, "names a number of colours"},
      {"16 bits", 24, [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }, 0, "DIBs with 16 bits per pixel"},
      {"wrong image size", 8, [](BITMAPINFOHEADER& h) { h.biSizeImage = 17; }, 0, "image size does not match"},
      {"huge image size", 8,
       [](BITMAPINFOHEADER& h) { h.biSizeImage = 0xFFFFFFF0; }, 0, "image size does not match"},
      {"rows cut short", 8, [](BITMAPINFOHEADER&) {}, -4, "smaller than its header, colour table and pixel rows"},
      {"colour table shorter than its named colours", 8, [](BITMAPINFOHEADER& h) { h.biClrUsed = 3; },
       -(253 * 4) - 1, "smaller than its header, colour table and pixel rows"},
      {"more colours named than any block holds", 8, [](BITMAPINFOHEADER& h) { h.biClrUsed = 0x40000000; }, 0,
       "smaller than its header, colour table and pixel rows"},
      {"huge width and height", 24,
       [](BITMAPINFOHEADER& h) { h.biWidth = 0x7FFFFFFF; h.biHeight = 0x7FFFFFFF; }, 0,
       "smaller than its header, colour table and pixel rows"},
      {"huge width, matching image size", 1,
       [](BITMAPINFOHEADER& h) { h.biWidth = 0x7FFFFFF0; h.biHeight = 1; h.biSizeImage = 0x10000000; }, 0,
       "smaller than its header, colour table and pixel rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HGLOBAL made = CodrelMakeDib(8, 4, c.bits, 300, 300);
    // At 8 bits this is 40 + 1024 + 4 * 8 = 1096 bytes. The short colour table case cuts 1013 of
    // them and leaves 83, one less than the 40 + 12 + 32 = 84 that three colours need.
    const size_t n = image_bytes(made);
    std::vector<uint8_t> bytes = block_bytes(made, n);
    GlobalFree(made);
    c.change(header(bytes.data()));
    const size_t size = c.size_delta == -1 ? 30 : size_t(int64_t(n) + c.size_delta);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, size);
    // The block may be shorter than the image, so the copy stops at the smaller size.
    edit(dib, [&](uint8_t* p) { std::memcpy(p, bytes.data(), std::min(size, bytes.size())); });
    const std::vector<uint8_t> before = block_bytes(dib);

    // Both routes run on the same block. That works because a refused TransferDIBIn leaves
    // ownership with the client, which frees the block after the loop.
    for (bool copied : {true, false}) {
      VARIANT_BOOL ok = VARIANT_TRUE;
      if (copied)
        r_->CreateImageFromDIB(long_of(dib), &ok);
      else
        r_->TransferDIBIn(long_of(dib), &ok);
      EXPECT_EQ(ok, VARIANT_FALSE);
      EXPECT_EQ(number(), 5614);
      EXPECT_NE(extra().find(c.message), std::string::npos) << extra();
      EXPECT_EQ(dib_handle(), -1);
      EXPECT_EQ(globalmem::lock_count(dib), 0);
    }
    EXPECT_EQ(block_bytes(dib), before);
    GlobalFree(dib);
  }

  // A handle that cannot be locked.
  HGLOBAL gone = CodrelMakeDib(4, 4, 8, 0, 0);
  GlobalFree(gone);
  VARIANT_BOOL ok = VARIANT_TRUE;
  r_->CreateImageFromDIB(long_of(gone), &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(extra(), "The DIB's memory block cannot be locked.");
  r_->TransferDIBIn(0, &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5614);

  // An 8-bit DIB naming 3 colours passes with a block that holds those 3
  // entries and its rows, and with a larger one.
  for (const int64_t cut : {int64_t{253 * 4}, int64_t{0}}) {
    HGLOBAL made = CodrelMakeDib(8, 4, 8, 300, 300);
    const size_t n = image_bytes(made);
    std::vector<uint8_t> bytes = block_bytes(made, n);
    GlobalFree(made);
    header(bytes.data()).biClrUsed = 3;
    HGLOBAL three = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(int64_t(n) - cut));
    edit(three, [&](uint8_t* p) { std::memcpy(p, bytes.data(), size_t(int64_t(n) - cut)); });
    r_->CreateImageFromDIB(long_of(three), &ok);
    EXPECT_EQ(ok, VARIANT_TRUE) << extra();
    // Frees the held copy; without it the second round would be refused because an image is
    // already open.
    r_->CloseImage(&ok);
    GlobalFree(three);
  }
}

// No memory for the copy, or for the inverted copy of a white, black bilevel
// DIB: the call fails with its message, no image is held and nothing leaks.
TEST_F(RastoraImage, CopyFailures) {
  initialize();
  HGLOBAL gray = CodrelMakeDib(10, 3, 8, 300, 300);  // 40 + 1024 + 12 * 3 bytes
  HGLOBAL bilevel = CodrelMakeDib(12, 3, 1, 300, 300);
  edit(bilevel, [](uint8_t* p) {
    palette(p)[0] = RGBQUAD{255, 255, 255, 0};
    palette(p)[1] = RGBQUAD{0, 0, 0, 0};
  });
  // skip is the number of allocations that succeed before one fails: 0 fails the copy itself, 1
  // lets the copy through and fails the inverted one.
  struct Case { HGLOBAL dib; uint32_t skip; int32_t number; const char* message; };
  const Case cases[] = {
      {gray, 0, 5607, "There is not enough memory for a copy of the DIB (1100 bytes)."},
      {bilevel, 1, 5600, "The image could not be inverted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Counted with both source DIBs alive. In the bilevel case the first copy already exists when
    // the failure comes, so it has to be freed for the count to match.
    const size_t live = globalmem::live_handles();
    VARIANT_BOOL ok = VARIANT_TRUE;
    globalmem::inject_failure(c.skip);
    ASSERT_EQ(r_->CreateImageFromDIB(long_of(c.dib), &ok), S_OK);
    // Switched off before the checks, so that later allocations are not affected.
    globalmem::clear_failure();
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(number(), c.number);
    EXPECT_EQ(extra(), c.message);
    EXPECT_EQ(dib_handle(), -1);
    EXPECT_EQ(globalmem::live_handles(), live);
    EXPECT_EQ(globalmem::lock_count(c.dib), 0);
  }
  GlobalFree(gray);
  GlobalFree(bilevel);
}

TEST_F(RastoraImage, OpenCloseAndHandOutRules) {
  initialize();
  VARIANT_BOOL ok = VARIANT_TRUE;
  VARIANT out;
  VariantInit(&out);
  // Filled with a recognizable value, to show that a refused call does not clear or overwrite the
  // caller's VARIANT.
  out.vt = VT_I2;
  out.iVal = 77;
  r_->TransferDIBOut(&out, &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5612);
  EXPECT_EQ(out.vt, VT_I2);  // left as it was
  EXPECT_EQ(out.iVal, 77);
  r_->CloseImage(&ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5612);

  HGLOBAL a = CodrelMakeDib(10, 10, 24, 96, 96);
  HGLOBAL b = CodrelMakeDib(10, 10, 24, 96, 96);
  r_->CreateImageFromDIB(long_of(a), &ok);
  ASSERT_EQ(ok, VARIANT_TRUE);
  // Kept because the component reports -1 once the image is closed, and the handle is needed then
  // to see that its block is gone.
  const HGLOBAL held = handle_of(dib_handle());
  r_->CreateImageFromDIB(long_of(b), &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5613);
  // An open image blocks both ways in, with the same error. The refused block b stays with the
  // test, which frees it below.
  r_->TransferDIBIn(long_of(b), &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5613);
  EXPECT_EQ(handle_of(dib_handle()), held);

  r_->CloseImage(&ok);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(globalmem::lock_count(held), -1) << "the held copy was not freed";
  EXPECT_EQ(dib_handle(), -1);
  EXPECT_EQ(globalmem::lock_count(a), 0);  // the client's DIB stays
  GlobalFree(a);
  GlobalFree(b);
}

// A successful TransferDIBOut leaves its handle waiting for GetJSResult as well. Failed fetches do
// not use it up; the first successful one does.
TEST_F(RastoraImage, ScriptResultOfTransferOut) {
  initialize();
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(r_->GetJSResult(1, &result), E_FAIL);
  EXPECT_EQ(extra(), "No result is waiting to be fetched.");

  HGLOBAL dib = CodrelMakeDib(3, 3, 4, 72, 72);
  VARIANT_BOOL ok = 0;
  r_->TransferDIBIn(long_of(dib), &ok);
  // No place for the handle: the image stays held.
  EXPECT_EQ(r_->TransferDIBOut(nullptr, &ok), E_POINTER);
  EXPECT_EQ(dib_handle(), long_of(dib));
  VARIANT out;
  VariantInit(&out);
  r_->TransferDIBOut(&out, &ok);
  ASSERT_EQ(ok, VARIANT_TRUE);

  // No place for the result: nothing is consumed.
  EXPECT_EQ(r_->GetJSResult(1, nullptr), E_POINTER);
  // Only type 1 is accepted. The result is still there afterwards, as the next fetch shows.
  EXPECT_EQ(r_->GetJSResult(2, &result), E_FAIL);
  EXPECT_EQ(number(), 5602);
  EXPECT_EQ(extra(), "The result type is not valid; only type 1 is supported.");
  ASSERT_EQ(r_->GetJSResult(1, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  // The same handle as in out, not a second block, so one GlobalFree at the end is enough.
  EXPECT_EQ(result.lVal, long_of(dib));
  EXPECT_EQ(number(), 0);
  VariantInit(&result);
  EXPECT_EQ(r_->GetJSResult(1, &result), E_FAIL);  // handed out once
  EXPECT_EQ(number(), 5602);
  EXPECT_EQ(result.vt, VT_EMPTY);
  GlobalFree(dib);
}

TEST_F(RastoraImage, ZeroResolutionGivesMinusOne) {
  initialize();
  HGLOBAL dib = CodrelMakeDib(40, 20, 8, 300, 300);
  edit(dib, [](uint8_t* p) {
    header(p).biXPelsPerMeter = 0;
    // 10 pixels per metre * 0.0254 is 0.254 dpi. The field itself is not 0, so the size has to
    // depend on the rounded resolution to give -1.
    header(p).biYPelsPerMeter = 10;  // rounds to 0 dpi
  });
  VARIANT_BOOL ok = 0;
  r_->TransferDIBIn(long_of(dib), &ok);
  ASSERT_EQ(ok, VARIANT_TRUE);
  for (int32_t system : {1, 2}) {
    r_->put_MeasurementSystem(system);
    float w = 0, h = 0;
    r_->get_Width(&w);
    r_->get_Height(&h);
    EXPECT_EQ(w, -1.0f);
    EXPECT_EQ(h, -1.0f);
  }
  // Pixels need no resolution, so the width is available again.
  r_->put_MeasurementSystem(3);
  float w = 0;
  r_->get_Width(&w);
  EXPECT_EQ(w, 40.0f);
  // The DIB was handed over, so closing the image is what frees it.
  r_->CloseImage(&ok);
}

// The members answer through IDispatch under their DISPIDs as well.
TEST_F(RastoraImage, ReachableThroughDispatch) {
  struct Row { const char* name; DISPID id; };
  const Row rows[] = {{"DIBHandle", 0x19}, {"DPIX", 7}, {"DPIY", 8}, {"Height", 6}, {"ImageColor", 4},
                      {"MeasurementSystem", 0x2b}, {"Width", 5}, {"CloseImage", 9}, {"CreateImageFromDIB", 0x15},
                      {"DeinitializeComponent", 0x17}, {"InitializeComponent", 0x16}, {"GetJSResult", 0x2f},
                      {"TransferDIBIn", 0x1c}, {"TransferDIBOut", 0x1d}};
  for (const Row& row : rows) {
    // GetIDsOfNames takes pointers to writable wide characters, hence a non-const string that
    // stays alive during the call.
    std::u16string name = com::widen(row.name);
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(r_->GetIDsOfNames(IID{}, names, 1, 0, &id), S_OK) << row.name;
    EXPECT_EQ(id, row.id) << row.name;
  }

  // Builds the VT_I4 argument used for handles, the measurement system and the result type.
  auto long_arg = [](int32_t v) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
  };
  VARIANT r;
  VariantInit(&r);
  // Through IDispatch the success flag arrives as the return value, a VT_BOOL, instead of an out
  // parameter.
  ASSERT_EQ(com::invoke_by_name(r_.get(), "InitializeComponent", DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);

  HGLOBAL dib = CodrelMakeDib(30, 10, 1, 300, 300);
  ASSERT_EQ(com::invoke_by_name(r_.get(), "CreateImageFromDIB", DISPATCH_METHOD, {long_arg(long_of(dib))}, &r), S_OK);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  // A property put returns nothing, so no result VARIANT is passed.
  ASSERT_EQ(com::invoke_by_name(r_.get(), "MeasurementSystem", DISPATCH_PROPERTYPUT, {long_arg(3)}, nullptr), S_OK);
  ASSERT_EQ(com::invoke_by_name(r_.get(), "Width", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  // System 3 was set just before, so the width is the plain pixel count, returned as a 4-byte
  // float.
  EXPECT_EQ(r.fltVal, 30.0f);
  ASSERT_EQ(com::invoke_by_name(r_.get(), "ImageColor", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 2);

  // TransferDIBOut fills its by-reference argument; GetJSResult then returns the handle.
  VARIANT slot;
  VariantInit(&slot);
  VARIANT byref;
  VariantInit(&byref);
  // A by-reference VARIANT carries a pointer to the caller's slot; slot must outlive the call and
  // receives the handle there, while r receives the success flag.
  byref.vt = VT_VARIANT | VT_BYREF;
  byref.pvarVal = &slot;
  ASSERT_EQ(com::invoke_by_name(r_.get(), "TransferDIBOut", DISPATCH_METHOD, {byref}, &r), S_OK);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  ASSERT_EQ(slot.vt, VT_I4);
  ASSERT_EQ(com::invoke_by_name(r_.get(), "GetJSResult", DISPATCH_METHOD, {long_arg(1)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, slot.lVal);
  EXPECT_NE(com::invoke_by_name(r_.get(), "GetJSResult", DISPATCH_METHOD, {long_arg(1)}, &r), S_OK);
  // Two blocks are freed: the copy that was handed out, and the client's source, which
  // CreateImageFromDIB did not take over.
  GlobalFree(handle_of(slot.lVal));
  GlobalFree(dib);
}

}  // namespace
