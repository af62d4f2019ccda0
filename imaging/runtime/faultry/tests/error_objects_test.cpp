/*
 * Checks error objects through their public calls, comparing stored fields and list texts with the
 * exact English messages. Logic error reports are captured as strings and compared in the same
 * way. The case of an absent dialog library needs a process of its own, since Faultry keeps its
 * loaded libraries in state shared by the whole process. For it, the last test copies the
 * libraries except that one into a temporary folder and runs this same program on the disabled
 * case, with the loader path pointing there.
 */
#include "faultry/qx_errors.h"

#include "gravix/report_capture.h"
#include "machine/testing.h"
#include "win32/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

using gravix_testing::logic_error;
using gravix_testing::reasons_reported;
using V = std::vector<std::string>;

// Every case runs on a fresh machine whose user locale is English.
class ErrorObjects : public machine::test::MachineTest {};

// Returns a std::string, because the buffer holding the text ends with this function.
std::string list_text(const error_class& errors, bool line_breaks)
{
    dynamic_buffer_char_class out;
    errors.create_error_list_string(out, line_breaks);
    return static_cast<const char*>(out);
}

TEST_F(ErrorObjects, ResourceLibrariesBesideFaultryAreFound)
{
    std::unique_ptr<error_class> failure(error_class::check_resource_dll_load_success());
    EXPECT_EQ(failure, nullptr);
}

TEST_F(ErrorObjects, AddErrorFillsSymbolMessageAndLocation)
{
    error_class errors(FILE_CLASS_ERR_FILE_NOT_OPEN, "extra", "file.cpp", 12);
    // 417 lies just past the last file code, 416, so it has no row. The int32_t argument selects
    // the overload that takes a message number.
    errors.add_error(static_cast<error_class_error_list>(417), static_cast<int32_t>(401), "g.cpp", 3);
    ASSERT_EQ(errors.num_errors(), 2);

    error_information_class info;
    ASSERT_TRUE(errors.get_error_info(0, info));
    EXPECT_EQ(info.error_number, 413);
    EXPECT_EQ(info.short_description, "FILE_CLASS_ERR_FILE_NOT_OPEN");
    EXPECT_EQ(info.long_description, "The file is not open.");
    EXPECT_EQ(info.extra_info, "extra");
    EXPECT_EQ(info.source_file_name, "file.cpp");
    EXPECT_EQ(info.source_file_line_number, 12);

    ASSERT_TRUE(errors.get_error_info(1, info));
    EXPECT_EQ(info.error_number, 417); // kept as given
    EXPECT_EQ(info.short_description, "*** INVALID ERROR NUMBER ***");
    EXPECT_EQ(info.long_description, "The error number is not valid.");
    EXPECT_EQ(info.extra_info, "The file is not open."); // message 401 as extra text
    EXPECT_EQ(errors.most_recent_error_number(), 417);

    // The indexes on either side of the valid range 0 to 1. A default-constructed object shows
    // that a failed call writes nothing.
    for (int bad : {-1, 2}) {
        error_information_class untouched;
        EXPECT_FALSE(errors.get_error_info(bad, untouched));
        EXPECT_EQ(untouched.error_number, 0);
        EXPECT_EQ(untouched.short_description, "*** NONINIT ***");
    }

    error_class copy(errors);
    EXPECT_EQ(list_text(copy, true), list_text(errors, true));
    // 417 passes, because the check asks only for a positive number, not for a row in the table.
    EXPECT_TRUE(reasons_reported([&] { errors.verify_integrity(); }).empty());
}

TEST_F(ErrorObjects, ListTextNewestFirstWithAndWithoutLineBreaks)
{
    error_class errors;
    EXPECT_EQ(list_text(errors, true), "No errors have been recorded.");

    errors.add_error(FILE_CLASS_ERR_FILE_NOT_OPEN, "extra", "file.cpp", 12);
    // Empty extra text, empty file name and line -1 leave only the symbol and description lines
    // for this error.
    errors.add_error(RASTORA_ERR_IMAGE_NOT_OPEN, "", "", -1);
    EXPECT_EQ(list_text(errors, true),
              "Error RASTORA_ERR_IMAGE_NOT_OPEN (5612)\n"
              "Description: No image is open.\n\n"
              "Error FILE_CLASS_ERR_FILE_NOT_OPEN (413)\n"
              "Description: The file is not open.\n"
              "Additional information: extra\n"
              "Location: file.cpp, line 12.");
    EXPECT_EQ(list_text(errors, false),
              "Error RASTORA_ERR_IMAGE_NOT_OPEN (5612)   "
              "Description: No image is open.     "
              "Error FILE_CLASS_ERR_FILE_NOT_OPEN (413)   "
              "Description: The file is not open.   "
              "Additional information: extra   "
              "Location: file.cpp, line 12.");
}

