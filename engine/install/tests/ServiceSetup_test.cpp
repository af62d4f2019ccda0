// Built setups that edit INI files, install and control a service, register an ODBC driver
// and data source, set an environment variable and schedule a task with the native engine,
// run silently as their own processes on a fresh machine; what they leave is read back from
// the machine's files and stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltSetup.h"
#include "ProgramRun.h"
#include "machine/machine.h"
#include "machine/profile.h"
#include "machine/stores.h"
#include "machine/tasks_store.h"
#include "machine/testing.h"
#include "system/uRegEx.h"
#include "win32/inifile.h"
#include "win32/registry.h"
#include "win32/taskscheduler.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

using tvxtest::ReadFile;
using tvxtest::RunProgram;

// Writes setup listings as text, has the fixture build and run them, and checks the files,
// services, data sources and tasks they leave. Each test starts from this head, appends statements
// in the order they are to run and, where a statement installs a file, adds the header sections
// that tie it to a payload. Payload files must be on disk before Run. Values that exist only while
// the setup runs are saved to an INI file by Keep and read afterwards with Kept.
const char* kHead =
    "[Setup]\n"
    "ProductCode = {7A1C0C4E-0000-4000-8000-0000000000A1}\n"
    "ProductTitle = Service Test\n"
    "Version = 1.0\n"
    "RevisionCode = {7A1C0C4E-0000-4000-8000-0000000000A2}\n"
    "DefaultLanguage = English\n";

using tvxtest::Statement;

std::string SetVariable(const std::string& name, const std::string& value) {
    return Statement("Set Variable", {name, value});
}

// The folder C:\Cfg and the section Main are fixed. The operation is a number: 0 writes, 1 writes
// only an absent key, 2 deletes the key, 3 adds to a comma list and 4 removes from it.
std::string EditIni(const std::string& file, const std::string& operation, const std::string& key,
                    const std::string& value) {
    return Statement("Edit INI File", {"C:\\Cfg", file, operation, "Main", key, value});
}

// The result of the statement before: kept in C:\Out\r.ini under its own key.
std::string Keep(const std::string& name) {
    return Statement("Edit INI File", {"C:\\Out", "r.ini", "0", "R", name, "$" + name + "$"});
}

// The check puts a state word into the variable, and Keep saves it right after, before a later
// statement can change it. The variable's name is also the key, so each check in a listing needs
// its own.
std::string CheckService(const std::string& variable) {
    return Statement("Check Service", {"TvxSvc", "", variable}) + Keep(variable);
}

// Operation 0 starts the service and 1 stops it; the number is taken modulo 3, and 2 stops and
// deletes.
std::string ControlService(const std::string& operation) {
    return Statement("Control Service", {"TvxSvc", "", operation, "FALSE"});
}

class ServiceSetup : public tvxtest::BuiltSetupTest {
protected:
    // Puts the file at data\OFFLINE\<header>\0\<name>, the same path the listing's FileHeaders
    // line gives. Header and name have to agree in both places. The content is derived from the
    // name, so a test can recognise the installed copy.
    void Payload(const std::string& header, const std::string& name) {
        const fs::path file = dir_ / "data" / "OFFLINE" / header / "0" / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << name << " content";
    }

};

TEST_F(ServiceSetup, EditIniFileOperations) {
    fs::create_directories(machine_.Host("C:\\Cfg"));
    std::ofstream(machine_.Host("C:\\Cfg") / "app.ini", std::ios::binary) << "[Main]\r\nList=a, b\r\nOld=1\r\n";
    // The literal is split after \x7F because the E of ELF would otherwise be read as another hex
    // digit. The length is given so that the two zero bytes do not end the string.
    const std::string binary("\x7F" "ELF\0\0[Main]\r\nKey=1\r\n", 20);
    std::ofstream(machine_.Host("C:\\Cfg") / "bin.ini", std::ios::binary) << binary;

    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += SetVariable("APP", "Demo");
    listing += EditIni("app.ini", "0", "Name", "$APP$");   // write
    listing += EditIni("app.ini", "1", "Old", "2");        // only when absent: stays
    listing += EditIni("app.ini", "1", "New", "n");        // absent: written
    listing += EditIni("app.ini", "2", "Old", "");         // delete the key
    listing += EditIni("app.ini", "3", "List", "c");       // add to the list
    listing += EditIni("app.ini", "3", "List", "B");       // there already
    listing += EditIni("app.ini", "4", "List", "a");       // remove from the list
    listing += EditIni("new.ini", "0", "Key", "v");        // a new file
    listing += EditIni("bin.ini", "0", "Key", "2");        // no text: untouched
    listing += EditIni("app.ini", "0", "Last", "after");   // the run went on
    ASSERT_EQ(Run(listing), 0) << Log();

    // List starts as "a, b". Adding c puts it ahead of b, adding B changes nothing because the
    // comparison ignores case, and removing a leaves "c, b". New keys go to the end of the section
    // in the order they were written.
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Cfg\\app.ini")), "[Main]\r\nList=c, b\r\nName=Demo\r\nNew=n\r\nLast=after\r\n");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Cfg\\new.ini")), "[Main]\r\nKey=v\r\n");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Cfg\\bin.ini")), binary);
    // The refused edit of bin.ini is logged as a native error, yet the run goes on to write Last
    // and ends with 0.
    EXPECT_NE(Log().find("<NATIVE ERROR>"), std::string::npos);
}

