/*
 * Checks the arguments of the two exports, converts their ANSI texts to UTF-8 and passes them to
 * the machine's games store, which holds all the state. Both calls turn any exception into an
 * HRESULT.
 */
#include "gameux/gameux.h"

#include <string>

#include "machine/codepage.h"
#include "machine/games_store.h"
#include "win32/files.h"

namespace {

constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);  // from ERROR_FILE_NOT_FOUND
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);      // from ERROR_NOT_FOUND

// Scopes as the engine passes them.
constexpr int32_t kScopeAllUsers = 2;
constexpr int32_t kScopeCurrentUser = 3;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT GameExplorerInstallA(const char* binary_path,
                                                                                const char* install_folder,
                                                                                int32_t scope) {
  if (!binary_path || !install_folder || (scope != kScopeAllUsers && scope != kScopeCurrentUser))
    return kInvalidArgument;
  // A folder has attributes too, so existence alone is not enough: the path must name a file.
  const DWORD attributes = GetFileAttributesA(binary_path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kFileNotFound;
  // C callers cannot handle a C++ exception, so none may leave the function.
  try {
    machine::PutGame({machine::cp::AnsiToUtf8(binary_path), machine::cp::AnsiToUtf8(install_folder), scope});
  } catch (...) {
    return static_cast<HRESULT>(0x80004005u);  // E_FAIL
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) HRESULT GameExplorerUninstallA(const char* binary_path) {
  if (!binary_path) return kInvalidArgument;
  try {
    // Converted just as on install, so the same bytes give the same path to look up.
    return machine::RemoveGame(machine::cp::AnsiToUtf8(binary_path)) ? 0 : kNotFound;
  } catch (...) {
    return static_cast<HRESULT>(0x80004005u);
  }
}
