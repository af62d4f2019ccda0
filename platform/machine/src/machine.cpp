#include "machine/machine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <map>
#include <sstream>
#include <type_traits>

#include "machine/database.h"
#include "machine/paths.h"
#include "machine/registry_store.h"

namespace fs = std::filesystem;

namespace machine {

namespace {

struct OpenMachine {
  fs::path root;
  std::unique_ptr<Database> db;
  std::optional<Profile> profile;  // cache, guarded by g_mu
  std::map<char, std::string> drive_folders;  // drive folders made by this process, guarded by g_mu
  std::string root_text;                   // the root as normal text without a final "/"
};

// Recursive: the profile steps run while it is held and use the machine themselves.
std::recursive_mutex g_mu;  // guards g_machine
std::unique_ptr<OpenMachine> g_machine;
// The open machine's database once it is whole (null while none is), for Db() without g_mu: a
// call of Db() inside a transaction holds the database's lock, and taking g_mu after it would
// reverse the order every opener takes them in (g_mu, then the database's lock).
std::atomic<Database*> g_open_db{nullptr};

std::vector<ProfileStep>& Steps() {
  static std::vector<ProfileStep> steps;  // guarded by g_mu
  return steps;
}

void RunSteps(const Profile* before, const Profile& after) {
  const std::vector<ProfileStep> steps = Steps();
  for (const ProfileStep& step : steps) step(before, after);
}

const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS profile(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL,
  UNIQUE(parent, lname));
CREATE TABLE IF NOT EXISTS reg_values(
  key INTEGER NOT NULL, name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL,
  data BLOB NOT NULL, PRIMARY KEY(key, lname));
CREATE TABLE IF NOT EXISTS file_attrs(path TEXT PRIMARY KEY, attrs INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pending_ops(
  id INTEGER PRIMARY KEY, source TEXT NOT NULL, target TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS processes(
  id INTEGER PRIMARY KEY, pid INTEGER NOT NULL, image TEXT NOT NULL, command_line TEXT NOT NULL,
  show INTEGER NOT NULL, flags INTEGER NOT NULL, logon_user TEXT NOT NULL, logon_domain TEXT NOT NULL,
  token TEXT NOT NULL, host_pid INTEGER NOT NULL, host_start INTEGER NOT NULL, start_time INTEGER NOT NULL,
  exit_code INTEGER);
CREATE TABLE IF NOT EXISTS services(
  lname TEXT PRIMARY KEY, name TEXT NOT NULL, display_name TEXT NOT NULL, state INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS service_configs(
  lname TEXT PRIMARY KEY, type INTEGER NOT NULL, start_type INTEGER NOT NULL, error_control INTEGER NOT NULL,
  path TEXT NOT NULL, dependencies BLOB NOT NULL, account TEXT NOT NULL, password_given INTEGER NOT NULL,
  pending_queries INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS odbc_sources(
  system INTEGER NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL, driver TEXT NOT NULL, attributes BLOB NOT NULL,
  PRIMARY KEY(system, lname));
CREATE TABLE IF NOT EXISTS windows(
  hwnd INTEGER PRIMARY KEY, class TEXT NOT NULL, title TEXT NOT NULL, owner_pid INTEGER NOT NULL,
  z INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS recorded_actions(
  id INTEGER PRIMARY KEY, kind TEXT NOT NULL, detail TEXT NOT NULL);
)sql";

std::string JoinList(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) {
    if (!s.empty()) s += ';';
    s += e;
  }
  return s;
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, ';'))
    if (!item.empty()) out.push_back(item);
  return out;
}

// Every single-valued field of the profile under its row name, handed to one
// visitor that either writes or reads them, so both directions list them once.
template <class P, class V>
void ScalarFields(P& p, V&& v) {
  v("major", p.major), v("minor", p.minor), v("build", p.build), v("platform_id", p.platform_id);
  v("csd_version", p.csd_version), v("sp_major", p.sp_major), v("sp_minor", p.sp_minor);
  v("product_type", p.product_type), v("suite_mask", p.suite_mask);
  v("wow64", p.wow64), v("native_arch", p.native_arch);
  v("computer_name", p.computer_name), v("user_name", p.user_name), v("user_domain", p.user_domain);
  v("admin_member", p.admin_member), v("elevated", p.elevated), v("integrity", p.integrity);
  v("user_lcid", p.user_lcid), v("system_lcid", p.system_lcid);
  v("ansi_code_page", p.ansi_code_page), v("oem_code_page", p.oem_code_page);
  v("screen_width", p.screen_width), v("screen_height", p.screen_height);
  v("screen_dpi", p.screen_dpi), v("color_depth", p.color_depth);
  v("total_phys", p.total_phys), v("avail_phys", p.avail_phys);
  v("total_page_file", p.total_page_file), v("avail_page_file", p.avail_page_file);
  v("total_virtual", p.total_virtual), v("avail_virtual", p.avail_virtual);
  v("shell_running", p.shell_running), v("shell_integrity", p.shell_integrity);
  v("shell_token_access", p.shell_token_access), v("dwm_composition", p.dwm_composition);
  v("visual_themes", p.visual_themes);
  v("tablet_pc", p.tablet_pc), v("media_center", p.media_center);
  v("vmware", p.vmware), v("virtual_pc", p.virtual_pc), v("browser_version", p.browser_version);
}

std::vector<std::pair<std::string, std::string>> ToRows(const Profile& p) {
  std::vector<std::pair<std::string, std::string>> r;
  ScalarFields(p, [&](const char* k, const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>)
      r.emplace_back(k, field);
    else if constexpr (std::is_signed_v<T>)
      r.emplace_back(k, std::to_string(static_cast<int64_t>(field)));
    else
      r.emplace_back(k, std::to_string(static_cast<uint64_t>(field)));
  });
  std::vector<std::string> groups;
  for (auto g : p.groups) groups.push_back(std::to_string(g));
  r.emplace_back("groups", JoinList(groups));
  r.emplace_back("privileges", JoinList(p.privileges));
  std::vector<std::string> drives;
  for (auto [letter, type] : p.drives) drives.push_back(std::string(1, letter) + "=" + std::to_string(type));
  r.emplace_back("drives", JoinList(drives));
  std::vector<std::string> caps;
  for (auto [letter, cap] : p.drive_free) caps.push_back(std::string(1, letter) + "=" + std::to_string(cap));
  r.emplace_back("drive_free", JoinList(caps));
  r.emplace_back("missing_entries", JoinList(p.missing_entries));
  std::vector<std::string> keys;
  for (auto k : p.keys_down) keys.push_back(std::to_string(k));
  r.emplace_back("keys_down", JoinList(keys));
  return r;
}

// A whole number of the profile, as ToRows wrote it. Anything else (a value written by hand
// into the database, or by an older program) names the value and how to set it again.
template <class T>
T ProfileNumber(const std::string& name, const std::string& text) {
  using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  Wide n = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, n);
  if (ec != std::errc() || at != end || text.empty() || n < static_cast<Wide>(std::numeric_limits<T>::min()) ||
      n > static_cast<Wide>(std::numeric_limits<T>::max()))
    throw std::runtime_error("the machine profile's value " + name + " is not a number the profile can hold: \"" +
                             text + "\" (set it again with tvxmachine set " + name + "=...)");
  return static_cast<T>(n);
}

// The LETTER=NUMBER items of a list value.
template <class T>
void DriveItems(const std::string& name, const std::string& value, std::map<char, T>& out) {
  for (const auto& d : SplitList(value))
    if (d.size() > 2 && d[1] == '=')
      out[static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])))] = ProfileNumber<T>(name, d.substr(2));
}

