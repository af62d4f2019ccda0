/*
 * Exercises the fault switch in two halves: text parsed into a Spec, and an armed Spec making
 * Change return its code. The tests drive state that outlives a single call: Arm sets the fault
 * and restarts the count, then BeginAction and EndAction, or an ActionScope, bracket the changes
 * that are counted.
 */
#include <gtest/gtest.h>

#include <thread>

#include "machine/fault.h"

namespace {

using machine::fault::Spec;

// Disarms on scope exit, so a fault left armed cannot reach a later test in the same process.
struct FaultArmReset {
  ~FaultArmReset() { machine::fault::Arm(std::nullopt); }
};

// Change defaults to 1 and code to 5 when left out, so "3:32" gives 3, 1, 32. 4294967296 is one
// past what the 32-bit code holds.
TEST(FaultSpec, ParsesEveryFormAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    int64_t action, change;
    uint32_t code;
  } cases[] = {
      {"3", true, 3, 1, 5},         {"3.2", true, 3, 2, 5},        {"3:32", true, 3, 1, 32},
      {"12.7:1062", true, 12, 7, 1062}, {"0", false, 0, 0, 0},     {"3.0", false, 0, 0, 0},
      {"", false, 0, 0, 0},         {"x", false, 0, 0, 0},         {"3.", false, 0, 0, 0},
      {"3:", false, 0, 0, 0},       {"3:0", false, 0, 0, 0},       {"-1", false, 0, 0, 0},
      {"3.2.1", false, 0, 0, 0},    {"3:4294967296", false, 0, 0, 0}, {" 3", false, 0, 0, 0},
      {"99999999999999999999", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto spec = machine::fault::ParseSpec(c.text);
    ASSERT_EQ(spec.has_value(), c.ok) << c.text;
    if (!spec) continue;
    EXPECT_EQ(spec->action, c.action) << c.text;
    EXPECT_EQ(spec->change, c.change) << c.text;
    EXPECT_EQ(spec->code, c.code) << c.text;
  }
}

TEST(FaultSwitch, FailsTheArmedChangeOfTheArmedActionAndItsRetriesOnly) {
  FaultArmReset reset;
  machine::fault::Arm(Spec{2, 2, 1062});
  using machine::fault::Change;
  // Changes outside any action and in the first action go on.
  EXPECT_EQ(Change("file.copy", "a"), 0u);
  machine::fault::BeginAction();
  EXPECT_EQ(Change("file.copy", "a"), 0u);
  EXPECT_EQ(Change("file.copy", "b"), 0u);
  machine::fault::EndAction();
  machine::fault::BeginAction();
  EXPECT_EQ(Change("folder.create", "x"), 0u);
  // "x" was change 1 of action 2, so "y" is change 2 and meets the Spec.
  EXPECT_EQ(Change("file.copy", "y"), 1062u);
  EXPECT_EQ(Change("file.copy", "y"), 1062u);  // its retry
  EXPECT_EQ(Change("file.copy", "z"), 0u);     // the next change
  EXPECT_EQ(Change("file.copy", "y"), 1062u);
  // Another thread's changes never count.
  uint32_t other = 99;
  // The join makes reading other race-free; its initial 99 shows that Change really returned 0.
  std::thread([&] { other = Change("file.copy", "y"); }).join();
  EXPECT_EQ(other, 0u);
  machine::fault::EndAction();
  EXPECT_EQ(Change("file.copy", "y"), 0u);
  // Later actions are not counted again.
  machine::fault::BeginAction();
  EXPECT_EQ(Change("file.copy", "q"), 0u);
  EXPECT_EQ(Change("file.copy", "r"), 0u);
  machine::fault::EndAction();
  // Arming again starts the count from 1.
  machine::fault::Arm(Spec{1, 1, 5});
  {
    // Were this scope counted, it would be action 1 and "n" would fail here instead of in the next
    // scope.
    machine::fault::ActionScope scope(false);  // not counted
    EXPECT_EQ(Change("file.copy", "n"), 0u);
  }
  {
    machine::fault::ActionScope scope(true);
    EXPECT_EQ(Change("file.copy", "n"), 5u);
  }
  machine::fault::Arm(std::nullopt);
  machine::fault::BeginAction();
  EXPECT_EQ(Change("file.copy", "n"), 0u);
  machine::fault::EndAction();
}

}  // namespace
