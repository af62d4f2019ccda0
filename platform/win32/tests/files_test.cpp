/*
 * Checks the Windows file calls against a test machine whose drives are host folders, C: being
 * drive_c under the machine's root. Files are planted through std::filesystem, reached with a
 * Windows path, and the result is compared with the expected value, the last error or the host
 * folder itself. machine::UpdateProfile changes the machine in the middle of some tests, adding a
 * drive, capping free space or dropping redirection or elevation, so the steps of a test depend on
 * their order. GetLastError is read straight after the call it belongs to, because a later call
 * may overwrite it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/testing.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/wow64.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public machine::test::MachineTest {
 protected:
  fs::path C() const { return machine_.root() / "drive_c"; }
  // Writes straight to the host folder, bypassing the calls under test. Missing parent folders are
  // created first, and a file already there is truncated and rewritten.
  void Touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Runs a whole search and keeps the names in the order they are returned, so callers check
  // sorting as well as matching. A search that cannot start gives an empty list whatever the error
  // was; tests that care about the reason call FindFirstFileA themselves.
  std::vector<std::string> Find(const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.emplace_back(d.cFileName);
    while (FindNextFileA(h, &d));
    // Shows that the loop ended because the names ran out and not through some other failure. It
    // has to come before FindClose, which could change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(h);
    return names;
  }
};

TEST_F(FilesTest, AttributesOfFilesFoldersAndLinks) {
  Touch(C() / "d" / "f.txt");
  fs::create_directory_symlink(C() / "d", C() / "link");
  EXPECT_EQ(GetFileAttributesA("C:\\d"), FILE_ATTRIBUTE_DIRECTORY);
  // The host file is d/f.txt, so this passes only if lookup ignores case in the folder as well as
  // in the file name.
  EXPECT_EQ(GetFileAttributesA("c:\\D\\F.TXT"), FILE_ATTRIBUTE_ARCHIVE);
  // The link reports both bits: it counts as a folder because its target is one, and the reparse
  // bit tells it apart from C:\d above.
  EXPECT_EQ(GetFileAttributesA("C:\\link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // Two kinds of absence follow: in an existing folder the file is not found, while under a
  // missing folder the path is not found.
  EXPECT_EQ(GetFileAttributesA("C:\\d\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA("C:\\nodir\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Setting replaces the whole set instead of adding to it: the archive bit reported earlier is
  // gone from the next result.
  ASSERT_TRUE(SetFileAttributesA("C:\\d\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA("C:\\d\\f.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(DeleteFileA("C:\\d\\f.txt"));  // read-only files are refused
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Clears the read-only bit, without which the deletion two steps on would be refused again. The
  // archive bit does not return by itself, so NORMAL is what is read back.
  ASSERT_TRUE(SetFileAttributesA("C:\\d\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("C:\\d\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(DeleteFileA("C:\\d\\f.txt"));
  Touch(C() / "d" / "f.txt");  // a new file does not inherit the old one's attributes
  EXPECT_EQ(GetFileAttributesA("C:\\d\\f.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FilesTest, FindWithMasksInNameOrder) {
  Touch(C() / "w" / "b.txt");
  Touch(C() / "w" / "A.TXT");
  Touch(C() / "w" / "c.log");
  Touch(C() / "w" / "noext");
  fs::create_directories(C() / "w" / "sub.txt");
  // Under these masks "*.*" also takes names without a dot, "?.*" takes only one-character stems
  // and so drops noext and sub.txt, and "*." takes only names without an extension. "noext.*"
  // still finds noext, since the dot and what follows may be absent. The dot entries appear only
  // for "*.*".
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\w\\*.*", {".", "..", "A.TXT", "b.txt", "c.log", "noext", "sub.txt"}},
      {"C:\\w\\*.txt", {"A.TXT", "b.txt", "sub.txt"}},
      {"C:\\W\\?.*", {"A.TXT", "b.txt", "c.log"}},
      {"C:\\w\\*.", {"noext"}},
      {"C:\\w\\noext.*", {"noext"}},
      {"C:\\w\\B.TXT", {"b.txt"}},
      {"C:\\w\\*.zip", {}},
      {"C:\\*.none", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.pattern), c.names) << c.pattern;
  WIN32_FIND_DATAA d;
  // Find hides why a search failed, so the two reasons are checked here directly: no match in an
  // existing folder, and a folder that does not exist.
  EXPECT_EQ(FindFirstFileA("C:\\w\\*.zip", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA("C:\\missing\\*.*", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A drive root has no "." and "..".
  auto root = Find("C:\\*.*");
  EXPECT_TRUE(std::find(root.begin(), root.end(), "..") == root.end());
  EXPECT_TRUE(std::find(root.begin(), root.end(), "w") != root.end());
}

TEST_F(FilesTest, NamesOutsideTheCodePageComeBackWithQuestionMarksAndShortNames) {
  // The bytes are the UTF-8 form of U+65E5 U+672C, two characters that the ANSI calls cannot
  // express. Each becomes one "?" in the long name and one "_" in the short name.
  Touch(C() / "j" / "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  WIN32_FIND_DATAA a;
  HANDLE h = FindFirstFileA("C:\\j\\*.txt", &a);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_STREQ(a.cFileName, "??.txt");
  EXPECT_STREQ(a.cAlternateFileName, "__~1.TXT");
  WIN32_FIND_DATAW w;
  h = FindFirstFileW(u"C:\\j\\*.txt", &w);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_EQ(std::u16string(w.cFileName), u"\u65E5\u672C.txt");
  char16_t shrt[MAX_PATH];
  // The result counts characters without the terminator: 5 for "C:\j\", 4 for "__~1" and 4 for
  // ".TXT" make 13.
  ASSERT_EQ(GetShortPathNameW(u"C:\\j\\\u65E5\u672C.txt", shrt, MAX_PATH), 13u);
  EXPECT_EQ(std::u16string(shrt), u"C:\\j\\__~1.TXT");
  EXPECT_NE(GetFileAttributesA("C:\\j\\__~1.TXT"), INVALID_FILE_ATTRIBUTES);  // opens through ANSI calls
  char longp[MAX_PATH];
  ASSERT_GT(GetLongPathNameA("c:\\PROGRA~1", longp, MAX_PATH), 0u);
  EXPECT_STREQ(longp, "C:\\Program Files");
  char small[4];
  // When the buffer is too small the result includes the terminator: "C:\PROGRA~1" has 11
  // characters, so 12 are needed. On success the terminator is left out, as with the 13 above.
  EXPECT_EQ(GetShortPathNameA("C:\\Program Files", small, sizeof small), 12u);  // size needed
  EXPECT_EQ(GetShortPathNameA("C:\\none", small, sizeof small), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, DrivesFreeSpaceAndFolders) {
  machine::UpdateProfile([](machine::Profile& p) { p.drives['E'] = machine::kDriveCdrom; });
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  // A drive is accepted in lower case and without its backslash, but a folder such as C:\Windows
  // is not a root and gives DRIVE_NO_ROOT_DIR, the same as a missing drive.
  EXPECT_EQ(GetDriveTypeA("e:"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("F:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeA("C:\\Windows"), DRIVE_NO_ROOT_DIR);
  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  machine::UpdateProfile([](machine::Profile& p) { p.drive_free['C'] = 4096; });  // a capped drive
  // Any folder on the drive will do for the query. The cap of 4096 bytes shows up in both the
  // available and the free count.
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\Windows", &avail, &total, &free));
  EXPECT_EQ(avail.QuadPart, 4096u);
  EXPECT_EQ(free.QuadPart, 4096u);
  // A CD-ROM drive answers the query successfully but offers no space, whereas the unknown drive
  // Q: makes the call fail.
  ASSERT_TRUE(GetDiskFreeSpaceExA("E:\\", &avail, &total, &free));
  EXPECT_EQ(avail.QuadPart, 0u);
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &avail, nullptr, nullptr));
  char buf[MAX_PATH];
  // The length is 33 with the closing backslash and without the terminator. With room for only 5
  // characters the call returns 34, the size needed. Note that GetTempPathA takes the size first
  // and GetSystemDirectoryA the buffer first.
  ASSERT_EQ(GetTempPathA(MAX_PATH, buf), 33u);
  EXPECT_STREQ(buf, "C:\\Users\\User\\AppData\\Local\\Temp\\");
  EXPECT_EQ(GetFileAttributesA(buf), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetTempPathA(5, buf), 34u);
  ASSERT_EQ(GetSystemDirectoryA(buf, MAX_PATH), 19u);
  EXPECT_STREQ(buf, "C:\\Windows\\System32");
}

TEST_F(FilesTest, System32IsRedirectedUnlessTurnedOff) {
  // Each file exists in one folder only, so whether a System32 path finds it tells which folder
  // was really searched.
  Touch(C() / "Windows" / "SysWOW64" / "x32.dll");
  Touch(C() / "Windows" / "System32" / "x64.dll");
  EXPECT_NE(GetFileAttributesA("C:\\Windows\\System32\\x32.dll"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA("C:\\Windows\\System32\\x64.dll"), INVALID_FILE_ATTRIBUTES);
  PVOID old = nullptr;
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_NE(GetFileAttributesA("c:\\windows\\system32\\x64.dll"), INVALID_FILE_ATTRIBUTES);
  // Redirection has to be back on before the profile changes; otherwise the last check would pass
  // because of the earlier disabling and say nothing about wow64 = false.
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
  machine::UpdateProfile([](machine::Profile& p) { p.wow64 = false; });
  EXPECT_NE(GetFileAttributesA("C:\\Windows\\System32\\x64.dll"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, FoldersLinksAndMoves) {
  ASSERT_TRUE(CreateDirectoryA("C:\\New", nullptr));
  // The name differs from the existing folder only in case and still counts as taken.
  EXPECT_FALSE(CreateDirectoryA("C:\\new", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last folder of a path is created, so the missing parent C:\a makes the call fail.
  EXPECT_FALSE(CreateDirectoryA("C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  Touch(C() / "New" / "f");
  EXPECT_FALSE(RemoveDirectoryA("C:\\New"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // Removing a link to a folder leaves the folder and its contents.
  fs::create_directory_symlink(C() / "New", C() / "ToNew");
  ASSERT_TRUE(RemoveDirectoryA("C:\\ToNew"));
  EXPECT_TRUE(fs::exists(C() / "New" / "f"));
  ASSERT_TRUE(MoveFileExA("C:\\New\\f", "C:\\New\\g", 0));
  Touch(C() / "New" / "h");
  // g and h both exist here. Without the replace flag the move is refused and g stays, which the
  // next move relies on.
  EXPECT_FALSE(MoveFileExA("C:\\New\\g", "C:\\New\\h", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExA("C:\\New\\g", "C:\\New\\h", MOVEFILE_REPLACE_EXISTING));
  // A drive root, even an empty one, is neither removed, moved nor replaced.
  machine::UpdateProfile([](machine::Profile& p) { p.drives['E'] = machine::kDriveFixed; });
  // Creating and removing a folder shows that E: works and leaves it empty, so the refusals below
  // cannot come from a missing or a filled drive.
  ASSERT_TRUE(CreateDirectoryA("E:\\Empty", nullptr));
  ASSERT_TRUE(RemoveDirectoryA("E:\\Empty"));
  for (const char* root : {"E:\\", "E:"}) {
    EXPECT_FALSE(RemoveDirectoryA(root)) << root;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << root;
  }
  EXPECT_FALSE(MoveFileExA("E:\\", "C:\\Moved", 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileExA("C:\\New", "E:\\", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_directory(machine_.root() / "drive_e"));
  EXPECT_TRUE(fs::exists(C() / "New" / "h"));
}

TEST_F(FilesTest, DelayedDeletionIsAPendingOperation) {
  Touch(C() / "old.txt");
  // A null target asks for deletion. Nothing happens to the file yet: the request is queued, with
  // its path recorded in the spelling on disk and not as it was passed in.
  ASSERT_TRUE(MoveFileExA("c:\\OLD.TXT", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  auto ops = machine::PendingOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].source, "C:\\old.txt");
  EXPECT_EQ(ops[0].target, "");
  EXPECT_TRUE(fs::exists(C() / "old.txt"));
  // A move taken back goes, named in another spelling, and only that one; once more finds none.
  Touch(C() / "new.txt");
  // old.txt is now the source of the queued deletion and the target of this queued move, so
  // cancelling has to match both ends of an entry.
  ASSERT_TRUE(MoveFileExA("C:\\new.txt", "C:\\old.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_EQ(machine::PendingOperations().size(), 2u);
  // The first pass removes the move and the second finds nothing left to remove, yet both succeed.
  // Case and the "." step in the path must not prevent the match.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(win32::CancelPendingMoveA("c:\\NEW.txt", "C:\\.\\old.TXT"));
  ops = machine::PendingOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].target, "");
  // Without elevation both queueing and cancelling are refused, and the entry already in the queue
  // stays.
  machine::UpdateProfile([](machine::Profile& p) { p.elevated = false; });
  EXPECT_FALSE(MoveFileExA("C:\\old.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win32::CancelPendingMoveA("C:\\old.txt", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(machine::PendingOperations().size(), 1u);
}

TEST_F(FilesTest, CompressionThroughTheControlCall) {
  Touch(C() / "c.bin");
  HANDLE h = CreateFileA("C:\\c.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  USHORT format = COMPRESSION_FORMAT_LZNT1;
  DWORD got = 0;
  // The input is the two-byte format value. Compression changes on the open handle, and the
  // attribute is visible by path before the handle is closed.
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetFileAttributesA("C:\\c.bin"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED);
  format = COMPRESSION_FORMAT_NONE;
  ASSERT_TRUE(DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetFileAttributesA("C:\\c.bin"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(CloseHandle(h));
  // The handle is gone after the first close, so closing it again must report failure.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(CreateFileA("C:\\nothere", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
