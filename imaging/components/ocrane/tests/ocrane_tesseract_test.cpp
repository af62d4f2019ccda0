// Ocrane end to end over the Tesseract engine, as a script client uses it:
// pages ImageMagick renders, recognized whole, by zone and turned over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "grey_page.h"
#include "ocrane_client.h"

using namespace ocrane_test;

namespace {

using ocr_testing::grey_page;

// Renders `text` (DejaVu Sans, 300 dpi) into a Group 4 TIFF file, turned
// clockwise by `rotate`, and returns the upright page's pixels.
grey_page render(const std::string& text, const std::string& tiff, int rotate = 0) {
  const std::string pgm = tiff + ".pgm";
  const std::string base = text_pages_command(text) + " ";
  grey_page page;
  if (std::system((base + "-depth 8 '" + pgm + "'").c_str()) != 0) return page;
  if (std::system((base + "-rotate " + std::to_string(rotate) + " -monochrome -compress Group4 '" + tiff + "'").c_str()) != 0)
    return page;
  page = ocr_testing::read_pgm(pgm);
  return page;
}

class OcraneTesseract : public OcraneFixture {
 protected:
  void SetUp() override {
    OcraneFixture::SetUp();
    // The engine folder is the host folder of the component libraries.
    set_engine_value("Path", std::filesystem::path(OCRANE_LIBRARY).parent_path().string());
    set_engine_value("English", "1");
    ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  }
};

const char* kLines = "The quick brown fox\\njumps over the lazy dog";

TEST_F(OcraneTesseract, ReadsAPageItsZonesAndItsWordPositions) {
  const grey_page page = render(kLines, host("page.tif"));
  ASSERT_GT(page.width, 0);
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("page.tif")), L(1)})) << c().last_extra_info();
  ASSERT_TRUE(c().ok("PerformImageOCR")) << c().last_extra_info();
  EXPECT_EQ(c().text(), "The quick brown fox jumps over the lazy dog ");

  // Every character's rectangle holds ink of the page, in pixels and in inches alike.
  c().put("MeasurementSystem", L(3));
  ASSERT_TRUE(c().ok("PerformImageOCR"));
  const std::vector<float> pixels = c().positions();
  c().put("MeasurementSystem", L(1));
  ASSERT_TRUE(c().ok("PerformImageOCR"));
  const std::vector<float> inches = c().positions();
  ASSERT_EQ(pixels.size(), inches.size());
  int characters = 0;
  for (size_t r = 0; r + 5 <= pixels.size(); r += 5) {
    if (pixels[r + 3] == 0) continue;  // layout text
    ++characters;
    const int x0 = int(pixels[r + 1]), y0 = int(pixels[r + 2]);
    const int x1 = x0 + int(pixels[r + 3]) - 1, y1 = y0 + int(pixels[r + 4]) - 1;
    ASSERT_LT(x1, page.width);
    ASSERT_LT(y1, page.height);
    int ink = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) ink += page.dark(x, y);
    EXPECT_GT(ink, 0) << "record " << r / 5;
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(inches[r + i], pixels[r + i] / 300.0f, 1e-4);
  }
  EXPECT_EQ(characters, 35);

  // A zone over the second line reads it alone.
  c().put("MeasurementSystem", L(3));
  ASSERT_TRUE(c().ok("PerformZoneOCR", {F(0), F(float(page.height / 2)), F(float(page.width)),
                                        F(float(page.height - page.height / 2))}))
      << c().last_extra_info();
  EXPECT_EQ(c().text(), "jumps over the lazy dog ");
}

TEST_F(OcraneTesseract, APageUpsideDownReadsTheSameWithDetection) {
  const std::string text =
      "Recognition of printed pages\\nworks on text in several lines\\nwith ordinary words and letters";
  ASSERT_GT(render(text, host("turned.tif"), 180).width, 0);
  c().put("AutoDetectImageOrientation", B(true));
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("turned.tif")), L(1)})) << c().last_extra_info();
  EXPECT_EQ(c().get_long("ImageOrientation"), 3);
  ASSERT_TRUE(c().ok("PerformImageOCR"));
  EXPECT_EQ(c().text(), "Recognition of printed pages works on text in several lines with ordinary words and letters ");
}

TEST_F(OcraneTesseract, LanguagesWithoutDataOrMark) {
  ASSERT_GT(render("Sprache", host("p.tif")).width, 0);
  ASSERT_TRUE(c().ok("OpenImageFromFile", {S(win("p.tif")), L(1)}));
  // German is marked installed but Tesseract has no data for it here.
  set_engine_value("German", "1");
  c().put("RecognitionLanguage", L(3));
  const bool german_data = std::filesystem::exists("/usr/share/tesseract-ocr/5/tessdata/deu.traineddata");
  if (!german_data) {
    EXPECT_FALSE(c().ok("PerformImageOCR"));
    EXPECT_EQ(c().last_error(), 6215);
    EXPECT_NE(c().last_extra_info().find("not installed"), std::string::npos) << c().last_extra_info();
  }
  // Italian is not marked at all.
  c().put("RecognitionLanguage", L(4));
  EXPECT_FALSE(c().ok("PerformImageOCR"));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_EQ(c().last_extra_info(), "The recognition language Italian (RecognitionLanguage 4) is not installed: the registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\Quintrel\\ZIVE\\9.0\\Italian must read 1.");
}

}  // namespace
