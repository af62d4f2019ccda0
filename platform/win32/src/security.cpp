// Tokens, privileges and integrity levels.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

#include "machine/machine.h"
#include "token_internal.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/sysinfo.h"

namespace win32::detail {

namespace {

// The privileges of the system with the locally unique ids Windows gives them.
struct KnownPrivilege {
  // The canonical spelling. Lookups ignore case, but what Canonical hands on is this text, so
  // later comparisons can use plain equality.
  const char* name;
  // The low half of the id. LookupPrivilegeValueA gives it out with a high half of 0, and
  // AdjustTokenPrivileges accepts it only in that form.
  DWORD luid;
};
// Both lookups take the first match, so names and ids must stay unique. The order of the rows does
// not matter.
constexpr KnownPrivilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},         {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},          {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},      {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},            {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},         {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},         {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14}, {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},            {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},              {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},  {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},     {"SeUndockPrivilege", 25},
    {"SeSyncAgentPrivilege", 26},          {"SeEnableDelegationPrivilege", 27},
    {"SeManageVolumePrivilege", 28},       {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},       {"SeTrustedCredManAccessPrivilege", 31},
    {"SeRelabelPrivilege", 32},            {"SeIncreaseWorkingSetPrivilege", 33},
    {"SeTimeZonePrivilege", 34},           {"SeCreateSymbolicLinkPrivilege", 35},
};

// Compares without regard to case. The result points into the static table, so it stays valid and
// must not be freed; an unknown name gives null.
const KnownPrivilege* ByName(const std::string& name) {
  for (const auto& p : kPrivileges)
    if (strcasecmp(p.name, name.c_str()) == 0) return &p;
  return nullptr;
}

// The way back from an id a caller got from LookupPrivilegeValueA; null for an id outside the
// table.
const KnownPrivilege* ByLuid(DWORD luid) {
  for (const auto& p : kPrivileges)
    if (p.luid == luid) return &p;
  return nullptr;
}

// Changes made to the engine's token in this process, per machine root: the attributes of
// a privilege, or its removal. Guarded by g_mu.
struct EngineChanges {
  // The machine root the changes belong to. Changes() compares it with the current root and drops
  // everything once they differ.
  std::string root;
  std::map<std::string, DWORD> attributes;  // canonical name -> attributes
  // Canonical names. Nothing takes a single name out again, so a removed privilege stays gone
  // until the root changes. A name listed twice does no harm, since readers only search for it.
  std::vector<std::string> removed;
};

// The mutex is not recursive: LivePrivileges, PrivilegesOf, TokenOfHandle and NewTokenHandle lock
// it themselves and must not be called while it is held.
std::mutex g_mu;  // guards g_changes, g_handles and the privileges of copied tokens
EngineChanges g_changes;
// One open handle. The access belongs to the handle and the state to the token, so handles opened
// on one token see each other's privilege changes but may differ in rights.
struct TokenHandle {
  std::shared_ptr<TokenState> token;
  DWORD access;
};
std::map<uintptr_t, TokenHandle> g_handles;

// Call with g_mu held, and use the reference only while it is. A new root replaces the whole
// record, so changes made under one root do not show under another.
EngineChanges& Changes() {
  const std::string root = machine::Root().string();
  if (g_changes.root != root) g_changes = EngineChanges{root, {}, {}};
  return g_changes;
}

// A name the table does not know comes back unchanged, so the profile may list it, though no id
// leads to it in AdjustTokenPrivileges.
std::string Canonical(const std::string& name) {
  const KnownPrivilege* p = ByName(name);
  return p ? p->name : name;
}

// Rebuilds the list from the profile on each call, in the profile's order, and lays the recorded
// changes over it. Edits to the profile therefore show at once. The profile is read before the
// lock is taken.
std::vector<TokenPrivilege> LivePrivileges() {
  const machine::Profile profile = machine::GetProfile();
  std::lock_guard lock(g_mu);
  EngineChanges& c = Changes();
  std::vector<TokenPrivilege> out;
  for (const auto& raw : profile.privileges) {
    const std::string name = Canonical(raw);
    if (std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end()) continue;
    auto it = c.attributes.find(name);
    // A privilege without a recorded change counts as held but disabled, with attributes 0.
    out.push_back({name, it == c.attributes.end() ? 0u : it->second});
  }
  return out;
}

