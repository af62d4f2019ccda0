/*
 * Exercises the file, folder and path functions of the Utilon library on a test machine whose C:
 * drive is a host folder, so the effect of a Windows path can be checked through std::filesystem.
 * Functions that hand back an error object return null for success, and the tests take ownership
 * through own. does_file_exist and the registry-based folder getters have no such result, so their
 * failures are caught as reported reasons. Time zone, registry values and current directory are
 * set inside the test that needs them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gravix/report_capture.h"
#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/files.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/shellfileop.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

// A wrong count is recorded without ending the test, and entry 0 is still returned, so the
// caller's comparison of number and text is reported too.
error_information_class only_error(const error_class& e) {
  EXPECT_EQ(e.num_errors(), 1);
  error_information_class info;
  e.get_error_info(0, info);
  return info;
}

// Sets the time zone for a scope. TZ belongs to the whole process, so the old state has to come
// back before other tests run, and tzset must follow each change for the C library to take it up.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty means that TZ was not set at all, which differs from an empty value; the destructor then
  // removes the variable.
  std::optional<std::string> previous_;
};

class UtilonFiles : public machine::test::MachineTest {
 protected:
  fs::path C() const { return machine_.root() / "drive_c"; }
  // The parent of the machine's root, so paths below it lie outside the machine's drives and test
  // host paths.
  fs::path HostDir() const { return machine_.root().parent_path(); }
  void Touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

// 2024-03-05 14:07:09 UTC.
constexpr int64_t kWhen = 1709647629;
// FILETIME counts 100-nanosecond ticks from 1601. The sum moves the start from 1970 to 1601 and
// the factor turns seconds into ticks: 0 becomes 116444736000000000. The casts then split the
// 64-bit value into its low and high halves.
FILETIME FileTimeOf(int64_t unix_seconds) {
  const uint64_t t = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ull;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

TEST_F(UtilonFiles, ExistenceAndTheCriticalErrorOfLongNames) {
  Touch(C() / "d" / "f.txt");
  EXPECT_TRUE(does_file_exist("C:\\d"));
  EXPECT_TRUE(does_file_exist("c:\\D\\F.TXT"));
  EXPECT_FALSE(does_file_exist("C:\\d\\none.txt"));
  EXPECT_TRUE(does_file_exist((C() / "d" / "f.txt").c_str()));  // a host path
  const std::string long_name = "C:\\" + std::string(258, 'n');  // 261 characters
  // Starts as true so that the false expected below can only come from the call.
  bool exists = true;
  const auto reasons = gravix_testing::reasons_reported([&] { exists = does_file_exist(long_name.c_str()); });
  EXPECT_EQ(reasons, std::vector<std::string>{gravix_testing::logic_error("_tcslen(filename) <= MAX_PATH")});
  EXPECT_FALSE(exists);
}

TEST_F(UtilonFiles, SizesAndInformation) {
  Touch(C() / "s.bin", "12345");
  uint32_t size = 0;
  ASSERT_EQ(own(get_file_size("C:\\s.bin", &size)), nullptr);
  EXPECT_EQ(size, 5u);
  {
    // ftruncate sets the length without writing data, so the test needs hardly any disk space.
    const int fd = ::open((C() / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);  // 5 GiB, sparse
    ::close(fd);
  }
  ASSERT_EQ(own(get_file_size("C:\\big.bin", &size)), nullptr);
  // 5 GiB does not fit into 32 bits. The size is capped at the largest value; plain truncation
  // would give 0x40000000, a believable but wrong 1 GiB.
  EXPECT_EQ(size, 0xFFFFFFFFu);

  WIN32_FIND_DATAA data;
  ASSERT_EQ(own(get_file_info("C:\\*.bin", &data)), nullptr);  // the first match
  EXPECT_STREQ(data.cFileName, "big.bin");
  auto e = own(get_file_info("C:\\none.bin", &data));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_FILE_OPEN_READ);
  EXPECT_STREQ(only_error(*e).extra_info, format_os_last_error_string(ERROR_FILE_NOT_FOUND));
  // 260 characters pass the check for at most MAX_PATH and fail the stricter one for less than
  // MAX_PATH. The 261 characters further down already fail the first, and the assertion text tells
  // which one stopped the call.
  e = own(get_file_size(("C:\\" + std::string(257, 'x')).c_str(), &size));  // 260 characters
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_ASSERTION_FAILURE);
  EXPECT_STREQ(only_error(*e).extra_info, "_tcslen(filename) < MAX_PATH");
  e = own(get_file_size(("C:\\" + std::string(258, 'x')).c_str(), &size));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(only_error(*e).extra_info, "_tcslen(filename) <= MAX_PATH");
}

TEST_F(UtilonFiles, TimesInUtcAndLocalTime) {
  Touch(C() / "t.txt");
  // Access time comes first, modification time second. They lie a minute apart so that a getter
  // reading the wrong one is noticed.
  const struct timespec times[2] = {{kWhen - 60, 0}, {kWhen, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (C() / "t.txt").c_str(), times, 0), 0);
  // A fixed five hours behind UTC with no daylight saving rule, so the expected local times do not
  // depend on the season or the host's zone.
  ScopedZone zone("EST5");
  FILETIME t;
  ASSERT_EQ(own(get_file_modification_time("C:\\t.txt", &t, false)), nullptr);
  const FILETIME expected = FileTimeOf(kWhen);
  EXPECT_EQ(t.dwLowDateTime, expected.dwLowDateTime);
  EXPECT_EQ(t.dwHighDateTime, expected.dwHighDateTime);
  ASSERT_EQ(own(get_file_access_time("C:\\t.txt", &t, true)), nullptr);
  EXPECT_EQ(t.dwLowDateTime, FileTimeOf(kWhen - 60 - 5 * 3600).dwLowDateTime);
  // Only success is checked, because utimensat sets no creation time to compare with.
  ASSERT_EQ(own(get_file_creation_time("C:\\t.txt", &t, false)), nullptr);
  auto e = own(get_file_modification_time("C:\\gone.txt", &t, true));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_FILE_OPEN_READ);
}

TEST_F(UtilonFiles, DisplayStrings) {
  ScopedZone zone("EST5");
  char out[600] = "unchanged";
  const FILETIME when = FileTimeOf(kWhen);
  // With false the time stays in UTC, so 14:07:09 reads 2:07:09 PM. With true the five hours of
  // the zone come off, giving 9:07:09 AM.
  ASSERT_EQ(own(make_datetime_display_string(&when, out, false)), nullptr);
  EXPECT_STREQ(out, "3/5/2024 2:07:09 PM");
  ASSERT_EQ(own(make_datetime_display_string(&when, out, true)), nullptr);
  EXPECT_STREQ(out, "3/5/2024 9:07:09 AM");
  std::strcpy(out, "unchanged");
  // The top bit makes the 64-bit tick count 2^63, beyond what Windows converts to a calendar date.
  // The buffer must keep its old text in that case.
  const FILETIME bad{0, 0x80000000u};
  auto e = own(make_datetime_display_string(&bad, out, false));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_UNEXPECTED);
  EXPECT_STREQ(out, "unchanged");
}

TEST(UtilonDirectoryLevels, SeparatorsOfThePrefixAreSkipped) {
  using Levels = std::vector<std::string>;
  // Text after the last separator is taken as a file name and dropped, so C:\x yields no level. A
  // drive or a server with its share is a prefix, not a level of its own. Levels are joined with a
  // backslash whatever the input used, hence C:/a\b from C:/a/b/.
  struct Row {
    const char* path;
    Levels levels;
  } rows[] = {
      {"C:\\a\\b\\", {"C:\\a", "C:\\a\\b"}},
      {"C:\\a\\b\\file.txt", {"C:\\a", "C:\\a\\b"}},
      {"C:/a/b/", {"C:/a", "C:/a\\b"}},
      {"C:\\x", {}},
      {"\\\\server\\share\\a\\b\\", {"\\\\server\\share\\a", "\\\\server\\share\\a\\b"}},
      {"/host/a/", {"/host", "/host\\a"}},
      {"rel\\sub\\", {"rel", "rel\\sub"}},
  };
  for (const Row& r : rows) EXPECT_EQ(directory_path_levels(r.path), r.levels) << r.path;
}

TEST_F(UtilonFiles, CreateDirectoryPaths) {
  ASSERT_EQ(own(create_directory_path("C:\\a\\b\\")), nullptr);
  EXPECT_TRUE(fs::is_directory(C() / "a" / "b"));
  // The different case must find the existing folder a, and the part after the last separator must
  // not become a folder.
  ASSERT_EQ(own(create_directory_path("c:\\A\\b\\c\\file.txt")), nullptr);
  EXPECT_TRUE(fs::is_directory(C() / "a" / "b" / "c"));
  EXPECT_FALSE(fs::exists(C() / "a" / "b" / "c" / "file.txt"));
  // Without a trailing separator x counts as a file name, so there is nothing to create and the
  // call still succeeds.
  ASSERT_EQ(own(create_directory_path("C:\\x")), nullptr);
  EXPECT_FALSE(fs::exists(C() / "x"));
  const std::string host = (HostDir() / "h" / "i").string() + "\\j\\";
  ASSERT_EQ(own(create_directory_path(host.c_str())), nullptr);
  EXPECT_TRUE(fs::is_directory(HostDir() / "h" / "i" / "j"));

  // A plain file now stands where the next path needs a folder.
  Touch(C() / "a" / "file");
  auto e = own(create_directory_path("C:\\a\\file\\deeper\\"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_INVALID_PARAM);
  EXPECT_STREQ(only_error(*e).extra_info, utilon_message(UTILON_MSG_DIRECTORY_PATH_IS_FILE));
  e = own(create_directory_path("\\\\server\\share\\a\\b\\"));  // no network here
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_UNEXPECTED);
  e = own(create_directory_path(("C:\\" + std::string(300, 'p') + "\\").c_str()));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_ASSERTION_FAILURE);
  EXPECT_STREQ(only_error(*e).extra_info, "_tcslen(path) <= MAX_PATH");
}

TEST_F(UtilonFiles, PurgeRemovesOnlyEmptyFolders) {
  for (const char* d : {"a/b/c", "a/d", "e", ".keep/inner"}) fs::create_directories(C() / "t" / d);
  Touch(C() / "t" / "top.txt");
  // Needs work from the bottom up: c has to go before b, and b before a, since a folder can only
  // be removed once it is empty. The starting folder itself stays.
  ASSERT_EQ(own(purge_directories("C:\\t\\")), nullptr);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(C() / "t")) left.push_back(entry.path().filename().string());
  // The directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".keep", "top.txt"}));  // dotted names are passed over
  EXPECT_TRUE(fs::exists(C() / "t" / ".keep" / "inner"));

  Touch(C() / "t" / "a" / "b" / "f.txt");
  fs::create_directories(C() / "t" / "a" / "b" / "empty");
  // f.txt keeps b from being removed, which surfaces as an error, yet the empty folder beside it
  // is gone all the same.
  auto e = own(purge_directories("C:\\t\\"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_UNEXPECTED);
  EXPECT_TRUE(fs::exists(C() / "t" / "a" / "b" / "f.txt"));  // never deleted
  EXPECT_FALSE(fs::exists(C() / "t" / "a" / "b" / "empty"));

  e = own(purge_directories("C:\\missing\\"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_UNEXPECTED);
  const std::string long_folder = "C:\\" + std::string(254, 'q') + "\\";  // 258 characters, 261 with "*.*"
  e = own(purge_directories(long_folder.c_str()));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_ASSERTION_FAILURE);
  EXPECT_STREQ(only_error(*e).extra_info, "_tcslen(search_path) < MAX_PATH");
}

// A link to a folder is removed as a link: the purge never enters it, so
// the folders it names (here a host folder outside the machine, and one of
// the machine) keep their empty folders; links found deeper go the same way.
TEST_F(UtilonFiles, PurgeRemovesFolderLinksAsLinks) {
  const fs::path outside = HostDir() / "purge-outside";
  fs::create_directories(outside / "empty" / "deeper");
  fs::create_directories(C() / "kept" / "empty");
  fs::create_directories(C() / "t" / "sub");
  fs::create_directory_symlink(outside, C() / "t" / "host-link");
  fs::create_directory_symlink(C() / "kept", C() / "t" / "sub" / "machine-link");
  ASSERT_EQ(own(purge_directories("C:\\t\\")), nullptr);
  // This also shows that sub was removed, which is possible only after the link inside it has
  // gone.
  EXPECT_TRUE(fs::is_empty(C() / "t"));
  EXPECT_TRUE(fs::exists(outside / "empty" / "deeper"));
  EXPECT_TRUE(fs::exists(C() / "kept" / "empty"));
}

TEST_F(UtilonFiles, MovesAreFoundAgainAndAnnounced) {
  Touch(C() / "a" / "x.txt", "moved");
  // Folder b does not exist yet, so the move has to create it.
  ASSERT_EQ(own(move_file("C:\\a\\x.txt", "C:\\b\\y.txt")), nullptr);
  EXPECT_TRUE(fs::exists(C() / "b" / "y.txt"));
  fs::create_directories(C() / "f" / "g");
  ASSERT_EQ(own(move_file("C:\\f\\g", "C:\\h")), nullptr);
  EXPECT_TRUE(fs::is_directory(C() / "h"));
  // One entry per successful move, in call order, with a different event code for a file and for a
  // folder.
  EXPECT_EQ(win32::RecordedShellNotifications(),
            (std::vector<std::string>{"0x00000001|C:\\a\\x.txt|C:\\b\\y.txt", "0x00020000|C:\\f\\g|C:\\h"}));

  auto e = own(move_file("C:\\a\\none.txt", "C:\\b\\z.txt"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_UNEXPECTED);
  EXPECT_STREQ(only_error(*e).extra_info, "");

  Touch(C() / "a" / "w.txt");
  e = own(move_file("C:\\a\\w.txt", "C:\\b\\"));  // moved into b, but no entry of the empty name is found
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_INTERNAL);
  EXPECT_TRUE(fs::exists(C() / "b" / "w.txt"));
  // Still the two earlier entries: neither failed move is announced, not even the one that did
  // move the file.
  EXPECT_EQ(win32::RecordedShellNotifications().size(), 2u);

  e = own(move_file(("C:\\" + std::string(257, 'm')).c_str(), "C:\\b\\v.txt"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_ASSERTION_FAILURE);
}

// The getters receive no buffer size, so eight marker bytes follow the MAX_PATH + 1 characters
// they may use. A changed marker reveals an overrun.
std::string Folder(void (*getter)(char*)) {
  char out[MAX_PATH + 1 + 8];
  std::memset(out, '#', sizeof out);
  getter(out);
  EXPECT_EQ(std::string(out + MAX_PATH + 1, 8), std::string(8, '#')) << "written past the buffer";
  return out;
}

TEST_F(UtilonFiles, FolderGettersEndWithOneBackslash) {
  EXPECT_EQ(Folder(get_current_directory), "C:\\");
  // The root above already ends in a backslash and must not get a second one; this folder has none
  // and must gain one.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Windows"));
  EXPECT_EQ(Folder(get_current_directory), "C:\\Windows\\");
  EXPECT_EQ(Folder(get_windows_directory), "C:\\Windows\\");
  EXPECT_EQ(Folder(get_windows_system_directory), "C:\\Windows\\System32\\");
  EXPECT_EQ(Folder(get_program_files_directory), "C:\\Program Files (x86)\\");  // a 32-bit program's view
  EXPECT_EQ(Folder(get_common_files_directory), "C:\\Program Files (x86)\\Common Files\\");
  char documents[MAX_PATH + 1];
  ASSERT_TRUE(get_my_documents_directory(documents));
  EXPECT_STREQ(documents, "C:\\Users\\User\\Documents\\");

  const std::string application = Folder(get_application_directory);
  // The program's own folder is a host path here, so it ends in a slash instead of a backslash.
  EXPECT_EQ(application, fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
  char component[MAX_PATH + 1];
  get_component_directory(GetModuleHandleA("Utilon.dll"), component);
  // The file name is appended directly, so the check also fails if the returned folder lacks its
  // final separator.
  EXPECT_TRUE(fs::exists(std::string(component) + "libutilon.so")) << component;
}

TEST_F(UtilonFiles, RegistryFolderTextsAlwaysEndInTheBuffer) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_READ | KEY_WRITE, &key),
            ERROR_SUCCESS);
  // 3 + 256 = 259 characters. With the backslash and the terminator that makes 261, exactly the
  // MAX_PATH + 1 of the buffer.
  const std::string fits = "C:\\" + std::string(256, 'p');  // 259 characters and the appended backslash
  ASSERT_EQ(RegSetValueExA(key, "ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(fits.c_str()),
                           static_cast<DWORD>(fits.size() + 1)),
            ERROR_SUCCESS);
  EXPECT_EQ(Folder(get_program_files_directory), fits + "\\");
  const std::string unterminated(MAX_PATH, 'c');  // 260 bytes without a terminator
  // Stored as binary data so that the value really lacks its terminator. The getter must then
  // yield an empty text and not read on past the data.
  ASSERT_EQ(RegSetValueExA(key, "CommonFilesDir", 0, REG_BINARY, reinterpret_cast<const BYTE*>(unterminated.data()),
                           MAX_PATH),
            ERROR_SUCCESS);
  EXPECT_EQ(Folder(get_common_files_directory), "");
  // 301 bytes with the terminator exceed the buffer, so the query fails. The reason is reported
  // and the text comes back empty.
  const std::string too_long(300, 'l');
  ASSERT_EQ(RegSetValueExA(key, "CommonFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(too_long.c_str()),
                           static_cast<DWORD>(too_long.size() + 1)),
            ERROR_SUCCESS);
  std::string text = "x";
  auto reasons = gravix_testing::reasons_reported([&] { text = Folder(get_common_files_directory); });
  EXPECT_EQ(reasons, std::vector<std::string>{gravix_testing::logic_error("error_code == ERROR_SUCCESS")});
  EXPECT_EQ(text, "");
  ASSERT_EQ(RegDeleteValueA(key, "CommonFilesDir"), ERROR_SUCCESS);
  // A missing value is reported once as well.
  reasons = gravix_testing::reasons_reported([&] { text = Folder(get_common_files_directory); });
  EXPECT_EQ(reasons.size(), 1u);
  RegCloseKey(key);
}

}  // namespace

namespace {

TEST_F(UtilonFiles, TemporaryNamesAreNewFiles) {
  dynamic_buffer_char_class name;
  // An empty folder argument selects the temporary folder, whose path from GetTempPathA already
  // ends in a separator.
  ASSERT_EQ(own(generate_temporary_filename(name, "")), nullptr);
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string text(static_cast<const char*>(name));
  EXPECT_EQ(text.rfind(std::string(temp) + "qx_", 0), 0u) << text;
  // The name is reserved by creating the file, which is why the next call has to find a different
  // one.
  EXPECT_TRUE(does_file_exist(text.c_str()));
  dynamic_buffer_char_class second;
  ASSERT_EQ(own(generate_temporary_filename(second, "")), nullptr);
  EXPECT_NE(text, std::string(static_cast<const char*>(second)));

  fs::create_directories(C() / "work");
  // The folder is given without a final backslash, so the function has to add it before the qx_
  // prefix.
  ASSERT_EQ(own(generate_temporary_filename(name, "C:\\work")), nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(name)).rfind("C:\\work\\qx_", 0), 0u) << static_cast<const char*>(name);
  EXPECT_TRUE(does_file_exist(name));
  const std::string host = HostDir().string();
  ASSERT_EQ(own(generate_temporary_filename(name, host.c_str())), nullptr);
  EXPECT_TRUE(does_file_exist(name));  // "<host folder>\qx_....tmp", its backslash read as a slash

  // A recognisable value, to show that a failed call leaves the caller's buffer as it was.
  name = "unchanged";
  auto e = own(generate_temporary_filename(name, "C:\\missing"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_UNEXPECTED);
  EXPECT_STREQ(only_error(*e).extra_info, format_os_last_error_string(ERROR_DIRECTORY));
  EXPECT_STREQ(name, "unchanged");
  e = own(generate_temporary_filename(name, ("C:\\" + std::string(270, 'y')).c_str()));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_ASSERTION_FAILURE);
}

}  // namespace
