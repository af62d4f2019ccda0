// machine.db: one SQLite database per machine root, in WAL mode with a busy
// timeout, written one transaction per change so that several processes can
// share it and a killed writer leaves it whole.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace machine {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
  DbError(const std::string& what, bool full) : std::runtime_error(what), disk_full(full) {}
  // The database's disk has no room for the change (its text then says so as the system does).
  bool disk_full = false;
};

// One statement of a connection. Statements of a Database's connection are
// prepared once and kept for use again after this object ends.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, const void* data, size_t size);
  // Steps once: true while a row is available, false when done.
  bool Step();
  void Reset();
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::vector<uint8_t> Blob(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::filesystem::path& file);
  // Throws DbError when the database library cannot open a file of that path (too long), before
  // anything is made for it.
  static void CheckPath(const std::filesystem::path& file);
  ~Database();
  // Ends the unflushed writing of a file the constructor created: from here on, commits are
  // flushed as usual.
  void Settled();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `work` inside one write transaction (BEGIN IMMEDIATE ... COMMIT); an
  // exception rolls the change back and passes on. Calls nest: an inner call
  // joins the outer transaction.
  template <class F>
  auto Write(F&& work) -> decltype(work(std::declval<sqlite3*>())) {
    return InTransaction(true, std::forward<F>(work));
  }

  // Runs `work` inside one write transaction that first makes the tables of a store (`tables`
  // runs CREATE TABLE IF NOT EXISTS). A store's readers go this way too: a reader may come
  // before any writer and find no tables.
  template <class F>
  auto WriteWithTables(void (*tables)(sqlite3*), F&& work) -> decltype(work(std::declval<sqlite3*>())) {
    return Write([&](sqlite3* db) {
      tables(db);
      return work(db);
    });
  }

  // Runs `work` with the connection for reading (one read transaction).
  template <class F>
  auto Read(F&& work) -> decltype(work(std::declval<sqlite3*>())) {
    return InTransaction(false, std::forward<F>(work));
  }

  void Exec(std::string_view sql);
  // Runs statements (one or more) on a connection inside a transaction of its caller.
  static void ExecIn(sqlite3* db, std::string_view sql);
  const std::filesystem::path& file() const { return file_; }

 private:
  class TxGuard {
   public:
    TxGuard(Database& db, bool write);
    ~TxGuard();
    void Commit();

   private:
    Database& db_;
    bool outer_;
    bool done_ = false;
  };

  template <class F>
  auto InTransaction(bool write, F&& work) -> decltype(work(std::declval<sqlite3*>())) {
    std::lock_guard lock(mu_);
    TxGuard tx(*this, write);
    if constexpr (std::is_void_v<decltype(work(db_))>) {
      work(db_);
      tx.Commit();
    } else {
      auto result = work(db_);
      tx.Commit();
      return result;
    }
  }

  // Runs one statement of the transaction's own (kept prepared) under mu_.
  void Run(const char* sql);

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;  // guards db_ and depth_
  int depth_ = 0;
};

}  // namespace machine
