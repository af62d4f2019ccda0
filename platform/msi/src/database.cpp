// Package databases through handles: views, records, summary information and commits, over
// libmsi. libmsi cannot write a fetched row back, so an update of a fetched record becomes
// an UPDATE by the row's primary key (a DELETE and an INSERT of the whole row where the key
// itself changes). Values always reach libmsi as record fields, never inside a query text.
#include <libmsi.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gobject_ptr.h"
#include "handles.h"
#include "store.h"
#include "msi/msi.h"
#include "msi/package.h"
#include "win32/error.h"
#include "win32/files.h"

namespace msi {

namespace {

// A plain mutex is enough here because the functions below hold it just for the table access; it
// guards the table, not the contents of the objects in it.
std::mutex g_handlesMutex;  // guards g_handles and g_next
std::map<MSIHANDLE, std::shared_ptr<THandleObject>> g_handles;
// Numbering starts at 1, as 0 stands for "no handle" throughout the entry points.
MSIHANDLE g_next = 1;

}  // namespace

// Takes a share in the object and gives it the next free number. The loop matters once the counter
// has wrapped round: it steps over 0, which callers read as failure, and over numbers still in
// use. With 1 and 2 still open after a wrap, the next handle is 3.
MSIHANDLE AddHandle(std::shared_ptr<THandleObject> object) {
    std::lock_guard lock(g_handlesMutex);
    while (g_next == 0 || g_handles.count(g_next)) ++g_next;
    const MSIHANDLE h = g_next++;
    g_handles[h] = std::move(object);
    return h;
}

// Hands back a shared pointer rather than a reference, so an object in use by one thread survives
// another thread closing its handle. An unknown or closed handle gives null.
std::shared_ptr<THandleObject> FindHandle(MSIHANDLE handle) {
    std::lock_guard lock(g_handlesMutex);
    const auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : it->second;
}

bool RemoveHandle(MSIHANDLE handle) {
    // Locals are destroyed in reverse order, so declaring this before the lock means the mutex is
    // freed first. A destructor that closes a database then doesn't hold up other threads' handle
    // lookups.
    std::shared_ptr<THandleObject> object;  // released outside the lock
    std::lock_guard lock(g_handlesMutex);
    const auto it = g_handles.find(handle);
    if (it == g_handles.end()) return false;
    object = std::move(it->second);
    g_handles.erase(it);
    return true;
}

namespace {

// Views and summaries hold a shared pointer to this, so the database stays open after its own
// handle is closed, until the last of them goes.
struct TDatabase : THandleObject {
    GPtr<LibmsiDatabase> db;
    // Set once at opening. ModifyRecord refuses to write when it is true, and MsiDatabaseCommit
    // then has nothing to do.
    bool readOnly = true;
};

using TField = std::variant<std::monostate, int32_t, std::string>;

struct TView;

// Fields hold null (monostate), an integer or a text. Field 0 is local to the record: the
// conversions to and from libmsi start at field 1.
struct TRecord : THandleObject {
    std::vector<TField> fields;  // index 0 is field 0
    // A record fetched from a view: the view and the fields as fetched.
    std::weak_ptr<TView> view;
    // Stays empty for a record made by MsiCreateRecord, which is how ModifyRecord tells it from a
    // fetched one. It is kept apart from fields so the row can still be found by its old key after
    // the caller has changed the values.
    std::vector<TField> fetched;
};

// Moves from opened to executed to closed, and can be executed again. Members are destroyed in
// reverse order, so the query is released before this view's share in the database.
struct TView : THandleObject {
    std::shared_ptr<TDatabase> database;
    GPtr<LibmsiQuery> query;
    std::string table;  // the one table of a SELECT, empty otherwise
    bool isSelect = false;
    bool executed = false;
    // Filled by MsiViewExecute for a SELECT, so empty until then. The lists count from 0 and
    // record fields from 1: columns[0] describes field 1.
    std::vector<std::string> columns;
    std::vector<bool> intColumns;
};

// Made either on an open database, shared through database, or on a path, in which case ownDb owns
// the connection. The info member comes last so that it is released first.
struct TSummary : THandleObject {
    std::shared_ptr<TDatabase> database;
    GPtr<LibmsiDatabase> ownDb;  // opened from a path
    GPtr<LibmsiSummaryInfo> info;
};

// Changes letters in place and keeps the length, so a position found in the result is valid in the
// original text too. The cast to unsigned char is needed because toupper is undefined for negative
// values.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The table of a single-table SELECT: the word after FROM, without backquotes; empty when a
// join or anything but a plain name follows.
std::string SelectTable(const std::string& sql) {
    // The search runs on the upper-case copy so "from" is found in any case, while the name is cut
    // from the original text to keep its spelling.
    const std::string upper = Upper(sql);
    size_t from = upper.find(" FROM ");
    if (from == std::string::npos) return {};
    // The searched word with its two spaces is 6 characters long, so this is the first position
    // after it.
    size_t i = from + 6;
    while (i < sql.size() && sql[i] == ' ') ++i;
    std::string name;
    // Inside backquotes everything up to the closing one belongs to the name, spaces included; a
    // missing closing quote gives no table.
    if (i < sql.size() && sql[i] == '`') {
        const size_t end = sql.find('`', i + 1);
        if (end == std::string::npos) return {};
        name = sql.substr(i + 1, end - i - 1);
        i = end + 1;
    } else {
        while (i < sql.size() && (isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '.'))
            name += sql[i++];
    }
    while (i < sql.size() && sql[i] == ' ') ++i;
    // A comma means a second table. The empty result makes ModifyRecord refuse the view, since a
    // joined row has no single table to write to.
    if (i < sql.size() && sql[i] == ',') return {};
    return name;
}

// Slot 0 is dropped and the numbering kept: a vector of 3 becomes a libmsi record of 2 fields,
// taken from slots 1 and 2. Null slots are not set at all, which leaves them null in the new
// record.
GPtr<LibmsiRecord> ToLibmsi(const std::vector<TField>& fields) {
    const guint count = fields.empty() ? 0 : static_cast<guint>(fields.size() - 1);
    GPtr<LibmsiRecord> r(libmsi_record_new(count));
    for (guint i = 1; i <= count; ++i) {
        if (const auto* n = std::get_if<int32_t>(&fields[i]))
            libmsi_record_set_int(r.get(), i, *n);
        else if (const auto* s = std::get_if<std::string>(&fields[i]))
            libmsi_record_set_string(r.get(), i, s->c_str());
    }
    return r;
}

// The reverse of ToLibmsi, with slot 0 left null. libmsi does not say which type a field has, so
// the column list decides; a field beyond that list is read as text.
std::vector<TField> FromLibmsi(LibmsiRecord* r, const std::vector<bool>& intColumns) {
    const guint count = libmsi_record_get_field_count(r);
    std::vector<TField> fields(count + 1);
    for (guint i = 1; i <= count; ++i) {
        if (libmsi_record_is_null(r, i)) continue;
        // Field i belongs to column i - 1, as the flags count from 0.
        if (i - 1 < intColumns.size() && intColumns[i - 1])
            fields[i] = static_cast<int32_t>(libmsi_record_get_int(r, i));
        else
            fields[i] = GText(libmsi_record_get_string(r, i));
    }
    return fields;
}

// Needs a query that returns columns. Both lists are replaced together, and only after both libmsi
// calls have succeeded, so on failure the caller's lists stay as they were.
bool ReadColumns(LibmsiQuery* query, std::vector<std::string>& names, std::vector<bool>& ints) {
    GError* error = nullptr;
    GPtr<LibmsiRecord> n(libmsi_query_get_column_info(query, LIBMSI_COL_INFO_NAMES, &error));
    g_clear_error(&error);
    GPtr<LibmsiRecord> t(libmsi_query_get_column_info(query, LIBMSI_COL_INFO_TYPES, &error));
    g_clear_error(&error);
    if (!n || !t) return false;
    names.clear();
    ints.clear();
    const guint count = libmsi_record_get_field_count(n.get());
    for (guint i = 1; i <= count; ++i) {
        names.push_back(GText(libmsi_record_get_string(n.get(), i)));
        const std::string type = GText(libmsi_record_get_string(t.get(), i));
        // Column types are a letter and a width: "i2" and "I4" are integers, "s72" and "L0" are
        // not. The capital letter marks a column that may be null.
        ints.push_back(!type.empty() && (type[0] == 'i' || type[0] == 'I'));
    }
    return true;
}

// Runs one statement with its parameters; true when it ran.
bool RunSql(LibmsiDatabase* db, const std::string& sql, const std::vector<TField>& params) {
    GError* error = nullptr;
    GPtr<LibmsiQuery> q(libmsi_query_new(db, sql.c_str(), &error));
    g_clear_error(&error);
    if (!q) return false;
    GPtr<LibmsiRecord> p = ToLibmsi(params);
    // Slot 0 of params is a filler, so a size of 1 still means no parameters, and the statement
    // then runs without a record.
    const bool ok = libmsi_query_execute(q.get(), params.size() > 1 ? p.get() : nullptr, &error);
    g_clear_error(&error);
    libmsi_query_close(q.get(), nullptr);
    return ok;
}

// Backquotes let a table or column share its name with an SQL keyword.
std::string Quoted(const std::string& name) { return "`" + name + "`"; }

// Any failure gives an empty list, which ModifyRecord treats as "cannot write to this table".
std::vector<std::string> PrimaryKeys(LibmsiDatabase* db, const std::string& table) {
    GError* error = nullptr;
    GPtr<LibmsiRecord> keys(libmsi_database_get_primary_keys(db, table.c_str(), &error));
    g_clear_error(&error);
    std::vector<std::string> out;
    if (!keys) return out;
    const guint count = libmsi_record_get_field_count(keys.get());
    for (guint i = 1; i <= count; ++i) out.push_back(GText(libmsi_record_get_string(keys.get(), i)));
    return out;
}

// Counts from 1 so the result can be used directly as a record field number, leaving 0 for "not
// found". The comparison is exact, case included.
int32_t ColumnIndex(const std::vector<std::string>& columns, const std::string& name) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int32_t>(i) + 1;
    return 0;
}

// Turns a change of one record into SQL on the view's table: INSERT and DELETE directly, the other
// modes as an UPDATE while the key stays the same, and as read, delete and insert when it changes.
// Rows are addressed by primary key alone, so the view must select each key column.
UINT ModifyRecord(TView& view, int32_t mode, TRecord& record) {
    if (!view.database || view.database->readOnly) return ERROR_FUNCTION_FAILED;
    // The column list is filled by MsiViewExecute, so a view that was never executed is refused
    // here, as is one without a single known table.
    if (view.table.empty() || view.columns.empty()) return ERROR_FUNCTION_FAILED;
    LibmsiDatabase* db = view.database->db.get();
    const std::vector<std::string> keys = PrimaryKeys(db, view.table);
    if (keys.empty()) return ERROR_FUNCTION_FAILED;
    std::vector<int32_t> keyFields;
    for (const auto& k : keys) {
        const int32_t f = ColumnIndex(view.columns, k);
        if (f == 0) return ERROR_FUNCTION_FAILED;  // the view does not carry the row's key
        keyFields.push_back(f);
    }
    std::vector<TField> fields = record.fields;
    // Fits the record to the view: missing fields become null and extra ones are cut, so each
    // column i has its value at i + 1.
    fields.resize(view.columns.size() + 1);
    // Appends the key values to params while it writes the markers, because libmsi matches markers
    // to fields by position. It must therefore be called after the SET values are in. Keys A and B
    // give " WHERE `A` = ? AND `B` = ?".
    const auto where = [&](std::vector<TField>& params, const std::vector<TField>& source) {
        std::string text;
        for (size_t i = 0; i < keys.size(); ++i) {
            text += (i ? " AND " : " WHERE ") + Quoted(keys[i]) + " = ?";
            params.push_back(source[static_cast<size_t>(keyFields[i])]);
        }
        return text;
    };
    // The values must have the filler in slot 0 and then one entry for each column, in the same
    // order. Two columns A and B give "(`A`, `B`) VALUES (?, ?)" with values of size 3.
    const auto insert = [&](const std::vector<std::string>& columns, const std::vector<TField>& values) {
        std::string names, marks;
        for (size_t i = 0; i < columns.size(); ++i) {
            names += (i ? ", " : "") + Quoted(columns[i]);
            marks += i ? ", ?" : "?";
        }
        return RunSql(db, "INSERT INTO " + Quoted(view.table) + " (" + names + ") VALUES (" + marks + ")", values);
    };
    if (mode == MSIMODIFY_INSERT) return insert(view.columns, fields) ? 0u : ERROR_FUNCTION_FAILED;
    // A fetched record is looked up by the key it was read with; a record built by the caller has
    // only its current values to go by.
    const std::vector<TField>& original = record.fetched.empty() ? fields : record.fetched;
    if (mode == MSIMODIFY_DELETE) {
        std::vector<TField> params{std::monostate{}};
        const std::string w = where(params, original);
        return RunSql(db, "DELETE FROM " + Quoted(view.table) + w, params) ? 0u : ERROR_FUNCTION_FAILED;
    }
    if (mode != MSIMODIFY_UPDATE && mode != MSIMODIFY_ASSIGN && mode != MSIMODIFY_REPLACE)
        return ERROR_FUNCTION_FAILED;
    // MSIMODIFY_UPDATE needs a row that was fetched, while ASSIGN and REPLACE also accept a record
    // built by the caller.
    if (record.fetched.empty() && mode == MSIMODIFY_UPDATE) return ERROR_FUNCTION_FAILED;
    bool keyChanged = false;
    // For a record that was not fetched, original is fields itself, so no difference can show up
    // and the UPDATE path is taken.
    for (int32_t f : keyFields)
        if (fields[static_cast<size_t>(f)] != original[static_cast<size_t>(f)]) keyChanged = true;
    // With columns K, B, C and key K this runs UPDATE ... SET `B` = ?, `C` = ? WHERE `K` = ? with
    // the parameters filler, b, c, k.
    if (!keyChanged) {
        std::vector<TField> params{std::monostate{}};
        std::string set;
        for (size_t i = 0; i < view.columns.size(); ++i) {
            // Key columns are left out of SET: their values are unchanged here and serve in the
            // WHERE part.
            if (ColumnIndex(keys, view.columns[i])) continue;
            set += (set.empty() ? " SET " : ", ") + Quoted(view.columns[i]) + " = ?";
            params.push_back(fields[i + 1]);
        }
        // The view shows key columns only and none of them changed, so there is nothing to set.
        if (set.empty()) return 0;
        const std::string w = where(params, original);
        const bool ok = RunSql(db, "UPDATE " + Quoted(view.table) + set + w, params);
        // ASSIGN and REPLACE may also create the row, so a failed UPDATE is followed by an INSERT;
        // plain UPDATE reports the failure.
        if (!ok && mode != MSIMODIFY_UPDATE) return insert(view.columns, fields) ? 0u : ERROR_FUNCTION_FAILED;
        return ok ? 0u : ERROR_FUNCTION_FAILED;
    }
    // The key changes: the whole row is read, deleted and written again under its new key.
    GError* error = nullptr;
    std::vector<TField> params{std::monostate{}};
    const std::string w = where(params, original);
    // Selects all columns of the table, not just the view's, because the row is about to be
    // deleted and columns the view leaves out would otherwise lose their values. The condition
    // uses the old key.
    GPtr<LibmsiQuery> q(libmsi_query_new(db, ("SELECT * FROM " + Quoted(view.table) + w).c_str(), &error));
    g_clear_error(&error);
    if (!q) return ERROR_FUNCTION_FAILED;
    GPtr<LibmsiRecord> p = ToLibmsi(params);
    if (!libmsi_query_execute(q.get(), p.get(), &error)) {
        g_clear_error(&error);
        return ERROR_FUNCTION_FAILED;
    }
    std::vector<std::string> allColumns;
    std::vector<bool> allInts;
    if (!ReadColumns(q.get(), allColumns, allInts)) return ERROR_FUNCTION_FAILED;
    GPtr<LibmsiRecord> row(libmsi_query_fetch(q.get(), &error));
    g_clear_error(&error);
    libmsi_query_close(q.get(), nullptr);
    if (!row) return ERROR_FUNCTION_FAILED;
    std::vector<TField> whole = FromLibmsi(row.get(), allInts);
    whole.resize(allColumns.size() + 1);
    // Lays the caller's values over the full row by column name, as the view may list columns in
    // another order than the table. Columns not in the view keep what was read.
    for (size_t i = 0; i < view.columns.size(); ++i)
        if (const int32_t f = ColumnIndex(allColumns, view.columns[i])) whole[static_cast<size_t>(f)] = fields[i + 1];
    if (!RunSql(db, "DELETE FROM " + Quoted(view.table) + w, params)) return ERROR_FUNCTION_FAILED;
    if (insert(allColumns, whole)) return 0;
    // Put the old row back rather than lose it.
    std::vector<TField> old = FromLibmsi(row.get(), allInts);
    // Converted afresh from the fetched row, because whole already carries the new values.
    old.resize(allColumns.size() + 1);
    insert(allColumns, old);
    return ERROR_FUNCTION_FAILED;
}

}  // namespace

}  // namespace msi

