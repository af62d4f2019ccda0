/*
 * Tells from the bytes of an image whether it is 64-bit. Is64BitImageBytes checks the sizes before
 * HeaderOffset and IsPe64Headers read, as those two check no bounds themselves.
 */
#include "PeImage.h"

#include "system/kscriptexec.h"

namespace tarvex::sys {

namespace pe {

namespace {
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
constexpr size_t kLfanewOffset = 60;
constexpr uint32_t kPeSignature = 0x4550;
constexpr uint16_t kMachineI386 = 0x14C;
}  // namespace

int64_t HeaderOffset(const uint8_t* dos) {
  if (dos[0] != 'M' || dos[1] != 'Z') return 0;
  const auto lfanew = static_cast<int32_t>(ReadU32(dos + kLfanewOffset));
  return lfanew > 0 ? lfanew : 0;
}

bool IsPe64Headers(const uint8_t* nt) {
  const auto machine = static_cast<uint16_t>(nt[4] | nt[5] << 8);
  return ReadU32(nt) == kPeSignature && machine != kMachineI386;
}

}  // namespace pe

bool Is64BitImageBytes(const uint8_t* data, size_t size) {
  if (!data || size < pe::kDosHeader) return false;
  const int64_t offset = pe::HeaderOffset(data);
  // The offset is compared with the size first, because the unsigned subtraction would wrap for an
  // offset past the end: with size 100 and offset 200 it gives a huge number.
  if (offset == 0 || static_cast<uint64_t>(offset) > size || size - static_cast<size_t>(offset) < pe::kNtHeaders)
    return false;
  return pe::IsPe64Headers(data + offset);
}

}  // namespace tarvex::sys
