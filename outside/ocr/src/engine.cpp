// The OCR engine over Tesseract: passes by handle, the page image held as
// Tesseract takes it, recognition through Tesseract's result iterator, and
// the thread's last recognition served item by item.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/osdetect.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ocr/drs_engine.h"

// Implements the exported calls as thin steps over a table of passes, a pool of Tesseract
// recognizers and one thread-local result. A caller collects settings, image and zones in a pass;
// do_ocr borrows a recognizer, applies the pass to it, gathers symbols and layout codes, writes
// the codes to the caller's block and keeps the symbols for the calling thread. The reading calls
// answer from that thread's result, and only between drs7_prep_coords and drs7_free_coords.
// Separate mutexes guard the pass table, the pool and Tesseract's process-wide parameters.
#define DRS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One zone: the rectangle its two edges give (inclusive).
struct zone {
  int32_t top = -1, bottom = -1, left = 0, right = -1;
  // Counts the edges given so far: do_ocr refuses a zone with fewer than two, so a half-described
  // zone is never recognized.
  int edges = 0;
};

// One pass, from drs7_init to drs7_upset.
struct pass {
  int32_t language = 1;
  bool language_set = false;
  bool linguistic_off = false;
  std::u16string digits;  // the characters to recognize only; empty: all
  int32_t dpi = 0;
  bool detect_orientation = false;
  int32_t detected_orientation = 0;
  // Set once do_zones has detected a turn. It tells a detected 0 (upright) from the initial 0 of
  // detected_orientation.
  bool orientation_read = false;
  // The page as Tesseract takes it: bytes, size, bytes per pixel (0: one bit,
  // 1 = white), bytes per row.
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0, bytes_per_pixel = 0, bytes_per_row = 0;
  bool has_image = false;
  std::vector<zone> zones;
};

// One recognized symbol.
struct item {
  std::u16string text;
  uint16_t rect[4] = {0, 0, 0, 0};
  std::vector<std::pair<std::u16string, uint8_t>> choices;  // text, score
};

// The position of an item in `items` is the item number written to the result block, so the order
// must not change after do_ocr. While `prepared` is false, item_at finds nothing, even when items
// are held.
struct recognition {
  std::vector<item> items;
  bool prepared = false;
};

// The calling thread's last recognition.
thread_local recognition t_last;

std::mutex g_passes_mu;  // guards g_passes and g_next_handle
std::map<int32_t, std::unique_ptr<pass>> g_passes;
int32_t g_next_handle = 1;

// Initialized recognizers kept between passes, by language and settings.
// A pass takes one out of the pool and puts it back at its end. The pool
// lives as long as the process (the library is never unmapped): ending a
// recognizer gives back less than its dictionaries hold, so none is ended.
std::mutex g_pool_mu;  // guards pool()
std::map<std::string, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>>& pool() {
  // Allocated with new and never deleted, so no destructor ends the kept recognizers when the
  // process exits.
  static auto* kept = new std::map<std::string, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>>();
  return *kept;
}

// The lock covers the lookup only. The table owns the pass, so the pointer is good until
// drs7_upset erases the handle; adding other passes does not move it.
pass* find_pass(int32_t handle) {
  std::lock_guard lock(g_passes_mu);
  auto it = g_passes.find(handle);
  return it == g_passes.end() ? nullptr : it->second.get();
}

