// The system query statements on a fresh machine: the registry texts by type and the words of
// "Check Registry", the release words, the setting and folder codes against the machine's
// profile, the environment, and the state that a bad number leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../system/tests/pe_builder.h"
#include "StatementScript.h"
#include "machine/machine.h"
#include "machine/testing.h"
#include "rtl/exceptions.h"
#include "rtl/threads.h"
#include "script/CommandTable.h"
#include "script/CompiledScript.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptServicesBridge.h"
#include "script/VariableManager.h"
#include "statements/QueryStatements.h"
#include "statements/RegistryText.h"
#include "system/uRegEx.h"
#include "win32/registry.h"

using namespace tarvex;

namespace {

using TLines = std::vector<std::string>;

// One statement to load, with its parameters in script order.
struct TStatement {
    std::string command;
    TLines params;
};

// The Windows versions the setups are tried on.
void XpSp3(machine::Profile& p) {
    p.major = 5, p.minor = 1, p.build = 2600, p.csd_version = "Service Pack 3", p.sp_major = 3;
    p.product_type = 1, p.wow64 = false, p.native_arch = machine::kArchX86;
}
void SevenSp1(machine::Profile& p) {
    p.major = 6, p.minor = 1, p.build = 7601, p.csd_version = "Service Pack 1", p.sp_major = 1;
    p.product_type = 1, p.wow64 = true, p.native_arch = machine::kArchAMD64;
}
// Same version numbers as the workstation; product type 3, a server, is the one difference, and it
// decides between SEVEN and 2008R2.
void Server2008R2(machine::Profile& p) {
    SevenSp1(p);
    p.product_type = 3;
}
void Ten(machine::Profile& p) {
    p.major = 10, p.minor = 0, p.build = 19045, p.csd_version = "", p.sp_major = 0;
    p.product_type = 1, p.wow64 = true, p.native_arch = machine::kArchAMD64;
}

// Run takes a whole list of statements, and One, Setting and Folder shorten the usual case of one
// statement whose result variable is read back. The variables are not cleared between Runs, so a
// result holds what the latest statement stored.
class QueryStatements : public machine::test::MachineTest {
protected:
    void SetUp() override {
        rtl::SetMainThread();
        InstallScriptServices();
        ResetEngineGlobals();
        SilentMode = true;
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        SetTargetPlatform("Win32");
        // Comes after the platform is set, so the registry view starts in its normal state
        // whatever an earlier test left.
        sys::ResetRegistryView();
    }
    void TearDown() override {
        run_.reset();
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
        // 0 asks for neither registry view, so tests after this one do not inherit a view flag.
        sys::RegViewFlag = 0;
    }

    // The script is cleared first and the run is made after loading, so its count covers exactly
    // the given statements, starting at 0. The loop stops early once a statement ends the run.
    void Run(const std::vector<TStatement>& statements) {
        LoadedScript().Clear();
        for (const TStatement& st : statements) test::LoadStatement(st.command, st.params, "query.tvs");
        run_ = test::NewRun("");
        for (int32_t i = 0; i < run_->Count() && !run_->Ended(); ++i) test::RunStatement(*run_, i);
    }

    std::string One(const std::string& command, const TLines& params, const std::string& variable = "R") {
        Run({{command, params}});
        return GetVar(variable);
    }

    // The code goes in as decimal text, as it would stand in a script, and the answer comes back
    // as text, numbers included.
    std::string Setting(int32_t code) { return One("Get System Settings", {"R", std::to_string(code)}); }
    std::string Folder(int32_t code, bool common = false) {
        return One("Get Folder Location", {"R", std::to_string(code), common ? "TRUE" : "FALSE"});
    }

    // Creates the key if needed and stores the bytes as they are, without adding a closing zero,
    // so malformed values can be written too. The view selects the 32-bit or 64-bit side; 0 leaves
    // the choice to the default.
    void WriteValue(HKEY root, const std::string& key, const std::string& name, DWORD type,
                    const std::vector<uint8_t>& data, REGSAM view = 0) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Adds the closing zero that a registry string carries, and it counts toward the stored size.
    static std::vector<uint8_t> Text(const std::string& s) {
        std::vector<uint8_t> b(s.begin(), s.end());
        b.push_back(0);
        return b;
    }
    // Lowest byte first, as the registry stores a number: 7 becomes 07 00 00 00.
    static std::vector<uint8_t> Dword(uint32_t v) {
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
    }

