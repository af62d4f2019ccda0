// Local groups and users, shares and access rights set by the statements, read back from the
// machine's account store.
#include "statements/AccountStatements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StatementScript.h"
#include "machine/accounts_store.h"
#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "script/CompiledScript.h"
#include "script/ScriptDispatcher.h"
#include "script/VariableManager.h"
#include "system/uUserGroup.h"
#include "win32/accounts.h"

using namespace tarvex;

namespace {

using TLines = std::vector<std::string>;

// Drives the account, share and access-right statements from loaded script to stored result. The
// fixture resets the global script, variables and parameter lists, then Run loads one statement,
// makes a new run and executes it by index. The tests then query the machine's store; for access
// rights, AccessList decodes the stored bytes into entries that can be compared. SIDs travel as
// raw bytes inside those entries, and Sid makes such bytes from the text form. Since the script
// state is global, SetUp must have run before a statement is loaded.
std::string Sid(const std::string& text) {
    std::string bytes;
    EXPECT_TRUE(win32::SidFromText(text, bytes)) << text;
    return bytes;
}

class AccountStatements : public machine::test::MachineTest {
protected:
    // The parameter lists hold the address of the loaded script's ParamBlocks, which is where a
    // statement finds its parameters. APP is defined after the variables are cleared; the other
    // way round, $APP$ in the tests would have no value.
    void SetUp() override {
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        sys::ResetNetApiEntries();
        DefineVar("APP", "Demo", "Test");
    }
    // The run goes first, while the script and variables are still in place. The parameter lists
    // are emptied so that no pointer is left over for the next test.
    void TearDown() override {
        run_.reset();
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
        sys::ResetNetApiEntries();
    }

    // Runs one statement through the command table.
    void Run(const std::string& command, const TLines& params) {
        // The script is not cleared between calls, so earlier statements stay loaded and the
        // returned index picks out the new one.
        const int32_t index = test::LoadStatement(command, params);
        run_ = test::NewRun("C:\\Setup\\setup.msi");
        test::RunStatement(*run_, index);
    }
    // "Create User" with a password, the three flags and the groups.
    void CreateUser(const std::string& name, const std::string& groups, const std::string& flags = "FALSE") {
        // The password changes on its way through the statement: $APP$ becomes Demo and the
        // doubled backslash becomes one. The single flags text fills the three switches alike.
        Run("Create User", {name, "Full " + name, "A user", "pa\\\\ss$APP$word", flags, flags, flags, "", groups});
    }
    // Local accounts share one machine prefix and differ in the last number, the rid. A missing
    // user gives an empty text; a list holding that text still differs from an empty member list,
    // so a comparison with an empty group fails as it should.
    std::string UserSid(const std::string& name) {
        const auto user = machine::FindLocalUser(name);
        return user ? "S-1-5-21-1000-1000-1000-" + std::to_string(user->rid) : std::string();
    }
    // Every byte of the machine's database files.
    std::string DatabaseBytes() {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(machine::Root())) {
            // rfind at position 0 is a prefix test, so files whose names continue after
            // "machine.db" are read too.
            if (entry.path().filename().string().rfind("machine.db", 0) != 0) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }
    // Keeps three outcomes apart: no record gives the impossible entry 9, 9, 9, a record with a
    // null list gives nullopt, and a stored list gives its entries, possibly none. An empty list
    // grants nobody access while a null list grants everybody access, so the two must not be
    // merged.
    std::optional<std::vector<TAccessEntry>> AccessList(SE_OBJECT_TYPE kind, const std::string& name) {
        const auto stored = machine::FindAccessList(kind, name);
        if (!stored) return std::vector<TAccessEntry>{{9, 9, 9, "never written"}};
        if (!*stored) return std::nullopt;
        return AccessListEntries((*stored)->data());
    }

    std::unique_ptr<TScriptRun> run_;
};

TEST_F(AccountStatements, GroupsAreMadeAndDeleted) {
    Run("Create Group", {"Staff$APP$", "People of the demo", ""});
    // The lookup ignores case, while the stored name keeps the case the statement gave after $APP$
    // was expanded.
    const auto group = machine::FindLocalGroup("staffdemo");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, "StaffDemo");
    EXPECT_EQ(group->comment, "People of the demo");
    Run("Create Group", {"Remote", "", "\\\\ELSEWHERE"});  // only this computer answers
    EXPECT_FALSE(machine::FindLocalGroup("Remote"));
    // The computer's own name is accepted and means the same as an empty computer parameter.
    Run("Create Group", {"Mine", "", "\\\\TARVEX-PC"});
    EXPECT_TRUE(machine::FindLocalGroup("Mine"));
    Run("Delete Group", {"StaffDemo", ""});
    Run("Delete Group", {"NoSuchGroup", ""});  // not reported
    EXPECT_FALSE(machine::FindLocalGroup("StaffDemo"));
}

