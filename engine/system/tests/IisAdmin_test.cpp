// The web server operations on machines whose web server is version 6.0 (directory-service
// route) and 7.5 (support-library route), with the support libraries registered as the
// program's data resources from the files the build made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "iis/adsi.h"
#include "machine/iis_store.h"
#include "machine/testing.h"
#include "system/IisAdmin.h"
#include "system/ScriptServices.h"
#include "tvxtest/files.h"
#include "win32/resource.h"

namespace fs = std::filesystem;
using namespace tarvex::sys;

namespace {

// The two libraries as resources "DLL" and "DLLEX" of this program, registered once.
void RegisterHelperResources() {
    // A static initialised by a lambda runs its body once per process, however many tests call
    // this. The byte strings are static as well, so the memory handed over by pointer lives until
    // the program ends, and the pointers are taken after both strings are in the vector, when it
    // no longer grows.
    static const bool done = [] {
        static std::vector<std::string> bytes;
        for (const char* file : {TVX_AHADMIN_WRAPPER, TVX_AHADMIN_WRAPPER_EX}) {
            bytes.push_back(tvxtest::ReadBytes(file));
        }
        win32::RegisterDataResource("DLL", RT_RCDATA, bytes[0].data(), bytes[0].size());
        win32::RegisterDataResource("DLLEX", RT_RCDATA, bytes[1].data(), bytes[1].size());
        return true;
    }();
    (void)done;
}

// Settings shared by the tests. The limit of 10 contradicts unlimitedConnections on purpose: the
// site test expects "-1", so the flag has to win over the number.
TIisSiteSettings Site(const std::string& comment, const std::string& number) {
    TIisSiteSettings s;
    s.comment = comment;
    s.siteNumber = number;
    s.ipAddress = "10.1.1.1";
    s.hostHeader = "shop";
    s.port = "8080";
    s.connectionTimeout = "120";
    s.keepAlive = true;
    s.logging = true;
    s.unlimitedConnections = true;
    s.maxConnections = 10;
    s.serverSize = 1;
    return s;
}

// Drops the success flag, because a failed read shows in the text itself as "!ERROR!".
std::string Prop(int32_t site, bool siteLevel, const std::string& folder, const std::string& name) {
    std::string value;
    IisGetProperty(site, siteLevel, folder, name, value, false);
    return value;
}

// Runs its tests once per web server version, given as 60 for 6.0 and 75 for 7.5. Where the
// expectations do not ask for the parameter, the two routes have to agree.
class IisAdmin : public machine::test::MachineTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        RegisterHelperResources();
        const bool later = GetParam() == 75;
        ASSERT_TRUE(iis::InstallWebServer(later ? 7 : 6, later ? 5 : 0));
        fs::create_directories(machine_.Host("C:\\Support"));
        DefaultScriptServices().SetValue("SUPPORTDIR", "C:\\Support\\");
        SetIisHost("localhost");
    }
    // Ends the engine after each test, so that the chosen host and the extracted libraries do not
    // carry over into the next one.
    void TearDown() override { IisEngineEnd(); }
};

TEST_P(IisAdmin, SitesAreCreatedListedAndFound) {
    // The default site holds number 1, which makes 2 the first free one.
    EXPECT_EQ(IisGetUniqueAccountID(), 2);
    ASSERT_TRUE(IisCreateSite(Site("Shop", "auto")));  // not a number: the first free one
    ASSERT_TRUE(IisCreateSite(Site("Blog", "5")));
    EXPECT_EQ(IisGetSiteList(), "Default Web Site$NEWLINE$Shop$NEWLINE$Blog");
    EXPECT_EQ(IisGetSiteIndex("Shop"), 2);
    // The index is the site's number, not its place in the list: Blog is listed third but answers
    // 5. An unknown name gives 0.
    EXPECT_EQ(IisGetSiteIndex("Blog"), 5);
    EXPECT_EQ(IisGetSiteIndex("Nowhere"), 0);
    // The binding is joined as address, port and host header.
    EXPECT_EQ(Prop(2, true, "", "ServerBindings"), "10.1.1.1:8080:shop");
    EXPECT_EQ(Prop(2, true, "", "MaxConnections"), "-1");
    EXPECT_EQ(Prop(2, true, "", "LogType"), "1");
    EXPECT_EQ(Prop(2, true, "", "AllowKeepAlive"), "True");
    // Updating keeps the number.
    TIisSiteSettings again = Site("Shop 2", "2");
    again.logging = false;
    ASSERT_TRUE(IisCreateSite(again));
    EXPECT_EQ(Prop(2, true, "", "ServerComment"), "Shop 2");
    EXPECT_EQ(Prop(2, true, "", "LogType"), "0");
    EXPECT_TRUE(IisDeleteSite(5));
    EXPECT_FALSE(IisDeleteSite(5));
    // With 1 and 2 taken and 5 deleted, the next free number is 3.
    EXPECT_EQ(IisGetUniqueAccountID(), 3);
}

