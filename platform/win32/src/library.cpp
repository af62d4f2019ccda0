#include "win32/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/error.h"

namespace fs = std::filesystem;

namespace {

// The maps look names up as given (std::less<>): a call bound by name at each use costs no
// copy of the name.
struct Module {
  std::string name;  // lower-case stem: "kernel32"
  std::map<std::string, FARPROC, std::less<>> entries;
};

struct Modules {
  std::mutex mu;  // guards all fields
  std::map<std::string, std::unique_ptr<Module>, std::less<>> builtin;
  std::set<const void*> builtin_handles;  // the modules of `builtin`, as handed out
  std::map<void*, int> loaded;  // dlopen handles handed out, with their counts
};

Modules& State() {
  static Modules m;
  return m;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWithDll(const std::string& s) { return s.size() > 4 && Lower(s.substr(s.size() - 4)) == ".dll"; }

// "C:\Windows\System32\KERNEL32.DLL" -> "kernel32". Asked at every call bound by name,
// so the name is cut and lowered in one pass.
std::string Stem(std::string_view name) {
  if (const auto slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string stem(name);
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".dll") == 0) stem.resize(stem.size() - 4);
  return stem;
}

// Built-in modules whose entry points live in a project library of their own, loaded at
// the first LoadLibraryA of the module: the outside libraries behind them then cost a run
// (mapping, relocation, their start-up code) only when it uses them. The library registers
// its entry points when it is loaded, and stays loaded.
constexpr std::pair<std::string_view, const char*> kOnDemand[] = {{"msi", "libtvxmsi.so"}};

fs::path ProjectLibFolder();

// Maps the library of `stem` once; true when this call mapped it.
bool LoadOnDemand(const std::string& stem) {
  static std::mutex mu;  // one mapping at a time; the library registers under State().mu
  static std::vector<std::string> tried;
  for (const auto& [module, file] : kOnDemand) {
    if (module != stem) continue;
    std::lock_guard lock(mu);
    if (std::find(tried.begin(), tried.end(), stem) != tried.end()) return false;
    tried.push_back(stem);
    const fs::path folder = ProjectLibFolder();
    return !folder.empty() && dlopen((folder / file).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr;
  }
  return false;
}

Module* FindBuiltin(const std::string& stem) {
  Modules& m = State();
  std::lock_guard lock(m.mu);
  auto it = m.builtin.find(stem);
  return it == m.builtin.end() ? nullptr : it->second.get();
}

bool IsBuiltinHandle(void* h) {
  Modules& m = State();
  std::lock_guard lock(m.mu);
  return m.builtin_handles.count(h) != 0;
}

fs::path ProjectLibFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) && info.dli_fname) {
    std::error_code ec;
    fs::path p = fs::canonical(info.dli_fname, ec);
    if (!ec) return p.parent_path();
  }
  return {};
}

fs::path ExeFolder() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p.parent_path();
}

std::vector<std::string> Candidates(const std::string& file) {
  std::vector<std::string> names{file};
  if (EndsWithDll(file)) {
    std::string stem = file.substr(0, file.size() - 4);
    for (const std::string& s : {stem, Lower(stem)})
      for (const std::string& n : {"lib" + s + ".so", s + ".so"})
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  return names;
}

// The library of `file` in the folder, mapped; with `probe`, only whether one of its file
// names is there (a non-null marker, nothing mapped).
void* TryFolder(const fs::path& folder, const std::string& file, bool* bad_format, bool probe) {
  for (const auto& n : Candidates(file)) {
    fs::path p = folder / n;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    static char found_marker;
    if (probe) return &found_marker;
    if (void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    *bad_format = true;
  }
  return nullptr;
}

void* OpenShared(const std::string& name, bool* bad_format, bool probe = false) {
  if (!name.empty() && name[0] == '/') {
    fs::path p(machine::HostPathFromShortForm(name));
    return TryFolder(p.parent_path(), p.filename().string(), bad_format, probe);
  }
  const bool windows_path =
      name.find('\\') != std::string::npos || (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
  if (windows_path) {
    machine::HostPath h = machine::ResolveAnsi(name);
    if (!h) return nullptr;
    return TryFolder(h.host.parent_path(), h.host.filename().string(), bad_format, probe);
  }
  std::vector<fs::path> folders;
  // The current directory comes first, so that a caller that makes a folder
  // current before loading a bare name gets that folder's library.
  if (machine::HostPath cwd = machine::ResolveUtf8(machine::CurrentDirectoryUtf8())) folders.push_back(cwd.host);
  if (const char* lp = std::getenv("TARVEX_LIBPATH")) {
    std::string s(lp);
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) folders.emplace_back(s.substr(start, end - start));
      start = end + 1;
    }
  }
  folders.push_back(ProjectLibFolder());
  folders.push_back(ExeFolder());
  for (const auto& f : folders)
    if (!f.empty())
      if (void* h = TryFolder(f, name, bad_format, probe)) return h;
  return nullptr;
}

}  // namespace

