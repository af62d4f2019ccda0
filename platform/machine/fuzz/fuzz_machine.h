// The machine a fuzz target runs in: the one TARVEX_MACHINE names (make fuzz gives each target a
// fresh one), or else a fresh folder in the temporary folder. Called before anything opens the
// machine, so that a run by hand never touches the user's own machine.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace machine::fuzz {

inline void UseOwnMachine(const char* target) {
  if (const char* given = std::getenv("TARVEX_MACHINE"); given && *given) return;
  std::string folder = (std::filesystem::temp_directory_path() / (std::string(target) + "-XXXXXX")).string();
  if (!::mkdtemp(folder.data())) std::abort();
  ::setenv("TARVEX_MACHINE", (std::filesystem::path(folder) / "machine").c_str(), 1);
}

}  // namespace machine::fuzz