TEST_P(IisAdmin, PropertiesOfSitesAndFolders) {
    EXPECT_EQ(Prop(1, true, "", "ServerComment"), "Default Web Site");
    // The directory-service route reads the folder "Root"; the support libraries tell a site
    // from a folder by the folder text alone.
    EXPECT_EQ(Prop(1, false, "", "Path"), GetParam() == 60 ? "C:\\Inetpub\\wwwroot" : "!ERROR!");
    std::string value;
    EXPECT_FALSE(IisGetProperty(1, false, "missing", "Path", value, false));
    EXPECT_EQ(value, "!ERROR!");
    EXPECT_FALSE(IisGetProperty(9, true, "", "ServerComment", value, false));
    EXPECT_EQ(value, "!ERROR!");
    EXPECT_TRUE(IisSetProperty(1, true, "", "ServerComment", "Main", false));
    EXPECT_EQ(Prop(1, true, "", "ServerComment"), "Main");
    // The value is passed as text but has to be stored as a number, since the state read on the
    // next line is numeric.
    EXPECT_TRUE(IisSetProperty(1, true, "", "ServerState", "6", false));  // a number stays one
    EXPECT_EQ(IisGetSiteState(1), 6);
    EXPECT_FALSE(IisSetProperty(9, true, "", "ServerComment", "x", false));
}

// Creates a folder together with its application and pool, then checks the stored properties. Some
// are translated on the way: logVisits false becomes DontLog true, execute 2 grants both script
// and execute access, and isolation 2 is stored as 2 but isolation 3 as 1.
TEST_P(IisAdmin, FoldersWithApplicationsPoolsAndMimeMaps) {
    TIisFolderSettings f;
    f.folder = "app";
    f.site = 1;
    f.physicalPath = "C:\\Web\\App";
    f.accessRead = true;
    f.logVisits = false;
    f.isolation = 2;
    f.execute = 2;
    f.footer = "C:\\Web\\foot.htm";
    f.mimeMap = ".tvx=application/x-tvx,.raw";
    f.appPool = "ShopPool";
    ASSERT_TRUE(IisCreateSiteFolder(f));
    // Nothing made the pool beforehand; naming it in the settings is enough to create it.
    EXPECT_TRUE(machine::FindIisObject("localhost", "AppPools/ShopPool"));
    const auto props = machine::IisOwnProperties("localhost", "1/Root/app");
    EXPECT_EQ(props.at("AppIsolated"), machine::IisValue::Number(2));  // pooled
    EXPECT_EQ(props.at("AppPoolId"), machine::IisValue::Text("ShopPool"));
    EXPECT_EQ(props.at("AppFriendlyName"), machine::IisValue::Text("ShopPool"));
    EXPECT_EQ(props.at("DontLog"), machine::IisValue::Flag(true));
    EXPECT_EQ(props.at("AccessScript"), machine::IisValue::Flag(true));
    EXPECT_EQ(props.at("AccessExecute"), machine::IisValue::Flag(true));
    EXPECT_EQ(props.at("EnableDocFooter"), machine::IisValue::Flag(true));
    // The inherited map of three grown by one per entry.
    EXPECT_EQ(props.at("MimeMap").Entries(),
              (std::vector<std::string>{".htm,text/html", ".txt,text/plain", ".gif,image/gif", ".tvx,application/x-tvx",
                                        ".raw,"}));
    f.isolation = 3;  // out-of-process
    f.mimeMap.clear();
    // The folder exists by now, so this second call has to update it and not fail.
    ASSERT_TRUE(IisCreateSiteFolder(f));
    EXPECT_EQ(machine::IisOwnProperties("localhost", "1/Root/app").at("AppIsolated"), machine::IisValue::Number(1));
    EXPECT_TRUE(IisDeleteSiteFolder(1, "app"));
    EXPECT_FALSE(machine::FindIisObject("localhost", "1/Root/app"));
    f.site = 9;
    EXPECT_FALSE(IisCreateSiteFolder(f));
}

// Walks one site through the control codes: 1 stops it (state 4), 2 pauses it (state 6) and 3 sets
// it running again (state 2). A site that does not exist has state -1 and cannot be controlled.
TEST_P(IisAdmin, ControlStartsBeforePausing) {
    ASSERT_TRUE(IisControlSite(1, 1));
    EXPECT_EQ(IisGetSiteState(1), 4);
    ASSERT_TRUE(IisControlSite(1, 2));  // a stopped site is started, then paused
    EXPECT_EQ(IisGetSiteState(1), 6);
    ASSERT_TRUE(IisControlSite(1, 3));
    EXPECT_EQ(IisGetSiteState(1), 2);
    EXPECT_EQ(IisGetSiteState(9), -1);
    EXPECT_FALSE(IisControlSite(9, 0));
}

TEST_P(IisAdmin, AnonymousUser) {
    EXPECT_EQ(IisGetAnonUser(), "IUSR_TARVEX-PC");
    // Reading the anonymous user makes a temporary site, which takes the first free number, here
    // 2. It must be deleted again, or each query would leave a site behind.
    EXPECT_FALSE(machine::FindIisObject("localhost", "2"));  // the scratch site is gone
}

