// Installer properties and package edits.
#include "install/MsiProperties.h"

#include <algorithm>
#include "install/ProductState.h"

#include <functional>
#include <mutex>
#include <set>

#include "install/SecretValues.h"
#include "script/CompiledScript.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "system/WidePaths.h"
#include "system/kscriptexec.h"
#include "win32/library.h"

namespace tarvex {

// Edits Windows Installer packages as databases and rewrites the registry records the installer
// keeps about products and their sources. Entry points are bound from msi.dll at run time, and a
// short-lived TPackageDb uses them for one batch of edits. Properties wait as name and value pairs
// in a queue under a mutex until ApplyPendingMsiProperties writes them into a package. Secret ones
// are set aside there for TakeSecretMsiProperties, which therefore has to be called afterwards.
// The flags and path of a new instance last until ResetMsiRunState. The remaining functions clean
// up temporary package entries, check property names, tidy paths and query installed products.
TMsiApi MsiApi() {
    TMsiApi api;
    HMODULE module = LoadLibraryA("msi.dll");
    if (!module) return api;
    // The slot's own type gives the cast, so each member keeps its exact signature. An entry the
    // library lacks leaves its slot null, and a caller has to test for that before calling it. The
    // module is not freed, because the bound pointers lead into it.
    const auto bind = [module](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(module, name));
    };
    bind(api.OpenDatabase, "MsiOpenDatabaseA");
    bind(api.OpenView, "MsiDatabaseOpenViewA");
    bind(api.ViewExecute, "MsiViewExecute");
    bind(api.ViewFetch, "MsiViewFetch");
    bind(api.ViewModify, "MsiViewModify");
    bind(api.ViewClose, "MsiViewClose");
    bind(api.Commit, "MsiDatabaseCommit");
    bind(api.CreateRecord, "MsiCreateRecord");
    bind(api.RecordGetInteger, "MsiRecordGetInteger");
    bind(api.RecordSetInteger, "MsiRecordSetInteger");
    bind(api.RecordSetString, "MsiRecordSetStringA");
    bind(api.RecordGetString, "MsiRecordGetStringA");
    bind(api.GetSummaryInformation, "MsiGetSummaryInformationA");
    bind(api.SummaryGet, "MsiSummaryInfoGetPropertyA");
    bind(api.SummarySet, "MsiSummaryInfoSetPropertyA");
    bind(api.SummaryPersist, "MsiSummaryInfoPersist");
    bind(api.CloseHandle, "MsiCloseHandle");
    bind(api.InstallProduct, "MsiInstallProductA");
    bind(api.ApplyPatch, "MsiApplyPatchA");
    bind(api.OpenPackage, "MsiOpenPackageA");
    bind(api.SetProperty, "MsiSetPropertyA");
    bind(api.DoAction, "MsiDoActionA");
    bind(api.GetMode, "MsiGetMode");
    bind(api.QueryProductState, "MsiQueryProductStateA");
    bind(api.GetProductInfo, "MsiGetProductInfoA");
    bind(api.SourceListAddSource, "MsiSourceListAddSourceA");
    bind(api.SetInternalUI, "MsiSetInternalUI");
    bind(api.SetExternalUI, "MsiSetExternalUIA");
    bind(api.EnableLog, "MsiEnableLogA");
    return api;
}

namespace {

std::mutex g_queueMutex;  // guards the pending lines and the secret terms
std::vector<std::pair<std::string, std::string>> g_secretTerms;  // taken by the installer call

// One open package and its calls; every handle is closed when the object ends.
class TPackageDb {
public:
    // A zero db_ is the one sign of failure: a missing entry point and a package that cannot be
    // opened both end there, and Open() reports them alike.
    explicit TPackageDb(const std::string& package) : api_(MsiApi()) {
        if (!Complete()) return;
        if (api_.OpenDatabase(package.c_str(), MSIDBOPEN_DIRECT, &db_) != 0) db_ = 0;
    }
    ~TPackageDb() {
        // Views, records and summary handles go before the database they belong to. When binding
        // was incomplete, both the list and db_ are empty, so a null CloseHandle is not called.
        for (MSIHANDLE h : handles_) api_.CloseHandle(h);
        if (db_) api_.CloseHandle(db_);
    }
    TPackageDb(const TPackageDb&) = delete;
    TPackageDb& operator=(const TPackageDb&) = delete;

