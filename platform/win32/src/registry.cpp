// Registry functions over the machine's registry store.
//
// An open key remembers the root it hangs under, its path as the caller named
// it (the logical path) and the view it was opened in; the stored keys it
// stands for are found by applying the view to that path. HKEY_CLASSES_ROOT
// stands for two stored keys at once: HKCU\Software\Classes first, then
// HKLM\SOFTWARE\Classes.
#include "win32/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/database.h"
#include "machine/fault.h"
#include "machine/machine.h"
#include "machine/registry_store.h"
#include "win32/error.h"
#include "win32/library.h"

namespace store = machine::registry;

namespace {

enum class Base { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

struct Part {
  int64_t id;
  bool machine;  // part of HKEY_LOCAL_MACHINE (writes need an administrator)
};

struct OpenKey {
  Base base;
  std::vector<std::string> path;  // logical components below the root
  bool view32 = false;
  REGSAM access = 0;
  std::vector<Part> parts;  // the stored keys, highest priority first
};

std::mutex g_mu;  // guards g_keys and g_next
std::unordered_map<uintptr_t, OpenKey> g_keys;
uintptr_t g_next = 0x1000;

// A predefined root, sign-extended as 64-bit Windows defines it or zero-extended.
std::optional<Base> Predefined(HKEY key) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if ((value >> 32) != 0 && (value >> 32) != 0xFFFFFFFFu) return std::nullopt;
  switch (static_cast<uint32_t>(value)) {
    case 0x80000000u: return Base::ClassesRoot;
    case 0x80000001u: return Base::CurrentUser;
    case 0x80000002u: return Base::LocalMachine;
    case 0x80000003u: return Base::Users;
    case 0x80000005u: return Base::CurrentConfig;
    default: return std::nullopt;
  }
}

bool IEq(std::string_view a, std::string_view b) {
  return store::FoldName(a) == store::FoldName(b);
}

std::vector<std::string> Split(const char* path) {
  std::vector<std::string> out;
  if (!path) return out;
  std::string_view s(path);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\\', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += '\\';
    s += p;
  }
  return s;
}

bool Is64BitMachine(const machine::Profile& p) {
  return p.native_arch == machine::kArchAMD64 || p.native_arch == machine::kArchIA64;
}

// Which view an open with `sam` sees; `inherited` is the view of the key it is opened from.
bool View32(REGSAM sam, std::optional<bool> inherited) {
  machine::Profile p = machine::GetProfile();
  if (!Is64BitMachine(p)) return false;
  if (sam & KEY_WOW64_64KEY) return false;
  if (sam & KEY_WOW64_32KEY) return true;
  if (inherited) return *inherited;
  return p.wow64;
}

// Keys of the classes that each view has for itself; the rest of the classes is shared.
bool IsRedirectedClass(const std::string& name) {
  for (const char* k : {"CLSID", "DirectShow", "Interface", "Media Type", "MediaFoundation"})
    if (IEq(name, k)) return true;
  return false;
}

// The part below ...\Classes in a view: CLSID and its kind live under Classes\Wow6432Node in the 32-bit view.
std::vector<std::string> ClassesTail(std::vector<std::string> tail, bool view32) {
  if (view32 && !tail.empty() && IsRedirectedClass(tail[0])) tail.insert(tail.begin(), "Wow6432Node");
  return tail;
}

bool StartsWithClasses(const std::vector<std::string>& path) {
  return path.size() >= 2 && IEq(path[0], "SOFTWARE") && IEq(path[1], "Classes");
}

// HKLM\SOFTWARE\... in the 32-bit view is HKLM\SOFTWARE\Wow6432Node\..., except the shared classes.
std::vector<std::string> Redirect(std::vector<std::string> path, bool view32) {
  if (!view32 || path.empty() || !IEq(path[0], "SOFTWARE")) return path;
  if (path.size() > 1 && IEq(path[1], "Wow6432Node")) return path;
  if (StartsWithClasses(path)) {
    std::vector<std::string> out(path.begin(), path.begin() + 2);
    for (auto& c : ClassesTail(std::vector<std::string>(path.begin() + 2, path.end()), true)) out.push_back(c);
    return out;
  }
  path.insert(path.begin() + 1, "Wow6432Node");
  return path;
}

struct Location {
  int64_t root;
  std::string path;
  bool machine;
};

