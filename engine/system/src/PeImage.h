// The headers of a Windows image, as the 64-bit image test reads them: the 64-byte DOS
// header and the 248 bytes of NT headers at its e_lfanew.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::sys::pe {

inline constexpr size_t kDosHeader = 64;
inline constexpr size_t kNtHeaders = 248;

// e_lfanew of a DOS header that starts with "MZ"; 0 when it is not one or points nowhere.
int64_t HeaderOffset(const uint8_t* dos);
// NT headers with the signature "PE\0\0" and a machine other than i386.
bool IsPe64Headers(const uint8_t* nt);

}  // namespace tarvex::sys::pe
