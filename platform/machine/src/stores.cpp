/*
 * Stores processes, services, ODBC data sources, windows and recorded actions as rows of the
 * machine database, whose tables must already exist when these functions run. Lookups go through
 * Db().Read and changes through Db().Write, each handing back the result of its lambda. Services
 * and data sources are keyed by a folded name in lname, while name keeps the spelling the caller
 * gave. Lists of texts travel as one blob through JoinNul and SplitNul. For processes, the stored
 * row is checked against /proc to tell whether the host process behind it still lives.
 */
#include "machine/stores.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <sstream>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/registry_store.h"

namespace machine {

namespace {

// Reads by position in kProcessColumns, so a column added there shifts the numbers here.
ProcessRecord ReadProcess(Statement& st) {
  ProcessRecord r;
  r.id = st.Int(0);
  r.pid = static_cast<uint32_t>(st.Int(1));
  r.image = st.Text(2);
  r.command_line = st.Text(3);
  r.show = static_cast<int32_t>(st.Int(4));
  r.flags = static_cast<uint32_t>(st.Int(5));
  r.logon_user = st.Text(6);
  r.logon_domain = st.Text(7);
  r.token = st.Text(8);
  r.host_pid = st.Int(9);
  r.host_start = st.Int(10);
  r.start_time = st.Int(11);
  // NULL leaves exit_code as the record starts out, which IsRecordRunning takes as not yet ended.
  // It needs its own test because 0 is a valid exit code.
  if (!st.IsNull(12)) r.exit_code = static_cast<uint32_t>(st.Int(12));
  return r;
}

constexpr const char* kProcessColumns =
    "SELECT id, pid, image, command_line, show, flags, logon_user, logon_domain, token, host_pid, host_start, "
    "start_time, exit_code FROM processes";

}  // namespace

int64_t AddProcess(const ProcessRecord& r) {
  return Db().Write([&](sqlite3* db) {
    // A new row starts with a NULL exit code whatever r.exit_code holds, and r.id is not used: the
    // database assigns the id, which is returned for SetProcessExitCode.
    Statement st(db,
                 "INSERT INTO processes(pid, image, command_line, show, flags, logon_user, logon_domain, token, "
                 "host_pid, host_start, start_time, exit_code) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)");
    st.Bind(1, static_cast<int64_t>(r.pid)).Bind(2, r.image).Bind(3, r.command_line).Bind(4, r.show);
    st.Bind(5, static_cast<int64_t>(r.flags)).Bind(6, r.logon_user).Bind(7, r.logon_domain).Bind(8, r.token);
    st.Bind(9, r.host_pid).Bind(10, r.host_start).Bind(11, r.start_time);
    st.Step();
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
  });
}

void SetProcessExitCode(int64_t id, uint32_t exit_code) {
  Db().Write([&](sqlite3* db) {
    // The first exit code stays. If 0 was recorded and a later call brings 1, the condition
    // matches no row and 0 remains.
    Statement st(db, "UPDATE processes SET exit_code = ? WHERE id = ? AND exit_code IS NULL");
    st.Bind(1, static_cast<int64_t>(exit_code)).Bind(2, id);
    st.Step();
  });
}

std::vector<ProcessRecord> Processes() {
  return Db().Read([](sqlite3* db) {
    std::vector<ProcessRecord> out;
    Statement st(db, std::string(kProcessColumns) + " ORDER BY id");
    while (st.Step()) out.push_back(ReadProcess(st));
    return out;
  });
}

std::optional<ProcessRecord> ProcessByPid(uint32_t pid) {
  return Db().Read([&](sqlite3* db) -> std::optional<ProcessRecord> {
    // Several rows may carry the same pid, since ended processes keep theirs; the highest id, the
    // latest added, is taken.
    Statement st(db, std::string(kProcessColumns) + " WHERE pid = ? ORDER BY id DESC LIMIT 1");
    st.Bind(1, static_cast<int64_t>(pid));
    if (st.Step()) return ReadProcess(st);
    return std::nullopt;
  });
}

// Gives the start time of a live host process from /proc, in clock ticks since boot. Since the
// system reuses pids, pid and start time together identify a process. The result is empty when the
// process is gone, has ended but is not yet reaped, or its entry can't be read.
std::optional<int64_t> HostProcessStart(int64_t host_pid) {
  if (host_pid <= 0) return std::nullopt;
  // Read with the plain calls: the process may be reaped between the open and the read, and
  // the read then fails (ESRCH), which the stream library reports by throwing. A process gone
  // at any step is gone.
  const int fd = ::open(("/proc/" + std::to_string(host_pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string all;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal may interrupt the read before it delivers anything; that is no sign of a lost
    // process, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The command name (field 2) is in parentheses and may hold blanks: fields resume after the last ')'.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "42 (a) b) S 1 ..." the last parenthesis is the one after b, so the rest starts at S, the
  // state.
  std::istringstream rest(all.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;  // fields 3 onwards
  while (rest >> field && fields.size() < 20) fields.push_back(field);
  // The list starts at field 3, so index 19 is field 22, the start time. With fewer than 20
  // entries that index would lie past the end.
  if (fields.size() < 20) return std::nullopt;
  // Z is a zombie and X a dead process: the entry is still listed, but the program has ended.
  if (fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  try {
    // stoll throws when the text is no number or doesn't fit; the catch turns that into an empty
    // result.
    return std::stoll(fields[19]);
  } catch (...) {
    return std::nullopt;
  }
}

// Decides from the record first and asks the host last, so a recorded exit code settles the matter
// without a look at /proc.
bool IsRecordRunning(const ProcessRecord& r) {
  if (r.exit_code) return false;
  // Without a host pid there is nothing to look up, so the record counts as running until an exit
  // code is set.
  if (r.host_pid == 0) return true;
  const auto start = HostProcessStart(r.host_pid);
  // If the record says pid 500 started at 1000 and pid 500 now shows 9000, the pid belongs to
  // another process and the recorded one has ended.
  return start && *start == r.host_start;
}

namespace {

// A list of texts as one blob, each text ended by a NUL byte.
std::vector<uint8_t> JoinNul(const std::vector<std::string>& list) {
  // The list "a", "b" becomes the bytes 61 00 62 00, and an empty list an empty blob. Since NUL
  // marks the end, a text must not contain one itself.
  std::vector<uint8_t> out;
  for (const std::string& item : list) {
    out.insert(out.end(), item.begin(), item.end());
    out.push_back(0);
  }
  return out;
}

// Undoes JoinNul. Empty texts survive: 61 00 00 62 00 gives "a", an empty text and "b".
std::vector<std::string> SplitNul(const std::vector<uint8_t>& blob) {
  std::vector<std::string> list;
  std::string item;
  for (uint8_t c : blob) {
    if (c == 0) {
      list.push_back(std::move(item));
      // A moved-from string has no defined content, so it is cleared before the next text is
      // gathered.
      item.clear();
    } else {
      item.push_back(static_cast<char>(c));
    }
  }
  // Takes a last text that lacks its closing NUL.
  if (!item.empty()) list.push_back(std::move(item));
  return list;
}

// The LEFT JOIN keeps a service that has no row in service_configs; its configuration columns then
// come back as NULL.
constexpr const char* kServiceColumns =
    "SELECT s.name, s.display_name, s.state, c.type, c.start_type, c.error_control, c.path, c.dependencies, "
    "c.account, c.password_given, c.pending_queries FROM services s LEFT JOIN service_configs c ON c.lname = s.lname";

ServiceRecord ReadService(Statement& st) {
  ServiceRecord r;
  r.name = st.Text(0);
  r.display_name = st.Text(1);
  r.state = static_cast<uint32_t>(st.Int(2));
  // Column 3 is the first one from service_configs. NULL there means no configuration row, so the
  // remaining fields keep their defaults.
  if (st.IsNull(3)) return r;
  r.type = static_cast<uint32_t>(st.Int(3));
  r.start_type = static_cast<uint32_t>(st.Int(4));
  r.error_control = static_cast<uint32_t>(st.Int(5));
  r.path = st.Text(6);
  r.dependencies = SplitNul(st.Blob(7));
  r.account = st.Text(8);
  r.password_given = st.Int(9) != 0;
  r.pending_queries = static_cast<uint32_t>(st.Int(10));
  return r;
}

}  // namespace

// Writes both halves of a service under the same folded name in one Write call, so that
// ReadService finds them joined.
void PutService(const ServiceRecord& s) {
  Db().Write([&](sqlite3* db) {
    // The upsert changes an existing row in place, so a column not named here would keep its
    // value; the REPLACE below puts in a whole new row.
    Statement st(db, "INSERT INTO services(lname, name, display_name, state) VALUES(?, ?, ?, ?) "
                     "ON CONFLICT(lname) DO UPDATE SET name = excluded.name, display_name = excluded.display_name, "
                     "state = excluded.state");
    st.Bind(1, registry::FoldName(s.name)).Bind(2, s.name).Bind(3, s.display_name);
    st.Bind(4, static_cast<int64_t>(s.state));
    st.Step();
    Statement c(db, "INSERT OR REPLACE INTO service_configs(lname, type, start_type, error_control, path, dependencies, "
                    "account, password_given, pending_queries) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Held in a local so that the pointer given to BindBlob stays valid through Step.
    const std::vector<uint8_t> dependencies = JoinNul(s.dependencies);
    c.Bind(1, registry::FoldName(s.name)).Bind(2, static_cast<int64_t>(s.type));
    c.Bind(3, static_cast<int64_t>(s.start_type)).Bind(4, static_cast<int64_t>(s.error_control)).Bind(5, s.path);
    c.BindBlob(6, dependencies.data(), dependencies.size());
    c.Bind(7, s.account).Bind(8, static_cast<int64_t>(s.password_given ? 1 : 0));
    c.Bind(9, static_cast<int64_t>(s.pending_queries));
    c.Step();
  });
}

std::optional<ServiceRecord> FindService(const std::string& name) {
  return Db().Read([&](sqlite3* db) -> std::optional<ServiceRecord> {
    Statement st(db, std::string(kServiceColumns) + " WHERE s.lname = ?");
    st.Bind(1, registry::FoldName(name));
    if (st.Step()) return ReadService(st);
    return std::nullopt;
  });
}

std::vector<ServiceRecord> Services() {
  return Db().Read([](sqlite3* db) {
    std::vector<ServiceRecord> out;
    Statement st(db, std::string(kServiceColumns) + " ORDER BY s.lname");
    while (st.Step()) out.push_back(ReadService(st));
    return out;
  });
}

bool RemoveService(const std::string& name) {
  return Db().Write([&](sqlite3* db) {
    // The configuration goes first because sqlite3_changes reports the latest delete alone. With
    // services last, the result says whether the service itself existed, even if it had no
    // configuration.
    Statement c(db, "DELETE FROM service_configs WHERE lname = ?");
    c.Bind(1, registry::FoldName(name));
    c.Step();
    Statement st(db, "DELETE FROM services WHERE lname = ?");
    st.Bind(1, registry::FoldName(name));
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

void PutDataSource(const DataSourceRecord& source) {
  Db().Write([&](sqlite3* db) {
    Statement st(db, "INSERT OR REPLACE INTO odbc_sources(system, lname, name, driver, attributes) "
                     "VALUES(?, ?, ?, ?, ?)");
    const std::vector<uint8_t> attributes = JoinNul(source.attributes);
    st.Bind(1, static_cast<int64_t>(source.system ? 1 : 0)).Bind(2, registry::FoldName(source.name));
    st.Bind(3, source.name).Bind(4, source.driver);
    st.BindBlob(5, attributes.data(), attributes.size());
    st.Step();
  });
}

std::optional<DataSourceRecord> FindDataSource(const std::string& name, bool system) {
  return Db().Read([&](sqlite3* db) -> std::optional<DataSourceRecord> {
    // The system flag is part of the lookup, so a source stored under the other flag is not found.
    Statement st(db, "SELECT name, driver, system, attributes FROM odbc_sources WHERE system = ? AND lname = ?");
    st.Bind(1, static_cast<int64_t>(system ? 1 : 0)).Bind(2, registry::FoldName(name));
    if (!st.Step()) return std::nullopt;
    return DataSourceRecord{st.Text(0), st.Text(1), st.Int(2) != 0, SplitNul(st.Blob(3))};
  });
}

bool RemoveDataSource(const std::string& name, bool system) {
  return Db().Write([&](sqlite3* db) {
    Statement st(db, "DELETE FROM odbc_sources WHERE system = ? AND lname = ?");
    st.Bind(1, static_cast<int64_t>(system ? 1 : 0)).Bind(2, registry::FoldName(name));
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

std::vector<DataSourceRecord> DataSources() {
  return Db().Read([](sqlite3* db) {
    std::vector<DataSourceRecord> out;
    // Sources with system 0 come before those with 1, each group sorted by folded name.
    Statement st(db, "SELECT name, driver, system, attributes FROM odbc_sources ORDER BY system, lname");
    while (st.Step()) out.push_back({st.Text(0), st.Text(1), st.Int(2) != 0, SplitNul(st.Blob(3))});
    return out;
  });
}

uint32_t AddWindow(const std::string& class_name, const std::string& title, uint32_t owner_pid) {
  return Db().Write([&](sqlite3* db) {
    // Window handles of other programs: even numbers from 0x20000 up, apart from the layer's own.
    Statement top(db, "SELECT COALESCE(MIN(z), 0) - 1, COALESCE(MAX(hwnd), 131072) + 2 FROM windows");
    // An aggregate query gives one row even for an empty table, so the result of Step needs no
    // check. The first window gets z -1 and handle 131074 (0x20002), the next z -2 and 131076.
    top.Step();
    const int64_t z = top.Int(0);
    const int64_t hwnd = top.Int(1);
    Statement st(db, "INSERT INTO windows(hwnd, class, title, owner_pid, z) VALUES(?, ?, ?, ?, ?)");
    st.Bind(1, hwnd).Bind(2, class_name).Bind(3, title).Bind(4, static_cast<int64_t>(owner_pid)).Bind(5, z);
    st.Step();
    return static_cast<uint32_t>(hwnd);
  });
}

std::vector<WindowRecord> StoredWindows() {
  return Db().Read([](sqlite3* db) {
    std::vector<WindowRecord> out;
    // AddWindow counts z downwards, so the window added last comes first.
    Statement st(db, "SELECT hwnd, class, title, owner_pid, z FROM windows ORDER BY z, hwnd");
    while (st.Step())
      out.push_back({static_cast<uint32_t>(st.Int(0)), st.Text(1), st.Text(2), static_cast<uint32_t>(st.Int(3)),
                     st.Int(4)});
    return out;
  });
}

bool RemoveWindow(uint32_t hwnd) {
  return Db().Write([&](sqlite3* db) {
    Statement st(db, "DELETE FROM windows WHERE hwnd = ?");
    st.Bind(1, static_cast<int64_t>(hwnd));
    st.Step();
    return sqlite3_changes(db) > 0;
  });
}

void RecordAction(const std::string& kind, const std::string& detail) {
  Db().Write([&](sqlite3* db) {
    Statement st(db, "INSERT INTO recorded_actions(kind, detail) VALUES(?, ?)");
    st.Bind(1, kind).Bind(2, detail);
    st.Step();
  });
}

std::vector<std::pair<std::string, std::string>> RecordedActions() {
  return Db().Read([](sqlite3* db) {
    std::vector<std::pair<std::string, std::string>> out;
    // RecordAction leaves the id to the database, and the list follows those ids.
    Statement st(db, "SELECT kind, detail FROM recorded_actions ORDER BY id");
    while (st.Step()) out.emplace_back(st.Text(0), st.Text(1));
    return out;
  });
}

}  // namespace machine
