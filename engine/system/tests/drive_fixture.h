// A fresh machine per test case, with helpers that lay files on its drive C.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "machine/testing.h"

namespace systest {

class DriveTest : public machine::test::MachineTest {
 protected:
  std::filesystem::path C() const { return machine_.root() / "drive_c"; }
  // A small text file, with its folders.
  void Touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // A file of the given bytes, with its folders.
  void Write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  }
};

}  // namespace systest
