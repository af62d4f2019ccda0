// Built setups that run every text and variable statement, with the statement texts
// translated under each localization mode; the setup writes what it computed to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

// Builds a setup listing from text, compiles it with BuildSetup, runs it on the test machine and
// compares the one line it writes with the expected one. S renders a single statement, Statements
// chains them so that later ones work on variables set by earlier ones, and RunSetup puts the
// header and an optional LOCMODE in front. The fixture's SetUp must have laid out the support
// files and machine folders before the first RunSetup, as each run reads them.
std::string S(const std::string& id, const std::string& command, std::initializer_list<std::string> params) {
    std::string s = "[Statement]\nCommand = " + command + "\nId = " + id + "\n";
    for (const auto& p : params) s += "Param = " + p + "\n";
    return s;
}

const char* kHeader =
    "[Setup]\nProductCode = {6B1C0C4E-0000-4000-8000-0000000000A1}\nProductTitle = Text Test\n"
    "Version = 1.0\nRevisionCode = {6B1C0C4E-0000-4000-8000-0000000000A2}\nDefaultLanguage = English\n";

// Every statement once; the last one writes the results as one line.
std::string Statements() {
    // Order matters: P, C and R are set before the statements that rework them in place, and Q is
    // computed before the expression reads it. The variable is named both as $MSG$ and as MSG2, so
    // both spellings are covered.
    return S("{L}", "Set Variable", {"LANGUAGE", "Spanish"}) +
           S("{MSG}", "Set Variable", {"$MSG$", "Hello"}) +
           S("{MSG2}", "Set Variable", {"MSG2", "Hello again"}) +
           S("{GREET}", "Localization Variable", {"GREET", "Hi"}) +
           S("{P}", "Set Variable", {"P", "C:\\Program Files\\Long Folder Name"}) +
           S("{CP}", "Convert Path", {"P", "TRUE"}) +
           S("{C}", "Set Variable", {"C", "MiXeD"}) +
           S("{CC}", "Convert Case", {"C", "TRUE"}) +
           S("{R}", "Set Variable", {"R", "a-b-c"}) +
           S("{RS}", "Replace String", {"R", "-", "+", "FALSE", "TRUE"}) +
           S("{PS}", "Parse String", {"a.b.c", ".", "L1", "R1", "1", "FALSE", "FALSE"}) +
           S("{M}", "Mathematics", {"7", "-2", "3", "Q"}) +
           S("{E}", "Evaluate Expression", {"$Q$ < \"0\"", "E"}) +
           S("{RD}", "Read from Text File", {"C:\\in\\lines.txt", "LINE", "EOF"}) +
           S("{W}", "Write to Text File",
             {"C:\\out\\results.txt", "$MSG$|$MSG2$|$GREET$|$P$|$C$|$R$|$L1$|$R1$|$Q$|$E$|$LINE$|$EOF$", "FALSE"});
}

class TextScript : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        const fs::path support = dir_ / "support";
        fs::create_directories(support);
        std::ofstream(support / "translations.Map") << "";
        std::ofstream(support / "Text Test.mtx") << "{MSG}\r\n{MSG2}\r\nBRANWICK$GREET$BRANWICK\r\n";
        std::ofstream(support / "translations.Original") << "Hello\r\nHello\r\nHi\r\n";
        std::ofstream(support / "translations.Spanish") << "Hola\r\nHola otra vez\r\nSaludos\r\n";
        fs::create_directories(machine_.Host("C:\\Program Files\\Long Folder Name"));
        fs::create_directories(machine_.Host("C:\\in"));
        fs::create_directories(machine_.Host("C:\\out"));
        // Lines end in a bare carriage return, so reading must stop there to yield first; with
        // second still unread, EOF is FALSE.
        std::ofstream(machine_.Host("C:\\in\\lines.txt"), std::ios::binary) << "first\rsecond\r";
    }

    // Builds and runs a setup with the statements under the given #LOCMODE# ("" for none);
    // returns the line it wrote.
    std::string RunSetup(const std::string& mode, const std::string& args) {
        const std::string name = "setup" + std::to_string(++n_);
        std::string listing = kHeader;
        if (!mode.empty()) listing += "[Constants]\nLOCMODE = " + mode + "\n";
        std::ofstream(dir_ / (name + ".tvs")) << listing << Statements();
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / (name + ".tvs")).string(),
                                            (dir_ / name).string()}),
                  0);
        // The results of the previous mode go first, so a run that writes nothing cannot pass on
        // an old line.
        fs::remove(machine_.Host("C:\\out\\results.txt"));
        EXPECT_EQ(RunProgram((dir_ / name).string(), {args}), 0);
        return ReadFile(machine_.Host("C:\\out\\results.txt"));
    }

    fs::path dir_;
    int n_ = 0;
};

TEST_F(TextScript, EveryStatementUnderEachLocalizationMode) {
    // The part no mode may change. a.b.c splits at its last dot into a.b and c, and E is TRUE
    // because Q is -3, below 0.
    const std::string rest = "|C:\\PROGRA~1\\LONGFO~1|MIXED|a+b+c|a.b|c|-3|TRUE|first|FALSE\r\n";
    struct Case {
        const char* mode;
        const char* texts;
    } cases[] = {
        {"", "Hola|Hello again|Saludos"},           // NEWONLY: unchanged texts only
        {"VARSONLY", "Hello|Hello again|Saludos"},  // only the localization variable
        {"ALL", "Hola|Hola otra vez|Saludos"},      // every text with a translation
    };
    for (const Case& c : cases) EXPECT_EQ(RunSetup(c.mode, "/s"), c.texts + rest) << c.mode;
}

}  // namespace
