#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Faultry and the string library in a folder of their own, the dialog
// library missing until the helper adds it.
TEST(UtilonResourceCheck, MissingDialogLibraryThenAdded) {
  const fs::path lib = fs::path(TVX_FAULTRY_LIBRARY).parent_path();
  const fs::path dir = fs::temp_directory_path() / ("utilon-res-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "machine");
  fs::copy_file(TVX_FAULTRY_LIBRARY, dir / fs::path(TVX_FAULTRY_LIBRARY).filename());
  fs::copy_file(lib / "qxstrres_C.dll", dir / "qxstrres_C.dll");
  const fs::path out = dir / "out.txt";
  const std::string command = "TARVEX_MACHINE='" + (dir / "machine").string() + "' LD_LIBRARY_PATH='" +
                              dir.string() + "' '" + TVX_RESOURCE_HELPER + "' '" +
                              (lib / "qxdlgres_C.dll").string() + "' '" + dir.string() + "' > '" + out.string() +
                              "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  fs::remove_all(dir);

  EXPECT_EQ(first,
            "1|8609|UTILON_ERR_CANNOT_LOAD_LIBRARY|The component was unable to load a library, and cannot continue "
            "without that library. Make sure that the library is on your system, accessible to the component, "
            "registered (if necessary), and is not missing any of its dependencies.|Unable to load the Ardex "
            "localized resource DLLs. These DLLs typically have filenames such as \"qxstrres_c.dll\" and "
            "\"qxdlgres_c.dll\". (The filenames are slightly different depending upon the language contained in the "
            "DLLs.)");
  EXPECT_EQ(second, "null");
}

}  // namespace