// The stored places a logical path stands for, highest priority first.
std::vector<Location> Locations(Base base, const std::vector<std::string>& path, bool view32) {
  using R = store::Root;
  switch (base) {
    case Base::ClassesRoot: {
      std::vector<std::string> user{"Software", "Classes"}, mach{"SOFTWARE", "Classes"};
      for (const auto& c : ClassesTail(path, view32)) user.push_back(c), mach.push_back(c);
      return {{store::RootId(R::CurrentUser), Join(user), false}, {store::RootId(R::LocalMachine), Join(mach), true}};
    }
    case Base::CurrentUser: {
      if (!StartsWithClasses(path)) return {{store::RootId(R::CurrentUser), Join(path), false}};
      std::vector<std::string> user(path.begin(), path.begin() + 2);
      for (auto& c : ClassesTail(std::vector<std::string>(path.begin() + 2, path.end()), view32)) user.push_back(c);
      return {{store::RootId(R::CurrentUser), Join(user), false}};
    }
    case Base::LocalMachine: return {{store::RootId(R::LocalMachine), Join(Redirect(path, view32)), true}};
    case Base::Users: return {{store::RootId(R::Users), Join(path), false}};
    case Base::CurrentConfig: return {{store::RootId(R::CurrentConfig), Join(path), false}};
  }
  return {};
}

bool MayWriteMachine() {
  machine::Profile p = machine::GetProfile();
  if (p.platform_id != 2) return true;
  return p.admin_member && (p.elevated || p.major < 6);
}

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;

// The key a handle names: a predefined root or an open key. Null with *err set when invalid.
std::optional<OpenKey> Lookup(HKEY key, LONG* err) {
  if (auto base = Predefined(key)) {
    OpenKey k{*base, {}, View32(0, std::nullopt), KEY_ALL_ACCESS, {}};
    for (const auto& loc : Locations(k.base, k.path, k.view32))
      if (auto id = store::Find(loc.root, loc.path)) k.parts.push_back({*id, loc.machine});
    return k;
  }
  std::lock_guard lock(g_mu);
  auto it = g_keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == g_keys.end()) {
    *err = ERROR_INVALID_HANDLE;
    return std::nullopt;
  }
  return it->second;
}

// The stored keys of an open key that still exist; ERROR_KEY_DELETED when none does.
LONG LiveParts(const OpenKey& k, std::vector<Part>& live) {
  live.clear();
  for (const auto& p : k.parts)
    if (store::Exists(p.id)) live.push_back(p);
  return live.empty() ? static_cast<LONG>(ERROR_KEY_DELETED) : static_cast<LONG>(ERROR_SUCCESS);
}

// The stored keys behind a handle that must have been opened with `right`:
// an error when the handle is unknown, lacks the right or its key is gone.
LONG LiveKey(HKEY key, REGSAM right, std::vector<Part>& live) {
  LONG err = ERROR_SUCCESS;
  auto k = Lookup(key, &err);
  if (!k) return err;
  if (!(k->access & right)) return ERROR_ACCESS_DENIED;
  return LiveParts(*k, live);
}

HKEY Register(OpenKey k) {
  std::lock_guard lock(g_mu);
  uintptr_t h = g_next;
  g_next += 4;
  g_keys.emplace(h, std::move(k));
  return reinterpret_cast<HKEY>(h);
}

