/*
 * Turns the engine's packed result block into text, position records and confidence pairs that
 * grow in step. decode_result_block walks the block's words in order: a word with its top bit set
 * is a layout code that goes to append_layout_text, while another word is handed to the engine's
 * reading calls, and its rectangle passes through convert_position before it is stored. Results
 * are appended to what the caller's ocr_results already holds, and a failure leaves the part
 * decoded so far in place.
 */
#include "result_decoder.h"

#include <algorithm>

namespace {

// Whether `more` characters still fit in the text.
bool fits(const ocr_results& out, size_t more) {
  // Clamping the size first keeps the unsigned subtraction from wrapping once the text is at or
  // over the limit; the room left is then 0.
  return more <= kMaxResultText - std::min(out.text.size(), kMaxResultText);
}

void append_layout_text(const std::u16string& s, ocr_results& out) {
  if (s.empty()) return;
  out.text += s;
  const float record[5] = {static_cast<float>(s.size()), 0, 0, 0, 0};
  out.positions.insert(out.positions.end(), record, record + 5);
  // A count is one byte, so a long run is split over several pairs while it keeps a single
  // position record: 600 characters give the counts 255, 255 and 90.
  for (size_t n = s.size(); n > 0;) {
    const size_t part = std::min<size_t>(n, 255);
    out.confidences.push_back(static_cast<uint8_t>(part));
    out.confidences.push_back(255);
    n -= part;
  }
}

// The text an engine call left in a 32-unit buffer, ending at the buffer's
// end when the engine wrote no terminator.
std::u16string buffer_text(const char16_t* buffer) {
  size_t n = 0;
  while (n < DRS_TEXT_BUFFER && buffer[n]) ++n;
  return std::u16string(buffer, n);
}

}  // namespace

void convert_position(const position_settings& s, float rect[4]) {
  float left = rect[0], top = rect[1], width = rect[2], height = rect[3];
  if (s.character_position_format == 1) {
    const float W = s.width, H = s.height;
    switch (s.image_orientation) {
      case 2: {
        // A quarter turn: the box's lower edge fixes the new left, and the sides swap. With H
        // 2000, the box 100, 200, 30, 40 becomes 1760, 100, 40, 30.
        const float l = H - (top + height), t = left;
        left = l;
        top = t;
        std::swap(width, height);
        break;
      }
      case 3:
        left = W - (left + width);
        top = H - (top + height);
        break;
      case 4: {
        const float l = top, t = W - (left + width);
        left = l;
        top = t;
        std::swap(width, height);
        break;
      }
      default:
        break;
    }
  }
  const float dpi_x = static_cast<float>(s.dpi_x), dpi_y = static_cast<float>(s.dpi_y);
  switch (s.measurement_system) {
    case 1:
      left /= dpi_x;
      width /= dpi_x;
      top /= dpi_y;
      height /= dpi_y;
      break;
    case 2:
      left = left / dpi_x * 25.4f;
      width = width / dpi_x * 25.4f;
      top = top / dpi_y * 25.4f;
      height = height / dpi_y * 25.4f;
      break;
    default:
      break;
  }
  rect[0] = left * s.reduction_factor;
  rect[1] = top * s.reduction_factor;
  rect[2] = width * s.reduction_factor;
  rect[3] = height * s.reduction_factor;
}

decode_status decode_result_block(const uint8_t* block, size_t block_size, const engine_item_reader& engine,
                                  const position_settings& settings, ocr_results& out, int32_t& engine_code) {
  engine_code = 0;
  if (block_size < 2) return decode_status::block_overrun;
  const size_t count = size_t(block[0]) | (size_t(block[1]) << 8);
  // Words start at byte 4, after the two count bytes and two bytes that are not read, so a 10-byte
  // block holds 3 words. An odd trailing byte does not count.
  const size_t available = block_size >= 4 ? (block_size - 4) / 2 : 0;
  for (size_t i = 0; i < count; ++i) {
    if (i >= available) return decode_status::block_overrun;
    const uint16_t word = static_cast<uint16_t>(block[4 + 2 * i] | (block[5 + 2 * i] << 8));
    if (word & 0x8000) {
      const uint8_t high = static_cast<uint8_t>(word >> 8), low = static_cast<uint8_t>(word & 0xFF);
      // The separator is appended from the settings, not copied at each line's end.
      static const std::u16string blank(u" ");
      std::u16string spaces;
      const std::u16string* s = &spaces;
      if (word == 0x8100) {
        s = &settings.line_separator;
      } else if (word == 0x81FE) {
        s = &blank;
      } else if (high == 0x95) {
        // The low byte is the run length: 0x9505 gives five spaces.
        spaces.assign(low, u' ');
      } else if (high >= 0xA2 && high <= 0xA7) {
        i += low;  // that many following words belong to this code
      }
      if (!fits(out, s->size())) return decode_status::text_too_long;
      append_layout_text(*s, out);
      continue;
    }

    char16_t buffer[DRS_TEXT_BUFFER] = {};
    if (const int32_t rc = engine.read_one(word, buffer); rc < 0) {
      engine_code = rc;
      return decode_status::engine_failure;
    }
    const std::u16string item = buffer_text(buffer);
    // An unreadable mark may grow into a longer string, so the final size is worked out before a
    // character is added.
    size_t adding = 0;
    for (char16_t c : item) adding += c == DRS_UNREADABLE ? settings.unreadable_character.size() : 1;
    if (!fits(out, adding)) return decode_status::text_too_long;
    for (char16_t c : item) {
      if (c == DRS_UNREADABLE)
        out.text += settings.unreadable_character;
      else
        out.text.push_back(c);
    }
    const auto characters = static_cast<uint32_t>(item.size());

    uint16_t r[4] = {0, 0, 0, 0};
    if (const int32_t rc = engine.read_coordinates(word, r); rc < 0) {
      engine_code = rc;
      return decode_status::engine_failure;
    }
    // The corners are taken as inclusive, hence the + 1: columns 10 to 19 are 10 pixels wide.
    float rect[4] = {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2] - r[0] + 1),
                     static_cast<float>(r[3] - r[1] + 1)};
    convert_position(settings, rect);
    const float record[5] = {static_cast<float>(characters), rect[0], rect[1], rect[2], rect[3]};
    out.positions.insert(out.positions.end(), record, record + 5);

    uint8_t confidence = 255;
    const int32_t alternatives = engine.read_nbr_alternatives(word);
    if (alternatives > 0) {
      char16_t alternative[DRS_TEXT_BUFFER] = {};
      int32_t value = 0;
      if (const int32_t rc = engine.read_alternative(word, 0, alternative, &value); rc < 0) {
        engine_code = rc;
        return decode_status::engine_failure;
      }
      const auto score = static_cast<uint8_t>(value & 0xFF);
      // The low byte is inverted when the first alternative equals the item: a value of 40 gives
      // 215 then, and 40 when they differ. With no alternatives the confidence stays 255.
      confidence = buffer_text(alternative) == item ? static_cast<uint8_t>(255 - score) : score;
    }
    out.confidences.push_back(static_cast<uint8_t>(characters));
    out.confidences.push_back(confidence);
  }
  return decode_status::ok;
}
