// CCITT fax decoder: Modified Huffman (TIFF Compression 2), Group 3 one- and
// two-dimensional (3) and Group 4 (4) data into rows of runs, and the strip
// reader that feeds it from a TIFF page (or from a caller's buffer).
//
// A row is a list of run lengths alternating white, black, white, ...,
// starting with white (0 when the row starts black). Every finished row goes
// to an output routine: the bit fill of this unit (a packed 1-bit row, white
// runs 0 bits, black runs 1 bits) or the view-row builder of the fax page
// assembly. Runs are 32-bit here so that runs beyond 65535 pixels stay exact.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "tiff_directory.h"

namespace codrel {

using fax_run = uint32_t;

// Lookup table entry: what the next bits of the data are, how many bits the
// code occupies and its parameter (run length or vertical offset).
enum fax_state : uint8_t {
  fax_invalid = 0,
  fax_pass,
  fax_horizontal,
  fax_v0,
  fax_vr,
  fax_vl,
  fax_extension,
  fax_white_term,
  fax_black_term,
  fax_white_makeup,
  fax_black_makeup,
  fax_common_makeup,
  fax_eol,
};
struct fax_code {
  uint8_t state;
  uint8_t bits;
  uint16_t param;
};
// The tables, generated once from the T.4/T.6 code lists and indexed by the
// next 7, 12 or 13 bits of the data, first bit in the least significant bit.
const fax_code* fax_mode_table();   // 128 entries
const fax_code* fax_white_table();  // 4096 entries
const fax_code* fax_black_table();  // 8192 entries

// The run-length code words of T.4 as bit strings, first bit first (shared
// by the decoder's tables and the Group 4 writer): terminating codes 0-63,
// make-up codes 64-1728 by colour, and the extended make-up codes 1792-2560.
extern const char* const kWhiteTerminating[64];
extern const char* const kBlackTerminating[64];
extern const char* const kWhiteMakeup[27];
extern const char* const kBlackMakeup[27];
extern const char* const kCommonMakeup[13];

extern const uint8_t bit_reverse_table[256];
void reverse_bits(uint8_t* buffer, size_t length);

// Packs a run list into a row: white runs clear their bits, black runs set
// them, clipped at `width`; bits past the width keep their value.
void fill_runs(uint8_t* row, const fax_run* begin, const fax_run* end, uint32_t width);
// The same with white runs as 1 bits and black runs as 0 bits (the DIB's
// bilevel convention), for rows written straight into a DIB.
void fill_runs_inverted(uint8_t* row, const fax_run* begin, const fax_run* end, uint32_t width);

// Receives each finished row: `row` is the row buffer (packed output) and
// `target` the routine's own state (the page under run-list output).
using fax_row_output = void (*)(void* target, uint8_t* row, const fax_run* begin, const fax_run* end,
                                uint32_t width);

struct fax_decoder;

// The strip reader of one page.
struct fax_strip_reader {
  fax_strip_reader(const tiff_directory& dir, FILE* f);
  ~fax_strip_reader();
  fax_strip_reader(const fax_strip_reader&) = delete;
  fax_strip_reader& operator=(const fax_strip_reader&) = delete;

  const tiff_directory& directory;
  FILE* file;  // null: the strip data is the caller's buffer in `raw`
  uint16_t fill_order;
  bool own_raw = true;
  bool no_bit_reversal = false;
  bool decoder_set_up = false;
  std::vector<uint8_t> own_buffer;
  uint8_t* raw = nullptr;
  int64_t raw_size = 0;
  const uint8_t* position = nullptr;
  int64_t remaining = 0;
  int64_t file_size = 0;
  std::unique_ptr<fax_decoder> decoder;

  // Uses the caller's buffer as the raw strip data (not owned, never grown).
  void use_buffer(uint8_t* data, int64_t size);
  // Rebinds the output routine of the decoder (after init_fax_decoder).
  void decoder_output(fax_row_output output, void* target);
};

int64_t scanline_size(const fax_strip_reader& reader);
int64_t strip_size(const fax_strip_reader& reader);

// Decodes strip `strip` into `buffer`, `size` bytes of rows at most (-1: all
// the strip's rows). Returns the bytes produced, or -1 (bad strip, read
// failure, or data that ended early: the rows before and the completed
// partial row are in the buffer then).
int32_t read_encoded_strip(fax_strip_reader& reader, uint32_t strip, uint8_t* buffer, int64_t size);

// Binds the decoder of `compression` (2 MH, 3 Group 3, anything else Group 4)
// with its output routine (null: fill_runs). 0 on success, 1 on failure.
int init_fax_decoder(fax_strip_reader& reader, uint16_t compression, bool run_list_output,
                     fax_row_output output = nullptr, void* target = nullptr);

}  // namespace codrel