    std::unique_ptr<TScriptRun> run_;
};

// The types are the registry's own numbers: 1 text, 2 expandable text, 3 binary, 4 number, 7 list,
// 11 64-bit number. Binary data becomes two hexadecimal digits per byte, so 0, 15, 255 gives
// 000FFF. List entries are joined by $NEWLINE$ with none after the last, and missing closing zeros
// do no harm.
TEST(RegistryText, ValueTextsByType) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
        bool known;
        std::string text;
    } cases[] = {
        {"string", 1, {'a', 'b', 0}, true, "ab"},
        {"string without its zero", 1, {'a', 'b'}, true, "ab"},
        {"expandable string left unexpanded", 2, {'%', 'X', '%', 0}, true, "%X%"},
        {"binary", 3, {0, 15, 255}, true, "000FFF"},
        {"binary pair", 3, {1, 171}, true, "01AB"},
        {"no bytes", 3, {}, true, ""},
        {"high bit set: unsigned", 4, {0xFB, 0xFF, 0xFF, 0xFF}, true, "4294967291"},
        {"largest number", 4, {0xFF, 0xFF, 0xFF, 0xFF}, true, "4294967295"},
        {"largest signed number", 4, {0xFF, 0xFF, 0xFF, 0x7F}, true, "2147483647"},
        {"first number past it", 4, {0x00, 0x00, 0x00, 0x80}, true, "2147483648"},
        {"list", 7, {'a', 0, 'b', 0, 'c', 0, 0}, true, "a$NEWLINE$b$NEWLINE$c"},
        {"list without its end", 7, {'a', 0, 'b'}, true, "a$NEWLINE$b"},
        {"empty list", 7, {0}, true, ""},
        {"64-bit number", 11, {1, 0, 0, 0, 0, 0, 0, 0}, false, ""},
        {"no type", 0, {1}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A leftover text, so the unknown types show that the function empties its output even
        // when it answers false.
        std::string text = "stale";
        EXPECT_EQ(RegistryValueText(c.type, c.data.data(), c.data.size(), text), c.known);
        EXPECT_EQ(text, c.text);
    }
}

