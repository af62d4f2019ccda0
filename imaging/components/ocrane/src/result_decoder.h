// Decoding of the engine's result block into the three results a client
// reads: the text, the character-position records and the confidence pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ocr/drs_engine.h"

// The engine's reading calls.
struct engine_item_reader {
  drs7_read_one_fn read_one = nullptr;
  drs7_read_coordinates_fn read_coordinates = nullptr;
  drs7_read_nbr_alternatives_fn read_nbr_alternatives = nullptr;
  drs7_read_alternative_fn read_alternative = nullptr;
};

// What turns the engine's rectangles into the client's positions.
struct position_settings {
  std::u16string line_separator = u" ";
  std::u16string unreadable_character = u"~";
  int32_t image_orientation = 1;             // 1..4
  int32_t character_position_format = 1;     // 1 as given, 2 upright
  int32_t measurement_system = 1;            // 1 inches, 2 millimetres, 3 pixels
  float width = 0, height = 0;               // the prepared (upright, reduced) image
  int32_t dpi_x = 300, dpi_y = 300;
  float reduction_factor = 1.0f;
};

struct ocr_results {
  std::u16string text;
  std::vector<float> positions;     // records: count, left, top, width, height
  std::vector<uint8_t> confidences;  // pairs: count, confidence
  void clear() {
    text.clear();
    positions.clear();
    confidences.clear();
  }
};

enum class decode_status {
  ok,
  engine_failure,  // an engine call returned a negative code (`engine_code`)
  block_overrun,   // the block's count claims more words than the block holds
  text_too_long,   // the text would pass kMaxResultText characters
};

// The most characters a page's text may have. A page holds some thousands; the text passes
// this only when LineSeparator or UnreadableCharacter is made huge, and the recognition then
// fails before its memory grows by their length times the page's lines.
constexpr size_t kMaxResultText = size_t{1} << 24;

// Decodes `block_size` bytes of a result block. Reads no word beyond the
// block and no text beyond the engine's 32-unit buffers.
decode_status decode_result_block(const uint8_t* block, size_t block_size, const engine_item_reader& engine,
                                  const position_settings& settings, ocr_results& out, int32_t& engine_code);

// One rectangle (pixels of the prepared image) in the client's frame and
// units: left, top, width, height.
void convert_position(const position_settings& settings, float rect[4]);
