// Built setups that install with the native engine, run silently as their own processes on
// a fresh machine; two runs of one setup that share their saved state, and a maintenance run.
#include <gtest/gtest.h>

#include "BuiltSetup.h"
#include "ProgramRun.h"
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "MachineSnapshot.h"
#include "com/shell_link.h"
#include "machine/profile.h"
#include "machine/testing.h"
#include "system/SystemInfo.h"
#include "system/uRegEx.h"
#include "win32/registry.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

using tvxtest::ReadFile;
using tvxtest::RunProgram;

// The [Setup] section that listings of the plain tests start with; statements and table sections
// are appended to it. Because install and removal listings carry the same ProductCode and
// RevisionCode, a setup built from one acts on the product that a setup built from the other put
// there. Changing the codes between two listings would break that link.
const char* kHead =
    "[Setup]\n"
    "ProductCode = {7A1C0C4E-0000-4000-8000-000000000001}\n"
    "ProductTitle = Native Test\n"
    "Version = 1.0\n"
    "RevisionCode = {7A1C0C4E-0000-4000-8000-000000000002}\n"
    "DefaultLanguage = English\n";

using tvxtest::Statement;

std::string SetVariable(const std::string& name, const std::string& value) {
    return Statement("Set Variable", {name, value});
}

// Root 2 is where the tests look under HKEY_LOCAL_MACHINE. The kind of value comes from the last
// two fields together: string "TRUE" with an empty type gives a plain string, "FALSE" with type
// "TRUE" gives a DWORD, and "FALSE" with a word such as EXPANDSTRING, BINARY or APPEND gives the
// kind the word names.
std::string WriteRegistry(const std::string& name, const std::string& data, const std::string& string,
                          const std::string& type) {
    return Statement("Write Registry", {"0", "2", "Software\\Native", name, data, string, type});
}

// Install Files into `folder`: read-only, shared and self-register flags.
std::string InstallFiles(const std::string& folder, bool readOnly, bool selfRegister, bool shared) {
    // The statement takes its flags as the words TRUE and FALSE. Call sites pass three bare bools,
    // in the order read-only, self-register, shared, so check the parameter list before adding a
    // call. No files are named here: the [CommandHeaders] entry for this statement's index decides
    // which block is installed.
    const auto b = [](bool v) { return std::string(v ? "TRUE" : "FALSE"); };
    return Statement("Install Files", {"", "", folder, b(readOnly), "FALSE", "FALSE", "FALSE", "", b(selfRegister),
                                       b(shared), "FALSE", "FALSE"});
}

// Adds payload files to the built-setup fixture. Whatever Payload writes must also be listed under
// [FileHeaders] in the listing, with the same header and name, for an Install Files statement to
// pick it up.
class NativeSetup : public tvxtest::BuiltSetupTest {
protected:
    // The file goes to data/OFFLINE/<header>/0/<name>, the host form of a listing line such as
    // OFFLINE\0000000A\0\a.txt.
    void Payload(const std::string& header, const std::string& name, const fs::path& from = {}) {
        const fs::path file = dir_ / "data" / "OFFLINE" / header / "0" / name;
        fs::create_directories(file.parent_path());
        // Without a source the content is made from the name, so a.txt holds "a.txt content" and a
        // test can tell which payload ended up where. A source is given when the file must be a
        // real binary, as with the COM server that has to register itself.
        if (from.empty()) std::ofstream(file) << name << " content";
        else fs::copy_file(from, file, fs::copy_options::overwrite_existing);
    }

};

// Reads a string value as the 32-bit engine sees it; an empty name reads the key's default value.
// RegViewFlag is shared by the sys registry calls of the whole process, so it is put back to 0
// before returning. A caller that set the flag itself therefore loses its setting here.
bool RegRead(HKEY root, const std::string& key, const std::string& name, std::string& text) {
    DWORD error = 0;
    sys::RegViewFlag = KEY_WOW64_32KEY;
    const bool found = sys::RegReadString(root, key, name, error, text);
    sys::RegViewFlag = 0;
    return found;
}

