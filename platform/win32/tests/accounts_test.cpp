// The account lookups, network management and named-object security calls over the
// machine's account store.
#include "win32/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/accounts_store.h"
#include "machine/stores.h"
#include "machine/codepage.h"
#include "machine/testing.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/process.h"
#include "win32/services.h"
#include "win32/sync.h"

namespace {

class AccountsTest : public machine::test::MachineTest {};

std::u16string W(const std::string& utf8) { return machine::cp::Utf8ToUtf16(utf8); }

// LookupAccountNameW the documented way: sizes first, then the SID's text and the domain.
bool Lookup(const std::string& name, std::string& sid, std::string& domain, const std::u16string& server = u"") {
  // Both sizes start at zero, so the first call has to fail with ERROR_INSUFFICIENT_BUFFER and
  // leave the needed sizes in cb and cch. Success or any other error ends the helper with false,
  // and the last error stays for the caller to read, as the ERROR_NONE_MAPPED check does.
  DWORD cb = 0, cch = 0;
  SID_NAME_USE use{};
  const std::u16string n = W(name);
  const char16_t* s = server.empty() ? nullptr : server.c_str();
  if (LookupAccountNameW(s, n.c_str(), nullptr, &cb, nullptr, &cch, &use)) return false;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::string bytes(cb, '\0');
  std::u16string d(cch, u'\0');
  if (!LookupAccountNameW(s, n.c_str(), bytes.data(), &cb, d.data(), &cch, &use)) return false;
  sid = win32::SidToText(bytes.data());
  // After the call that succeeds, cch is the length without the terminator, so "BUILTIN" is cut to
  // 7 units; a zero kept at the end would make the comparison with the expected domain fail.
  d.resize(cch);
  domain = machine::cp::Utf16ToUtf8(d);
  return true;
}

// The same SIDs are asked for under changing machine languages: 0x0409 expects the English names,
// 0x0407 the German ones, and BUILTIN is translated along with the account name. Case does not
// matter, and a name may carry its domain before a backslash.
TEST_F(AccountsTest, NamesInTheMachinesLanguage) {
  struct Case {
    uint32_t lcid;
    std::string name, sid, domain;
  } cases[] = {
      {0x0409, "administrators", "S-1-5-32-544", "BUILTIN"},
      {0x0409, "BUILTIN\\Users", "S-1-5-32-545", "BUILTIN"},
      {0x0409, "Everyone", "S-1-1-0", ""},
      {0x0409, "NT AUTHORITY\\Authenticated Users", "S-1-5-11", "NT AUTHORITY"},
      {0x0409, "User", "S-1-5-21-1000-1000-1000-1001", "TARVEX-PC"},
      {0x0407, "Administratoren", "S-1-5-32-544", "VORDEFINIERT"},
      {0x0407, "G\xC3\xA4ste", "S-1-5-32-546", "VORDEFINIERT"},
      {0x0407, "Jeder", "S-1-1-0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::UpdateProfile([&](machine::Profile& p) { p.system_lcid = c.lcid; });
    std::string sid, domain;
    ASSERT_TRUE(Lookup(c.name, sid, domain));
    EXPECT_EQ(sid, c.sid);
    EXPECT_EQ(domain, c.domain);
  }
  // The loop's last row left the machine on 0x0407, and the English name fails because of that; a
  // row with another language added at the end would break this check.
  std::string sid, domain;
  EXPECT_FALSE(Lookup("Administrators", sid, domain));  // the English name is not the German machine's
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  EXPECT_FALSE(Lookup("OTHERDOMAIN\\User", sid, domain));
  EXPECT_FALSE(Lookup("User", sid, domain, u"\\\\ELSEWHERE"));
}

TEST_F(AccountsTest, UsersGroupsAndMembers) {
  std::u16string name = u"ann", password = u"secret", group = u"Team";
  USER_INFO_2 user{};
  user.usri2_name = name.data();
  user.usri2_password = password.data();
  user.usri2_flags = UF_SCRIPT;
  DWORD parm = 0;
  EXPECT_EQ(NetUserAdd(nullptr, 2, reinterpret_cast<LPBYTE>(&user), &parm), NERR_Success);
  // The server name matches this computer whatever its case: the call gets as far as finding that
  // the user exists. With another computer's name the same duplicate gives a different error, so
  // the server is judged first.
  EXPECT_EQ(NetUserAdd(u"\\\\tarvex-pc", 2, reinterpret_cast<LPBYTE>(&user), &parm), NERR_UserExists);
  EXPECT_EQ(NetUserAdd(u"\\\\ELSEWHERE", 2, reinterpret_cast<LPBYTE>(&user), &parm), 53u);
  LOCALGROUP_INFO_1 info{group.data(), nullptr};
  EXPECT_EQ(NetLocalGroupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &parm), NERR_Success);
  EXPECT_EQ(NetLocalGroupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &parm), 1379u);
  // Users and local groups share one set of names, so a group called like the user is refused with
  // the user's error, not with the one for a duplicate group.
  info.lgrpi1_name = name.data();
  EXPECT_EQ(NetLocalGroupAdd(nullptr, 1, reinterpret_cast<LPBYTE>(&info), &parm), NERR_UserExists);

