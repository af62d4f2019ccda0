// Account lookups and SID texts over the machine's account store and profile.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "accounts_internal.h"
#include "machine/accounts_store.h"
#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/registry_store.h"
#include "win32/accounts.h"
#include "win32/error.h"
#include "win32/library.h"

namespace win32 {

// Byte 1 holds the number of sub-authorities, 4 bytes each after an 8-byte head: five of them give
// 28. Neither null nor the revision is checked here, so the caller must pass a well-formed SID.
size_t SidSize(const void* sid) { return 8 + 4 * static_cast<size_t>(static_cast<const uint8_t*>(sid)[1]); }

// Answers an empty text for null, for a revision other than 1 and for more than 15
// sub-authorities; callers use that as the failure sign. No buffer length comes in, so the count
// in byte 1 alone decides how far it reads.
std::string SidToText(const void* sid) {
  if (!sid) return {};
  const auto* b = static_cast<const uint8_t*>(sid);
  if (b[0] != 1 || b[1] > 15) return {};
  uint64_t authority = 0;
  // The authority is stored with its highest byte first: 00 00 00 00 00 05 becomes 5.
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | b[2 + i];
  std::string text = "S-1-" + std::to_string(authority);
  for (size_t i = 0; i < b[1]; ++i) {
    uint32_t v = 0;
    // Sub-authorities are stored the other way round, lowest byte first, so the loop runs down
    // from byte 3: 20 02 00 00 becomes 0x220, which is 544.
    for (int k = 3; k >= 0; --k) v = (v << 8) | b[8 + 4 * i + static_cast<size_t>(k)];
    text += "-" + std::to_string(v);
  }
  return text;
}

// Reverses SidToText. Use `bytes` only after true: a sub-authority that is too large is found when
// part of the output is already written.
bool SidFromText(const std::string& text, std::string& bytes) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::vector<uint64_t> parts;
  size_t at = 2;
  // Reaching the end itself (`<=`) matters for a trailing dash: "S-1-5-" gets one more round,
  // finds an empty piece and is refused.
  while (at <= text.size()) {
    size_t end = text.find('-', at);
    if (end == std::string::npos) end = text.size();
    // Twelve digits cover every value accepted below only up to that width, and they keep `v` far
    // from overflowing its 64 bits.
    if (end == at || end - at > 12) return false;
    uint64_t v = 0;
    for (size_t i = at; i < end; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    parts.push_back(v);
    at = end + 1;
  }
  // revision 1, an authority below 2^48, 1 to 15 sub-authorities of 32 bits
  if (parts.size() < 3 || parts.size() > 17 || parts[0] != 1 || parts[1] >= (uint64_t{1} << 48)) return false;
  bytes.assign(1, '\x01');
  // Revision and authority are not counted: "S-1-5-32-544" splits into four parts, so the count is
  // 2 and the SID has 8 + 2 * 4 = 16 bytes.
  bytes += static_cast<char>(parts.size() - 2);
  for (int i = 5; i >= 0; --i) bytes += static_cast<char>((parts[1] >> (8 * i)) & 0xFF);
  for (size_t i = 2; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFu) return false;
    // Lowest byte first, unlike the authority above: 544 is written as 20 02 00 00.
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>((parts[i] >> (8 * k)) & 0xFF);
  }
  return true;
}

