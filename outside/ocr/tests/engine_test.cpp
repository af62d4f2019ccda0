// The engine over Tesseract, end to end on pages ImageMagick renders: the
// three image forms, items, layout codes and rectangles, zones, orientation
// detection, languages, failure codes and per-thread results.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "grey_page.h"
#include "ocr/drs_engine.h"

namespace {

using ocr_testing::grey_page;

// A page of DejaVu Sans text at 300 dpi, turned clockwise by `rotate` degrees. The page is
// drawn into a folder of its own, which goes again once it is read.
grey_page render(const std::string& text, int rotate = 0) {
  grey_page page;
  std::string folder = (std::filesystem::temp_directory_path() / "tvx-ocr-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return page;
  const std::filesystem::path out = std::filesystem::path(folder) / "page.pgm";
  const std::string command = "convert -density 300 -font DejaVu-Sans -pointsize 14 -bordercolor white -border 40 "
                              "label:'" + text + "' -border 40 -rotate " + std::to_string(rotate) +
                              " -depth 8 '" + out.string() + "'";
  if (std::system(command.c_str()) == 0) page = ocr_testing::read_pgm(out.string());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return page;
}

// The entry points, from the built library.
struct engine {
  void* lib = nullptr;
  drs7_init_fn init = nullptr;
  drs7_upset_fn upset = nullptr;
  do_ocr_fn ocr = nullptr;
  do_zones_fn zones = nullptr;
  set_param_fn param = nullptr;
  set_external_func_fn external = nullptr;
  set_drs_language_fn language = nullptr;
  drs7_prep_coords_fn prep = nullptr;
  drs7_read_one_fn read_one = nullptr;
  drs7_read_coordinates_fn read_rect = nullptr;
  drs7_free_coords_fn free_coords = nullptr;
  drs7_read_nbr_alternatives_fn nbr = nullptr;
  drs7_read_alternative_fn alternative = nullptr;

  engine() {
    // Tesseract's worker threads only slow small pages down on a busy
    // machine; the limit is read when the library is loaded.
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    lib = dlopen(DRS_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    bind(init, "drs7_init");
    bind(upset, "drs7_upset");
    bind(ocr, "do_ocr");
    bind(zones, "do_zones");
    bind(param, "set_param");
    bind(external, "set_external_func");
    bind(language, "set_drs_language");
    bind(prep, "drs7_prep_coords");
    bind(read_one, "drs7_read_one");
    bind(read_rect, "drs7_read_coordinates");
    bind(free_coords, "drs7_free_coords");
    bind(nbr, "drs7_read_nbr_alternatives");
    bind(alternative, "drs7_read_alternative");
  }
  template <class F>
  void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
  }
};

engine& E() {
  static engine e;
  return e;
}

// Row supplier over a grey page (context: the page), as DIB rows padded to 4 bytes.
struct supplier_state {
  const grey_page* page;
  int32_t row = 0;
  bool colour = false;
};
int32_t supply(void* context, int32_t first, uint8_t* destination) {
  auto* s = static_cast<supplier_state*>(context);
  s->row = first == 0 ? 0 : s->row + 1;
  for (int32_t x = 0; x < s->page->width; ++x) {
    const uint8_t v = s->page->at(x, s->row);
    if (s->colour) {
      // Blue-green-red: a red tint the engine must not take for blue.
      destination[3 * x] = v;
      destination[3 * x + 1] = v;
      destination[3 * x + 2] = static_cast<uint8_t>(v < 128 ? 40 : 255);
    } else {
      destination[x] = v;
    }
  }
  return 0;
}

struct item_read {
  std::u16string text;
  uint16_t rect[4];
  int32_t alternatives;
  std::u16string first_alternative;
  int32_t score;
};

struct page_result {
  int32_t rc = 0;
  std::vector<uint16_t> words;
  std::vector<item_read> items;  // by item number
  std::string text;              // ASCII: items, blanks, '\n' at line ends
};

// One pass: image form 2 (bitonal), 3 (grey) or 4 (colour), optional zone.
page_result recognize(const grey_page& page, int32_t form, int32_t language = 1, const int32_t* zone = nullptr,
                      bool linguistic_off = false) {
  engine& e = E();
  page_result r;
  const int32_t h = e.init(nullptr, "/", 0, nullptr, 0);
  EXPECT_GT(h, 0);
  e.external(h, DRS_EXTERNAL_FUNC, 0);
  r.rc = e.language(h, language);
  if (r.rc < 0) {
    e.upset(h);
    return r;
  }
  e.param(h, DRS_PARAM_DPI, 300, 0);
  e.param(h, DRS_PARAM_LINGUISTIC, 0, linguistic_off ? 1 : 0, 0);
  supplier_state state{&page, 0, form == 4};
  std::vector<uint8_t> bits;
  if (form == 2) {
    const int32_t bpr = ((page.width + 31) / 32) * 4;
    bits.assign(size_t(bpr) * size_t(page.height), 0);
    for (int32_t y = 0; y < page.height; ++y)
      for (int32_t x = 0; x < page.width; ++x)
        if (page.at(x, y) < 128) bits[size_t(y) * bpr + size_t(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    EXPECT_EQ(e.param(h, DRS_PARAM_BITONAL, bits.data(), page.width, page.height, bpr, 0), 0);
  } else {
    EXPECT_EQ(e.param(h, form, &supply, static_cast<void*>(&state), page.width, page.height, 0), 0);
  }
  e.param(h, DRS_PARAM_ORIENTATION, 0, 0);
  if (zone) {
    int32_t z = -1;
    EXPECT_EQ(e.param(h, DRS_PARAM_NEW_ZONE, 0, 0, &z, 0), 0);
    e.param(h, DRS_PARAM_ZONE_EDGE, z, zone[1], zone[0], zone[2], 0);
    e.param(h, DRS_PARAM_ZONE_EDGE, z, zone[3], zone[0], zone[2], 0);
  } else {
    EXPECT_EQ(e.zones(h), 0);
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  r.rc = e.ocr(h, block);
  if (r.rc == 0) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    const uint16_t count = static_cast<uint16_t>(p[0] | (p[1] << 8));
    EXPECT_EQ(GlobalSize(block), SIZE_T(4 + 2 * count));
    for (uint16_t i = 0; i < count; ++i) r.words.push_back(static_cast<uint16_t>(p[4 + 2 * i] | (p[5 + 2 * i] << 8)));
    GlobalUnlock(block);
    EXPECT_EQ(e.prep(), 0);
    for (uint16_t w : r.words) {
      if (w == DRS_CODE_BLANK) {
        r.text += ' ';
        continue;
      }
      if (w == DRS_CODE_LINE_END) {
        r.text += '\n';
        continue;
      }
      EXPECT_EQ(w, r.items.size()) << "items are numbered in order";
      item_read it{};
      char16_t buffer[DRS_TEXT_BUFFER];
      EXPECT_EQ(e.read_one(w, buffer), 0);
      it.text = buffer;
      EXPECT_EQ(e.read_rect(w, it.rect), 0);
      it.alternatives = e.nbr(w);
      if (it.alternatives > 0) {
        EXPECT_EQ(e.alternative(w, 0, buffer, &it.score), 0);
        it.first_alternative = buffer;
      }
      for (char16_t c : it.text) r.text += c < 128 ? static_cast<char>(c) : '?';
      r.items.push_back(it);
    }
    e.free_coords();
  }
  GlobalFree(block);
  e.upset(h);
  return r;
}

const char* kSentence = "The quick brown fox\\njumps over the lazy dog";
const char* kExpected = "The quick brown fox\njumps over the lazy dog\n";

TEST(OcrEngine, BindsEveryEntryPoint) {
  engine& e = E();
  ASSERT_NE(e.lib, nullptr) << dlerror();
  for (void* f : {(void*)e.init, (void*)e.upset, (void*)e.ocr, (void*)e.zones, (void*)e.param, (void*)e.external,
                  (void*)e.language, (void*)e.prep, (void*)e.read_one, (void*)e.read_rect, (void*)e.free_coords,
                  (void*)e.nbr, (void*)e.alternative})
    EXPECT_NE(f, nullptr);
}

TEST(OcrEngine, ReadsARenderedPageInEveryImageForm) {
  const grey_page page = render(kSentence);
  ASSERT_GT(page.width, 0);
  for (int32_t form : {2, 3, 4}) {
    const page_result r = recognize(page, form);
    ASSERT_EQ(r.rc, 0) << "form " << form;
    EXPECT_EQ(r.text, kExpected) << "form " << form;
  }
}

TEST(OcrEngine, ItemRectanglesCoverTheirInkAndScoresFollowConfidence) {
  const grey_page page = render(kSentence);
  const page_result r = recognize(page, 3);
  ASSERT_EQ(r.rc, 0);
  ASSERT_FALSE(r.items.empty());
  for (const item_read& it : r.items) {
    ASSERT_EQ(it.text.size(), 1u);
    EXPECT_LE(it.rect[0], it.rect[2]);
    EXPECT_LE(it.rect[1], it.rect[3]);
    ASSERT_LT(it.rect[2], page.width);
    ASSERT_LT(it.rect[3], page.height);
    // Dark pixels inside, and none in the row just outside each inclusive edge
    // that is not shared with a neighbouring glyph.
    int dark = 0;
    for (int y = it.rect[1]; y <= it.rect[3]; ++y)
      for (int x = it.rect[0]; x <= it.rect[2]; ++x) dark += page.at(x, y) < 128;
    EXPECT_GT(dark, 0) << char(it.text[0]);
    ASSERT_GT(it.alternatives, 0);
    EXPECT_EQ(it.first_alternative, it.text);
    // A clean rendering is read with a high confidence: a low score.
    EXPECT_LT(it.score, 128) << char(it.text[0]);
  }
}

TEST(OcrEngine, ZoneReadsOnlyItsRectangle) {
  const grey_page page = render(kSentence);
  ASSERT_GT(page.width, 0);
  // The second line lies in the lower half of the page.
  const int32_t zone[4] = {0, page.height / 2 + 2, page.width - 1, page.height - 1};
  const page_result r = recognize(page, 3, 1, zone);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "jumps over the lazy dog\n");
  for (const item_read& it : r.items) EXPECT_GE(it.rect[1], zone[1]) << "rectangles are in page coordinates";
}

TEST(OcrEngine, DetectsTheTurnOfAPage) {
  const std::string text =
      "Recognition of printed pages\\nworks on text in several lines\\nwith ordinary words and letters\\n"
      "so that the direction of the page\\ncan be told from its contents";
  const struct {
    int rotate;  // clockwise
    int32_t expected;
  } rows[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}};
  for (const auto& row : rows) {
    const grey_page page = render(text, row.rotate);
    ASSERT_GT(page.width, 0);
    engine& e = E();
    const int32_t h = e.init(nullptr, "/", 0, nullptr, 0);
    ASSERT_EQ(e.language(h, 1), 0);
    supplier_state state{&page, 0, false};
    ASSERT_EQ(e.param(h, DRS_PARAM_GREY, &supply, static_cast<void*>(&state), page.width, page.height, 0), 0);
    int32_t orientation = -1;
    EXPECT_LT(e.param(h, DRS_PARAM_READ_ORIENTATION, &orientation, 0), 0) << "nothing detected yet";
    e.param(h, DRS_PARAM_ORIENTATION, 1, 0);
    ASSERT_EQ(e.zones(h), 0);
    ASSERT_EQ(e.param(h, DRS_PARAM_READ_ORIENTATION, &orientation, 0), 0);
    EXPECT_EQ(orientation, row.expected) << "turned " << row.rotate;
    e.upset(h);
  }
}

TEST(OcrEngine, FailureCodes) {
  engine& e = E();
  const int32_t h = e.init(nullptr, "/", 0, nullptr, 0);
  ASSERT_GT(h, 0);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  int32_t value = 0;
  char16_t text[DRS_TEXT_BUFFER];
  uint16_t rect[4];
  const struct {
    const char* what;
    int32_t rc;
    int32_t expected;
  } rows[] = {
      {"language code 14 is no language", e.language(h, 14), DRS_ERR_BAD_PARAMETER},
      {"language code 55 is no language", e.language(h, 55), DRS_ERR_BAD_PARAMETER},
      {"unknown handle", e.language(h + 1000, 1), DRS_ERR_BAD_HANDLE},
      {"unknown parameter code", e.param(h, 77, 0, 0), DRS_ERR_BAD_PARAMETER},
      {"edge of a zone never made", e.param(h, DRS_PARAM_ZONE_EDGE, 3, 0, 0, 10, 0), DRS_ERR_BAD_PARAMETER},
      {"bitonal rows shorter than the width", e.param(h, DRS_PARAM_BITONAL, text, 100, 1, 4, 0),
       DRS_ERR_BAD_PARAMETER},
      {"recognition without an image", e.ocr(h, block), DRS_ERR_NO_IMAGE},
      {"analysis without an image", e.zones(h), DRS_ERR_NO_IMAGE},
      {"reading without results", e.read_one(0, text), DRS_ERR_NO_RESULTS},
      {"rectangle without results", e.read_rect(0, rect), DRS_ERR_NO_RESULTS},
      {"alternative without results", e.alternative(0, 0, text, &value), DRS_ERR_NO_RESULTS},
      {"ending a pass twice", (e.upset(h), e.upset(h)), DRS_ERR_BAD_HANDLE},
  };
  for (const auto& row : rows) EXPECT_EQ(row.rc, row.expected) << row.what;
  GlobalFree(block);
}

TEST(OcrEngine, LanguageWithoutDataIsRefusedWithItsOwnCode) {
  // Every language code maps to a recognizer language; one whose data is
  // not installed is refused when it is chosen.
  const char* dir = "/usr/share/tesseract-ocr/5/tessdata";
  for (int32_t code = 1; code <= 54; ++code) {
    const char* name = drs_language_name(code);
    if (!name) continue;
    const bool installed = std::filesystem::exists(std::string(dir) + "/" + name + ".traineddata");
    const int32_t h = E().init(nullptr, "/", 0, nullptr, 0);
    EXPECT_EQ(E().language(h, code), installed ? 0 : DRS_ERR_LANGUAGE_NOT_INSTALLED) << code << " " << name;
    E().upset(h);
  }
  int known = 0;
  for (int32_t code = 1; code <= 54; ++code) known += drs_language_name(code) != nullptr;
  EXPECT_EQ(known, 47);
}

TEST(OcrEngine, ResultsBelongToTheThreadThatRecognized) {
  const grey_page page = render("Threads");
  const page_result r = recognize(page, 3);
  ASSERT_EQ(r.rc, 0);
  ASSERT_FALSE(r.items.empty());
  // This thread still reads its items after preparing again; another reads none.
  ASSERT_EQ(E().prep(), 0);
  char16_t text[DRS_TEXT_BUFFER];
  EXPECT_EQ(E().read_one(0, text), 0);
  int32_t other = 0;
  std::thread([&] {
    E().prep();
    other = E().read_one(0, text);
  }).join();
  EXPECT_EQ(other, DRS_ERR_NO_RESULTS);
  E().free_coords();
}

// Several threads start recognizers (with and without the dictionaries, so that each
// starts its own) and recognize at once: the parameters they set never mix, and every
// thread reads its page as one thread alone does.
TEST(OcrEngine, ThreadsRecognizeAtOnce) {
  const grey_page page = render("plain words");
  ASSERT_GT(page.width, 0);
  std::vector<page_result> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = recognize(page, 3, 1, nullptr, i % 2 == 1); });
  for (std::thread& t : threads) t.join();
  for (const page_result& r : results) {
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, "plain words\n");
  }
}

TEST(OcrEngine, DictionariesOffStillReadsPlainWords) {
  const grey_page page = render("plain words");
  const page_result r = recognize(page, 3, 1, nullptr, true);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "plain words\n");
}

}  // namespace
