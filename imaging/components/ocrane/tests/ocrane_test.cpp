// Ocrane over the scripted engine: what reaches the engine, in which order,
// and how its answers become text, positions, confidences and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "ocrane_client.h"
#include "win32/bitmap.h"
#include "win32/globalmem.h"

using namespace ocrane_test;

namespace {

const IID kIOcrane = com::guid("{6EEB6E45-E1D0-46D2-B2CC-AD20071659A8}");

using script_fn = void (*)(const char*);
using log_fn = const char* (*)();

class OcraneDouble : public OcraneFixture {
 protected:
  void SetUp() override {
    OcraneFixture::SetUp();
    engine_copy_ = install_engine("C:\\Engine", DRS_DOUBLE_LIBRARY);
    set_engine_value("Path", "C:\\Engine");
    set_engine_value("English", "1");
    bind_double(engine_copy_);
  }
  void TearDown() override {
    OcraneFixture::TearDown();
    for (void* h : handles_) dlclose(h);
  }
  // A copy of an engine library as DRS832.DLL in a machine folder.
  std::string install_engine(const std::string& folder, const char* library) {
    const std::filesystem::path dir = machine_.Host(folder);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(library, dir / "DRS832.DLL", std::filesystem::copy_options::overwrite_existing);
    return (dir / "DRS832.DLL").string();
  }
  void bind_double(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    handles_.push_back(h);
    script_ = reinterpret_cast<script_fn>(dlsym(h, "drs_double_script"));
    log_ = reinterpret_cast<log_fn>(dlsym(h, "drs_double_log"));
    ASSERT_TRUE(script_ && log_);
  }
  void script(const std::string& text) { script_(text.c_str()); }
  std::string log() { return log_(); }
  // The log lines that start with `prefix`.
  std::vector<std::string> lines(const std::string& prefix = "") {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // A bitonal page of `w` x `h` at `dpi` opened in Ocrane (its first row dark).
  void open_page(uint32_t w = 64, uint32_t h = 32, float dpi = 300) {
    tiff_page p;
    p.width = w;
    p.height = h;
    p.dpi = dpi;
    ASSERT_TRUE(write_tiff(host("page.tif"), {p}));
    ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("page.tif")), L(1)})) << c().last_extra_info();
  }

  std::string engine_copy_;
  std::vector<void*> handles_;
  script_fn script_ = nullptr;
  log_fn log_ = nullptr;
};

