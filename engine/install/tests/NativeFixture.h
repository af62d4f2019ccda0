// A fresh machine with the variables a script run defines for the native engine, and
// helpers that run one native action on the executor thread.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "install/NativeEngine.h"
#include "machine/testing.h"
#include "rtl/threads.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ScriptServicesBridge.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "tvxtest/files.h"

namespace nativetest {

// Gives each test the same starting state for the script layer, whose silent flag, variables,
// loaded script and native engine are globals that outlive a single test. Run then sends an action
// through the worker wait and reads the outcome from another global, NativeResultCode.
class NativeTest : public machine::test::MachineTest {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        tarvex::InstallScriptServices();
        tarvex::SilentMode = true;
        // Comes before the definitions below, which it would otherwise wipe out.
        tarvex::ClearAllVariables();
        // The first entry alone names std::pair: the list's element type is deduced from it, and
        // the other braces convert to that type.
        for (auto [name, value] :
             {std::pair{"QELT_IsCancelled", "FALSE"}, {"QELT_LastDelegateTick", "0"}, {"QELT_LastActiveTick", "0"},
              {"ABORTONERROR", "TRUE"}, {"ABORTEDONERROR", "FALSE"}, {"NATIVE_ENGINE", "TRUE"},
              {"NATIVE_ROLLBACK", "TRUE"}, {"NATIVE_ERROR", "PROMPT"}, {"NATIVE_OVERWRITE", "PROMPT"},
              {"NATIVE_OVERWRITE_OLDER", "FALSE"}, {"NATIVE_PROGRESS", "0"}, {"DELAYUNTIL_APPLYCHANGES", "FALSE"},
              {"ALLUSERS", "TRUE"}, {"OVERRIDECACHE", ""}, {"MAINTENANCE", "FALSE"}})
            tarvex::DefineVar(name, value, "Test");
        tarvex::LoadedScript().Clear();
        tarvex::LoadedScript().ProductCode = "{11111111-2222-3333-4444-555555555555}";
        tarvex::LoadedScript().RevisionCode = "{AAAAAAAA-2222-3333-4444-555555555555}";
        tarvex::ResetNativeEngine();
        tarvex::SetTargetPlatform("Win32");
    }

    // Runs one action at once; the native result code afterwards.
    int32_t Run(const std::string& action, const std::vector<std::string>& fields) {
        auto thread = std::make_shared<tarvex::TNativeThread>();
        thread->Action = action;
        // Comma text packs the field list into the one string that the thread carries.
        thread->Parameters = rtl::ToCommaText(fields);
        // Preset to 1, so a 0 read back comes from this action and not from an earlier one.
        tarvex::NativeResultCode = 1;
        tarvex::RunWorkerWait(thread);
        return tarvex::NativeResultCode;
    }

    std::filesystem::path Host(const std::string& winPath) const { return machine_.Host(winPath); }

    void WriteHost(const std::filesystem::path& p, const std::string& text) {
        // An output stream makes no directories, so missing parents are created first. Binary mode
        // keeps line ends as given.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    static std::string ReadHost(const std::filesystem::path& p) { return tvxtest::ReadBytes(p); }
};

}  // namespace nativetest
