// Pagrin's frame, its life with its sub-components, documents and pages,
// InternalFunction, the script-result slots and the recovery from fatal
// library errors, driven by name as a script drives it.
#include <dlfcn.h>

#include <algorithm>

#include "pagrin_test_support.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/registry.h"

using namespace pagrin_test;

namespace {

// Drives a Pagrin object by member name and checks registry values, error numbers and texts, the
// PDF files written and the calls that reach the PDF library. The fixture supplies the object and
// the client c(); win gives the path handed to the component and host the path the test reads
// back. A test that looks at library calls starts a recording, runs the member and searches the
// log; the recovery test also plants an error in a named call. Documents run start, page, end
// page, end file, because one without a page cannot be ended.
const std::string kClsid = "{1D7DF2F5-5DD9-41A9-8695-88EFF11EAD3B}";

class PagrinDocuments : public PagrinFixture {};

class PagrinUninitialized : public PagrinFixture {
 protected:
  void SetUp() override {
    // Cleared before the base SetUp runs, so the object arrives uninitialized and these tests call
    // InitializeComponent themselves where they need it.
    initialize_ = false;
    PagrinFixture::SetUp();
  }
};

using component_test::class_value;

TEST_F(PagrinUninitialized, RegistrationInterfaceAndExports) {
  const std::string k = "CLSID\\" + kClsid;
  const std::string library = PAGRIN_LIBRARY;
  // A null name stands for the key's default value; a given name, as with ThreadingModel, reads
  // that named value. The rows cover the versioned and unversioned program identifiers, the class
  // key, the type library and both interfaces.
  const struct {
    std::string key;
    const char* name;
    std::string expected;
  } rows[] = {
      {"Qx_PDF_generation.Pagrin.1", nullptr, "Pagrin Class"},
      {"Qx_PDF_generation.Pagrin.1\\CLSID", nullptr, kClsid},
      {"Qx_PDF_generation.Pagrin\\CurVer", nullptr, "Qx_PDF_generation.Pagrin.1"},
      {k, nullptr, "Pagrin Class"},
      {k + "\\InprocServer32", nullptr, library},
      {k + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {k + "\\ToolboxBitmap32", nullptr, library + ", 207"},
      {k + "\\MiscStatus", nullptr, "0"},
      {k + "\\MiscStatus\\1", nullptr, "132497"},
      {k + "\\TypeLib", nullptr, "{89CB2328-BEE9-4199-A7FA-DB2DAC0118FB}"},
      {k + "\\Version", nullptr, "1.1"},
      {"TypeLib\\{89CB2328-BEE9-4199-A7FA-DB2DAC0118FB}\\1.1", nullptr, "Quintrel PDF Generation Component"},
      {"Interface\\{796E100E-3C69-4DE1-9E0E-7832A5B750C6}", nullptr, "IPagrin"},
      {"Interface\\{8D95816D-5100-48A9-991D-140FFE927983}", nullptr, "_IPagrinEvents"},
  };
  for (const auto& r : rows) EXPECT_EQ(class_value(r.key, r.name), r.expected) << r.key;

  // Names resolve to the interface's DISPIDs.
  const struct {
    const char* name;
    DISPID id;
  } ids[] = {{"BuildDate", 0x7},         {"StartPDFFile", 0x8},         {"EndPDFFile", 0xb},
             {"AddImage", 0x12},         {"OpenImageFromFile", 0x15},   {"AddPositionedText", 0x18},
             {"InitializeComponent", 0x19}, {"InternalFunction", 0x1d}, {"ConvertPages", 0x1f},
             {"ConvertListFile", 0x21},  {"GetJSResult", 0x22},         {"ImageConversion", 0x23},
             {"GetLastErrorNumber", 0x38b}};
  for (const auto& row : ids) {
    std::u16string wide = com::widen(row.name);
    LPOLESTR names[1] = {wide.data()};
    // Starts at -1, which is no member's DISPID, so a lookup that returns without writing the
    // identifier fails the comparison below.
    DISPID id = -1;
    EXPECT_EQ(object_->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << row.name;
    EXPECT_EQ(id, row.id) << row.name;
  }
  VARIANT date;
  VariantInit(&date);
  // Only the type of the value is checked, since the text itself is not fixed by this test.
  EXPECT_EQ(c().call("BuildDate", {}, &date, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(date.vt, VT_BSTR);
  VariantClear(&date);

  HMODULE module = LoadLibraryA(library.c_str());
  EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
  // The table function has external linkage inside the library, but it must not appear among the
  // exports; a null result here proves that it stays hidden.
  EXPECT_EQ(GetProcAddress(module, "pagrin_dispatch_table"), nullptr);
  FreeLibrary(module);
}

// Registration names each library's own file even when another control
// library, exporting the same entry point names, was loaded first into the
// process's global scope.
TEST_F(PagrinUninitialized, RegistrationNamesItsOwnLibrary) {
  // RTLD_GLOBAL offers Pagrin's entry points to libraries loaded later. A library that looked up
  // its own path through such a shared name could find Pagrin's symbol and register Pagrin's file.
  // The handle stays open until the registered paths have been compared, since closing it earlier
  // would remove the condition under test.
  void* first = dlopen(PAGRIN_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(first, nullptr);
  for (const std::string& library : {std::string(RASTORA_LIBRARY), std::string(PROBIX_LIBRARY)})
    ASSERT_EQ(com::register_server(library), S_OK);
  EXPECT_EQ(class_value("CLSID\\{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}\\InprocServer32"), RASTORA_LIBRARY);
  EXPECT_EQ(class_value("CLSID\\{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}\\InprocServer32"), PROBIX_LIBRARY);
  dlclose(first);
}

// Before InitializeComponent every member that needs it fails with the
// call-sequence error and message 5413; the switches of InternalFunction work.
TEST_F(PagrinUninitialized, MembersBeforeInitialization) {
  VARIANT out;
  VariantInit(&out);
  // The argument lists leave out the trailing Val, whose value comes back as the result of ok. The
  // arguments are plausible ones, so that the missing initialization is what each call fails on.
  const struct {
    const char* member;
    std::vector<VARIANT> args;
  } rows[] = {
      {"StartPDFFile", {S("C:\\Work\\a.pdf"), S(""), S(""), S(""), S("")}},
      {"StartPage", {F(8.5f), F(11)}},
      {"EndPage", {}},
      {"EndPDFFile", {}},
      {"OpenImageFromFile", {S("C:\\Work\\a.tif"), L(1), Ref(&out)}},
      {"CloseImage", {L(1)}},
      {"AddText", {S("x"), F(1), F(1), L(1), S(""), F(0), B(false)}},
      {"AddBookmark", {S("x"), L(0), B(true), Ref(&out)}},
      {"ConvertPages", {S("C:\\Work\\a.tif"), L(1), L(0), S("C:\\Work\\a.pdf")}},
      {"DeinitializeComponent", {}},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(c().ok(row.member, row.args)) << row.member;
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_FUNCTION_CALL_SEQUENCE) << row.member;
    EXPECT_EQ(c().last_extra_info(), "The component is not initialized.") << row.member;
  }
  // GetJSResult has no Val parameter, so its failure shows in the HRESULT instead of in a false
  // result.
  EXPECT_EQ(c().js(1, out), E_FAIL);
  EXPECT_EQ(c().last_extra_info(), "The component is not initialized.");

  // Five strings are passed although this type uses none of them for text, because the parameters
  // are checked for strings whatever the type is.
  VARIANT p[5] = {S(""), S(""), S(""), S(""), S("")};
  EXPECT_TRUE(c().ok("InternalFunction", {L(463800), Ref(&p[0]), Ref(&p[1]), Ref(&p[2]), Ref(&p[3]), Ref(&p[4])}));
  // The number sits in the third position, so the message must name Param3. The message numbers
  // run from 5407 for Param1, which makes this one 5409.
  VARIANT number = L(3);
  EXPECT_FALSE(c().ok("InternalFunction", {L(463800), Ref(&p[0]), Ref(&p[1]), Ref(&number), Ref(&p[3]), Ref(&p[4])}));
  EXPECT_EQ(c().last_extra_info(), "Param3 does not hold a string.");
  for (VARIANT& v : p) VariantClear(&v);

  // A second initialization is refused without undoing the first, because the deinitialization
  // after it succeeds. The last call shows that a deinitialized object can be initialized again.
  EXPECT_TRUE(c().ok("InitializeComponent", {}));
  EXPECT_FALSE(c().ok("InitializeComponent", {}));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_FUNCTION_CALL_SEQUENCE);
  EXPECT_EQ(c().last_extra_info(), "The component is already initialized.");
  EXPECT_TRUE(c().ok("DeinitializeComponent", {}));
  EXPECT_TRUE(c().ok("InitializeComponent", {}));
}

// The member prologue: its checks in order, the page-size checks, the
// document and page states.
TEST_F(PagrinDocuments, DocumentAndPageStates) {
  const std::string pdf = win("doc.pdf");
  // EndPage has neither a document nor a page here and must report the missing document, which
  // fixes the order of the two checks: document first, page second.
  const struct {
    const char* member;
    std::vector<VARIANT> args;
    int32_t error;
  } no_document[] = {
      {"StartPage", {F(8.5f), F(11)}, PAGRIN_ERR_DOCUMENT_NOT_STARTED},
      {"EndPage", {}, PAGRIN_ERR_DOCUMENT_NOT_STARTED},
      {"EndPDFFile", {}, PAGRIN_ERR_DOCUMENT_NOT_STARTED},
      {"CloseImage", {L(1)}, PAGRIN_ERR_DOCUMENT_NOT_STARTED},
  };
  for (const auto& row : no_document) {
    EXPECT_FALSE(c().ok(row.member, row.args)) << row.member;
    EXPECT_EQ(c().last_error(), row.error) << row.member;
    EXPECT_EQ(c().last_source_file(), "high_level_functions") << row.member;
  }

  ASSERT_TRUE(c().start(pdf));
  // The refused second start must leave the first document open, as the pages added below still
  // belong to doc.pdf.
  EXPECT_FALSE(c().start(win("other.pdf")));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_DOCUMENT_ALREADY_STARTED);
  EXPECT_FALSE(c().ok("DeinitializeComponent", {}));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_DOCUMENT_ALREADY_STARTED);
  EXPECT_FALSE(c().end_page());
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_PAGE_NOT_STARTED);

  // Zero and a negative number are tried for each side while the other side is valid, so the
  // message shows which of the two was refused. None of these calls may open a page, or the valid
  // call after the loop would fail.
  const struct {
    float width, height;
    const char* message;
  } sizes[] = {
      {0, 11, "The page width is not greater than 0."},
      {-1, 11, "The page width is not greater than 0."},
      {8.5f, -1, "The page height is not greater than 0."},
      {8.5f, 0, "The page height is not greater than 0."},
  };
  for (const auto& s : sizes) {
    EXPECT_FALSE(c().page(s.width, s.height));
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
    EXPECT_EQ(c().last_extra_info(), s.message);
  }
  ASSERT_TRUE(c().page(8.5f, 11));
  EXPECT_FALSE(c().page(8.5f, 11));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_PAGE_ALREADY_STARTED);
  // A document cannot be ended while a page is open. The error is the same one a second StartPage
  // gives, and the page stays open for the end_page call below.
  EXPECT_FALSE(c().end_file());
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_PAGE_ALREADY_STARTED);
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().page(4, 2));
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());

  EXPECT_TRUE(qpdf_check(host("doc.pdf")));
  const auto sizes_read = page_sizes(host("doc.pdf"));
  ASSERT_EQ(sizes_read.size(), 2u);
  // Page sizes are passed in inches and written in points, 72 to the inch: 8.5 x 72 = 612 and 11 x
  // 72 = 792 for the first page, 4 x 72 = 288 and 2 x 72 = 144 for the second.
  EXPECT_DOUBLE_EQ(sizes_read[0].first, 612);
  EXPECT_DOUBLE_EQ(sizes_read[0].second, 792);
  EXPECT_DOUBLE_EQ(sizes_read[1].first, 288);
  EXPECT_DOUBLE_EQ(sizes_read[1].second, 144);

  // A document without pages is no valid file: ending it is refused and the document stays
  // open; with a page it is written.
  ASSERT_TRUE(c().start(win("empty.pdf")));
  EXPECT_FALSE(c().end_file());
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_FUNCTION_CALL_SEQUENCE);
  EXPECT_EQ(c().last_extra_info(), "The document has no pages; a document needs at least one page.");
  ASSERT_TRUE(c().page(1, 1));
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_TRUE(qpdf_check(host("empty.pdf")));
  EXPECT_EQ(page_count(host("empty.pdf")), 1) << output_of("pdfinfo '" + host("empty.pdf") + "'");
}

