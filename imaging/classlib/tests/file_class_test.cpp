/*
 * Checks file_class and temporary_file_class on real files: the byte layout of typed values,
 * wide-string records, line reading, end of file, open modes and the errors for misuse. Calls
 * return a heap-allocated error or null, so results go through own(), which frees them, or
 * number_of(), which also reduces them to a number. Write() and Bytes() bypass file_class, so a
 * layout mistake shared by its reading and writing would still show.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/file_class.h"
#include "gravix/report_capture.h"
#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "tvxtest/files.h"

namespace fs = std::filesystem;

namespace {

// Takes over the returned error so that it is freed even when an expectation fails. Success stays
// null and compares equal to nullptr.
std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

// Copies out the details of an error that must hold exactly one entry; the caller keeps ownership.
// It uses EXPECT because the ASSERT macros cannot be used in a function that returns a value,
// hence the separate null check.
error_information_class only_error(const error_class* e) {
  EXPECT_NE(e, nullptr);
  error_information_class info;
  if (!e) return info;
  EXPECT_EQ(e->num_errors(), 1);
  e->get_error_info(0, info);
  return info;
}

// Consumes the error and gives 0 for success, so one table column can state both outcomes.
int32_t number_of(error_class* e) {
  auto owned = own(e);
  return owned ? only_error(owned.get()).error_number : 0;
}

class FileClass : public machine::test::MachineTest {
 protected:
  // Names a host file beside the machine's root folder, so most tests here work with host paths
  // rather than drive letters.
  std::string Path(const std::string& name) const { return (machine_.root().parent_path() / name).string(); }
  // Binary mode keeps line ends as given. The temporary stream closes at the end of the statement,
  // so the bytes are on file before a test opens it.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(FileClass, TypedValuesAreLittleEndianOfFixedWidth) {
  {
    file_class f;
    ASSERT_EQ(own(f.open_for_writing(Path("v.bin").c_str(), true, false)), nullptr);
    // 258 is 0x0102, so its bytes 02 01 00 00 reveal the byte order; -2 in 16 bits becomes FE FF.
    EXPECT_EQ(own(f.write(int32_t{258})), nullptr);
    EXPECT_EQ(own(f.write(int16_t{-2})), nullptr);
    EXPECT_EQ(own(f.write('A')), nullptr);
    EXPECT_EQ(own(f.write(true)), nullptr);
    EXPECT_EQ(own(f.write(false)), nullptr);
    EXPECT_EQ(own(f.write(dynamic_buffer_wchar_class(u"ab"))), nullptr);
    EXPECT_EQ(own(f.write(int32_t{-1})), nullptr);
    EXPECT_EQ(own(f.close()), nullptr);
  }
  // The explicit length keeps the embedded zeros: 4 + 2 + 1 + 1 + 1 for the numbers, character and
  // flags, 4 + 4 for the count and two wide characters, and 4 for -1, in all 21. The literals are
  // split because a hex escape would otherwise swallow following letters such as A.
  EXPECT_EQ(Bytes("v.bin"), std::string("\x02\x01\x00\x00\xFE\xFF" "A\x01\x00" "\x02\x00\x00\x00" "a\x00" "b\x00"
                                        "\xFF\xFF\xFF\xFF",
                                        21));
  Write("r.bin", std::string("\x02\x01\x00\x00\xFE\xFF" "A\x07" "\x02\x00\x00\x00" "a\x00" "b\x00", 16));
  file_class f;
  ASSERT_EQ(own(f.open_for_reading(Path("r.bin").c_str(), true)), nullptr);
  int32_t l = 0;
  int16_t s = 0;
  char c = 0;
  bool b = false;
  dynamic_buffer_wchar_class w;
  EXPECT_EQ(own(f.read(&l)), nullptr);
  EXPECT_EQ(l, 258);
  EXPECT_EQ(own(f.read(&s)), nullptr);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(own(f.read(&c)), nullptr);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(own(f.read(&b)), nullptr);
  EXPECT_TRUE(b);  // any byte other than 0
  EXPECT_EQ(own(f.read(w)), nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(w)), u"ab");
  // True as soon as the last byte is consumed, without a failed read first; reading on is then an
  // error.
  EXPECT_TRUE(f.end_of_file());
  EXPECT_EQ(number_of(f.read(&c)), FILE_CLASS_ERR_FILE_READ);
}

// A count read from the file must be checked against the bytes that remain before it is used. A
// count of 3 needs 6 bytes, but that row holds only 4 after it.
TEST_F(FileClass, WideStringCountsFromTheFileAreChecked) {
  struct Row {
    std::string bytes;
    int32_t error;
  } rows[] = {
      {std::string("\xFF\xFF\xFF\xFF" "a\x00", 6), FILE_CLASS_ERR_FILE_READ},         // negative
      {std::string("\x03\x00\x00\x00" "a\x00" "b\x00", 8), FILE_CLASS_ERR_FILE_READ},  // beyond the end
      {std::string("\xFF\xFF\xFF\x7F", 4), FILE_CLASS_ERR_FILE_READ},                  // huge
      {std::string("\x02\x00", 2), FILE_CLASS_ERR_FILE_READ},                          // no whole count
      {std::string("\x00\x00\x00\x00", 4), 0},                                         // the empty string
  };
  for (const Row& r : rows) {
    Write("w.bin", r.bytes);
    file_class f;
    ASSERT_EQ(own(f.open_for_reading(Path("w.bin").c_str(), true)), nullptr);
    // The preset text shows that a failed read leaves the destination alone, while a valid count
    // of 0 replaces it with the empty string.
    dynamic_buffer_wchar_class w(u"unchanged");
    EXPECT_EQ(number_of(f.read(w)), r.error) << r.bytes.size();
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(w)), r.error ? u"unchanged" : u"");
  }
}

// The count of 3 covers a, a zero and b, 6 bytes in all. The string stops at the zero, but the
// position must move past all 6 so that the next read finds 07.
TEST_F(FileClass, WideStringsEndAtAZeroInTheRecord) {
  Write("z.bin", std::string("\x03\x00\x00\x00" "a\x00" "\x00\x00" "b\x00" "\x07", 11));
  file_class f;
  ASSERT_EQ(own(f.open_for_reading(Path("z.bin").c_str(), true)), nullptr);
  dynamic_buffer_wchar_class w;
  EXPECT_EQ(own(f.read(w)), nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(w)), u"a");
  w.verify_integrity();
  char c = 0;
  EXPECT_EQ(own(f.read(&c)), nullptr);  // the whole record was read
  EXPECT_EQ(c, '\x07');
}

TEST_F(FileClass, LinesWithAndWithoutSkipping) {
  // Mixes LF and CRLF ends, blank lines and a last line without an end. Both kinds of end are
  // stripped, and "last" is still returned as a line.
  Write("l.txt", "\n\r\nx\r\nabc\r\n\nlast");
  struct Row {
    bool skip;
    std::vector<std::string> lines;
  } rows[] = {{true, {"x", "abc", "last"}}, {false, {"", "", "x", "abc", "", "last"}}};
  for (const Row& r : rows) {
    file_class f;
    ASSERT_EQ(own(f.open_for_reading(Path("l.txt").c_str(), false)), nullptr);
    std::vector<std::string> lines;
    dynamic_buffer_char_class line;
    // The loop leaves in e the error that stopped it, and number_of() then frees it.
    error_class* e;
    while (!(e = f.read_line(r.skip, line))) lines.emplace_back(static_cast<const char*>(line));
    EXPECT_EQ(number_of(e), FILE_CLASS_ERR_END_OF_FILE);
    EXPECT_EQ(lines, r.lines);
    // Asking again after the end gives the same error instead of an old line.
    EXPECT_EQ(number_of(f.read_line(r.skip, line)), FILE_CLASS_ERR_END_OF_FILE);
  }
  // A zero byte inside a line is a read error; taken as text it would pass for an empty line and
  // hide "abc".
  Write("z.txt", std::string("\0abc\n", 5));
  file_class f;
  ASSERT_EQ(own(f.open_for_reading(Path("z.txt").c_str(), true)), nullptr);
  dynamic_buffer_char_class line;
  EXPECT_EQ(number_of(f.read_line(false, line)), FILE_CLASS_ERR_FILE_READ);
}

TEST_F(FileClass, EndOfFileLeavesThePosition) {
  Write("empty.bin", "");
  Write("data.bin", "QR");
  file_class e, d;
  ASSERT_EQ(own(e.open_for_reading(Path("empty.bin").c_str(), true)), nullptr);
  EXPECT_TRUE(e.end_of_file());
  ASSERT_EQ(own(d.open_for_reading(Path("data.bin").c_str(), true)), nullptr);
  EXPECT_FALSE(d.end_of_file());
  // The repeated call and the read of Q after it show that testing for the end consumes nothing.
  EXPECT_FALSE(d.end_of_file());
  char c = 0;
  EXPECT_EQ(own(d.read(&c)), nullptr);
  EXPECT_EQ(c, 'Q');
  EXPECT_EQ(own(d.read(&c)), nullptr);
  EXPECT_TRUE(d.end_of_file());

  file_class closed;
  // A file that was never opened is reported on two conditions, in this order, and counts as being
  // at its end, so a loop reading up to the end would stop.
  const auto reasons = gravix_testing::reasons_reported([&] { EXPECT_TRUE(closed.end_of_file()); });
  EXPECT_EQ(reasons, (std::vector<std::string>{gravix_testing::logic_error("file_is_open"),
                                               gravix_testing::logic_error("file_handle")}));
}

TEST_F(FileClass, OpenFailuresAndStateChecks) {
  const std::string missing = Path("missing.bin");
  file_class f;
  auto e = own(f.open_for_reading(missing.c_str(), true));
  const auto info = only_error(e.get());
  EXPECT_EQ(info.error_number, FILE_CLASS_ERR_FILE_OPEN_READ);
  // The whole text is compared: the file name, errno value 2 (ENOENT) and the system's wording for
  // it.
  EXPECT_EQ(std::string(info.extra_info), "The program was trying to open the file \"" + missing +
                                              "\". The operating system returned error #2, \"" +
                                              std::strerror(2) + "\".");
  EXPECT_FALSE(f.file_is_open);
  // A folder is no file to read, in either mode.
  fs::create_directories(Path("folder"));
  // On Linux fopen accepts a folder for reading and only the first read fails, so the refusal has
  // to come from the open call itself.
  for (const bool binary : {true, false}) {
    EXPECT_EQ(number_of(f.open_for_reading(Path("folder").c_str(), binary)), FILE_CLASS_ERR_FILE_OPEN_READ);
    EXPECT_FALSE(f.file_is_open);
  }
  EXPECT_EQ(number_of(f.open_for_update(missing.c_str(), true)), FILE_CLASS_ERR_FILE_OPEN_UPDATE);
  EXPECT_EQ(number_of(f.open_for_writing(Path("no/such/dir/x").c_str(), true, false)), FILE_CLASS_ERR_FILE_OPEN_WRITE);
  // A null name gives an assertion error whose extra text is the failed condition; the direction
  // checks below name theirs in the same way.
  e = own(f.open_for_reading(nullptr, true));
  EXPECT_EQ(only_error(e.get()).error_number, UTILON_ERR_ASSERTION_FAILURE);
  EXPECT_STREQ(only_error(e.get()).extra_info, "filename");

  char c;
  EXPECT_EQ(number_of(f.read(&c)), FILE_CLASS_ERR_FILE_NOT_OPEN);
  EXPECT_EQ(number_of(f.close()), FILE_CLASS_ERR_FILE_NOT_OPEN);
  ASSERT_EQ(own(f.open_for_writing(Path("o.bin").c_str(), true, false)), nullptr);
  // The refused second open leaves the first in place: the read that follows fails for its
  // direction, not for a closed file.
  EXPECT_EQ(number_of(f.open_for_reading(Path("o.bin").c_str(), true)), FILE_CLASS_ERR_FILE_ALREADY_OPEN);
  e = own(f.read(&c));
  EXPECT_STREQ(only_error(e.get()).extra_info, "opened_for_reading");
  f.verify_integrity();
  EXPECT_EQ(own(f.close()), nullptr);
  EXPECT_EQ(number_of(f.close()), FILE_CLASS_ERR_FILE_NOT_OPEN);
  ASSERT_EQ(own(f.open_for_reading(Path("o.bin").c_str(), true)), nullptr);
  e = own(f.write('x'));
  EXPECT_STREQ(only_error(e.get()).extra_info, "opened_for_writing");
}

TEST_F(FileClass, AppendUpdateAndWindowsPaths) {
  file_class f;
  ASSERT_EQ(own(f.open_for_writing("C:\\Data\\..\\a.bin", true, false)), nullptr);  // resolves to C:\a.bin
  EXPECT_EQ(own(f.write('1')), nullptr);
  EXPECT_EQ(own(f.close()), nullptr);
  // Different case in drive and name still reaches the same file, and the last argument appends,
  // giving "12".
  ASSERT_EQ(own(f.open_for_writing("c:\\A.BIN", true, true)), nullptr);
  EXPECT_EQ(own(f.write('2')), nullptr);
  EXPECT_EQ(own(f.close()), nullptr);
  ASSERT_EQ(own(f.open_for_update("C:\\a.bin", true)), nullptr);
  char c = 0;
  EXPECT_EQ(own(f.read(&c)), nullptr);
  EXPECT_EQ(c, '1');
  EXPECT_FALSE(f.end_of_file());  // also lets the stream switch from reading to writing
  // Update mode kept the contents and reading 1 moved the position to 1, so 3 overwrites the 2 and
  // the file ends as "13".
  EXPECT_EQ(own(f.write('3')), nullptr);
  EXPECT_EQ(own(f.close()), nullptr);
  std::string all = tvxtest::ReadBytes(machine_.Host("C:\\a.bin"));
  EXPECT_EQ(all, "13");
}

}  // namespace

namespace {

TEST_F(FileClass, TemporaryFilesGoEvenWhileOpen) {
  std::string name;
  {
    temporary_file_class t;
    name = static_cast<const char*>(t.temporary_filename);
    EXPECT_NE(name.find("\\qx_"), std::string::npos) << name;
    EXPECT_TRUE(does_file_exist(name.c_str()));
    ASSERT_EQ(own(t.open_for_writing(name.c_str(), true, false)), nullptr);
    EXPECT_EQ(own(t.write(int32_t{7})), nullptr);
    t.verify_integrity();
  }  // destroyed with its stream open: closed first, then deleted
  EXPECT_FALSE(does_file_exist(name.c_str()));

  const std::string folder = machine_.root().parent_path().string();
  {
    temporary_file_class t(folder.c_str());
    name = static_cast<const char*>(t.temporary_filename);
    // Searching backwards from position 0 can match only at the start, so this tests that the name
    // begins with the folder.
    EXPECT_EQ(name.rfind(folder, 0), 0u);
    EXPECT_TRUE(does_file_exist(name.c_str()));  // its backslash read as a slash
  }
  EXPECT_FALSE(does_file_exist(name.c_str()));
}

// The constructor cannot return an error, so it reports one and leaves the name empty. The
// destructor runs inside the capture as well and, with no name, has nothing to delete, which keeps
// the count at one report.
TEST_F(FileClass, TemporaryNameFailureIsCritical) {
  std::vector<std::string> reasons = gravix_testing::reasons_reported([] {
    temporary_file_class t("C:\\missing");
    EXPECT_STREQ(t.temporary_filename, "");
  });
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find(static_cast<const char*>(format_os_last_error_string(ERROR_DIRECTORY))), std::string::npos)
      << reasons[0];
}

}  // namespace
