/*
 * Checks the critical-error reports in two ways. Reports that are meant to return run inside the
 * test process: an answer is queued, the report is made, and the text, caption and buttons of the
 * recorded message box are compared. Reports that may end the process run in a child, which the
 * fixture copies into a temporary folder, spawns and waits for, so that exit code, captured output
 * and log file can be examined. The action setting and the recorded boxes are shared by the whole
 * process, so tests clear the boxes before a report and put the action back after changing it.
 */
#include "gravix/qx_critical_errors.h"
#include "machine/testing.h"
#include "tvxtest/files.h"
#include "win32/msgbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child runs
// with the environment of the test process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tvx::win32::clear_message_boxes;
using tvx::win32::queue_message_box_answer;
using tvx::win32::shown_message_boxes;

// The expected report names the running program, so its path is read from the /proc link. readlink
// adds no terminator, hence the explicit length; a failure (-1) gives an empty string.
std::string own_path()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// Reports with answer Yes (so the call returns here) and gives the box text.
std::string report_text(const char* location, int32_t line, const char* reason)
{
    // Boxes from earlier reports are dropped, so the last box shown belongs to this call.
    clear_message_boxes();
    queue_message_box_answer(IDYES);
    handle_unrecoverable_error(location, line, reason);
    const auto shown = shown_message_boxes();
    // Without a box the result is empty, so a missing report shows up as a failed comparison
    // instead of a read from an empty list.
    return shown.empty() ? std::string() : shown.back().text;
}

const std::string question_tail =
    "\n\nIf you try to continue, the program may crash or behave strangely. Do you want to try "
    "to continue?\n\nSelect \"Yes\" to ignore this error and try to continue.\nSelect \"No\" to "
    "shut down the program. (Recommended.)";

TEST(CriticalErrorAction, OutOfRangeValuesLeaveTheSetting)
{
    // Expects the setting of a fresh process, so nothing run earlier in the same process may leave
    // another action behind.
    EXPECT_EQ(get_critical_error_action(), CRITICAL_ERROR_SHOW_MESSAGE);
    // A setting other than the initial one is chosen first; otherwise a refused value could not be
    // told from a reset to the default.
    set_critical_error_action(CRITICAL_ERROR_TERMINATE);
    set_critical_error_action(static_cast<CRITICAL_ERROR_ACTIONS>(3));
    EXPECT_EQ(get_critical_error_action(), CRITICAL_ERROR_TERMINATE);
    set_critical_error_action(static_cast<CRITICAL_ERROR_ACTIONS>(-1));
    EXPECT_EQ(get_critical_error_action(), CRITICAL_ERROR_TERMINATE);
    // Also puts back the action that the message box tests below depend on: under the terminating
    // one, their first report would end the test process.
    set_critical_error_action(CRITICAL_ERROR_SHOW_MESSAGE);
    EXPECT_EQ(get_critical_error_action(), CRITICAL_ERROR_SHOW_MESSAGE);
}

TEST(CriticalErrorReport, MessageBoxTextCaptionAndButtons)
{
    const std::string text = report_text("file.cpp", 17, "Broken.");
    EXPECT_EQ(text, "A critical error has occurred in the program \"" + own_path() +
                        "\" or one of its components.\n\nReason: \nBroken.\n\nSource code "
                        "location: \"file.cpp\" at line 17." +
                        question_tail);
    const auto shown = shown_message_boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Unrecoverable Error");
    // MB_DEFBUTTON2 makes No the preselected button, in line with the recommendation in the text.
    EXPECT_EQ(shown[0].type, MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2);
}

TEST(CriticalErrorReport, ReasonLimitAndEmptyReason)
{
    // 2000 characters is the longest reason printed. One more and the whole reason is replaced by
    // a placeholder, not shortened. The blank line in the search string proves that nothing
    // follows the reason.
    const std::string exact(2000, 'r');
    EXPECT_NE(report_text("f", 1, exact.c_str()).find("Reason: \n" + exact + "\n\n"),
              std::string::npos);
    const std::string over(2001, 'r');
    EXPECT_NE(report_text("f", 1, over.c_str()).find("Reason: \n(string too long)\n\n"),
              std::string::npos);
    const std::string empty = report_text("f", 9, "");
    // An empty reason drops its heading too, and the location paragraph follows directly.
    EXPECT_EQ(empty.find("Reason"), std::string::npos);
    EXPECT_NE(empty.find("\n\nSource code location: \"f\" at line 9."), std::string::npos);
}