// Returns false for a handle that is not in the token table. Erasing the entry drops only this
// handle's share; the state lives on while another handle or a running call still holds it.
bool CloseTokenHandle(HANDLE h) {
  std::lock_guard lock(g_mu);
  return g_handles.erase(reinterpret_cast<uintptr_t>(h)) > 0;
}

// The value itself carries nothing; its initializer registers the closer during static
// initialization.
const bool kCloserRegistered = [] {
  RegisterHandleCloser(&CloseTokenHandle);
  return true;
}();

}  // namespace

// Token handles and the service handles of services.cpp draw from this one counter, so a value is
// not given to both kinds. It yields 0x80000, 0x80004, 0x80008 and so on, and being atomic needs
// no lock.
uintptr_t NextHandleValue() {
  static std::atomic<uintptr_t> next{0x80000};
  return next.fetch_add(4);
}

// Ignores case. Any text other than the three tested, the empty one included, means medium.
DWORD IntegrityRid(const std::string& level) {
  if (strcasecmp(level.c_str(), "low") == 0) return SECURITY_MANDATORY_LOW_RID;
  if (strcasecmp(level.c_str(), "high") == 0) return SECURITY_MANDATORY_HIGH_RID;
  if (strcasecmp(level.c_str(), "system") == 0) return SECURITY_MANDATORY_SYSTEM_RID;
  return SECURITY_MANDATORY_MEDIUM_RID;
}

// One shared state for the process. The live flag makes the readers below work from the profile
// and g_changes instead of the fields, so the fields are left unfilled here.
std::shared_ptr<TokenState> EngineToken() {
  static const auto token = [] {
    auto t = std::make_shared<TokenState>();
    t->live = true;
    return t;
  }();
  return token;
}

// The live case has to return before the lock, because LivePrivileges takes the same mutex.
std::vector<TokenPrivilege> PrivilegesOf(const TokenState& token) {
  if (token.live) return LivePrivileges();
  std::lock_guard lock(g_mu);
  return token.privileges;
}

DWORD IntegrityOf(const TokenState& token) {
  return token.live ? IntegrityRid(machine::GetProfile().integrity) : token.integrity;
}

// The live token needs both profile flags: an administrator who is not elevated gives false.
bool ElevatedOf(const TokenState& token) {
  if (!token.live) return token.elevated;
  const machine::Profile p = machine::GetProfile();
  return p.admin_member && p.elevated;
}

// Writes the current values into fresh fields, so a live token turns into a snapshot of the
// profile and the recorded changes. Later privilege changes to either one do not reach the other.
std::shared_ptr<TokenState> CopyToken(const TokenState& token) {
  auto copy = std::make_shared<TokenState>();
  if (token.live) {
    const machine::Profile p = machine::GetProfile();
    copy->user = p.user_name;
    copy->domain = p.user_domain;
  } else {
    copy->user = token.user;
    copy->domain = token.domain;
    // Only a copied token passes its grant on; a copy of the live token keeps the default of
    // TokenState.
    copy->grant = token.grant;
  }
  copy->integrity = IntegrityOf(token);
  copy->elevated = ElevatedOf(token);
  copy->privileges = PrivilegesOf(token);
  return copy;
}

// Builds the shell's token straight from the profile. A privilege the engine removed from its own
// token is still listed here, and all of them start disabled.
std::shared_ptr<TokenState> ShellToken() {
  const machine::Profile p = machine::GetProfile();
  auto t = std::make_shared<TokenState>();
  t->user = p.user_name;
  t->domain = p.user_domain;
  t->integrity = IntegrityRid(p.shell_integrity);
  t->elevated = false;
  // The upper limit of the access DuplicateTokenEx will give on a copy of this token.
  t->grant = p.shell_token_access;
  for (const auto& name : p.privileges) t->privileges.push_back({Canonical(name), 0});
  return t;
}

// Medium integrity whatever the account, and no privileges are added.
std::shared_ptr<TokenState> LogonToken(const std::string& user, const std::string& domain) {
  auto t = std::make_shared<TokenState>();
  t->user = user;
  t->domain = domain;
  t->integrity = SECURITY_MANDATORY_MEDIUM_RID;
  return t;
}

