/*
 * Stores a model of IIS in the machine's database: hosts, a tree of objects, their properties,
 * extension permissions and armed faults. AddressKey and Fold turn addresses and paths into the
 * keys the rows are stored under, and the work then runs through InStore. PutIisHost has to come
 * before any object, since it makes the root with the empty path, and PutIisObject adds an object
 * only below one that exists. Properties are read from one object alone or inherited by walking up
 * the path to that root.
 */
#include "machine/iis_store.h"

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"

namespace machine {

namespace {

constexpr const char* kLocalHost = "localhost";

// No table refers to another by a foreign key, so whoever deletes a host or object must clear its
// rows in each table. iis_faults has no host column: a fault holds for all hosts.
void Tables(sqlite3* db) {
  Statement(db, "CREATE TABLE IF NOT EXISTS iis_hosts(lname TEXT PRIMARY KEY, name TEXT NOT NULL)").Step();
  Statement(db,
            "CREATE TABLE IF NOT EXISTS iis_objects(host TEXT NOT NULL, lpath TEXT NOT NULL, path TEXT NOT NULL, "
            "class TEXT NOT NULL, PRIMARY KEY(host, lpath))")
      .Step();
  Statement(db,
            "CREATE TABLE IF NOT EXISTS iis_properties(host TEXT NOT NULL, lpath TEXT NOT NULL, lname TEXT NOT NULL, "
            "name TEXT NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY(host, lpath, lname))")
      .Step();
  Statement(db,
            "CREATE TABLE IF NOT EXISTS iis_extensions(host TEXT NOT NULL, kind TEXT NOT NULL, lname TEXT NOT NULL, "
            "name TEXT NOT NULL, allowed INTEGER NOT NULL, PRIMARY KEY(host, kind, lname))")
      .Step();
  Statement(db, "CREATE TABLE IF NOT EXISTS iis_faults(lpoint TEXT PRIMARY KEY)").Step();
}

template <class F>
auto InStore(F&& work) {
  return Db().WriteWithTables(Tables, std::forward<F>(work));
}

std::string Fold(const std::string& text) { return registry::FoldName(text); }

// The stored key of an address: the local machine's names all lead to one key.
std::string AddressKey(const std::string& host) {
  const std::string folded = Fold(host);
  if (folded == kLocalHost || folded == "127.0.0.1" || folded == "." || folded.empty()) return kLocalHost;
  std::string computer;
  // ReadProfile takes the machine's lock, which must be taken before the database's, so call
  // AddressKey before InStore and not inside its work.
  ReadProfile([&](const Profile& p) { computer = p.computer_name; });
  if (folded == Fold(computer)) return kLocalHost;
  return folded;
}

bool HostKnown(sqlite3* db, const std::string& key) {
  Statement st(db, "SELECT 1 FROM iis_hosts WHERE lname = ?");
  st.Bind(1, key);
  return st.Step();
}

// "a/b/c" gives "a/b", and "a" gives the empty root path. The root gives itself, so callers that
// walk or list must test for an empty path.
std::string ParentOf(const std::string& lpath) {
  const size_t slash = lpath.rfind('/');
  return slash == std::string::npos ? std::string() : lpath.substr(0, slash);
}

std::optional<IisObjectRecord> FindObject(sqlite3* db, const std::string& key, const std::string& lpath) {
  Statement st(db, "SELECT path, class FROM iis_objects WHERE host = ? AND lpath = ?");
  st.Bind(1, key).Bind(2, lpath);
  if (!st.Step()) return std::nullopt;
  return IisObjectRecord{st.Text(0), st.Text(1)};
}

void InsertObject(sqlite3* db, const std::string& key, const std::string& path, const std::string& class_name) {
  // An object already at this path keeps its row and class.
  Statement st(db, "INSERT OR IGNORE INTO iis_objects(host, lpath, path, class) VALUES(?, ?, ?, ?)");
  st.Bind(1, key).Bind(2, Fold(path)).Bind(3, path).Bind(4, class_name);
  st.Step();
}

void WriteProperty(sqlite3* db, const std::string& key, const std::string& lpath, const std::string& name,
                   const IisValue& value) {
  Statement st(db,
               "INSERT OR REPLACE INTO iis_properties(host, lpath, lname, name, kind, value) VALUES(?, ?, ?, ?, ?, ?)");
  st.Bind(1, key).Bind(2, lpath).Bind(3, Fold(name)).Bind(4, name);
  st.Bind(5, static_cast<int64_t>(value.kind)).Bind(6, value.text);
  st.Step();
}

// Looks at this one path only. No row gives nullopt, which stays distinct from a stored empty
// value.
std::optional<IisValue> ReadProperty(sqlite3* db, const std::string& key, const std::string& lpath,
                                     const std::string& lname) {
  Statement st(db, "SELECT kind, value FROM iis_properties WHERE host = ? AND lpath = ? AND lname = ?");
  st.Bind(1, key).Bind(2, lpath).Bind(3, lname);
  if (!st.Step()) return std::nullopt;
  return IisValue{static_cast<IisValueKind>(st.Int(0)), st.Text(1)};
}

}  // namespace

// Joins with newlines, so {"a", "b"} is stored as "a\nb"; an entry must hold no newline itself, or
// Entries would split it in two.
IisValue IisValue::List(const std::vector<std::string>& entries) {
  IisValue v{IisValueKind::list, {}};
  for (size_t i = 0; i < entries.size(); ++i) v.text += (i ? "\n" : "") + entries[i];
  return v;
}

std::vector<std::string> IisValue::Entries() const {
  std::vector<std::string> out;
  // Without this test the loop would return one empty entry for an empty list.
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::string> IisHostKey(const std::string& host) {
  const std::string key = AddressKey(host);
  const bool known = InStore([&](sqlite3* db) { return HostKnown(db, key); });
  if (!known) return std::nullopt;
  return key;
}

void PutIisHost(const std::string& host, const std::string& anonymous_user) {
  const std::string key = AddressKey(host);
  InStore([&](sqlite3* db) {
    // A host that is there stays as it is, its anonymous user included.
    if (HostKnown(db, key)) return;
    Statement st(db, "INSERT INTO iis_hosts(lname, name) VALUES(?, ?)");
    st.Bind(1, key).Bind(2, key == kLocalHost ? std::string(kLocalHost) : host);
    st.Step();
    // PutIisObject refuses to make a root, so it is made here; without it no object could be added
    // below.
    InsertObject(db, key, "", "IIsWebService");
    WriteProperty(db, key, "", "AnonymousUserName", IisValue::Text(anonymous_user));
    InsertObject(db, key, "AppPools", "IIsApplicationPools");
  });
}

bool RemoveIisHost(const std::string& host) {
  const std::string key = AddressKey(host);
  return InStore([&](sqlite3* db) {
    for (const char* table : {"iis_objects", "iis_properties", "iis_extensions"}) {
      Statement st(db, std::string("DELETE FROM ") + table + " WHERE host = ?");
      st.Bind(1, key);
      st.Step();
    }
    // The host row goes last, so that sqlite3_changes tells whether the host was known, not how
    // many of its other rows went.
    Statement st(db, "DELETE FROM iis_hosts WHERE lname = ?");
    st.Bind(1, key);
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

std::optional<IisObjectRecord> FindIisObject(const std::string& host, const std::string& path) {
  const std::string key = AddressKey(host);
  return InStore([&](sqlite3* db) -> std::optional<IisObjectRecord> {
    if (!HostKnown(db, key)) return std::nullopt;
    return FindObject(db, key, Fold(path));
  });
}

std::vector<IisObjectRecord> IisChildObjects(const std::string& host, const std::string& path) {
  const std::string key = AddressKey(host);
  const std::string parent = Fold(path);
  return InStore([&](sqlite3* db) {
    std::vector<IisObjectRecord> out;
    Statement st(db, "SELECT lpath, path, class FROM iis_objects WHERE host = ? ORDER BY rowid");
    st.Bind(1, key);
    while (st.Step()) {
      const std::string lpath = st.Text(0);
      // The root's parent computes to the root itself, so it has to be skipped or it would be
      // listed as its own child. For parent "a", "a/b" is taken and "a/b/c" is not.
      if (lpath.empty() || ParentOf(lpath) != parent) continue;
      out.push_back({st.Text(1), st.Text(2)});
    }
    return out;
  });
}

// An object that exists keeps its class and the properties not named here; the given ones are
// overwritten. A new one needs its parent: "a/b/c" is refused with false, and nothing is written,
// while "a/b" is missing.
bool PutIisObject(const std::string& host, const std::string& path, const std::string& class_name,
                  const IisProperties& properties) {
  const std::string key = AddressKey(host);
  const std::string lpath = Fold(path);
  return InStore([&](sqlite3* db) {
    if (!HostKnown(db, key)) return false;
    if (!FindObject(db, key, lpath)) {
      if (lpath.empty() || !FindObject(db, key, ParentOf(lpath))) return false;
      InsertObject(db, key, path, class_name);
    }
    for (const auto& [name, value] : properties) WriteProperty(db, key, lpath, name, value);
    return true;
  });
}

// Removes properties too, since an object made again at the path would otherwise take up the old
// ones. The root is refused; it goes only with RemoveIisHost.
bool RemoveIisObject(const std::string& host, const std::string& path) {
  const std::string key = AddressKey(host);
  const std::string lpath = Fold(path);
  if (lpath.empty()) return false;
  return InStore([&](sqlite3* db) {
    if (!FindObject(db, key, lpath)) return false;
    // The object and everything whose path continues it with a slash.
    for (const char* table : {"iis_objects", "iis_properties"}) {
      Statement st(db, std::string("DELETE FROM ") + table +
                           " WHERE host = ? AND (lpath = ? OR substr(lpath, 1, ?) = ?)");
      st.Bind(1, key).Bind(2, lpath).Bind(3, static_cast<int64_t>(lpath.size() + 1)).Bind(4, lpath + "/");
      st.Step();
    }
    return true;
  });
}

// An unknown host or object gives an empty result, the same as an object without properties of its
// own.
IisProperties IisOwnProperties(const std::string& host, const std::string& path) {
  const std::string key = AddressKey(host);
  return InStore([&](sqlite3* db) {
    IisProperties out;
    Statement st(db, "SELECT name, kind, value FROM iis_properties WHERE host = ? AND lpath = ? ORDER BY lname");
    st.Bind(1, key).Bind(2, Fold(path));
    while (st.Step()) out[st.Text(0)] = IisValue{static_cast<IisValueKind>(st.Int(1)), st.Text(2)};
    return out;
  });
}

// Starts only from an object that exists, then tries each path up to the root: for "a/b" it reads
// "a/b", "a" and the empty path. The nearest stored value wins, even an empty one.
std::optional<IisValue> IisInheritedProperty(const std::string& host, const std::string& path,
                                             const std::string& name) {
  const std::string key = AddressKey(host);
  const std::string lname = Fold(name);
  return InStore([&](sqlite3* db) -> std::optional<IisValue> {
    std::string lpath = Fold(path);
    if (!FindObject(db, key, lpath)) return std::nullopt;
    while (true) {
      if (auto v = ReadProperty(db, key, lpath, lname)) return v;
      // Tested after the read, so that the root's own value still counts; past it ParentOf would
      // return the empty path forever.
      if (lpath.empty()) return std::nullopt;
      lpath = ParentOf(lpath);
    }
  });
}

// The name is folded but kind is matched as given, so IisExtensionAllowed must be asked with the
// same kind.
void SetIisExtension(const std::string& host, const std::string& kind, const std::string& name, bool allowed) {
  const std::string key = AddressKey(host);
  InStore([&](sqlite3* db) {
    Statement st(db,
                 "INSERT OR REPLACE INTO iis_extensions(host, kind, lname, name, allowed) VALUES(?, ?, ?, ?, ?)");
    st.Bind(1, key).Bind(2, kind).Bind(3, Fold(name)).Bind(4, name).Bind(5, static_cast<int64_t>(allowed ? 1 : 0));
    st.Step();
  });
}

std::optional<bool> IisExtensionAllowed(const std::string& host, const std::string& kind, const std::string& name) {
  const std::string key = AddressKey(host);
  return InStore([&](sqlite3* db) -> std::optional<bool> {
    Statement st(db, "SELECT allowed FROM iis_extensions WHERE host = ? AND kind = ? AND lname = ?");
    st.Bind(1, key).Bind(2, kind).Bind(3, Fold(name));
    if (!st.Step()) return std::nullopt;
    return st.Int(0) != 0;
  });
}

// The fault lies in the database, so it lasts beyond this process until ClearIisFaults. Arming a
// point twice leaves one row.
void InjectIisFault(const std::string& point) {
  InStore([&](sqlite3* db) {
    Statement st(db, "INSERT OR IGNORE INTO iis_faults(lpoint) VALUES(?)");
    st.Bind(1, Fold(point));
    st.Step();
  });
}

void ClearIisFaults() {
  InStore([](sqlite3* db) { Statement(db, "DELETE FROM iis_faults").Step(); });
}

// Asking does not use the fault up: it stays armed for the next call.
bool IisFaultArmed(const std::string& point) {
  return InStore([&](sqlite3* db) {
    Statement st(db, "SELECT 1 FROM iis_faults WHERE lpoint = ?");
    st.Bind(1, Fold(point));
    return st.Step();
  });
}

}  // namespace machine
