// What the machine reports about itself, from the machine profile: version
// record, computer and user names, the process token (user, groups,
// elevation), memory figures, the screen, the raw command line and the
// program's own path.
#pragma once

#include <string>

#include "win32/types.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

// Fills the record; dwOSVersionInfoSize must be 148 (OSVERSIONINFOA) or 156 (OSVERSIONINFOEXA).
BOOL GetVersionExA(LPOSVERSIONINFOA info);

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

// ---- tokens and security identifiers ----
using PSID = void*;
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};
enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenElevation = 20,
  TokenIntegrityLevel = 25
};
enum SID_NAME_USE { SidTypeUser = 1, SidTypeGroup, SidTypeDomain, SidTypeAlias, SidTypeWellKnownGroup };
using PSID_NAME_USE = SID_NAME_USE*;

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
constexpr DWORD TOKEN_ALL_ACCESS = 0xF01FF;
constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;
constexpr DWORD SE_GROUP_MANDATORY = 0x1;
constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x2;
constexpr DWORD SE_GROUP_ENABLED = 0x4;
constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x10;
constexpr DWORD SE_GROUP_INTEGRITY = 0x20;
constexpr BYTE SECURITY_NT_AUTHORITY_VALUE = 5;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 0x20;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 0x220;
constexpr DWORD DOMAIN_ALIAS_RID_USERS = 0x221;
constexpr DWORD DOMAIN_ALIAS_RID_GUESTS = 0x222;
constexpr DWORD DOMAIN_ALIAS_RID_POWER_USERS = 0x223;
constexpr DWORD ERROR_NO_TOKEN = 1008;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_NONE_MAPPED = 1332;

HANDLE GetCurrentThread();
// The thread has no token of its own (ERROR_NO_TOKEN); the process token
// describes the profile's user.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL open_as_self, PHANDLE token);
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// TokenUser, TokenGroups (the built-in groups of the profile; Administrators
// is deny-only in a filtered token) and TokenElevation (Vista and later).
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD length,
                         PDWORD return_length);
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid);
PVOID FreeSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
BOOL LookupAccountSidA(LPCSTR system_name, PSID sid, LPSTR name, LPDWORD cch_name, LPSTR domain,
                       LPDWORD cch_domain, PSID_NAME_USE use);

// ---- privileges, integrity and token duplication ----
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;
struct TOKEN_MANDATORY_LABEL {
  SID_AND_ATTRIBUTES Label;
};
constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x4;
constexpr DWORD SECURITY_MANDATORY_LOW_RID = 0x1000;
constexpr DWORD SECURITY_MANDATORY_MEDIUM_RID = 0x2000;
constexpr DWORD SECURITY_MANDATORY_HIGH_RID = 0x3000;
constexpr DWORD SECURITY_MANDATORY_SYSTEM_RID = 0x4000;
enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };

// Privilege names of the system (case-insensitive); unknown names fail with
// ERROR_NO_SUCH_PRIVILEGE. Only the local system (null or empty name) is served.
BOOL LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid);
// Needs TOKEN_ADJUST_PRIVILEGES. Enables or disables the privileges the token holds;
// SE_PRIVILEGE_REMOVED drops one. Succeeds also when some were not held, with
// GetLastError reading ERROR_NOT_ALL_ASSIGNED; 0 otherwise.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length);
// Needs TOKEN_DUPLICATE. The new token is a copy; MAXIMUM_ALLOWED gives the access that
// the token grants (all, except on the desktop shell's as the profile says).
BOOL DuplicateTokenEx(HANDLE existing, DWORD access, LPSECURITY_ATTRIBUTES attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE new_token);
PDWORD GetSidSubAuthority(PSID sid, DWORD index);
UCHAR* GetSidSubAuthorityCount(PSID sid);

// ---- memory ----
// The 32-bit record: figures above 4 GB read as 0xFFFFFFFF.
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORD dwTotalPhys;
  DWORD dwAvailPhys;
  DWORD dwTotalPageFile;
  DWORD dwAvailPageFile;
  DWORD dwTotalVirtual;
  DWORD dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
void GlobalMemoryStatus(LPMEMORYSTATUS status);
struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  uint64_t ullTotalPhys;
  uint64_t ullAvailPhys;
  uint64_t ullTotalPageFile;
  uint64_t ullAvailPageFile;
  uint64_t ullTotalVirtual;
  uint64_t ullAvailVirtual;
  uint64_t ullAvailExtendedVirtual;
};
// dwLength must be 64.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// ---- processor ----
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
// The machine's native architecture (GetSystemInfo: the engine's own, x86).
void GetNativeSystemInfo(SYSTEM_INFO* info);
void GetSystemInfo(SYSTEM_INFO* info);

// ---- desktop composition (dwmapi.dll) ----
HRESULT DwmIsCompositionEnabled(BOOL* enabled);

// ---- screen ----
using HDC = struct HDC__*;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_TABLETPC = 86;
constexpr int SM_MEDIACENTER = 87;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
int GetSystemMetrics(int index);
HWND GetDesktopWindow();
// The screen's device context: GetDC(null) or CreateDCA("DISPLAY", ...).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init_data);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);

// ---- command line and the program's path ----
// The raw command line of the process (program first); built from the
// process arguments unless set.
LPSTR GetCommandLineA();
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);

namespace win32 {
void SetCommandLine(const std::string& line);

// The machine's processor under the two hypervisor probes: whether a 32-bit input from the
// VMware backdoor port (0x5658, magic 0x564D5868, command 10) hands the magic back, and
// whether the 4-byte instruction 0F 3F 07 0B is handled instead of raising an invalid
// instruction. A physical machine answers false to both.
bool VMwareBackdoorAnswers();
bool VirtualPCInstructionHandled();
}  // namespace win32
