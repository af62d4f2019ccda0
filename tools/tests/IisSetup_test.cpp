// Built setups that run the web server statements silently as their own processes, on
// machines with a web server of version 6.0 and 7.5; what they leave is read back from the
// machine's web server store, a result file and the framework tool's record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BuiltSetup.h"
#include "ProgramRun.h"
#include "iis/adsi.h"
#include "machine/iis_store.h"
#include "machine/testing.h"
#include "win32/inifile.h"

namespace fs = std::filesystem;

namespace {

using tvxtest::ReadFile;
using tvxtest::RunProgram;

const char* kHead =
    "[Setup]\n"
    "ProductCode = {7A1C0C4E-0000-4000-8000-0000000000B1}\n"
    "ProductTitle = Web Test\n"
    "Version = 1.0\n"
    "RevisionCode = {7A1C0C4E-0000-4000-8000-0000000000B2}\n"
    "DefaultLanguage = English\n";

using tvxtest::Statement;

// The variable's value, kept in C:\Out\r.ini under its own name.
std::string Keep(const std::string& name) {
    return Statement("Edit INI File", {"C:\\Out", "r.ini", "0", "R", name, "$" + name + "$"});
}

std::string CreateSite(const std::string& comment, const std::string& number) {
    return Statement("Create IIS Site", {comment, number, "10.0.0.5", "shop", "8080", "", "120", "TRUE", "TRUE",
                                         "FALSE", "FALSE", "FALSE", "FALSE", "25", "1"});
}

std::string CreateFolder(const std::string& folder, const std::string& site, const std::string& executeAndVersion) {
    return Statement("Create Virtual Folder",
                     {folder, "C:\\Web\\" + folder, "FALSE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE", "2|AppPool1",
                      executeAndVersion, "TRUE", "index.htm", "", "TRUE", "FALSE", "FALSE", ".tvx=text/x-tvx", site});
}

class IisSetup : public tvxtest::BuiltSetupTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        const bool later = GetParam() == 75;
        ASSERT_TRUE(iis::InstallWebServer(later ? 7 : 6, later ? 5 : 0));
        ASSERT_TRUE(iis::AddWebServerHost("WEB2"));
        BuiltSetupTest::SetUp();
        fs::create_directories(machine_.Host("C:\\Out"));
        // The framework's registration tool: a recorder of its arguments and folder.
        const fs::path tool = machine_.Host("C:\\Windows") / "Microsoft.NET" / "Framework" / "v2.0.50727";
        fs::create_directories(tool);
        record_ = machine_.root().parent_path() / "regiis.txt";
        std::ofstream(tool / "aspnet_regiis.exe") << "#!/bin/sh\necho \"$@\" \"$(basename \"$PWD\")\" >> '"
                                                  << record_.string() << "'\nexit 0\n";
        fs::permissions(tool / "aspnet_regiis.exe", fs::perms::owner_exec, fs::perm_options::add);
    }

    int Run(const std::string& statements) {
        return BuiltSetupTest::Run(kHead + Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + statements);
    }

    std::string Own(const std::string& path, const std::string& name, const std::string& host = "localhost") {
        const auto props = machine::IisOwnProperties(host, path);
        const auto it = props.find(name);
        return it == props.end() ? "(none)" : it->second.text;
    }

    fs::path record_;
};

