/*
 * Reads, writes, lists and deletes registry data, and keeps the registry view and file system
 * redirection in line with the script's target platform. The typed writers all end in
 * RegWriteValue and the typed readers in RegReadValue, which return false on failure and put the
 * Windows code in error. RegViewFlag is shared by the general functions, so
 * SetRegistryViewForTarget or ResetRegistryView has to run before the accesses it should steer;
 * RegDeleteKey64 picks its view itself. DisableFsRedirection and RevertFsRedirection form a pair
 * that shares the saved value and the main flag.
 */
#include "system/uRegEx.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "Owned.h"
#include "machine/machine.h"
#include "system/ScriptServices.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/wow64.h"

namespace tarvex::sys {

// Added to the access rights whenever a key is opened through the general functions; 0 leaves the
// choice of view to Windows. A change affects later opens only, not handles that are already open.
std::atomic<uint32_t> RegViewFlag{0};

namespace {

// Redirection state: the value Wow64DisableWow64FsRedirection filled, and
// whether the main thread has turned redirection off.
std::atomic<void*> g_saved_redirection{nullptr};
std::atomic<bool> g_main_redirection_off{false};

using DeleteKeyExFn = LSTATUS (*)(HKEY, LPCSTR, REGSAM, DWORD);
using IsWow64ProcessFn = BOOL (*)(HANDLE, PBOOL);
using Wow64DisableFn = BOOL (*)(PVOID*);
using Wow64RevertFn = BOOL (*)(PVOID);

// The module is deliberately never freed here: g_disable and g_revert keep such pointers beyond
// the call, and they must stay valid.
template <class Fn>
Fn Bind(const char* module, const char* name) {
  HMODULE m = LoadLibraryA(module);
  return m ? reinterpret_cast<Fn>(GetProcAddress(m, name)) : nullptr;
}

using Key = Owned<HKEY, RegCloseKey>;

LSTATUS OpenRead(HKEY root, const std::string& key, Key& k) {
  return RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | RegViewFlag.load(), k.out());
}

LSTATUS OpenWrite(HKEY root, const std::string& key, Key& k) {
  return RegOpenKeyExA(root, key.c_str(), 0, KEY_WRITE | RegViewFlag.load(), k.out());
}

// Cuts at the last backslash: "Software\App\Version" gives key "Software\App" and name "Version".
// A trailing backslash gives an empty name, which is the key's default value. Without a backslash
// there is no key part, and the path is refused.
bool SplitValuePath(const std::string& path, std::string& key, std::string& name) {
  auto slash = path.rfind('\\');
  if (slash == std::string::npos) return false;
  key = path.substr(0, slash);
  name = path.substr(slash + 1);
  return true;
}

bool ReadText(HKEY root, const std::string& key, const std::string& name, DWORD& error, std::string& text,
              DWORD type) {
  // Cleared first, so that a failed read never leaves the caller with old text.
  text.clear();
  DWORD size = 0;
  TByteArray buf;
  if (!RegReadValue(root, key, name, error, size, buf, type)) return false;
  // The last byte is taken to be the terminator.
  if (!buf.empty()) text.assign(reinterpret_cast<const char*>(buf.data()), buf.size() - 1);
  return true;
}

// The registry stores text with its terminators counted in the size, so they are appended before
// the size is taken: one for a single string, two for a list.
bool WriteText(HKEY root, const std::string& key, const std::string& name, DWORD& error, const std::string& text,
               DWORD type, size_t terminators) {
  std::string data = text;
  data.append(terminators, '\0');
  return RegWriteValue(root, key, name, error, static_cast<DWORD>(data.size()), data.data(), type);
}

// Joins the names with CR LF and puts none after the last. An empty key gives true and empty text.
// On a failure midway the names gathered so far stay in text.
bool List(HKEY root, const std::string& key, std::string& text, bool values) {
  text.clear();
  Key k;
  if (OpenRead(root, key, k) != ERROR_SUCCESS) return false;
  char name[1024];
  for (DWORD index = 0;; ++index) {
    // The call overwrites len with the length of the name it found, so the full buffer size must
    // be set again for each entry.
    DWORD len = sizeof name;
    LSTATUS r = values ? RegEnumValueA(k.get(), index, name, &len, nullptr, nullptr, nullptr, nullptr)
                       : RegEnumKeyExA(k.get(), index, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return true;
    if (r != ERROR_SUCCESS) return false;  // cut short: a name too long, or the key went away
    // Tests the index and not whether text is empty, because the first name can itself be empty:
    // that is how the default value is listed.
    if (index > 0) text += "\r\n";
    text.append(name, len);
  }
}

bool PlatformIsWin32() { return Script().TargetPlatform() == "Win32"; }

}  // namespace

// Creates the key, with any missing parents, before it sets the value. On success error is 0. The
// size must already include the terminators for text types, which WriteText sees to.
bool RegWriteValue(HKEY root, const std::string& key, const std::string& name, DWORD& error, DWORD size,
                   const void* data, DWORD type) {
  error = 0;
  Key k;
  LSTATUS r = RegCreateKeyExA(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | RegViewFlag.load(),
                              nullptr, k.out(), nullptr);
  if (r == ERROR_SUCCESS)
    r = RegSetValueExA(k.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  error = static_cast<DWORD>(r);
  return r == ERROR_SUCCESS;
}

bool RegWriteString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                    const std::string& text) {
  return WriteText(root, key, name, error, text, REG_SZ, 1);
}

bool RegWriteExpandString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                          const std::string& text) {
  return WriteText(root, key, name, error, text, REG_EXPAND_SZ, 1);
}

