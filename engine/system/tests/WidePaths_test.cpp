/*
 * Checks the path helpers that keep names usable when the ANSI code page cannot spell them. Where
 * a plain ANSI call would put question marks into a path, these helpers go through the wide
 * functions and return the short 8.3 form. The tests provoke this with a Japanese user name or
 * with files and folders named outside the code page. They also take single Windows functions away
 * through missing_entries, to show that the helpers then report failure or give nothing instead of
 * a damaged path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drive_fixture.h"
#include "system/FileUtils.h"
#include "system/WidePaths.h"
#include "win32/codepage.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/module.h"
#include "win32/shell.h"
#include "win32/sysinfo.h"

namespace fs = std::filesystem;
using namespace tarvex::sys;

namespace {

using WidePathsTest = systest::DriveTest;

TEST_F(WidePathsTest, FolderPathFallsBackToTheShortForm) {
  std::string path;
  ASSERT_TRUE(GetFolderPathSafe(CSIDL_APPDATA, path));
  EXPECT_EQ(path, "C:\\Users\\User\\AppData\\Roaming");
  // Japanese characters in the user's folder on a Western code page.
  machine::UpdateProfile([](machine::Profile& p) { p.user_name = "\xE5\xA4\xAA\xE9\x83\x8E"; });
  ASSERT_TRUE(GetFolderPathSafe(CSIDL_APPDATA, path));
  // Only the user's folder needed the short form: its two characters became two underscores.
  // AppData and Roaming fit 8.3 as they are.
  EXPECT_EQ(path, "C:\\Users\\__~1\\AppData\\Roaming");
  // The short path must lead to the real folder, not just look right.
  EXPECT_TRUE(DirExistsAnsi(path));
  EXPECT_FALSE(GetFolderPathSafe(0x77, path));
  // Without the wide entry the "?" path is no success.
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"shfolder.dll!SHGetFolderPathW"}; });
  // The user name is still the Japanese one, so the ANSI answer would contain question marks and
  // must not be passed off as a result.
  EXPECT_FALSE(GetFolderPathSafe(CSIDL_APPDATA, path));
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"shfolder.dll!*"}; });
  EXPECT_FALSE(GetFolderPathSafe(CSIDL_APPDATA, path));
}

TEST_F(WidePathsTest, PathFromItemList) {
  machine::UpdateProfile([](machine::Profile& p) { p.user_name = "\xE5\xA4\xAA\xE9\x83\x8E"; });
  LPITEMIDLIST pidl = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &pidl), 0);
  char dest[260];
  ASSERT_TRUE(PathFromIDListSafe(pidl, dest));
  // Documents has nine letters and is shortened too, because the whole path is converted and not
  // just the part the code page lacks.
  EXPECT_STREQ(dest, "C:\\Users\\__~1\\DOCUME~1");
  ILFree(pidl);
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"shell32.dll!SHGetPathFromIDListW"}; });
  // The first list was freed above, so a new one is needed, and the test has to free this one as
  // well.
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &pidl), 0);
  EXPECT_FALSE(PathFromIDListSafe(pidl, dest));
  // The buffer still held the path of the first call; a failure has to empty it.
  EXPECT_STREQ(dest, "");
  ILFree(pidl);
}

TEST_F(WidePathsTest, LongPathNameWide) {
  std::u16string wide;
  GetLongPathNameWide("C:\\PROGRA~2", false, wide);
  EXPECT_EQ(wide, u"C:\\Program Files (x86)");
  // With the flag set, only the last part of the long path is returned.
  GetLongPathNameWide("C:\\PROGRA~2", true, wide);
  EXPECT_EQ(wide, u"Program Files (x86)");
  GetLongPathNameWide("C:\\NOPE~1", true, wide);
  // A path that does not exist empties the output, which still held the name from the call before.
  EXPECT_EQ(wide, u"");
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"kernel32.dll!GetLongPathNameW"}; });
  GetLongPathNameWide("C:\\PROGRA~2", false, wide);
  // Without the wide function there is no fallback and the output is empty.
  EXPECT_EQ(wide, u"");
}

TEST_F(WidePathsTest, FindFilesShortNames) {
  Touch(C() / "F" / "plain.txt");
  Touch(C() / "F" / "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  Touch(C() / "F" / "Sub Folder" / "inner file.txt");
  Touch(C() / "F" / "\xE6\x97\xA5" / "hidden.txt");  // a folder the code page cannot name is not entered
  // This folder matches the pattern by name, but only files may be listed.
  fs::create_directories(C() / "F" / "dir.txt");
  // Matches in subfolders come before those of the folder itself. Names are given in their short
  // form; plain.txt already fits 8.3 and so stays unchanged.
  EXPECT_EQ(FindFilesShortNames("C:\\F\\*.txt", true),
            (std::vector<std::string>{"C:\\F\\SUBFOL~1\\INNERF~1.TXT", "C:\\F\\plain.txt", "C:\\F\\__~1.TXT"}));
  EXPECT_EQ(FindFilesShortNames("C:\\F\\*.txt", false),
            (std::vector<std::string>{"C:\\F\\plain.txt", "C:\\F\\__~1.TXT"}));
  EXPECT_TRUE(FindFilesShortNames("C:\\None\\*.txt", true).empty());
  EXPECT_TRUE(WideFileExists(u"C:\\F\\\u65E5\u672C.txt"));
  EXPECT_FALSE(WideFileExists(u"C:\\F\\dir.txt"));
  EXPECT_FALSE(WideFileExists(u"C:\\F\\none"));
}

TEST_F(WidePathsTest, AnsiToWideAndParams) {
  std::u16string wide;
  // The byte E9 is é in the Western code page and becomes U+00E9.
  AnsiToWideCP("caf\xE9", CP_ACP, wide);
  EXPECT_EQ(wide, u"caf\u00E9");
  AnsiToWideCP("", CP_ACP, wide);
  EXPECT_EQ(wide, u"");
  // The quoted program path counts as argument 0, so /s is number 1, and "A B" comes back as one
  // argument without its quotes.
  win32::SetCommandLine("\"C:\\My Setup\\setup.exe\" /s \"A B\" URL=x");
  EXPECT_EQ(ParamStrSafe(1), "/s");
  EXPECT_EQ(ParamStrSafe(2), "A B");
  EXPECT_EQ(ParamStrSafe(3), "URL=x");
  // Asking past the last argument gives an empty string.
  EXPECT_EQ(ParamStrSafe(4), "");
  const std::string self = ParamStrSafe(0);
  EXPECT_FALSE(self.empty());
  EXPECT_EQ(self.find('?'), std::string::npos);
  char small[4];
  // The result is the Windows error for a buffer that is too small, not a length. The four bytes
  // hold three characters of the path and the closing NUL.
  EXPECT_EQ(GetModuleFileNameSafe(nullptr, small, sizeof small), 122u);  // cut short
  EXPECT_EQ(std::string(small), self.substr(0, 3));
}

TEST_F(WidePathsTest, ModuleOnTheMachineIsNamedByItsWindowsPath) {
  // A library lying on drive C: in a folder the code page spells, and in one it cannot.
  struct Case {
    const char* folder;  // UTF-8
    // The Western code page has é, so both calls agree on the first folder. It lacks the Greek
    // omega, so the ANSI call gives a question mark where the safe call gives the short name.
    const char* ansi;    // what the ANSI call reports
    const char* safe;    // what the safe call reports
  } cases[] = {{"Caf\xC3\xA9", "C:\\Caf\xE9\\mui.dll", "C:\\Caf\xE9\\mui.dll"},
               {"\xCE\xA9mega", "C:\\?mega\\mui.dll", "C:\\_MEGA~1\\mui.dll"}};
  for (const Case& c : cases) {
    const fs::path host = C() / c.folder / "mui.dll";
    fs::create_directories(host.parent_path());
    fs::copy_file(TVX_SHELL_MUI_EN, host, fs::copy_options::overwrite_existing);
    // The library is loaded by its path on the host, but both calls must report where it lies on
    // drive C:.
    HMODULE module = LoadLibraryA(host.c_str());
    ASSERT_NE(module, nullptr) << c.folder;
    char ansi[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module, ansi, sizeof ansi), 0u);
    EXPECT_EQ(std::string(ansi), c.ansi);
    char safe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameSafe(module, safe, sizeof safe), 0u);
    EXPECT_EQ(std::string(safe), c.safe);
    // Asking for the attributes proves that the reported path leads to the file.
    EXPECT_NE(GetFileAttributesA(safe), INVALID_FILE_ATTRIBUTES) << safe;
    FreeLibrary(module);
  }
  // The main program as a test places it on the machine; argument 0 follows it.
  win32::SetMainProgramPath("C:\\Setup\\setup.exe");
  EXPECT_EQ(ParamStrSafe(0), "C:\\Setup\\setup.exe");
  // The set path holds for the whole process, so it is cleared again; argument 0 then no longer
  // lies on drive C:.
  win32::SetMainProgramPath("");
  EXPECT_EQ(ParamStrSafe(0).find("C:\\"), std::string::npos);
}

}  // namespace