// What StartPDFFile hands the library: the option list with the temporary
// folder as the system gives it, the information in order and only when not
// empty, the font-warning parameter.
TEST_F(PagrinDocuments, StartPDFFileCalls) {
  char folder[260] = "";
  GetTempPathA(sizeof folder, folder);
  const std::string temporary = folder;
  ASSERT_FALSE(temporary.empty());
  // The expected option list below adds one more backslash to the folder, so the trailing one from
  // the system has to be confirmed first.
  ASSERT_EQ(temporary.back(), '\\');

  const std::string pdf = win("info.pdf");
  // The recording writes texts with their backslashes doubled.
  auto escaped = [](const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    return out;
  };
  auto begin_call = [&](const char* linearize, const char* in_memory) {
    return "PDF_begin_document(\"" + escaped(pdf) + "\", 0, \"linearize=" + linearize + " inmemory=" + in_memory +
           " tempdirname={" + escaped(temporary + "\\") + "}\") = 1";
  };
  const struct {
    std::vector<std::string> information;  // title, creator, author, subject
    std::vector<std::string> expected_calls;
  } rows[] = {
      {{"", "", "", ""}, {}},
      {{"T", "", "", ""}, {"PDF_set_info(\"Title\", \"T\")"}},
      {{"T", "C", "A", "S"},
       {"PDF_set_info(\"Title\", \"T\")", "PDF_set_info(\"Creator\", \"C\")", "PDF_set_info(\"Author\", \"A\")",
        "PDF_set_info(\"Subject\", \"S\")"}},
      {{"", "", "", "S"}, {"PDF_set_info(\"Subject\", \"S\")"}},
  };
  for (const auto& row : rows) {
    PDF_record_start();
    ASSERT_TRUE(c().ok("StartPDFFile", {S(pdf), S(row.information[0]), S(row.information[1]),
                                        S(row.information[2]), S(row.information[3])}));
    ASSERT_TRUE(c().page(1, 1));  // a document needs a page
    ASSERT_TRUE(c().end_page());
    ASSERT_TRUE(c().end_file());
    const std::string log = PDF_record_log();
    PDF_record_stop();
    EXPECT_NE(log.find(begin_call("false", "false")), std::string::npos) << log;
    // The search position moves forward with each match, so an information call that came before
    // its predecessor is not found. With no information expected it stays at PDF_begin_document,
    // and the font-warning parameter is then only required to follow that.
    size_t at = log.find("PDF_begin_document");
    for (const std::string& call : row.expected_calls) {
      const size_t next = log.find(call, at);
      EXPECT_NE(next, std::string::npos) << call << "\n" << log;
      at = next;
    }
    // Counting the calls catches what the ordered search cannot see: an empty text passed on would
    // add a call. With only the subject given, the count has to be 1.
    size_t info_calls = 0;
    for (size_t p = 0; (p = log.find("PDF_set_info(", p)) != std::string::npos; ++p) ++info_calls;
    EXPECT_EQ(info_calls, row.expected_calls.size()) << log;
    const size_t font_warning = log.find("PDF_set_parameter(\"fontwarning\", \"false\")");
    EXPECT_NE(font_warning, std::string::npos) << log;
    EXPECT_GT(font_warning, at) << log;
  }

  // The switches reach the option list of the next document.
  VARIANT p[5] = {S(""), S(""), S(""), S(""), S("")};
  auto internal = [&](int32_t type) {
    return c().ok("InternalFunction", {L(type), Ref(&p[0]), Ref(&p[1]), Ref(&p[2]), Ref(&p[3]), Ref(&p[4])});
  };
  // These two codes together switch both options to true, and 463801 with 463811 switches both
  // back to false. They are set before the document starts because the option list is handed over
  // by PDF_begin_document.
  ASSERT_TRUE(internal(463800));
  ASSERT_TRUE(internal(463810));
  PDF_record_start();
  ASSERT_TRUE(c().start(pdf));
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_NE(std::string(PDF_record_log()).find(begin_call("true", "true")), std::string::npos) << PDF_record_log();
  ASSERT_TRUE(internal(463801));
  ASSERT_TRUE(internal(463811));
  PDF_record_start();
  ASSERT_TRUE(c().start(pdf));
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_NE(std::string(PDF_record_log()).find(begin_call("false", "false")), std::string::npos);
  for (VARIANT& v : p) VariantClear(&v);
}