TEST_F(ErrorObjects, LocationLines)
{
    // Covers file and line each missing alone, then both; the last text must end with the
    // description.
    const struct {
        const char* file;
        int32_t line;
        const char* expected_tail;
    } cases[] = {
        {"", 17, "\nLocation: unknown source file, line 17."},
        {"f.cpp", -1, "\nLocation: f.cpp."},
        {"", -1, "Description: An unexpected error occurred."},
    };
    for (const auto& c : cases) {
        const error_class errors(UTILON_ERR_UNEXPECTED, "", c.file, c.line);
        const std::string text = list_text(errors, true);
        // A shorter text would make the unsigned subtraction below wrap around and substr throw.
        ASSERT_GE(text.size(), std::string(c.expected_tail).size());
        EXPECT_EQ(text.substr(text.size() - std::string(c.expected_tail).size()), c.expected_tail)
            << text;
    }
}

TEST_F(ErrorObjects, EmptyListAndZeroNumberAreReported)
{
    const error_class none;
    // Starts at a value other than the expected one, so the check below proves that the call
    // returned it.
    error_class_error_list n = UTILON_ERR_INTERNAL;
    EXPECT_EQ(reasons_reported([&] { n = none.most_recent_error_number(); }),
              V{logic_error("num_errors() > 0")});
    EXPECT_EQ(n, ERROR_CLASS_ERR_UNINITIALIZED_ERROR_VARIABLE);

    // add_error accepts the number 0; only verify_integrity reports it.
    const error_class zero(ERROR_CLASS_ERR_UNINITIALIZED_ERROR_VARIABLE, "", "", -1);
    EXPECT_EQ(reasons_reported([&] { zero.verify_integrity(); }),
              V{logic_error("error_info.error_number > 0")});
}

// Child half of the test below: run with Faultry loaded from a folder that
// lacks the dialog library. A disabled case, so that no run counts it as a case of its own;
// the test below runs it alone in its child and fails unless it passed there.
TEST_F(ErrorObjects, DISABLED_ChildWithoutDialogLibrary)
{
    // Keeps the case from failing when disabled tests are run beside a full set of libraries.
    if (!std::getenv("FAULTRY_CHILD_WITHOUT_DIALOGS"))
        GTEST_SKIP() << "runs only as the child of MissingDialogLibraryIsReported";
    std::unique_ptr<error_class> failure(error_class::check_resource_dll_load_success());
    ASSERT_NE(failure, nullptr);
    ASSERT_EQ(failure->num_errors(), 1);
    error_information_class info;
    ASSERT_TRUE(failure->get_error_info(0, info));
    EXPECT_EQ(info.error_number, 1);
    EXPECT_EQ(info.short_description, "ERROR_CLASS_ERR_CANNOT_LOAD_LIBRARY");
    EXPECT_NE(std::string(info.extra_info).find("\"qxstrres_c.dll\" and \"qxdlgres_c.dll\""),
              std::string::npos);
    // Without the pair, messages are the fixed stand-in text.
    const error_class e(UTILON_ERR_UNEXPECTED, "", "", -1);
    EXPECT_EQ(failure->error_list[0].error_info.long_description.left(22), "The component was unab");
    error_information_class unexpected;
    ASSERT_TRUE(e.get_error_info(0, unexpected));
    EXPECT_EQ(unexpected.long_description,
              "*** The program's string resource localization DLL was not found. No localized "
              "string is available. ***");
}

TEST_F(ErrorObjects, MissingDialogLibraryIsReported)
{
    namespace fs = std::filesystem;
    char path[4096] = "";
    GetModuleFileNameA(GetModuleHandleA("Faultry.dll"), path, sizeof path);
    const fs::path libraries = fs::path(path).parent_path();
    const fs::path folder = fs::temp_directory_path() / ("faultry_child_" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(libraries)) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 matches only at the start, so "qxdlgres_c.dll" is left out and the
        // rest is copied.
        if (entry.is_regular_file() && name.rfind("qxdlgres_", 0) != 0)
            fs::copy_file(entry.path(), folder / name);
    }

    char self[4096];
    // readlink writes no terminator, so one byte is kept back for the one set below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string filter = "--gtest_filter=ErrorObjects.DISABLED_ChildWithoutDialogLibrary";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter.data(), disabled.data(), nullptr};
    // The inherited LD_LIBRARY_PATH is dropped in the loop, so the child gets just this one.
    std::vector<std::string> env_text = {"FAULTRY_CHILD_WITHOUT_DIALOGS=1",
                                         "LD_LIBRARY_PATH=" + folder.string()};
    for (char** e = environ; *e; ++e)
        // The child runs its one case whatever shard of the program this run is.
        if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0 && std::string(*e).rfind("GTEST_", 0) != 0)
            env_text.emplace_back(*e);
    // Pointers are taken only once env_text is complete: growing the vector moves its strings and
    // could leave earlier pointers dangling.
    std::vector<char*> env;
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);

    // The child's report goes to a file: it must say that its one case passed.
    const std::string said = (folder / "child.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, with 0 for success.
    ASSERT_EQ(spawned, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(said, std::ios::binary);
    const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    // The output is already in memory, so the folder can go before the checks on the child, and a
    // failing one leaves nothing behind.
    fs::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // Exit code 0 is not enough, since a skipped case gives it too; a skipped case is not counted
    // as passed in this line.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << "the child case did not pass:\n" << output;
}

} // namespace