namespace detail {

namespace {

struct BuiltinGroup {
  uint32_t rid;
  const char* english;
  const char* german;
};
// Names are UTF-8 given as hex escapes. One literal is split after \xBC because the following "be"
// are hex digits too and would be read as part of the escape.
constexpr BuiltinGroup kBuiltinGroups[] = {
    {544, "Administrators", "Administratoren"},
    {545, "Users", "Benutzer"},
    {546, "Guests", "G\xC3\xA4ste"},
    {547, "Power Users", "Hauptbenutzer"},
    {551, "Backup Operators", "Sicherungs-Operatoren"},
    {552, "Replicator", "Replikations-Operator"},
    {555, "Remote Desktop Users", "Remotedesktopbenutzer"},
    {556, "Network Configuration Operators", "Netzwerkkonfigurations-Operatoren"},
    {558, "Performance Monitor Users", "Leistungs\xC3\xBC" "berwachungsbenutzer"},
    {559, "Performance Log Users", "Leistungsprotokollbenutzer"},
    {562, "Distributed COM Users", "Distributed COM-Benutzer"},
    {569, "Cryptographic Operators", "Kryptografie-Operatoren"},
    {573, "Event Log Readers", "Ereignisprotokollleser"},
};

// Ends with a dash so that a number can be appended directly, and so that AccountBySid can cut it
// off and keep just the digits.
constexpr const char* kMachinePrefix = "S-1-5-21-1000-1000-1000-";
// The profile's user is not looked up in the local user store, so its number is fixed here.
// AccountBySid tests it before the store, so a stored account with this number would not be found
// by SID.
constexpr uint32_t kProfileUserRid = 1001;

// The low ten bits of a locale are its primary language, so all German variants match: 0x0407 and
// 0x0C07 both leave 0x07.
bool German() { return (machine::GetProfile().system_lcid & 0x3FF) == 0x07; }
const char* Local(const char* english, const char* german) { return German() ? german : english; }

bool Same(const std::string& a, const std::string& b) {
  return machine::registry::FoldName(a) == machine::registry::FoldName(b);
}

// Built anew on each call because the names follow the profile's language. The first entry has an
// empty domain, so a name qualified with a non-empty domain does not match it.
std::vector<Account> WellKnown() {
  std::vector<Account> out;
  out.push_back({"S-1-1-0", Local("Everyone", "Jeder"), "", SidTypeWellKnownGroup});
  out.push_back({"S-1-5-11", Local("Authenticated Users", "Authentifizierte Benutzer"),
                 Local("NT AUTHORITY", "NT-AUTORIT\xC3\x84T"), SidTypeWellKnownGroup});
  const char* builtin = Local("BUILTIN", "VORDEFINIERT");
  for (const BuiltinGroup& g : kBuiltinGroups)
    out.push_back({"S-1-5-32-" + std::to_string(g.rid), Local(g.english, g.german), builtin, SidTypeAlias});
  return out;
}

}  // namespace

// Null becomes an empty text. Otherwise the length is found by searching for the terminating zero,
// which the text must have.
std::string Utf8Of(const char16_t* text) {
  if (!text) return {};
  return machine::cp::Utf16ToUtf8(std::u16string_view(text));
}
std::u16string Utf16Of(const std::string& utf8) { return machine::cp::Utf8ToUtf16(utf8); }

// Leading backslashes are dropped, so "\\PC" and "PC" compare alike. Null, an empty text and
// backslashes alone all mean this computer.
bool IsThisComputer(const char16_t* server) {
  std::string name = Utf8Of(server);
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return name.empty() || Same(name, machine::GetProfile().computer_name);
}

// The order decides who wins when names collide: well-known accounts first, then the profile's
// user, then local users, then local groups. A bare name searches them all; a qualified one must
// match the domain too.
std::optional<Account> AccountByName(const std::string& account) {
  std::string domain, name = account;
  const size_t slash = account.find('\\');
  const bool qualified = slash != std::string::npos;
  if (qualified) {
    domain = account.substr(0, slash);
    name = account.substr(slash + 1);
  }
  // Also catches a text that ends in its backslash, such as "PC\", which leaves no name to look
  // for.
  if (name.empty()) return std::nullopt;
  for (const Account& a : WellKnown())
    if (Same(a.name, name) && (!qualified || Same(a.domain, domain))) return a;
  const machine::Profile p = machine::GetProfile();
  if (qualified && !Same(domain, p.computer_name) && !Same(domain, p.user_domain)) return std::nullopt;
  // The profile's user is found under the computer's name as well as its own domain, but the
  // answer carries the user's domain in both cases.
  if (Same(name, p.user_name)) return Account{kMachinePrefix + std::to_string(kProfileUserRid), p.user_name,
                                              p.user_domain, SidTypeUser};
  // Stored users and groups belong to the computer, so a name qualified with a user domain that
  // differs from the computer's name does not reach them.
  if (!qualified || Same(domain, p.computer_name)) {
    if (auto u = machine::FindLocalUser(name))
      return Account{kMachinePrefix + std::to_string(u->rid), u->name, p.computer_name, SidTypeUser};
    if (auto g = machine::FindLocalGroup(name))
      return Account{kMachinePrefix + std::to_string(g->rid), g->name, p.computer_name, SidTypeAlias};
  }
  return std::nullopt;
}

namespace {

// Splits "domain\\name" or "name@domain" (when no domain is given apart).
void SplitAccount(const std::string& account, std::string& domain, std::string& name) {
  // `domain` is both input and output. A backslash replaces a domain the caller gave, while an "@"
  // is split off only when none was given; otherwise it stays part of the name. The last "@"
  // counts: "a@b@c" gives the name "a@b" and the domain "c".
  name = account;
  if (const size_t slash = account.find('\\'); slash != std::string::npos) {
    domain = account.substr(0, slash);
    name = account.substr(slash + 1);
  } else if (const size_t at = account.rfind('@'); at != std::string::npos && domain.empty()) {
    name = account.substr(0, at);
    domain = account.substr(at + 1);
  }
}

// 0 for a user this computer has and lets log on; the error otherwise; nullopt when the
// domain is not this computer's.
std::optional<DWORD> LocalLogon(const std::string& domain, const std::string& name) {
  const machine::Profile p = machine::GetProfile();
  const bool local = domain.empty() || domain == "." || Same(domain, p.computer_name);
  // Comes before the test for a foreign domain, because the profile's user may belong to a domain
  // that is not the computer's name.
  if (Same(name, p.user_name) && (local || Same(domain, p.user_domain))) return 0u;
  // Must precede the store lookup: a user of another domain would otherwise be reported as a
  // failed logon instead of as undecided.
  if (!local) return std::nullopt;
  const auto user = machine::FindLocalUser(name);
  if (!user || name.empty()) return ERROR_LOGON_FAILURE;
  return (user->flags & UF_ACCOUNTDISABLE) ? ERROR_ACCOUNT_DISABLED : 0u;
}

}  // namespace

// Judges the account name only; no password comes in. An account of another domain cannot be
// decided here and gives 0.
DWORD LogonAccountCheck(const std::string& user, const std::string& domain) {
  std::string d = domain, name;
  SplitAccount(user, d, name);
  return LocalLogon(d, name).value_or(0u);
}

// Built-in service accounts are accepted before the user lookup, since they need not be in the
// local user store.
DWORD ServiceAccountCheck(const std::string& account) {
  if (account.empty() || Same(account, "LocalSystem") || Same(account, ".\\LocalSystem")) return 0;
  std::string domain, name;
  SplitAccount(account, domain, name);
  if (Same(domain, "NT AUTHORITY") &&
      (Same(name, "LocalService") || Same(name, "NetworkService") || Same(name, "SYSTEM")))
    return 0;
  const std::optional<DWORD> local = LocalLogon(domain, name);
  // A disabled account is still an account: the service is made, and its start fails.
  return local && *local == ERROR_LOGON_FAILURE ? ERROR_INVALID_SERVICE_ACCOUNT : 0u;
}

// Compares SIDs as text, so the argument must have the form SidToText writes, with a capital S and
// no leading zeros.
std::optional<Account> AccountBySid(const std::string& sid) {
  for (const Account& a : WellKnown())
    if (a.sid == sid) return a;
  if (sid.rfind(kMachinePrefix, 0) != 0) return std::nullopt;
  const std::string tail = sid.substr(std::strlen(kMachinePrefix));
  // Ten digits are enough for the largest 32-bit number, 4294967295. The digit test refuses
  // further sub-authorities such as "1001-5", and an empty tail is stopped here because stoull
  // would throw on it.
  if (tail.empty() || tail.size() > 10 || tail.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const uint32_t rid = static_cast<uint32_t>(std::stoull(tail));
  const machine::Profile p = machine::GetProfile();
  if (rid == kProfileUserRid) return Account{sid, p.user_name, p.user_domain, SidTypeUser};
  if (auto u = machine::FindLocalUserByRid(rid)) return Account{sid, u->name, p.computer_name, SidTypeUser};
  if (auto g = machine::FindLocalGroupByRid(rid)) return Account{sid, g->name, p.computer_name, SidTypeAlias};
  return std::nullopt;
}

}  // namespace detail
}  // namespace win32

