// Plug-in statements over a plug-in library built with the tests (tests/plugin): the
// variable set handed over and taken back, no result, failed calls, the missing library,
// the cell kept between calls, a cancel during the call and a plug-in that stops reporting.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "machine/testing.h"
#include "rtl/exceptions.h"
#include "rtl/threads.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/EngineWorkers.h"
#include "script/ScriptDispatcher.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "install/NativeEngine.h"
#include "statements/PluginStatements.h"
#include "vcl/HostForm.h"
#include "vcl/MessageLoop.h"
#include "win32/msgbox.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

constexpr const char* kMissingBox =
    "Unable to load plug-in library. Please rebuild your project and make sure all required plug-ins are "
    "installed.\r\rAction skipped";

class PluginCalls : public machine::test::MachineTest {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        vcl::SetClock(&clock_);
        vcl::Application().Reset();
        // The reset drops every timer source, the watchdogs of the workers' shared form among
        // them: put those back, or a later case's watchdog never ticks.
        for (int32_t k = 0; k < kWorkerKindCount; ++k)
            if (const char* name = WorkerKindInfo(static_cast<TWorkerKind>(k)).watchdogTimer; *name)
                if (vcl::TTimer* timer = WorkerHostForm().FindTimer(name)) vcl::Application().AddTimerSource(timer);
        SilentMode = false;
        PluginCell = 0;
        LoadedScript().Clear();
        LoadedScript().BuildMode = 1;
        SupportFolderPath = "C:\\zet1\\";
        fs::create_directories(machine_.Host(SupportFolderPath));
        library_ = machine_.Host(SupportFolderPath) / "libtestplugin.so";
        fs::copy_file(TVX_TEST_PLUGIN, library_);
        ClearAllVariables();
        for (auto [name, value] : {std::pair{"QELT_IsCancelled", "FALSE"}, {"QELT_LastDelegateTick", "1000"},
                                   {"QELT_LastActiveTick", "1000"}, {"QELT_thProgressText", "before"},
                                   {"ABORTONERROR", "TRUE"}, {"ABORTEDONERROR", "FALSE"}})
            VariableStore().SetValue(name, value);
        // Values the comma text must carry as they are.
        VariableStore().SetValue("LIST", "a,b, c");
        VariableStore().SetValue("QUOTED", "say \"hi\", \"\"");
        VariableStore().SetValue("LINES", "one\r\ntwo\nthree");
        VariableStore().SetValue("EMPTY", "");
        tvx::win32::clear_message_boxes();
        WorkerWaitServices() = TWorkerWaitServices();
        WorkerWaitServices().RollbackIfEnabled = [this] { ++rollbacks_; };
        // No taskbar: a taskbar object left by an earlier case would write PROGRESSMODE.
        WorkerWaitServices().SetTaskbarProgressState = [](bool, bool) {};
    }
    void TearDown() override {
        WorkerWaitServices() = TWorkerWaitServices();
        vcl::SetClock(nullptr);
        SilentMode = false;
        ClearAllVariables();
        LoadedScript().Clear();
        tvx::win32::clear_message_boxes();
    }

    // Runs one plug-in statement with the parameter and library path; false when the run ended.
    bool Call(const std::string& parameter, const std::string& library = "plugins\\testplugin.dll",
              const std::string& mediaFolder = "") {
        commands_.Clear();
        identifiers_.Clear();
        disabled_.Clear();
        blocks_.Clear();
        media_.Clear();
        commands_.Add("My Plugin");
        identifiers_.Add("{P}");
        disabled_.Add("");
        for (const std::string& line : {std::string("{P}"), parameter, library}) blocks_.Add(line);
        media_.Add(mediaFolder);
        lists_ = {&blocks_};
        TScriptRun run(commands_, identifiers_, disabled_, "", lists_, media_);
        run.BeginStatement(0);
        RunPluginStatement(run);
        return !run.Ended();
    }

    std::vector<std::string> Snapshot() {
        rtl::TStringList list;
        VariableStore().ListVariables(list);
        std::vector<std::string> pairs;
        for (int32_t i = 0; i + 1 < list.Count(); i += 2) pairs.push_back(list[i] + "=" + list[i + 1]);
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }

    size_t Boxes(const std::string& text) {
        size_t n = 0;
        for (const auto& box : tvx::win32::shown_message_boxes())
            if (box.text == text && (box.type & MB_ICONERROR)) ++n;
        return n;
    }

    vcl::TManualClock clock_{1000};
    fs::path library_;
    int rollbacks_ = 0;
    rtl::TStringList commands_, identifiers_, disabled_, blocks_, media_;
    TStatementParamLists lists_;
};