TEST_F(OcraneDouble, RegistrationAndInterface) {
  auto value = [](const std::string& key_path, const char* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return std::string("<no key>");
    char buf[2048] = {};
    DWORD size = sizeof buf, type = 0;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(buf) : std::string("<no value>");
  };
  const std::string k = "CLSID\\{1EDB80D3-27E9-4FE6-94BC-B553055B3C8F}";
  const std::string lib = OCRANE_LIBRARY;
  const struct {
    std::string key;
    const char* name;
    std::string expected;
  } rows[] = {
      {"Ocrane_OCR.Ocrane.1", nullptr, "Ocrane Class"},
      {"Ocrane_OCR.Ocrane\\CurVer", nullptr, "Ocrane_OCR.Ocrane.1"},
      {k + "\\InprocServer32", nullptr, lib},
      {k + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {k + "\\ToolboxBitmap32", nullptr, lib + ", 205"},
      {k + "\\MiscStatus\\1", nullptr, "132497"},
      {k + "\\TypeLib", nullptr, "{46F1E3A9-3B76-4D99-9DD0-B15CFFA7B2C6}"},
      {"TypeLib\\{46F1E3A9-3B76-4D99-9DD0-B15CFFA7B2C6}\\1.1", nullptr, "Quintrel ZIVE OCR Component"},
      {"Interface\\{6EEB6E45-E1D0-46D2-B2CC-AD20071659A8}", nullptr, "IOcrane"},
      {"Interface\\{B9782E47-E1A2-4184-A1B8-BE2BA192A763}", nullptr, "_IOcraneEvents"},
  };
  for (const auto& r : rows) EXPECT_EQ(value(r.key, r.name), r.expected) << r.key;

  // Names to DISPIDs, as a script client finds them.
  const std::pair<const char*, DISPID> ids[] = {
      {"Smoothing", 16}, {"DotMatrixFont", 17}, {"TextSpacing", 18}, {"FixedPitchFontCPI", 19},
      {"NumericOnly", 20}, {"LinguisticProcessing", 21}, {"RecognitionLanguage", 22}, {"MeasurementSystem", 23},
      {"LineSeparator", 27}, {"UnreadableCharacter", 28}, {"ImageOrientation", 29},
      {"AutoDetectImageOrientation", 30}, {"CharacterPositionDataFormat", 31},
      {"OcrZonesRelativeToUprightImage", 35}, {"Deskew", 36}, {"DisplayProgressWindows", 37}, {"BuildDate", 7},
      {"InitializeComponent", 8}, {"DeinitializeComponent", 9}, {"OpenImageFromFile", 10},
      {"OpenImageFromDIB", 12}, {"CloseImage", 13}, {"PerformImageOCR", 14}, {"GetOCRResults", 15},
      {"GetCharacterPositionData", 24}, {"GetCharacterPositionDataSize", 25}, {"InternalFunction", 26},
      {"GetConfidenceData", 32}, {"GetConfidenceDataSize", 33}, {"ConvertPages", 34}, {"ConvertPagesToPDF", 38},
      {"ConvertListFile", 39}, {"ConvertListFileToPDF", 40}, {"PerformZoneOCR", 41}, {"GetJSResult", 42},
      {"GetLastErrorNumber", 907}, {"LoggingLevel", 915}};
  for (const auto& [name, id] : ids) {
    const std::u16string wide = com::widen(name);
    LPOLESTR names[1] = {const_cast<char16_t*>(wide.c_str())};
    DISPID got = -1;
    EXPECT_EQ(object_->GetIDsOfNames(GUID_NULL, names, 1, 0, &got), S_OK) << name;
    EXPECT_EQ(got, id) << name;
  }
  // The early-bound interface reaches the same object.
  com::ComPtr<IOcrane> early;
  ASSERT_EQ(object_->QueryInterface(kIOcrane, early.put_void()), S_OK);
  ASSERT_EQ(early->put_RecognitionLanguage(9), S_OK);
  EXPECT_EQ(c().get_long("RecognitionLanguage"), 9);
}

TEST_F(OcraneDouble, PropertiesKeepWhatIsPutWithoutTouchingTheLastError) {
  // Defaults.
  const std::pair<const char*, int32_t> defaults[] = {
      {"Smoothing", 0}, {"DotMatrixFont", 0}, {"TextSpacing", 1}, {"FixedPitchFontCPI", 0}, {"NumericOnly", 0},
      {"LinguisticProcessing", -1}, {"RecognitionLanguage", 1}, {"MeasurementSystem", 1}, {"ImageOrientation", 1},
      {"AutoDetectImageOrientation", 0}, {"CharacterPositionDataFormat", 1},
      {"OcrZonesRelativeToUprightImage", 0}, {"Deskew", -1}, {"DisplayProgressWindows", 0}};
  for (const auto& [name, value] : defaults) {
    VARIANT v = c().get(name);
    EXPECT_EQ(v.vt == VT_BOOL ? int32_t{v.boolVal} : v.lVal, value) << name;
  }
  EXPECT_EQ(c().get_text("LineSeparator"), " ");
  EXPECT_EQ(c().get_text("UnreadableCharacter"), "~");

  // A failure sets the last error; puts leave it, and store without checking.
  EXPECT_FALSE(c().ok("CloseImage"));
  EXPECT_EQ(c().last_error(), 6201);
  c().put("RecognitionLanguage", L(0));
  c().put("MeasurementSystem", L(99));
  VARIANT seven = L(7);
  c().put("Smoothing", B(true));
  EXPECT_EQ(c().call("NumericOnly", {seven}, nullptr, DISPATCH_PROPERTYPUT), S_OK);  // any non-zero is on
  c().put("LineSeparator", S("\r\n"));
  EXPECT_EQ(c().last_error(), 6201);
  EXPECT_EQ(c().get_long("RecognitionLanguage"), 0);
  EXPECT_EQ(c().get_long("MeasurementSystem"), 99);
  EXPECT_EQ(c().get("Smoothing").boolVal, VARIANT_TRUE);
  EXPECT_EQ(c().get("NumericOnly").boolVal, VARIANT_TRUE);
  EXPECT_EQ(c().get_text("LineSeparator"), "\r\n");
  // Values survive initialization and deinitialization.
  ASSERT_TRUE(c().ok("InitializeComponent"));
  ASSERT_TRUE(c().ok("DeinitializeComponent"));
  EXPECT_EQ(c().get_long("MeasurementSystem"), 99);
}

TEST_F(OcraneDouble, InternalFunction) {
  auto call = [&](int32_t type, std::vector<VARIANT>& params) {
    std::vector<VARIANT> args{L(type)};
    for (VARIANT& p : params) args.push_back(Ref(&p));
    return c().ok("InternalFunction", args);
  };
  std::vector<VARIANT> p = {S("a"), S("b"), S("c"), S("d"), S("e")};
  // Before initialization: the engine was not loaded from the Scanlet folder.
  ASSERT_TRUE(call(377791, p));
  EXPECT_EQ(com::narrow(p[0].bstrVal), "N");
  EXPECT_EQ(com::narrow(p[4].bstrVal), "e");
  // Each parameter must hold a text: the first one that does not is named
  // (the message texts are there once the component is initialized).
  EXPECT_FALSE(c().ok("InternalFunction", {L(377791), Ref(&p[0]), Ref(&p[1]), L(3), Ref(&p[3]), Ref(&p[4])}));
  EXPECT_EQ(c().last_error(), 6202);
  ASSERT_TRUE(c().ok("InitializeComponent"));
  for (int i = 0; i < 5; ++i) {
    std::vector<VARIANT> q = {S("a"), S("b"), S("c"), S("d"), S("e")};
    VariantClear(&q[size_t(i)]);
    q[size_t(i)] = L(3);
    EXPECT_FALSE(call(377791, q));
    EXPECT_EQ(c().last_error(), 6202);
    EXPECT_EQ(c().last_extra_info(), "Param" + std::to_string(i + 1) + " of InternalFunction does not hold a string.");
    EXPECT_EQ(com::narrow(q[0].bstrVal == nullptr || q[0].vt != VT_BSTR ? u"" : q[0].bstrVal), i == 0 ? "" : "a")
        << "nothing is changed";
    for (VARIANT& v : q) VariantClear(&v);
  }
  // An unknown type is refused, and the process goes on.
  EXPECT_FALSE(call(1, p));
  EXPECT_EQ(c().last_error(), 6202);
  // The Scanlet folder is used once allowed, at the next initialization.
  install_engine("C:\\Auto", DRS_DOUBLE_LIBRARY);
  set_engine_value("Path", "");
  set_scanlet_path("C:\\Auto");
  ASSERT_TRUE(call(377790, p));
  ASSERT_TRUE(c().ok("DeinitializeComponent"));
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  ASSERT_TRUE(call(377791, p));
  EXPECT_EQ(com::narrow(p[0].bstrVal), "Y");
  for (VARIANT& v : p) VariantClear(&v);
}

TEST_F(OcraneDouble, EngineFolderSearch) {
  install_engine("C:\\Auto", DRS_DOUBLE_LIBRARY);
  const struct {
    const char* path;
    const char* path_auto;
    bool allow_scanlet;
    const char* expected_folder;  // what drs7_init receives; null: not the double
  } rows[] = {
      {"C:\\Engine", "C:\\Auto", true, "C:\\Engine\\"},
      {"C:\\Engine/", "", false, "C:\\Engine/"},
      {"C:\\Engine\\", "", false, "C:\\Engine\\"},
      {"", "C:\\Auto", true, "C:\\Auto\\"},
      {"", "C:\\Auto", false, nullptr},  // the application folder
  };
  for (const auto& row : rows) {
    com::ComPtr<IDispatch> object;
    ASSERT_EQ(com::create_instance("Ocrane_OCR.Ocrane", IID_IDispatch, object.put_void()), S_OK);
    Client o(object.get());
    set_engine_value("Path", row.path);
    set_scanlet_path(row.path_auto);
    if (row.allow_scanlet) {
      std::vector<VARIANT> p = {S(""), S(""), S(""), S(""), S("")};
      std::vector<VARIANT> args{L(377790)};
      for (VARIANT& v : p) args.push_back(Ref(&v));
      ASSERT_TRUE(o.ok("InternalFunction", args));
      for (VARIANT& v : p) VariantClear(&v);
    }
    char before[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof before, before);
    ASSERT_TRUE(o.ok("InitializeComponent")) << row.path << " " << o.last_extra_info();
    char after[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof after, after);
    EXPECT_STREQ(before, after) << "the current directory comes back";
    // Which library answered: the doubles log the folder they are given.
    tiff_page page;
    ASSERT_TRUE(write_tiff(host("p.tif"), {page}));
    ASSERT_TRUE(o.ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
    script("");
    void* auto_handle = dlopen(machine_.Host("C:\\Auto\\DRS832.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(auto_handle, nullptr);
    reinterpret_cast<script_fn>(dlsym(auto_handle, "drs_double_script"))("");
    o.ok("PerformImageOCR");
    const std::string engine_log = log();
    const std::string auto_log = reinterpret_cast<log_fn>(dlsym(auto_handle, "drs_double_log"))();
    dlclose(auto_handle);
    const std::string joined = engine_log + auto_log;
    if (row.expected_folder) {
      EXPECT_NE(joined.find(std::string("drs7_init ") + row.expected_folder + "\n"), std::string::npos)
          << row.path << "|" << row.path_auto << "\n" << joined;
    } else {
      EXPECT_EQ(joined, "") << "the application folder holds the Tesseract engine, not a double";
    }
    ASSERT_TRUE(o.ok("DeinitializeComponent"));
  }
}

TEST_F(OcraneDouble, EngineLoadFailures) {
  // A library without one entry point leaves nothing loaded.
  install_engine("C:\\Partial", DRS_DOUBLE_NOALT_LIBRARY);
  set_engine_value("Path", "C:\\Partial");
  EXPECT_FALSE(c().ok("InitializeComponent"));
  EXPECT_EQ(c().last_error(), 6211);
  EXPECT_EQ(c().last_extra_info(), "");
  EXPECT_FALSE(c().ok("CloseImage"));
  EXPECT_EQ(c().last_error(), 6201) << "not initialized";
  // A folder that would pass the path length is refused, never cut.
  set_engine_value("Path", "C:\\" + std::string(256, 'x'));
  EXPECT_FALSE(c().ok("InitializeComponent"));
  EXPECT_EQ(c().last_error(), 6209);
  EXPECT_NE(c().last_extra_info().find("DRS832.DLL could not be loaded"), std::string::npos);
  // A folder without the library falls back to the search path and finds the
  // Tesseract engine beside the components; with every lookup failing: 6209.
  set_engine_value("Path", "C:\\Engine");
  ASSERT_TRUE(c().ok("InitializeComponent"));
  EXPECT_FALSE(c().ok("InitializeComponent"));
  EXPECT_EQ(c().last_error(), 6201);
  EXPECT_EQ(c().last_extra_info(), "The component is already initialized.");
}

TEST_F(OcraneDouble, DeinitializationStoppedEarlyIsFinishedByTheNextCall) {
  // A file information component that refuses its first deinitialization.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}\\InprocServer32", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const std::string fake = REFUSING_PROBIX_LIBRARY;
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(fake.c_str()), DWORD(fake.size() + 1));
  RegCloseKey(key);
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  open_page();
  EXPECT_FALSE(c().ok("DeinitializeComponent"));
  EXPECT_EQ(c().last_error(), 8612);
  EXPECT_EQ(c().last_extra_info(), "result_holder");
  // The image component is gone: its members report the call sequence.
  for (const char* member : {"CloseImage", "PerformImageOCR"}) {
    EXPECT_FALSE(c().ok(member)) << member;
    EXPECT_EQ(c().last_error(), 6201) << member;
    EXPECT_EQ(c().last_extra_info(), "The component is not initialized.") << member;
  }
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("page.tif")), L(1)}));
  EXPECT_EQ(c().last_error(), 6201);
  EXPECT_FALSE(c().ok("InitializeComponent"));
  EXPECT_EQ(c().last_error(), 6201) << "still initialized";
  // The next call finishes what the first left, and all starts again.
  ASSERT_TRUE(c().ok("DeinitializeComponent")) << c().last_extra_info();
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  open_page();
  script("words 0x8100");
  EXPECT_TRUE(c().ok("PerformImageOCR"));
}

