// The INI, service, ODBC, environment and scheduled-task statements: what the installer road
// queues, the texts the native road hands on, the service state words, and the tasks the
// scheduled-task statements leave in the machine's task store.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "install/MsiProperties.h"
#include "install/NativeEngine.h"
#include "StatementScript.h"
#include "machine/accounts_store.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "machine/tasks_store.h"
#include "machine/testing.h"
#include "rtl/threads.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptServicesBridge.h"
#include "script/VariableManager.h"
#include "statements/NativeStatements.h"
#include "statements/ServiceStatements.h"
#include "win32/services.h"
#include "win32/taskscheduler.h"

using namespace tarvex;

namespace {

using TLines = std::vector<std::string>;

// Copies the list into a vector so that a whole queue can be compared with EXPECT_EQ in one go,
// length and order included.
TLines Lines(const rtl::TStringList& list) {
    TLines out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

// Empties what one statement leaves behind for the next: variables, script, native queue,
// statement lists and queued MSI properties. It runs between table rows as well as between tests.
// Since it also clears the variables, Define has to follow before another statement runs.
// StatementParamLists holds a pointer to the loaded script's blocks, so it is pointed there again
// here, and TearDown empties it afterwards.
void ResetState() {
    ClearAllVariables();
    LoadedScript().Clear();
    StatementParamLists() = {&LoadedScript().ParamBlocks};
    ResetNativeEngine();
    ResetStatementLists();
    QueuedMsiProperties().Clear();
    SetTargetPlatform("Win32");
}

// Runs one statement at a time against a test machine and leaves its effects to be examined: the
// queued MSI properties, the native spool queue, script variables or machine records. SetUp builds
// the global engine state and starts on the installer road; a test that wants the native road
// resets and defines again. Script, variables and queues are shared by the whole process, so
// TearDown has to clear them too.
class ServiceStatements : public machine::test::MachineTest {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        InstallScriptServices();
        ResetEngineGlobals();
        // Set after ResetEngineGlobals, so that the reset cannot undo it.
        SilentMode = true;
        ResetState();
        Define("FALSE");
    }
    void TearDown() override {
        // The run goes first, while the script and parameter lists it was made for are still in
        // place.
        run_.reset();
        ResetState();
        StatementParamLists().clear();
    }
    // The argument picks the road: "FALSE" sends a statement's values to the queued MSI
    // properties, "TRUE" to the native spool queue. APP is "Demo", so "Svc$APP$" in the tables is
    // expected back as "SvcDemo". The first pair is spelled out because it fixes the element type
    // of the braced list; the bare braces after it convert to that type.
    void Define(const char* nativeEngine) {
        for (auto [name, value] : {std::pair{"NATIVE_ENGINE", nativeEngine}, {"DELAYUNTIL_APPLYCHANGES", "TRUE"},
                                   {"APP", "Demo"}, {"ABORTEDONERROR", "FALSE"}})
            DefineVar(name, value, "Test");
    }

    // Loads one statement (with a command header) as the script and runs its handler.
    void Run(const std::string& command, const TLines& params, const std::string& header = "0000000A") {
        const int32_t index = test::LoadStatement(command, params, "svc.tvs", "", header);
        // Replaces the run of the previous call. It is kept in a member rather than a local so
        // that a test can still read its InstallerPropertyLines once the statement has finished.
        run_ = test::NewRun("C:\\Setup\\setup.msi");
        test::RunStatement(*run_, index);
    }

    std::unique_ptr<TScriptRun> run_;
};

// Shared by both roads, so a change here alters both expected lists. The doubled backslashes are
// in the parameter text itself: the path reads C:\\Svc\$APP$ and becomes C:\Svc\Demo, while the
// password at index 13 must keep its pair, which shows that it is expanded but not treated as a
// path.
const TLines kInstallService = {"",    "C:\\\\Svc\\$APP$", "", "Svc$APP$", "The $APP$", "About $APP$",
                                "0",   "FALSE",            "carried", "RpcSs~Tcpip", "1", "1",
                                "Acc", "pa\\\\ss$APP$",    "-run C:\\\\x"};

// ---- the installer road ----

TEST_F(ServiceStatements, InstallerRoadQueuesTheValuesInTheirOrder) {
    // Parameters that are missing from values are ones the statement must not queue: the INI row
    // has six parameters, but the file name and the "3" do not appear. An empty list, as for the
    // DSN row, still expects the action line itself.
    struct Case {
        const char* command;
        TLines params;
        TLines values;  // value properties 1, 2, ...
    } cases[] = {
        {"Edit INI File",
         {"C:\\\\$APP$", "app.ini", "3", "Sec$APP$", "Key", "C:\\\\v"},
         {"C:\\Demo", "SecDemo", "Key", "C:\\v"}},
        {"Control Service", {"Svc$APP$", "C:\\\\arg", "5", "TRUE"}, {"SvcDemo", "C:\\arg"}},
        // Every value a path, but the password expanded only; "~" stays for the package's list.
        {"Install Service",
         kInstallService,
         {"C:\\Svc\\Demo", "SvcDemo", "The Demo", "carried", "RpcSs~Tcpip", "Acc", "pa\\\\ssDemo", "-run C:\\x",
          "About Demo"}},
        {"Create ODBC DSN", {"Data$APP$", "Driver", "TRUE", "Database=[APP]"}, {}},
        {"Install ODBC Driver", {"Driver", "", "", "C:\\\\Drivers\\$APP$", "", "Setup=x.dll"}, {"C:\\Drivers\\Demo"}},
        {"Set Environment", {"PATHX", "C:\\\\$APP$", "0", "0", "FALSE", "TRUE"}, {"C:\\Demo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Without the reset the queue would still hold the previous row's lines and the exact
        // comparison below would fail.
        ResetState();
        Define("FALSE");
        Run(c.command, c.params);
        // The default header "0000000A" forms the names. Each name is followed by its value on the
        // next entry, so the four INI values give 2 + 4 * 2 = 10 entries, from A0000000A, TRUE to
        // P0000000A_4, C:\v.
        TLines expected{"A0000000A", "TRUE"};
        for (size_t k = 0; k < c.values.size(); ++k) {
            expected.push_back("P0000000A_" + std::to_string(k + 1));
            expected.push_back(c.values[k]);
        }
        EXPECT_EQ(Lines(QueuedMsiProperties()), expected);
        // The run keeps its own record of the same lines, which has to agree with the global queue
        // entry for entry.
        EXPECT_EQ(Lines(run_->InstallerPropertyLines()), expected);
    }
    // Of Install Service's nine values the account is the sixth and the password the seventh. The
    // marks are read after later rows have cleared the queue, so the secret mark must outlast the
    // queued line it belongs to.
    EXPECT_FALSE(IsSecretMsiProperty("P0000000A_6"));
    EXPECT_TRUE(IsSecretMsiProperty("P0000000A_7"));
}

// ---- the native road: the texts the native engine receives ----

TEST_F(ServiceStatements, NativeRoadHandsOnTheActionTexts) {
    // The same parameters come out differently here than on the installer road. The INI folder and
    // file arrive joined, the environment value keeps its doubled backslash (C:\\Demo, not
    // C:\Demo), and so do the service's start parameters.
    struct Case {
        const char* command;
        TLines params;
        TLines fields;
    } cases[] = {
        {"Edit INI File",
         {"C:\\\\$APP$", "app.ini", "4", "Sec", "Key", "v$APP$"},
         {"C:\\Demo\\app.ini", "Sec", "Key", "vDemo", "4"}},
        {"Control Service", {"Svc$APP$", "C:\\\\arg", "5", "TRUE"}, {"SvcDemo", "C:\\arg", "5", "TRUE"}},
        // The header, the translated texts with each "~" marked, then the native action's own
        // parameters: the password expanded only.
        {"Install Service",
         kInstallService,
         {"0000000A", "SvcDemo", "The Demo", "About Demo", "carried", "RpcSs$NULL$Tcpip", "C:\\Svc\\Demo", "0",
          "FALSE", "1", "1", "Acc", "pa\\\\ssDemo", "-run C:\\\\x"}},
        // "[" and "]" read as "$" before expansion.
        {"Create ODBC DSN",
         {"Data$APP$", "Driver", "TRUE", "Database=[APP]\\[APP]"},
         {"DataDemo", "Driver", "TRUE", "Database=Demo\\Demo"}},
        {"Set Environment", {"PATHX", "C:\\\\$APP$", "1", "2", "TRUE", "FALSE"},
         {"PATHX", "C:\\\\Demo", "1", "2", "TRUE", "FALSE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ResetState();
        Define("TRUE");
        Run(c.command, c.params);
        const TLines queue = Lines(NativeSpoolQueue());
        // One statement adds four entries. The first is the command and the third its fields as
        // comma text, decoded below before comparing. The assertion stops the test here, because
        // indexing a shorter queue would read past its end.
        ASSERT_EQ(queue.size(), 4u);
        EXPECT_EQ(queue[0], c.command);
        EXPECT_EQ(rtl::FromCommaText(queue[2]), c.fields);
        // The two roads exclude each other: a statement spooled for the native engine must not
        // also leave properties for the installer.
        EXPECT_EQ(QueuedMsiProperties().Count(), 0);
    }
}

// ---- Check Service ----

TEST_F(ServiceStatements, CheckServiceWritesTheStateWord) {
    // Gives each of the seven Win32 service states a service of its own, so the digit in the name
    // is the state: Svc4 is running, Svc7 paused.
    for (uint32_t state = 1; state <= 7; ++state) {
        machine::ServiceRecord record;
        record.name = "Svc" + std::to_string(state);
        record.display_name = record.name;
        record.state = state;
        record.pending_queries = 100;  // a pending state stays pending for these queries
        machine::PutService(record);
    }
    // Besides the state words, the rows show that "svc2" finds Svc2 whatever the case, that this
    // computer may be named outright, and that another computer gives the same word as an unknown
    // service.
    struct Case {
        const char* service;
        const char* computer;
        const char* word;
    } cases[] = {
        {"Svc1", "", "STOPPED"},           {"svc2", "", "STARTING"},
        {"Svc3", "", "STOPPING"},          {"Svc4", "", "RUNNING"},
        {"Svc5", "", "CONTINUE_PENDING"},  {"Svc6", "", "PAUSE_PENDING"},
        {"Svc7", "", "PAUSED"},            {"Svc7", "\\\\TARVEX-PC", "PAUSED"},
        {"NoSuchService", "", "NOTINSTALLED"}, {"Svc4", "\\\\ELSEWHERE", "NOTINSTALLED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " on " + c.computer);
        Run("Check Service", {c.service, c.computer, "state"});
        // The third parameter names the variable that receives the word; it is given as "state"
        // and read back as "STATE".
        EXPECT_EQ(GetVar("STATE"), c.word);
    }
    // Values on both sides of the range 1 to 7 must fall back to a word as well, zero and
    // negatives included.
    for (int32_t state : {-1, 0, 8, 100}) EXPECT_EQ(ServiceStateWord(state), "NOTINSTALLED") << state;
}

// ---- scheduled tasks ----

class ScheduledTasks : public ServiceStatements {
protected:
    // "Schedule Task" with parameters 3 to 9 and 13, 14; the program C:\App\run.exe.
    void Schedule(const std::string& name, const TLines& p3to9, const std::string& account = "",
                  const std::string& password = "") {
        // Builds 14 parameters: name, empty computer, the seven from p3to9, program, folder,
        // arguments, account and password. p3to9 must hold exactly seven entries, or everything
        // after it shifts to the wrong position.
        TLines params{name, ""};
        params.insert(params.end(), p3to9.begin(), p3to9.end());
        for (const char* p : {"C:\\\\App\\run.exe", "C:\\App", "/quiet $APP$", ""}) params.push_back(p);
        // The loop takes literals only, so it pushed an empty placeholder as parameter 13, which
        // the account now fills.
        params.back() = account;
        params.push_back(password);
        Run("Schedule Task", params);
    }
    // The statement is expected to start its triggers on the current local date, so the expected
    // record is computed rather than fixed. tm_year counts from 1900 and tm_mon from 0, hence the
    // two additions. Fields not set here keep the record's defaults, and these are compared too.
    static machine::TaskTriggerRecord Today(uint32_t kind) {
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        machine::TaskTriggerRecord t;
        t.kind = kind;
        t.begin_year = static_cast<uint32_t>(today.tm_year + 1900);
        t.begin_month = static_cast<uint32_t>(today.tm_mon + 1);
        t.begin_day = static_cast<uint32_t>(today.tm_mday);
        return t;
    }
};

TEST_F(ScheduledTasks, TriggersFromTheScheduleParameters) {
    const auto weekly = [](uint32_t day, uint32_t hour, uint32_t minute) {
        machine::TaskTriggerRecord t = Today(TASK_TIME_TRIGGER_WEEKLY);
        t.days_of_week = day;
        t.weeks_interval = 1;
        t.start_hour = hour;
        t.start_minute = minute;
        return t;
    };
    const auto daily = [](uint32_t hour, uint32_t minute) {
        machine::TaskTriggerRecord t = Today(TASK_TIME_TRIGGER_DAILY);
        t.days_interval = 1;
        t.start_hour = hour;
        t.start_minute = minute;
        return t;
    };
    struct Case {
        const char* name;
        // In order: at system start, at logon, on a schedule, day text, time text, run only when
        // connected, and the flags text. The first three are switches; the day and time count only
        // when the schedule switch is exactly "TRUE".
        TLines p3to9;
        // "7:05 PM" becomes 19:05 and "12:30 AM" becomes 0:30, while "19:05" is taken as it
        // stands. Seconds are accepted but dropped. Text that does not parse, or "13:00 PM", gives
        // 0:00 and still leaves a daily trigger. For days, "SUNDAY, monday" gives Monday: the
        // words are tried in week order, not in the order they are written.
        machine::TaskTriggerRecord trigger;
    } cases[] = {
        {"first day word wins, Monday first", {"", "", "TRUE", "Every Tuesday and Friday", "7:05 PM", "", ""},
         weekly(TASK_TUESDAY, 19, 5)},
        {"Monday before Sunday", {"", "", "TRUE", "SUNDAY, monday", "12:30 AM", "", ""}, weekly(TASK_MONDAY, 0, 30)},
        {"Sunday", {"", "", "TRUE", "on sundays", "12:00 PM", "", ""}, weekly(TASK_SUNDAY, 12, 0)},
        {"no day word: daily", {"", "", "TRUE", "daily", "19:05", "", ""}, daily(19, 5)},
        {"seconds read", {"", "", "TRUE", "", "08:15:30 am", "", ""}, daily(8, 15)},
        {"not a time: 12:00 AM", {"", "", "TRUE", "daily", "7h05", "", ""}, daily(0, 0)},
        {"hour out of range", {"", "", "TRUE", "daily", "13:00 PM", "", ""}, daily(0, 0)},
        {"exact TRUE only", {"", "", "true", "Monday", "7:05 PM", "", ""}, Today(TASK_TIME_TRIGGER_ONCE)},
        {"at logon", {"", "TRUE", "", "", "", "", ""}, Today(TASK_EVENT_TRIGGER_AT_LOGON)},
        {"system start is tested later", {"TRUE", "TRUE", "", "", "", "", ""},
         Today(TASK_EVENT_TRIGGER_AT_SYSTEMSTART)},
        {"an event replaces the schedule's kind",
         {"", "TRUE", "TRUE", "Friday", "9:30 AM", "", ""},
         [&] {
             // Only the kind changes to logon. The Friday bit, the weekly interval and the 9:30
             // start stay in the record, although a logon trigger is not a weekly one.
             machine::TaskTriggerRecord t = weekly(TASK_FRIDAY, 9, 30);
             t.kind = TASK_EVENT_TRIGGER_AT_LOGON;
             return t;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schedule("Job", c.p3to9);
        // Saved as "Job" and looked up as "job": names match regardless of case, and the stored
        // spelling is kept.
        const auto task = machine::FindScheduledTask("job");
        ASSERT_TRUE(task);
        EXPECT_EQ(task->name, "Job");
        ASSERT_EQ(task->triggers.size(), 1u);  // the old trigger replaced each time
        EXPECT_EQ(task->triggers[0], c.trigger);
    }
    EXPECT_EQ(machine::ScheduledTasks().size(), 1u);  // one task, edited each time
}

TEST_F(ScheduledTasks, ProgramFlagsAndAccount) {
    struct Case {
        const char* name;
        // Compared exactly: "TRUE" sets the connected-to-internet flag, while the "true" in a
        // later row does not.
        const char* internet;
        // Two values joined by a bar. The left must be exactly "TRUE" for the interactive flag.
        // The right is read as a boolean in any case and controls running only when logged on:
        // without a bar it counts as true, and "yes", which is no boolean, counts as false. So
        // "TRUE|yes" gives the interactive flag alone.
        const char* flags;
        uint32_t expected;
    } cases[] = {
        {"logged on by default", "", "", TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
        {"interactive", "", "TRUE", TASK_FLAG_INTERACTIVE | TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
        {"interactive exact case", "", "True", TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
        {"not only when logged on", "TRUE", "TRUE|FALSE", TASK_FLAG_INTERACTIVE | TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET},
        {"boolean after the bar", "true", "|true", TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
        {"not a boolean after the bar", "", "TRUE|yes", TASK_FLAG_INTERACTIVE},
        {"no flags", "", "FALSE|0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schedule(c.name, {"", "TRUE", "", "", "", c.internet, c.flags});
        const auto task = machine::FindScheduledTask(c.name);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->flags, c.expected);
        EXPECT_EQ(task->application, "C:\\App\\run.exe");
        EXPECT_EQ(task->working_directory, "C:\\App");
        EXPECT_EQ(task->parameters, "/quiet Demo");
        EXPECT_EQ(task->account, "");
        EXPECT_FALSE(task->password_set);
    }

    // An account of this computer with a password: only that one was set is kept.
    machine::LocalUserRecord user;
    // The account has to exist before the task is scheduled, since an unknown one keeps the task
    // from being saved.
    user.name = "Runner";
    ASSERT_TRUE(machine::AddLocalUser(user));
    Schedule("As user", {"", "TRUE", "", "", "", "", ""}, "Runner", "se\\\\cr$APP$et");
    auto task = machine::FindScheduledTask("As user");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->account, "Runner");
    EXPECT_TRUE(task->password_set);
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(machine::Root())) {
        // rfind at position 0 is a prefix test, so files stored beside the database under a longer
        // name are searched as well.
        if (entry.path().filename().string().rfind("machine.db", 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        bytes += s.str();
    }
    // The password ends in "cr$APP$et", which expands to "crDemoet". Searching for that tail
    // avoids the backslashes, so the check does not depend on how they are stored.
    EXPECT_EQ(bytes.find("crDemoet"), std::string::npos);

    // An account this computer does not know: the task is not saved, nothing is reported.
    Schedule("Nobody's", {"", "TRUE", "", "", "", "", ""}, "NoSuchUser", "x");
    EXPECT_FALSE(machine::FindScheduledTask("Nobody's"));

    // Not the NT family: no account is set.
    machine::UpdateProfile([](machine::Profile& p) {
        p.platform_id = 1;
        p.major = 4;
        p.minor = 90;
    });
    // The same unknown account that prevented the save above is ignored on this platform, so the
    // task is saved without it.
    Schedule("Old", {"", "TRUE", "", "", "", "", ""}, "NoSuchUser", "x");
    task = machine::FindScheduledTask("Old");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->account, "");
    EXPECT_FALSE(task->password_set);
}

TEST_F(ScheduledTasks, SchedulerServiceAndTargetComputer) {
    machine::EnsureTaskSchedulerService();
    auto service = machine::FindService(machine::kTaskSchedulerService);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->state, SERVICE_RUNNING);

    // Stopped: started by the statement.
    service->state = SERVICE_STOPPED;
    machine::PutService(*service);
    Schedule("Started", {"TRUE", "", "", "", "", "", ""});
    EXPECT_TRUE(machine::FindScheduledTask("Started"));
    EXPECT_EQ(machine::FindService(machine::kTaskSchedulerService)->state, SERVICE_RUNNING);

    // Stopped and disabled: nothing happens, nothing is reported.
    service->state = SERVICE_STOPPED;
    service->start_type = SERVICE_DISABLED;
    machine::PutService(*service);
    Schedule("Never", {"TRUE", "", "", "", "", "", ""});
    // "Started" is left from the step above so that the delete has a real task to fail on; without
    // it, a delete that did nothing could not be told from one that worked.
    Run("Delete Scheduled Task", {"Started", ""});
    EXPECT_FALSE(machine::FindScheduledTask("Never"));
    EXPECT_TRUE(machine::FindScheduledTask("Started"));

    // The state is still stopped, so the first statement in the loop below has to start the
    // service again before it can save its task.
    service->start_type = SERVICE_AUTO_START;
    machine::PutService(*service);
    // Only this computer answers, named with or without the leading backslashes.
    for (const char* computer : {"TARVEX-PC", "\\\\tarvex-pc", "\\\\ELSEWHERE", "ELSEWHERE"}) {
        // Spelled out in full because Schedule leaves the computer parameter empty.
        Run("Schedule Task", {"At", computer, "TRUE", "", "", "", "", "", "", "C:\\x.exe", "", "", "", ""});
        const bool here = std::string(computer).find("ELSEWHERE") == std::string::npos;
        EXPECT_EQ(static_cast<bool>(machine::FindScheduledTask("At")), here) << computer;
        Run("Delete Scheduled Task", {"At", computer});
        EXPECT_FALSE(machine::FindScheduledTask("At")) << computer;
        // "Started" must survive each round, which shows that a delete removes the named task and
        // not the others.
        EXPECT_TRUE(machine::FindScheduledTask("Started")) << computer;
    }
    Run("Delete Scheduled Task", {"Started", ""});
    Run("Delete Scheduled Task", {"Started", ""});  // gone already: not reported
    EXPECT_TRUE(machine::ScheduledTasks().empty());
}

}  // namespace
