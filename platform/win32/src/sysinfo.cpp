/*
 * Answers questions about the system, its user and the screen from the machine's profile, copying
 * its figures into Win32 structures. Security queries build SIDs as byte strings with MakeSid, so
 * that a SID handed out for the token's user can later be compared and turned back into a name.
 * The screen is one constant device-context handle that the drawing calls share. The changeable
 * state kept here is the command line, read on first use or set beforehand, and guarded by g_mu.
 */
#include "win32/sysinfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/gdi.h"
#include "win32/library.h"
#include "win32/module.h"
#include "token_internal.h"

namespace {

std::string Ansi(const std::string& utf8) { return machine::cp::Utf8ToAnsi(utf8); }

// ---- SIDs as bytes: revision, count, authority (6 bytes, big-endian), sub-authorities (little-endian) ----
using SidBytes = std::vector<uint8_t>;

// Authority 5 with sub-authorities 32 and 544 gives sixteen bytes: 01 02, then 00 00 00 00 00 05,
// then 20 00 00 00 and 20 02 00 00.
SidBytes MakeSid(const uint8_t authority[6], const std::vector<DWORD>& subs) {
  SidBytes s;
  s.reserve(8 + 4 * subs.size());
  s.push_back(1);
  s.push_back(static_cast<uint8_t>(subs.size()));
  for (int i = 0; i < 6; ++i) s.push_back(authority[i]);
  for (DWORD v : subs)
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return s;
}

const uint8_t kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
const uint8_t kWorldAuthority[6] = {0, 0, 0, 0, 0, 1};

// Takes the sub-authority count from byte 1, so five of them give 8 + 20 = 28 bytes. The pointer
// must be non-null and refer to a whole SID.
size_t SidLength(PSID sid) { return 8 + 4 * static_cast<size_t>(static_cast<const uint8_t*>(sid)[1]); }

// GetTokenInformation hands this SID out and LookupAccountSidA recognises it, so both must go on
// using this one function.
SidBytes UserSid() { return MakeSid(kNtAuthority, {21, 1000, 1000, 1000, 1001}); }

// Another account of the machine: a relative id made from its name.
SidBytes OtherUserSid(const std::string& name) {
  DWORD rid = 1002;
  // Folding case gives BOB and bob the same SID. The last part lies between 1002 and 101001, so it
  // cannot meet the 1001 of UserSid. For the name "a", 1002 * 31 + 97 = 31159, and the last part
  // becomes 1002 + 31159 = 32161.
  for (unsigned char c : name) rid = rid * 31 + static_cast<unsigned char>(std::tolower(c));
  return MakeSid(kNtAuthority, {21, 1000, 1000, 1000, 1002 + rid % 100000});
}

// A SID with its attributes, held by value until GetTokenInformation lays it out in the caller's
// buffer.
struct Group {
  SidBytes sid;
  DWORD attributes;
};

// The admin_member flag overrides the profile's group list: the administrators' id is added when
// missing or taken out when present. Everyone comes first in the result, and the ids follow as
// BUILTIN groups.
std::vector<Group> TokenGroupsOf(const machine::Profile& p) {
  std::vector<uint32_t> rids = p.groups;
  auto admin = std::find(rids.begin(), rids.end(), DOMAIN_ALIAS_RID_ADMINS);
  // push_back may invalidate the iterator, but the erase below cannot run after it, since the two
  // conditions exclude each other.
  if (p.admin_member && admin == rids.end()) rids.push_back(DOMAIN_ALIAS_RID_ADMINS);
  if (!p.admin_member && admin != rids.end()) rids.erase(admin);
  std::vector<Group> out;
  const DWORD enabled = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
  out.push_back({MakeSid(kWorldAuthority, {0}), enabled});
  for (uint32_t rid : rids) {
    // A filtered administrator token holds the group for deny only.
    const bool filtered = rid == DOMAIN_ALIAS_RID_ADMINS && p.platform_id == 2 && p.major >= 6 && !p.elevated;
    out.push_back({MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, rid}), filtered ? SE_GROUP_USE_FOR_DENY_ONLY : enabled});
  }
  return out;
}

std::mutex g_mu;  // guards g_command_line
std::string g_command_line;
// Under g_mu as well. The separate flag lets SetCommandLine install an empty line without the real
// one being read in its place.
bool g_command_line_set = false;

std::string ProcessCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Arguments in this file end with a zero byte. Empty ones are kept: "a\0\0b\0" yields a, an
  // empty string and b. The last one is also taken if its terminator is missing.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return win32::JoinCommandLine(args);
}

