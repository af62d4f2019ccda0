// Built setups on a real X display (an Xvfb server of the test's own) after they installed two
// files: a signal while a box, picker or page waits, and the X server going away under a page.
// Either way the run is cancelled: the files are rolled back and the run ends with the
// cancel's exit code, within a bound, with nobody there to answer the window on screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "machine/testing.h"
#include "vcl/testing.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::Statement;

constexpr const char* kPage = R"(object Page: TPoolTemplate
  Caption = 'Probe page'
  ClientWidth = 400
  ClientHeight = 200
  object Browse: TButton
    Left = 16
    Top = 16
    Width = 75
    Height = 25
    Tag = 4
    Caption = 'Browse'
    TabOrder = 0
    OnClick = Button1Click
  end
  object Target: TEdit
    Left = 100
    Top = 16
    Width = 280
    Height = 21
    Hint = TARGETDIR
    TabOrder = 1
    OnChange = Edit1Change
  end
  object Next: TButton
    Left = 230
    Top = 160
    Width = 75
    Height = 25
    Tag = 1
    Caption = 'Next'
    Default = True
    TabOrder = 2
    OnClick = Button1Click
  end
  object Quit: TButton
    Left = 310
    Top = 160
    Width = 75
    Height = 25
    Tag = 3
    Caption = 'Cancel'
    Cancel = True
    TabOrder = 3
    OnClick = Button1Click
  end
  object Count: TUpDown
    Left = 16
    Top = 60
    Width = 60
    Height = 21
    Min = 0
    Max = 10
    Position = 3
    TabOrder = 4
  end
end
)";

// A feature tree, the page's first control: its menu opens on the context-menu key.
constexpr const char* kFeatures = R"(object Features: TPoolTemplate
  Caption = 'Probe features'
  ClientWidth = 400
  ClientHeight = 240
  object Tree: TTreeView
    Left = 16
    Top = 16
    Width = 200
    Height = 180
    Tag = 1
    TabOrder = 0
  end
  object Next: TButton
    Left = 310
    Top = 200
    Width = 75
    Height = 25
    Tag = 1
    Caption = 'Next'
    TabOrder = 1
    OnClick = Button1Click
  end
end
)";

// A licence page: its terms in a read-only memo, whose text a user can select and drag.
constexpr const char* kLicence = R"(object Licence: TPoolTemplate
  Caption = 'Probe licence'
  ClientWidth = 400
  ClientHeight = 240
  object Terms: TMemo
    Left = 16
    Top = 16
    Width = 360
    Height = 150
    Lines.Strings = (
      'The terms of the licence, a line long enough to be dragged about'
      'and a second line of them, to drag as well')
    ReadOnly = True
    TabOrder = 0
  end
  object Next: TButton
    Left = 310
    Top = 200
    Width = 75
    Height = 25
    Tag = 1
    Caption = 'Next'
    Default = True
    TabOrder = 1
    OnClick = Button1Click
  end
end
)";

