/*
 * Checks Utilon's text fields, hex text, file CRC, random passwords, SAFEARRAY locking and memory
 * checks, mostly through tables of inputs and expected results. Returned error objects pass
 * through `own`, which frees them, and `only_error`, which reads the single error expected inside.
 * Outputs start with a marker value, so a case can show that a failed call left them alone or that
 * a successful one replaced them. The CRC cases also record the piece sizes through a module-wide
 * observer that the fixture sets and clears around each test.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/testing.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"

namespace fs = std::filesystem;

namespace {

// Takes over the returned error so that it is deleted at the end of the expression or scope;
// comparing the result with nullptr is the check for success.
std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

error_information_class only_error(const error_class* e) {
  error_information_class info;
  EXPECT_NE(e, nullptr);
  // `EXPECT_NE` records a failure but goes on, so a null error has to leave here before it is
  // dereferenced.
  if (!e) return info;
  EXPECT_EQ(e->num_errors(), 1);
  e->get_error_info(0, info);
  return info;
}

class UtilonFields : public machine::test::MachineTest {
 protected:
  void SetUp() override { utilon_ensure_resource_dlls_loaded(); }
};

// A plain field is its text and a tilde; a counted one puts the length and a tilde in front. "a~b"
// becomes "3~a~b~", where the count tells the inner tilde from the closing one.
TEST_F(UtilonFields, WritersGiveOneFieldEach) {
  // Shared by all rows and not cleared between them, so a writer that appended instead of
  // replacing would fail.
  dynamic_buffer_char_class out = "old";
  struct Row {
    error_class* (*write)(dynamic_buffer_char_class&);
    const char* field;
  } rows[] = {
      {[](dynamic_buffer_char_class& o) { return write_int_field_to_string(42, o); }, "42~"},
      {[](dynamic_buffer_char_class& o) { return write_int_field_to_string(-7, o); }, "-7~"},
      {[](dynamic_buffer_char_class& o) { return write_float_field_to_string(1.5f, o); }, "1.500000e+00~"},
      {[](dynamic_buffer_char_class& o) { return write_float_field_to_string(-0.25f, o); }, "-2.500000e-01~"},
      {[](dynamic_buffer_char_class& o) { return write_string_field_to_string("a~b", o); }, "3~a~b~"},
      {[](dynamic_buffer_char_class& o) { return write_string_field_to_string("", o); }, "0~~"},
      {[](dynamic_buffer_char_class& o) { return write_char_field_to_string('x', o); }, "1~x~"},
      {[](dynamic_buffer_char_class& o) { return write_char_field_to_string('\0', o); }, "0~~"},
      {[](dynamic_buffer_char_class& o) { return write_field_to_string("abc", false, o); }, "abc~"},
      {[](dynamic_buffer_char_class& o) { return write_field_to_string("abc", true, o); }, "3~abc~"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(own(r.write(out)), nullptr);
    EXPECT_STREQ(out, r.field);
  }
}

TEST_F(UtilonFields, ARecordOfSeveralFieldsReadsBackInTurn) {
  dynamic_buffer_char_class field;
  std::string record;
  // The comma runs the writer first and then appends what it left in `field`, which the next
  // writer overwrites.
  write_int_field_to_string(42, field), record += static_cast<const char*>(field);
  write_string_field_to_string("a~b", field), record += static_cast<const char*>(field);
  write_char_field_to_string('x', field), record += static_cast<const char*>(field);
  write_float_field_to_string(1.5f, field), record += static_cast<const char*>(field);
  write_string_field_to_string("", field), record += static_cast<const char*>(field);
  ASSERT_EQ(record, "42~3~a~b~1~x~1.500000e+00~0~~");

  // Points into `record`, so the string must not change while the readers advance through it.
  const char* cursor = record.c_str();
  int number = 0;
  dynamic_buffer_char_class text;
  char c = 0;
  float real = 0;
  EXPECT_EQ(own(read_int_field_from_string(&cursor, &number)), nullptr);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(own(read_string_field_from_string(&cursor, text)), nullptr);
  EXPECT_STREQ(text, "a~b");
  EXPECT_EQ(own(read_char_field_from_string(&cursor, &c)), nullptr);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(own(read_float_field_from_string(&cursor, &real)), nullptr);
  EXPECT_EQ(real, 1.5f);
  const char* before_empty = cursor;
  EXPECT_EQ(own(read_string_field_from_string(&cursor, text)), nullptr);
  EXPECT_STREQ(text, "");
  // The empty text still takes three characters, "0~~", and the cursor has to pass them all to
  // reach the end of the record.
  EXPECT_EQ(cursor, before_empty + 3);
  EXPECT_EQ(*cursor, '\0');
}

TEST_F(UtilonFields, MalformedFieldsLeaveCursorAndOutputAlone) {
  // Pins one message to its literal text. The rows below compare with `utilon_message` on both
  // sides and would also agree if every message came back empty.
  ASSERT_STREQ(utilon_message(UTILON_MSG_FIELD_TOO_SHORT), "The counted field is shorter than its length.");
  const std::string long_prefix(300, '1');
  // Has to outlive `rows`, which keeps only a pointer to its characters.
  const std::string long_record = long_prefix + "~x~";
  // A counted field needs its count plus one closing character after the prefix: "5~abc~" has 4 of
  // the 6 needed, "3~abc" has 3 of 4. The count 4294967297 is 2^32 + 1; cut to 32 bits it would be
  // 1 and "x~" would wrongly fit.
  struct Row {
    const char* record;
    bool counted;
    int32_t message;
  } rows[] = {
      {"5~abc~", true, UTILON_MSG_FIELD_TOO_SHORT},
      {"3~abc", true, UTILON_MSG_FIELD_TOO_SHORT},  // no room for the closing character
      {"-1~abc~", true, UTILON_MSG_FIELD_TOO_SHORT},
      {"-2147483648~~", true, UTILON_MSG_FIELD_TOO_SHORT},
      {"99999999999~x~", true, UTILON_MSG_FIELD_TOO_SHORT},
      {"4294967297~x~", true, UTILON_MSG_FIELD_TOO_SHORT},
      {long_record.c_str(), true, UTILON_MSG_FIELD_TOO_SHORT},
      {"abc", true, UTILON_MSG_FIELD_NO_TILDE},
      {"", true, UTILON_MSG_FIELD_NO_TILDE},
      {"abc", false, UTILON_MSG_FIELD_NOT_CLOSED},
      {"", false, UTILON_MSG_FIELD_NOT_CLOSED},
  };
  for (const Row& r : rows) {
    const char* cursor = r.record;
    dynamic_buffer_char_class out = "unchanged";
    auto e = own(read_field_from_string(&cursor, r.counted, out));
    const error_information_class info = only_error(e.get());
    EXPECT_EQ(info.error_number, UTILON_ERR_INVALID_PARAM) << r.record;
    EXPECT_STREQ(info.extra_info, utilon_message(r.message)) << r.record;
    // Both sides are `const char*`, so this compares addresses: the cursor must not have moved at
    // all.
    EXPECT_EQ(cursor, r.record);
    EXPECT_STREQ(out, "unchanged");
  }
  // The typed readers keep their outputs too.
  const char* cursor = "5~ab~";
  // The count 5 is more than the three characters left after the prefix, so the reader has to fail
  // before it stores anything.
  char c = 'q';
  EXPECT_NE(own(read_char_field_from_string(&cursor, &c)), nullptr);
  EXPECT_EQ(c, 'q');
  int number = 9;
  // No tilde closes this number, so even its readable digits must not be converted.
  const char* plain = "12";
  EXPECT_NE(own(read_int_field_from_string(&plain, &number)), nullptr);
  EXPECT_EQ(number, 9);
  EXPECT_STREQ(plain, "12");
}

TEST_F(UtilonFields, ReadersFollowTheFieldRules) {
  // The closing character of a counted field is not examined.
  const char* cursor = "3~abcXrest";
  // The `X` stands where the closing tilde would be. It is skipped unseen, so the cursor ends at
  // "rest".
  dynamic_buffer_char_class out;
  EXPECT_EQ(own(read_field_from_string(&cursor, true, out)), nullptr);
  EXPECT_STREQ(out, "abc");
  EXPECT_STREQ(cursor, "rest");
  // A plain field stops at the first tilde.
  cursor = "a~b~";
  EXPECT_EQ(own(read_field_from_string(&cursor, false, out)), nullptr);
  EXPECT_STREQ(out, "a");
  EXPECT_STREQ(cursor, "b~");
  // Texts that do not convert leave the number and still succeed.
  int number = 5;
  float real = 2.0f;
  // Both fields are well formed although neither is a number, so each reader must still move past
  // its field; the empty rest shows that both did.
  cursor = "x~y~";
  EXPECT_EQ(own(read_int_field_from_string(&cursor, &number)), nullptr);
  EXPECT_EQ(own(read_float_field_from_string(&cursor, &real)), nullptr);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(real, 2.0f);
  EXPECT_STREQ(cursor, "");
  // An empty counted field gives the terminator as its character.
  char c = 'q';
  cursor = "0~~";
  EXPECT_EQ(own(read_char_field_from_string(&cursor, &c)), nullptr);
  EXPECT_EQ(c, '\0');
}

TEST_F(UtilonFields, PlainFieldsFindTheTildeAsACharacterOfTheCodePage) {
  machine::Profile p = machine::GetProfile();
  // In code page 932 the byte 0x81 opens a double-byte character, so a search byte by byte would
  // stop one byte too early, at 0x7E.
  p.ansi_code_page = 932;
  machine::SetProfile(p);
  // 0x81 0x7E is one double-byte character whose trail byte has the tilde's value.
  const char* cursor = "\x81\x7E" "a~b";
  dynamic_buffer_char_class out;
  EXPECT_EQ(own(read_field_from_string(&cursor, false, out)), nullptr);
  EXPECT_STREQ(out, "\x81\x7E" "a");
  EXPECT_STREQ(cursor, "b");
}

// Decoding takes characters in pairs and reports no error: a pair with a character that is no
// upper-case hex digit gives 0xCC, and a lone last character gives no byte.
TEST(UtilonHexText, EncodeAndDecodeTable) {
  struct Row {
    std::string text;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"00ABFF", {0x00, 0xAB, 0xFF}},
      {"4a", {0xCC}},  // lower case is no digit: 0xC << 4 | 0xCC
      {"ZZ", {0xCC}},
      {"\xC3\x80", {0xCC}},
      {"ABC", {0xAB}},  // a last lone character is left over
      {"A", {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    // Four bytes longer than the expected output and filled with 0x55, so that a write past the
    // last whole pair shows up.
    std::vector<char> out(r.bytes.size() + 4, '\x55');
    decode_data_from_characters(r.text.c_str(), out.data());
    for (size_t i = 0; i < r.bytes.size(); ++i)
      EXPECT_EQ(static_cast<unsigned char>(out[i]), r.bytes[i]) << r.text << " byte " << i;
    EXPECT_EQ(out[r.bytes.size()], '\x55') << r.text;  // nothing past the whole pairs
  }
  const char bytes[] = {'\x00', '\xAB', '\xFF', '\x10'};
  // Two characters for each byte and one terminator: 9 for the 4 bytes here. Filling it with `x`
  // first means the terminator can only come from the encoder.
  char text[2 * sizeof bytes + 1];
  std::memset(text, 'x', sizeof text);
  encode_data_to_characters(bytes, sizeof bytes, text);
  EXPECT_STREQ(text, "00ABFF10");
  // With no bytes the encoder must still write the terminator, over the text left by the call
  // before.
  encode_data_to_characters(bytes, 0, text);
  EXPECT_STREQ(text, "");
}

// The bitwise CRC of the definition: polynomial 0x1021, most significant bit
// first, initial 0xFFFF, no final XOR.
uint16_t reference_crc(const std::string& data) {
  uint16_t crc = 0xFFFF;
  for (unsigned char byte : data) {
    // The byte enters at the top of the register, since the top bit is the one tested and shifted
    // out in each of the eight steps.
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The observer is a plain function pointer, so its lambda cannot capture the fixture; this global
// leads it to the current test's `pieces_`.
std::vector<uint32_t>* observed_pieces = nullptr;

class UtilonFileCrc : public machine::test::MachineTest {
 protected:
  // Writes the file next to the machine's root, not inside it, and returns the host path. Binary
  // mode keeps the bytes as given.
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path p = machine_.root().parent_path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  void SetUp() override {
    observed_pieces = &pieces_;
    utilon_crc_piece_observer = [](uint32_t piece) { observed_pieces->push_back(piece); };
  }
  void TearDown() override {
    // The observer goes first, so that no call can arrive once the pointer it uses is null.
    utilon_crc_piece_observer = nullptr;
    observed_pieces = nullptr;
  }
  std::vector<uint32_t> pieces_;
};

TEST_F(UtilonFileCrc, CrcTable) {
  std::string big(120000, '\0');
  // The pattern repeats every 2048 bytes, and 50000 is no multiple of that, so the pieces start at
  // different points of it and a piece read twice or out of place changes the CRC.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  // The piece limit is 50000 bytes: 120000 splits into 50000, 50000 and 20000, while a file of
  // exactly 50000 must give one piece and no empty second one.
  struct Row {
    std::string data;
    uint32_t crc;
    std::vector<uint32_t> pieces;
  } rows[] = {
      {"123456789", 0x29B1, {9}},
      {"", 0xFFFF, {}},
      {big, reference_crc(big), {50000, 50000, 20000}},
      {std::string(50000, 'z'), reference_crc(std::string(50000, 'z')), {50000}},
  };
  for (const Row& r : rows) {
    // The observer only appends, so pieces of the row before would remain.
    pieces_.clear();
    const std::string name = Write("crc.bin", r.data);
    // Has bits set above the lower 16, so the comparison also shows that the whole 32-bit result
    // was written.
    uint32_t crc = 0x12345678;
    EXPECT_EQ(own(compute_file_crc(name.c_str(), &crc)), nullptr);
    EXPECT_EQ(crc, r.crc) << r.data.size();
    EXPECT_EQ(pieces_, r.pieces) << r.data.size();
  }
}

// A missing file and a folder (of the machine, or of the host) are the file
// class's open error; the result is left alone.
TEST_F(UtilonFileCrc, MissingFileOrFolderIsTheFileClassError) {
  // Makes the folder exist, so that its row tests opening a folder and not a missing name.
  fs::create_directories(machine_.Host("C:\\Windows"));
  for (const std::string& name :
       {(machine_.root().parent_path() / "none.bin").string(), std::string("C:\\Windows"),
        machine_.root().string()}) {
    uint32_t crc = 7;
    auto e = own(compute_file_crc(name.c_str(), &crc));
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(only_error(e.get()).error_number, FILE_CLASS_ERR_FILE_OPEN_READ) << name;
    EXPECT_EQ(crc, 7u);
  }
}

TEST_F(UtilonFileCrc, FilesOfFourGibibytesAndMoreAreSizedWhole) {
  const std::string name = Write("huge.bin", "");
  // 2^32 + 5 bytes: a size cut to 32 bits would come out as 5.
  fs::resize_file(name, (uint64_t{1} << 32) + 5);  // sparse
  uint64_t size = 0;
  EXPECT_EQ(own(file_crc_size(name.c_str(), &size)), nullptr);
  EXPECT_EQ(size, (uint64_t{1} << 32) + 5);
}

TEST(UtilonRandomPassword, LettersAndDigitsEquallyLikely) {
  // Room for 8 characters and the terminator. The `X` filling lies outside the allowed characters,
  // so a place left unwritten fails the check.
  char out[9];
  std::memset(out, 'X', sizeof out);
  generate_random_password(out, 8);
  EXPECT_EQ(std::strlen(out), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE((out[i] >= '0' && out[i] <= '9') || (out[i] >= 'a' && out[i] <= 'z')) << out;

  // Length 0 still needs one byte, for the terminator.
  char empty[1] = {'X'};
  generate_random_password(empty, 0);
  EXPECT_EQ(empty[0], '\0');

  // 72,000 characters: each of the 36 is expected 2,000 times (standard
  // deviation about 44), so a bound of 300 fails by chance far less than once
  // in a billion runs, and a missing or doubled character is caught.
  std::vector<char> many(72001);
  generate_random_password(many.data(), 72000);
  int counts[256] = {};
  for (int i = 0; i < 72000; ++i) ++counts[static_cast<unsigned char>(many[i])];
  for (const char* c = "0123456789abcdefghijklmnopqrstuvwxyz"; *c; ++c) {
    EXPECT_GT(counts[static_cast<unsigned char>(*c)], 1700) << *c;
    EXPECT_LT(counts[static_cast<unsigned char>(*c)], 2300) << *c;
  }

  // Two calls in the same second differ.
  char a[33], b[33];
  generate_random_password(a, 32);
  generate_random_password(b, 32);
  EXPECT_STRNE(a, b);
}

// Destroying a locked array fails, and the result is dropped here, so tests have to release their
// locks before these pointers go.
struct ArrayDeleter {
  void operator()(SAFEARRAY* a) const { SafeArrayDestroy(a); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// `lower` is the first index, not an offset into the data: 3 and 5 give the indexes 3 to 7.
ArrayPtr vector_of(VARTYPE type, LONG lower, ULONG count) { return ArrayPtr(SafeArrayCreateVector(type, lower, count)); }

TEST_F(UtilonFields, LockSafearrayTable) {
  // Each bound is the element count, then the lower index, so this is an array of 2 by 3.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
  ArrayPtr two_d(SafeArrayCreate(VT_I4, 2, bounds));
  ArrayPtr strings = vector_of(VT_BSTR, 0, 2);
  ArrayPtr numbers = vector_of(VT_I4, 3, 5);
  // Descriptors a caller made up: elements smaller than a VARIANT, elements without data.
  ArrayPtr narrow = vector_of(VT_VARIANT, 0, 3), no_data = vector_of(VT_VARIANT, 0, 3);
  narrow->cbElements = 4;
  // Kept so that the pointer can be put back; with it lost, destroying the array could not free
  // the elements.
  void* const data_held = no_data->pvData;
  no_data->pvData = nullptr;
  constexpr auto kSystem = UTILON_ERR_COM_CALL_FAILED;
  constexpr auto kParameter = UTILON_ERR_INVALID_PARAM;
  // A `type` or `count` of -1 asks for no check of that property. VT_I2 is a type the function
  // does not support as a request, so its row expects the logic error even though the array is
  // otherwise valid.
  struct Row {
    SAFEARRAY* array;
    int32_t type;
    int32_t count;
    int32_t error;
    int32_t message;  // 0: the logic-error text
  } rows[] = {
      {nullptr, -1, -1, kParameter, UTILON_MSG_ARRAY_NULL},
      {two_d.get(), -1, -1, kParameter, UTILON_MSG_ARRAY_NOT_ONE_DIMENSION},
      {strings.get(), VT_I4, -1, kParameter, UTILON_MSG_ARRAY_NOT_I4},
      {strings.get(), VT_R4, -1, kParameter, UTILON_MSG_ARRAY_NOT_R4},
      {numbers.get(), VT_BSTR, -1, kParameter, UTILON_MSG_ARRAY_NOT_BSTR},
      {numbers.get(), VT_UI1, -1, kParameter, UTILON_MSG_ARRAY_NOT_UI1},
      {numbers.get(), VT_VARIANT, -1, kParameter, UTILON_MSG_ARRAY_NOT_VARIANT},
      {numbers.get(), VT_I2, -1, UTILON_ERR_ASSERTION_FAILURE, 0},
      {numbers.get(), VT_I4, 4, kParameter, UTILON_MSG_ARRAY_WRONG_COUNT},
      {numbers.get(), -1, 6, kParameter, UTILON_MSG_ARRAY_WRONG_COUNT},
      {narrow.get(), VT_VARIANT, 3, kParameter, UTILON_MSG_ARRAY_NOT_VARIANT},
      {no_data.get(), VT_VARIANT, 3, kParameter, UTILON_MSG_ARRAY_NULL},
  };
  for (const Row& r : rows) {
    // Its own address serves as a marker that no array's data can equal, so a failed lock that
    // stored anything is noticed.
    void* data = &data;
    auto e = own(lock_safearray(r.array, r.type, r.count, &data, kSystem, kParameter));
    const error_information_class info = only_error(e.get());
    EXPECT_EQ(info.error_number, r.error) << r.message;
    const dynamic_buffer_char_class text =
        r.message ? utilon_message(r.message)
                  : dynamic_buffer_char_class("Logic error detected: \"variable_type_required\" has an illegal value.");
    EXPECT_STREQ(info.extra_info, text);
    EXPECT_EQ(data, &data);
    if (r.array) {
      // A refused array must not stay locked, also when the check that refuses it comes after the
      // lock.
      EXPECT_EQ(r.array->cLocks, 0u);
    }
  }
  // The two altered descriptors are repaired before their owners destroy them, because destruction
  // works from these same fields.
  narrow->cbElements = sizeof(VARIANT);
  no_data->pvData = data_held;
}

TEST_F(UtilonFields, LockAndUnlockSafearray) {
  ArrayPtr numbers = vector_of(VT_I4, 3, 5);
  ArrayPtr strings = vector_of(VT_BSTR, 0, 2);
  void* data = nullptr;
  EXPECT_EQ(own(lock_safearray(numbers.get(), VT_I4, 5, &data, UTILON_ERR_COM_CALL_FAILED, UTILON_ERR_INVALID_PARAM)),
            nullptr);
  // The result is the start of the element block, whatever the lower bound, which is 3 here.
  EXPECT_EQ(data, numbers->pvData);
  EXPECT_EQ(numbers->cLocks, 1u);
  EXPECT_EQ(own(lock_safearray(strings.get(), -1, -1, &data, UTILON_ERR_COM_CALL_FAILED, UTILON_ERR_INVALID_PARAM)),
            nullptr);
  EXPECT_EQ(data, strings->pvData);
  EXPECT_EQ(own(unlock_safearray(numbers.get(), UTILON_ERR_COM_CALL_FAILED)), nullptr);
  EXPECT_EQ(numbers->cLocks, 0u);
  EXPECT_EQ(own(unlock_safearray(strings.get(), UTILON_ERR_COM_CALL_FAILED)), nullptr);
  // Not locked: the array function fails, reported with the caller's number.
  auto e = own(unlock_safearray(numbers.get(), UTILON_ERR_COM_CALL_FAILED));
  const error_information_class info = only_error(e.get());
  EXPECT_EQ(info.error_number, UTILON_ERR_COM_CALL_FAILED);
  EXPECT_STREQ(info.extra_info, "");
}

TEST_F(UtilonFields, MemoryChecks) {
  const long page = ::sysconf(_SC_PAGESIZE);
  // Two pages are mapped together and the second is then given back, which leaves a readable page
  // whose end borders on unmapped memory.
  void* pages = ::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ::munmap(static_cast<char*>(pages) + page, page);
  char local[16] = {};
  char* read_only = static_cast<char*>(pages);
  // The two-byte block at `page - 1` has its first byte readable and its second not, so checking
  // only the start would pass it. A null block of size 0 touches nothing and passes both checks.
  struct Row {
    void* block;
    uint32_t size;
    bool readable, writable;
  } rows[] = {
      {local, sizeof local, true, true},
      {read_only, static_cast<uint32_t>(page), true, false},
      {read_only + page - 1, 2, false, false},  // runs into the unmapped page
      {nullptr, 4, false, false},
      {nullptr, 0, true, true},
  };
  for (const Row& r : rows) {
    // The marker must survive a check that passes; only a failed check writes its message.
    char message[MEMORY_CHECK_MESSAGE_SIZE] = "untouched";
    EXPECT_EQ(handle_guarantee_memory_readable(r.block, r.size, message), r.readable) << r.block;
    EXPECT_STREQ(message, r.readable ? "untouched" : utilon_message(UTILON_MSG_BLOCK_NOT_READABLE, r.block, r.size));
    // Restores the marker, since the readable check may have replaced it.
    std::strcpy(message, "untouched");
    EXPECT_EQ(handle_guarantee_memory_writable(r.block, r.size, message), r.writable) << r.block;
    EXPECT_STREQ(message, r.writable ? "untouched" : utilon_message(UTILON_MSG_BLOCK_NOT_WRITABLE, r.block, r.size));
  }
  ::munmap(pages, page);
}

}  // namespace
