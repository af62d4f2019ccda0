// A native install of every kind of change, failed by the fault switch at each of its
// actions in turn and inside a file copy: the rollback leaves the machine as it was.
#include <gtest/gtest.h>

#include "../src/native/NativeAction.h"
#include "MachineSnapshot.h"
#include "NativeFixture.h"
#include "machine/fault.h"
#include "system/uRegEx.h"
#include "win32/inifile.h"
#include "win32/sleep.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

struct TAction {
    std::string name;
    std::vector<std::string> fields;
};

class NativeRollbackTest : public ::testing::Test {
protected:
    void TearDown() override {
        machine::fault::Arm(std::nullopt);
        win32::SetSleepHook(nullptr);
    }
};

// A fresh machine on which the engine ran before (its cache folder is there), with a few
// things of its own the install changes around.
class RollbackMachine : public nativetest::NativeTest {
public:
    void TestBody() override {}
    void Prepare() {
        SetUp();
        DefineVar("OVERRIDECACHE", "C:\\ProgramData\\Cache\\", "Test");
        DefineVar("NATIVE_LOGGING", "", "Test");
        SetVar("NATIVE_ERROR", "ABORT", "Test");
        fs::create_directories(Host("C:\\ProgramData\\Cache"));
        DWORD error = 0;
        sys::RegWriteString(HKEY_CURRENT_USER, "Software\\Existing", "Kept", error, "yes");
        sys::RegWriteExpandString(HKEY_LOCAL_MACHINE,
                                  "System\\CurrentControlSet\\Control\\Session Manager\\Environment", "PATH", error,
                                  "C:\\Windows");
        // A Windows machine has a driver list already (in the engine's 32-bit view).
        sys::RegViewFlag = KEY_WOW64_32KEY;
        sys::RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", "SQL Server", error,
                            "Installed");
        sys::RegViewFlag = 0;
        const fs::path data = machine_.root().parent_path() / "setup" / "data";
        DataFolder = data.string() + "/";
        rtl::TStringList& t = LoadedScript().FileHeaders;
        t.Clear();
        const auto block = [&](const std::string& header, const std::vector<std::pair<std::string, std::string>>& files) {
            t.Add(header);
            t.Add("NEWHEADER");
            for (const auto& [name, second] : files) {
                WriteHost(data / "OFFLINE" / header / "0" / name, "payload of " + name + std::string(3000, 'x'));
                t.Add("OFFLINE\\" + header + "\\0\\" + name);
                t.Add(second);
            }
        };
        block("0000000A", {{"a.txt", ""}, {"b.txt", "sub"}, {"c.txt", "sub"}});
        block("0000000B", {{"svc.exe", ""}});
        block("0000000C", {{"drv.dll", "drvsetup.dll"}});
        t.Add("0000000D");
        t.Add("NEWHEADER");
    }
    std::set<std::string> Snapshot(const std::vector<std::string>& skip = {}) {
        return snapshot::Take(machine_.root(), skip);
    }
    using NativeTest::Run;
};

std::vector<TAction> Install() {
    const std::string verbs = rtl::ToCommaText({rtl::ToCommaText({"open", "\"%1\""})});
    return {
        {"Write Registry", {"FALSE", "2", "SOFTWARE\\Vendor\\App", "Path", "C:\\App", "STRING"}},
        {"Write Registry", {"FALSE", "1", "Software\\Existing", "New", "1", "INTEGER"}},
        {"Create Folder", {"C:\\App\\Data"}},
        {"Install Files", {"0000000A", "C:\\App", "TRUE", "TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE"}},
        {"Create Shortcut", {"App", "Starts it", "C:\\Menu\\Vendor", "C:\\App\\a.txt", "", "C:\\App", "", "0", "1"}},
        {"Create File Type", {"Vendor.Doc", "C:\\App\\app.exe", "Vendor Document", "", "", ".vdoc", verbs}},
        {"Set Environment", {"PATH", ";C:\\App", "0", "1", "TRUE", "TRUE"}},
        {"Install Service",
         {"0000000B", "AppSvc", "App Service", "Serves", "", "Tcpip", "C:\\App\\Svc", "0", "FALSE", "1", "1", "", "",
          ""}},
        {"Control Service", {"AppSvc", "", "0", "TRUE"}},
        {"Install ODBC Driver", {"0000000C", "App Driver", "C:\\Odbc", "APILevel=1"}},
        {"Create ODBC DSN", {"AppData", "App Driver", "TRUE", "Database=app"}},
    };
}