std::string tessdata_folder() {
  // A variable that is set but empty counts as not set.
  if (const char* p = std::getenv("TESSDATA_PREFIX"); p && *p) return p;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

bool language_installed(const char* name) {
  std::error_code ec;
  const std::filesystem::path folder = tessdata_folder();
  // The data folder may be the one named or a "tessdata" folder inside it, so both are tried. With
  // the error code, a folder that cannot be examined counts as not installed instead of throwing.
  return std::filesystem::is_regular_file(folder / (std::string(name) + ".traineddata"), ec) ||
         std::filesystem::is_regular_file(folder / "tessdata" / (std::string(name) + ".traineddata"), ec);
}

// A recognizer for `language` and the dictionaries' setting, from the pool
// or newly initialized; null when Tesseract cannot start.
struct pooled {
  std::string key;
  std::unique_ptr<tesseract::TessBaseAPI> api;
  // Puts the recognizer back on every way out of do_zones and do_ocr, failures included. When Init
  // failed, `api` is null and nothing goes into the pool.
  ~pooled() {
    if (!api) return;
    // Drops the page image and results before the recognizer waits in the pool but keeps the
    // loaded language data, which is what makes reuse cheap.
    api->Clear();
    std::lock_guard lock(g_pool_mu);
    pool()[key].push_back(std::move(api));
  }
};

// The library keeps its global parameters (the debug file among them) once per process,
// and finds every parameter by name through the global list: every call that sets
// parameters (Init with its variables, SetVariable) takes this lock, so that recognizers
// of several threads never set them at once. The global debug file is set once, before
// the first recognizer starts.
std::mutex g_params_mu;

void set_global_parameters_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard lock(g_params_mu);
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

std::unique_ptr<pooled> take_recognizer(const char* language, bool linguistic_off) {
  auto r = std::make_unique<pooled>();
  // The dictionaries are chosen when a recognizer starts, so the setting is part of the key:
  // "eng|dict" and "eng|nodict" are never exchanged for each other.
  r->key = std::string(language) + (linguistic_off ? "|nodict" : "|dict");
  {
    std::lock_guard lock(g_pool_mu);
    auto& free = pool()[r->key];
    if (!free.empty()) {
      r->api = std::move(free.back());
      free.pop_back();
      return r;
    }
  }
  // Must come before g_params_mu is taken below: it locks the same mutex, which is not recursive,
  // and would otherwise deadlock.
  set_global_parameters_once();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  std::vector<std::string> names, values;
  if (linguistic_off) {
    // These go in with Init because Tesseract loads its dictionaries there; setting them
    // afterwards would not unload them. Names and values are matched by position.
    names.insert(names.end(), {"load_system_dawg", "load_freq_dawg"});
    values.insert(values.end(), {"0", "0"});
  }
  std::lock_guard lock(g_params_mu);
  if (api->Init(tessdata_folder().c_str(), language, tesseract::OEM_DEFAULT, nullptr, 0, &names, &values,
                false) != 0)
    return nullptr;
  r->api = std::move(api);
  return r;
}

// Decodes by the lead byte, then takes six bits from each continuation byte: E2 82 AC gives 0x02,
// then 0x82, then 0x20AC. A null pointer gives an empty string.
std::u16string utf16_of(const char* utf8) {
  std::u16string out;
  if (!utf8) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  while (*s) {
    uint32_t c = *s++;
    int more = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      more = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      more = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      more = 1;
    } else if (c >= 0x80) {
      c = 0xFFFD;
    }
    // The terminating zero is no continuation byte, so a sequence cut short stops here without
    // reading past the end. It becomes U+FFFD, and decoding goes on at the byte that broke it.
    for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
    if (more > 0) c = 0xFFFD;
    // UTF-16 needs two units above U+FFFF: U+1F600 leaves 0xF600, which splits into D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string utf8_of(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate followed by a low one is joined into one code point; the ++i in the next
    // line consumes the low half so that the loop does not encode it again.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Up to 31 units of `text` and the terminating zero into a caller's buffer.
void copy_text(const std::u16string& text, char16_t* buffer) {
  // One unit stays free for the zero, so the buffer must hold DRS_TEXT_BUFFER units whatever the
  // length of the text.
  const size_t n = std::min<size_t>(text.size(), DRS_TEXT_BUFFER - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
}

uint16_t clamp16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF)); }

// Reads the rows a supplier delivers into the pass's pixels: grey as is,
// colour from blue-green-red to red-green-blue.
int32_t read_rows(pass& p, drs_row_supplier supplier, void* context, int32_t width, int32_t height, bool colour) {
  // The upper limit keeps each pixel position within the uint16 values of an item rectangle. It
  // also keeps the longest colour row, 65535 * 3 = 196605 bytes, within int32_t.
  if (!supplier || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return DRS_ERR_BAD_PARAMETER;
  const int32_t channels = colour ? 3 : 1;
  // Only the bytes of real pixels are kept: a colour row 5 pixels wide has 15, while the row
  // buffer is rounded up to 16 to take the padding.
  const size_t row_bytes = size_t(width) * channels;
  // The supplier copies whole DIB rows, padded to a multiple of 4 bytes.
  std::vector<uint8_t> row((row_bytes + 3) & ~size_t{3});
  p.pixels.assign(row_bytes * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    // The supplier is told only whether this is the top row, so it must keep count of the rows
    // itself; they are asked for strictly from top to bottom.
    if (supplier(context, y == 0 ? 0 : 1, row.data()) != 0) return DRS_ERR_BAD_PARAMETER;
    uint8_t* out = p.pixels.data() + size_t(y) * row_bytes;
    if (colour) {
      for (int32_t x = 0; x < width; ++x) {
        out[3 * x] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x];
      }
    } else {
      std::memcpy(out, row.data(), row_bytes);
    }
  }
  p.width = width;
  p.height = height;
  p.bytes_per_pixel = channels;
  p.bytes_per_row = static_cast<int32_t>(row_bytes);
  p.has_image = true;
  return 0;
}