// The result of the read is dropped and the value starts at 0, so this helper is for comparing
// counts and not for proving that a count entry exists.
uint32_t SharedCount(const std::string& file) {
    uint32_t value = 0;
    DWORD error = 0;
    sys::RegViewFlag = KEY_WOW64_32KEY;
    sys::RegReadDWord(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", file, error,
                      value);
    sys::RegViewFlag = 0;
    return value;
}

TEST_F(NativeSetup, SilentRunInstallsEverything) {
    Payload("0000000A", "a.txt");
    Payload("0000000A", "b.txt");
    Payload("0000000B", "testsrv.dll", TVX_COM_TEST_SERVER);
    Payload("0000000C", "s.dll");
    // A shared file that is there already without a count.
    fs::create_directories(machine_.Host("C:\\Pre"));
    std::ofstream(machine_.Host("C:\\Pre") / "s.dll") << "old";

    // The numbers at the line ends are statement positions counted from 0, and [CommandHeaders]
    // below refers to them. Inserting or removing a statement shifts the later positions, and the
    // entries for 9 to 12 must then move along.
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");                               // 0
    listing += SetVariable("NATIVE_OVERWRITE", "ALWAYS");                          // 1
    listing += SetVariable("NATIVE_OVERWRITE_OLDER", "TRUE");                      // 2
    listing += WriteRegistry("S", "text", "TRUE", "");                             // 3
    listing += WriteRegistry("D", "42", "FALSE", "TRUE");                          // 4
    listing += WriteRegistry("E", "%SystemRoot%", "FALSE", "EXPANDSTRING");        // 5
    listing += WriteRegistry("B", "0a0b", "FALSE", "BINARY");                      // 6
    listing += WriteRegistry("M", "one", "FALSE", "APPEND");                       // 7
    listing += Statement("Create Folder", {"C:\\Native\\Empty"});                  // 8
    listing += InstallFiles("C:\\Native\\App", true, false, false);                // 9
    listing += InstallFiles("C:\\Native\\Bin", false, true, true);                 // 10
    listing += InstallFiles("C:\\Pre", false, false, true);                        // 11
    listing += InstallFiles("C:\\Native\\Bin", false, true, true);                 // 12
    listing += Statement("Create Shortcut", {"C:\\Native\\App\\a.txt", "Readme", "C:\\Native\\Menu", "Read me",
                                             "/v", "C:\\Native\\App", "", "0", "1"});  // 13
    listing += Statement("Create File Type", {"Native.Doc", "C:\\Native\\App\\app.exe", "Native Document", "", "",
                                              ".ntv", "open"});  // 14
    // Block 0000000B is assigned to statements 10 and 12, so the same DLL is installed twice into
    // one folder and its shared count reaches 2. In [FileHeaders] a block is its header,
    // NEWHEADER, then two lines per file: the source and a subfolder, empty for the target folder
    // itself. That is why b.txt lands in App\sub.
    listing +=
        "[CommandHeaders]\n0000000A = 9\n0000000B = 10\n0000000C = 11\n0000000B = 12\n"
        "[FileHeaders]\n"
        "Line = 0000000A\nLine = NEWHEADER\n"
        "Line = OFFLINE\\0000000A\\0\\a.txt\nLine =\n"
        "Line = OFFLINE\\0000000A\\0\\b.txt\nLine = sub\n"
        "Line = 0000000B\nLine = NEWHEADER\n"
        "Line = OFFLINE\\0000000B\\0\\testsrv.dll\nLine =\n"
        "Line = 0000000C\nLine = NEWHEADER\n"
        "Line = OFFLINE\\0000000C\\0\\s.dll\nLine =\n";
    ASSERT_EQ(Run(listing), 0) << Log();

    std::string text;
    EXPECT_TRUE(RegRead(HKEY_LOCAL_MACHINE, "Software\\Native", "S", text));
    EXPECT_EQ(text, "text");
    uint32_t d = 0;
    DWORD error = 0;
    // These reads need the 32-bit view but are not all strings, so the flag is set by hand up to
    // the reset below. RegRead must not be called in between: it would set the flag back to 0 and
    // the remaining reads would look in the other view.
    sys::RegViewFlag = KEY_WOW64_32KEY;
    EXPECT_TRUE(sys::RegReadDWord(HKEY_LOCAL_MACHINE, "Software\\Native", "D", error, d));
    EXPECT_TRUE(sys::RegReadExpandString(HKEY_LOCAL_MACHINE, "Software\\Native", "E", error, text));
    EXPECT_EQ(text, "%SystemRoot%");
    // This reader takes key and value name joined in one path, so the last part, B, is the value.
    // The listing's text 0a0b must come back as the two bytes 0x0a and 0x0b, not as four
    // characters.
    EXPECT_TRUE(sys::RegReadBinaryByPath(HKEY_LOCAL_MACHINE, "Software\\Native\\B", text));
    EXPECT_EQ(text, "\x0a\x0b");
    EXPECT_TRUE(sys::RegReadMultiString(HKEY_LOCAL_MACHINE, "Software\\Native", "M", error, text));
    // The explicit length 4 keeps the terminating null in the expected text, which a plain literal
    // would lose. Only the first entry and its null are compared, so whatever follows them in the
    // list does not matter here.
    EXPECT_EQ(text.substr(0, 4), std::string("one\0", 4));
    sys::RegViewFlag = 0;
    EXPECT_EQ(d, 42u);

    EXPECT_TRUE(fs::is_directory(machine_.Host("C:\\Native\\Empty")));
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Native\\App\\a.txt")), "a.txt content");
    EXPECT_EQ(ReadFile(machine_.Host("C:\\Native\\App\\sub\\b.txt")), "b.txt content");
    // An installed file carries the payload's write time, not the time of the install.
    EXPECT_EQ(fs::last_write_time(machine_.Host("C:\\Native\\App\\a.txt")),
              fs::last_write_time(dir_ / "data" / "OFFLINE" / "0000000A" / "0" / "a.txt"));
    EXPECT_TRUE(GetFileAttributesA("C:\\Native\\App\\a.txt") & FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(SharedCount("C:\\Native\\Bin\\testsrv.dll"), 2u);  // 1, then one more
    // There before without a count and replaced: its copy is kept for the undo, which puts it
    // back once no product shares the file, so this product's count is the only one.
    EXPECT_EQ(SharedCount("C:\\Pre\\s.dll"), 1u);
    HKEY key = nullptr;
    // Nothing in the listing writes this key, so finding it shows that the self-register flag made
    // the engine load the DLL and have it register its class.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Tvx.Counter.1\\CLSID", 0, KEY_READ, &key), ERROR_SUCCESS) << Log();
    if (key) RegCloseKey(key);

    const std::string link = ReadFile(machine_.Host("C:\\Native\\Menu\\Readme.lnk"));
    com::shell_link::LinkData data;
    ASSERT_TRUE(com::shell_link::Parse(reinterpret_cast<const uint8_t*>(link.data()), link.size(), &data));
    EXPECT_EQ(data.target, "C:\\Native\\App\\a.txt");
    EXPECT_EQ(data.description, "Read me");
    // The statement's last two fields are 0 and 1, so the 3 stored in the link is a translated
    // value and not a copied field.
    EXPECT_EQ(data.show_command, 3u);

    EXPECT_TRUE(RegRead(HKEY_CLASSES_ROOT, "Native.Doc", "", text));
    EXPECT_EQ(text, "Native Document");
    EXPECT_TRUE(RegRead(HKEY_CLASSES_ROOT, ".ntv", "", text));
    EXPECT_EQ(text, "Native.Doc");
    EXPECT_TRUE(RegRead(HKEY_CLASSES_ROOT, "Native.Doc\\Shell\\open\\Command", "", text));
    // The verb was given as the bare word "open" with no arguments, so the command is the quoted
    // program followed by a space where arguments would go. The trailing space is part of the
    // expected text.
    EXPECT_EQ(text, "\"C:\\Native\\App\\app.exe\" ");
    EXPECT_NE(Log().find("<NATIVE INSTALL>"), std::string::npos);
}

// The listing has no Apply Changes statement, so the delayed actions are still waiting when the
// run ends, and it ends with 0 all the same.
TEST_F(NativeSetup, DelayedActionsChangeNothing) {
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += SetVariable("DELAYUNTIL_APPLYCHANGES", "TRUE");
    listing += WriteRegistry("S", "text", "TRUE", "");
    listing += Statement("Create Folder", {"C:\\Native\\Later"});
    ASSERT_EQ(Run(listing), 0);
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Native"));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Native\\Later")));
}

