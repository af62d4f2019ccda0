// Writes the seeds of resource_fuzzer into the folder given: resource sections holding a
// string, a registrar script and a version block with fixed information and strings.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "win32/resource.h"
#include "win32/version.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, as version blocks store their words; bits above the sixteenth are dropped.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// One node of a version block: length, value length, type, key, value, children.
Bytes node(const char* key, const Bytes& value, uint16_t value_length, uint16_t type, const std::vector<Bytes>& children) {
  Bytes b;
  // Holds the place of the length, which is known only once value and children are in.
  put16(b, 0);
  // Passed apart from the value's size because text counts UTF-16 units and binary counts bytes:
  // FileVersion gives 8 for 16 bytes.
  put16(b, value_length);
  put16(b, type);
  for (const char* p = key; *p; ++p) put16(b, static_cast<uint8_t>(*p));
  put16(b, 0);
  while (b.size() % 4) b.push_back(0);
  // The value starts on a multiple of 4 from the node's start: for VS_VERSION_INFO 6 + 30 + 2 =
  // 38, padded to 40.
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& c : children) {
    while (b.size() % 4) b.push_back(0);
    // Padding comes before a child, not after it, so the lengths leave out any trailing fill. A
    // child's own offsets stay aligned because it starts on a multiple of 4.
    b.insert(b.end(), c.begin(), c.end());
  }
  // The field has 16 bits, so a node must stay below 65536 bytes.
  b[0] = static_cast<uint8_t>(b.size());
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

void write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string folder = argv[1];
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = 0xFEEF04BD;
  fixed.dwFileVersionMS = 0x00010002;
  fixed.dwFileVersionLS = 0x00040000;
  Bytes fixed_bytes(sizeof fixed);
  std::memcpy(fixed_bytes.data(), &fixed, sizeof fixed);
  Bytes text;
  for (const char* p = "1.2.4.0"; *p; ++p) put16(text, static_cast<uint8_t>(*p));
  // The terminator is part of the value: 7 characters and the NUL make the 8 units given to node.
  put16(text, 0);
  // The words 0x0409 and 0x04B0, low byte first, matching the string table's key "040904B0".
  const Bytes translation = {0x09, 0x04, 0xB0, 0x04};
  const Bytes version = node(
      "VS_VERSION_INFO", fixed_bytes, sizeof fixed, 0,
      {node("StringFileInfo", {}, 0, 1, {node("040904B0", {}, 0, 1, {node("FileVersion", text, 8, 1, {})})}),
       node("VarFileInfo", {}, 0, 1, {node("Translation", translation, 4, 0, {})})});
  const std::string name = "image_decompression";
  const std::string script = "HKCR\n{\n\tA.B = s 'C'\n}\n";
  const Bytes name_bytes(name.begin(), name.end()), script_bytes(script.begin(), script.end());
  // The entries point into the byte vectors, which must outlive this call. Type "#16" is the one
  // the fuzzer walks as a version block.
  write(folder + "/version.bin", win32::FormatResourceSection({{"#16", "#1", version.data(), version.size()}}));
  write(folder + "/mixed.bin",
        win32::FormatResourceSection({{"#6", "#100", name_bytes.data(), name_bytes.size()},
                                      {"REGISTRY", "#101", script_bytes.data(), script_bytes.size()},
                                      {"#16", "#1", version.data(), version.size()}}));
  return 0;
}
