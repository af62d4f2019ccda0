#include "script/VariableManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "install/SecretValues.h"
#include "script/EngineGlobals.h"

namespace tarvex {

namespace {
// Variables whose values came from outside the script (host folder and file names, the command
// line): their values are data, never expanded again. Names upper-cased.
std::mutex g_dataMu;  // guards g_dataNames and g_lineNames
std::vector<std::string> g_dataNames;
// Of those, the ones whose lines are joined by the $NEWLINE$ token (a wizard's memo or list).
std::vector<std::string> g_lineNames;
std::atomic<size_t> g_dataCount{0};

void SetDataName(const std::string& name, bool data, bool lines = false) {
    if (!data && g_dataCount.load(std::memory_order_relaxed) == 0) return;
    // Every variable write passes here: the names are compared ignoring case, and only a name
    // that joins a list is upper-cased.
    const auto same = [&name](const std::string& n) { return rtl::SameText(n, name); };
    std::lock_guard<std::mutex> g(g_dataMu);
    auto it = std::find_if(g_dataNames.begin(), g_dataNames.end(), same);
    if (data && it == g_dataNames.end()) g_dataNames.push_back(rtl::AnsiUpperCase(name));
    if (!data && it != g_dataNames.end()) g_dataNames.erase(it);
    auto line = std::find_if(g_lineNames.begin(), g_lineNames.end(), same);
    if (lines && line == g_lineNames.end()) g_lineNames.push_back(rtl::AnsiUpperCase(name));
    if (!lines && line != g_lineNames.end()) g_lineNames.erase(line);
    g_dataCount.store(g_dataNames.size(), std::memory_order_relaxed);
}
}  // namespace

bool IsDataVariable(std::string_view name) {
    if (g_dataCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> g(g_dataMu);
    for (const std::string& n : g_dataNames)
        if (rtl::SameText(n, name)) return true;
    return false;
}

bool IsDataLinesVariable(std::string_view name) {
    if (g_dataCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> g(g_dataMu);
    for (const std::string& n : g_lineNames)
        if (rtl::SameText(n, name)) return true;
    return false;
}

void DefineDataVar(const std::string& name, const std::string& value, std::string_view origin) {
    if (name.empty()) return;
    if (IsSecretName(name)) MarkSecretValue(value);
    if (SilentMode && VariableStore().Exists(name)) SetVar(name, value, origin);
    else VariableStore().AddVariable(name, value);
    SetDataName(name, true);
}

void DefineDataLinesVar(const std::string& name, const std::string& value, std::string_view origin) {
    if (name.empty()) return;
    if (IsSecretName(name)) MarkSecretValue(value);
    if (SilentMode && VariableStore().Exists(name)) SetVar(name, value, origin);
    else VariableStore().AddVariable(name, value);
    SetDataName(name, true, true);
}

TVariableManager::TVariableManager(bool caseSensitive, bool readLocking)
    : readLocking_(readLocking), table_(caseSensitive, 2.0, 0) {}

void TVariableManager::Lock(bool write) {
    if (write || readLocking_) cs_.lock();
}

void TVariableManager::Unlock(bool write) {
    if (write || readLocking_) cs_.unlock();
}

namespace {
class Guard {
public:
    Guard(TVariableManager& m, bool write) : m_(m), write_(write) { m_.Lock(write_); }
    ~Guard() { m_.Unlock(write_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    TVariableManager& m_;
    bool write_;
};
}  // namespace

void TVariableManager::AddVariable(const std::string& name, const std::string& value) {
    if (name.empty()) return;
    // Hash and value copy are made before the lock is taken: the lock covers the table only.
    const uint32_t hash = table_.Hash(name);
    std::string copy = value;
    Guard g(*this, true);
    table_.Put(name, std::move(copy), hash);
}

std::string TVariableManager::GetValue(std::string_view name) {
    if (name.empty()) return {};
    return GetValue(name, table_.Hash(name));  // hashed outside the lock: depends on the text only
}

std::string TVariableManager::GetValue(std::string_view name, uint32_t hash) {
    if (name.empty()) return {};
    Guard g(*this, false);
    const std::string* v = table_.FindValue(name, hash);
    return v ? *v : std::string();
}

bool TVariableManager::Exists(std::string_view name) {
    if (name.empty()) return false;
    const uint32_t hash = table_.Hash(name);
    Guard g(*this, false);
    return table_.Contains(name, hash);
}

void TVariableManager::Clear() {
    Guard g(*this, true);
    table_.Clear();
}

int32_t TVariableManager::ListVariables(rtl::TStringList& list) {
    Guard g(*this, true);
    list.Clear();
    auto en = table_.GetEnumerator();
    TStringHashTable::TPair p;
    while (en->MoveNext()) {
        en->GetCurrent(p);
        list.Add(p.Key);
        list.Add(p.Value);
    }
    return list.Count();
}

TVariableManager& VariableStore() {
    static TVariableManager store(false, true);
    return store;
}

namespace {

// A value that is the variable's own reference ($NAME$, any case) is stored as the empty text.
bool IsSelfReference(std::string_view name, std::string_view value) {
    return value.size() == name.size() + 2 && value.front() == '$' && value.back() == '$' &&
           rtl::SameText(value.substr(1, name.size()), name);
}

// A name given on the command line (even lines of CommandLineVariables).
bool IsCommandLineName(std::string_view name) {
    const auto& items = CommandLineVariables.Items();
    for (size_t i = 0; i < items.size(); i += 2)
        if (rtl::SameText(items[i], name)) return true;
    return false;
}

}  // namespace

std::string GetVar(std::string_view name) { return VariableStore().GetValue(name); }

void DefineVar(const std::string& name, const std::string& value, std::string_view origin) {
    if (name.empty()) return;
    if (IsSecretName(name)) MarkSecretValue(value);
    const std::string& v = IsSelfReference(name, value) ? std::string() : value;
    // Outside silent mode SetVar of an existing variable is the same single store; only a
    // silent run needs the protection check that SetVar makes.
    if (SilentMode && VariableStore().Exists(name)) {
        SetVar(name, v, origin);
        return;
    }
    SetDataName(name, false);
    VariableStore().AddVariable(name, v);
}

void SetVar(const std::string& name, const std::string& value, std::string_view origin) {
    // A value stored under a secret's name is a secret wherever it goes later.
    if (IsSecretName(name)) MarkSecretValue(value);
    if (SilentMode) {
        const std::string upper = rtl::AnsiUpperCase(name);
        if (IsCommandLineName(upper) && origin != kInjectOverrideOrigin) return;
        if (upper.empty()) return;
        SetDataName(upper, false);
        VariableStore().SetValue(upper, IsSelfReference(upper, value) ? std::string() : value);
        return;
    }
    if (name.empty()) return;
    SetDataName(name, false);
    // Define-or-replace is one insert-or-replace on the table.
    VariableStore().SetValue(name, IsSelfReference(name, value) ? std::string() : value);
}

void SetDataVar(const std::string& name, const std::string& value, std::string_view origin) {
    if (name.empty()) return;
    if (IsSecretName(name)) MarkSecretValue(value);
    if (SilentMode && IsCommandLineName(name) && origin != kInjectOverrideOrigin) return;
    // Marked first: a reader between the two steps takes the value it finds as it is.
    SetDataName(name, true);
    VariableStore().SetValue(name, value);
}

void ClearAllVariables() { VariableStore().Clear(); }

std::string ExportVariables() {
    rtl::TStringList list;
    VariableStore().ListVariables(list);
    return list.CommaText();
}

void ImportVariables(std::string_view commaText) {
    ClearAllVariables();
    const auto items = rtl::FromCommaText(commaText);
    for (size_t i = 0; i + 1 < items.size(); i += 2)
        if (!items[i].empty()) VariableStore().AddVariable(items[i], items[i + 1]);
}

}  // namespace tarvex
