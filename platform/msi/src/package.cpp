// Reading a package without running it: the property string, the tables, the streams and
// the cabinets.
#include "msi/package.h"

#include <libgcab.h>
#include <libmsi.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "gobject_ptr.h"
#include "machine/waits.h"

namespace msi {

// Opens an MSI database read-only and copies its tables, summary properties, stream names and
// embedded cabinets into plain memory, with a separate parser for NAME=value text. ReadPackage
// first has ProbePackage spawn a helper program on the file and wait for its verdict, and reads
// the file in this process after a result of 0. ReadPackageDirect does the parsing itself and
// checks columns and names before it reports success. Results are 0, 1619 when the database does
// not open, and 1620 for other failures. Identities of files that probed well are shared across
// threads under a lock.
bool ParsePropertyString(std::string_view text, std::vector<std::pair<std::string, std::string>>& properties) {
    properties.clear();
    // The index i moves forward over the whole text, one NAME=value pair per turn of the outer
    // loop. Given A=1 B="x ""y""" it yields A with 1 and B with x "y". Repeated names are kept as
    // separate pairs in their order, and after a false return the pairs parsed so far remain in
    // properties.
    size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (true) {
        while (i < text.size() && blank(text[i])) ++i;
        // Running out of text between pairs is the normal end, so an empty or all-blank string
        // succeeds with no properties.
        if (i >= text.size()) return true;
        const size_t start = i;
        while (i < text.size() && text[i] != '=' && !blank(text[i]) && text[i] != '"') ++i;
        // The name must be non-empty and run straight into the equals sign: "=x", "A =x" and a
        // bare "A" are all refused.
        if (i >= text.size() || text[i] != '=' || i == start) return false;
        std::string name(text.substr(start, i - start));
        ++i;  // '='
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '"') {
                    // Inside quotes a doubled quote stands for one quote character, and a single
                    // one closes the value. For A="" the quote after the opening one has no
                    // partner, so it closes an empty value.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) return false;
            // A closing quote must be followed by a blank or the end, so A="x"B=1 is refused
            // instead of being split into two pairs.
            if (i < text.size() && !blank(text[i])) return false;
        } else {
            // An unquoted value runs to the next blank and may be empty: "A= B=1" gives A an empty
            // value. A quote in the middle of it refuses the whole string.
            const size_t v = i;
            while (i < text.size() && !blank(text[i])) {
                if (text[i] == '"') return false;
                ++i;
            }
            value = std::string(text.substr(v, i - v));
        }
        properties.emplace_back(std::move(name), std::move(value));
    }
}

// Gives the zero-based position that also indexes the fields of a row, or -1 when the column is
// absent. Callers must rule out -1 before casting it to size_t.
int32_t TTable::Column(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int32_t>(i);
    return -1;
}

// An absent table comes back as one shared empty table, so callers can loop over its rows without
// a check. The reference otherwise points into this package's map and lasts no longer than that
// entry.
const TTable& TPackage::Table(const std::string& name) const {
    static const TTable empty;
    const auto it = tables.find(name);
    return it == tables.end() ? empty : it->second;
}

// Takes the first row whose name matches exactly, case included. An absent property and one with
// an empty value both give an empty string.
std::string TPackage::Property(const std::string& name) const {
    const TTable& t = Table("Property");
    const int32_t n = t.Column("Property"), v = t.Column("Value");
    if (n < 0 || v < 0) return {};
    for (const auto& row : t.rows)
        if (row[static_cast<size_t>(n)] == name) return row[static_cast<size_t>(v)];
    return {};
}

// Takes what follows the first bar, so "SETUP~1.EXE|Setup Program.exe" gives "Setup Program.exe";
// a name without a bar is returned whole.
std::string LongName(const std::string& name) {
    const size_t bar = name.find('|');
    return bar == std::string::npos ? name : name.substr(bar + 1);
}

// Accepts a name that can stand as a single path component: separators of either kind, a colon,
// the two dot names and the empty string are refused. "SHORT|" therefore fails after LongName,
// which leaves nothing of it.
bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("\\/:") == std::string::npos;
}

