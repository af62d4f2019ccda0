// Local users and groups through the network management library, bound by name on first
// use. Texts are in the ANSI code page; the library gets them as UTF-16.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "win32/types.h"

namespace tarvex::sys {

// The library or one of its functions is missing.
class ENetApiError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};
inline constexpr const char* kNetApiLibraryMissing = "The network management library could not be found.";
inline constexpr const char* kNetApiFunctionMissing = "A function of the network management library could not be found.";

// Makes the user (USER_INFO_2 level 2: an ordinary user whose logon script runs, whose account
// never expires, with the three flags) and returns NetUserAdd's status. Only when the user was
// made now or exists already (2224) is it added to each listed group, by its account on this
// computer; an English built-in group name is turned into the machine's name for that group.
int32_t CreateLocalUser(const std::string& server, const std::string& user, const std::string& fullName,
                        const std::string& description, const std::string& password, bool cannotChangePassword,
                        bool passwordNeverExpires, bool accountDisabled, const std::vector<std::string>& groups);
void DeleteLocalUser(const std::string& server, const std::string& user);
int32_t CreateLocalGroup(const std::string& server, const std::string& group, const std::string& comment);
void DeleteLocalGroup(const std::string& server, const std::string& group);
// NetLocalGroupAddMembers with the account's SID; 0 without a call when a name is empty or the
// account is not found.
int32_t AddUserToLocalGroup(const std::string& server, const std::string& user, const std::string& group);

// LookupAccountNameW, asked for the sizes first: 0 and the SID bytes (empty when the second
// call failed), or the error of the first call.
int32_t LookupAccountSidByName(const std::string& server, const std::string& account, std::string& sid);
// The SID text of an English built-in group name (any letter case); empty when none.
std::string WellKnownGroupSid(const std::string& group);
// The account name (without its domain) of a SID text; false when it cannot be found or
// ConvertStringSidToSidW is missing.
bool SidStringToAccountName(const std::string& sid, std::string& name);

// The function's address, bound into `cell` on first use. Raises ENetApiError with one of
// the two fixed messages above when the module or the function is missing.
FARPROC BindNetApiEntry(FARPROC& cell, const char* module, const char* function);
// Forgets the bound addresses (a new run binds them again).
void ResetNetApiEntries();

}  // namespace tarvex::sys
