// The undo logs and their processor: what each change records, the log files, the reader's
// checks of outside bytes, every undo action with its edge cases, uninstall and rollback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <algorithm>

#include "../src/native/NativeAction.h"
#include "../src/native/NativeUndoLog.h"
#include "../src/native/SharedFiles.h"
#include "NativeFixture.h"
#include "tvxtest/source_guard.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "system/uRegEx.h"
#include "tvxtest/source_guard.h"
#include "win32/inifile.h"
#include "win32/msgbox.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBase = "C:\\Cache\\{AAAAAAAA-2222-3333-4444-555555555555}\\{11111111-2222-3333-4444-555555555555}";
constexpr const char* kSuffixes[] = {".native.elements.log", ".native.data.log", ".native.weight.log",
                                     ".native.bitness.log"};

class NativeUndoTest : public nativetest::NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        DefineVar("OVERRIDECACHE", "C:\\Cache\\", "Test");
        DefineVar("NATIVE_LOGGING", "", "Test");
        fs::create_directories(Host("C:\\Cache"));
    }
    void TearDown() override { tvx::win32::clear_message_boxes(); }

    std::string Reg(HKEY root, const std::string& key, const std::string& name) {
        std::string text;
        DWORD error = 0;
        sys::RegReadString(root, key, name, error, text);
        return text;
    }
    // Writes a log set of the given entries (element, data, weight) straight to the files.
    // The entries stand for the ones this run flushed: its first flush found no set there.
    void WriteLogs(const std::vector<std::array<std::string, 3>>& entries, const std::string& base = kBase) {
        for (const char* suffix : kSuffixes) fs::remove(Host(base + suffix));
        FlushNativeLogs(base);
        std::string texts[4];
        for (const auto& e : entries) {
            texts[0] += e[0] + "\r\n";
            texts[1] += e[1] + "\r\n";
            texts[2] += e[2] + "\r\n";
            texts[3] += "Win32\r\n";
        }
        for (int i = 0; i < 4; ++i) WriteHost(Host(base + kSuffixes[i]), texts[i]);
    }
    std::string LogText(int i) { return ReadHost(Host(std::string(kBase) + kSuffixes[i])); }
};

TEST_F(NativeUndoTest, ChangesRecordTheirUndo) {
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteString(HKEY_CURRENT_USER, "Software", "x", error, "1"));
    LogNativeAction("Write Registry", rtl::ToCommaText({"-2147483647", "Software\\A\\B", "V"}));
    fs::create_directories(Host("C:\\Have"));
    LogNativeAction("Create Folder", "C:\\Have");  // exists: nothing
    LogNativeAction("Create Folder", "C:\\Have\\N1\\N2\\");
    SetTargetPlatform("x64");
    LogNativeAction("Set Environment", rtl::ToCommaText({"-2147483647", "Environment", "P", ";C:\\A", "1", "FALSE"}));
    LogNativeAction("Unknown Action", "x");
    struct Want {
        const char* action;
        std::vector<std::string> items;
        int64_t weight;
        const char* platform;
    } want[] = {
        {"Delete Registry", {"-2147483647", "Software\\A\\B", "V", "Software\\A\\B", "Software\\A"}, 1536, "Win32"},
        {"Delete Folder", {"C:\\Have\\N1\\N2", "C:\\Have\\N1"}, 2048, "Win32"},
        {"Delete Environment", {rtl::ToCommaText({"-2147483647", "Environment", "P", ";C:\\A", "1", "FALSE"})}, 1024,
         "x64"},
    };
    const auto entries = NativeUndoEntries();
    ASSERT_EQ(entries.size(), std::size(want));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].action, want[i].action);
        EXPECT_EQ(rtl::FromCommaText(entries[i].data), want[i].items) << entries[i].data;
        EXPECT_EQ(entries[i].weight, want[i].weight);
        EXPECT_EQ(entries[i].platform, want[i].platform);
    }
    // The simple mappings and their weights.
    ClearPendingNativeLogs();
    const std::pair<const char*, std::pair<const char*, int64_t>> table[] = {
        {"Create File", {"Delete File", 1024}},
        {"Register File", {"Unregister File", 102400}},
        {"Share File", {"Unshare File", 512}},
        {"Share Self Registering File", {"Unshare Self Registering File", 102912}},
        {"Install Assembly", {"Remove Assembly", 102400}},
        {"Create Service", {"Delete Service", 5120}},
        {"Install ODBC Driver", {"Delete ODBC Driver", 10240}},
        {"Edit INI File", {"Remove INI Entry", 10240}},
        {"Create ODBC DSN", {"Remove ODBC DSN", 5120}},
    };
    for (const auto& [forward, undo] : table) LogNativeAction(forward, "a,b");
    const auto simple = NativeUndoEntries();
    ASSERT_EQ(simple.size(), std::size(table));
    for (size_t i = 0; i < simple.size(); ++i) {
        EXPECT_EQ(simple[i].action, table[i].second.first);
        EXPECT_EQ(simple[i].weight, table[i].second.second);
        EXPECT_EQ(rtl::FromCommaText(simple[i].data), std::vector<std::string>{"a,b"});
    }
    // Logging off records nothing and drops nothing.
    SetVar("NATIVE_LOGGING", "false", "Test");
    LogNativeAction("Create File", "C:\\x");
    DropLastNativeLogEntry();
    EXPECT_EQ(NativeUndoEntries().size(), std::size(table));
}