Profile FromRows(const std::map<std::string, std::string>& rows) {
  Profile p;
  auto get = [&](const char* k) -> const std::string* {
    auto it = rows.find(k);
    return it == rows.end() ? nullptr : &it->second;
  };
  ScalarFields(p, [&](const char* k, auto& field) {
    using T = std::decay_t<decltype(field)>;
    const std::string* v = get(k);
    if (!v) return;
    if constexpr (std::is_same_v<T, std::string>)
      field = *v;
    else if constexpr (std::is_same_v<T, bool>)
      field = ProfileNumber<uint8_t>(k, *v) != 0;
    else
      field = ProfileNumber<T>(k, *v);
  });
  if (auto v = get("groups")) {
    p.groups.clear();
    for (const auto& g : SplitList(*v)) p.groups.push_back(ProfileNumber<uint32_t>("groups", g));
  }
  if (auto v = get("privileges")) p.privileges = SplitList(*v);
  if (auto v = get("drives")) {
    p.drives.clear();
    DriveItems("drives", *v, p.drives);
  }
  if (auto v = get("drive_free")) DriveItems("drive_free", *v, p.drive_free);
  if (auto v = get("missing_entries")) p.missing_entries = SplitList(*v);
  if (auto v = get("keys_down")) {
    p.keys_down.clear();
    for (const auto& k : SplitList(*v)) p.keys_down.push_back(ProfileNumber<uint32_t>("keys_down", k));
  }
  return p;
}

void WriteProfileRows(sqlite3* db, const Profile& p) {
  Statement st(db, "INSERT INTO profile(name, value) VALUES(?, ?) "
                   "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  for (const auto& [k, v] : ToRows(p)) {
    st.Bind(1, k).Bind(2, v);
    st.Step();
    st.Reset();
  }
}

