/*
 * Drives SHFileOperationA, SHChangeNotify and SHGetSpecialFolderPathA with Windows paths and
 * checks the outcome through host paths under drive_c. The move tests go through the fixture's
 * Move helper, which builds the doubly terminated lists and also checks the abort flag on every
 * call, successful or refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/testing.h"
#include "win32/files.h"
#include "win32/shell.h"
#include "win32/shellfileop.h"

namespace fs = std::filesystem;

namespace {

class ShellFileOps : public machine::test::MachineTest {
 protected:
  fs::path C() const { return machine_.root() / "drive_c"; }
  void Touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The lists end with a second terminator.
  static int Move(const std::string& from, const std::string& to, FILEOP_FLAGS flags = 0x0614) {
    // The appended zero plus the one that c_str() supplies make the double terminator. Both
    // strings must stay alive until the call returns, because op holds only pointers into them.
    const std::string f = from + '\0', t = to + '\0';
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_MOVE;
    op.pFrom = f.c_str();
    op.pTo = t.c_str();
    op.fFlags = flags;
    // Starts as TRUE so that the check after the call proves the call itself cleared it.
    op.fAnyOperationsAborted = TRUE;
    const int r = SHFileOperationA(&op);
    EXPECT_FALSE(op.fAnyOperationsAborted);
    return r;
  }
};

TEST_F(ShellFileOps, MoveRenamesReplacesAndMovesIntoFolders) {
  Touch(C() / "a" / "one.txt", "1");
  EXPECT_EQ(Move("C:\\a\\one.txt", "C:\\b\\deep\\two.txt"), 0);  // missing folders are made
  EXPECT_FALSE(fs::exists(C() / "a" / "one.txt"));
  EXPECT_EQ(Read(C() / "b" / "deep" / "two.txt"), "1");

  Touch(C() / "a" / "three.txt", "3");
  // The source is spelled in another case than the file on disk and must still be found.
  EXPECT_EQ(Move("c:\\A\\THREE.TXT", "C:\\b\\deep\\two.txt"), 0);  // replaced
  EXPECT_EQ(Read(C() / "b" / "deep" / "two.txt"), "3");

  Touch(C() / "a" / "four.txt", "4");
  // The target names an existing folder, so the file keeps its own name and becomes C:\b\four.txt.
  EXPECT_EQ(Move("C:\\a\\four.txt", "C:\\b"), 0);  // an existing folder takes it in
  EXPECT_EQ(Read(C() / "b" / "four.txt"), "4");

  // C:\moved does not exist yet, so the folder takes that name instead of going inside it.
  EXPECT_EQ(Move("C:\\b\\deep", "C:\\moved"), 0);  // folders move whole
  EXPECT_EQ(Read(C() / "moved" / "two.txt"), "3");
  EXPECT_FALSE(fs::exists(C() / "b" / "deep"));
}

TEST_F(ShellFileOps, WildcardsAndMerges) {
  Touch(C() / "s" / "x.tif");
  Touch(C() / "s" / "y.TIF");
  Touch(C() / "s" / "keep.txt");
  // The pattern ignores case, so y.TIF matches as well and keeps its spelling. C:\t does not exist
  // beforehand and is created as a folder.
  EXPECT_EQ(Move("C:\\s\\*.tif", "C:\\t"), 0);  // several sources go into a folder
  EXPECT_TRUE(fs::exists(C() / "t" / "x.tif"));
  EXPECT_TRUE(fs::exists(C() / "t" / "y.TIF"));
  EXPECT_TRUE(fs::exists(C() / "s" / "keep.txt"));

  Touch(C() / "m" / "d" / "new.txt");
  Touch(C() / "n" / "d" / "old.txt");
  EXPECT_EQ(Move("C:\\m\\d", "C:\\n"), 0);
  EXPECT_TRUE(fs::exists(C() / "n" / "d" / "new.txt"));
  EXPECT_TRUE(fs::exists(C() / "n" / "d" / "old.txt"));
  EXPECT_FALSE(fs::exists(C() / "m" / "d"));
}

TEST_F(ShellFileOps, RefusalsLeaveEverythingInPlace) {
  Touch(C() / "f.txt");
  fs::create_directories(C() / "dir");
  fs::create_directories(C() / "d2");
  // A plain file with the folder's name, which blocks the later move of C:\d2 into C:\t.
  Touch(C() / "t" / "d2");
  EXPECT_EQ(Move("C:\\missing.txt", "C:\\x.txt"), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Move("C:\\none*.txt", "C:\\x.txt"), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Move("C:\\f.txt", "C:\\F.TXT"), DE_SAMEFILE);
  EXPECT_EQ(Move("C:\\d2", "C:\\t"), static_cast<int>(ERROR_ALREADY_EXISTS));  // a folder onto a file
  EXPECT_EQ(Move("C:\\", "C:\\dir"), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::exists(C() / "f.txt"));

  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_DELETE;
  op.pFrom = "C:\\f.txt\0";
  EXPECT_EQ(SHFileOperationA(&op), static_cast<int>(ERROR_INVALID_FUNCTION));
  // pFrom still holds the list with f.txt, so this refusal concerns the target list.
  op.wFunc = FO_MOVE;
  op.pTo = "\0";
  EXPECT_EQ(SHFileOperationA(&op), DE_INVALIDFILES);
  EXPECT_TRUE(fs::exists(C() / "f.txt"));
}

TEST_F(ShellFileOps, HostPathsMove) {
  // Lies beside the machine's root, not under it, so the path belongs to no folder of drive C.
  const fs::path host = machine_.root().parent_path() / "h";
  Touch(host / "a.bin", "h");
  EXPECT_EQ(Move((host / "a.bin").string(), "C:\\in\\a.bin"), 0);
  EXPECT_EQ(Read(C() / "in" / "a.bin"), "h");
  // A host folder joined with a backslash is accepted; the file arrives as back.bin inside that
  // folder.
  EXPECT_EQ(Move("C:\\in\\a.bin", host.string() + "\\back.bin"), 0);
  EXPECT_EQ(Read(host / "back.bin"), "h");
}

// Across file systems a moved file is copied beside its target and renamed over it: another name
// of the replaced file keeps its bytes.
TEST_F(ShellFileOps, AMoveAcrossFileSystemsNeverWritesThroughTheTarget) {
  const fs::path mounted = C() / "Mounted";
  fs::create_directories(mounted);
  // A plain rename cannot cross from one file system to another, which forces the copying path.
  // The mount has to come before the files below are written, or it would hide them.
  const machine::test::ScopedTmpfs own(mounted, "1m");
  if (!own.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  Touch(C() / "a.txt", "moved");
  Touch(mounted / "other.txt", "another name's bytes");
  // Both names now share one file, so writing into a.txt in place would change other.txt as well.
  fs::create_hard_link(mounted / "other.txt", mounted / "a.txt");
  EXPECT_EQ(Move("C:\\a.txt", "C:\\Mounted\\a.txt"), 0);
  EXPECT_FALSE(fs::exists(C() / "a.txt"));
  EXPECT_EQ(Read(mounted / "a.txt"), "moved");
  EXPECT_EQ(Read(mounted / "other.txt"), "another name's bytes");
}

TEST_F(ShellFileOps, NotificationsAreRecorded) {
  SHChangeNotify(SHCNE_RENAMEITEM, SHCNF_PATHA, "C:\\a.txt", "C:\\b.txt");
  SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_PATHW, u"C:\\d", u"C:\\e");
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  // A record is the event as eight hexadecimal digits and the two paths, separated by bars. Wide
  // paths are recorded as narrow text, and null items leave their fields empty.
  EXPECT_EQ(win32::RecordedShellNotifications(),
            (std::vector<std::string>{"0x00000001|C:\\a.txt|C:\\b.txt", "0x00020000|C:\\d|C:\\e", "0x08000000||"}));
}

TEST_F(ShellFileOps, SpecialFolderPaths) {
  char path[MAX_PATH];
  // The last argument asks for a missing folder to be created; with FALSE the call fails instead,
  // and the same call with TRUE then succeeds.
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYMUSIC, FALSE));  // not there yet
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYMUSIC, TRUE));
  EXPECT_STREQ(path, "C:\\Users\\User\\Music");
  EXPECT_TRUE(fs::is_directory(C() / "Users" / "User" / "Music"));
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, FALSE));
  EXPECT_STREQ(path, "C:\\Users\\User\\Documents");
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, 0x7F, TRUE));
}

}  // namespace
