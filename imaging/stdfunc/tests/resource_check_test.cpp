/*
 * Checks resource loading from the outside, by running helper programs and reading the lines they
 * print. Separate processes are needed because the state in question, whether the libraries are
 * loaded yet, belongs to a process and would already be settled in this one. Each test builds a
 * temporary folder, starts the helper through the shell with its own machine folder, and compares
 * the first printed line with the second: before and after a library appears, or before and after
 * the libraries are loaded.
 */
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
// library missing until the helper adds it; in a short folder and in one
// whose path is far longer than 260 characters.
TEST(UtilonResourceCheck, MissingDialogLibraryThenAdded) {
  // The string and dialog libraries are taken from the folder that holds the library under test.
  const fs::path lib = fs::path(TVX_FAULTRY_LIBRARY).parent_path();
  // The process id keeps runs at the same time apart, and the removal below clears what an earlier
  // process with the same id may have left.
  const fs::path base = fs::temp_directory_path() / ("utilon-res-" + std::to_string(::getpid()));
  fs::remove_all(base);
  // The long path is made of three parts of 120 characters, because a single folder name of that
  // total length would exceed what common file systems allow.
  for (const fs::path& dir :
       {base / "short", base / std::string(120, 'a') / std::string(120, 'b') / std::string(120, 'c')}) {
    SCOPED_TRACE(dir.string().size());
    fs::create_directories(dir / "machine");
    // A copy is used so that the library is loaded from this folder, where the dialog library is
    // still absent.
    fs::copy_file(TVX_FAULTRY_LIBRARY, dir / fs::path(TVX_FAULTRY_LIBRARY).filename());
    fs::copy_file(lib / "qxstrres_C.dll", dir / "qxstrres_C.dll");
    const fs::path out = dir / "out.txt";
    // LD_LIBRARY_PATH points the loader at the copy. The helper's first argument is the dialog
    // library to add, and its second is the folder to put it in. The quotes keep paths with spaces
    // whole.
    const std::string command = "TARVEX_MACHINE='" + (dir / "machine").string() + "' LD_LIBRARY_PATH='" +
                                dir.string() + "' '" + TVX_RESOURCE_HELPER + "' '" +
                                (lib / "qxdlgres_C.dll").string() + "' '" + dir.string() + "' > '" +
                                out.string() + "'";
    // A non-zero status means that the helper did not finish, so its output is not worth
    // comparing.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);

    // The fields are the number of errors, the error number, and the short, long and extra texts.
    EXPECT_EQ(first,
              "1|8609|UTILON_ERR_CANNOT_LOAD_LIBRARY|The component was unable to load a library, and cannot continue "
              "without that library. Make sure that the library is on your system, accessible to the component, "
              "registered (if necessary), and is not missing any of its dependencies.|Unable to load the Ardex "
              "localized resource DLLs. These DLLs typically have filenames such as \"qxstrres_c.dll\" and "
              "\"qxdlgres_c.dll\". (The filenames are slightly different depending upon the language contained in "
              "the DLLs.)");
    // The same process succeeds once the file is there, so an earlier failure must not be
    // remembered.
    EXPECT_EQ(second, "null");
  }
  // A failed ASSERT returns before this, which leaves the folder and its output for inspection.
  fs::remove_all(base);
}

// Every export that formats a message loads the resource libraries first:
// called as the first thing a fresh process does, each gives the same text as
// once the libraries are loaded, never the text of a missing library.
TEST(UtilonResourceCheck, FirstMessageOfAProcessIsLocalized) {
  const fs::path dir = fs::temp_directory_path() / ("utilon-first-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const struct {
    const char* name;
    const char* message;  // UTILON_ERR_INVALID_PARAM's extra text
  } cases[] = {
      {"binary", "The registry value is not binary (REG_BINARY)."},
      {"long", "The registry value is not a 32-bit number (REG_DWORD)."},
      {"string", "The registry value is not a string (REG_SZ)."},
      {"field-no-tilde", "The counted field has no \"~\" after its length."},
      {"field-too-short", "The counted field is shorter than its length."},
      {"field-plain", "The field has no closing \"~\"."},
      {"array-null", "The array pointer is null."},
      {"array-dimensions", "The array is not one-dimensional."},
      {"array-i4", "The array must hold 4-byte integers (VT_I4)."},
      {"array-r4", "The array must hold 4-byte reals (VT_R4)."},
      {"array-bstr", "The array must hold strings (VT_BSTR)."},
      {"array-ui1", "The array must hold bytes (VT_UI1)."},
      {"array-variant", "The array must hold variants (VT_VARIANT)."},
      {"array-count", "The array has the wrong number of elements."},
  };
  // One process for each case, since only the first message of a process can show whether loading
  // came first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path machine = dir / c.name;
    fs::create_directories(machine);
    const fs::path out = dir / (std::string(c.name) + ".txt");
    const std::string command = "TARVEX_MACHINE='" + machine.string() + "' '" + TVX_FIRST_MESSAGE_HELPER + "' " +
                                c.name + " > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "8602|" + std::string(c.message));
    // The second line is the text once the libraries are loaded, so equality shows that being
    // first made no difference.
    EXPECT_EQ(second, first);
  }
  fs::remove_all(dir);
}

}  // namespace
