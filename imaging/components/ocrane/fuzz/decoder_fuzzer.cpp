// The decoding of result blocks over arbitrary bytes: the input's first two
// bytes give the block's length, the block follows, and the rest answers the
// engine's reading calls (texts that may fill the whole 32-unit buffer without
// a terminator, rectangles, alternatives, failure codes).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "result_decoder.h"

namespace {

const uint8_t* g_pool = nullptr;
size_t g_pool_size = 0;

uint8_t pool_byte(size_t at) { return g_pool_size ? g_pool[at % g_pool_size] : 0; }

int32_t read_one(uint16_t item, char16_t* text) {
  const size_t base = size_t(item) * 37;
  if (pool_byte(base) == 0xFF) return -6;
  // A length of 32 leaves no terminator: the decoder must stop at the buffer's end.
  const size_t length = pool_byte(base + 1) % (DRS_TEXT_BUFFER + 1);
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(pool_byte(base + 2 + i) % 40);
  if (length < DRS_TEXT_BUFFER) text[length] = 0;
  return 0;
}

int32_t read_coordinates(int32_t item, uint16_t* rect) {
  const size_t base = size_t(item) * 11 + 5;
  if (pool_byte(base) == 0xFE) return -3;
  for (size_t i = 0; i < 4; ++i)
    rect[i] = static_cast<uint16_t>(pool_byte(base + 1 + 2 * i) | (pool_byte(base + 2 + 2 * i) << 8));
  return 0;
}

int32_t read_nbr_alternatives(int32_t item) { return static_cast<int8_t>(pool_byte(size_t(item) * 13 + 3)); }

int32_t read_alternative(int32_t item, int32_t, char16_t* text, int32_t* value) {
  if (pool_byte(size_t(item) * 17 + 1) == 0xFD) return -2;
  *value = pool_byte(size_t(item) * 17 + 2) | (pool_byte(size_t(item) * 17 + 3) << 8);
  return pool_byte(size_t(item) * 17 + 4) & 1 ? read_one(static_cast<uint16_t>(item), text)
                                               : read_one(static_cast<uint16_t>(item + 1), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t block_length = std::min<size_t>(size - 2, size_t(data[0]) | (size_t(data[1]) << 8));
  // The block in its own allocation, so that a read past it is seen.
  auto* block = new uint8_t[block_length ? block_length : 1];
  std::memcpy(block, data + 2, block_length);
  g_pool = data + 2 + block_length;
  g_pool_size = size - 2 - block_length;

  const engine_item_reader engine{read_one, read_coordinates, read_nbr_alternatives, read_alternative};
  position_settings settings;
  settings.image_orientation = 1 + pool_byte(0) % 4;
  settings.character_position_format = 1 + pool_byte(1) % 2;
  settings.measurement_system = 1 + pool_byte(2) % 3;
  settings.width = 2480;
  settings.height = 3508;
  settings.unreadable_character = pool_byte(3) & 1 ? u"" : u"<?>";
  ocr_results out;
  int32_t code = 0;
  decode_result_block(block, block_length, engine, settings, out, code);
  delete[] block;
  return 0;
}