TEST_F(NativeUndoTest, FlushAppendsLinesAndReportsTheFoldersItMade) {
    EXPECT_TRUE(FlushNativeLogs(kBase).empty());
    EXPECT_FALSE(fs::exists(Host("C:\\Cache\\{AAAAAAAA-2222-3333-4444-555555555555}")));
    LogNativeAction("Create File", "C:\\a.txt");
    const auto created = FlushNativeLogs("C:\\Cache\\New\\Deeper\\base");
    EXPECT_EQ(created, (std::vector<std::string>{"C:\\Cache\\New\\Deeper", "C:\\Cache\\New"}));
    LogNativeAction("Create File", "C:\\a.txt");
    LogNativeAction("Create File", "C:\\b,c.txt");
    EXPECT_EQ(FlushNativeLogs(kBase).size(), 1u);
    LogNativeAction("Share File", "C:\\d.txt");
    EXPECT_TRUE(FlushNativeLogs(kBase).empty());
    EXPECT_EQ(LogText(0), "Delete File\r\nDelete File\r\nUnshare File\r\n");
    EXPECT_EQ(LogText(1), "C:\\a.txt\r\n\"C:\\b,c.txt\"\r\nC:\\d.txt\r\n");
    EXPECT_EQ(LogText(2), "1024\r\n1024\r\n512\r\n");
    EXPECT_EQ(LogText(3), "Win32\r\nWin32\r\nWin32\r\n");
    EXPECT_TRUE(NativeUndoEntries().empty());
}

// An entry written through takes the made files still pending into the logs with it; a drop of
// that entry (its change failed) takes its own lines away again and leaves the files'.
TEST_F(NativeUndoTest, ADroppedEntryLeavesTheMadeFilesWrittenWithIt) {
    FlushNativeLogs(kBase);
    for (const char* folder : {"C:\\New\\", "C:\\Other\\"}) {
        LogNativeAction("Create File", "C:\\a.txt");
        LogNativeAction("Create File", "C:\\b.txt");
        LogNativeAction("Create Folder", folder);  // written through, the two files before it
        EXPECT_EQ(LogText(0), "Delete File\r\nDelete File\r\nDelete Folder\r\n") << folder;
        DropLastNativeLogEntry();  // the folder was not made
        EXPECT_EQ(LogText(0), "Delete File\r\nDelete File\r\n") << folder;
        EXPECT_EQ(LogText(1), "C:\\a.txt\r\nC:\\b.txt\r\n") << folder;
        EXPECT_EQ(LogText(2), "1024\r\n1024\r\n") << folder;
        EXPECT_EQ(LogText(3), "Win32\r\nWin32\r\n") << folder;
        const auto entries = NativeUndoEntries();
        ASSERT_EQ(entries.size(), 2u) << folder;
        EXPECT_EQ(entries[0].data, "C:\\a.txt");
        EXPECT_EQ(entries[1].data, "C:\\b.txt");
        // Written again from nothing for the second round.
        ClearPendingNativeLogs();
        for (const char* suffix : kSuffixes) fs::remove(Host(std::string(kBase) + suffix));
        FlushNativeLogs(kBase);
    }
}

TEST_F(NativeUndoTest, ReaderSkipsWhatItCannotTrust) {
    struct Case {
        const char* element;
        const char* data;
        const char* weight;
        bool skipped;
    } cases[] = {
        {"Delete File", "C:\\App\\a.txt", "1024", false},
        {"Delete File", "C:\\", "1024", true},
        {"Delete File", "", "1024", true},
        {"Delete File", "App\\a.txt", "1024", true},
        {"Delete File", "C:\\App\\..\\..\\x", "1024", true},
        {"Delete File", "\\\\server\\share\\x", "1024", true},
        {"Delete File", "C:\\App\\a.txt", "12x", true},
        {"Delete File", "C:\\App\\a.txt", "99999999999", true},
        {"Delete Folder", "C:\\App\\Sub,C:\\App", "2048", false},
        {"Delete Folder", "C:\\App\\Sub,C:\\", "2048", true},
        {"Delete Registry", "-2147483646,SOFTWARE\\A,V", "512", false},
        {"Delete Registry", "5,SOFTWARE\\A,V", "512", true},
        {"Delete Registry", "-2147483646,,V", "512", true},
        {"Delete Registry", "-2147483646,SOFTWARE\\A", "512", true},
        {"Remove INI Entry", "C:\\a.ini,S,K,", "10240", false},
        {"Remove INI Entry", "a.ini,S,K,", "10240", true},
        {"Delete ODBC Driver", "D,C:\\W\\d.dll,", "10240", false},
        {"Delete ODBC Driver", "D\\..,C:\\W\\d.dll,", "10240", true},
        {"Unknown Thing", "whatever", "7", false},
    };
    for (const Case& c : cases) {
        const TUndoLogSet set = ParseUndoLogSet(std::string(c.element) + "\r\n", std::string(c.data) + "\r\n",
                                                std::string(c.weight) + "\r\n", "Win32\r\n");
        ASSERT_EQ(set.entries.size(), 1u) << c.element << " " << c.data;
        EXPECT_EQ(!set.entries[0].skipped.empty(), c.skipped) << c.element << " " << c.data;
        EXPECT_EQ(set.totalWeight, c.skipped ? 0 : std::stoll(c.weight)) << c.element << " " << c.data;
    }
    // A data, weight or bitness file shorter than the elements file.
    EXPECT_TRUE(ParseUndoLogSet("A\r\nB\r\n", "1\r\n", "1\r\n2\r\n", "Win32\r\nWin32\r\n").shortFile);
    EXPECT_TRUE(ParseUndoLogSet("A\r\nB\r\n", "1\r\n2\r\n", "1\r\n", "Win32\r\nWin32\r\n").shortFile);
    EXPECT_FALSE(ParseUndoLogSet("A\r\nB", "1\r\n\r\n", "1\r\n2\n", "Win32\r\nWin32\r\n").shortFile);
    // Lines quoted once more are parsed again for the actions that allow it.
    const std::string inner = rtl::ToCommaText({"-2147483646", "SOFTWARE\\A B", "V"});
    EXPECT_EQ(ParseUndoData("Delete Registry", rtl::ToCommaText({rtl::ToCommaText({inner})})),
              (std::vector<std::string>{"-2147483646", "SOFTWARE\\A B", "V"}));
    EXPECT_EQ(ParseUndoData("Delete File", rtl::ToCommaText({"C:\\a b.txt"})),
              std::vector<std::string>{"C:\\a b.txt"});
}