TEST(CriticalErrorReport, OverlongReportIsCutAtItsStorage)
{
    // The reason stays below its own limit of 2000, so it is not replaced. Location and reason
    // alone make 2500 + 1999 = 4499 characters, and the finished text must stop at 3000.
    const std::string location(2500, 'L');
    const std::string reason(1999, 'r');
    EXPECT_EQ(report_text(location.c_str(), 1, reason.c_str()).size(), 3000u);
}

TEST(CriticalErrorReport, GuaranteesReportOnlyWhenTheirConditionFails)
{
    struct Case {
        const char* name;
        void (*call)();
        const char* reason; // null: no report expected
    };
    // One writable and one constant object, so that the readable and writable checks can be given
    // memory of both kinds.
    static int word = 0;
    static const int constant_word = 0;
    const Case cases[] = {
        {"allocation ok", [] { handle_guarantee_memory_allocation(&word, 4, "g", 1); }, nullptr},
        {"allocation failed", [] { handle_guarantee_memory_allocation(nullptr, 77, "g", 1); },
         "Could not allocate 77 bytes of memory."},
        {"readable", [] { handle_guarantee_memory_readable_ue(&word, 4, "g", 1); }, nullptr},
        {"unreadable", [] { handle_guarantee_memory_readable_ue(nullptr, 8, "g", 1); },
         "The memory block at 0x0, consisting of 8 bytes, is not readable."},
        {"writable", [] { handle_guarantee_memory_writable_ue(&word, 4, "g", 1); }, nullptr},
        {"read-only",
         [] {
             // The cast only satisfies the parameter type. The literal lies in read-only memory,
             // so the check has to find out that the block cannot be written.
             handle_guarantee_memory_writable_ue(const_cast<char*>("literal text"), 4, "g", 1);
         },
         "is not writable."},
        {"constant readable",
         [] { handle_guarantee_memory_readable_ue(&constant_word, 4, "g", 1); }, nullptr},
        {"com ok", [] { handle_guarantee_com_call_success_ue(1, "g", 1); }, nullptr},
        {"com failed",
         [] { handle_guarantee_com_call_success_ue(static_cast<int32_t>(0x80004005u), "g", 1); },
         "A an attempt to use a method or property in a COM component failed. The operating "
         "system returned the error 0x80004005."},
    };
    for (const auto& c : cases) {
        clear_message_boxes();
        // Yes is queued even where no report is expected, so that an unwanted one returns and is
        // counted as a failure instead of ending the test process.
        queue_message_box_answer(IDYES);
        c.call();
        const auto shown = shown_message_boxes();
        if (!c.reason) {
            EXPECT_TRUE(shown.empty()) << c.name;
        } else {
            ASSERT_EQ(shown.size(), 1u) << c.name;
            // A substring search, because the table holds only the reason or a part of it, not the
            // whole report.
            EXPECT_NE(shown[0].text.find(c.reason), std::string::npos) << c.name << shown[0].text;
        }
    }
    clear_message_boxes();
}

// Runs a copy of the helper program from its own temporary folder, so that the
// log file lands there.
class CriticalErrorChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep runs that overlap out of each other's folder. What an
        // earlier process with the same id left behind is removed before use.
        folder = fs::temp_directory_path() /
                 ("gravix_child_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        helper = folder / "crash_helper";
        fs::copy_file(GRAVIX_CRASH_HELPER, helper);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The exit code stays -1 if the child could not be started or was ended by a signal, which no
    // exit status (0 to 255) can equal.
    struct outcome {
        int exit_code = -1;
        std::string output;
    };

    // Starts the helper with these arguments, waits for its end and returns the exit code with
    // everything it printed.
    outcome run(std::vector<std::string> args)
    {
        args.insert(args.begin(), helper.string());
        // Holds pointers into the strings of args, so args must not change once this list is
        // filled; the program path is therefore inserted before.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = folder / "stdout.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 of the child becomes this file. Truncating it keeps the output of an
        // earlier run in the same test out of the result.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        outcome result;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            // The output is read only after the child has ended, when the file is complete.
            waitpid(pid, &status, 0);
            if (WIFEXITED(status))
                result.exit_code = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.output = read(out);
        return result;
    }

    static std::string read(const fs::path& p)
    {
        return tvxtest::ReadBytes(p);
    }

    fs::path folder;
    fs::path helper;
};