template <class F>
LONG Guard(LONG on_db_error, F&& f) {
  try {
    return f();
  } catch (const machine::DbError& e) {
    // A database without room fails the call as a full volume does.
    return e.disk_full ? ERROR_DISK_FULL : on_db_error;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The fault switch (machine/fault.h) before creating the missing levels of `path` under
// `root`, one change per level: ERROR_SUCCESS to create them all, else the error, after
// the levels above the failing one were created.
LONG FaultCreateLevels(int64_t root, const std::string& path) {
  std::vector<size_t> ends;  // end of each level's prefix in path
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '\\') {
      if (i > 0 && path[i - 1] != '\\') ends.push_back(i);
    }
  size_t first = ends.size();
  while (first > 0 && !store::Find(root, path.substr(0, ends[first - 1]))) --first;
  for (size_t level = first; level < ends.size(); ++level) {
    const std::string prefix = path.substr(0, ends[level]);
    if (const uint32_t code = machine::fault::Change("registry.key.create", std::to_string(root) + "\\" + prefix)) {
      if (level > first) store::Create(root, path.substr(0, ends[level - 1]));
      return static_cast<LONG>(code);
    }
  }
  return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY key, LPCSTR sub_key, REGSAM sam, bool create, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (sub_key && *sub_key == '\\') return ERROR_BAD_PATHNAME;
  LONG err = ERROR_SUCCESS;
  auto parent = Lookup(key, &err);
  if (!parent) return err;
  std::vector<Part> live;
  if (!Predefined(key) && (err = LiveParts(*parent, live)) != ERROR_SUCCESS) return err;
  if (create && !(parent->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  OpenKey k;
  k.base = parent->base;
  k.path = parent->path;
  for (auto& c : Split(sub_key)) k.path.push_back(std::move(c));
  k.view32 = View32(sam, Predefined(key) ? std::nullopt : std::optional<bool>(parent->view32));
  k.access = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  auto locs = Locations(k.base, k.path, k.view32);
  for (const auto& loc : locs)
    if (auto id = store::Find(loc.root, loc.path)) k.parts.push_back({*id, loc.machine});
  bool created = false;
  if (k.parts.empty()) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    // New keys under the classes root go to the machine part.
    const Location& where = locs.back();
    if (where.machine && !MayWriteMachine()) return ERROR_ACCESS_DENIED;
    if ((err = FaultCreateLevels(where.root, where.path)) != ERROR_SUCCESS) return err;
    store::Created c = store::Create(where.root, where.path);
    if (!c.id) return ERROR_KEY_DELETED;
    k.parts.push_back({c.id, where.machine});
    created = c.created;
  }
  if ((k.access & kWriteRights) && k.parts.front().machine && !MayWriteMachine()) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = Register(std::move(k));
  return ERROR_SUCCESS;
}

// Copies `name` into a caller's buffer whose size (in characters, terminator
// included) is *len; on return *len holds the characters copied.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD len) {
  if (!out || !len) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *len) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *len = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG CopyData(const std::vector<uint8_t>& data, LPBYTE out, LPDWORD size) {
  if (out && !size) return ERROR_INVALID_PARAMETER;
  if (!size) return ERROR_SUCCESS;
  const DWORD room = *size;
  *size = static_cast<DWORD>(data.size());
  if (!out) return ERROR_SUCCESS;
  if (data.size() > room) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  return ERROR_SUCCESS;
}

std::vector<std::string> MergedSubKeys(const std::vector<Part>& parts) {
  std::vector<std::string> names;
  std::vector<std::string> folded;
  for (const auto& p : parts)
    for (auto& n : store::SubKeyNames(p.id)) {
      std::string f = store::FoldName(n);
      if (std::find(folded.begin(), folded.end(), f) != folded.end()) continue;
      folded.push_back(f);
      names.push_back(std::move(n));
    }
  if (parts.size() > 1)
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return store::FoldName(a) < store::FoldName(b); });
  return names;
}

std::vector<store::Value> MergedValues(const std::vector<Part>& parts) {
  std::vector<store::Value> values;
  std::vector<std::string> folded;
  for (const auto& p : parts)
    for (auto& v : store::Values(p.id)) {
      std::string f = store::FoldName(v.name);
      if (std::find(folded.begin(), folded.end(), f) != folded.end()) continue;
      folded.push_back(f);
      values.push_back(std::move(v));
    }
  return values;
}

