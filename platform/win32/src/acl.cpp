// Named-object security: the access lists of files, shares, registry keys, services and
// printers, kept in the machine's account store by kind and name. Recorded, not enforced.
#include <cstring>
#include <vector>

#include "accounts_internal.h"
#include "machine/accounts_store.h"
#include "win32/accounts.h"
#include "win32/library.h"

namespace {

// A list whose header and entries hold together.
bool WellFormed(const ACL* acl) {
  if (acl->AclSize < sizeof(ACL)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(acl);
  // Entries follow the header directly; each one starts where the previous start plus its AceSize
  // ends.
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (at + sizeof(ACE_HEADER) > acl->AclSize) return false;
    ACE_HEADER header;
    // Copied out because AceSize is not checked for a multiple of four, so an entry may start
    // unaligned.
    std::memcpy(&header, bytes + at, sizeof header);
    // Eight bytes are the header's four and the mask's four; the second test keeps the whole entry
    // inside AclSize.
    if (header.AceSize < 8 || at + header.AceSize > acl->AclSize) return false;
    if (header.AceType == ACCESS_ALLOWED_ACE_TYPE || header.AceType == ACCESS_DENIED_ACE_TYPE) {
      // header, mask, then a SID that fills the rest
      if (header.AceSize < 8 + 8) return false;
      const uint8_t* sid = bytes + at + 8;
      // The length test above guarantees the SID's eight fixed bytes, among them the count that
      // sets its size. A SID with one sub-authority takes 12 bytes, so its entry needs an AceSize
      // of at least 20.
      if (sid[0] != 1 || 8 + win32::SidSize(sid) > header.AceSize) return false;
    }
    at += header.AceSize;
  }
  return true;
}

bool KnownKind(SE_OBJECT_TYPE type) { return type >= SE_FILE_OBJECT && type <= SE_LMSHARE; }

}  // namespace

DWORD GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, DWORD info, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* sd) {
  if (!name || !KnownKind(type) || !sd) return ERROR_INVALID_PARAMETER;
  // Cleared before the lookup, so owner, group and sacl come back null whatever `info` asks for.
  if (owner) *owner = nullptr;
  if (group) *group = nullptr;
  if (sacl) *sacl = nullptr;
  if (dacl) *dacl = nullptr;
  const auto stored = machine::FindAccessList(static_cast<uint32_t>(type), win32::detail::Utf8Of(name));
  // Absence has two levels: no record for the name, or a record without a list. Both give an empty
  // vector and a null dacl.
  const std::vector<uint8_t> bytes = stored && *stored ? **stored : std::vector<uint8_t>();
  // The descriptor block holds the list at its start.
  *sd = LocalAlloc(0x40, bytes.size() + sizeof(ACL));
  if (!bytes.empty()) std::memcpy(*sd, bytes.data(), bytes.size());
  // The list lies inside the descriptor block, so it lasts as long as *sd and is not freed by
  // itself.
  if (dacl && (info & DACL_SECURITY_INFORMATION) && stored && *stored) *dacl = static_cast<PACL>(*sd);
  return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, DWORD info, PSID, PSID, PACL dacl, PACL) {
  if (!name || !KnownKind(type)) return ERROR_INVALID_PARAMETER;
  // Without the DACL bit nothing is stored, yet the call succeeds; the owner, group and sacl
  // arguments are ignored.
  if (!(info & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
  if (dacl && !WellFormed(dacl)) return ERROR_INVALID_ACL;
  // Stays empty for a null dacl, which is recorded as such and later read back as a null list.
  std::optional<std::vector<uint8_t>> bytes;
  if (dacl) {
    const auto* start = reinterpret_cast<const uint8_t*>(dacl);
    bytes.emplace(start, start + dacl->AclSize);
  }
  machine::PutAccessList(static_cast<uint32_t>(type), win32::detail::Utf8Of(name), bytes);
  return ERROR_SUCCESS;
}

namespace {
const win32::Builtins kSecurityEntries("advapi32.dll",
                                       {{"GetNamedSecurityInfoW", win32::Proc(&GetNamedSecurityInfoW)},
                                        {"SetNamedSecurityInfoW", win32::Proc(&SetNamedSecurityInfoW)}});
}  // namespace
