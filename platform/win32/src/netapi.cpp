// The network management calls of "netapi32.dll" over the machine's account store: local
// users and groups, group members and the shares of this computer.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "accounts_internal.h"
#include "machine/accounts_store.h"
#include "machine/paths.h"
#include "win32/accounts.h"
#include "win32/library.h"

namespace {

using win32::detail::Utf8Of;

constexpr NET_API_STATUS kBadNetPath = 53;          // ERROR_BAD_NETPATH
constexpr NET_API_STATUS kAliasExists = 1379;       // ERROR_ALIAS_EXISTS
constexpr NET_API_STATUS kUnknownDevDir = 2116;     // NERR_UnknownDevDir
constexpr NET_API_STATUS kBadUsername = 2202;       // NERR_BadUsername
constexpr NET_API_STATUS kInvalidParameter = 87;    // ERROR_INVALID_PARAMETER

// A built-in group or well-known account of that name.
bool IsWellKnownName(const std::string& name) {
  // Ordinary accounts of a machine or domain have SIDs that begin with S-1-5-21-, while a built-in
  // group such as Administrators is S-1-5-32-544. Searching backwards from position 0 tests the
  // prefix only. An unknown name gives false.
  const auto a = win32::detail::AccountByName(name);
  return a && a->sid.rfind("S-1-5-21-", 0) != 0;
}

// The SID text of the local group named `group` (built-in or made here); empty when none.
std::string GroupSid(const std::string& group) {
  // An account that is not a local group, such as a user, gives the same empty result as an
  // unknown name, so the caller reports both as a missing group.
  const auto a = win32::detail::AccountByName(group);
  if (!a || (a->use != SidTypeAlias)) return {};
  return a->sid;
}

}  // namespace

// Checks the server, the level and the buffer before it reads the record, then the name before it
// stores anything. The parameter index is only ever set to 0, so a caller learns the kind of error
// but not the field.
NET_API_STATUS NetUserAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err) {
  if (parm_err) *parm_err = 0;
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  if (level != 1 && level != 2) return ERROR_INVALID_LEVEL;
  if (!buf) return kInvalidParameter;
  const auto* info = reinterpret_cast<const USER_INFO_2*>(buf);  // levels 1 and 2 share their start
  machine::LocalUserRecord user;
  user.name = Utf8Of(info->usri2_name);
  // The name is checked after its conversion to UTF-8; the refused characters are all ASCII, so
  // they cannot match inside a multi-byte character.
  if (user.name.empty() || user.name.find_first_of("\\/\"[]:|<>+=;,?*@") != std::string::npos) return kBadUsername;
  if (IsWellKnownName(user.name)) return kAliasExists;
  user.comment = Utf8Of(info->usri2_comment);
  user.flags = info->usri2_flags;
  user.privilege = info->usri2_priv;
  // Read at level 2 only: a level 1 record ends before this field, and reading it would run past
  // the caller's buffer.
  if (level == 2) user.full_name = Utf8Of(info->usri2_full_name);
  // Only whether a password was given is kept.
  user.password_set = info->usri2_password && info->usri2_password[0] != 0;
  if (machine::AddLocalUser(user)) return NERR_Success;
  // The store refused the name; this lookup only decides whether the caller hears of a group or of
  // a user holding it.
  return machine::FindLocalGroup(user.name) ? NERR_GroupExists : NERR_UserExists;
}

NET_API_STATUS NetUserDel(LPCWSTR server, LPCWSTR user) {
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  return machine::RemoveLocalUser(Utf8Of(user)) ? NERR_Success : NERR_UserNotFound;
}

// Follows the same order as NetUserAdd, but an unusable name is an invalid parameter here.
NET_API_STATUS NetLocalGroupAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err) {
  if (parm_err) *parm_err = 0;
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  if (level != 0 && level != 1) return ERROR_INVALID_LEVEL;
  if (!buf) return kInvalidParameter;
  const auto* info = reinterpret_cast<const LOCALGROUP_INFO_1*>(buf);
  machine::LocalGroupRecord group;
  group.name = Utf8Of(info->lgrpi1_name);
  if (group.name.empty() || group.name.find_first_of("\\/\"[]:|<>+=;,?*@") != std::string::npos)
    return kInvalidParameter;
  // A level 0 record consists of the name alone, so the comment may be read at level 1 only.
  if (level == 1) group.comment = Utf8Of(info->lgrpi1_comment);
  if (IsWellKnownName(group.name)) return kAliasExists;
  if (machine::AddLocalGroup(group)) return NERR_Success;
  // The mirror of the user case: a user of that name is reported as such, anything else as an
  // existing group.
  return machine::FindLocalUser(group.name) ? NERR_UserExists : kAliasExists;
}

NET_API_STATUS NetLocalGroupDel(LPCWSTR server, LPCWSTR group) {
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  return machine::RemoveLocalGroup(Utf8Of(group)) ? NERR_Success : NERR_GroupNotFound;
}