std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const rtl::Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(PluginCalls, ReturnedSetReplacesTheVariables) {
    const auto before = Snapshot();
    ASSERT_TRUE(Call("echo"));
    EXPECT_EQ(GetVar("PARAMETER"), "echo");
    VariableStore().Clear();
    for (const auto& pair : before) {
        const size_t eq = pair.find('=');
        VariableStore().SetValue(pair.substr(0, eq), pair.substr(eq + 1));
    }
    // Every value came back as it went, commas, quotes and line breaks included.
    ASSERT_TRUE(Call("long"));  // answers one byte more than it writes: read up to the first zero
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(GetVar("LINES"), "one\r\ntwo\nthree");

    ASSERT_TRUE(Call("drop:QUOTED"));
    EXPECT_FALSE(VariableStore().Exists("QUOTED"));
    EXPECT_EQ(GetVar("LIST"), "a,b, c");

    // The cell keeps what the plug-in wrote for the next call.
    ASSERT_TRUE(Call("cell"));
    EXPECT_EQ(GetVar("CELL"), "1");
    ASSERT_TRUE(Call("cell"));
    EXPECT_EQ(GetVar("CELL"), "2");
    EXPECT_EQ(PluginCell, 2);
    EXPECT_FALSE(EngineWorkerRunning);
    EXPECT_TRUE(tvx::win32::shown_message_boxes().empty());
}

TEST_F(PluginCalls, NoResultRestoresTheVariablesBeforeTheCall) {
    std::ofstream(machine_.Host(SupportFolderPath + "broken.so")) << "not a library";
    struct Case {
        const char* parameter;
        const char* library;
    } const cases[] = {
        {"minus1", "testplugin.dll"},  // reports progress during the call, then has no result
        {"throw", "testplugin.dll"},   // its first call raises an error
        {"echo", "broken.dll"},        // not a library
    };
    for (const Case& c : cases) {
        const auto before = Snapshot();
        ASSERT_TRUE(Call(c.parameter, c.library)) << c.parameter;
        EXPECT_EQ(Snapshot(), before) << c.parameter;
    }
}

TEST_F(PluginCalls, EmptyResultFailsTheSetupWhenItMustStopOnErrors) {
    for (const char* parameter : {"empty", "throw2"}) {
        VariableStore().SetValue("ABORTONERROR", "TRUE");
        EXPECT_EQ(FailureOf([&] { Call(parameter); }), "General setup failure") << parameter;
        VariableStore().SetValue("ABORTONERROR", "FALSE");
        const auto before = Snapshot();
        EXPECT_TRUE(Call(parameter));
        EXPECT_EQ(Snapshot(), before) << parameter;
    }
}

TEST_F(PluginCalls, LibraryFromTheSupportFolderByItsFileName) {
    ASSERT_TRUE(Call("echo", "C:\\elsewhere\\deep\\TestPlugin.dll"));
    EXPECT_EQ(GetVar("PARAMETER"), "echo");
}

TEST_F(PluginCalls, MissingLibraryIsSkippedOrFailsTheSetup) {
    for (bool silent : {false, true}) {
        SilentMode = silent;
        tvx::win32::clear_message_boxes();
        VariableStore().SetValue("ABORTONERROR", "FALSE");
        const auto before = Snapshot();
        EXPECT_TRUE(Call("echo", "absent.dll"));
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(Boxes(kMissingBox), silent ? 0u : 1u);
        // A setup that stops on errors does not go on without the plug-in's work.
        VariableStore().SetValue("ABORTONERROR", "TRUE");
        EXPECT_EQ(FailureOf([&] { Call("echo", "absent.dll"); }), "General setup failure");
        EXPECT_EQ(Boxes(kMissingBox), silent ? 0u : 2u);
    }
}

