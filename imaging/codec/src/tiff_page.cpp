#include <algorithm>
#include "tiff_page.h"

#include <cstdlib>

#include "fax_page.h"
#include "global_lock.h"
#include "image_file.h"
#include "outside_bindings.h"

namespace codrel {
namespace {

bool is_fax(uint16_t compression) { return compression == 2 || compression == 3 || compression == 4; }

// Compressions handed to Tifjar whatever the depth.
bool handed_over(uint16_t compression) {
  switch (compression) {
    case 1: case 32771: case 32773: case 32809: case 32946: case 34676: case 34677: return true;
    default: return false;
  }
}

// True when some strip of the page has a byte in the file. The page's own decoders
// take what a strip past the end or a short strip holds; a page none of whose strips
// holds a byte cannot be read at all and is no page of blank rows.
bool some_strip_readable(FILE* file, const tiff_directory& dir, const tiff_field_presence& presence) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const int64_t size = ftello(file);
  const bool counted = presence[tiff_field::StripByteCounts] != 0;
  for (size_t i = 0; i < dir.StripOffsets.size(); ++i) {
    if (int64_t{dir.StripOffsets[i]} >= size) continue;
    if (counted && i < dir.StripByteCounts.size() && dir.StripByteCounts[i] == 0) continue;
    return true;
  }
  return false;
}

}  // namespace

HGLOBAL decode_tiff_page(const char* path, int32_t page_number, int32_t ifd_offset, int32_t* view_result,
                         int32_t* rotation_hint) {
  if (view_result) *view_result = 0;
  if (rotation_hint) *rotation_hint = 0;
  unique_file file = open_image_file(path, "rb");
  if (!file) return nullptr;
  tiff_field_presence presence;
  tiff_directory dir;
  if (read_tiff_directory(file.get(), presence, dir, page_number, static_cast<uint32_t>(ifd_offset)) != 0)
    return nullptr;

  // Pages other than fax pages (which the assembly orients itself) are
  // decoded in stored order and then oriented alike, whatever decoded them.
  auto oriented = [&](HGLOBAL dib) {
    orient_page(dib, dir.Orientation);
    return dib;
  };
  if (dir.Compression == 7) {
    file.reset();
    return oriented(tifjar_load_jpeg_page(path, page_number, ifd_offset));
  }

  // Output geometry.
  int64_t width = dir.ImageWidth, height = dir.ImageLength;
  int32_t bits_per_sample = static_cast<int32_t>(dir.bits_per_sample());
  int32_t samples = dir.SamplesPerPixel;
  int32_t extra_samples = dir.ExtraSamples;
  if (dir.PhotometricInterpretation == 3) {
    bits_per_sample = 8;
    samples = 3;
  }
  if (samples == 4) {
    samples = 3;
    extra_samples = 0;
  }

  // Resolution. Only the fax assembly writes doubled rows or columns, so only
  // fax pages are doubled; other pages keep their size and both resolutions.
  int32_t x = tiff_resolution_dpi(dir.XResolution), y = tiff_resolution_dpi(dir.YResolution);
  int32_t doubling = 0;
  if (x != y && is_fax(dir.Compression)) {
    if (std::llabs(2 * int64_t{y} - x) < int64_t{x} * 8 / 100) {
      doubling = 1;
      height *= 2;
      y = x;
    } else if (std::llabs(2 * int64_t{x} - y) < int64_t{y} * 8 / 100) {
      doubling = 2;
      width *= 2;
      x = y;
    }
  }

  // Hand-over to Tifjar.
  // Both counts come from the file (up to 65535 each): their product is taken in 64 bits.
  const int64_t bits = int64_t{samples} * bits_per_sample;
  if (handed_over(dir.Compression) || (dir.Compression == 5 && bits != 1)) {
    file.reset();
    const int32_t depth = bits == 16 ? 8 : bits == 48 ? 24 : static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX));
    return oriented(tifjar_load_page(path, page_number, ifd_offset, depth));
  }
  if (dir.Compression == 6 && bits_per_sample == 4) bits_per_sample = 8;
  // The page's own decoders write one 1-bit sample (fax, LZW) or 8-bit samples (old-style JPEG).
  if ((is_fax(dir.Compression) || dir.Compression == 5) && int64_t{samples} * bits_per_sample != 1) return nullptr;
  if (width > INT32_MAX || height > INT32_MAX) return nullptr;
  if ((is_fax(dir.Compression) || dir.Compression == 5) && !some_strip_readable(file.get(), dir, presence))
    return nullptr;

  fax_page_output page;
  page.width = static_cast<int32_t>(width);
  page.height = static_cast<int32_t>(height);
  page.bits_per_sample = bits_per_sample;
  page.samples_per_pixel = samples;
  page.planar_configuration = dir.PlanarConfiguration;
  page.extra_samples = extra_samples;
  page.doubling = doubling;
  page.dib = CodrelMakeDib(page.width, page.height, samples * bits_per_sample, x, y);
  if (!page.dib) return nullptr;

  int32_t result = 1;
  switch (dir.Compression) {
    case 2: case 3: case 4:
      page.view_request = view_result != nullptr && doubling != 2;
      result = assemble_fax_page(file.get(), dir, page);
      if (rotation_hint && page.view_request) *rotation_hint = page.rotation_hint;
      break;
    case 5:
      result = decode_lzw_page(file.get(), dir, presence, page);
      break;
    case 6:
      result = decode_old_jpeg_page(file.get(), dir, presence, page);
      if (result != 0) {
        if (page.dib) GlobalFree(page.dib);
        file.reset();
        return oriented(tifjar_load_jpeg_page(path, page_number, ifd_offset));
      }
      break;
  }
  if (result != 0) {
    if (page.dib) GlobalFree(page.dib);
    if (rotation_hint) *rotation_hint = 0;
    return nullptr;
  }
  if (view_result) *view_result = page.view_request ? 1 : 0;
  if (!is_fax(dir.Compression)) orient_page(page.dib, dir.Orientation);
  return page.dib;
}

}  // namespace codrel