using namespace msi;

UINT MsiOpenDatabaseA(LPCSTR path, LPCSTR persist, MSIHANDLE* database) {
    if (!path || !database) return ERROR_INVALID_PARAMETER;
    *database = 0;
    // The persist argument is a small number passed in a pointer's place: 0 opens read-only, 1
    // with a transaction, 2 directly, 3 and 4 create. A real string pointer is some other value
    // and is refused below.
    const uintptr_t mode = reinterpret_cast<uintptr_t>(persist);
    DWORD error = 0;
    const std::string host = win32::HostPathOf(path, &error);
    if (host.empty()) return ERROR_OPEN_FAILED;
    auto object = std::make_shared<TDatabase>();
    GError* gerror = nullptr;
    guint flags = 0;
    const char* persistPath = host.c_str();
    if (mode == 0) {
        flags = LIBMSI_DB_FLAGS_READONLY;
        persistPath = nullptr;
    } else if (mode == 1) {
        flags = LIBMSI_DB_FLAGS_TRANSACT;
    } else if (mode == 3 || mode == 4) {
        flags = LIBMSI_DB_FLAGS_CREATE;
    } else if (mode != 2) {
        return ERROR_INVALID_PARAMETER;  // a separate output path is not served
    }
    // An existing package is read in a child process first: the database library can fall
    // over on a damaged file.
    RouteLibraryMessages();
    // Modes 3 and 4 skip the probe because they create the database and need no readable package
    // there.
    if (mode != 3 && mode != 4 && ProbePackage(host) != 0) return ERROR_OPEN_FAILED;
    object->db.reset(libmsi_database_new(host.c_str(), flags, persistPath, &gerror));
    g_clear_error(&gerror);
    if (!object->db) return ERROR_OPEN_FAILED;
    object->readOnly = mode == 0;
    *database = AddHandle(object);
    return 0;
}

