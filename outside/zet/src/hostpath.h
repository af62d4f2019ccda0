// Host path of a path the engine hands to the library.
#pragma once

#include <string>

namespace zet {

// The engine passes Windows paths of the machine (drive letter, backslashes);
// tests and tools may pass host paths. Both come back as a host path.
std::string ToHostPath(const char* path);

}  // namespace zet