// Takes members by SID (level 0). The two passes make a refused call leave the group as it was:
// one bad member among ten means that none is added.
NET_API_STATUS NetLocalGroupAddMembers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE buf, DWORD count) {
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  if (level != 0) return ERROR_INVALID_LEVEL;
  const std::string sid = GroupSid(Utf8Of(group));
  if (sid.empty()) return NERR_GroupNotFound;
  // A count of 0 needs no buffer and succeeds, provided the group exists.
  if (count && !buf) return kInvalidParameter;
  const auto* members = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buf);
  // Every member is checked before any is added.
  for (DWORD i = 0; i < count; ++i) {
    const std::string member = win32::SidToText(members[i].lgrmi0_sid);
    // The SID must have a text form and belong to a known account.
    if (member.empty() || !win32::detail::AccountBySid(member)) return ERROR_NO_SUCH_MEMBER;
    for (const std::string& present : machine::GroupMembers(sid))
      if (present == member) return ERROR_MEMBER_IN_ALIAS;
  }
  for (DWORD i = 0; i < count; ++i) machine::AddGroupMember(sid, win32::SidToText(members[i].lgrmi0_sid));
  return NERR_Success;
}

// Only level 2 is taken, as it carries the path, which has to name an existing folder before the
// share is stored.
NET_API_STATUS NetShareAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD parm_err) {
  if (parm_err) *parm_err = 0;
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  if (level != 2) return ERROR_INVALID_LEVEL;
  if (!buf) return kInvalidParameter;
  const auto* info = reinterpret_cast<const SHARE_INFO_2*>(buf);
  machine::ShareRecord share;
  share.name = Utf8Of(info->shi2_netname);
  share.path = Utf8Of(info->shi2_path);
  share.remark = Utf8Of(info->shi2_remark);
  share.type = info->shi2_type;
  share.permissions = info->shi2_permissions;
  share.max_uses = info->shi2_max_uses;
  if (share.name.empty()) return kInvalidParameter;
  const machine::HostPath host = machine::ResolveUtf8(share.path);
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined counts as no
  // folder, like one that does not resolve.
  if (!host || !std::filesystem::is_directory(host.host, ec)) return kUnknownDevDir;
  return machine::AddShare(share) ? NERR_Success : NERR_DuplicateShare;
}

NET_API_STATUS NetShareDel(LPCWSTR server, LPCWSTR netname, DWORD) {
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  return machine::RemoveShare(Utf8Of(netname)) ? NERR_Success : NERR_NetNameNotFound;
}

// On success the caller owns the block and releases it with NetApiBufferFree. The output pointer
// is cleared before the other checks, so after a failure it is null and not stale.
NET_API_STATUS NetShareGetInfo(LPCWSTR server, LPCWSTR netname, DWORD level, LPBYTE* buf) {
  if (!buf) return kInvalidParameter;
  *buf = nullptr;
  if (!win32::detail::IsThisComputer(server)) return kBadNetPath;
  if (level != 2) return ERROR_INVALID_LEVEL;
  const auto share = machine::FindShare(Utf8Of(netname));
  if (!share) return NERR_NetNameNotFound;
  // One block: the record, then its texts.
  const std::u16string texts[] = {win32::detail::Utf16Of(share->name), win32::detail::Utf16Of(share->remark),
                                  win32::detail::Utf16Of(share->path)};
  // Each text needs its characters and a null, two bytes apiece: "Data", an empty remark and
  // "C:\Data" add (5 + 1 + 8) * 2 = 28 bytes to the record.
  size_t size = sizeof(SHARE_INFO_2);
  for (const auto& t : texts) size += (t.size() + 1) * sizeof(char16_t);
  // Zeroed memory, so record fields that are not assigned below read as 0 or null.
  auto* block = static_cast<uint8_t*>(std::calloc(1, size));
  if (!block) return 8;  // ERROR_NOT_ENOUGH_MEMORY
  auto* info = reinterpret_cast<SHARE_INFO_2*>(block);
  // The texts start right behind the record, whose size keeps them aligned for 16-bit units.
  auto* next = reinterpret_cast<char16_t*>(block + sizeof(SHARE_INFO_2));
  LPWSTR fields[3];
  // The index ties the two arrays together: name, remark, path. Reordering the texts means
  // changing the three assignments after the loop.
  for (int i = 0; i < 3; ++i) {
    fields[i] = next;
    std::memcpy(next, texts[i].c_str(), (texts[i].size() + 1) * sizeof(char16_t));
    next += texts[i].size() + 1;
  }
  info->shi2_netname = fields[0];
  info->shi2_remark = fields[1];
  info->shi2_path = fields[2];
  info->shi2_type = share->type;
  info->shi2_permissions = share->permissions;
  info->shi2_max_uses = share->max_uses;
  *buf = block;
  return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(LPVOID buf) {
  // Matches the calloc of NetShareGetInfo, whose single block takes its texts with it. Null is
  // allowed and does nothing.
  std::free(buf);
  return NERR_Success;
}

namespace {
const win32::Builtins kNetApi("netapi32.dll", {{"NetUserAdd", win32::Proc(&NetUserAdd)},
                                               {"NetUserDel", win32::Proc(&NetUserDel)},
                                               {"NetLocalGroupAdd", win32::Proc(&NetLocalGroupAdd)},
                                               {"NetLocalGroupDel", win32::Proc(&NetLocalGroupDel)},
                                               {"NetLocalGroupAddMembers", win32::Proc(&NetLocalGroupAddMembers)},
                                               {"NetShareAdd", win32::Proc(&NetShareAdd)},
                                               {"NetShareDel", win32::Proc(&NetShareDel)},
                                               {"NetShareGetInfo", win32::Proc(&NetShareGetInfo)},
                                               {"NetApiBufferFree", win32::Proc(&NetApiBufferFree)}});
}  // namespace
