// The machine's "regsvr32.exe": registers a server library through the layer.
//   regsvr32 [/s] [/u] [/n] [/i[:text]] LIBRARY
// loads LIBRARY (a Windows path on the machine, or a host path) and calls its
// DllRegisterServer, or DllUnregisterServer with /u. Exit codes: 0 done,
// 1 bad arguments, 3 the library does not load, 4 the entry point is missing,
// 5 the entry point failed.
#include <cstdio>
#include <string>

#include "com/hresult.h"
#include "com/runtime.h"

int main(int argc, char** argv) {
  bool unregister = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Switches are "/x" or "-x" of one letter, and "/i:text"; anything else names the library.
    const bool switch_form = a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a.size() == 2 || a[2] == ':');
    if (switch_form) {
      const char c = static_cast<char>(a[1] | 0x20);
      if (c == 'u') unregister = true;
      if (c == 'u' || c == 's' || c == 'n' || c == 'i' || c == 'c') continue;
      return 1;
    }
    if (!library.empty()) return 1;
    library = a;
  }
  if (library.empty()) return 1;
  if (library.size() >= 2 && library.front() == '"' && library.back() == '"') library = library.substr(1, library.size() - 2);
  const HRESULT hr = unregister ? com::unregister_server(library) : com::register_server(library);
  if (hr == S_OK) return 0;
  if (hr == CO_E_DLLNOTFOUND) return 3;
  if (hr == CO_E_ERRORINDLL) return 4;
  std::fprintf(stderr, "0x%08X\n", static_cast<unsigned>(hr));
  return 5;
}