    bool Open() const { return db_ != 0; }
    const TMsiApi& Api() const { return api_; }
    MSIHANDLE Db() const { return db_; }
    // Hands the handle to the object, which closes it in the destructor; the caller must not close
    // it as well. Zero is passed through and not stored.
    MSIHANDLE Keep(MSIHANDLE h) {
        if (h) handles_.push_back(h);
        return h;
    }
    // A record of text fields (the values of a parameterised query).
    MSIHANDLE Record(const std::vector<std::string>& fields) {
        const MSIHANDLE r = Keep(api_.CreateRecord(static_cast<UINT>(fields.size())));
        // Record fields count from 1, so fields[0] fills the first question mark of the statement
        // and fields[1] the second. The values must therefore stand in the order of the markers.
        for (size_t i = 0; i < fields.size(); ++i)
            api_.RecordSetString(r, static_cast<UINT>(i + 1), fields[i].c_str());
        return r;
    }
    // Runs a statement with its values; true when it ran.
    bool Run(const char* sql, const std::vector<std::string>& values) {
        MSIHANDLE view = 0;
        if (!Open() || api_.OpenView(db_, sql, &view) != 0) return false;
        Keep(view);
        // A statement without markers is executed with no record at all. Values travel in the
        // record and not in the SQL text, so quotes in them cannot break the statement.
        const bool ok = api_.ViewExecute(view, values.empty() ? 0 : Record(values)) == 0;
        api_.ViewClose(view);
        return ok;
    }
    bool Commit() { return Open() && api_.Commit(db_) == 0; }
    // Fetches every row of a SELECT that carries the rows' key, lets `change` edit each
    // record and writes it back; false when the query or a write fails.
    bool RewriteRows(const char* sql, const std::function<void(MSIHANDLE record)>& change) {
        MSIHANDLE view = 0;
        if (!Open() || api_.OpenView(db_, sql, &view) != 0) return false;
        Keep(view);
        // An early return leaks nothing, since the view was already given to Keep.
        if (api_.ViewExecute(view, 0) != 0) return false;
        bool ok = true;
        MSIHANDLE record = 0;
        while (api_.ViewFetch(view, &record) == 0) {
            Keep(record);
            change(record);
            // The write stands before "&& ok" so that it still runs after an earlier row has
            // failed; one bad row makes the result false but does not stop the rest.
            ok = api_.ViewModify(view, MSIMODIFY_UPDATE, record) == 0 && ok;
        }
        api_.ViewClose(view);
        return ok;
    }

private:
    bool Complete() const {
        // Lists what the database edits of this class and its users call. The installer calls,
        // such as InstallProduct, are left out, so their absence does not keep a package from
        // opening.
        return api_.OpenDatabase && api_.OpenView && api_.ViewExecute && api_.ViewFetch && api_.ViewModify &&
               api_.ViewClose && api_.Commit && api_.CreateRecord && api_.RecordGetInteger &&
               api_.RecordSetInteger && api_.RecordSetString && api_.RecordGetString && api_.GetSummaryInformation &&
               api_.SummaryGet && api_.SummarySet && api_.SummaryPersist && api_.CloseHandle;
    }
    TMsiApi api_;
    MSIHANDLE db_ = 0;
    std::vector<MSIHANDLE> handles_;
};

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at each position and
// the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Sets one summary property, persists and commits.
bool SetSummary(TPackageDb& db, UINT property, UINT type, int32_t number, const std::string& text) {
    // Either number or text counts, depending on type; callers pass 0 or an empty string for the
    // other. The function stops at the persist, so the caller still has to call Commit on the same
    // object.
    MSIHANDLE si = 0;
    // The 4 is the number of summary values that may be changed through this handle. With 0 the
    // summary would be opened read-only and the set below would fail.
    if (!db.Open() || db.Api().GetSummaryInformation(db.Db(), nullptr, 4, &si) != 0) return false;
    db.Keep(si);
    if (db.Api().SummarySet(si, property, type, number, nullptr, text.c_str()) != 0) return false;
    return db.Api().SummaryPersist(si) == 0;
}

}  // namespace

// A flat list in which a name stands at each even index and its value right after it. The
// reference is handed out without a lock, so the functions here take g_queueMutex before they
// touch it.
rtl::TStringList& QueuedMsiProperties() {
    static rtl::TStringList lines;
    return lines;
}

