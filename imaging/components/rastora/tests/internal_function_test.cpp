// InternalFunction as clients call it: the parameter checks, resolution and
// save quality, the annotation tag, the named-value list in TIFF pages
// (checked in the files' bytes), and the outside hand-over component, played
// by a double registered under its class identifier with its slot layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "com/ref_counted.h"
#include "com/runtime.h"
#include "handover_component.h"
#include "machine/testing.h"
#include "rastora/rastora.h"
#include "rastora_test_support.h"
#include "win32/bitmap.h"
#include "win32/globalmem.h"
#include "win32/library.h"

namespace fs = std::filesystem;

namespace {

using namespace rastora_test;

// register_double writes this identifier to the registry and DoubleGetClassObject compares
// requests against it, so a change here reaches both ends of the creation.
const CLSID kHandoverClsid = com::guid("{C24C6942-D3E6-45B9-B229-E5F7DC7A4E14}");
const IID kHandoverIid = com::guid("{03B48C99-3F10-4D53-AEB4-89C0D014D9AF}");
// The registry entry and the built-in module must carry the same name, because the entry's value
// is what leads the runtime to the module.
constexpr const char* kDoubleModule = "handover_double.dll";

// ---- the hand-over double ----

struct scripted_error {
  int32_t number;
  std::string extra, file;
  int32_t line;
};

// What the double answers and what it saw; reset by each test.
struct double_script {
  // HRESULT and flag are separate ways to fail: a call may return S_OK and still answer
  // VARIANT_FALSE, and the tests expect different errors for the two.
  HRESULT initialize_hr = S_OK;
  bool initialize_ok = true;
  HRESULT take_hr = S_OK;
  bool take_ok = true;
  bool deinitialize_ok = true;
  std::vector<scripted_error> errors;  // its error list after a failure
  // Holds the calls in order with their arguments as text, so one comparison checks sequence,
  // number and content.
  std::vector<std::string> calls;
  // Doubles now in existence, counted by constructor and destructor. Resetting the script while
  // one is alive would make the count negative when that double dies.
  int live = 0;
};
double_script g_double;

// The static inside the function is built on first use. The function's address is a template
// argument of DispatchImpl, which a table made at run time could not be.
const com::DispatchTable& double_table() {
  static const com::DispatchTable table(kHandoverIid, core_members());
  return table;
}

// The double keeps no script of its own: its methods log to g_double and take their results from
// there, so a test can change the answers while the component under test holds the object.
class handover_double final
    : public com::RefCounted<handover_double,
                             component_core_members<com::DispatchImpl<IHandoverComponent, &double_table>>> {
 public:
  handover_double() { ++g_double.live; }
  ~handover_double() { --g_double.live; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Success hands out a counted reference, as COM requires. For an unknown interface the
    // caller's pointer has already been set to null.
    if (iid == kHandoverIid || iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT slot_20(BSTR*) override { return E_NOTIMPL; }
  HRESULT Initialize(VARIANT_BOOL* Val) override {
    g_double.calls.push_back("initialize");
    return answer(g_double.initialize_hr, g_double.initialize_ok, Val);
  }
  HRESULT Deinitialize(VARIANT_BOOL* Val) override {
    g_double.calls.push_back("deinitialize");
    return answer(S_OK, g_double.deinitialize_ok, Val);
  }
  HRESULT TakeImage(int32_t DIBHandle, VARIANT_BOOL* Val) override {
    // The handle is usable during the call.
    HGLOBAL h = globalmem::handle_from_value(static_cast<uint32_t>(DIBHandle));
    // The comparison is a bool that to_string turns into 1 or 0, so a block of more than 40 bytes
    // is logged as "image 1" and an unusable handle would show as "image 0".
    g_double.calls.push_back("image " + std::to_string(GlobalSize(h) > 40));
    return answer(g_double.take_hr, g_double.take_ok, Val);
  }
  HRESULT TakePage(BSTR FileName, int32_t PageNumber, BSTR Text, VARIANT_BOOL* Val) override {
    g_double.calls.push_back("page " + com::narrow(FileName) + " " + std::to_string(PageNumber) + " " +
                             com::narrow(Text));
    return answer(g_double.take_hr, g_double.take_ok, Val);
  }

 private:
  // Builds the outcome shared by the four scripted methods. The previous error list goes first, so
  // a later success does not show old errors. A false flag with no scripted errors leaves the list
  // null, the case of a failure that gives no reason. Val must not be null.
  HRESULT answer(HRESULT hr, bool ok, VARIANT_BOOL* Val) {
    delete core_.last_error_list;
    core_.last_error_list = nullptr;
    if (!ok && !g_double.errors.empty()) {
      core_.last_error_list = new error_class();
      for (const scripted_error& e : g_double.errors)
        core_.last_error_list->add_error(static_cast<error_class_error_list>(e.number), e.extra.c_str(),
                                         e.file.c_str(), e.line);
    }
    *Val = ok ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }
};

// A single static object serves as the factory, so its reference counts are fixed numbers and
// Release destroys nothing.
class double_factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = (iid == IID_IClassFactory || iid == IID_IUnknown) ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The new object starts with its creator's reference. QueryInterface adds the caller's, and
    // the Release below drops the first. If the interface is refused, that Release destroys the
    // object, so no double is left over.
    auto* object = new handover_double();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
double_factory g_factory;

HRESULT DoubleGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != kHandoverClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}
// S_FALSE keeps the module loaded while a double exists, since unloading it would take away code
// still in use.
HRESULT DoubleCanUnloadNow() { return g_double.live == 0 ? S_OK : S_FALSE; }

// Offers the two entry points of an in-process COM server under the module name, so creation runs
// the runtime's normal path of registry, module and class object.
const win32::Builtins g_double_module(kDoubleModule, {{"DllGetClassObject", win32::Proc(&DoubleGetClassObject)},
                                                      {"DllCanUnloadNow", win32::Proc(&DoubleCanUnloadNow)}});

// Writes the class key and its InprocServer32 subkey. The entries outlive the call, so the test
// that registers the double also deletes the key tree.
void register_double() {
  com::RegistryEntry clsid{"CLSID\\" + com::guid_to_string(kHandoverClsid), true, "Hand-over double", {}, false, false};
  com::RegistryEntry server{clsid.key + "\\InprocServer32", true, kDoubleModule, {{"ThreadingModel", "Apartment"}},
                            false, false};
  ASSERT_EQ(com::registry_register({clsid, server}, ""), S_OK);
}

// ---- helpers ----

// The type and value bytes of a tag of page 1, read straight from the file;
// nothing when the page has no such tag.
struct raw_tag {
  uint16_t type = 0;
  std::vector<uint8_t> value;
};
// Walks the first directory of a TIFF in either byte order. The value's length is taken to equal
// the entry's count, which holds for one-byte types such as BYTE and ASCII but not for SHORT or
// LONG. Files under 8 bytes have no full header and give nothing.
std::optional<raw_tag> first_page_tag(const std::vector<uint8_t>& f, uint16_t tag) {
  if (f.size() < 8) return std::nullopt;
  const bool big = f[0] == 'M';
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    // Puts n bytes together in the file's order. The bytes 0 0 0 8 in an "MM" file are shifted by
    // 24, 16, 8 and 0 and give 8; an "II" file stores 8 0 0 0 and shifts by 0, 8, 16 and 24. at()
    // throws if a read leaves the file.
    for (int i = 0; i < n; ++i) v |= uint32_t{f.at(at + i)} << (big ? 8 * (n - 1 - i) : 8 * i);
    return v;
  };
  const uint32_t ifd = get(4, 4);
  const uint32_t count = get(ifd, 2);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each and follow the two-byte entry count. With the directory at 8,
    // entry 0 starts at 10 and entry 5 at 70.
    const size_t e = ifd + 2 + 12 * size_t{i};
    if (get(e, 2) != tag) continue;
    raw_tag out;
    out.type = static_cast<uint16_t>(get(e + 2, 2));
    const uint32_t n = get(e + 4, 4);
    // TIFF stores a value of up to four bytes in the entry itself; a longer one is replaced there
    // by its file offset.
    const size_t at = n <= 4 ? e + 8 : get(e + 8, 4);
    out.value.assign(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + n));
    return out;
  }
  return std::nullopt;
}

