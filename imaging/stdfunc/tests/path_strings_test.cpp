/*
 * Checks the helpers that split, convert, sanitize and relate path strings, and the one that cuts
 * the program name off a command line. Most tests are tables of input and expected output, run
 * through Call when the helper writes to a separate buffer, or on a writable copy when it edits in
 * place. They also pin the length limit: 259 characters plus the null fit in MAX_PATH, and longer
 * text is reported or refused without changing the caller's data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gravix/report_capture.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"

namespace {

using Split = void (*)(const char*, char*);

// Runs a helper on a buffer eight bytes longer than MAX_PATH and filled with '#'. The last eight
// bytes must still be '#' afterwards, which shows that the helper kept within the MAX_PATH
// characters a caller provides.
std::string Call(Split f, const std::string& path) {
  char out[MAX_PATH + 8];
  std::memset(out, '#', sizeof out);
  f(path.c_str(), out);
  EXPECT_EQ(std::string(out + MAX_PATH, 8), std::string(8, '#')) << "written past the buffer";
  return out;
}

TEST(UtilonPathStrings, SplittingTable) {
  // The name starts after the last separator of either kind, and the folder keeps that separator,
  // so folder and base joined give the path again. The extension starts after the last dot of the
  // name alone: a.b.c gives a.b and c, the dot in my.dir is ignored, and .profile has an empty
  // stem.
  struct Row {
    const char* path;
    const char* base;
    const char* folder;
    const char* stem;
    const char* extension;
  } rows[] = {
      {"C:\\dir\\file.txt", "file.txt", "C:\\dir\\", "file", "txt"},
      {"file.txt", "file.txt", "", "file", "txt"},
      {"C:\\dir\\a.b.c", "a.b.c", "C:\\dir\\", "a.b", "c"},
      {"C:\\dir\\.profile", ".profile", "C:\\dir\\", "", "profile"},
      {"C:\\my.dir\\file", "file", "C:\\my.dir\\", "file", ""},
      {"C:/mixed\\seps/x.tif", "x.tif", "C:/mixed\\seps/", "x", "tif"},
      {"C:\\dir\\", "", "C:\\dir\\", "", ""},
      {"/host/path/img.jpg", "img.jpg", "/host/path/", "img", "jpg"},
      {"", "", "", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Call(find_base_filename, r.path), r.base) << r.path;
    EXPECT_EQ(Call(find_path, r.path), r.folder) << r.path;
    EXPECT_EQ(Call(find_filename_stem, r.path), r.stem) << r.path;
    EXPECT_EQ(Call(find_filename_extension, r.path), r.extension) << r.path;
  }
}

// A path over 259 characters is reported as a logic error: the splitters
// give the empty text, and sanitize_pathname leaves the path as it was.
TEST(UtilonPathStrings, LongPathsAreReported) {
  using gravix_testing::logic_error;
  using gravix_testing::reasons_reported;
  // Three characters of drive, 252 of stem and four of extension make 259, the longest accepted
  // path.
  const std::string fits = "C:\\" + std::string(252, 'a') + ".txt";  // 259 characters
  ASSERT_EQ(fits.size(), 259u);
  EXPECT_TRUE(reasons_reported([&] {
                EXPECT_EQ(Call(find_base_filename, fits), fits.substr(3));
                EXPECT_EQ(Call(find_filename_stem, fits), std::string(252, 'a'));
                std::string copy = fits;
                // A forbidden character inside the name shows that a path of the greatest length
                // is still processed, not merely left unreported.
                copy[10] = '*';
                sanitize_pathname(copy.data());
                EXPECT_EQ(copy[10], '~');
              }).empty());
  const std::vector<std::string> one_report{logic_error("_tcslen(pathname) < MAX_PATH")};
  // The first text has 260 characters, one too many. The second ends in two forbidden characters,
  // so an unchanged copy shows that sanitizing did not start.
  for (const std::string& text : {fits + "x", "C:\\" + std::string(400, 'b') + "*?"}) {
    for (Split f : {find_base_filename, find_path, find_filename_stem, find_filename_extension})
      EXPECT_EQ(reasons_reported([&] { EXPECT_EQ(Call(f, text), ""); }), one_report);
    std::string copy = text;
    EXPECT_EQ(reasons_reported([&] { sanitize_pathname(copy.data()); }), one_report);
    EXPECT_EQ(copy, text);
  }
  // Here the limit applies to the arguments and not to the whole line: 260 characters of arguments
  // give the empty text, while 259 come back whole although the line has 267.
  EXPECT_EQ(Call(get_command_line_argument_list, "app.exe " + std::string(260, 'x')), "");
  EXPECT_EQ(Call(get_command_line_argument_list, "app.exe " + std::string(259, 'x')), std::string(259, 'x'));
}

TEST(UtilonPathStrings, SlashConversion) {
  char text[] = "C:/a\\b/c";
  convert_slashes(text);
  EXPECT_STREQ(text, "C:\\a\\b\\c");
  backslashes_to_forward_slashes(text);
  EXPECT_STREQ(text, "C:/a/b/c");
}

class UtilonPathStringsDbcs : public machine::test::MachineTest {};

TEST_F(UtilonPathStringsDbcs, TrailBytesStayUnderTheJapaneseCodePage) {
  // Only the code page is changed, so the rest of the profile stays as it was. In code page 932
  // the byte 0x95 leads a two-byte character, so the 0x5C after it belongs to that character; a
  // plain byte search would take it for a separator and spoil the text.
  machine::Profile p = machine::GetProfile();
  p.ansi_code_page = 932;
  machine::SetProfile(p);
  char text[] = "C:\\\x95\x5C/x";  // the second character's trail byte has the backslash's value
  backslashes_to_forward_slashes(text);
  EXPECT_STREQ(text, "C:/\x95\x5C/x");
  convert_slashes(text);
  EXPECT_STREQ(text, "C:\\\x95\x5C\\x");
}

std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

TEST(UtilonPathStrings, RelativePathsTable) {
  struct Row {
    const char* base;
    const char* target;
    const char* result;  // null: refused
    int32_t error;
    int message;
  } rows[] = {
      {"C:\\a\\b\\", "C:\\a\\c\\f.txt", "..\\c\\f.txt", 0, 0},
      {"C:\\a\\b\\doc.txt", "C:\\a\\c\\f.txt", "..\\c\\f.txt", 0, 0},
      {"c:/A/", "C:\\a\\f.txt", "f.txt", 0, 0},
      {"C:\\a\\", "C:\\a\\b\\c\\f.txt", "b\\c\\f.txt", 0, 0},
      {"C:\\x\\y\\z\\", "C:\\f.txt", "..\\..\\..\\f.txt", 0, 0},
      {"\\\\srv\\s\\a\\", "\\\\SRV\\s\\b\\f", "..\\b\\f", 0, 0},
      {"C:\\a\\", "D:\\a\\f.txt", nullptr, UTILON_ERR_INVALID_PARAM, UTILON_MSG_RELATIVE_DIFFERENT_DRIVES},
      {"\\\\srv1\\s\\", "\\\\srv2\\s\\f", nullptr, UTILON_ERR_INVALID_PARAM, UTILON_MSG_RELATIVE_DIFFERENT_SERVERS},
      {"\\\\srv", "\\\\srv\\s\\f", nullptr, UTILON_ERR_INVALID_PARAM, UTILON_MSG_RELATIVE_NO_SERVER_SEPARATOR},
  };
  for (const Row& r : rows) {
    // The preset text shows that a refused call leaves the output alone.
    char out[MAX_PATH] = "unchanged";
    auto e = own(absolute_to_relative_pathname(r.base, r.target, out));
    if (r.result) {
      EXPECT_EQ(e, nullptr) << r.base;
      EXPECT_STREQ(out, r.result) << r.base;
      continue;
    }
    ASSERT_NE(e, nullptr) << r.base;
    error_information_class info;
    e->get_error_info(0, info);
    EXPECT_EQ(info.error_number, r.error);
    // The expected text is looked up directly here, so the resource libraries must be loaded
    // first.
    utilon_ensure_resource_dlls_loaded();
    EXPECT_STREQ(info.extra_info, utilon_message(r.message)) << r.base;
    EXPECT_STREQ(out, "unchanged");
  }
}

TEST(UtilonPathStrings, RelativePathsThatWouldOverflowAreRefused) {
  // The loop stops at 240 characters with 119 folders. Climbing out of them takes 357 characters,
  // which exceeds the limit although both input paths are within it.
  std::string deep = "C:";
  while (deep.size() < 240) deep += "\\a";
  deep += "\\";  // about 120 folders: the result needs three characters for each
  char out[MAX_PATH] = "unchanged";
  auto e = own(absolute_to_relative_pathname(deep.c_str(), "D:\\f", out));
  ASSERT_NE(e, nullptr);  // different drives first
  e = own(absolute_to_relative_pathname(deep.c_str(), "C:\\f", out));
  ASSERT_NE(e, nullptr);
  error_information_class info;
  e->get_error_info(0, info);
  EXPECT_EQ(info.error_number, UTILON_ERR_ASSERTION_FAILURE);
  EXPECT_STREQ(info.extra_info, "_tcslen(relative_pathname) < MAX_PATH");
  // A base that is itself too long is refused as well.
  e = own(absolute_to_relative_pathname(std::string(300, 'b').c_str(), "C:\\f", out));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(out, "unchanged");
}

TEST(UtilonPathStrings, SanitizingTable) {
  // Each forbidden character becomes one "~", so the length stays the same. A file name loses its
  // separators and colons too, while a path keeps its separators and its drive or server-and-share
  // prefix. A part made up only of one or more dots is replaced, as in C:\safe\..\..\Windows, but
  // a.. keeps its dots. Taken as a file name, that same path keeps its dots, because the name as a
  // whole holds other characters.
  struct Row {
    const char* in;
    const char* name;  // sanitize_filename
    const char* path;  // sanitize_pathname
  } rows[] = {
      {"b?.txt ", "b~.txt~", "b~.txt~"},
      {"a:b?.txt", "a~b~.txt", "a:b?.txt"},  // after a drive, the text up to the first separator is the prefix
      {"   ", "~~~", "~~~"},
      {"C:\\x<y\\z:", "C~~x~y~z~", "C:\\x~y\\z~"},
      {"\\\\srv\\sh:are\\a*b", "~~srv~sh~are~a~b", "\\\\srv\\sh:are\\a~b"},
      {"\\\\srv\\sh:are", "~~srv~sh~are", "\\\\srv\\sh:are"},
      {"/host/a:b/c|d", "~host~a~b~c~d", "/host/a~b/c~d"},
      {"x\x7F\x01\xE9~", "x~~~~", "x~~~~"},
      {".", "~", "~"},
      {"..", "~~", "~~"},
      {"...", "~~~", "~~~"},
      {"C:\\safe\\..\\..\\Windows", "C~~safe~..~..~Windows", "C:\\safe\\~~\\~~\\Windows"},
      {"a/./b", "a~.~b", "a/~/b"},
      {".hidden", ".hidden", ".hidden"},
      {"a..", "a..", "a.."},
  };
  for (const Row& r : rows) {
    std::string name = r.in, path = r.in;
    // The helpers edit the string's own storage, which works because the length does not change.
    sanitize_filename(name.data());
    sanitize_pathname(path.data());
    EXPECT_EQ(name, r.name) << r.in;
    EXPECT_EQ(path, r.path) << r.in;
  }
}

TEST(UtilonPathStrings, CommandLineArguments) {
  // The program name ends at its closing quote or, unquoted, at the first space, and just one
  // space after it is dropped: two spaces before -x leave one. A quote that is not closed takes
  // the whole line, so no arguments remain.
  struct Row {
    const char* line;
    const char* arguments;
  } rows[] = {
      {"\"C:\\Program Files\\app.exe\" -x", "-x"},
      {"app.exe", ""},
      {"app.exe  -x", " -x"},
      {"app.exe a \"b c\"", "a \"b c\""},
      {"\"unclosed quote -x", ""},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Call(get_command_line_argument_list, r.line), r.arguments) << r.line;
}

}  // namespace
