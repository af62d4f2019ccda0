/*
 * Checks what the engine reports about the computer it runs on: Windows version, rights and
 * groups, names, memory, screen, path forms, special folders, drives, file versions and the
 * Windows language. A test first shapes the machine, through machine::UpdateProfile or by writing
 * files to its drive C:, then calls the query and compares. Repeated queries must follow the
 * changed profile, so none of those asked twice may keep an old answer. RegViewFlag is the state
 * shared with the engine, and it chooses between the 32-bit and 64-bit folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drive_fixture.h"
#include "machine/testing.h"
#include "pe_builder.h"
#include "system/ScriptServices.h"
#include "system/SystemInfo.h"
#include "system/uRegEx.h"
#include "win32/shell.h"

namespace fs = std::filesystem;
using namespace tarvex::sys;

namespace {

class SystemInfoTest : public systest::DriveTest {
 protected:
  // The view flag outlives a test, so it is put back here even when a test stops early at a failed
  // assertion.
  void TearDown() override { RegViewFlag = 0; }
};

// Windows 98 and 98 SE both call themselves 4.10, so the second edition is reported as minor 11.
// On 9x the high word of the build repeats the version and the low word is the real build: 0x08AE
// is 2222 for 98 SE and 0x07CE is 1998 for 98.
TEST_F(SystemInfoTest, OSVersionTable) {
  struct Case {
    uint32_t platform, major, minor, build;
    const char* csd;
    bool nt;
    uint32_t want_minor, want_sp;
  } cases[] = {
      {1, 4, 10, 0x040A08AE, "", false, 11, 0},               // Windows 98 SE
      {1, 4, 10, 0x040A07CE, "", false, 10, 0},               // Windows 98
      {2, 5, 1, 2600, "Service Pack 3", true, 1, 3},          // XP SP3
      {2, 6, 1, 7601, "Service Pack 10", true, 1, 10},        // 10, not 1
      {2, 10, 0, 19045, "", true, 0, 0},
  };
  for (const auto& c : cases) {
    machine::UpdateProfile([&](machine::Profile& p) {
      p.platform_id = c.platform, p.major = c.major, p.minor = c.minor, p.build = c.build, p.csd_version = c.csd;
    });
    // The flag starts as the opposite of the expected value and the service pack as 99, which no
    // case expects, so an output that is never written fails the test.
    bool nt = !c.nt;
    uint32_t major = 0, minor = 0, sp = 99;
    QueryOSVersion(nt, major, minor, sp);
    EXPECT_EQ(nt, c.nt) << c.build;
    EXPECT_EQ(major, c.major) << c.build;
    EXPECT_EQ(minor, c.want_minor) << c.build;
    EXPECT_EQ(sp, c.want_sp) << c.build;
  }
}

TEST_F(SystemInfoTest, AdministratorAndGroups) {
  struct Case {
    uint32_t platform, major;
    bool admin, elevated;
    // The two answers part on a filtered token: membership in the administrators group stays true
    // there, while being an administrator also asks for elevation from Vista on.
    bool want_admin, want_admin_member;
  } cases[] = {
      {2, 10, true, true, true, true},
      {2, 10, true, false, false, true},  // filtered token on Vista and later
      {2, 5, true, false, true, true},    // XP knows no elevation
      {2, 10, false, false, false, false},
      {1, 4, false, false, true, true},   // Windows 9x
  };
  for (const auto& c : cases) {
    machine::UpdateProfile([&](machine::Profile& p) {
      p.platform_id = c.platform, p.major = c.major, p.admin_member = c.admin, p.elevated = c.elevated;
    });
    EXPECT_EQ(IsAdministrator(), c.want_admin) << c.major << c.admin << c.elevated;
    EXPECT_EQ(IsAdminGroupMember(), c.want_admin_member) << c.major << c.admin << c.elevated;
  }
  machine::UpdateProfile([](machine::Profile& p) {
    // 545 and 547 are the Windows group numbers of Users and Power Users; 546, Guests, is left out
    // so that its check must fail.
    p.platform_id = 2, p.major = 10, p.groups = {545, 547};
  });
  EXPECT_TRUE(IsUsersGroupMember());
  EXPECT_TRUE(IsPowerUsersGroupMember());
  EXPECT_FALSE(IsGuestsGroupMember());
  machine::UpdateProfile([](machine::Profile& p) { p.platform_id = 1; });
  // On 9x the named helper says no although 545 is in the profile, whereas the general check below
  // says yes to 0x222 (546), which is not.
  EXPECT_FALSE(IsUsersGroupMember());
  EXPECT_TRUE(IsGroupMember(0x222));
}

TEST_F(SystemInfoTest, NamesOwnerBootDirAndMemory) {
  EXPECT_EQ(QueryComputerName(), "TARVEX-PC");
  EXPECT_EQ(QueryUserOrDomainName(true), "User");
  // This machine is in no domain, so its own name takes the place of the domain.
  EXPECT_EQ(QueryUserOrDomainName(false), "TARVEX-PC");
  // The organization starts as "x", so an empty result proves that it was written.
  std::string owner, org = "x";
  QueryRegisteredOwner(owner, org);
  EXPECT_EQ(owner, "User");
  EXPECT_EQ(org, "");
  EXPECT_EQ(QueryBootDir(), "C:\\");
  machine::UpdateProfile([](machine::Profile& p) {
    p.platform_id = 1;
    // The name has 21 characters and Windows allows 15 for a computer name, so the query gives an
    // empty string and not a shortened name.
    p.computer_name = "A-NAME-LONGER-THAN-15";
  });
  EXPECT_EQ(QueryUserOrDomainName(false), "");
  EXPECT_EQ(QueryUserOrDomainName(true), "User");
  EXPECT_EQ(QueryComputerName(), "");
  uint64_t phys = 0, page = 0, virt = 0;
  QueryMemoryStatus(false, phys, page, virt);
  EXPECT_EQ(virt, 3ull << 30);
  QueryMemoryStatus(true, phys, page, virt);
  // The outputs are 64 bits wide, but the value here is the largest a 32-bit count can hold.
  EXPECT_EQ(phys, 0xFFFFFFFFull);
  int32_t w = 0, h = 0, bpp = 0;
  QueryScreenSize(w, h);
  QueryColorDepth(bpp);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(bpp, 32);
}

TEST_F(SystemInfoTest, LongAndShortPathNames) {
  EXPECT_EQ(QueryShortPathName("C:\\Program Files (x86)\\Common Files"), "C:\\PROGRA~2\\COMMON~1");
  EXPECT_EQ(QueryShortPathName("C:\\nothing"), "");
  // The surrounding quotes and the closing backslash are dropped, and each level of the path is
  // expanded.
  EXPECT_EQ(ExpandLongPathName("\"C:\\PROGRA~2\\COMMON~1\\\""), "C:\\Program Files (x86)\\Common Files");
  // The first level exists and could be expanded, but one missing level leaves the whole path as
  // given, so a caller never gets a half-expanded one.
  EXPECT_EQ(ExpandLongPathName("c:\\progra~2\\Missing"), "c:\\progra~2\\Missing");
  EXPECT_EQ(ExpandLongPathName("C:"), "C:");
  // The closing backslash goes even for a drive root, so the result is "C:" and a caller that
  // needs the root has to add it again.
  EXPECT_EQ(ExpandLongPathName("C:\\"), "C:");
  // A path of many levels is walked level by level, not by nested calls.
  std::string deep = "C:\\PROGRA~2";
  for (int i = 0; i < 3000; ++i) deep += "\\x";
  EXPECT_EQ(ExpandLongPathName(deep), deep);  // the missing levels keep the path as given
  EXPECT_EQ(ExpandLongPathName("C:\\PROGRA~2\\COMMON~1\\x"), "C:\\PROGRA~2\\COMMON~1\\x");
}

TEST_F(SystemInfoTest, SpecialFoldersFollowTheView) {
  EXPECT_EQ(QuerySpecialFolder(CSIDL_PROGRAM_FILES), "C:\\Program Files (x86)\\");
  RegViewFlag = KEY_WOW64_64KEY;
  EXPECT_EQ(QuerySpecialFolder(CSIDL_PROGRAM_FILES), "C:\\Program Files\\");
  EXPECT_EQ(QuerySpecialFolder(CSIDL_PROGRAM_FILES_COMMON), "C:\\Program Files\\Common Files\\");
  RegViewFlag = 0;
  EXPECT_EQ(QuerySpecialFolder(CSIDL_APPDATA), "C:\\Users\\User\\AppData\\Roaming\\");
  // An unknown folder number gives an empty string, without the backslash that ends the other
  // answers.
  EXPECT_EQ(QuerySpecialFolder(0x77), "");
  // A folder whose name the code page cannot show comes back in its short form.
  machine::UpdateProfile([](machine::Profile& p) { p.user_name = "\xE5\xA4\xAA\xE9\x83\x8E"; });
  const std::string appdata = QuerySpecialFolder(CSIDL_APPDATA);
  // A question mark is what the conversion puts in place of a character the code page lacks, and a
  // path that contains one cannot be opened.
  EXPECT_EQ(appdata.find('?'), std::string::npos);
  EXPECT_EQ(appdata, "C:\\Users\\__~1\\AppData\\Roaming\\");
}

TEST_F(SystemInfoTest, CdromDrive) {
  EXPECT_EQ(FindFirstCDROMDrive(), "");
  machine::UpdateProfile([](machine::Profile& p) {
    // E is set before D, yet the answer is D: the search goes by drive letter.
    p.drives['E'] = machine::kDriveCdrom;
    p.drives['D'] = machine::kDriveCdrom;
  });
  EXPECT_EQ(FindFirstCDROMDrive(), "D:\\");
}

TEST_F(SystemInfoTest, FileVersionAndWindowsLanguage) {
  // The four version parts are the high and low words of the two numbers: 0x00010002 gives 1 and
  // 2, 0x00030004 gives 3 and 4.
  Write(C() / "App" / "tool.exe", testpe::Image(0x00010002, 0x00030004, 0x0407));
  uint16_t major = 9, minor = 9, release = 9, build = 9;
  uint32_t ms = 0, ls = 0;
  ASSERT_TRUE(QueryFileVersion("C:\\App\\tool.exe", major, minor, release, build, ms, ls));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  EXPECT_EQ(release, 3);
  EXPECT_EQ(build, 4);
  EXPECT_EQ(ms, 0x00010002u);
  EXPECT_EQ(ls, 0x00030004u);
  std::ofstream(C() / "App" / "plain.txt") << "no resources";
  // A file without version information must also clear the outputs, which still hold the values of
  // tool.exe.
  EXPECT_FALSE(QueryFileVersion("C:\\App\\plain.txt", major, minor, release, build, ms, ls));
  EXPECT_EQ(major, 0);
  EXPECT_EQ(ls, 0u);

  std::string name = "x";
  uint16_t id = 1;
  QueryWindowsLanguage(name, id);  // no winver.exe: nothing
  EXPECT_EQ(name, "");
  EXPECT_EQ(id, 0);
  // Under WOW64 the system folder is the 32-bit one.
  Write(C() / "Windows" / "SysWOW64" / "winver.exe", testpe::Image(0x000A0000, 0, 0x0409));
  // The language is taken from the version resource of winver.exe, and its id 0x0409 is then
  // turned into the name.
  QueryWindowsLanguage(name, id);
  EXPECT_EQ(id, 0x0409);
  EXPECT_EQ(name, "English (United States)");
  // A block whose length field claims more than the file holds, searched for a
  // part it lacks, is read within its own bytes.
  testpe::Bytes overlong = testpe::Image(0x000A0000, 0, 0x0409);
  const size_t block = 0x258;  // file offset of the version block
  testpe::Put16(overlong, block, 0xFFFF);
  // Offset 98 is the first letter of the child block's name: 40 bytes for the padded header and
  // key of the version block, 52 for the fixed file information and 6 for the child's own header.
  overlong[block + 98] = 'X';  // "VarFileInfo" becomes "XarFileInfo"
  Write(C() / "Windows" / "SysWOW64" / "winver.exe", overlong);
  QueryWindowsLanguage(name, id);
  // The values of the successful read above must be cleared, or the caller would take them for the
  // language of this file.
  EXPECT_EQ(id, 0);
  EXPECT_EQ(name, "");
}

}  // namespace
