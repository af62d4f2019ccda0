// The scheduled-task statements over the task scheduler component: the component checks the
// scheduler service (starting it when it can), opens the scheduler, aims it at the target
// computer and finds, creates, edits, saves and deletes tasks; each failure is an error of
// the component, which the statements catch.
#include "install/MsiProperties.h"
#include "statements/TaskStatements.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "rtl/strings.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "statements/RedirectionOff.h"
#include "statements/StatementRoads.h"
#include "win32/sysinfo.h"
#include "win32/taskscheduler.h"

namespace tarvex {

namespace {

class ETaskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The scheduled-task component: one open scheduler at a time, closed however the statement ends.
class TTaskScheduler {
public:
    ~TTaskScheduler() { Close(); }

    // Raises when the service does not run and cannot be started.
    void Open() {
        if (!win32::TaskScheduler::ServiceRunning(true)) throw ETaskError("Task Scheduler service is not running.");
        scheduler_.emplace();
    }
    void Close() { scheduler_.reset(); }

    // The target computer, as the scheduler reads it back: a name without the two leading
    // backslashes is set again with them.
    void SetTargetComputer(const std::string& computer) {
        Check(Scheduler().SetTargetComputer(computer), computer);
        const std::string read = Scheduler().GetTargetComputer();
        if (read.rfind("\\\\", 0) != 0) Check(Scheduler().SetTargetComputer("\\\\" + read), read);
    }