TEST_F(PluginCalls, CancelDuringTheCallStopsThePluginAndOutlivesItsSet) {
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    // The user cancels once the plug-in works; the step after it sees the cancel.
    std::thread user([] {
        for (int i = 0; i < 20000 && VariableStore().GetValue("QELT_thProgressText") != "working"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        VariableStore().SetValue("QELT_IsCancelled", "TRUE");
        vcl::Application().Post([] {});
    });
    const bool goesOn = Call("cancel");
    user.join();
    EXPECT_TRUE(goesOn);
    EXPECT_EQ(GetVar("STOPPED"), "TRUE");  // its callback answered false
    // The set it returned was taken before the cancel; the cancel stands after the import.
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "TRUE");
    EXPECT_EQ(GetVar("QELT_IsCancelled"), "TRUE");
    EXPECT_EQ(GetVar("LIST"), "a,b, c");
    EXPECT_EQ(Boxes("Setup cancelled"), 1u);
}

TEST_F(PluginCalls, PluginThatStopsReportingIsAbandonedAfterTheCancel) {
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    VariableStore().SetValue("QELT_IsCancelled", "TRUE");
    const auto before = Snapshot();
    // Time passes on the loop's clock until the watchdog has given the plug-in up.
    std::atomic<bool> called{false};
    std::thread time([&] {
        while (!called) {
            clock_.Advance(250);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const uint32_t start = clock_.TickCount();
    const bool goesOn = Call("stall");
    const uint32_t elapsed = clock_.TickCount() - start;
    called = true;
    time.join();
    EXPECT_TRUE(goesOn);
    EXPECT_GE(elapsed, 5000u);
    EXPECT_LT(elapsed, 60000u);  // given up at the watchdog's tick, not waited for
    const auto worker = CurrentWorker(TWorkerKind::PlugIn);
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->Abandoned());
    // Nothing imported: the variables are those before the call, but for the cancel tail's mark.
    auto after = Snapshot();
    std::erase(after, "ABORTEDONERROR=TRUE");
    auto expected = before;
    std::erase(expected, "ABORTEDONERROR=FALSE");
    std::erase_if(after, [](const std::string& s) { return s.rfind("QELT_LastActiveTick=", 0) == 0; });
    std::erase_if(expected, [](const std::string& s) { return s.rfind("QELT_LastActiveTick=", 0) == 0; });
    EXPECT_EQ(after, expected);
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "TRUE");

    // Let the plug-in return; its late result is dropped.
    void* handle = dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    reinterpret_cast<void (*)()>(dlsym(handle, "TestPluginRelease"))();
    for (int i = 0; i < 5000 && !worker->Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(worker->Finished());
    dlclose(handle);
    EXPECT_EQ(GetVar("LIST"), "a,b, c");
}

TEST_F(PluginCalls, BuildMode3TakesTheLibraryFromTheSourcesFolder) {
    LoadedScript().BuildMode = 3;
    LoadedScript().ProductCode = "{6B1C0C4E-0000-4000-8000-0000000000E1}";
    DataFolder = "C:\\Setup\\data\\";
    fs::create_directories(machine_.Host("C:\\Setup\\data\\Disk1"));
    // The "/p=" folder becomes the data folder although it holds no setup data.
    DataFolderSwitch = "C:\\Sources";
    fs::create_directories(machine_.Host("C:\\Sources\\Disk1"));
    fs::copy_file(library_, machine_.Host("C:\\Sources\\Disk1") / "libtestplugin.so");
    ASSERT_TRUE(Call("echo", "testplugin.dll", "Disk1\\"));
    EXPECT_EQ(GetVar("PARAMETER"), "echo");
    EXPECT_EQ(DataFolder, "C:\\Sources\\");
    EXPECT_EQ(PayloadFolder(), "C:\\Sources\\");

    // Missing there too: a silent run asks nobody, and the search counts as cancelled.
    SilentMode = true;
    EXPECT_EQ(FailureOf([&] { Call("echo", "absent.dll", "Disk1\\"); }),
              "Original setup sources required to complete operation, sources not found");
    VariableStore().SetValue("ABORTONERROR", "FALSE");
    const auto before = Snapshot();
    EXPECT_TRUE(Call("echo", "absent.dll", "Disk1\\"));  // goes on, and skips the missing library
    EXPECT_EQ(Snapshot(), before);
    DataFolderSwitch.clear();
}