TEST_F(NativeSetup, FailedNativeActionEndsTheRunWithElevenAndMissingHeaderToo) {
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += SetVariable("NATIVE_ERROR", "ABORT");
    // The 9 stands where the other listings give the root as 1 or 2, and it makes the action fail.
    // Under ABORT that ends the run before the folder statement, with exit code 11 and a rollback
    // in the log.
    listing += Statement("Write Registry", {"0", "9", "Software\\Native", "S", "x", "TRUE", ""});
    listing += Statement("Create Folder", {"C:\\Native\\After"});
    EXPECT_EQ(Run(listing), 11);
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Native\\After")));
    EXPECT_NE(Log().find("<NATIVE ROLLBACK>"), std::string::npos);

    // A payload statement without its command header is refused by the builder, naming its
    // line (the engine would end the run with 11 at the statement).
    listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += InstallFiles("C:\\Native\\App", false, false, false);
    listing += Statement("Create Folder", {"C:\\Native\\After"});
    // This half builds without running, since the refusal has to come from the builder. The Set
    // Variable statement is number 0, which makes Install Files the statement 1 that the message
    // must name.
    std::ofstream(dir_ / "setup.tvs") << listing;
    std::string errors;
    EXPECT_NE(tvxtest::BuildSetup({(dir_ / "setup.tvs").string(), (dir_ / "refused").string()}, &errors), 0);
    EXPECT_NE(errors.find("Install Files (statement 1, counted from 0) has no entry in [CommandHeaders]"),
              std::string::npos)
        << errors;
}