Profile ReadProfileRows(sqlite3* db) {
  std::map<std::string, std::string> rows;
  Statement st(db, "SELECT name, value FROM profile");
  while (st.Step()) rows[st.Text(0)] = st.Text(1);
  return FromRows(rows);
}

void SetString(sqlite3* db, int64_t root, std::string_view key, std::string_view name, const std::string& text) {
  int64_t id = registry::CreateIn(db, root, key).id;
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  registry::SetValueIn(db, id, name, 1, data.data(), data.size());
}

// The browser's version where the system keeps it, in both registry views.
void WriteBrowserVersion(sqlite3* db, const std::string& version) {
  const int64_t hklm = registry::RootId(registry::Root::LocalMachine);
  for (const char* key : {"SOFTWARE\\Microsoft\\Internet Explorer", "SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer"})
    SetString(db, hklm, key, "Version", version);
}

// The folders and files of a fresh machine's drive C are made as every other write on the
// machine is: each path resolved (a link that leads out of the machine is refused, one that
// stays inside is followed) and each file opened through the writers' open (no link followed on
// the way, a file with other names detached, a pipe or device refused). What is refused is not
// made; the machine opens all the same.

// Makes the folder `win_path` (a Windows path on the machine) and the folders above it.
void MakeMachineFolders(const std::string& win_path) {
  for (size_t cut = win_path.find('\\', 3);; cut = win_path.find('\\', cut + 1)) {
    const std::string part = win_path.substr(0, cut);
    const HostPath h = ResolveUtf8(part);
    if (!h) return;
    struct stat st;
    if (::stat(h.host.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return;
    } else {
      FolderEdit edit(h.host.parent_path());
      if (::mkdir(h.host.c_str(), 0777) != 0) return;
      edit.Added(h.host.filename().string());
    }
    if (cut == std::string::npos) return;
  }
}

// Writes the file `win_path` (a Windows path on the machine) with `bytes` and mode `mode`.
void WriteMachineFile(const std::string& win_path, std::string_view bytes, mode_t mode) {
  const HostPath h = ResolveUtf8(win_path);
  if (!h) return;
  int fd;
  {
    FolderEdit edit(h.host.parent_path());
    fd = OpenForWriting(h.host.native(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return;
    edit.Added(h.host.filename().string());
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);  // the file opened, never what a name leads to meanwhile
  ::close(fd);
}

// The system folders' "regsvr32.exe": a script that starts the project's
// tvxregsvr32, found in the program folder beside this library's folder.
void PlaceSystemPrograms() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&PlaceSystemPrograms), &info) || !info.dli_fname) return;
  std::error_code ec;
  const fs::path lib = fs::canonical(info.dli_fname, ec);
  if (ec) return;
  const fs::path program = lib.parent_path().parent_path() / "bin" / "tvxregsvr32";
  if (!fs::exists(program, ec)) return;
  std::string quoted = "'";
  for (char ch : program.string()) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  quoted += "'";
  const std::string script = "#!/bin/sh\nexec " + quoted + " \"$@\"\n";
  for (const char* folder : {"C:\\Windows\\System32", "C:\\Windows\\SysWOW64"})
    WriteMachineFile(std::string(folder) + "\\regsvr32.exe", script, 0755);
}

// The folders of drive C and its system programs, made once the fresh machine is open.
void PlaceDriveC(const std::string& user_name) {
  for (const char* d : {"Windows\\System32", "Windows\\SysWOW64", "Windows\\Temp", "Program Files\\Common Files",
                        "Program Files (x86)\\Common Files", "ProgramData"})
    MakeMachineFolders(std::string("C:\\") + d);
  for (const char* d : {"AppData\\Local\\Temp", "AppData\\Roaming", "Desktop", "Documents"})
    MakeMachineFolders("C:\\Users\\" + user_name + "\\" + d);
  PlaceSystemPrograms();
}