// Takes the values off the list in the order and with the types drs_engine.h gives for each code.
// A variadic call carries no types, so a change here must match the header and every caller.
int32_t apply_param(pass& p, int32_t code, va_list args) {
  switch (code) {
    case DRS_PARAM_BITONAL: {
      const auto* bits = va_arg(args, const uint8_t*);
      const int32_t width = va_arg(args, int32_t);
      const int32_t height = va_arg(args, int32_t);
      const int32_t bytes_per_row = va_arg(args, int32_t);
      // A row needs at least its width rounded up to whole bytes: 100 pixels need 13, so a stride
      // of 4 is refused.
      if (!bits || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || bytes_per_row < (width + 7) / 8)
        return DRS_ERR_BAD_PARAMETER;
      // Tesseract reads a one-bit image with 1 as white: the caller's bits
      // are inverted into a copy.
      p.pixels.resize(size_t(bytes_per_row) * size_t(height));
      for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(~bits[i]);
      p.width = width;
      p.height = height;
      // Zero tells Tesseract that the image has one bit per pixel; set_image passes it on
      // unchanged.
      p.bytes_per_pixel = 0;
      p.bytes_per_row = bytes_per_row;
      p.has_image = true;
      return 0;
    }
    case DRS_PARAM_GREY:
    case DRS_PARAM_COLOR: {
      auto supplier = va_arg(args, drs_row_supplier);
      void* context = va_arg(args, void*);
      const int32_t width = va_arg(args, int32_t);
      const int32_t height = va_arg(args, int32_t);
      return read_rows(p, supplier, context, width, height, code == DRS_PARAM_COLOR);
    }
    case DRS_PARAM_DIGITS: {
      const auto* chars = va_arg(args, const char16_t*);
      // Each call replaces the earlier set. A null pointer leaves it empty, which lifts the
      // restriction.
      p.digits.clear();
      for (size_t i = 0; chars && chars[i] && i < 256; ++i) p.digits.push_back(chars[i]);
      return 0;
    }
    case DRS_PARAM_DPI: {
      const int32_t dpi = va_arg(args, int32_t);
      // Zero is accepted and means unknown: set_image then gives Tesseract no resolution.
      if (dpi < 0) return DRS_ERR_BAD_PARAMETER;
      p.dpi = dpi;
      return 0;
    }
    case DRS_PARAM_SMOOTHING:
    case DRS_PARAM_DOT_MATRIX:
    case DRS_PARAM_PITCH:
      return 0;  // the recognizer has no such settings
    case DRS_PARAM_LINGUISTIC: {
      (void)va_arg(args, int32_t);
      // The setting is the second value, so the first has to be taken off the list before it.
      p.linguistic_off = va_arg(args, int32_t) != 0;
      return 0;
    }
    case DRS_PARAM_ORIENTATION:
      p.detect_orientation = va_arg(args, int32_t) != 0;
      return 0;
    case DRS_PARAM_READ_ORIENTATION: {
      auto* out = va_arg(args, int32_t*);
      if (!out || !p.orientation_read) return DRS_ERR_BAD_PARAMETER;
      *out = p.detected_orientation;
      return 0;
    }
    case DRS_PARAM_NEW_ZONE: {
      (void)va_arg(args, int32_t);
      (void)va_arg(args, int32_t);
      auto* out = va_arg(args, int32_t*);
      // The number handed out is the zone's index. Zones are never removed from a pass, so a
      // number stays valid until the pass ends.
      if (!out || p.zones.size() >= 1000) return DRS_ERR_BAD_PARAMETER;
      p.zones.emplace_back();
      *out = static_cast<int32_t>(p.zones.size() - 1);
      return 0;
    }
    case DRS_PARAM_ZONE_EDGE: {
      const int32_t number = va_arg(args, int32_t);
      const int32_t row = va_arg(args, int32_t);
      const int32_t first = va_arg(args, int32_t);
      const int32_t last = va_arg(args, int32_t);
      if (number < 0 || size_t(number) >= p.zones.size() || row < 0 || first < 0 || last < first)
        return DRS_ERR_BAD_PARAMETER;
      zone& z = p.zones[size_t(number)];
      // The first call gives the top row and a later one the bottom row, so the order of the calls
      // matters. The columns come from the latest call.
      if (z.edges == 0) {
        z.top = row;
      } else {
        z.bottom = row;
      }
      z.left = first;
      z.right = last;
      ++z.edges;
      return 0;
    }
    default:
      return DRS_ERR_BAD_PARAMETER;
  }
}

