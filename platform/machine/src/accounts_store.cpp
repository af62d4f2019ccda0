/*
 * Keeps local users, groups, group memberships, shares and access lists as rows in the machine
 * database. Each public function runs as one piece of work through WriteStore or ReadStore, which
 * create the tables before the work touches them. Names are folded into the lname key for lookups,
 * while the spelling given is kept beside it in the user, group and share tables. Users and groups
 * draw their rids from one sequence, and a rid becomes the SID text by which memberships are
 * cleared when an account is removed.
 */
#include "machine/accounts_store.h"

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"

namespace machine {

namespace {

// Handed out when neither table holds an account, so a store emptied of its users and groups
// starts from this number again.
constexpr uint32_t kFirstRid = 1100;

// The tables of this store, made on first use in each database.
void Tables(sqlite3* db) {
  // UNIQUE on rid covers this table alone; that a user and a group don't share a rid rests on
  // NextRid looking at both tables.
  Statement(db,
            "CREATE TABLE IF NOT EXISTS local_users(lname TEXT PRIMARY KEY, name TEXT NOT NULL, full_name TEXT NOT "
            "NULL, comment TEXT NOT NULL, flags INTEGER NOT NULL, privilege INTEGER NOT NULL, rid INTEGER NOT NULL "
            "UNIQUE, password_set INTEGER NOT NULL)")
      .Step();
  Statement(db,
            "CREATE TABLE IF NOT EXISTS local_groups(lname TEXT PRIMARY KEY, name TEXT NOT NULL, comment TEXT NOT "
            "NULL, rid INTEGER NOT NULL UNIQUE)")
      .Step();
  // seq records the order in which members were added, and the UNIQUE pair is what lets
  // AddGroupMember detect a repeat.
  Statement(db,
            "CREATE TABLE IF NOT EXISTS group_members(group_sid TEXT NOT NULL, member_sid TEXT NOT NULL, seq INTEGER "
            "PRIMARY KEY AUTOINCREMENT, UNIQUE(group_sid, member_sid))")
      .Step();
  Statement(db,
            "CREATE TABLE IF NOT EXISTS shares(lname TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, remark "
            "TEXT NOT NULL, type INTEGER NOT NULL, permissions INTEGER NOT NULL, max_uses INTEGER NOT NULL)")
      .Step();
  // present tells a recorded "no list" (0) from a stored list (1), so the acl column need not
  // carry that meaning itself.
  Statement(db,
            "CREATE TABLE IF NOT EXISTS access_lists(kind INTEGER NOT NULL, lname TEXT NOT NULL, present INTEGER NOT "
            "NULL, acl BLOB, PRIMARY KEY(kind, lname))")
      .Step();
}

// Returns whatever the work returns. No flag remembers that the tables exist: the check runs on
// every call, so a machine database opened later gets its tables as well.
template <class F>
auto WriteStore(F&& work) {
  return Db().Write([&](sqlite3* db) {
    Tables(db);
    return work(db);
  });
}

template <class F>
auto ReadStore(F&& work) {
  // Made in a write transaction the first time: a reader may come before any writer.
  return Db().Write([&](sqlite3* db) {
    Tables(db);
    return work(db);
  });
}

// Users and groups share one set of names: a group can't take the name of a user, nor the reverse.
// The caller passes the name already folded; an unfolded one would miss rows that differ by case.
bool NameTaken(sqlite3* db, const std::string& lname) {
  Statement u(db, "SELECT 1 FROM local_users WHERE lname = ?");
  u.Bind(1, lname);
  if (u.Step()) return true;
  Statement g(db, "SELECT 1 FROM local_groups WHERE lname = ?");
  g.Bind(1, lname);
  return g.Step();
}

// One more than the highest rid in either table: with users 1100 and 1101 and a group 1102, the
// next is 1103. Gaps lower down are not refilled, but once the account with the highest rid is
// removed, its number is handed out again.
uint32_t NextRid(sqlite3* db) {
  Statement st(db,
               "SELECT MAX(r) FROM (SELECT MAX(rid) AS r FROM local_users UNION ALL SELECT MAX(rid) FROM "
               "local_groups)");
  // With both tables empty, MAX still yields one row, holding NULL, so a successful Step is not
  // enough and the null test leads to kFirstRid.
  if (st.Step() && !st.IsNull(0)) return static_cast<uint32_t>(st.Int(0)) + 1;
  return kFirstRid;
}

// Reads by position, so the indices must follow the column order of kUserColumns; a column added
// there in the middle shifts the ones after it.
LocalUserRecord ReadUser(Statement& st) {
  LocalUserRecord u;
  u.name = st.Text(0);
  u.full_name = st.Text(1);
  u.comment = st.Text(2);
  u.flags = static_cast<uint32_t>(st.Int(3));
  u.privilege = static_cast<uint32_t>(st.Int(4));
  u.rid = static_cast<uint32_t>(st.Int(5));
  u.password_set = st.Int(6) != 0;
  return u;
}

constexpr const char* kUserColumns =
    "SELECT name, full_name, comment, flags, privilege, rid, password_set FROM local_users";

// Looks up one user by name or by rid. The where text is joined into the SQL and must hold exactly
// one placeholder; a non-empty text is bound to it, otherwise the number is.
std::optional<LocalUserRecord> UserWhere(const char* where, const std::string& text, int64_t number) {
  return ReadStore([&](sqlite3* db) -> std::optional<LocalUserRecord> {
    Statement st(db, std::string(kUserColumns) + where);
    if (text.empty()) st.Bind(1, number);
    else st.Bind(1, text);
    if (st.Step()) return ReadUser(st);
    return std::nullopt;
  });
}

std::optional<LocalGroupRecord> GroupWhere(const char* where, const std::string& text, int64_t number) {
  return ReadStore([&](sqlite3* db) -> std::optional<LocalGroupRecord> {
    Statement st(db, std::string("SELECT name, comment, rid FROM local_groups") + where);
    if (text.empty()) st.Bind(1, number);
    else st.Bind(1, text);
    if (st.Step()) return LocalGroupRecord{st.Text(0), st.Text(1), static_cast<uint32_t>(st.Int(2))};
    return std::nullopt;
  });
}

// Builds the SID of a local account from a fixed machine part and its rid: 1100 gives
// S-1-5-21-1000-1000-1000-1100. Removal finds memberships by comparing this exact text, so members
// must be stored in the same form.
std::string MachineSid(uint32_t rid) { return "S-1-5-21-1000-1000-1000-" + std::to_string(rid); }

}  // namespace

// Ignores the rid passed in and writes the assigned one back into u. When a user or group already
// has the name, it returns false and leaves u as it was. The name check, the choice of rid and the
// insert share one transaction, so no other writer can come between them.
bool AddLocalUser(LocalUserRecord& u) {
  return WriteStore([&](sqlite3* db) {
    const std::string lname = registry::FoldName(u.name);
    if (NameTaken(db, lname)) return false;
    u.rid = NextRid(db);
    Statement st(db,
                 "INSERT INTO local_users(lname, name, full_name, comment, flags, privilege, rid, password_set) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    st.Bind(1, lname).Bind(2, u.name).Bind(3, u.full_name).Bind(4, u.comment);
    st.Bind(5, static_cast<int64_t>(u.flags)).Bind(6, static_cast<int64_t>(u.privilege));
    st.Bind(7, static_cast<int64_t>(u.rid)).Bind(8, static_cast<int64_t>(u.password_set ? 1 : 0));
    st.Step();
    return true;
  });
}

bool RemoveLocalUser(const std::string& name) {
  return WriteStore([&](sqlite3* db) {
    Statement find(db, "SELECT rid FROM local_users WHERE lname = ?");
    find.Bind(1, registry::FoldName(name));
    if (!find.Step()) return false;
    // The rid has to be read before the row goes, since the SID of the memberships is derived from
    // it.
    const std::string sid = MachineSid(static_cast<uint32_t>(find.Int(0)));
    Statement del(db, "DELETE FROM local_users WHERE lname = ?");
    del.Bind(1, registry::FoldName(name));
    del.Step();
    // The rid may be given out again by NextRid; memberships left behind would then pass to the
    // new account.
    Statement members(db, "DELETE FROM group_members WHERE member_sid = ?");
    members.Bind(1, sid);
    members.Step();
    return true;
  });
}

std::optional<LocalUserRecord> FindLocalUser(const std::string& name) {
  return UserWhere(" WHERE lname = ?", registry::FoldName(name), 0);
}
std::optional<LocalUserRecord> FindLocalUserByRid(uint32_t rid) { return UserWhere(" WHERE rid = ?", "", rid); }

std::vector<LocalUserRecord> LocalUsers() {
  return ReadStore([&](sqlite3* db) {
    std::vector<LocalUserRecord> out;
    // New rids lie above all present ones, so this order is also the order in which the users were
    // added.
    Statement st(db, std::string(kUserColumns) + " ORDER BY rid");
    while (st.Step()) out.push_back(ReadUser(st));
    return out;
  });
}

bool AddLocalGroup(LocalGroupRecord& g) {
  return WriteStore([&](sqlite3* db) {
    const std::string lname = registry::FoldName(g.name);
    if (NameTaken(db, lname)) return false;
    g.rid = NextRid(db);
    Statement st(db, "INSERT INTO local_groups(lname, name, comment, rid) VALUES(?, ?, ?, ?)");
    st.Bind(1, lname).Bind(2, g.name).Bind(3, g.comment).Bind(4, static_cast<int64_t>(g.rid));
    st.Step();
    return true;
  });
}

bool RemoveLocalGroup(const std::string& name) {
  return WriteStore([&](sqlite3* db) {
    Statement find(db, "SELECT rid FROM local_groups WHERE lname = ?");
    find.Bind(1, registry::FoldName(name));
    if (!find.Step()) return false;
    const std::string sid = MachineSid(static_cast<uint32_t>(find.Int(0)));
    Statement del(db, "DELETE FROM local_groups WHERE lname = ?");
    del.Bind(1, registry::FoldName(name));
    del.Step();
    // Clears the group's own member list, which a later group receiving the same rid would
    // otherwise start with.
    Statement members(db, "DELETE FROM group_members WHERE group_sid = ?");
    members.Bind(1, sid);
    members.Step();
    return true;
  });
}

std::optional<LocalGroupRecord> FindLocalGroup(const std::string& name) {
  return GroupWhere(" WHERE lname = ?", registry::FoldName(name), 0);
}
std::optional<LocalGroupRecord> FindLocalGroupByRid(uint32_t rid) { return GroupWhere(" WHERE rid = ?", "", rid); }

// Both SIDs are stored as given, without a check that such accounts exist. A repeated pair is
// ignored, changes no row and returns false, and the member keeps its first place in the order.
bool AddGroupMember(const std::string& group_sid, const std::string& member_sid) {
  return WriteStore([&](sqlite3* db) {
    Statement st(db, "INSERT OR IGNORE INTO group_members(group_sid, member_sid) VALUES(?, ?)");
    st.Bind(1, group_sid).Bind(2, member_sid);
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

std::vector<std::string> GroupMembers(const std::string& group_sid) {
  return ReadStore([&](sqlite3* db) {
    std::vector<std::string> out;
    Statement st(db, "SELECT member_sid FROM group_members WHERE group_sid = ? ORDER BY seq");
    st.Bind(1, group_sid);
    while (st.Step()) out.push_back(st.Text(0));
    return out;
  });
}

// A share whose folded name is already stored stays untouched, and the result is false; changing
// one means removing it first.
bool AddShare(const ShareRecord& s) {
  return WriteStore([&](sqlite3* db) {
    Statement st(db,
                 "INSERT OR IGNORE INTO shares(lname, name, path, remark, type, permissions, max_uses) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?)");
    st.Bind(1, registry::FoldName(s.name)).Bind(2, s.name).Bind(3, s.path).Bind(4, s.remark);
    st.Bind(5, static_cast<int64_t>(s.type)).Bind(6, static_cast<int64_t>(s.permissions));
    st.Bind(7, static_cast<int64_t>(s.max_uses));
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

bool RemoveShare(const std::string& name) {
  return WriteStore([&](sqlite3* db) {
    Statement st(db, "DELETE FROM shares WHERE lname = ?");
    st.Bind(1, registry::FoldName(name));
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

namespace {
// The selected columns fill ShareRecord in its declaration order, so kShareColumns, these indices
// and the struct's fields have to change together.
ShareRecord ReadShare(Statement& st) {
  return ShareRecord{st.Text(0), st.Text(1), st.Text(2), static_cast<uint32_t>(st.Int(3)),
                     static_cast<uint32_t>(st.Int(4)), static_cast<uint32_t>(st.Int(5))};
}
constexpr const char* kShareColumns = "SELECT name, path, remark, type, permissions, max_uses FROM shares";
}  // namespace

std::optional<ShareRecord> FindShare(const std::string& name) {
  return ReadStore([&](sqlite3* db) -> std::optional<ShareRecord> {
    Statement st(db, std::string(kShareColumns) + " WHERE lname = ?");
    st.Bind(1, registry::FoldName(name));
    if (st.Step()) return ReadShare(st);
    return std::nullopt;
  });
}

std::vector<ShareRecord> Shares() {
  return ReadStore([&](sqlite3* db) {
    std::vector<ShareRecord> out;
    Statement st(db, std::string(kShareColumns) + " ORDER BY lname");
    while (st.Step()) out.push_back(ReadShare(st));
    return out;
  });
}

// Replaces any entry of the same kind and folded name. An empty optional still writes a row,
// recording that the object has no list.
void PutAccessList(uint32_t kind, const std::string& name, const std::optional<std::vector<uint8_t>>& acl) {
  WriteStore([&](sqlite3* db) {
    Statement st(db,
                 "INSERT INTO access_lists(kind, lname, present, acl) VALUES(?, ?, ?, ?) ON CONFLICT(kind, lname) "
                 "DO UPDATE SET present = excluded.present, acl = excluded.acl");
    st.Bind(1, static_cast<int64_t>(kind)).Bind(2, registry::FoldName(name));
    st.Bind(3, static_cast<int64_t>(acl ? 1 : 0));
    // Left unbound, the parameter is NULL in SQLite, so replacing a list with none also clears the
    // old bytes.
    if (acl) st.BindBlob(4, acl->data(), acl->size());
    st.Step();
    return 0;
  });
}

// Has three outcomes: an empty outer optional when nothing was recorded, a filled outer with an
// empty inner when "no list" was recorded, and otherwise the stored bytes.
std::optional<std::optional<std::vector<uint8_t>>> FindAccessList(uint32_t kind, const std::string& name) {
  return ReadStore([&](sqlite3* db) -> std::optional<std::optional<std::vector<uint8_t>>> {
    Statement st(db, "SELECT present, acl FROM access_lists WHERE kind = ? AND lname = ?");
    st.Bind(1, static_cast<int64_t>(kind)).Bind(2, registry::FoldName(name));
    if (!st.Step()) return std::nullopt;
    // The inner type is spelled out because std::nullopt here would empty the outer optional and
    // read as nothing recorded.
    if (st.Int(0) == 0) return std::optional<std::vector<uint8_t>>();
    return std::optional<std::vector<uint8_t>>(st.Blob(1));
  });
}

}  // namespace machine