UINT MsiDatabaseOpenViewA(MSIHANDLE database, LPCSTR query, MSIHANDLE* view) {
    if (!query || !view) return ERROR_INVALID_PARAMETER;
    *view = 0;
    auto db = HandleAs<TDatabase>(database);
    if (!db) return ERROR_INVALID_HANDLE;
    auto object = std::make_shared<TView>();
    GError* error = nullptr;
    object->query.reset(libmsi_query_new(db->db.get(), query, &error));
    g_clear_error(&error);
    if (!object->query) return ERROR_BAD_QUERY_SYNTAX;
    // Keeps the database open for as long as the view exists, even if the caller closes the
    // database handle first.
    object->database = db;
    std::string text = query;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    // Only a SELECT gets a table name and column lists, so MsiViewModify fails on a view of any
    // other statement.
    object->isSelect = Upper(text.substr(i, 6)) == "SELECT";
    if (object->isSelect) object->table = SelectTable(text);
    *view = AddHandle(object);
    return 0;
}

UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE record) {
    auto v = HandleAs<TView>(view);
    if (!v) return ERROR_INVALID_HANDLE;
    GPtr<LibmsiRecord> params;
    // Record 0 means the query has no parameters. Otherwise fields 1 and up fill the query's
    // markers in order.
    if (record) {
        auto r = HandleAs<TRecord>(record);
        if (!r) return ERROR_INVALID_HANDLE;
        params = ToLibmsi(r->fields);
    }
    GError* error = nullptr;
    const bool ok = libmsi_query_execute(v->query.get(), params.get(), &error);
    g_clear_error(&error);
    if (!ok) return ERROR_FUNCTION_FAILED;
    v->executed = true;
    // MsiViewFetch needs the integer flags to type its fields, and ModifyRecord needs the names to
    // build its statements.
    if (v->isSelect) ReadColumns(v->query.get(), v->columns, v->intColumns);
    return 0;
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) {
    if (!record) return ERROR_INVALID_PARAMETER;
    *record = 0;
    auto v = HandleAs<TView>(view);
    if (!v) return ERROR_INVALID_HANDLE;
    if (!v->executed) return ERROR_FUNCTION_FAILED;
    // Other statements did their work in MsiViewExecute and have no rows to give.
    if (!v->isSelect) return ERROR_NO_MORE_ITEMS;
    GError* error = nullptr;
    GPtr<LibmsiRecord> row(libmsi_query_fetch(v->query.get(), &error));
    g_clear_error(&error);
    if (!row) return ERROR_NO_MORE_ITEMS;
    auto r = std::make_shared<TRecord>();
    r->fields = FromLibmsi(row.get(), v->intColumns);
    // The copy that lets MsiViewModify find this row again after the caller has edited the record.
    r->fetched = r->fields;
    r->view = v;
    *record = AddHandle(r);
    return 0;
}