// ---- the engine cache between runs ----

constexpr const char* kCacheProduct = "{C0DE5E70-0000-4000-8000-000000000001}";
// The revision names the cache folder, while the product code names the log files and the registry
// entry. RunCached writes both into its [Setup] section, so a run looks in the very folder the
// test prepared.
constexpr const char* kCacheRevision = "{C0DE5E70-0000-4000-8000-0000000000B7}";

// Each entry becomes a line ended by CR LF, the last one too, and an empty string becomes an empty
// line. Empty lines count in setup.dat, where meaning depends on position, so an entry must not be
// dropped for being empty.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// Setups of another product whose engine cache the test prepares.
class CacheSetup : public NativeSetup {
protected:
    void SetUp() override {
        NativeSetup::SetUp();
        // The per-user engine cache of the revision, where the state file is looked for first.
        cache_ = sys::QuerySpecialFolder(28) + kCacheRevision + "\\";
    }

    int RunCached(const std::string& statements) {
        return Run(std::string("[Setup]\nProductCode = ") + kCacheProduct +
                   "\nProductTitle = Cache Setup\nVersion = 1.0\nRevisionCode = " + kCacheRevision +
                   "\nDefaultLanguage = English\n" + statements);
    }

    // Replaces the file if it exists. Binary mode keeps the CR LF endings that Lines produced
    // exactly as they are.
    void Write(const std::string& winPath, const std::string& text) {
        const fs::path host = machine_.Host(winPath);
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << text;
    }
    std::string Read(const std::string& winPath) { return ReadFile(machine_.Host(winPath)); }

    // Natively installed in this revision: the four undo logs and the machine's cache entry.
    void InstalledNatively() {
        // The logs are written empty: what marks the product as natively installed here is that
        // they exist, together with the registry entry pointing at their folder.
        for (const char* suffix : {".native.elements.log", ".native.data.log", ".native.weight.log",
                                   ".native.bitness.log"})
            Write(cache_ + kCacheProduct + suffix, "");
        DWORD error = 0;
        sys::RegViewFlag = KEY_WOW64_32KEY;
        ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE,
                                        std::string("SOFTWARE\\Belvorin\\Corvana\\Ident.Cache\\") + kCacheProduct, "",
                                        error, cache_));
        sys::RegViewFlag = 0;
    }

    // A Windows path that ends in a backslash, so file names are appended directly. Write and Read
    // turn it into a host path.
    std::string cache_;
};

