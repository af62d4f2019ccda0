/*
 * Answers questions about the machine and the user: names, groups, elevation, paths, versions,
 * folders, memory and screen. Apart from a few shared helpers the queries stand alone and ask
 * Windows afresh, with no state kept between calls. Most report failure through an empty string,
 * false or zeros, so a caller often cannot tell a failed query from an empty answer. Several first
 * branch on IsWindowsNT, because tokens and groups exist only there.
 */
#include "system/SystemInfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Owned.h"
#include "system/FileUtils.h"
#include "system/WidePaths.h"
#include "system/uRegEx.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/locale.h"
#include "win32/shell.h"
#include "win32/sysinfo.h"
#include "win32/version.h"
#include "win32/wow64.h"

namespace tarvex::sys {

namespace {

using Handle = Owned<HANDLE, CloseHandle>;

// The error code is dropped, so callers get the text alone and cannot learn why a value was not
// read.
std::string ReadMachineString(const std::string& key, const std::string& name) {
  std::string text;
  DWORD error = 0;
  RegReadString(HKEY_LOCAL_MACHINE, key, name, error, text);
  return text;
}

uint32_t MajorVersion() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) ? v.dwMajorVersion : 0;
}

}  // namespace

std::string QueryComputerName() {
  // Room for the 15 characters of a NetBIOS name and its zero. The buffer starts zeroed, so a
  // failed call yields an empty name.
  char buf[16] = {};
  DWORD size = sizeof buf;
  GetComputerNameA(buf, &size);
  return std::string(buf, strnlen(buf, sizeof buf));
}

// On NT both names come from one lookup of the process token's user SID, so the answer is the
// account the process runs as, even while a thread impersonates another. Elsewhere there is only a
// user name, and the domain is empty.
std::string QueryUserOrDomainName(bool want_user) {
  if (!IsWindowsNT()) {
    if (!want_user) return {};
    char buf[261] = {};
    DWORD size = sizeof buf;
    return GetUserNameA(buf, &size) ? std::string(buf) : std::string();
  }
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return {};
  DWORD need = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
  // The size query fails by design. A size still 0 means that it gave no answer.
  if (need == 0) return {};
  std::vector<uint8_t> buf(need);
  if (!GetTokenInformation(token.get(), TokenUser, buf.data(), need, &need)) return {};
  char name[256], domain[256];
  DWORD cn = sizeof name, cd = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, name, &cn, domain, &cd, &use))
    return {};
  return want_user ? std::string(name) : std::string(domain);
}

void QueryRegisteredOwner(std::string& owner, std::string& organization) {
  const std::string key = IsWindowsNT() ? "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\"
                                        : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
  owner = ReadMachineString(key, "RegisteredOwner");
  organization = ReadMachineString(key, "RegisteredOrganization");
}

// FindFirstFileA gives the long name of a path's last part only, so each level is looked up by
// itself and the results are joined. Quotes are dropped first, as they cannot be part of a file
// name.
std::string ExpandLongPathName(const std::string& path) {
  std::string clean;
  for (char c : path)
    if (c != '"') clean += c;
  clean = RemoveBackslash(clean);
  // The path's levels from the deepest up, then each one's long name from the top down.
  std::vector<std::string> levels;
  for (;;) {
    const std::string folder = ExtractFilePath(clean);
    // A root is its own folder, which ends the climb. What is left in clean becomes the start of
    // the result and is not looked up.
    if (folder == clean || folder.empty()) break;
    levels.push_back(clean);
    clean = RemoveBackslash(folder);
  }
  std::string expanded = clean;
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(it->c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
      // Below a level that does not exist nothing exists either, unless a later "." or ".."
      // climbs back out of it: the rest of the path stays as given.
      const bool climbs = std::any_of(it, levels.rend(), [](const std::string& level) {
        const std::string name = ExtractFileName(level);
        return name == "." || name == "..";
      });
      // levels.front() is the deepest level, that is the whole path without quotes, so the long
      // names found so far are not used.
      if (!climbs) return levels.front();
      // A climbing path goes on from this level as given, and the levels below it are still looked
      // up.
      expanded = *it;
      continue;
    }
    FindClose(h);
    expanded = RemoveBackslash(expanded) + "\\" + d.cFileName;
  }
  return expanded;
}

