// The fax page assembly over arbitrary coded data: MH, Group 3 1-D and 2-D
// and Group 4, packed and view output, Orientation, doubling, photometric
// and fill order from the input (layout in fax_fuzz_input.h).
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../src/fax_page.h"
#include "fax_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  codrel_fuzz::fax_header h;
  if (!codrel_fuzz::read_header(data, size, h)) return 0;
  std::vector<uint8_t> coded(data + sizeof h, data + size);
  if (coded.empty()) coded.push_back(0);

  codrel::tiff_directory d;
  static const uint16_t kCompression[4] = {2, 3, 3, 4};
  d.Compression = kCompression[h.compression % 4];
  d.Group3Options = (h.compression % 4 == 2 ? 1u : 0u) | (h.group3_fill & 4u);
  d.ImageWidth = h.width % 4096 + 1u;
  d.ImageLength = h.height % 512 + 1u;
  d.BitsPerSample = {1};
  d.SamplesPerPixel = 1;
  d.PlanarConfiguration = 1;
  d.PhotometricInterpretation = h.photometric & 1;
  d.FillOrder = h.fill_order % 3;
  d.Orientation = h.orientation % 9;
  d.RowsPerStrip = h.rows_per_strip ? std::min<uint32_t>(h.rows_per_strip, d.ImageLength) : d.ImageLength;
  const uint32_t strips = (d.ImageLength + d.RowsPerStrip - 1) / d.RowsPerStrip;
  const uint32_t step = h.strip_split * 16u;
  for (uint32_t s = 0; s < strips; ++s) {
    const uint32_t off = std::min<uint32_t>(s * step, static_cast<uint32_t>(coded.size() - 1));
    d.StripOffsets.push_back(off);
    // Byte counts may run past the data; the last strip may have none.
    if (s + 1 < strips || (h.reserved[0] & 1) == 0) d.StripByteCounts.push_back(static_cast<uint32_t>(coded.size()) - off + (h.reserved[1] & 7));
  }
  d.StripsPerImage = strips;

  FILE* f = fmemopen(coded.data(), coded.size(), "rb");
  if (!f) return 0;
  codrel::fax_page_output out;
  const int32_t doubling = h.doubling % 3;
  out.doubling = doubling;
  out.view_request = h.view & 1;
  out.dib = CodrelMakeDib(static_cast<int32_t>(d.ImageWidth) * (doubling == 2 ? 2 : 1),
                          static_cast<int32_t>(d.ImageLength) * (doubling == 1 ? 2 : 1), 1, 200, 200);
  if (out.dib) {
    if (codrel::assemble_fax_page(f, d, out) == 0 && out.view_request) {
      HGLOBAL back = QxMakeDibFromViewDib(out.dib);
      if (back) GlobalFree(back);
    }
    GlobalFree(out.dib);
  }
  fclose(f);
  return 0;
}
