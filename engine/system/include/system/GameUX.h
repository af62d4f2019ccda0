// Game registration through the games explorer's support library, which the engine carries
// as its data resource "GAMEUX" and writes once per run into a folder as "gameux.dll". The
// library is loaded from that file for each registration, on a thread of its own that the
// caller waits for. Without a written library, or when it does not load or lacks the export,
// the result is 0x7FFFFFFF.
#pragma once

#include <cstdint>
#include <string>

#include "win32/types.h"

namespace tarvex::sys {

// The library's scopes as the engine passes them.
inline constexpr int32_t kGameScopeAllUsers = 2;
inline constexpr int32_t kGameScopeCurrentUser = 3;
inline constexpr HRESULT kGameExplorerUnavailable = 0x7FFFFFFF;

// Writes the library into the folder (trailing backslash or not) and keeps its path. False,
// writing nothing, when a path is kept already; false when writing fails.
bool ExtractGameExplorerHelper(const std::string& folder);
// The kept path; empty before the first extraction of the run.
std::string GameExplorerHelperPath();
// Forgets the kept path (a new run).
void ResetGameExplorerHelper();

HRESULT RegisterGameWithExplorer(const std::string& binary_path, const std::string& install_folder, int32_t scope);
HRESULT UnregisterGameFromExplorer(const std::string& binary_path);

}  // namespace tarvex::sys
