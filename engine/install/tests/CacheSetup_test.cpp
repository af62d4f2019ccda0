// Built setups run as their own processes on a fresh machine: two runs of one setup share
// persisted variables through the saved state of the engine cache, and a natively installed
// product runs in maintenance.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "machine/testing.h"
#include "system/SystemInfo.h"
#include "system/uRegEx.h"
#include "win32/registry.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

// Writes a script listing, has the builder turn it into a setup program, runs that silently in a
// child process and judges it by its exit code and the files it leaves. The test and the setups
// share no memory, so what one run passes to the next must go through the state file in the engine
// cache. State file, logs and registry entry therefore have to be written before Run is called.
constexpr const char* kProduct = "{C0DE5E70-0000-4000-8000-000000000001}";
constexpr const char* kRevision = "{C0DE5E70-0000-4000-8000-0000000000B7}";

// Returns the child's exit code, 127 when the program could not be started, or -1 when a signal
// ended it. The pointers in argv refer to the caller's strings, which stay alive until the child
// has ended; execv does not change them despite the const_cast.
int RunChild(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Statement(const std::string& command, const std::vector<std::string>& params) {
    std::string text = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) text += "Param = " + p + "\n";
    return text;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

class CacheSetup : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        std::ofstream(dir_ / "support" / "readme.txt") << "support";
        // The per-user engine cache of the revision, where the state file is looked for first.
        cache_ = sys::QuerySpecialFolder(28) + kRevision + "\\";
    }

    int Run(const std::string& statements) {
        const std::string listing = std::string("[Setup]\nProductCode = ") + kProduct +
                                    "\nProductTitle = Cache Setup\nVersion = 1.0\nRevisionCode = " + kRevision +
                                    "\nDefaultLanguage = English\n" + statements;
        // The temporary stream closes at the end of this statement, before the builder reads the
        // listing.
        std::ofstream(dir_ / "setup.tvs") << listing;
        const std::string setup = (dir_ / "setup").string();
        EXPECT_EQ(RunChild(TVX_TVXBUILD, {"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                                          setup}),
                  0);
        return RunChild(setup, {"/s"});
    }

    void Write(const std::string& winPath, const std::string& text) {
        const fs::path host = machine_.Host(winPath);
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << text;
    }
    std::string Read(const std::string& winPath) {
        std::ifstream in(machine_.Host(winPath), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Natively installed in this revision: the four undo logs and the machine's cache entry.
    void InstalledNatively() {
        for (const char* suffix : {".native.elements.log", ".native.data.log", ".native.weight.log",
                                   ".native.bitness.log"})
            Write(cache_ + kProduct + suffix, "");
        DWORD error = 0;
        // The flag makes the write go to the 32-bit registry view. It is global, so it is put back
        // to 0 for later registry calls.
        sys::RegViewFlag = KEY_WOW64_32KEY;
        ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE,
                                        std::string("SOFTWARE\\Belvorin\\Corvana\\Ident.Cache\\") + kProduct, "",
                                        error, cache_));
        sys::RegViewFlag = 0;
    }

    fs::path dir_;
    std::string cache_;
};

TEST_F(CacheSetup, TwoRunsShareThePersistedVariablesAndKeepTheInstalledSelection) {
    // After six lists closed by $ come target folder, all-users flag, menu and one more line, then
    // variables in pairs. Core is selected, Extras is not.
    const std::string installed =
        Lines({"Core", "Extras", "$", "TRUE", "FALSE", "$", "$", "$", "$", "Core", "1000", "Extras", "500", "$",
               "D:\\Chosen\\", "FALSE", "Menu", "", "LOADED", "from the file", "QELT64WOW", "Win32", "OVERRIDECACHE",
               "", "NATIVE_ENGINE", "FALSE"});
    Write(cache_ + "setup.dat", installed);

    const std::string components = Statement("Define Component", {"Core", "TRUE", "Core files"}) +
                                   Statement("Define Component", {"Extras", "FALSE", "Extras"});
    // SEEN is composed before LOADED changes, so it shows the value from the file. INSTALLDIR
    // carries a TRUE marker and reaches the saved state; SEEN has none and does not. LOADED needs
    // none, since it came from the file.
    EXPECT_EQ(Run(components + Statement("Set Component State", {"Extras", "TRUE"}) +
                  Statement("Set Variable", {"INSTALLDIR$QELT$QELT$TRUE", "D:\\Run1\\"}) +
                  Statement("Set Variable", {"SEEN", "$LOADED$|$TARGETDIR$|$MAINTENANCE$"}) +
                  Statement("Set Variable", {"LOADED", "changed in run 1"}) +
                  Statement("Write to Text File", {"C:\\run1.txt", "$SEEN$", "FALSE"})),
              0);
    EXPECT_EQ(Read("C:\\run1.txt"), "from the file|D:\\Chosen\\|FALSE\r\n");
    // Partial save: the stored features and target stay, the variables are this run's.
    EXPECT_EQ(Read(cache_ + "setup.dat"),
              Lines({"Core", "Extras", "$", "TRUE", "FALSE", "$", "$", "$", "$", "Core", "1000", "Extras", "500", "$",
                     "D:\\Chosen\\", "FALSE", "Menu", "", "LOADED", "changed in run 1", "INSTALLDIR", "D:\\Run1\\",
                     "QELT64WOW", "Win32", "OVERRIDECACHE", "", "NATIVE_ENGINE", "FALSE"}));

    // This run starts again from the file. Run 1 switched Extras on, but outside maintenance that
    // was not written back, so EXTRAS reads FALSE here.
    EXPECT_EQ(Run(components + Statement("Get Component State", {"Extras", "EXTRAS"}) +
                  Statement("Write to Text File",
                            {"C:\\run2.txt", "$INSTALLDIR$|$LOADED$|$TARGETDIR$|$EXTRAS$", "FALSE"})),
              0);
    EXPECT_EQ(Read("C:\\run2.txt"), "D:\\Run1\\|changed in run 1|D:\\Chosen\\|FALSE\r\n");
}

TEST_F(CacheSetup, NativelyInstalledProductRunsInMaintenance) {
    InstalledNatively();
    // The script below defines no component: Core and Extras, their selection and their sizes come
    // from this file.
    Write(cache_ + "setup.dat", Lines({"Core", "Extras", "$", "TRUE", "FALSE", "$", "$", "$", "$", "Core", "1000",
                                       "Extras", "500", "$", "C:\\Installed\\", "TRUE", "Menu", ""}));
    const std::string script =
        Statement("Get Component Space", {"", "BEFORE"}) + Statement("Set Component State", {"Extras", "TRUE"}) +
        Statement("Get Component Space", {"", "AFTER"}) +
        Statement("Write to Text File",
                  {"C:\\seen.txt", "$MAINTENANCE$|$NEEDSUPGRADE$|$NEWINSTANCE$|$TARGETDIR$|$BEFORE$|$AFTER$", "FALSE"});
    EXPECT_EQ(Run(script), 0);
    // Core is installed and selected, so the first figure is 0; selecting Extras adds its 500 and
    // gives the second.
    EXPECT_EQ(Read("C:\\seen.txt"), "TRUE|FALSE|TRUE|C:\\Installed\\|0|500\r\n");

    // A stored size that is no number ends the run with a runtime error.
    Write(cache_ + "setup.dat", Lines({"Core", "$", "TRUE", "$", "$", "$", "$", "Core", "1,000", "$"}));
    // The first run's file has to go, or the last check could not tell whether the second run got
    // as far as writing it.
    fs::remove(machine_.Host("C:\\seen.txt"));
    // The comma in 1,000 keeps it from being read as a number.
    EXPECT_EQ(Run(script), 11);
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\seen.txt")));
}

}  // namespace
