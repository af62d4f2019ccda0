// The restore service's client entry points over the machine's restore point store.
#include "win32/srclient.h"

#include <gtest/gtest.h>

#include <cstring>

#include "machine/restore_store.h"
#include "machine/testing.h"

namespace {

class SrclientTest : public machine::test::MachineTest {};

RESTOREPOINTINFOA Request(DWORD event, DWORD kind, int64_t sequence = 0) {
  RESTOREPOINTINFOA r{};
  r.dwEventType = event;
  r.dwRestorePtType = kind;
  r.llSequenceNumber = sequence;
  return r;
}

TEST_F(SrclientTest, BeginEndAndRemove) {
  RESTOREPOINTINFOA begin = Request(BEGIN_NESTED_SYSTEM_CHANGE, MODIFY_SETTINGS);
  // A description that fills the field without a terminator is read up to the field's end.
  std::memset(begin.szDescription, 'x', sizeof begin.szDescription);
  STATEMGRSTATUS status{};
  ASSERT_TRUE(SRSetRestorePointA(&begin, &status));
  EXPECT_EQ(status.nStatus, 0u);
  EXPECT_EQ(status.llSequenceNumber, 301);
  auto point = machine::FindRestorePoint(301);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->description, std::string(64, 'x'));
  EXPECT_EQ(point->kind, MODIFY_SETTINGS);

  RESTOREPOINTINFOA end = Request(END_NESTED_SYSTEM_CHANGE, CANCELLED_OPERATION, 301);
  ASSERT_TRUE(SRSetRestorePointA(&end, &status));
  EXPECT_TRUE(machine::FindRestorePoint(301)->cancelled);
  // Ended already, unknown, or an event that is no begin or end: the sequence status.
  for (RESTOREPOINTINFOA bad : {end, Request(END_SYSTEM_CHANGE, 0, 999), Request(7, 0)}) {
    EXPECT_FALSE(SRSetRestorePointA(&bad, &status));
    EXPECT_EQ(status.nStatus, ERROR_INVALID_DATA);
  }
  EXPECT_FALSE(SRSetRestorePointA(nullptr, &status));

  // Numbers are not used twice, even after a removal.
  EXPECT_EQ(SRRemoveRestorePoint(301), ERROR_SUCCESS);
  EXPECT_EQ(SRRemoveRestorePoint(301), ERROR_INVALID_DATA);
  ASSERT_TRUE(SRSetRestorePointA(&begin, &status));
  EXPECT_EQ(status.llSequenceNumber, 302);
}

TEST_F(SrclientTest, InjectedServiceStatus) {
  machine::SetRestoreServiceStatus(112);
  RESTOREPOINTINFOA begin = Request(BEGIN_SYSTEM_CHANGE, APPLICATION_INSTALL);
  STATEMGRSTATUS status{};
  EXPECT_FALSE(SRSetRestorePointA(&begin, &status));
  EXPECT_EQ(status.nStatus, 112u);
  EXPECT_EQ(SRRemoveRestorePoint(301), 112u);
  EXPECT_TRUE(machine::RestorePoints().empty());
  machine::SetRestoreServiceStatus(0);
  EXPECT_TRUE(SRSetRestorePointA(&begin, &status));
  EXPECT_EQ(machine::RestorePoints().size(), 1u);
}

}  // namespace