TEST_F(NativeUndoTest, EnvironmentUndoRemovesOnlyWholeEntries) {
    struct Case {
        const char* current;
        const char* recorded;
        bool changed;
        const char* result;
        TEnvironmentPlace place = TEnvironmentPlace::Anywhere;
    } cases[] = {
        {"C:\\AppX;C:\\App", "C:\\App", true, "C:\\AppX"},
        {"C:\\App;C:\\AppX", "C:\\App", true, "C:\\AppX"},
        {"C:\\A;C:\\App;C:\\B", "C:\\App", true, "C:\\A;C:\\B"},
        {"C:\\AppX", "C:\\App", false, "C:\\AppX"},
        {"C:\\A;C:\\B", ";C:\\B", true, "C:\\A"},
        {"C:\\B;C:\\A", "C:\\B;", true, "C:\\A"},
        {"C:\\A;C:\\BX", ";C:\\B", false, "C:\\A;C:\\BX"},
        {"", "C:\\App", false, ""},
        {"C:\\App", "", false, "C:\\App"},
        {"C:\\App", "C:\\App", true, ""},
        // Added at the end: what stands there goes, not the user's own entry of that text.
        {"C:\\A;C:\\Prod;C:\\B;C:\\Prod", ";C:\\Prod", true, "C:\\A;C:\\Prod;C:\\B", TEnvironmentPlace::End},
        {"C:\\A;C:\\BC:\\Prod", "C:\\Prod", true, "C:\\A;C:\\B", TEnvironmentPlace::End},
        {"C:\\A;C:\\Prod;C:\\B;C:\\Prod;C:\\Other", ";C:\\Prod", true, "C:\\A;C:\\Prod;C:\\B;C:\\Other",
         TEnvironmentPlace::End},
        // Added at the start.
        {"C:\\ProdC:\\A;C:\\Prod", "C:\\Prod", true, "C:\\A;C:\\Prod", TEnvironmentPlace::Start},
        {"C:\\X;C:\\Prod;C:\\A;C:\\Prod", "C:\\Prod;", true, "C:\\X;C:\\A;C:\\Prod", TEnvironmentPlace::Start},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(RemoveEnvironmentEntry(c.current, c.recorded, result, c.place), c.changed)
            << c.current << " / " << c.recorded;
        EXPECT_EQ(result, c.result) << c.current << " / " << c.recorded;
    }
}

TEST(LexicalWindowsPath, ResolvesLevelsAsTheMachineDoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\App\\.\\Sub\\..\\Bin\\", "C:\\App\\Bin\\"},
        {"C:/App//x.txt", "C:\\App\\x.txt"},
        {"c:\\Windows.\\System32 \\", "c:\\Windows\\System32\\"},
        {"C:\\App\\..\\..\\x", "C:\\App\\..\\..\\x"},  // above the drive: unchanged (and unsafe)
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
        {"C:\\", "C:\\"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(LexicalWindowsPath(in), out) << in;
}

// The key of a target file: every existing level as the disk names it (a short name as its long
// name, another case as on disk), the levels below the first missing one as given; two spellings
// of one file are one file, two files are two.
TEST_F(NativeUndoTest, ATargetFileIsKeyedByTheFileItNames) {
    WriteHost(Host("C:\\Common Shared\\common.dll"), "x");
    WriteHost(Host("C:\\Common Shared\\other.dll"), "y");
    const std::string shortFolder = machine::ShortPathUtf8("C:\\Common Shared").value_or("");
    ASSERT_NE(shortFolder.find('~'), std::string::npos);
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Common Shared\\common.dll", "C:\\Common Shared\\common.dll"},
        {shortFolder + "\\common.dll", "C:\\Common Shared\\common.dll"},
        {"c:/common shared/./x/../COMMON.DLL", "C:\\Common Shared\\common.dll"},
        {shortFolder + "\\missing.dll", "C:\\Common Shared\\missing.dll"},
        {shortFolder + "\\Gone\\a.dll", "C:\\Common Shared\\Gone\\a.dll"},
        {"C:\\NOPE~1\\a.dll", "C:\\NOPE~1\\a.dll"},
        {"relative\\a.dll", "relative\\a.dll"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TargetFileKey(in), out) << in;
    EXPECT_TRUE(SameTargetFile(shortFolder + "\\COMMON.dll", "C:\\Common Shared\\common.dll"));
    EXPECT_TRUE(SameTargetFile(shortFolder + "\\new.dll", "c:\\common shared\\NEW.DLL"));
    EXPECT_FALSE(SameTargetFile(shortFolder + "\\other.dll", "C:\\Common Shared\\common.dll"));
    EXPECT_FALSE(SameTargetFile("C:\\Common\\common.dll", "C:\\Common Shared\\common.dll"));
    // A file spelled by its short name is the file of its long name, either way round.
    WriteHost(Host("C:\\Common Shared\\common library.dll"), "z");
    const std::string shortFile = machine::ShortPathUtf8("C:\\Common Shared\\common library.dll").value_or("");
    ASSERT_NE(shortFile.substr(shortFile.rfind('\\')).find('~'), std::string::npos) << shortFile;
    EXPECT_TRUE(SameTargetFile(shortFile, "C:\\Common Shared\\common library.dll"));
    EXPECT_TRUE(SameTargetFile("C:\\Common Shared\\common library.dll", shortFile));
    EXPECT_FALSE(SameTargetFile(shortFile, "C:\\Common Shared\\common.dll"));
    // A folder reached through a link is keyed where the link leads: one file, one key.
    std::filesystem::create_directory_symlink(Host("C:\\Common Shared"), Host("C:\\Link"));
    EXPECT_EQ(TargetFileKey("C:\\Link\\common.dll"), "C:\\Common Shared\\common.dll");
    EXPECT_TRUE(SameTargetFile("C:\\Link\\common.dll", "C:\\Common Shared\\common.dll"));
    EXPECT_FALSE(SameTargetFile("C:\\Link\\other.dll", "C:\\Common Shared\\common.dll"));
}

TEST_F(NativeUndoTest, RollbackUndoesAnInstallAndLeavesNoTrace) {
    const std::string env = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteExpandString(HKEY_LOCAL_MACHINE, env, "PATH", error, "C:\\AppX"));
    fs::create_directories(Host("C:\\Win"));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "List", "one, two", "C:\\Win\\a.ini"));
    EXPECT_EQ(Run("Create Folder", {"C:\\App\\Sub"}), 1);
    EXPECT_EQ(Run("Write Registry", {"FALSE", "2", "SOFTWARE\\Vendor\\App", "Path", "C:\\App", "STRING"}), 1);
    EXPECT_EQ(Run("Set Environment", {"PATH", ";C:\\App", "0", "1", "TRUE", "TRUE"}), 1);
    EXPECT_EQ(Run("Edit INI File", {"C:\\Win\\a.ini", "S", "List", "three", "3"}), 1);
    EXPECT_EQ(Run("Edit INI File", {"C:\\Win\\a.ini", "S", "New", "v", "0"}), 1);
    // Five changes; the new key in a section and file that hold entries also records that
    // the section and the file go once an undo finds them empty.
    ASSERT_EQ(NativeUndoEntries().size(), 7u);
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", "Path"), "C:\\App");
    const std::string progress = GetVar("NATIVE_PROGRESS");
    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    EXPECT_FALSE(fs::exists(Host("C:\\App")));
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor"));
    std::string path;
    sys::RegReadExpandString(HKEY_LOCAL_MACHINE, env, "PATH", error, path);
    EXPECT_EQ(path, "C:\\AppX");
    char buffer[256] = {};
    GetPrivateProfileStringA("S", "List", "", buffer, sizeof(buffer), "C:\\Win\\a.ini");
    EXPECT_EQ(std::string(buffer), "one, two");
    GetPrivateProfileStringA("S", "New", "gone", buffer, sizeof(buffer), "C:\\Win\\a.ini");
    EXPECT_EQ(std::string(buffer), "gone");
    // The run's own flush made the log folder: it is gone again, with the four files.
    EXPECT_FALSE(fs::exists(Host("C:\\Cache\\{AAAAAAAA-2222-3333-4444-555555555555}")));
    EXPECT_TRUE(fs::exists(Host("C:\\Cache")));
    EXPECT_EQ(GetVar("NATIVE_PROGRESS"), progress) << "restored";
}

