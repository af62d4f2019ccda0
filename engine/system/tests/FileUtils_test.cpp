/*
 * Tests the file and folder helpers against a simulated machine whose drive C: is a host folder
 * reached through C(). Files are laid out with Touch or std::filesystem, the helper is called with
 * a Windows path, and the result is checked from either side. Some tests also change the machine's
 * profile to take the Windows 9x branches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "drive_fixture.h"
#include "system/FileUtils.h"
#include "win32/error.h"
#include "system/uRegEx.h"
#include "win32/files.h"
#include "win32/inifile.h"
#include "win32/shell.h"

namespace fs = std::filesystem;
using namespace tarvex::sys;

namespace {

class FileUtilsTest : public systest::DriveTest {
 protected:
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Adding a backslash leaves a path that has one alone, and removing it turns even the root "C:\"
// into "C:". The extension starts after the last dot of the last path part: "archive.tar.gz"
// splits into "archive.tar" and "gz", while the dot in "C:\Dir.x\noext" belongs to a folder and
// counts for nothing.
TEST(PathTexts, Table) {
  struct Case {
    std::string in, add, remove, ext, name_no_ext;
  } cases[] = {
      {"", "", "", "", ""},
      {"C:\\", "C:\\", "C:", "", ""},
      {"C:\\Dir\\", "C:\\Dir\\", "C:\\Dir", "", ""},
      {"C:\\Dir\\a.txt", "C:\\Dir\\a.txt\\", "C:\\Dir\\a.txt", "txt", "a"},
      {"C:\\Dir\\a.txt.b.txt", "C:\\Dir\\a.txt.b.txt\\", "C:\\Dir\\a.txt.b.txt", "txt", "a.txt.b"},
      {"C:\\Dir.x\\noext", "C:\\Dir.x\\noext\\", "C:\\Dir.x\\noext", "", "noext"},
      {"archive.tar.gz", "archive.tar.gz\\", "archive.tar.gz", "gz", "archive.tar"},
      {"D:file.ini", "D:file.ini\\", "D:file.ini", "ini", "file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddBackslash(c.in), c.add) << c.in;
    EXPECT_EQ(IncludeBackslash(c.in), c.add) << c.in;
    EXPECT_EQ(RemoveBackslash(c.in), c.remove) << c.in;
    EXPECT_EQ(ExtractFileExtNoDot(c.in), c.ext) << c.in;
    EXPECT_EQ(ExtractFileNameNoExt(c.in), c.name_no_ext) << c.in;
    EXPECT_EQ(FileNameWithoutExt(c.in), c.name_no_ext) << c.in;
  }
}

TEST_F(FileUtilsTest, ForceDirectoriesAndFreeSpace) {
  EXPECT_FALSE(DirExistsAnsi("C:\\A\\B\\C"));
  ASSERT_TRUE(ForceDirectoriesAnsi("C:\\A\\B\\C\\"));
  // Other letter case, same folder: the lookup ignores case as Windows does.
  EXPECT_TRUE(DirExistsAnsi("c:\\a\\b\\c"));
  // A folder that already exists counts as success.
  EXPECT_TRUE(ForceDirectoriesAnsi("C:\\A"));
  // There is no drive Q:, so not even the first folder can be made.
  EXPECT_FALSE(ForceDirectoriesAnsi("Q:\\X"));
  // Rooted paths without a drive lie on the current drive, whose root needs no making.
  for (const char* rooted : {"\\Rooted\\Deep", "\\Rooted2\\", "\\"}) {
    EXPECT_TRUE(ForceDirectoriesAnsi(rooted)) << rooted;
    EXPECT_TRUE(DirExistsAnsi(rooted)) << rooted;
  }
  EXPECT_TRUE(fs::is_directory(C() / "Rooted" / "Deep"));
  // A file stands where the folder would go: the creation's error is what the caller sees,
  // and the existence test after it leaves it alone.
  Touch(C() / "A" / "F");
  // Cleared so that the code read below must come from this call and not from an earlier one.
  SetLastError(0);
  EXPECT_FALSE(ForceDirectoriesAnsi("C:\\A\\F"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(DirExistsAnsi("C:\\A\\F"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(ForceDirectoriesAnsi("C:\\A\\F\\G"));
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_GT(GetDiskFreeBytes("C:\\A\\B"), 0u);
  // A drive that does not exist reports zero bytes, not an error.
  EXPECT_EQ(GetDiskFreeBytes("Q:\\x"), 0u);
  EXPECT_EQ(GetScreenDPI(), 96);
}

// Pins the order of the listings as well as their content. A folder comes after the folders inside
// it, so a caller can remove them in list order, and files of subfolders come before the files
// beside them. The starting folder itself is not listed.
TEST_F(FileUtilsTest, ListingsOrderAndFolders) {
  Touch(C() / "T" / "A" / "B" / "C" / "deep.txt");
  Touch(C() / "T" / "top.txt");
  Touch(C() / "T" / "A" / "mid.log");
  fs::create_directories(C() / "T" / "A" / "folder.txt");  // a folder matching the mask
  EXPECT_EQ(ListSubFolders("C:\\T", true),
            (std::vector<std::string>{"C:\\T\\A\\B\\C", "C:\\T\\A\\B", "C:\\T\\A\\folder.txt", "C:\\T\\A"}));
  EXPECT_EQ(ListSubFolders("C:\\T", false), (std::vector<std::string>{"C:\\T\\A"}));
  // The folder named folder.txt matches the mask but is missing here, since the scan returns files
  // only.
  EXPECT_EQ(ScanFilesRecursive("C:\\T\\*.txt", true),
            (std::vector<std::string>{"C:\\T\\A\\B\\C\\deep.txt", "C:\\T\\top.txt"}));
  EXPECT_EQ(ScanFilesRecursive("C:\\T\\*.txt", false), (std::vector<std::string>{"C:\\T\\top.txt"}));
  EXPECT_TRUE(ScanFilesRecursive("C:\\Missing\\*.txt", true).empty());
  EXPECT_EQ(FindFilesRecursive("C:\\T\\*.*", true),
            (std::vector<std::string>{"C:\\T\\A\\B\\C\\deep.txt", "C:\\T\\A\\mid.log", "C:\\T\\top.txt"}));
  EXPECT_EQ(FindFilesRecursive("C:\\T\\A\\*.txt", false), std::vector<std::string>{});
}

TEST_F(FileUtilsTest, LinksAreNeverFollowed) {
  Touch(C() / "Outside" / "keep.txt");
  Touch(C() / "T" / "own.txt");
  fs::create_directory_symlink(C() / "Outside", C() / "T" / "link");
  fs::create_directory_symlink(C() / "T", C() / "T" / "loop");  // a walk into it would never end
  // The links are reported as folders but not entered: nothing from Outside appears, and loop is
  // listed once. Sorting keeps the test independent of the order of the two.
  EXPECT_EQ(Sorted(ListSubFolders("C:\\T", true)), (std::vector<std::string>{"C:\\T\\link", "C:\\T\\loop"}));
  EXPECT_EQ(FindFilesRecursive("C:\\T\\*.txt", true), (std::vector<std::string>{"C:\\T\\own.txt"}));
  EXPECT_EQ(ScanFilesRecursive("C:\\T\\*.txt", true), (std::vector<std::string>{"C:\\T\\own.txt"}));
  DeleteFolderContents("C:\\T\\", true);
  EXPECT_TRUE(fs::exists(C() / "T"));
  EXPECT_TRUE(fs::is_empty(C() / "T"));
  EXPECT_TRUE(fs::exists(C() / "Outside" / "keep.txt"));  // the link went, not what it pointed at
}

// Read-only, hidden and system files must go too, which a plain delete would refuse for the
// read-only one. Without recursion the subfolder and its file stay; the second call takes them,
// and the folder D itself remains.
TEST_F(FileUtilsTest, DeleteFolderContentsWithoutRecurse) {
  Touch(C() / "D" / "ro.txt");
  Touch(C() / "D" / "hidden.dat");
  Touch(C() / "D" / "Sub" / "inner.txt");
  ASSERT_TRUE(SetFileAttributesA("C:\\D\\ro.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA("C:\\D\\hidden.dat", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  DeleteFolderContents("C:\\D", false);
  EXPECT_FALSE(fs::exists(C() / "D" / "ro.txt"));
  EXPECT_FALSE(fs::exists(C() / "D" / "hidden.dat"));
  EXPECT_TRUE(fs::exists(C() / "D" / "Sub" / "inner.txt"));
  DeleteFolderContents("C:\\D", true);
  EXPECT_TRUE(fs::is_empty(C() / "D"));
}

TEST_F(FileUtilsTest, DeleteAtReboot) {
  Touch(C() / "a.txt");
  Touch(C() / "Long Name File.txt");
  DeleteFileAtReboot("C:\\a.txt");
  auto ops = machine::PendingOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].source, "C:\\a.txt");
  // Windows 9x: the single "NUL" entry of wininit.ini keeps only the last file.
  machine::UpdateProfile([](machine::Profile& p) { p.platform_id = 1; });
  DeleteFileAtReboot("C:\\a.txt");
  DeleteFileAtReboot("C:\\Long Name File.txt");
  char value[260];
  GetPrivateProfileStringA("Rename", "NUL", "", value, sizeof value, "C:\\Windows\\wininit.ini");
  // The entry holds the short 8.3 name, and the second file has replaced a.txt.
  EXPECT_STREQ(value, "C:\\LONGNA~1.TXT");
  // Still the one operation from the first call: the 9x route writes to wininit.ini and leaves
  // this list alone.
  EXPECT_EQ(machine::PendingOperations().size(), 1u);
}

TEST_F(FileUtilsTest, Compression) {
  Touch(C() / "big.bin");
  EXPECT_EQ(SetNtfsCompression("C:\\big.bin", true), 0);
  EXPECT_TRUE(GetFileAttributesA("C:\\big.bin") & FILE_ATTRIBUTE_COMPRESSED);
  EXPECT_EQ(SetNtfsCompression("C:\\big.bin", false), 0);
  EXPECT_FALSE(GetFileAttributesA("C:\\big.bin") & FILE_ATTRIBUTE_COMPRESSED);
  EXPECT_TRUE(SetCompressionFormat("C:\\Windows", 2));  // folders open too
  EXPECT_FALSE(SetCompressionFormat("C:\\missing.bin", 2));
  // For a missing file this call returns 0, just as it does after success, whereas
  // SetCompressionFormat above reports the failure.
  EXPECT_EQ(SetNtfsCompression("C:\\missing.bin", true), 0);
}

TEST_F(FileUtilsTest, BrowseForFolder) {
  std::string path = "old";
  win32::SetFolderPickerAnswer(std::nullopt);
  EXPECT_FALSE(BrowseForFolder("Pick", u"", path, nullptr));
  // Cancelling also clears the caller's path, so "old" does not survive.
  EXPECT_EQ(path, "");
  // The folder name is two characters of three UTF-8 bytes each, chosen because the ANSI result
  // cannot carry them as they are.
  fs::create_directories(C() / "Data" / "\xE6\x97\xA5\xE6\x9C\xAC");
  win32::SetFolderPickerAnswer("C:\\Data\\\xE6\x97\xA5\xE6\x9C\xAC");
  ASSERT_TRUE(BrowseForFolder("Pick", u"C:\\Data", path, nullptr));
  EXPECT_EQ(path, "C:\\Data\\__~1");  // the short form, without "?"
  EXPECT_TRUE(DirExistsAnsi(path));
  win32::SetFolderPickerAnswer("C:\\Windows");
  EXPECT_FALSE(BrowseForFolder("Pick", u"C:\\Data", path, nullptr));  // outside the initial folder
  // The prepared answer is shared state, so it is taken back before another test can meet it.
  win32::SetFolderPickerAnswer(std::nullopt);
}

TEST_F(FileUtilsTest, UserWorkFolder) {
  // Starting from zero shows that creating the folder is what sets the registry view: the 32-bit
  // view on this 64-bit machine, and zero again once the profile says that there is no WOW64.
  RegViewFlag = 0;
  ASSERT_TRUE(CreateUserWorkFolder());
  EXPECT_EQ(UserWorkFolder(), "C:\\Users\\User\\AppData\\Local\\Velmora\\");
  EXPECT_TRUE(DirExistsAnsi(UserWorkFolder()));
  EXPECT_EQ(RegViewFlag.load(), KEY_WOW64_32KEY);
  machine::UpdateProfile([](machine::Profile& p) {
    p.platform_id = 1, p.wow64 = false, p.native_arch = machine::kArchX86;
  });
  ASSERT_TRUE(CreateUserWorkFolder());  // Windows 9x: under the common files folder
  EXPECT_EQ(UserWorkFolder(), "C:\\Program Files\\Common Files\\Velmora\\");
  EXPECT_EQ(RegViewFlag.load(), 0u);
}

}  // namespace
