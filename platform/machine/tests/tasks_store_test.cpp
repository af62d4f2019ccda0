// The scheduled-task store and the scheduler service it seeds.
#include <gtest/gtest.h>

#include "machine/stores.h"
#include "machine/tasks_store.h"
#include "machine/testing.h"

namespace {

// Exercises two stores through their free functions: scheduled tasks, which are put, found,
// replaced and removed by name, and the scheduler's service record, which is seeded on request.
// The tests pass state through those functions alone, so the order of calls within each one
// matters. The seeding tests need a store that starts without the service record.
class TasksStore : public machine::test::MachineTest {};

TEST_F(TasksStore, TasksWithTheirTriggersRoundTrip) {
  machine::ScheduledTaskRecord task;
  task.name = "Nightly Job";
  task.application = "C:\\App\\run.exe";
  task.parameters = "/q";
  task.working_directory = "C:\\App";
  task.flags = 0x2001;
  task.account = "Runner";
  task.password_set = true;
  task.triggers = {{2, 2026, 12, 15, 19, 5, 0, 1, 0x4}, {7, 2026, 12, 15, 0, 0, 0, 0, 0}};
  machine::PutScheduledTask(task);
  auto found = machine::FindScheduledTask("nightly job");
  // ASSERT ends the test here on a miss, because the lines below dereference the result.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Nightly Job");
  EXPECT_EQ(found->application, task.application);
  EXPECT_EQ(found->parameters, "/q");
  EXPECT_EQ(found->working_directory, "C:\\App");
  EXPECT_EQ(found->flags, 0x2001u);
  EXPECT_EQ(found->account, "Runner");
  EXPECT_TRUE(found->password_set);
  EXPECT_EQ(found->triggers, task.triggers);

  // Replacing a task replaces its triggers too.
  task.name = "NIGHTLY JOB";
  task.triggers = {{1, 2026, 1, 2, 3, 4, 1, 0, 0}};
  // The name differs from the stored one only in case, so this put must overwrite: one task
  // remains, with the new spelling and one trigger instead of two.
  machine::PutScheduledTask(task);
  ASSERT_EQ(machine::ScheduledTasks().size(), 1u);
  EXPECT_EQ(machine::ScheduledTasks()[0].name, "NIGHTLY JOB");
  EXPECT_EQ(machine::ScheduledTasks()[0].triggers, task.triggers);

  EXPECT_TRUE(machine::RemoveScheduledTask("Nightly job"));
  // The first removal took the record despite the different case, so the second finds nothing and
  // returns false.
  EXPECT_FALSE(machine::RemoveScheduledTask("Nightly job"));
  EXPECT_FALSE(machine::FindScheduledTask("Nightly job"));
}

TEST_F(TasksStore, SchedulerServiceIsSeededOnce) {
  EXPECT_FALSE(machine::FindService(machine::kTaskSchedulerService));
  machine::EnsureTaskSchedulerService();
  auto service = machine::FindService("schedule");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->state, 4u);
  // A test's change stays; a removed service is not brought back.
  service->state = 1;
  // State goes from the seeded 4 to 1; a second seeding that overwrote the record would bring back
  // 4.
  machine::PutService(*service);
  machine::EnsureTaskSchedulerService();
  EXPECT_EQ(machine::FindService("Schedule")->state, 1u);
  machine::RemoveService("Schedule");
  machine::EnsureTaskSchedulerService();
  EXPECT_FALSE(machine::FindService("Schedule"));
}

TEST_F(TasksStore, ARecordPutBeforeTheFirstUseIsKept) {
  machine::ServiceRecord service;
  service.name = "Schedule";
  service.display_name = "Mine";
  service.state = 1;
  service.start_type = 4;
  // Stored before any seeding call, so the seeding must respect an existing record as well as its
  // own earlier run.
  machine::PutService(service);
  machine::EnsureTaskSchedulerService();
  EXPECT_EQ(machine::FindService("Schedule")->display_name, "Mine");
  EXPECT_EQ(machine::FindService("Schedule")->start_type, 4u);
}

}  // namespace
