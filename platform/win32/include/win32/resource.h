// Data resources of a module: bytes compiled into a program and registered under a name and
// a type, read back as a module's resources are read. A resource registered by code of the
// main program belongs to the main program's module (GetModuleHandleA(nullptr)).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/globalmem.h"
#include "win32/types.h"

using HRSRC = struct HRSRC__*;

// An integer resource name or type (below 0x10000) in the place of a text.
inline LPCSTR MAKEINTRESOURCEA(uint16_t id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
inline const LPCSTR RT_RCDATA = MAKEINTRESOURCEA(10);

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

}  // namespace win32