// After a successful write the record's present values become its fetched ones. If a key goes from
// "a" to "b" and later to "c", the second call has to look for "b", which is what the table holds
// by then.
UINT MsiViewModify(MSIHANDLE view, int32_t mode, MSIHANDLE record) {
    auto v = HandleAs<TView>(view);
    auto r = HandleAs<TRecord>(record);
    if (!v || !r) return ERROR_INVALID_HANDLE;
    const UINT result = ModifyRecord(*v, mode, *r);
    if (result == 0 && (mode == MSIMODIFY_UPDATE || mode == MSIMODIFY_ASSIGN || mode == MSIMODIFY_REPLACE))
        r->fetched = r->fields;
    return result;
}

UINT MsiViewClose(MSIHANDLE view) {
    auto v = HandleAs<TView>(view);
    if (!v) return ERROR_INVALID_HANDLE;
    GError* error = nullptr;
    libmsi_query_close(v->query.get(), &error);
    g_clear_error(&error);
    // The handle stays valid, but MsiViewFetch fails until the view is executed again.
    v->executed = false;
    return 0;
}

UINT MsiDatabaseCommit(MSIHANDLE database) {
    auto db = HandleAs<TDatabase>(database);
    if (!db) return ERROR_INVALID_HANDLE;
    // A read-only database has no changes to write, so committing it succeeds without calling
    // libmsi.
    if (db->readOnly) return 0;
    GError* error = nullptr;
    const bool ok = libmsi_database_commit(db->db.get(), &error);
    g_clear_error(&error);
    return ok ? 0u : ERROR_FUNCTION_FAILED;
}