class DesktopRun : public machine::test::MachineTest {
protected:
    void SetUp() override {
#ifndef TVX_QT_BACKEND
        GTEST_SKIP() << "this build has no Qt back end";
#endif
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        // The pages, compiled in this process (as the form compiler does it: no process start).
        for (const auto& [name, form] :
             {std::pair{"Page", kPage}, std::pair{"Features", kFeatures}, std::pair{"Licence", kLicence}})
            tvxtest::WriteDialog(dir_ / "support", name, form);
        // The two payload files Install Files (statement 3) puts in place.
        const fs::path block = dir_ / "data" / "OFFLINE" / "0000000A" / "0";
        fs::create_directories(block);
        files_ = "[CommandHeaders]\n0000000A = 2\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n";
        for (int i = 0; i < 2; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            std::ofstream(block / name) << "payload " << i;
            files_ += "Line = OFFLINE\\0000000A\\0\\" + name + "\nLine =\n";
        }
        // The leak checker's tracer cannot always stop the threads of a Qt run.
        asan_ = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
        ::setenv("ASAN_OPTIONS", (asan_ + (asan_.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARVEX_UI");
        if (asan_.empty())
            ::unsetenv("ASAN_OPTIONS");
        else
            ::setenv("ASAN_OPTIONS", asan_.c_str(), 1);
    }

    // The setup: two files installed by the native engine, then `rest`.
    // (`onError`: what the native engine does on a file it cannot write.)
    std::string Build(const std::string& rest, const char* onError = "ABORT") {
        const std::string listing =
            "[Setup]\nProductCode = {5A5E0000-0000-4000-8000-0000000000D1}\nProductTitle = Desktop\nVersion = 1.0\n"
            "RevisionCode = {5A5E0000-0000-4000-8000-0000000000D2}\nDefaultLanguage = English\n" +
            Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + Statement("Set Variable", {"NATIVE_ERROR", onError}) +
            Statement("Install Files", {"", "", "C:\\Two", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
                                        "FALSE", "FALSE"}) +
            Statement("Apply Changes", {"Progress", "RESULT", "TRUE", "FALSE"}) + rest + files_;
        std::ofstream(dir_ / "setup.tvs") << listing;
        const std::string setup = (dir_ / ("setup" + std::to_string(++builds_))).string();
        EXPECT_EQ(tvxtest::BuildSetup({"--support", (dir_ / "support").string(),
                                                     (dir_ / "setup.tvs").string(), setup}),
                  0);
        return setup;
    }

    size_t InstalledFiles() {
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::directory_iterator(machine_.Host("C:\\Two"), ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }

    std::string Log() {
        std::string text;
        for (char c : tvxtest::ReadFile(machine_.Host("C:\\setup.log")))
            if (c) text += c;
        return text;
    }

    // Waits at most `limit` for `done`, checking every 50 ms.
    static bool Within(std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The run's end within `limit`: its wait status, or nothing (the run killed) when it
    // had not ended by then.
    static std::optional<int> EndOf(pid_t pid, std::chrono::seconds limit) {
        int status = 0;
        if (Within(limit, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return status;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }

    static bool Visible(const vcl::test::XvfbDisplay& display, const std::string& name) {
        return display.Xdotool({"search", "--onlyvisible", "--name", name});
    }

    // The window titled `name` given the keyboard, returning once the X server says it has it.
    // A window is on screen before its program has taken the focus (on a loaded machine, long
    // before): keys typed in between go to the window that had it, which a modal window blocks.
    static bool Focus(const vcl::test::XvfbDisplay& display, const std::string& name) {
        return display.Xdotool({"search", "--onlyvisible", "--name", name, "windowfocus", "--sync"});
    }

    // The run's windows on screen whose title matches `name`.
    static std::vector<std::string> Windows(const std::string& name) {
        std::vector<std::string> ids;
        std::string out;
        tvxtest::CaptureProgram("xdotool", {"search", "--onlyvisible", "--name", name}, out);
        std::string line;
        for (const char c : out) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (!line.empty()) ids.push_back(line);
            line.clear();
        }
        return ids;
    }

    // The run's windows on screen (a popup menu has no title to find it by).
    static int VisibleWindows() {
        std::string out;
        if (tvxtest::CaptureProgram("xdotool", {"search", "--onlyvisible", "--classname", "^tarvex$"}, out) == 127) return -1;
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }

    fs::path dir_;
    std::string files_, asan_;
    int builds_ = 0;
};

// The bound for a window to come up and for the run to end, generous for a loaded machine.
constexpr std::chrono::seconds kComesUp{30};
constexpr std::chrono::seconds kEnds{15};

TEST_F(DesktopRun, ASignalClosesTheModalWindowOnScreenAndTheRunRollsBack) {
    vcl::test::XvfbDisplay display;
    if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    const std::string page = Statement("Display Dialog", {"Page", "R", "TRUE", "", "", ""});
    struct Case {
        const char* what;
        std::string rest;
        std::vector<std::string> keys;  // on the page, once it is up (none: no page)
        const char* window;             // the modal window's title, as a pattern (none: a menu)
        const char* page = "^Probe page";
        size_t filesUnderWindow = 2;  // installed files while the window waits
        // Then typed into that window, once it is up, until the run has `windows` windows on
        // screen: a loop Qt runs itself from within the window (its own box, a context menu).
        std::vector<std::vector<std::string>> more = {};
        int windows = 0;
        // A program the run waits for, which writes its process id here as it starts (none: a
        // window waits).
        const char* started = nullptr;
    } cases[] = {
        // The menu: a second window of the run on screen (it has no title).
        {"the feature menu",
         Statement("Define Component", {"Program", "TRUE", "The program"}) +
             Statement("Define Component", {"Docs", "TRUE", "The guides"}) +
             Statement("Display Dialog", {"Features", "R", "TRUE", "", "", ""}),
         {"key", "Menu"}, nullptr, "^Probe features"},
        {"a MessageBox statement's box", Statement("MessageBox", {"Probe box", "Waiting", "0", "1", "MB"}), {}, "^Probe box$"},
        {"the cancel confirmation", page, {"key", "Escape"}, "^(Desktop - )?Corvana Wizard$"},
        {"the folder picker", page, {"key", "space"}, "^Browse for Folder$"},
        // The picker's own box ("Directory not found"), and a context menu of the picker and
        // of the page's up-down control: each waits in a loop of Qt's own.
        {"the picker's own box", page, {"key", "space"}, "^Browse for Folder$", "^Probe page", 2,
         {{"type", "nosuchdir"}, {"key", "Return"}}, 3},
        {"the picker's context menu", page, {"key", "space"}, "^Browse for Folder$", "^Probe page", 2,
         {{"search", "--onlyvisible", "--name", "^Browse for Folder$", "mousemove", "--window", "%1", "300", "150", "click",
           "3"}},
         3},
        {"an up-down control's context menu", page,
         {"search", "--onlyvisible", "--name", "^Probe page", "mousemove", "--window", "%1", "30", "70", "click", "3"},
         nullptr},
        {"the page itself", page, {}, "^Probe page"},
        // The licence's text selected and dragged: the drag runs a loop of Qt's own, which
        // waits for the mouse button held down (the drag's picture is the second window).
        // (The button goes down again after the double-click time: a drag, not a double click.)
        {"a text drag", Statement("Display Dialog", {"Licence", "R", "TRUE", "", "", ""}),
         {"search", "--onlyvisible", "--name", "^Probe licence", "mousemove", "--window", "%1", "60", "30", "click", "1",
          "key", "ctrl+a", "sleep", "0.7", "mousedown", "1", "mousemove_relative", "--", "5", "5", "sleep", "0.2", "mousemove_relative",
          "--", "40", "40", "sleep", "0.2", "mousemove_relative", "--", "20", "20"},
         nullptr, "^Probe licence"},
        // An Install Files statement whose command header the setup lacks (taken out after the
        // build: the builder refuses such a listing) is a runtime error: the run is rolled back
        // first, then its box waits.
        {"the runtime-error box",
         Statement("Install Files", {"", "", "C:\\Other", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
                                     "FALSE", "FALSE"}),
         {}, "^(Desktop - )?Corvana Wizard$", "", 0},
        // Generate Native Images waits for the framework's program, which does not end.
        {"Generate Native Images", Statement("Generate Native Images", {"C:\\Two\\f0.txt"}), {}, nullptr, "", 2, {}, 0,
         "C:\\Tools\\ngen.pid"},
    };
    // The statement after Apply Changes (4), when it installs payload, gets the command header
    // 0000000B for the build, which is then pointed at no statement in the built setup.
    // One build of each listing: the rows on the same page run the same setup (a run leaves its
    // setup as it found it).
    std::map<std::string, std::string> built;
    const auto build_once = [&](const std::string& rest) {
        if (rest.find("Install Files") == std::string::npos) return Build(rest);
        const std::string files = files_;
        files_.insert(files_.find("[FileHeaders]"), "0000000B = 4\n");
        files_ += "Line = 0000000B\nLine = NEWHEADER\n";
        const std::string setup = Build(rest);
        files_ = files;
        std::string bytes = tvxtest::ReadFile(setup);
        const std::string from = "\r\n0000000B\r\n4\r\n";
        const size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) bytes.replace(at, from.size(), "\r\n0000000B\r\n9\r\n");
        std::ofstream(setup, std::ios::binary | std::ios::trunc) << bytes;
        return setup;
    };
    const auto build = [&](const std::string& rest) {
        const auto at = built.find(rest);
        return at != built.end() ? at->second : built.emplace(rest, build_once(rest)).first->second;
    };
    // The framework's native image generator: it says it runs, then waits.
    const fs::path ngen = machine_.Host("C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe");
    const std::string tools = machine_.Host("C:\\Tools").string();
    fs::create_directories(ngen.parent_path());
    fs::create_directories(tools);
    std::ofstream(ngen) << "#!/bin/sh\necho $$ > '" << tools << "/ngen.tmp' && mv '" << tools << "/ngen.tmp' '" << tools
                        << "/ngen.pid'\nexec sleep 60\n";
    fs::permissions(ngen, fs::perms::owner_all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(machine_.Host("C:\\setup.log"));
        const pid_t pid = tvxtest::StartProgram(build(c.rest), {"/l=C:\\setup.log"});
        if (!c.keys.empty()) {
            ASSERT_TRUE(Within(kComesUp, [&] { return Visible(display, c.page); })) << Log();
            ASSERT_TRUE(Focus(display, c.page));
            ASSERT_TRUE(display.Xdotool(c.keys));
        }
        // The files are in place first (the start-up window, gone by then, has the wizard's
        // caption too; the runtime error's rollback has taken them back), then the window waits.
        ASSERT_TRUE(Within(kComesUp, [&] {
            const bool rolledBack = c.filesUnderWindow == 2 || Log().find("Runtime error") != std::string::npos;
            if (c.started) return InstalledFiles() == 2 && fs::exists(machine_.Host(c.started));
            return rolledBack && InstalledFiles() == c.filesUnderWindow && (c.window ? Visible(display, c.window) : VisibleWindows() == 2);
        })) << Log();
        if (!c.more.empty()) {
            ASSERT_TRUE(Focus(display, c.window));
            for (const auto& keys : c.more) ASSERT_TRUE(display.Xdotool(keys));
            ASSERT_TRUE(Within(kComesUp, [&] { return VisibleWindows() == c.windows; })) << Log();
        }
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        const std::optional<int> status = EndOf(pid, kEnds);
        ASSERT_TRUE(status) << "the run still waited " << kEnds.count() << " s after the signal\n" << Log();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 11) << Log();
        EXPECT_EQ(InstalledFiles(), 0u) << Log();
        if (c.started) {
            const pid_t program = static_cast<pid_t>(std::stol(tvxtest::ReadFile(machine_.Host(c.started))));
            EXPECT_TRUE(Within(kEnds, [&] { return ::kill(program, 0) != 0; })) << "the program still runs";
        }
    }
}

TEST_F(DesktopRun, TheXServerGoingAwayCancelsTheRun) {
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    struct Case {
        const char* what;
        std::string rest;
        const char* onError;
        const char* window;  // up when the display goes
        size_t installed;    // the files in place under it
    } cases[] = {
        {"a page", Statement("Display Dialog", {"Page", "R", "TRUE", "", "", ""}), "ABORT", "^Probe page", 2},
        // A file the native engine cannot write (a folder stands in its place): its error
        // prompt is up on the main thread while the native thread waits for its answer.
        {"the native engine's error prompt", "", "PROMPT", "^Error$", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vcl::test::XvfbDisplay display;
        if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
        if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
        fs::remove(machine_.Host("C:\\setup.log"));
        std::error_code ec;
        fs::remove_all(machine_.Host("C:\\Two"), ec);
        const bool prompt = std::string(c.onError) == "PROMPT";
        if (prompt) fs::create_directories(machine_.Host("C:\\Two") / "f1.txt");
        const pid_t pid = tvxtest::StartProgram(Build(c.rest, c.onError), {"/l=C:\\setup.log"});
        ASSERT_TRUE(Within(kComesUp, [&] { return Visible(display, c.window); })) << Log();
        EXPECT_EQ(InstalledFiles() - (prompt ? 1 : 0), c.installed);
        display.Kill();
        const std::optional<int> status = EndOf(pid, kEnds);
        ASSERT_TRUE(status) << "the run still waited " << kEnds.count() << " s after the display went\n" << Log();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 11) << Log();
        EXPECT_EQ(InstalledFiles() - (prompt ? 1 : 0), 0u) << Log();
        EXPECT_NE(Log().find("the connection to the display was lost"), std::string::npos) << Log();
        EXPECT_NE(Log().find("Setup cancelled"), std::string::npos) << Log();
    }
}

// A logout under a wizard page after 3,000 installed files: the hang-up and the X server's end
// a moment apart, in either order. The rollback goes to its end and the run ends as the
// cancel's, however the two land on each other.
TEST_F(DesktopRun, AHangUpAndTheXServerGoneTogetherRollTheRunBackWhole) {
    constexpr int kMany = 3000;
    const fs::path block = dir_ / "data" / "OFFLINE" / "0000000A" / "0";
    for (int i = 2; i < kMany; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        std::ofstream(block / name) << "payload " << i;
        files_ += "Line = OFFLINE\\0000000A\\0\\" + name + "\nLine =\n";
    }
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    const std::string setup = Build(Statement("Display Dialog", {"Page", "R", "TRUE", "", "", ""}));
    for (const bool signalFirst : {true, false}) {
        SCOPED_TRACE(signalFirst ? "the hang-up, then the X server gone during the rollback"
                                 : "the X server gone, then the hang-up during the rollback");
        vcl::test::XvfbDisplay display;
        if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
        if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
        fs::remove(machine_.Host("C:\\setup.log"));
        const pid_t pid = tvxtest::StartProgram(setup, {"/l=C:\\setup.log"});
        ASSERT_TRUE(Within(kComesUp, [&] { return InstalledFiles() == kMany && Visible(display, "^Probe page"); }))
            << Log();
        if (signalFirst) {
            ASSERT_EQ(::kill(pid, SIGHUP), 0);
        } else {
            display.Kill();
        }
        // The setup stands still while its files are counted: the second blow lands while the
        // rollback runs however late this process gets the core back.
        const auto deadline = std::chrono::steady_clock::now() + kEnds;
        size_t left = kMany;
        for (;;) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            int stopped = 0;
            ASSERT_EQ(::waitpid(pid, &stopped, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(stopped)) << "the setup ended before its rollback was seen\n" << Log();
            left = InstalledFiles();
            if (left < kMany || std::chrono::steady_clock::now() >= deadline) break;
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const bool during = left > 0 && left < kMany;
        if (during) {
            if (signalFirst) {
                display.Kill();
            } else {
                ASSERT_EQ(::kill(pid, SIGHUP), 0);
            }
        }
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_TRUE(during) << left << " files were left when the second blow was due\n" << Log();
        const std::optional<int> status = EndOf(pid, kEnds);
        ASSERT_TRUE(status) << "the run still waited " << kEnds.count() << " s\n" << Log();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 11) << Log();
        EXPECT_EQ(InstalledFiles(), 0u) << Log();
        EXPECT_NE(Log().find("Setup cancelled"), std::string::npos) << Log();
    }
}

TEST_F(DesktopRun, APageWhoseWindowIsDestroyedEndsAsCancelled) {
    vcl::test::XvfbDisplay display;
    if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    fs::create_directories(machine_.Host("C:\\Out"));
    const pid_t pid = tvxtest::StartProgram(
        Build(Statement("Display Dialog", {"Page", "R", "TRUE", "", "", ""}) +
              Statement("Write to Text File", {"C:\\Out\\r.txt", "$R$ $QELT_IsCancelled$"})),
        {"/l=C:\\setup.log"});
    ASSERT_TRUE(Within(kComesUp, [&] { return Visible(display, "^Probe page"); })) << Log();
    // The window destroyed from outside, as a window manager's forced close does it.
    ASSERT_TRUE(display.Xdotool({"search", "--onlyvisible", "--name", "^Probe page", "windowclose"}));
    const std::optional<int> status = EndOf(pid, kEnds);
    ASSERT_TRUE(status) << "the run still waited " << kEnds.count() << " s after its page's window went\n" << Log();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal " << WTERMSIG(*status);
    EXPECT_EQ(tvxtest::ReadFile(machine_.Host("C:\\Out\\r.txt")), "CANCEL TRUE\r\n") << Log();
}

// A box, prompt or picker whose window the window system destroyed (a window manager's
// forced close, here under a real window manager) answers as its Cancel: the run goes on
// from there and ends, within a bound, by its own road.
TEST_F(DesktopRun, AWindowDestroyedFromOutsideAnswersAsItsCancel) {
    vcl::test::XvfbDisplay display;
    if (!display.Started()) GTEST_SKIP() << "no X server for this test: " << display.Problem();
    if (!vcl::test::XvfbDisplay::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    if (!display.StartWindowManager()) GTEST_SKIP() << display.Problem();
    ::setenv("TARVEX_UI", "qt", 1);
    ::unsetenv("TARVEX_UI_SCRIPT");
    fs::create_directories(machine_.Host("C:\\Out"));
    const std::string page = Statement("Display Dialog", {"Page", "R", "TRUE", "", "", ""});
    struct Case {
        const char* what;
        std::string rest;
        const char* onError;
        std::vector<std::string> keys;   // on the page, once it is up (none: no page)
        const char* window;              // the window destroyed
        // Then, in turn: once `shown` is on screen and `gone` is not, these keys into `shown`.
        struct Then {
            const char* shown;
            const char* gone;
            std::vector<std::string> keys;
        };
        std::vector<Then> then;
        int exit;                        // the run's exit code
        const char* written;             // C:\Out\r.txt afterwards (none: not written)
        size_t installed;                // the files in place afterwards
        // Typed into `window` first: the window destroyed is then the one they bring up
        // with the same title (a box the window shows itself).
        std::vector<std::vector<std::string>> more = {};
    } cases[] = {
        {"a MessageBox statement's box", Statement("MessageBox", {"Probe box", "Waiting", "0", "2", "MB"}) +
                                             Statement("Write to Text File", {"C:\\Out\\r.txt", "$MB$"}),
         "ABORT", {}, "^Probe box$", {}, 0, "CANCEL\r\n", 2},
        // A file the native engine cannot write (a folder stands in its place): its error
        // prompt's Cancel cancels the run, which is rolled back; the run's end is reported in a
        // box of its own, as for every cancel the user makes.
        {"the native engine's error prompt", "", "PROMPT", {}, "^Error$",
         {{"^(Desktop - )?Corvana Wizard$", "^Error$", {"key", "Return"}}}, 11, nullptr, 0},
        // The picker gone, the page answers its keys again: Tab leaves the Browse button for
        // the target edit, where Return is Next's.
        {"the folder picker", page + Statement("Write to Text File", {"C:\\Out\\r.txt", "$R$ $QELT_IsCancelled$"}), "ABORT",
         {"key", "space"}, "^Browse for Folder$", {{"^Probe page", "^Browse for Folder$", {"key", "Tab", "Return"}}}, 0,
         "NEXT FALSE\r\n", 2},
        // The picker's own box ("Directory not found") gone, the picker takes its keys again:
        // Escape closes it, and the page goes on.
        {"the picker's own box", page + Statement("Write to Text File", {"C:\\Out\\r.txt", "$R$ $QELT_IsCancelled$"}),
         "ABORT", {"key", "space"}, "^Browse for Folder$",
         {{"^Browse for Folder$", nullptr, {"key", "Escape"}}, {"^Probe page", "^Browse for Folder$", {"key", "Tab", "Return"}}},
         0, "NEXT FALSE\r\n", 2, {{"type", "nosuchdir"}, {"key", "Return"}}},
    };
    // One build of each listing (the two rows of the folder picker run the same setup).
    std::map<std::string, std::string> built;
    const auto build = [&](const std::string& rest, const char* onError) {
        const std::string key = rest + '\n' + onError;
        const auto at = built.find(key);
        return at != built.end() ? at->second : built.emplace(key, Build(rest, onError)).first->second;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(machine_.Host("C:\\setup.log"));
        fs::remove(machine_.Host("C:\\Out\\r.txt"));
        std::error_code ec;
        fs::remove_all(machine_.Host("C:\\Two"), ec);
        if (std::string(c.onError) == "PROMPT") fs::create_directories(machine_.Host("C:\\Two") / "f1.txt");
        const pid_t pid = tvxtest::StartProgram(build(c.rest, c.onError), {"/l=C:\\setup.log"});
        if (!c.keys.empty()) {
            ASSERT_TRUE(Within(kComesUp, [&] { return Visible(display, "^Probe page"); })) << Log();
            ASSERT_TRUE(Focus(display, "^Probe page"));
            ASSERT_TRUE(display.Xdotool(c.keys));
        }
        ASSERT_TRUE(Within(kComesUp, [&] { return Visible(display, c.window); })) << Log();
        std::vector<std::string> ids = Windows(c.window);
        std::string target = ids.empty() ? std::string() : ids.front();
        if (!c.more.empty()) {
            ASSERT_TRUE(Focus(display, c.window));
            for (const auto& keys : c.more) ASSERT_TRUE(display.Xdotool(keys));
            ASSERT_TRUE(Within(kComesUp, [&] {
                for (const std::string& id : Windows(c.window))
                    if (std::find(ids.begin(), ids.end(), id) == ids.end()) target = id;
                return target != ids.front();
            })) << Log();
        }
        ASSERT_TRUE(display.Xdotool({"windowclose", target}));
        for (const auto& t : c.then) {
            ASSERT_TRUE(Within(kComesUp, [&] {
                const std::vector<std::string> now = Windows(c.window);
                return std::find(now.begin(), now.end(), target) == now.end() && Visible(display, t.shown) &&
                       !(t.gone && Visible(display, t.gone));
            })) << t.shown << "\n" << Log();
            ASSERT_TRUE(Focus(display, t.shown));
            ASSERT_TRUE(display.Xdotool(t.keys));
        }
        const std::optional<int> status = EndOf(pid, kEnds);
        ASSERT_TRUE(status) << "the run still waited " << kEnds.count() << " s after the window went\n" << Log();
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), c.exit) << Log();
        if (c.written) {
            EXPECT_EQ(tvxtest::ReadFile(machine_.Host("C:\\Out\\r.txt")), c.written) << Log();
        }
        EXPECT_EQ(InstalledFiles() - (std::string(c.onError) == "PROMPT" ? 1 : 0), c.installed) << Log();
    }
}

}  // namespace