std::string QueryShortPathName(const std::string& path) {
  char buf[260];
  DWORD n = GetShortPathNameA(path.c_str(), buf, sizeof buf);
  // For a buffer that is too small the call returns the size it needs, so a result of 260 or more
  // means that buf holds no path.
  if (n == 0 || n >= sizeof buf) return {};
  return std::string(buf, n);
}

bool IsTokenElevated() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  TOKEN_ELEVATION e{};
  DWORD len = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &e, sizeof e, &len)) return false;
  return e.TokenIsElevated != 0;
}

// Looks for the built-in group S-1-5-32-rid in the caller's token; 544, for one, is
// Administrators. Systems other than NT have no groups and answer true, which is why the Users,
// Power Users and Guests wrappers test IsWindowsNT themselves.
bool IsGroupMember(uint32_t rid) {
  if (!IsWindowsNT()) return true;
  Handle token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.out())) {
    // ERROR_NO_TOKEN means that the thread does not impersonate, and the process token is then the
    // right one. Other errors must not fall back to it, since it may belong to a different
    // account.
    if (GetLastError() != ERROR_NO_TOKEN) return false;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  }
  std::vector<uint8_t> buf(102400);
  DWORD len = 0;
  if (!GetTokenInformation(token.get(), TokenGroups, buf.data(), static_cast<DWORD>(buf.size()), &len)) return false;
  SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, SECURITY_NT_AUTHORITY_VALUE}};
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, &sid)) return false;
  // The group's attributes are not looked at: a deny-only group is still a match.
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buf.data());
  bool found = false;
  for (DWORD i = 0; i < groups->GroupCount && !found; ++i) found = EqualSid(groups->Groups[i].Sid, sid);
  FreeSid(sid);
  return found;
}

bool IsAdministrator() {
  if (!IsWindowsNT()) return true;
  if (!IsGroupMember(DOMAIN_ALIAS_RID_ADMINS)) return false;
  // From version 6 on, an administrator's unelevated token still lists the group as deny-only, and
  // IsGroupMember matches that too. Elevation therefore decides.
  return MajorVersion() > 5 ? IsTokenElevated() : true;
}

// Unlike IsAdministrator this is also true for an administrator who is not elevated.
bool IsAdminGroupMember() { return IsWindowsNT() ? IsGroupMember(DOMAIN_ALIAS_RID_ADMINS) : true; }
bool IsUsersGroupMember() { return IsWindowsNT() && IsGroupMember(DOMAIN_ALIAS_RID_USERS); }
bool IsPowerUsersGroupMember() { return IsWindowsNT() && IsGroupMember(DOMAIN_ALIAS_RID_POWER_USERS); }
bool IsGuestsGroupMember() { return IsWindowsNT() && IsGroupMember(DOMAIN_ALIAS_RID_GUESTS); }

// Takes the language of Windows from the version resource of winver.exe in the system folder. Both
// outputs are cleared first, so an early return leaves an empty name and 0.
void QueryWindowsLanguage(std::string& name, uint16_t& language_id) {
  name.clear();
  language_id = 0;
  char sys[MAX_PATH] = {};
  GetSystemDirectoryA(sys, sizeof sys);
  const std::string file = AddBackslash(sys) + "winver.exe";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
  if (size == 0) return;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data())) return;
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &len) || len < 4) return;
  uint32_t translation = 0;
  std::memcpy(&translation, value, 4);
  // The low word is the language and the high word the code page: bytes read as 0x04B00409 give
  // 0x0409, US English.
  language_id = static_cast<uint16_t>(translation & 0xFFFF);
  char buf[260] = {};
  VerLanguageNameA(language_id, buf, sizeof buf);
  name = buf;
}

void QueryColorDepth(int32_t& bits_per_pixel) {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  bits_per_pixel = GetDeviceCaps(dc, BITSPIXEL);
  if (dc) DeleteDC(dc);
}

