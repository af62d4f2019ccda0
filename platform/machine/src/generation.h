// What the machine's own sources share beyond the public headers.
#pragma once

#include <cstdint>

namespace machine {

// Moves whenever the machine is reopened or its profile (drives among it) is set:
// what was derived from the old profile is stale from then on.
uint64_t ProfileGeneration();

}  // namespace machine
