/*
 * Checks the registry helpers, the hex text parser, the choice between the 32-bit and 64-bit
 * registry views and the file-system redirection switches, all on a simulated machine. Most cases
 * write through the typed calls, then read back through their counterparts or compare the stored
 * bytes. The view cases change the target platform or the machine's profile first, then look at
 * RegViewFlag or at which of two twin keys is left. The flag and the target platform are shared by
 * the whole process, so the fixture sets both before and after each of its cases.
 */
#include <gtest/gtest.h>

#include "machine/testing.h"
#include "system/ScriptServices.h"
#include "system/uRegEx.h"
#include "win32/wow64.h"

using namespace tarvex::sys;

namespace {

class RegExTest : public machine::test::MachineTest {
 protected:
  // Starts from a Win32 target and no explicit view, so a case that needs another view has to
  // select it itself.
  void SetUp() override {
    DefaultScriptServices().SetTargetPlatform("Win32");
    RegViewFlag = 0;
  }
  // Both settings outlive the fixture object, so they are put back for whatever test runs next in
  // the process.
  void TearDown() override {
    DefaultScriptServices().SetTargetPlatform("Win32");
    RegViewFlag = 0;
  }
  // Has to run before the calls under test, which then see a native x86 system without WOW64.
  void Set32BitWindows() {
    machine::UpdateProfile([](machine::Profile& p) {
      p.wow64 = false;
      p.native_arch = machine::kArchX86;
    });
  }
  // The stored bytes of a value, read below the typed layer.
  TByteArray Raw(HKEY root, const std::string& key, const std::string& name, DWORD* type = nullptr) {
    // Opens the key in the view RegViewFlag selects at that moment, so a caller must set the flag
    // first to look into the other view. A missing key or value gives an empty result.
    HKEY k = nullptr;
    TByteArray out;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | RegViewFlag.load(), &k) != ERROR_SUCCESS) return out;
    // A value over 64 bytes would make the query fail and come back as empty; the longest one
    // compared here has 9 bytes.
    BYTE buf[64];
    DWORD size = sizeof buf, t = 0;
    if (RegQueryValueExA(k, name.c_str(), nullptr, &t, buf, &size) == ERROR_SUCCESS) out.assign(buf, buf + size);
    if (type) *type = t;
    RegCloseKey(k);
    return out;
  }
};