TEST_F(PagrinDocuments, OutputFileNames) {
  // 259 characters are held; 260 are refused before the library is asked.
  const std::string base = win("");
  // Subtracting the folder and the four characters of .pdf leaves the length to fill. With a
  // folder prefix of 20 characters, 235 letters are added and 20 + 235 + 4 = 259.
  const std::string longest = base + std::string(259 - base.size() - 4, 'n') + ".pdf";
  ASSERT_EQ(longest.size(), 259u);
  ASSERT_TRUE(c().start(longest));
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_TRUE(fs::exists(machine_.Host(longest)));
  const std::string too_long = base + std::string(260 - base.size() - 4, 'n') + ".pdf";
  PDF_record_start();
  EXPECT_FALSE(c().start(too_long));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
  EXPECT_EQ(c().last_extra_info(), "The file name is longer than 259 characters.");
  // An empty recording proves that the length check runs before any library call.
  EXPECT_EQ(std::string(PDF_record_log()), "");
  PDF_record_stop();

  // A file that cannot be written: no document is started, and the next one can be.
  EXPECT_FALSE(c().start("C:\\No such folder\\x.pdf"));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_FILE_OPEN_WRITE);
  ASSERT_TRUE(c().start(win("next.pdf")));
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_TRUE(qpdf_check(host("next.pdf")));
}

