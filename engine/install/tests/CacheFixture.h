// A fresh machine with a loaded product (codes, title, engine globals) for the bootstrap and
// saved-state tests; the feature model, the persisted variables and the variables start empty.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "install/Bootstrap.h"
#include "install/ComponentTable.h"
#include "install/NativeEngine.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptServicesBridge.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "statements/TextStatements.h"
#include "tvxtest/files.h"
#include "win32/module.h"

namespace cachetest {

// Puts one known product on a simulated machine and gives the tests helpers that take Windows
// paths and act on the host files behind them. The engine keeps its state in globals, so Reset
// runs both before SetUp fills them and after each test. WriteNativeLogs builds on Write, which
// creates missing folders itself.
inline constexpr const char* kProduct = "{5C0F0000-0000-4000-8000-000000000001}";
inline constexpr const char* kRevision = "{5C0F0000-0000-4000-8000-0000000000A2}";

class CacheTest : public machine::test::MachineTest {
protected:
    void SetUp() override {
        // Reset has to come first, because it also clears the script and the main program path
        // that are filled below.
        Reset();
        tarvex::InstallScriptServices();
        tarvex::ExeFolder = "C:\\Setup\\";
        tarvex::ExeBaseName = "setup";
        tarvex::SupportFolderPath = "C:\\Support\\";
        tarvex::DataFolder = "C:\\Setup\\data\\";
        win32::SetMainProgramPath("C:\\Setup\\setup.exe");
        tarvex::TLoadedScript& script = tarvex::LoadedScript();
        script.ProductCode = kProduct;
        script.RevisionCode = kRevision;
        script.ProductTitle = "Cache Product";
    }
    void TearDown() override { Reset(); }

    // These globals outlive the fixture object. Engine state that a test can change needs a line
    // here, or it leaks into the next test of the process.
    static void Reset() {
        tarvex::ResetEngineGlobals();
        tarvex::ClearAllVariables();
        tarvex::ClearComponents();
        tarvex::ComponentTable().Sizes.Clear();
        tarvex::AlreadyInstalledSize = 0;
        tarvex::PersistedVariableList().Clear();
        tarvex::ResetNativeEngine();
        tarvex::LoadedScript().Clear();
        tarvex::DefaultTargetFolder.clear();
        tarvex::StartupDataFolder.clear();
        tarvex::InstalledRevisionCodeCopy.clear();
        win32::SetMainProgramPath("");
    }

    void Write(const std::string& winPath, const std::string& bytes) {
        const std::filesystem::path host = machine_.Host(winPath);
        std::filesystem::create_directories(host.parent_path());
        // Binary mode keeps CR LF as given, and the temporary stream is closed at the end of this
        // statement, so the file is complete when the engine reads it.
        std::ofstream(host, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& winPath) const { return tvxtest::ReadBytes(machine_.Host(winPath)); }
    bool Exists(const std::string& winPath) const { return std::filesystem::exists(machine_.Host(winPath)); }

    // The four undo logs of a log base.
    void WriteNativeLogs(const std::string& base) {
        // The logs are created empty. The suffix is appended without a separator, so the base ends
        // in a file name such as the product code.
        for (const char* suffix : {".native.elements.log", ".native.data.log", ".native.weight.log",
                                   ".native.bitness.log"})
            Write(base + suffix, "");
    }

    static std::vector<std::string> Items(const rtl::TStringList& list) { return list.Items(); }
};

// Lines joined with CR LF, each ended by one.
inline std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace cachetest
