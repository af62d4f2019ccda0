/*
 * Exercises the registry calls against a test machine: root handles, the 32-bit and 64-bit views,
 * the merged classes root, error codes, access rights, raw data and concurrent writers. The tests
 * mostly store text with Put and read it back with Get, often through another root or view, to
 * show which paths lead to the same key. Both helpers open and close their own key, so what
 * carries over between calls is the machine's registry, and the machine's profile decides the
 * default view and who may write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine/testing.h"
#include "win32/registry.h"

namespace {

// Both helpers take a view flag that is joined to the access rights; 0 leaves the choice to the
// default or to the key passed as root.
class RegistryTest : public machine::test::MachineTest {
 protected:
  // Writes a REG_SZ value, creating the key; returns the error code.
  LONG Put(HKEY root, const char* key, const char* name, const std::string& text, REGSAM view = 0) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    // The stored size includes the terminating null, as REG_SZ data normally does; "one" takes 4
    // bytes.
    r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(k);
    return r;
  }
  // Reads a value as text ("" with *err set when it fails).
  std::string Get(HKEY root, const char* key, const char* name, REGSAM view = 0, LONG* err = nullptr) {
    HKEY k = nullptr;
    // The root may be an ordinary open key as well as a predefined one, which the view inheritance
    // check relies on.
    LONG r = RegOpenKeyExA(root, key, 0, KEY_READ | view, &k);
    std::string out;
    if (r == ERROR_SUCCESS) {
      char buf[256];
      // The size goes in as the buffer's capacity and comes back as the length of the data.
      DWORD size = sizeof buf;
      r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
      // Drops the terminating null, so 4 stored bytes give "one" back. Data of size 0 is caught
      // first, because size - 1 would wrap around.
      if (r == ERROR_SUCCESS) out.assign(buf, size ? size - 1 : 0);
      RegCloseKey(k);
    }
    // Written on success too, so a caller can tell an empty value from a failed read.
    if (err) *err = r;
    return out;
  }
};

// The predefined roots are the sign-extended values 64-bit Windows defines; a root stored
// as a 32-bit number and zero-extended back reaches the same keys.
TEST_F(RegistryTest, PredefinedRootsAreSignExtended) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE), uintptr_t{0xFFFFFFFF80000002u});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT), uintptr_t{0xFFFFFFFF80000000u});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER), uintptr_t{0xFFFFFFFF80000001u});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_USERS), uintptr_t{0xFFFFFFFF80000003u});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_CURRENT_CONFIG), uintptr_t{0xFFFFFFFF80000005u});
  const HKEY documented = reinterpret_cast<HKEY>(uintptr_t{0xFFFFFFFF80000002u});
  // This is what remains of HKEY_LOCAL_MACHINE after a trip through a 32-bit number: the low half
  // is intact and the high half is zero instead of all ones.
  const HKEY zero_extended = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});
  ASSERT_EQ(Put(documented, "SOFTWARE\\Signed", "V", "one", KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(Get(zero_extended, "SOFTWARE\\Signed", "V", KEY_WOW64_64KEY), "one");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Signed", "V", KEY_WOW64_64KEY), "one");
  // Other values with those low bits are no roots.
  LONG err = ERROR_SUCCESS;
  // The low 32 bits equal those of HKEY_LOCAL_MACHINE, but the high half is 1, neither zero nor
  // all ones, so the handle must be refused.
  EXPECT_EQ(Get(reinterpret_cast<HKEY>(uintptr_t{0x0000000180000002u}), "SOFTWARE\\Signed", "V", KEY_WOW64_64KEY, &err),
            "");
  EXPECT_NE(err, ERROR_SUCCESS);
}

TEST_F(RegistryTest, ViewsUnderWow64) {
  // Default machine: 64-bit Windows, the engine runs under WOW64, so the default view is 32-bit.
  ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where", "64", KEY_WOW64_64KEY), ERROR_SUCCESS);
  // Same path without a view flag. It must not overwrite the "64" stored above, since the default
  // view is the 32-bit one.
  ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where", "32"), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where", KEY_WOW64_64KEY), "64");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where", KEY_WOW64_32KEY), "32");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where"), "32");
  // Shows where the 32-bit data lies: seen from the 64-bit view, it is under Wow6432Node.
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Acme", "Where", KEY_WOW64_64KEY), "32");
  // Keys outside SOFTWARE and other roots are shared by both views.
  ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software\\Acme", "Who", "me", KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Acme", "Who", KEY_WOW64_32KEY), "me");
  // A key opened in one view hands its view to keys opened from it.
  HKEY sw = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ | KEY_WOW64_64KEY, &sw), ERROR_SUCCESS);
  // Get passes no view here. The default would have read "32", so "64" proves that the view came
  // from the parent key.
  EXPECT_EQ(Get(sw, "Acme", "Where"), "64");
  RegCloseKey(sw);
}

TEST_F(RegistryTest, NoRedirectionOn32BitWindows) {
  // Without WOW64 there is a single view: both flags must reach the same key, and no Wow6432Node
  // copy may appear.
  machine::UpdateProfile([](machine::Profile& p) {
    p.wow64 = false;
    p.native_arch = machine::kArchX86;
  });
  ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where", "only"), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where", KEY_WOW64_32KEY), "only");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "Where", KEY_WOW64_64KEY), "only");
  LONG err = 0;
  Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Acme", "Where", 0, &err);
  EXPECT_EQ(err, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  // Two machine classes are written, but the user overrides only .abc; .xyz then takes part in the
  // listing below.
  ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.abc", "", "machine.file", KEY_WOW64_64KEY), ERROR_SUCCESS);
  ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.xyz", "", "machine.xyz", KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, ".abc", "", KEY_WOW64_64KEY), "machine.file");
  ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software\\Classes\\.abc", "", "user.file"), ERROR_SUCCESS);
  // The same read gave "machine.file" before the user's key existed. The machine's value is
  // hidden, not replaced.
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, ".abc", "", KEY_WOW64_64KEY), "user.file");
  // New keys written through the classes root land in the machine part.
  ASSERT_EQ(Put(HKEY_CLASSES_ROOT, "Acme.Doc", "", "doc", KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Acme.Doc", "", KEY_WOW64_64KEY), "doc");
  // Listing shows each name once, in name order.
  HKEY cr = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "", 0, KEY_READ | KEY_WOW64_64KEY, &cr), ERROR_SUCCESS);
  std::vector<std::string> names;
  // The index rises until the call fails, which ends the list. The length must be reset on each
  // round, because the call replaces the capacity with the name's length.
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD len = sizeof name;
    if (RegEnumKeyExA(cr, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  RegCloseKey(cr);
  // A new machine's own classes (the shell's link object) are listed with the test's.
  EXPECT_EQ(names, (std::vector<std::string>{".abc", ".xyz", "Acme.Doc", "CLSID", "Wow6432Node"}));
}

TEST_F(RegistryTest, ClassesAreSharedExceptClassIdentifiers) {
  // File types are one set for both views; class identifiers are kept per view.
  ASSERT_EQ(Put(HKEY_CLASSES_ROOT, ".shared", "", "both"), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, ".shared", "", KEY_WOW64_64KEY), "both");
  // No flag is given, so the class identifier goes into the 32-bit view and the 64-bit read below
  // must miss it.
  ASSERT_EQ(Put(HKEY_CLASSES_ROOT, "CLSID\\{1}", "", "32-bit server"), ERROR_SUCCESS);
  LONG err = 0;
  Get(HKEY_CLASSES_ROOT, "CLSID\\{1}", "", KEY_WOW64_64KEY, &err);
  EXPECT_EQ(err, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // The same key is reached in two ways: by its real place under Wow6432Node from the 64-bit view,
  // and by the plain path from the default view.
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}", "", KEY_WOW64_64KEY),
            "32-bit server");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{1}", ""), "32-bit server");
}

TEST_F(RegistryTest, ErrorCodes) {
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Nope\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const char text[] = "0123456789";
  ASSERT_EQ(RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  BYTE small[4];
  DWORD size = sizeof small;
  DWORD type = 0;
  // Ten digits and the null make 11 bytes, which do not fit in 4. The call fails but still reports
  // the 11 bytes needed.
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);  // size query, any case
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(RegQueryValueExA(k, "w", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  char name[4];
  DWORD len = sizeof name;
  // The key has one value so far, at index 0, so index 1 is past the end. This check has to come
  // before the second value is added.
  EXPECT_EQ(RegEnumValueA(k, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(RegSetValueExA(k, "long name", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4),
            ERROR_SUCCESS);
  len = sizeof name;
  // Index 1 now exists, but "long name" has 9 characters and the buffer holds 4, so the error
  // changes from "no more items" to "more data".
  EXPECT_EQ(RegEnumValueA(k, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, &ro), ERROR_SUCCESS);
  // The handle was opened with KEY_READ, so setting and deleting values are refused although the
  // user may write to this key.
  EXPECT_EQ(RegSetValueExA(ro, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(ro, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\T"), ERROR_SUCCESS);
  // The key was deleted while two handles to it were open. They stay valid as handles, and using
  // one reports the deletion; they still have to be closed.
  EXPECT_EQ(RegQueryValueExA(ro, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(ro);
  RegCloseKey(k);
  // A second close and any use after closing report an invalid handle, unlike the deleted key
  // above.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, KeyWithSubkeysIsNotDeleted) {
  // Creating the child also creates its parent P, which the later deletions depend on.
  ASSERT_EQ(Put(HKEY_CURRENT_USER, "Software\\P\\Child", "a", "1"), ERROR_SUCCESS);
  // Deletion is not recursive: the parent can go only after its child, and a refused attempt
  // leaves the child's value in place.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\P"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\P\\Child", "a"), "1");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\P\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\P"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\P"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeleteKeyExPicksTheView) {
  ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin", "v", "64", KEY_WOW64_64KEY), ERROR_SUCCESS);
  ASSERT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin", "v", "32", KEY_WOW64_32KEY), ERROR_SUCCESS);
  // Only the 64-bit twin may go; the 32-bit key at the same path must keep its value.
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  LONG err = 0;
  Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin", "v", KEY_WOW64_64KEY, &err);
  EXPECT_EQ(err, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin", "v", KEY_WOW64_32KEY), "32");
  // RegDeleteKeyA acts on the default (32-bit) view.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin"), ERROR_SUCCESS);
  Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twin", "v", KEY_WOW64_32KEY, &err);
  EXPECT_EQ(err, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryTest, MachineKeysNeedAnElevatedAdministrator) {
  // Without elevation, writing under the machine root is refused, while the user's own root stays
  // writable and machine keys can still be read.
  machine::UpdateProfile([](machine::Profile& p) { p.elevated = false; });
  EXPECT_EQ(Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acme", "x", "1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Put(HKEY_CURRENT_USER, "Software\\Acme", "x", "1"), ERROR_SUCCESS);
  LONG err = 0;
  // The "(x86)" folder comes from the default 32-bit view.
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", 0, &err),
            "C:\\Program Files (x86)");
}

TEST_F(RegistryTest, ValuesKeepRawBytesAndEmptyData) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Raw", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // Zero bytes at the start and the end show that binary data is kept by its size, not cut at a
  // null.
  const BYTE bytes[] = {0, 1, 0xFF, 0};
  ASSERT_EQ(RegSetValueExA(k, "bin", 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
  // A null pointer is allowed because the size is 0. The value must then read back with size 0,
  // with no terminator added.
  ASSERT_EQ(RegSetValueExA(k, "empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "q", 0, REG_QWORD, reinterpret_cast<const BYTE*>("12345678"), 8), ERROR_SUCCESS);
  BYTE out[8] = {};
  DWORD size = sizeof out, type = 0;
  ASSERT_EQ(RegQueryValueExA(k, "bin", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
  // The previous query left 4 in size; without the reset, the next one would be told that the
  // buffer is only that large.
  size = sizeof out;
  ASSERT_EQ(RegQueryValueExA(k, "empty", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  size = sizeof out;
  ASSERT_EQ(RegQueryValueExA(k, "q", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(size, 8u);
  DWORD disp = 0;
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Raw", 0, nullptr, 0, KEY_READ, nullptr, &again, &disp),
            ERROR_SUCCESS);
  // Creating a key that exists opens it, and the disposition is how the caller learns which of the
  // two happened.
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);
  RegCloseKey(k);
}

// Four threads write 25 values each, every thread under its own key. Their shared parent is
// created by whichever comes first, and no write may be lost.
TEST_F(RegistryTest, ThreadsWritingAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string key = "Software\\Threads\\T" + std::to_string(t);
        std::string value(1, 'v');
        value += std::to_string(i);
        EXPECT_EQ(Put(HKEY_CURRENT_USER, key.c_str(), value.c_str(), "x"), ERROR_SUCCESS);
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    HKEY k = nullptr;
    const std::string key = "Software\\Threads\\T" + std::to_string(t);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD count = 0;
    char name[16];
    // Counts the values by enumerating until the call fails; the name length is reset before each
    // step because the call overwrites it.
    for (DWORD len = sizeof name; RegEnumValueA(k, count, name, &len, nullptr, nullptr, nullptr, nullptr) ==
                                  ERROR_SUCCESS;
         len = sizeof name)
      ++count;
    EXPECT_EQ(count, 25u);
    RegCloseKey(k);
  }
}

}  // namespace
