// Restore points through the restore service's client library, bound at run time. Without the
// library or one of its two entry points every operation fails with the status 0x7FFFFFFF
// ("UNINSTALLED"). The last status is written only by the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "win32/types.h"

namespace tarvex::sys {

inline constexpr uint32_t kRestoreUnavailable = 0x7FFFFFFF;

// Binds the client library's SRSetRestorePointA and SRRemoveRestorePoint (called when the
// engine starts; a second call binds afresh). Both stay empty when either is missing.
void LoadRestoreApi();
void FreeRestoreApi();

// The sequence number of a new restore point; 0x7FFFFFFF on failure or without the API. The
// description is cut to 64 characters.
int64_t BeginRestorePoint(const std::string& description, uint32_t type);
// Ends the restore point (cancelled: its change is undone). True on success.
bool EndRestorePoint(int64_t sequence, bool cancel);
// SRRemoveRestorePoint's result (0 = success); 0x7FFFFFFF without the API.
DWORD DeleteRestorePoint(int64_t sequence);

uint32_t LastRestoreStatus();
// The name of the last status: empty for 0, "SAFEMODE", "SEQUENCE", "FILERENAME",
// "DISKFULL", "DISABLED", "INTERNAL", "TIMEOUT", "UNINSTALLED" or "UNKNOWN".
std::string RestoreStatusText();

}  // namespace tarvex::sys