TEST_F(OcraneDouble, OpeningAndClosing) {
  tiff_page page;
  ASSERT_TRUE(write_tiff(host("p.tif"), {page}));
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
  EXPECT_EQ(c().last_error(), 6201);
  ASSERT_TRUE(c().ok("InitializeComponent"));
  EXPECT_FALSE(c().ok("CloseImage"));
  EXPECT_EQ(c().last_error(), 6212);
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("missing.tif")), L(0)}));
  EXPECT_EQ(c().last_error(), 6202) << "the page is checked before the file is touched";
  EXPECT_EQ(c().last_extra_info(), "The page number is less than 1.");
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("missing.tif")), L(1)}));
  EXPECT_NE(c().last_error(), 6202);
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
  EXPECT_EQ(c().last_error(), 6213);
  EXPECT_TRUE(c().ok("PerformImageOCR")) << "the open image is as it was";
  ASSERT_TRUE(c().ok("CloseImage"));
  EXPECT_FALSE(c().ok("PerformImageOCR"));
  EXPECT_EQ(c().last_error(), 6212);
  // Deinitialization closes an open image first.
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
  ASSERT_TRUE(c().ok("DeinitializeComponent"));
  ASSERT_TRUE(c().ok("InitializeComponent"));
  EXPECT_FALSE(c().ok("CloseImage"));
  EXPECT_EQ(c().last_error(), 6212);
}

