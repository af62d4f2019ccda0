// Conversion to searchable PDF through the PDF generator component: the file
// is checked with qpdf, its words found with pdftotext over the rendered
// words; pages the engine rejects, property restoring, the progress dialog
// and its Cancel, and an output file that a job which never began it leaves
// alone.
#ifdef OCRANE_HAVE_PDF_GENERATOR
#include <gtest/gtest.h>

#include <array>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <algorithm>
#include <vector>
#include <sstream>

#include <filesystem>
#include <iterator>

#include "ocrane_client.h"
#include "qt_child.h"
#include "tvxtest/files.h"
#include "tvxtest/write_targets.h"
#include "vcl/Backend.h"
#include "win32/desktop.h"
#include "win32/dialog.h"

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
    return tool_made_file(text_pages_command(text) + " " + extra + " -monochrome -compress Group4", host(name));
  }
  // Pages as render() makes them (text, file, extra options), by one run of
  // ImageMagick: each in parentheses of its own, byte for byte its own run's file.
  bool render_each(const std::vector<std::array<std::string, 3>>& pages) {
    std::string command;
    for (const auto& [text, name, extra] : pages) {
      const std::string one = text_pages_command(text);
      const size_t label = one.find(" label:");
      if (command.empty()) command = one.substr(0, label) + " -respect-parentheses";
      command += " \\( " + one.substr(label + 1) + " " + extra + " -monochrome -compress Group4 -write '" + host(name) +
                 "' +delete \\)";
    }
    return std::system((command + " xc:white null:").c_str()) == 0;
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
  // The page is the image's size: pixels * 72 / 300 points.
  const std::string pgm = host("page.pgm");
  ASSERT_EQ(std::system(("convert '" + host("page.tif") + "' -depth 8 '" + pgm + "'").c_str()), 0);
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  std::vector<uint8_t> pixels(size_t(width) * size_t(height));
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  int x0 = width, y0 = height, x1 = -1, y1 = -1;  // the ink's bounding box
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (pixels[size_t(y) * size_t(width) + size_t(x)] < 128) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  const double k = 72.0 / 300.0;
  const std::string info = run("pdfinfo '" + pdf + "' 2>/dev/null");
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info, size, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts"))) << info;
  EXPECT_NEAR(std::stod(size[1]), width * k, 0.5);
  EXPECT_NEAR(std::stod(size[2]), height * k, 0.5);
  const std::string bbox = run("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  double previous_x = 0;
  for (const char* word : {"The", "quick", "brown", "fox"}) {
    const std::regex pattern(std::string("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">") +
                             word + "</word>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(bbox, m, pattern)) << word << "\n" << bbox;
    // Each word lies on the rendered line, the words in their order.
    const double word_x0 = std::stod(m[1]), word_y0 = std::stod(m[2]), word_x1 = std::stod(m[3]),
                 word_y1 = std::stod(m[4]);
    EXPECT_GE(word_x0, x0 * k - 2) << word;
    EXPECT_LE(word_x1, (x1 + 1) * k + 2) << word;
    EXPECT_LT(word_y0, (y1 + 1) * k) << word;
    EXPECT_GT(word_y1, y0 * k) << word;
    EXPECT_GT(word_x0, previous_x) << word;
    previous_x = word_x0;
  }
}

// The searchable PDF goes where every writer of the toolkit puts its file: at a Windows path of
// the machine and at a host path, through a link (also a dangling one) to the file it names,
// with the mode of the file it replaces; a read-only file is kept and the job fails.
TEST_F(OcranePdf, TheOutputIsWrittenAsEveryWriterWritesIt) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(render("Words", "page.tif"));
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  const fs::path machine_folder = fs::path(host("out")), host_folder = machine_.root().parent_path() / "host-out";
  const auto is_pdf = [](const std::string& b) { return b.rfind("%PDF-", 0) == 0; };
  using tvxtest::TargetForm;
  const struct {
    bool on_machine;
    TargetForm form;
  } rows[] = {
      {true, TargetForm::kPrivate},  {true, TargetForm::kReadOnly}, {true, TargetForm::kLink},
      {true, TargetForm::kDangling}, {true, TargetForm::kSecondName}, {false, TargetForm::kNew},
      {false, TargetForm::kPrivate}, {false, TargetForm::kReadOnly}, {false, TargetForm::kLink},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.on_machine ? "machine, " : "host, ") + std::to_string(static_cast<int>(row.form)));
    const fs::path folder = row.on_machine ? machine_folder : host_folder;
    fs::remove_all(folder);
    fs::create_directories(folder);
    tvxtest::MakeTarget(folder, "out.pdf", row.form, "an earlier document");
    const auto before = tvxtest::Snapshot(folder);
    const std::string name = row.on_machine ? win("out\\out.pdf") : (folder / "out.pdf").string();
    const bool ok = c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(1), L(0), S(name)});
    if (row.form == TargetForm::kReadOnly) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(tvxtest::Snapshot(folder) == before);
    } else {
      EXPECT_TRUE(ok) << c().last_error() << " " << c().last_extra_info();
      EXPECT_EQ(tvxtest::CheckWritten(folder, "out.pdf", row.form, "an earlier document", is_pdf), "");
    }
  }
}

