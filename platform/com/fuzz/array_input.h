// The input of the array fuzz target: a SAFEARRAY descriptor and the VARIANT that carries
// it, as a client builds them by hand, and what is asked of them.
//
//   byte 0       how it is passed: bit 0 through a VT_BYREF | VT_VARIANT reference, bit 1 that
//                reference refers to itself, bit 2 the first element (when the array holds
//                VARIANTs) holds the array itself, bit 3 by reference to the array, bit 4
//                no data behind the descriptor
//   bytes 1-2    the VARIANT's type (VT_ARRAY is added)
//   bytes 3-4    the type asked for (VariantChangeType)
//   bytes 5-6    cDims       bytes 7-8  fFeatures
//   bytes 9-12   cbElements  bytes 13-16 the element type kept in front of the descriptor
//   then         up to 64 bounds of 8 bytes (cElements, lLbound), as many as cDims says
//   the rest     the bytes of plain elements
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace array_fuzz {

struct Bound {
  uint32_t elements = 0;
  int32_t lower = 0;
};

struct Input {
  uint8_t mode = 0;
  uint16_t vt = 0;
  uint16_t target = 0;
  uint16_t dims = 1;
  uint16_t features = 0;
  uint32_t element_size = 0;
  uint32_t stored_type = 0;
  std::vector<Bound> bounds;
  std::string data;
};

constexpr size_t kFixed = 17;
constexpr size_t kMaxBounds = 64;

inline std::string encode(const Input& in) {
  std::string out;
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  put(&in.mode, 1);
  put(&in.vt, 2);
  put(&in.target, 2);
  put(&in.dims, 2);
  put(&in.features, 2);
  put(&in.element_size, 4);
  put(&in.stored_type, 4);
  for (const Bound& b : in.bounds) {
    put(&b.elements, 4);
    put(&b.lower, 4);
  }
  out += in.data;
  return out;
}

inline bool decode(const uint8_t* data, size_t size, Input& in) {
  if (size < kFixed) return false;
  auto get = [&](void* p, size_t n) {
    std::memcpy(p, data, n);
    data += n;
    size -= n;
  };
  get(&in.mode, 1);
  get(&in.vt, 2);
  get(&in.target, 2);
  get(&in.dims, 2);
  get(&in.features, 2);
  get(&in.element_size, 4);
  get(&in.stored_type, 4);
  const size_t bounds = in.dims < kMaxBounds ? in.dims : kMaxBounds;
  for (size_t d = 0; d < bounds; ++d) {
    Bound b;
    if (size >= 8) {
      get(&b.elements, 4);
      get(&b.lower, 4);
    }
    in.bounds.push_back(b);
  }
  in.data.assign(reinterpret_cast<const char*>(data), size);
  return true;
}

}  // namespace array_fuzz
