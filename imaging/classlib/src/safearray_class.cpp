/*
 * Holds one lock on a one-dimensional SAFEARRAY and exposes its data pointer, element type and
 * bounds. The safearray pointer doubles as the locked flag: lock() sets it last, unlock() clears
 * it only after success, and the destructor unlocks if it is still set. Failures come back as
 * heap-allocated error objects that the caller must delete; null means success.
 */
#include "classlib/safearray_class.h"

#include <new>

#include "gravix/qx_critical_errors.h"

namespace {

constexpr const char* kSource = "safearray_class";

error_class* new_error(error_class_error_list number, int32_t message_id, int32_t line) {
  auto* error = new (std::nothrow) error_class(number, message_id, kSource, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
  return error;
}

error_class* unexpected(int32_t line) {
  auto* error = new (std::nothrow) error_class(SAFEARRAY_CLASS_ERR_UNEXPECTED, "", kSource, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
  return error;
}

}  // namespace

safearray_class::~safearray_class() {
  if (safearray) delete unlock();
}

error_class* safearray_class::lock(SAFEARRAY* array) {
  if (safearray) return new_error(SAFEARRAY_CLASS_ERR_FUNCTION_CALL_SEQUENCE, 800, __LINE__);
  if (!array) return new_error(SAFEARRAY_CLASS_ERR_INVALID_PARAM, 802, __LINE__);
  if (SafeArrayGetDim(array) != 1) return new_error(SAFEARRAY_CLASS_ERR_INVALID_PARAM, 803, __LINE__);
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetVartype(array, &element_type)) || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return unexpected(__LINE__);
  lower_bound = lower;
  upper_bound = upper;
  // Both bounds are inclusive, so 3..7 gives 5. Widening to 64 bits before subtracting keeps
  // extreme bounds from overflowing a LONG.
  element_count = static_cast<int64_t>(upper) - lower + 1;
  if (FAILED(SafeArrayLock(array))) return unexpected(__LINE__);
  array_data = array->pvData;
  safearray = array;
  return nullptr;
}

error_class* safearray_class::unlock() {
  if (!safearray) return new_error(SAFEARRAY_CLASS_ERR_FUNCTION_CALL_SEQUENCE, 801, __LINE__);
  // On failure safearray stays set, so the object still counts as locked and unlock() can be tried
  // again.
  if (FAILED(SafeArrayUnlock(safearray))) return unexpected(__LINE__);
  safearray = nullptr;
  array_data = nullptr;
  return nullptr;
}
