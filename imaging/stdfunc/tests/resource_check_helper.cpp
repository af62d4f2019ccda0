// Runs the resource check twice in a process whose Faultry was loaded from
// a folder chosen by the test: before and after `library` is copied into
// that folder. Prints each outcome on one line.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "stdfunc/utilon.h"

namespace {

void report(error_class* error) {
  std::unique_ptr<error_class> owned(error);
  if (!owned) {
    std::printf("null\n");
    return;
  }
  error_information_class info;
  owned->get_error_info(0, info);
  std::printf("%d|%d|%s|%s|%s\n", owned->num_errors(), info.error_number,
              static_cast<const char*>(info.short_description), static_cast<const char*>(info.long_description),
              static_cast<const char*>(info.extra_info));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  report(utilon_check_resource_dll_load_success());
  std::filesystem::copy_file(argv[1], std::filesystem::path(argv[2]) / std::filesystem::path(argv[1]).filename());
  report(utilon_check_resource_dll_load_success());
  return 0;
}