namespace {

// Every column of one table; false when the table is there but cannot be read.
bool ReadTable(LibmsiDatabase* db, const std::string& name, TTable& table) {
    GError* error = nullptr;
    const std::string sql = "SELECT * FROM `" + name + "`";
    GPtr<LibmsiQuery> query(libmsi_query_new(db, sql.c_str(), &error));
    g_clear_error(&error);
    if (!query) return true;  // no such table
    // The query was accepted, so the table exists; from here a failure means damage and returns
    // false, unlike the missing table above, which leaves an empty TTable and succeeds.
    if (!libmsi_query_execute(query.get(), nullptr, &error)) {
        g_clear_error(&error);
        return false;
    }
    GPtr<LibmsiRecord> names(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_NAMES, &error));
    g_clear_error(&error);
    if (!names) return false;
    const guint count = libmsi_record_get_field_count(names.get());
    // Record fields count from 1 while the vectors count from 0, so field 1 becomes columns[0].
    // Rows are filled by the same count, which keeps every row as long as columns and makes a
    // found column index valid in any row.
    for (guint i = 1; i <= count; ++i) table.columns.push_back(GText(libmsi_record_get_string(names.get(), i)));
    while (true) {
        GPtr<LibmsiRecord> row(libmsi_query_fetch(query.get(), &error));
        if (!row) break;
        std::vector<std::string> fields;
        for (guint i = 1; i <= count; ++i)
            fields.push_back(libmsi_record_is_null(row.get(), i) ? std::string()
                                                                  : GText(libmsi_record_get_string(row.get(), i)));
        table.rows.push_back(std::move(fields));
    }
    // The fetch returns null both after the last row and on a failure. No error, or the "not
    // found" code, means the rows ran out; any other error means the table was cut short and must
    // not pass as complete.
    const bool ended = !error || error->code == LIBMSI_RESULT_NOT_FOUND;
    g_clear_error(&error);
    libmsi_query_close(query.get(), nullptr);
    return ended;
}

// A table without rows passes whatever its columns, which also covers tables the package does not
// have. Code that turns a Column result into an index must therefore check for rows first, as the
// name checks in ReadPackageDirect do.
bool HasColumns(const TTable& t, std::initializer_list<const char*> names) {
    if (t.rows.empty()) return true;
    for (const char* n : names)
        if (t.Column(n) < 0) return false;
    return true;
}

// The target part of a DefaultDir ("target:source", each "short|long").
std::string TargetDirName(const std::string& defaultDir) {
    // The split at the colon comes before the split at the bar, since both halves may hold a bar:
    // "APP|My App:SRC|Source" becomes "APP|My App" and then "My App".
    const size_t colon = defaultDir.find(':');
    return LongName(colon == std::string::npos ? defaultDir : defaultDir.substr(0, colon));
}

}  // namespace

