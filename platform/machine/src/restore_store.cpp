/*
 * Keeps restore point records and a service status in SQLite. Each public function runs its work
 * through InStore, lookups included, which hands the table setup to the database along with the
 * work. BeginRestorePointRecord takes the next number from the one-row restore_service table and
 * inserts an open record under it; the sequence it returns is what the caller passes on to end,
 * find or remove that record.
 */
#include "machine/restore_store.h"

#include <ctime>

#include "machine/database.h"
#include "machine/machine.h"

namespace machine {

namespace {

constexpr int64_t kFirstSequence = 301;

void Tables(sqlite3* db) {
  Statement(db,
            "CREATE TABLE IF NOT EXISTS restore_points(seq INTEGER PRIMARY KEY, event_type INTEGER NOT NULL, kind "
            "INTEGER NOT NULL, description TEXT NOT NULL, ended INTEGER NOT NULL, cancelled INTEGER NOT NULL, "
            "begin_time INTEGER NOT NULL)")
      .Step();
  // One row: the injected status and the next sequence number (numbers are never used twice).
  Statement(db,
            "CREATE TABLE IF NOT EXISTS restore_service(id INTEGER PRIMARY KEY CHECK(id = 1), status INTEGER NOT "
            "NULL, next_seq INTEGER NOT NULL)")
      .Step();
  // OR IGNORE leaves an existing row alone, so running the setup again keeps the status and the
  // counter. On an empty table it seeds status 0 and 301 as the first number.
  Statement st(db, "INSERT OR IGNORE INTO restore_service(id, status, next_seq) VALUES(1, 0, ?)");
  st.Bind(1, kFirstSequence);
  st.Step();
}

template <class F>
auto InStore(F&& work) {
  return Db().WriteWithTables(Tables, std::forward<F>(work));
}

constexpr const char* kColumns =
    "SELECT seq, event_type, kind, description, ended, cancelled, begin_time FROM restore_points";

// The column numbers follow the order in kColumns, so the two must change together.
RestorePointRecord Read(const Statement& st) {
  RestorePointRecord r;
  r.sequence = st.Int(0);
  r.event_type = static_cast<uint32_t>(st.Int(1));
  r.kind = static_cast<uint32_t>(st.Int(2));
  r.description = st.Text(3);
  r.ended = st.Int(4) != 0;
  r.cancelled = st.Int(5) != 0;
  r.begin_time = st.Int(6);
  return r;
}

}  // namespace

int64_t BeginRestorePointRecord(uint32_t event_type, uint32_t kind, const std::string& description) {
  return InStore([&](sqlite3* db) {
    // The number comes from the counter and not from the highest seq in restore_points: if 301 and
    // 302 were handed out and 302 was removed, the next is still 303.
    Statement next(db, "SELECT next_seq FROM restore_service WHERE id = 1");
    next.Step();
    const int64_t seq = next.Int(0);
    Statement(db, "UPDATE restore_service SET next_seq = next_seq + 1 WHERE id = 1").Step();
    Statement st(db,
                 "INSERT INTO restore_points(seq, event_type, kind, description, ended, cancelled, begin_time) "
                 "VALUES(?, ?, ?, ?, 0, 0, ?)");
    st.Bind(1, seq).Bind(2, static_cast<int64_t>(event_type)).Bind(3, static_cast<int64_t>(kind));
    st.Bind(4, description).Bind(5, static_cast<int64_t>(std::time(nullptr)));
    st.Step();
    return seq;
  });
}

bool EndRestorePointRecord(int64_t sequence, bool cancelled) {
  return InStore([&](sqlite3* db) {
    // The condition ended = 0 lets the first end win. A second call matches no row, returns false
    // like an unknown sequence does, and leaves the first cancelled flag in place.
    Statement st(db, "UPDATE restore_points SET ended = 1, cancelled = ? WHERE seq = ? AND ended = 0");
    st.Bind(1, static_cast<int64_t>(cancelled ? 1 : 0)).Bind(2, sequence);
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

bool RemoveRestorePointRecord(int64_t sequence) {
  return InStore([&](sqlite3* db) {
    Statement st(db, "DELETE FROM restore_points WHERE seq = ?");
    st.Bind(1, sequence);
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

std::optional<RestorePointRecord> FindRestorePoint(int64_t sequence) {
  return InStore([&](sqlite3* db) -> std::optional<RestorePointRecord> {
    Statement st(db, std::string(kColumns) + " WHERE seq = ?");
    st.Bind(1, sequence);
    if (!st.Step()) return std::nullopt;
    return Read(st);
  });
}

std::vector<RestorePointRecord> RestorePoints() {
  return InStore([](sqlite3* db) {
    std::vector<RestorePointRecord> out;
    Statement st(db, std::string(kColumns) + " ORDER BY seq");
    while (st.Step()) out.push_back(Read(st));
    return out;
  });
}

void SetRestoreServiceStatus(uint32_t status) {
  InStore([&](sqlite3* db) {
    Statement st(db, "UPDATE restore_service SET status = ? WHERE id = 1");
    st.Bind(1, static_cast<int64_t>(status));
    st.Step();
    return 0;
  });
}

uint32_t RestoreServiceStatus() {
  return InStore([](sqlite3* db) {
    Statement st(db, "SELECT status FROM restore_service WHERE id = 1");
    // Falls back to 0, the same status the setup seeds.
    return st.Step() ? static_cast<uint32_t>(st.Int(0)) : 0u;
  });
}

}  // namespace machine
