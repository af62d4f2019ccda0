/*
 * Exercises loading modules by their Windows names, looking up functions in them, and the locale
 * calls, on a test machine whose profile can hide functions or whole modules and sets the locale.
 * Built-in modules are served by the layer; other names lead to shared objects found through the
 * current directory, TARVEX_LIBPATH, the project's library folder, a host path or the drive map.
 * The tests copy one prebuilt module to such places and call its tvx_test_answer, where 42 shows
 * that it was really loaded.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "machine/testing.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/locale.h"
#include "win32/registry.h"

namespace fs = std::filesystem;
using machine::test::MachineTest;

namespace {

using AnswerFn = int (*)();

// A module without the function gives -1, so a failed lookup shows as a wrong answer instead of a
// call through null.
int CallAnswer(HMODULE h) {
  auto f = reinterpret_cast<AnswerFn>(GetProcAddress(h, "tvx_test_answer"));
  return f ? f() : -1;
}

class LibraryTest : public MachineTest {
 protected:
  fs::path CopyModule(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(TVX_TESTMOD, folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
  }
};

TEST_F(LibraryTest, BuiltinModulesServeTheLayer) {
  HMODULE k32 = LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(k32, nullptr);
  // The full system path and the bare name, whatever their case, lead to the same handle.
  EXPECT_EQ(k32, LoadLibraryA("C:\\Windows\\System32\\kernel32.dll"));
  auto lcid = reinterpret_cast<LCID (*)()>(GetProcAddress(k32, "GetUserDefaultLCID"));
  ASSERT_NE(lcid, nullptr);
  machine::UpdateProfile([](machine::Profile& p) { p.user_lcid = 0x0407; });
  // The pointer was fetched before the profile changed, so the function has to read the locale
  // when it is called.
  EXPECT_EQ(lcid(), 0x0407u);
  HMODULE adv = LoadLibraryA("advapi32");
  EXPECT_NE(GetProcAddress(adv, "RegDeleteKeyExA"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(adv, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(k32));
}

TEST_F(LibraryTest, MissingEntryPointsAndModules) {
  machine::UpdateProfile([](machine::Profile& p) {
    // The first entry hides a single function, the star a whole module, so SRCLIENT.DLL does not
    // even load.
    p.missing_entries = {"advapi32.dll!RegDeleteKeyExA", "srclient.dll!*"};
  });
  HMODULE adv = LoadLibraryA("advapi32.dll");
  ASSERT_NE(adv, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(adv, "RegDeleteKeyExA"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(adv, "RegDeleteKeyA"), nullptr);
  // The function itself acts as if it were not there.
  EXPECT_EQ(RegDeleteKeyExA(HKEY_CURRENT_USER, "x", KEY_WOW64_64KEY, 0), static_cast<LONG>(ERROR_CALL_NOT_IMPLEMENTED));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("SRCLIENT.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LibraryTest, SharedObjectsByName) {
  // The project's library folder: "tvxtestmod.dll" is libtvxtestmod.so there.
  HMODULE h = LoadLibraryA("TvxTestMod.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CallAnswer(h), 42);
  EXPECT_TRUE(FreeLibrary(h));
  // A host path is used as is.
  h = LoadLibraryA(TVX_TESTMOD);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  // Folders of TARVEX_LIBPATH come first; "<stem>.so" is tried too.
  const fs::path extra = machine_.root().parent_path() / "libs";
  CopyModule(extra, "plugin.so");
  ::setenv("TARVEX_LIBPATH", ("/nonexistent:" + extra.string()).c_str(), 1);
  // The folder that does not exist is passed over. The variable is unset before the check, since a
  // failed ASSERT would leave it set for later tests.
  h = LoadLibraryA("Plugin.DLL");
  ::unsetenv("TARVEX_LIBPATH");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CallAnswer(h), 42);
  FreeLibrary(h);
  // A Windows path resolves through the drive map, names without case.
  CopyModule(machine_.root() / "drive_c" / "Program Files" / "App", "helper.dll");
  h = LoadLibraryA("c:\\program files\\app\\HELPER.DLL");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CallAnswer(h), 42);
  FreeLibrary(h);
}

TEST_F(LibraryTest, BareNameIsLookedUpInTheCurrentDirectoryFirst) {
  // The project's folder also holds the module under this name; the copy in
  // the current directory wins while its folder is current.
  const fs::path copy = CopyModule(machine_.root() / "drive_c" / "Engine", "libtvxtestmod.so");
  char saved[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
  // Both files hold the same code, so the file behind the function's address has to tell them
  // apart. Paths are made canonical so that links or dots cannot make equal files look different.
  const auto origin = [](HMODULE h) {
    Dl_info info{};
    void* f = reinterpret_cast<void*>(GetProcAddress(h, "tvx_test_answer"));
    return f && dladdr(f, &info) && info.dli_fname ? fs::weakly_canonical(info.dli_fname) : fs::path();
  };
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Engine"));
  HMODULE h = LoadLibraryA("TvxTestMod.dll");
  // The old directory comes back before h is checked, so a failed load does not leave later tests
  // in C:\Engine.
  ASSERT_TRUE(SetCurrentDirectoryA(saved));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(origin(h), fs::weakly_canonical(copy));
  // The first module is still loaded here, which shows that the second lookup follows the current
  // directory rather than reusing what is already loaded under that name.
  HMODULE other = LoadLibraryA("TvxTestMod.dll");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(origin(other), fs::weakly_canonical(TVX_TESTMOD)) << "another current directory: the project's folder";
  FreeLibrary(other);
  FreeLibrary(h);
}

TEST_F(LibraryTest, LoadFailures) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("nowhere-to-be-found.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  fs::create_directories(machine_.root() / "drive_c" / "bad");
  // This file exists but is no shared object, which must give a different error from a missing
  // one.
  std::ofstream(machine_.root() / "drive_c" / "bad" / "bad.dll") << "not an object";
  EXPECT_EQ(LoadLibraryA("C:\\bad\\bad.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(LoadLibraryA("C:\\..\\..\\x.dll"), nullptr);
  int dummy = 0;
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&dummy)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(LibraryTest, LocaleFromTheProfile) {
  machine::UpdateProfile([](machine::Profile& p) {
    p.user_lcid = 0x0411;
    p.system_lcid = 0x0409;
    p.ansi_code_page = 932;
  });
  EXPECT_EQ(GetUserDefaultLCID(), 0x0411u);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
  EXPECT_EQ(GetACP(), 932u);
  char buf[64];
  // The default locale resolves to the profile's 0x0411, Japanese; the count of 3 takes in the
  // terminator after "ja".
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "ja");
  // Without a buffer the call returns the size needed: "German" and its terminator make 7, so the
  // 3 bytes offered next are too few.
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SENGLANGUAGE, nullptr, 0), 7);
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SENGLANGUAGE, buf, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoA(0x7777, LOCALE_SENGLANGUAGE, buf, sizeof buf), 0);
  // Unlike GetLocaleInfoA, this count leaves the terminator out: the text has 23 characters.
  EXPECT_EQ(VerLanguageNameA(0x0409, buf, sizeof buf), 23u);
  EXPECT_STREQ(buf, "English (United States)");
  EXPECT_EQ(VerLanguageNameA(0x7777, buf, sizeof buf), 0u);
}

}  // namespace