TEST_F(OcraneDouble, ImageFormsReachTheEngineTopRowFirstWithOneAsBlack) {
  // The first row is dark, the rest light; two palettes, grey and colour.
  const struct {
    const char* what;
    uint16_t bits, samples, photometric;
    const char* expected;  // the logged image parameter
  } rows[] = {
      {"bitonal, 0 is white", 1, 1, PHOTOMETRIC_MINISWHITE, "set_param 7 2 64 32 8 0 top=ffffffff bottom=00000000"},
      {"bitonal, 0 is black", 1, 1, PHOTOMETRIC_MINISBLACK, "set_param 7 2 64 32 8 0 top=ffffffff bottom=00000000"},
      {"grey", 8, 1, PHOTOMETRIC_MINISBLACK, "set_param 7 3 64 32 0 top=101010101010 bottom=f0f0f0f0f0f0"},
      {"colour", 8, 3, PHOTOMETRIC_RGB, "set_param 7 4 64 32 0 top=101010101010 bottom=f0f0f0f0f0f0"},
  };
  ASSERT_TRUE(c().ok("InitializeComponent"));
  for (const auto& row : rows) {
    tiff_page p;
    p.bits = row.bits;
    p.samples = row.samples;
    p.photometric = row.photometric;
    ASSERT_TRUE(write_tiff(host("f.tif"), {p}));
    ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("f.tif")), L(1)})) << row.what << c().last_extra_info();
    script("");
    ASSERT_TRUE(c().ok("PerformImageOCR")) << row.what << " " << c().last_extra_info();
    const auto image = lines("set_param 7 " + std::to_string(row.bits == 1 ? 2 : row.samples == 1 ? 3 : 4) + " ");
    ASSERT_EQ(image.size(), 1u) << row.what;
    EXPECT_EQ(image[0], row.expected) << row.what;
    ASSERT_TRUE(c().ok("CloseImage"));
  }
}

// A bottom-up DIB of 64 x 32 pixels at 300 dpi with the colour table given,
// every pixel of its first row at index `top` and the others at `rest`.
HGLOBAL make_dib(uint16_t bits, const std::vector<RGBQUAD>& table, uint32_t clr_used, uint8_t top, uint8_t rest) {
  const int32_t w = 64, h = 32;
  const int64_t row = (int64_t{w} * bits + 31) / 32 * 4;
  const size_t head = 40 + 4 * table.size();
  HGLOBAL d = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(head + row * h));
  auto* p = static_cast<uint8_t*>(GlobalLock(d));
  BITMAPINFOHEADER hd{};
  hd.biSize = 40;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = bits;
  hd.biClrUsed = clr_used;
  hd.biXPelsPerMeter = hd.biYPelsPerMeter = 11811;
  std::memcpy(p, &hd, sizeof hd);
  std::memcpy(p + 40, table.data(), 4 * table.size());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t v = y == 0 ? top : rest;
    const uint8_t fill = bits == 1 ? (v ? 0xFF : 0x00) : bits == 4 ? static_cast<uint8_t>(v << 4 | v) : v;
    std::memset(p + head + (h - 1 - y) * row, fill, static_cast<size_t>(row));
  }
  GlobalUnlock(d);
  return d;
}

