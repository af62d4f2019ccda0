/*
 * Keeps the installer's record of products, their components and the changes made for them in
 * SQLite tables, along with a one-row lock for installer runs. A run takes the lock, notes a
 * change in msi_pending before making it, and then either commits, which turns the product's notes
 * into msi_changes rows, or drops its notes by id. Functions go through Store(), which makes sure
 * the tables exist, and do their work inside a Read or Write callback; only the log checkpoint
 * goes straight to the database. Removal later works from the recorded changes.
 */
#include "store.h"

#include <unistd.h>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/stores.h"

namespace msi {

namespace {

// NOCASE on the code, product and component columns makes comparisons with them ignore case, while
// kind, a, b and c compare exactly unless a query says otherwise. Several inserts below give
// values by position, so the column order here is part of their contract. IF NOT EXISTS leaves an
// existing table as it is: a column added here does not reach a database that already has the
// table.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS msi_products(code TEXT PRIMARY KEY COLLATE NOCASE, package_code TEXT NOT NULL,
  name TEXT NOT NULL, version TEXT NOT NULL, publisher TEXT NOT NULL, state INTEGER NOT NULL,
  per_machine INTEGER NOT NULL, features TEXT NOT NULL, source TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS msi_components(product TEXT NOT NULL COLLATE NOCASE, component TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY(product, component));
CREATE TABLE IF NOT EXISTS msi_changes(id INTEGER PRIMARY KEY, product TEXT NOT NULL COLLATE NOCASE,
  component TEXT NOT NULL COLLATE NOCASE, kind TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, c TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS msi_pending(id INTEGER PRIMARY KEY, product TEXT NOT NULL COLLATE NOCASE,
  component TEXT NOT NULL COLLATE NOCASE, kind TEXT NOT NULL, a TEXT NOT NULL, b TEXT NOT NULL, c TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS msi_lock(id INTEGER PRIMARY KEY CHECK(id = 1), host_pid INTEGER NOT NULL,
  host_start INTEGER NOT NULL);
)";

// Runs the schema on every call, which changes nothing once the tables exist, so no caller depends
// on an earlier setup step.
machine::Database& Store() {
    machine::Database& db = machine::Db();
    db.Exec(kSchema);
    return db;
}

}  // namespace

std::optional<TProduct> FindProduct(const std::string& code) {
    return Store().Read([&](sqlite3* db) -> std::optional<TProduct> {
        machine::Statement s(db,
                             "SELECT code, package_code, name, version, publisher, state, per_machine, features, source "
                             "FROM msi_products WHERE code = ?");
        s.Bind(1, code);
        if (!s.Step()) return std::nullopt;
        TProduct p;
        // The indexes follow the column order of the SELECT above, so the two change together.
        p.code = s.Text(0);
        p.packageCode = s.Text(1);
        p.name = s.Text(2);
        p.version = s.Text(3);
        p.publisher = s.Text(4);
        p.state = static_cast<int32_t>(s.Int(5));
        p.perMachine = s.Int(6) != 0;
        p.features = s.Text(7);
        p.sourceFolder = s.Text(8);
        return p;
    });
}

void PutProduct(const TProduct& p) {
    Store().Write([&](sqlite3* db) {
        // A row with the same code, in whatever case, is replaced whole, so the caller passes a
        // complete product: a field left at its default overwrites the stored value.
        machine::Statement s(db, "INSERT OR REPLACE INTO msi_products VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.Bind(1, p.code).Bind(2, p.packageCode).Bind(3, p.name).Bind(4, p.version).Bind(5, p.publisher);
        s.Bind(6, static_cast<int64_t>(p.state)).Bind(7, static_cast<int64_t>(p.perMachine ? 1 : 0));
        s.Bind(8, p.features).Bind(9, p.sourceFolder);
        s.Step();
    });
}

void DeleteProduct(const std::string& code) {
    Store().Write([&](sqlite3* db) {
        // No foreign keys tie the tables together, so each is cleared by its own statement. The
        // pending notes go too; otherwise a later commit of the same code would read them as its
        // own.
        for (const char* sql : {"DELETE FROM msi_products WHERE code = ?", "DELETE FROM msi_components WHERE product = ?",
                                "DELETE FROM msi_changes WHERE product = ?", "DELETE FROM msi_pending WHERE product = ?"}) {
            machine::Statement s(db, sql);
            s.Bind(1, code);
            s.Step();
        }
    });
}

std::vector<std::string> ProductComponents(const std::string& code) {
    return Store().Read([&](sqlite3* db) {
        std::vector<std::string> out;
        machine::Statement s(db, "SELECT component FROM msi_components WHERE product = ? ORDER BY component");
        s.Bind(1, code);
        while (s.Step()) out.push_back(s.Text(0));
        return out;
    });
}

// Replaces the whole set: an empty list leaves the product with no components. To add to the set,
// pass the present ones as well, as CommitProduct does.
void SetProductComponents(const std::string& code, const std::vector<std::string>& componentIds) {
    Store().Write([&](sqlite3* db) {
        machine::Statement d(db, "DELETE FROM msi_components WHERE product = ?");
        d.Bind(1, code);
        d.Step();
        for (const auto& c : componentIds) {
            // Duplicates are skipped by the primary key, which ignores case: {AB} followed by {ab}
            // leaves one row, spelled {AB}.
            machine::Statement s(db, "INSERT OR IGNORE INTO msi_components VALUES(?, ?)");
            s.Bind(1, code).Bind(2, c);
            s.Step();
        }
    });
}

int32_t OtherComponentUsers(const std::string& componentId, const std::string& code) {
    return Store().Read([&](sqlite3* db) {
        machine::Statement s(db, "SELECT COUNT(*) FROM msi_components WHERE component = ? AND product <> ?");
        s.Bind(1, componentId).Bind(2, code);
        // COUNT yields a row even when nothing matches, so the result of the step needs no check.
        // The primary key lets each product count once: with two products holding the component,
        // asking for either gives 1.
        s.Step();
        return static_cast<int32_t>(s.Int(0));
    });
}

std::vector<TChange> ProductChanges(const std::string& code) {
    return Store().Read([&](sqlite3* db) {
        std::vector<TChange> out;
        machine::Statement s(db, "SELECT component, kind, a, b, c FROM msi_changes WHERE product = ? ORDER BY id");
        s.Bind(1, code);
        while (s.Step()) out.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)});
        return out;
    });
}