// Parses the file in the calling process, without a probe. The package is reset at the start, but
// on a nonzero result it may hold whatever was read before the failure, so its contents count only
// when 0 is returned.
UINT ReadPackageDirect(const std::string& hostPath, TPackage& package) {
    package = TPackage{};
    package.path = hostPath;
    GError* error = nullptr;
    GPtr<LibmsiDatabase> db(libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error));
    g_clear_error(&error);
    if (!db) return 1619;
    GPtr<LibmsiSummaryInfo> si(libmsi_summary_info_new(db.get(), 0, &error));
    g_clear_error(&error);
    // Summary information is optional here: without it the package code, template and word count
    // keep their initial values and reading goes on.
    if (si) {
        // A property is read only as the type it holds: libmsi answers a text read of another
        // type with whatever the slot holds.
        const auto type = [&](LibmsiProperty p) {
            // The error is noted before it is cleared, because a failed type query is reported as
            // the empty type, which makes the callers below skip the property.
            const LibmsiPropertyType t = libmsi_summary_info_get_property_type(si.get(), p, &error);
            const bool failed = error != nullptr;
            g_clear_error(&error);
            return failed ? LIBMSI_PROPERTY_TYPE_EMPTY : t;
        };
        const auto text = [&](LibmsiProperty p) {
            std::string out;
            if (type(p) != LIBMSI_PROPERTY_TYPE_STRING) return out;
            if (const char* s = libmsi_summary_info_get_string(si.get(), p, &error)) out = s;
            g_clear_error(&error);
            return out;
        };
        package.packageCode = text(LIBMSI_PROPERTY_UUID);
        package.templateText = text(LIBMSI_PROPERTY_TEMPLATE);
        if (type(LIBMSI_PROPERTY_SOURCE) == LIBMSI_PROPERTY_TYPE_INT) {
            const gint words = libmsi_summary_info_get_int(si.get(), LIBMSI_PROPERTY_SOURCE, &error);
            if (!error) package.wordCount = words;
            g_clear_error(&error);
        }
    }
    for (const char* name : {"Property", "Directory", "Component", "File", "Media", "Registry", "Feature",
                             "FeatureComponents", "Shortcut"}) {
        TTable table;
        // An absent table is stored as an empty one, so all nine names end up in the map; a table
        // that exists but cannot be read fails the whole package.
        if (!ReadTable(db.get(), name, table)) return 1620;
        package.tables[name] = std::move(table);
    }
    TTable streams;
    GPtr<LibmsiQuery> query(libmsi_query_new(db.get(), "SELECT `Name` FROM `_Streams`", &error));
    g_clear_error(&error);
    if (query && libmsi_query_execute(query.get(), nullptr, &error)) {
        // The stream list is gathered as far as it goes: a failed query or fetch leaves it short
        // or empty and does not fail the package.
        while (GPtr<LibmsiRecord> row{libmsi_query_fetch(query.get(), &error)})
            package.streams.push_back(GText(libmsi_record_get_string(row.get(), 1)));
        libmsi_query_close(query.get(), nullptr);
    }
    g_clear_error(&error);

    const TTable& property = package.Table("Property");
    const TTable& directory = package.Table("Directory");
    const TTable& component = package.Table("Component");
    const TTable& file = package.Table("File");
    const TTable& media = package.Table("Media");
    const TTable& registry = package.Table("Registry");
    // Checked once here so that later lookups of these columns in a table with rows cannot give
    // -1. The name checks that follow depend on it, as they cast the index without testing it.
    if (!HasColumns(property, {"Property", "Value"}) || !HasColumns(directory, {"Directory", "Directory_Parent", "DefaultDir"}) ||
        !HasColumns(component, {"Component", "ComponentId", "Directory_", "Attributes"}) ||
        !HasColumns(file, {"File", "Component_", "FileName", "Sequence"}) ||
        !HasColumns(media, {"DiskId", "LastSequence", "Cabinet"}) ||
        !HasColumns(registry, {"Registry", "Root", "Key", "Name", "Value", "Component_"}) ||
        !HasColumns(package.Table("Feature"), {"Feature", "Level"}) ||
        !HasColumns(package.Table("FeatureComponents"), {"Feature_", "Component_"}) ||
        !HasColumns(package.Table("Shortcut"), {"Shortcut", "Directory_", "Name", "Component_", "Target"}))
        return 1620;
    if (!file.rows.empty()) {
        const size_t c = static_cast<size_t>(file.Column("FileName"));
        for (const auto& row : file.rows)
            if (!IsPlainName(LongName(row[c]))) return 1620;
    }
    if (!directory.rows.empty()) {
        const size_t c = static_cast<size_t>(directory.Column("DefaultDir"));
        for (const auto& row : directory.rows) {
            const std::string name = TargetDirName(row[c]);
            // A lone "." is allowed for a directory, where it means the same folder as the parent,
            // although IsPlainName refuses it; ".." is still refused.
            if (name != "." && !IsPlainName(name)) return 1620;
        }
    }
    if (!package.Table("Shortcut").rows.empty()) {
        const TTable& t = package.Table("Shortcut");
        const size_t c = static_cast<size_t>(t.Column("Name"));
        for (const auto& row : t.rows)
            if (!IsPlainName(LongName(row[c]))) return 1620;
    }
    return 0;
}

