// Fax page assembly: one fax-coded page (TIFF Compression 2, 3 or 4, or a
// CALS or "!Co" file) decoded strip by strip into a 1-bit DIB or into a
// run-length view DIB, with the page's PhotometricInterpretation,
// Orientation and resolution doubling applied.
#pragma once

#include <cstdio>

#include "ccitt_decode.h"
#include "page_output.h"
#include "tiff_directory.h"

namespace codrel {

// Decodes the page described by `directory` from `file` into
// `page.dib` (a white 1-bit DIB of the output size made by the caller), or
// replaces that DIB by a view DIB when `page.view_request` is set. 0 on
// success; nonzero on failure, when the caller frees page.dib.
int16_t assemble_fax_page(FILE* file, const tiff_directory& directory, fax_page_output& page);

// The output routine of run-list output: appends one decoded row to the view DIB.
void append_view_row(fax_page_output& page, const fax_run* begin, const fax_run* end, uint32_t width);

// The fewest bytes a view DIB of a 1-bit page of that size can take, with
// `header` bytes of header and colour table: the row table, each row's white
// runs, the end mark and the block's tail. QxMakeViewDib refuses a page only
// when this, or the view it builds, passes the DIB limit.
int64_t least_view_bytes(int64_t width, int64_t height, int64_t header);

// Orientation 1-8: whether rows are mirrored, and the rotation afterwards
// (CodrelRotateDib type, 0 none).
bool orientation_mirrors(uint16_t orientation);
int32_t orientation_rotation(uint16_t orientation);

// Replaces a page's DIB by its turn (`turn_page`), or by its mirror and its
// turn (`orient_page`, for a page decoded in stored order), as Orientation
// asks. A transform that cannot be made leaves the DIB as it is.
void turn_page(HGLOBAL& dib, uint16_t orientation);
void orient_page(HGLOBAL& dib, uint16_t orientation);

}  // namespace codrel