LONG DeleteKey(HKEY key, LPCSTR sub_key, REGSAM sam, bool use_view) {
  LONG err = ERROR_SUCCESS;
  auto parent = Lookup(key, &err);
  if (!parent) return err;
  std::vector<Part> live;
  if (!Predefined(key) && (err = LiveParts(*parent, live)) != ERROR_SUCCESS) return err;
  std::vector<std::string> path = parent->path;
  for (auto& c : Split(sub_key)) path.push_back(std::move(c));
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
  bool view32 = use_view ? View32(sam, Predefined(key) ? std::nullopt : std::optional<bool>(parent->view32))
                         : (Predefined(key) ? View32(0, std::nullopt) : parent->view32);
  for (const auto& loc : Locations(parent->base, path, view32)) {
    if (!store::Find(loc.root, loc.path)) continue;
    if (loc.machine && !MayWriteMachine()) return ERROR_ACCESS_DENIED;
    if (const uint32_t code = machine::fault::Change("registry.key.delete",
                                                     std::to_string(loc.root) + "\\" + store::FoldName(loc.path)))
      return static_cast<LONG>(code);
    switch (store::DeleteKey(loc.root, loc.path)) {
      case store::DeleteResult::Deleted: return ERROR_SUCCESS;
      case store::DeleteResult::HasSubkeys: return ERROR_ACCESS_DENIED;
      case store::DeleteResult::NotFound: break;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD /*reserved*/, LPSTR /*class_name*/, DWORD options,
                        REGSAM sam, const SECURITY_ATTRIBUTES* /*security*/, PHKEY result, LPDWORD disposition) {
  if (options & REG_OPTION_VOLATILE) {
    // Volatile keys would vanish at the next start; the machine keeps every key.
  }
  return Guard(ERROR_CANTWRITE, [&] { return OpenOrCreate(key, sub_key, sam, true, result, disposition); });
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD /*options*/, REGSAM sam, PHKEY result) {
  return Guard(ERROR_CANTREAD, [&] { return OpenOrCreate(key, sub_key, sam, false, result, nullptr); });
}

LSTATUS RegCloseKey(HKEY key) {
  if (Predefined(key)) return ERROR_SUCCESS;
  std::lock_guard lock(g_mu);
  return g_keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
  return Guard(ERROR_CANTWRITE, [&]() -> LONG {
    if (!data && size) return ERROR_NOACCESS;
    std::vector<Part> live;
    LONG err = LiveKey(key, KEY_SET_VALUE, live);
    if (err != ERROR_SUCCESS) return err;
    // Values go to the first part that holds the key (the user's classes before the machine's).
    if (live.front().machine && !MayWriteMachine()) return ERROR_ACCESS_DENIED;
    if (const uint32_t code = machine::fault::Change(
            "registry.value.write", std::to_string(live.front().id) + "\\" + store::FoldName(value_name ? value_name : "")))
      return static_cast<LONG>(code);
    store::SetValue(live.front().id, value_name ? value_name : "", type, data, size);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  return Guard(ERROR_CANTREAD, [&]() -> LONG {
    std::vector<Part> live;
    LONG err = LiveKey(key, KEY_QUERY_VALUE, live);
    if (err != ERROR_SUCCESS) return err;
    for (const auto& p : live)
      if (auto v = store::GetValue(p.id, value_name ? value_name : "")) {
        if (type) *type = v->type;
        return CopyData(v->data, data, size);
      }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name) {
  return Guard(ERROR_CANTWRITE, [&]() -> LONG {
    std::vector<Part> live;
    LONG err = LiveKey(key, KEY_SET_VALUE, live);
    if (err != ERROR_SUCCESS) return err;
    for (const auto& p : live) {
      if (!store::GetValue(p.id, value_name ? value_name : "")) continue;
      if (p.machine && !MayWriteMachine()) return ERROR_ACCESS_DENIED;
      if (const uint32_t code = machine::fault::Change(
              "registry.value.delete", std::to_string(p.id) + "\\" + store::FoldName(value_name ? value_name : "")))
        return static_cast<LONG>(code);
      store::DeleteValue(p.id, value_name ? value_name : "");
      return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  return Guard(ERROR_CANTWRITE, [&] { return DeleteKey(key, sub_key, 0, false); });
}

LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR sub_key, REGSAM sam, DWORD /*reserved*/) {
  if (machine::IsEntryMissing("advapi32.dll", "RegDeleteKeyExA")) return ERROR_CALL_NOT_IMPLEMENTED;
  return Guard(ERROR_CANTWRITE, [&] { return DeleteKey(key, sub_key, sam, true); });
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_len, LPDWORD /*reserved*/,
                      LPDWORD type, LPBYTE data, LPDWORD data_len) {
  return Guard(ERROR_CANTREAD, [&]() -> LONG {
    std::vector<Part> live;
    LONG err = LiveKey(key, KEY_QUERY_VALUE, live);
    if (err != ERROR_SUCCESS) return err;
    auto values = MergedValues(live);
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const auto& v = values[index];
    if ((err = CopyName(v.name, value_name, value_name_len)) != ERROR_SUCCESS) return err;
    if (type) *type = v.type;
    return CopyData(v.data, data, data_len);
  });
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD /*reserved*/, LPSTR class_name,
                      LPDWORD class_len, PFILETIME last_write) {
  return Guard(ERROR_CANTREAD, [&]() -> LONG {
    std::vector<Part> live;
    LONG err = LiveKey(key, KEY_ENUMERATE_SUB_KEYS, live);
    if (err != ERROR_SUCCESS) return err;
    auto names = MergedSubKeys(live);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    if ((err = CopyName(names[index], name, name_len)) != ERROR_SUCCESS) return err;
    if (class_name && class_len && *class_len) class_name[0] = '\0';
    if (class_len) *class_len = 0;
    if (last_write) *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

namespace {
const win32::Builtins kAdvapi32("advapi32.dll",
                                {{"RegCreateKeyExA", win32::Proc(&RegCreateKeyExA)},
                                 {"RegOpenKeyExA", win32::Proc(&RegOpenKeyExA)},
                                 {"RegCloseKey", win32::Proc(&RegCloseKey)},
                                 {"RegSetValueExA", win32::Proc(&RegSetValueExA)},
                                 {"RegQueryValueExA", win32::Proc(&RegQueryValueExA)},
                                 {"RegDeleteValueA", win32::Proc(&RegDeleteValueA)},
                                 {"RegDeleteKeyA", win32::Proc(&RegDeleteKeyA)},
                                 {"RegDeleteKeyExA", win32::Proc(&RegDeleteKeyExA)},
                                 {"RegEnumValueA", win32::Proc(&RegEnumValueA)},
                                 {"RegEnumKeyExA", win32::Proc(&RegEnumKeyExA)}});
}  // namespace
