/*
 * Begins, ends and removes system restore points as records in the machine's restore store. Both
 * entry points first ask that store for a service status, and a nonzero one becomes the result
 * before a record is touched.
 */
#include "win32/srclient.h"

#include <cstring>
#include <string>

#include "machine/codepage.h"
#include "machine/restore_store.h"
#include "win32/error.h"
#include "win32/library.h"

BOOL SRSetRestorePointA(PRESTOREPOINTINFOA restore_point, PSTATEMGRSTATUS status) {
  if (!restore_point || !status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The status starts as success with sequence number zero, so a failing call leaves no old number
  // behind.
  status->nStatus = ERROR_SUCCESS;
  status->llSequenceNumber = 0;
  auto fail = [&](DWORD code) {
    status->nStatus = code;
    SetLastError(code);
    return FALSE;
  };
  if (const uint32_t injected = machine::RestoreServiceStatus()) return fail(injected);
  switch (restore_point->dwEventType) {
    case BEGIN_SYSTEM_CHANGE:
    case BEGIN_NESTED_SYSTEM_CHANGE: {
      // The description is read up to its terminator, never past the field.
      const size_t n = strnlen(restore_point->szDescription, MAX_DESC);
      const std::string description = machine::cp::AnsiToUtf8(std::string(restore_point->szDescription, n));
      status->llSequenceNumber = machine::BeginRestorePointRecord(restore_point->dwEventType,
                                                                  restore_point->dwRestorePtType, description);
      return TRUE;
    }
    case END_SYSTEM_CHANGE:
    case END_NESTED_SYSTEM_CHANGE:
      // The caller hands back the number that the begin event gave it; CANCELLED_OPERATION tells
      // the store that the change was given up.
      if (!machine::EndRestorePointRecord(restore_point->llSequenceNumber,
                                          restore_point->dwRestorePtType == CANCELLED_OPERATION))
        return fail(ERROR_INVALID_DATA);
      status->llSequenceNumber = restore_point->llSequenceNumber;
      return TRUE;
    default:
      return fail(ERROR_INVALID_DATA);
  }
}

// Gives the error code itself as the result, where SRSetRestorePointA returns FALSE and reports it
// in the status.
DWORD SRRemoveRestorePoint(DWORD sequence) {
  if (const uint32_t injected = machine::RestoreServiceStatus()) return injected;
  return machine::RemoveRestorePointRecord(sequence) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

namespace {
const win32::Builtins kSrclient("srclient.dll", {{"SRSetRestorePointA", win32::Proc(&SRSetRestorePointA)},
                                                 {"SRRemoveRestorePoint", win32::Proc(&SRRemoveRestorePoint)}});
}  // namespace