// Images handed in as DIBs: the engine sees a bitonal one as it sees a file's,
// a 4-bit grey one widened to 8 bits, and a bitonal palette that is not black
// and white (two greys, or one colour named) is refused with 6214 when the
// page is read in; the DIB stays the client's.
TEST_F(OcraneDouble, ImagesFromDibsAndTheFormsTheEngineTakes) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  std::vector<RGBQUAD> grey16;
  for (int i = 0; i < 16; ++i) grey16.push_back(RGBQUAD{BYTE(i * 17), BYTE(i * 17), BYTE(i * 17), 0});
  const std::string refused = "The bitonal image's palette is neither black then white nor white then black.";
  const struct {
    const char* what;
    uint16_t bits;
    std::vector<RGBQUAD> table;
    uint32_t clr_used;
    uint8_t top, rest;
    const char* expected;  // the logged image parameter; null: refused with 6214
  } rows[] = {
      {"bitonal, 0 is black", 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, 2, 0, 1,
       "set_param 7 2 64 32 8 0 top=ffffffff bottom=00000000"},
      {"bitonal, 0 is white", 1, {{255, 255, 255, 0}, {0, 0, 0, 0}}, 0, 1, 0,
       "set_param 7 2 64 32 8 0 top=ffffffff bottom=00000000"},
      {"4-bit grey", 4, grey16, 16, 1, 15, "set_param 7 3 64 32 0 top=111111111111 bottom=ffffffffffff"},
      {"two greys", 1, {{64, 64, 64, 0}, {192, 192, 192, 0}}, 2, 0, 1, nullptr},
      {"one colour named", 1, {{0, 0, 0, 0}}, 1, 0, 0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    HGLOBAL dib = make_dib(row.bits, row.table, row.clr_used, row.top, row.rest);
    const std::vector<uint8_t> before(static_cast<const uint8_t*>(GlobalLock(dib)),
                                      static_cast<const uint8_t*>(GlobalLock(dib)) + GlobalSize(dib));
    GlobalUnlock(dib);
    GlobalUnlock(dib);
    const bool opened = c().ok("OpenImageFromDIB", {L(static_cast<int32_t>(globalmem::handle_value(dib)))});
    script("");
    if (row.expected) {
      ASSERT_TRUE(opened) << c().last_extra_info();
      ASSERT_TRUE(c().ok("PerformImageOCR")) << c().last_extra_info();
      const auto image = lines("set_param 7 " + std::string(row.bits == 1 ? "2" : "3") + " ");
      ASSERT_EQ(image.size(), 1u);
      EXPECT_EQ(image[0], row.expected);
      ASSERT_TRUE(c().ok("CloseImage"));
    } else {
      // Refused when the page is read in, and nothing stays open.
      EXPECT_FALSE(opened);
      EXPECT_EQ(c().last_error(), 6214);
      EXPECT_EQ(c().last_extra_info(), refused);
      EXPECT_FALSE(c().ok("CloseImage"));
      EXPECT_EQ(c().last_error(), 6212);
    }
    const auto* after = static_cast<const uint8_t*>(GlobalLock(dib));
    EXPECT_EQ(std::vector<uint8_t>(after, after + GlobalSize(dib)), before) << "the client's DIB is as it was";
    GlobalUnlock(dib);
    EXPECT_EQ(GlobalFree(dib), nullptr);
  }
}

TEST_F(OcraneDouble, RecognitionTalksToTheEngineInOrder) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  open_page(64, 32, 200);
  set_engine_value("German", "1");
  c().put("RecognitionLanguage", L(3));
  c().put("TextSpacing", L(3));
  c().put("FixedPitchFontCPI", L(12));
  c().put("NumericOnly", B(true));
  c().put("LinguisticProcessing", B(false));
  c().put("Smoothing", B(true));
  script("words 0\nitem 0 A 0 0 0 0");
  ASSERT_TRUE(c().ok("PerformImageOCR")) << c().last_extra_info();
  const std::string expected =
      "drs7_init C:\\Engine\\\n"
      "drs7_init callbacks 0 0\n"
      "set_external_func 7 98 0\n"
      "set_drs_language 7 2\n"
      "set_param 7 38 200 0\n"
      "set_param 7 39 1 0\n"
      "set_param 7 48 0 0\n"
      "set_param 7 40 0 12 0\n"
      "set_param 7 35 0123456789 0\n"
      "set_param 7 42 0 1 0\n"
      "set_param 7 2 64 32 8 0 top=ffffffff bottom=00000000\n"
      "set_param 7 49 0 0\n"
      "do_zones 7\n"
      "do_ocr 7\n"
      "drs7_prep_coords\n"
      "drs7_free_coords\n"
      "drs7_upset 7\n";
  EXPECT_EQ(log(), expected);
  // Spacing 1 and 2, numeric off, dictionaries on.
  c().put("NumericOnly", B(false));
  c().put("LinguisticProcessing", B(true));
  for (const auto& [spacing, line] : {std::pair{1, "set_param 7 40 2 0 0"}, std::pair{2, "set_param 7 40 1 0 0"}}) {
    c().put("TextSpacing", L(spacing));
    script("");
    ASSERT_TRUE(c().ok("PerformImageOCR"));
    EXPECT_EQ(lines("set_param 7 40 "), std::vector<std::string>{line});
    EXPECT_TRUE(lines("set_param 7 35 ").empty());
    EXPECT_EQ(lines("set_param 7 42 "), std::vector<std::string>{"set_param 7 42 0 0 0"});
  }
}

TEST_F(OcraneDouble, ChecksBeforeTheEngineIsTouched) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  open_page();
  const struct {
    const char* property;
    int32_t value;
    int32_t error;
    const char* text;
  } rows[] = {
      {"TextSpacing", 0, 6202, "TextSpacing is not 1 (automatic), 2 (proportional) or 3 (fixed pitch)."},
      {"RecognitionLanguage", 48, 6202, "RecognitionLanguage is not 1 to 47."},
      {"MeasurementSystem", 4, 6202, "MeasurementSystem is not 1 (inches), 2 (millimetres) or 3 (pixels)."},
      {"CharacterPositionDataFormat", 3, 6202, "CharacterPositionDataFormat is not 1 (as given) or 2 (upright)."},
      {"ImageOrientation", 5, 6202, "ImageOrientation is not 1 to 4."},
      {"RecognitionLanguage", 2, 6202,  // French: no registry value
       "The recognition language French (RecognitionLanguage 2) is not installed: the registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\Quintrel\\ZIVE\\9.0\\French must read 1."},
  };
  for (const auto& row : rows) {
    VARIANT saved = c().get(row.property);
    c().put(row.property, L(row.value));
    script("");
    EXPECT_FALSE(c().ok("PerformImageOCR")) << row.property;
    EXPECT_EQ(c().last_error(), row.error) << row.property;
    EXPECT_EQ(c().last_extra_info(), row.text) << row.property;
    EXPECT_EQ(log(), "") << row.property;
    c().put(row.property, saved);
  }
  // The installed mark is read as atoi reads it.
  const std::pair<const char*, bool> marks[] = {{"1", true}, {"1 yes", true}, {"1abc", true}, {"0", false},
                                                {"", false},  {"2", false},    {" 1", true},  {"01", true}};
  c().put("RecognitionLanguage", L(4));  // Italian
  for (const auto& [mark, installed] : marks) {
    set_engine_value("Italian", mark);
    EXPECT_EQ(c().ok("PerformImageOCR"), installed) << "'" << mark << "'";
  }
}