using win32::detail::Utf16Of;
using win32::detail::Utf8Of;

namespace {

// Copies `text` into a caller's buffer of *cch characters: the length without the null when
// it fits, else the size needed with ERROR_INSUFFICIENT_BUFFER.
bool PutText(const std::u16string& text, LPWSTR out, LPDWORD cch) {
  // The size coming in must include the terminating zero: "Jeder" is refused with 5, which becomes
  // 6, and copied with 6, which becomes 5.
  if (!out || *cch < text.size() + 1) {
    *cch = static_cast<DWORD>(text.size() + 1);
    // The last error is not touched here; the lookup functions set it themselves.
    return false;
  }
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *cch = static_cast<DWORD>(text.size());
  return true;
}

}  // namespace

// A caller can ask for sizes first with null buffers, then call again. `cb_sid` counts bytes,
// `cch_domain` counts UTF-16 characters.
BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD cb_sid, LPWSTR domain,
                        LPDWORD cch_domain, PSID_NAME_USE use) {
  if (!account || !cb_sid || !cch_domain) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win32::detail::IsThisComputer(system)) {
    SetLastError(1722);  // RPC_S_SERVER_UNAVAILABLE
    return FALSE;
  }
  const auto found = win32::detail::AccountByName(Utf8Of(account));
  if (!found) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // The binary form is made before any output is written, because its size varies: a BUILTIN group
  // takes 16 bytes, a machine account 28.
  std::string bytes;
  win32::SidFromText(found->sid, bytes);
  const std::u16string dom = Utf16Of(found->domain);
  const bool sid_fits = sid && *cb_sid >= bytes.size();
  const bool dom_fits = domain && *cch_domain >= dom.size() + 1;
  // Both results must fit before either is written, and both sizes are reported together, so one
  // retry with larger buffers is enough.
  if (!sid_fits || !dom_fits) {
    *cb_sid = static_cast<DWORD>(bytes.size());
    *cch_domain = static_cast<DWORD>(dom.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *cb_sid = static_cast<DWORD>(bytes.size());
  // Cannot fail after the test above. It leaves the length without the terminating zero, whereas
  // the size reported on failure includes it.
  PutText(dom, domain, cch_domain);
  if (use) *use = found->use;
  return TRUE;
}

// The SID is looked up by its text. A malformed one gives an empty text that matches no account,
// so it ends in ERROR_NONE_MAPPED like an unknown one.
BOOL LookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD cch_name, LPWSTR domain, LPDWORD cch_domain,
                       PSID_NAME_USE use) {
  if (!sid || !cch_name || !cch_domain) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win32::detail::IsThisComputer(system)) {
    SetLastError(1722);
    return FALSE;
  }
  const auto found = win32::detail::AccountBySid(win32::SidToText(sid));
  if (!found) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const std::u16string n = Utf16Of(found->name), d = Utf16Of(found->domain);
  // One buffer that is missing or too small makes the call report both sizes and copy neither
  // text.
  if (!name || !domain || *cch_name < n.size() + 1 || *cch_domain < d.size() + 1) {
    *cch_name = static_cast<DWORD>(n.size() + 1);
    *cch_domain = static_cast<DWORD>(d.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  PutText(n, name, cch_name);
  PutText(d, domain, cch_domain);
  if (use) *use = found->use;
  return TRUE;
}

// A request for 0 bytes still allocates one, so that null means failure alone. Of the flags, only
// the zero-fill bit has an effect.
HLOCAL LocalAlloc(UINT flags, size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (p && (flags & 0x40)) std::memset(p, 0, bytes);  // LMEM_ZEROINIT
  return p;
}

// The memory must come from LocalAlloc, which uses malloc. The null result is the sign of success,
// and freeing null does nothing.
HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}