// Fills a fresh machine's database: profile and the registry values Windows always has.
void Populate(sqlite3* db) {
  Profile p = Profile::Default();
  WriteProfileRows(db, p);
  const int64_t hklm = registry::RootId(registry::Root::LocalMachine);
  const char* cv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  const char* cv32 = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
  SetString(db, hklm, cv, "ProgramFilesDir", "C:\\Program Files");
  SetString(db, hklm, cv, "CommonFilesDir", "C:\\Program Files\\Common Files");
  SetString(db, hklm, cv, "ProgramFilesDir (x86)", "C:\\Program Files (x86)");
  SetString(db, hklm, cv32, "ProgramFilesDir", "C:\\Program Files (x86)");
  SetString(db, hklm, cv32, "CommonFilesDir", "C:\\Program Files (x86)\\Common Files");
  SetString(db, hklm, std::string(cv) + "\\Setup", "BootDir", "C:\\");
  SetString(db, hklm, std::string(cv32) + "\\Setup", "BootDir", "C:\\");
  WriteBrowserVersion(db, p.browser_version);
  for (const char* nt : {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                         "SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion"}) {
    SetString(db, hklm, nt, "RegisteredOwner", p.user_name);
    SetString(db, hklm, nt, "RegisteredOrganization", "");
    SetString(db, hklm, nt, "ProductName", "Windows 10 Pro");
    SetString(db, hklm, nt, "CurrentVersion", "6.3");
  }
  registry::CreateIn(db, hklm, "SOFTWARE\\Classes");
  // The shell's link object, served by the layer's built-in "windows.storage.dll".
  for (const std::string classes : {"SOFTWARE\\Classes", "SOFTWARE\\Classes\\Wow6432Node"}) {
    const std::string link = classes + "\\CLSID\\{00021401-0000-0000-C000-000000000046}";
    SetString(db, hklm, link, "", "Shortcut");
    SetString(db, hklm, link + "\\InprocServer32", "", "windows.storage.dll");
    SetString(db, hklm, link + "\\InprocServer32", "ThreadingModel", "Both");
  }
  registry::CreateIn(db, registry::RootId(registry::Root::CurrentUser), "Software\\Classes");
}

// A drive of the machine is a folder inside the machine folder: one that is a link would put
// everything written on that drive (the user's profile folders first) wherever the link leads.
void CheckDriveFolders(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 7 || name.compare(0, 6, "drive_") != 0) continue;
    std::error_code type_ec;
    if (!it->is_symlink(type_ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), type_ec);
    throw std::runtime_error("the machine's drive folder " + it->path().string() + " is a link (to " +
                             target.string() + "): a drive of the machine must be a folder inside the machine folder");
  }
}

OpenMachine& Open() {
  if (!g_machine) {
    auto m = std::make_unique<OpenMachine>();
    m->root = Root();
    m->root_text = m->root.lexically_normal().native();
    while (m->root_text.size() > 1 && m->root_text.back() == '/') m->root_text.pop_back();
    Database::CheckPath(m->root / "machine.db");  // refused before any folder is made for it
    fs::create_directories(m->root);
    CheckDriveFolders(m->root);
    m->db = std::make_unique<Database>(m->root / "machine.db");
    bool fresh = false;
    // The tables are made in the transaction that fills a fresh file: one commit for all of
    // them (on a machine that has them, the statements change nothing).
    m->db->Write([&](sqlite3* db) {
      Database::ExecIn(db, kSchema);
      registry::EnsureRoots(db);
      Statement st(db, "SELECT value FROM meta WHERE name = 'created'");
      if (!st.Step()) {
        Populate(db);
        Statement ins(db, "INSERT INTO meta(name, value) VALUES('created', '1')");
        ins.Step();
        fresh = true;
      }
    });
    m->db->Settled();
    g_machine = std::move(m);
    if (fresh) PlaceDriveC(Profile::Default().user_name);
    if (fresh) RunSteps(nullptr, g_machine->db->Read([](sqlite3* db) { return ReadProfileRows(db); }));
    g_open_db.store(g_machine->db.get(), std::memory_order_release);
  }
  return *g_machine;
}

}  // namespace

fs::path Root() {
  if (const char* r = std::getenv("TARVEX_MACHINE"); r && *r) return fs::path(r);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "tarvex" / "machine";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "tarvex" / "machine";
}

void AddProfileStep(ProfileStep step) {
  std::lock_guard lock(g_mu);
  Steps().push_back(std::move(step));
}

Database& Db() {
  if (Database* open = g_open_db.load(std::memory_order_acquire)) return *open;
  std::lock_guard lock(g_mu);
  return *Open().db;
}

int OpenSideFile(const std::string& name) {
  std::string file;
  {
    std::lock_guard lock(g_mu);
    file = Open().root_text + "/" + name;
  }
  // No link is followed (a dangling one is not made either), and a pipe or device does not
  // hold the open.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP) errno = EACCES;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {
std::atomic<uint64_t> g_profile_generation{0};
}

uint64_t ProfileGeneration() { return g_profile_generation.load(std::memory_order_acquire); }

void Reopen() {
  std::lock_guard lock(g_mu);
  g_open_db.store(nullptr, std::memory_order_release);
  g_machine.reset();
  g_profile_generation.fetch_add(1, std::memory_order_acq_rel);
}

Profile GetProfile() {
  std::lock_guard lock(g_mu);
  OpenMachine& m = Open();
  if (!m.profile) m.profile = m.db->Read([](sqlite3* db) { return ReadProfileRows(db); });
  return *m.profile;
}

void ReadProfile(const std::function<void(const Profile&)>& read) {
  std::lock_guard lock(g_mu);
  OpenMachine& m = Open();
  if (!m.profile) m.profile = m.db->Read([](sqlite3* db) { return ReadProfileRows(db); });
  read(*m.profile);
}