TEST_F(OcraneDouble, DecodingTheResultBlock) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  open_page(600, 300);
  c().put("MeasurementSystem", L(3));
  const struct {
    const char* what;
    const char* script;
    const char* unreadable;
    std::u16string text;
    std::vector<float> positions;
    std::vector<int> confidences;
  } rows[] = {
      {"a line end alone", "words 0x8100", "~", u" ", {1, 0, 0, 0, 0}, {1, 255}},
      {"three blanks", "words 0x9503", "~", u"   ", {3, 0, 0, 0, 0}, {3, 255}},
      {"no blanks", "words 0x9500 0x8123", "~", u"", {}, {}},
      {"a skip of two words", "words 0xA402 0x0001 0x0002 0x81FE", "~", u" ", {1, 0, 0, 0, 0}, {1, 255}},
      {"unreadable as three characters",
       "words 5\nitem 5 a\\tb 10 20 19 29\nalt 5 a\\tb 10",
       "???",
       u"a???b",
       {3, 10, 20, 10, 10},
       {3, 245}},
      {"alternative differs", "words 1\nitem 1 x 0 0 0 0\nalt 1 y 10", "~", u"x", {1, 0, 0, 1, 1}, {1, 10}},
      {"no alternatives", "words 1\nitem 1 x 0 0 0 0", "~", u"x", {1, 0, 0, 1, 1}, {1, 255}},
      {"words and blanks",
       "words 1 0x81FE 2 0x8100\nitem 1 ab 0 0 9 9\nitem 2 c 20 0 29 9",
       "~",
       u"ab c ",
       {2, 0, 0, 10, 10, 1, 0, 0, 0, 0, 1, 20, 0, 10, 10, 1, 0, 0, 0, 0},
       {2, 255, 1, 255, 1, 255, 1, 255}},
  };
  for (const auto& row : rows) {
    c().put("UnreadableCharacter", S(row.unreadable));
    script(row.script);
    ASSERT_TRUE(c().ok("PerformImageOCR")) << row.what << " " << c().last_extra_info();
    EXPECT_EQ(c().text16(), row.text) << row.what;
    EXPECT_EQ(c().positions(), row.positions) << row.what;
    EXPECT_EQ(c().confidences(), row.confidences) << row.what;
  }
  // A layout text longer than 255 characters takes more than one pair.
  c().put("LineSeparator", S(std::string(300, '-')));
  script("words 0x8100");
  ASSERT_TRUE(c().ok("PerformImageOCR"));
  EXPECT_EQ(c().confidences(), (std::vector<int>{255, 255, 45, 255}));
}

TEST_F(OcraneDouble, PositionsInEveryUnitAndFrame) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  // 600 x 300 pixels at 300 dpi; one item at (0,0)-(299,149) of the upright page.
  open_page(600, 300);
  const char* item = "words 1\nitem 1 x 0 0 299 149";
  const struct {
    int32_t units, format, orientation;
    std::vector<float> expected;  // left, top, width, height
  } rows[] = {
      {3, 2, 1, {0, 0, 300, 150}},
      {1, 2, 1, {0, 0, 1, 0.5f}},
      {2, 2, 1, {0, 0, 25.4f, 12.7f}},
      // The page as given was turned: the upright top left is reported where it lay.
      {3, 1, 3, {300, 150, 300, 150}},
      {3, 2, 3, {0, 0, 300, 150}},
  };
  for (const auto& row : rows) {
    c().put("MeasurementSystem", L(row.units));
    c().put("CharacterPositionDataFormat", L(row.format));
    if (row.orientation != c().get_long("ImageOrientation")) {
      ASSERT_TRUE(c().ok("CloseImage"));
      c().put("ImageOrientation", L(row.orientation));
      ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("page.tif")), L(1)}));
    }
    script(item);
    ASSERT_TRUE(c().ok("PerformImageOCR")) << c().last_extra_info();
    const std::vector<float> p = c().positions();
    ASSERT_EQ(p.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(p[i + 1], row.expected[i], 1e-4) << row.units << "/" << row.format << "/" << row.orientation;
  }
  // Turned a quarter: width and height trade places and the frame turns.
  ASSERT_TRUE(c().ok("CloseImage"));
  c().put("ImageOrientation", L(2));
  c().put("MeasurementSystem", L(3));
  c().put("CharacterPositionDataFormat", L(1));
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("page.tif")), L(1)}));
  script("words 1\nitem 1 x 10 20 19 49");
  ASSERT_TRUE(c().ok("PerformImageOCR"));
  // Upright page is 300 x 600 (W x H): left = H - (top + height) = 600 - 50, top = left = 10.
  EXPECT_EQ(c().positions(), (std::vector<float>{1, 550, 10, 30, 10}));
  const auto image = lines("set_param 7 2 ");
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].substr(0, 25), "set_param 7 2 300 600 40 ") << "rotated upright before recognition";
}

