// The service and ODBC actions through the executor, with parameter texts the tests build,
// and their undo.
#include <gtest/gtest.h>

#include "../src/native/NativeAction.h"
#include "NativeFixture.h"
#include "install/SetupLog.h"
#include "machine/accounts_store.h"
#include "machine/stores.h"
#include "system/uRegEx.h"
#include "win32/odbc.h"
#include "win32/services.h"
#include "win32/sleep.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

const std::string kOdbc = "SOFTWARE\\ODBC\\ODBCINST.INI\\";

class NativeServicesTest : public nativetest::NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        DefineVar("OVERRIDECACHE", "C:\\Cache\\", "Test");
        DefineVar("NATIVE_LOGGING", "", "Test");
        data_ = machine_.root().parent_path() / "setup" / "data";
        fs::create_directories(data_);
        DataFolder = data_.string() + "/";
        win32::SetSleepHook([this](DWORD ms) { slept_ += ms; });
        // The services' account is a user of this computer.
        machine::LocalUserRecord account;
        account.name = "acct";
        machine::AddLocalUser(account);
    }
    void TearDown() override { win32::SetSleepHook(nullptr); }

    // The file-table block 0000000A with the given (source name, second line) pairs.
    void Block(const std::vector<std::pair<std::string, std::string>>& files) {
        rtl::TStringList& t = LoadedScript().FileHeaders;
        t.Clear();
        t.Add("0000000A");
        t.Add("NEWHEADER");
        for (const auto& [name, second] : files) {
            WriteHost(data_ / "OFFLINE" / "0000000A" / "0" / name, "payload " + name);
            t.Add("OFFLINE\\0000000A\\0\\" + name);
            t.Add(second);
        }
        t.Add("0000000B");
        t.Add("NEWHEADER");
    }
    std::vector<std::string> Undo() {
        std::vector<std::string> list;
        for (const auto& e : NativeUndoEntries()) list.push_back(e.action + " " + e.data);
        return list;
    }
    static std::vector<std::string> ServiceFields(const std::string& name) {
        return {"0000000A", name, name + " Display", "Desc", "", "Tcpip[$NULL$]+Grp", "C:\\Svc", "0", "TRUE", "1",
                "2",        "acct", "secret", "-x"};
    }
    fs::path data_;
    DWORD slept_ = 0;
};

TEST(ServiceDependencies, FormatsServicesThenGroupsAndSkipsEmptyNames) {
    using namespace std::string_literals;
    const std::pair<const char*, std::string> cases[] = {
        {"Tcpip[$NULL$]+NetworkProvider", "Tcpip\0+NetworkProvider\0\0"s},
        {"+G", "+G\0\0"s},
        {"", "\0\0"s},
        {"[$NULL$]A[$NULL$]+G", "A\0+G\0\0"s},
        {"A[$NULL$][$NULL$]B[$NULL$]", "A\0B\0\0"s},
        {"+G1[$NULL$]S[$NULL$]x+G2", "S\0+G1\0+xG2\0\0"s},
        {"A[$null$]B", "A[$null$]B\0\0"s},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(FormatServiceDependencies(text), want) << text;
    std::vector<std::string> names, values;
    ParseDriverAttributes("A=1$newline$B=2=3$NEWLINE$a=9$NEWLINE$=x$NEWLINE$C", names, values);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2=3", ""}));
}

TEST_F(NativeServicesTest, InstallServiceRecordsWhatItCreatedAndRollsBack) {
    Block({{"svc.exe", ""}});
    EXPECT_EQ(Run("Install Service", ServiceFields("Svc")), 1);
    const auto record = machine::FindService("svc");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->display_name, "Svc Display");
    EXPECT_EQ(record->type, 16u + 256u);
    EXPECT_EQ(record->start_type, 3u);
    EXPECT_EQ(record->error_control, 2u);
    EXPECT_EQ(record->path, "\"C:\\Svc\\svc.exe\" -x");
    EXPECT_EQ(record->dependencies, (std::vector<std::string>{"Tcpip", "+Grp"}));
    EXPECT_EQ(record->account, "acct");
    EXPECT_TRUE(record->password_given);
    std::string description;
    DWORD error = 0;
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc", "Description",
                                   error, description));
    EXPECT_EQ(description, "Desc");
    const auto undo = Undo();
    ASSERT_EQ(undo.size(), 4u);
    EXPECT_EQ(undo[0].rfind("Delete Folder C:\\Svc", 0), 0u) << undo[0];
    EXPECT_EQ(undo[1], "Delete File C:\\Svc\\svc.exe");
    EXPECT_EQ(undo[3], "Delete Service Svc");
    // A second service of the same name fails (1073): ignored, it records nothing.
    ClearPendingNativeLogs();
    SetVar("NATIVE_ERROR", "IGNORE", "Test");
    EXPECT_EQ(Run("Install Service", ServiceFields("SVC")), 1);
    for (const auto& line : Undo()) EXPECT_EQ(line.find("Delete Service"), std::string::npos) << line;
    // Back to the first install's entries, undone.
    ClearPendingNativeLogs();
    machine::RemoveService("Svc");
    DWORD e2 = 0;
    sys::RegRemoveKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc", e2);
    fs::remove_all(Host("C:\\Svc"));
    EXPECT_EQ(Run("Install Service", ServiceFields("Svc")), 1);
    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    EXPECT_FALSE(machine::FindService("Svc"));
    EXPECT_FALSE(fs::exists(Host("C:\\Svc")));
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc"));
}