TEST_F(RegExTest, TypedValuesHaveTheirByteLayouts) {
  // Starts non-zero so that the check after the first write shows that success sets the error to
  // 0.
  DWORD err = 99;
  const HKEY cu = HKEY_CURRENT_USER;
  const std::string k = "Software\\Acme\\Deep\\Key";  // every missing key along the path is created
  ASSERT_TRUE(RegWriteString(cu, k, "s", err, "abc"));
  EXPECT_EQ(err, 0u);
  ASSERT_TRUE(RegWriteExpandString(cu, k, "e", err, "%TEMP%\\x"));
  // The explicit length keeps the text after the inner zero byte. The 7 bytes passed in are stored
  // as 9: one zero ends "two" and one more ends the list.
  ASSERT_TRUE(RegWriteMultiString(cu, k, "m", err, std::string("one\0two", 7)));
  ASSERT_TRUE(RegWriteDWord(cu, k, "d", err, 0x01020304));
  ASSERT_TRUE(RegWriteBinary(cu, k, "b", err, {0xDE, 0xAD}));
  struct Case {
    const char* name;
    DWORD type;
    TByteArray bytes;
  } cases[] = {
      {"s", REG_SZ, {'a', 'b', 'c', 0}},
      {"e", REG_EXPAND_SZ, {'%', 'T', 'E', 'M', 'P', '%', '\\', 'x', 0}},
      {"m", REG_MULTI_SZ, {'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0}},
      {"d", REG_DWORD, {4, 3, 2, 1}},
      {"b", REG_BINARY, {0xDE, 0xAD}},
  };
  // Comparing stored bytes catches a mistake that a writer and its reader share, which a round
  // trip would hide. The DWORD 0x01020304, for example, must lie in the registry as 4, 3, 2, 1.
  for (const auto& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(Raw(cu, k, c.name, &type), c.bytes) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  std::string text;
  ASSERT_TRUE(RegReadString(cu, k, "s", err, text));
  EXPECT_EQ(text, "abc");
  ASSERT_TRUE(RegReadExpandString(cu, k, "e", err, text));
  EXPECT_EQ(text, "%TEMP%\\x");
  ASSERT_TRUE(RegReadMultiString(cu, k, "m", err, text));
  EXPECT_EQ(text, std::string("one\0two\0", 8));  // keeps the zero byte ending the last string
  // The ByPath calls take the part after the last backslash as the value name, here "m", and what
  // precedes it as the key.
  ASSERT_TRUE(RegReadMultiStringByPath(cu, k + "\\m", text));
  EXPECT_EQ(text, std::string("one\0two\0", 8));
  uint32_t d = 0;
  ASSERT_TRUE(RegReadDWord(cu, k, "d", err, d));
  EXPECT_EQ(d, 0x01020304u);
  ASSERT_TRUE(RegReadBinaryByPath(cu, k + "\\b", text));
  EXPECT_EQ(text, "\xDE\xAD");
  DWORD type = 0;
  ASSERT_TRUE(RegGetValueType(cu, k, "m", type));
  EXPECT_EQ(type, REG_MULTI_SZ);
}

TEST_F(RegExTest, MismatchesAndMissingValuesFail) {
  DWORD err = 0;
  const HKEY cu = HKEY_CURRENT_USER;
  ASSERT_TRUE(RegWriteExpandString(cu, "Software\\T", "e", err, "x"));
  // The old text shows that a failed string read empties its output, while the failed DWORD read
  // further down leaves the 7 in place.
  std::string text = "old";
  EXPECT_FALSE(RegReadString(cu, "Software\\T", "e", err, text));  // type mismatch: error 0
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(text, "");
  uint32_t d = 7;
  EXPECT_FALSE(RegReadDWord(cu, "Software\\T", "e", err, d));
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(d, 7u);
  // A missing value and a missing key both report ERROR_FILE_NOT_FOUND, so a failure with error 0
  // tells a caller that the value exists with another type.
  EXPECT_FALSE(RegReadString(cu, "Software\\T", "missing", err, text));
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RegReadString(cu, "Software\\Nope", "x", err, text));
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  // The non-zero size and error show that a path without a backslash resets both.
  DWORD size = 5;
  TByteArray buf;
  err = 9;
  EXPECT_FALSE(RegReadValueByPath(cu, "BareKeyName", REG_SZ, err, size, buf));  // no backslash
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(size, 0u);
  // A REG_SZ value with no data reads as an empty text.
  ASSERT_TRUE(RegWriteValue(cu, "Software\\T", "empty", err, 0, nullptr, REG_SZ));
  text = "x";
  EXPECT_TRUE(RegReadString(cu, "Software\\T", "empty", err, text));
  EXPECT_EQ(text, "");
}

TEST_F(RegExTest, ExistenceRemovalAndListing) {
  DWORD err = 0;
  const HKEY cu = HKEY_CURRENT_USER;
  EXPECT_FALSE(RegKeyHasDefaultValue(cu, "Software\\L"));
  ASSERT_TRUE(RegWriteString(cu, "Software\\L", "", err, "default"));
  ASSERT_TRUE(RegWriteString(cu, "Software\\L", "b", err, "1"));
  // Sub2 is created before Sub1, so the listing expected below shows that the names do not come in
  // order of creation.
  ASSERT_TRUE(RegWriteString(cu, "Software\\L\\Sub2", "x", err, "1"));
  ASSERT_TRUE(RegWriteString(cu, "Software\\L\\Sub1", "x", err, "1"));
  EXPECT_TRUE(RegKeyExists(cu, "Software\\L"));
  EXPECT_TRUE(RegKeyHasDefaultValue(cu, "Software\\L"));
  // The value was written as "b"; finding it as "B" shows that the lookup ignores case.
  EXPECT_TRUE(RegValueExists(cu, "Software\\L", "B"));
  std::string text;
  ASSERT_TRUE(RegListValueNames(cu, "Software\\L", text));
  // Names are joined by a line break with none after the last, so the empty name followed by "b"
  // gives a text that begins with the break.
  EXPECT_EQ(text, "\r\nb");  // the default value has the empty name
  ASSERT_TRUE(RegListSubKeyNames(cu, "Software\\L", text));
  EXPECT_EQ(text, "Sub1\r\nSub2");
  // Writing and then removing a value leaves a key without values. Listing it succeeds with an
  // empty text, whereas listing a missing key fails.
  ASSERT_TRUE(RegWriteString(cu, "Software\\Empty", "gone", err, ""));
  ASSERT_TRUE(RegRemoveValue(cu, "Software\\Empty", "gone", err));
  ASSERT_TRUE(RegListValueNames(cu, "Software\\Empty", text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(RegListValueNames(cu, "Software\\Missing", text));
  // A key with subkeys stays.
  EXPECT_FALSE(RegRemoveKey(cu, "Software\\L", err));
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(RegKeyExists(cu, "Software\\L"));
  ASSERT_TRUE(RegRemoveKey(cu, "Software\\L\\Sub1", err));
  EXPECT_TRUE(RegRemoveValue(cu, "Software\\L", "b", err));
  EXPECT_FALSE(RegRemoveValue(cu, "Software\\L", "b", err));
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegExTest, ListingCutShortByALongNameFails) {
  DWORD err = 0;
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Long", "short", err, "1"));
  // This name is one character longer than the 1023-character subkey name that is listed in full
  // below.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Long", std::string(1024, 'n'), err, "1"));
  std::string text;
  EXPECT_FALSE(RegListValueNames(HKEY_CURRENT_USER, "Software\\Long", text));
  // The names gathered before the long one stay in the output, so only the return value tells a
  // caller that the list is incomplete.
  EXPECT_EQ(text, "short");
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Long\\" + std::string(1023, 'k'), "x", err, "1"));
  EXPECT_TRUE(RegListSubKeyNames(HKEY_CURRENT_USER, "Software\\Long", text));
  EXPECT_EQ(text.size(), 1023u);
}

// The result has one byte for each full pair of characters: "0A1" gives one byte and drops the odd
// digit. A bad pair gives 0 and so do the pairs after it, which is why the valid "10" in "0AZZ10"
// ends up as 0x00.
TEST(HexToBytes, Table) {
  struct Case {
    const char* text;
    TByteArray bytes;
  } cases[] = {
      {"0A1bff", {0x0A, 0x1B, 0xFF}},
      {"0A1", {0x0A}},
      {"0AZZ10", {0x0A, 0x00, 0x00}},
      {"", {}},
      {" 1", {0x00}},
  };
  for (const auto& c : cases) {
    // The four old bytes show that the output is replaced and resized, even to nothing for an
    // empty text.
    TByteArray out{9, 9, 9, 9};
    HexToBytes(c.text, out);
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST_F(RegExTest, ViewSwitchesUnderWow64) {
  ResetRegistryView();
  EXPECT_EQ(RegViewFlag.load(), KEY_WOW64_32KEY);
  SetRegistryViewForTarget();  // "Win32"
  EXPECT_EQ(RegViewFlag.load(), KEY_WOW64_32KEY);
  DefaultScriptServices().SetTargetPlatform("x64");
  SetRegistryViewForTarget();
  EXPECT_EQ(RegViewFlag.load(), KEY_WOW64_64KEY);
  DWORD err = 0;
  // Goes into the 64-bit view, so after the reset to the 32-bit view the same path no longer finds
  // the value.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "v", err, "64"));
  ResetRegistryView();
  EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "v"));
  DefaultScriptServices().SetTargetPlatform("win32");  // the comparison is case-sensitive
  // The reset left the 32-bit flag set, so the 64-bit flag seen next comes from this call: "win32"
  // does not count as "Win32".
  SetRegistryViewForTarget();
  EXPECT_EQ(RegViewFlag.load(), KEY_WOW64_64KEY);
}

TEST_F(RegExTest, ViewSwitchesOn32BitWindows) {
  Set32BitWindows();
  DefaultScriptServices().SetTargetPlatform("x64");
  SetRegistryViewForTarget();
  // Without WOW64 there is no second view to pick, so even an x64 target leaves the flag at 0.
  EXPECT_EQ(RegViewFlag.load(), 0u);
  ResetRegistryView();
  EXPECT_EQ(RegViewFlag.load(), 0u);
  EXPECT_FALSE(IsWow64());
  DisableFsRedirection(false);
  EXPECT_FALSE(win32::FsRedirectionActive());  // nothing to turn off
}

TEST_F(RegExTest, IsWow64NeedsTheEntryPoint) {
  EXPECT_TRUE(IsWow64());
  // The profile still describes a WOW64 system; only the function that reports it is gone. The
  // helper then answers false, and the reset picks no view instead of the 32-bit one.
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"kernel32.dll!IsWow64Process"}; });
  EXPECT_FALSE(IsWow64());
  ResetRegistryView();
  EXPECT_EQ(RegViewFlag.load(), 0u);
}

TEST_F(RegExTest, DeleteKey64LeavesThe32BitTwin) {
  DWORD err = 0;
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin\\Child", "v", err, "32"));  // default view: 32-bit
  // The same path now gets a second, separate key in the 64-bit view, so the checks can tell which
  // twin was deleted.
  RegViewFlag = KEY_WOW64_64KEY;
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin\\Child", "v", err, "64"));
  EXPECT_FALSE(RegDeleteKey64(HKEY_LOCAL_MACHINE, "NoBackslash"));
  ASSERT_TRUE(RegDeleteKey64(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin\\Child"));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin\\Child"));
  RegViewFlag = KEY_WOW64_32KEY;
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin\\Child"));
  // The flag selects the 32-bit view here and the twin still exists there, so the failure shows
  // that the call works on the 64-bit view whatever the flag says.
  EXPECT_FALSE(RegDeleteKey64(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin\\Child"));  // already gone in 64-bit
}

TEST_F(RegExTest, RemoveKeyFollowsTheViewOrFallsBack) {
  // With RegDeleteKeyExA the flag picks the view; without it the default
  // (32-bit) view loses its key, whatever the flag says.
  struct Case {
    const char* key;
    bool has_delete_ex;
  } cases[] = {{"SOFTWARE\\R", true}, {"SOFTWARE\\S", false}};
  for (const auto& c : cases) {
    // The missing entry stays missing for the rest of the test, so the case that needs the
    // function has to come first in the table.
    if (!c.has_delete_ex)
      machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"advapi32.dll!RegDeleteKeyExA"}; });
    DWORD err = 0;
    // The key is created in both views, so the one left afterwards shows which view the removal
    // reached.
    for (uint32_t view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      RegViewFlag = view;
      ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, c.key, "v", err, "x")) << c.key;
    }
    RegViewFlag = KEY_WOW64_64KEY;
    ASSERT_TRUE(RegRemoveKey(HKEY_LOCAL_MACHINE, c.key, err)) << c.key;
    // With the function present, the 64-bit key is gone and the 32-bit one stays; without it, the
    // two results swap.
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, c.key), !c.has_delete_ex) << c.key;
    RegViewFlag = KEY_WOW64_32KEY;
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, c.key), c.has_delete_ex) << c.key;
  }
}

