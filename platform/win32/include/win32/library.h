// Loading libraries and binding entry points by name.
//
// LoadLibraryA serves two kinds of module:
//  - the layer's own modules ("kernel32.dll", "advapi32.dll" ...), whose entry
//    points are the functions of this layer registered under their names; an
//    entry point that the machine profile lists as missing is not found;
//  - real shared objects, through the dynamic loader. A bare name is searched
//    in the current directory (a machine folder), then in the folders of TARVEX_LIBPATH (colon-separated), then in the folder of
//    the project's shared libraries, then in the executable's folder; a host
//    path ("/...") is used as is; a Windows path resolves through the
//    machine's drive map. In each folder the name is tried as given, then, for
//    a name ending in ".dll", as "lib<stem>.so" and "<stem>.so".
#pragma once

#include <initializer_list>

#include "win32/types.h"

HMODULE LoadLibraryA(LPCSTR file_name);
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL FreeLibrary(HMODULE module);

namespace win32 {

struct BuiltinEntry {
  const char* name;
  FARPROC proc;
};

// Adds entry points to a built-in module (created on first use). Areas of the
// layer register theirs from a static Builtins object in their source file.
void RegisterBuiltins(const char* module, std::initializer_list<BuiltinEntry> entries);

// The handle of a built-in module, or null when there is none of that name.
HMODULE BuiltinModule(const char* module);

// Whether a file that LoadLibraryA would try for this name exists: the same folders and
// names (a ".dll" name also as "lib<stem>.so" and "<stem>.so"), nothing loaded. Built-in
// modules do not count.
bool LibraryFileExists(const char* file_name);

struct Builtins {
  Builtins(const char* module, std::initializer_list<BuiltinEntry> entries) { RegisterBuiltins(module, entries); }
};

// Casts a function to the generic entry-point type.
template <class F>
FARPROC Proc(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

}  // namespace win32
