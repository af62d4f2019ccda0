// The machine's local accounts, shares and access lists in machine.db.
//
// Users: name, full name, comment, flags, privilege level, relative id, and only whether a
// password was set (never the password). Groups: the groups made on this machine, with their
// SID; the built-in groups are known by their SIDs alone. Members: (group SID, member SID).
// Shares: the shares of this computer. Access lists: per object kind and name, none (no list:
// everyone has access), or a list in its binary form (possibly without entries); recorded,
// not enforced. Names compare without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {

struct LocalUserRecord {
  std::string name, full_name, comment;
  uint32_t flags = 0;
  uint32_t privilege = 0;
  uint32_t rid = 0;  // set by AddLocalUser
  bool password_set = false;
};
// Adds the user with the next free relative id (from 1100); false when the name is taken by a
// user or a group.
bool AddLocalUser(LocalUserRecord& user);
bool RemoveLocalUser(const std::string& name);  // also from every group; false when missing
std::optional<LocalUserRecord> FindLocalUser(const std::string& name);
std::optional<LocalUserRecord> FindLocalUserByRid(uint32_t rid);
std::vector<LocalUserRecord> LocalUsers();

struct LocalGroupRecord {
  std::string name, comment;
  uint32_t rid = 0;  // set by AddLocalGroup
};
bool AddLocalGroup(LocalGroupRecord& group);  // false when the name is taken
bool RemoveLocalGroup(const std::string& name);
std::optional<LocalGroupRecord> FindLocalGroup(const std::string& name);
std::optional<LocalGroupRecord> FindLocalGroupByRid(uint32_t rid);

// Members by SID text ("S-1-5-32-544" for a built-in group). False when already a member.
bool AddGroupMember(const std::string& group_sid, const std::string& member_sid);
std::vector<std::string> GroupMembers(const std::string& group_sid);

struct ShareRecord {
  std::string name, path, remark;
  uint32_t type = 0, permissions = 0, max_uses = 0;
};
bool AddShare(const ShareRecord& share);  // false when the name is taken
bool RemoveShare(const std::string& name);
std::optional<ShareRecord> FindShare(const std::string& name);
std::vector<ShareRecord> Shares();

// An object's access list: nullopt when none is stored (no list at all), else its bytes.
void PutAccessList(uint32_t kind, const std::string& name, const std::optional<std::vector<uint8_t>>& acl);
// nullopt: the object was never given a list; a value of nullopt inside: it has none.
std::optional<std::optional<std::vector<uint8_t>>> FindAccessList(uint32_t kind, const std::string& name);

}  // namespace machine