TEST_F(OcranePdf, AListFileGivesAPagePerPageOfItsFiles) {
  ASSERT_TRUE(render_each({{"First", "one.tif", ""}, {"Second", "two.tif", "-density 200"}}));
  std::ofstream(host("list.txt"), std::ios::binary) << win("one.tif") << "\r\n" << win("two.tif") << "\n";
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  ASSERT_TRUE(c().ok("ConvertListFileToPDF", {S(win("list.txt")), S(win("list.pdf"))})) << c().last_extra_info();
  const std::string info = run("pdfinfo '" + host("list.pdf") + "' 2>/dev/null");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\\n"))) << info;
  const std::string text = run("pdftotext '" + host("list.pdf") + "' - 2>/dev/null");
  EXPECT_LT(text.find("First"), text.find("Second")) << text;
  // A missing file in line 2 is named, and no file is begun.
  std::ofstream(host("list.txt"), std::ios::binary) << win("one.tif") << "\n" << win("none.tif") << "\n";
  EXPECT_FALSE(c().ok("ConvertListFileToPDF", {S(win("list.txt")), S(win("none.pdf"))}));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_EQ(c().last_extra_info(), "The input file \"" + win("none.tif") + "\" does not exist.");
  EXPECT_FALSE(std::filesystem::exists(host("none.pdf")));
}

