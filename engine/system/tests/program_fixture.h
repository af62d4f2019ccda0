// A fresh machine per test case with small executable scripts on its drives: the programs
// that the launcher and registration tests start by their Windows paths.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/testing.h"

namespace systest {

class ProgramTest : public machine::test::MachineTest {
 protected:
  // An executable shell script at a Windows path.
  void Script(const std::string& win_path, const std::string& body) {
    const std::filesystem::path host = machine_.Host(win_path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "#!/bin/sh\n" << body << "\n";
    ::chmod(host.c_str(), 0755);
  }
  void WriteFile(const std::string& win_path, const std::string& bytes) {
    const std::filesystem::path host = machine_.Host(win_path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& win_path) {
    std::ifstream in(machine_.Host(win_path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace systest
