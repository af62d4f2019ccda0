#include "machine/database.h"
#include "machine/waits.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <unordered_map>

namespace machine {

namespace {
// The database a failure happened in, so that its message names the file (a read-only or
// locked machine.db says which).
std::string Where(sqlite3* db) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  return file && *file ? std::string(file) + ": " : std::string();
}

// The system's own words for a full disk, which a database without room reports too.
constexpr const char* kDiskFull = "There is not enough space on the disk.";

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  if (db && (sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL) throw DbError(Where(db) + kDiskFull, true);
  throw DbError(Where(db) + std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}
// Prepared statements of the machine's connections, kept for use again: the
// same few statements run for every file and key the layer touches.
std::mutex g_stmt_mu;  // guards g_idle
std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> g_idle;

sqlite3_stmt* TakeIdle(sqlite3* db, std::string_view sql) {
  std::lock_guard lock(g_stmt_mu);
  auto conn = g_idle.find(db);
  if (conn == g_idle.end()) return nullptr;
  auto it = conn->second.find(std::string(sql));
  if (it == conn->second.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  conn->second.erase(it);
  return stmt;
}

// Keeps a finished statement for use again when its connection keeps statements.
bool PutIdle(sqlite3* db, sqlite3_stmt* stmt) {
  std::lock_guard lock(g_stmt_mu);
  auto conn = g_idle.find(db);
  if (conn == g_idle.end() || conn->second.size() >= 256) return false;
  conn->second.emplace(sqlite3_sql(stmt), stmt);
  return true;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  stmt_ = TakeIdle(db, sql);
  if (stmt_) return;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                         nullptr) != SQLITE_OK)
    Fail(db, "prepare");
}

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (!PutIdle(db_, stmt_)) sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    Fail(db_, "bind");
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
  static const char kEmpty = 0;
  if (sqlite3_bind_blob(stmt_, index, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    Fail(db_, "bind");
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, "step");
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::vector<uint8_t> Statement::Blob(int column) const {
  auto p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

namespace {

// Another connection holds the database: waited for in short slices for at most kBusyWaitMs,
// asking the process's wait question before each, so that a cancelled run does not wait out
// another process's transaction.
constexpr int64_t kBusyWaitMs = 30000;
int BusyWait(void*, int count) {
  thread_local int64_t started = 0;
  const int64_t now = machine::MonotonicMs();
  if (count == 0) started = now;
  const int64_t waited = now - started;
  if (waited >= kBusyWaitMs || machine::WaitGivesUp(waited)) return 0;
  sqlite3_sleep(count < 4 ? 1 << count : 20);
  return 1;
}

}  // namespace

void Database::CheckPath(const std::filesystem::path& file) {
  // The database library opens paths up to a fixed length (its write-ahead log's name is four
  // bytes longer): a longer one is named as the cause rather than left to a bare open failure.
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs && file.native().size() + 4 >= static_cast<size_t>(vfs->mxPathname))
    throw DbError("open " + file.string() + ": the path is " + std::to_string(file.native().size()) +
                  " bytes long, and the machine database opens paths of at most " +
                  std::to_string(vfs->mxPathname - 5) + " bytes: name a machine folder with a shorter path");
}

Database::Database(const std::filesystem::path& file) : file_(file) {
  CheckPath(file);
  // A database, or its log, that is a second name of another file (a hard link to a file of the
  // host) is not opened: every change written to it would land in that other file.
  for (const char* side : {"", "-wal", "-shm"}) {
    const std::string name = file.native() + side;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
      throw DbError("open " + name + ": the file has " + std::to_string(st.st_nlink) +
                    " names (a hard link to another file): the machine database is not written through "
                    "a second name of a file; remove the link");
  }
  std::error_code size_ec;
  const bool fresh = std::filesystem::file_size(file, size_ec) == 0 || size_ec;
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("open " + file.string() + ": " + msg);
  }
  sqlite3_busy_handler(db_, &BusyWait, nullptr);
  // A file made just now holds nothing a power cut could take: while its owner fills it the
  // writes are not flushed to disk (five flushes otherwise, a good part of a short run's
  // time); the owner calls Settled() when the content is in place.
  Exec(fresh ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=NORMAL");
  // Switching to WAL needs a moment of exclusive access; another process may hold it.
  for (int attempt = 0;; ++attempt) {
    try {
      Exec("PRAGMA journal_mode=WAL");
      break;
    } catch (const DbError&) {
      if (attempt >= 50) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Exec("PRAGMA foreign_keys=ON");
  // The log is not copied into the file when a process closes its connection: that copy
  // flushed log and file to disk each time (on a busy disk tens of milliseconds, most of a
  // short run's fixed cost). The log stays beside the file, complete, for the next process;
  // the copy runs whenever the log has grown past its usual bound.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  std::lock_guard lock(g_stmt_mu);
  g_idle[db_];
}

Database::~Database() {
  {
    std::lock_guard lock(g_stmt_mu);
    if (auto conn = g_idle.find(db_); conn != g_idle.end()) {
      for (auto& [sql, stmt] : conn->second) sqlite3_finalize(stmt);
      g_idle.erase(conn);
    }
  }
  sqlite3_close(db_);
}

void Database::Settled() { Exec("PRAGMA synchronous=NORMAL"); }

void Database::Run(const char* sql) {
  Statement st(db_, sql);
  st.Step();
}

void Database::Exec(std::string_view sql) {
  std::lock_guard lock(mu_);
  ExecIn(db_, sql);
}

void Database::ExecIn(sqlite3* db, std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL) throw DbError(Where(db) + kDiskFull, true);
    throw DbError(Where(db) + s + ": " + msg);
  }
}

Database::TxGuard::TxGuard(Database& db, bool write) : db_(db), outer_(db.depth_ == 0) {
  if (outer_) db_.Run(write ? "BEGIN IMMEDIATE" : "BEGIN");
  ++db_.depth_;
}

void Database::TxGuard::Commit() {
  done_ = true;
  --db_.depth_;
  if (outer_) {
    try {
      db_.Run("COMMIT");
    } catch (...) {
      sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

Database::TxGuard::~TxGuard() {
  if (done_) return;
  --db_.depth_;
  if (outer_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace machine