TEST_F(RegExTest, RedirectionSwitches) {
  // Target Win32: nothing happens.
  DisableFsRedirection(false);
  EXPECT_TRUE(win32::FsRedirectionActive());
  DefaultScriptServices().SetTargetPlatform("x64");
  DisableFsRedirection(false);
  EXPECT_FALSE(win32::FsRedirectionActive());
  DisableFsRedirection(false);  // already off: not called again
  // One revert is enough after two disable calls, because the second one did nothing.
  RevertFsRedirection(false);
  EXPECT_TRUE(win32::FsRedirectionActive());
  RevertFsRedirection(false);  // flag clear: nothing
  EXPECT_TRUE(win32::FsRedirectionActive());
  // Forced calls from a worker thread act on that thread.
  bool off_in_worker = false, on_after = false;
  // Redirection is a per-thread state, so the worker records what it sees in locals. They are read
  // only after the join, and the last check shows that the main thread's state did not change.
  std::thread([&] {
    DisableFsRedirection(true);
    off_in_worker = !win32::FsRedirectionActive();
    RevertFsRedirection(true);
    on_after = win32::FsRedirectionActive();
  }).join();
  EXPECT_TRUE(off_in_worker);
  EXPECT_TRUE(on_after);
  EXPECT_TRUE(win32::FsRedirectionActive());
}

}  // namespace
