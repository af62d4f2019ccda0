// The machine's registry as stored in machine.db: a tree of keys, each with
// typed values held as raw bytes. Names compare without regard to case.
// Views, redirection and the merged classes root are the Win32 layer's work;
// this store only knows keys by id.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine::registry {

enum class Root { LocalMachine = 1, CurrentUser = 2, Users = 3, CurrentConfig = 4 };

// Fixed ids of the root keys.
int64_t RootId(Root r);

struct Value {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Created {
  int64_t id = 0;
  bool created = false;  // false when the key already existed
};

enum class DeleteResult { Deleted, NotFound, HasSubkeys };

// Every call below is one transaction on the machine database.
std::optional<int64_t> Find(int64_t parent, std::string_view path);  // path: components split at '\'
Created Create(int64_t parent, std::string_view path);
bool Exists(int64_t key);
std::vector<std::string> SubKeyNames(int64_t key);  // sorted without case
std::optional<Value> GetValue(int64_t key, std::string_view name);
std::vector<Value> Values(int64_t key);  // in the order they were first set
void SetValue(int64_t key, std::string_view name, uint32_t type, const void* data, size_t size);
bool DeleteValue(int64_t key, std::string_view name);
DeleteResult DeleteKey(int64_t parent, std::string_view path);

// The same, inside a transaction the caller holds.
void EnsureRoots(sqlite3* db);
std::optional<int64_t> FindIn(sqlite3* db, int64_t parent, std::string_view path);
Created CreateIn(sqlite3* db, int64_t parent, std::string_view path);
void SetValueIn(sqlite3* db, int64_t key, std::string_view name, uint32_t type, const void* data, size_t size);

// Lower-case form used for comparing names.
std::string FoldName(std::string_view name);

}  // namespace machine::registry
