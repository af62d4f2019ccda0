// Decoding one page of a TIFF file into a DIB: the page's directory decides
// the geometry and the decoder (the fax page assembly, the bilevel LZW
// decoder, the old-style JPEG strip decoder, or Tifjar for everything else).
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/codrel.h"
#include "page_output.h"
#include "tiff_directory.h"

namespace codrel {

// Results of the page decoders.
namespace page_result {
constexpr int32_t kOk = 0;
constexpr int32_t kCorrupt = 5;  // corrupt code stream or seek failure
constexpr int32_t kNoMemory = 8;
}  // namespace page_result

// One page as a new DIB, or null. `view_result` (may be null) asks for a
// view DIB for fax pages and receives 1 when the handle is one, else 0;
// `rotation_hint` (may be null) receives the view DIB's rotation hint.
HGLOBAL decode_tiff_page(const char* path, int32_t page_number, int32_t ifd_offset, int32_t* view_result,
                         int32_t* rotation_hint);

// Decodes a bilevel LZW page (one 1-bit sample) into page.dib: 0, 5 or 8.
int32_t decode_lzw_page(FILE* file, const tiff_directory& directory, const tiff_field_presence& presence,
                        fax_page_output& page);

// Decodes an old-style JPEG page (Compression 6) into page.dib, which it may
// replace: 0, or 1 when neither the outside library (own pages) nor the IJG
// library decodes it.
int32_t decode_old_jpeg_page(FILE* file, const tiff_directory& directory, const tiff_field_presence& presence,
                             fax_page_output& page);

}  // namespace codrel