TEST_F(NativeUndoTest, UninstallProcessesTheLogsNewestFirst) {
    DWORD error = 0;
    // Delete Registry whose key got another value meanwhile: the value goes, the key stays.
    ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", "Mine", error, "1"));
    ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", "Theirs", error, "2"));
    // Shared counts 3 and 1.
    const char* shared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
    WriteHost(Host("C:\\W\\s3.dll"), "3");
    WriteHost(Host("C:\\W\\s1.dll"), "1");
    ASSERT_TRUE(sys::RegWriteDWord(HKEY_LOCAL_MACHINE, shared, "C:\\W\\s3.dll", error, 3));
    ASSERT_TRUE(sys::RegWriteDWord(HKEY_LOCAL_MACHINE, shared, "C:\\W\\s1.dll", error, 1));
    // An ODBC driver used 3 times, and one whose key is gone.
    const std::string odbc = "SOFTWARE\\ODBC\\ODBCINST.INI\\";
    ASSERT_TRUE(sys::RegWriteDWord(HKEY_LOCAL_MACHINE, odbc + "Drv", "UsageCount", error, 3));
    WriteHost(Host("C:\\W\\drv.dll"), "d");
    // A file in use: its deletion waits for the next start.
    WriteHost(Host("C:\\W\\busy.dll"), "b");
    HANDLE busy = CreateFileA("C:\\W\\busy.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    WriteLogs({
        {"Delete Registry", "-2147483646,SOFTWARE\\K,Mine,SOFTWARE\\K", "1024"},
        {"Unshare File", "C:\\W\\s3.dll", "512"},
        {"Unshare File", "C:\\W\\s1.dll", "512"},
        {"Delete ODBC Driver", "Drv,C:\\W\\drv.dll,", "10240"},
        {"Delete ODBC Driver", "Gone,C:\\W\\gone.dll,", "10240"},
        {"Delete File", "C:\\W\\busy.dll", "1024"},
        {"Delete File", "C:\\", "1024"},
        {"Delete Folder", "C:\\W", "1024"},
    });
    // Every entry is carried out but the unsafe one, which makes the uninstall incomplete.
    EXPECT_EQ(Run("UNINSTALL", {}), -1);
    EXPECT_NE(NativeFailureCause().find("The uninstall could not undo 1 change (1 skipped"), std::string::npos)
        << NativeFailureCause();
    CloseHandle(busy);
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", "Mine"));
    EXPECT_TRUE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", "Theirs"));
    uint32_t count = 0;
    EXPECT_TRUE(sys::RegReadDWord(HKEY_LOCAL_MACHINE, shared, "C:\\W\\s3.dll", error, count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(fs::exists(Host("C:\\W\\s3.dll")));
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, shared, "C:\\W\\s1.dll"));
    EXPECT_FALSE(fs::exists(Host("C:\\W\\s1.dll")));
    EXPECT_TRUE(sys::RegReadDWord(HKEY_LOCAL_MACHINE, odbc + "Drv", "UsageCount", error, count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(fs::exists(Host("C:\\W\\drv.dll")));
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, odbc + "Gone")) << "nothing written for a gone driver";
    EXPECT_TRUE(fs::exists(Host("C:\\W\\busy.dll")));
    const auto pending = machine::PendingOperations();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].source, "C:\\W\\busy.dll");
    EXPECT_TRUE(pending[0].target.empty());
    EXPECT_TRUE(RebootPendingFlag);
    EXPECT_TRUE(fs::exists(Host("C:\\W"))) << "not empty";
    // The logs stay for the caller.
    EXPECT_TRUE(NativeLogsExist(kBase));
}