TEST_F(ServiceSetup, ServiceFromItsPayloadIsControlled) {
    Payload("0000000S", "tvxsvc.exe");
    // C:\Out is made before the run because the Keep statements place r.ini there.
    fs::create_directories(machine_.Host("C:\\Out"));
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += SetVariable("APP", "Demo");
    listing += Statement("Install Service", {"", "C:\\Svc", "", "TvxSvc", "Tvx Service", "Demo service", "0", "FALSE",
                                             "", "RpcSs", "1", "1", "", "Se\\\\cret$APP$", "-run"});  // 2
    listing += CheckService("S1");
    listing += ControlService("0");
    listing += CheckService("S2");
    // Each start or stop is followed by two checks: the first finds the pending state, STARTING or
    // STOPPING, and the second the settled one.
    listing += CheckService("S3");
    listing += ControlService("1");
    listing += CheckService("S4");
    listing += CheckService("S5");
    listing += ControlService("0");
    listing += CheckService("S6");
    listing += CheckService("S7");
    listing += ControlService("5");  // 5 modulo 3: stop and delete
    listing += CheckService("S8");
    // The 2 is the zero-based position of the Install Service statement in the listing, after the
    // two Set Variable statements at 0 and 1. A statement put in before it shifts the number,
    // which then has to change here too.
    listing += "[CommandHeaders]\n0000000S = 2\n"
               "[FileHeaders]\n"
               "Line = 0000000S\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000S\\0\\tvxsvc.exe\nLine =\n";
    ASSERT_EQ(Run(listing), 0) << Log();

    // The statement names only the folder C:\Svc; the file name comes from the payload.
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Svc\\tvxsvc.exe")), "tvxsvc.exe content");
    const std::vector<std::pair<const char*, const char*>> states = {
        {"S1", "STOPPED"},  {"S2", "STARTING"}, {"S3", "RUNNING"}, {"S4", "STOPPING"},
        {"S5", "STOPPED"},  {"S6", "STARTING"}, {"S7", "RUNNING"}, {"S8", "NOTINSTALLED"}};
    for (const auto& [name, word] : states) EXPECT_EQ(Kept(name), word) << name;
    // After S8 the service must be gone from the machine's store as well, not just reported as
    // absent.
    EXPECT_FALSE(machine::FindService("TvxSvc"));
    // The password went nowhere: not in the log, not in the machine's database.
    EXPECT_EQ(Log().find("cretDemo"), std::string::npos);
    // APP is Demo, so cretDemo appears only where the password was written out with its variable
    // replaced; the listing's own text has cret$APP$. Leaving out the part before the backslashes
    // makes the search independent of how they are escaped. All files whose names begin with
    // machine.db are read, so data held beside the main database file is searched too.
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(machine::Root()))
        if (entry.path().filename().string().rfind("machine.db", 0) == 0) bytes += ReadFile(entry.path());
    EXPECT_EQ(bytes.find("cretDemo"), std::string::npos);
}

TEST_F(ServiceSetup, ServiceKeepsWhatItWasInstalledWith) {
    Payload("0000000S", "tvxsvc.exe");
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += Statement("Install Service", {"", "C:\\Svc", "", "TvxSvc", "Tvx Service", "", "1", "TRUE", "",
                                             "RpcSs[~]+Group", "0", "2", "", "", "-a C:\\\\x"});  // 1
    listing += "[CommandHeaders]\n0000000S = 1\n"
               "[FileHeaders]\n"
               "Line = 0000000S\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000S\\0\\tvxsvc.exe\nLine =\n";
    ASSERT_EQ(Run(listing), 0) << Log();
    const auto service = machine::FindService("TvxSvc");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->display_name, "Tvx Service");
    EXPECT_EQ(service->state, 1u);
    // 0x20 is a service that shares its process and 0x100 lets it interact with the desktop; they
    // are combined in one value.
    EXPECT_EQ(service->type, 0x20u | 0x100u);
    EXPECT_EQ(service->start_type, 2u);
    EXPECT_EQ(service->error_control, 2u);
    // The path is the folder plus the payload's file name, in quotes, followed by the arguments.
    // The doubled backslash in the arguments comes through unchanged.
    EXPECT_EQ(service->path, "\"C:\\Svc\\tvxsvc.exe\" -a C:\\\\x");
    EXPECT_FALSE(service->password_given);
    // [~] separates the entries of the dependency list. The plus sign stays on Group, since
    // Windows uses it to tell a load-order group from a service name.
    EXPECT_EQ(service->dependencies, (std::vector<std::string>{"RpcSs", "+Group"}));
}