// Each fault in turn on a fresh machine of its kind: the install fails at the faulted action,
// and the rollback leaves the machine as it was.
template <class TMachine>
void ExpectEveryFaultRolledBack(const std::vector<TAction>& install, const std::vector<machine::fault::Spec>& faults) {
    for (const machine::fault::Spec& fault : faults) {
        const std::string where = "action " + std::to_string(fault.action) + "." + std::to_string(fault.change);
        TMachine m;
        m.Prepare();
        const std::set<std::string> before = m.Snapshot();
        machine::fault::Arm(fault);
        int32_t failedAt = 0;
        for (size_t i = 0; i < install.size(); ++i) {
            if (m.Run(install[i].name, install[i].fields) != 1) {
                failedAt = static_cast<int32_t>(i + 1);
                break;
            }
        }
        machine::fault::Arm(std::nullopt);
        EXPECT_EQ(failedAt, fault.action) << where;
        EXPECT_EQ(m.Run("ROLLBACK", {}), 1) << where;
        EXPECT_EQ(snapshot::Difference(before, m.Snapshot()), "") << where;
    }
}

TEST_F(NativeRollbackTest, FailureAtEveryActionRollsTheMachineBack) {
    win32::SetSleepHook([](DWORD) {});
    const std::vector<TAction> install = Install();
    // Each action at its first change, and the fourth action inside its second file's copy
    // (its changes: copy a.txt, attributes, folder sub, copy b.txt, ...).
    std::vector<machine::fault::Spec> faults;
    for (size_t k = 1; k <= install.size(); ++k) faults.push_back({static_cast<int64_t>(k), 1, 5});
    faults.push_back({4, 4, 32});
    faults.push_back({4, 2, 5});
    ExpectEveryFaultRolledBack<RollbackMachine>(install, faults);
}

TEST_F(NativeRollbackTest, CompleteInstallRollsBackToo) {
    win32::SetSleepHook([](DWORD) {});
    RollbackMachine m;
    m.Prepare();
    const std::set<std::string> before = m.Snapshot();
    for (const TAction& a : Install()) ASSERT_EQ(m.Run(a.name, a.fields), 1) << a.name;
    const std::set<std::string> installed = m.Snapshot();
    const std::string changes = snapshot::Difference(before, installed);
    // Everything was installed: the service ran, the data source is there.
    for (const char* what : {"file C:\\App\\sub\\c.txt", "service AppSvc App Service 4", "dsn AppData App Driver system",
                             "file C:\\Menu\\Vendor\\App.lnk", "file C:\\Odbc\\drv.dll"})
        EXPECT_NE(changes.find(std::string("+ ") + what), std::string::npos) << what << "\n" << changes;
    EXPECT_EQ(m.Run("ROLLBACK", {}), 1);
    EXPECT_EQ(snapshot::Difference(before, m.Snapshot()), "");
}

}  // namespace