MSIHANDLE MsiCreateRecord(UINT fields) {
    if (fields > 65535) return 0;
    auto r = std::make_shared<TRecord>();
    // One more than asked for, to make room for field 0. All fields start as null.
    r->fields.resize(static_cast<size_t>(fields) + 1);
    return AddHandle(r);
}

UINT MsiRecordGetFieldCount(MSIHANDLE record) {
    auto r = HandleAs<TRecord>(record);
    // The largest UINT, so a bad handle can't be taken for a record with no fields.
    if (!r) return static_cast<UINT>(-1);
    return r->fields.empty() ? 0 : static_cast<UINT>(r->fields.size() - 1);
}

// Returns the smallest 32-bit integer for null, a bad handle, a field out of range and text that
// is not a number, so callers can't tell these apart by the result.
int32_t MsiRecordGetInteger(MSIHANDLE record, UINT field) {
    constexpr int32_t kNull = static_cast<int32_t>(0x80000000u);
    auto r = HandleAs<TRecord>(record);
    if (!r || field >= r->fields.size()) return kNull;
    if (const auto* n = std::get_if<int32_t>(&r->fields[field])) return *n;
    if (const auto* s = std::get_if<std::string>(&r->fields[field])) {
        char* end = nullptr;
        const long long v = std::strtoll(s->c_str(), &end, 10);
        // The whole text must be a number that fits in 32 bits: "42" gives 42, while "42x", an
        // empty text and "3000000000" give the null value.
        if (!s->empty() && end && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
    return kNull;
}

UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int32_t value) {
    auto r = HandleAs<TRecord>(record);
    if (!r) return ERROR_INVALID_HANDLE;
    if (field >= r->fields.size()) return ERROR_INVALID_PARAMETER;
    // The value MsiRecordGetInteger returns for null stores a null, so a null copied between
    // records as an integer stays one.
    if (value == static_cast<int32_t>(0x80000000u))
        r->fields[field] = std::monostate{};
    else
        r->fields[field] = value;
    return 0;
}

UINT MsiRecordSetStringA(MSIHANDLE record, UINT field, LPCSTR value) {
    auto r = HandleAs<TRecord>(record);
    if (!r) return ERROR_INVALID_HANDLE;
    if (field >= r->fields.size()) return ERROR_INVALID_PARAMETER;
    // Null and empty text are stored alike, as a null field; MsiRecordIsNull then answers TRUE for
    // both.
    if (!value || !*value)
        r->fields[field] = std::monostate{};
    else
        r->fields[field] = std::string(value);
    return 0;
}

UINT MsiRecordGetStringA(MSIHANDLE record, UINT field, LPSTR buffer, DWORD* size) {
    auto r = HandleAs<TRecord>(record);
    if (!r) return ERROR_INVALID_HANDLE;
    std::string text;
    // A null field or one out of range is no error here: it reads as empty text. Integers are
    // given in decimal.
    if (field < r->fields.size()) {
        if (const auto* n = std::get_if<int32_t>(&r->fields[field])) text = std::to_string(*n);
        if (const auto* s = std::get_if<std::string>(&r->fields[field])) text = *s;
    }
    return CopyTextOut(text, buffer, size);
}

BOOL MsiRecordIsNull(MSIHANDLE record, UINT field) {
    auto r = HandleAs<TRecord>(record);
    if (!r || field >= r->fields.size()) return TRUE;
    return std::holds_alternative<std::monostate>(r->fields[field]) ? TRUE : FALSE;
}

// A database handle takes precedence and path is then ignored. An update_count of 0 asks for
// reading only; with a path it also decides whether the file is opened read-only or for writing in
// place.
UINT MsiGetSummaryInformationA(MSIHANDLE database, LPCSTR path, UINT update_count, MSIHANDLE* summary) {
    if (!summary) return ERROR_INVALID_PARAMETER;
    *summary = 0;
    auto object = std::make_shared<TSummary>();
    LibmsiDatabase* db = nullptr;
    GError* error = nullptr;
    if (database) {
        object->database = HandleAs<TDatabase>(database);
        if (!object->database) return ERROR_INVALID_HANDLE;
        db = object->database->db.get();
        // A summary on a read-only database is made read-only too, whatever the caller asked for.
        if (object->database->readOnly) update_count = 0;
    } else {
        if (!path) return ERROR_INVALID_PARAMETER;
        DWORD e = 0;
        const std::string host = win32::HostPathOf(path, &e);
        if (host.empty()) return ERROR_OPEN_FAILED;
        object->ownDb.reset(libmsi_database_new(host.c_str(), update_count ? 0u : static_cast<guint>(LIBMSI_DB_FLAGS_READONLY),
                                                update_count ? host.c_str() : nullptr, &error));
        g_clear_error(&error);
        if (!object->ownDb) return ERROR_OPEN_FAILED;
        db = object->ownDb.get();
    }
    object->info.reset(libmsi_summary_info_new(db, update_count, &error));
    g_clear_error(&error);
    if (!object->info) return ERROR_FUNCTION_FAILED;
    *summary = AddHandle(object);
    return 0;
}

// The stored type decides which output is filled, and the caller learns it from type. The type,
// value and time pointers may each be null when the caller has no use for them.
UINT MsiSummaryInfoGetPropertyA(MSIHANDLE summary, UINT property, UINT* type, int32_t* value, FILETIME* time,
                                LPSTR buffer, DWORD* size) {
    auto s = HandleAs<TSummary>(summary);
    if (!s) return ERROR_INVALID_HANDLE;
    GError* error = nullptr;
    const auto prop = static_cast<LibmsiProperty>(property);
    const LibmsiPropertyType t = libmsi_summary_info_get_property_type(s->info.get(), prop, &error);
    if (error) {
        g_clear_error(&error);
        return ERROR_UNKNOWN_PROPERTY;
    }
    if (t == LIBMSI_PROPERTY_TYPE_STRING) {
        if (type) *type = kTypeText;
        const char* text = libmsi_summary_info_get_string(s->info.get(), prop, &error);
        g_clear_error(&error);
        return CopyTextOut(text ? text : "", buffer, size);
    }
    if (t == LIBMSI_PROPERTY_TYPE_INT) {
        // Both integer kinds come from the same libmsi type, so the property number tells them
        // apart.
        if (type) *type = (property == 1) ? kTypeI2 : kTypeI4;
        const gint v = libmsi_summary_info_get_int(s->info.get(), prop, &error);
        g_clear_error(&error);
        if (value) *value = v;
        return 0;
    }
    if (t == LIBMSI_PROPERTY_TYPE_FILETIME) {
        if (type) *type = kTypeFileTime;
        const guint64 v = libmsi_summary_info_get_filetime(s->info.get(), prop, &error);
        g_clear_error(&error);
        if (time) {
            // Splits the 64-bit time into halves: 0x0000000500000007 gives low 7 and high 5.
            // MsiSummaryInfoSetPropertyA joins them again.
            time->dwLowDateTime = static_cast<DWORD>(v);
            time->dwHighDateTime = static_cast<DWORD>(v >> 32);
        }
        return 0;
    }
    // A property without a value is a success with the empty type, not an error.
    if (type) *type = kTypeEmpty;
    if (size) *size = 0;
    if (buffer && size) buffer[0] = '\0';
    return 0;
}

// The type argument selects which of value, time and text is read; the others are ignored. A type
// not handled here and a value libmsi refuses give the same error.
UINT MsiSummaryInfoSetPropertyA(MSIHANDLE summary, UINT property, UINT type, int32_t value, FILETIME* time,
                                LPCSTR text) {
    auto s = HandleAs<TSummary>(summary);
    if (!s) return ERROR_INVALID_HANDLE;
    GError* error = nullptr;
    const auto prop = static_cast<LibmsiProperty>(property);
    bool ok = false;
    if (type == kTypeText) {
        if (!text) return ERROR_INVALID_PARAMETER;
        ok = libmsi_summary_info_set_string(s->info.get(), prop, text, &error);
    } else if (type == kTypeI2 || type == kTypeI4) {
        ok = libmsi_summary_info_set_int(s->info.get(), prop, value, &error);
    } else if (type == kTypeFileTime) {
        if (!time) return ERROR_INVALID_PARAMETER;
        // The high half must be widened to 64 bits before the shift, as shifting a 32-bit value by
        // 32 is undefined.
        ok = libmsi_summary_info_set_filetime(
            s->info.get(), prop, (static_cast<guint64>(time->dwHighDateTime) << 32) | time->dwLowDateTime, &error);
    } else {
        return ERROR_DATATYPE_MISMATCH;
    }
    g_clear_error(&error);
    return ok ? 0u : ERROR_DATATYPE_MISMATCH;
}

UINT MsiSummaryInfoPersist(MSIHANDLE summary) {
    auto s = HandleAs<TSummary>(summary);
    if (!s) return ERROR_INVALID_HANDLE;
    GError* error = nullptr;
    bool ok = libmsi_summary_info_persist(s->info.get(), &error);
    g_clear_error(&error);
    // A summary opened from a path owns its database and the caller has no handle to commit it
    // with, so the commit happens here. For one made from a database handle, that is left to
    // MsiDatabaseCommit.
    if (ok && s->ownDb) {
        ok = libmsi_database_commit(s->ownDb.get(), &error);
        g_clear_error(&error);
    }
    return ok ? 0u : ERROR_FUNCTION_FAILED;
}

// Closing 0 succeeds, and closing the same handle twice reports an invalid handle unless its
// number has been given out again. The object itself goes when its last user lets go of it, such
// as a view on a closed database.
UINT MsiCloseHandle(MSIHANDLE handle) {
    if (handle == 0) return 0;
    return RemoveHandle(handle) ? 0u : ERROR_INVALID_HANDLE;
}