// The items in text must already be separated by zero characters. The two added here end the last
// item and the list: "a", zero, "b" is stored as 5 bytes.
bool RegWriteMultiString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                         const std::string& text) {
  return WriteText(root, key, name, error, text, REG_MULTI_SZ, 2);
}

bool RegWriteDWord(HKEY root, const std::string& key, const std::string& name, DWORD& error, uint32_t value) {
  // Built with shifts, so the byte order does not depend on the host: 0x12345678 is stored as 78
  // 56 34 12.
  const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return RegWriteValue(root, key, name, error, 4, le, REG_DWORD);
}

bool RegWriteBinary(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                    const TByteArray& bytes) {
  return RegWriteValue(root, key, name, error, static_cast<DWORD>(bytes.size()), bytes.data(), REG_BINARY);
}

// Asks for the size first and then for the data. A type other than the expected one is refused,
// not converted: REG_EXPAND_SZ does not pass for REG_SZ. Whenever false is returned, buffer is
// empty and size is 0.
bool RegReadValue(HKEY root, const std::string& key, const std::string& name, DWORD& error, DWORD& size,
                  TByteArray& buffer, DWORD expected_type) {
  error = 0;
  size = 0;
  buffer.clear();
  Key k;
  LSTATUS r = OpenRead(root, key, k);
  DWORD type = 0;
  if (r == ERROR_SUCCESS) r = RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (r == ERROR_SUCCESS) {
    buffer.resize(size);
    // If the value has grown since the size was asked, this call fails with ERROR_MORE_DATA and
    // the read as a whole fails. If it has shrunk, the resize below drops the surplus.
    r = RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, buffer.data(), &size);
    buffer.resize(r == ERROR_SUCCESS ? size : 0);
  }
  if (r != ERROR_SUCCESS) {
    error = static_cast<DWORD>(r);
    size = 0;
    return false;
  }
  // Here error stays 0, which lets a caller tell a wrong type from a failure reported by Windows.
  if (type != expected_type) {
    buffer.clear();
    size = 0;
    return false;
  }
  return true;
}

// A path without a backslash returns false with error 0, since Windows was never asked.
bool RegReadValueByPath(HKEY root, const std::string& value_path, DWORD expected_type, DWORD& error, DWORD& size,
                        TByteArray& buffer) {
  error = 0;
  size = 0;
  buffer.clear();
  std::string key, name;
  if (!SplitValuePath(value_path, key, name)) return false;
  return RegReadValue(root, key, name, error, size, buffer, expected_type);
}

// For callers that do not need the reason for a failure; the code is dropped.
bool RegReadValueByPath(HKEY root, const std::string& value_path, DWORD expected_type, DWORD& size,
                        TByteArray& buffer) {
  DWORD error = 0;
  return RegReadValueByPath(root, value_path, expected_type, error, size, buffer);
}

bool RegReadString(HKEY root, const std::string& key, const std::string& name, DWORD& error, std::string& text) {
  return ReadText(root, key, name, error, text, REG_SZ);
}

bool RegReadExpandString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                         std::string& text) {
  return ReadText(root, key, name, error, text, REG_EXPAND_SZ);
}

// ReadText drops only the final byte, so a list stored with two terminators comes back with one
// zero still at its end: the 5 bytes of "a" and "b" give 4 characters.
bool RegReadMultiString(HKEY root, const std::string& key, const std::string& name, DWORD& error,
                        std::string& text) {
  return ReadText(root, key, name, error, text, REG_MULTI_SZ);
}

bool RegReadMultiStringByPath(HKEY root, const std::string& value_path, std::string& text) {
  text.clear();
  std::string key, name;
  DWORD error = 0;
  return SplitValuePath(value_path, key, name) && ReadText(root, key, name, error, text, REG_MULTI_SZ);
}