// The work of the probe, with its result folded into a small number fit for an exit status: 0 for
// readable, 1 for 1619, 2 for the rest. ProbePackage turns the status back into those codes, so
// the two mappings must change together.
int ProbeDirect(const std::string& hostPath) {
    TPackage package;
    const UINT result = ReadPackageDirect(hostPath, package);
    if (result == 0) {
        // The embedded cabinets are read too; a damaged one is the run's failure, not this.
        const TTable& media = package.Table("Media");
        const int32_t c = media.Column("Cabinet");
        for (const auto& row : media.rows) {
            const std::string cabinet = c >= 0 ? row[static_cast<size_t>(c)] : std::string();
            std::vector<uint8_t> bytes;
            std::map<std::string, std::vector<uint8_t>> files;
            // A leading "#" marks a cabinet stored as a stream inside the package: "#disk1.cab" is
            // read from the stream "disk1.cab". Other names and a lone "#" are skipped. Both
            // results are dropped, as the point is to have the readers go over the bytes here.
            if (cabinet.size() > 1 && cabinet[0] == '#' && ReadPackageStream(hostPath, cabinet.substr(1), bytes))
                ReadCabinet(bytes, files);
        }
    }
    return result == 0 ? 0 : result == 1619 ? 1 : 2;
}

namespace {
// The probe program sits beside this library (the build and an installation put it there).
std::string ProbeProgram() {
    Dl_info info{};
    // Looking up the address of a function in this library yields the library's own file path. The
    // slash is kept when the path is cut, so "/opt/x/libmsi.so" leads to "/opt/x/tvxmsiprobe".
    if (!dladdr(reinterpret_cast<void*>(&ProbePackage), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + "tvxmsiprobe";
}

// A file as the system names it: its device and number, its size and the times of its last
// write and its last change. A file written again, or another file put in its place, differs.
using TFileIdentity = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t, int64_t, int64_t>;

bool FileIdentity(const std::string& hostPath, TFileIdentity& identity) {
    struct stat st{};
    // Only a regular file gets an identity. Without one ProbePackage still runs the probe but
    // neither consults nor fills the set of known files.
    if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    identity = {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                st.st_ctim.tv_nsec};
    return true;
}

// The files a probe of this process found readable, as they were then. A run reads its package
// several times (the edits before the call, the call, its repair and removal): a file unchanged
// since its probe is not probed again. Only readable files are kept, so a damaged one is probed
// each time it is read.
std::mutex g_probedLock;
// Shared by all threads of the process; hold g_probedLock for every lookup and insertion. The lock
// is not held while a probe runs, so two threads may probe the same file at once, which only
// repeats work.
std::set<TFileIdentity> g_probedReadable;
}  // namespace

UINT ProbePackage(const std::string& hostPath) {
    TFileIdentity identity;
    // Taken before the probe starts, so that comparing it with the identity afterwards shows
    // whether the file changed in between.
    const bool identified = FileIdentity(hostPath, identity);
    if (identified) {
        const std::lock_guard<std::mutex> hold(g_probedLock);
        if (g_probedReadable.count(identity)) return 0;
    }
    // Its own program, spawned and run from its start: a bare fork of a process with threads
    // could find an allocator lock held by a thread that does not exist in the child.
    static const std::string program = ProbeProgram();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return 1620;
    const char* argv[] = {program.c_str(), hostPath.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The probe's own output (the database library's warnings) is not the setup's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself; on failure there is no child to wait for.
    if (spawned != 0) return 1620;
    // The probe is waited for through the process's one wait: a cancelled run does not wait
    // for a reader stuck in a hostile package (the probe is ended, the package taken as damaged).
    int status = 0;
    bool reaped = false;
    const bool ended = machine::WaitUntil([&] {
        // With WNOHANG, 0 means the child still runs and an interrupted call is tried again, so
        // both keep the wait going. Any other error ends it with reaped still false, because
        // status was then never filled in.
        const pid_t r = waitpid(child, &status, WNOHANG);
        reaped = r == child;
        return r != 0 && !(r < 0 && errno == EINTR);
    });
    if (!ended) {
        ::kill(child, SIGKILL);
        // The killed child is still collected, with a blocking wait repeated on interruption, so
        // that it does not stay behind as a zombie.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return 1620;
    }
    if (!reaped) return 1620;
    if (!WIFEXITED(status)) return 1620;  // the reader fell over: a damaged package
    if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status) == 1 ? 1619u : 1620u;
    // Kept only when the file is still the one the probe read.
    TFileIdentity after;
    // A file that changed during the probe still returns 0 for this call but is not remembered, so
    // the next read probes it again.
    if (identified && FileIdentity(hostPath, after) && after == identity) {
        const std::lock_guard<std::mutex> hold(g_probedLock);
        g_probedReadable.insert(identity);
    }
    return 0;
}

// The path is set before the probe, so a refused package comes back empty except for its path.
// ReadPackageDirect resets the package again before filling it.
UINT ReadPackage(const std::string& hostPath, TPackage& package) {
    package = TPackage{};
    package.path = hostPath;
    const UINT probe = ProbePackage(hostPath);
    return probe != 0 ? probe : ReadPackageDirect(hostPath, package);
}

// Opens the database afresh on each call and copies one stream whole into bytes. A read error
// midway returns false with the part read so far still in bytes, so the contents count only on
// true.
bool ReadPackageStream(const std::string& hostPath, const std::string& name, std::vector<uint8_t>& bytes) {
    bytes.clear();
    GError* error = nullptr;
    GPtr<LibmsiDatabase> db(libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error));
    g_clear_error(&error);
    if (!db) return false;
    GPtr<LibmsiQuery> query(libmsi_query_new(db.get(), "SELECT `Name`, `Data` FROM `_Streams` WHERE `Name` = ?", &error));
    g_clear_error(&error);
    if (!query) return false;
    GPtr<LibmsiRecord> params(libmsi_record_new(1));
    // The name is bound to the query's placeholder instead of being joined into the SQL text, so
    // quotes in a stream name cannot alter the query.
    libmsi_record_set_string(params.get(), 1, name.c_str());
    if (!libmsi_query_execute(query.get(), params.get(), &error)) {
        g_clear_error(&error);
        return false;
    }
    GPtr<LibmsiRecord> row(libmsi_query_fetch(query.get(), &error));
    g_clear_error(&error);
    if (!row) return false;
    GPtr<GInputStream> in(libmsi_record_get_stream(row.get(), 2));
    if (!in) return false;
    uint8_t buffer[65536];
    while (true) {
        const gssize n = g_input_stream_read(in.get(), buffer, sizeof(buffer), nullptr, &error);
        if (n < 0) {
            g_clear_error(&error);
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    libmsi_query_close(query.get(), nullptr);
    return true;
}

// Unpacks a whole cabinet in memory, keyed by the names stored in it; when a name occurs twice,
// the later file replaces the earlier.
bool ReadCabinet(const std::vector<uint8_t>& bytes, std::map<std::string, std::vector<uint8_t>>& files) {
    files.clear();
    GError* error = nullptr;
    // The stream refers to the caller's bytes without copying or owning them, hence the null
    // destroy function; the vector must stay unchanged until this function returns.
    GPtr<GInputStream> in(g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
    GPtr<GCabCabinet> cabinet(gcab_cabinet_new());
    if (!gcab_cabinet_load(cabinet.get(), in.get(), nullptr, &error)) {
        g_clear_error(&error);
        return false;
    }
    // No target folder is given, so the unpacked data stays with the file objects and is fetched
    // from them below. This call must succeed first.
    if (!gcab_cabinet_extract(cabinet.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        g_clear_error(&error);
        return false;
    }
    GPtrArray* folders = gcab_cabinet_get_folders(cabinet.get());
    for (guint i = 0; folders && i < folders->len; ++i) {
        GSList* list = gcab_folder_get_files(static_cast<GCabFolder*>(g_ptr_array_index(folders, i)));
        for (GSList* item = list; item; item = item->next) {
            GCabFile* file = static_cast<GCabFile*>(item->data);
            GBytes* data = gcab_file_get_bytes(file);
            const char* name = gcab_file_get_name(file);
            // An entry without data or a name is left out of the map and does not fail the
            // cabinet.
            if (!data || !name) continue;
            gsize size = 0;
            const auto* p = static_cast<const uint8_t*>(g_bytes_get_data(data, &size));
            files[name].assign(p, p + size);
        }
        // Frees the list nodes alone; the file objects belong to the cabinet.
        g_slist_free(list);
    }
    return true;
}

}  // namespace msi