// Stores the access as given; checking it against the token's grant is up to the caller, as
// DuplicateTokenEx does. The entry stays until CloseTokenHandle erases it.
HANDLE NewTokenHandle(std::shared_ptr<TokenState> token, DWORD access) {
  const uintptr_t value = NextHandleValue();
  std::lock_guard lock(g_mu);
  g_handles[value] = {std::move(token), access};
  return reinterpret_cast<HANDLE>(value);
}

// Null for an unknown handle, with access left untouched. The shared pointer keeps the state alive
// even if another thread closes the handle meanwhile.
std::shared_ptr<TokenState> TokenOfHandle(HANDLE handle, DWORD* access) {
  std::lock_guard lock(g_mu);
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == g_handles.end()) return nullptr;
  if (access) *access = it->second.access;
  return it->second.token;
}

// Writes a token as one line that TokenFromText reads back, such as
// "integrity=0x2000;elevated=0;user=U;domain=D;privileges=SeShutdownPrivilege:2". Integrity is
// hexadecimal and attributes are decimal. The grant is not written.
std::string TokenText(const TokenState& token) {
  std::ostringstream out;
  char integrity[16];
  std::snprintf(integrity, sizeof integrity, "0x%X", static_cast<unsigned>(IntegrityOf(token)));
  const TokenState* t = &token;
  std::shared_ptr<TokenState> copy;
  // User and domain are read from the fields below, which the live token does not fill, so it is
  // copied first.
  if (token.live) {
    copy = CopyToken(token);
    t = copy.get();
  }
  out << "integrity=" << integrity << ";elevated=" << (t->elevated ? 1 : 0) << ";user=" << t->user
      << ";domain=" << t->domain << ";privileges=";
  bool first = true;
  for (const auto& p : PrivilegesOf(*t)) {
    if (!first) out << ',';
    first = false;
    out << p.name << ':' << p.attributes;
  }
  return out.str();
}

// Fields may come in any order. Unknown keys and pieces without "=" are skipped, and a missing
// field keeps its default. Only the first "=" splits, so a value may contain more of them.
std::shared_ptr<TokenState> TokenFromText(const std::string& text) {
  auto t = std::make_shared<TokenState>();
  std::istringstream in(text);
  std::string field;
  while (std::getline(in, field, ';')) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "integrity") {
      // Base 0 lets the "0x" prefix choose hexadecimal, as TokenText writes it; a value without
      // digits gives 0.
      t->integrity = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (key == "elevated") {
      t->elevated = value == "1";
    } else if (key == "user") {
      t->user = value;
    } else if (key == "domain") {
      t->domain = value;
    } else if (key == "privileges") {
      std::istringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        // In "SeShutdownPrivilege:2" the colon is at 19, so the first 19 characters are the name
        // and the number is read from position 20.
        t->privileges.push_back(
            {item.substr(0, colon), static_cast<DWORD>(std::strtoul(item.c_str() + colon + 1, nullptr, 10))});
      }
    }
  }
  return t;
}

// False both for a privilege that is held but disabled and for one that is not held.
bool EngineHasEnabled(const std::string& privilege) {
  for (const auto& p : LivePrivileges())
    if (strcasecmp(p.name.c_str(), privilege.c_str()) == 0) return (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
  return false;
}

}  // namespace win32::detail

using namespace win32::detail;