// The bytes are copied unchanged, zeros included; unlike the text readers, nothing is taken off
// the end.
bool RegReadBinaryByPath(HKEY root, const std::string& value_path, std::string& text) {
  text.clear();
  DWORD size = 0;
  TByteArray buf;
  if (!RegReadValueByPath(root, value_path, REG_BINARY, size, buf)) return false;
  text.assign(buf.begin(), buf.end());
  return true;
}

// The target is written only on success, so a caller can preset a default in value.
bool RegReadDWord(HKEY root, const std::string& key, const std::string& name, DWORD& error, uint32_t& value) {
  DWORD size = 0;
  TByteArray buf;
  if (!RegReadValue(root, key, name, error, size, buf, REG_DWORD)) return false;
  uint32_t v = 0;
  // Lowest byte first, the reverse of RegWriteDWord. Data shorter than four bytes is filled up
  // with zeros: 01 02 gives 0x0201.
  for (size_t i = 0; i < buf.size() && i < 4; ++i) v |= static_cast<uint32_t>(buf[i]) << (8 * i);
  value = v;
  return true;
}

// A key that exists but may not be read counts as absent, because the test is whether it opens.
bool RegKeyExists(HKEY root, const std::string& key) {
  Key k;
  return OpenRead(root, key, k) == ERROR_SUCCESS;
}

bool RegValueExists(HKEY root, const std::string& key, const std::string& name) {
  DWORD type = 0;
  return RegGetValueType(root, key, name, type);
}

// The default value of a key is the one with an empty name. A key whose default was never set
// answers false.
bool RegKeyHasDefaultValue(HKEY root, const std::string& key) { return RegValueExists(root, key, ""); }

// Asks for the type alone, without fetching data, and leaves type untouched on failure.
bool RegGetValueType(HKEY root, const std::string& key, const std::string& name, DWORD& type) {
  Key k;
  if (OpenRead(root, key, k) != ERROR_SUCCESS) return false;
  DWORD t = 0;
  if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &t, nullptr, nullptr) != ERROR_SUCCESS) return false;
  type = t;
  return true;
}

// The key is opened, not created, so removing from a missing key fails with an error code and
// leaves no new key behind.
bool RegRemoveValue(HKEY root, const std::string& key, const std::string& name, DWORD& error) {
  error = 0;
  Key k;
  LSTATUS r = OpenWrite(root, key, k);
  if (r == ERROR_SUCCESS) r = RegDeleteValueA(k.get(), name.c_str());
  error = static_cast<DWORD>(r);
  return r == ERROR_SUCCESS;
}

