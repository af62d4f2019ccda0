/*
 * Answers FormatMessageA from two constant tables of English texts. A call has its flags and
 * buffer checked first; its message id then goes through find, which tries the whole status codes
 * before the Win32 error numbers, and the text found is copied into the caller's buffer with a
 * line break added. A failed call returns 0 and leaves its reason in SetLastError. Nothing here
 * changes after start-up, so lookups need no lock. The object at the end pairs the function with
 * its name in kernel32.dll.
 */
#include "win32/message.h"

#include <cstring>

#include "win32/error.h"

namespace {

// A row of either table. The text is a string literal, so find can hand out the pointer itself: it
// stays valid for the whole run and nobody frees it.
struct Text {
  // Unsigned, because codes such as 0x80004005 do not fit a signed 32-bit integer and the braces
  // of the tables would refuse the narrowing.
  uint32_t id;
  // Kept without a line end, since FormatMessageA adds one; a row that ended in "\r\n" itself
  // would come out with two.
  const char* text;
};

// Win32 error numbers. An HRESULT of facility 7 reads the text of its low word.
constexpr Text kWin32Texts[] = {
    {0, "The operation completed successfully."},
    {1, "The function is not valid."},
    {2, "The file cannot be found."},
    {3, "The path cannot be found."},
    {4, "Too many files are open."},
    {5, "Access is denied."},
    {6, "The handle is not valid."},
    {7, "The storage control blocks were destroyed."},
    {8, "Not enough storage is available to process this command."},
    {9, "The storage control block address is not valid."},
    {10, "The environment is not valid."},
    {11, "A program with an incorrect format was loaded."},
    {12, "The access code is not valid."},
    {13, "The data is not valid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The drive cannot be found."},
    {16, "The folder cannot be removed."},
    {17, "The file cannot be moved to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {20, "The device cannot be found."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {29, "The device cannot be written to."},
    {30, "The device cannot be read from."},
    {31, "A device attached to the system is not functioning."},
    {32, "The file is in use by another process."},
    {33, "A portion of the file is locked by another process."},
    {38, "The end of the file has been reached."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {82, "The folder or file cannot be created."},
    {87, "The parameter is incorrect."},
    {110, "The device or file cannot be opened."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The file name, folder name or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The folder is not empty."},
    {158, "The segment is already unlocked."},
    {161, "The specified path is invalid."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The program is not a valid application."},
    {203, "The environment option that was entered cannot be found."},
    {206, "The file name or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The folder name is invalid."},
    {317, "The message number cannot be found in the message file."},
    {995, "The I/O operation was aborted."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to a memory location."},
    {1001, "Recursion too deep; the stack overflowed."},
    {1004, "The flags are not valid."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is not valid."},
    {1011, "The configuration registry key cannot be opened."},
    {1012, "The configuration registry key cannot be read."},
    {1013, "The configuration registry key cannot be written."},
    {1018, "The registry key has been marked for deletion."},
    {1021, "A stable subkey cannot be created under a volatile parent key."},
    {1057, "The account name is invalid or does not exist, or the password is invalid for the account name specified."},
    {1060, "The service does not exist."},
    {1113, "No mapping for the Unicode character exists in the target code page."},
    {1114, "A library initialization routine failed."},
    {1155, "No application is associated with the file for this operation."},
    {1223, "The operation was cancelled by the user."},
    {1314, "A required privilege is not held by the client."},
    {1326, "Logon failure: unknown user name or bad password."},
    {1331, "Logon failure: account currently disabled."},
    {1332, "No mapping between account names and security IDs was done."},
    {1400, "The window handle is not valid."},
    {1602, "User cancelled installation."},
    {1603, "Fatal error during installation."},
    {1605, "This action is only valid for products that are currently installed."},
    {1618, "Another installation is already in progress. Complete that installation before proceeding with this install."},
    {1619, "This installation package could not be opened. Verify that the package exists and that you can access it, or contact the application vendor to verify that this is a valid Windows Installer package."},
    {1620, "This installation package could not be opened. Contact the application vendor to verify that this is a valid Windows Installer package."},
    {1633, "This installation package is not supported by this processor type. Contact your product vendor."},
    {1636, "This patch package could not be opened. Contact the application vendor to verify that this is a valid Windows Installer patch package."},
    {1638, "Another version of this product is already installed. Installation of this version cannot continue. To configure or remove the existing version of this product, use Add/Remove Programs on the Control Panel."},
    {1641, "The requested operation completed successfully. The system will be restarted so the changes can take effect."},
    {1642, "The upgrade cannot be installed by the Windows Installer service because the program to be upgraded may be missing, or the upgrade may update a different version of the program. Verify that the program to be upgraded exists on your computer and that you have the correct upgrade."},
    {1705, "The string universal unique identifier (UUID) is not valid."},
    {1722, "The RPC server is unavailable."},
    {1812, "The image file contains no resource section."},
    {1813, "The resource type cannot be found in the image file."},
    {1814, "The resource name cannot be found in the image file."},
    {1815, "The resource language ID cannot be found in the image file."},
    {1824, "A UUID that is valid only on this computer has been allocated."},
    {3010, "The requested operation is successful. A restart is needed to complete it."},
};

// Whole status codes.
constexpr Text kStatusTexts[] = {
    {0x00000001, "The operation completed without error but returned false."},
    {0x8000000A, "The data needed to complete the operation is not yet available."},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80010001, "The call was rejected by the callee."},
    {0x80010106, "The threading mode cannot be changed after it has been set."},
    {0x8001010E, "The application called an interface that was marshalled for a different thread."},
    {0x80020003, "Member not found."},
    {0x80020004, "Parameter not found."},
    {0x80020005, "Type mismatch."},
    {0x80020006, "Unknown name."},
    {0x80020007, "No named arguments."},
    {0x80020008, "Bad variable type."},
    {0x80020009, "Exception occurred."},
    {0x8002000A, "Out of present range."},
    {0x8002000B, "Invalid index."},
    {0x8002000D, "Memory is locked."},
    {0x8002000E, "Invalid number of parameters."},
    {0x8002000F, "Parameter not optional."},
    {0x8002801C, "Error accessing the registry for the type library."},
    {0x8002801D, "The type library is not registered."},
    {0x8002802B, "Element not found."},
    {0x80030002, "The storage file could not be found."},
    {0x80030005, "Access to the storage was denied."},
    {0x80040110, "The class does not support aggregation."},
    {0x80040111, "The class factory cannot supply the requested class."},
    {0x80040150, "Could not read the key from the registry."},
    {0x80040151, "Could not write the key to the registry."},
    {0x80040152, "Could not find the key in the registry."},
    {0x80040154, "Class not registered"},
    {0x80040155, "Interface not registered"},
    {0x800401F0, "CoInitialize has not been called."},
    {0x800401F1, "CoInitialize has already been called."},
    {0x800401F3, "Invalid class string"},
    {0x800401F4, "Invalid interface string"},
    {0x800401F8, "The library for this class was not found."},
    {0x800401F9, "The library for this class has errors."},
    {0x800A0005, "Invalid procedure call or argument"},
    {0x800A0006, "Overflow"},
    {0x800A0007, "Out of memory"},
    {0x800A0035, "File not found"},
    {0x800A0046, "Permission denied"},
    {0x800A004C, "Path not found"},
};

// Looks a code up in two passes and returns the table's own text, or null when neither pass
// matches. The whole status codes come first, so a row there wins over the Win32 row that the same
// code would otherwise reach.
const char* find(uint32_t id) {
  // A plain scan that stops at the first match: the rows need no order, but a second row with the
  // same id would never be reached.
  for (const Text& t : kStatusTexts)
    if (t.id == id) return t.text;
  // A plain error number is searched as it is: 2 gives "The file cannot be found." A failure code
  // of another facility, such as 0x80040005, also stays whole here and so matches no Win32 row.
  uint32_t number = id;
  // The mask compares the failure bit and the facility together. For 0x80070005 the upper half is
  // 0x80070000, so the number becomes 5 and the text "Access is denied."; 0x00070005 lacks the
  // failure bit and is left alone. The low 16 bits are enough for the table, whose largest number
  // is 3010.
  if ((id & 0xFFFF0000u) == 0x80070000u) number = id & 0xFFFF;  // facility 7
  for (const Text& t : kWin32Texts)
    if (t.id == number) return t.text;
  // Null means that the code is unknown; the caller must test it before measuring the text.
  return nullptr;
}

}  // namespace

// The unnamed parameters (message source, language and insert arguments) are ignored: the text is
// English whatever language is asked for, and it is copied literally, with no insert sequences
// expanded. Other flags are accepted without effect, so a module given beside the system flag is
// not searched. On success the result is the number of characters written, without the terminating
// null.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, va_list*) {
  // The system flag is required, and the two refused flags fail the call even when combined with
  // it. With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a
  // pointer, so copying text there would overwrite the caller's pointer and what follows it. The
  // null test protects the copies below.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER)) ||
      !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Zero cannot be mistaken for a success, because a successful call counts at least the two
    // characters of the line break.
    return 0;
  }
  // The lookup comes before the size check, so an unknown id is reported as such even when the
  // buffer is also too small.
  const char* text = find(message_id);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // For "Access is denied." this is 17 + 2 = 19 characters, the terminating null not included.
  const size_t length = std::strlen(text) + 2;  // with "\r\n"
  // The extra one is the terminating null: the 19 characters of the example need a size of 20, and
  // 19 is refused. A text that does not fit is not cut short; the buffer is left untouched. A size
  // of 0 always fails here.
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Only the text, without its null, as the line break goes exactly where that null would be.
  std::memcpy(buffer, text, length - 2);
  // Three bytes, so that the literal's own null is copied too and ends the string. In the example
  // they land at offsets 17, 18 and 19.
  std::memcpy(buffer + length - 2, "\r\n", 3);
  // The cast loses nothing: the check above has shown that the length is below size, which is
  // itself a DWORD.
  return static_cast<DWORD>(length);
}

#include "win32/library.h"

namespace {
// Built by static initialisation, not by a call, so no code here refers to it by name. The string
// is the name the function is offered under and has to stay the exact export name.
const win32::Builtins kKernel32Messages("kernel32.dll", {{"FormatMessageA", win32::Proc(&FormatMessageA)}});
}  // namespace