// Each page of a multi-page file carries its own image: two uncompressed
// bilevel pages of different sizes (which the PDF generator converts through
// the image component first) each hold an image of their own page's size,
// and their own words.
TEST_F(OcranePdf, EachPageCarriesItsOwnImage) {
  ASSERT_EQ(std::system((text_pages_command("Page", {"One", "Number Two Is Longer"}) +
                         " -monochrome -compress none '" + host("pages.tif") + "'")
                            .c_str()),
            0);
  std::vector<std::pair<int, int>> sizes;
  std::istringstream identified(run("identify -format '%w %h\n' '" + host("pages.tif") + "'"));
  for (int w = 0, h = 0; identified >> w >> h;) sizes.emplace_back(w, h);
  ASSERT_EQ(sizes.size(), 2u);
  ASSERT_NE(sizes[0], sizes[1]);
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  ASSERT_TRUE(c().ok("ConvertPagesToPDF", {S(win("pages.tif")), L(1), L(0), S(win("pages.pdf"))}))
      << c().last_extra_info();
  const std::string pdf = host("pages.pdf");
  // pdfimages -list: a row per image, its page in column 1 and its size in columns 4 and 5.
  std::istringstream list(run("pdfimages -list '" + pdf + "' 2>/dev/null"));
  std::string line;
  std::vector<std::pair<int, int>> images(2);
  while (std::getline(list, line)) {
    int page = 0, number = 0, width = 0, height = 0;
    char type[32] = {};
    if (std::sscanf(line.c_str(), "%d %d %31s %d %d", &page, &number, type, &width, &height) == 5 && page >= 1 &&
        page <= 2)
      images[size_t(page - 1)] = {width, height};
  }
  EXPECT_EQ(images, sizes);
  EXPECT_NE(run("pdftotext -f 1 -l 1 '" + pdf + "' - 2>/dev/null").find("One"), std::string::npos);
  EXPECT_NE(run("pdftotext -f 2 -l 2 '" + pdf + "' - 2>/dev/null").find("Longer"), std::string::npos);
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
  // A first page far below 1 is refused the same way, counted without overflow.
  EXPECT_FALSE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(-2147483647 - 1), L(0), S(win("keep.pdf"))}));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_TRUE(std::filesystem::exists(host("keep.pdf")));
  // A job that fails after beginning it deletes it.
  c().put("RecognitionLanguage", L(2));  // not installed: every page fails
  EXPECT_FALSE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(1), L(0), S(win("gone.pdf"))}));
  EXPECT_EQ(c().last_error(), 6202);
  EXPECT_FALSE(std::filesystem::exists(host("gone.pdf")));
  // A job that fails over an existing file, or over its own input, leaves each byte for
  // byte, and nothing of its own beside them.
  auto bytes = [&](const std::string& name) { return tvxtest::ReadBytes(host(name)); };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(host("page.tif")).parent_path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::ofstream(host("kept.pdf"), std::ios::binary) << "%PDF-1.4 made by someone else\n";
  const std::string kept = bytes("kept.pdf"), input = bytes("page.tif");
  const std::vector<std::string> before = names();
  for (const char* output : {"kept.pdf", "page.tif"}) {
    SCOPED_TRACE(output);
    EXPECT_FALSE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(1), L(0), S(win(output))}));
    EXPECT_EQ(c().last_error(), 6202);
    EXPECT_EQ(bytes("kept.pdf"), kept);
    EXPECT_EQ(bytes("page.tif"), input);
    EXPECT_EQ(names(), before);
  }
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