BOOL LookupPrivilegeValueA(LPCSTR system_name, LPCSTR name, PLUID luid) {
  if (system_name && *system_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const KnownPrivilege* p = name ? ByName(name) : nullptr;
  if (!p || !luid) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  luid->LowPart = p->luid;
  luid->HighPart = 0;
  return TRUE;
}

// Works in two steps: the request is first sorted into new attributes and removals against a
// snapshot of the held privileges, then applied under the lock.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length) {
  DWORD access = 0;
  std::shared_ptr<TokenState> t = TokenOfHandle(token, &access);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(access & TOKEN_ADJUST_PRIVILEGES)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!disable_all && !new_state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (previous_state) previous_state->PrivilegeCount = 0;
  if (return_length) *return_length = sizeof(DWORD);
  // Taken before the lock below, since PrivilegesOf locks g_mu itself.
  std::vector<TokenPrivilege> held = PrivilegesOf(*t);
  bool not_all = false;
  // The new list of the token, and for the live token the changes it records.
  std::map<std::string, DWORD> set;
  std::vector<std::string> removed;
  if (disable_all) {
    for (auto& p : held) set[p.name] = 0;
  } else {
    for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& e = new_state->Privileges[i];
      const KnownPrivilege* known = e.Luid.HighPart == 0 ? ByLuid(e.Luid.LowPart) : nullptr;
      auto it = known ? std::find_if(held.begin(), held.end(),
                                     [&](const TokenPrivilege& p) { return p.name == known->name; })
                      : held.end();
      // A privilege the token lacks does not fail the call. The other entries still apply and the
      // result is TRUE, so callers must look at the last error for ERROR_NOT_ALL_ASSIGNED.
      if (it == held.end()) {
        not_all = true;
        continue;
      }
      // Removal goes before enabling within an entry. Otherwise only the enabled bit is kept:
      // attributes 3 are stored as 2, and 1 as 0.
      if (e.Attributes & SE_PRIVILEGE_REMOVED)
        removed.push_back(it->name);
      else
        set[it->name] = e.Attributes & SE_PRIVILEGE_ENABLED;
    }
  }
  {
    std::lock_guard lock(g_mu);
    // The live token's list is rebuilt from the profile each time, so its changes must go to
    // g_changes; writing them to t->privileges would have no effect.
    if (t->live) {
      EngineChanges& c = Changes();
      for (const auto& [name, attrs] : set) c.attributes[name] = attrs;
      for (const auto& name : removed) c.removed.push_back(name);
    } else {
      for (auto& p : t->privileges)
        if (auto it = set.find(p.name); it != set.end()) p.attributes = it->second;
      std::erase_if(t->privileges, [&](const TokenPrivilege& p) {
        return std::find(removed.begin(), removed.end(), p.name) != removed.end();
      });
    }
  }
  // Set on success too, so that an older error is not taken for a partial result.
  SetLastError(not_all ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

// Needs TOKEN_DUPLICATE on the source handle. The security attributes, impersonation level and
// token type are not used.
BOOL DuplicateTokenEx(HANDLE existing, DWORD access, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL,
                      TOKEN_TYPE, PHANDLE new_token) {
  DWORD have = 0;
  std::shared_ptr<TokenState> t = TokenOfHandle(existing, &have);
  if (!t || !new_token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(have & TOKEN_DUPLICATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::shared_ptr<TokenState> copy = CopyToken(*t);
  DWORD granted = access;
  // MAXIMUM_ALLOWED gives the whole grant, whatever other bits were asked. Without it, one bit
  // outside the grant refuses the call: a grant of 0x0A and a request for 0x28 leave 0x20, so
  // access is denied.
  if (access & MAXIMUM_ALLOWED) {
    granted = copy->grant;
  } else if (access & ~copy->grant) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *new_token = NewTokenHandle(copy, granted);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A SID starts with 8 bytes (revision, count, 6 bytes of authority), followed by 4-byte values:
// index 2 is at offset 16. The index must be below the SID's count.
PDWORD GetSidSubAuthority(PSID sid, DWORD index) {
  return reinterpret_cast<PDWORD>(static_cast<uint8_t*>(sid) + 8 + 4 * static_cast<size_t>(index));
}

// The count is the second byte, right after the revision.
UCHAR* GetSidSubAuthorityCount(PSID sid) { return static_cast<UCHAR*>(sid) + 1; }

namespace {
// The table in services.cpp has the same name and DLL; both objects have internal linkage, so they
// do not clash.
const win32::Builtins kAdvapi32("advapi32.dll",
                                {{"LookupPrivilegeValueA", win32::Proc(&LookupPrivilegeValueA)},
                                 {"AdjustTokenPrivileges", win32::Proc(&AdjustTokenPrivileges)},
                                 {"DuplicateTokenEx", win32::Proc(&DuplicateTokenEx)},
                                 {"GetSidSubAuthority", win32::Proc(&GetSidSubAuthority)},
                                 {"GetSidSubAuthorityCount", win32::Proc(&GetSidSubAuthorityCount)}});
}  // namespace
