// The script variable store: named texts, one process-wide instance, one re-entrant lock.
// Every operation takes the lock only for its own duration.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/strings.h"
#include "script/Collections.h"

namespace tarvex {

class TVariableManager {
public:
    TVariableManager(bool caseSensitive, bool readLocking);
    TVariableManager(const TVariableManager&) = delete;
    TVariableManager& operator=(const TVariableManager&) = delete;

    // Enter or leave the lock when write is set or read locking is on.
    void Lock(bool write);
    void Unlock(bool write);

    void AddVariable(const std::string& name, const std::string& value);
    void SetValue(const std::string& name, const std::string& value) { AddVariable(name, value); }
    // The empty text for an undefined or empty name.
    std::string GetValue(std::string_view name);
    // The same read with the name's hash already worked out (see Hash).
    std::string GetValue(std::string_view name, uint32_t hash);
    // The hash GetValue works out for a name: fixed for the store's life.
    uint32_t Hash(std::string_view name) const { return table_.Hash(name); }
    bool Exists(std::string_view name);
    void Clear();
    // Two lines per variable (name, value) in table order; returns the line count.
    int32_t ListVariables(rtl::TStringList& list);

    // The table itself, for callers that bracket their work with Lock/Unlock.
    TStringHashTable& Table() { return table_; }

private:
    std::recursive_mutex cs_;  // guards table_
    bool readLocking_;
    TStringHashTable table_;
};

// The one store of the run (case-insensitive, read locking on).
TVariableManager& VariableStore();

// Origin label of the command-line injection: the only origin allowed to change a
// command-line variable in a silent run.
inline constexpr const char* kInjectOverrideOrigin = "Inject Override Command Line";

std::string GetVar(std::string_view name);

// A variable read often: its name's hash is worked out once; Value() reads as GetVar does.
class TStoredName {
public:
    explicit TStoredName(std::string name) : name_(std::move(name)), hash_(VariableStore().Hash(name_)) {}
    std::string Value() const { return VariableStore().GetValue(name_, hash_); }

private:
    std::string name_;
    uint32_t hash_;
};
void DefineVar(const std::string& name, const std::string& value, std::string_view origin);
// A variable whose value came from outside the script (a host folder's or file's name, the
// command line): its value is data, put in as it is wherever the variable is referenced, never
// expanded again. Setting the variable later by any other way makes it an ordinary one.
void DefineDataVar(const std::string& name, const std::string& value, std::string_view origin);
// Sets a variable to bytes a statement read (a file's line, a registry or INI value): its
// value is data as DefineDataVar's, kept as it is even where it names the variable itself.
void SetDataVar(const std::string& name, const std::string& value, std::string_view origin);
bool IsDataVariable(std::string_view name);
// Data whose lines are joined by the $NEWLINE$ token (what a wizard's memo or list writes): put
// in with each token as a line break, nothing else in it expanded.
void DefineDataLinesVar(const std::string& name, const std::string& value, std::string_view origin);
bool IsDataLinesVariable(std::string_view name);
void SetVar(const std::string& name, const std::string& value, std::string_view origin);
void ClearAllVariables();
std::string ExportVariables();
void ImportVariables(std::string_view commaText);

}  // namespace tarvex
