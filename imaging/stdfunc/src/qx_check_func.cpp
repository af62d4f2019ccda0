// File CRC, random strings, checked SAFEARRAY locking and memory checks.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "classlib/file_class.h"
#include "stdfunc/field_strings.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/memcheck.h"

// Computes the CRC of a whole file, draws random letters and digits, locks SAFEARRAYs after
// checking them, and tests memory blocks. compute_file_crc gets the size from file_crc_size and
// feeds the file piece by piece through crc_update; the observer, when set, is told the size of
// each piece before it is read. lock_safearray hands out the element pointer only after its checks
// pass, and a successful lock is to be paired with unlock_safearray. Both memory tests leave the
// message to memory_check.
void (*utilon_crc_piece_observer)(uint32_t piece) = nullptr;

namespace {

constexpr uint32_t kCrcPiece = 50000;

// Advances the CRC by one byte with shifts and XORs in place of a lookup table. From 0xFFFF, the
// byte 0x31 gives in turn 0xFFFF, 0xFFCE, 0xFFC2, 0xDFC2 and 0xC782. The casts matter: they cut
// each result back to 16 bits after the promotion to int.
uint16_t crc_update(uint16_t crc, unsigned char byte) {
  crc = static_cast<uint16_t>((crc >> 8) | (crc << 8));
  crc = static_cast<uint16_t>(crc ^ byte);
  crc = static_cast<uint16_t>(crc ^ ((crc & 0xFF) >> 4));
  crc = static_cast<uint16_t>(crc ^ (crc << 12));
  crc = static_cast<uint16_t>(crc ^ ((crc & 0xFF) << 5));
  return crc;
}

// Fills `bytes` from the system's random source.
void random_bytes(unsigned char* bytes, size_t count) {
  // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
  while (count > 0) {
    const ssize_t got = ::getrandom(bytes, count, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything; the same request is repeated.
      if (errno == EINTR) continue;
      // No getrandom: the runtime's non-deterministic source.
      std::random_device device;
      for (; count > 0; --count) *bytes++ = static_cast<unsigned char>(device());
      return;
    }
    bytes += got;
    count -= static_cast<size_t>(got);
  }
}

// `line` comes from the caller so that the error carries the place of the failed check, not of
// this helper.
error_class* parameter_fault(error_class_error_list number, int32_t message, int32_t line) {
  return utilon_new_error(number, utilon_message(message), line);
}

}  // namespace

// The high half is widened to 64 bits before the shift; a 32-bit value cannot be shifted by 32.
// High 1 and low 0 give 4,294,967,296.
error_class* file_crc_size(const char* filename, uint64_t* size) {
  WIN32_FIND_DATAA data;
  if (error_class* error = get_file_info(filename, &data)) return error;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return nullptr;
}

error_class* compute_file_crc(const char* filename, uint32_t* crc) {
  file_class file;
  if (error_class* error = file.open_for_reading(filename, true)) return error;
  // The whole size: get_file_size stops at 0xFFFFFFFF, which would leave
  // the rest of a file of 4 GiB or more out of the CRC.
  uint64_t remaining = 0;
  if (error_class* error = file_crc_size(filename, &remaining)) return error;

  uint16_t value = 0xFFFF;
  std::vector<unsigned char> buffer(kCrcPiece);
  // 120,000 bytes are read as 50,000, 50,000 and 20,000. An empty file skips the loop and keeps
  // the initial 0xFFFF.
  while (remaining > 0) {
    const auto piece = static_cast<uint32_t>(remaining < kCrcPiece ? remaining : kCrcPiece);
    if (utilon_crc_piece_observer) utilon_crc_piece_observer(piece);
    // A short read is an error, so a file that shrinks after its size was taken gives no CRC of a
    // part.
    if (std::fread(buffer.data(), 1, piece, file.file_handle) != piece)
      return utilon_new_error(UTILON_ERR_FILE_READ, get_os_errno_string(), __LINE__);
    for (uint32_t i = 0; i < piece; ++i) value = crc_update(value, buffer[i]);
    remaining -= piece;
  }
  // `crc` is written only after the close succeeds; every earlier return leaves it untouched.
  if (error_class* error = file.close()) return error;
  *crc = value;
  return nullptr;
}

// A length of zero or less writes just the terminator.
void generate_random_password(char* out, int length) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  constexpr unsigned kLetters = sizeof kAlphabet - 1;     // 36
  constexpr unsigned kLimit = 256 / kLetters * kLetters;  // 252: bytes below it map evenly
  int written = 0;
  unsigned char pool[64];
  while (written < length) {
    random_bytes(pool, sizeof pool);
    for (unsigned char byte : pool) {
      // Bytes 252 to 255 are thrown away. With them, 0 to 3 would each come from eight byte values
      // and the other characters from seven. Byte 250 is kept and gives 250 % 36 = 34, the letter
      // y.
      if (byte >= kLimit) continue;
      out[written++] = kAlphabet[byte % kLetters];
      // Leaves the pool early; its remaining bytes would otherwise be written past `length`.
      if (written == length) break;
    }
  }
  out[written] = '\0';
}

