// Private profile files: the writer's edits, the reader, and files that are no text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/testing.h"
#include "tvxtest/files.h"
#include "win32/error.h"
#include "win32/inifile.h"

namespace fs = std::filesystem;

namespace {

// The tests see one file under two names: Host() is its path on the host, C:\app.ini the path the
// profile calls take. Put writes in binary, so line endings reach the file unaltered.
class IniFile : public machine::test::MachineTest {
 protected:
  fs::path Host() const { return machine_.root() / "drive_c" / "app.ini"; }
  void Put(const std::string& bytes) {
    fs::create_directories(Host().parent_path());
    std::ofstream(Host(), std::ios::binary) << bytes;
  }
  std::string Bytes() const {
    return tvxtest::ReadBytes(Host());
  }
  // The default "none" comes back when the entry cannot be read, so tests take it as the sign of
  // an absent one.
  std::string Get(const char* section, const char* key) {
    char out[64];
    GetPrivateProfileStringA(section, key, "none", out, sizeof out, "C:\\app.ini");
    return out;
  }
};

TEST_F(IniFile, WritesAndRemovesEntries) {
  // Each case starts from its own file (null: no file) and compares the whole result. In the
  // replacing case the header keeps its spelling [s], the entry takes the caller's k, and bare
  // line feeds become CR LF throughout.
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;  // null: remove
    const char* after;
  } cases[] = {
      {"new file", nullptr, "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"replaces in place, any case", "[s]\nK = old\nz=1\n", "S", "k", "new", "[s]\r\nk=new\r\nz=1\r\n"},
      {"adds at the end of its section", "[A]\r\na=1\r\n[B]\r\nb=2\r\n", "a", "c", "3",
       "[A]\r\na=1\r\nc=3\r\n[B]\r\nb=2\r\n"},
      {"adds a section", "[A]\r\na=1\r\n", "B", "b", "2", "[A]\r\na=1\r\n[B]\r\nb=2\r\n"},
      {"removes a key", "[A]\r\na=1\r\nb=2\r\n", "A", "a", nullptr, "[A]\r\nb=2\r\n"},
      {"a key of another section stays", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", "B", "k", nullptr, "[A]\r\nk=1\r\n[B]\r\n"},
      {"no key changes nothing", "[A]\na=1", "A", nullptr, "x", "[A]\r\na=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Host());
    if (c.before) Put(c.before);
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, "C:\\app.ini"));
    EXPECT_EQ(Bytes(), c.after);
  }
  // The file is still the last case's, [A] with a=1: section b is absent, while a is found
  // although both names differ in case.
  EXPECT_EQ(Get("b", "K"), "none");
  EXPECT_EQ(Get("a", "A"), "1");
}

TEST_F(IniFile, AFileThatIsNoTextStaysAsItIs) {
  // Both strings hold zero bytes, so their lengths are given: 18 for UTF-16 text with its byte
  // order mark, 14 for the other. That one is split after \x7F because the E would otherwise be
  // read as another hex digit.
  const std::string wide("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0v\0", 18);
  const std::string binary("\x7F" "ELF\0\0[S]\nk=v\n", 14);
  for (const std::string& bytes : {wide, binary}) {
    Put(bytes);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "new", "C:\\app.ini"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(Bytes(), bytes);
    EXPECT_EQ(Get("S", "k"), "none");
  }
}

// The new text replaces the file by name: another hard link keeps the old content, a link to
// the file stays a link to the changed file, and the file's mode goes with it.
TEST_F(IniFile, TheFileIsReplacedByNameAndKeepsItsModeAndLinks) {
  Put("[S]\r\nk=old\r\n");
  fs::permissions(Host(), fs::perms(0640));
  const fs::path second = Host().parent_path() / "second.ini";
  // The hard link holds on to the old inode: a write in place would show through it, a rename over
  // app.ini does not.
  fs::create_hard_link(Host(), second);
  const fs::path link = Host().parent_path() / "link.ini";
  fs::create_symlink(Host(), link);
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "new", "C:\\app.ini"));
  EXPECT_EQ(Bytes(), "[S]\r\nk=new\r\n");
  EXPECT_EQ(fs::status(Host()).permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_EQ(tvxtest::ReadBytes(second), "[S]\r\nk=old\r\n");

  // Written through the symlink, the new text must land in app.ini; replacing link.ini itself
  // would leave app.ini at "new".
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "linked", "C:\\link.ini"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Bytes(), "[S]\r\nk=linked\r\n");
  // Nothing but the three names is left in the folder.
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(Host().parent_path()))
    if (entry.path().filename().string().find(".ini") != std::string::npos) ++names;
  EXPECT_EQ(names, 3u);
}

TEST_F(IniFile, AReadOnlyFileIsNotWritten) {
  Put("[S]\r\nk=old\r\n");
  // Replacing a file by name needs write permission on the folder only, so the file's own mode has
  // to be looked at for this to be refused.
  fs::permissions(Host(), fs::perms(0444));
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "new", "C:\\app.ini"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Bytes(), "[S]\r\nk=old\r\n");
}

TEST(ProfileText, LinesEndAtLineFeeds) {
  std::vector<std::string> lines;
  // The CR before a line feed is dropped, a blank line counts, and the last line needs no line
  // feed.
  ASSERT_TRUE(win32::ProfileLines("a\r\nb\n\nc", lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
  // The vector still holds four entries here; an empty text must clear them.
  ASSERT_TRUE(win32::ProfileLines("", lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(win32::ProfileLines(std::string("a\0b", 3), lines));
  std::string value;
  // Blanks around the key and the value go, the one inside the value stays.
  EXPECT_TRUE(win32::ProfileValue({"[x]", " k = v v "}, "X", "K", value));
  EXPECT_EQ(value, "v v");
  EXPECT_FALSE(win32::ProfileValue({"k=v", "[x]"}, "x", "k", value));  // before any section
}

}  // namespace
