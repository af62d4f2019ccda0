/*
 * Keeps a tree of registry keys and values in two SQLite tables, reg_keys and reg_values.
 * Functions ending in In work on a connection the caller already holds, so several can run inside
 * one callback, while the others reach the database through Db().Read or Db().Write. A key is
 * addressed by a parent row id plus a backslash path, and names match on the folded lname column
 * while name keeps the stored spelling. EnsureRoots must have run before paths under a root can
 * resolve, because lookups first check that the parent row exists.
 */
#include "machine/registry_store.h"

#include "machine/database.h"
#include "machine/machine.h"

namespace machine::registry {

namespace {

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<int64_t> Child(sqlite3* db, int64_t parent, std::string_view name) {
  Statement st(db, "SELECT id FROM reg_keys WHERE parent = ? AND lname = ?");
  st.Bind(1, parent).Bind(2, FoldName(name));
  if (st.Step()) return st.Int(0);
  return std::nullopt;
}

bool KeyExistsIn(sqlite3* db, int64_t key) {
  Statement st(db, "SELECT 1 FROM reg_keys WHERE id = ?");
  st.Bind(1, key);
  return st.Step();
}

}  // namespace

// Folds ASCII A-Z only, so names differing in the case of other letters stay distinct. Stored
// lname values depend on this rule; changing it would leave existing rows unmatched.
std::string FoldName(std::string_view name) {
  std::string r(name);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

int64_t RootId(Root r) { return static_cast<int64_t>(r); }

void EnsureRoots(sqlite3* db) {
  // The enum value is stored as the row id, so RootId needs no query. OR IGNORE lets this run
  // again over existing roots.
  Statement st(db, "INSERT OR IGNORE INTO reg_keys(id, parent, name, lname) VALUES(?, 0, ?, ?)");
  const std::pair<Root, const char*> roots[] = {{Root::LocalMachine, "HKEY_LOCAL_MACHINE"},
                                                {Root::CurrentUser, "HKEY_CURRENT_USER"},
                                                {Root::Users, "HKEY_USERS"},
                                                {Root::CurrentConfig, "HKEY_CURRENT_CONFIG"}};
  for (auto [r, name] : roots) {
    st.Bind(1, RootId(r)).Bind(2, name).Bind(3, FoldName(name));
    st.Step();
    st.Reset();
  }
}

std::optional<int64_t> FindIn(sqlite3* db, int64_t parent, std::string_view path) {
  // Without this check an empty path would return the id of a key that no longer exists.
  if (!KeyExistsIn(db, parent)) return std::nullopt;
  int64_t id = parent;
  for (auto part : Components(path)) {
    auto next = Child(db, id, part);
    if (!next) return std::nullopt;
    id = *next;
  }
  return id;
}

// Creates each missing component on the way down. The created flag describes the last one: with A
// present, A\B gives true if B had to be inserted. An absent parent gives id 0.
Created CreateIn(sqlite3* db, int64_t parent, std::string_view path) {
  if (!KeyExistsIn(db, parent)) return {0, false};
  Created r{parent, false};
  for (auto part : Components(path)) {
    if (auto next = Child(db, r.id, part)) {
      r.id = *next;
      r.created = false;
      continue;
    }
    Statement st(db, "INSERT INTO reg_keys(parent, name, lname) VALUES(?, ?, ?)");
    st.Bind(1, r.id).Bind(2, part).Bind(3, FoldName(part));
    st.Step();
    // The new row becomes the parent of the next component; this relies on id being the table's
    // rowid.
    r.id = sqlite3_last_insert_rowid(db);
    r.created = true;
  }
  return r;
}

// A value written over one whose name differs only in case keeps the stored name, as the
// registry does ("PATH" written over "Path" leaves "Path").
void SetValueIn(sqlite3* db, int64_t key, std::string_view name, uint32_t type, const void* data, size_t size) {
  // The upsert needs a unique constraint on (key, lname). Updating in place also keeps the rowid,
  // so an overwritten value holds its position in Values.
  Statement st(db,
               "INSERT INTO reg_values(key, name, lname, type, data) VALUES(?, ?, ?, ?, ?) "
               "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
  st.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, static_cast<int64_t>(type));
  st.BindBlob(5, data, size);
  st.Step();
}

std::optional<int64_t> Find(int64_t parent, std::string_view path) {
  return Db().Read([&](sqlite3* db) { return FindIn(db, parent, path); });
}

Created Create(int64_t parent, std::string_view path) {
  return Db().Write([&](sqlite3* db) { return CreateIn(db, parent, path); });
}

bool Exists(int64_t key) {
  return Db().Read([&](sqlite3* db) { return KeyExistsIn(db, key); });
}

std::vector<std::string> SubKeyNames(int64_t key) {
  return Db().Read([&](sqlite3* db) {
    std::vector<std::string> names;
    // Lists direct children only; a missing key gives an empty list, just like a key without
    // subkeys.
    Statement st(db, "SELECT name FROM reg_keys WHERE parent = ? ORDER BY lname");
    st.Bind(1, key);
    while (st.Step()) names.push_back(st.Text(0));
    return names;
  });
}

std::optional<Value> GetValue(int64_t key, std::string_view name) {
  return Db().Read([&](sqlite3* db) -> std::optional<Value> {
    Statement st(db, "SELECT name, type, data FROM reg_values WHERE key = ? AND lname = ?");
    st.Bind(1, key).Bind(2, FoldName(name));
    if (!st.Step()) return std::nullopt;
    return Value{st.Text(0), static_cast<uint32_t>(st.Int(1)), st.Blob(2)};
  });
}

std::vector<Value> Values(int64_t key) {
  return Db().Read([&](sqlite3* db) {
    std::vector<Value> out;
    Statement st(db, "SELECT name, type, data FROM reg_values WHERE key = ? ORDER BY rowid");
    st.Bind(1, key);
    while (st.Step()) out.push_back({st.Text(0), static_cast<uint32_t>(st.Int(1)), st.Blob(2)});
    return out;
  });
}

void SetValue(int64_t key, std::string_view name, uint32_t type, const void* data, size_t size) {
  Db().Write([&](sqlite3* db) {
    // The id may outlive its key, so existence is checked in the same callback as the write.
    if (!KeyExistsIn(db, key)) throw DbError("key deleted");
    SetValueIn(db, key, name, type, data, size);
  });
}

bool DeleteValue(int64_t key, std::string_view name) {
  return Db().Write([&](sqlite3* db) {
    Statement st(db, "DELETE FROM reg_values WHERE key = ? AND lname = ?");
    st.Bind(1, key).Bind(2, FoldName(name));
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

DeleteResult DeleteKey(int64_t parent, std::string_view path) {
  return Db().Write([&](sqlite3* db) {
    auto id = FindIn(db, parent, path);
    // An empty path resolves to parent itself, which is reported as NotFound rather than deleted.
    if (!id || *id == parent) return DeleteResult::NotFound;
    Statement sub(db, "SELECT 1 FROM reg_keys WHERE parent = ? LIMIT 1");
    sub.Bind(1, *id);
    // Only leaf keys are removed, since deleting a key with children would leave them unreachable
    // by path.
    if (sub.Step()) return DeleteResult::HasSubkeys;
    Statement dv(db, "DELETE FROM reg_values WHERE key = ?");
    dv.Bind(1, *id);
    dv.Step();
    Statement dk(db, "DELETE FROM reg_keys WHERE id = ?");
    dk.Bind(1, *id);
    dk.Step();
    return DeleteResult::Deleted;
  });
}

}  // namespace machine::registry