// The progress dialog of a job, over three pages that the scripted engine
// reads each as one letter.
class OcranePdfProgress : public OcranePdf {
 protected:
  void SetUp() override {
    OcranePdf::SetUp();
    const std::filesystem::path dir = machine_.Host("C:\\Engine");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(DRS_DOUBLE_LIBRARY, dir / "DRS832.DLL");
    set_engine_value("Path", "C:\\Engine");
    engine_ = dlopen((dir / "DRS832.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(engine_, nullptr);
    auto script = reinterpret_cast<void (*)(const char*)>(dlsym(engine_, "drs_double_script"));
    ASSERT_NE(script, nullptr);
    script("words 1\nitem 1 x 70 70 120 100");
    ASSERT_TRUE(render_pages("three.tif"));
    ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_TRUE(c().ok("DeinitializeComponent"));
      dlclose(engine_);
    }
    win32::set_dialog_test_hook(nullptr);
    win32::set_message_queue_test_hook(nullptr);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    OcranePdf::TearDown();
  }
  bool render_pages(const std::string& name) {
    tiff_page page;
    page.width = 200;
    page.height = 120;
    return write_tiff(host(name), {page, page, page});
  }
  // Records the dialog and, as the job serves messages, each new progress
  // text; presses Cancel once on the text `press_at_`.
  void watch() {
    win32::set_dialog_test_hook([this](HWND d) {
      dialog_ = d;
      ++dialogs_;
    });
    win32::set_message_queue_test_hook([this] {
      char text[64] = "";
      GetDlgItemTextA(dialog_, 6201, text, sizeof text);
      if (texts_.empty() || texts_.back() != text) texts_.push_back(text);
      if (!press_at_.empty() && press_at_ == text) {
        EXPECT_TRUE(win32::PressDialogButton(dialog_, 6202));
        press_at_.clear();
      }
    });
  }
  void* engine_ = nullptr;
  HWND dialog_ = nullptr;
  int dialogs_ = 0;
  std::vector<std::string> texts_;
  std::string press_at_;
};

TEST_F(OcranePdfProgress, TheDialogFollowsThePagesAndCloses) {
  watch();
  // Off: no dialog and no messages served.
  ASSERT_TRUE(c().ok("ConvertPagesToPDF", {S(win("three.tif")), L(1), L(1), S(win("one.pdf"))}))
      << c().last_extra_info();
  EXPECT_EQ(dialogs_, 0);
  EXPECT_TRUE(texts_.empty());

  c().put("DisplayProgressWindows", B(true));
  // A quit request waiting in the queue survives the job's serving of messages.
  PostQuitMessage(5);
  ASSERT_TRUE(c().ok("ConvertPagesToPDF", {S(win("three.tif")), L(1), L(0), S(win("three.pdf"))}))
      << c().last_error() << " " << c().last_extra_info();
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(texts_, (std::vector<std::string>{"Page 1 of 3", "Page 2 of 3", "Page 3 of 3"}));
  EXPECT_FALSE(IsWindow(dialog_)) << "the dialog is gone after the job";
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT{WM_QUIT});
  EXPECT_EQ(m.wParam, WPARAM{5});
  const std::string info = run("pdfinfo '" + host("three.pdf") + "' 2>/dev/null");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\\n"))) << info;
}

TEST_F(OcranePdfProgress, CancelStopsBeforeTheNextPage) {
  c().put("DisplayProgressWindows", B(true));
  c().put("MeasurementSystem", L(3));
  c().put("CharacterPositionDataFormat", L(1));
  watch();
  press_at_ = "Page 2 of 3";
  EXPECT_FALSE(c().ok("ConvertPagesToPDF", {S(win("three.tif")), L(1), L(0), S(win("cancel.pdf"))}));
  EXPECT_EQ(c().last_error(), 6217);
  EXPECT_EQ(c().last_extra_info(), "");
  // The press arrives while the job serves messages before page 2: page 2 is not begun.
  EXPECT_EQ(texts_, (std::vector<std::string>{"Page 1 of 3", "Page 2 of 3"}));
  EXPECT_FALSE(std::filesystem::exists(host("cancel.pdf")));
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_EQ(c().get_long("MeasurementSystem"), 3);
  EXPECT_EQ(c().get_long("CharacterPositionDataFormat"), 1);
  // The next job starts with its own dialog, not cancelled.
  press_at_.clear();
  texts_.clear();
  ASSERT_TRUE(c().ok("ConvertPagesToPDF", {S(win("three.tif")), L(2), L(3), S(win("after.pdf"))}))
      << c().last_error() << " " << c().last_extra_info();
  EXPECT_EQ(texts_, (std::vector<std::string>{"Page 1 of 2", "Page 2 of 2"}));
  EXPECT_EQ(dialogs_, 2);
  const std::string info = run("pdfinfo '" + host("after.pdf") + "' 2>/dev/null");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\\n"))) << info;
}

// On the Qt back end the progress dialog is a window while the job runs: it is saved as a
// picture when it comes up and again at each page's text. The Qt run goes in a child
// process without the leak checker; the same job runs leak-checked headless above.
TEST(OcranePdfProgressQt, TheDialogShowsInThePagePictures) {
#ifndef OCRANE_HAVE_QT
  GTEST_SKIP() << "built without the Qt back end";
#endif
  component_test::RunQtChild("OcranePdfProgress.DISABLED_QtChild", "TVX_OCRANE_QT_CHILD");
}