void SetProfile(const Profile& p) {
  std::lock_guard lock(g_mu);
  OpenMachine& m = Open();
  const Profile before = m.profile ? *m.profile : m.db->Read([](sqlite3* db) { return ReadProfileRows(db); });
  m.db->Write([&](sqlite3* db) {
    WriteProfileRows(db, p);
    if (before.browser_version != p.browser_version) WriteBrowserVersion(db, p.browser_version);
  });
  m.profile = p;
  g_profile_generation.fetch_add(1, std::memory_order_acq_rel);
  if (before.major != p.major || before.minor != p.minor) RunSteps(&before, p);
  for (auto [letter, type] : p.drives) {
    (void)type;
    fs::create_directories(m.root / (std::string("drive_") + static_cast<char>(std::tolower(letter))));
  }
}

void UpdateProfile(const std::function<void(Profile&)>& change) {
  Profile p = GetProfile();
  change(p);
  SetProfile(p);
}

namespace {
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// "KERNEL32.DLL" and "kernel32" name one module.
std::string_view ModuleStem(std::string_view m) {
  if (m.size() > 4 && SameNoCase(m.substr(m.size() - 4), ".dll")) m.remove_suffix(4);
  return m;
}
}  // namespace

bool IsEntryMissing(std::string_view module, std::string_view name) {
  const std::string_view stem = ModuleStem(module);
  // Asked at every call bound by name: the cached profile is read in place, without copies.
  std::lock_guard lock(g_mu);
  OpenMachine& m = Open();
  if (!m.profile) m.profile = m.db->Read([](sqlite3* db) { return ReadProfileRows(db); });
  for (const auto& e : m.profile->missing_entries) {
    auto bang = e.find('!');
    if (bang == std::string::npos) continue;
    if (SameNoCase(ModuleStem(std::string_view(e).substr(0, bang)), stem) &&
        e.compare(bang + 1, std::string::npos, name) == 0)
      return true;
  }
  return false;
}

std::string DriveFolderNative(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  fs::path d;
  {
    // Every path the layer resolves starts here: the cached profile is read in place.
    std::lock_guard lock(g_mu);
    OpenMachine& m = Open();
    if (!m.profile) m.profile = m.db->Read([](sqlite3* db) { return ReadProfileRows(db); });
    if (!m.profile->drives.count(letter)) return {};
    if (auto it = m.drive_folders.find(letter); it != m.drive_folders.end()) return it->second;
    d = m.root / (std::string("drive_") + static_cast<char>(std::tolower(letter)));
  }
  std::error_code ec;
  fs::create_directories(d, ec);
  if (!ec) {
    std::lock_guard lock(g_mu);
    if (g_machine) g_machine->drive_folders.emplace(letter, d.native());
  }
  return d.native();
}

fs::path DriveFolder(char letter) { return DriveFolderNative(letter); }

void AddPendingOperation(const std::string& source, const std::string& target) {
  Db().Write([&](sqlite3* db) {
    Statement st(db, "INSERT INTO pending_ops(source, target) VALUES(?, ?)");
    st.Bind(1, source).Bind(2, target);
    st.Step();
  });
}

std::vector<PendingOperation> PendingOperations() {
  return Db().Read([](sqlite3* db) {
    std::vector<PendingOperation> out;
    Statement st(db, "SELECT id, source, target FROM pending_ops ORDER BY id");
    while (st.Step()) out.push_back({st.Int(0), st.Text(1), st.Text(2)});
    return out;
  });
}

void RemovePendingOperation(int64_t id) {
  Db().Write([&](sqlite3* db) {
    Statement st(db, "DELETE FROM pending_ops WHERE id = ?");
    st.Bind(1, id);
    st.Step();
  });
}