void AddProductChanges(const std::string& code, const std::vector<TChange>& changes) {
    Store().Write([&](sqlite3* db) {
        for (const auto& c : changes) {
            // The table has no unique key over these columns, so a change already recorded is
            // looked up first. The lookup also sees rows added earlier in this loop, so a change
            // repeated within the list is stored once.
            machine::Statement e(db,
                                 "SELECT 1 FROM msi_changes WHERE product = ? AND component = ? AND kind = ? AND a = ? "
                                 "AND b = ? AND c = ?");
            e.Bind(1, code).Bind(2, c.component).Bind(3, c.kind).Bind(4, c.a).Bind(5, c.b).Bind(6, c.c);
            if (e.Step()) continue;
            machine::Statement s(db, "INSERT INTO msi_changes(product, component, kind, a, b, c) VALUES(?, ?, ?, ?, ?, ?)");
            s.Bind(1, code).Bind(2, c.component).Bind(3, c.kind).Bind(4, c.a).Bind(5, c.b).Bind(6, c.c);
            s.Step();
        }
    });
}

// Ends the product's hold on the component as well as forgetting its changes, so
// OtherComponentUsers no longer counts this product for it. Pending notes stay.
void DropComponentChanges(const std::string& code, const std::string& componentId) {
    Store().Write([&](sqlite3* db) {
        machine::Statement s(db, "DELETE FROM msi_changes WHERE product = ? AND component = ?");
        s.Bind(1, code).Bind(2, componentId);
        s.Step();
        machine::Statement c(db, "DELETE FROM msi_components WHERE product = ? AND component = ?");
        c.Bind(1, code).Bind(2, componentId);
        c.Step();
    });
}

bool IsRecordedFile(const std::string& path, const std::string& standing) {
    return Store().Read([&](sqlite3* db) {
        machine::Statement changes(
            db, "SELECT 1 FROM msi_changes WHERE kind IN ('file', 'shortcut') AND a = ? COLLATE NOCASE");
        changes.Bind(1, path);
        if (changes.Step()) return true;
        // Without a mark of the standing file no note can be matched to it, so only the recorded
        // changes above count.
        if (standing.empty()) return false;
        machine::Statement notes(db,
                                 "SELECT 1 FROM msi_pending WHERE kind IN ('file', 'shortcut') AND a = ? COLLATE NOCASE "
                                 "AND b <> 'kept' AND c = ?");
        notes.Bind(1, path).Bind(2, standing);
        return notes.Step();
    });
}

std::optional<std::string> KeptOriginalOf(const std::string& path) {
    return Store().Read([&](sqlite3* db) -> std::optional<std::string> {
        // Recorded changes are asked before notes, and within each the newest row wins. The first
        // row found ends the search even if its name is empty, so an empty string and nullopt mean
        // different things to the caller.
        for (const char* sql : {"SELECT c FROM msi_changes WHERE kind = 'file' AND a = ? COLLATE NOCASE AND b = 'kept' "
                                "ORDER BY id DESC",
                                "SELECT c FROM msi_pending WHERE kind = 'file' AND a = ? COLLATE NOCASE AND b = 'kept' "
                                "ORDER BY id DESC"}) {
            machine::Statement s(db, sql);
            s.Bind(1, path);
            if (s.Step()) return s.Text(0);
        }
        return std::nullopt;
    });
}

