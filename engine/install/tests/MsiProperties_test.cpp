/*
 * Exercises the edits made to an MSI package before it is installed and the registry and
 * product-state work around them, against a simulated machine. Most tests build a small package
 * under C:\Setup, run one engine call on it, then read the package or registry back through
 * separate helpers, so that the check does not lean on the code being tested. The property queue,
 * the new-instance flag and the record of the edited package outlive a single call, so the fixture
 * resets them around each of its tests. The last tests install a package and run the whole
 * bootstrap, to see how the installed revision steers upgrade and maintenance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CacheFixture.h"
#include "install/MsiProperties.h"
#include "install/ProductState.h"
#include "machine/machine.h"
#include "msi/msi.h"
#include "msi/package.h"
#include "msi/testing.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "system/uRegEx.h"
#include "win32/registry.h"

#include "msi/leak_suppressions.h"

TVX_MSI_LEAK_SUPPRESSIONS

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

// Gives each test a clean machine and clean engine state, with helpers that take Windows paths.
// Build, Sql and Rows form the usual path: make a package, prepare its tables, and read them after
// the edit.
class MsiEdits : public cachetest::CacheTest {
protected:
    // The base set-up comes first because machine_ is used further down. The queue, the flag and
    // the run state are shared by the whole process, so a value left by an earlier test would
    // otherwise be written into this test's package.
    void SetUp() override {
        CacheTest::SetUp();
        QueuedMsiProperties().Clear();
        MsiNewInstance = false;
        ResetMsiRunState();
        fs::create_directories(machine_.Host("C:\\Setup"));
    }
    // Clears the shared state before the base takes its part down, so that tests outside this
    // fixture do not inherit queued properties or the new-instance flag.
    void TearDown() override {
        QueuedMsiProperties().Clear();
        MsiNewInstance = false;
        CacheTest::TearDown();
    }
    // The builder works on the host folder, while the engine and the installer calls expect a
    // Windows path, so the Windows form is what comes back. Building again under the same file
    // name gives the same path.
    std::string Build(const std::string& file, const msi::test::TPackageSpec& spec = {}) {
        msi::test::BuildPackageOnce(machine_.Host("C:\\Setup"), file, spec);
        return "C:\\Setup\\" + file;
    }
    // A failed read is reported but does not end the test: the caller then gets a default package,
    // and its own checks may fail as a consequence.
    msi::TPackage Read(const std::string& package) {
        msi::TPackage p;
        EXPECT_EQ(msi::ReadPackage(machine_.Host(package), p), 0u);
        return p;
    }
    // Runs statements on the package through the installer's own calls.
    void Sql(const std::string& package, const std::vector<std::string>& statements) {
        MSIHANDLE db = 0;
        // ASSERT leaves only this helper, not the test that called it, so a failed open is
        // reported and the test goes on with the package unprepared.
        ASSERT_EQ(MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_DIRECT, &db), 0u);
        for (const auto& s : statements) {
            MSIHANDLE view = 0;
            ASSERT_EQ(MsiDatabaseOpenViewA(db, s.c_str(), &view), 0u) << s;
            EXPECT_EQ(MsiViewExecute(view, 0), 0u) << s;
            MsiCloseHandle(view);
        }
        ASSERT_EQ(MsiDatabaseCommit(db), 0u);
        MsiCloseHandle(db);
    }
    // Returns every field as text and the rows in sorted order, so expected values can be written
    // as plain lists. Calls are checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::vector<std::vector<std::string>> Rows(const std::string& package, const std::string& query) {
        std::vector<std::vector<std::string>> rows;
        MSIHANDLE db = 0, view = 0, rec = 0;
        EXPECT_EQ(MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_READONLY, &db), 0u);
        EXPECT_EQ(MsiDatabaseOpenViewA(db, query.c_str(), &view), 0u);
        EXPECT_EQ(MsiViewExecute(view, 0), 0u);
        // Any result other than 0 ends the loop, which includes the normal "no more items". Each
        // fetch hands out a new record handle, closed at the end of the turn.
        while (MsiViewFetch(view, &rec) == 0) {
            std::vector<std::string> row;
            // Record fields count from 1; field 0 is not a column of the query.
            for (UINT i = 1; i <= MsiRecordGetFieldCount(rec); ++i) {
                char buffer[512];
                // The size is both input and output: the call replaces it with the length of the
                // text. It has to be set again for each field, or a short field would shrink the
                // room for the next one.
                DWORD size = sizeof(buffer);
                MsiRecordGetStringA(rec, i, buffer, &size);
                row.push_back(buffer);
            }
            rows.push_back(row);
            MsiCloseHandle(rec);
        }
        // Sorts by the whole row, first column first, so the comparison does not depend on the
        // order in which the database returns rows.
        std::sort(rows.begin(), rows.end());
        MsiCloseHandle(view);
        MsiCloseHandle(db);
        return rows;
    }
    // Looks only at the first component, which is enough for the packages built here. The column
    // is found by name, and at() throws if the table has no rows instead of reading past the end.
    static std::string Attributes(const msi::TPackage& p) {
        return p.Table("Component").rows.at(0).at(static_cast<size_t>(p.Table("Component").Column("Attributes")));
    }
};

TEST(MsiReservedProperties, TheListInItsOrder) {
    const auto& list = ReservedMsiProperties();
    // The names in the given order, then the empty name.
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front(), "MSIDISABLEEEUI");
    EXPECT_EQ(list[4], "MsiLogging");
    EXPECT_EQ(list[20], "ACTION");
    EXPECT_EQ(list[100], "PRIMARYVOLUMESPACEREQUIRED");
    EXPECT_EQ(list[198], "SOURCEDIRPRODUCT");
    EXPECT_EQ(list[199], "");
    // Spot checks at six positions would miss a typo or a repeated name elsewhere. Folding the
    // case before counting finds two names that differ only in case, and the total number of
    // characters notices a letter lost or added in any entry.
    std::set<std::string> distinct;
    size_t characters = 0;
    for (const auto& n : list) {
        distinct.insert(rtl::AnsiUpperCase(n));
        characters += n.size();
    }
    EXPECT_EQ(distinct.size(), 200u);
    EXPECT_EQ(characters, 2776u);
    // Lookup ignores case, and the empty name counts as reserved because it is the last entry of
    // the list.
    for (const char* reserved : {"allusers", "AllUsers", "SourceDir", "sourcedir", "MsiLogging", ""})
        EXPECT_TRUE(IsReservedMsiProperty(reserved)) << reserved;
    // Near misses: ALLUSERS2 extends a reserved name and Source is the start of one, so the lookup
    // has to compare whole names and not prefixes.
    for (const char* free : {"TARGETDIR", "MYPROP", "ALLUSERS2", "Source"})
        EXPECT_FALSE(IsReservedMsiProperty(free)) << free;
}

TEST(MsiHelpers, ParseProgressRecord) {
    struct Case {
        const char* text;
        std::array<uint64_t, 4> fields;
    };
    // The number before the colon marks a field but does not choose its place. "1:2" without the
    // space gives nothing, and a label of 5 gives nothing and also stops the valid field after it
    // from being read. In "1: 12x2: 5" the number ends at the x and the next field is still found,
    // giving 12 and 5. A fifth field is dropped, since there are only four places.
    const Case cases[] = {
        {"1: 2 2: 100 3: 0", {2, 100, 0, 0}},
        {"1: 0 2: 5000 3: 0 4: 1 ", {0, 5000, 0, 1}},
        {"2: 7 1: 9", {7, 9, 0, 0}},  // the k-th field read fills the k-th number
        {"", {0, 0, 0, 0}},
        {"5: 1 2: 3", {0, 0, 0, 0}},
        {"1:2", {0, 0, 0, 0}},
        {"1: 12x2: 5", {12, 5, 0, 0}},
        {"1: 1 2: 2 3: 3 4: 4 1: 5", {1, 2, 3, 4}},
        {"1: 18446744073709551616", {0, 0, 0, 0}},  // wraps, never traps
    };
    for (const auto& c : cases) EXPECT_EQ(ParseProgressRecord(c.text), c.fields) << c.text;
}

TEST(MsiHelpers, NormalizeUncPath) {
    SetVar("SHARE", "data", "test");
    struct Case {
        const char* text;
        const char* expected;
    };
    // Every backslash is written twice in these literals, so the first case is a path with doubled
    // separators that shrink to single ones. The leading pair of a server path has to survive, and
    // variables are expanded: \\server\\$SHARE$ becomes \\server\data.
    const Case cases[] = {
        {"C:\\\\Setup\\\\data\\\\", "C:\\Setup\\data\\"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x"},
        {"\\\\server\\\\$SHARE$", "\\\\server\\data"},
        {"C:\\plain\\", "C:\\plain\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeUncPath(c.text), c.expected) << c.text;
    // Text expanded already (a queued property's value, a value from outside) is not expanded again.
    EXPECT_EQ(CollapseUncPath("\\\\server\\\\$SHARE$"), "\\\\server\\$SHARE$");
    // This test does not use the fixture, so it removes SHARE itself; otherwise the variable would
    // stay set for later tests in the process.
    ClearAllVariables();
}

TEST_F(MsiEdits, PendingPropertiesReachThePropertyTable) {
    const std::string package = Build("p.msi");
    AddPendingMsiProperty("QUOTED", "it's");
    QueueMsiProperty("TWICE", "first");
    // A second value for the same name is added as another pair instead of replacing the first.
    // Pairs are applied in order, so the later one is what the package ends up with.
    QueueMsiProperty("TWICE", "second");
    QueueMsiProperty("LINES", "a\r\nb");
    QueueMsiProperty("MSINTEMP", "C:\\Temp\\");
    QueueMsiProperty("DBPASS", "hidden value", true);
    EXPECT_EQ(QueuedMsiProperties()[7], "a$NEWLINE$b");
    ASSERT_TRUE(ApplyPendingMsiProperties(package));
    EXPECT_EQ(QueuedMsiProperties().Count(), 0);
    const msi::TPackage p = Read(package);
    // Unlike $NEWLINE$, the token for a quote stays in the table as it is.
    EXPECT_EQ(p.Property("QUOTED"), "it$QUOTE$s");
    EXPECT_EQ(p.Property("TWICE"), "second");
    EXPECT_EQ(p.Property("LINES"), "a\r\nb");
    EXPECT_EQ(p.Property("MSINTEMP"), "C:\\Temp\\");
    // The third argument of the queue call marks the value as hidden: the name, not the value,
    // goes into the property by which Windows Installer keeps values out of its log. The lookup
    // below ignores case.
    EXPECT_EQ(p.Property("MsiHiddenProperties"), "DBPASS");
    EXPECT_TRUE(IsSecretMsiProperty("dbpass"));
    // Nothing pending: nothing opened, nothing changed.
    EXPECT_TRUE(ApplyPendingMsiProperties("C:\\Setup\\absent.msi"));
}

TEST_F(MsiEdits, APackageThatCannotBeWrittenKeepsThePendingProperties) {
    QueueMsiProperty("KEEP", "me");
    EXPECT_FALSE(ApplyPendingMsiProperties("C:\\Setup\\absent.msi"));
    // One property is two entries, its name and its value. Both must remain, so that a later
    // attempt can still apply them.
    EXPECT_EQ(QueuedMsiProperties().Count(), 2);
    // The installer missing from the machine is a failure too.
    const std::string package = Build("p.msi");
    // Takes away a single entry point. The package itself is fine here, so the failure can only
    // come from the missing call.
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.push_back("msi.dll!MsiDatabaseCommit"); });
    EXPECT_FALSE(ApplyPendingMsiProperties(package));
    EXPECT_EQ(QueuedMsiProperties().Count(), 2);
}

TEST_F(MsiEdits, ANewInstanceGetsNewCodesOncePerRun) {
    const std::string package = Build("p.msi");
    const std::string oldId = Read(package).Table("Component").rows.at(0).at(1);
    MsiNewInstance = true;
    // Two properties in one queue check that the work for a new instance fits together with an
    // ordinary batch of edits.
    QueueMsiProperty("FIRST", "1");
    QueueMsiProperty("LAST", "2");
    ASSERT_TRUE(ApplyPendingMsiProperties(package));
    msi::TPackage p = Read(package);
    const std::string newId = p.Table("Component").rows.at(0).at(1);
    // The component gets a fresh identifier, so that two instances do not share components.
    // Identifiers are stored in upper case, which Windows Installer requires of GUIDs in a
    // package.
    EXPECT_NE(newId, oldId);
    EXPECT_EQ(newId, rtl::AnsiUpperCase(newId));
    EXPECT_EQ(p.packageCode, cachetest::kRevision);
    EXPECT_EQ(p.Property("ProductCode"), cachetest::kProduct);
    EXPECT_EQ(EditedPackagePath(), package);
    QueueMsiProperty("AGAIN", "3");
    ASSERT_TRUE(ApplyPendingMsiProperties(package));
    // A second edit in the same run must keep the identifier of the first, or the package would
    // change its components with every property applied.
    EXPECT_EQ(Read(package).Table("Component").rows.at(0).at(1), newId);
    // Forgets both the edited package and the fact that identifiers were made, so the next run
    // generates them again. SetUp relies on this to separate tests.
    ResetMsiRunState();
    EXPECT_TRUE(EditedPackagePath().empty());
    EXPECT_FALSE(MsiComponentIdsRegenerated);
}

TEST_F(MsiEdits, PlatformAndElevation) {
    struct Case {
        const char* platform;  // of the package built
        bool win64;
        const char* attributesBefore;  // set before the edit; empty keeps wixl's
        const char* target;
        const char* templateAfter;
        const char* attributesAfter;
    };
    // Win32, x64 and ia64 become Intel, x64 and Intel64 in the template, and the language after
    // the semicolon stays. Attributes change only when the platform does: the second row keeps 256
    // although the package is already 32-bit. From 0, a move to x64 gives 256, the 64-bit
    // component flag; from 512 or 768 the rows expect 0.
    const Case cases[] = {
        {"x64", true, "", "Win32", "Intel;1033", "0"},
        {"x86", false, "256", "Win32", "Intel;1033", "256"},  // unchanged: attributes untouched
        {"x86", false, "", "x64", "x64;1033", "256"},
        {"x86", false, "512", "x64", "x64;1033", "0"},
        {"x86", false, "768", "ia64", "Intel64;1033", "0"},
        {"x64", true, "", "x64", "x64;1033", "256"},
    };
    for (const auto& c : cases) {
        msi::test::TPackageSpec spec;
        spec.platform = c.platform;
        spec.win64Component = c.win64;
        // All cases share one file name, so each must start from a newly built package and not
        // from the previous case's edited one.
        const std::string package = Build("plat.msi", spec);
        // An empty text means that the attributes the builder chose are left alone.
        if (*c.attributesBefore)
            Sql(package, {std::string("UPDATE `Component` SET `Attributes` = ") + c.attributesBefore});
        ASSERT_TRUE(SetPackagePlatform(package, c.target)) << c.target;
        const msi::TPackage p = Read(package);
        EXPECT_EQ(p.templateText, c.templateAfter) << c.platform << " " << c.target;
        EXPECT_EQ(Attributes(p), c.attributesAfter) << c.platform << " " << c.target << " " << c.attributesBefore;
    }
    const std::string package = Build("elev.msi");
    ASSERT_TRUE(MarkPackageNoElevation(package));
    // In the summary's word count, 8 is the bit that says no elevated privileges are needed. The
    // exact comparison also shows that no other bit is set.
    EXPECT_EQ(Read(package).wordCount, 8);
}

TEST_F(MsiEdits, ShortcutAndProgIdRows) {
    const std::string package = Build("rows.msi");
    // S1 and S2 differ in directory, so only one may be hit by the update. The ProgId table has to
    // be created first, since the built package does not bring one.
    Sql(package, {"INSERT INTO `Shortcut` (`Shortcut`, `Directory_`, `Name`, `Component_`, `Target`, `Description`) "
                  "VALUES ('S1', 'INSTALLDIR', 'Old', 'Main', '[#F1]', 'old text')",
                  "INSERT INTO `Shortcut` (`Shortcut`, `Directory_`, `Name`, `Component_`, `Target`, `Description`) "
                  "VALUES ('S2', 'TARGETDIR', 'Other', 'Main', '[#F1]', 'kept')",
                  "CREATE TABLE `ProgId` (`ProgId` CHAR(255) NOT NULL, `Description` CHAR(255) PRIMARY KEY `ProgId`)",
                  "INSERT INTO `ProgId` (`ProgId`, `Description`) VALUES ('Demo.Doc', 'Document')",
                  "INSERT INTO `ProgId` (`ProgId`, `Description`) VALUES ('Demo.Other', 'Other')"});
    rtl::TStringList shortcuts, progIds;
    // Entries are read in threes: directory, new name, new description. The last two texts form an
    // incomplete group and must be ignored.
    for (const char* s : {"INSTALLDIR", "Neu", "neuer Text", "INCOMPLETE", "x"}) shortcuts.Add(s);
    // Here the three are the present ProgId, its new name and its new description.
    for (const char* s : {"Demo.Doc", "Demo.Dokument", "Dokument"}) progIds.Add(s);
    ASSERT_TRUE(UpdateMsiShortcuts(package, shortcuts));
    ASSERT_TRUE(UpdateMsiProgIds(package, progIds));
    using R = std::vector<std::vector<std::string>>;
    EXPECT_EQ(Rows(package, "SELECT `Shortcut`, `Name`, `Description` FROM `Shortcut` ORDER BY `Shortcut`"),
              (R{{"S1", "Neu", "neuer Text"}, {"S2", "Other", "kept"}}));
    // ProgId is the table's primary key, so the rename has to leave a single row under the new key
    // and none under the old one.
    EXPECT_EQ(Rows(package, "SELECT `ProgId`, `Description` FROM `ProgId` ORDER BY `ProgId`"),
              (R{{"Demo.Dokument", "Dokument"}, {"Demo.Other", "Other"}}));
}

TEST_F(MsiEdits, SourceListRewrite) {
    const std::string code = "{11111111-2222-3333-4444-555555555555}";
    // Windows Installer files a product under a packed code, with the digits of each group
    // reordered. Every group here repeats one digit, so the packed form is simply the code without
    // braces and dashes.
    const std::string base = "Installer\\Products\\11111111222233334444555555555555\\SourceList";
    // Creates the key if needed and writes a plain REG_SZ, its size including the closing zero. A
    // later "(x)" therefore shows that the engine rewrote the value with another type.
    const auto put = [](HKEY root, const std::string& key, const char* name, const std::string& value) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
        RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(h);
    };
    // Turns a missing key, a missing value and the expandable type into text, so one comparison
    // covers both content and kind.
    const auto get = [](HKEY root, const std::string& key, const char* name) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != 0) return std::string("<no key>");
        char buffer[512] = {};
        // One byte less than the buffer keeps the final zero in place, even if the stored text has
        // no terminator.
        DWORD size = sizeof(buffer) - 1, type = 0;
        const LSTATUS s = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        RegCloseKey(h);
        if (s != 0) return std::string("<no value>");
        return std::string(buffer) + (type == REG_EXPAND_SZ ? " (x)" : "");
    };
    put(HKEY_CLASSES_ROOT, base, "LastUsedSource", "n;1;C:\\old\\");
    put(HKEY_CLASSES_ROOT, base + "\\Net", "1", "C:\\old\\");
    put(HKEY_CLASSES_ROOT, base + "\\Net", "7", "C:\\older\\");
    // A name that is not a number must not disturb the search for the highest one. With 1 and 7
    // present, the new sources go to 8 and 9, and the gap from 2 to 6 stays open.
    put(HKEY_CLASSES_ROOT, base + "\\Net", "x", "not a number");
    put(HKEY_CLASSES_ROOT, base + "\\Media", "DiskPrompt", "disk");
    UpdateProductSourceLists(code, "C:\\Pkg\\", "C:\\Data\\", "\\Setup\\");
    // Only the part after the last semicolon is replaced; the source type and index in front are
    // kept.
    EXPECT_EQ(get(HKEY_CLASSES_ROOT, base, "LastUsedSource"), "n;1;C:\\Pkg\\ (x)");
    EXPECT_EQ(get(HKEY_CLASSES_ROOT, base + "\\Net", "8"), "C:\\Pkg\\ (x)");
    EXPECT_EQ(get(HKEY_CLASSES_ROOT, base + "\\Net", "9"), "C:\\Data\\ (x)");
    // The Media key exists but held no MediaPackage, and the rewrite does not add one.
    EXPECT_EQ(get(HKEY_CLASSES_ROOT, base + "\\Media", "MediaPackage"), "<no value>");
    // The user's keys were never there and are not made.
    EXPECT_EQ(get(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Installer\\Products\\11111111222233334444555555555555",
                  "x"),
              "<no key>");
    // A value without ";" becomes the package folder; an existing media package is rewritten.
    put(HKEY_CLASSES_ROOT, base, "LastUsedSource", "C:\\bare\\");
    put(HKEY_CLASSES_ROOT, base + "\\Media", "MediaPackage", "\\old\\");
    // Platform 1 is the Windows 9x family, where the values are written as plain REG_SZ; the
    // checks below therefore expect no "(x)".
    machine::UpdateProfile([](machine::Profile& p) { p.platform_id = 1; });
    UpdateProductSourceLists(code, "C:\\Pkg2\\", "C:\\Data2\\", "\\Setup2\\");
    EXPECT_EQ(get(HKEY_CLASSES_ROOT, base, "LastUsedSource"), "C:\\Pkg2\\");
    EXPECT_EQ(get(HKEY_CLASSES_ROOT, base + "\\Media", "MediaPackage"), "\\Setup2\\");
    // The earlier call left 9 as the highest number, so numbering continues at 10.
    EXPECT_EQ(get(HKEY_CLASSES_ROOT, base + "\\Net", "10"), "C:\\Pkg2\\");
}

TEST_F(MsiEdits, TempPackagePurge) {
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\TempPackages";
    const std::string lower = "{abcdef01-2222-3333-4444-555555555555}";
    const std::string ab = "{ABCDEF01-2222-3333-4444-555555555555}", cd = "{CDCDCDCD-2222-3333-4444-555555555555}";
    // With no TempPackages key on the machine, the purge must simply return and must not create
    // the key.
    PurgeTempPackages(lower);
    HKEY h = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h), 0);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    // The packages are the names of the values, not their data. Two names hold the first code, one
    // of them with a suffix, and one holds a different code.
    for (const std::string& name : {"C:\\x\\" + ab + ".msi", "C:\\y\\" + cd + ".msi", "C:\\z\\" + ab + "-2.msi"})
        RegSetValueExA(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
    RegCloseKey(h);
    const auto left = [&] {
        std::vector<std::string> names;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h), 0);
        for (DWORD i = 0;; ++i) {
            char name[256];
            // The enumeration overwrites the length with that of the name found, so it is set
            // again for every value.
            DWORD length = sizeof(name);
            if (RegEnumValueA(h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
            names.push_back(name);
        }
        RegCloseKey(h);
        return names;
    };
    // A code that is empty or no GUID (every name holds "") purges nothing.
    for (const char* bad : {"", "{ab}", "2222"}) PurgeTempPackages(bad);
    EXPECT_EQ(left().size(), 3u);
    // The code is given in lower case while the names carry it in upper case, so this also checks
    // that the search ignores case.
    PurgeTempPackages(lower);
    EXPECT_EQ(left(), std::vector<std::string>{"C:\\y\\" + cd + ".msi"});
}

TEST_F(MsiEdits, InstalledStateAndPackageCode) {
    const std::string code = "{11111111-2222-3333-4444-555555555555}";
    // -1 is the installer's state for an unknown product. After the installation the state is 5,
    // installed in the default way.
    EXPECT_EQ(MsiQueryProductState(code), -1);
    EXPECT_FALSE(IsSamePackageCode(code, "{X}"));
    const std::string package = Build("p.msi");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    const std::string packageCode = Read(package).packageCode;
    EXPECT_EQ(MsiQueryProductState(code), 5);
    EXPECT_TRUE(IsSamePackageCode(code, rtl::AnsiLowerCase(packageCode)));
    EXPECT_FALSE(IsSamePackageCode(code, "{00000000-0000-0000-0000-000000000000}"));
    // The product remains installed; only the two queries disappear. Both helpers must then answer
    // as if it were unknown instead of failing.
    machine::UpdateProfile([](machine::Profile& p) {
        p.missing_entries.push_back("msi.dll!MsiQueryProductStateA");
        p.missing_entries.push_back("msi.dll!MsiGetProductInfoA");
    });
    EXPECT_EQ(MsiQueryProductState(code), -1);
    EXPECT_FALSE(IsSamePackageCode(code, packageCode));
}

}  // namespace

namespace {

TEST_F(MsiEdits, TheBootstrapTellsUpgradeFromMaintenance) {
    const std::string package = Build("p.msi");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    const std::string packageCode = Read(package).packageCode;
    struct Case {
        std::string revision;
        const char* upgrade;
        const char* maintenance;
    };
    const Case cases[] = {
        {packageCode, "FALSE", "TRUE"},                            // this revision is installed
        {"{5C0F0000-0000-4000-8000-0000000000FF}", "TRUE", "FALSE"},  // another package of the product
    };
    // The product code is the same in both cases and only the revision differs. Variables are not
    // cleared in between, so the second run must overwrite the TRUE that the first one left in
    // MAINTENANCE.
    for (const auto& c : cases) {
        LoadedScript().ProductCode = "{11111111-2222-3333-4444-555555555555}";
        LoadedScript().RevisionCode = c.revision;
        RunBootstrap();
        EXPECT_EQ(GetVar("NEEDSUPGRADE"), c.upgrade) << c.revision;
        EXPECT_EQ(GetVar("MAINTENANCE"), c.maintenance) << c.revision;
    }
}

TEST_F(MsiEdits, UpgradeTakesTheOlderRevisionsStateAndShortcutsWhenTheSetupAsks) {
    const std::string package = Build("p.msi");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    const std::string product = "{11111111-2222-3333-4444-555555555555}";
    // The older revision's cache, which the registry names: a state file that selects App and
    // keeps a target folder, the cached setup beside it, and its list of pinned shortcuts.
    const std::string old = "C:\\Cache\\{5C0F0000-0000-4000-8000-0000000000AA}\\";
    // The state file is read by position: the eleventh line is the target folder and the
    // thirteenth the start menu folder, which the checks below look for in TARGETDIR and
    // STARTMENU.
    Write(old + "setup.dat", cachetest::Lines({"App", "$", "TRUE", "$", "$", "$", "$", "App", "300", "$",
                                               "D:\\Old Target\\", "TRUE", "Old Menu", ""}));
    for (const char* ext : {".exe", ".res", ".msi", ".par"}) Write(old + "setup" + ext, "");
    Write(old + "other.dat", "");  // a second state file whose cached setup is not whole
    // The second line has an X where the first has a number. Both are expected back unchanged and
    // in order, so the list is carried over as text.
    const std::vector<std::string> pins = {"C:\\Menu\\App.lnk|7|App", "C:\\Menu\\Help.lnk|X|Help"};
    Write(old + "setup.lnk", cachetest::Lines(pins));
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, IdentCacheKey(product), "", error, old));
    struct Case {
        const char* loadOldData;
        bool takesOver;
    } cases[] = {{"TRUE", true}, {"FALSE", false}, {nullptr, false}};
    // Only an explicit TRUE takes over the old data; FALSE and a missing constant behave alike.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loadOldData ? c.loadOldData : "no constant");
        // The first case fills the variables and the pin list. Without clearing them, the two
        // cases that must not take anything over would find its values.
        ClearAllVariables();
        SavedPinList().Clear();
        LoadedScript().ProductCode = product;
        LoadedScript().RevisionCode = "{5C0F0000-0000-4000-8000-0000000000FF}";
        LoadedScript().Constants.Clear();
        if (c.loadOldData) {
            // Constants are a flat list as well, the name followed by its value.
            LoadedScript().Constants.Add("LOADOLDDATA");
            LoadedScript().Constants.Add(c.loadOldData);
        }
        RunBootstrap();
        // Stops here if the run is not an upgrade, because the checks for "nothing taken over"
        // would then pass without testing the constant.
        ASSERT_EQ(GetVar("NEEDSUPGRADE"), "TRUE");
        std::vector<std::string> pinned;
        for (int32_t i = 0; i < SavedPinList().Count(); ++i) pinned.push_back(SavedPinList()[i]);
        const TComponentTable& t = ComponentTable();
        if (c.takesOver) {
            EXPECT_EQ(GetVar("TARGETDIR"), "D:\\Old Target\\");
            EXPECT_EQ(GetVar("STARTMENU"), "Old Menu");
            EXPECT_GE(t.Names.IndexOf("App"), 0);
            EXPECT_EQ(pinned, pins);
        } else {
            // Compares with the old folder instead of expecting an empty text, so a default target
            // folder is allowed.
            EXPECT_NE(GetVar("TARGETDIR"), "D:\\Old Target\\");
            // The loop does not clear the component table itself, so App from the first case must
            // be gone once the bootstrap has run again.
            EXPECT_LT(t.Names.IndexOf("App"), 0);
            EXPECT_TRUE(pinned.empty());
        }
    }
}

}  // namespace