void set_image(tesseract::TessBaseAPI& api, const pass& p) {
  api.SetImage(p.pixels.data(), p.width, p.height, p.bytes_per_pixel, p.bytes_per_row);
  // Comes after SetImage, as Tesseract expects the resolution to be given for an image already
  // set.
  if (p.dpi > 0) api.SetSourceResolution(p.dpi);
}

// The symbols of the recognized page into `out`, and the item words.
void collect(tesseract::TessBaseAPI& api, std::vector<item>& items, std::vector<uint16_t>& words) {
  // The caller owns the iterator. It must be gone before the recognizer is cleared, which holds
  // because it ends with this function.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return;
  constexpr size_t kMaxItems = 0x8000;
  constexpr size_t kMaxWords = 0xFFFF;
  const auto level = tesseract::RIL_SYMBOL;
  do {
    // In a do-while loop, continue goes to the condition, so an empty element is skipped and the
    // iterator still moves on.
    if (it->Empty(level)) continue;
    // One round adds at most two words, so stopping at 0xFFFE words keeps the total within the
    // uint16 count. The last item number is 0x7FFF, which leaves bit 15 clear for layout codes.
    // Both limits count across zones, as the vectors are shared.
    if (words.size() >= kMaxWords - 1 || items.size() >= kMaxItems) break;
    item one;
    // The symbol's text is a new array that the caller must delete, unlike the choice text below,
    // which belongs to the iterator.
    std::unique_ptr<char[]> text(it->GetUTF8Text(level));
    one.text = utf16_of(text.get());
    if (one.text.empty()) one.text = std::u16string(1, DRS_UNREADABLE);
    int l = 0, t = 0, r = 0, b = 0;
    if (it->BoundingBox(level, &l, &t, &r, &b)) {
      one.rect[0] = clamp16(l);
      one.rect[1] = clamp16(t);
      // Tesseract's right and bottom edges lie one past the box while the rectangle is inclusive:
      // left 10 and right 18 give columns 10 to 17. The max keeps an empty box from ending before
      // it starts.
      one.rect[2] = clamp16(std::max(l, r - 1));
      one.rect[3] = clamp16(std::max(t, b - 1));
    }
    tesseract::ChoiceIterator choice(*it);
    do {
      const char* c = choice.GetUTF8Text();
      if (!c) break;
      const float confidence = std::clamp(choice.Confidence(), 0.0f, 100.0f);
      // Turns confidence, where 100 is best, into a score where 0 is best: 100 gives 0, 80 gives
      // 51 and 0 gives 255. The clamp above keeps the result within one byte.
      const auto score = static_cast<uint8_t>(std::lround(255.0f - confidence * 2.55f));
      one.choices.emplace_back(utf16_of(c), score);
    } while (choice.Next() && one.choices.size() < 16);
    // Pushed before the item is stored, so the size is the index the item is about to get.
    words.push_back(static_cast<uint16_t>(items.size()));
    items.push_back(std::move(one));
    // The last symbol of a line also ends a word, so the line is tested first and gets no blank.
    // "ab c" gives 0, 1, 0x81FE, 2, 0x8100.
    if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, level))
      words.push_back(DRS_CODE_LINE_END);
    else if (it->IsAtFinalElement(tesseract::RIL_WORD, level))
      words.push_back(DRS_CODE_BLANK);
  } while (it->Next(level));
}

