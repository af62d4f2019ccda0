// Text, fonts and bookmarks: where AddText and AddPositionedText put their
// words (as pdftotext finds them), the position data's rules, the fonts, the
// Unicode switch and the bookmark outline.
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "pagrin_test_support.h"

using namespace pagrin_test;

namespace {

// Tests drive the component through c() in a fixed order: start, page, the calls under test,
// end_page, end_file. Only after end_file is the PDF read back with outside tools such as qpdf.
// The same file has two spellings: win() gives the path passed to the component, host() the one
// for the tools and for files the test writes itself.
class PagrinText : public PagrinFixture {
 protected:
  // A document with one 8.5 x 11 page holding a white image of the whole
  // page (850 x 1100 pixels at 100 dpi, placement 0 at scale 1).
  void start_page_with_image(const std::string& pdf) {
    // The ASSERT macros need a void function and on failure return only from this helper, not from
    // the test that called it.
    ASSERT_TRUE(write_tiff(host("blank.tif"), {tiff_page{850, 1100, pixels::bilevel, COMPRESSION_CCITTFAX4}}));
    ASSERT_TRUE(c().start(win(pdf)));
    ASSERT_TRUE(c().page(8.5f, 11));
    // Each call opens the TIFF again and overwrites image_, so a test that makes several documents
    // holds the handle of the latest one.
    image_ = c().open(win("blank.tif"));
    ASSERT_GT(image_, 0);
    ASSERT_EQ(c().add_image(image_, 0, 0, 8.5f, 11), 0);
  }
  // Calls InternalFunction with a type number and five by-reference strings, all empty. The result
  // is kept first so that the strings are released whether the call succeeded or not.
  bool internal(int32_t type) {
    VARIANT p[5] = {S(""), S(""), S(""), S(""), S("")};
    const bool ok =
        c().ok("InternalFunction", {L(type), Ref(&p[0]), Ref(&p[1]), Ref(&p[2]), Ref(&p[3]), Ref(&p[4])});
    for (VARIANT& v : p) VariantClear(&v);
    return ok;
  }
  int32_t image_ = 0;
};

// Gives the first exact match, or null if there is none. The pointer points into the vector passed
// in, so that vector must outlive it and must not be a temporary.
const word_box* find_word(const std::vector<word_box>& words, const std::string& text) {
  for (const word_box& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

TEST_F(PagrinText, AddTextInEachStyle) {
  ASSERT_TRUE(c().start(win("text.pdf")));
  ASSERT_TRUE(c().page(8.5f, 11));
  PDF_record_start();
  const char* words[4] = {"Filled", "Stroked", "Both", "Hidden"};
  // The style doubles as the distance from the top in inches, so each word has a line of its own:
  // "Both" is style 3 and stands 3 inches down.
  for (int32_t style = 1; style <= 4; ++style)
    ASSERT_TRUE(c().text(words[style - 1], 1, static_cast<float>(style), style)) << c().last_extra_info();
  const std::string log = PDF_record_log();
  PDF_record_stop();
  // Styles 1 to 4 become the library's text rendering modes 0 to 3. The position checked after the
  // loop belongs to style 2: the page is 11 * 72 = 792 points high and the library counts from the
  // bottom, so 792 - 2 * 72 - 1 = 647.
  for (int32_t style = 0; style < 4; ++style)
    EXPECT_NE(log.find("PDF_set_value(\"textrendering\", " + std::to_string(style) + ")"), std::string::npos);
  // The baseline is TopY from the top, one point lower.
  EXPECT_NE(log.find("PDF_set_text_pos(72, 647)"), std::string::npos) << log;
  // The values just outside the range on either side. Both calls fail without closing the page, so
  // end_page and end_file below must still succeed.
  for (int32_t style : {0, 5}) {
    EXPECT_FALSE(c().text("x", 1, 1, style));
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
    EXPECT_EQ(c().last_extra_info(), "The text style is not 1 to 4.");
  }
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  ASSERT_TRUE(qpdf_check(host("text.pdf")));

  const std::vector<word_box> found = words_of(host("text.pdf"));
  for (int32_t style = 1; style <= 4; ++style) {
    const word_box* w = find_word(found, words[style - 1]);
    ASSERT_NE(w, nullptr) << words[style - 1];
    // Word boxes are measured in points downwards from the top of the page, so the one-point shift
    // is added here: style 1 gives 73. The top of the box must lie above that line, and its bottom
    // may reach at most 6 points below it.
    const double baseline = style * 72.0 + 1;
    EXPECT_NEAR(w->x_min, 72, 1.5) << w->text;
    EXPECT_LT(w->y_min, baseline) << w->text;
    EXPECT_GT(w->y_max, baseline - 2) << w->text;
    EXPECT_LT(w->y_max, baseline + 6) << w->text;
  }
}

// Builds the same image page twice, once bare and once with text in style 4, and compares the
// rendered bytes. The word search afterwards is needed because the comparison would also hold if
// no text had been written at all.
TEST_F(PagrinText, InvisibleTextLeavesTheRenderingUnchanged) {
  start_page_with_image("plain.pdf");
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  start_page_with_image("hidden.pdf");
  ASSERT_TRUE(c().text("Searchable", 1, 1, 4, "Helvetica", 20));
  // One group of 10 characters covers "words here" including its space (5 + 1 + 4). The text is
  // still split at the space, which is why the two words are looked up separately below.
  ASSERT_TRUE(c().positioned("words here", 0, {10, 1, 2, 3, 0.4f}, 4));
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_EQ(render_bytes(host("hidden.pdf"), 1, 30), render_bytes(host("plain.pdf"), 1, 30));
  const std::vector<word_box> found = words_of(host("hidden.pdf"));
  EXPECT_NE(find_word(found, "Searchable"), nullptr);
  EXPECT_NE(find_word(found, "words"), nullptr);
  EXPECT_NE(find_word(found, "here"), nullptr);
}

TEST_F(PagrinText, Fonts) {
  ASSERT_TRUE(c().start(win("fonts.pdf")));
  ASSERT_TRUE(c().page(8.5f, 11));
  // The first row leaves the font name empty and asks for embedding: the default font is loaded,
  // and without embedding. The last three rows must fail, and the page is then still usable for
  // end_page.
  const struct {
    const char* font;
    bool embed;
    float size;
    bool ok;
    std::string loaded;  // the load_font call of the recording, or the message
  } rows[] = {
      {"", true, 0, true, "PDF_load_font(\"Helvetica-Bold\", 0, \"winansi\", \"embedding=false\")"},
      {"Times-Roman", false, 10, true, "PDF_load_font(\"Times-Roman\", 0, \"winansi\", \"embedding=false\")"},
      {"DejaVuSans", true, 10, true, "PDF_load_font(\"DejaVuSans\", 0, \"winansi\", \"embedding=true\")"},
      {"Courier", true, 10, false, "The font \"Courier\" cannot be embedded; it can be used without embedding."},
      {"NoSuchFont", false, 10, false, "The font \"NoSuchFont\" could not be loaded."},
      {"NoSuchFont", true, 10, false, "The font \"NoSuchFont\" could not be loaded."},
  };
  for (const auto& row : rows) {
    PDF_record_start();
    const bool ok = c().text("Font", 1, 1, 1, row.font, row.size, row.embed);
    const std::string log = PDF_record_log();
    PDF_record_stop();
    EXPECT_EQ(ok, row.ok) << row.font;
    if (row.ok) {
      EXPECT_NE(log.find(row.loaded), std::string::npos) << log;
    } else {
      EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
      EXPECT_EQ(c().last_extra_info(), row.loaded);
    }
    // Only the first row has size 0. Its font is the first one loaded in this document, hence the
    // handle 0 in the expected call.
    if (row.ok && row.size == 0) {
      EXPECT_NE(log.find("PDF_setfont(0, 8)"), std::string::npos) << log;
    }
  }
  // A size of 0 is 8 points in CalcTextWidth too (Courier: 600 units a character).
  VARIANT width;
  VariantInit(&width);
  ASSERT_TRUE(c().ok("CalcTextWidth", {S("Width"), S("Courier"), F(0), Ref(&width)}));
  // Five characters of 0.6 em at 8 points make 24 points, and the result is in inches: 24 / 72 =
  // 0.333.
  EXPECT_NEAR(width.fltVal, 5 * 0.6f * 8 / 72, 1e-5);
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  EXPECT_TRUE(qpdf_check(host("fonts.pdf")));
}

TEST_F(PagrinText, UnicodeSwitch) {
  // Type 685460 turns Unicode text on, here before the document starts, and 685461 below turns it
  // off while a page is open. The switch therefore acts on the calls that follow it, not on the
  // document as a whole.
  ASSERT_TRUE(internal(685460));
  ASSERT_TRUE(c().start(win("unicode.pdf")));
  ASSERT_TRUE(c().page(8.5f, 11));
  // Standard fonts have no Unicode encoding.
  EXPECT_FALSE(c().text("x", 1, 1, 1, "Helvetica"));
  EXPECT_EQ(c().last_extra_info(), "The font \"Helvetica\" could not be loaded.");
  // The Greek letters do not exist in the Windows Latin code page, so they can only come through
  // with Unicode on. The German word exists in both and is written again after the switch is off.
  ASSERT_TRUE(c().ok("AddText", {W(u"Grüße Ωμέγα"), F(1), F(1), L(1), S("DejaVuSans"), F(14), B(false)}))
      << c().last_extra_info();
  VARIANT width;
  VariantInit(&width);
  ASSERT_TRUE(c().ok("CalcTextWidth", {W(u"Ωμέγα"), S("DejaVuSans"), F(14), Ref(&width)}));
  // A lower bound rather than an exact width: 0.3 inch is 21.6 points, a little over 4 points for
  // each of the five letters at size 14.
  EXPECT_GT(width.fltVal, 0.3f);
  ASSERT_TRUE(internal(685461));
  // Off again: the text goes in the ANSI code page.
  ASSERT_TRUE(c().ok("AddText", {W(u"Grüße"), F(1), F(2), L(1), S("Helvetica"), F(14), B(false)}));
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  const std::vector<word_box> found = words_of(host("unicode.pdf"));
  EXPECT_NE(find_word(found, "Ωμέγα"), nullptr);
  // Counts instead of using find_word, which stops at the first match: one copy comes from the
  // Unicode call and one from the ANSI call, and losing either must fail the test.
  size_t greetings = 0;
  for (const word_box& w : found) greetings += w.text == "Grüße";
  EXPECT_EQ(greetings, 2u);
}

// A word over the boxes of its characters in each rotation: rotation 1 as
// placed, 2 turned a quarter clockwise, 3 upside down, 4 a quarter
// anticlockwise (the full-page placement makes the offsets 0).
TEST_F(PagrinText, PositionedTextInEachRotation) {
  // "HELLO": one group of 5 characters, left 1, top 1, width 2, height 0.5
  // inches of the image. The reference line lies at 1 + 1/3 inch.
  const std::vector<float> positions = {5, 1, 1, 2, 0.5f};
  // The reference line lies two thirds of the way down the box: with top 1 and bottom 1.5 it is (1
  // + 3) / 3 = 1.333 inches, or 96 points.
  const double r = (1 + 2 * 1.5) / 3 * 72;
  const struct {
    int32_t rotation;
    bool horizontal;
    double start, end;  // along the text, points from the page's left or top
    double across;      // the reference line, points from the left or top
  } rows[] = {
      {1, true, 72, 216, r},
      {2, false, 72, 216, 8.5 * 72 - r},
      {3, true, 8.5 * 72 - 216, 8.5 * 72 - 72, 11 * 72 - r},
      {4, false, 11 * 72 - 216, 11 * 72 - 72, r},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("rotation " + std::to_string(row.rotation));
    const std::string name = "rotation" + std::to_string(row.rotation) + ".pdf";
    // Each rotation gets a document of its own, so the image is placement 0 every time and
    // find_word cannot pick up a word from another rotation.
    start_page_with_image(name);
    PDF_record_start();
    ASSERT_TRUE(c().positioned("HELLO", 0, positions, 1, row.rotation)) << c().last_extra_info();
    const std::string log = PDF_record_log();
    PDF_record_stop();
    // The graphics state is saved and restored around the words.
    EXPECT_NE(log.find("PDF_save()"), std::string::npos);
    EXPECT_NE(log.find("PDF_restore()"), std::string::npos);
    ASSERT_TRUE(c().end_page());
    ASSERT_TRUE(c().end_file());
    ASSERT_TRUE(qpdf_check(host(name)));
    const std::vector<word_box> found = words_of(host(name));
    const word_box* w = find_word(found, "HELLO");
    ASSERT_NE(w, nullptr);
    // In rotations 2 and 4 the word runs down or up the page, so the y values of its box lie along
    // the text and the x values across it.
    const double along_min = row.horizontal ? w->x_min : w->y_min;
    const double along_max = row.horizontal ? w->x_max : w->y_max;
    const double across_min = row.horizontal ? w->y_min : w->x_min;
    const double across_max = row.horizontal ? w->y_max : w->x_max;
    EXPECT_NEAR(along_min, row.start, 12);
    EXPECT_NEAR(along_max, row.end, 24);
    // Across the text, the box only has to contain the reference line, give or take 4 points; its
    // exact thickness depends on the font.
    EXPECT_LT(across_min, row.across + 4);
    EXPECT_GT(across_max, row.across - 4);
  }
}

// The rules of the position data, each on a fresh page.
TEST_F(PagrinText, PositionData) {
  // The positions are groups of five floats: character count, left, top, width, height. "ab c"
  // with a box each thus needs 20 values, and the group for the space may be all zeros. The
  // written words are checked for failing rows too: with a group of 3 for "ab c", "ab" is already
  // on the page when "c" finds no box. A width of -1 counts as the end of the data, while -0.5 is
  // a box turned inside out.
  const struct {
    const char* name;
    std::string text;
    std::vector<float> positions;
    const char* message;  // null: succeeds
    std::vector<std::string> written;
  } rows[] = {
      {"one group", "ab", {2, 1, 1, 1, 0.5f}, nullptr, {"ab"}},
      {"a box each, spaces too", "ab c", {1, 1, 1, 0.2f, 0.5f, 1, 1.2f, 1, 0.2f, 0.5f, 1, 0, 0, 0, 0, 1, 2, 1,
                                          0.2f, 0.5f},
       nullptr, {"ab", "c"}},
      {"a last group longer than the text", "ab", {3, 1, 1, 1.5f, 0.5f}, nullptr, {"ab"}},
      {"one box too few", "ab c", {3, 1, 1, 1.5f, 0.5f}, "The character position data ran out before the end of the text.",
       {"ab"}},
      {"a group left over", "ab", {2, 1, 1, 1, 0.5f, 1, 3, 1, 1, 1},
       "The character position data holds more values than the text uses.", {"ab"}},
      {"a group of count 0", "ab", {0, 1, 1, 1, 0.5f, 2, 1, 1, 1, 0.5f},
       "The character position data ran out before the end of the text.", {}},
      {"a width of -1", "ab", {2, 1, 1, -1, 0.5f}, "The character position data ran out before the end of the text.",
       {}},
      {"a box turned inside out", "ab", {2, 1, 1, -0.5f, 0.5f},
       "A character box has its left beyond its right or its top beyond its bottom.", {}},
      {"a word of zero boxes", "zero next", {4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 2, 1, 1, 0.5f}, nullptr, {"next"}},
      // Boxes of no height give the word no size: it is skipped instead of
      // enlarging a size of 0 for ever.
      {"a word of flat boxes", "flat next", {4, 1, 1, 1, 0, 1, 0, 0, 0, 0, 4, 2, 1, 1, 0.5f}, nullptr, {"next"}},
      {"flat boxes at two heights", "fl next", {1, 1, 1, 0.2f, 0, 1, 1.2f, 3, 0.2f, 0, 1, 0, 0, 0, 0, 4, 2, 1, 1,
                                                0.5f},
       nullptr, {"next"}},
  };
  // Numbers the files, so that each row is checked against its own document.
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = "positions" + std::to_string(n++) + ".pdf";
    start_page_with_image(name);
    PDF_record_start();
    const bool ok = c().positioned(row.text, 0, row.positions);
    const std::string log = PDF_record_log();
    PDF_record_stop();
    EXPECT_EQ(ok, row.message == nullptr) << c().last_extra_info();
    if (row.message) {
      EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_CHARACTER_POSITION_DATA);
      EXPECT_EQ(c().last_extra_info(), row.message);
    }
    // Restored on every road.
    EXPECT_EQ(log.rfind("PDF_restore()"), log.rfind("PDF_")) << log;
    // A refused call must leave the page and the document in a state that can be finished and
    // read.
    ASSERT_TRUE(c().end_page());
    ASSERT_TRUE(c().end_file());
    std::vector<std::string> written;
    // Compares the whole list, so an extra, missing or repeated word fails as well as a wrong one.
    for (const word_box& w : words_of(host(name))) written.push_back(w.text);
    EXPECT_EQ(written, row.written);
  }
}

TEST_F(PagrinText, PositionedTextParameters) {
  start_page_with_image("parameters.pdf");
  // Takes ownership of the array in data: the VARIANT is copied bit by bit, so clearing it here
  // frees the array the caller's copy still points to. Each row can be passed once only, and the
  // locals copied into the table must not be cleared again.
  auto call = [&](VARIANT data, int32_t placement, int32_t style, int32_t rotation) {
    const bool ok = c().ok("AddPositionedText", {S("ab"), L(placement), Ref(&data), L(style), S(""), B(false),
                                                 L(rotation)});
    VariantClear(&data);
    return ok;
  };
  const std::vector<float> good = {2, 1, 1, 1, 0.5f};
  // Five elements by one, both counted from 0. The total fits a single group, so the number of
  // dimensions is the only thing wrong.
  SAFEARRAYBOUND bounds[2] = {{5, 0}, {1, 0}};
  VARIANT two_dimensions;
  VariantInit(&two_dimensions);
  two_dimensions.vt = VT_ARRAY | VT_VARIANT;
  two_dimensions.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
  VARIANT floats;
  VariantInit(&floats);
  // An array of plain floats, without a VARIANT around each element, has the right length but is
  // refused for its element type.
  floats.vt = VT_ARRAY | VT_R4;
  floats.parray = SafeArrayCreateVector(VT_R4, 0, 5);
  VARIANT with_long = position_array(good);
  {
    VARIANT* items = nullptr;
    SafeArrayAccessData(with_long.parray, reinterpret_cast<void**>(&items));
    // Replaces the width by the same value, 1, in another type, so that only the type can cause
    // the refusal. The array must be unlocked afterwards, because a locked SAFEARRAY cannot be
    // destroyed by the later VariantClear.
    items[3] = L(1);
    SafeArrayUnaccessData(with_long.parray);
  }
  // Each row spoils one argument and keeps the others valid, so the message shows which check
  // refused it. Placement 1 is the first unused number, as the page holds only placement 0.
  const struct {
    VARIANT data;
    int32_t placement, style, rotation;
    const char* message;
  } rows[] = {
      {L(5), 0, 1, 1, "CharacterPositionData does not hold an array."},
      {position_array(good), 1, 1, 1, "No image was placed on this page with this position information identifier."},
      {position_array(good), -1, 1, 1, "No image was placed on this page with this position information identifier."},
      {position_array(good), 0, 0, 1, "The text style is not 1 to 4."},
      {position_array(good), 0, 1, 5, "The rotation is not 1 to 4."},
      {two_dimensions, 0, 1, 1, "The character position array is not one-dimensional."},
      {floats, 0, 1, 1, "The elements of the character position array are not VARIANTs."},
      {with_long, 0, 1, 1,
       "An element of the character position array is not a single-precision number (VT_R4)."},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(call(row.data, row.placement, row.style, row.rotation)) << row.message;
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
    EXPECT_EQ(c().last_extra_info(), row.message);
  }
  // A one-letter word never gets character spacing, however wide its box.
  PDF_record_start();
  // The box is 3 inches wide but 0.3 high, and the expected font size follows the height: 0.3 * 72
  // = 21.6 points. This call also shows that the refusals above left the page usable.
  ASSERT_TRUE(c().positioned("I", 0, {1, 1, 1, 3, 0.3f}));
  const std::string log = PDF_record_log();
  PDF_record_stop();
  EXPECT_NE(log.find("PDF_set_value(\"charspacing\", 0)"), std::string::npos) << log;
  EXPECT_NE(log.find("PDF_setfont(0, 21.6)"), std::string::npos) << log;
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
}

// A coordinate that is no finite number is refused before it reaches the
// PDF library, whose fatal error would cost the whole document: text, image
// and character positions; the document goes on and is written whole.
TEST_F(PagrinText, NonFiniteCoordinatesAreRefused) {
  start_page_with_image("finite.pdf");
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::string not_finite = "A position or size on the page is not a finite number.";
  for (const float v : {nan, inf, -inf}) {
    SCOPED_TRACE(v);
    // Puts the bad value first in x and then in y, with the other coordinate valid, so that both
    // are known to be checked.
    for (const auto& [x, y] : {std::pair{v, 1.0f}, std::pair{1.0f, v}}) {
      EXPECT_FALSE(c().text("text", x, y));
      EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
      EXPECT_EQ(c().last_extra_info(), not_finite);
      // Failure is -1 and not 0, because 0 is the identifier of the first placement.
      EXPECT_EQ(c().add_image(image_, x, y, 1, 1), -1);
      EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
      EXPECT_EQ(c().last_extra_info(), not_finite);
    }
    EXPECT_EQ(c().add_image(image_, 1, 1, v, 1), -1);
    // The bad value is the top of the box. It is reported as an invalid parameter, not with the
    // position data error that the PositionData rows expect.
    EXPECT_FALSE(c().positioned("ab", 0, {2, 1, v, 1, 0.5f}));
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM);
    EXPECT_EQ(c().last_extra_info(), "A value of the character position data is not a finite number.");
  }
  ASSERT_TRUE(c().text("kept", 1, 1)) << c().last_extra_info();
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  ASSERT_TRUE(qpdf_check(host("finite.pdf")));
  // Exactly one word, "kept": none of the refused calls left text on the page.
  EXPECT_EQ(words_of(host("finite.pdf")).size(), 1u);
}

