// Library start-up and shut-down: the JPEG library lock is made when the
// library is loaded (a static object's constructor); the outside JPEG library
// and Tifjar are bound once, when one of them is first asked for, and freed
// when the library is unloaded (the destructor). The bindings do not change
// between. Binding at load would open the machine (library loads consult its
// profile) before the loading program has chosen which machine it runs in.
//
// Tifjar is loaded by its full path beside Codrel, so the process's current
// directory is never changed (another thread's relative paths stay right);
// when Codrel's own module cannot be found the normal library search serves.
#include <cstring>
#include <mutex>
#include <string>

#include "codec/result_codes.h"
#include "outside_bindings.h"
#include "tiffjpeg/tifjar.h"
#include "win32/library.h"
#include "win32/module.h"

namespace codrel {
namespace {

struct module_state {
  CRITICAL_SECTION jpeg_lock;
  HMODULE ijl = nullptr;
  jpeg_library_entries ijl_entries{};
  HMODULE tifjar = nullptr;
  tifjar::save_fn save = nullptr;
  tifjar::jpeg_load_fn jpeg_load = nullptr;
  tifjar::load_fn load = nullptr;
};

module_state g_state;  // written at the first binding and at detach only
std::once_flag g_bound;

template <class F>
F bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

void bind_jpeg_library() {
  if (g_state.ijl) return;
  HMODULE m = LoadLibraryA("ijl15.dll");
  if (!m) return;
  jpeg_library_entries e{};
  e.init = bind<decltype(e.init)>(m, "ijlInit");
  e.free = bind<decltype(e.free)>(m, "ijlFree");
  e.read = bind<decltype(e.read)>(m, "ijlRead");
  e.write = bind<decltype(e.write)>(m, "ijlWrite");
  if (!e.init || !e.free || !e.read || !e.write) {
    FreeLibrary(m);
    return;
  }
  g_state.ijl = m;
  g_state.ijl_entries = e;
}

// "<Codrel's folder>/Tifjar.dll", or the bare name when Codrel's module is unknown.
std::string tifjar_name() {
  if (HMODULE self = GetModuleHandleA("Codrel.dll")) {
    char path[4096];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    if (n > 0 && n < sizeof path) {
      std::string folder(path, n);
      const auto cut = folder.find_last_of("/\\");
      if (cut != std::string::npos) return folder.substr(0, cut + 1) + "Tifjar.dll";
    }
  }
  return "Tifjar.dll";
}

void load_tifjar() {
  if (g_state.tifjar) return;
  HMODULE m = LoadLibraryA(tifjar_name().c_str());
  if (!m) return;
  g_state.tifjar = m;
  g_state.save = bind<tifjar::save_fn>(m, "qxTiffJpegSave");
  g_state.jpeg_load = bind<tifjar::jpeg_load_fn>(m, "qxTiffJpegLoad");
  g_state.load = bind<tifjar::load_fn>(m, "qxTiffLoad");
}

// Asking for a built-in module makes the layer's module table, without the machine: the
// table then outlives this library's destructor, which frees the bound libraries through it.
void process_attach() {
  InitializeCriticalSection(&g_state.jpeg_lock);
  win32::BuiltinModule("kernel32");
}

// The outside libraries, bound on first need, once per process.
void ensure_bound() {
  std::call_once(g_bound, [] {
    bind_jpeg_library();
    load_tifjar();
  });
}

void process_detach() {
  if (g_state.ijl) FreeLibrary(g_state.ijl);
  if (g_state.tifjar) FreeLibrary(g_state.tifjar);
  g_state.ijl = nullptr;
  g_state.ijl_entries = {};
  g_state.tifjar = nullptr;
  g_state.save = nullptr;
  g_state.jpeg_load = nullptr;
  g_state.load = nullptr;
  DeleteCriticalSection(&g_state.jpeg_lock);
}

// Constructed when the library is loaded, destroyed when it is unloaded. Its
// destructor is registered after the layer's own module table exists (the
// attach makes sure of it), so it runs while that table is still alive.
struct library_entry {
  library_entry() { process_attach(); }
  ~library_entry() { process_detach(); }
};
library_entry g_entry;

}  // namespace

const jpeg_library_entries* jpeg_library() {
  ensure_bound();
  return g_state.ijl ? &g_state.ijl_entries : nullptr;
}

jpeg_library_lock::jpeg_library_lock() : held_(true) { EnterCriticalSection(&g_state.jpeg_lock); }
jpeg_library_lock::~jpeg_library_lock() { release(); }
void jpeg_library_lock::release() {
  if (held_) LeaveCriticalSection(&g_state.jpeg_lock);
  held_ = false;
}

bool is_tifjar_loaded() {
  ensure_bound();
  return g_state.tifjar != nullptr;
}

int32_t tifjar_save(HGLOBAL dib, const char* path, int32_t type, int32_t quality) {
  ensure_bound();
  if (!g_state.save) return result::kTiffEncoding;
  return g_state.save(dib, path, type, quality) == 0 ? result::kSuccess : result::kTiffEncoding;
}

HGLOBAL tifjar_load_jpeg_page(const char* path, int32_t page_number, int32_t ifd_offset) {
  ensure_bound();
  return g_state.jpeg_load ? g_state.jpeg_load(path, page_number, ifd_offset) : nullptr;
}

HGLOBAL tifjar_load_page(const char* path, int32_t page_number, int32_t ifd_offset, int32_t bits_per_pixel) {
  ensure_bound();
  return g_state.load ? g_state.load(path, page_number, ifd_offset, bits_per_pixel) : nullptr;
}

}  // namespace codrel
