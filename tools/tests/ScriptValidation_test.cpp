// Built setups whose scripts are not valid end with exit code 314 before their first
// statement runs: the Write to Text File at the top of each leaves no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::BuildSetup;
using tvxtest::RunProgram;

// Builds the listing text of one statement. Missing parameters are filled up with empty "Param ="
// lines to six, so a statement takes 2 + 6 = 8 lines; the line numbers expected further down rest
// on that. A disabled statement has one line more, 9 in all. More than six parameters would not be
// cut off, and would shift the count as well.
std::string S(const std::string& command, std::initializer_list<std::string> params = {}, bool disabled = false) {
    std::string s = "[Statement]\nCommand = " + command + "\n";
    if (disabled) s += "Disabled = C\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    for (size_t n = params.size(); n < 6; ++n) s += "Param =\n";
    return s;
}

const char* kHeader =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000C1}\nProductTitle = Checked\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000C2}\nDefaultLanguage = English\n";

// The process's exit status keeps the low eight bits of the engine's exit code.
constexpr int kValidationStatus = 314 & 0xFF;

// Adds nothing to the base fixture, which supplies machine_; each test makes its own folders and
// listings.
class BuiltSetupValidation : public machine::test::MachineTest {};

}  // namespace

TEST_F(BuiltSetupValidation, MalformedScriptsEndWith314BeforeTheirFirstStatement) {
    const fs::path dir = machine_.root().parent_path() / "setups";
    fs::create_directories(dir / "support");
    std::ofstream(dir / "support" / "readme.txt") << "x";
    fs::create_directories(machine_.Host("C:\\out"));
    const fs::path written = machine_.Host("C:\\out\\ran.txt");
    // Put ahead of every case's statements, so ran.txt exists after a run exactly when the script
    // got as far as executing.
    const std::string first = S("Write to Text File", {"C:\\out\\ran.txt", "ran", "FALSE"});
    const std::string setA = S("Set Variable", {"A", "1"});
    struct Case {
        const char* name;
        std::string statements;
        int status;
    };
    // Some rows pin finer rules: label names are compared without regard to case (Start and START
    // collide), and a disabled label still counts as a definition. Status 58 is what remains of
    // 314, since 314 - 256 = 58.
    const Case cases[] = {
        {"if closed outside its while",
         S("If", {"A", "5"}) + S("While", {"A", "5"}) + S("End") + S("Wend"), kValidationStatus},
        {"break after the loop", S("Repeat") + S("Until", {"A", "5"}) + S("Break"), kValidationStatus},
        {"label defined twice", S("Label", {"Start"}) + S("Label", {"START"}), kValidationStatus},
        {"disabled label defined twice", S("Label", {"Start"}) + S("Label", {"START"}, true), kValidationStatus},
        {"read before set", S("Convert Path", {"LATER"}) + S("Set Variable", {"LATER", "x"}), kValidationStatus},
        {"message box in a wizard loop", S("Wizard Loop") + S("MessageBox", {"hi"}) + S("End"), kValidationStatus},
        {"three ifs two ends",
         setA + S("If", {"A", "5"}) + S("If", {"A", "5"}) + S("If", {"A", "5"}) + S("End") + S("End"),
         kValidationStatus},
        {"jump to a missing label", S("GoTo Label", {"nowhere"}), kValidationStatus},
        // The same scripts made valid run from their first statement.
        {"set before read", S("Set Variable", {"LATER", "x"}) + S("Convert Path", {"LATER"}), 0},
        {"mathematics 13 without result and a defined test", S("Mathematics", {"1", "2", "13"}) +
                                                               S("If", {"NOBODY", "5"}) + S("End"), 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh name for each case, checked0, checked1 and so on, keeps one case's listing and
        // built setup apart from the next.
        const std::string name = "checked" + std::to_string(n++);
        // The stream is a temporary, closed at the end of this statement, so the listing is
        // complete on disk before the builder reads it.
        std::ofstream(dir / (name + ".tvs")) << kHeader << first << c.statements;
        // The build has to succeed for the malformed scripts too: the check under test happens
        // when the setup runs, not when it is built.
        ASSERT_EQ(BuildSetup({"--support", (dir / "support").string(), (dir / (name + ".tvs")).string(),
                                            (dir / name).string()}),
                  0);
        // The valid cases leave ran.txt behind, and without this removal the next case could pass
        // or fail on an old file. Removing a file that is not there is no error.
        fs::remove(written);
        EXPECT_EQ(RunProgram((dir / name).string(), {"/s"}), c.status) << c.name;
        // Holds both ways: status 0 requires the file, any other status requires its absence.
        EXPECT_EQ(fs::exists(written), c.status == 0) << c.name;
    }
}

// The reason reaches the error stream with the statement at fault and its place in the
// listing; for a block left open, that is the opener.
TEST_F(BuiltSetupValidation, TheErrorStreamNamesTheStatementAndItsLine) {
    const fs::path dir = machine_.root().parent_path() / "setups";
    fs::create_directories(dir / "support");
    std::ofstream(dir / "support" / "readme.txt") << "x";
    struct Case {
        std::string statements;
        // The complete expected error output, compared for equality, so extra lines or a missing
        // newline fail the case.
        const char* errors;
    };
    // The header takes lines 1 to 6, each statement 8 lines from there.
    const Case cases[] = {
        {S("Set Variable", {"A", "1"}) + S("If", {"A", "5"}),
         "tarvex: the script is not valid (statement 1, Source File: open, Line Number: 15): Insufficient END "
         "statements: the If of statement 1 is not closed\n"},
        {S("Label", {"Start"}) + S("Label", {"START"}),
         "tarvex: the script is not valid (statement 1, Source File: open, Line Number: 15): LABEL re-defined: "
         "START\n"},
    };
    for (const Case& c : cases) {
        // Each case reuses the name open, which the expected text repeats as the source file;
        // opening the stream again discards the previous case's listing.
        std::ofstream(dir / "open.tvs") << kHeader << c.statements;
        ASSERT_EQ(BuildSetup({"--support", (dir / "support").string(), (dir / "open.tvs").string(),
                                            (dir / "open").string()}),
                  0);
        std::string errors;
        EXPECT_EQ(RunProgram((dir / "open").string(), {"/s"}, errors), kValidationStatus);
        EXPECT_EQ(errors, c.errors);
        fs::remove(dir / "open");
    }
}
