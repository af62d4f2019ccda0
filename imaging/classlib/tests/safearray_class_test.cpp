/*
 * Checks safearray_class on real arrays, using the array's own cLocks counter to see whether a
 * lock is held. Errors are compared as pairs of number and extra text: error_of() extracts the
 * pair from a returned error, and expected() builds one from a message id. own() frees the
 * returned errors, and ArrayPtr destroys the arrays.
 */
#include <gtest/gtest.h>

#include <memory>

#include "classlib/safearray_class.h"
#include "machine/testing.h"

namespace {

std::unique_ptr<error_class> own(error_class* e) { return std::unique_ptr<error_class>(e); }

struct ArrayDeleter {
  void operator()(SAFEARRAY* a) const { SafeArrayDestroy(a); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// The number and extra text of the single error in `e`.
std::pair<int32_t, std::string> error_of(const error_class* e) {
  EXPECT_NE(e, nullptr);
  if (!e) return {0, ""};
  EXPECT_EQ(e->num_errors(), 1);
  error_information_class info;
  e->get_error_info(0, info);
  return {info.error_number, static_cast<const char*>(info.extra_info)};
}

// The error with message `message_id` as extra text, for comparison.
std::pair<int32_t, std::string> expected(error_class_error_list number, int32_t message_id) {
  // Building a real error looks up the message text, so the tests need not repeat it. Source and
  // line are arbitrary since error_of() ignores them.
  error_class e(number, message_id, "test", 0);
  return error_of(&e);
}

class SafearrayClass : public machine::test::MachineTest {};

TEST_F(SafearrayClass, LockRecordsBoundsAndCount) {
  ArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 3, 5));  // bounds 3..7
  {
    safearray_class s;
    ASSERT_EQ(own(s.lock(bytes.get())), nullptr);
    EXPECT_EQ(s.safearray, bytes.get());
    EXPECT_EQ(s.array_data, bytes->pvData);
    EXPECT_EQ(s.element_type, VT_UI1);
    EXPECT_EQ(s.lower_bound, 3);
    EXPECT_EQ(s.upper_bound, 7);
    EXPECT_EQ(s.element_count, 5);
    EXPECT_EQ(bytes->cLocks, 1u);
  }
  EXPECT_EQ(bytes->cLocks, 0u);  // the destructor unlocked it
}

TEST_F(SafearrayClass, MisuseTable) {
  ArrayPtr first(SafeArrayCreateVector(VT_I4, 0, 2));
  ArrayPtr second(SafeArrayCreateVector(VT_BSTR, 0, 2));
  // Each bound is an element count followed by a lower bound: two elements from 0 in both
  // dimensions.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  ArrayPtr two_d(SafeArrayCreate(VT_I4, 2, bounds));

  // Declared after the arrays, so it is destroyed first and gives up any lock before
  // SafeArrayDestroy, which refuses a locked array.
  safearray_class s;
  EXPECT_EQ(error_of(own(s.lock(two_d.get())).get()), expected(SAFEARRAY_CLASS_ERR_INVALID_PARAM, 803));
  EXPECT_EQ(s.safearray, nullptr);
  EXPECT_EQ(two_d->cLocks, 0u);
  EXPECT_EQ(error_of(own(s.lock(nullptr)).get()), expected(SAFEARRAY_CLASS_ERR_INVALID_PARAM, 802));
  EXPECT_EQ(error_of(own(s.unlock()).get()), expected(SAFEARRAY_CLASS_ERR_FUNCTION_CALL_SEQUENCE, 801));

  ASSERT_EQ(own(s.lock(first.get())), nullptr);
  // The sequence check comes before anything touches the second array, so its lock count stays 0.
  EXPECT_EQ(error_of(own(s.lock(second.get())).get()), expected(SAFEARRAY_CLASS_ERR_FUNCTION_CALL_SEQUENCE, 800));
  EXPECT_EQ(s.safearray, first.get());  // the first stays locked
  EXPECT_EQ(second->cLocks, 0u);

  EXPECT_EQ(own(s.unlock()), nullptr);
  EXPECT_EQ(first->cLocks, 0u);
  EXPECT_EQ(error_of(own(s.unlock()).get()), expected(SAFEARRAY_CLASS_ERR_FUNCTION_CALL_SEQUENCE, 801));
}

TEST_F(SafearrayClass, FailingUnlockIsUnexpected) {
  ArrayPtr numbers(SafeArrayCreateVector(VT_I4, 0, 1));
  safearray_class s;
  ASSERT_EQ(own(s.lock(numbers.get())), nullptr);
  // With the count already at 0, the object's own unlock has to fail.
  ASSERT_EQ(SafeArrayUnlock(numbers.get()), S_OK);  // someone else takes the lock away
  EXPECT_EQ(error_of(own(s.unlock()).get()), std::make_pair(int32_t{SAFEARRAY_CLASS_ERR_UNEXPECTED}, std::string()));
  EXPECT_EQ(s.safearray, numbers.get());  // still counted as locked
  // Restoring the lock lets the retry succeed, which shows that the failed attempt kept the array.
  ASSERT_EQ(SafeArrayLock(numbers.get()), S_OK);
  EXPECT_EQ(own(s.unlock()), nullptr);
}

}  // namespace