TEST_F(CacheSetup, TwoRunsShareThePersistedVariablesAndKeepTheInstalledSelection) {
    // The layout is positional. Component names run up to the first $, then comes one TRUE or
    // FALSE per name in the same order, then three empty lists, then pairs of name and size. After
    // the next $ come the target folder and three more lines, and from LOADED on the lines are
    // pairs of variable name and value.
    const std::string installed =
        Lines({"Core", "Extras", "$", "TRUE", "FALSE", "$", "$", "$", "$", "Core", "1000", "Extras", "500", "$",
               "D:\\Chosen\\", "FALSE", "Menu", "", "LOADED", "from the file", "QELT64WOW", "Win32", "OVERRIDECACHE",
               "", "NATIVE_ENGINE", "FALSE"});
    Write(cache_ + "setup.dat", installed);

    const std::string components = Statement("Define Component", {"Core", "TRUE", "Core files"}) +
                                   Statement("Define Component", {"Extras", "FALSE", "Extras"});
    // SEEN is filled before LOADED changes, so run1.txt shows what came from the file. The suffix
    // after INSTALLDIR is not part of the stored name. INSTALLDIR is saved with it, whereas SEEN,
    // set without it, is missing from the saved file; LOADED needs none because it was already
    // stored.
    EXPECT_EQ(RunCached(components + Statement("Set Component State", {"Extras", "TRUE"}) +
                        Statement("Set Variable", {"INSTALLDIR$QELT$QELT$TRUE", "D:\\Run1\\"}) +
                        Statement("Set Variable", {"SEEN", "$LOADED$|$TARGETDIR$|$MAINTENANCE$"}) +
                        Statement("Set Variable", {"LOADED", "changed in run 1"}) +
                        Statement("Write to Text File", {"C:\\run1.txt", "$SEEN$", "FALSE"})),
              0);
    EXPECT_EQ(Read("C:\\run1.txt"), "from the file|D:\\Chosen\\|FALSE\r\n");
    // Partial save: the stored features and target stay, the variables are this run's.
    EXPECT_EQ(Read(cache_ + "setup.dat"),
              Lines({"Core", "Extras", "$", "TRUE", "FALSE", "$", "$", "$", "$", "Core", "1000", "Extras", "500", "$",
                     "D:\\Chosen\\", "FALSE", "Menu", "", "LOADED", "changed in run 1", "INSTALLDIR", "D:\\Run1\\",
                     "QELT64WOW", "Win32", "OVERRIDECACHE", "", "NATIVE_ENGINE", "FALSE"}));

    // The second run defines Extras again but does not select it, and the state it reads is the
    // stored FALSE. INSTALLDIR and LOADED have their values only through the file the first run
    // saved.
    EXPECT_EQ(RunCached(components + Statement("Get Component State", {"Extras", "EXTRAS"}) +
                        Statement("Write to Text File",
                                  {"C:\\run2.txt", "$INSTALLDIR$|$LOADED$|$TARGETDIR$|$EXTRAS$", "FALSE"})),
              0);
    EXPECT_EQ(Read("C:\\run2.txt"), "D:\\Run1\\|changed in run 1|D:\\Chosen\\|FALSE\r\n");
}