// The groups are named in English under both an English and a German system language. Membership
// is checked by SID, because the name of a built-in group depends on the language but its SID does
// not.
TEST_F(AccountStatements, UsersJoinTheLocalNamesOfBuiltInGroups) {
    for (const uint32_t lcid : {0x0409u, 0x0407u}) {
        SCOPED_TRACE(lcid);
        machine::UpdateProfile([&](machine::Profile& p) { p.system_lcid = lcid; });
        const std::string user = lcid == 0x0409 ? "Ann" : "Bernd";
        // The second pass finds Custom already there, and its user must still be able to join it.
        Run("Create Group", {"Custom", "", ""});
        // Administrators can be reached only through the quoted item, which has a comma inside it.
        // The unknown last group must leave the account and the other two memberships in place.
        CreateUser(user, "\"administrators,x\",Custom,NoSuchGroup", "TRUE");
        const auto record = machine::FindLocalUser(user);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->flags, UF_SCRIPT | UF_PASSWD_CANT_CHANGE | UF_DONT_EXPIRE_PASSWD | UF_ACCOUNTDISABLE);
        EXPECT_EQ(record->privilege, USER_PRIV_USER);
        EXPECT_EQ(record->full_name, "Full " + user);
        EXPECT_TRUE(record->password_set);
        const std::string sid = UserSid(user);
        const TLines admins = machine::GroupMembers("S-1-5-32-544");
        // A search rather than an exact comparison, since Ann is still a member when Bernd's turn
        // comes.
        EXPECT_NE(std::find(admins.begin(), admins.end(), sid), admins.end());
        const auto custom = machine::FindLocalGroup("Custom");
        const TLines members = machine::GroupMembers("S-1-5-21-1000-1000-1000-" + std::to_string(custom->rid));
        EXPECT_NE(std::find(members.begin(), members.end(), sid), members.end());
    }
    // The password is nowhere in the machine's files, in any form the statement had.
    const std::string bytes = DatabaseBytes();
    // The forms are the expanded password with the backslash doubled, the same with it single, and
    // a core without a backslash that would be found whichever way it was written.
    for (const char* secret : {"pa\\\\ssDemoword", "pa\\ssDemoword", "ssDemo"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    // The two-byte form of ssDemo. The length 12 is given because the literal holds zero bytes,
    // and without it the string would end after the first s.
    EXPECT_EQ(bytes.find(std::string("s\0s\0D\0e\0m\0o\0", 12)), std::string::npos);
}

TEST_F(AccountStatements, GroupsOnlyForAUserMadeNowOrThere) {
    CreateUser("Carl", "");
    EXPECT_TRUE(machine::GroupMembers("S-1-5-32-544").empty());  // an empty list makes the user only
    CreateUser("Carl", "Administrators");                         // exists (2224): still added
    // Exact equality also shows that the repeated creation added Carl once.
    EXPECT_EQ(machine::GroupMembers("S-1-5-32-544"), TLines{UserSid("Carl")});

    // A name the user cannot take: no account of that name (here a group) joins the groups.
    Run("Create Group", {"Operators", "", ""});
    CreateUser("Operators", "Administrators,Users");
    EXPECT_FALSE(machine::FindLocalUser("Operators"));
    EXPECT_EQ(machine::GroupMembers("S-1-5-32-544"), TLines{UserSid("Carl")});
    EXPECT_TRUE(machine::GroupMembers("S-1-5-32-545").empty());
    // Nor does a name that is no user name at all.
    EXPECT_EQ(sys::CreateLocalUser("", "Bad/Name", "", "", "", false, false, false, {"Users"}), 2202);
    EXPECT_TRUE(machine::GroupMembers("S-1-5-32-545").empty());

    // Deleting the account also has to remove its SID from the groups, as the empty Administrators
    // list shows.
    Run("Delete User", {"Carl", ""});
    EXPECT_FALSE(machine::FindLocalUser("Carl"));
    EXPECT_TRUE(machine::GroupMembers("S-1-5-32-544").empty());
}

// A missing library entry surfaces as an exception that leaves the statement, not as a silently
// skipped account. The group created afterwards shows that the loss of NetUserAdd does not disable
// the other calls.
TEST_F(AccountStatements, AMissingNetworkLibraryEntryIsARuntimeError) {
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"netapi32.dll!NetUserAdd"}; });
    try {
        CreateUser("Dora", "");
        ADD_FAILURE() << "no error";
    } catch (const sys::ENetApiError& e) {
        EXPECT_STREQ(e.what(), sys::kNetApiFunctionMissing);
    }
    EXPECT_FALSE(machine::FindLocalUser("Dora"));
    Run("Create Group", {"StillWorks", "", ""});
    EXPECT_TRUE(machine::FindLocalGroup("StillWorks"));
}

