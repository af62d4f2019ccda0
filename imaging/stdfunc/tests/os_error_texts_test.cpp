/*
 * Checks how status codes and error numbers are turned into names and readable text. The first
 * test covers the two name tables alone; the later ones cover the descriptions built from those
 * names, the system's own message text and the library's numbered messages. Expected texts are
 * fetched at run time through message and system_text, so the tests pin which source is chosen and
 * how the parts are joined, not the system's wording.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os_error_names.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/error.h"
#include "win32/message.h"

namespace {

std::string message(int id) { return static_cast<const char*>(utilon_message(id)); }

// The length returned by FormatMessageA sets the string's size, so a code without system text
// gives an empty string, and a found text keeps its trailing line break.
std::string system_text(uint32_t code) {
  char buf[256];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buf, sizeof buf, nullptr);
  return std::string(buf, n);
}

TEST(OsErrorNames, TablesHoldEveryNameOnce) {
  EXPECT_EQ(hresult_name_count(), 392u);
  EXPECT_EQ(win32_error_name_count(), 676u);
  struct Case {
    uint32_t code;
    const char* hresult;
    const char* win32;
  };
  // Each code is looked up in both tables, and null means that the table has no name for it.
  // 0x80070002 has none in either, although its low word 2 is ERROR_FILE_NOT_FOUND: these lookups
  // match whole codes and do not take a code apart.
  const Case cases[] = {
      {0x00000000, "S_OK", "ERROR_SUCCESS"},
      {0x80004021, "CO_E_NOT_SUPPORTED", nullptr},
      {0x8000401B, "CO_E_LAUNCH_PERMSSION_DENIED", nullptr},
      {0x80004022, nullptr, nullptr},
      {0x8000FFFF, "E_UNEXPECTED", nullptr},
      {0x80040000, "OLE_E_OLEVERB", nullptr},
      {0x80040013, nullptr, nullptr},
      {0x80028017, nullptr, nullptr},
      {0x80070002, nullptr, nullptr},
      {0x800B010A, "CERT_E_CHAINING", nullptr},
      {0x00000002, nullptr, "ERROR_FILE_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(hresult_symbol_name(static_cast<int32_t>(c.code)), c.hresult) << std::hex << c.code;
    EXPECT_STREQ(win32_error_symbol_name(c.code), c.win32) << std::hex << c.code;
  }
  struct Named {
    uint32_t number;
    const char* name;
  };
  // Decimal error numbers. The names must match letter for letter, including the lower-case k in
  // the first; 35 and 6000 are numbers without a name.
  const Named win32[] = {
      {194, "ERROR_ITERATED_DATA_EXCEEDS_64k"}, {201, "ERROR_RELOC_CHAIN_XEEDS_SEGLIM"},
      {1722, "RPC_S_SERVER_UNAVAILABLE"},      {1751, "EPT_S_INVALID_ENTRY"},
      {1912, "OR_INVALID_SET"},                {6118, "ERROR_NO_BROWSER_SERVERS_FOUND"},
      {35, nullptr},                           {6000, nullptr},
  };
  for (const Named& n : win32) EXPECT_STREQ(win32_error_symbol_name(n.number), n.name) << n.number;
}

TEST(OsErrorTexts, StatusDescriptions) {
  struct Case {
    uint32_t code;
    const char* facility;  // null: message 8604
    const char* symbol;    // null: message 8605, "": empty
    int description;       // 0: the system's text, else the message number
  };
  // The facility comes from the upper word and the name from the whole code first: 0x80070005
  // gives E_ACCESSDENIED. With facility 7 and no such name, the low word is looked up as a Win32
  // error: 0x800706BA has 0x06BA, which is 1722, so RPC_S_SERVER_UNAVAILABLE; 0x80071770 has 6000,
  // which has no name. In the control facility, 0x0258 gives an empty symbol and message 8606,
  // while 0x0257, one lower, still gets the system's text.
  const Case cases[] = {
      {0x00000000, "FACILITY_NULL", "S_OK", 0},
      {0x80004005, "FACILITY_NULL", "E_FAIL", 0},
      {0x80070005, "FACILITY_WIN32", "E_ACCESSDENIED", 0},
      {0x80070002, "FACILITY_WIN32", "ERROR_FILE_NOT_FOUND", 0},
      {0x800706BA, "FACILITY_WIN32", "RPC_S_SERVER_UNAVAILABLE", 0},
      {0x80071770, "FACILITY_WIN32", nullptr, 0},
      {0x00070000, "FACILITY_WIN32", "ERROR_SUCCESS", 0},
      {0x00000002, "FACILITY_NULL", nullptr, 0},
      {0x800106BA, "FACILITY_RPC", nullptr, 0},  // facility 1: whole codes only
      {0x80040154, "FACILITY_ITF", "REGDB_E_CLASSNOTREG", 0},
      {0x80040200, "FACILITY_ITF", "", 8607},
      {0x800A0258, "FACILITY_CONTROL", "", 8606},
      {0x800A0257, "FACILITY_CONTROL", nullptr, 0},
      {0x800A0035, "FACILITY_CONTROL", "CTL_E_FILENOTFOUND", 0},
      {0x80050001, nullptr, nullptr, 0},
      {0x800C0005, "FACILITY_INTERNET", nullptr, 0},
  };
  for (const Case& c : cases) {
    const hresult_parts p = describe_hresult(static_cast<int32_t>(c.code));
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(p.facility, c.facility ? c.facility : message(UTILON_MSG_UNNAMED_FACILITY));
    EXPECT_EQ(p.symbol, c.symbol ? c.symbol : message(UTILON_MSG_NO_SYMBOL));
    EXPECT_EQ(p.description, c.description ? message(c.description) : system_text(c.code));
    // The full description must be the same three parts set into one message, with the code first,
    // then description, facility and symbol.
    const std::string whole = static_cast<const char*>(get_os_hresult_string(static_cast<int32_t>(c.code)));
    const std::string expected = static_cast<const char*>(utilon_message(
        UTILON_MSG_STATUS_DESCRIPTION, c.code, p.description.c_str(), p.facility.c_str(), p.symbol.c_str()));
    EXPECT_EQ(whole, expected);
  }
  // The system's text keeps its line break; 0x00000002 reads error 2's text.
  EXPECT_EQ(describe_hresult(2).description, system_text(2));
  EXPECT_EQ(describe_hresult(2).description.substr(describe_hresult(2).description.size() - 2), "\r\n");
}

TEST(OsErrorTexts, Win32ErrorTexts) {
  struct Case {
    uint32_t number;
    bool system_has_text;
  };
  // The last two numbers have no system text, so the library's own message, with the number filled
  // in, must stand in for it.
  const Case cases[] = {{2, true}, {0, true}, {5, true}, {1722, true}, {0x12345, false}, {6000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = system_error_text(c.number);
    if (c.system_has_text) {
      std::string raw = system_text(c.number);
      ASSERT_GE(raw.size(), 2u);
      EXPECT_EQ(text, raw.substr(0, raw.size() - 2));  // "\r\n" cut off
    } else {
      EXPECT_EQ(text, static_cast<const char*>(utilon_message(UTILON_MSG_NO_SYSTEM_TEXT, c.number)));
    }
    const std::string whole = static_cast<const char*>(format_os_last_error_string(c.number));
    EXPECT_EQ(whole, static_cast<const char*>(utilon_message(UTILON_MSG_OS_ERROR, c.number, text.c_str())));
    // The form without an argument reads the thread's last error, so it is set directly before the
    // call; a system call in between could replace it.
    SetLastError(c.number);
    EXPECT_EQ(std::string(get_os_last_error_string()), whole);
  }
}

TEST(OsErrorTexts, ErrnoText) {
  // Set right before the call for the same reason: other library calls may change errno.
  errno = ENOENT;
  const std::string whole = static_cast<const char*>(get_os_errno_string());
  EXPECT_EQ(whole, static_cast<const char*>(
                       utilon_message(UTILON_MSG_OS_ERROR, static_cast<uint32_t>(ENOENT), std::strerror(ENOENT))));
}

}  // namespace