void AddPendingMsiProperty(const std::string& name, const std::string& value, bool secret) {
    // A property is secret by its name, by the parameter it came from, or by its value: a
    // secret queued under any name (a statement's numbered property) stays one.
    const std::string line = CRLFToNewlineToken(value);
    // Both forms of the value are tested, because a secret may be known with its line breaks or
    // with the newline tokens that replace them. Marking the name is what counts later:
    // ApplyPendingMsiProperties recognises a secret by its name alone.
    if (secret || IsSecretName(name) || HoldsSecretValue(value) || HoldsSecretValue(line)) {
        MarkSecretName(name);
        MarkSecretValue(value);
    }
    // Name and value are added under one lock, so that another thread cannot slip its own pair
    // between them and shift the list.
    std::lock_guard lock(g_queueMutex);
    QueuedMsiProperties().Add(name);
    QueuedMsiProperties().Add(line);
}

void QueueMsiProperty(const std::string& name, const std::string& value, bool secret) {
    AddPendingMsiProperty(name, value, secret);
}

void MarkSecretVariable(const std::string& name) {
    if (name.empty()) return;
    MarkSecretName(name);
    // Marks the value the variable has at this moment; a value assigned later is not covered by
    // this call, only the name is.
    MarkSecretValue(GetVar(name));
}

std::string ExpandSecretParam(const std::string& raw) {
    // Every $NAME$ the parameter names holds (part of) the secret.
    for (size_t start = raw.find('$'); start != std::string::npos;) {
        const size_t end = raw.find('$', start + 1);
        if (end == std::string::npos) break;
        const std::string name = raw.substr(start + 1, end - start - 1);
        // Only letters, digits, underscore and dot make a variable name here, so text that merely
        // lies between two dollar signs is not taken for one.
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
        });
        if (plain) {
            MarkSecretVariable(name);
            start = raw.find('$', end + 1);
        } else {
            // The closing sign may be the opening one of the next name. In "cost $5 for $PW$" the
            // first pair encloses "5 for ", which is no name, so the search goes on from its
            // second sign and finds PW.
            start = end;
        }
    }
    // The expanded text as a whole is marked too, because a secret put together from fixed text
    // and variables matches none of its parts.
    const std::string value = ExpandVars(raw);
    MarkSecretValue(value);
    return value;
}

std::vector<std::pair<std::string, std::string>> TakeSecretMsiProperties() {
    std::lock_guard lock(g_queueMutex);
    std::vector<std::pair<std::string, std::string>> out;
    // The swap empties the store while it is read, so a secret is handed out once and a second
    // call returns nothing until another apply has run.
    out.swap(g_secretTerms);
    return out;
}

bool IsSecretMsiProperty(const std::string& name) { return IsSecretName(name); }

bool MsiNewInstance = false;
bool MsiComponentIdsRegenerated = false;

std::string& EditedPackagePath() {
    static std::string path;
    return path;
}

// Without this reset the flag would stay raised, and the next new instance would keep the
// component ids its package came with.
void ResetMsiRunState() {
    MsiComponentIdsRegenerated = false;
    EditedPackagePath().clear();
}