// Made-up handle values that are compared but not dereferenced here.
constexpr uintptr_t kScreenDC = 0x5C00;
constexpr uintptr_t kDesktopWindow = 0x10010;

}  // namespace

// The size field chooses the structure: the plain size fills the common fields, the extended size
// also the service pack and product fields that lie behind them. Another size is refused before
// the structure is written to.
BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const machine::Profile p = machine::GetProfile();
  info->dwMajorVersion = p.major;
  info->dwMinorVersion = p.minor;
  info->dwBuildNumber = p.build;
  info->dwPlatformId = p.platform_id;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // strncpy adds no terminator to a text that fills its limit; the cleared last byte supplies it.
  std::strncpy(info->szCSDVersion, p.csd_version.c_str(), sizeof info->szCSDVersion - 1);
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    ex->wServicePackMajor = p.sp_major;
    ex->wServicePackMinor = p.sp_minor;
    ex->wSuiteMask = p.suite_mask;
    ex->wProductType = p.product_type;
    ex->wReserved = 0;
  }
  return TRUE;
}

namespace {
// The size going in, and the one reported when the buffer is null or short, include the
// terminator. For PC1 a size of 3 is refused with 4 as the need; success then gives 3 or, with
// count_terminator, 4.
BOOL CopyName(const std::string& text, LPSTR buffer, LPDWORD size, bool count_terminator) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!buffer || *size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *size = static_cast<DWORD>(text.size() + (count_terminator ? 1 : 0));
  return TRUE;
}
}  // namespace

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  // Windows reports the computer name's length without the terminator, the user name's with it.
  return CopyName(Ansi(machine::GetProfile().computer_name), buffer, size, false);
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  return CopyName(Ansi(machine::GetProfile().user_name), buffer, size, true);
}

// The pseudo handle -2 that Windows uses for the calling thread; it needs no closing.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

BOOL OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE token) {
  // The thread is always shown as having no token of its own, the answer after which callers
  // usually turn to the process token.
  if (token) *token = nullptr;
  SetLastError(ERROR_NO_TOKEN);
  return FALSE;
}

