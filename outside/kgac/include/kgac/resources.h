// What the engine carries of the assembly cache utility: the program and the small files it
// is written out with (its configuration files for the two framework generations and its
// message library).
#pragma once

#include <cstddef>

extern "C" {
extern const unsigned char tvx_kgac_program[];
extern const unsigned char tvx_kgac_program_end[];
}

namespace kgac {

inline const unsigned char* ProgramBytes() { return tvx_kgac_program; }
inline size_t ProgramSize() { return static_cast<size_t>(tvx_kgac_program_end - tvx_kgac_program); }

extern const char kConfig2[];  // configuration for the version 2.0 framework
extern const char kConfig4[];  // configuration for the version 4.0 framework
extern const char kMessages[];  // the message library
extern const size_t kConfig2Size, kConfig4Size, kMessagesSize;

}  // namespace kgac