TEST_F(ServiceSetup, OdbcDataSourceEnvironmentAndTask) {
    Payload("0000000D", "tvxodbc.dll");
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += SetVariable("DBPATH", "C:\\Data\\db.mdb");
    listing += Statement("Install ODBC Driver", {"Tvx Driver", "", "", "C:\\Drivers", "", "APILevel=1"});  // 2
    // [DBPATH] is replaced by the variable's value when the statement runs, so the data source
    // stores the full path C:\Data\db.mdb.
    listing += Statement("Create ODBC DSN", {"TvxData", "Tvx Driver", "TRUE", "Database=[DBPATH]"});
    listing += Statement("Set Environment", {"TVX_HOME", "C:\\Tvx", "0", "2", "TRUE", "TRUE"});
    listing += Statement("Schedule Task", {"Nightly", "", "", "", "TRUE", "Friday", "11:45 PM", "", "FALSE|FALSE",
                                           "C:\\Tvx\\job.exe", "C:\\Tvx", "/n", "", ""});
    listing += "[CommandHeaders]\n0000000D = 2\n"
               "[FileHeaders]\n"
               "Line = 0000000D\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000D\\0\\tvxodbc.dll\nLine =\n";
    ASSERT_EQ(Run(listing), 0) << Log();

    const auto source = machine::FindDataSource("TvxData", true);
    // Stops the test here if there is no data source, since the lines below read through the
    // result.
    ASSERT_TRUE(source) << Log();
    EXPECT_EQ(source->driver, "Tvx Driver");
    EXPECT_EQ(source->attributes, std::vector<std::string>{"Database=C:\\Data\\db.mdb"});

    std::string value;
    DWORD error = 0;
    // This is the key where Windows keeps the environment variables of the whole machine, as
    // opposed to those of one user.
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                   "TVX_HOME", error, value));
    EXPECT_EQ(value, "C:\\Tvx");

    const auto task = machine::FindScheduledTask("Nightly");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->application, "C:\\Tvx\\job.exe");
    EXPECT_EQ(task->flags, 0u);
    // The count is asserted first because the checks after it index the first trigger.
    ASSERT_EQ(task->triggers.size(), 1u);
    EXPECT_EQ(task->triggers[0].kind, TASK_TIME_TRIGGER_WEEKLY);
    EXPECT_EQ(task->triggers[0].days_of_week, TASK_FRIDAY);
    // 11:45 PM becomes 12 + 11 = 23 hours and 45 minutes, and the Friday of the statement turns
    // into a weekly trigger with that day's bit set.
    EXPECT_EQ(task->triggers[0].start_hour, 23u);
    EXPECT_EQ(task->triggers[0].start_minute, 45u);
}

TEST_F(ServiceSetup, WithoutTheOdbcLibraryNoDataSourceIsMade) {
    // The entry is taken away before the run, so the setup finds no SQLConfigDataSource in the
    // ODBC installer library when it comes to the DSN statement.
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"odbccp32.dll!SQLConfigDataSource"}; });
    Payload("0000000D", "tvxodbc.dll");
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += Statement("Install ODBC Driver", {"Tvx Driver", "", "", "C:\\Drivers", "", ""});  // 1
    listing += Statement("Create ODBC DSN", {"TvxData", "Tvx Driver", "FALSE", "Database=x"});
    listing += "[CommandHeaders]\n0000000D = 1\n"
               "[FileHeaders]\n"
               "Line = 0000000D\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000D\\0\\tvxodbc.dll\nLine =\n";
    // A data source that cannot be made does not fail the setup: it ends with 0, and the log
    // carries the error.
    ASSERT_EQ(Run(listing), 0) << Log();
    EXPECT_TRUE(machine::DataSources().empty());
    EXPECT_NE(Log().find("<NATIVE ERROR>"), std::string::npos);
}

}  // namespace