INSTANTIATE_TEST_SUITE_P(Versions, IisAdmin, ::testing::Values(60, 75));

// Installs no web server in its setup, so that each test can pick the version and the hosts
// itself. The support folder is given without a trailing backslash here and with one in the other
// fixture; both forms have to work.
class IisAdminRoutes : public machine::test::MachineTest {
protected:
    void SetUp() override {
        RegisterHelperResources();
        fs::create_directories(machine_.Host("C:\\Support"));
        DefaultScriptServices().SetValue("SUPPORTDIR", "C:\\Support");
        SetIisHost("localhost");
    }
    void TearDown() override { IisEngineEnd(); }
};

TEST_F(IisAdminRoutes, VersionChoosesTheRoute) {
    EXPECT_FALSE(IsIIS7OrLater());  // no web server at all
    ASSERT_TRUE(iis::InstallWebServer(6, 0));
    EXPECT_FALSE(IsIIS7OrLater());
    // Version 6.0 does not need the support libraries, so nothing is extracted until 7.0 is
    // installed.
    EXPECT_FALSE(IisHelpersExtracted());
    ASSERT_TRUE(iis::InstallWebServer(7, 0));
    EXPECT_TRUE(IsIIS7OrLater());
    EXPECT_TRUE(IisHelpersExtracted());
    EXPECT_EQ(IisHelperPath(), "C:\\Support\\ahadmin_wrapper.dll");
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Support\\ahadmin_wrapper_ex.dll")));
}

TEST_F(IisAdminRoutes, HelpersAreWrittenOnceAndDeletedAtTheEnd) {
    ASSERT_TRUE(iis::InstallWebServer(7, 5));
    // This first call puts both libraries into the support folder.
    EXPECT_EQ(IisGetSiteIndex("Default Web Site"), 1);
    // Later calls use the files written first: gone files are not written again.
    fs::remove(machine_.Host("C:\\Support\\ahadmin_wrapper.dll"));
    // With its library gone, the call gives the plain "not found" result and does not throw.
    EXPECT_EQ(IisGetSiteIndex("Default Web Site"), 0);
    EXPECT_EQ(IisGetSiteState(1), -1);
    IisEngineEnd();
    // One file is missing already, and the cleanup must still delete the other.
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Support\\ahadmin_wrapper_ex.dll")));
    EXPECT_EQ(GetIisHost(), "");
    EXPECT_FALSE(IisHelpersExtracted());
}

// A support folder that cannot be written to raises an exception, so the caller does not mistake
// it for a server without sites.
TEST_F(IisAdminRoutes, UnwritableSupportFolderRaises) {
    ASSERT_TRUE(iis::InstallWebServer(7, 5));
    DefaultScriptServices().SetValue("SUPPORTDIR", "C:\\Missing\\");
    EXPECT_THROW(IisGetSiteList(), std::exception);
}

TEST_F(IisAdminRoutes, HostsOtherThanTheLocalOne) {
    ASSERT_TRUE(iis::InstallWebServer(6, 0));
    ASSERT_TRUE(iis::AddWebServerHost("WEB2"));
    // Registered as "WEB2" and selected as "web2": host names are matched without regard to case.
    SetIisHost("web2");
    ASSERT_TRUE(IisCreateSite(Site("Remote", "x")));
    EXPECT_EQ(IisGetSiteList(), "Default Web Site$NEWLINE$Remote");
    EXPECT_EQ(IisGetAnonUser(), "IUSR_WEB2");
    // On a host that does not exist, the operations below return their failure values: an empty
    // text, -1 or false.
    SetIisHost("nowhere");
    EXPECT_EQ(IisGetSiteList(), "");
    EXPECT_EQ(IisGetUniqueAccountID(), -1);
    EXPECT_EQ(IisGetAnonUser(), "");
    EXPECT_FALSE(IisCreateSite(Site("Lost", "3")));
    SetIisHost("localhost");
    // Back on the local host, the site made on WEB2 is not listed, as sites belong to the host
    // that was selected when they were created.
    EXPECT_EQ(IisGetSiteList(), "Default Web Site");
}

TEST_F(IisAdminRoutes, ScratchSiteGoesEvenWhenItsUserCannotBeRead) {
    ASSERT_TRUE(iis::InstallWebServer(6, 0));
    machine::InjectIisFault("get:AnonymousUserName");
    EXPECT_EQ(IisGetAnonUser(), "");
    // The read fails after the temporary site was made, so its deletion must not depend on the
    // read having worked.
    EXPECT_FALSE(machine::FindIisObject("localhost", "2"));
    // Other failures inside an operation give its failure result.
    machine::InjectIisFault("setinfo");
    // The fault stays armed for both calls below: creating a site and setting a property each have
    // to save through it.
    EXPECT_FALSE(IisCreateSite(Site("Shop", "4")));
    EXPECT_FALSE(IisSetProperty(1, true, "", "ServerComment", "x", false));
    machine::InjectIisFault("start");
    // Code 2 asks for a pause, but pausing goes through a start first, so a failing start makes
    // the whole request fail.
    EXPECT_FALSE(IisControlSite(1, 2));
}

}  // namespace