namespace {

// The fault of an array whose elements are not of the required type (or, when any type
// will do, not of the size of their own type: a descriptor the array functions cannot use).
error_class* wrong_type(int32_t required_type, error_class_error_list parameter_error,
                        error_class_error_list system_error) {
  // With any type allowed, only the element-size check can lead here, so the fault counts as one
  // of the array functions and not of a parameter.
  if (required_type == SAFEARRAY_ANY_TYPE) return utilon_new_error(system_error, "", __LINE__);
  switch (required_type) {
    case VT_I4: return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NOT_I4, __LINE__);
    case VT_R4: return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NOT_R4, __LINE__);
    case VT_BSTR: return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NOT_BSTR, __LINE__);
    case VT_UI1: return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NOT_UI1, __LINE__);
    case VT_VARIANT: return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NOT_VARIANT, __LINE__);
    default:
      return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE,
                              "Logic error detected: \"variable_type_required\" has an illegal value.", __LINE__);
  }
}

}  // namespace

// The lock is taken last, so no failed check has to release it, and `data` is set only on success.
error_class* lock_safearray(SAFEARRAY* array, int32_t required_type, int32_t required_count, void** data,
                            error_class_error_list system_error, error_class_error_list parameter_error) {
  if (!array) return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NULL, __LINE__);
  if (SafeArrayGetDim(array) != 1) return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NOT_ONE_DIMENSION, __LINE__);
  VARTYPE type = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &type))) return utilon_new_error(system_error, "", __LINE__);
  if (required_type != SAFEARRAY_ANY_TYPE && required_type != type)
    return wrong_type(required_type, parameter_error, system_error);
  // The caller's descriptor says how its data is laid out; it is believed only as far as it
  // agrees with itself: elements of the size of their type, and data behind them.
  if (SafeArrayGetElemsize(array) != com::ArrayElementSize(type))
    return wrong_type(required_type, parameter_error, system_error);
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return utilon_new_error(system_error, "", __LINE__);
  // Both bounds are inclusive: 1 to 5 is five elements, 0 to -1 none. The subtraction is done in
  // 64 bits because bounds far apart, such as -1 and 2,147,483,647, would overflow a LONG.
  const int64_t count = static_cast<int64_t>(upper) - lower + 1;
  if (required_count != SAFEARRAY_ANY_COUNT && static_cast<int64_t>(required_count) != count)
    return parameter_fault(parameter_error, UTILON_MSG_ARRAY_WRONG_COUNT, __LINE__);
  // An empty array may have no data; it still locks, and the caller then gets a null pointer with
  // success.
  if (count > 0 && !array->pvData) return parameter_fault(parameter_error, UTILON_MSG_ARRAY_NULL, __LINE__);
  if (FAILED(SafeArrayLock(array))) return utilon_new_error(system_error, "", __LINE__);
  *data = array->pvData;
  return nullptr;
}

// Ends one successful lock_safearray; the element pointer from that call should not be used
// afterwards.
error_class* unlock_safearray(SAFEARRAY* array, error_class_error_list error_number) {
  if (FAILED(SafeArrayUnlock(array))) return utilon_new_error(error_number, "", __LINE__);
  return nullptr;
}

namespace {

// `message` is written only for a bad block and keeps its old content otherwise.
bool memory_check(bool bad, int32_t message_id, void* block, uint32_t size, char* message) {
  if (!bad) return true;
  const dynamic_buffer_char_class text = utilon_message(message_id, block, size);
  // The text goes through "%s" so that a percent sign in it is not read as a format; anything over
  // 255 characters is cut.
  std::snprintf(message, MEMORY_CHECK_MESSAGE_SIZE, "%s", static_cast<const char*>(text));
  return false;
}

}  // namespace

bool handle_guarantee_memory_readable(void* block, uint32_t size, char* message) {
  // Loaded before the test because a failure needs the localized text.
  utilon_ensure_resource_dlls_loaded();
  return memory_check(IsBadReadPtr(block, size) != FALSE, UTILON_MSG_BLOCK_NOT_READABLE, block, size, message);
}

bool handle_guarantee_memory_writable(void* block, uint32_t size, char* message) {
  utilon_ensure_resource_dlls_loaded();
  return memory_check(IsBadWritePtr(block, size) != FALSE, UTILON_MSG_BLOCK_NOT_WRITABLE, block, size, message);
}