TEST_F(AccountStatements, SharesOfThisComputer) {
    // The folder has to exist before it is shared; C:\Missing is left out on purpose and gets no
    // share.
    std::filesystem::create_directories(machine_.Host("C:\\Data\\Demo"));
    Run("Create Share", {"C:\\Data\\$APP$", "Demo$", "The demo's data"});
    // A bar in the path parameter separates the folder from the computer. This computer's name
    // gives a local share, another name gives none.
    Run("Create Share", {"C:\\Data\\$APP$|\\\\TARVEX-PC", "Second", ""});
    Run("Create Share", {"C:\\Data\\$APP$|\\\\ELSEWHERE", "Remote", ""});
    Run("Create Share", {"C:\\Missing", "Missing", ""});
    const auto share = machine::FindShare("demo$");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->path, "C:\\Data\\Demo");
    EXPECT_EQ(share->remark, "The demo's data");
    EXPECT_EQ(share->permissions, 0xFFu);
    EXPECT_EQ(share->max_uses, 0xFFFFFFFFu);
    EXPECT_TRUE(machine::FindShare("Second"));
    EXPECT_FALSE(machine::FindShare("Remote"));
    EXPECT_FALSE(machine::FindShare("Missing"));
    Run("Delete Share", {"Demo$"});
    Run("Delete Share", {"Second|\\\\TARVEX-PC"});
    Run("Delete Share", {"Nothing"});
    // An empty list proves both deletions, including the one with a computer after the bar, and
    // that deleting an unknown share does no harm.
    EXPECT_TRUE(machine::Shares().empty());
}