// A one-page 8 x 8 bilevel "MM" TIFF written here, with tag 269 as BYTEs.
std::vector<uint8_t> big_endian_tiff(const std::vector<uint8_t>& document_name) {
  // The header names offset 8 as the first directory, so the directory follows it directly.
  std::vector<uint8_t> f = {'M', 'M', 0, 42, 0, 0, 0, 8};
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  struct entry { uint16_t tag, type; uint32_t count, value; bool shorts; };
  const uint32_t entries = 9;
  // Header, entry count, nine entries and next-directory offset take 8 + 2 + 108 + 4 = 122 bytes.
  // A 29-byte record therefore starts at 122 and the pixels at 151.
  const uint32_t data_at = 8 + 2 + 12 * entries + 4;
  const uint32_t pixels_at = data_at + static_cast<uint32_t>(document_name.size());
  // TIFF wants entries in ascending tag order, so a new one must go in its place and the entries
  // constant must grow with it.
  const entry list[entries] = {
      {256, 3, 1, 8, true},   {257, 3, 1, 8, true},   {258, 3, 1, 1, true},
      {259, 3, 1, 1, true},   {262, 3, 1, 0, true},   {269, 1, static_cast<uint32_t>(document_name.size()), data_at, false},
      {273, 4, 1, pixels_at, false}, {278, 3, 1, 8, true}, {279, 4, 1, 8, false}};
  put(entries, 2);
  for (const entry& e : list) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    // A SHORT fills the first two bytes of the four-byte value field, whatever the byte order.
    // Writing 8 as a four-byte big-endian number would put zeros there, and a reader would see 0.
    if (e.shorts) {
      put(e.value, 2);
      put(0, 2);
    } else if (e.tag == 269 && e.count <= 4) {
      for (uint32_t i = 0; i < 4; ++i) f.push_back(i < e.count ? document_name[i] : 0);
    } else {
      put(e.value, 4);
    }
  }
  // A next-directory offset of 0 ends the chain, which makes this a one-page file.
  put(0, 4);
  if (document_name.size() > 4) f.insert(f.end(), document_name.begin(), document_name.end());
  // Eight rows of eight one-bit pixels take one byte each, matching the strip length of 8 in tag
  // 279.
  f.resize(f.size() + 8, 0);
  return f;
}