namespace {

// A machine that already holds what the install replaces: another product's registry value,
// a value of another type, an INI entry, an environment variable and a user's file (read-only,
// with an old time), and a multi-level folder the install makes part of.
class ReplacingInstall : public RollbackMachine {
public:
    using NativeTest::Host;
    using NativeTest::ReadHost;
    // The INI file whose entry is put back is written again: its bytes count, not its time.
    std::set<std::string> Snapshot(const std::vector<std::string>& skip = {}) {
        std::set<std::string> lines;
        for (std::string line : RollbackMachine::Snapshot(skip)) {
            if (line.rfind("file C:\\Windows\\app.ini ", 0) == 0) line.erase(line.find_last_of(' '));
            lines.insert(line);
        }
        return lines;
    }
    void Prepare() {
        RollbackMachine::Prepare();
        std::filesystem::create_directories(Host("C:\\Windows"));
        SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
        DWORD error = 0;
        sys::RegViewFlag = KEY_WOW64_32KEY;
        sys::RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other\\Product", "InstallDir", error, "C:\\Other");
        sys::RegViewFlag = 0;
        sys::RegWriteDWord(HKEY_CURRENT_USER, "Software\\Existing", "Count", error, 7);
        sys::RegWriteExpandString(HKEY_CURRENT_USER, "Environment", "APPHOME", error, "%SystemDrive%\\Old");
        WritePrivateProfileStringA("Options", "Language", "German", "C:\\Windows\\app.ini");
        WriteHost(Host("C:\\App\\a.txt"), "the user's own a.txt");
        const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
        std::filesystem::last_write_time(Host("C:\\App\\a.txt"), old);
        SetFileAttributesA("C:\\App\\a.txt", FILE_ATTRIBUTE_READONLY);
    }
};

std::vector<TAction> ReplacingActions() {
    return {
        {"Write Registry", {"FALSE", "2", "SOFTWARE\\Other\\Product", "InstallDir", "C:\\App", "STRING"}},
        {"Write Registry", {"FALSE", "1", "Software\\Existing", "Count", "many", "STRING"}},
        {"Edit INI File", {"C:\\Windows\\app.ini", "Options", "Language", "English", "0"}},
        {"Edit INI File", {"C:\\Windows\\made.ini", "Options", "Fresh", "1", "0"}},
        {"Set Environment", {"APPHOME", "C:\\App", "0", "2", "TRUE", "FALSE"}},
        {"Install Files", {"0000000A", "C:\\App", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE"}},
        {"Create Folder", {"C:\\App\\Data\\Deep\\Er"}},
    };
}

TEST_F(NativeRollbackTest, RollbackPutsBackWhatTheInstallReplaced) {
    win32::SetSleepHook([](DWORD) {});
    const std::vector<TAction> install = ReplacingActions();
    // Each action at its first change; Install Files at the copy over the user's file (its
    // first change takes the read-only attribute off) and at a later copy.
    std::vector<machine::fault::Spec> faults;
    for (size_t k = 1; k <= install.size(); ++k)
        if (k != 6) faults.push_back({static_cast<int64_t>(k), 1, 5});
    faults.push_back({6, 2, 5});
    faults.push_back({6, 4, 32});
    faults.push_back({7, 3, 5});  // the third folder level: two were made
    ExpectEveryFaultRolledBack<ReplacingInstall>(install, faults);
}

TEST_F(NativeRollbackTest, UninstallPutsBackWhatTheInstallReplaced) {
    win32::SetSleepHook([](DWORD) {});
    ReplacingInstall m;
    m.Prepare();
    const std::set<std::string> before = m.Snapshot({"C:\\ProgramData\\Cache"});
    for (const TAction& a : ReplacingActions()) ASSERT_EQ(m.Run(a.name, a.fields), 1) << a.name;
    const std::string changes = snapshot::Difference(before, m.Snapshot({"C:\\ProgramData\\Cache"}));
    for (const char* what : {"[InstallDir] 1 433a5c417070", "[Count] 1 6d616e7900", "file C:\\Windows\\made.ini",
                             "[APPHOME] 1 433a5c41707000"})
        EXPECT_NE(changes.find(what), std::string::npos) << what << "\n" << changes;
    EXPECT_EQ(m.ReadHost(m.Host("C:\\App\\a.txt")).rfind("payload of a.txt", 0), 0u);
    char language[64] = {};
    GetPrivateProfileStringA("Options", "Language", "", language, sizeof(language), "C:\\Windows\\app.ini");
    EXPECT_STREQ(language, "English");
    EXPECT_EQ(m.Run("UNINSTALL", {}), 1);
    EXPECT_EQ(snapshot::Difference(before, m.Snapshot({"C:\\ProgramData\\Cache"})), "");
}

}  // namespace
