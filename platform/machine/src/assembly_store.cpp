/*
 * Keeps assembly records, and the references held on them, in two SQLite tables that share one
 * folded identity key. Reads and writes alike pass through one helper, which hands the database
 * layer the table definitions together with the work to do. The original spelling is stored beside
 * the folded key, so lookups match on folded text while results come back as they were written. No
 * foreign key ties the tables together, so the code itself keeps them in step.
 */
#include "machine/assembly_store.h"

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"

namespace machine {

namespace {

// IF NOT EXISTS makes this harmless to repeat, but it also means that a column added here does not
// reach a table that already exists.
void Tables(sqlite3* db) {
  Statement(db,
            "CREATE TABLE IF NOT EXISTS assembly_cache(ident TEXT PRIMARY KEY, name TEXT NOT NULL, version TEXT NOT "
            "NULL, culture TEXT NOT NULL, token TEXT NOT NULL, path TEXT NOT NULL)")
      .Step();
  Statement(db,
            "CREATE TABLE IF NOT EXISTS assembly_references(ident TEXT NOT NULL, lscheme TEXT NOT NULL, lidentifier "
            "TEXT NOT NULL, scheme TEXT NOT NULL, identifier TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY(ident, "
            "lscheme, lidentifier))")
      .Step();
}

template <class F>
auto InStore(F&& work) {
  return Db().WriteWithTables(Tables, std::forward<F>(work));
}

// The key of an identity: its four parts folded, each ended by a control character that no
// part holds, so that no two identities share a key.
std::string Key(const AssemblyIdentity& id) {
  // An empty part still adds its terminator: parts that fold to a, 1, nothing and t give a, \x01,
  // 1, \x01, \x01, t, \x01.
  std::string key;
  for (const std::string* part : {&id.name, &id.version, &id.culture, &id.public_key_token}) {
    key += registry::FoldName(*part);
    key += '\x01';
  }
  return key;
}

// The column order here must match the indexes that Read uses.
constexpr const char* kColumns = "SELECT name, version, culture, token, path FROM assembly_cache";

AssemblyRecord Read(const Statement& st) {
  AssemblyRecord r;
  r.identity.name = st.Text(0);
  r.identity.version = st.Text(1);
  r.identity.culture = st.Text(2);
  r.identity.public_key_token = st.Text(3);
  r.path = st.Text(4);
  return r;
}

}  // namespace

void PutAssembly(const AssemblyRecord& record) {
  InStore([&](sqlite3* db) {
    const AssemblyIdentity& id = record.identity;
    // A second record with the same key replaces the whole row, path and spelling included;
    // references to that identity stay.
    Statement st(db,
                 "INSERT OR REPLACE INTO assembly_cache(ident, name, version, culture, token, path) VALUES(?, ?, ?, "
                 "?, ?, ?)");
    st.Bind(1, Key(id)).Bind(2, id.name).Bind(3, id.version).Bind(4, id.culture).Bind(5, id.public_key_token);
    st.Bind(6, record.path);
    st.Step();
  });
}

std::optional<AssemblyRecord> FindAssembly(const AssemblyIdentity& identity) {
  return InStore([&](sqlite3* db) -> std::optional<AssemblyRecord> {
    Statement st(db, std::string(kColumns) + " WHERE ident = ?");
    st.Bind(1, Key(identity));
    if (st.Step()) return Read(st);
    return std::nullopt;
  });
}

std::vector<AssemblyRecord> Assemblies() {
  return InStore([](sqlite3* db) {
    std::vector<AssemblyRecord> out;
    Statement st(db, std::string(kColumns) + " ORDER BY ident");
    while (st.Step()) out.push_back(Read(st));
    return out;
  });
}

bool RemoveAssembly(const AssemblyIdentity& identity) {
  return InStore([&](sqlite3* db) {
    const std::string key = Key(identity);
    // References can exist without a cached assembly, so they are deleted whether or not the
    // second delete finds a row.
    Statement refs(db, "DELETE FROM assembly_references WHERE ident = ?");
    refs.Bind(1, key);
    refs.Step();
    Statement st(db, "DELETE FROM assembly_cache WHERE ident = ?");
    st.Bind(1, key);
    st.Step();
    // Counts only the latest DELETE, so removing nothing but references yields false.
    return sqlite3_changes(db) > 0;
  });
}

void AddAssemblyReference(const AssemblyIdentity& identity, const AssemblyReferenceRecord& reference) {
  InStore([&](sqlite3* db) {
    // A reference already present under the same folded key wins: the new data and spelling are
    // dropped without an error.
    Statement st(db,
                 "INSERT OR IGNORE INTO assembly_references(ident, lscheme, lidentifier, scheme, identifier, data) "
                 "VALUES(?, ?, ?, ?, ?, ?)");
    st.Bind(1, Key(identity)).Bind(2, registry::FoldName(reference.scheme));
    st.Bind(3, registry::FoldName(reference.identifier)).Bind(4, reference.scheme).Bind(5, reference.identifier);
    st.Bind(6, reference.data);
    st.Step();
  });
}

bool RemoveAssemblyReference(const AssemblyIdentity& identity, const AssemblyReferenceRecord& reference) {
  return InStore([&](sqlite3* db) {
    // The data field takes no part in the match.
    Statement st(db, "DELETE FROM assembly_references WHERE ident = ? AND lscheme = ? AND lidentifier = ?");
    st.Bind(1, Key(identity)).Bind(2, registry::FoldName(reference.scheme));
    st.Bind(3, registry::FoldName(reference.identifier));
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

std::vector<AssemblyReferenceRecord> AssemblyReferences(const AssemblyIdentity& identity) {
  return InStore([&](sqlite3* db) {
    std::vector<AssemblyReferenceRecord> out;
    // Sorted by the folded columns, though the original spellings are returned; an identity
    // without references gives an empty list.
    Statement st(db,
                 "SELECT scheme, identifier, data FROM assembly_references WHERE ident = ? ORDER BY lscheme, "
                 "lidentifier");
    st.Bind(1, Key(identity));
    while (st.Step()) out.push_back({st.Text(0), st.Text(1), st.Text(2)});
    return out;
  });
}

}  // namespace machine
