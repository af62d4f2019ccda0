/*
 * Keeps named texts and integers in a vector and converts them to a binary record and back. The
 * set methods build a named_value and pass it to set_value, the one place where entries are added
 * or replaced. serialize_values and read_record mirror each other through put32 and get32,
 * put_text and take_text, so a change of format must be made on both sides. read_record also
 * inserts through set_value, which applies the size limit and the name comparison to stored
 * entries too.
 */
#include "named_value_list.h"

#include <algorithm>
#include <cstring>

namespace rastora_named {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare as _stricmp does in the C locale: ASCII letters without case.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

void put32(std::vector<uint8_t>& out, uint32_t v, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    // For 0x0102, big-endian shifts of 24, 16, 8, 0 give 00 00 01 02; little-endian gives 02 01 00
    // 00.
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

uint32_t get32(const uint8_t* p, bool big_endian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    // The cast comes first because shifting a byte of 0x80 or more by 24 would not fit a signed
    // int.
    v |= static_cast<uint32_t>(p[i]) << shift;
  }
  return v;
}

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  // A text ends at its first zero byte, as it would in the record.
  const size_t n = std::strlen(text.c_str());
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.push_back(0);
}

// A zero-terminated text starting at `at`; false when no terminator lies
// within the data.
bool take_text(const uint8_t* data, size_t size, size_t& at, std::string& text) {
  // Keeps size - at from wrapping around in the search below.
  if (at >= size) return false;
  const void* end = std::memchr(data + at, 0, size - at);
  if (!end) return false;
  const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - (data + at));
  text.assign(reinterpret_cast<const char*>(data + at), n);
  // Moves past the terminator, and only on success: "AB" starting at 6 leaves `at` at 9.
  at += n + 1;
  return true;
}

}  // namespace

std::vector<named_value>::iterator named_value_list::find(const std::string& name) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const named_value& e) { return same_name(e.name, name); });
}

std::vector<named_value>::const_iterator named_value_list::find(const std::string& name) const {
  return std::find_if(entries_.begin(), entries_.end(), [&](const named_value& e) { return same_name(e.name, name); });
}

int32_t named_value_list::set_value(const named_value& value, bool overwrite) {
  auto at = find(value.name);
  if (at != entries_.end()) {
    // Keeping the old value also counts as success, so the caller cannot tell that nothing
    // changed.
    if (!overwrite) return kOk;
    at->type = value.type;
    at->text = value.text;
    at->integer = value.integer;
    return kOk;
  }
  // Tested after the search, so a full list still accepts new values for names it holds.
  if (entries_.size() >= kMaxEntries) return kBadIndexOrFull;
  entries_.push_back(value);
  return kOk;
}

int32_t named_value_list::set_text_value(const std::string& name, const std::string& text, bool overwrite) {
  named_value v;
  // Going through c_str() cuts the name at an embedded zero byte, so memory holds what the record
  // can store.
  v.name = name.c_str();
  v.type = kTextValue;
  v.text = text.c_str();
  return set_value(v, overwrite);
}

int32_t named_value_list::set_integer_value(const std::string& name, int32_t value, bool overwrite) {
  named_value v;
  v.name = name.c_str();
  v.type = kIntegerValue;
  v.integer = value;
  return set_value(v, overwrite);
}

int32_t named_value_list::delete_value_by_name(const std::string& name) {
  auto at = find(name);
  if (at == entries_.end()) return kNotFound;
  entries_.erase(at);
  return kOk;
}

int32_t named_value_list::delete_value_by_index(int32_t index) {
  if (index < 1 || index > count_values()) return kBadIndexOrFull;
  entries_.erase(entries_.begin() + (index - 1));
  return kOk;
}

int32_t named_value_list::get_value_by_name(const std::string& name, named_value& out) const {
  auto at = find(name);
  if (at == entries_.end()) return kNotFound;
  out = *at;
  return kOk;
}

int32_t named_value_list::get_value_by_index(int32_t index, named_value& out) const {
  if (index < 1 || index > count_values()) return kBadIndexOrFull;
  out = entries_[static_cast<size_t>(index - 1)];
  return kOk;
}

std::vector<uint8_t> named_value_list::serialize_values(int32_t byte_order) const {
  std::vector<uint8_t> out;
  // No bytes at all, not even "KZ": read_record would answer a record with count 0 with kNotFound.
  if (entries_.empty()) return out;
  const bool big = byte_order == kBigEndian;
  out.push_back('K');
  out.push_back('Z');
  put32(out, static_cast<uint32_t>(entries_.size()), false);
  for (const named_value& e : entries_) {
    put_text(out, e.name);
    // The type must fit one byte; the set methods produce only 1 and 2.
    out.push_back(static_cast<uint8_t>(e.type));
    if (e.type == kTextValue) put_text(out, e.text);
    else put32(out, static_cast<uint32_t>(e.integer), big);
  }
  return out;
}

int32_t named_value_list::read_record(const uint8_t* data, size_t size, int32_t byte_order) {
  if (!data || size < 2 || data[0] != 'K' || data[1] != 'Z') return kOk;
  // A count cut off by the end of the data ends the reading like the end of
  // the entries does.
  if (size < 6) return kOk;
  // Read as signed, so FF FF FF FF becomes -1 and is refused.
  const auto count = static_cast<int32_t>(get32(data + 2, false));
  if (count <= 0) return kNotFound;
  const bool big = byte_order == kBigEndian;
  // Skips two bytes of "KZ" and four of the count. An integer entry "A" then takes 2 + 1 + 4
  // bytes, so the next starts at 13.
  size_t at = 6;
  for (int32_t i = 0; i < count; ++i) {
    named_value v;
    if (!take_text(data, size, at, v.name)) return kOk;
    if (at >= size) return kOk;
    v.type = data[at++];
    if (v.type == kTextValue) {
      if (!take_text(data, size, at, v.text)) return kOk;
    } else if (v.type == kIntegerValue) {
      if (size - at < 4) return kOk;
      v.integer = static_cast<int32_t>(get32(data + at, big));
      at += 4;
    } else {
      return kOk;
    }
    // Of two equal names in a record the first wins. When the list is full, reading ends with
    // kBadIndexOrFull and the entries added so far stay.
    if (const int32_t r = set_value(v, false)) return r;
  }
  return kOk;
}

}  // namespace rastora_named