  std::string sid, domain;
  ASSERT_TRUE(Lookup("TARVEX-PC\\Ann", sid, domain));
  // The member record only points into this buffer, so it must keep the SID's bytes while the
  // group calls run.
  std::string bytes;
  ASSERT_TRUE(win32::SidFromText(sid, bytes));
  LOCALGROUP_MEMBERS_INFO_0 member{bytes.data()};
  EXPECT_EQ(NetLocalGroupAddMembers(nullptr, u"Team", 0, reinterpret_cast<LPBYTE>(&member), 1), NERR_Success);
  EXPECT_EQ(NetLocalGroupAddMembers(nullptr, u"team", 0, reinterpret_cast<LPBYTE>(&member), 1), ERROR_MEMBER_IN_ALIAS);
  EXPECT_EQ(NetLocalGroupAddMembers(nullptr, u"Administrators", 0, reinterpret_cast<LPBYTE>(&member), 1), NERR_Success);
  EXPECT_EQ(NetLocalGroupAddMembers(nullptr, u"Nobody", 0, reinterpret_cast<LPBYTE>(&member), 1), NERR_GroupNotFound);
  std::string stranger;
  ASSERT_TRUE(win32::SidFromText("S-1-5-21-9-9-9-1234", stranger));
  LOCALGROUP_MEMBERS_INFO_0 unknown{stranger.data()};
  EXPECT_EQ(NetLocalGroupAddMembers(nullptr, u"Team", 0, reinterpret_cast<LPBYTE>(&unknown), 1), ERROR_NO_SUCH_MEMBER);
  const auto team = machine::FindLocalGroup("Team");
  ASSERT_TRUE(team);
  // The group's SID is the machine's prefix with the group's rid added. Exactly one entry shows
  // that neither the repeated member nor the stranger got in.
  EXPECT_EQ(machine::GroupMembers("S-1-5-21-1000-1000-1000-" + std::to_string(team->rid)), std::vector{sid});

  // Names and SIDs both ways, and the SID texts.
  PSID converted = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(W(sid).c_str(), &converted));
  char16_t n[64], d[64];
  // The counts go in as room for 64 units and come out as lengths, 3 for ann. The stored spelling
  // comes back, not the Ann used in the lookup above.
  DWORD cn = 64, cd = 64;
  SID_NAME_USE use{};
  ASSERT_TRUE(LookupAccountSidW(nullptr, converted, n, &cn, d, &cd, &use));
  EXPECT_EQ(std::u16string(n, cn), u"ann");
  EXPECT_EQ(use, SidTypeUser);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(converted, &text));
  EXPECT_EQ(machine::cp::Utf16ToUtf8(text), sid);
  LocalFree(text);
  LocalFree(converted);

  EXPECT_EQ(NetUserDel(nullptr, u"ANN"), NERR_Success);
  EXPECT_EQ(NetUserDel(nullptr, u"ann"), NERR_UserNotFound);
  // S-1-5-32-544 is the SID of Administrators: deleting the user has dropped that membership as
  // well.
  EXPECT_TRUE(machine::GroupMembers("S-1-5-32-544").empty());
  EXPECT_EQ(NetLocalGroupDel(nullptr, u"Team"), NERR_Success);
  EXPECT_EQ(NetLocalGroupDel(nullptr, u"Team"), NERR_GroupNotFound);
}