TEST_F(AccountStatements, AccessControl) {
    const std::string everyone = Sid("S-1-1-0"), users = Sid("S-1-5-32-545"), self = Sid("S-1-5-21-1000-1000-1000-1001"),
                      authenticated = Sid("S-1-5-11");
    const TAccessEntry keep{ACCESS_ALLOWED_ACE_TYPE, 0, 0x1200A9, users};
    // Files start with old, then keep. An account that is granted rights loses its earlier entry
    // and gets the new one at the end, and entries of other accounts stay.
    const TAccessEntry old{ACCESS_ALLOWED_ACE_TYPE, 3, 0x1200A9, everyone};
    using TEntries = std::vector<TAccessEntry>;
    // The flags select, in order: Everyone, the current user, authenticated users, the named
    // account; then read and full; then change, no access or full access for everybody; then the
    // kinds file, share, registry key, service and printer. With read and full both set, full
    // replaces read, so one file entry per account remains, while a printer gets two entries with
    // different inheritance flags.
    struct Case {
        const char* name;
        TLines flags;  // parameters 2 to 5 and 7 to 16
        std::string account;
        SE_OBJECT_TYPE kind;
        std::optional<TEntries> expected;
    } cases[] = {
        {"Everyone full on a folder keeps the others",
         {"TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE", "FALSE",
          "FALSE", "FALSE"},
         "",
         SE_FILE_OBJECT,
         TEntries{keep, {ACCESS_ALLOWED_ACE_TYPE, 3, 0x1F01FF, everyone}}},
        {"read then full for three accounts",
         {"FALSE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE", "FALSE",
          "FALSE", "FALSE"},
         "Users",
         SE_FILE_OBJECT,
         TEntries{old, {ACCESS_ALLOWED_ACE_TYPE, 3, 0x1F01FF, self}, {ACCESS_ALLOWED_ACE_TYPE, 3, 0x1F01FF, authenticated},
                  {ACCESS_ALLOWED_ACE_TYPE, 3, 0x1F01FF, users}}},
        {"a SID text names the account; the last kind wins",
         {"FALSE", "FALSE", "FALSE", "TRUE", "TRUE", "FALSE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE", "TRUE",
          "FALSE", "FALSE"},
         "S-1-5-32-545",
         SE_REGISTRY_KEY,
         TEntries{{ACCESS_ALLOWED_ACE_TYPE, 3, 0x1200A9, users}}},
        {"an unknown account gets nothing",
         {"FALSE", "FALSE", "FALSE", "TRUE", "TRUE", "TRUE", "TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE",
          "TRUE", "FALSE"},
         "Nobody At All",
         SE_SERVICE,
         TEntries{}},
        {"printer masks",
         {"TRUE", "FALSE", "FALSE", "FALSE", "TRUE", "TRUE", "TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE",
          "FALSE", "TRUE"},
         "",
         SE_PRINTER,
         TEntries{{ACCESS_ALLOWED_ACE_TYPE, 0, 0xF000C, everyone}, {ACCESS_ALLOWED_ACE_TYPE, 9, 0xF0010, everyone}}},
        {"printer read",
         {"TRUE", "FALSE", "FALSE", "FALSE", "TRUE", "FALSE", "TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE",
          "FALSE", "TRUE"},
         "",
         SE_PRINTER,
         TEntries{{ACCESS_ALLOWED_ACE_TYPE, 0, 0x20008, everyone}}},
        {"no account has access",
         {"TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE", "FALSE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE",
          "FALSE", "FALSE"},
         "",
         SE_LMSHARE,
         TEntries{}},
        {"every account has full access",
         {"TRUE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE", "FALSE", "FALSE", "TRUE", "TRUE", "FALSE", "FALSE",
          "FALSE", "FALSE"},
         "",
         SE_FILE_OBJECT,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name makes the object unique, so no case sees the list another one wrote.
        const std::string object = std::string("C:\\Obj\\") + c.name;
        const auto initial = AccessListBytes(c.kind == SE_FILE_OBJECT ? std::vector<TAccessEntry>{old, keep}
                                                                      : std::vector<TAccessEntry>{});
        std::vector<uint8_t> start = initial;
        // Stores the starting list directly, before the statement runs, so the case shows what the
        // statement keeps and what it replaces. The API takes non-const pointers, hence the copy
        // in start and the cast.
        SetNamedSecurityInfoW(const_cast<char16_t*>(machine::cp::Utf8ToUtf16(object).c_str()), c.kind,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, reinterpret_cast<PACL>(start.data()), nullptr);
        TLines params{object};
        params.insert(params.end(), c.flags.begin(), c.flags.begin() + 4);
        // The account goes in after four flags, which makes it parameter 6 behind the object name.
        params.push_back(c.account);
        params.insert(params.end(), c.flags.begin() + 4, c.flags.end());
        Run("Set Access Control", params);
        EXPECT_EQ(AccessList(c.kind, object), c.expected);
    }
    // No kind: nothing is written.
    Run("Set Access Control", {"C:\\Untouched", "TRUE", "FALSE", "FALSE", "FALSE", "", "TRUE", "TRUE", "TRUE",
                               "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE"});
    // No record at all is expected here, which is not the same as an empty list.
    EXPECT_FALSE(machine::FindAccessList(SE_FILE_OBJECT, "C:\\Untouched"));
}

TEST(AccessLists, BytesAndBack) {
    std::string sid;
    ASSERT_TRUE(win32::SidFromText("S-1-5-32-544", sid));
    EXPECT_EQ(win32::SidToText(sid.data()), "S-1-5-32-544");
    const std::vector<TAccessEntry> entries{{0, 3, 0x1F01FF, sid}, {1, 0, 0x10000, sid}};
    const std::vector<uint8_t> bytes = AccessListBytes(entries);
    // 8 bytes of list header, then per entry 8 bytes of header and mask and a 16-byte SID: 8 for
    // its fixed part and 4 for each of its two sub-authorities. That makes 56.
    EXPECT_EQ(bytes.size(), 8u + 2 * (8 + 16));
    EXPECT_EQ(AccessListEntries(bytes.data()), entries);
    // Each text breaks one rule: too few parts, a revision other than 1, a part that is no number,
    // an authority of 2^48 that needs more than 48 bits, a sub-authority of 2^32 that needs more
    // than 32, and a wrong first letter.
    for (const char* bad : {"S-1", "S-2-5-32", "S-1-5-x", "S-1-281474976710656-1", "S-1-5-4294967296", "X-1-5-1"})
        EXPECT_FALSE(win32::SidFromText(bad, sid)) << bad;
}

}  // namespace
