// Reads a named-value record as tag 269 of a TIFF page hands it over.
// Input: one byte (bit 0: the file's byte order, bits 1-7: how many entries
// the list holds before), then the record. Checks that the list stays within
// its limits and that what was read survives its own record unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "named_value_list.h"

using namespace rastora_named;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string dump(const named_value_list& list) {
  std::string out;
  for (int32_t i = 1; i <= list.count_values(); ++i) {
    named_value v;
    check(list.get_value_by_index(i, v) == kOk);
    out += v.name + '\1' + std::to_string(v.type) + '\1' + v.text + '\1' + std::to_string(v.integer) + '\2';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t order = (data[0] & 1) ? kBigEndian : kLittleEndian;
  const int before = (data[0] >> 1) % 101;
  named_value_list list;
  for (int i = 0; i < before; ++i) check(list.set_integer_value("n" + std::to_string(i), i, true) == kOk);
  // A copy of exactly the record's size, so that a read past it is caught.
  std::vector<uint8_t> record(data + 1, data + size);
  const int32_t r = list.read_record(record.empty() ? nullptr : record.data(), record.size(), order);
  check(r == kOk || r == kNotFound || r == kBadIndexOrFull);
  check(list.count_values() >= before && list.count_values() <= 100);

  const std::vector<uint8_t> bytes = list.serialize_values(order);
  named_value_list again;
  check(again.read_record(bytes.data(), bytes.size(), order) == kOk);
  check(dump(again) == dump(list));
  return 0;
}
