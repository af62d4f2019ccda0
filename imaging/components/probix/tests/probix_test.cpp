// Probix as a script client uses it (late-bound, by name, Windows paths), on
// files that libtiff writes and small files written here.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "component_client.h"
#include "machine/testing.h"
#include "probix/probix.h"
#include "win32/library.h"
#include "win32/registry.h"

namespace {

const std::string kClsid = "{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}";
// Serves the early-bound checks, where a test takes the IProbix pointer itself instead of going
// through IDispatch by name.
const IID kIProbix = com::guid("{7656FA86-52A2-4435-A7B1-DCC047AB4D17}");

using component_test::L;
using component_test::Ref;
using component_test::S;

// One page libtiff writes: size, depth, compression, resolution (0: no tags).
struct tiff_page {
  // The tests fill this struct by position (width, height, bits, samples, photometric,
  // compression, dpi, dpi_y), so a field moved or inserted changes what their rows mean. {40, 30,
  // 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 200, 100} is an 8-bit grey page at 200 x 100
  // dpi.
  uint32_t width = 64, height = 32;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
  float dpi = 300;
  float dpi_y = 0;  // 0: as dpi
};

// Writes the pages in vector order, so page n of the file is pages[n - 1]. Returns false when the
// file cannot be opened or a row cannot be written; the tests assert on the result before they use
// the file.
bool write_tiff(const std::string& path, const std::vector<tiff_page>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (const tiff_page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page goes into one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    if (p.dpi > 0) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, p.dpi);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, p.dpi_y > 0 ? p.dpi_y : p.dpi);
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (p.photometric == PHOTOMETRIC_PALETTE) {
      // libtiff reads 2^bits entries from each of the three channel arrays, 256 for an 8-bit page.
      // One array of zeros can serve all three, because only the photometric type matters to the
      // tests.
      std::vector<uint16_t> map(size_t{1} << p.bits, 0);
      TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // The scanline size follows from the width, depth and sample tags, so it is asked for after
    // they are set: 64 pixels take 8 bytes at 1 bit and 192 bytes at 3 samples of 8 bits.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)), 0);
    for (uint32_t y = 0; y < p.height; ++y) {
      // A repeating pattern of values 0 to 15 that shifts from row to row: row 2, byte 3 gives (14
      // + 3) & 0x0F = 1.
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((y * 7 + i) & 0x0F);
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
        TIFFClose(t);
        return false;
      }
    }
    // Ends this page's directory; the tags set in the next round belong to a new page.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

// The IFD offsets of a TIFF file's pages as libtiff reads them.
std::vector<int32_t> ifd_offsets(const std::string& path) {
  // Stays empty when the file cannot be opened, which the caller notices by the size.
  std::vector<int32_t> out;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return out;
  // Opening for reading has already loaded the first directory, so its offset is taken before the
  // first TIFFReadDirectory; a while loop would miss page 1.
  do out.push_back(static_cast<int32_t>(TIFFCurrentDirOffset(t)));
  while (TIFFReadDirectory(t));
  TIFFClose(t);
  return out;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before a
  // component opens the file. Binary mode keeps line-end bytes as given.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A Probix object driven by name through IDispatch.
class Client : public component_test::Client {
 public:
  using component_test::Client::Client;

  void set_measurement(int32_t system) { put("MeasurementSystem", L(system)); }

  // ReadImageInformation's seven out values.
  struct info {
    // In the order of the method's parameters: 0 width, 1 height, 2 DPIX, 3 DPIY, 4 file format, 5
    // colour scheme, 6 compression type. The tests use these indexes directly.
    VARIANT v[7];
    info() {
      for (VARIANT& x : v) VariantInit(&x);
    }
  };
  bool read_info(const std::string& file, int32_t page, info& out) {
    std::vector<VARIANT> args{S(file), L(page)};
    // The arguments refer to the elements of out, so a call that fails without writing leaves the
    // values of the previous read in place; EdgeCases relies on this.
    for (VARIANT& x : out.v) args.push_back(Ref(&x));
    return ok("ReadImageInformation", std::move(args));
  }
  // GetJSResult: S_OK and the value, or the failure.
  HRESULT js(int32_t type, int32_t index, VARIANT& result) {
    // Resets without freeing what was there, which is enough because the script results are plain
    // numbers (VT_R4 or VT_I4).
    VariantInit(&result);
    return call("GetJSResult", {L(type), L(index)}, &result);
  }
};

// Gives each test a fresh object through c() and a folder with two names: host() is the path
// libtiff and the streams use, win() the path of the same file as the component is given it.
class ProbixTest : public component_test::ComponentFixture<Client> {
 protected:
  ProbixTest() : ComponentFixture({PROBIX_LIBRARY}, "Qx_File_Info.Probix", "C:\\Images") {}
  void TearDown() override {
    ComponentFixture::TearDown();
    // Taken after the base fixture's own teardown, so a server still loaded at this point fails
    // the test even if all its assertions passed.
    EXPECT_EQ(com::loaded_servers(), 0u) << "an object outlived the test";
  }

  const std::string library_ = PROBIX_LIBRARY;
};

TEST_F(ProbixTest, RegistrationWritesTheTableWithProbixIdentifiers) {
  const std::string k = "CLSID\\" + kClsid;
  const struct {
    std::string key;
    const char* name;
    std::string expected;
  } rows[] = {
      {"Qx_File_Info.Probix.1", nullptr, "Probix Class"},
      {"Qx_File_Info.Probix.1\\CLSID", nullptr, kClsid},
      {"Qx_File_Info.Probix\\CurVer", nullptr, "Qx_File_Info.Probix.1"},
      {k, nullptr, "Probix Class"},
      {k + "\\InprocServer32", nullptr, library_},
      {k + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {k + "\\ToolboxBitmap32", nullptr, library_ + ", 207"},
      {k + "\\MiscStatus\\1", nullptr, "132497"},
      {k + "\\TypeLib", nullptr, "{FD783BD8-69A7-40D6-AA75-09E40A508B77}"},
      {k + "\\Version", nullptr, "1.1"},
      {"TypeLib\\{FD783BD8-69A7-40D6-AA75-09E40A508B77}\\1.1", nullptr, "Quintrel File Information Component"},
      {"Interface\\{7656FA86-52A2-4435-A7B1-DCC047AB4D17}", nullptr, "IProbix"},
      {"Interface\\{9926DC53-45BA-438C-A81F-707BC9D1D184}", nullptr, "_IProbixEvents"},
  };
  // A null name reads the key's default value. The key is added to the message because the loop
  // goes on after a mismatch and can report several rows.
  for (const auto& r : rows) EXPECT_EQ(component_test::class_value(r.key, r.name), r.expected) << r.key;

  // The object answers the interface map with its own dual interface.
  com::ComPtr<IProbix> early;
  ASSERT_EQ(object_->QueryInterface(kIProbix, early.put_void()), S_OK);
  com::ComPtr<ISupportErrorInfo> sei;
  ASSERT_EQ(object_->QueryInterface(IID_ISupportErrorInfo, sei.put_void()), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(kIProbix), S_OK);
  // Only the four entry points are exported.
  HMODULE module = LoadLibraryA(library_.c_str());
  EXPECT_EQ(GetProcAddress(module, "probix_dispatch_table"), nullptr);
  EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
  FreeLibrary(module);
}

// The call sequence: every document member fails before initialization and
// after deinitialization; initialization happens once.
TEST_F(ProbixTest, CallSequence) {
  // The file is present and valid from the start, so the failures below can only come from the
  // call sequence.
  ASSERT_TRUE(write_tiff(host("a.tif"), {tiff_page{}}));
  Client::info info;
  VARIANT pages, array, r;
  VariantInit(&pages);
  // One element for the one page of a.tif, so that the array's shape is no reason for
  // GetPageOffsets to fail.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = sa;
  // Runs twice, before the first initialization and after deinitialization, and expects the same
  // error 7801 from each call. DeinitializeComponent is among them: without a matching
  // initialization it is refused too.
  auto document_members_fail = [&] {
    EXPECT_FALSE(c().read_info(win("a.tif"), 1, info));
    EXPECT_EQ(c().last_error(), 7801);
    EXPECT_FALSE(c().ok("DetermineFileFormat", {S(win("a.tif")), Ref(&pages)}));
    EXPECT_EQ(c().last_error(), 7801);
    EXPECT_FALSE(c().ok("GetNumPages", {S(win("a.tif")), Ref(&pages)}));
    EXPECT_EQ(c().last_error(), 7801);
    EXPECT_FALSE(c().ok("GetPageOffsets", {Ref(&array)}));
    EXPECT_EQ(c().last_error(), 7801);
    // GetJSResult has no success flag among its parameters, so its failure arrives as the HRESULT,
    // where the other members return false.
    EXPECT_EQ(c().js(8, 0, r), E_FAIL);
    EXPECT_EQ(c().last_error(), 7801);
    EXPECT_FALSE(c().ok("DeinitializeComponent", {}));
    EXPECT_EQ(c().last_error(), 7801);
  };
  document_members_fail();
  EXPECT_EQ(pages.vt, VT_EMPTY);  // nothing is written by a failing call

  ASSERT_TRUE(c().ok("InitializeComponent", {}));
  EXPECT_FALSE(c().ok("InitializeComponent", {}));
  EXPECT_EQ(c().last_error(), 7801);
  // The number 7801 is shared with calls made too early; only the extra info tells the two cases
  // apart.
  EXPECT_EQ(c().last_extra_info(), "The component is already initialized.");
  // Stores a page count and offsets, so the second round shows that kept results do not open the
  // members of a deinitialized object.
  ASSERT_TRUE(c().ok("GetNumPages", {S(win("a.tif")), Ref(&pages)}));
  ASSERT_TRUE(c().ok("DeinitializeComponent", {}));
  document_members_fail();
  // Frees the SAFEARRAY as well, since the VARIANT holds it as its value.
  VariantClear(&array);
}

// The edge cases of a script client, in order, on one object.
TEST_F(ProbixTest, EdgeCases) {
  // Page 1: 2550 x 3300 Group 4 at 300 dpi; page 2: 8-bit grey LZW at 200 x 100 dpi.
  ASSERT_TRUE(write_tiff(host("two.tif"), {tiff_page{2550, 3300, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 300},
                                           tiff_page{40, 30, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 200, 100}}));
  // A 4 x 3 grey image: the header, then 4 * 3 = 12 pixel bytes. The format carries no resolution,
  // which the 100 dpi cases below depend on.
  write_bytes(host("p.pgm"), std::string("P5\n4 3\n255\n") + std::string(12, '\x80'));
  // The 12-byte JPEG 2000 signature box followed by four zero bytes. The length 16 is passed
  // explicitly because the string begins with a zero byte and would otherwise be empty.
  write_bytes(host("j.jp2"), std::string("\0\0\0\x0CjP  \r\n\x87\n\0\0\0\0", 16));
  // A header alone, zero except for the bytes set here. It is recognized as an image type that has
  // no file format number, which leads to error 8612 further down.
  write_bytes(host("g4.co"), [] {
    std::string s(96, '\0');
    s[0] = 96;
    s.replace(2, 3, "!Co");
    s[24] = 60;   // rows
    s[26] = 27;   // bytes a row
    s[32] = 5;    // 300 dpi
    return s;
  }());
  write_bytes(host("text.txt"), "this is no image at all, only text");
  // libtiff's own reading is the reference, so no offset has to be written into the test.
  const std::vector<int32_t> offsets = ifd_offsets(host("two.tif"));
  ASSERT_EQ(offsets.size(), 2u);

  ASSERT_TRUE(c().ok("InitializeComponent", {}));
  VARIANT v, r;
  VariantInit(&v);
  Client::info info;

  // Counting pages keeps the offsets, entry 0 being 0.
  ASSERT_TRUE(c().ok("GetNumPages", {S(win("two.tif")), Ref(&v)}));
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 2);
  // Asks for the offsets in an array of count elements, either late-bound or early-bound, and
  // copies them to got. On failure got is left empty. The array is freed on both paths.
  auto offsets_into = [&](ULONG count, bool by_ref, std::vector<int32_t>& got) {
    got.clear();
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, count);
    VARIANT array, holder;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = sa;
    const bool result = by_ref ? c().ok("GetPageOffsets", {Ref(&array)}) : [&] {
      // Early-bound, with the array by reference inside the VARIANT.
      com::ComPtr<IProbix> early;
      object_->QueryInterface(kIProbix, early.put_void());
      VariantInit(&holder);
      holder.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
      holder.pparray = &array.parray;
      VARIANT_BOOL ok = VARIANT_FALSE;
      // S_OK only says that the call went through; whether the offsets were delivered is in the
      // flag.
      EXPECT_EQ(early->GetPageOffsets(&holder, &ok), S_OK);
      return ok == VARIANT_TRUE;
    }();
    if (result) {
      VARIANT* items = nullptr;
      // Locks the array, so it has to be unaccessed before VariantClear, which cannot destroy a
      // locked array.
      SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&items));
      // -999 marks an element that is not VT_I4, so a wrong type shows up as a wrong value in the
      // comparison.
      for (ULONG i = 0; i < count; ++i) got.push_back(items[i].vt == VT_I4 ? items[i].lVal : -999);
      SafeArrayUnaccessData(array.parray);
    }
    VariantClear(&array);
    return result;
  };
  std::vector<int32_t> got;
  ASSERT_TRUE(offsets_into(2, true, got));
  // Entry 0 is 0 by convention, not offsets[0], the place where libtiff finds the first directory.
  // From page 2 on the entries are real file offsets.
  EXPECT_EQ(got, (std::vector<int32_t>{0, offsets[1]}));
  ASSERT_TRUE(offsets_into(2, false, got));
  EXPECT_EQ(got, (std::vector<int32_t>{0, offsets[1]}));
  // Three elements for two pages: the array is refused, not partly filled.
  EXPECT_FALSE(offsets_into(3, true, got));
  EXPECT_EQ(c().last_error(), 7802);
  EXPECT_FALSE(c().ok("GetPageOffsets", {L(5)}));
  EXPECT_EQ(c().last_error(), 7802);
  EXPECT_EQ(c().last_extra_info(), "The Data parameter does not hold an array.");

  // Slot 8 once; slot 9 by page, not cleared; bounds.
  ASSERT_EQ(c().js(8, 0, r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 2);
  // The successful read above emptied the slot, so a second one is an error until a new page count
  // is stored.
  EXPECT_EQ(c().js(8, 0, r), E_FAIL);
  EXPECT_EQ(c().last_error(), 7802);
  // Two rounds, because unlike slots 1-8 the offsets survive being read.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(c().js(9, 2, r), S_OK);
    EXPECT_EQ(r.lVal, offsets[1]);
  }
  ASSERT_EQ(c().js(9, 1, r), S_OK);
  EXPECT_EQ(r.lVal, 0);
  // The index of slot 9 is a page number from 1, so with two pages 0 and 3 lie just outside the
  // range.
  for (int32_t bad : {0, 3}) {
    EXPECT_EQ(c().js(9, bad, r), E_FAIL);
    EXPECT_EQ(c().last_error(), 7802);
  }
  // Index 1 is valid for slot 9, which leaves the type, outside 1 to 9, as the only thing wrong.
  for (int32_t bad : {0, 10, -1}) {
    EXPECT_EQ(c().js(bad, 1, r), E_FAIL);
    EXPECT_EQ(c().last_error(), 7802);
  }

  // A file that is not TIFF counts one page and keeps no offsets.
  ASSERT_TRUE(c().ok("GetNumPages", {S(win("p.pgm")), Ref(&v)}));
  EXPECT_EQ(v.lVal, 1);
  // Counting this file has dropped the offsets of two.tif. The error is 7801, as for a call out of
  // sequence, not 7802 for a bad index: page 1 would have been in range.
  EXPECT_EQ(c().js(9, 1, r), E_FAIL);
  EXPECT_EQ(c().last_error(), 7801);
  EXPECT_FALSE(offsets_into(1, true, got));
  EXPECT_EQ(c().last_error(), 7801);
  EXPECT_FALSE(c().ok("GetNumPages", {S(win("missing.tif")), Ref(&v)}));
  EXPECT_EQ(c().last_error(), 7802);
  // Longer than the 260 characters of MAX_PATH, and reported like a missing file. The text file
  // below does exist, so it gets a different number, 7805.
  EXPECT_FALSE(c().ok("GetNumPages", {S(win(std::string(300, 'n') + ".tif")), Ref(&v)}));
  EXPECT_EQ(c().last_error(), 7802);
  EXPECT_FALSE(c().ok("GetNumPages", {S(win("text.txt")), Ref(&v)}));
  EXPECT_EQ(c().last_error(), 7805);

  // Width in the three measurement systems, with one stored value each time.
  const struct {
    int32_t system;
    // Inches, millimetres and pixels of the same page: 2550 / 300 = 8.5 inches, times 25.4 is
    // 215.9 mm, and 2550 as it is.
    float width, height;
  } systems[] = {{1, 8.5f, 11.0f}, {2, 8.5f * 25.4f, 11.0f * 25.4f}, {3, 2550.0f, 3300.0f}};
  for (const auto& s : systems) {
    c().set_measurement(s.system);
    ASSERT_TRUE(c().read_info(win("two.tif"), 1, info)) << s.system;
    EXPECT_EQ(info.v[0].vt, VT_R4);
    // An exact comparison, which is why the table repeats the multiplication in float instead of
    // giving 215.9f.
    EXPECT_EQ(info.v[0].fltVal, s.width);
    EXPECT_EQ(info.v[1].fltVal, s.height);
    EXPECT_EQ(info.v[2].vt, VT_I4);
  }
  // Checks the table itself against the figure worked out by hand.
  EXPECT_NEAR(systems[1].width, 215.9f, 1e-4);
  // Three reads stored a width, but the slot holds one value, that of the last read in pixels. The
  // second attempt therefore fails instead of giving an older width.
  ASSERT_EQ(c().js(1, 0, r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  EXPECT_EQ(r.fltVal, 2550.0f);
  EXPECT_EQ(c().js(1, 0, r), E_FAIL);
  const int32_t expected_slots[] = {300, 300, 1, 2, 6};  // DPIX, DPIY, TIFF, bilevel, Group 4
  // Slots 3 to 7 follow the order of the out values from DPIX on, hence the index slot - 3.
  for (int32_t slot = 3; slot <= 7; ++slot) {
    ASSERT_EQ(c().js(slot, 0, r), S_OK) << slot;
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, expected_slots[slot - 3]) << slot;
  }

  // Page 2 with its own resolutions; a page without a resolution is measured at 100 dpi,
  // as the image component opens it, never at an infinite length.
  c().set_measurement(1);
  ASSERT_TRUE(c().read_info(win("two.tif"), 2, info));
  // 40 pixels at 200 dpi are 0.2 inch and 30 pixels at 100 dpi are 0.3, so swapped or shared
  // resolutions would show.
  EXPECT_EQ(info.v[0].fltVal, 0.2f);
  EXPECT_EQ(info.v[1].fltVal, 0.3f);
  EXPECT_EQ(info.v[2].lVal, 200);
  EXPECT_EQ(info.v[3].lVal, 100);
  EXPECT_EQ(info.v[5].lVal, 4);  // 8-bit grey
  EXPECT_EQ(info.v[6].lVal, 9);  // LZW
  for (int32_t system : {1, 2}) {
    c().set_measurement(system);
    ASSERT_TRUE(c().read_info(win("p.pgm"), 1, info));
    // The reported resolution stays 0; the 100 dpi serves only the lengths: 4 / 100 = 0.04 inch,
    // or 1.016 mm.
    EXPECT_EQ(info.v[2].lVal, 0);
    const float per_inch = system == 1 ? 1.0f : 25.4f;
    EXPECT_FLOAT_EQ(info.v[0].fltVal, 4 / 100.0f * per_inch);
    EXPECT_FLOAT_EQ(info.v[1].fltVal, 3 / 100.0f * per_inch);
  }
  // A TIFF page with a resolution of 0, and a unitless one, alike: 50 x 20 pixels.
  for (bool unitless : {false, true}) {
    SCOPED_TRACE(unitless);
    const std::string name = unitless ? "unitless.tif" : "zero-dpi.tif";
    // Written by hand because write_tiff leaves the resolution tags out for 0 dpi and otherwise
    // sets the unit to inches.
    TIFF* t = TIFFOpen(host(name).c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 50);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 20);
    // The 72 must not be used without a unit: 50 / 72 would give about 0.69 instead of the 0.5
    // expected below.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, unitless ? 72.0f : 0.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, unitless ? 72.0f : 0.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unitless ? RESUNIT_NONE : RESUNIT_INCH);
    // 50 pixels at 1 bit fill 6.25 bytes, rounded up to 7.
    std::vector<uint8_t> row(7, 0);
    for (uint32_t y = 0; y < 20; ++y) ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
    c().set_measurement(1);
    ASSERT_TRUE(c().read_info(win(name), 1, info));
    EXPECT_FLOAT_EQ(info.v[0].fltVal, 0.5f);
    EXPECT_FLOAT_EQ(info.v[1].fltVal, 0.2f);
  }

  // The swapped formats 7 and 8, and the "!Co" logic error.
  ASSERT_TRUE(c().ok("DetermineFileFormat", {S(win("j.jp2")), Ref(&v)}));
  EXPECT_EQ(v.lVal, 7);
  ASSERT_TRUE(c().ok("DetermineFileFormat", {S(win("p.pgm")), Ref(&v)}));
  EXPECT_EQ(v.lVal, 8);
  ASSERT_TRUE(c().read_info(win("p.pgm"), 1, info));
  EXPECT_EQ(info.v[4].lVal, 8);
  EXPECT_EQ(info.v[6].lVal, 1);  // no TIFF compression: code 0
  ASSERT_EQ(c().js(5, 0, r), S_OK);
  EXPECT_EQ(r.lVal, 8);
  EXPECT_FALSE(c().ok("DetermineFileFormat", {S(win("g4.co")), Ref(&v)}));
  EXPECT_EQ(c().last_error(), 8612);
  EXPECT_EQ(c().last_extra_info(), "Logic error detected: \"codrel_file_format\" has an illegal value.");
  // A plain copy is enough, as the value is a VT_I4 left by the read of p.pgm.
  VARIANT before = info.v[4];
  EXPECT_FALSE(c().read_info(win("g4.co"), 1, info));
  EXPECT_EQ(c().last_error(), 8612);
  EXPECT_EQ(info.v[4].lVal, before.lVal);  // out values stay as they were
  EXPECT_FALSE(c().ok("DetermineFileFormat", {S(win("text.txt")), Ref(&v)}));
  // GetNumPages reported this same file as 7805. Here the number is 7812 without extra info, and
  // ReadImageInformation below gives 7812 with a text.
  EXPECT_EQ(c().last_error(), 7812);
  EXPECT_EQ(c().last_extra_info(), "");
  EXPECT_FALSE(c().read_info(win("text.txt"), 1, info));
  EXPECT_EQ(c().last_error(), 7812);
  EXPECT_EQ(c().last_extra_info(), "The codec library could not read the image information (result 22010).");

  // PageNumber 0 fails before the file is read; a measurement system of 5 is
  // accepted and refused at the next read.
  EXPECT_FALSE(c().read_info(win("missing.tif"), 0, info));
  EXPECT_EQ(c().last_error(), 7802);
  // A missing file gave 7802 from GetNumPages as well, so it is the text that shows the page
  // number was checked first.
  EXPECT_EQ(c().last_extra_info(), "The page number is less than 1.");
  c().set_measurement(5);
  VARIANT m;
  VariantInit(&m);
  ASSERT_EQ(c().call("MeasurementSystem", {}, &m, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(m.lVal, 5);
  EXPECT_FALSE(c().read_info(win("two.tif"), 1, info));
  EXPECT_EQ(c().last_error(), 7802);

  // Deinitialization keeps the offsets and slots for the next initialization.
  ASSERT_TRUE(c().ok("GetNumPages", {S(win("two.tif")), Ref(&v)}));
  ASSERT_TRUE(c().ok("DeinitializeComponent", {}));
  ASSERT_TRUE(c().ok("InitializeComponent", {}));
  ASSERT_EQ(c().js(9, 2, r), S_OK);
  EXPECT_EQ(r.lVal, offsets[1]);
  ASSERT_EQ(c().js(8, 0, r), S_OK);
  EXPECT_EQ(r.lVal, 2);
}

// The compression and colour of each kind of TIFF page, read from one
// several-page file.
TEST_F(ProbixTest, CompressionAndColourOfTiffPages) {
  // Each row is a page followed by the colour scheme and compression type expected for it.
  const struct {
    tiff_page page;
    int32_t color_scheme, compression_type;
  } rows[] = {
      {{64, 16, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE}, 2, 2},
      {{64, 16, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE}, 2, 4},
      {{64, 16, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3}, 2, 3},
      {{64, 16, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4}, 2, 6},
      {{64, 16, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS}, 3, 8},
      {{64, 16, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW}, 4, 9},
      {{64, 16, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_DEFLATE}, 5, 15},
      {{64, 16, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE}, 6, 2},
  };
  std::vector<tiff_page> pages;
  for (const auto& r : rows) pages.push_back(r.page);
  ASSERT_TRUE(write_tiff(host("many.tif"), pages));
  ASSERT_TRUE(c().ok("InitializeComponent", {}));
  Client::info info;
  // Raised before use, since pages count from 1: the first row is page 1. With all kinds in one
  // file, a read that ignored the page number would fail from the second compression on.
  int32_t page = 0;
  for (const auto& r : rows) {
    ++page;
    ASSERT_TRUE(c().read_info(win("many.tif"), page, info)) << page << " " << c().last_error() << " " << c().last_extra_info();
    EXPECT_EQ(info.v[4].lVal, 1) << page;
    EXPECT_EQ(info.v[5].lVal, r.color_scheme) << page;
    EXPECT_EQ(info.v[6].lVal, r.compression_type) << page;
  }
}

}  // namespace
