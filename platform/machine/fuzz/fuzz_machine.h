// The machine a fuzz target runs in: the one TARVEX_MACHINE names (make fuzz gives each target a
// fresh one), or else a fresh folder in the temporary folder. Called before anything opens the
// machine, so that a run by hand never touches the user's own machine.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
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

// A folder of the target's own in the temporary folder (make fuzz gives each target one), named
// `<tag><process number>`, whose "machine" holds the machine (TARVEX_MACHINE) and the rest
// whatever else the target makes. Made by the caller; called before anything opens the machine.
inline std::filesystem::path OwnBase(const char* tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / (std::string(tag) + std::to_string(::getpid()));
  ::setenv("TARVEX_MACHINE", (base / "machine").c_str(), 1);
  return base;
}

// A broken promise of the code under test: said on stderr, then the run ends as a finding.
[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace machine::fuzz