// False means either that the key holds something or that it could not be opened; missing, if
// given, tells the two apart.
bool RegKeyIsEmpty(HKEY root, const std::string& key, bool* missing) {
  HKEY handle = nullptr;
  const bool opened = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | RegViewFlag.load(), &handle) == ERROR_SUCCESS;
  if (missing) *missing = !opened;
  if (!opened) return false;
  char name[1024];
  DWORD length = sizeof(name);
  const bool subKey = RegEnumKeyExA(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  // The first enumeration has overwritten length, so it must be set back to the full buffer size.
  length = sizeof(name);
  const bool value = RegEnumValueA(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return !subKey && !value;
}

// Windows refuses to delete a key that still has subkeys, so a tree has to be removed from the
// leaves up. The extended call takes the view as a parameter; the older fallback has none.
bool RegRemoveKey(HKEY root, const std::string& key_path, DWORD& error) {
  error = 0;
  auto del_ex = reinterpret_cast<DeleteKeyExFn>(GetProcAddress(win32::BuiltinModule("advapi32.dll"),
                                                               "RegDeleteKeyExA"));
  LSTATUS r = del_ex ? del_ex(root, key_path.c_str(), RegViewFlag.load(), 0) : RegDeleteKeyA(root, key_path.c_str());
  error = static_cast<DWORD>(r);
  return r == ERROR_SUCCESS;
}

bool RegListValueNames(HKEY root, const std::string& key, std::string& text) { return List(root, key, text, true); }

bool RegListSubKeyNames(HKEY root, const std::string& key, std::string& text) {
  return List(root, key, text, false);
}

// Each pair of digits makes one byte, in either case: "0aFf" gives 0A FF. A spare last digit is
// ignored, so "ABC" gives AB. The size is fixed in advance, and at the first bad pair the rest
// stays zero: "12zz34" gives 12 00 00.
void HexToBytes(const std::string& text, TByteArray& bytes) {
  bytes.assign(text.size() / 2, 0);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return;
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
}

// Uses the 64-bit view whatever RegViewFlag says. The path needs at least one backslash, because
// the child is deleted through its opened parent; a key directly below the root is refused.
bool RegDeleteKey64(HKEY root, const std::string& key_path) {
  auto del_ex = Bind<DeleteKeyExFn>("advapi32.dll", "RegDeleteKeyExA");
  auto slash = key_path.rfind('\\');
  if (slash == std::string::npos) return false;
  const std::string parent = key_path.substr(0, slash);
  const std::string child = key_path.substr(slash + 1);
  // The parent is opened in the 64-bit view too, so that the 32-bit twin of the key is never touched.
  Key k;
  if (RegOpenKeyExA(root, parent.c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, k.out()) != ERROR_SUCCESS) return false;
  LSTATUS r = del_ex ? del_ex(k.get(), child.c_str(), KEY_WOW64_64KEY, 0) : RegDeleteKeyA(k.get(), child.c_str());
  return r == ERROR_SUCCESS;
}

namespace {

// An answer derived from the machine's profile alone (its WOW64 switch and the entry points
// it lists as missing), kept until the profile changes. The view and redirection switches
// ask for it several times around every undo entry.
template <class T>
class ProfileKept {
 public:
  // Returns the kept value while the generation is unchanged, otherwise calls make and stores its
  // answer.
  template <class Make>
  T Get(Make make) {
    const uint64_t generation = machine::ProfileGeneration();
    {
      std::lock_guard lock(mu_);
      if (known_ && generation_ == generation) return value_;
    }
    // Runs without the lock, so a slow make does not hold up other threads. Two threads may then
    // both compute the answer, and the later one to finish stores its result.
    T value = make();
    std::lock_guard lock(mu_);
    value_ = value;
    generation_ = generation;  // seen before `make` ran: a change meanwhile makes it stale
    known_ = true;
    return value;
  }

 private:
  std::mutex mu_;  // guards the fields below
  // Needed beside the generation: without it, a first call at generation 0 would return the
  // default value as if it had been computed.
  bool known_ = false;
  uint64_t generation_ = 0;
  T value_{};
};

ProfileKept<bool> g_wow64;
// A null pointer is kept as an answer too, so a missing entry point is not searched for again
// until the profile changes.
ProfileKept<Wow64DisableFn> g_disable;
ProfileKept<Wow64RevertFn> g_revert;

}  // namespace

// True only for a 32-bit process running on 64-bit Windows. A system without the entry point
// cannot be in that state, so it answers false.
bool IsWow64() {
  return g_wow64.Get([] {
    auto is_wow64 = Bind<IsWow64ProcessFn>("kernel32.dll", "IsWow64Process");
    if (!is_wow64) return false;
    BOOL wow = FALSE;
    return is_wow64(GetCurrentProcess(), &wow) && wow;
  });
}

// Outside WOW64 no view is forced. Under it, a Win32 target gets the 32-bit view and any other
// target the 64-bit one.
void SetRegistryViewForTarget() {
  if (!IsWow64())
    RegViewFlag = 0;
  else
    RegViewFlag = PlatformIsWin32() ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// Under WOW64 this names the 32-bit view explicitly, which is what a 32-bit process gets by
// default, whatever the target platform.
void ResetRegistryView() { RegViewFlag = IsWow64() ? KEY_WOW64_32KEY : 0; }

// Does nothing for a Win32 target, which should see the redirected system folder. Windows keeps
// this switch per thread, so the revert belongs on the thread that disabled it. With force, the
// main flag is neither obeyed nor changed.
void DisableFsRedirection(bool force) {
  if (!IsWow64() || PlatformIsWin32()) return;
  auto disable = g_disable.Get([] { return Bind<Wow64DisableFn>("kernel32.dll", "Wow64DisableWow64FsRedirection"); });
  if (!disable) return;
  // A second disable would overwrite the saved value that the revert has to hand back to Windows.
  if (g_saved_redirection.load() != nullptr || (g_main_redirection_off && !force)) return;
  void* saved = nullptr;
  const bool ok = disable(&saved);
  g_saved_redirection = saved;
  if (ok && !force) g_main_redirection_off = true;
}

// Without force it acts only if an unforced disable succeeded earlier, so an unmatched call is
// harmless.
void RevertFsRedirection(bool force) {
  if (!IsWow64() || PlatformIsWin32()) return;
  auto revert = g_revert.Get([] { return Bind<Wow64RevertFn>("kernel32.dll", "Wow64RevertWow64FsRedirection"); });
  if (!revert) return;
  if (!g_main_redirection_off && !force) return;
  // The flag falls only when Windows accepts the revert, so after a failure the call can be
  // repeated.
  if (revert(g_saved_redirection.load()) && !force) g_main_redirection_off = false;
}

// Numbers outside 0 to 4 give a null key, which callers have to expect.
HKEY RootKeyOfNumber(int32_t number) {
  switch (number) {
    case 0: return HKEY_CLASSES_ROOT;
    case 1: return HKEY_CURRENT_USER;
    case 2: return HKEY_LOCAL_MACHINE;
    case 3: return HKEY_USERS;
    case 4: return HKEY_CURRENT_CONFIG;
    default: return nullptr;
  }
}

}  // namespace tarvex::sys
