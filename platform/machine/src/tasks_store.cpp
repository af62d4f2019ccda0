/*
 * Keeps scheduled tasks in SQLite, one row per task and one per trigger, tied together by the
 * folded task name in lname. The functions for tasks run through InStore, which passes the table
 * setup along with the work. Storing a task replaces its whole trigger list, and reading one
 * fetches the list with a second query. EnsureTaskSchedulerService works apart from these tables:
 * it adds a service record through the service store and marks in meta that this was done.
 */
#include "machine/tasks_store.h"

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"
#include "machine/stores.h"

namespace machine {

namespace {

// The tables of this store, made on first use in each database.
void Tables(sqlite3* db) {
  Statement(db,
            "CREATE TABLE IF NOT EXISTS scheduled_tasks(lname TEXT PRIMARY KEY, name TEXT NOT NULL, application TEXT "
            "NOT NULL, parameters TEXT NOT NULL, working_directory TEXT NOT NULL, flags INTEGER NOT NULL, account "
            "TEXT NOT NULL, password_set INTEGER NOT NULL)")
      .Step();
  // No foreign key links triggers to tasks, so the code deletes them itself. The seq column is the
  // trigger's place in the task's list, counted from 0.
  Statement(db,
            "CREATE TABLE IF NOT EXISTS task_triggers(lname TEXT NOT NULL, seq INTEGER NOT NULL, kind INTEGER NOT "
            "NULL, begin_year INTEGER NOT NULL, begin_month INTEGER NOT NULL, begin_day INTEGER NOT NULL, start_hour "
            "INTEGER NOT NULL, start_minute INTEGER NOT NULL, days_interval INTEGER NOT NULL, weeks_interval INTEGER "
            "NOT NULL, days_of_week INTEGER NOT NULL, PRIMARY KEY(lname, seq))")
      .Step();
}

template <class F>
auto InStore(F&& work) {
  // Lookups come this way too: one may be the first use of a database, and its query needs the
  // tables to exist.
  return Db().WriteWithTables(Tables, std::forward<F>(work));
}

// Widening keeps the value non-negative: 0xFFFFFFFF is stored as 4294967295, and U32 turns it back
// into the same number.
int64_t Num(uint32_t value) { return static_cast<int64_t>(value); }
uint32_t U32(const Statement& st, int column) { return static_cast<uint32_t>(st.Int(column)); }

// Appends to task.triggers in the stored order, so the caller passes a record whose list is still
// empty.
void ReadTriggers(sqlite3* db, const std::string& lname, ScheduledTaskRecord& task) {
  Statement st(db,
               "SELECT kind, begin_year, begin_month, begin_day, start_hour, start_minute, days_interval, "
               "weeks_interval, days_of_week FROM task_triggers WHERE lname = ? ORDER BY seq");
  st.Bind(1, lname);
  while (st.Step()) {
    TaskTriggerRecord t;
    t.kind = U32(st, 0);
    t.begin_year = U32(st, 1);
    t.begin_month = U32(st, 2);
    t.begin_day = U32(st, 3);
    t.start_hour = U32(st, 4);
    t.start_minute = U32(st, 5);
    t.days_interval = U32(st, 6);
    t.weeks_interval = U32(st, 7);
    t.days_of_week = U32(st, 8);
    task.triggers.push_back(t);
  }
}

constexpr const char* kTaskColumns =
    "SELECT lname, name, application, parameters, working_directory, flags, account, password_set FROM "
    "scheduled_tasks";

ScheduledTaskRecord ReadTask(sqlite3* db, Statement& st) {
  ScheduledTaskRecord t;
  const std::string lname = st.Text(0);
  t.name = st.Text(1);
  t.application = st.Text(2);
  t.parameters = st.Text(3);
  t.working_directory = st.Text(4);
  t.flags = U32(st, 5);
  t.account = st.Text(6);
  t.password_set = st.Int(7) != 0;
  // This runs a second statement while st may be in the middle of its rows, as in ScheduledTasks;
  // SQLite allows both on one connection.
  ReadTriggers(db, lname, t);
  return t;
}

void DeleteTriggers(sqlite3* db, const std::string& lname) {
  Statement st(db, "DELETE FROM task_triggers WHERE lname = ?");
  st.Bind(1, lname);
  st.Step();
}

}  // namespace

void PutScheduledTask(const ScheduledTaskRecord& task) {
  InStore([&](sqlite3* db) {
    const std::string lname = registry::FoldName(task.name);
    Statement st(db,
                 "INSERT OR REPLACE INTO scheduled_tasks(lname, name, application, parameters, working_directory, "
                 "flags, account, password_set) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    st.Bind(1, lname).Bind(2, task.name).Bind(3, task.application).Bind(4, task.parameters);
    st.Bind(5, task.working_directory).Bind(6, Num(task.flags)).Bind(7, task.account);
    st.Bind(8, static_cast<int64_t>(task.password_set ? 1 : 0));
    st.Step();
    // Old triggers must go before the new ones are added. Otherwise seq 0 would clash with the
    // primary key, and a task cut from three triggers to one would keep two stale ones.
    DeleteTriggers(db, lname);
    int64_t seq = 0;
    for (const TaskTriggerRecord& t : task.triggers) {
      Statement tr(db,
                   "INSERT INTO task_triggers(lname, seq, kind, begin_year, begin_month, begin_day, start_hour, "
                   "start_minute, days_interval, weeks_interval, days_of_week) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      tr.Bind(1, lname).Bind(2, seq++).Bind(3, Num(t.kind)).Bind(4, Num(t.begin_year)).Bind(5, Num(t.begin_month));
      tr.Bind(6, Num(t.begin_day)).Bind(7, Num(t.start_hour)).Bind(8, Num(t.start_minute));
      tr.Bind(9, Num(t.days_interval)).Bind(10, Num(t.weeks_interval)).Bind(11, Num(t.days_of_week));
      tr.Step();
    }
  });
}

std::optional<ScheduledTaskRecord> FindScheduledTask(const std::string& name) {
  return InStore([&](sqlite3* db) -> std::optional<ScheduledTaskRecord> {
    Statement st(db, std::string(kTaskColumns) + " WHERE lname = ?");
    st.Bind(1, registry::FoldName(name));
    if (st.Step()) return ReadTask(db, st);
    return std::nullopt;
  });
}

bool RemoveScheduledTask(const std::string& name) {
  return InStore([&](sqlite3* db) {
    const std::string lname = registry::FoldName(name);
    // Triggers go first so that sqlite3_changes below counts the task row. A name without a task
    // gives false.
    DeleteTriggers(db, lname);
    Statement st(db, "DELETE FROM scheduled_tasks WHERE lname = ?");
    st.Bind(1, lname);
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

std::vector<ScheduledTaskRecord> ScheduledTasks() {
  return InStore([](sqlite3* db) {
    std::vector<ScheduledTaskRecord> out;
    Statement st(db, std::string(kTaskColumns) + " ORDER BY lname");
    while (st.Step()) out.push_back(ReadTask(db, st));
    return out;
  });
}

void EnsureTaskSchedulerService() {
  // A cheap look first: once the mark is there, later calls return without starting a write.
  const bool seeded = Db().Read([](sqlite3* db) {
    Statement st(db, "SELECT 1 FROM meta WHERE name = 'task_scheduler_service'");
    return st.Step();
  });
  if (seeded) return;
  Db().Write([](sqlite3* db) {
    // Looks again inside the write, since another process may have set the mark after the first
    // look.
    Statement again(db, "SELECT 1 FROM meta WHERE name = 'task_scheduler_service'");
    if (again.Step()) return;
    // An existing service is left as it is. FindService and PutService make their own Db() calls
    // inside this Write, so the function relies on such nesting being allowed.
    if (!FindService(kTaskSchedulerService)) {
      ServiceRecord service;
      service.name = kTaskSchedulerService;
      service.display_name = "Task Scheduler";
      service.state = 4;  // running
      service.type = 0x20;
      service.start_type = 2;
      service.path = "C:\\WINDOWS\\system32\\svchost.exe -k netsvcs";
      PutService(service);
    }
    // The mark is set even when the service was already there. If the service is removed later,
    // the mark keeps it from being added back.
    Statement mark(db, "INSERT INTO meta(name, value) VALUES('task_scheduler_service', '1')");
    mark.Step();
  });
}

}  // namespace machine