// An undo that finds its service gone already (carried out by an uninstall killed before it
// could record it, or the service removed by hand) has nothing left to do: under ABORT the
// uninstall goes on to its end and takes the rest of the product off.
TEST_F(NativeServicesTest, AnUninstallThatFindsTheServiceGoneGoesOn) {
    Block({{"svc.exe", ""}});
    ASSERT_EQ(Run("Install Service", ServiceFields("Svc")), 1);
    ASSERT_TRUE(fs::exists(Host("C:\\Svc\\svc.exe")));
    machine::RemoveService("Svc");
    SetVar("NATIVE_ERROR", "ABORT", "Test");
    EXPECT_EQ(Run("UNINSTALL", {}), 1);
    EXPECT_FALSE(fs::exists(Host("C:\\Svc"))) << "the uninstall went on past the service";
    EXPECT_EQ(NativeFailureCause(), "");
}

TEST_F(NativeServicesTest, ControlServiceStartsStopsAndDeletes) {
    SetVar("NATIVE_ERROR", "IGNORE", "Test");
    machine::PutService({"Run", "Runner", SERVICE_STOPPED});
    struct Case {
        std::string operation;
        bool wait;
        int32_t result;
        std::optional<DWORD> state;  // nullopt: the service is gone
    } cases[] = {
        {"0", true, 1, SERVICE_RUNNING},
        {"0", false, 1, SERVICE_RUNNING},   // already running (1056): ignored
        {"1", false, 1, SERVICE_STOP_PENDING},
        {"4", true, 1, SERVICE_STOPPED},    // 4 mod 3 = 1: a stopped service is not active (1062): ignored
        {"-1", true, 1, SERVICE_STOPPED},   // a negative remainder does nothing
        {"3", false, 1, SERVICE_START_PENDING},
        {"2", true, 1, std::nullopt},       // stops, waits, deletes
        {"0", true, 1, std::nullopt},       // no such service (1060): ignored
        {"x", false, 1, std::nullopt},      // no number: a failed step, passed over under IGNORE
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run("Control Service", {"Run", "arg", c.operation, c.wait ? "TRUE" : "FALSE"}), c.result)
            << c.operation;
        const auto record = machine::FindService("Run");
        ASSERT_EQ(record.has_value(), c.state.has_value()) << c.operation;
        if (record) {
            // Settle what is pending so that the next case starts from a stable state.
            EXPECT_EQ(record->state, *c.state) << c.operation;
            if (record->state == SERVICE_START_PENDING || record->state == SERVICE_STOP_PENDING) {
                auto copy = *record;
                copy.state = record->state == SERVICE_START_PENDING ? SERVICE_RUNNING : SERVICE_STOPPED;
                copy.pending_queries = 0;
                machine::PutService(copy);
            }
        }
    }
    EXPECT_GT(slept_, 0u) << "the waits slept between queries";
    EXPECT_TRUE(NativeUndoEntries().empty()) << "no undo entry";
}