TEST_F(PagrinDocuments, InternalFunction) {
  VARIANT p[5];
  // Assigning a VARIANT is a plain structure copy that does not release what it overwrites. Each
  // round therefore ends with clear before the next reset stores new strings.
  auto reset = [&](const std::string& key, const std::string& value) {
    p[0] = S(key);
    p[1] = S(value);
    for (int i = 2; i < 5; ++i) p[i] = S("");
  };
  auto call = [&](int32_t type) {
    return c().ok("InternalFunction", {L(type), Ref(&p[0]), Ref(&p[1]), Ref(&p[2]), Ref(&p[3]), Ref(&p[4])});
  };
  auto clear = [&] {
    for (VARIANT& v : p) VariantClear(&v);
  };

  // A parameter that is not a string, whatever the type, names its position.
  for (int bad = 0; bad < 5; ++bad) {
    reset("", "");
    // The string put there by reset is released before the number replaces it, for the same
    // reason.
    VariantClear(&p[bad]);
    p[bad] = L(1);
    EXPECT_FALSE(call(463800)) << bad;
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
    EXPECT_EQ(c().last_extra_info(), "Param" + std::to_string(bad + 1) + " does not hold a string.");
    clear();
  }
  reset("", "");
  // All five parameters are strings here, so the call gets past the parameter checks and fails on
  // the unknown type.
  EXPECT_FALSE(call(12345));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
  EXPECT_EQ(c().last_extra_info(), "The Type is not a known internal function code.");
  clear();

  // Document information: a document is needed, then the key and the value.
  reset("Keywords", "k");
  EXPECT_FALSE(call(6392286));
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_DOCUMENT_NOT_STARTED);
  clear();
  ASSERT_TRUE(c().start(win("info.pdf")));
  // The value lengths sit on both sides of the limit: 255 characters are accepted and 256 are
  // refused. The refused empty value for Keywords comes after an accepted one, and the pdfinfo
  // check at the end shows that the earlier text survived it.
  const struct {
    std::string key, value;
    bool ok;
    const char* message;
  } rows[] = {
      {"Keywords", "searchable", true, nullptr},
      {"", "v", false, "The document information key is empty."},
      {"Keywords", "", false, "The document information value is empty or 256 characters or longer."},
      {"Producer", std::string(255, 'v'), true, nullptr},
      {"Producer", std::string(256, 'v'), false,
       "The document information value is empty or 256 characters or longer."},
  };
  for (const auto& row : rows) {
    reset(row.key, row.value);
    EXPECT_EQ(call(6392286), row.ok) << row.key << " " << row.value.size();
    if (!row.ok) {
      EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
      EXPECT_EQ(c().last_extra_info(), row.message);
    } else {
      // The strings come back converted.
      EXPECT_EQ(p[0].vt, VT_BSTR);
      EXPECT_EQ(com::narrow(p[0].bstrVal), row.key);
    }
    clear();
  }
  ASSERT_TRUE(c().page(1, 1));
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  const std::string info = output_of("pdfinfo '" + host("info.pdf") + "'");
  EXPECT_NE(info.find("Keywords:        searchable"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        " + std::string(255, 'v')), std::string::npos) << info;
}

TEST_F(PagrinDocuments, ScriptResultSlots) {
  ASSERT_TRUE(write_tiff(host("a.tif"), {tiff_page{}}));
  VARIANT r;
  // The values directly below and above the range of nine slots.
  for (int32_t type : {0, 10}) {
    EXPECT_EQ(c().js(type, r), E_FAIL);
    EXPECT_EQ(c().last_extra_info(), "The result type is not 1 to 9.");
  }
  for (int32_t type = 1; type <= 9; ++type) {
    EXPECT_EQ(c().js(type, r), E_FAIL);
    EXPECT_EQ(c().last_extra_info(), "No result of this type is stored; each result can be fetched once.");
  }
  ASSERT_TRUE(c().start(win("slots.pdf")));
  VARIANT id;
  VariantInit(&id);
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("a.tif")), L(1), Ref(&id)}));
  ASSERT_EQ(id.vt, VT_I4);
  // Opening the image stored its identifier in slot 1 as well as in the output argument. Fetching
  // empties the slot, so the same request fails right afterwards.
  ASSERT_EQ(c().js(1, r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, id.lVal);
  EXPECT_EQ(c().js(1, r), E_FAIL);

  // A failed open leaves the identifier as passed and the slot empty.
  VARIANT kept = L(77);
  EXPECT_FALSE(c().ok("OpenImageFromFile", {S(win("missing.tif")), L(1), Ref(&kept)}));
  EXPECT_EQ(kept.lVal, 77);
  EXPECT_EQ(c().js(1, r), E_FAIL);

  ASSERT_TRUE(c().page(8.5f, 11));
  VARIANT m[5];
  for (VARIANT& v : m) VariantInit(&v);
  ASSERT_TRUE(c().ok("DetermineImageOutputMetrics", {L(id.lVal), F(1), F(1), F(2), F(2), L(5), Ref(&m[0]),
                                                     Ref(&m[1]), Ref(&m[2]), Ref(&m[3]), Ref(&m[4])}));
  // The five metrics lie in slots 3 to 7 in parameter order: left, top, width, height, scaling
  // factor. With i = 4 the scaling factor is read from slot 7. Exact float comparison is right
  // here, because both sides should hold the same stored value.
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(c().js(3 + i, r), S_OK);
    EXPECT_EQ(r.vt, VT_R4);
    EXPECT_EQ(r.fltVal, m[i].fltVal);
  }
  // The first placement on a page gets identifier 0. This call and AddBookmark below must succeed,
  // so that slots 2 and 8 have something to lose when the page ends.
  EXPECT_EQ(c().add_image(id.lVal, 0, 0, 1, 1), 0);
  VARIANT mark;
  VariantInit(&mark);
  ASSERT_TRUE(c().ok("AddBookmark", {S("Mark"), L(0), B(true), Ref(&mark)}));
  VARIANT width;
  VariantInit(&width);
  ASSERT_TRUE(c().ok("CalcTextWidth", {S("Width"), S("Courier"), F(10), Ref(&width)}));
  EXPECT_EQ(width.vt, VT_R4);
  // Five characters at 600 thousandths of a 10 point size are 6 points each, 30 points together,
  // and 30 / 72 gives about 0.4167 inches.
  EXPECT_NEAR(width.fltVal, 5 * 6.0f / 72, 1e-5);  // Courier: 600 units a character
  ASSERT_EQ(c().js(9, r), S_OK);
  EXPECT_EQ(r.fltVal, width.fltVal);
  // EndPage empties slots 2 and 8 even though both members succeeded.
  ASSERT_TRUE(c().end_page());
  EXPECT_EQ(c().js(2, r), E_FAIL);
  EXPECT_EQ(c().js(8, r), E_FAIL);
  ASSERT_TRUE(c().end_file());

  // ImageConversion takes any value; an invalid one fails the next open.
  c().put("ImageConversion", 7);
  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(c().call("ImageConversion", {}, &value, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(value.lVal, 7);
  ASSERT_TRUE(c().start(win("slots2.pdf")));
  // The property accepted 7 without complaint, and the value is checked when an image is opened.
  // The client returns -1 for a failed open, and the document stays usable for the page that
  // follows.
  EXPECT_EQ(c().open(win("a.tif")), -1);
  EXPECT_EQ(c().last_extra_info(), "ImageConversion is not 1 or 2.");
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
}

// A fatal library error in any member deletes the partial file, empties the
// page and image state, and leaves the component able to start again.
TEST_F(PagrinDocuments, FatalLibraryErrorRecovery) {
  ASSERT_TRUE(write_tiff(host("a.tif"), {tiff_page{}}));
  // Each row pairs a library call with a member that leads to it. The image identifier is passed
  // to every function so that they share one signature, though only the placing row uses it.
  const struct {
    const char* call;  // the library call that raises
    std::function<bool(Client&, int32_t image)> member;
  } rows[] = {
      {"PDF_begin_page_ext", [](Client& c, int32_t) { return c.page(1, 1); }},
      {"PDF_place_image", [](Client& c, int32_t image) { return c.add_image(image, 0, 0, 1, 1) >= 0; }},
      {"PDF_show", [](Client& c, int32_t) { return c.text("x", 0.5f, 0.5f); }},
      {"PDF_end_page_ext", [](Client& c, int32_t) { return c.end_page(); }},
      {"PDF_add_bookmark",
       [](Client& c, int32_t) {
         VARIANT id;
         VariantInit(&id);
         return c.ok("AddBookmark", {S("b"), L(0), B(false), Ref(&id)});
       }},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(c().start(win("fatal.pdf")));
    const int32_t image = c().open(win("a.tif"));
    ASSERT_GT(image, 0);
    // The StartPage row must begin without a page, since an open one would make the member fail
    // its state check before it reached the library. The other rows get a page first.
    if (std::string(row.call) != "PDF_begin_page_ext") {
      ASSERT_TRUE(c().page(1, 1));
    }
    ASSERT_FALSE(fs::exists(host("fatal.pdf")));  // nothing at the name until the document is written
    PDF_record_start();
    // The error is planted after the document, image and page are set up, so it strikes in the
    // member under test and not during preparation.
    PDF_record_inject(row.call, 1, PDF_RECORD_FATAL);
    EXPECT_FALSE(row.member(c(), image)) << row.call;
    PDF_record_stop();
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_PDFLIB_FATAL_ERROR) << row.call;
    EXPECT_EQ(c().last_extra_info(), "The PDF library reported a fatal error (type 3): " + std::string(row.call) +
                                         ": injected fatal error")
        << row.call;
    // A fatal error is reported from the low-level source file, while the ordinary state errors
    // checked earlier come from high_level_functions.
    EXPECT_EQ(c().last_source_file(), "low_level_functions");
    EXPECT_FALSE(fs::exists(host("fatal.pdf"))) << row.call;
    // No document, no page, no image is left.
    EXPECT_FALSE(c().end_page());
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_DOCUMENT_NOT_STARTED);
    // CloseImage needs a started document, so a new one is opened before the old identifier is
    // tried. Otherwise the call would fail on the document and say nothing about the image list.
    ASSERT_TRUE(c().start(win("again.pdf")));
    EXPECT_FALSE(c().close(image));
    EXPECT_EQ(c().last_extra_info(), "No open image has this identifier.");
    ASSERT_TRUE(c().page(1, 1));
    ASSERT_TRUE(c().end_page());
    ASSERT_TRUE(c().end_file());
    EXPECT_TRUE(qpdf_check(host("again.pdf")));
  }

  // A warning changes nothing.
  ASSERT_TRUE(c().start(win("warned.pdf")));
  PDF_record_start();
  PDF_record_inject("PDF_begin_page_ext", 1, PDF_RECORD_WARN);
  EXPECT_TRUE(c().page(1, 1));
  PDF_record_stop();
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_EQ(page_count(host("warned.pdf")), 1);
}

