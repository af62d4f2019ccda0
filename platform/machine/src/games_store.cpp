/*
 * Keeps the machine's list of games in its database, one row for each folded definition path.
 * Every operation runs through InStore, which passes the table definition along with the work;
 * lookups go that way too, because a SELECT cannot be prepared on a table that does not exist.
 */
#include "machine/games_store.h"

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"

namespace machine {

namespace {

void Tables(sqlite3* db) {
  // AUTOINCREMENT does not hand out the seq of a removed game again, so a game put back goes to
  // the end of Games().
  Statement(db,
            "CREATE TABLE IF NOT EXISTS games(seq INTEGER PRIMARY KEY AUTOINCREMENT, lpath TEXT NOT NULL UNIQUE, "
            "path TEXT NOT NULL, install_folder TEXT NOT NULL, scope INTEGER NOT NULL)")
      .Step();
}

template <class F>
auto InStore(F&& work) {
  return Db().WriteWithTables(Tables, std::forward<F>(work));
}

// Read takes the columns by position, so the order here must match it.
constexpr const char* kColumns = "SELECT path, install_folder, scope FROM games";

GameRecord Read(const Statement& st) {
  return {st.Text(0), st.Text(1), static_cast<int32_t>(st.Int(2))};
}

}  // namespace

void PutGame(const GameRecord& game) {
  InStore([&](sqlite3* db) {
    // An update keeps the row's seq, so the game holds its place in Games(); a replaced row would
    // get a new one.
    Statement st(db,
                 "INSERT INTO games(lpath, path, install_folder, scope) VALUES(?, ?, ?, ?) ON CONFLICT(lpath) DO "
                 "UPDATE SET path = excluded.path, install_folder = excluded.install_folder, scope = excluded.scope");
    st.Bind(1, registry::FoldName(game.definition_path)).Bind(2, game.definition_path);
    st.Bind(3, game.install_folder).Bind(4, static_cast<int64_t>(game.scope));
    st.Step();
    return 0;
  });
}

std::optional<GameRecord> FindGame(const std::string& definition_path) {
  return InStore([&](sqlite3* db) -> std::optional<GameRecord> {
    Statement st(db, std::string(kColumns) + " WHERE lpath = ?");
    st.Bind(1, registry::FoldName(definition_path));
    if (!st.Step()) return std::nullopt;
    return Read(st);
  });
}

bool RemoveGame(const std::string& definition_path) {
  return InStore([&](sqlite3* db) {
    Statement st(db, "DELETE FROM games WHERE lpath = ?");
    st.Bind(1, registry::FoldName(definition_path));
    st.Step();
    // Counts the rows of the DELETE just run: 0 when the path was not stored.
    return sqlite3_changes(db) > 0;
  });
}

std::vector<GameRecord> Games() {
  return InStore([](sqlite3* db) {
    std::vector<GameRecord> out;
    Statement st(db, std::string(kColumns) + " ORDER BY seq");
    while (st.Step()) out.push_back(Read(st));
    return out;
  });
}

}  // namespace machine
