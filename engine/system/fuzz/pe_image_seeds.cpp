// Writes the seed images of the image-test fuzzer into the folder given: x64, IA-64 and
// i386 images, one with its NT headers cut short and one whose header offset is too far.
#include <cstdint>
#include <fstream>
#include <string>

namespace {

std::string Image(uint16_t machine, uint32_t lfanew, size_t size) {
  std::string b(size, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>(lfanew >> (8 * i));
  if (lfanew + 6 <= size) {
    b.replace(lfanew, 4, std::string("PE\0\0", 4));
    b[lfanew + 4] = static_cast<char>(machine & 0xFF);
    b[lfanew + 5] = static_cast<char>(machine >> 8);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  const struct {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"x64.dll", Image(0x8664, 0x80, 0x80 + 264)},
      {"ia64.dll", Image(0x200, 0x80, 0x80 + 264)},
      {"i386.dll", Image(0x14C, 0x40, 0x40 + 248)},
      {"short.dll", Image(0x8664, 0x80, 0x80 + 100)},
      {"far.dll", Image(0x8664, 0x7FFFFF00, 0x100)},
  };
  for (const auto& s : seeds) std::ofstream(folder + "/" + s.name, std::ios::binary) << s.bytes;
  return 0;
}