// The expected bytes for Author = Ann and Pages = 7 in an "II" file. A name ends with a zero byte,
// then comes 1 before a text or 2 before a four-byte integer. The length drops the literal's own
// terminator, leaving 29 bytes.
const std::vector<uint8_t> kRecordII = [] {
  const char r[] = "KZ\2\0\0\0Author\0\1Ann\0Pages\0\2\7\0\0\0";
  return std::vector<uint8_t>(r, r + sizeof r - 1);
}();

// Each test gets an initialized component and a reset script, and teardown checks that no double
// and no DIB handle remains.
class RastoraInternalFunction : public RastoraHolder {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    g_double = double_script{};
    // A fatal assertion inside make_object leaves just that function, so the wrapper is needed to
    // stop SetUp before it uses a missing object.
    ASSERT_NO_FATAL_FAILURE(make_object());
    ASSERT_TRUE(call("InitializeComponent", {})) << extra();
    fs::create_directories(machine_.Host("C:\\work"));
  }
  void TearDown() override {
    // The object must go before COM is shut down, and both before the counts are checked, because
    // it may still own a hand-over component or an image.
    release_object();
    CoUninitialize();
    EXPECT_EQ(g_double.live, 0) << "the hand-over component was not released";
    EXPECT_EQ(globalmem::live_handles(), handles_) << "a DIB was leaked";
  }

  // InternalFunction early-bound; the five texts in and out.
  bool internal(int32_t type, std::vector<std::string>& p) {
    p.resize(5);
    VARIANT v[5];
    for (int i = 0; i < 5; ++i) v[i] = S(p[i]);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(r_->InternalFunction(type, &v[0], &v[1], &v[2], &v[3], &v[4], &ok), S_OK);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(v[i].vt, VT_BSTR);
      p[i] = com::narrow(v[i].bstrVal);
      VariantClear(&v[i]);
    }
    return ok == VARIANT_TRUE;
  }
  // For calls whose returned texts don't matter: the changed copies are dropped.
  bool internal(int32_t type, std::initializer_list<std::string> in) {
    std::vector<std::string> p(in);
    return internal(type, p);
  }
  int32_t errors() {
    int32_t n = 0;
    r_->GetErrorListNumErrors(&n);
    return n;
  }
  // The assertions here end this helper, not the test that calls it.
  void open_blank() {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(r_->put_MeasurementSystem(3), S_OK);
    ASSERT_EQ(r_->CreateBlankImage(16, 8, 2, 100, 100, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE) << extra();
  }
};

constexpr const char* kFileMissingText = "The file does not exist.";