TEST_F(CacheSetup, NativelyInstalledProductRunsInMaintenance) {
    InstalledNatively();
    // The script defines no components, so their names, states and sizes can only come from this
    // file. Core is already selected and adds no space, which gives 0 before; selecting Extras
    // adds its stored 500, which gives 500 after. MAINTENANCE is TRUE here, while the test above,
    // without the logs and the registry entry, sees FALSE.
    Write(cache_ + "setup.dat", Lines({"Core", "Extras", "$", "TRUE", "FALSE", "$", "$", "$", "$", "Core", "1000",
                                       "Extras", "500", "$", "C:\\Installed\\", "TRUE", "Menu", ""}));
    const std::string script =
        Statement("Get Component Space", {"", "BEFORE"}) + Statement("Set Component State", {"Extras", "TRUE"}) +
        Statement("Get Component Space", {"", "AFTER"}) +
        Statement("Write to Text File",
                  {"C:\\seen.txt", "$MAINTENANCE$|$NEEDSUPGRADE$|$NEWINSTANCE$|$TARGETDIR$|$BEFORE$|$AFTER$", "FALSE"});
    EXPECT_EQ(RunCached(script), 0);
    EXPECT_EQ(Read("C:\\seen.txt"), "TRUE|FALSE|TRUE|C:\\Installed\\|0|500\r\n");

    // A stored size that is no number ends the run with a runtime error.
    Write(cache_ + "setup.dat", Lines({"Core", "$", "TRUE", "$", "$", "$", "$", "Core", "1,000", "$"}));
    // The first run left this file behind. Without removing it, the last check could not show that
    // the second run stopped before writing.
    fs::remove(machine_.Host("C:\\seen.txt"));
    EXPECT_EQ(RunCached(script), 11);
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\seen.txt")));
}

TEST_F(NativeSetup, EachStatementTakesTheRoadNativeEngineNamesWhenItRuns) {
    std::string listing = kHead;
    // Statements 1, 3 and 5 have headers and 7 has none. Statement 3 can therefore be queued on
    // the installer road, and since nothing applies the queue, its value never appears. Statement
    // 7 takes the same road without a header and ends the run with 11, so 8 is not reached.
    listing += "[CommandHeaders]\n0000000A = 1\n0000000B = 3\n0000000C = 5\n";
    listing += SetVariable("NATIVE_ENGINE", "TRUE");                       // 0
    listing += WriteRegistry("First", "1", "TRUE", "");                    // 1 native
    listing += SetVariable("NATIVE_ENGINE", "FALSE");                      // 2
    listing += WriteRegistry("Second", "2", "TRUE", "");                   // 3 installer: queued only
    listing += SetVariable("NATIVE_ENGINE", "TRUE");                       // 4
    listing += WriteRegistry("Third", "3", "TRUE", "");                    // 5 native
    listing += SetVariable("NATIVE_ENGINE", "FALSE");                      // 6
    listing += Statement("Create Folder", {"C:\\Native\\Queued"});     // 7 installer, no header
    listing += Statement("Create Folder", {"C:\\Native\\NotReached"});  // 8
    // The installer road of a statement without a command header is a runtime error.
    EXPECT_EQ(Run(listing), 11) << Log();
    std::string text;
    // What the native statements wrote before the runtime error is still there after it.
    EXPECT_TRUE(RegRead(HKEY_LOCAL_MACHINE, "Software\\Native", "First", text));
    EXPECT_FALSE(RegRead(HKEY_LOCAL_MACHINE, "Software\\Native", "Second", text));
    EXPECT_TRUE(RegRead(HKEY_LOCAL_MACHINE, "Software\\Native", "Third", text));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Native\\Queued")));
    EXPECT_FALSE(fs::exists(machine_.Host("C:\\Native\\NotReached")));
}

TEST_F(NativeSetup, DeleteRegistryWorksDirectly) {
    DWORD error = 0;
    // A\B is there to show that subkeys go with their key. Keep, and the value W written next, are
    // neighbours that no statement names, so they must survive.
    for (const char* key : {"Software\\Del\\A\\B", "Software\\Del\\Keep", "Software\\Del\\Values"})
        ASSERT_TRUE(sys::RegWriteString(HKEY_CURRENT_USER, key, "V", error, "x"));
    ASSERT_TRUE(sys::RegWriteString(HKEY_CURRENT_USER, "Software\\Del\\Values", "W", error, "y"));
    std::string listing = kHead;
    listing += SetVariable("NOTHING", "");
    listing += Statement("Delete Registry", {"7", "Software\\Del\\A", "", "TRUE"});       // HKCU, with subkeys
    listing += Statement("Delete Registry", {"1", "Software\\Del\\Missing", "", "TRUE"});  // silent
    listing += Statement("Delete Registry", {"1", "$NOTHING$", "", "TRUE"});                 // deletes nothing
    listing += Statement("Delete Registry", {"1", "Software\\Del\\Values", "V", "FALSE"});
    listing += Statement("Delete Registry", {"1", "Software\\Del\\Gone", "V", "FALSE"});   // silent
    EXPECT_EQ(Run(listing), 0) << Log();
    EXPECT_FALSE(sys::RegKeyExists(HKEY_CURRENT_USER, "Software\\Del\\A"));
    EXPECT_TRUE(sys::RegKeyExists(HKEY_CURRENT_USER, "Software\\Del\\Keep"));
    EXPECT_FALSE(sys::RegValueExists(HKEY_CURRENT_USER, "Software\\Del\\Values", "V"));
    EXPECT_TRUE(sys::RegValueExists(HKEY_CURRENT_USER, "Software\\Del\\Values", "W"));
}

}  // namespace

