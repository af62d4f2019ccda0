// The bootstrap: engine cache, defaults by account, first installation, maintenance of a
// natively installed product, an older revision's logs, the instance file; and the installed
// state it rests on.
#include <gtest/gtest.h>

#include "CacheFixture.h"
#include "install/ProductState.h"
#include "machine/profile.h"
#include "rtl/exceptions.h"
#include "system/SystemInfo.h"
#include "system/uRegEx.h"
#include "win32/registry.h"

using namespace tarvex;
using cachetest::CacheTest;
using cachetest::Lines;
using cachetest::kProduct;
using cachetest::kRevision;

namespace {

// Arranges a simulated machine through variables, registry entries and files, calls RunBootstrap
// and checks the variables and globals it leaves. Engine state is shared by the whole process, so
// a second RunBootstrap in one test starts from what the first one left; several tests use this to
// prove that values are worked out anew and not added up. Files and registry entries must be in
// place before the bootstrap that is to see them.
const std::string kOver = "C:\\Over\\";
const std::string kCache = kOver + kRevision + "\\";

class BootstrapTest : public CacheTest {
protected:
    void IdentCache(HKEY root, const std::string& folder) {
        DWORD error = 0;
        ASSERT_TRUE(sys::RegWriteString(root, IdentCacheKey(kProduct), "", error, folder));
    }
    // A product natively installed in this revision, with its cache under OVERRIDECACHE.
    void InstalledHere() {
        // The logs and the registry entry must name the same folder, the one of this revision:
        // with an entry that points elsewhere IsNativelyInstalled returns false even when the logs
        // are there.
        DefineVar("OVERRIDECACHE", kOver, "Test");
        WriteNativeLogs(kCache + kProduct);
        IdentCache(HKEY_LOCAL_MACHINE, kCache);
    }
    std::string Var(const char* name) { return GetVar(name); }
};

TEST_F(BootstrapTest, OverrideCacheNamesTheEngineCache) {
    DefineVar("OVERRIDECACHE", kOver, "Test");
    RunBootstrap();
    EXPECT_EQ(Var("ENGINECACHE"), kCache);
    EXPECT_EQ(Var("UNINSTALLLINK"), kCache + "setup.exe");
    EXPECT_EQ(Var("PRODUCTCODE"), kProduct);
    EXPECT_EQ(Var("REVISIONCODE"), kRevision);
    EXPECT_EQ(Var("DATADIR"), "C:\\Setup\\data\\");
    for (const char* name : {"NEEDSUPGRADE", "MAINTENANCE", "RECOMMENDEDUPGRADE", "NEWINSTANCE"})
        EXPECT_EQ(Var(name), "FALSE") << name;
    EXPECT_EQ(Var("NATIVE_OLDLOG"), "");
    EXPECT_EQ(GetProductState(kProduct), kProductStateUnknown);
}

TEST_F(BootstrapTest, DefaultsFollowTheAccountAndTheWindowsKind) {
    struct TCase {
        const char* name;
        uint32_t platform;
        bool admin;
        std::string root;  // default install root
        bool allUsers;
        int32_t cacheFolder;  // CSIDL of the engine cache root
    };
    // CSIDL 38 is Program Files, 35 the common application data, 28 the user's local application
    // data and 43 the common files folder. Platform 2 is Windows NT, where the account decides;
    // platform 1 is Windows 9x, which uses machine folders while ALLUSERS stays FALSE.
    const TCase cases[] = {
        {"administrator", 2, true, sys::QuerySpecialFolder(38), true, 35},
        {"user", 2, false, "C:\\Users\\User\\", false, 28},
        {"Windows 9x", 1, false, sys::QuerySpecialFolder(38), false, 43},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        machine::UpdateProfile([&](machine::Profile& p) {
            p.platform_id = c.platform;
            // The comma operator puts both assignments under the if. No step of the loop puts the
            // old version back, so the Windows 9x row has to stay last.
            if (c.platform == 1) p.major = 4, p.minor = 10;
            p.admin_member = c.admin;
        });
        ClearAllVariables();
        RunBootstrap();
        EXPECT_EQ(DefaultInstallRoot(), c.root);
        EXPECT_EQ(Var("TARGETDIR"), c.root + "Cache Product\\");
        EXPECT_EQ(DefaultTargetFolder, c.root + "Cache Product\\");
        EXPECT_EQ(Var("ALLUSERS"), c.allUsers ? "TRUE" : "FALSE");
        EXPECT_EQ(Var("STARTMENU"), "Cache Product");
        EXPECT_EQ(Var("ENGINECACHE"), sys::QuerySpecialFolder(c.cacheFolder) + kRevision + "\\");
    }
}

TEST_F(BootstrapTest, FirstInstallationTakesTheDefaultsThenAStateFileLeftInTheCache) {
    DefineVar("OVERRIDECACHE", kOver, "Test");
    // A component left over from earlier must vanish: after the bootstrap the table holds just the
    // predefined one.
    DefineComponent("Stale", "", true);
    RunBootstrap();
    EXPECT_EQ(Var("TARGETDIR"), DefaultTargetFolder);
    EXPECT_EQ(Items(ComponentTable().Names), std::vector<std::string>{kPredefinedComponent});

    // The state file is six lists, each closed by a line with $, then target folder, all-users
    // flag, start menu folder and one further line, and then pairs of variable name and value.
    // Here the first list is Core, the second its selection FALSE, and the other four are empty.
    Write(kCache + "setup.dat", Lines({"Core", "$", "FALSE", "$", "$", "$", "$", "$", "D:\\Chosen\\", "FALSE",
                                       "Chosen Menu", "", "INSTALLDIR", "D:\\Chosen\\Bin\\"}));
    RunBootstrap();
    EXPECT_EQ(Var("TARGETDIR"), "D:\\Chosen\\");
    EXPECT_EQ(Var("ALLUSERS"), "FALSE");
    EXPECT_EQ(Var("STARTMENU"), "Chosen Menu");
    EXPECT_EQ(Var("INSTALLDIR"), "D:\\Chosen\\Bin\\");
    EXPECT_EQ(Items(PersistedVariableList()), std::vector<std::string>{"INSTALLDIR"});
    EXPECT_EQ(Items(ComponentTable().Names), (std::vector<std::string>{kPredefinedComponent, "Core"}));
    EXPECT_EQ(Var("MAINTENANCE"), "FALSE");
}

TEST_F(BootstrapTest, NativelyInstalledProductRunsInMaintenanceOnItsSavedState) {
    InstalledHere();
    Write(kCache + "setup.dat", Lines({"A", "B", "C", "$", "TRUE", "FALSE", "TRUE", "$", "C", "$", "$", "$", "A",
                                       "100", "B", "50", "C", "70", "$", "C:\\Installed\\", "TRUE", "Menu", ""}));
    Write(kCache + "setup.lnk", "C:\\Menu\\App.lnk|7X|\r\nC:\\Menu\\Help.lnk||\r\n");
    DefineVar("TARGETDIR", "C:\\Before\\", "Test");
    EXPECT_TRUE(IsNativelyInstalled());
    EXPECT_EQ(GetProductState(kProduct), kProductStateInstalled);

    RunBootstrap();
    EXPECT_EQ(Var("MAINTENANCE"), "TRUE");
    EXPECT_EQ(Var("NEEDSUPGRADE"), "FALSE");
    EXPECT_EQ(Var("NEWINSTANCE"), "TRUE");
    EXPECT_EQ(Var("TARGETDIR"), "C:\\Installed\\");
    // Of A 100, B 50 and C 70 only A counts: B is not selected, and C, though selected, is named
    // in the file's third list.
    EXPECT_EQ(AlreadyInstalledSize, 100);
    EXPECT_EQ(Items(SavedPinList()), (std::vector<std::string>{"C:\\Menu\\App.lnk|7X|", "C:\\Menu\\Help.lnk||"}));
    // This revision's own logs are no older revision's.
    EXPECT_EQ(Var("NATIVE_OLDLOG"), "");
    const auto names = Items(ComponentTable().Names);
    EXPECT_EQ(names, (std::vector<std::string>{kPredefinedComponent, "A", "B", "C"}));

    // A second bootstrap of the run lists every feature once and counts the installed bytes once.
    RunBootstrap();
    EXPECT_EQ(Items(ComponentTable().Names), names);
    EXPECT_EQ(Items(ComponentTable().Selected), (std::vector<std::string>{"TRUE", "TRUE", "FALSE", "TRUE"}));
    EXPECT_EQ(AlreadyInstalledSize, 100);
    EXPECT_EQ(SpaceRequired(), 0);

    // With an instance file beside the executable the run is no new instance.
    Write("C:\\Setup\\instance.dat", Lines({kProduct, kRevision, "Renamed Product"}));
    RunBootstrap();
    EXPECT_EQ(Var("MAINTENANCE"), "TRUE");
    EXPECT_EQ(Var("NEWINSTANCE"), "FALSE");
    EXPECT_EQ(LoadedScript().ProductTitle, "Renamed Product");
}

TEST_F(BootstrapTest, MaintenanceWithASizeThatIsNoNumberRaisesTheConversionError) {
    InstalledHere();
    Write(kCache + "setup.dat", Lines({"A", "$", "TRUE", "$", "$", "$", "$", "A", "1O0", "$"}));
    EXPECT_THROW(RunBootstrap(), rtl::EConvertError);
}

TEST_F(BootstrapTest, AnotherRevisionsCacheFallsBackToTheShellFoldersAndNamesItsLogs) {
    const std::string oldFolder = "C:\\OldCache\\{OLD-REVISION}\\";
    IdentCache(HKEY_LOCAL_MACHINE, oldFolder);
    WriteNativeLogs(oldFolder + kProduct);
    // OVERRIDECACHE is not set here, so the cache root is a shell folder; the folder in the
    // registry entry is used to find the older logs and not as the cache.
    RunBootstrap();
    EXPECT_EQ(Var("ENGINECACHE"), sys::QuerySpecialFolder(35) + kRevision + "\\");
    EXPECT_EQ(Var("NATIVE_OLDLOG"), oldFolder + kProduct);
    EXPECT_EQ(Var("RECOMMENDEDUPGRADE"), "TRUE");
    EXPECT_EQ(Var("MAINTENANCE"), "FALSE");

    // Three of four logs are no log.
    std::filesystem::remove(machine_.Host(oldFolder + kProduct + ".native.weight.log"));
    RunBootstrap();
    EXPECT_EQ(Var("NATIVE_OLDLOG"), "");
    EXPECT_EQ(Var("RECOMMENDEDUPGRADE"), "FALSE");
}

TEST_F(BootstrapTest, TheCurrentUsersEntryCountsWhenTheMachineHasNone) {
    DefineVar("OVERRIDECACHE", kOver, "Test");
    WriteNativeLogs(kCache + kProduct);
    EXPECT_FALSE(IsNativelyInstalled());
    IdentCache(HKEY_CURRENT_USER, kCache);
    EXPECT_TRUE(IsNativelyInstalled());
    // The machine's entry, once there, is the one read.
    IdentCache(HKEY_LOCAL_MACHINE, "C:\\Elsewhere\\{OTHER}\\");
    // The user's entry still names the folder with all four logs, so going on to it after the
    // machine's entry did not match would give true.
    EXPECT_FALSE(IsNativelyInstalled());
}

TEST_F(BootstrapTest, InstanceFileReplacesTheIdentityLineByLine) {
    DefineVar("OVERRIDECACHE", kOver, "Test");
    const std::string p2 = "{5C0F0000-0000-4000-8000-0000000000B1}", r2 = "{5C0F0000-0000-4000-8000-0000000000B2}";
    struct Case {
        std::string bytes;
        bool refused;  // a code that is no braced GUID ends the run, the identity untouched
        std::vector<std::string> identity;
    };
    // The lines are product code, revision code and title. A missing or empty line keeps the
    // current value, CR LF and LF both end a line, and a fourth line is ignored. A GUID followed
    // by \.. is refused, as the whole line has to match. A bad second line leaves a good first one
    // unapplied, so both codes are checked before either is stored. The length 8 keeps the zero
    // byte inside the string.
    const Case cases[] = {
        {p2 + "\r\n" + r2 + "\r\nSecond\r\nignored\r\n", false, {p2, r2, "Second"}},
        {p2, false, {p2, kRevision, "Cache Product"}},
        {"\r\n" + r2 + "\n", false, {kProduct, r2, "Cache Product"}},
        {"", false, {kProduct, kRevision, "Cache Product"}},
        {std::string("{P4}\0x\n\n", 8), true, {kProduct, kRevision, "Cache Product"}},
        {p2 + "\r\n..\\Users\\Public\r\nSecond\r\n", true, {kProduct, kRevision, "Cache Product"}},
        {"C:\\ProgramData\\OtherVendor\r\n" + r2 + "\r\n", true, {kProduct, kRevision, "Cache Product"}},
        {p2 + "\r\n{5C0F0000-0000-4000-8000-0000000000B2}\\..\r\n", true, {kProduct, kRevision, "Cache Product"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        TLoadedScript& script = LoadedScript();
        // The round before may have replaced the identity, so it is put back before each file is
        // read.
        script.ProductCode = kProduct;
        script.RevisionCode = kRevision;
        script.ProductTitle = "Cache Product";
        Write("C:\\Setup\\instance.dat", c.bytes);
        if (c.refused) {
            EXPECT_THROW(RunBootstrap(), std::runtime_error);
            EXPECT_EQ(script.ProductCode, c.identity[0]);
            EXPECT_EQ(script.RevisionCode, c.identity[1]);
            EXPECT_EQ(script.ProductTitle, c.identity[2]);
            continue;
        }
        ASSERT_NO_THROW(RunBootstrap());
        EXPECT_EQ(Var("PRODUCTCODE"), c.identity[0]);
        EXPECT_EQ(Var("REVISIONCODE"), c.identity[1]);
        EXPECT_EQ(script.ProductTitle, c.identity[2]);
        // The cache path has to be built after the instance file is read, since it contains the
        // new revision code. An empty file still counts as an instance file, hence FALSE for
        // NEWINSTANCE.
        EXPECT_EQ(Var("ENGINECACHE"), kOver + c.identity[1] + "\\");
        EXPECT_EQ(Var("NEWINSTANCE"), "FALSE");
    }
}

TEST_F(BootstrapTest, WebMediaSetupMovesTheDataFolderIntoTheCache) {
    DefineVar("OVERRIDECACHE", kOver, "Test");
    LoadedScript().BuildMode = 2;
    RunBootstrap();
    // After the first run DataFolder already points to the cache. The second run must not carry
    // that into StartupDataFolder, which has to keep the folder beside the executable.
    RunBootstrap();
    EXPECT_EQ(Var("DATADIR"), kCache);
    EXPECT_EQ(DataFolder, kCache);
    EXPECT_EQ(StartupDataFolder, "C:\\Setup\\data\\");
}

TEST_F(BootstrapTest, NativeLogBaseFollowsNativeLoggingWhenItsLogsExist) {
    DefineVar("OVERRIDECACHE", kOver, "Test");
    const std::string own = "C:\\Logs\\mine";
    DefineVar("NATIVE_LOGGING", own, "Test");
    // A named log base counts only once its logs exist; until then the base in the engine cache is
    // returned.
    EXPECT_EQ(GetNativeLogBase(), kCache + kProduct);
    WriteNativeLogs(own);
    EXPECT_EQ(GetNativeLogBase(), own);
    EXPECT_TRUE(NativeLogsExist(own));
    DefineVar("NATIVE_LOGGING", "false", "Test");
    // The value false names no logs, so the cache base is returned again although the logs at the
    // other path still exist.
    EXPECT_EQ(GetNativeLogBase(), kCache + kProduct);
    EXPECT_FALSE(NativeLogsExist(""));
}

}  // namespace