TEST_F(AccountsTest, AccessListsAreStoredAsGiven) {
  std::u16string object = u"C:\\Data";
  PACL dacl = reinterpret_cast<PACL>(1);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(object.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  EXPECT_EQ(dacl, nullptr);  // never given one: none
  LocalFree(sd);

  // A list with a header and no entries is kept as such and differs from having no list: reading
  // it back gives a non-null pointer with AceCount 0.
  ACL empty{ACL_REVISION, 0, sizeof(ACL), 0, 0};
  EXPECT_EQ(SetNamedSecurityInfoW(object.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &empty,
                                  nullptr),
            ERROR_SUCCESS);
  // The other spelling reaches the same entry, so the stored name is matched without regard to
  // case.
  ASSERT_EQ(GetNamedSecurityInfoW(u"c:\\data", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 0);
  LocalFree(sd);
  // Another kind of the same name has its own list.
  ASSERT_EQ(GetNamedSecurityInfoW(object.c_str(), SE_SERVICE, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  EXPECT_EQ(dacl, nullptr);
  LocalFree(sd);

  ACL lying{ACL_REVISION, 0, sizeof(ACL), 1, 0};  // one entry in no room
  EXPECT_EQ(SetNamedSecurityInfoW(object.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &lying,
                                  nullptr),
            ERROR_INVALID_ACL);
  EXPECT_EQ(SetNamedSecurityInfoW(object.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr),
            ERROR_SUCCESS);
  // The outer value tells that a list was set for this object, the inner one that it was set to
  // null.
  const auto stored = machine::FindAccessList(SE_FILE_OBJECT, "C:\\DATA");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
}

// A logon or a service under an account: a user this computer does not have (or has disabled,
// for a logon) is refused before anything runs; another domain's account is the domain's to judge.
TEST_F(AccountsTest, LogonsAndServicesCheckTheirAccount) {
  machine::LocalUserRecord open, locked;
  open.name = "Open";
  locked.name = "Locked";
  locked.flags = UF_ACCOUNTDISABLE;
  ASSERT_TRUE(machine::AddLocalUser(open));
  ASSERT_TRUE(machine::AddLocalUser(locked));
  {
    // The started program is a host shell script at the place of the Windows path; it needs the
    // execute permission for the rows that expect a start.
    const std::filesystem::path host = machine_.Host("C:\\Tools\\run.exe");
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
  }
  struct Case {
    const char* user;
    const char* domain;
    DWORD logon;    // CreateProcessWithLogonW's last error, 0: started
    DWORD service;  // CreateServiceA's for the same account, 0: made
  };
  // The computer may stand in the name, in the domain or as a dot. A disabled account fails the
  // logon and still serves for a service; LocalSystem likewise is accepted for services and
  // refused as a logon.
  const Case cases[] = {
      {"nosuchacct", "", ERROR_LOGON_FAILURE, ERROR_INVALID_SERVICE_ACCOUNT},
      {"nosuchacct", ".", ERROR_LOGON_FAILURE, ERROR_INVALID_SERVICE_ACCOUNT},
      {"TARVEX-PC\\nosuchacct", "", ERROR_LOGON_FAILURE, ERROR_INVALID_SERVICE_ACCOUNT},
      {"Locked", "", ERROR_ACCOUNT_DISABLED, 0},
      {"open", "TARVEX-PC", 0, 0},
      {"User", "", 0, 0},
      {"Other", "DOM", 0, 0},
      {"LocalSystem", "", ERROR_LOGON_FAILURE, 0},
  };
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "@" + c.domain);
    const size_t before = machine::Processes().size();
    std::u16string user = W(c.user), domain = W(c.domain), line = W("C:\\Tools\\run.exe");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Clearing the error keeps a value from the row before from passing for this row's.
    SetLastError(0);
    const BOOL ok = CreateProcessWithLogonW(user.c_str(), domain.c_str(), u"pw", 0, nullptr, line.data(), 0, nullptr,
                                            nullptr, &si, &pi);
    if (c.logon == 0) {
      ASSERT_TRUE(ok);
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.logon);
      EXPECT_EQ(machine::Processes().size(), before);  // no process, no token recorded
    }
    // Services made in earlier rows are not deleted, so each row needs a name of its own.
    const std::string name = "svc" + std::to_string(++n);
    // Joins domain and user the way a service account is written: "TARVEX-PC" and "open" give
    // TARVEX-PC\open, while an empty domain leaves the name alone.
    const std::string account = std::string(c.domain).empty() ? c.user : std::string(c.domain) + "\\" + c.user;
    SC_HANDLE service = CreateServiceA(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, 1, "C:\\svc.exe", nullptr, nullptr, nullptr,
                                       account.c_str(), nullptr);
    if (c.service == 0) {
      EXPECT_NE(service, nullptr);
      if (service) CloseServiceHandle(service);
    } else {
      EXPECT_EQ(service, nullptr);
      EXPECT_EQ(GetLastError(), c.service);
      EXPECT_FALSE(machine::FindService(name));
    }
  }
  CloseServiceHandle(manager);
}

TEST_F(AccountsTest, EntryPointsTheProfileCanMarkMissing) {
  const HMODULE netapi = LoadLibraryA("netapi32.dll");
  ASSERT_NE(netapi, nullptr);
  EXPECT_NE(GetProcAddress(netapi, "NetShareAdd"), nullptr);
  // The module is loaded already, so the mark takes effect when GetProcAddress is called, not at
  // load time. It names module and entry together; the advapi32 entries below are still found.
  machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"netapi32.dll!NetShareAdd"}; });
  EXPECT_EQ(GetProcAddress(netapi, "NetShareAdd"), nullptr);
  const HMODULE advapi = LoadLibraryA("advapi32.dll");
  EXPECT_NE(GetProcAddress(advapi, "ConvertStringSidToSidW"), nullptr);
  EXPECT_NE(GetProcAddress(advapi, "SetNamedSecurityInfoW"), nullptr);
}

}  // namespace