std::string FindFirstCDROMDrive() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (GetDriveTypeA(root.c_str()) == DRIVE_CDROM) return root;
  }
  return {};
}

std::string QueryBootDir() {
  return ReadMachineString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", "BootDir");
}

void QueryMemoryStatus(bool totals, uint64_t& physical, uint64_t& page_file, uint64_t& virtual_memory) {
  MEMORYSTATUS m{};
  m.dwLength = sizeof m;
  GlobalMemoryStatus(&m);
  physical = totals ? m.dwTotalPhys : m.dwAvailPhys;
  page_file = totals ? m.dwTotalPageFile : m.dwAvailPageFile;
  virtual_memory = totals ? m.dwTotalVirtual : m.dwAvailVirtual;
}

// The two program folders come from the registry and the others from the shell. If the first
// source gives nothing, GetFolderPathSafe is tried for either kind.
std::string QuerySpecialFolder(int32_t csidl) {
  std::string result;
  if (csidl == CSIDL_PROGRAM_FILES || csidl == CSIDL_PROGRAM_FILES_COMMON) {
    result = ReadMachineString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                               csidl == CSIDL_PROGRAM_FILES ? "ProgramFilesDir" : "CommonFilesDir");
  } else {
    LPITEMIDLIST pidl = nullptr;
    if (SHGetSpecialFolderLocation(GetDesktopWindow(), csidl, &pidl) == 0) {
      char buf[260] = {};
      if (PathFromIDListSafe(pidl, buf)) result = buf;
      // The shell allocates the item list and the caller has to free it, also when it names no
      // file system path.
      ILFree(pidl);
    }
  }
  result = AddBackslash(result);
  if (result.empty() && GetFolderPathSafe(csidl, result)) result = AddBackslash(result);
  return result;
}

// True means that the file has version data. If the fixed record in it cannot be read the result
// is still true, with all numbers 0.
bool QueryFileVersion(const std::string& path, uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build,
                      uint32_t& version_ms, uint32_t& version_ls) {
  major = minor = release = build = 0;
  version_ms = version_ls = 0;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  void* value = nullptr;
  UINT len = 0;
  if (GetFileVersionInfoA(path.c_str(), 0, size, block.data()) && VerQueryValueA(block.data(), "\\", &value, &len) &&
      len >= sizeof(VS_FIXEDFILEINFO)) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    version_ms = info.dwFileVersionMS;
    version_ls = info.dwFileVersionLS;
    // Each 32-bit half packs two numbers, the higher one first: version_ms 0x00050002 is major 5,
    // minor 2.
    major = static_cast<uint16_t>(version_ms >> 16);
    minor = static_cast<uint16_t>(version_ms & 0xFFFF);
    release = static_cast<uint16_t>(version_ls >> 16);
    build = static_cast<uint16_t>(version_ls & 0xFFFF);
  }
  return true;
}

void QueryScreenSize(int32_t& width, int32_t& height) {
  width = GetSystemMetrics(SM_CXSCREEN);
  height = GetSystemMetrics(SM_CYSCREEN);
}

void QueryOSVersion(bool& is_nt, uint32_t& major, uint32_t& minor, uint32_t& service_pack) {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;  // the 148-byte record
  GetVersionExA(&v);
  is_nt = v.dwPlatformId == VER_PLATFORM_WIN32_NT;
  major = v.dwMajorVersion;
  minor = v.dwMinorVersion;
  if (major == 4 && minor == 10 && !is_nt && v.dwBuildNumber > 0x040A08AD) minor = 11;
  service_pack = 0;
  const std::string csd(v.szCSDVersion, strnlen(v.szCSDVersion, sizeof v.szCSDVersion));
  // Counts down so that "Service Pack 10" gives 10: counting up, the 1 in it would match first.
  // Text without such a number leaves 0.
  for (uint32_t n = 10; n >= 1; --n)
    if (csd.find(std::to_string(n)) != std::string::npos) {
      service_pack = n;
      break;
    }
}

}  // namespace tarvex::sys