TEST_F(PagrinText, BookmarksNestAndOpen) {
  ASSERT_TRUE(c().start(win("outline.pdf")));
  ASSERT_TRUE(c().page(2, 2));
  // Returns the new identifier, or -1 if the call fails. Identifiers are positive and 0 as parent
  // means the top level, so -1 cannot be mistaken for either.
  auto bookmark = [&](const std::string& text, int32_t parent, bool open) {
    VARIANT id;
    VariantInit(&id);
    if (!c().ok("AddBookmark", {S(text), L(parent), B(open), Ref(&id)})) return -1;
    return static_cast<int>(id.lVal);
  };
  const int chapter = bookmark("Chapter", 0, true);
  ASSERT_GT(chapter, 0);
  const int section = bookmark("Section", chapter, false);
  ASSERT_GT(section, chapter);
  ASSERT_GT(bookmark("Detail", section, false), section);
  EXPECT_EQ(bookmark("", 0, true), -1);
  EXPECT_EQ(c().last_extra_info(), "The bookmark text is empty.");
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  ASSERT_TRUE(qpdf_check(host("outline.pdf")));
  // The outline is read back by qpdf as JSON text. The path stands in single quotes because the
  // command is given as one string.
  const std::string json = output_of("qpdf --json --json-key=outlines '" + host("outline.pdf") + "'");
  const size_t c1 = json.find("\"title\": \"Chapter\"");
  const size_t s1 = json.find("\"title\": \"Section\"");
  const size_t d1 = json.find("\"title\": \"Detail\"");
  ASSERT_NE(c1, std::string::npos) << json;
  ASSERT_NE(s1, std::string::npos) << json;
  ASSERT_NE(d1, std::string::npos) << json;
  // Nested three deep, with the open flags as asked (qpdf's JSON is indented
  // by two spaces a level).
  EXPECT_NE(json.find("\"open\": true,\n      \"title\": \"Chapter\""), std::string::npos) << json;
  // Each bookmark level adds four spaces, two for the list of children and two for the object in
  // it: the keys of "Chapter" are indented by 6, those of "Section" by 10. The brace that closes
  // "Detail" is therefore at 12.
  EXPECT_NE(json.find("\"open\": false,\n          \"title\": \"Section\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"title\": \"Detail\"\n            }"), std::string::npos) << json;
  // The keys of an object come in alphabetical order, so the children ("kids") are printed before
  // the "title" of their parent. The deepest title thus comes first in the text.
  EXPECT_LT(d1, s1);
  EXPECT_LT(s1, c1);
}

}  // namespace