TEST_F(CriticalErrorChild, EachActionEndsOrContinuesAsItShould)
{
    const std::string yes = std::to_string(IDYES), no = std::to_string(IDNO);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        bool continued;
    } cases[] = {
        {{"0", "r", yes}, 0, true},
        {{"0", "r", no}, critical_error_exit_code, false},
        {{"0", "r"}, critical_error_exit_code, false},      // unattended: the default No
        {{"0", "r", "0"}, critical_error_exit_code, false}, // box could not be shown
        {{"2", "r"}, critical_error_exit_code, false},
    };
    for (auto& c : cases) {
        const outcome o = run(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(o.output == "continued\n", c.continued) << c.args[0] << " " << c.args.size();
    }
    // Neither showing a box nor plain termination may leave a log.
    EXPECT_FALSE(fs::exists(folder / "qx_critical_errors.txt"));
}

TEST_F(CriticalErrorChild, LogAndTerminateAppendsOneRecordPerFailure)
{
    EXPECT_EQ(run({"1", "first"}).exit_code, critical_error_exit_code);
    EXPECT_EQ(run({"1", ""}).exit_code, critical_error_exit_code);

    const std::string head = "A critical error has occurred in the program \"" + helper.string() +
                             "\" or one of its components.";
    // In the log each line feed of the report becomes CR LF, and the closing question of the
    // message box is left out.
    const std::string first = head +
                              "\r\n\r\nReason: \r\nfirst\r\n\r\nSource code location: "
                              "\"helper.cpp\" at line 42.\r\n\r\n";
    const std::string second =
        head + "\r\n\r\nSource code location: \"helper.cpp\" at line 42.\r\n\r\n";
    // Each record ends with a NUL, and the second run adds to the file without replacing the first
    // record.
    EXPECT_EQ(read(folder / "qx_critical_errors.txt"),
              first + std::string(1, '\0') + second + std::string(1, '\0'));
}

// A program on the machine has its log in its folder there: not under a Windows name in the
// folder the program was started in, and not through a link put in the log's place.
TEST_F(CriticalErrorChild, AProgramOnTheMachineLogsInItsFolderThere)
{
    machine::test::ScopedMachine machine;
    const fs::path tools = machine.Host("C:\\Tools");
    fs::create_directories(tools);
    // run() starts whatever this path names, so from here on the child is the copy inside the
    // machine's folder.
    helper = tools / "crash_helper";
    fs::copy_file(GRAVIX_CRASH_HELPER, helper);
    const fs::path host = folder / "host.txt";
    std::ofstream(host) << "host file";
    for (const bool linked : {false, true}) {
        // Removes the log of the first pass, without which the link could not be created. Were it
        // a link, only the link would go and not its target.
        fs::remove(tools / "qx_critical_errors.txt");
        if (linked)
            fs::create_symlink(host, tools / "qx_critical_errors.txt");
        EXPECT_EQ(run({"1", "r"}).exit_code, critical_error_exit_code);
        // Through a link that leads off the machine no log is written at all.
        EXPECT_EQ(read(tools / "qx_critical_errors.txt").find("Reason: \r\nr\r\n") != std::string::npos, !linked);
        EXPECT_EQ(read(host), "host file");
        // The child inherits this current folder. Searching for a part of the name also catches a
        // file whose single name is a whole Windows path, since a backslash is an ordinary
        // character here.
        for (const auto& e : fs::directory_iterator(fs::current_path()))
            EXPECT_EQ(e.path().filename().string().find("qx_critical_errors"), std::string::npos) << e.path();
    }
}

TEST_F(CriticalErrorChild, UnwritableLogStillEndsTheProcess)
{
    fs::create_directory(folder / "qx_critical_errors.txt"); // cannot be opened as a file
    const outcome o = run({"1", "r"});
    EXPECT_EQ(o.exit_code, critical_error_exit_code);
    // Empty output shows that the report did not return although the log could not be written.
    EXPECT_TRUE(o.output.empty());
    EXPECT_TRUE(fs::is_directory(folder / "qx_critical_errors.txt"));
}

} // namespace
