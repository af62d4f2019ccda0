// Host paths of the paths the engine hands to the library.
#pragma once

#include <string>

namespace zet {

// The archive to read: a Windows path of the machine (drive letter, backslashes), or a host
// path ("/...") that tools and tests name on purpose. Empty when it names nothing.
std::string ToHostPath(const char* path);

// A folder to write into: always a Windows path of the machine, resolved as the machine's
// file functions resolve it (a rooted path on the current drive, a relative one below the
// current folder). A host path names nothing here: the library writes only inside the machine.
std::string ToMachineHostPath(const char* path);

}  // namespace zet