// Elevation and privileges are written inside the switch and return there. The classes that carry
// SIDs fill entries and header, and the code after the switch lays them out. On a short or null
// buffer the needed size is still reported, so callers can ask first and allocate then.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD length,
                         PDWORD return_length) {
  DWORD access = 0;
  const std::shared_ptr<win32::detail::TokenState> state = win32::detail::TokenOfHandle(token, &access);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(access & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const machine::Profile p = machine::GetProfile();
  std::vector<Group> entries;
  size_t header = 0;
  switch (info_class) {
    case TokenUser:
      // A live token, or one with the profile's user name, gets the SID that LookupAccountSidA can
      // name; other users get one made from their name, which that lookup does not map.
      entries.push_back({state->live || state->user == p.user_name ? UserSid() : OtherUserSid(state->user), 0});
      header = sizeof(TOKEN_USER);
      break;
    case TokenGroups:
      entries = TokenGroupsOf(p);
      // The structure already declares a first array element, so the array's offset is used and
      // not the structure's size, which would count that entry twice.
      header = offsetof(TOKEN_GROUPS, Groups) + entries.size() * sizeof(SID_AND_ATTRIBUTES);
      break;
    case TokenElevation: {
      // Elevation exists from NT 6 on; earlier profiles refuse the class like an unknown one.
      if (p.platform_id != 2 || p.major < 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (return_length) *return_length = sizeof(TOKEN_ELEVATION);
      if (!info || length < sizeof(TOKEN_ELEVATION)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      static_cast<TOKEN_ELEVATION*>(info)->TokenIsElevated = win32::detail::ElevatedOf(*state) ? 1 : 0;
      return TRUE;
    }
    case TokenPrivileges: {
      const auto privileges = win32::detail::PrivilegesOf(*state);
      const size_t need = offsetof(TOKEN_PRIVILEGES, Privileges) + privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
      if (return_length) *return_length = static_cast<DWORD>(need);
      if (!info || length < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      auto* out = static_cast<TOKEN_PRIVILEGES*>(info);
      out->PrivilegeCount = static_cast<DWORD>(privileges.size());
      for (size_t i = 0; i < privileges.size(); ++i) {
        LUID luid{};
        LookupPrivilegeValueA(nullptr, privileges[i].name.c_str(), &luid);
        out->Privileges[i].Luid = luid;
        out->Privileges[i].Attributes = privileges[i].attributes;
      }
      return TRUE;
    }
    case TokenIntegrityLevel: {
      if (p.platform_id != 2 || p.major < 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // Authority 16 marks integrity labels, with the level as the single sub-authority.
      const uint8_t mandatory[6] = {0, 0, 0, 0, 0, 16};
      entries.push_back({MakeSid(mandatory, {win32::detail::IntegrityOf(*state)}), SE_GROUP_INTEGRITY});
      header = sizeof(TOKEN_MANDATORY_LABEL);
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  size_t need = header;
  // Everyone with two BUILTIN groups adds 12 + 16 + 16 = 44 bytes to the header.
  for (const auto& e : entries) need += e.sid.size();
  if (return_length) *return_length = static_cast<DWORD>(need);
  if (!info || length < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* base = static_cast<uint8_t*>(info);
  // The SIDs are packed behind the table in the same buffer and the table points at them, so the
  // result is valid only while that buffer stays in place. SID lengths are multiples of four,
  // which keeps the later ones aligned like the first.
  uint8_t* sids = base + header;
  SID_AND_ATTRIBUTES* table;
  // A user or a label has one embedded entry, which the loop below treats as a table of length
  // one.
  if (info_class == TokenUser) {
    table = &static_cast<TOKEN_USER*>(info)->User;
  } else if (info_class == TokenIntegrityLevel) {
    table = &static_cast<TOKEN_MANDATORY_LABEL*>(info)->Label;
  } else {
    auto* groups = static_cast<TOKEN_GROUPS*>(info);
    groups->GroupCount = static_cast<DWORD>(entries.size());
    table = groups->Groups;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(sids, entries[i].sid.data(), entries[i].sid.size());
    table[i].Sid = sids;
    table[i].Attributes = entries[i].attributes;
    sids += entries[i].sid.size();
  }
  return TRUE;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
  if (!authority || !sid || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // MakeSid gets the first count values and the rest are ignored; the parameter list has room for
  // eight.
  const DWORD all[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  SidBytes bytes = MakeSid(authority->Value, std::vector<DWORD>(all, all + count));
  void* block = std::malloc(bytes.size());  // released by FreeSid
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(block, bytes.data(), bytes.size());
  *sid = block;
  return TRUE;
}

// Meant for blocks from AllocateAndInitializeSid; SIDs inside a GetTokenInformation buffer are not
// separate allocations. Null is accepted, and the null result means success.
PVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL EqualSid(PSID a, PSID b) {
  if (!a || !b) return FALSE;
  // Lengths are compared first, so memcmp stays within both SIDs.
  const size_t n = SidLength(a);
  return n == SidLength(b) && std::memcmp(a, b, n) == 0 ? TRUE : FALSE;
}

// Knows the profile's user and four BUILTIN groups; other SIDs give ERROR_NONE_MAPPED, and the
// system name is ignored. The sizes count the terminator when a buffer is too small but leave it
// out on success, so the domain BUILTIN needs 8 and then reports 7.
BOOL LookupAccountSidA(LPCSTR, PSID sid, LPSTR name, LPDWORD cch_name, LPSTR domain, LPDWORD cch_domain,
                       PSID_NAME_USE use) {
  if (!sid || !cch_name || !cch_domain) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const machine::Profile p = machine::GetProfile();
  std::string n, d;
  SID_NAME_USE kind = SidTypeUser;
  SidBytes user = UserSid();
  if (SidLength(sid) == user.size() && std::memcmp(sid, user.data(), user.size()) == 0) {
    n = Ansi(p.user_name);
    d = Ansi(p.user_domain);
  } else {
    static const std::map<DWORD, const char*> kBuiltin = {
        {DOMAIN_ALIAS_RID_ADMINS, "Administrators"}, {DOMAIN_ALIAS_RID_USERS, "Users"},
        {DOMAIN_ALIAS_RID_GUESTS, "Guests"}, {DOMAIN_ALIAS_RID_POWER_USERS, "Power Users"}};
    for (const auto& [rid, group] : kBuiltin) {
      SidBytes s = MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, rid});
      if (SidLength(sid) == s.size() && std::memcmp(sid, s.data(), s.size()) == 0) {
        n = group;
        d = "BUILTIN";
        kind = SidTypeAlias;
      }
    }
    if (n.empty()) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
  }
  // Both sizes are set even if just one buffer is short, so a single retry is enough.
  if (!name || !domain || *cch_name < n.size() + 1 || *cch_domain < d.size() + 1) {
    *cch_name = static_cast<DWORD>(n.size() + 1);
    *cch_domain = static_cast<DWORD>(d.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, n.c_str(), n.size() + 1);
  std::memcpy(domain, d.c_str(), d.size() + 1);
  *cch_name = static_cast<DWORD>(n.size());
  *cch_domain = static_cast<DWORD>(d.size());
  if (use) *use = kind;
  return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  const machine::Profile p = machine::GetProfile();
  // The fields are 32 bits wide: 8 GiB becomes 0xFFFFFFFF instead of wrapping to zero.
  auto clamp = [](uint64_t v) { return static_cast<DWORD>(std::min<uint64_t>(v, 0xFFFFFFFFull)); };
  status->dwLength = sizeof(MEMORYSTATUS);
  // Multiplied before dividing, as the plain quotient would be cut to zero: 512 of 2048 free gives
  // 100 - 25 = 75. The test on the total avoids a division by zero.
  status->dwMemoryLoad =
      p.total_phys ? static_cast<DWORD>(100 - (p.avail_phys * 100) / p.total_phys) : 0;
  status->dwTotalPhys = clamp(p.total_phys);
  status->dwAvailPhys = clamp(p.avail_phys);
  status->dwTotalPageFile = clamp(p.total_page_file);
  status->dwAvailPageFile = clamp(p.avail_page_file);
  status->dwTotalVirtual = clamp(p.total_virtual);
  status->dwAvailVirtual = clamp(p.avail_virtual);
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  // Unlike GlobalMemoryStatus, which sets dwLength itself, this one demands it from the caller;
  // its 64-bit fields need no clamping.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const machine::Profile p = machine::GetProfile();
  status->dwMemoryLoad = p.total_phys ? static_cast<DWORD>(100 - (p.avail_phys * 100) / p.total_phys) : 0;
  status->ullTotalPhys = p.total_phys;
  status->ullAvailPhys = p.avail_phys;
  status->ullTotalPageFile = p.total_page_file;
  status->ullAvailPageFile = p.avail_page_file;
  status->ullTotalVirtual = p.total_virtual;
  status->ullAvailVirtual = p.avail_virtual;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

namespace {
// Gives a fixed processor description in which just the architecture, and the type that follows
// from it, vary. Mask and count describe the same single processor, so they have to change
// together.
void FillSystemInfo(SYSTEM_INFO* info, WORD architecture) {
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = architecture;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFEFFFF);
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  info->dwProcessorType = architecture == machine::kArchAMD64 ? 8664 : 586;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}
}  // namespace

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (info) FillSystemInfo(info, machine::GetProfile().native_arch);
}

void GetSystemInfo(SYSTEM_INFO* info) {
  // A 32-bit process under WOW64 is told x86 here, while GetNativeSystemInfo gives the native
  // architecture; without WOW64 both agree.
  if (info) FillSystemInfo(info, machine::GetProfile().wow64 ? machine::kArchX86 : machine::GetProfile().native_arch);
}

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
  *enabled = machine::GetProfile().dwm_composition ? TRUE : FALSE;
  return 0;
}

int GetSystemMetrics(int index) {
  const machine::Profile p = machine::GetProfile();
  switch (index) {
    case SM_CXSCREEN: return p.screen_width;
    case SM_CYSCREEN: return p.screen_height;
    case SM_TABLETPC: return p.tablet_pc ? 1 : 0;
    case SM_MEDIACENTER: return p.media_center ? 1 : 0;
    // Metrics not handled here give zero, which callers cannot tell from a real zero such as that
    // of a machine that is no tablet.
    default: return 0;
  }
}

namespace win32 {
// Both answers come from the profile; no probing instruction is run.
bool VMwareBackdoorAnswers() { return machine::GetProfile().vmware; }
bool VirtualPCInstructionHandled() { return machine::GetProfile().virtual_pc; }
}  // namespace win32

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(kDesktopWindow); }

HDC GetDC(HWND window) {
  // Null means the whole screen, as does the desktop window; other windows get no context.
  if (window && window != GetDesktopWindow()) return nullptr;
  return reinterpret_cast<HDC>(kScreenDC);
}

int ReleaseDC(HWND, HDC dc) { return dc == reinterpret_cast<HDC>(kScreenDC) ? 1 : 0; }

HDC CreateDCA(LPCSTR driver, LPCSTR, LPCSTR, const void*) {
  // Case does not matter in the driver name. The handle returned is the one GetDC gives, so
  // nothing is allocated.
  if (!driver || strcasecmp(driver, "DISPLAY") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HDC>(kScreenDC);
}

// Memory contexts are released by the graphics layer (win32/gdi.h).
BOOL DeleteDC(HDC dc) {
  // The screen's handle is shared, so it is reported as deleted yet stays usable.
  if (dc == reinterpret_cast<HDC>(kScreenDC)) return TRUE;
  return gdi::delete_memory_dc(dc) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC dc, int index) {
  // Contexts other than the screen's, memory contexts included, give 0 for every index.
  if (dc != reinterpret_cast<HDC>(kScreenDC)) return 0;
  const machine::Profile p = machine::GetProfile();
  switch (index) {
    case HORZRES: return p.screen_width;
    case VERTRES: return p.screen_height;
    case BITSPIXEL: return p.color_depth;
    case LOGPIXELSX:
    case LOGPIXELSY: return p.screen_dpi;
    default: return 0;
  }
}

LPSTR GetCommandLineA() {
  std::lock_guard lock(g_mu);
  if (!g_command_line_set) {
    g_command_line = ProcessCommandLine();
    g_command_line_set = true;
  }
  // The pointer leads into g_command_line, so it holds until SetCommandLine replaces the text; the
  // lock ends with this return.
  return g_command_line.data();
}

// The size counts UTF-16 units with the terminator. A path of 10 units needs 11: a size of 11
// returns 10, while a size of 10 stores 9 units and a terminator, also returns 10 and sets
// ERROR_INSUFFICIENT_BUFFER. A result equal to the size therefore means a shortened path.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  bool on_machine = false;
  const std::string path = win32::ModulePathUtf8(module, &on_machine);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = machine::cp::Utf8ToUtf16(path);
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() >= size) {
    std::copy(wide.begin(), wide.begin() + size - 1, file_name);
    file_name[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(wide.begin(), wide.end(), file_name);
  file_name[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

namespace win32 {
// Called before the first GetCommandLineA, it keeps /proc/self/cmdline from being read; called
// later, it replaces the text.
void SetCommandLine(const std::string& line) {
  std::lock_guard lock(g_mu);
  g_command_line = line;
  g_command_line_set = true;
}
}  // namespace win32

namespace {
// These tables pair export names with the functions above, grouped by DLL; they are built during
// static initialisation and not referred to again here.
const win32::Builtins kKernel32("kernel32.dll", {{"GetVersionExA", win32::Proc(&GetVersionExA)},
                                                 {"GetComputerNameA", win32::Proc(&GetComputerNameA)},
                                                 {"GlobalMemoryStatus", win32::Proc(&GlobalMemoryStatus)},
                                                 {"GlobalMemoryStatusEx", win32::Proc(&GlobalMemoryStatusEx)},
                                                 {"GetNativeSystemInfo", win32::Proc(&GetNativeSystemInfo)},
                                                 {"GetSystemInfo", win32::Proc(&GetSystemInfo)},
                                                 {"GetCommandLineA", win32::Proc(&GetCommandLineA)},
                                                 {"GetModuleFileNameW", win32::Proc(&GetModuleFileNameW)},
                                                 {"GetCurrentThread", win32::Proc(&GetCurrentThread)}});
const win32::Builtins kAdvapi32("advapi32.dll",
                                {{"GetUserNameA", win32::Proc(&GetUserNameA)},
                                 {"OpenThreadToken", win32::Proc(&OpenThreadToken)},
                                 {"GetTokenInformation", win32::Proc(&GetTokenInformation)},
                                 {"AllocateAndInitializeSid", win32::Proc(&AllocateAndInitializeSid)},
                                 {"FreeSid", win32::Proc(&FreeSid)},
                                 {"EqualSid", win32::Proc(&EqualSid)},
                                 {"LookupAccountSidA", win32::Proc(&LookupAccountSidA)}});
const win32::Builtins kUser32("user32.dll", {{"GetSystemMetrics", win32::Proc(&GetSystemMetrics)},
                                             {"GetDesktopWindow", win32::Proc(&GetDesktopWindow)},
                                             {"GetDC", win32::Proc(&GetDC)},
                                             {"ReleaseDC", win32::Proc(&ReleaseDC)}});
const win32::Builtins kDwmApi("dwmapi.dll", {{"DwmIsCompositionEnabled", win32::Proc(&DwmIsCompositionEnabled)}});
const win32::Builtins kGdi32("gdi32.dll", {{"CreateDCA", win32::Proc(&CreateDCA)},
                                           {"DeleteDC", win32::Proc(&DeleteDC)},
                                           {"GetDeviceCaps", win32::Proc(&GetDeviceCaps)}});
}  // namespace
