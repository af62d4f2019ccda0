/*
 * Checks the pieces that surround an installer call without running an installation: the property
 * string, the progress and message handling, shortcut pinning and the hiding of secrets. The
 * string and message tests at the top pass their whole input as arguments and compare the result
 * with tables of expected values. The fixture tests below them also work on state that outlives a
 * call, namely script variables, queued properties, marked secrets and the installer's UI state.
 * That state has to be set or cleared around a test, or one test's values would show up in the
 * next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CacheFixture.h"
#include "PinShell.h"
#include "install/MsiProperties.h"
#include "install/MsiRunner.h"
#include "install/SecretValues.h"
#include "machine/stores.h"
#include "msi/package.h"
#include "script/VariableManager.h"

namespace {

using namespace tarvex;

// Compares the whole string, so the order of the terms and the blank after each one count as well
// as their values. The first term depends on both the road and the product's state: an installed
// product without the advertise marker is reinstalled, with the marker it gets ADDLOCAL=ALL and an
// empty ADVERTISE. ALLUSERS is present on each road, as 1 or as an empty quoted value.
TEST(MsiPropertyStrings, EveryRoad) {
    TMsiStringInputs base;
    base.DataFolder = "C:\\Setup\\data\\";
    base.PackageFolder = "C:\\Support\\";
    base.MediaFolder = "\\Setup\\";
    base.SourceFolder = "C:\\Patch\\";
    base.TargetDir = "C:\\Program Files\\App";
    // The unquoted form of the source terms. PackageQuoted puts quotes around SOURCELIST alone,
    // while DataQuoted quotes SRCDIR, SOURCELIST and MEDIAPACKAGEPATH. The patch road uses none of
    // this and builds SRCDIR and SRCDIREX from SourceFolder instead.
    const std::string sources =
        "SRCDIR=C:\\Setup\\data\\ SOURCELIST=C:\\Setup\\data\\;C:\\Support\\ MEDIAPACKAGEPATH=\\Setup\\ REBOOT=R ";
    // Expected on the install and advertise roads only; removal and patch carry no ARP terms. The
    // target folder is quoted here even when both quote flags are false.
    const std::string arp =
        "ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION=\"C:\\Program Files\\App\" ";
    struct Case {
        const char* what;
        TMsiRoad road;
        bool installed, marker, allUsers, rollback, restart, packageQuoted, dataQuoted;
        std::string expected;
    };
    const Case cases[] = {
        {"install, not installed", TMsiRoad::Install, false, false, false, false, false, false, false,
         "ADDLOCAL=ALL ALLUSERS=\"\" " + arp + sources},
        {"install, installed, marker", TMsiRoad::Install, true, true, true, false, false, false, false,
         "ADDLOCAL=ALL ADVERTISE=\"\" ALLUSERS=1 " + arp + sources},
        {"install, installed, no marker", TMsiRoad::Install, true, false, false, true, true, false, false,
         "REINSTALL=ALL REINSTALLMODE=vomus ALLUSERS=\"\" DISABLEROLLBACK=1 MSIRESTARTMANAGERCONTROL=Disable " + arp +
             sources},
        {"advertise, installed", TMsiRoad::Advertise, true, false, false, false, false, false, false,
         "REINSTALL=ALL REINSTALLMODE=vomus ALLUSERS=\"\" " + arp + sources},
        {"advertise, not installed", TMsiRoad::Advertise, false, false, false, false, false, false, false,
         "ADVERTISE=ALL ALLUSERS=\"\" " + arp + sources},
        {"removal", TMsiRoad::Remove, true, false, true, false, false, false, false, "REMOVE=ALL ALLUSERS=1 " + sources},
        {"removal, quoted data", TMsiRoad::Remove, true, false, false, false, false, false, true,
         "REMOVE=ALL ALLUSERS=\"\" SRCDIR=\"C:\\Setup\\data\\\" SOURCELIST=\"C:\\Setup\\data\\;C:\\Support\\\" "
         "MEDIAPACKAGEPATH=\"\\Setup\\\" REBOOT=R "},
        {"removal, quoted package", TMsiRoad::Remove, true, false, false, false, false, true, false,
         "REMOVE=ALL ALLUSERS=\"\" SRCDIR=C:\\Setup\\data\\ SOURCELIST=\"C:\\Setup\\data\\;C:\\Support\\\" "
         "MEDIAPACKAGEPATH=\\Setup\\ REBOOT=R "},
        {"patch", TMsiRoad::Patch, true, false, false, false, false, false, false,
         "ADDLOCAL=ALL ALLUSERS=\"\" SRCDIR=C:\\Patch\\ SRCDIREX=C:\\Patch\\ "},
        {"patch, quoted", TMsiRoad::Patch, true, false, false, false, false, false, true,
         "ADDLOCAL=ALL ALLUSERS=\"\" SRCDIR=\"C:\\Patch\\\" SRCDIREX=\"C:\\Patch\\\" "},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that a flag set by one case cannot leak into the next.
        TMsiStringInputs in = base;
        in.Road = c.road;
        in.Installed = c.installed;
        in.AdvertiseMarker = c.marker;
        in.AllUsers = c.allUsers;
        in.DisableRollback = c.rollback;
        in.DisableRestartManager = c.restart;
        in.PackageQuoted = c.packageQuoted;
        in.DataQuoted = c.dataQuoted;
        EXPECT_EQ(BuildMsiPropertyString(in), c.expected) << c.what;
    }
}

TEST(MsiPropertyStrings, AQuoteInTheTargetFolderInjectsNothing) {
    TMsiStringInputs in;
    in.Road = TMsiRoad::Install;
    in.DataFolder = "C:\\d\\";
    in.PackageFolder = "C:\\p\\";
    in.MediaFolder = "\\";
    // The quote after x would close the value early, and the rest would then read as a REMOVE=ALL
    // term of its own.
    in.TargetDir = "C:\\x\" REMOVE=\"ALL";
    const std::string text = BuildMsiPropertyString(in);
    // Each inner quote is doubled and the whole value is wrapped in one more pair, so the two
    // quotes inside the folder become four.
    EXPECT_NE(text.find("ARPINSTALLLOCATION=\"C:\\x\"\" REMOVE=\"\"ALL\" "), std::string::npos) << text;
    // The installer's parser reads one value back, and no REMOVE.
    std::vector<std::pair<std::string, std::string>> properties;
    ASSERT_TRUE(msi::ParsePropertyString(text, properties));
    for (const auto& [name, value] : properties) {
        EXPECT_NE(name, "REMOVE");
        if (name == "ARPINSTALLLOCATION") {
            EXPECT_EQ(value, in.TargetDir);
        }
    }
    EXPECT_EQ(QuoteMsiValue("a\"b"), "\"a\"\"b\"");
}

TEST(MsiMessages, ProgressStateMachine) {
    struct Step {
        uint32_t type;
        const char* message;
        const char* text;
        int64_t minimum, total, position, ticks, direction;
    };
    const uint32_t P = 0x0A000000, S = 0x08000000, D = 0x09000000, I = 0x04000000;
    // In a P message field 1 selects the operation. Operation 0 resets the position, 1 sets the
    // ticks, 2 moves the position and 3 enlarges the total. With ticks at 5 the first D row moves
    // the position from 0 to 5, operation 2 with 10 makes it 15, and operation 3 with 20 turns the
    // total of 100 into 120. Operation 1 with a third field of 0 sets the ticks to 0 despite its
    // 7, so b.txt leaves the position at 15. An S text starts after the action name's period, or
    // is taken whole when there is none.
    const Step steps[] = {
        {P, "1: 0 2: 100 3: 0 4: 1", "", 0, 100, 0, 0, 1},
        {S, "Action 12:00:01: InstallFiles. Copying new files", "Copying new files", 0, 100, 0, 0, 1},
        {P, "1: 1 2: 5 3: 1", "Copying new files", 0, 100, 0, 5, 1},
        {D, "File: a.txt", "File: a.txt", 0, 100, 5, 5, 1},
        {P, "1: 2 2: 10", "File: a.txt", 0, 100, 15, 5, 1},
        {P, "1: 3 2: 20", "File: a.txt", 0, 120, 15, 5, 1},
        {P, "1: 1 2: 7 3: 0", "File: a.txt", 0, 120, 15, 0, 1},
        {D, "File: b.txt", "File: b.txt", 0, 120, 15, 0, 1},
        {P, "", "File: b.txt", 0, 120, 15, 0, 1},
        {I, "Info 1: nothing", "File: b.txt", 0, 120, 15, 0, 1},
        {S, "NoStopHere", "NoStopHere", 0, 120, 15, 0, 1},
        {P, "1: 0 2: 0 3: 1", "NoStopHere", 0, 120, 0, 0, -1},  // a zero total keeps the old one
        {P, "1: 2 2: 4", "NoStopHere", 0, 120, -4, 0, -1},
        {P, "1: 0 2: 50 3: 2", "NoStopHere", 0, 50, 0, 0, -1},  // direction only for 0 and 1
    };
    TInstallerUiState s;
    for (const auto& step : steps) {
        ApplyInstallerMessage(s, step.type, step.message);
        EXPECT_EQ(s.Text, step.text) << step.message;
        EXPECT_EQ(s.Minimum, step.minimum) << step.message;
        EXPECT_EQ(s.Total, step.total) << step.message;
        EXPECT_EQ(s.Position, step.position) << step.message;
        EXPECT_EQ(s.Ticks, step.ticks) << step.message;
        EXPECT_EQ(s.Direction, step.direction) << step.message;
    }
}

TEST(MsiMessages, HugeCountsStopAtTheEdgeOfTheRange) {
    TInstallerUiState s;
    // The first message already brings the position to INT64_MAX; the next two would overflow a
    // plain signed addition, so the sum has to be clamped.
    for (int i = 0; i < 3; ++i) ApplyInstallerMessage(s, 0x0A000000, "1: 2 2: 9223372036854775807");
    EXPECT_EQ(s.Position, INT64_MAX);
    for (int i = 0; i < 3; ++i) ApplyInstallerMessage(s, 0x0A000000, "1: 3 2: 9223372036854775807");
    EXPECT_EQ(s.Total, INT64_MAX);
    ApplyInstallerMessage(s, 0x0A000000, "1: 0 2: 100 3: 1");  // counting down from here
    // One subtraction from 0 gives only -INT64_MAX, which is one above INT64_MIN. It takes the
    // second message to reach the lower edge and the third to show that the position stays there.
    for (int i = 0; i < 3; ++i) ApplyInstallerMessage(s, 0x0A000000, "1: 2 2: 9223372036854775807");
    EXPECT_EQ(s.Position, INT64_MIN);
}

// Adds nothing to the cache fixture but a suite name; the tests on secrets and on the message
// handler use it as well as the pin test.
class MsiRunnerPins : public cachetest::CacheTest {};

TEST_F(MsiRunnerPins, PinAndUnpinByFlags) {
    pintest::PrepareShell(machine_);
    for (const char* name : {"a", "gone", "new"})
        pintest::WriteShortcut(machine_, std::string("C:\\") + name + ".lnk", "C:\\App\\app.exe");
    // Pinned before: a.lnk in both places, gone.lnk on the Start menu.
    for (const auto& [kind, name] : {std::pair{"TaskBar", "a.lnk"}, std::pair{"StartMenu", "a.lnk"},
                                     std::pair{"StartMenu", "gone.lnk"}}) {
        // copy_file does not create missing folders, so the parent has to exist first.
        std::filesystem::create_directories(pintest::PinnedLink(machine_, kind, name).parent_path());
        std::filesystem::copy_file(machine_.Host(std::string("C:\\") + name),
                                   pintest::PinnedLink(machine_, kind, name));
    }
    // An entry reads path|flags|name, where X stands for the Start menu and 7 for the task bar.
    // List a is the earlier set of shortcuts and b the new one.
    rtl::TStringList a, b;
    a.Add("C:\\a.lnk|X7|App A");
    a.Add("C:\\gone.lnk|X|Gone");
    // The same shortcut as in a, spelled in another case. It must match regardless of case, or
    // a.lnk would be unpinned or pinned again.
    b.Add("c:\\A.LNK|X7|App A");
    b.Add("C:\\new.lnk|7|New");
    // Empty flags ask for no pin, so this entry yields no verb.
    b.Add("C:\\none.lnk||None");
    using A = std::vector<std::pair<std::string, std::string>>;
    // The record keeps growing, so its size is noted before each call and only the verbs added
    // after that point are compared.
    const size_t recorded = machine::RecordedActions().size();
    PinShortcuts(true, a, b);
    EXPECT_EQ(pintest::ShellVerbsSince(recorded),
              (A{{"ShellVerb", "PinTaskBar|C:\\new.lnk"}, {"ShellVerb", "UnpinStartMenu|C:\\gone.lnk"}}));
    const size_t second = machine::RecordedActions().size();
    // With false the entries of a are unpinned. a.lnk leaves both places, gone.lnk gives no second
    // verb because the first call already unpinned it, and new.lnk, named only in b, is left
    // alone.
    PinShortcuts(false, a, b);
    EXPECT_EQ(pintest::ShellVerbsSince(second),
              (A{{"ShellVerb", "UnpinStartMenu|C:\\a.lnk"}, {"ShellVerb", "UnpinTaskBar|C:\\a.lnk"}}));
}

// A name is hidden for one of three reasons: it contains a password-like part, it is listed in
// MsiHiddenProperties, or it was queued with the hidden flag. Case does not matter, but listed and
// queued names must match whole, so DBKEY2 stays visible next to DBKEY.
TEST_F(MsiRunnerPins, HiddenNames) {
    SetVar("MsiHiddenProperties", "DBKEY;Other", "test");
    QueueMsiProperty("P0000000A_3", "secret", true);
    for (const char* hidden : {"DB_PASSWORD", "userpwd", "MyPasswd", "dbkey", "p0000000a_3"})
        EXPECT_TRUE(IsHiddenInstallerName(hidden)) << hidden;
    for (const char* shown : {"TARGETDIR", "DBKEY2", "P0000000A_4"}) EXPECT_FALSE(IsHiddenInstallerName(shown)) << shown;
    // The queue and the marked secrets are shared by the whole process, so both are emptied before
    // the next test.
    QueuedMsiProperties().Clear();
    ForgetSecrets();
}

// A secret is marked where it enters (a variable named like a password, a password
// parameter) and masked whole by its value wherever it goes, under any name, a blank inside it
// or not; a NAME=VALUE term whose name is hidden is masked to its closing quote.
TEST_F(MsiRunnerPins, ASecretIsMaskedWholeUnderAnyName) {
    ForgetSecrets();
    SetVar("DB_PASSWORD", "Rq7 Tail-7x2Q", "test");
    SetVar("SVCKEY", "Mk3svckey", "test");
    EXPECT_EQ(ExpandSecretParam("$SVCKEY$"), "Mk3svckey");  // marks the variable and its value
    QueueMsiProperty("P0000000R_3", "Rq7 Tail-7x2Q");       // a statement's property: secret by its value
    QueueMsiProperty("P0000000R_4", "plain");
    EXPECT_TRUE(IsHiddenInstallerName("P0000000R_3"));
    EXPECT_FALSE(IsHiddenInstallerName("P0000000R_4"));
    // Known values are masked wherever they occur, even at the start of a longer word: Mk3svckey2
    // becomes ********2. The OTHER_PWD values were never marked and are hidden by their name
    // alone; there a doubled quote belongs to the value and does not end it.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"/s \"DB_PASSWORD=Rq7 Tail-7x2Q\" /l=C:\\x.log", "/s \"DB_PASSWORD=********\" /l=C:\\x.log"},
        {"/s DB_PASSWORD=Rq7 Tail-7x2Q /l=C:\\x.log", "/s DB_PASSWORD=******** /l=C:\\x.log"},
        {"\"OTHER_PWD=not marked yet\" X=1", "\"OTHER_PWD=********\" X=1"},
        {"OTHER_PWD=\"a \"\"quoted\"\" one\" X=1", "OTHER_PWD=******** X=1"},
        {"< HKEY_LOCAL_MACHINE\\Software\\SecretProbe : Pw = Rq7 Tail-7x2Q >",
         "< HKEY_LOCAL_MACHINE\\Software\\SecretProbe : Pw = ******** >"},
        {"C:\\app.ini: [Db] Password=Rq7 Tail-7x2Q", "C:\\app.ini: [Db] Password=********"},
        {"SERVICE=Mk3svckey;Mk3svckey2", "SERVICE=********;********2"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskSecretsIn(c.text, {}), c.shown) << c.text;
        // The setup log's lines have every marked value masked, whatever else they hold.
        EXPECT_EQ(MaskSecretValues(c.text).find("Tail-7x2Q"), std::string::npos) << c.text;
    }
    rtl::TStringList lines;
    for (const char* line : {"P0000000R_3", "Rq7 Tail-7x2Q", "P0000000R_4", "plain", "NOTE", "was Mk3svckey"})
        lines.Add(line);
    // A line holding a secret is emptied as a whole, so "was Mk3svckey" loses its harmless word
    // too. The line itself stays, because names and values alternate and dropping one would shift
    // the pairs after it.
    const rtl::TStringList kept = WithoutSecretValues(lines);
    ASSERT_EQ(kept.Count(), 6);
    EXPECT_EQ(kept[1], "");
    EXPECT_EQ(kept[3], "plain");
    EXPECT_EQ(kept[5], "");
    QueuedMsiProperties().Clear();
    ForgetSecrets();
}

}  // namespace

namespace {

// Callback is handed over as a bare function pointer and cannot capture anything, so its answer
// has to come from a global.
bool g_goOn = true;
bool Callback(const std::string&, int64_t, int64_t, int64_t) { return g_goOn; }

// The top byte of the type selects the answer: 0x01000005 is still handled as an error although
// its low bits are set. Only the first two kinds store their text, which is why "error text"
// remains for the rest of the table.
TEST_F(MsiRunnerPins, SilentHandlerAnswers) {
    InstallerUiState() = TInstallerUiState();
    InstallerUiState().Silent = true;
    MsiRunSettings().LastInstallerMessage.clear();
    struct Case {
        uint32_t type;
        const char* message;
        int32_t answer;
        const char* lastMessage;  // LastInstallerMessage afterwards
    };
    const Case cases[] = {
        {0x00000000, "fatal text", 0, "fatal text"},
        {0x01000005, "error text", 1, "error text"},
        {0x02000000, "warning", 1, "error text"},
        {0x03000000, "user", 1, "error text"},
        {0x04000000, "info", 1, "error text"},
        {0x05000000, "in use", 1, "error text"},
        {0x06000000, "source", 0, "error text"},
        {0x07000000, "disk", 1, "error text"},
        {0x08000000, "Action 1:00:00: X. Doing", 1, "error text"},
        {0x0C000000, "", 1, "error text"},
        {0x0F000000, "other", 0, "error text"},
    };
    // The handler gets its callback through the untyped context pointer and calls it from there.
    // The compiler cannot check the cast, so Callback's signature must match what the handler
    // expects.
    auto* context = reinterpret_cast<LPVOID>(&Callback);
    // The test ends with this flag at false, so it is set here for the case that the test is
    // repeated in the same process.
    g_goOn = true;
    for (const auto& c : cases) {
        EXPECT_EQ(MsiUIHandler(context, c.type, c.message), c.answer) << std::hex << c.type;
        EXPECT_EQ(MsiRunSettings().LastInstallerMessage, c.lastMessage) << std::hex << c.type;
    }
    // Silent mode shows nothing but still tracks the action text, and the rows after the action
    // message leave it unchanged.
    EXPECT_EQ(InstallerUiState().Text, "Doing");
    // A user who cancelled: every message is answered with cancel.
    g_goOn = false;
    EXPECT_EQ(MsiUIHandler(context, 0x0A000000, "1: 2 2: 1"), 2);
    EXPECT_EQ(MsiUIHandler(context, 0x04000000, "info"), 2);
    // The progress callback copies the state into the thread variables and reads the cancel.
    SetVar("QELT_thCancelled", "FALSE", "test");
    // The numbers are minimum, total and position in that order, so 1, 10 and 4 arrive in
    // QELT_thMin, QELT_thMax and QELT_thProgress.
    EXPECT_TRUE(MsiProgressCallback("text", 1, 10, 4));
    EXPECT_EQ(GetVar("QELT_thProgress"), "4");
    EXPECT_EQ(GetVar("QELT_thMax"), "10");
    EXPECT_EQ(GetVar("QELT_thMin"), "1");
    EXPECT_EQ(GetVar("QELT_thProgressText"), "text");
    SetVar("QELT_thCancelled", "TRUE", "test");
    EXPECT_FALSE(MsiProgressCallback("text", 1, 10, 4));
    SetVar("QELT_thCancelled", "true", "test");  // only exactly "FALSE" goes on
    EXPECT_FALSE(MsiProgressCallback("text", 1, 10, 4));
}

}  // namespace
