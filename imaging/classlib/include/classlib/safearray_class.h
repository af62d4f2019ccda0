// Locks a one-dimensional OLE Automation array for direct access to its
// elements. Misuse and failures of the array functions come back as new
// error objects (null for success) that the caller deletes.
#pragma once

#include <cstdint>

#include "com/variant.h"
#include "faultry/qx_errors.h"

class safearray_class {
 public:
  safearray_class() = default;
  // Unlocks a locked array; an error of that unlock is dropped.
  ~safearray_class();
  safearray_class(const safearray_class&) = delete;
  safearray_class& operator=(const safearray_class&) = delete;

  void verify_integrity() const {}

  // Records the element type (not checked), the bounds and the count, then
  // locks. Something already locked, a null array and an array of other
  // than one dimension are refused.
  error_class* lock(SAFEARRAY* array);
  error_class* unlock();

  SAFEARRAY* safearray = nullptr;  // the locked array, or null
  void* array_data = nullptr;      // its elements while locked
  VARTYPE element_type = VT_EMPTY;
  int32_t lower_bound = 0;
  int32_t upper_bound = 0;
  int64_t element_count = 0;  // upper - lower + 1, which can exceed 32 bits for extreme bounds
};