namespace {

// Arguments the PDF library would take as fatal (ending the whole document) are refused
// before it sees them: the member fails with its own message and the document goes on.
TEST_F(PagrinText, RefusedArgumentsKeepTheDocument) {
  ASSERT_TRUE(c().start(win("kept.pdf")));
  ASSERT_TRUE(c().page(2, 2));
  auto bookmark = [&](int32_t parent) {
    VARIANT id;
    VariantInit(&id);
    if (!c().ok("AddBookmark", {S("b"), L(parent), B(false), Ref(&id)})) return -1;
    return static_cast<int>(id.lVal);
  };
  // The first identifier is 1, which the rows below rely on: 2 is then the next one and does not
  // exist yet as a parent.
  ASSERT_EQ(bookmark(0), 1);
  const std::string no_bookmark = "No bookmark with this parent identifier exists in the document.";
  const std::string negative = "The font size is negative.";
  const std::string not_finite = "A position or size on the page is not a finite number.";
  // The calls are stored as functions and run one by one in the loop, so that the error is read
  // right after its own call. Size NaN expects a different message from -12, as NaN compares false
  // with 0 and a test for negative numbers would let it through.
  const struct {
    const char* what;
    std::function<bool()> call;
    std::string message;
  } rows[] = {
      {"bookmark parent 9999", [&] { return bookmark(9999) > 0; }, no_bookmark},
      {"bookmark parent 2 (not yet made)", [&] { return bookmark(2) > 0; }, no_bookmark},
      {"bookmark parent -1", [&] { return bookmark(-1) > 0; }, no_bookmark},
      {"text of size -12", [&] { return c().text("x", 0.5f, 0.5f, 1, "Helvetica", -12); }, negative},
      {"text of size NaN", [&] { return c().text("x", 0.5f, 0.5f, 1, "Helvetica", std::nanf("")); }, not_finite},
      {"width at size -1",
       [&] {
         // Measuring a width follows the same rule for the font size as writing text does, with
         // the same message.
         VARIANT width;
         VariantInit(&width);
         return c().ok("CalcTextWidth", {S("x"), S("Helvetica"), F(-1), Ref(&width)});
       },
       negative},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(row.call()) << row.what;
    EXPECT_EQ(c().last_error(), PAGRIN_ERR_INVALID_PARAM) << row.what;
    EXPECT_EQ(c().last_extra_info(), row.message) << row.what;
    // A valid call after each refusal shows that the document is still alive at that point, and
    // names the row that broke it if not.
    ASSERT_TRUE(c().text("still here", 0.2f, 0.5f)) << row.what << ": " << c().last_extra_info();
  }
  // Nesting up to the library's depth of 32; one deeper is refused the same way.
  int parent = 1;
  // Starts from bookmark 1 at depth 1 and makes each new one the parent of the next, so after 31
  // rounds parent is the bookmark at depth 32.
  for (int depth = 2; depth <= 32; ++depth) ASSERT_GT(parent = bookmark(parent), 0) << depth;
  // This parent does exist; it is refused for its depth, yet with the message used for an unknown
  // parent.
  EXPECT_EQ(bookmark(parent), -1);
  EXPECT_EQ(c().last_extra_info(), no_bookmark);
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  ASSERT_TRUE(qpdf_check(host("kept.pdf")));
  EXPECT_EQ(page_count(host("kept.pdf")), 1);
}

// A document without pages is not written: EndPDFFile refuses it and keeps the document
// open for a page still to come.
TEST_F(PagrinText, EndingWithoutPagesIsRefused) {
  ASSERT_TRUE(c().start(win("later.pdf")));
  // The refusal is a call sequence error, not an invalid parameter, because the call itself is
  // right and only comes too early.
  EXPECT_FALSE(c().end_file());
  EXPECT_EQ(c().last_error(), PAGRIN_ERR_FUNCTION_CALL_SEQUENCE);
  EXPECT_EQ(c().last_extra_info(), "The document has no pages; a document needs at least one page.");
  // No second start is needed: the page goes into the document that end_file refused, and the same
  // call then succeeds below.
  ASSERT_TRUE(c().page(1, 1));
  ASSERT_TRUE(c().text("late", 0.2f, 0.5f));
  ASSERT_TRUE(c().end_page());
  ASSERT_TRUE(c().end_file());
  ASSERT_TRUE(qpdf_check(host("later.pdf")));
  EXPECT_EQ(page_count(host("later.pdf")), 1);
}

}  // namespace