TEST_F(NativeUndoTest, StoredCountOfZeroCountsAsTheLastUser) {
    // A shared file and an ODBC driver whose stored counts are 0: the undo takes them for
    // their last user and removes them, instead of writing a count that wrapped round.
    DWORD error = 0;
    const char* shared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
    WriteHost(Host("C:\\W\\s0.dll"), "0");
    ASSERT_TRUE(sys::RegWriteDWord(HKEY_LOCAL_MACHINE, shared, "C:\\W\\s0.dll", error, 0));
    const std::string driver = "SOFTWARE\\ODBC\\ODBCINST.INI\\Zero";
    ASSERT_TRUE(sys::RegWriteDWord(HKEY_LOCAL_MACHINE, driver, "UsageCount", error, 0));
    WriteHost(Host("C:\\W\\zero.dll"), "z");
    WriteLogs({
        {"Unshare File", "C:\\W\\s0.dll", "512"},
        {"Delete ODBC Driver", "Zero,C:\\W\\zero.dll,", "10240"},
    });
    EXPECT_EQ(Run("UNINSTALL", {}), 1);
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, shared, "C:\\W\\s0.dll"));
    EXPECT_FALSE(fs::exists(Host("C:\\W\\s0.dll")));
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, driver));
    EXPECT_FALSE(fs::exists(Host("C:\\W\\zero.dll")));
}

TEST_F(NativeUndoTest, ShortLogFileEndsTheRunWithAnException) {
    WriteLogs({{"Delete File", "C:\\a.txt", "1024"}, {"Delete File", "C:\\b.txt", "1024"}});
    WriteHost(Host(std::string(kBase) + ".native.weight.log"), "1024\r\n");
    WriteHost(Host("C:\\a.txt"), "a");
    EXPECT_EQ(Run("UNINSTALL", {}), -1);
    EXPECT_TRUE(fs::exists(Host("C:\\a.txt"))) << "nothing is undone";
}

TEST_F(NativeUndoTest, RollbackStopsOnCancelAndStillSucceeds) {
    SilentMode = false;
    SetVar("NATIVE_ERROR", "PROMPT", "Test");
    // A Cancel answer to the first error prompt ends the run.
    WriteLogs({{"Delete Registry", "-2147483646,SOFTWARE\\Old,V", "512"},
               {"Delete Registry", "-2147483646,SOFTWARE\\New,V", "512"}});
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", "V", error, "o"));
    ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "V", error, "n"));
    // The newest entry's change fails (the fault switch never reaches undo runs): a token
    // that is not elevated may not change the machine's part of the registry.
    machine::UpdateProfile([](machine::Profile& p) { p.elevated = false; });
    tvx::win32::queue_message_box_answer(IDCANCEL);
    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    SilentMode = true;
    // One error prompt (the spool then tells that the setup was cancelled).
    const auto shown = tvx::win32::shown_message_boxes();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const auto& b) { return b.caption == "Error"; }), 1);
    EXPECT_TRUE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", "V")) << "the run stopped";
}

}  // namespace

