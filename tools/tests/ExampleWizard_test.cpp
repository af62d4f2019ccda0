// The example setup of examples/ built from its sources and run as a wizard: silently, and
// under its input script on the user-interface back end chosen as "qt" without a screen
// (pictures of the pages when that back end saves them).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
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

const fs::path kExamples = TVX_EXAMPLES;

class ExampleWizard : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "example";
        fs::create_directories(dir_ / "support");
        for (const auto& entry : fs::directory_iterator(kExamples / "support"))
            fs::copy_file(entry.path(), dir_ / "support" / entry.path().filename());
        for (const auto& entry : fs::directory_iterator(kExamples / "forms")) {
            const fs::path p = entry.path();
            if (p.extension() == ".txt") {
                ASSERT_EQ(RunProgram(TVX_TVXFORM, {p.string(), (dir_ / "support" / p.stem()).string() + ".dfm"}), 0)
                    << p;
            } else {
                fs::copy_file(p, dir_ / "support" / p.filename());
            }
        }
        ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (kExamples / "demo.tvs").string(),
                                            (dir_ / "setup").string()}),
                  0);
    }
    void TearDown() override {
        for (const char* v : {"TARVEX_UI", "TARVEX_UI_SCRIPT", "TARVEX_UI_SHOTS", "QT_QPA_PLATFORM"}) ::unsetenv(v);
    }
    std::string Result() { return ReadFile(machine_.Host("C:\\tarvex-demo.txt")); }
    fs::path dir_;
};

// Width and height of a PNG from its header.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& file) {
    const std::string bytes = ReadFile(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto be = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    return {be(16), be(20)};
}

TEST_F(ExampleWizard, SilentRunStoresNextForEveryWaitedPage) {
    ::setenv("TARVEX_UI_SHOTS", (dir_ / "shots").c_str(), 1);
    fs::create_directories(dir_ / "shots");
    EXPECT_EQ(RunProgram((dir_ / "setup").string(), {"/s"}), 0);
    EXPECT_EQ(Result(),
              "Welcome NEXT, Licence NEXT, Features NEXT, Serial NEXT, Target NEXT, Progress NOTMODAL, Finish NEXT; "
              "AGREE FALSE; SERIAL ; FEATURES Program TRUE, Documentation TRUE, Examples TRUE; "
              "TARGETDIR C:\\Program Files\\Tarvex Example\r\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "shots"));
}

TEST_F(ExampleWizard, InputScriptWalksEveryPage) {
    ::setenv("TARVEX_UI", "qt", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The leak checker's tracer cannot stop the threads of this Qt run (it ends in a fault
    // of its own); the same pages run leak-checked headless in the test above.
    const std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    ::setenv("TARVEX_UI_SCRIPT", (kExamples / "demo-input.txt").c_str(), 1);
    ::setenv("TARVEX_UI_SHOTS", (dir_ / "shots").c_str(), 1);
    fs::create_directories(dir_ / "shots");
    EXPECT_EQ(RunProgram((dir_ / "setup").string(), {}), 0);
    EXPECT_EQ(Result(),
              "Welcome NEXT, Licence NEXT, Features NEXT, Serial NEXT, Target NEXT, Progress NOTMODAL, Finish NEXT; "
              "AGREE TRUE; SERIAL 12345-67890; FEATURES Program TRUE, Documentation FALSE, Examples TRUE; "
              "TARGETDIR C:\\Demo\\Example\r\n");
    if (asan.empty())
        ::unsetenv("ASAN_OPTIONS");
    else
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);

    // Without the licence read to its end the box stays disabled: nothing is left to click
    // on the licence page, and the wizard ends as cancelled.
    std::ofstream(dir_ / "unread.txt") << "click Next\nclick Agree\nclick Next\n";
    ::setenv("TARVEX_UI", "headless", 1);
    ::setenv("TARVEX_UI_SCRIPT", (dir_ / "unread.txt").c_str(), 1);
    ::unsetenv("TARVEX_UI_SHOTS");
    fs::remove(machine_.Host("C:\\tarvex-demo.txt"));
    EXPECT_EQ(RunProgram((dir_ / "setup").string(), {}), 0);
    EXPECT_EQ(Result(), "Welcome NEXT, Licence CANCEL, Target $TARGETRESULT$: nothing installed\r\n");

    std::vector<std::string> shots;
    for (const auto& entry : fs::directory_iterator(dir_ / "shots")) shots.push_back(entry.path().filename().string());
#ifdef TVX_QT_BACKEND
    // This build has the Qt back end, which saves a picture of every page shown.
    ASSERT_FALSE(shots.empty()) << "the Qt run saved no picture of its pages";
#else
    if (shots.empty()) GTEST_SKIP() << "this build has no back end that saves pictures";
#endif
    std::sort(shots.begin(), shots.end());
    const std::vector<std::string> expected = {"01-Welcome.png", "02-Licence.png", "03-Features.png",
                                               "04-Serial.png",  "05-Target.png",  "06-Serial.png",
                                               "07-Target.png",  "08-Progress.png", "09-Finish.png"};
    EXPECT_EQ(shots, expected);
    for (const std::string& shot : shots)
        EXPECT_EQ(PngSize(dir_ / "shots" / shot), (std::pair<uint32_t, uint32_t>{497, 360})) << shot;
}

}  // namespace