int64_t AddPendingChange(const std::string& code, const TChange& c) {
    return Store().Write([&](sqlite3* db) {
        machine::Statement s(db, "INSERT INTO msi_pending(product, component, kind, a, b, c) VALUES(?, ?, ?, ?, ?, ?)");
        s.Bind(1, code).Bind(2, c.component).Bind(3, c.kind).Bind(4, c.a).Bind(5, c.b).Bind(6, c.c);
        s.Step();
        // Read inside the same Write, right after the insert, so that the id belongs to this note.
        return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
    });
}

void DropPendingChanges(const std::vector<int64_t>& ids) {
    if (ids.empty()) return;
    Store().Write([&](sqlite3* db) {
        for (const int64_t id : ids) {
            machine::Statement s(db, "DELETE FROM msi_pending WHERE id = ?");
            s.Bind(1, id);
            s.Step();
        }
    });
}

void CommitProduct(const TProduct& product, const std::vector<std::string>& addedComponents,
                   const std::vector<TChange>& changes, const std::function<bool(const TChange&)>& takeOver) {
    // The changes a killed run of this product made (noted before it made them) are the
    // product's from here on: its removal takes them away with the rest. They are read and
    // judged before the transaction: the judgement looks at files, which asks the machine's
    // profile, and no lock of the profile is taken inside the database's (the installer's run
    // lock keeps other runs from noting changes meanwhile).
    std::vector<TChange> pending;
    // This also picks up the notes of the run now committing, so takeOver is asked about those
    // too.
    Store().Read([&](sqlite3* db) {
        machine::Statement s(db, "SELECT component, kind, a, b, c FROM msi_pending WHERE product = ? ORDER BY id");
        s.Bind(1, product.code);
        while (s.Step()) pending.push_back(TChange{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)});
    });
    std::vector<TChange> all;
    for (TChange& c : pending)
        if (!takeOver || takeOver(c)) all.push_back(std::move(c));
    // Notes go first and so get the lower ids, which ProductChanges sorts by. A change both noted
    // and passed in appears twice here; AddProductChanges stores it once.
    all.insert(all.end(), changes.begin(), changes.end());
    // The helpers called here open their own Write inside this one. The commit is whole or nothing
    // only while they all stay within this outer call.
    Store().Write([&](sqlite3*) {
        PutProduct(product);
        if (!addedComponents.empty()) {
            std::vector<std::string> components = ProductComponents(product.code);
            components.insert(components.end(), addedComponents.begin(), addedComponents.end());
            SetProductComponents(product.code, components);
        }
        AddProductChanges(product.code, all);
        Store().Write([&](sqlite3* db) {
            // Clears every note of the product, including those takeOver refused. Doing it in the
            // same transaction means a note is never gone before its change is recorded.
            machine::Statement d(db, "DELETE FROM msi_pending WHERE product = ?");
            d.Bind(1, product.code);
            d.Step();
        });
    });
}

void SettleStore() {
    // The log's frames are written into the database and the log starts again from its
    // beginning: later writes reuse its room instead of growing it.
    machine::Db().Exec("PRAGMA wal_checkpoint(RESTART)");
}

// Check and claim share one Write. The lock is not counted: the process that holds it can take it
// again, and one release then frees it.
bool TakeRunLock() {
    const int64_t pid = getpid();
    const auto start = machine::HostProcessStart(pid);
    return Store().Write([&](sqlite3* db) {
        machine::Statement s(db, "SELECT host_pid, host_start FROM msi_lock WHERE id = 1");
        if (s.Step()) {
            const int64_t owner = s.Int(0), ownerStart = s.Int(1);
            const auto now = machine::HostProcessStart(owner);
            // A pid alone can be reused, so the start time must match too. With a row of pid 400
            // and start 9000, a process 400 that started at 12000 is a different one, and the row
            // is stale and replaced below, as it is when no process 400 exists.
            if (owner != pid && now && *now == ownerStart) return false;  // a live owner
        }
        machine::Statement w(db, "INSERT OR REPLACE INTO msi_lock VALUES(1, ?, ?)");
        w.Bind(1, pid).Bind(2, start.value_or(0));
        w.Step();
        return true;
    });
}

void ReleaseRunLock() {
    Store().Write([&](sqlite3* db) {
        // Matching on our own pid leaves the row alone when another process holds the lock.
        machine::Statement s(db, "DELETE FROM msi_lock WHERE host_pid = ?");
        s.Bind(1, static_cast<int64_t>(getpid()));
        s.Step();
    });
}

}  // namespace msi