namespace {
// The key of a host path: its place below the root, or empty when it lies outside.
std::string AttrKey(const std::string& h) {
  if (h.find("/.") == std::string::npos) {  // a normal path: plain text serves
    std::string s;
    {
      // Asked for every file copied (the setup's own files lie outside): the root is read in place.
      std::lock_guard lock(g_mu);
      const std::string& root = Open().root_text;
      if (h.size() <= root.size() + 1 || h.compare(0, root.size(), root) != 0 || h[root.size()] != '/') return {};
      s = h.substr(root.size() + 1);
    }
    while (!s.empty() && s.back() == '/') s.pop_back();
    while (s.find("//") != std::string::npos) s.replace(s.find("//"), 2, "/");
    return s;
  }
  fs::path root;
  {
    std::lock_guard lock(g_mu);
    root = Open().root;
  }
  fs::path rel = fs::path(h).lexically_normal().lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return {};
  std::string s = rel.generic_string();
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

namespace {

// What is stored of attributes, kept in memory: most paths have nothing stored, and asking
// the database about every file copied, listed or deleted cost a read transaction each.
// Every change of the table moves a counter shared by all processes of the machine (a word
// in a small file beside the database, mapped); the copy serves while the counter reads as
// it did when the copy was made or last changed by this process, else it is read again.
// The database is never used under the copy's lock (its transactions take locks of their own).
struct AttrCopy {
  uint64_t generation = ~uint64_t{0};  // the machine (and its root) the copy belongs to
  std::atomic<uint64_t>* counter = nullptr;  // the shared counter; none: no copy is kept
  bool loaded = false;
  uint64_t version = 0;                  // the counter the rows are current at
  std::map<std::string, uint32_t> rows;  // key -> attributes
};
// A table larger than this is asked row by row instead of being copied.
constexpr size_t kMaxCopiedAttrs = 1 << 16;
std::mutex g_attr_mu;  // guards g_attr
AttrCopy g_attr;

// Maps the shared counter of the open machine, once per machine; null when it cannot be.
std::atomic<uint64_t>* MapCounter() {
  std::string file;
  {
    std::lock_guard lock(g_mu);
    file = "machine.db-attrs";
  }
  const int fd = OpenSideFile(file);
  if (fd < 0) return nullptr;
  struct stat st;
  void* p = MAP_FAILED;
  // The block is taken now (not only the length): a page first touched on a full disk would
  // end the process with SIGBUS.
  if (::fstat(fd, &st) == 0 && ::posix_fallocate(fd, 0, 8) == 0)
    p = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  // The mapping stays for the process's life (a machine opened again maps its own).
  return p == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(p);
}

// The counter of the machine open now, mapped on first use of this machine.
std::atomic<uint64_t>* AttrCounter(uint64_t generation) {
  {
    std::lock_guard lock(g_attr_mu);
    if (g_attr.generation == generation) return g_attr.counter;
  }
  std::atomic<uint64_t>* counter = MapCounter();
  std::lock_guard lock(g_attr_mu);
  if (g_attr.generation != generation) {
    g_attr.generation = generation;
    g_attr.counter = counter;
    g_attr.loaded = false;
    g_attr.rows.clear();
  }
  return g_attr.counter;
}

// Runs `answer` on the current copy of the table; false when no copy can be kept (the caller
// asks the database).
template <class F>
bool WithAttrCopy(F&& answer) {
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  const uint64_t generation = ProfileGeneration();
  std::atomic<uint64_t>* counter = AttrCounter(generation);
  if (!counter) return false;
  const uint64_t version = counter->load(std::memory_order_acquire);
  {
    std::lock_guard lock(g_attr_mu);
    if (g_attr.generation == generation && g_attr.loaded && g_attr.version == version) {
      answer(g_attr.rows);
      return true;
    }
  }
  // Read after the counter: a change made meanwhile moves the counter past `version`, so that
  // the copy is read again at the next use.
  std::map<std::string, uint32_t> rows;
  const bool small = Db().Read([&](sqlite3* db) {
    Statement count(db, "SELECT COUNT(*) FROM file_attrs");
    if (count.Step() && static_cast<uint64_t>(count.Int(0)) > kMaxCopiedAttrs) return false;
    Statement st(db, "SELECT path, attrs FROM file_attrs");
    while (st.Step()) rows.emplace(st.Text(0), static_cast<uint32_t>(st.Int(1)));
    return true;
  });
  if (!small) return false;
  std::lock_guard lock(g_attr_mu);
  if (g_attr.generation != generation) return false;
  g_attr.rows = std::move(rows);
  g_attr.version = version;
  g_attr.loaded = true;
  answer(g_attr.rows);
  return true;
}

// After a change of the table by this process: moves the shared counter and applies the
// change to the copy when the copy was current just before it, else drops the copy.
template <class F>
void ChangedAttrs(F&& apply) {
  const uint64_t generation = ProfileGeneration();
  std::atomic<uint64_t>* counter = AttrCounter(generation);
  if (!counter) return;
  const uint64_t before = counter->fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lock(g_attr_mu);
  if (g_attr.generation != generation || !g_attr.loaded) return;
  if (g_attr.version != before) {
    g_attr.loaded = false;
    g_attr.rows.clear();
    return;
  }
  apply(g_attr.rows);
  g_attr.version = before + 1;
}

}  // namespace

std::optional<uint32_t> StoredAttributes(const std::string& host) {
  const std::string key = AttrKey(host);
  if (key.empty()) return std::nullopt;
  std::optional<uint32_t> kept;
  if (WithAttrCopy([&](const std::map<std::string, uint32_t>& rows) {
        if (auto it = rows.find(key); it != rows.end()) kept = it->second;
      }))
    return kept;
  return Db().Read([&](sqlite3* db) -> std::optional<uint32_t> {
    Statement st(db, "SELECT attrs FROM file_attrs WHERE path = ?");
    st.Bind(1, key);
    if (st.Step()) return static_cast<uint32_t>(st.Int(0));
    return std::nullopt;
  });
}

namespace {

// Runs one change of the table: false, the table as it was, when the database cannot take it.
template <class F>
bool ChangeAttrs(F&& change) noexcept {
  try {
    Db().Write(std::forward<F>(change));
    return true;
  } catch (const std::exception&) {  // DbError, or no memory for the statement
    return false;
  }
}

// Whether anything is stored at the key or below it (a look at the copy when one is kept).
bool AnyAttrsAt(const std::string& key) {
  if (key.empty()) return false;
  const std::string below = key + "/", past = key + "0";
  bool any = false;
  if (WithAttrCopy([&](const std::map<std::string, uint32_t>& rows) {
        any = rows.count(key) || rows.lower_bound(below) != rows.lower_bound(past);
      }))
    return any;
  return Db().Read([&](sqlite3* db) {
    Statement st(db, "SELECT 1 FROM file_attrs WHERE path = ? OR (path >= ? AND path < ?) LIMIT 1");
    st.Bind(1, key).Bind(2, below).Bind(3, past);
    return st.Step();
  });
}

// The rows at and below the key, in a transaction of the caller's.
void RowsAt(sqlite3* db, const std::string& key, std::vector<std::pair<std::string, uint32_t>>& out) {
  if (key.empty()) return;
  Statement st(db, "SELECT path, attrs FROM file_attrs WHERE path = ? OR (path >= ? AND path < ?)");
  st.Bind(1, key).Bind(2, key + "/").Bind(3, key + "0");
  while (st.Step()) out.emplace_back(st.Text(0), static_cast<uint32_t>(st.Int(1)));
}

void DeleteAt(sqlite3* db, const std::string& key) {
  if (key.empty()) return;
  Statement st(db, "DELETE FROM file_attrs WHERE path = ? OR (path >= ? AND path < ?)");
  st.Bind(1, key).Bind(2, key + "/").Bind(3, key + "0");
  st.Step();
}

void EraseAt(std::map<std::string, uint32_t>& rows, const std::string& key) {
  if (key.empty()) return;
  rows.erase(key);
  rows.erase(rows.lower_bound(key + "/"), rows.lower_bound(key + "0"));
}

void Put(sqlite3* db, const std::string& key, uint32_t attributes) {
  Statement st(db, "INSERT INTO file_attrs(path, attrs) VALUES(?, ?) "
                   "ON CONFLICT(path) DO UPDATE SET attrs = excluded.attrs");
  st.Bind(1, key).Bind(2, static_cast<int64_t>(attributes));
  st.Step();
}

// Rows a full database kept for paths that went (key -> host path), of the machine open then:
// they go at the next change of the table that finds room.
std::mutex g_went_mu;  // guards g_went and g_went_generation
std::map<std::string, std::string> g_went;
uint64_t g_went_generation = 0;
std::atomic<bool> g_any_went{false};

void ForgetWhatWent() noexcept;

void KeepWhatWent(const std::string& key, const std::string& host) {
  // A process whose last change found no room tries once more as it ends (its own last
  // deletions may have made the room).
  static const bool at_exit = std::atexit([] { ForgetWhatWent(); }) == 0;
  (void)at_exit;
  std::lock_guard lock(g_went_mu);
  const uint64_t generation = ProfileGeneration();
  if (g_went_generation != generation) g_went.clear();
  g_went_generation = generation;
  g_went.emplace(key, host);
  g_any_went.store(true, std::memory_order_release);
}

// Drops the rows kept for paths that went where nothing has come at their names since.
void ForgetWhatWent() noexcept {
  if (!g_any_went.load(std::memory_order_acquire)) return;
  std::map<std::string, std::string> went;
  uint64_t generation = 0;
  {
    std::lock_guard lock(g_went_mu);
    went.swap(g_went);
    generation = g_went_generation;
    g_any_went.store(false, std::memory_order_release);
  }
  try {
    if (generation != ProfileGeneration()) return;  // another machine's rows
    std::vector<std::string> keys;
    for (const auto& [key, host] : went) {
      struct stat st;
      if (::lstat(host.c_str(), &st) != 0 && errno == ENOENT) keys.push_back(key);
    }
    if (keys.empty()) return;
    if (ChangeAttrs([&](sqlite3* db) {
          for (const std::string& key : keys) DeleteAt(db, key);
        })) {
      ChangedAttrs([&](std::map<std::string, uint32_t>& rows) {
        for (const std::string& key : keys) EraseAt(rows, key);
      });
      return;
    }
  } catch (const std::exception&) {
  }
  for (const auto& [key, host] : went) KeepWhatWent(key, host);
}

}  // namespace

bool StoreAttributes(const std::string& host, uint32_t attributes) noexcept {
  ForgetWhatWent();
  std::string key;
  try {
    key = AttrKey(host);
    if (key.empty()) return true;
    // What is stored already costs no write.
    bool same = false;
    if (WithAttrCopy([&](const std::map<std::string, uint32_t>& rows) {
          auto it = rows.find(key);
          same = it != rows.end() && it->second == attributes;
        }) &&
        same)
      return true;
  } catch (const std::exception&) {
    return false;
  }
  if (!ChangeAttrs([&](sqlite3* db) { Put(db, key, attributes); })) return false;
  ChangedAttrs([&](std::map<std::string, uint32_t>& rows) { rows[key] = attributes; });
  return true;
}

bool ForgetAttributes(const std::string& host) noexcept {
  ForgetWhatWent();
  std::string key;
  try {
    // Asked for every file deleted, while few files (often none) have anything stored: a look
    // comes first, so that they cost no write.
    bool none = false;
    if (WithAttrCopy([&](const std::map<std::string, uint32_t>& rows) { none = rows.empty(); }) && none) return true;
    key = AttrKey(host);
    if (!AnyAttrsAt(key)) return true;
  } catch (const std::exception&) {
    return false;
  }
  // A database that cannot take the change (its disk full) leaves the rows and answers false;
  // callers whose file went already go on. The rows go at the next change of the table that
  // finds room (while nothing has come at the name), or when something is made at the name.
  if (!ChangeAttrs([&](sqlite3* db) { DeleteAt(db, key); })) {
    try {
      KeepWhatWent(key, host);
    } catch (const std::exception&) {
    }
    return false;
  }
  ChangedAttrs([&](std::map<std::string, uint32_t>& rows) { EraseAt(rows, key); });
  return true;
}

bool CarryAttributes(const std::string& from, const std::string& to, bool move, AttributeRows* before) noexcept {
  ForgetWhatWent();
  AttributeRows found;
  try {
    // Asked for every file copied or moved, while few files (often none) have anything
    // stored: an empty table carries nothing, and costs no keys.
    bool none = false;
    if (WithAttrCopy([&](const std::map<std::string, uint32_t>& rows) { none = rows.empty(); }) && none) {
      if (before) *before = found;
      return true;
    }
    found.from = AttrKey(from);
    found.to = AttrKey(to);
    if (before) *before = found;
    if (found.from == found.to || (!AnyAttrsAt(found.from) && !AnyAttrsAt(found.to))) return true;
  } catch (const std::exception&) {
    return false;
  }
  // The rows carried: from's keys with to's in their place.
  std::vector<std::pair<std::string, uint32_t>> carried;
  const bool changed = ChangeAttrs([&](sqlite3* db) {
    found.rows.clear();
    carried.clear();
    std::vector<std::pair<std::string, uint32_t>> of_from;
    RowsAt(db, found.from, of_from);
    RowsAt(db, found.to, found.rows);
    found.rows.insert(found.rows.end(), of_from.begin(), of_from.end());
    DeleteAt(db, found.to);
    if (move) DeleteAt(db, found.from);
    if (found.to.empty()) return;
    for (const auto& [key, attrs] : of_from) {
      carried.emplace_back(found.to + key.substr(found.from.size()), attrs);
      Put(db, carried.back().first, attrs);
    }
  });
  if (!changed) return false;
  found.changed = true;
  ChangedAttrs([&](std::map<std::string, uint32_t>& rows) {
    EraseAt(rows, found.to);
    if (move) EraseAt(rows, found.from);
    for (const auto& [key, attrs] : carried) rows[key] = attrs;
  });
  if (before) *before = std::move(found);
  return true;
}

bool PutBackAttributes(const AttributeRows& before) noexcept {
  if (!before.changed) return true;  // the change wrote nothing
  const bool changed = ChangeAttrs([&](sqlite3* db) {
    DeleteAt(db, before.from);
    DeleteAt(db, before.to);
    for (const auto& [key, attrs] : before.rows) Put(db, key, attrs);
  });
  if (!changed) return false;
  ChangedAttrs([&](std::map<std::string, uint32_t>& rows) {
    EraseAt(rows, before.from);
    EraseAt(rows, before.to);
    for (const auto& [key, attrs] : before.rows) rows[key] = attrs;
  });
  return true;
}

bool TryRemovePendingOperation(int64_t id) noexcept {
  try {
    RemovePendingOperation(id);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TryAddPendingOperation(const std::string& source, const std::string& target) noexcept {
  try {
    AddPendingOperation(source, target);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace machine
