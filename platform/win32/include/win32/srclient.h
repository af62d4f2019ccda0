// The restore service's client entry points over the machine's restore point store. A
// request that the service answers with a status (the store's injected status, or 13 for a
// sequence number it does not know) fails with that status in nStatus.
#pragma once

#include "win32/types.h"

constexpr DWORD BEGIN_SYSTEM_CHANGE = 100;
constexpr DWORD END_SYSTEM_CHANGE = 101;
constexpr DWORD BEGIN_NESTED_SYSTEM_CHANGE = 102;
constexpr DWORD END_NESTED_SYSTEM_CHANGE = 103;

constexpr DWORD APPLICATION_INSTALL = 0;
constexpr DWORD APPLICATION_UNINSTALL = 1;
constexpr DWORD DEVICE_DRIVER_INSTALL = 10;
constexpr DWORD MODIFY_SETTINGS = 12;
constexpr DWORD CANCELLED_OPERATION = 13;

constexpr size_t MAX_DESC = 64;

// Crosses no file: native layout.
struct RESTOREPOINTINFOA {
  DWORD dwEventType;
  DWORD dwRestorePtType;
  int64_t llSequenceNumber;
  char szDescription[MAX_DESC + 1];
};
using PRESTOREPOINTINFOA = RESTOREPOINTINFOA*;

struct STATEMGRSTATUS {
  DWORD nStatus;
  int64_t llSequenceNumber;
};
using PSTATEMGRSTATUS = STATEMGRSTATUS*;

// Begin (100, 102): a new restore point of the kind, its number in llSequenceNumber. End
// (101, 103): ends the point of llSequenceNumber, cancelled when dwRestorePtType is
// CANCELLED_OPERATION. TRUE on success.
BOOL SRSetRestorePointA(PRESTOREPOINTINFOA restore_point, PSTATEMGRSTATUS status);
// ERROR_SUCCESS, the injected status, or ERROR_INVALID_DATA for an unknown number.
DWORD SRRemoveRestorePoint(DWORD sequence);