// EndPDFFile closes every image still open; releasing the object with a
// page open writes the document first.
TEST_F(PagrinDocuments, EndingClosesImagesAndReleaseWritesTheFile) {
  ASSERT_TRUE(write_tiff(host("a.tif"), {tiff_page{}, tiff_page{}}));
  ASSERT_TRUE(c().start(win("closing.pdf")));
  // Two pages of one TIFF are opened as separate images, each with its own identifier, and the
  // later one is larger.
  const int32_t first = c().open(win("a.tif"), 1);
  const int32_t second = c().open(win("a.tif"), 2);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  ASSERT_TRUE(c().page(1, 1));
  ASSERT_TRUE(c().end_page());
  // Recording starts just before the document ends, so the closing calls in the log come from
  // EndPDFFile itself.
  PDF_record_start();
  ASSERT_TRUE(c().end_file());
  const std::string log = PDF_record_log();
  PDF_record_stop();
  const size_t a = log.find("PDF_close_image(" + std::to_string(first) + ")");
  const size_t b = log.find("PDF_close_image(" + std::to_string(second) + ")");
  const size_t end = log.find("PDF_end_document");
  // The images must be closed in the order they were opened, and before the document ends. A
  // closing call that is absent gives npos, the largest size_t, and fails one of these comparisons
  // as well.
  EXPECT_LT(a, b) << log;
  EXPECT_LT(b, end) << log;

  ASSERT_TRUE(c().start(win("released.pdf")));
  ASSERT_TRUE(c().page(2, 1));
  ASSERT_TRUE(c().text("kept", 0.2f, 0.5f));
  // The client goes first and the object second. With the last reference gone the destructor ends
  // the open page and the document, which writes the file without EndPage or EndPDFFile being
  // called.
  client_.reset();
  object_.reset();
  EXPECT_TRUE(qpdf_check(host("released.pdf")));
  EXPECT_EQ(page_count(host("released.pdf")), 1);
}

