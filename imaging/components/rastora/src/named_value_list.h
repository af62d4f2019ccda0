// The named-value list that Rastora keeps beside its image: up to 100 texts
// or 32-bit integers by name, in insertion order, stored in a TIFF page as a
// binary record in tag 269.
//
// Record: "KZ", the entry count as a signed 32-bit number (always
// little-endian), then each entry: the name and a zero byte, a type byte
// (1 text, 2 integer), then the text and a zero byte, or the integer in four
// bytes in the byte order of the TIFF file. No padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rastora_named {

constexpr int32_t kTextValue = 1;
constexpr int32_t kIntegerValue = 2;
constexpr int32_t kLittleEndian = 1;  // "II"
constexpr int32_t kBigEndian = 2;     // "MM"

// Results of the list's operations.
constexpr int32_t kOk = 0;
constexpr int32_t kStorageFailed = 1;
constexpr int32_t kNotFound = 2;       // also: a record whose count is 0 or less
constexpr int32_t kBadIndexOrFull = 3;

struct named_value {
  std::string name;
  int32_t type = kTextValue;
  std::string text;      // type 1
  int32_t integer = 0;   // type 2
};

class named_value_list {
 public:
  static constexpr size_t kMaxEntries = 100;

  // Replaces the value of an existing name (found without regard to case,
  // its first spelling kept) only when `overwrite`; appends a new name
  // unless the list is full.
  int32_t set_text_value(const std::string& name, const std::string& text, bool overwrite);
  int32_t set_integer_value(const std::string& name, int32_t value, bool overwrite);
  int32_t delete_value_by_name(const std::string& name);
  // `index` counts from 1.
  int32_t delete_value_by_index(int32_t index);
  void clear_values() { entries_.clear(); }
  int32_t count_values() const { return static_cast<int32_t>(entries_.size()); }
  int32_t get_value_by_name(const std::string& name, named_value& out) const;
  int32_t get_value_by_index(int32_t index, named_value& out) const;

  // The record in `byte_order` (1 "II", 2 "MM"); empty for an empty list.
  std::vector<uint8_t> serialize_values(int32_t byte_order) const;

  // Merges a record read from a page into the list, each entry added without
  // overwriting. Data not beginning with "KZ" leaves the list alone; a count
  // of 0 or less gives 2. Reading stops at the count, at an unknown type
  // byte, or where the data ends (an entry cut short is dropped), and never
  // reads outside `size` bytes; a failed insertion is the result.
  int32_t read_record(const uint8_t* data, size_t size, int32_t byte_order);

  // Set once the list has been read from or written to a page: while it is
  // set, a page's list is not merged in again.
  bool loaded = false;

 private:
  int32_t set_value(const named_value& value, bool overwrite);
  std::vector<named_value>::iterator find(const std::string& name);
  std::vector<named_value>::const_iterator find(const std::string& name) const;

  std::vector<named_value> entries_;
};

}  // namespace rastora_named