TEST_F(RastoraInternalFunction, ParametersMustBeTextsAndAreReturnedFresh) {
  for (int bad = 0; bad < 5; ++bad) {
    // One type is unknown and still gives the parameter message, which shows that the parameters
    // are checked before the type is looked up.
    for (int32_t type : {60000, 744315, 1, 424242}) {
      VARIANT v[5];
      for (int i = 0; i < 5; ++i) v[i] = S("12");
      // The BSTR must be freed before the type changes, as VariantClear on a VT_I4 would no longer
      // release it.
      VariantClear(&v[bad]);
      v[bad].vt = VT_I4;
      v[bad].lVal = 5;
      // Starts as true so that the expected false must have been written by the call.
      VARIANT_BOOL ok = VARIANT_TRUE;
      ASSERT_EQ(r_->InternalFunction(type, &v[0], &v[1], &v[2], &v[3], &v[4], &ok), S_OK);
      EXPECT_EQ(ok, VARIANT_FALSE);
      EXPECT_EQ(number(), 5602);
      const char* texts[] = {"Param1 does not hold a text.", "Param2 does not hold a text.",
                             "Param3 does not hold a text.", "Param4 does not hold a text.",
                             "Param5 does not hold a text."};
      EXPECT_EQ(extra(), texts[bad]) << type;
      for (int i = 0; i < 5; ++i) {
        if (i != bad) {
          EXPECT_EQ(com::narrow(v[i].bstrVal), "12");
        }
        VariantClear(&v[i]);
      }
    }
  }
  // Success stores new BSTRs, failure leaves the old ones in place.
  VARIANT v[5];
  for (int i = 0; i < 5; ++i) v[i] = S("x" + std::to_string(i));
  // Keeps the pointers, not the texts, since equal text in a new BSTR would not prove that the
  // variant was left alone. They are compared before the successful call, which may free them.
  BSTR before[5];
  for (int i = 0; i < 5; ++i) before[i] = v[i].bstrVal;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(r_->InternalFunction(424242, &v[0], &v[1], &v[2], &v[3], &v[4], &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(number(), 5602);
  EXPECT_EQ(extra(), "The internal function type 424242 is not known.");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i].bstrVal, before[i]);
  ASSERT_EQ(r_->InternalFunction(744315, &v[0], &v[1], &v[2], &v[3], &v[4], &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Type 744315 returns the number of named values in the first parameter, here 0, and gives the
  // other four back with their text unchanged.
  EXPECT_EQ(com::narrow(v[0].bstrVal), "0");
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(com::narrow(v[i].bstrVal), "x" + std::to_string(i));
  }
  for (VARIANT& x : v) VariantClear(&x);

  // A script client passes the parameters by reference and reads them back.
  VARIANT slots[5];
  std::vector<VARIANT> args;
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_I4;
  type.lVal = 744315;
  args.push_back(type);
  for (VARIANT& s : slots) {
    s = S("7");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_VARIANT | VT_BYREF;
    // The reference points into slots, which must stay alive during the call; the result is read
    // from there because args is moved away.
    ref.pvarVal = &s;
    args.push_back(ref);
  }
  // The member name in lower case still resolves, as late-bound clients expect.
  EXPECT_TRUE(call("internalfunction", std::move(args)));
  EXPECT_EQ(slots[0].vt, VT_BSTR);
  EXPECT_EQ(com::narrow(slots[0].bstrVal), "0");
  for (VARIANT& s : slots) VariantClear(&s);
}

TEST_F(RastoraInternalFunction, ResolutionSaveQualityAndAnnotations) {
  EXPECT_FALSE(internal(51000, {"300", "600"}));
  EXPECT_EQ(number(), 5612);
  EXPECT_EQ(extra(), "");
  open_blank();
  ASSERT_TRUE(internal(51000, {"300", "600"})) << extra();
  int32_t dpi = 0;
  r_->get_DPIX(&dpi);
  EXPECT_EQ(dpi, 300);
  r_->get_DPIY(&dpi);
  EXPECT_EQ(dpi, 600);
  int32_t held = 0;
  r_->get_DIBHandle(&held);
  {
    auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(globalmem::handle_from_value(uint32_t(held))));
    // The DIB header counts pixels per metre: 300 / 0.0254 = 11811.02, stored as 11811.
    EXPECT_EQ(h->biXPelsPerMeter, 11811);
    GlobalUnlock(globalmem::handle_from_value(uint32_t(held)));
  }

  // Save quality reaches the JPEG-in-TIFF encoder: no number is 0, which the
  // encoder takes as its default 75.
  VARIANT_BOOL ok = VARIANT_FALSE;
  r_->CloseImage(&ok);
  make("C:\\work\\g.tif", "-size 64x64 gradient:white-black -depth 8 -type Grayscale -compress none");
  VARIANT name = S("C:\\work\\g.tif");
  ASSERT_EQ(r_->OpenImageFromFile(name.bstrVal, 1, &ok), S_OK);
  VariantClear(&name);
  ASSERT_EQ(ok, VARIANT_TRUE) << extra();
  int saves = 0;
  // Sets the quality, saves the open image under a new name and returns the file's size. A fresh
  // name each time keeps an earlier save from supplying the size.
  auto saved_size = [&](const std::string& quality) {
    EXPECT_TRUE(internal(60000, {quality}));
    const std::string out = "C:\\work\\q" + std::to_string(++saves) + ".tif";
    VARIANT n = S(out);
    VARIANT_BOOL saved = VARIANT_FALSE;
    EXPECT_EQ(r_->SaveImage(n.bstrVal, 1, 10, &saved), S_OK);
    VariantClear(&n);
    EXPECT_EQ(saved, VARIANT_TRUE) << extra();
    return fs::file_size(host(out));
  };
  // Leading blanks and trailing letters don't spoil a number, so "  95xyz" must give a larger file
  // than "10". Equal sizes for "not a number" and "75" show the default at work.
  const auto q10 = saved_size("10"), q95 = saved_size("  95xyz"), q0 = saved_size("not a number"),
             q75 = saved_size("75");
  EXPECT_LT(q10, q95);
  EXPECT_EQ(q0, q75);

  // Annotations: a file of bytes becomes tag 32932 of the page.
  const std::string tif = "C:\\work\\a.tif";
  make(tif, "-size 8x8 xc:white -compress none");
  // The explicit length of 8 keeps the zero byte and the z after it, which a plain C string would
  // lose. The temporary stream closes at the end of the statement, so the file is complete before
  // it is used.
  std::ofstream(host("C:\\work\\notes.bin"), std::ios::binary) << std::string("\x01\x02note\x00z", 8);
  ASSERT_TRUE(internal(61345, {tif, "1", "C:\\work\\notes.bin"})) << extra();
  auto tag = first_page_tag(file_bytes(host(tif)), 32932);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->type, 1);
  EXPECT_EQ(tag->value, std::vector<uint8_t>({1, 2, 'n', 'o', 't', 'e', 0, 'z'}));

  struct Row {
    std::vector<std::string> p;
    int32_t number;
    std::string extra;
  };
  {
    std::ofstream big(host("C:\\work\\big.bin"), std::ios::binary);
    // Seeking to 16777216 and writing one byte makes the file 16777217 bytes long, one more than
    // 16 MiB, without filling it by hand.
    big.seekp((int64_t{16} << 20));
    big.put('x');
  }
  // Bad arguments and missing files give 5602, while results of the image library arrive as 5600
  // with the library's number in the text.
  const std::vector<Row> rows = {
      {{tif, "0", "C:\\work\\notes.bin"}, 5602, "The page number is less than 1."},
      {{"C:\\work\\none.tif", "1", "C:\\work\\notes.bin"}, 5602, kFileMissingText},
      {{tif, "1", "C:\\work\\none.bin"}, 5602, kFileMissingText},
      {{"C:\\work\\" + std::string(300, 'n') + ".tif", "1", "C:\\work\\notes.bin"}, 5602, kFileMissingText},
      {{tif, "2", "C:\\work\\notes.bin"}, 5600, "Image library result 22009: The page is not in the file."},
      {{tif, "1", "C:\\work\\big.bin"}, 5600, "Image library result 22002: Out of memory."},
  };
  for (const Row& row : rows) {
    std::vector<std::string> p = row.p;
    EXPECT_FALSE(internal(61345, p)) << row.p[0] << " " << row.p[1] << " " << row.p[2];
    EXPECT_EQ(number(), row.number);
    EXPECT_EQ(extra(), row.extra);
  }
  r_->CloseImage(&ok);
}

