// The setup builder as a function: what the program tvxbuild does with its arguments, in the
// calling process. Tests whose subject is the setup rather than the builder build their setups
// this way, which saves each build the start and the end of a process of its own.
#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace tvxbuild {

// Builds as `tvxbuild ARGS...` does: 0 when the setup was built; 1 with the failure named on
// `err`; 2 with the usage on `err`. Warnings go to `err` too. Without --engine, the engine is
// the program tarvex beside the running program.
int Run(const std::vector<std::string>& args, std::ostream& err = std::cerr);

}  // namespace tvxbuild
