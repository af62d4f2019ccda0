// Seeds of the composition fuzz target: pairs of DIBs Codrel makes (every
// depth, small sizes, a pattern in the rows), in the target's input layout.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codrel.h"

namespace {

// The pattern starts at BitsOffset, so the header that CodrelMakeDib wrote stays as made, and it
// covers row padding too. If no DIB is made, the result is an empty vector.
std::vector<uint8_t> dib_bytes(int32_t width, int32_t height, int32_t bits) {
  HGLOBAL dib = CodrelMakeDib(width, height, bits, 200, 100);
  std::vector<uint8_t> out;
  DibInfoRecord info{};
  if (!dib || CodrelDibInfo(dib, &info) != 0) return out;
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  const size_t used = size_t(info.BitsOffset) + size_t(info.Height) * size_t(info.BytesPerRow);
  for (size_t i = size_t(info.BitsOffset); i < used; ++i) p[i] = static_cast<uint8_t>(i * 37 % 253);
  out.assign(p, p + used);
  GlobalUnlock(dib);
  GlobalFree(dib);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const int bits[] = {1, 4, 8, 24};
  int n = 0;
  for (int a : bits)
    for (int b : bits) {
      // Widths and heights vary with the depth: a = 24 gives a 41 by 9 first DIB, b = 4 a 6 by 9
      // second one. The first must stay under 65536 bytes, because its length is stored in two.
      const std::vector<uint8_t> first = dib_bytes(17 + a, 9, a), second = dib_bytes(6, 5 + b % 7, b);
      std::vector<uint8_t> input = {static_cast<uint8_t>(first.size()), static_cast<uint8_t>(first.size() >> 8)};
      input.insert(input.end(), first.begin(), first.end());
      input.insert(input.end(), second.begin(), second.end());
      // For n = 15 the target reads x = 45, y = -15, AND mode and a scaling factor of 0.5 (75 >> 1
      // is 37, and 37 % 12 is 1).
      const uint8_t knobs[4] = {static_cast<uint8_t>(n * 3), static_cast<uint8_t>(-n), static_cast<uint8_t>(n * 5), 0xFF};
      input.insert(input.end(), knobs, knobs + 4);
      const std::string name = std::string(argv[1]) + "/pair_" + std::to_string(n++) + ".bin";
      if (FILE* f = std::fopen(name.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
      }
    }
  return 0;
}
