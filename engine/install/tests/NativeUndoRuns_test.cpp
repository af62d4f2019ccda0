// How an undo run ends: a terminate request stops neither an uninstall (stopped halfway, it
// would leave the product partly removed) nor a rollback, and the progress of a rollback runs
// down from the logs' total weight while an uninstall's runs up.
#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "system/uRegEx.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBase = "C:\\Cache\\{AAAAAAAA-2222-3333-4444-555555555555}\\{11111111-2222-3333-4444-555555555555}";
constexpr const char* kSuffixes[] = {".native.elements.log", ".native.data.log", ".native.weight.log",
                                     ".native.bitness.log"};

class NativeUndoRunTest : public nativetest::NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        DefineVar("OVERRIDECACHE", "C:\\Cache\\", "Test");
        DefineVar("NATIVE_LOGGING", "", "Test");
        fs::create_directories(Host("C:\\Cache"));
        // Three files, logged oldest first: the run takes c, then b, then a.
        std::string texts[4];
        for (const char* name : {"a", "b", "c"}) {
            const std::string file = std::string("C:\\W\\") + name + ".txt";
            WriteHost(Host(file), name);
            texts[0] += "Delete File\r\n";
            texts[1] += file + "\r\n";
            texts[2] += "1024\r\n";
            texts[3] += "Win32\r\n";
        }
        // The entries stand for the ones this run flushed: its first flush found no set there.
        FlushNativeLogs(kBase);
        for (int i = 0; i < 4; ++i) WriteHost(Host(std::string(kBase) + kSuffixes[i]), texts[i]);
    }

    // Runs an undo run on a thread that has been asked to terminate before its first step.
    int32_t RunTerminated(const std::string& mode) {
        auto thread = std::make_shared<TNativeThread>();
        thread->Action = mode;
        thread->Terminate();
        NativeResultCode = 1;
        RunWorkerWait(thread);
        return NativeResultCode;
    }
    bool Exists(const char* name) { return fs::exists(Host(std::string("C:\\W\\") + name + ".txt")); }
};

TEST_F(NativeUndoRunTest, AnUninstallGoesToItsEndThroughATerminateRequest) {
    EXPECT_EQ(RunTerminated("UNINSTALL"), 1);
    EXPECT_FALSE(Exists("c"));
    EXPECT_FALSE(Exists("b"));
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(GetVar("QELT_thProgress"), "3072") << "an uninstall counts up";
    EXPECT_EQ(GetVar("QELT_thMax"), "3072");
}

TEST_F(NativeUndoRunTest, RollbackGoesOnThroughATerminateRequest) {
    EXPECT_EQ(RunTerminated("ROLLBACK"), 1);
    EXPECT_FALSE(Exists("a"));
    EXPECT_FALSE(Exists("b"));
    EXPECT_FALSE(Exists("c"));
    EXPECT_EQ(GetVar("QELT_thProgress"), "0") << "a rollback counts down to nothing";
    EXPECT_EQ(GetVar("QELT_thMax"), "3072");
}

TEST_F(NativeUndoRunTest, AnAbortedStepDoesNotStopTheRollback) {
    // A fourth, newest entry that fails at once: the registry of the machine may not be
    // changed by a token that is not elevated; under the ABORT policy the rollback passes the
    // step over, undoes the older entries and says what it could not undo.
    WriteHost(Host(std::string(kBase) + kSuffixes[0]),
              "Delete File\r\nDelete File\r\nDelete Registry\r\nDelete File\r\n");
    WriteHost(Host(std::string(kBase) + kSuffixes[1]),
              "C:\\W\\a.txt\r\nC:\\W\\b.txt\r\n-2147483646,SOFTWARE\\Held,V\r\nC:\\W\\c.txt\r\n");
    WriteHost(Host(std::string(kBase) + kSuffixes[2]), "1024\r\n1024\r\n512\r\n1024\r\n");
    WriteHost(Host(std::string(kBase) + kSuffixes[3]), "Win32\r\nWin32\r\nWin32\r\nWin32\r\n");
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Held", "V", error, "h"));
    machine::UpdateProfile([](machine::Profile& p) { p.elevated = false; });
    SetVar("NATIVE_ERROR", "ABORT", "Test");
    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    EXPECT_FALSE(Exists("c"));
    EXPECT_FALSE(Exists("b")) << "the run went on past the registry entry";
    EXPECT_FALSE(Exists("a"));
    EXPECT_TRUE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Held", "V"));
    EXPECT_EQ(GetVar("QELT_thProgress"), "0");
    EXPECT_EQ(GetVar("QELT_thMax"), "3584");
    EXPECT_NE(NativeFailureCause().find("The rollback could not undo 1 change"), std::string::npos)
        << NativeFailureCause();
    EXPECT_NE(GetVar("QELT_IsCancelled"), "TRUE") << "the failed step does not cancel the setup";
}

}  // namespace