TEST_F(RastoraInternalFunction, NamedValuesInLittleEndianPage) {
  const std::string tif = "C:\\work\\ii.tif";
  make(tif, "-size 8x8 xc:white -compress none");
  // The expected record is little-endian, so the comparison below makes sense only for an "II"
  // file.
  ASSERT_EQ(file_bytes(host(tif))[0], 'I');
  ASSERT_TRUE(internal(744310, {"Author", "Ann"}));
  ASSERT_TRUE(internal(744311, {"Pages", "7"}));
  ASSERT_TRUE(internal(744320, {tif, "1"})) << extra();
  auto tag = first_page_tag(file_bytes(host(tif)), 269);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->type, 1);
  EXPECT_EQ(tag->value, kRecordII);
  EXPECT_EQ(run("identify '" + host(tif) + "'"), 0) << "the page stays readable";

  // Read back into an emptied list.
  ASSERT_TRUE(internal(744314, {}));
  std::vector<std::string> p = {tif, "1"};
  ASSERT_TRUE(internal(744321, p)) << extra();
  // Stored as "Pages" and asked for as "pages": names are matched without regard to case.
  p = {"pages"};
  ASSERT_TRUE(internal(744316, p));
  EXPECT_EQ(p[1], "7");
  // Indexes count from 1. The call returns name, kind and value in the second to fourth texts, the
  // kind being the same 1 or 2 that the record holds.
  p = {"2"};
  ASSERT_TRUE(internal(744318, p));
  EXPECT_EQ(p[1], "Pages");
  EXPECT_EQ(p[2], "2");
  EXPECT_EQ(p[3], "7");
  p = {"1"};
  ASSERT_TRUE(internal(744318, p));
  EXPECT_EQ(p[1] + "|" + p[2] + "|" + p[3], "Author|1|Ann");

  // An empty list removes the tag.
  ASSERT_TRUE(internal(744314, {}));
  ASSERT_TRUE(internal(744320, {tif, "1"})) << extra();
  EXPECT_FALSE(first_page_tag(file_bytes(host(tif)), 269));
  EXPECT_EQ(run("identify '" + host(tif) + "'"), 0);
}

