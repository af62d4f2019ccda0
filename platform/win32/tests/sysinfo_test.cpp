/*
 * Checks the system information calls against the machine's profile: versions, names, token
 * groups, memory, screen, shell folders and the command line. Tests change the profile with
 * machine::UpdateProfile and call again, so the answers have to follow the current profile, even
 * for a token handle that is already open. The folder picker is driven by an answer set beforehand
 * through win32::SetFolderPickerAnswer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/testing.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/shell.h"
#include "win32/sysinfo.h"
#include "win32/wow64.h"

namespace {

class SysInfoTest : public machine::test::MachineTest {};

TEST_F(SysInfoTest, VersionRecordsFromTheProfile) {
  machine::UpdateProfile([](machine::Profile& p) {
    p.major = 5, p.minor = 1, p.build = 2600, p.csd_version = "Service Pack 3", p.sp_major = 3;
  });
  OSVERSIONINFOA v{};
  EXPECT_FALSE(GetVersionExA(&v));  // the size field must be set
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  // Five 4-byte fields and a 128-character text: 20 + 128 = 148.
  EXPECT_EQ(sizeof v, 148u);
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_STREQ(v.szCSDVersion, "Service Pack 3");
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  // The size field, not the pointer type, tells the call that it may fill the longer record with
  // the service pack and product type.
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
  EXPECT_EQ(ex.wServicePackMajor, 3);
  EXPECT_EQ(ex.wProductType, 1);
}

TEST_F(SysInfoTest, NamesAndBuffers) {
  char buf[64];
  DWORD size = sizeof buf;
  ASSERT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_STREQ(buf, "TARVEX-PC");
  // On success the size is the length without the terminator: nine characters for TARVEX-PC.
  EXPECT_EQ(size, 9u);
  size = 3;
  EXPECT_FALSE(GetUserNameA(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // On failure the size becomes what the buffer needs, terminator included: four letters and one
  // more. The next call can therefore pass it back as it is.
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(GetUserNameA(buf, &size));
  EXPECT_STREQ(buf, "User");
}

// Whether the process token holds the built-in group, and with what attributes.
bool TokenHasGroup(DWORD rid, DWORD* attributes = nullptr) {
  HANDLE token = nullptr;
  // The thread has no token of its own, so this must fail with ERROR_NO_TOKEN before the process
  // token is opened.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD need = 0;
  // Asked without a buffer, the call fails but reports the size needed, which the second call then
  // uses.
  EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &need));
  std::vector<uint8_t> buf(need);
  EXPECT_TRUE(GetTokenInformation(token, TokenGroups, buf.data(), need, &need));
  CloseHandle(token);
  SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, SECURITY_NT_AUTHORITY_VALUE}};
  PSID sid = nullptr;
  // Builds the SID S-1-5-32-rid to compare with; it is allocated by the call and has to be
  // released with FreeSid.
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, &sid);
  // The SID pointers of the groups lead into buf as well, so buf has to outlive the loop.
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buf.data());
  bool found = false;
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    if (EqualSid(groups->Groups[i].Sid, sid)) {
      found = true;
      if (attributes) *attributes = groups->Groups[i].Attributes;
    }
  FreeSid(sid);
  return found;
}

TEST_F(SysInfoTest, TokenGroupsAndElevation) {
  DWORD attrs = 0;
  EXPECT_TRUE(TokenHasGroup(DOMAIN_ALIAS_RID_ADMINS, &attrs));
  EXPECT_TRUE(attrs & SE_GROUP_ENABLED);
  EXPECT_TRUE(TokenHasGroup(DOMAIN_ALIAS_RID_USERS));
  EXPECT_FALSE(TokenHasGroup(DOMAIN_ALIAS_RID_GUESTS));
  machine::UpdateProfile([](machine::Profile& p) { p.elevated = false; });
  EXPECT_TRUE(TokenHasGroup(DOMAIN_ALIAS_RID_ADMINS, &attrs));  // filtered: deny-only
  // Equality, not a bit test: the enabled bit must be gone, although the group is still listed.
  EXPECT_EQ(attrs, SE_GROUP_USE_FOR_DENY_ONLY);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // Starts at 1, so the 0 expected below must have been written by the call.
  TOKEN_ELEVATION e{1};
  DWORD len = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &e, sizeof e, &len));
  EXPECT_EQ(e.TokenIsElevated, 0u);
  machine::UpdateProfile([](machine::Profile& p) { p.major = 5; });
  // The handle was opened before the version changed, so the refusal depends on the profile at the
  // time of the query.
  EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &e, sizeof e, &len));  // no such class before Vista
  // The user SID names the profile's account.
  std::vector<uint8_t> buf(256);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), 256, &len));
  char name[32], domain[32];
  DWORD cn = sizeof name, cd = sizeof domain;
  SID_NAME_USE use;
  ASSERT_TRUE(LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, name, &cn, domain,
                                &cd, &use));
  EXPECT_STREQ(name, "User");
  EXPECT_STREQ(domain, "TARVEX-PC");
  EXPECT_TRUE(CloseHandle(token));
  machine::UpdateProfile([](machine::Profile& p) { p.admin_member = false; });
  // Without membership the group is missing from the list altogether, unlike the deny-only case
  // above.
  EXPECT_FALSE(TokenHasGroup(DOMAIN_ALIAS_RID_ADMINS));
}

TEST_F(SysInfoTest, MemoryAndScreen) {
  MEMORYSTATUS m{};
  GlobalMemoryStatus(&m);
  // 8 GB is 0x200000000, whose low 32 bits are zero, so the value has to be capped at the maximum
  // rather than cut off.
  EXPECT_EQ(m.dwTotalPhys, 0xFFFFFFFFu);  // 8 GB does not fit the 32-bit record
  EXPECT_EQ(m.dwAvailVirtual, 0xC0000000u);
  EXPECT_EQ(m.dwMemoryLoad, 50u);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSX), 96);
}

TEST_F(SysInfoTest, SpecialFoldersAndThePicker) {
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), 0);
  EXPECT_STREQ(path, "C:\\Users\\User\\AppData\\Roaming");
  // Equality also shows that the folder exists on the machine and carries no other attribute.
  EXPECT_EQ(GetFileAttributesA(path), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path), 0);
  EXPECT_STREQ(path, "C:\\Program Files (x86)");  // the engine runs under WOW64
  EXPECT_NE(SHGetFolderPathA(nullptr, 0x77, nullptr, 0, path), 0);
  LPITEMIDLIST pidl = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &pidl), 0);
  ASSERT_TRUE(SHGetPathFromIDListA(pidl, path));
  EXPECT_STREQ(path, "C:\\Users\\User\\Documents");
  ILFree(pidl);
  // A user name outside the code page shows "?" in ANSI, but not in the wide form.
  machine::UpdateProfile([](machine::Profile& p) { p.user_name = "\xE5\xA4\xAA\xE9\x83\x8E"; });
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), 0);
  EXPECT_STREQ(path, "C:\\Users\\??\\AppData\\Roaming");
  char16_t wide[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, wide), 0);
  EXPECT_EQ(std::u16string(wide), u"C:\\Users\\\u592A\u90CE\\AppData\\Roaming");

  BROWSEINFOA bi{};
  char display[MAX_PATH];
  bi.pszDisplayName = display;
  // With no answer set the picker returns null, as it does when a user cancels.
  win32::SetFolderPickerAnswer(std::nullopt);
  EXPECT_EQ(SHBrowseForFolderA(&bi), nullptr);
  win32::SetFolderPickerAnswer("c:\\windows");
  pidl = SHBrowseForFolderA(&bi);
  ASSERT_NE(pidl, nullptr);
  ASSERT_TRUE(SHGetPathFromIDListA(pidl, path));
  // The answer was given in lower case; the path comes back in the spelling of the folder on disk.
  EXPECT_STREQ(path, "C:\\Windows");
  EXPECT_STREQ(display, "Windows");
  ILFree(pidl);
  LPITEMIDLIST root = nullptr;
  ASSERT_EQ(SHParseDisplayName(u"C:\\ProgramData", nullptr, &root, 0, nullptr), 0);
  // The answer is still c:\windows, which does not lie under this root.
  bi.pidlRoot = root;
  EXPECT_EQ(SHBrowseForFolderA(&bi), nullptr);  // outside the root
  ILFree(root);
  // The answer is kept outside this test's variables, so it is cleared before other tests run.
  win32::SetFolderPickerAnswer(std::nullopt);
}

TEST_F(SysInfoTest, CommandLine) {
  win32::SetCommandLine("\"C:\\My Setup\\setup.exe\" /s");
  EXPECT_STREQ(GetCommandLineA(), "\"C:\\My Setup\\setup.exe\" /s");
  char16_t buf[1024];
  EXPECT_GT(GetModuleFileNameW(nullptr, buf, 1024), 0u);
  // The module name is a host path starting with a slash; the command line set above does not
  // affect it.
  EXPECT_EQ(buf[0], u'/');
}

}  // namespace