TEST_F(OcraneDouble, OrientationDetectionSetsTheProperty) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  c().put("AutoDetectImageOrientation", B(true));
  c().put("ImageOrientation", L(9));  // replaced by the detected value, never checked
  script("orientation 2");
  open_page(64, 32);
  EXPECT_EQ(c().get_long("ImageOrientation"), 3);
  const std::vector<std::string> expected = {"set_param 7 49 1 0", "set_param 7 50 ptr 0"};
  EXPECT_EQ(lines("set_param 7 49"), std::vector<std::string>{expected[0]});
  EXPECT_EQ(lines("set_param 7 50"), std::vector<std::string>{expected[1]});
  EXPECT_EQ(lines("do_zones").size(), 1u);
  EXPECT_EQ(lines("drs7_upset").size(), 1u);
  ASSERT_TRUE(c().ok("CloseImage"));
  // A value the engine may not give, and an engine failure, both fail the open.
  script("orientation 4");
  tiff_page p;
  ASSERT_TRUE(write_tiff(host("p.tif"), {p}));
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
  EXPECT_EQ(c().last_error(), 8612);
  script("throw do_zones");
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
  EXPECT_EQ(c().last_error(), 6211);
  EXPECT_EQ(c().last_extra_info(), "The recognition engine failed unexpectedly while analysing the page.");
  EXPECT_EQ(lines("drs7_upset").size(), 1u) << "the handle is released";
  EXPECT_FALSE(c().ok("CloseImage"));
  EXPECT_EQ(c().last_error(), 6212) << "a failed open leaves no image";
}

TEST_F(OcraneDouble, LargePagesAreReducedAndPositionsScaledBack) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  const struct {
    uint32_t w, h;
    uint32_t prepared_w, prepared_h;
    float factor;
  } rows[] = {
      {4960, 7015, 4960, 7015, 1.0f},
      {9920, 14030, 4960, 7015, 2.0f},
  };
  c().put("MeasurementSystem", L(3));
  for (const auto& row : rows) {
    tiff_page p;
    p.width = row.w;
    p.height = row.h;
    p.compression = COMPRESSION_CCITTFAX4;
    ASSERT_TRUE(write_tiff(host("big.tif"), {p}));
    ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("big.tif")), L(1)})) << c().last_extra_info();
    script("words 1\nitem 1 x 0 0 99 9");
    ASSERT_TRUE(c().ok("PerformImageOCR"));
    const auto image = lines("set_param 7 2 ");
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].substr(0, 23), "set_param 7 2 " + std::to_string(row.prepared_w) + " " +
                                          std::to_string(row.prepared_h));
    const std::vector<float> pos = c().positions();
    ASSERT_EQ(pos.size(), 5u);
    EXPECT_FLOAT_EQ(pos[3], 100 * row.factor);
    ASSERT_TRUE(c().ok("CloseImage"));
  }
}

TEST_F(OcraneDouble, Zones) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  open_page(600, 300);
  c().put("MeasurementSystem", L(3));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float l, t, w, h;
    int32_t error;  // 0: accepted
    const char* edges;
  } rows[] = {
      {10, 20, 100, 50, 0, "set_param 7 102 3 20 10 109 0|set_param 7 102 3 69 10 109 0"},
      {500, 250, 100, 50, 0, "set_param 7 102 3 250 500 599 0|set_param 7 102 3 299 500 599 0"},  // on the border
      {10, 20, 0, 50, 6220, ""},
      {10, 20, 100, 0, 6221, ""},
      {501, 250, 100, 50, 6222, ""},
      // Values a 16-bit cut would wrap into the page.
      {65536 + 10, 20, 100, 50, 6222, ""},
      {-1, 20, 100, 50, 6222, ""},
      {10, nan, 100, 50, 6222, ""},
      {10, 20, 65536 + 100, 50, 6222, ""},
  };
  for (const auto& row : rows) {
    script("zone 3");
    const bool ok = c().ok("PerformZoneOCR", {F(row.l), F(row.t), F(row.w), F(row.h)});
    EXPECT_EQ(ok, row.error == 0) << row.l << "," << row.t << "," << row.w << "," << row.h;
    if (!ok) {
      EXPECT_EQ(c().last_error(), 6202);
      EXPECT_EQ(c().last_extra_info(),
                row.error == 6220 ? "The zone's width is 0."
                : row.error == 6221 ? "The zone's height is 0."
                                    : "The zone does not lie inside the image.");
      continue;
    }
    std::string edges;
    for (const std::string& l : lines("set_param 7 102 ")) edges += (edges.empty() ? "" : "|") + l;
    EXPECT_EQ(edges, row.edges);
    EXPECT_EQ(lines("do_zones").size(), 0u) << "a zone is not analysed as a page";
  }
  // Inches at 300 dpi, and a zone given in the frame of a page turned upside down.
  c().put("MeasurementSystem", L(1));
  script("");
  ASSERT_TRUE(c().ok("PerformZoneOCR", {F(0.5f), F(0.25f), F(1.0f), F(0.5f)}));
  EXPECT_EQ(lines("set_param 7 102 ")[0], "set_param 7 102 0 75 150 449 0");
  ASSERT_TRUE(c().ok("CloseImage"));
  c().put("ImageOrientation", L(3));
  c().put("MeasurementSystem", L(3));
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("page.tif")), L(1)}));
  script("");
  ASSERT_TRUE(c().ok("PerformZoneOCR", {F(0), F(0), F(100), F(50)}));
  EXPECT_EQ(lines("set_param 7 102 ")[0], "set_param 7 102 0 250 500 599 0");
  c().put("OcrZonesRelativeToUprightImage", B(true));
  script("");
  ASSERT_TRUE(c().ok("PerformZoneOCR", {F(0), F(0), F(100), F(50)}));
  EXPECT_EQ(lines("set_param 7 102 ")[0], "set_param 7 102 0 0 0 99 0");
}

