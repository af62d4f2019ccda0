// Conversion to searchable PDF through the PDF generator component: the file
// is checked with qpdf, its words found with pdftotext over the rendered
// words; pages the engine rejects, property restoring, and an output file
// that a job which never began it leaves alone.
#ifdef OCRANE_HAVE_PDF_GENERATOR
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "ocrane_client.h"

using namespace ocrane_test;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

class OcranePdf : public OcraneFixture {
 protected:
  void SetUp() override {
    OcraneFixture::SetUp();
    ASSERT_EQ(com::register_server(PAGRIN_LIBRARY), S_OK);
    set_engine_value("Path", std::filesystem::path(OCRANE_LIBRARY).parent_path().string());
    set_engine_value("English", "1");
  }
  void TearDown() override {
    OcraneFixture::TearDown();
    com::unregister_server(PAGRIN_LIBRARY);
  }
  bool render(const std::string& text, const std::string& name, const std::string& extra = "") {
    const std::string command = "convert -density 300 -units PixelsPerInch -font DejaVu-Sans -pointsize 14 label:'" +
                                text + "' -bordercolor white -border 60 " + extra +
                                " -monochrome -compress Group4 '" + host(name) + "'";
    return std::system(command.c_str()) == 0;
  }
};

TEST_F(OcranePdf, WritesTheImageWithItsWordsOverIt) {
  ASSERT_TRUE(render("The quick brown fox", "page.tif"));
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  c().put("MeasurementSystem", L(3));
  c().put("CharacterPositionDataFormat", L(1));
  ASSERT_TRUE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(1), L(0), S(win("out.pdf"))}))
      << c().last_error() << " " << c().last_extra_info();
  EXPECT_EQ(c().get_long("MeasurementSystem"), 3) << "restored";
  EXPECT_EQ(c().get_long("CharacterPositionDataFormat"), 1) << "restored";
  const std::string pdf = host("out.pdf");
  EXPECT_NE(run("qpdf --check '" + pdf + "' 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
  // The words, each over where it was rendered (a page of 300 dpi: points = pixels * 72 / 300).
  const std::string bbox = run("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  for (const char* word : {"The", "quick", "brown", "fox"}) {
    const std::regex pattern(std::string("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">") +
                             word + "</word>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bbox, m, pattern)) << word << "\n" << bbox;
    // The rendered line lies inside the 60-pixel border (14.4 points).
    EXPECT_GT(std::stod(m[1]), 10.0) << word;
    EXPECT_GT(std::stod(m[2]), 10.0) << word;
  }
}

TEST_F(OcranePdf, FailuresKeepPropertiesAndOnlyDeleteABegunFile) {
  ASSERT_TRUE(render("Words", "page.tif"));
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  c().put("MeasurementSystem", L(2));
  c().put("UnreadableCharacter", S(""));
  // A job that fails before it begins the file leaves a file of that name.
  std::ofstream(host("keep.pdf")) << "mine";
  EXPECT_FALSE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(2), L(0), S(win("keep.pdf"))}));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_TRUE(std::filesystem::exists(host("keep.pdf")));
  // A job that fails after beginning it deletes it.
  c().put("RecognitionLanguage", L(2));  // not installed: every page fails
  EXPECT_FALSE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(1), L(0), S(win("gone.pdf"))}));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_FALSE(std::filesystem::exists(host("gone.pdf")));
  // With the continue-on-page-error switch the page comes without text.
  std::vector<VARIANT> p = {S(""), S(""), S(""), S(""), S("")};
  std::vector<VARIANT> args{L(45560)};
  for (VARIANT& v : p) args.push_back(Ref(&v));
  ASSERT_TRUE(c().ok("InternalFunction", args));
  ASSERT_TRUE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(1), L(0), S(win("image.pdf"))}))
      << c().last_extra_info();
  EXPECT_EQ(run("pdftotext '" + host("image.pdf") + "' - 2>/dev/null").find("Words"), std::string::npos);
  EXPECT_EQ(c().get_long("MeasurementSystem"), 2);
  EXPECT_EQ(c().get_text("UnreadableCharacter"), "");
  for (VARIANT& v : p) VariantClear(&v);
}

}  // namespace
#endif