namespace {

std::string SourceText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Guards of the meeting points. A target file is matched by the file it names at one place
// (SharedFiles.cpp: TargetFileKey and SameTargetFile, the long name of every level under the file
// system's case rule), and the shared counts (SharedDlls) are named only there, each reached
// through SharedCountOf, which keys it (TSharedCount has no other maker). Outside it the native
// engine compares no two texts, builds no case key and reads no long or short name but at the
// sites listed, none of which matches a target file. Every undo entry is carried out at one
// place, which records it as done before the next begins.
TEST(NativeUndoGuards, CountsAndUndoStepsMeetAtOnePlace) {
    namespace fs = std::filesystem;
    const fs::path root = TVX_SOURCE_DIR;
    const std::set<std::string> meeting = {"engine/install/src/native/SharedFiles.cpp",
                                           "engine/install/src/native/SharedFiles.h"};
    tvxtest::ExpectOnlyAllowedSites(
        root, {"engine", "platform", "tools", "outside"},
        {{"SharedDlls", [](const std::string& line) { return line.find("SharedDlls") != std::string::npos; }}}, {},
        meeting, "names the shared counts outside SharedFiles.cpp");
    const auto callsAny = [](std::vector<const char*> names) {
        return [names](const std::string& line) {
            return std::any_of(names.begin(), names.end(),
                               [&](const char* name) { return tvxtest::CallsFunction(line, name); });
        };
    };
    const auto compares = callsAny({"SameText", "AnsiSameText", "CompareText", "AnsiCompareText", "strcasecmp",
                                    "lstrcmpiA", "CompareStringA"});
    const std::vector<tvxtest::GuardedRoad> roads = {
        // Two texts compared without case (a text against a word of the listing's is no path).
        {"compares two texts", [compares](const std::string& line) { return compares(line) && line.find('"') == std::string::npos; }},
        {"a case key of a text", callsAny({"AnsiUpperCase", "AnsiLowerCase", "UpperCase", "LowerCase", "FoldUtf8",
                                            "CharUpperA", "CharLowerA"})},
        {"a long or short name", callsAny({"ExpandLongPathName", "GetLongPathNameA", "GetShortPathNameA",
                                            "QueryShortPathName", "ShortPathUtf8", "LongPathUtf8", "GetLongPathNameWide"})},
    };
    const std::vector<tvxtest::AllowedSite> allowed = {
        {"engine/install/src/native/NativeActions.cpp", "compares two texts", 5,
         "registry key levels and value names, and the items of a registry or environment list: no file"},
        {"engine/install/src/native/NativeServices.cpp", "compares two texts", 2,
         "a service's dependency names and command text: no file"},
        {"engine/install/src/native/NativeSpool.cpp", "compares two texts", 1, "a variable's value against a word"},
        {"engine/install/src/native/NativeUndoHelpers.cpp", "compares two texts", 1, "an INI section's name"},
        {"engine/install/src/native/NativeUndoLogFiles.cpp", "a case key of a text", 1,
         "the run's own undo log sets by their base, which the engine spells one way for the whole run"},
        {"engine/install/src/native/NativeUndoProcessor.cpp", "a case key of a text", 1,
         "the run's own undo log sets by their base, which the engine spells one way for the whole run"},
        {"engine/install/src/native/ProtectedFolders.cpp", "a case key of a text", 2,
         "the lexical form of a protected folder's spelling, the protected-folder check's own"},
        {"engine/install/src/native/NativeFiles.cpp", "a long or short name", 2,
         "the short form an old system's rename list takes, written for the next start and cancelled"},
    };
    tvxtest::ExpectOnlyAllowedSites(root, {"engine/install/src/native"}, roads, allowed, meeting,
                                    "matches paths by text outside SharedFiles.cpp");
    // The undo's files, one after the other.
    std::string undo;
    {
        std::vector<std::filesystem::path> parts;
        for (const auto& e : std::filesystem::directory_iterator(root / "engine/install/src/native"))
            if (e.path().filename().string().starts_with("NativeUndo") && e.path().extension() == ".cpp")
                parts.push_back(e.path());
        std::sort(parts.begin(), parts.end());
        for (const auto& part : parts) undo += SourceText(part);
    }
    size_t calls = 0, at = 0;
    for (size_t i = undo.find("CarryOut("); i != std::string::npos; i = undo.find("CarryOut(", i + 1))
        if (undo.compare(i - 5, 5, "void ") != 0) {
            ++calls;
            at = i;
        }
    ASSERT_EQ(calls, 1u) << "undo entries are carried out at one place";
    const size_t next = undo.find(';', at);
    EXPECT_EQ(undo.substr(next, 60).find("run.MarkDone()") != std::string::npos, true)
        << "the entry carried out is recorded as done before the next begins";
    // A rollback cuts its logs back before it trims the record of undone entries (a kill in
    // between leaves lines past the logs' end, never entries it undid without a record), and a
    // run's first flush drops such lines before the logs grow.
    const size_t rollbackCut = undo.find("const auto cutRollbackLogs");
    ASSERT_NE(rollbackCut, std::string::npos);
    EXPECT_LT(undo.find("CutBack(", rollbackCut), undo.find("KeepUndoneBelow(", rollbackCut))
        << "the logs are cut back before the record is trimmed";
    const size_t flush = undo.find("std::vector<std::string> undo::FlushEntries(");
    ASSERT_NE(flush, std::string::npos);
    EXPECT_LT(undo.find("KeepUndoneOfLogs(base)", flush), undo.find("AppendHostText(", flush))
        << "a flush drops record lines past the logs' end before it appends";
    // A count lowered (a shared file's, an ODBC driver's) and text taken out of an environment
    // list are written with the entry's mark in one transaction: a kill before the record's line
    // leaves the mark, never a change made twice.
    for (const char* change : {"shared.Remove(code)", "shared.Write(code, next)", "\"UsageCount\", code, next)",
                               "sys::RegWriteString(root, key, name, code, text)\n                             :"}) {
        const size_t site = undo.find(change);
        ASSERT_NE(site, std::string::npos) << change;
        const size_t line = undo.rfind("r.Applied(code", site);
        EXPECT_TRUE(line != std::string::npos && site - line < 120) << change << ": made outside r.Applied";
    }
    // Every undo step, with why it is safe when a run killed before it recorded the step as
    // done carries it out again. A step that is not listed here fails: say why it is safe.
    const std::map<std::string, std::string> twice = {
        {"Delete Registry", "a value gone already is done; key levels go only while empty"},
        {"Restore Registry", "writes the recorded value: the same value again"},
        {"Delete File", "a file gone already is done"},
        {"Unshare File", "the count drops in one transaction with the entry's mark, which a run again "
                         "takes for done until the record's line is written: never lowered again; a run "
                         "again puts the kept original back once no count is left"},
        {"Unshare Self Registering File", "as Unshare File"},
        {"Unregister File", "unregistering again changes nothing"},
        {"Remove Assembly", "the product's reference goes once; gone, nothing is removed"},
        {"Delete Service", "a service gone already is done"},
        {"Delete ODBC Driver", "recorded as done right after the count drops (as Unshare File); at the last, "
                               "the deletions find nothing the second time"},
        {"Remove ODBC DSN", "a data source gone already is passed over"},
        {"Delete Environment", "the whole value goes or is gone; text taken from a list relies on the record "
                               "(the user may have the same text there), taken out with the entry's mark as "
                               "a count"},
        {"Remove INI Entry", "a whole entry goes or is gone; a list item relies on the record, written just "
                             "after the file (a kill between the two is the one moment left open)"},
        {"Delete Folder", "only an empty folder goes, and only while it is there"},
        {"Restore File", "a copy put back or handed over already is gone: nothing is done"},
        {"Move File Back", "only while the file is there and its first place free"},
        {"Cancel Pending Move", "a move cancelled already is found nowhere; its new file, gone already, is "
                                "not taken again (a moved one goes back only while its first place is free)"},
        {"Restore INI Entry", "writes the recorded value: the same line again"},
        {"Delete INI File", "only a file that holds nothing but headers, while it is there"},
        {"Delete INI Section", "only a section with no entry left, while it is there"},
    };
    // The steps are found by their names in one table.
    const size_t body = undo.find("kUndoSteps[] = {");
    ASSERT_NE(body, std::string::npos);
    const std::string carry = undo.substr(body, undo.find("\n};\n", body) - body);
    std::set<std::string> steps;
    for (size_t i = carry.find("{\""); i != std::string::npos; i = carry.find("{\"", i + 1)) {
        const size_t from = i + 2;
        steps.insert(carry.substr(from, carry.find('"', from) - from));
    }
    for (const std::string& step : steps) EXPECT_TRUE(twice.count(step)) << step << ": is it safe to carry out twice?";
    for (const auto& [step, why] : twice) EXPECT_TRUE(steps.count(step)) << step << " is no undo step any more";
}

// Guard of the uninstall entry and the engine cache: every line that names the uninstall entry
// or the Ident.Cache key, and every call of a writer of the cache's files, is listed with the
// check it goes through. The registration is removed only through RemoveRegistrationKeys (each
// key checked, Ident.Cache first), after the revision folder it names lost all but the files
// its program runs from and before those; a new writer fails here until it is listed.
TEST(NativeUndoGuards, TheUninstallEntryAndTheEngineCacheHaveKnownWriters) {
    std::vector<tvxtest::GuardedRoad> roads = tvxtest::CallRoads(
        {"CacheCopy", "WriteCacheFile", "SaveSavedState", "FlushNativeLogs", "SaveNativeLogs", "DeleteNativeLogs",
         "KeepLeftEntries", "FinishLogRewrite", "GetRevisionCacheFolder"});
    roads.push_back({"names the entry", [](const std::string& line) {
                         for (const char* name : {"kUninstallRoot", "CurrentVersion\\\\Uninstall", "Ident.Cache",
                                                  "identCache", "IdentCacheKey("})
                             if (line.find(name) != std::string::npos) return true;
                         return false;
                     }});
    const char* apply = "engine/statements/src/ApplyStatements.cpp";
    const std::vector<tvxtest::AllowedSite> allowed = {
        {apply, "names the entry", 16,
         "CacheAndRegister writes the registration (its values noted for the take-back) and removes it through "
         "RemoveRegistrationKeys once the cache holds only the files its program runs from; ForgetRemovedRegistration removes an upgrade's earlier "
         "version's through it before its folder; readers: LookUpSources, EarlierVersionName; the shared "
         "parent keys go once empty"},
        {apply, "CacheCopy", 6, "its definition and the install's copies, each checked (a failure raises)"},
        {apply, "WriteCacheFile", 7, "its definition and the install's cache files, each checked"},
        {apply, "SaveSavedState", 1, "the install's state, noted for the take-back first"},
        {apply, "FlushNativeLogs", 1, "the install's undo logs into its revision folder"},
        {apply, "SaveNativeLogs", 2, "a remove that finds undo logs not yet processed (the native uninstall deletes its own first) writes them back, also when the registration cannot go and the cache stays with it"},
        {apply, "DeleteNativeLogs", 2, "logs every entry of which was undone, before the registration goes"},
        {"engine/install/src/cache/ProductState.cpp", "names the entry", 3, "IdentCacheKey and its reader"},
        {"engine/install/include/install/ProductState.h", "names the entry", 1, "the declaration"},
        {"engine/script/src/SavedState.cpp", "names the entry", 1, "ResolveEngineCache reads Ident.Cache"},
        {"engine/script/src/ScriptDispatcher.cpp", "names the entry", 1, "UNINSTALLLINK reads UninstallString"},
        {"engine/statements/src/PluginStatements.cpp", "names the entry", 1, "a plug-in reads UninstallString"},
        {"platform/msi/src/install.cpp", "names the entry", 1,
         "the installer stand-in's own product entry, written and removed with its product"},
        {"engine/install/src/cache/SavedState.cpp", "SaveSavedState", 1, "its definition"},
        {"engine/script/include/script/SavedState.h", "SaveSavedState", 1, "the declaration"},
        {"engine/script/src/ProgramBody.cpp", "SaveSavedState", 1,
         "the run's end writes the state into a revision folder only while the product is there"},
        {"engine/statements/src/ProcessStatements.cpp", "SaveSavedState", 1,
         "Save Feature Selections: a file the script names, not the cache"},
        {"engine/install/include/install/NativeEngine.h", "FlushNativeLogs", 1, "the declaration"},
        {"engine/install/include/install/NativeEngine.h", "SaveNativeLogs", 1, "the declaration"},
        {"engine/install/include/install/NativeEngine.h", "DeleteNativeLogs", 1, "the declaration"},
        {"engine/install/include/install/NativeEngine.h", "GetRevisionCacheFolder", 1, "the declaration"},
        {"engine/install/src/native/NativeUndoLogFiles.cpp", "FlushNativeLogs", 1, "its definition"},
        {"engine/install/src/native/NativeUndoProcessor.cpp", "FlushNativeLogs", 1, "the undo's flush"},
        {"engine/install/src/native/NativeUndoLogFiles.cpp", "SaveNativeLogs", 1, "its definition"},
        {"engine/install/src/native/NativeUndoLogFiles.cpp", "DeleteNativeLogs", 1, "its definition"},
        {"engine/install/src/native/NativeUndoProcessor.cpp", "DeleteNativeLogs", 2,
         "a rollback's set that it made; an uninstall that found no logs"},
        {"engine/install/src/native/NativeUndoParts.h", "KeepLeftEntries", 1, "the declaration"},
        {"engine/install/src/native/NativeUndoLogFiles.cpp", "KeepLeftEntries", 1, "its definition"},
        {"engine/install/src/native/NativeUndoProcessor.cpp", "KeepLeftEntries", 1,
         "an uninstall that fell short keeps only what it did not undo"},
        {"engine/install/src/native/NativeUndoParts.h", "FinishLogRewrite", 1, "the declaration"},
        {"engine/install/src/native/NativeUndoLogFiles.cpp", "FinishLogRewrite", 3,
         "its definition; logs written anew and marked whole are moved into place by KeepLeftEntries, or "
         "by the next run's first flush after a kill"},
        {"engine/install/src/native/NativeUndoProcessor.cpp", "FinishLogRewrite", 1,
         "the undo puts logs a killed run wrote anew in place first"},
        {"engine/install/src/native/NativeFiles.cpp", "GetRevisionCacheFolder", 2,
         "its definition; the copy of a file in use waits in the revision folder"},
        {"engine/script/src/ScriptServicesBridge.cpp", "FlushNativeLogs", 1, "Write to Text File flushes first"},
        {"engine/statements/src/TextStatements.cpp", "FlushNativeLogs", 2, "Write to Text File flushes first"},
    };
    tvxtest::ExpectOnlyAllowedSites(TVX_SOURCE_DIR, {"engine", "tools", "platform/msi"}, roads, allowed, {},
                                    "writes the uninstall entry or the engine cache outside the known roads");
}

// Guard of the next-start road: only a file another process holds (a sharing violation, as
// FileInUseError answers) is replaced or deleted at the next start. Every site that schedules
// a move or deletion for the next start is listed with the check it goes through; a new site,
// or a site that maps another error to "in use", fails here. Also: files made beside others
// come from one function, which marks them for the removal of what a killed run left.
TEST(NativeUndoGuards, OnlyAFileInUseWaitsForTheNextStart) {
    namespace fs = std::filesystem;
    const fs::path root = TVX_SOURCE_DIR;
    const char* const kinds[] = {"MOVEFILE_DELAY_UNTIL_REBOOT", "ReplaceFileAtReboot(", "DeleteFileAtReboot(",
                                 "ERROR_SHARING_VIOLATION", "mkostemp(", "mkstemp("};
    // (file, kind) -> count, and why each site is sound.
    const std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> allowed = {
        {{"engine/install/src/native/NativeFiles.cpp", "ERROR_SHARING_VIOLATION"},
         {1, "FileInUseError: the one answer to whether a file is in use"}},
        {{"engine/install/src/native/NativeFiles.cpp", "ReplaceFileAtReboot("},
         {2, "its definition; the payload copy after FreeInUseFile said in use"}},
        {{"engine/install/src/native/NativeFiles.cpp", "MOVEFILE_DELAY_UNTIL_REBOOT"},
         {2, "ReplaceFileAtReboot itself"}},
        {{"engine/install/src/native/NativeFiles.cpp", "DeleteFileAtReboot("},
         {1, "a target moved aside after a sharing violation goes once its holder lets go"}},
        {{"engine/install/src/native/NativeUndoProcessor.cpp", "ReplaceFileAtReboot("},
         {1, "DeleteFileStep after FreeInUseFile said in use"}},
        {{"engine/install/src/native/NativeUndoProcessor.cpp", "DeleteFileAtReboot("},
         {1, "DeleteFileStep: a file moved aside after a sharing violation"}},
        {{"engine/install/include/install/NativeEngine.h", "ReplaceFileAtReboot("}, {1, "the declaration"}},
        {{"engine/system/include/system/FileUtils.h", "DeleteFileAtReboot("}, {1, "the declaration"}},
        {{"engine/system/src/FileUtils.cpp", "DeleteFileAtReboot("}, {1, "the definition"}},
        {{"engine/system/src/FileUtils.cpp", "MOVEFILE_DELAY_UNTIL_REBOOT"}, {1, "DeleteFileAtReboot itself"}},
        {{"engine/statements/src/ProgramStatements.cpp", "DeleteFileAtReboot("},
         {1, "a light-mode setup that still runs past the bound holds its library"}},
        {{"engine/statements/src/ProgramStatements.cpp", "MOVEFILE_DELAY_UNTIL_REBOOT"},
         {1, "the running light-mode setup's own image"}},
        {{"engine/statements/src/ApplyStatements.cpp", "DeleteFileAtReboot("},
         {3, "a revision folder that would not go but could be moved aside: the running engine's files"}},
        {{"platform/msi/src/install.cpp", "MOVEFILE_DELAY_UNTIL_REBOOT"},
         {1, "the installer stand-in's own in-use road (the staged file of a held target)"}},
        {{"platform/msi/src/install.cpp", "ERROR_SHARING_VIOLATION"},
         {3, "that road's check (any other failure of the move fails the file action); a removal "
             "leaves a held file where it is, sending nothing to the next start"}},
        {{"platform/win32/src/files.cpp", "MOVEFILE_DELAY_UNTIL_REBOOT"},
         {2, "MoveFileExA records the move in pending_ops; MoveFileWithProgressA hands it on"}},
        {{"platform/win32/include/win32/files.h", "MOVEFILE_DELAY_UNTIL_REBOOT"}, {1, "the constant"}},
        {{"platform/win32/src/files.cpp", "ERROR_SHARING_VIOLATION"},
         {6, "the share model: a handle held without the sharing another open or a move asks for"}},
        {{"platform/win32/include/win32/types.h", "ERROR_SHARING_VIOLATION"}, {1, "the constant"}},
        {{"imaging/stdfunc/src/os_error_names.cpp", "ERROR_SHARING_VIOLATION"}, {1, "the code's name in messages"}},
        // Every file made beside another (a new text before it is renamed over the old) is made
        // by MakeFileBeside, which marks it, so that a later run removes what a killed one left.
        {{"platform/machine/src/paths.cpp", "mkostemp("}, {1, "MakeFileBeside"}},
    };
    std::map<std::pair<std::string, std::string>, int> found;
    for (const char* top : {"engine", "tools", "outside", "platform", "imaging"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / top)) {
            const std::string rel = fs::relative(e.path(), root).generic_string();
            if (!e.is_regular_file() || rel.find("/tests/") != std::string::npos ||
                (e.path().extension() != ".cpp" && e.path().extension() != ".h"))
                continue;
            const std::string source = SourceText(e.path());
            if (std::none_of(std::begin(kinds), std::end(kinds),
                             [&](const char* kind) { return source.find(kind) != std::string::npos; }))
                continue;
            std::istringstream text(source);
            for (std::string line; std::getline(text, line);) {
                const size_t comment = line.find("//");
                if (comment != std::string::npos) line.erase(comment);
                for (const char* kind : kinds)
                    for (size_t i = line.find(kind); i != std::string::npos; i = line.find(kind, i + 1))
                        ++found[{rel, kind}];
                // A denied access (a folder or file system that cannot be written) is never
                // decided on together with a sharing violation.
                EXPECT_TRUE(line.find("ERROR_SHARING_VIOLATION") == std::string::npos ||
                            line.find("ERROR_ACCESS_DENIED") == std::string::npos)
                    << rel << ": " << line << ": a denied access taken for a file in use";
            }
        }
    }
    for (const auto& [where, count] : found) {
        const auto it = allowed.find(where);
        EXPECT_TRUE(it != allowed.end() && it->second.first == count)
            << where.first << " names " << where.second << " " << count
            << " times: a new road to the next start, or an error taken for a file in use";
    }
    for (const auto& [where, why] : allowed)
        EXPECT_EQ(found[where], why.first) << where.first << " " << where.second << ": the list is kept exact";
}