TEST_F(OcraneDouble, EngineFailuresBecomeErrorsAndLeaveNoResults) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  open_page();
  const struct {
    const char* script;
    int32_t error;
    const char* text;
  } rows[] = {
      {"fail do_ocr -4", 6215,
       "The recognition engine failed with code -4: The recognition data of the language is not installed "
       "(Debian packages tesseract-ocr-<language> add languages)."},
      {"fail set_drs_language -1", 6215, "The recognition engine failed with code -1: The recognition engine does "
                                         "not know the pass."},
      {"fail set_param:49 -99", 6215, "The recognition engine failed with code -99: The recognition engine reported "
                                      "an unknown failure."},
      {"fail drs7_prep_coords -8", 6215, "The recognition engine failed with code -8: The recognition engine has no "
                                         "results to read."},
      {"words 1\nfail drs7_read_one -6", 6215, "The recognition engine failed with code -6: Page analysis or "
                                                "recognition failed."},
      {"words 1\nitem 1 x 0 0 0 0\nalt 1 x 3\nfail drs7_read_alternative -2", 6215,
       "The recognition engine failed with code -2: The recognition engine refused a parameter."},
      {"throw do_ocr", 6211, "The recognition engine failed unexpectedly while recognizing the page."},
      {"throw do_zones", 6211, "The recognition engine failed unexpectedly while analysing the page."},
      {"handle 0", 6211, ""},
      {"words 1 2\ncount 5", 6211, ""},  // the count claims more words than the block holds
  };
  for (const auto& row : rows) {
    script("words 0x8100");
    ASSERT_TRUE(c().ok("PerformImageOCR"));
    script(row.script);
    EXPECT_FALSE(c().ok("PerformImageOCR")) << row.script;
    EXPECT_EQ(c().last_error(), row.error) << row.script;
    EXPECT_EQ(c().last_extra_info(), row.text) << row.script;
    EXPECT_EQ(c().text(), "<failed>") << row.script;
    EXPECT_EQ(c().last_error(), 6201);
    EXPECT_EQ(c().last_extra_info(), "There are no recognition results: recognize a page first.");
    if (std::string(row.script) != "handle 0") {
      EXPECT_EQ(lines("drs7_upset").size(), 1u) << row.script;
    }
    const bool prepared = !lines("drs7_prep_coords").empty() && std::string(row.script).find("prep") == std::string::npos;
    EXPECT_EQ(lines("drs7_free_coords").size(), prepared ? 1u : 0u) << row.script;
  }
}

TEST_F(OcraneDouble, ResultMembers) {
  ASSERT_TRUE(c().ok("InitializeComponent"));
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(c().call("GetJSResult", {L(3), L(0)}, &r), E_FAIL);
  EXPECT_EQ(c().last_error(), 6201);
  EXPECT_EQ(c().last_extra_info(), "There are no recognition results: recognize a page first.");
  open_page(600, 300);
  c().put("MeasurementSystem", L(3));
  script("words 1 0x8100\nitem 1 ab 0 0 9 9\nalt 1 ab 55");
  ASSERT_TRUE(c().ok("PerformImageOCR"));
  ASSERT_TRUE(c().ok("CloseImage"));
  // Results outlive the image.
  EXPECT_EQ(c().text(), "ab ");
  const struct {
    int32_t type, index;
    HRESULT hr;
    VARTYPE vt;
    double value;
    int32_t error;
  } rows[] = {
      {1, 0, S_OK, VT_I4, 10, 0},     {2, 0, S_OK, VT_I4, 4, 0},       {4, 1, S_OK, VT_R4, 2, 0},
      {4, 4, S_OK, VT_R4, 10, 0},     {4, 10, S_OK, VT_R4, 0, 0},      {5, 2, S_OK, VT_UI1, 200, 0},
      {4, 0, E_FAIL, VT_EMPTY, 0, 6202}, {4, 11, E_FAIL, VT_EMPTY, 0, 6202}, {5, 5, E_FAIL, VT_EMPTY, 0, 6202},
      {6, 1, E_FAIL, VT_EMPTY, 0, 6202},
  };
  for (const auto& row : rows) {
    VariantInit(&r);
    EXPECT_EQ(c().call("GetJSResult", {L(row.type), L(row.index)}, &r), row.hr) << row.type << "/" << row.index;
    EXPECT_EQ(r.vt, row.vt);
    if (row.vt == VT_I4) { EXPECT_EQ(r.lVal, row.value); }
    if (row.vt == VT_R4) { EXPECT_EQ(r.fltVal, row.value); }
    if (row.vt == VT_UI1) { EXPECT_EQ(r.bVal, row.value); }
    if (row.error) { EXPECT_EQ(c().last_error(), row.error); }
  }
  VariantInit(&r);
  ASSERT_EQ(c().call("GetJSResult", {L(3), L(0)}, &r), S_OK);
  EXPECT_EQ(com::narrow(r.bstrVal), "ab ");
  VariantClear(&r);

  // The data members take a sized array, and nothing else.
  VARIANT not_array = L(3);
  EXPECT_FALSE(c().ok("GetConfidenceData", {Ref(&not_array)}));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_EQ(c().last_extra_info(), "The Data parameter does not hold an array.");
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 5);
  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = sa;
  EXPECT_FALSE(c().ok("GetConfidenceData", {Ref(&array)}));
  EXPECT_EQ(c().last_error(), 6202);
  VARIANT* items = nullptr;
  SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&items));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i].vt, VT_EMPTY) << "nothing written";
  SafeArrayUnaccessData(array.parray);
  VariantClear(&array);
  EXPECT_EQ(c().confidences(), (std::vector<int>{2, 200, 1, 255}));
  // Deinitialized: every result member fails with the call-sequence error.
  ASSERT_TRUE(c().ok("DeinitializeComponent"));
  EXPECT_EQ(c().text(), "<failed>");
  EXPECT_EQ(c().last_error(), 6201);
  EXPECT_EQ(c().last_extra_info(), "The component is not initialized.");
}

}  // namespace