// On success the caller owns the SID and releases it with LocalFree; on failure `*sid` is left as
// it was.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  std::string bytes;
  if (!text || !sid || !win32::SidFromText(Utf8Of(text), bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *sid = LocalAlloc(0, bytes.size());
  std::memcpy(*sid, bytes.data(), bytes.size());
  return TRUE;
}

// A null or malformed SID shows up as an empty text from SidToText, so no separate test is needed.
// The caller releases the result with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  const std::string t = win32::SidToText(sid);
  if (t.empty() || !text) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // The text is widened before allocating because the size is in bytes: each character takes two,
  // and the terminating zero is one more character.
  const std::u16string w = Utf16Of(t);
  *text = static_cast<LPWSTR>(LocalAlloc(0, (w.size() + 1) * sizeof(char16_t)));
  std::memcpy(*text, w.c_str(), (w.size() + 1) * sizeof(char16_t));
  return TRUE;
}

namespace {
// Each entry pairs a name with the address of its function under the library's name. A function
// added above needs its own entry here to be listed.
const win32::Builtins kAccountEntries("advapi32.dll",
                                      {{"LookupAccountNameW", win32::Proc(&LookupAccountNameW)},
                                       {"LookupAccountSidW", win32::Proc(&LookupAccountSidW)},
                                       {"ConvertStringSidToSidW", win32::Proc(&ConvertStringSidToSidW)},
                                       {"ConvertSidToStringSidW", win32::Proc(&ConvertSidToStringSidW)}});
// Listed together because the SID conversions hand out LocalAlloc memory that a caller must be
// able to release with LocalFree.
const win32::Builtins kLocalMemory("kernel32.dll", {{"LocalAlloc", win32::Proc(&LocalAlloc)},
                                                    {"LocalFree", win32::Proc(&LocalFree)}});
}  // namespace
