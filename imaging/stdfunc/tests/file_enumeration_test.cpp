/*
 * Checks how enumerate_files fills a caller's linked list from a folder and a search pattern, how
 * sort_file_enumeration_list orders that list, and which errors come back. The tests create real
 * files below the test machine's drive_c folder, name them by Windows paths, and compare the list,
 * flattened to name and folder-flag pairs, with literal expectations. Success is a null pointer;
 * an error object is wrapped by own at once, so it is freed even when an assertion leaves the test
 * early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/files.h"

namespace fs = std::filesystem;

namespace {

using element_list = linked_list_class<file_enumeration_element>;
using Entries = std::vector<std::pair<std::string, bool>>;

std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

error_information_class only_error(const error_class& e) {
  EXPECT_EQ(e.num_errors(), 1);
  error_information_class info;
  e.get_error_info(0, info);
  return info;
}

Entries entries_of(const element_list& list) {
  Entries out;
  for (auto* e = list.first_element_in_list; e; e = e->linked_list_class_element_next_node)
    out.emplace_back(e->filename, e->is_directory);
  return out;
}

class UtilonEnumeration : public machine::test::MachineTest {
 protected:
  fs::path C() const { return machine_.root() / "drive_c"; }
  void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  void TearDown() override { utilon_enumeration_element_allocator = saved_allocator_; }
  // Captured when the fixture is built, before a test body can replace the global hook. TearDown
  // puts it back even after a failed ASSERT, so later tests in the process allocate normally.
  file_enumeration_element* (*saved_allocator_)() = utilon_enumeration_element_allocator;
};

TEST_F(UtilonEnumeration, SortedFoldersFirstUnsortedInReverseSearchOrder) {
  Touch(C() / "e" / "b.txt");
  Touch(C() / "e" / "A.txt");
  fs::create_directories(C() / "e" / "z");
  element_list list;
  ASSERT_EQ(own(enumerate_files("C:\\e\\", "*.*", list, true)), nullptr);
  EXPECT_EQ(entries_of(list), (Entries{{"z", true}, {"A.txt", false}, {"b.txt", false}}));
  // The list still holds three entries from the call above. Expecting three again, not six, shows
  // that enumeration replaces the contents.
  ASSERT_EQ(own(enumerate_files("C:\\e\\", "*.*", list, false)), nullptr);
  EXPECT_EQ(entries_of(list), (Entries{{"z", true}, {"b.txt", false}, {"A.txt", false}}));
  ASSERT_EQ(own(enumerate_files("c:/E/", "*.TXT", list, true)), nullptr);
  EXPECT_EQ(entries_of(list), (Entries{{"A.txt", false}, {"b.txt", false}}));
  list.verify_integrity();
}

TEST_F(UtilonEnumeration, NothingFoundEmptiesTheList) {
  Touch(C() / "e" / "a.txt");
  ASSERT_TRUE(SetFileAttributesA("C:\\e\\a.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  element_list list;
  ASSERT_EQ(own(enumerate_files("C:\\e\\", "*", list, false)), nullptr);
  EXPECT_EQ(entries_of(list), (Entries{{"a.txt", false}}));  // hidden and system entries are listed
  for (const char* folder : {"C:\\e\\", "C:\\missing\\"}) {
    // Refilled before each try, so the zero count below must come from the call itself. A folder
    // without a match and a missing folder both count as success.
    ASSERT_EQ(own(enumerate_files("C:\\e\\", "*", list, false)), nullptr);
    ASSERT_EQ(list.num_elements(), 1);
    EXPECT_EQ(own(enumerate_files(folder, "*.none", list, true)), nullptr);
    EXPECT_EQ(list.num_elements(), 0) << folder;
  }
}

TEST_F(UtilonEnumeration, TextsThatDoNotFitAreRefused) {
  element_list list;
  const std::string long_folder = "C:\\" + std::string(258, 'd') + "\\";  // 262 characters
  auto e = own(enumerate_files(long_folder.c_str(), "*", list, false));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_ASSERTION_FAILURE);
  EXPECT_STREQ(only_error(*e).extra_info, "_tcslen(directory) <= MAX_PATH");
  // 3 + 250 + 1 = 254 characters pass the check on the folder alone; only the joined path of 262
  // is refused.
  const std::string folder = "C:\\" + std::string(250, 'd') + "\\";
  e = own(enumerate_files(folder.c_str(), "123456.*", list, false));  // 254 + 8 characters
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(only_error(*e).extra_info, "_tcslen(search_path) < MAX_PATH");
}

file_enumeration_element* no_element() { return nullptr; }

TEST_F(UtilonEnumeration, AnElementThatCannotBeAllocated) {
  Touch(C() / "e" / "a.txt");
  utilon_enumeration_element_allocator = no_element;
  element_list list;
  auto e = own(enumerate_files("C:\\e\\", "*.*", list, false));
  ASSERT_NE(e, nullptr);
  const auto info = only_error(*e);
  EXPECT_EQ(info.error_number, UTILON_ERR_OUT_OF_MEMORY);
  EXPECT_STREQ(info.extra_info, utilon_message(UTILON_MSG_ENUMERATION_ELEMENT_ALLOC,
                                               static_cast<uint32_t>(sizeof(file_enumeration_element))));
  // Looks for the size by itself, because the comparison above would also hold if the message left
  // the number out.
  EXPECT_NE(std::string(info.extra_info).find(std::to_string(sizeof(file_enumeration_element))), std::string::npos);
}

TEST_F(UtilonEnumeration, SortChecksTheWalkAgainstTheCount) {
  element_list list;
  for (const char* name : {"b", "a"}) {
    auto* e = new file_enumeration_element;
    std::strcpy(e->filename, name);
    list.add_to_list_front(e);
  }
  // With two nodes linked, a count of 3 makes the walk run out of nodes early, and a count of 1
  // leaves a node over. Each mismatch has its own assertion text.
  struct Row {
    int32_t count;
    const char* extra;
  } rows[] = {{3, "list_stepper"}, {1, "!list_stepper"}};
  for (const Row& r : rows) {
    list.elements_in_list = r.count;
    auto e = own(sort_file_enumeration_list(list));
    // Restored before any assertion can leave the test, so the list's count matches its two nodes
    // again.
    list.elements_in_list = 2;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(only_error(*e).error_number, UTILON_ERR_ASSERTION_FAILURE);
    EXPECT_STREQ(only_error(*e).extra_info, r.extra);
  }
  ASSERT_EQ(own(sort_file_enumeration_list(list)), nullptr);
  EXPECT_EQ(entries_of(list), (Entries{{"a", false}, {"b", false}}));
}

TEST(UtilonEnumerationElement, AssignmentCopiesTheNextPointerToo) {
  file_enumeration_element a, b, next;
  std::strcpy(a.filename, "name");
  a.is_directory = true;
  a.linked_list_class_element_next_node = &next;
  // The link is copied as well, so b is not a detached node: it shares its successor with a.
  b = a;
  EXPECT_STREQ(b.filename, "name");
  EXPECT_TRUE(b.is_directory);
  EXPECT_EQ(b.linked_list_class_element_next_node, &next);
  const file_enumeration_element c(a);
  EXPECT_EQ(c.linked_list_class_element_next_node, &next);
}

}  // namespace
