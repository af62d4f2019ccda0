/*
 * Exercises the file calls and multibyte string calls of the Win32 layer's C runtime through the
 * machine fixture. The file tests mostly prepare entries with std::filesystem under the host
 * folder that stands for drive C, then reach them by Windows paths and check results together with
 * errno. The text tests first select a code page in the machine profile, because lead bytes and
 * case folding depend on it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/testing.h"
#include "win32/crt.h"
#include "win32/files.h"
#include "win32/mbstring.h"

namespace fs = std::filesystem;

namespace {

class CrtFiles : public machine::test::MachineTest {
 protected:
  fs::path C() const { return machine_.root() / "drive_c"; }
  void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Names come back in the order the search yields them, so callers' expected lists pin the order
  // too. A failed _findfirst must leave ENOENT and gives an empty list; running out of matches
  // must also end in ENOENT. The attributes list, when given, grows in step with the names.
  std::vector<std::string> Find(const std::string& pattern, std::vector<uint32_t>* attributes = nullptr) {
    std::vector<std::string> names;
    _finddata_t entry;
    const intptr_t h = _findfirst(pattern.c_str(), &entry);
    if (h == -1) {
      EXPECT_EQ(errno, ENOENT);
      return names;
    }
    // _findfirst has already filled entry, so the body must run before the first _findnext or the
    // first match is lost.
    do {
      names.emplace_back(entry.name);
      if (attributes) attributes->push_back(entry.attrib);
    } while (_findnext(h, &entry) == 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_findclose(h), 0);
    return names;
  }
};

using Names = std::vector<std::string>;

// The expected order ignores case, with readme before Sub. A pattern of *.* also matches names
// without a dot, while *.txt leaves out x.txt.bak because it must match to the end of the name.
TEST_F(CrtFiles, WildcardsFollowThePlatformRules) {
  for (const char* name : {"b.txt", "A.TXT", "readme", "c.tar.gz", "x.txt.bak"}) Touch(C() / "w" / name);
  fs::create_directories(C() / "w" / "Sub");
  struct Row {
    const char* pattern;
    Names names;
  } rows[] = {
      {"C:\\w\\*.*", {".", "..", "A.TXT", "b.txt", "c.tar.gz", "readme", "Sub", "x.txt.bak"}},
      {"C:\\w\\*", {".", "..", "A.TXT", "b.txt", "c.tar.gz", "readme", "Sub", "x.txt.bak"}},
      {"c:/W/*.txt", {"A.TXT", "b.txt"}},
      {"C:\\w\\?.TXT", {"A.TXT", "b.txt"}},
      {"C:\\w\\readme.*", {"readme"}},
      {"C:\\w\\*.gz", {"c.tar.gz"}},
      {"C:\\w\\sub", {"Sub"}},
      {"C:\\w\\none*", {}},
      {"C:\\missing\\*.*", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(Find(r.pattern), r.names) << r.pattern;
}

TEST_F(CrtFiles, EntriesCarryAttributesAndSizes) {
  Touch(C() / "a" / "h.txt");
  ASSERT_TRUE(SetFileAttributesA("C:\\a\\h.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  fs::create_directories(C() / "a" / "d");
  std::vector<uint32_t> attributes;
  EXPECT_EQ(Find("C:\\a\\*.*", &attributes), (Names{".", "..", "d", "h.txt"}));
  // Guards the indexing below: after . and .. come d at index 2 and h.txt at index 3.
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[2], _A_SUBDIR);
  EXPECT_EQ(attributes[3], _A_HIDDEN | _A_SYSTEM);
  _finddata_t entry;
  const intptr_t h = _findfirst("C:\\a\\h.txt", &entry);
  ASSERT_NE(h, -1);
  // Touch writes the single byte x.
  EXPECT_EQ(entry.size, 1u);
  // Ten minutes of slack absorbs a slow run but still catches a time that is off by whole hours.
  EXPECT_NEAR(static_cast<double>(entry.time_write), static_cast<double>(::time(nullptr)), 600.0);
  EXPECT_EQ(_findclose(h), 0);
  // The first close ended the search, so the same handle must now be refused.
  EXPECT_EQ(_findclose(h), -1);
  EXPECT_EQ(_findfirst(nullptr, &entry), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(CrtFiles, HostPathsAreUsedAsTheyAre) {
  // The folder lies beside the machine root, outside drive_c, so a path mapped onto drive C would
  // not reach it.
  const fs::path host = machine_.root().parent_path() / "hostdir";
  ASSERT_EQ(_mkdir(host.c_str()), 0);
  const std::string mixed = host.string() + "\\inner";  // backslashes read as slashes
  ASSERT_EQ(_mkdir(mixed.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(host / "inner"));
  EXPECT_EQ(Find(host.string() + "/*"), (Names{".", "..", "inner"}));
  EXPECT_EQ(_rmdir(mixed.c_str()), 0);
  EXPECT_FALSE(fs::exists(host / "inner"));
  FILE* f = win32::CrtOpen((host.string() + "\\f.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(host / "f.bin"));
  EXPECT_EQ(win32::CrtRemove((host.string() + "/f.bin").c_str()), 0);
  EXPECT_FALSE(fs::exists(host / "f.bin"));
}

// The rows share one tree and must run in order: C:\new is created, refused as a duplicate in
// other case, kept while it holds inner, and removed last. _rmdir reports ENOTEMPTY for a plain
// file and for the drive root as well.
TEST_F(CrtFiles, FolderCreationAndRemovalSetErrno) {
  Touch(C() / "file");
  struct Row {
    int (*call)(const char*);
    const char* path;
    int result;
    int error;
  } rows[] = {
      {_mkdir, "C:\\new", 0, 0},
      {_mkdir, "c:\\NEW", -1, EEXIST},
      {_mkdir, "C:\\file", -1, EEXIST},
      {_mkdir, "C:\\no\\such", -1, ENOENT},
      {_mkdir, "Q:\\x", -1, ENOENT},
      {_mkdir, "C:\\new\\inner", 0, 0},
      {_rmdir, "C:\\new", -1, ENOTEMPTY},
      {_rmdir, "C:\\file", -1, ENOTEMPTY},
      {_rmdir, "C:\\gone", -1, ENOENT},
      {_rmdir, "C:\\", -1, ENOTEMPTY},
      {_rmdir, "C:\\new\\inner", 0, 0},
      {_rmdir, "C:\\new", 0, 0},
  };
  for (const Row& r : rows) {
    // Cleared for each row so that a value left by an earlier failure cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(r.call(r.path), r.result) << r.path;
    if (r.result) {
      EXPECT_EQ(errno, r.error) << r.path;
    }
  }
  EXPECT_FALSE(fs::exists(C() / "new"));
}

TEST_F(CrtFiles, StreamsOpenWindowsPaths) {
  Touch(C() / "Dir" / "Data.bin");
  FILE* f = win32::CrtOpen("c:\\dir\\DATA.BIN", "rt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'x');
  std::fclose(f);
  errno = 0;
  EXPECT_EQ(win32::CrtOpen("C:\\dir\\missing.bin", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(win32::CrtOpen("Q:\\x.bin", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A folder opens as no stream, for reading or writing.
  for (const char* mode : {"rb", "rt", "r+b", "wb", "ab"}) {
    errno = 0;
    EXPECT_EQ(win32::CrtOpen("C:\\dir", mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  // The wb attempt above must not have replaced the folder with a file.
  EXPECT_TRUE(fs::is_directory(C() / "Dir"));
  EXPECT_EQ(win32::CrtRemove("C:\\dir"), -1);
  // The stream has to stay open across the first remove; once it is closed, the same call
  // succeeds.
  FILE* held = win32::CrtOpen("C:\\dir\\data.bin", "rb");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(win32::CrtRemove("C:\\dir\\data.bin"), -1);  // held open by a stream
  EXPECT_EQ(errno, EACCES);
  std::fclose(held);
  EXPECT_EQ(win32::CrtRemove("C:\\dir\\data.bin"), 0);
  EXPECT_EQ(win32::CrtRemove("C:\\dir\\data.bin"), -1);
  EXPECT_EQ(errno, ENOENT);
}

class MultibyteText : public machine::test::MachineTest {
 protected:
  // Changes one field in a copy of the current profile and stores the whole copy, so the other
  // settings survive. Call it before the string calls under test.
  void UseCodePage(uint32_t cp) {
    machine::Profile p = machine::GetProfile();
    p.ansi_code_page = cp;
    machine::SetProfile(p);
  }
  static const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
};

TEST_F(MultibyteText, SingleByteCodePageFoldsLetters) {
  UseCodePage(1252);
  EXPECT_EQ(_mbsicmp(U("A.txt"), U("a.TXT")), 0);
  EXPECT_LT(_mbsicmp(U("A.txt"), U("b.txt")), 0);
  EXPECT_GT(_mbsicmp(U("b"), U("A")), 0);
  EXPECT_LT(_mbsicmp(U("ab"), U("abc")), 0);
  // The underscore is 0x5F, between A at 0x41 and a at 0x61, so folding to upper case would
  // reverse this result.
  EXPECT_LT(_mbsicmp(U("_"), U("a")), 0);              // compared in lower case
  EXPECT_EQ(_mbsicmp(U("\xC0X"), U("\xE0x")), 0);      // A grave, a grave
  const char* text = "a\\b";
  EXPECT_EQ(_mbschr(U(text), '\\'), U(text + 1));
  EXPECT_EQ(_mbschr(U(text), '/'), nullptr);
  // 0x81 leads a pair in code page 932 but is an ordinary single byte in 1252.
  EXPECT_FALSE(IsDBCSLeadByte(0x81));
}

TEST_F(MultibyteText, TrailBytesAreNeverSeparators) {
  UseCodePage(932);
  // 0x95 0x5C is one character whose trail byte is the backslash's value.
  const char* text = "\x95\x5C\\x";
  EXPECT_TRUE(IsDBCSLeadByte(0x95));
  // The bytes are 95 5C 5C 78: the search must step over the pair and match at offset 2, not at
  // offset 1.
  EXPECT_EQ(_mbschr(U(text), '\\'), U(text + 2));
  EXPECT_EQ(_mbschr(U("\x95\x5C"), '\\'), nullptr);
  EXPECT_NE(_mbsicmp(U("\x95\x5C"), U("\x95\x7C")), 0);
  // The pair is compared as one character, and the single-byte letter after it still folds.
  EXPECT_EQ(_mbsicmp(U("\x95\x5C" "A"), U("\x95\x5C" "a")), 0);
}

}  // namespace