// ---- rollback by the fault switch, and uninstall ----

namespace {

// An install of registry values, folders, files, a shortcut and a file type: five native
// actions, then Apply Changes when `apply`.
std::string UndoableInstall(bool apply) {
    // Two numberings meet in this listing. The line-end numbers count native actions from 1, as
    // the fault switch does, while [CommandHeaders] counts statements from 0 and includes the four
    // Set Variable lines. So the first Install Files is action 3 but statement 6, and the second
    // is action 6 but statement 9.
    std::string listing = kHead;
    listing += SetVariable("NATIVE_ENGINE", "TRUE");
    listing += SetVariable("NATIVE_ERROR", "ABORT");
    listing += SetVariable("NATIVE_OVERWRITE", "ALWAYS");
    listing += SetVariable("NATIVE_OVERWRITE_OLDER", "TRUE");
    listing += WriteRegistry("S", "text", "TRUE", "");                              // 1
    listing += Statement("Create Folder", {"C:\\Native\\Empty"});                   // 2
    listing += InstallFiles("C:\\Native\\App", true, false, false);                 // 3
    listing += Statement("Create Shortcut", {"C:\\Native\\App\\a.txt", "Readme", "C:\\Native\\Menu", "Read me", "",
                                             "C:\\Native\\App", "", "0", "1"});    // 4
    listing += Statement("Create File Type", {"Native.Doc", "C:\\Native\\App\\app.exe", "Native Document", "", "",
                                              ".ntv", "open"});                    // 5
    listing += InstallFiles("C:\\Shared", false, false, true);                      // 6
    // Apply Changes comes after all the actions, so statement positions 6 and 9 in the table below
    // hold with or without it.
    if (apply) listing += Statement("Apply Changes", {"Progress", "RESULT", "TRUE", "FALSE"});
    listing +=
        "[CommandHeaders]\n0000000A = 6\n0000000C = 9\n"
        "[FileHeaders]\n"
        "Line = 0000000A\nLine = NEWHEADER\n"
        "Line = OFFLINE\\0000000A\\0\\a.txt\nLine =\n"
        "Line = OFFLINE\\0000000A\\0\\b.txt\nLine = sub\n"
        "Line = 0000000C\nLine = NEWHEADER\n"
        "Line = OFFLINE\\0000000C\\0\\s.dll\nLine =\n";
    return listing;
}

// The shared library s.dll as another product installed it: the same bytes and time as the
// payload's copy, counted once.
void OtherProductsSharedCopy(const fs::path& payload, const fs::path& host) {
    // The payload must have been written first, since it is the source of the copy.
    fs::create_directories(host.parent_path());
    fs::copy_file(payload, host, fs::copy_options::overwrite_existing);
    // A fresh copy gets a new write time, so the payload's time is set on it explicitly.
    fs::last_write_time(host, fs::last_write_time(payload));
    DWORD error = 0;
    sys::RegViewFlag = KEY_WOW64_32KEY;
    sys::RegWriteDWord(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls",
                       "C:\\Shared\\s.dll", error, 1);
    sys::RegViewFlag = 0;
}

// The setup runs as a process of its own and gets the fault through the environment it inherits.
// The destructor clears the variable even when an ASSERT leaves the test early, so later runs
// start without a fault.
struct FaultEnvironment {
    explicit FaultEnvironment(const std::string& spec) { ::setenv("TARVEX_NATIVE_FAULT", spec.c_str(), 1); }
    ~FaultEnvironment() { ::unsetenv("TARVEX_NATIVE_FAULT"); }
};

}  // namespace