TEST_P(IisSetup, SitesFoldersAndQueries) {
    std::string s;
    s += CreateSite("Shop", "auto");  // not a number: the first free site number
    s += Statement("Get IIS Site Index", {"Shop", "$INDEX$"}) + Keep("INDEX");
    s += Statement("Get IIS Site Index", {"Nowhere", "MISSING"}) + Keep("MISSING");
    s += Statement("Get IIS Site List", {"LIST"});
    s += CreateFolder("app", "2", "2|0");   // scripts and executables, no registration
    s += CreateFolder("app2", "2", "0|2");  // registered with the tool of v2.0.50727
    s += Statement("Get IIS Property", {"TRUE", "", "2", "", "ServerComment", "COMMENT"}) + Keep("COMMENT");
    s += Statement("Get IIS Property", {"FALSE", "", "2", "app", "AccessExecute", "EXEC"}) + Keep("EXEC");
    s += Statement("Get IIS Property", {"FALSE", "", "2", "nothere", "Path", "NOPATH"}) + Keep("NOPATH");
    s += Statement("Get IIS Property", {"TRUE", "", "two", "", "ServerComment", "NONUMBER"}) + Keep("NONUMBER");
    s += Statement("Set IIS Property", {"TRUE", "", "2|FALSE", "", "ServerComment", "Shop Two"});
    s += Statement("Control IIS Site", {"1", "1"});  // stop the default site
    s += Statement("Control IIS Site", {"1", "2"});  // pause it: started first
    s += Statement("Delete IIS Site", {"not a number"});  // does nothing; the run goes on
    s += Statement("IIS Anonymous User", {"ANON"}) + Keep("ANON");
    s += Statement("Delete Virtual Folder", {"2", "app2"});
    ASSERT_EQ(Run(s), 0) << Log();

    EXPECT_EQ(Kept("INDEX"), "2");
    EXPECT_EQ(Kept("MISSING"), "0");
    EXPECT_EQ(Kept("COMMENT"), "Shop");
    EXPECT_EQ(Kept("EXEC"), "True");
    EXPECT_EQ(Kept("NOPATH"), "!ERROR!");
    EXPECT_EQ(Kept("NONUMBER"), "!ERROR!");
    EXPECT_EQ(Kept("ANON"), "IUSR_TARVEX-PC");

    EXPECT_EQ(Own("2", "ServerComment"), "Shop Two");
    EXPECT_EQ(Own("2", "ServerBindings"), "10.0.0.5:8080:shop");
    EXPECT_EQ(Own("2", "MaxConnections"), "25");
    EXPECT_EQ(Own("1", "ServerState"), "6");
    EXPECT_EQ(Own("2/Root/app", "AppIsolated"), "2");
    EXPECT_EQ(Own("2/Root/app", "AppPoolId"), "AppPool1");
    EXPECT_EQ(Own("2/Root/app", "MimeMap"), ".htm,text/html\n.txt,text/plain\n.gif,image/gif\n.tvx,text/x-tvx");
    EXPECT_TRUE(machine::FindIisObject("localhost", "AppPools/AppPool1"));
    EXPECT_FALSE(machine::FindIisObject("localhost", "2/Root/app2"));
    EXPECT_FALSE(machine::FindIisObject("localhost", "3"));  // no scratch site left behind

    // Only the folder with a version code ran the tool, in its own folder.
    EXPECT_EQ(ReadFile(record_), "-s w3svc/2/Root/app2 v2.0.50727\n");
}

// IISHOST names the machine the directory-service route addresses; the support libraries
// of later web servers work on the local one.
TEST_P(IisSetup, IisHostAddressesAnotherMachine) {
    std::string s;
    s += Statement("Set Variable", {"IISHOST", "WEB2"});
    s += CreateSite("Remote", "4");
    s += Statement("IIS Anonymous User", {"ANON"}) + Keep("ANON");
    s += Statement("Set Variable", {"IISHOST", "localhost"});
    s += Statement("Get System Settings", {"SETTING", "59"}) + Keep("SETTING");  // copies IISHOST too
    s += Statement("Set Variable", {"IISHOST", "offline"});
    s += Statement("Get IIS Site Index", {"Default Web Site", "INDEX"}) + Keep("INDEX");
    ASSERT_EQ(Run(s), 0) << Log();
    const bool adsi = GetParam() == 60;
    EXPECT_EQ(Kept("ANON"), adsi ? "IUSR_WEB2" : "IUSR_TARVEX-PC");
    EXPECT_EQ(Kept("SETTING"), "IUSR_TARVEX-PC");
    EXPECT_EQ(Own("4", "ServerComment", adsi ? "web2" : "localhost"), "Remote");
    EXPECT_EQ(machine::FindIisObject(adsi ? "localhost" : "web2", "4").has_value(), false);
    EXPECT_EQ(Kept("INDEX"), adsi ? "0" : "1");
}

TEST_P(IisSetup, SupportLibrariesLeaveNothingBehind) {
    std::string s;
    s += Statement("Get IIS Site List", {"LIST"});
    s += CreateSite("Shop", "7");
    s += Statement("Get IIS Site Index", {"Shop", "INDEX"}) + Keep("INDEX");
    ASSERT_EQ(Run(s), 0) << Log();
    EXPECT_EQ(Kept("INDEX"), "7");
    // Whatever was written into the support folder went with it.
    for (const auto& entry : fs::recursive_directory_iterator(machine_.root()))
        EXPECT_EQ(entry.path().filename().string().find("ahadmin_wrapper"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Versions, IisSetup, ::testing::Values(60, 75));

}  // namespace
