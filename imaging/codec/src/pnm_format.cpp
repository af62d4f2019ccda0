// Binary portable anymaps: P4 (bitmap), P5 (graymap) and P6 (pixmap), with an
// upper- or lower-case "P". The header is a run of whitespace-separated
// tokens; comment lines are not recognised, so their words count as tokens.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "image_file.h"
#include "simple_formats.h"

namespace codrel {
namespace {

constexpr size_t kTokenBuffer = 80;  // a token fills at most 79 characters
constexpr int32_t kPnmDpi = 96;

struct pnm_header {
  char kind = 0;  // '4', '5' or '6'
  int64_t width = 0;
  int64_t height = 0;
  int64_t max_value = 0;
};

// The next token, skipping leading whitespace; the whitespace character that
// ends it is consumed. False at the end of the file before any character and
// for a token too long for the buffer.
bool next_token(FILE* f, char (&token)[kTokenBuffer]) {
  int c;
  do {
    c = std::getc(f);
  } while (c != EOF && std::isspace(c));
  if (c == EOF) return false;
  size_t n = 0;
  while (c != EOF && !std::isspace(c)) {
    if (n + 1 >= kTokenBuffer) return false;
    token[n++] = static_cast<char>(c);
    c = std::getc(f);
  }
  token[n] = '\0';
  return true;
}

// A decimal number at the start of the token sets the field; a token that is
// no number leaves it as it was.
void take_number(const char* token, int64_t* field) {
  const char* p = token;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return;
  int64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = INT32_MAX;  // refused later by the size checks, no overflow
  }
  *field = negative ? -v : v;
}

// Parses the header of one kind from the start of the file; on success the
// file is positioned at the first pixel byte.
bool parse_header(FILE* f, char kind, pnm_header* h) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  char token[kTokenBuffer];
  if (!next_token(f, token)) return false;
  if ((token[0] != 'P' && token[0] != 'p') || token[1] != kind || token[2] != '\0') return false;
  *h = pnm_header{};
  h->kind = kind;
  const int fields = kind == '4' ? 2 : 3;
  int64_t* targets[3] = {&h->width, &h->height, &h->max_value};
  for (int i = 0; i < fields; ++i) {
    if (!next_token(f, token)) return false;
    take_number(token, targets[i]);
  }
  return true;
}

bool parse_any_header(FILE* f, pnm_header* h) {
  for (char kind : {'4', '5', '6'})
    if (parse_header(f, kind, h)) return true;
  return false;
}

}  // namespace

HGLOBAL read_pnm(const char* path) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return nullptr;
  const int64_t file_size = file_size_of(f.get());
  pnm_header h;
  if (file_size < 0 || !parse_any_header(f.get(), &h)) return nullptr;
  // Two bytes per sample above 255: not read as pixels.
  if (h.kind != '4' && h.max_value > 255) return nullptr;
  // Samples run from 0 to the maximum value, which is at least 1.
  if (h.kind != '4' && h.max_value < 1) return nullptr;
  // Samples scaled from 0..max_value to 0..255 (rounded); a sample above the
  // maximum value counts as the maximum.
  uint8_t scale[256];
  for (int v = 0; v < 256; ++v)
    scale[v] = static_cast<uint8_t>(v >= h.max_value ? 255 : (v * 255 + h.max_value / 2) / std::max<int64_t>(h.max_value, 1));
  if (h.width <= 0 || h.height <= 0) return nullptr;

  const int32_t bits = h.kind == '4' ? 1 : h.kind == '5' ? 8 : 24;
  const int64_t row_bytes = h.kind == '4' ? (h.width + 7) / 8 : h.width * (bits / 8);
  const long here = std::ftell(f.get());
  // Divided, not multiplied: a width and height near 2^31 overflow 64 bits
  // once a row holds three bytes a pixel.
  if (here < 0 || h.height > (file_size - here) / row_bytes) return nullptr;

  dib_filler dib(h.width, h.height, bits, kPnmDpi, kPnmDpi);
  if (!dib) return nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
  for (int64_t y = 0; y < h.height; ++y) {
    if (std::fread(row.data(), 1, row.size(), f.get()) != row.size()) return nullptr;
    uint8_t* out = dib.row(y);
    if (h.kind == '4') {
      // A 1 in a PBM is black; in the DIB black is 0.
      for (size_t i = 0; i < row.size(); ++i) out[i] = static_cast<uint8_t>(~row[i]);
    } else if (h.kind == '5') {
      for (size_t i = 0; i < row.size(); ++i) out[i] = scale[row[i]];
    } else {
      for (int64_t x = 0; x < h.width; ++x) {
        out[x * 3 + 0] = scale[row[static_cast<size_t>(x * 3 + 2)]];
        out[x * 3 + 1] = scale[row[static_cast<size_t>(x * 3 + 1)]];
        out[x * 3 + 2] = scale[row[static_cast<size_t>(x * 3 + 0)]];
      }
    }
  }
  return dib.release();
}

void pnm_image_info(const char* path, ImageInfo* info) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return;
  pnm_header h;
  if (!parse_any_header(f.get(), &h)) return;
  info->Width = static_cast<int32_t>(h.width);
  info->Height = static_cast<int32_t>(h.height);
  info->iColor = h.kind == '4' ? color::kBilevel : h.kind == '5' ? color::kGray8 : color::kColor24;
  info->DPIX = info->DPIY = 0;
}

}  // namespace codrel
