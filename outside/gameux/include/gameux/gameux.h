// The games explorer's support library: registers a game, named by its game definition
// binary, with the machine's games explorer and removes it again. The engine carries the
// library as a data resource and loads it by path; these are its two exports.
#pragma once

#include <cstdint>

#include "win32/types.h"

extern "C" {

// S_OK, or E_INVALIDARG (a missing text, a scope other than 2 or 3), or the HRESULT of
// ERROR_FILE_NOT_FOUND when the definition binary is not a file. Registering a game again
// replaces its folder and scope.
HRESULT GameExplorerInstallA(const char* binary_path, const char* install_folder, int32_t scope);
// S_OK, or the HRESULT of ERROR_NOT_FOUND when the game is not registered.
HRESULT GameExplorerUninstallA(const char* binary_path);

}  // extern "C"
