// Old-style JPEG pages (Compression 6). Pages this library wrote itself (the
// Software text begins with "Quintrel") hold one JFIF stream and decode
// through the outside JPEG library; every other page decodes through the IJG
// library strip by strip: the stream's header is read at JpegIFOffset, then
// the source is moved to the strip's own data.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>

#include "global_lock.h"
#include "ijg_support.h"
#include "jpeg_codec.h"
#include "outside_bindings.h"
#include "tiff_page.h"

namespace codrel {
namespace {

bool own_page(const tiff_directory& dir, const tiff_field_presence& presence) {
  return presence[tiff_field::Software] == 2 && dir.Software.rfind("Quintrel", 0) == 0;
}

// The outside library on the stream at JpegIFOffset, its length the first strip's byte count.
bool decode_own_page(FILE* file, const tiff_directory& dir, fax_page_output& page) {
  if (dir.StripByteCounts.empty()) return false;
  const uint32_t count = dir.StripByteCounts[0];
  if (count == 0 || count > kMaxDibBytes) return false;
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  if (size < 0 || dir.JpegIFOffset >= static_cast<uint64_t>(size)) return false;
  std::vector<uint8_t> bytes(std::min<uint64_t>(count, static_cast<uint64_t>(size) - dir.JpegIFOffset));
  if (std::fseek(file, static_cast<long>(dir.JpegIFOffset), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
    return false;
  HGLOBAL dib = decode_jpeg_bytes(bytes.data(), bytes.size(), nullptr);
  if (!dib) return false;
  GlobalFree(page.dib);
  page.dib = dib;
  return true;
}

// Everything the strip decoder touches after a longjmp lives here.
struct strip_decoder {
  jpeg_decompress_struct cinfo;
  ijg::error_manager err;
  ijg::file_source src;
  bool created;
  JSAMPROW row;
  uint8_t* rgb;
};

// Reads the shared header at `header_offset`; for a strip after the first,
// moves the source to the strip's own data. The strip is decoded as an image
// of `rows` rows, so the quantizer's first pass reads only its data.
void begin(strip_decoder* d, FILE* file, long header_offset, long strip_offset, uint32_t rows, bool one_sample) {
  jpeg_decompress_struct* c = &d->cinfo;
  jpeg_create_decompress(c);
  d->created = true;
  ijg::attach_file_source(c, &d->src, file);
  if (!ijg::reposition(c, header_offset)) ERREXIT(c, JERR_FILE_READ);
  jpeg_read_header(c, TRUE);
  if (strip_offset != 0 && !ijg::reposition(c, strip_offset)) ERREXIT(c, JERR_FILE_READ);
  if (rows < c->image_height) {
    const int mcu_rows = c->max_v_samp_factor * DCTSIZE;
    c->image_height = rows;
    c->total_iMCU_rows = (rows + mcu_rows - 1) / mcu_rows;
    for (int ci = 0; ci < c->num_components; ++ci) {
      jpeg_component_info* comp = &c->comp_info[ci];
      comp->height_in_blocks = (rows * comp->v_samp_factor + mcu_rows - 1) / mcu_rows;
      comp->downsampled_height = (rows * comp->v_samp_factor + c->max_v_samp_factor - 1) / c->max_v_samp_factor;
    }
  }
  if (one_sample) c->out_color_space = JCS_GRAYSCALE;
  c->quantize_colors = TRUE;
  c->dct_method = JDCT_IFAST;
  jpeg_start_decompress(c);
}

void end(strip_decoder* d) {
  if (d->created) jpeg_destroy_decompress(&d->cinfo);
  d->created = false;
}

// Decodes the strips into the page's DIB through the row store: 0, or 1.
int32_t decode_strips(strip_decoder* d, FILE* file, const tiff_directory& dir, fax_page_output& page,
                      int64_t row_capacity) {
  jpeg_decompress_struct* c = &d->cinfo;
  c->err = ijg::install_error_handler(d->err);
  if (setjmp(d->err.jump)) {
    end(d);
    return 1;
  }
  const long header = static_cast<long>(dir.JpegIFOffset);
  const bool one_sample = dir.SamplesPerPixel == 1;
  const uint32_t rows_per_strip = dir.rows_per_strip();
  for (size_t strip = 0; strip < dir.StripOffsets.size(); ++strip) {
    if (strip > 0) {
      end(d);
      // A later strip's own entropy-coded data follows the shared header; offset 0 fails.
      if (dir.StripOffsets[strip] == 0) return 1;
    }
    begin(d, file, header, strip > 0 ? static_cast<long>(dir.StripOffsets[strip]) : 0, rows_per_strip, one_sample);
    const int components = c->out_color_components;
    if (int64_t{c->output_width} > row_capacity) ERREXIT(c, JERR_WIDTH_OVERFLOW);
    d->row = static_cast<JSAMPROW>((*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                                          c->output_width));
    for (uint32_t r = 0; r < rows_per_strip && c->output_scanline < c->output_height; ++r) {
      JSAMPROW rows[1] = {d->row};
      jpeg_read_scanlines(c, rows, 1);
      std::memset(d->rgb, 0xFF, static_cast<size_t>(page.row_bytes));
      if (components == 3) {
        for (JDIMENSION x = 0; x < c->output_width; ++x) {
          d->rgb[3 * x] = c->colormap[0][d->row[x]];
          d->rgb[3 * x + 1] = c->colormap[1][d->row[x]];
          d->rgb[3 * x + 2] = c->colormap[2][d->row[x]];
        }
      } else if (page.samples_per_pixel == 3) {  // a gray stream on a colour page
        for (JDIMENSION x = 0; x < c->output_width; ++x) d->rgb[3 * x] = d->rgb[3 * x + 1] = d->rgb[3 * x + 2] = d->row[x];
      } else {
        std::memcpy(d->rgb, d->row, std::min<size_t>(c->output_width, static_cast<size_t>(page.row_bytes)));
      }
      write_dib_row(d->rgb, page);
    }
  }
  end(d);
  return 0;
}

}  // namespace

int32_t decode_old_jpeg_page(FILE* file, const tiff_directory& dir, const tiff_field_presence& presence,
                             fax_page_output& page) {
  if (own_page(dir, presence) && jpeg_library() && decode_own_page(file, dir, page)) return 0;

  DibInfoRecord info;
  if (CodrelDibInfo(page.dib, &info) != 0) return 1;
  const int32_t channels = info.BitsPerPixel == 24 ? 3 : 1;
  // Rows the library produces may be wider than the page: the row buffer holds the wider.
  const int64_t row_capacity = std::max<int64_t>(info.Width, 65535);
  page.row_bytes = int64_t{info.Width} * channels;
  std::vector<uint8_t> rgb;
  try {
    rgb.assign(static_cast<size_t>(row_capacity * 3), 0xFF);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  auto d = std::make_unique<strip_decoder>();
  std::memset(d.get(), 0, sizeof(strip_decoder));
  d->rgb = rgb.data();
  return decode_strips(d.get(), file, dir, page, row_capacity);
}

}  // namespace codrel
