// The machine's system restore points in machine.db, and the status the restore service
// answers with.
//
// A restore point: its sequence number (counted up per machine, the first is 301), the event
// that began it, its kind, its description (as given: the service cuts it), whether it was
// ended and whether its change was cancelled, and when it began. The service status is
// injectable: 0 (the default) lets requests through; any other value is the status every
// request answers with until it is set back, as a disabled (1058) or full (112) service does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {

struct RestorePointRecord {
  int64_t sequence = 0;
  uint32_t event_type = 0;
  uint32_t kind = 0;
  std::string description;
  bool ended = false;
  bool cancelled = false;
  int64_t begin_time = 0;  // seconds since the epoch
};

// Adds a begun restore point and returns its sequence number.
int64_t BeginRestorePointRecord(uint32_t event_type, uint32_t kind, const std::string& description);
// Marks the point ended (and cancelled); false when there is none of that number or it has ended.
bool EndRestorePointRecord(int64_t sequence, bool cancelled);
// False when there was none of that number.
bool RemoveRestorePointRecord(int64_t sequence);
std::optional<RestorePointRecord> FindRestorePoint(int64_t sequence);
std::vector<RestorePointRecord> RestorePoints();  // by sequence number

void SetRestoreServiceStatus(uint32_t status);
uint32_t RestoreServiceStatus();

}  // namespace machine