TEST_F(NativeSetup, FaultSwitchFailsEachActionAndTheRollbackRestoresTheMachine) {
    Payload("0000000A", "a.txt");
    Payload("0000000A", "b.txt");
    Payload("0000000C", "s.dll");
    OtherProductsSharedCopy(dir_ / "data" / "OFFLINE" / "0000000C" / "0" / "s.dll", machine_.Host("C:\\Shared\\s.dll"));
    const std::string listing = UndoableInstall(false);
    // The engine ran once before on this machine (and left what it leaves).
    {
        // Failing at the last action lets the other five run and be rolled back, so what the
        // engine itself leaves on a machine is already in the snapshot taken next. Otherwise the
        // first comparison below would report it as a difference.
        FaultEnvironment fault("6");
        ASSERT_EQ(Run(listing), 11) << Log();
    }
    const auto before = snapshot::Take(machine_.root(), {"C:\\setup.log"});
    // Each action at its first change, and the file action inside its first copy.
    for (const char* spec : {"1", "2", "3.2:32", "4", "5", "6"}) {
        FaultEnvironment fault(spec);
        // Starts the setup already built by Run above; only the environment differs from one pass
        // to the next.
        EXPECT_EQ(RunProgram((dir_ / "setup").string(), {"/s", "/l=C:\\setup.log"}), 11) << spec;
        EXPECT_NE(Log().find("<NATIVE ROLLBACK>"), std::string::npos) << spec;
        // Each pass is compared with the same first snapshot, so anything a rollback left behind
        // would also show up in the passes after it. The log file is left out because every run
        // writes it.
        EXPECT_EQ(snapshot::Difference(before, snapshot::Take(machine_.root(), {"C:\\setup.log"})), "") << spec;
    }
}

TEST_F(NativeSetup, ApplyChangesRemovalTakesTheProductOffAndTheNextInstallStartsFreshLogs) {
    Payload("0000000A", "a.txt");
    Payload("0000000A", "b.txt");
    Payload("0000000C", "s.dll");
    OtherProductsSharedCopy(dir_ / "data" / "OFFLINE" / "0000000C" / "0" / "s.dll", machine_.Host("C:\\Shared\\s.dll"));
    std::string removal = kHead;
    removal += SetVariable("NATIVE_ENGINE", "TRUE");
    removal += SetVariable("MODIFY", "FALSE");
    // The third and fourth fields are the reverse of those in UndoableInstall, FALSE and TRUE
    // instead of TRUE and FALSE, and with them the run uninstalls.
    removal += Statement("Apply Changes", {"Progress", "RESULT", "FALSE", "TRUE"});
    // The engine ran once before on this machine (and left what it leaves).
    ASSERT_EQ(Run(removal), 0) << Log();
    const auto before = snapshot::Take(machine_.root(), {"C:\\setup.log"});
    // Install and remove twice: the second removal must not replay the first one's entries.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Run(UndoableInstall(true)), 0) << Log();
        // One count belongs to the other product and one to this install.
        EXPECT_EQ(SharedCount("C:\\Shared\\s.dll"), 2u) << round;
        EXPECT_TRUE(fs::exists(machine_.Host("C:\\Native\\Menu\\Readme.lnk"))) << round;
        ASSERT_EQ(Run(removal), 0) << Log();
        EXPECT_NE(Log().find("<NATIVE UNINSTALL>"), std::string::npos);
        // The removal may take back only its own count, 2 to 1, and the file stays for the other
        // product. In the second round, replaying old entries as well could bring the count below
        // 1.
        EXPECT_EQ(SharedCount("C:\\Shared\\s.dll"), 1u) << round;
        EXPECT_TRUE(fs::exists(machine_.Host("C:\\Shared\\s.dll"))) << round;
    }
    // As before: the keys above the product's registration that the installs made go too.
    EXPECT_EQ(snapshot::Difference(before, snapshot::Take(machine_.root(), {"C:\\setup.log"})), "");
}