namespace win32 {

void RegisterBuiltins(const char* module, std::initializer_list<BuiltinEntry> entries) {
  Modules& m = State();
  std::lock_guard lock(m.mu);
  const std::string stem = Stem(module);
  auto it = m.builtin.find(stem);
  if (it == m.builtin.end()) it = m.builtin.emplace(stem, std::make_unique<Module>()).first;
  auto& mod = it->second;
  if (mod->name.empty()) {
    mod->name = stem;
    m.builtin_handles.insert(mod.get());
  }
  for (const auto& e : entries) mod->entries[e.name] = e.proc;
}

HMODULE BuiltinModule(const char* module) {
  return module ? reinterpret_cast<HMODULE>(FindBuiltin(Stem(module))) : nullptr;
}

bool LibraryFileExists(const char* file_name) {
  if (!file_name || !*file_name) return false;
  bool bad_format = false;
  return OpenShared(file_name, &bad_format, true) != nullptr;
}

}  // namespace win32

HMODULE LoadLibraryA(LPCSTR file_name) {
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name(file_name);
  const std::string stem = Stem(name);
  if (machine::IsEntryMissing(stem, "*")) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (Module* b = FindBuiltin(stem)) return reinterpret_cast<HMODULE>(b);
  LoadOnDemand(stem);
  if (Module* b = FindBuiltin(stem)) return reinterpret_cast<HMODULE>(b);
  bool bad_format = false;
  void* h = OpenShared(name, &bad_format);
  if (!h) {
    SetLastError(bad_format ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Modules& m = State();
  std::lock_guard lock(m.mu);
  ++m.loaded[h];
  return reinterpret_cast<HMODULE>(h);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  // Ordinals (values below 0x10000 in place of a name) are not served.
  if (!proc_name || reinterpret_cast<uintptr_t>(proc_name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* h = module;
  if (IsBuiltinHandle(h)) {
    auto* mod = static_cast<Module*>(h);
    // A module whose entry points come partly from a library mapped on demand gets the
    // rest when one of them is first asked for; the mapping adds entries, hence the lock.
    const auto entry = [&]() -> FARPROC {
      Modules& m = State();
      std::lock_guard lock(m.mu);
      auto it = mod->entries.find(std::string_view(proc_name));
      return it == mod->entries.end() ? nullptr : it->second;
    };
    FARPROC proc = entry();
    if (!proc && LoadOnDemand(mod->name)) proc = entry();
    if (!proc || machine::IsEntryMissing(mod->name, proc_name)) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return proc;
  }
  if (!h) h = dlopen(nullptr, RTLD_LAZY);
  void* sym = dlsym(h, proc_name);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  void* h = module;
  if (IsBuiltinHandle(h)) return TRUE;
  Modules& m = State();
  {
    std::lock_guard lock(m.mu);
    auto it = m.loaded.find(h);
    if (it == m.loaded.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) m.loaded.erase(it);
  }
  dlclose(h);
  return TRUE;
}
