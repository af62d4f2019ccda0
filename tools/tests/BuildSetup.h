// Setups built in the test's own process (tvxbuild::Run), for tests whose subject is the setup
// rather than the builder: a build then costs no process of its own. The test program defines
// TVX_TARVEX, the engine the setups are made from.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Build.h"

namespace tvxtest {

// Builds as `tvxbuild --engine TVX_TARVEX ARGS...` would; the builder's exit code, and what it
// said (its warnings and failures) in `*said` when given.
inline int BuildSetup(std::vector<std::string> args, std::string* said = nullptr) {
    args.insert(args.begin(), {"--engine", TVX_TARVEX});
    if (!said) return tvxbuild::Run(args);
    std::ostringstream err;
    const int code = tvxbuild::Run(args, err);
    *said = err.str();
    return code;
}

}  // namespace tvxtest
