// Local accounts, shares and access lists: the network management calls of "netapi32.dll",
// the account lookups and SID texts of "advapi32.dll" and its named-object security calls.
// Their data lives in the machine's account store; only this computer answers (a server name
// that is neither empty nor the computer's name fails). Each is a built-in entry point that
// the machine profile can mark missing. Record layouts use native pointers (they cross no file).
#pragma once

#include <string>

#include "win32/sysinfo.h"
#include "win32/types.h"

using NET_API_STATUS = DWORD;
using HLOCAL = void*;
using PSECURITY_DESCRIPTOR = void*;

constexpr NET_API_STATUS NERR_Success = 0;
constexpr NET_API_STATUS NERR_DuplicateShare = 2118;
constexpr NET_API_STATUS NERR_GroupNotFound = 2220;
constexpr NET_API_STATUS NERR_UserNotFound = 2221;
constexpr NET_API_STATUS NERR_GroupExists = 2223;
constexpr NET_API_STATUS NERR_UserExists = 2224;
constexpr NET_API_STATUS NERR_NetNameNotFound = 2310;
constexpr NET_API_STATUS NERR_InvalidComputer = 2351;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_MEMBER_IN_ALIAS = 1378;
constexpr DWORD ERROR_NO_SUCH_MEMBER = 1387;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_INVALID_ACL = 1336;

constexpr DWORD USER_PRIV_USER = 1;
constexpr DWORD UF_SCRIPT = 0x1;
constexpr DWORD UF_ACCOUNTDISABLE = 0x2;
constexpr DWORD UF_PASSWD_CANT_CHANGE = 0x40;
constexpr DWORD UF_DONT_EXPIRE_PASSWD = 0x10000;
constexpr DWORD TIMEQ_FOREVER = 0xFFFFFFFF;
constexpr DWORD STYPE_DISKTREE = 0;

struct USER_INFO_2 {
  LPWSTR usri2_name;
  LPWSTR usri2_password;
  DWORD usri2_password_age;
  DWORD usri2_priv;
  LPWSTR usri2_home_dir;
  LPWSTR usri2_comment;
  DWORD usri2_flags;
  LPWSTR usri2_script_path;
  DWORD usri2_auth_flags;
  LPWSTR usri2_full_name;
  LPWSTR usri2_usr_comment;
  LPWSTR usri2_parms;
  LPWSTR usri2_workstations;
  DWORD usri2_last_logon;
  DWORD usri2_last_logoff;
  DWORD usri2_acct_expires;
  DWORD usri2_max_storage;
  DWORD usri2_units_per_week;
  LPBYTE usri2_logon_hours;
  DWORD usri2_bad_pw_count;
  DWORD usri2_num_logons;
  LPWSTR usri2_logon_server;
  DWORD usri2_country_code;
  DWORD usri2_code_page;
};
struct LOCALGROUP_INFO_1 {
  LPWSTR lgrpi1_name;
  LPWSTR lgrpi1_comment;
};
struct LOCALGROUP_MEMBERS_INFO_0 {
  PSID lgrmi0_sid;
};
struct SHARE_INFO_2 {
  LPWSTR shi2_netname;
  DWORD shi2_type;
  LPWSTR shi2_remark;
  DWORD shi2_permissions;
  DWORD shi2_max_uses;
  DWORD shi2_current_uses;
  LPWSTR shi2_path;
  LPWSTR shi2_passwd;
};

// netapi32. Users (level 2) and local groups (level 1); members by SID (level 0); shares
// (level 2; NetShareGetInfo answers level 2 in a buffer for NetApiBufferFree).
NET_API_STATUS NetUserAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err);
NET_API_STATUS NetUserDel(LPCWSTR server, LPCWSTR user);
NET_API_STATUS NetLocalGroupAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err);
NET_API_STATUS NetLocalGroupDel(LPCWSTR server, LPCWSTR group);
NET_API_STATUS NetLocalGroupAddMembers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE buf, DWORD count);
NET_API_STATUS NetShareAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err);
NET_API_STATUS NetShareDel(LPCWSTR server, LPCWSTR netname, DWORD reserved);
NET_API_STATUS NetShareGetInfo(LPCWSTR server, LPCWSTR netname, DWORD level, LPBYTE* buf);
NET_API_STATUS NetApiBufferFree(LPVOID buf);

// advapi32 account lookups. Names: "name", "DOMAIN\name" (the computer's name for its own
// accounts, "BUILTIN" for built-in groups, "NT AUTHORITY" and the like in the machine's
// language). Built-in groups and well-known accounts have the names of the machine's
// language (English or German).
BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD cb_sid, LPWSTR domain,
                        LPDWORD cch_domain, PSID_NAME_USE use);
BOOL LookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD cch_name, LPWSTR domain, LPDWORD cch_domain,
                       PSID_NAME_USE use);
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);  // the SID is freed with LocalFree
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);   // the text is freed with LocalFree
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL mem);

// Access lists in their binary form: a header, then access-allowed entries.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
constexpr BYTE ACL_REVISION = 2;
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
constexpr BYTE INHERIT_ONLY_ACE = 0x8;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;

enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY,
  SE_LMSHARE,
};

// The object's access list (DACL_SECURITY_INFORMATION): *dacl null when it has none (an
// object never given one has none: everyone has access); the list lies in *sd, freed with
// LocalFree. Errors are returned.
DWORD GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, DWORD info, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* sd);
// Stores the list (a copy) or, with dacl null, no list. ERROR_INVALID_ACL for a list whose
// sizes do not hold together.
DWORD SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, DWORD info, PSID owner, PSID group, PACL dacl,
                            PACL sacl);

namespace win32 {

// SID bytes to and from their text ("S-1-5-32-544"); empty / false when malformed.
std::string SidToText(const void* sid);
bool SidFromText(const std::string& text, std::string& bytes);
// Bytes of a SID: 8 + 4 per sub-authority.
size_t SidSize(const void* sid);

}  // namespace win32