// A deinitialization that stops at the file information component after the
// image component was released: the repeated call finishes the steps left,
// and the members that need the released component report the call sequence.
TEST_F(PagrinUninitialized, InterruptedDeinitializationIsFinishedByTheNextCall) {
  const std::string key = "CLSID\\{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}\\InprocServer32";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const std::string fake = REFUSING_PROBIX_LIBRARY;
  // The registered path of Probix is replaced before InitializeComponent runs, because the
  // sub-component is created from the registry at that point. The size includes the terminating
  // zero, which REG_SZ data has to carry.
  ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(fake.c_str()),
                           static_cast<DWORD>(fake.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(k);

  // An uncompressed bilevel image with ImageConversion at 1 takes the path through Rastora, the
  // component that is already released when the image is opened below.
  ASSERT_TRUE(write_tiff(host("raw.tif"), {tiff_page{48, 20, pixels::bilevel, COMPRESSION_NONE}}));
  ASSERT_TRUE(c().ok("InitializeComponent", {}));
  // The first attempt releases Rastora and then stops at Probix. The component still counts as
  // initialized, which is why StartPDFFile succeeds next.
  EXPECT_FALSE(c().ok("DeinitializeComponent", {}));
  EXPECT_EQ(c().last_error(), UTILON_ERR_ASSERTION_FAILURE);
  EXPECT_EQ(c().last_extra_info(), "result_holder");

  // Still initialized, without its image component: an image that needs
  // Rastora's conversion reports the call sequence instead of calling through
  // a null pointer.
  ASSERT_TRUE(c().start(win("half.pdf")));
  c().put("ImageConversion", 1);
  EXPECT_EQ(c().open(win("raw.tif")), -1);
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_FUNCTION_CALL_SEQUENCE);
  EXPECT_EQ(c().last_extra_info(), "The component is not initialized.");
  // The document itself does not depend on the released component, so it can still get a page and
  // be written.
  ASSERT_TRUE(c().page(1, 1));  // a document needs a page
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());

  // The second attempt carries on with the steps left and succeeds. The third finds the component
  // uninitialized, so the second one did complete the work.
  EXPECT_TRUE(c().ok("DeinitializeComponent", {}));
  EXPECT_FALSE(c().ok("DeinitializeComponent", {}));
  EXPECT_EQ(c().last_extra_info(), "The component is not initialized.");
  client_.reset();
  object_.reset();
  // Both sub-components were released.
  CoFreeUnusedLibraries();
}

}  // namespace
