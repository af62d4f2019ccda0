// The accounts the layer's lookups know, shared by its account, network and security calls.
#pragma once

#include <optional>
#include <string>

#include "win32/sysinfo.h"

namespace win32::detail {

struct Account {
  std::string sid;  // text form
  std::string name, domain;  // UTF-8, in the machine's language
  SID_NAME_USE use = SidTypeUser;
};

// "name" or "domain\name" (UTF-8): well-known accounts, built-in groups, this computer's
// users and groups and the profile's user; names compare without regard to case.
std::optional<Account> AccountByName(const std::string& account);
std::optional<Account> AccountBySid(const std::string& sid);
// The computer named by a server argument: null, empty, "NAME" or "\\NAME" of this computer.
bool IsThisComputer(const char16_t* server);
// Whether an account may log on: 0, ERROR_LOGON_FAILURE when this computer has no such user,
// ERROR_ACCOUNT_DISABLED when it is disabled. `user` may be "name", "domain\\name" or
// "name@domain"; an empty or "." domain is this computer. An account of a domain other than
// this computer's (and the profile user's) is the domain's to judge: 0. The password cannot be
// checked here.
DWORD LogonAccountCheck(const std::string& user, const std::string& domain);
// A service's account: 0, or ERROR_INVALID_SERVICE_ACCOUNT when it names a user of this
// computer that does not exist. Empty, LocalSystem and the NT AUTHORITY accounts are known.
DWORD ServiceAccountCheck(const std::string& account);
std::string Utf8Of(const char16_t* text);  // empty for null
std::u16string Utf16Of(const std::string& utf8);

}  // namespace win32::detail