    bool Exists(const std::string& name) {
        win32::Task task;
        return Scheduler().Activate(name, task) == 0;
    }
    win32::Task Activate(const std::string& name) {
        win32::Task task;
        if (Scheduler().Activate(name, task) != 0) throw ETaskError(Format("Could not activate \"%s\" task.", name));
        return task;
    }
    win32::Task Create(const std::string& name) {
        win32::Task task;
        const HRESULT hr = Scheduler().NewWorkItem(name, task);
        if (hr == TASK_E_EXISTS) throw ETaskError(Format("Task with the name \"%s\" already exists.", name));
        Check(hr, name);
        return task;
    }
    void Save(const std::string& name, const win32::Task& task) { Check(Scheduler().Save(name, task), name); }
    void Delete(const std::string& name) {
        const HRESULT hr = Scheduler().Delete(name);
        if (hr == TASK_E_NOT_FOUND) throw ETaskError(Format("Task \"%s\" is not activated.", name));
        Check(hr, name);
    }

private:
    static std::string Format(const char* pattern, const std::string& name) {
        std::string text = pattern;
        text.replace(text.find("%s"), 2, name);
        return text;
    }
    static void Check(HRESULT hr, const std::string& what) {
        if (hr != 0) throw ETaskError(what + ": " + std::to_string(static_cast<uint32_t>(hr)));
    }
    win32::TaskScheduler& Scheduler() {
        if (!scheduler_) throw ETaskError("Task Scheduler service is not running.");
        return *scheduler_;
    }
    std::optional<win32::TaskScheduler> scheduler_;
};

TTaskScheduler& HostTaskScheduler() {
    static TTaskScheduler component;  // main thread
    return component;
}

// Closes the host form's scheduler however the statement ends.
struct TCloseScheduler {
    ~TCloseScheduler() { HostTaskScheduler().Close(); }
};

bool IsNtFamily() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// A number of one or two digits at `i`.
bool Digits(const std::string& s, size_t& i, int32_t& value) {
    const size_t start = i;
    value = 0;
    while (i < s.size() && i - start < 2 && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
    return i > start;
}

// A time in the United States English format: hours and minutes (seconds optional) separated
// by ":", with or without AM or PM after a blank. nullopt when the text is no such time.
std::optional<std::pair<int32_t, int32_t>> ParseUsTime(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    const std::string s = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    size_t i = 0;
    int32_t hour = 0, minute = 0, second = 0;
    if (!Digits(s, i, hour) || i >= s.size() || s[i++] != ':' || !Digits(s, i, minute)) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!Digits(s, i, second)) return std::nullopt;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    const std::string marker = rtl::AnsiUpperCase(s.substr(i));
    if (minute > 59 || second > 59) return std::nullopt;
    if (marker.empty()) {
        if (hour > 23) return std::nullopt;
    } else if (marker == "AM" || marker == "PM") {
        if (hour < 1 || hour > 12) return std::nullopt;
        hour %= 12;
        if (marker == "PM") hour += 12;
    } else {
        return std::nullopt;
    }
    return std::make_pair(hour, minute);
}

// The bit of the first week-day word the text contains, Monday first; 0 when none.
uint16_t FirstDayBit(const std::string& text) {
    static const struct {
        const char* word;
        uint16_t bit;
    } days[] = {{"monday", TASK_MONDAY},     {"tuesday", TASK_TUESDAY}, {"wednesday", TASK_WEDNESDAY},
                {"thursday", TASK_THURSDAY}, {"friday", TASK_FRIDAY},   {"saturday", TASK_SATURDAY},
                {"sunday", TASK_SUNDAY}};
    const std::string lower = rtl::AnsiLowerCase(text);
    for (const auto& day : days)
        if (lower.find(day.word) != std::string::npos) return day.bit;
    return 0;
}

void OpenAt(TTaskScheduler& scheduler, const TScriptRun& run) {
    scheduler.Open();
    scheduler.SetTargetComputer(PathParam(run, 2));
}

void ScheduleTaskSteps(TScriptRun& run, const std::string& name) {
    TTaskScheduler& scheduler = HostTaskScheduler();
    TCloseScheduler close;
    OpenAt(scheduler, run);
    win32::Task task = scheduler.Exists(name) ? scheduler.Activate(name) : scheduler.Create(name);
    task.working_directory = PathParam(run, 11);
    task.parameters = ParametersParam(run, 12);
    task.application = PathParam(run, 10);

    const std::string flagsText = run.Param(9);
    const size_t bar = flagsText.find('|');
    const std::string interactive = flagsText.substr(0, bar);
    const std::string loggedOn = bar == std::string::npos ? "TRUE" : flagsText.substr(bar + 1);
    task.flags = IsTrueText(loggedOn) ? TASK_FLAG_RUN_ONLY_IF_LOGGED_ON : 0;
    if (interactive == "TRUE") task.flags |= TASK_FLAG_INTERACTIVE;
    if (run.Param(8) == "TRUE") task.flags |= TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET;

    win32::TaskTrigger trigger;  // once, all times zero
    if (run.Param(5) == "TRUE") {
        trigger.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
        const auto time = ParseUsTime(run.Param(7));
        trigger.wStartHour = static_cast<uint16_t>(time ? time->first : 0);
        trigger.wStartMinute = static_cast<uint16_t>(time ? time->second : 0);
        trigger.rgfDaysOfTheWeek = FirstDayBit(run.Param(6));
        trigger.WeeksInterval = 1;
        if (trigger.rgfDaysOfTheWeek == 0) {
            trigger.TriggerType = TASK_TIME_TRIGGER_DAILY;
            trigger.WeeksInterval = 0;
            trigger.DaysInterval = 1;
        }
    }
    if (run.Param(4) == "TRUE") trigger.TriggerType = TASK_EVENT_TRIGGER_AT_LOGON;
    if (run.Param(3) == "TRUE") trigger.TriggerType = TASK_EVENT_TRIGGER_AT_SYSTEMSTART;
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    trigger.wBeginYear = static_cast<uint16_t>(today.tm_year + 1900);
    trigger.wBeginMonth = static_cast<uint16_t>(today.tm_mon + 1);
    trigger.wBeginDay = static_cast<uint16_t>(today.tm_mday);
    task.triggers = {trigger};

    if (IsNtFamily()) {
        task.account = PathParam(run, 13);
        // The password is expanded only: a path's rules would change it. An empty one passes none.
        const std::string password = ExpandSecretParam(run.Param(14));
        if (password.empty()) task.password.reset();
        else task.password = password;
    }
    scheduler.Save(name, task);
}

void ScheduleTaskStatement(TScriptRun& run) {
    TRedirectionOff redirection;
    const std::string name = TranslatedParam(run, 1, 1);
    try {
        ScheduleTaskSteps(run, name);
    } catch (const std::exception&) {
        // The component's errors never reach the user.
    }
}

void DeleteScheduledTaskStatement(TScriptRun& run) {
    const std::string name = TranslatedParam(run, 1, 1);
    try {
        TTaskScheduler& scheduler = HostTaskScheduler();
        TCloseScheduler close;
        OpenAt(scheduler, run);
        scheduler.Delete(name);
    } catch (const std::exception&) {
        // As above: not reported.
    }
}

}  // namespace

std::span<const TCommandEntry> TaskStatementRows() {
    static constexpr TCommandEntry rows[] = {
        {"Schedule Task", ScheduleTaskStatement},
        {"Delete Scheduled Task", DeleteScheduledTaskStatement},
    };
    return rows;
}

}  // namespace tarvex
