// Loads the shared libraries named on its command line, one after the other, and
// ends: what a client does that only maps the libraries and calls none of them.
//   load_probe <library>...
// Exits 0 when every library loaded, 1 (naming the library) when one did not.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL)) {
      const char* why = dlerror();
      std::fprintf(stderr, "load_probe: %s: %s\n", argv[i], why ? why : "not loaded");
      return 1;
    }
  }
  return 0;
}
