// The named-value list and its record, without a file: order, limits, names
// without case, the record's bytes in both byte orders, and the reading rules
// for damaged records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "named_value_list.h"

using namespace rastora_named;

namespace {

// The bytes of a literal, zero bytes included, without its terminator.
template <size_t N>
std::string raw(const char (&s)[N]) {
  return std::string(s, N - 1);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// "KZ", a little-endian count, then the given entry bytes.
std::vector<uint8_t> record(int32_t count, const std::string& entries) {
  std::vector<uint8_t> r = {'K', 'Z'};
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i)));
  r.insert(r.end(), entries.begin(), entries.end());
  return r;
}

std::string names_of(const named_value_list& list) {
  std::string out;
  for (int32_t i = 1; i <= list.count_values(); ++i) {
    named_value v;
    EXPECT_EQ(list.get_value_by_index(i, v), kOk);
    out += v.name + (v.type == kTextValue ? "=" + v.text : "#" + std::to_string(v.integer)) + ";";
  }
  return out;
}

TEST(NamedValueList, RecordBytesInBothByteOrders) {
  named_value_list list;
  ASSERT_EQ(list.set_text_value("Author", "Ann", true), kOk);
  ASSERT_EQ(list.set_integer_value("Pages", 7, true), kOk);
  const std::string entries_ii = raw("Author\0\1Ann\0Pages\0\2\7\0\0\0");
  EXPECT_EQ(list.serialize_values(kLittleEndian), record(2, entries_ii));
  EXPECT_EQ(list.serialize_values(kLittleEndian).size(), 29u);
  // The count stays little-endian; only the integer follows the file.
  const std::string entries_mm = raw("Author\0\1Ann\0Pages\0\2\0\0\0\7");
  EXPECT_EQ(list.serialize_values(kBigEndian), record(2, entries_mm));

  named_value_list back;
  ASSERT_EQ(back.read_record(list.serialize_values(kBigEndian).data(), 29, kBigEndian), kOk);
  EXPECT_EQ(names_of(back), "Author=Ann;Pages#7;");
  EXPECT_TRUE(named_value_list().serialize_values(kLittleEndian).empty());
}

TEST(NamedValueList, NamesWithoutCaseOrderAndLimits) {
  named_value_list list;
  ASSERT_EQ(list.set_text_value("Author", "Ann", true), kOk);
  ASSERT_EQ(list.set_text_value("author", "Bob", true), kOk);   // replaces, keeps the spelling
  ASSERT_EQ(list.set_text_value("AUTHOR", "Cy", false), kOk);   // kept without overwrite
  ASSERT_EQ(list.set_integer_value("b", 1, true), kOk);
  ASSERT_EQ(list.set_integer_value("c", -5, true), kOk);
  EXPECT_EQ(names_of(list), "Author=Bob;b#1;c#-5;");
  ASSERT_EQ(list.set_integer_value("AUTHOR", 3, true), kOk);  // the type may change in place
  EXPECT_EQ(names_of(list), "Author#3;b#1;c#-5;");

  EXPECT_EQ(list.delete_value_by_name("B"), kOk);
  EXPECT_EQ(list.delete_value_by_name("b"), kNotFound);
  EXPECT_EQ(names_of(list), "Author#3;c#-5;");
  EXPECT_EQ(list.delete_value_by_index(0), kBadIndexOrFull);
  EXPECT_EQ(list.delete_value_by_index(3), kBadIndexOrFull);
  EXPECT_EQ(list.delete_value_by_index(1), kOk);
  EXPECT_EQ(names_of(list), "c#-5;");

  list.clear_values();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(list.set_integer_value("n" + std::to_string(i), i, true), kOk);
  EXPECT_EQ(list.set_integer_value("n100", 1, true), kBadIndexOrFull);
  EXPECT_EQ(list.set_text_value("N42", "changed", true), kOk);
  named_value v;
  ASSERT_EQ(list.get_value_by_name("n42", v), kOk);
  EXPECT_EQ(v.text, "changed");
  EXPECT_EQ(list.count_values(), 100);
}

TEST(NamedValueList, ReadingRulesForDamagedRecords) {
  struct Row {
    const char* what;
    std::vector<uint8_t> data;
    int32_t result;
    const char* list_after;  // starting from "Keep=old;"
  };
  const std::vector<Row> rows = {
      {"plain text", bytes_of(raw("Report 7\0")), kOk, "Keep=old;"},
      {"empty", {}, kOk, "Keep=old;"},
      {"only the magic", bytes_of("KZ"), kOk, "Keep=old;"},
      {"cut count", bytes_of("KZ\1\0"), kOk, "Keep=old;"},
      {"count 0", record(0, raw("a\0\1x\0")), kNotFound, "Keep=old;"},
      {"negative count", record(-3, raw("a\0\1x\0")), kNotFound, "Keep=old;"},
      {"existing name not overwritten", record(2, raw("keep\0\1new\0b\0\2\1\0\0\0")), kOk,
       "Keep=old;b#1;"},
      {"unknown type stops", record(3, raw("a\0\1x\0b\0\3zz\0c\0\1y\0")), kOk, "Keep=old;a=x;"},
      {"name without terminator", record(2, raw("a\0\1x\0bbb")), kOk, "Keep=old;a=x;"},
      {"text without terminator", record(2, raw("a\0\1x\0b\0\1yyy")), kOk, "Keep=old;a=x;"},
      {"cut integer", record(2, raw("a\0\1x\0b\0\2\1\0")), kOk, "Keep=old;a=x;"},
      {"missing type byte", record(2, raw("a\0\1x\0b\0")), kOk, "Keep=old;a=x;"},
      {"huge count", record(0x7FFFFFFF, raw("a\0\2\5\0\0\0")), kOk, "Keep=old;a#5;"},
      {"count below the entries", record(1, raw("a\0\1x\0b\0\1y\0")), kOk, "Keep=old;a=x;"},
  };
  for (const Row& row : rows) {
    named_value_list list;
    ASSERT_EQ(list.set_text_value("Keep", "old", true), kOk);
    // The data sits in a buffer of exactly its size, so a read past it is seen by the sanitizers.
    std::vector<uint8_t> exact(row.data);
    EXPECT_EQ(list.read_record(exact.empty() ? nullptr : exact.data(), exact.size(), kLittleEndian), row.result)
        << row.what;
    EXPECT_EQ(names_of(list), row.list_after) << row.what;
  }

  // A full list stops the reading with its own result; the entries before stay.
  named_value_list full;
  for (int i = 0; i < 99; ++i) ASSERT_EQ(full.set_integer_value("n" + std::to_string(i), i, true), kOk);
  const std::vector<uint8_t> two = record(2, raw("a\0\1x\0b\0\1y\0"));
  EXPECT_EQ(full.read_record(two.data(), two.size(), kLittleEndian), kBadIndexOrFull);
  EXPECT_EQ(full.count_values(), 100);
}

}  // namespace