// The child half of the test above (qt_child.h).
TEST_F(OcranePdfProgress, DISABLED_QtChild) {
  if (!::getenv("TVX_OCRANE_QT_CHILD")) GTEST_SKIP() << "runs as the child of OcranePdfProgressQt";
  const std::filesystem::path shots = std::filesystem::path(::testing::TempDir()) / ("ocrane-shots-" + std::to_string(::getpid()));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("TARVEX_UI", "qt", 1);
  ::setenv("TARVEX_UI_SHOTS", shots.c_str(), 1);
  vcl::ChooseUi(false);
  ASSERT_EQ(vcl::Ui().Name(), "qt");
  c().put("DisplayProgressWindows", B(true));
  watch();
  ASSERT_TRUE(c().ok("ConvertPagesToPDF", {S(win("three.tif")), L(2), L(3), S(win("qt.pdf"))}))
      << c().last_error() << " " << c().last_extra_info();
  EXPECT_EQ(texts_, (std::vector<std::string>{"Page 1 of 2", "Page 2 of 2"}));
  EXPECT_FALSE(IsWindow(dialog_));
  // The pictures: the dialog as it came up, then with each page's text, all of its size.
  std::vector<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(shots)) pictures.push_back(entry.path().filename());
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(pictures, (std::vector<std::string>{"01-Creating PDF.png", "02-Creating PDF.png", "03-Creating PDF.png"}));
  std::vector<std::string> bytes;
  for (const std::string& name : pictures) {
    bytes.push_back(tvxtest::ReadBytes(shots / name));
    ASSERT_GT(bytes.back().size(), 24u) << name;
    const auto be32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes.back()[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), 186u * 6 / 4) << name;
    EXPECT_EQ(be32(20), 58u * 13 / 8) << name;
  }
  // Each page's text changed the picture.
  if (bytes.size() == 3) {
    EXPECT_NE(bytes[0], bytes[1]);
    EXPECT_NE(bytes[1], bytes[2]);
  }
  vcl::SetUi(nullptr);
  std::filesystem::remove_all(shots);
  for (const char* v : {"TARVEX_UI", "TARVEX_UI_SHOTS"}) ::unsetenv(v);
}

TEST_F(OcranePdf, AnUnreadableMarkOfAnyLengthStillGivesThePageItsText) {
  // The scripted engine: an item of a letter, an unreadable character and a letter.
  const std::filesystem::path dir = machine_.Host("C:\\Engine");
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(DRS_DOUBLE_LIBRARY, dir / "DRS832.DLL");
  set_engine_value("Path", "C:\\Engine");
  void* h = dlopen((dir / "DRS832.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto script = reinterpret_cast<void (*)(const char*)>(dlsym(h, "drs_double_script"));
  ASSERT_TRUE(render("Words", "page.tif"));
  ASSERT_TRUE(c().ok("InitializeComponent")) << c().last_extra_info();
  for (const char* mark : {"", "???", "#"}) {
    script("words 1 0x8100\nitem 1 a\\tb 70 70 120 100");
    c().put("UnreadableCharacter", S(mark));
    EXPECT_TRUE(c().ok("ConvertPagesToPDF", {S(win("page.tif")), L(1), L(0), S(win("u.pdf"))}))
        << "'" << mark << "' " << c().last_error() << " " << c().last_extra_info();
    EXPECT_EQ(c().get_text("UnreadableCharacter"), mark) << "restored";
    const std::string text = run("pdftotext '" + host("u.pdf") + "' - 2>/dev/null");
    EXPECT_NE(text.find(std::string("a") + (std::string(mark).size() == 1 ? mark : "~") + "b"), std::string::npos)
        << text;
  }
  ASSERT_TRUE(c().ok("DeinitializeComponent"));
  dlclose(h);
}

}  // namespace
#endif