// Makes the block exactly as long as its contents: 3 words take 4 + 6 = 10 bytes, and a page
// without symbols takes 4.
int32_t fill_block(HGLOBAL block, const std::vector<uint16_t>& words) {
  const SIZE_T bytes = 4 + words.size() * 2;
  if (GlobalSize(block) != bytes && !GlobalReAlloc(block, bytes, GMEM_MOVEABLE)) return DRS_ERR_RESULT_BLOCK;
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  if (!p) return DRS_ERR_RESULT_BLOCK;
  // Writes the low byte first, one byte at a time, so the layout depends on neither the machine's
  // byte order nor alignment.
  const auto put = [p](size_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v & 0xFF);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put(0, static_cast<uint16_t>(words.size()));
  put(2, 0);
  for (size_t i = 0; i < words.size(); ++i) put(4 + 2 * i, words[i]);
  GlobalUnlock(block);
  return 0;
}

// The common gate of the four reading calls: it gives null without preparation, for a negative
// number and past the last item, which they report as DRS_ERR_NO_RESULTS.
const item* item_at(int32_t number) {
  if (!t_last.prepared || number < 0 || size_t(number) >= t_last.items.size()) return nullptr;
  return &t_last.items[size_t(number)];
}

}  // namespace

DRS_EXPORT int32_t drs7_init(drs_callback, const char*, int32_t, drs_callback, int32_t) {
  std::lock_guard lock(g_passes_mu);
  if (g_next_handle <= 0) g_next_handle = 1;
  // Handles count up from 1, so they cannot be taken for a failure code.
  const int32_t handle = g_next_handle++;
  g_passes[handle] = std::make_unique<pass>();
  return handle;
}

// Destroys the pass with its image and zones. The thread's items live outside the pass and can
// still be read afterwards.
DRS_EXPORT int32_t drs7_upset(int32_t handle) {
  std::lock_guard lock(g_passes_mu);
  return g_passes.erase(handle) ? 0 : DRS_ERR_BAD_HANDLE;
}

DRS_EXPORT int32_t set_external_func(int32_t handle, int32_t, int32_t) {
  return find_pass(handle) ? 0 : DRS_ERR_BAD_HANDLE;
}

DRS_EXPORT int32_t set_drs_language(int32_t handle, int32_t code) {
  pass* p = find_pass(handle);
  if (!p) return DRS_ERR_BAD_HANDLE;
  const char* name = drs_language_name(code);
  if (!name) return DRS_ERR_BAD_PARAMETER;
  if (!language_installed(name)) return DRS_ERR_LANGUAGE_NOT_INSTALLED;
  // Reached only after every check, so a refused language leaves the earlier choice in place. A
  // pass that never chooses one uses code 1, "eng".
  p->language = code;
  p->language_set = true;
  return 0;
}

DRS_EXPORT int32_t set_param(int32_t handle, int32_t code, ...) {
  pass* p = find_pass(handle);
  if (!p) return DRS_ERR_BAD_HANDLE;
  va_list args;
  va_start(args, code);
  const int32_t result = apply_param(*p, code, args);
  va_end(args);
  return result;
}

DRS_EXPORT int32_t do_zones(int32_t handle) {
  pass* p = find_pass(handle);
  if (!p) return DRS_ERR_BAD_HANDLE;
  if (!p->has_image) return DRS_ERR_NO_IMAGE;
  // Without orientation detection the page is analysed by the recognition
  // itself (once), so nothing is done here.
  if (!p->detect_orientation) return 0;
  // Orientation detection has a data file of its own, apart from that of the pass's language.
  if (!language_installed("osd")) return DRS_ERR_LANGUAGE_NOT_INSTALLED;
  auto r = take_recognizer("osd", false);
  if (!r) return DRS_ERR_ENGINE_START;
  set_image(*r->api, *p);
  r->api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
  int orientation_degrees = 0;
  float orientation_confidence = 0;
  const char* script = nullptr;
  float script_confidence = 0;
  // Tesseract reports by how many degrees the page was turned clockwise
  // (a page test with pages turned each way pins this direction).
  if (!r->api->DetectOrientationScript(&orientation_degrees, &orientation_confidence, &script, &script_confidence))
    return DRS_ERR_RECOGNITION;
  // Maps the four quarter turns to the codes DRS_PARAM_READ_ORIENTATION hands out: 270 becomes 3.
  // A failed detection returns earlier and leaves any former answer unchanged.
  switch (orientation_degrees) {
    case 90: p->detected_orientation = 1; break;
    case 180: p->detected_orientation = 2; break;
    case 270: p->detected_orientation = 3; break;
    default: p->detected_orientation = 0; break;
  }
  p->orientation_read = true;
  return 0;
}