TEST_F(NativeServicesTest, OdbcDriverCountsUsesAndDataSourcesTakeThePolicy) {
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteDWord(HKEY_LOCAL_MACHINE, kOdbc + "My Driver", "UsageCount", error, 3));
    Block({{"drv.dll", "drvsetup.dll"}, {"drvsetup.dll", ""}});
    EXPECT_EQ(Run("Install ODBC Driver", {"0000000A", "My Driver", "C:\\Odbc", "APILevel=1$NEWLINE$FileUsage=0"}), 1);
    uint32_t count = 0;
    EXPECT_TRUE(sys::RegReadDWord(HKEY_LOCAL_MACHINE, kOdbc + "My Driver", "UsageCount", error, count));
    EXPECT_EQ(count, 4u);
    std::string text;
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, kOdbc + "My Driver", "APILevel", error, text));
    EXPECT_EQ(text, "1");
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, kOdbc + "My Driver", "Driver", error, text));
    EXPECT_EQ(text, "C:\\Odbc\\drv.dll");
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, kOdbc + "My Driver", "Setup", error, text));
    EXPECT_EQ(text, "C:\\Odbc\\drvsetup.dll");
    EXPECT_FALSE(sys::RegKeyHasDefaultValue(HKEY_LOCAL_MACHINE, kOdbc + "My Driver"));
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, kOdbc + "ODBC Drivers", "My Driver", error, text));
    EXPECT_EQ(text, "Installed");
    EXPECT_TRUE(fs::exists(Host("C:\\Odbc\\drvsetup.dll")));
    auto undo = Undo();
    ASSERT_FALSE(undo.empty());
    EXPECT_EQ(undo.back(), "Delete ODBC Driver " +
                               rtl::ToCommaText({rtl::ToCommaText({"My Driver", "C:\\Odbc\\drv.dll",
                                                                   "C:\\Odbc\\drvsetup.dll"})}));
    // A data source of the installed driver: the attribute lines reach the store.
    EXPECT_EQ(Run("Create ODBC DSN", {"S", "My Driver", "TRUE", "Database=x\r\nServer=y"}), 1);
    const auto source = machine::FindDataSource("S", true);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->driver, "My Driver");
    EXPECT_EQ(source->attributes, (std::vector<std::string>{"Database=x", "Server=y"}));
    EXPECT_EQ(Undo().back(), "Remove ODBC DSN " + rtl::ToCommaText({rtl::ToCommaText({"S", "My Driver", "TRUE"})}));
    // One that cannot be configured (no such driver) takes the error policy.
    SetVar("NATIVE_ERROR", "ABORT", "Test");
    EXPECT_EQ(Run("Create ODBC DSN", {"T", "No Driver", "FALSE", ""}), 0);
    SetVar("QELT_IsCancelled", "FALSE", "Test");
    SetVar("NATIVE_ERROR", "IGNORE", "Test");
    const size_t before = Undo().size();
    EXPECT_EQ(Run("Create ODBC DSN", {"T", "No Driver", "FALSE", ""}), 1);
    EXPECT_EQ(Undo().size(), before);
    // The rollback takes the data source off and gives the driver its count back.
    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    EXPECT_FALSE(machine::FindDataSource("S", true));
    EXPECT_TRUE(sys::RegReadDWord(HKEY_LOCAL_MACHINE, kOdbc + "My Driver", "UsageCount", error, count));
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(fs::exists(Host("C:\\Odbc\\drv.dll"))) << "another product still uses it";
}

}  // namespace