// Both statements turn the same value into the same text. They differ when there is nothing to
// show: Check Registry answers with a word such as NO$KEY, Read Registry with an empty text.
TEST_F(QueryStatements, ReadAndCheckRegistryWords) {
    const std::string key = "Software\\Tvx";
    WriteValue(HKEY_LOCAL_MACHINE, key, "Multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 'c', 0, 0});
    WriteValue(HKEY_LOCAL_MACHINE, key, "Bytes", REG_BINARY, {0, 15, 255});
    WriteValue(HKEY_LOCAL_MACHINE, key, "Number", REG_DWORD, Dword(0xFFFFFFFE));
    WriteValue(HKEY_LOCAL_MACHINE, key, "Path", REG_EXPAND_SZ, Text("%SystemRoot%\\x"));
    WriteValue(HKEY_LOCAL_MACHINE, key, "Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* key;
        const char* value;
        const char* checked;  // Check Registry; Read Registry stores the same but for the words
    } cases[] = {
        {"Software\\Missing", "x", "NO$KEY"},
        {"Software\\\\Tvx", "Absent", "NO$VALUE"},
        {"Software\\Tvx", "Multi", "a$NEWLINE$b$NEWLINE$c"},
        {"Software\\Tvx", "Bytes", "000FFF"},
        {"Software\\Tvx", "Number", "4294967294"},
        {"Software\\Tvx", "Path", "%SystemRoot%\\x"},
        {"Software\\Tvx", "Big", "UNKNOWN$TYPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(One("Check Registry", {"R", "2", c.key, c.value}), c.checked);
        // A word is expected to be read as empty, and anything else has to be the same from both
        // statements.
        const std::string read = IsRegistryResultWord(c.checked) ? "" : c.checked;
        EXPECT_EQ(One("Read Registry", {"R", "2", c.key, c.value}), read);
    }
}

// One value name holds a different text in each registry view, so the answer tells which view was
// read.
TEST_F(QueryStatements, RegistryReadsTheTargetsView) {
    WriteValue(HKEY_LOCAL_MACHINE, "Software\\Tvx", "Where", REG_SZ, Text("32"), KEY_WOW64_32KEY);
    WriteValue(HKEY_LOCAL_MACHINE, "Software\\Tvx", "Where", REG_SZ, Text("64"), KEY_WOW64_64KEY);
    EXPECT_EQ(One("Check Registry", {"R", "2", "Software\\Tvx", "Where"}), "32");
    SetTargetPlatform("Win64");
    EXPECT_EQ(One("Check Registry", {"R", "2", "Software\\Tvx", "Where"}), "64");
    EXPECT_EQ(sys::RegViewFlag, KEY_WOW64_32KEY) << "the view is reset after the statement";
}

// Each of the three numbers is unreadable, the last because it is empty. The error reaches the
// caller, but by then the result variable exists and the registry view is back to normal.
TEST_F(QueryStatements, BadNumbersRaiseAfterTheStateIsPutBack) {
    // A 64-bit target makes the statements work in the other view, so the flag checked below
    // proves that it was put back in spite of the error.
    SetTargetPlatform("Win64");
    for (const TStatement& st : std::vector<TStatement>{{"Check Registry", {"R", "two", "Software", "x"}},
                                                        {"Get System Settings", {"R", "one"}},
                                                        {"Get Folder Location", {"R", "", "FALSE"}}}) {
        SCOPED_TRACE(st.command);
        // Otherwise R would still be defined from the statement before and the last check would
        // prove nothing.
        ClearAllVariables();
        EXPECT_THROW(Run({st}), rtl::EConvertError);
        EXPECT_EQ(sys::RegViewFlag, KEY_WOW64_32KEY);
        EXPECT_TRUE(IsVarDefined("R")) << "the result variable is created before the number is read";
    }
}

TEST_F(QueryStatements, ReleaseWords) {
    struct Case {
        bool nt;
        uint32_t major, minor, sp;
        bool server;
        const char* word;
    } cases[] = {
        {true, 4, 0, 6, false, "NT4"},   {true, 5, 0, 4, false, "2000"},     {true, 5, 1, 3, false, "XP"},
        {true, 5, 2, 2, true, "2003"},   {true, 6, 0, 0, true, "VISTA"},     {true, 6, 0, 1, true, "2008"},
        {true, 6, 0, 2, false, "VISTA"}, {true, 6, 1, 1, true, "2008R2"},    {true, 6, 1, 0, false, "SEVEN"},
        {true, 6, 2, 0, false, "UNKNOWN"}, {true, 10, 0, 0, false, "UNKNOWN"}, {false, 4, 0, 0, false, "95"},
        {false, 4, 10, 0, false, "98"},  {false, 4, 11, 0, false, "98SE"},   {false, 4, 90, 0, false, "ME"},
        {false, 5, 0, 0, false, "UNKNOWN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowsReleaseWord(c.nt, c.major, c.minor, c.sp, c.server), c.word)
            << c.major << "." << c.minor << " sp" << c.sp;
}

// The second parameter chooses the answer: TRUE gives the release word, FALSE the service pack as
// a number, which is 0 when there is none.
TEST_F(QueryStatements, OSLevelOnEachProfile) {
    struct Case {
        void (*profile)(machine::Profile&);
        const char* word;
        const char* sp;
    } cases[] = {{XpSp3, "XP", "3"}, {SevenSp1, "SEVEN", "1"}, {Server2008R2, "2008R2", "1"}, {Ten, "UNKNOWN", "0"}};
    for (const Case& c : cases) {
        machine::UpdateProfile(c.profile);
        EXPECT_EQ(One("Get OS or SP Level", {"R", "TRUE"}), c.word);
        EXPECT_EQ(One("Get OS or SP Level", {"R", "FALSE"}), c.sp);
    }
}

// Codes whose answer follows from the Windows version, on each profile.
TEST_F(QueryStatements, VersionSettingsOnEachProfile) {
    // The answers in each row below stand in the order of these 21 codes, so a code added here
    // needs an entry at the same place in all four rows. For example, 26 is the tenth code: FALSE
    // on XP, TRUE on the three later systems. 68, 76 and 81 are TRUE on the server alone.
    const int32_t codes[] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 69, 79, 76, 81, 27, 28, 29, 30, 65, 68, 75};
    struct Case {
        void (*profile)(machine::Profile&);
        std::vector<std::string> want;
    } cases[] = {
        {XpSp3, {"FALSE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "FALSE", "FALSE", "FALSE",
                 "FALSE", "FALSE", "TRUE", "TRUE", "TRUE", "FALSE", "FALSE", "FALSE", "X86"}},
        {SevenSp1, {"FALSE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE",
                    "FALSE", "FALSE", "TRUE", "FALSE", "FALSE", "FALSE", "TRUE", "FALSE", "AMD64"}},
        {Server2008R2, {"FALSE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE",
                        "TRUE", "TRUE", "TRUE", "TRUE", "FALSE", "FALSE", "FALSE", "TRUE", "TRUE", "AMD64"}},
        {Ten, {"FALSE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE",
               "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE", "FALSE", "AMD64"}},
    };
    for (const Case& c : cases) {
        machine::UpdateProfile(c.profile);
        for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(Setting(codes[i]), c.want[i]) << "code " << codes[i];
    }
}

// Each case changes a few fields of the default profile and lists the codes that should follow.
// The size codes give numbers (84 the memory in MB, 82 and 83 the screen's width and height),
// others give words or TRUE and FALSE. A number that is no code gives an empty text.
TEST_F(QueryStatements, MachineSettingsFromTheProfile) {
    struct Case {
        const char* name;
        void (*change)(machine::Profile&);
        std::vector<std::pair<int32_t, std::string>> want;
    } cases[] = {
        {"31 MB passes the 30 MB threshold",
         [](machine::Profile& p) { p.total_phys = 31ull << 20; },
         {{1, "TRUE"}, {2, "FALSE"}, {84, "31"}}},
        {"29 MB does not", [](machine::Profile& p) { p.total_phys = 29ull << 20; }, {{1, "FALSE"}}},
        {"a portrait screen",
         [](machine::Profile& p) { p.screen_width = 768, p.screen_height = 1024, p.color_depth = 16; },
         {{8, "TRUE"}, {9, "TRUE"}, {10, "FALSE"}, {13, "TRUE"}, {14, "TRUE"}, {15, "FALSE"}, {82, "768"},
          {83, "1024"}}},
        {"a user in Users only",
         [](machine::Profile& p) { p.admin_member = false, p.elevated = false, p.groups = {545}; },
         {{0, "FALSE"}, {63, "USER"}, {77, "FALSE"}}},
        {"an administrator", [](machine::Profile&) {}, {{0, "TRUE"}, {63, "ADMIN"}, {77, "TRUE"}, {64, "96"}}},
        {"a user in no group", [](machine::Profile& p) { p.admin_member = false, p.groups = {}; }, {{63, "ERROR"}}},
        {"a physical machine", [](machine::Profile&) {}, {{70, "FALSE"}, {71, "FALSE"}, {74, "TRUE"}}},
        {"inside VMware", [](machine::Profile& p) { p.vmware = true; }, {{70, "TRUE"}, {71, "FALSE"}, {74, "FALSE"}}},
        {"inside Virtual PC",
         [](machine::Profile& p) { p.virtual_pc = true; },
         {{70, "FALSE"}, {71, "TRUE"}, {74, "FALSE"}}},
        {"a Media Center tablet",
         [](machine::Profile& p) { p.tablet_pc = true, p.media_center = true; },
         {{66, "TRUE"}, {67, "TRUE"}}},
        {"neither tablet nor Media Center", [](machine::Profile&) {}, {{66, "FALSE"}, {67, "FALSE"}}},
        {"browser 8.0.6001.18702",
         [](machine::Profile& p) { p.browser_version = "8.0.6001.18702"; },
         {{72, "TRUE"}, {78, "TRUE"}, {85, "FALSE"}}},
        {"browser 7.0.5730", [](machine::Profile& p) { p.browser_version = "7.0.5730"; }, {{72, "FALSE"}}},
        {"names", [](machine::Profile& p) { p.computer_name = "BOX", p.user_name = "Ann"; },
         {{60, "Ann"}, {61, "BOX"}}},
        {"not a code", [](machine::Profile&) {}, {{86, ""}, {-1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the default before each change, so a case does not inherit, say, the small
        // memory or the missing groups of the one before.
        machine::SetProfile(machine::Profile::Default());
        machine::UpdateProfile(c.change);
        for (const auto& [code, want] : c.want) EXPECT_EQ(Setting(code), want) << "code " << code;
    }
}

TEST_F(QueryStatements, BrowserLibraryAndIisVersions) {
    // Placed where a 32-bit program finds it under WOW64 and without.
    const testpe::Bytes image = testpe::Image((6u << 16) | 0, (2800u << 16) | 1106, 0x409);
    for (const char* folder : {"System32", "SysWOW64"}) {
        const auto lib = machine_.Host(std::string("C:\\Windows\\") + folder + "\\shdocvw.dll");
        std::filesystem::create_directories(lib.parent_path());
        std::ofstream(lib, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                   static_cast<std::streamsize>(image.size()));
    }
    EXPECT_EQ(Setting(37), "TRUE") << "equal passes";
    EXPECT_EQ(Setting(52), "TRUE");
    // Without the registry key the three codes simply answer FALSE.
    for (int32_t code : {53, 73, 80}) EXPECT_EQ(Setting(code), "FALSE") << "no IIS";
    WriteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\InetStp", "MajorVersion", REG_DWORD, Dword(7));
    // The major version alone does not count; the answer changes once the minor version is stored
    // too.
    EXPECT_EQ(Setting(73), "FALSE") << "no minor version";
    WriteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\InetStp", "MinorVersion", REG_DWORD, Dword(0));
    EXPECT_EQ(Setting(73), "TRUE");
    // Version 7.0 also satisfies code 53, while code 80 still answers FALSE.
    EXPECT_EQ(Setting(53), "TRUE");
    EXPECT_EQ(Setting(80), "FALSE");
    for (const char* folder : {"System32", "SysWOW64"})
        std::filesystem::remove(machine_.Host(std::string("C:\\Windows\\") + folder + "\\shdocvw.dll"));
    EXPECT_EQ(Setting(52), "FALSE") << "no library counts 0.0.0.0";
}

// Folders come back with a closing backslash, and a folder that cannot be found, like an unknown
// code, gives an empty text. The third parameter switches to the shared counterpart: for code 2
// from the user's documents to the public ones.
TEST_F(QueryStatements, FolderCodes) {
    EXPECT_EQ(Folder(25), "C:\\Windows\\");
    EXPECT_EQ(Folder(10), "") << "no CD-ROM drive";
    EXPECT_EQ(Folder(2), "C:\\Users\\User\\Documents\\");
    EXPECT_EQ(Folder(2, true), "C:\\Users\\Public\\Documents\\");
    EXPECT_EQ(Folder(9), "C:\\");
    EXPECT_EQ(Folder(26), "") << "no Shell Folders key";
    EXPECT_EQ(Folder(99), "");
    // The system folder and program files follow the target under WOW64.
    EXPECT_EQ(Folder(23), "C:\\Windows\\SysWOW64\\");
    EXPECT_EQ(Folder(20), "C:\\Program Files (x86)\\");
    SetTargetPlatform("Win64");
    EXPECT_EQ(Folder(23), "C:\\Windows\\System32\\");
    EXPECT_EQ(Folder(20), "C:\\Program Files\\");
    EXPECT_EQ(Folder(20, true), "C:\\Program Files\\Common Files\\");
    // Without WOW64 there is one system folder, so the 32-bit target now gets System32, where it
    // got SysWOW64 above.
    machine::UpdateProfile(XpSp3);
    SetTargetPlatform("Win32");
    EXPECT_EQ(Folder(23), "C:\\Windows\\System32\\") << "no WOW64";
    machine::UpdateProfile([](machine::Profile& p) { p.drives['E'] = machine::kDriveCdrom; });
    EXPECT_EQ(Folder(10), "E:\\");

    // The registry supplies just the AppData folder; the rest of the Quick Launch path is added by
    // the statement.
    WriteValue(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "AppData",
               REG_SZ, Text("C:\\Users\\User\\AppData\\Roaming"));
    EXPECT_EQ(Folder(26), "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\");
}

// There are three sources, written here from the weakest to the strongest: the "/," entry, then
// "/", then PathWWWRoot. Since the earlier ones stay in place, each new answer shows that the
// newly written source takes precedence.
TEST_F(QueryStatements, IisWebRootFallsBackToTheVirtualRoots) {
    const std::string roots = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";
    EXPECT_EQ(Folder(27), "");
    // The folder is the part before the first comma, so "C:\Second,,201" gives C:\Second and then
    // the closing backslash.
    WriteValue(HKEY_LOCAL_MACHINE, roots, "/,", REG_SZ, Text("C:\\Second,,201"));
    EXPECT_EQ(Folder(27), "C:\\Second\\");
    WriteValue(HKEY_LOCAL_MACHINE, roots, "/", REG_SZ, Text("C:\\First,,201"));
    EXPECT_EQ(Folder(27), "C:\\First\\");
    ::setenv("TVX_WEB_DRIVE", "D:", 1);
    // This value is of the expandable type and its variable is filled in, unlike in Read Registry,
    // which leaves such text unexpanded.
    WriteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\InetStp", "PathWWWRoot", REG_EXPAND_SZ,
               Text("%TVX_WEB_DRIVE%\\wwwroot"));
    EXPECT_EQ(Folder(27), "D:\\wwwroot\\");
    ::unsetenv("TVX_WEB_DRIVE");
}

TEST_F(QueryStatements, Environment) {
    ::setenv("TVX_QUERY_VALUE", "v1", 1);
    // The name is found in spite of its lower case, and the result variable may be written as $E$
    // as well as E.
    EXPECT_EQ(One("Get Environment", {"tvx_query_value", "$E$"}, "E"), "v1");
    ::unsetenv("TVX_QUERY_VALUE");
    // An unknown name comes back between percent signs, so the result is not empty.
    EXPECT_EQ(One("Get Environment", {"TVX_QUERY_NONE", "E"}, "E"), "%TVX_QUERY_NONE%");
    // An empty name asks for the whole environment, one NAME=value entry after another, joined by
    // $NEWLINE$.
    const std::string all = One("Get Environment", {"", "E"}, "E");
    EXPECT_NE(all.find("$NEWLINE$"), std::string::npos);
    // The separator is nine characters long, so the last nine characters are compared with it.
    EXPECT_NE(all.substr(all.size() - 9), "$NEWLINE$") << "no separator after the last";
    EXPECT_NE(all.find("PATH="), std::string::npos);
}

// In a silent run a variable given on the command line keeps its value, and the statement's own
// answer is dropped.
TEST_F(QueryStatements, CommandLineValueOfASilentRunStays) {
    CommandLineVariables.Clear();
    // The list alternates names and values, here R and then its value.
    CommandLineVariables.Add("R");
    CommandLineVariables.Add("given");
    DefineVar("R", "given", kInjectOverrideOrigin);
    EXPECT_EQ(Setting(18), "given");
    CommandLineVariables.Clear();
    // Once the list is empty, the same statement overwrites R. The protection thus depends on the
    // list, since R itself was not defined anew.
    EXPECT_EQ(Setting(18), "TRUE");
}

}  // namespace