DRS_EXPORT int32_t do_ocr(int32_t handle, HGLOBAL result_block) {
  pass* p = find_pass(handle);
  if (!p) return DRS_ERR_BAD_HANDLE;
  if (!p->has_image) return DRS_ERR_NO_IMAGE;
  if (!result_block) return DRS_ERR_RESULT_BLOCK;
  // Cleared before the work starts, so a recognition that fails from here on leaves no items of an
  // earlier page. It also resets `prepared`: drs7_prep_coords is needed after each do_ocr.
  t_last = recognition{};
  const char* language = drs_language_name(p->language);
  if (!language) return DRS_ERR_BAD_PARAMETER;
  if (!language_installed(language)) return DRS_ERR_LANGUAGE_NOT_INSTALLED;
  auto r = take_recognizer(language, p->linguistic_off);
  if (!r) return DRS_ERR_ENGINE_START;
  tesseract::TessBaseAPI& api = *r->api;
  {
    std::lock_guard lock(g_params_mu);
    // Set on every run, even with no restriction, because a recognizer from the pool still holds
    // the whitelist of the pass that used it before.
    api.SetVariable("tessedit_char_whitelist", utf8_of(p->digits).c_str());
  }
  api.SetPageSegMode(tesseract::PSM_AUTO);
  set_image(api, *p);

  std::vector<item> items;
  std::vector<uint16_t> words;
  if (p->zones.empty()) {
    if (api.Recognize(nullptr) != 0) return DRS_ERR_RECOGNITION;
    collect(api, items, words);
  } else {
    // Zones are recognized in the order they were made and add to the same lists, so item numbers
    // run on from one zone to the next. A zone that is refused ends the call before anything
    // reaches the result block.
    for (const zone& z : p->zones) {
      if (z.edges < 2 || z.bottom < z.top) return DRS_ERR_BAD_PARAMETER;
      // A zone may reach past the page and is cut to it: columns 900 to 1200 on a page 1000 wide
      // become 900 to 999, a width of 100. One that starts beyond the page is refused below.
      const int32_t right = std::min(z.right, p->width - 1);
      const int32_t bottom = std::min(z.bottom, p->height - 1);
      if (z.left > right || z.top > bottom) return DRS_ERR_BAD_PARAMETER;
      api.SetRectangle(z.left, z.top, right - z.left + 1, bottom - z.top + 1);
      if (api.Recognize(nullptr) != 0) return DRS_ERR_RECOGNITION;
      collect(api, items, words);
    }
  }
  if (const int32_t rc = fill_block(result_block, words); rc != 0) return rc;
  // Stored only once the block is filled, so the item numbers in the block and the items that can
  // be read always come from the same run.
  t_last.items = std::move(items);
  return 0;
}

DRS_EXPORT int32_t drs7_prep_coords() {
  t_last.prepared = true;
  return 0;
}

DRS_EXPORT int32_t drs7_free_coords() {
  // Only hides the items: another drs7_prep_coords on this thread makes them readable again.
  t_last.prepared = false;
  return 0;
}

DRS_EXPORT int32_t drs7_read_one(uint16_t number, char16_t* text) {
  const item* i = item_at(number);
  if (!i || !text) return DRS_ERR_NO_RESULTS;
  copy_text(i->text, text);
  return 0;
}

DRS_EXPORT int32_t drs7_read_coordinates(int32_t number, uint16_t* rectangle) {
  const item* i = item_at(number);
  if (!i || !rectangle) return DRS_ERR_NO_RESULTS;
  std::copy_n(i->rect, 4, rectangle);
  return 0;
}

DRS_EXPORT int32_t drs7_read_nbr_alternatives(int32_t number) {
  const item* i = item_at(number);
  if (!i) return DRS_ERR_NO_RESULTS;
  // Zero means an item without alternatives, while a negative value means there is no such item.
  // Valid indexes for drs7_read_alternative run from 0 to this count less one.
  return static_cast<int32_t>(i->choices.size());
}

DRS_EXPORT int32_t drs7_read_alternative(int32_t number, int32_t index, char16_t* text, int32_t* value) {
  const item* i = item_at(number);
  if (!i || !text || !value || index < 0 || size_t(index) >= i->choices.size()) return DRS_ERR_NO_RESULTS;
  copy_text(i->choices[size_t(index)].first, text);
  *value = i->choices[size_t(index)].second;
  return 0;
}