TEST_F(RastoraInternalFunction, NamedValuesInBigEndianPage) {
  // The same list as an "MM" file holds it: count little-endian, integer big-endian.
  const char r[] = "KZ\2\0\0\0Author\0\1Ann\0Pages\0\2\0\0\0\7";
  const std::vector<uint8_t> record(r, r + sizeof r - 1);
  const std::string tif = "C:\\work\\mm.tif";
  {
    const std::vector<uint8_t> f = big_endian_tiff(record);
    std::ofstream(host(tif), std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  ASSERT_EQ(run("identify '" + host(tif) + "'"), 0) << "the hand-made file is a TIFF";
  std::vector<std::string> p = {tif, "1"};
  ASSERT_TRUE(internal(744321, p)) << extra();
  p = {"Pages"};
  ASSERT_TRUE(internal(744316, p));
  EXPECT_EQ(p[1], "7");
  p = {"Author"};
  ASSERT_TRUE(internal(744317, p));
  EXPECT_EQ(p[1], "Ann");

  // The codec library edits little-endian files only: writing reports its result.
  EXPECT_FALSE(internal(744320, {tif, "1"}));
  EXPECT_EQ(number(), 5600);
  EXPECT_EQ(extra(), "Image library result 22014: The file is not a little-endian TIFF file.");
  // The refused write must leave the record in the file as it was.
  EXPECT_EQ(first_page_tag(file_bytes(host(tif)), 269)->value, record);
}

TEST_F(RastoraInternalFunction, NamedValueEdgeCases) {
  const std::string tif = "C:\\work\\ii.tif", other = "C:\\work\\other.tif", plain = "C:\\work\\plain.tif";
  make(tif, "-size 8x8 xc:white -compress none");
  make(other, "-size 8x8 xc:white -compress none");
  make(plain, "-size 8x8 xc:white -compress none -set comment x");
  // Puts ordinary text in tag 269, so the reader meets a document name that is not a named-value
  // record.
  ASSERT_EQ(run("tiffset -s 269 'Report 7' '" + host(plain) + "'"), 0);
  // A record whose count is 0 although an entry follows it.
  const char zero_count[] = "KZ\0\0\0\0a\0\1x\0";
  const std::string zero = "C:\\work\\zero.tif";
  {
    const std::vector<uint8_t> f = big_endian_tiff(std::vector<uint8_t>(zero_count, zero_count + sizeof zero_count - 1));
    std::ofstream(host(zero), std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  // Returns a marker on failure, so a missing name shows up in a comparison instead of passing as
  // an empty text.
  auto text_of = [&](const std::string& name) {
    std::vector<std::string> p = {name};
    return internal(744317, p) ? p[1] : std::string("(fails)");
  };
  auto count = [&] {
    std::vector<std::string> p;
    EXPECT_TRUE(internal(744315, p));
    return p[0];
  };

  struct Step {
    const char* what;
    int32_t code;
    std::vector<std::string> p;
    bool ok;
  };
  // The steps share one list and depend on their order. After the second it holds the single entry
  // author = Bob, which is why index 2 is out of range, and the later steps must leave that entry
  // alone.
  const std::vector<Step> steps = {
      {"text", 744310, {"Author", "Ann"}, true},
      {"same name in lower case replaces", 744310, {"author", "Bob"}, true},
      {"integer on a text name", 744316, {"Author"}, false},
      {"missing name", 744317, {"Nobody"}, false},
      {"delete a missing name", 744312, {"Nobody"}, false},
      {"delete index 0", 744313, {"0"}, false},
      {"index 2 of 1", 744318, {"2"}, false},
      {"no tag: success, list kept", 744321, {tif, "1"}, true},
      {"plain document name: list kept", 744321, {plain, "1"}, true},
      {"count 0 fails", 744321, {zero, "1"}, false},
      {"no TIFF file", 744320, {"C:\\work\\none.tif", "1"}, false},
      {"page 2 of 1", 744320, {tif, "2"}, false},
  };
  for (const Step& s : steps) {
    std::vector<std::string> p = s.p;
    EXPECT_EQ(internal(s.code, p), s.ok) << s.what;
    // Missing names, bad indexes and the zero count report the same text as a missing file. Type
    // 744320 is checked for its result alone, as a missing file and a missing page need not report
    // alike.
    if (!s.ok && s.code != 744320) {
      EXPECT_EQ(number(), 5602) << s.what;
      EXPECT_EQ(extra(), kFileMissingText) << s.what;
    }
  }
  EXPECT_EQ(text_of("AUTHOR"), "Bob");
  EXPECT_EQ(count(), "1");
  // 100 names fit, a 101st does not, and the existing ones still change.
  for (int i = 2; i <= 100; ++i) ASSERT_TRUE(internal(744311, {"n" + std::to_string(i), std::to_string(i)}));
  EXPECT_FALSE(internal(744311, {"n101", "1"}));
  EXPECT_EQ(number(), 5602);
  EXPECT_TRUE(internal(744311, {"N50", "-50"}));
  EXPECT_EQ(count(), "100");

  // After a page was read, a merge on another page does not read that page.
  ASSERT_TRUE(internal(744314, {}));
  ASSERT_TRUE(internal(744310, {"Author", "Ann"}));
  ASSERT_TRUE(internal(744311, {"Pages", "7"}));
  ASSERT_TRUE(internal(744320, {tif, "1"}));
  ASSERT_TRUE(internal(744314, {}));
  ASSERT_TRUE(internal(744310, {"Only", "this"}));
  ASSERT_TRUE(internal(744319, {tif, "1"}));  // loaded: the page's list is not merged in
  EXPECT_EQ(count(), "1");
  // Passing "0" clears `loaded`, so the next merge reads its page again. The page in `other` has
  // no list yet, so the count stays 1.
  ASSERT_TRUE(internal(744322, {"0"}));
  ASSERT_TRUE(internal(744320, {tif, "1"}));  // write alone still does not read
  ASSERT_TRUE(internal(744319, {other, "1"}));
  EXPECT_EQ(count(), "1");
  ASSERT_TRUE(internal(744322, {"0"}));
  ASSERT_TRUE(internal(744310, {"Pages", "kept"}));
  ASSERT_TRUE(internal(744320, {tif, "1"}));
  // Give page 1 of `other` the two-entry list and merge it without `loaded`.
  ASSERT_TRUE(internal(744314, {}));
  ASSERT_TRUE(internal(744311, {"Pages", "7"}));
  ASSERT_TRUE(internal(744310, {"Extra", "e"}));
  ASSERT_TRUE(internal(744320, {other, "1"}));
  ASSERT_TRUE(internal(744314, {}));
  // Without this reset the merge would skip the page, Extra would be missing and the count would
  // be 1.
  ASSERT_TRUE(internal(744322, {"0"}));
  ASSERT_TRUE(internal(744310, {"pages", "mine"}));
  ASSERT_TRUE(internal(744319, {other, "1"})) << extra();
  // The held pages and the stored Pages are one name, so the union has two entries: Pages from
  // memory and Extra from the file.
  EXPECT_EQ(count(), "2");
  EXPECT_EQ(text_of("Pages"), "mine");  // the held value wins
  EXPECT_EQ(text_of("Extra"), "e");

  // Deinitialization empties the list and clears `loaded`.
  ASSERT_TRUE(call("DeinitializeComponent", {}));
  // Counting and reading named values work without initialization, unlike the hand-over types.
  EXPECT_EQ(count(), "0");
  ASSERT_TRUE(internal(744321, {other, "1"}));
  EXPECT_EQ(count(), "2");
}

TEST_F(RastoraInternalFunction, HandOverComponent) {
  // Type 2 hands over the open image, so without one the calls below would fail with 5612 before
  // reaching the component.
  open_blank();
  // Not registered: the creation error and then 5609 with message 5613.
  EXPECT_FALSE(internal(2, {}));
  ASSERT_GE(errors(), 2);
  EXPECT_EQ(number(), 5609);
  EXPECT_EQ(extra(), "The hand-over component could not be created.");

  register_double();
  // Its initialize fails with its own errors: those come through, no component stays.
  g_double.initialize_ok = false;
  // Two errors with different numbers and places show that the whole list is carried over in
  // order, with source file and line.
  g_double.errors = {{7001, "outside says no", "outside.cpp", 12}, {7002, "second", "b.cpp", 3}};
  EXPECT_FALSE(internal(2, {}));
  ASSERT_EQ(errors(), 2);
  int32_t n = 0;
  r_->GetErrorListErrorNumber(0, &n);
  EXPECT_EQ(n, 7001);
  EXPECT_EQ(extra(0), "outside says no");
  BSTR file = nullptr;
  r_->GetErrorListSourceFileName(0, &file);
  EXPECT_EQ(com::narrow(file), "outside.cpp");
  SysFreeString(file);
  r_->GetErrorListSourceFileLineNumber(0, &n);
  EXPECT_EQ(n, 12);
  // The failed component must be gone, so that the next call creates a new one and takes the
  // changed script.
  EXPECT_EQ(g_double.live, 0);

  // A failing HRESULT gives 5608 with the status text.
  g_double.initialize_ok = true;
  // The flag stays true, so the double adds none of its scripted errors and the list holds just
  // the 5608 made from the HRESULT.
  g_double.initialize_hr = E_ACCESSDENIED;
  EXPECT_FALSE(internal(2, {}));
  EXPECT_EQ(errors(), 1);
  EXPECT_EQ(number(), 5608);
  EXPECT_NE(extra(), "");
  EXPECT_EQ(g_double.live, 0);

  // Created again on the next call, kept from then on.
  g_double.initialize_hr = S_OK;
  g_double.calls.clear();
  EXPECT_TRUE(internal(2, {})) << extra();
  EXPECT_TRUE(internal(3, {"C:\\x.tif", " 4", "text"})) << extra();
  // A single "initialize" for two hand-overs proves that the component was kept, and " 4" arrives
  // as the number 4.
  EXPECT_EQ(g_double.calls, (std::vector<std::string>{"initialize", "image 1", "page C:\\x.tif 4 text"}));
  EXPECT_EQ(g_double.live, 1);
  int32_t still = 0;
  r_->get_DIBHandle(&still);
  EXPECT_NE(still, -1) << "the image stays open";

  // The take calls' failures: own errors, or none at all (then success).
  g_double.take_ok = false;
  g_double.errors = {{7003, "cannot take", "o.cpp", 1}};
  EXPECT_FALSE(internal(3, {"f", "1", ""}));
  EXPECT_EQ(number(), 7003);
  // The flag still says false, but without errors the double leaves its list null, and the call
  // then counts as a success.
  g_double.errors.clear();
  EXPECT_TRUE(internal(3, {"f", "1", ""}));

  // Code 3 needs no image; code 2 does.
  VARIANT_BOOL ok = VARIANT_FALSE;
  r_->CloseImage(&ok);
  g_double.take_ok = true;
  EXPECT_TRUE(internal(3, {"f", "1", ""}));
  EXPECT_FALSE(internal(2, {}));
  EXPECT_EQ(number(), 5612);

  // Deinitialization deinitializes and releases it; then codes 2 and 3 need initialization.
  g_double.calls.clear();
  ASSERT_TRUE(call("DeinitializeComponent", {}));
  EXPECT_EQ(g_double.calls, std::vector<std::string>{"deinitialize"});
  EXPECT_EQ(g_double.live, 0);
  EXPECT_FALSE(internal(3, {"f", "1", ""}));
  EXPECT_EQ(number(), 5601);
  // Removes the class key with its subkey; a registration left behind would break the unregistered
  // case at the start of this test if it ran again in the same process.
  com::delete_key_tree(HKEY_CLASSES_ROOT, "CLSID\\" + com::guid_to_string(kHandoverClsid));
}

}  // namespace
