// Resources of modules.
//
// Data resources: bytes compiled into a program and registered under a name and a type, read
// back as a module's resources are read. A resource registered by code of the main program
// belongs to the main program's module (GetModuleHandleA(nullptr)).
//
// Library resources: a shared object carries its resources (type library, registrar script,
// bitmaps, strings, dialogs, version block) in its allocated ELF section ".tvx_rsrc", which
// the build makes from a resource script (tools/tvx_rc). The section's form:
//   "TVXRSRC1", uint32 count, uint32 0, then count entries of four uint32 (little-endian):
//   offset of the type key, offset of the name key, offset of the data, size of the data;
//   offsets count from the section's start, keys are zero-terminated ("TYPELIB", "#1").
// FindResourceA of a loaded library's module handle reads the section where the loader
// mapped it; the version functions and LoadTypeLib read it from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/globalmem.h"
#include "win32/types.h"

using HRSRC = struct HRSRC__*;

// An integer resource name or type (below 0x10000) in the place of a text.
inline LPCSTR MAKEINTRESOURCEA(uint16_t id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
inline const LPCSTR RT_BITMAP = MAKEINTRESOURCEA(2);
inline const LPCSTR RT_DIALOG = MAKEINTRESOURCEA(5);
inline const LPCSTR RT_STRING = MAKEINTRESOURCEA(6);
inline const LPCSTR RT_RCDATA = MAKEINTRESOURCEA(10);
inline const LPCSTR RT_VERSION = MAKEINTRESOURCEA(16);

// The resource of that name and type (texts compare without case); null with
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND. A null module is the main
// program.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// A handle of the resource's data (not a global memory block: it is never freed).
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

namespace win32 {

// Registers the bytes (not copied: they must live as long as the process) as a resource of
// the main program. Areas register theirs from a static DataResource in their source file.
void RegisterDataResource(LPCSTR name, LPCSTR type, const void* data, size_t size);

struct DataResource {
  DataResource(LPCSTR name, LPCSTR type, const void* data, size_t size) { RegisterDataResource(name, type, data, size); }
};

// The key a resource name or type is found by: upper-cased text, or "#<id>".
std::string ResourceKey(LPCSTR name);

// One resource of a library's resource section; `data` points into the bytes parsed.
struct LibraryResource {
  std::string type, name;  // keys
  const uint8_t* data;
  size_t size;
};
constexpr const char* kResourceSection = ".tvx_rsrc";
// The entries of a resource section; nothing when the bytes are not a well-formed one (every
// key and data range inside the section).
std::optional<std::vector<LibraryResource>> ParseResourceSection(const uint8_t* data, size_t size);
// The bytes of a resource section holding these entries (the tool that builds libraries
// writes it).
std::vector<uint8_t> FormatResourceSection(const std::vector<LibraryResource>& entries);
// Where a named section lies in an ELF file's bytes: file offset, size and the address the
// loader maps it at; nothing for a file that is not ELF or lacks the section.
struct ElfSection {
  uint64_t offset, size, address;
};
std::optional<ElfSection> FindElfSection(const std::vector<uint8_t>& file, const std::string& name);
// LoadStringA's work for a library without a string table: the string resource `id` (type
// RT_STRING, the ANSI text) of its resource section.
int LoadSectionString(HMODULE module, UINT id, LPSTR buffer, int buffer_max);
// A copy of resource `name` of `type` read from a library file (host path); nothing when the
// file cannot be read or has no such resource.
std::optional<std::vector<uint8_t>> ReadLibraryResource(const std::string& host_path, LPCSTR type, LPCSTR name);

}  // namespace win32

// Loads a bitmap resource (a DIB: header, colour table, pixels) of the module as a DIB section
// of the software GDI (win32/gdi.h); null with ERROR_RESOURCE_NAME_NOT_FOUND when missing.
struct HBITMAP__;
HBITMAP__* LoadBitmapA(HINSTANCE instance, LPCSTR name);