bool ApplyPendingMsiProperties(const std::string& package) {
    if (MsiNewInstance && !MsiComponentIdsRegenerated) {
        // The flag is raised first, so the ids are replaced once per run however often properties
        // are applied. The call opens and closes the package itself, before the object below opens
        // it.
        MsiComponentIdsRegenerated = true;
        RegeneratePackageComponentIds(package);
    }
    std::vector<std::string> names, values, hidden;
    {
        // The queue is copied and the lock released before the package work. The mutex is not
        // recursive and is taken again further down, so holding it across the loop would deadlock.
        std::lock_guard lock(g_queueMutex);
        const rtl::TStringList& lines = QueuedMsiProperties();
        for (int32_t i = 0; i + 1 < lines.Count(); i += 2) {
            names.push_back(lines[i]);
            values.push_back(lines[i + 1]);
            if (IsSecretName(lines[i])) hidden.push_back(lines[i]);
        }
    }
    // With nothing queued the package is not opened at all, and that counts as success.
    if (names.empty()) return true;
    TPackageDb db(package);
    if (!db.Open()) return false;
    bool ok = true;
    const TLoadedScript& script = LoadedScript();
    for (size_t i = 0; i < names.size(); ++i) {
        const bool secret = std::find(hidden.begin(), hidden.end(), names[i]) != hidden.end();
        if (secret) {
            // A secret never goes into the package, which lies in the temporary folder and may
            // be cached: it reaches the installer on the command line only.
            std::lock_guard lock(g_queueMutex);
            // The line breaks are restored, but apostrophes stay as they are: the $QUOTE$
            // replacement below is only for values written into the package.
            g_secretTerms.emplace_back(names[i], NewlineTokenToCRLF(values[i]));
        }
        // The new instance's revision and product codes are written in the pass of the last pair.
        // This has to stand before the jump for secrets, or a secret in last place would skip it.
        // It also comes after the earlier pairs, so a queued ProductCode among them is
        // overwritten.
        if (i + 1 == names.size() && MsiNewInstance) {
            ok = SetSummary(db, 9, msi::kTypeText, 0, script.RevisionCode) && ok;
            ok = db.Run("UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", {script.ProductCode, "ProductCode"}) && ok;
            EditedPackagePath() = package;
        }
        if (secret) continue;
        // The queued form is turned back into real line breaks, and each apostrophe becomes a
        // token: "it's" is stored as "it$QUOTE$s".
        const std::string value = ReplaceAll(NewlineTokenToCRLF(values[i]), "'", "$QUOTE$");
        // The insert fails when the property already exists, and its result is ignored for that
        // reason. The update after it sets the value in both cases and decides the outcome. A name
        // queued twice ends with its later value.
        db.Run("INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {names[i], value});
        ok = db.Run("UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", {value, names[i]}) && ok;
    }
    if (!hidden.empty()) {
        // The installer hides the values of the properties this list names in its log.
        std::string list;
        for (const auto& h : hidden) list += (list.empty() ? "" : ";") + h;
        // Succeeds only when the package has no such list yet; otherwise the existing row is
        // fetched below and the missing names are added to it.
        db.Run("INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {"MsiHiddenProperties", list});
        MSIHANDLE view = 0, record = 0;
        if (db.Api().OpenView(db.Db(), "SELECT `Property`, `Value` FROM `Property` WHERE `Property` = 'MsiHiddenProperties'",
                              &view) == 0) {
            db.Keep(view);
            if (db.Api().ViewExecute(view, 0) == 0 && db.Api().ViewFetch(view, &record) == 0) {
                db.Keep(record);
                char buffer[4096];
                DWORD size = sizeof(buffer);
                std::string current;
                if (db.Api().RecordGetString(record, 2, buffer, &size) == 0) current = buffer;
                // The semicolons around both sides make whole names match. With "DBPASS" in the
                // list, "PASS" is not found as ";PASS;" and is added, giving "DBPASS;PASS".
                for (const auto& h : hidden)
                    if ((";" + current + ";").find(";" + h + ";") == std::string::npos)
                        current += (current.empty() ? "" : ";") + h;
                db.Api().RecordSetString(record, 2, current.c_str());
                ok = db.Api().ViewModify(view, MSIMODIFY_UPDATE, record) == 0 && ok;
            }
        }
    }
    // The commit is tried even when a single write failed. On failure the queue stays as it is, so
    // a later call can apply the same properties again.
    if (!db.Commit() || !ok) return false;
    std::lock_guard lock(g_queueMutex);
    QueuedMsiProperties().Clear();
    return true;
}

bool UpdateMsiShortcuts(const std::string& package, const rtl::TStringList& list) {
    TPackageDb db(package);
    if (!db.Open()) return false;
    // The list holds groups of three: directory key, name and description. An incomplete group at
    // the end is ignored, and a group that matches no shortcut does not change the result, which
    // is that of the commit.
    for (int32_t i = 0; i + 2 < list.Count(); i += 3) {
        db.Run("UPDATE `Shortcut` SET `Name` = ? WHERE `Directory_` = ?", {list[i + 1], list[i]});
        db.Run("UPDATE `Shortcut` SET `Description` = ? WHERE `Directory_` = ?", {list[i + 2], list[i]});
    }
    return db.Commit();
}

bool UpdateMsiProgIds(const std::string& package, const rtl::TStringList& list) {
    TPackageDb db(package);
    if (!db.Open()) return false;
    const TMsiApi& api = db.Api();
    // Groups of three again: the id to look for, the id to write and the description. An
    // incomplete last group is ignored.
    for (int32_t i = 0; i + 2 < list.Count(); i += 3) {
        db.Run("UPDATE `ProgId` SET `Description` = ? WHERE `ProgId` = ?", {list[i + 2], list[i]});
        // The ProgId is the row's key: each matching row is fetched and written back under the
        // new one.
        MSIHANDLE view = 0;
        if (api.OpenView(db.Db(), "SELECT `ProgId` FROM `ProgId` WHERE `ProgId` = ?", &view) != 0) continue;
        db.Keep(view);
        if (api.ViewExecute(view, db.Record({list[i]})) != 0) continue;
        std::vector<MSIHANDLE> rows;
        MSIHANDLE record = 0;
        while (api.ViewFetch(view, &record) == 0) rows.push_back(db.Keep(record));
        for (MSIHANDLE r : rows) {
            api.RecordSetString(r, 1, list[i + 1].c_str());
            api.ViewModify(view, MSIMODIFY_UPDATE, r);
        }
        api.ViewClose(view);
    }
    return db.Commit();
}

bool SetPackagePlatform(const std::string& package, const std::string& targetPlatform) {
    std::string wanted;
    if (targetPlatform == "Win32")
        wanted = "Intel";
    else if (targetPlatform == "ia64")
        wanted = "Intel64";
    else if (targetPlatform == "x64")
        wanted = "x64";
    // Stays true when the platform already matches or the target is unknown; the component flags
    // are then left alone.
    bool unchanged = true;
    {
        TPackageDb db(package);
        if (!db.Open()) return false;
        MSIHANDLE si = 0;
        if (db.Api().GetSummaryInformation(db.Db(), nullptr, 4, &si) != 0) return false;
        db.Keep(si);
        char buffer[260] = {};
        DWORD size = sizeof(buffer);
        UINT type = 0;
        int32_t number = 0;
        db.Api().SummaryGet(si, 7, &type, &number, nullptr, buffer, &size);
        const std::string text = buffer;
        const size_t semicolon = text.find(';');
        // The text has the form platform;language. For the target x64, "Intel;1033" is split into
        // "Intel" and "1033" and written back as "x64;1033". Without a semicolon the whole text is
        // the platform and the language is empty.
        std::string platform = text.substr(0, semicolon);
        const std::string language = semicolon == std::string::npos ? std::string() : text.substr(semicolon + 1);
        // An unknown target leaves the platform as it is.
        if (!wanted.empty() && platform != wanted) {
            unchanged = false;
            platform = wanted;
        }
        const std::string written = platform + ";" + language;
        if (db.Api().SummarySet(si, 7, msi::kTypeText, 0, nullptr, written.c_str()) != 0 ||
            db.Api().SummaryPersist(si) != 0 || !db.Commit())
            return false;
    }
    if (unchanged) return true;
    // Opened anew for the components; the block above has ended, so its object has already closed
    // the package.
    TPackageDb db(package);
    const TMsiApi& api = db.Api();
    const bool ok = db.RewriteRows("SELECT `Component`, `Attributes` FROM `Component`", [&](MSIHANDLE record) {
        int32_t attributes = api.RecordGetInteger(record, 2);
        // This is the value the installer returns for a null integer field. Used as it is, its top
        // bit would be written back as an attribute.
        if (attributes == static_cast<int32_t>(0x80000000u)) attributes = 0;
        const bool had200 = (attributes & 0x200) != 0;
        attributes &= ~0x200;
        // 0x100 marks a 64-bit component. A component that carried 0x200 loses both bits whatever
        // the target. For x64, 4 becomes 0x104 but 0x204 becomes 4; for Win32, 0x104 becomes 4.
        if (had200 || targetPlatform == "Win32")
            attributes &= ~0x100;
        else
            attributes |= 0x100;
        api.RecordSetInteger(record, 2, attributes);
    });
    return db.Commit() && ok;
}

bool MarkPackageNoElevation(const std::string& package) {
    TPackageDb db(package);
    // A package that cannot be opened fails in SetSummary, and the commit is then not reached.
    return SetSummary(db, 15, msi::kTypeI4, 8, std::string()) && db.Commit();
}

bool RegeneratePackageComponentIds(const std::string& package) {
    TPackageDb db(package);
    const TMsiApi& api = db.Api();
    // Windows Installer counts the users of a component by its ComponentId across products, so an
    // instance with ids of its own does not share that count with another one. Each fetched row
    // gets a separate GUID.
    const bool ok = db.RewriteRows("SELECT `Component`, `ComponentId` FROM `Component`", [&](MSIHANDLE record) {
        api.RecordSetString(record, 2, sys::NewGuidStringUpper().c_str());
    });
    return db.Commit() && ok;
}

namespace {

std::string ReadText(HKEY key, const std::string& name, bool& exists) {
    exists = false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    // One byte more than the reported size keeps the text terminated even if the stored value has
    // no final zero. A value that grows between the two calls makes the second one fail and reads
    // as absent.
    std::string buffer(size + 1, '\0');
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    exists = true;
    return std::string(buffer.c_str());
}

void WriteText(HKEY key, const std::string& name, const std::string& value) {
    const DWORD type = sys::IsWindowsNT() ? REG_EXPAND_SZ : REG_SZ;
    // The size includes the terminating zero, as the registry expects for text values.
    RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

}  // namespace

void RewriteSourceList(const std::string& productsKey, HKEY root, const std::string& productCode,
                       const std::string& packageFolder, const std::string& dataFolder, const std::string& mediaFolder) {
    // The installer names a product's key by the packed form of its code, not by the code with
    // braces and dashes.
    const std::string base = productsKey + sys::PackGuid(productCode);
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, (base + "\\SourceList\\").c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
        bool exists = false;
        const std::string last = ReadText(key, "LastUsedSource", exists);
        const size_t semicolon = last.find_last_of(';');
        // Only the part behind the last semicolon is replaced: "n;1;C:\Old\" becomes "n;1;"
        // followed by the new folder. A missing or plain value becomes the folder alone.
        WriteText(key, "LastUsedSource",
                  semicolon == std::string::npos ? packageFolder : last.substr(0, semicolon + 1) + packageFolder);
        RegCloseKey(key);
    }
    if (RegOpenKeyExA(root, (base + "\\SourceList\\Media\\").c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
        bool exists = false;
        ReadText(key, "MediaPackage", exists);
        // The value is replaced only where it exists; a product without one does not gain it.
        if (exists) WriteText(key, "MediaPackage", mediaFolder);
        RegCloseKey(key);
    }
    if (RegOpenKeyExA(root, (base + "\\SourceList\\Net\\").c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
        int64_t highest = 0;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD length = sizeof(name);
            if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            char* end = nullptr;
            const long long n = std::strtoll(name, &end, 10);
            // Only names that are numbers through to the end count, so "12a" is passed over. With
            // the names 1, 2 and "abc" the highest is 2, and the two folders are added as 3 and 4;
            // an empty key starts at 1.
            if (name[0] && end && *end == '\0' && n > highest) highest = n;
        }
        const int64_t n = highest + 1;
        WriteText(key, std::to_string(n), packageFolder);
        WriteText(key, std::to_string(n + 1), dataFolder);
        RegCloseKey(key);
    }
}

void UpdateProductSourceLists(const std::string& productCode, const std::string& packageFolder,
                              const std::string& dataFolder, const std::string& mediaFolder) {
    // The product may be registered under either root. RewriteSourceList passes over keys it
    // cannot open, so both are tried without asking which one applies.
    RewriteSourceList("SOFTWARE\\Microsoft\\Installer\\Products\\", HKEY_CURRENT_USER, productCode, packageFolder,
                      dataFolder, mediaFolder);
    RewriteSourceList("Installer\\Products\\", HKEY_CLASSES_ROOT, productCode, packageFolder, dataFolder, mediaFolder);
}

void PurgeTempPackages(const std::string& productCode) {
    // The code is searched for as part of a name below, and an empty one would be found in each of
    // them, so the check has to come before any deletion.
    if (!ProductCodeUsable(productCode, "Purging the temporary packages")) return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\TempPackages", 0,
                      KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    const std::string code = rtl::AnsiUpperCase(productCode);
    std::vector<std::string> names;
    // The names are collected before anything is deleted, because removing a value during the
    // enumeration shifts the indexes and would skip entries.
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD length = sizeof(name);
        const LSTATUS s = RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        // An incomplete list is not acted on: any other error, such as a name too long for the
        // buffer, ends the purge with nothing deleted.
        if (s != ERROR_SUCCESS) {
            RegCloseKey(key);
            return;
        }
        names.emplace_back(name, length);
    }
    // The comparison is case-sensitive against the upper-case code. The first value that cannot be
    // deleted ends the loop, and those not yet reached stay.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (it->find(code) != std::string::npos && RegDeleteValueA(key, it->c_str()) != ERROR_SUCCESS) break;
    RegCloseKey(key);
}

const std::vector<std::string>& ReservedMsiProperties() {
    static const std::vector<std::string> list = {
    "MSIDISABLEEEUI", "MSIUNINSTALLSUPERSEDEDCOMPONENTS", "MSIRESTARTMANAGERCONTROL", "MSIARPSETTINGSIDENTIFIER",
    "MsiLogging", "MsiLogFileLocation", "MsiSystemRebootPending", "MsiRunningElevated",
    "MsiRestartManagerSessionKey", "MSIDISABLERMRESTART", "MSIRMSHUTDOWN", "MSIUSEREALADMINDETECTION",
    "MinorUpdateTargetRTM", "MSIDISABLELUAPATCHING", "MSIENFORCEUPGRADECOMPONENTRULES", "MSIPATCHREMOVE",
    "MsiPatchRemovalList", "MsiUISourceResOnly", "MsiUIHideCancel", "MsiUIProgressOnly", "ACTION", "ALLUSERS",
    "ARPAUTHORIZEDCDFPREFIX", "ARPCOMMENTS", "ARPCONTACT", "ARPINSTALLLOCATION", "ARPNOMODIFY", "ARPNOREMOVE",
    "ARPNOREPAIR", "ARPPRODUCTICON", "ARPREADME", "ARPSIZE", "ARPSYSTEMCOMPONENT", "ARPURLINFOABOUT",
    "ARPURLUPDATEINFO", "AVAILABLEFREEREG", "CCP_DRIVE", "DEFAULTUIFONT", "DISABLEADVTSHORTCUTS", "DISABLEMEDIA",
    "DISABLEROLLBACK", "EXECUTEACTION", "EXECUTEMODE", "FASTOEM", "INSTALLLEVEL", "LIMITUI", "LOGACTION",
    "MEDIAPACKAGEPATH", "MSINODISABLEMEDIA", "PRIMARYFOLDER", "PRIVILEGED", "PROMPTROLLBACKCOST", "REBOOT",
    "REBOOTPROMPT", "ROOTDRIVE", "SEQUENCE", "SHORTFILENAMES", "TRANSFORMS", "TRANSFORMSATSOURCE",
    "TRANSFORMSSECURE", "DATE", "TIME", "ADDDEFAULT", "ADDLOCAL", "ADDSOURCE", "ADVERTISE", "COMPADDLOCAL",
    "COMPADDSOURCE", "FILEADDDEFAULT", "FILEADDLOCAL", "FILEADDSOURCE", "PATCH", "REINSTALL", "REINSTALLMODE",
    "REMOVE", "ALPHA", "BORDERSIDE", "BORDERTOP", "CAPTIONHEIGHT", "COLORBITS", "INTEL", "INTEL64", "MSIAMD64",
    "PHYSICALMEMORY", "SCREENX", "SCREENY", "TEXTHEIGHT", "VIRTUALMEMORY", "AFTERREBOOT", "COSTINGCOMPLETE",
    "INSTALLED", "MSICHECKCRCS", "NOCOMPANYNAME", "NOUSERNAME", "OUTOFDISKSPACE", "OUTOFNORBDISKSPACE",
    "PRESELECTED", "PRIMARYVOLUMEPATH", "PRIMARYVOLUMESPACEAVAILABLE", "PRIMARYVOLUMESPACEREMAINING",
    "PRIMARYVOLUMESPACEREQUIRED", "PRODUCTLANGUAGE", "REPLACEINUSEFILES", "RESUME", "ROLLBACKDISABLED", "UILEVEL",
    "UPDATESTARTED", "UPGRADINGPRODUCTCODE", "VERSIONMSI", "ADMINPROPERTIES", "COMPANYNAME", "LOGONUSER",
    "MSIHIDDENPROPERTIES", "PIDKEY", "PRODUCTID", "USERLANGUAGEID", "USERNAME", "USERSID", "ADMINTOOLSFOLDER",
    "APPDATAFOLDER", "COMMONAPPDATAFOLDER", "COMMONFILES64FOLDER", "COMMONFILESFOLDER", "DESKTOPFOLDER",
    "FAVORITESFOLDER", "FONTSFOLDER", "LOCALAPPDATAFOLDER", "MYPICTURESFOLDER", "PERSONALFOLDER",
    "PROGRAMFILES64FOLDER", "PROGRAMFILESFOLDER", "PROGRAMMENUFOLDER", "SENDTOFOLDER", "STARTMENUFOLDER",
    "STARTUPFOLDER", "SYSTEM16FOLDER", "SYSTEM64FOLDER", "SYSTEMFOLDER", "TEMPFOLDER", "TEMPLATEFOLDER",
    "WINDOWSFOLDER", "WINDOWSVOLUME", "PATCHNEWPACKAGECODE", "PATCHNEWSUMMARYCOMMENTS", "PATCHNEWSUMMARYSUBJECT",
    "ARPHELPLINK", "ARPHELPTELEPHONE", "DISKPROMPT", "ISADMINPACKAGE", "LEFTUNI", "MANUFACTURER", "MediaSourceDir",
    "MSIINSTANCEGUID", "MSINEWINSTANCE", "PIDTEMPLATE", "PRODUCTCODE", "PRODUCTNAME", "PRODUCTSTATE",
    "PRODUCTVERSION", "UPGRADECODE", "ADMINUSER", "COMPUTERNAME", "MSINTPRODUCTTYPE", "MSINTSUITEBACKOFFICE",
    "MSINTSUITEDATACENTER", "MSINTSUITEENTERPRISE", "MSINTSUITESMALLBUSINESS", "MSINTSUITESMALLBUSINESSRESTRICTED",
    "MSINTSUITEWEBSERVER", "MSINTSUITEPERSONAL", "MSINETASSEMBLYSUPPORT", "MSIWIN32ASSEMBLYSUPPORT",
    "OLEADVTSUPPORT", "REDIRECTEDDLLSUPORT", "REMOTEADMINTS", "SERVICEPACKLEVEL", "SERVICEPACKLEVELMINOR",
    "SHAREDWINDOWS", "SHELLADVTSUPPORT", "SYSTEMLANGUAGEID", "TERMINALSERVER", "TTCSUPPORT", "VERSION9X",
    "VERSIONDATABASE", "VERSIONNT", "VERSIONNT64", "WINDOWSBUILD", "ORIGINALDATABASE", "SourceDir", "SRCDIR",
    "CLEANUPUNINSTALLROLLBACK", "CLIENTPROCESSID", "CLIENTUILEVEL", "CURRENTDIRECTORY", "DATABASE", "SUPPORTDIR",
    "PACKAGECODE", "PACKAGECODECHANGING", "SOURCEDIRPRODUCT", "",
    };
    return list;
}

bool IsReservedMsiProperty(const std::string& name) {
    // The comparison ignores case, so the spelling used in the list, mixed or upper, does not
    // matter.
    for (const auto& r : ReservedMsiProperties())
        if (rtl::SameText(r, name)) return true;
    return false;
}

std::string NormalizeUncPath(const std::string& text) { return CollapseUncPath(ExpandVars(text)); }

std::string CollapseUncPath(const std::string& expanded) {
    std::string out = ReplaceAll(expanded, "\\\\", "\\");
    // The replacement has also halved the leading pair that marks a network path, so one backslash
    // is put back: "\\server\\share" first becomes "\server\share" and then "\\server\share".
    if (expanded.rfind("\\\\", 0) == 0) out = "\\" + out;
    return out;
}

namespace {

// One entry point of "msi.dll" bound by name: the store queries bind only theirs, so that a
// run that asks no more of the installer never maps the package reader behind the others.
template <class F>
F MsiEntry(const char* name) {
    msi::EnsureProductsRegistered();
    // The module stays loaded, since the returned pointer is used after this function ends. A
    // missing library and a missing entry both give null, which the callers test.
    HMODULE module = LoadLibraryA("msi.dll");
    return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace

bool IsSamePackageCode(const std::string& productCode, const std::string& packageCode) {
    const auto getProductInfo = MsiEntry<decltype(&MsiGetProductInfoA)>("MsiGetProductInfoA");
    if (!getProductInfo) return false;
    char buffer[260] = {};
    DWORD size = sizeof(buffer);
    // A product whose package code cannot be read counts as different, so false does not prove
    // that another package is installed.
    if (getProductInfo(productCode.c_str(), "PackageCode", buffer, &size) != 0) return false;
    return rtl::SameText(buffer, packageCode);
}

int32_t MsiQueryProductState(const std::string& productCode) {
    const auto queryProductState = MsiEntry<decltype(&MsiQueryProductStateA)>("MsiQueryProductStateA");
    // The -1 equals the installer's own state for an unknown product, so a caller cannot tell a
    // missing entry point from a product that is not known.
    return queryProductState ? queryProductState(productCode.c_str()) : -1;
}

}  // namespace tarvex
