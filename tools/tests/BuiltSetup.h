// A fresh machine with a folder in which tests build setups from listings and run them.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/testing.h"
#include "win32/inifile.h"

namespace tvxtest {

// The test program defines TVX_TARVEX, the engine its setups are built from.
class BuiltSetupTest : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        std::filesystem::create_directories(dir_ / "support");
        std::ofstream(dir_ / "support" / "readme.txt") << "support";
    }

    // Builds `listing` with the support folder into a setup and runs it silently, its log
    // written to C:\setup.log; the setup's exit code.
    int Run(const std::string& listing) {
        std::ofstream(dir_ / "setup.tvs") << listing;
        const std::string setup = (dir_ / "setup").string();
        EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                            setup}),
                  0);
        return RunProgram(setup, {"/s", "/l=C:\\setup.log"});
    }

    // The setup log as text (its zero bytes dropped).
    std::string Log() {
        std::string text;
        for (char c : ReadFile(machine_.Host("C:\\setup.log")))
            if (c) text += c;
        return text;
    }

    // A value the listing kept in section R of C:\Out\r.ini; "(none)" when it kept none.
    static std::string Kept(const std::string& name) {
        char out[512] = {};
        GetPrivateProfileStringA("R", name.c_str(), "(none)", out, sizeof out, "C:\\Out\\r.ini");
        return out;
    }

    std::filesystem::path dir_;
};

}  // namespace tvxtest
