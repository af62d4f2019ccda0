// The file actions: the file search, the file table, payload files with their times,
// attributes and shared counts, files in use, local copies and moves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "NativeFixture.h"
#include "../../system/tests/dotnet_machine.h"
#include "../../system/tests/pe_builder.h"
#include "machine/assembly_store.h"
#include "PinShell.h"
#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/profile.h"
#include "machine/stores.h"
#include "script/RuntimeMessages.h"
#include "script/SavedState.h"
#include "system/FileUtils.h"
#include "system/SystemInfo.h"
#include "system/uRegEx.h"
#include "tvxtest/files.h"
#include "win32/inifile.h"
#include "win32/restart.h"
#include "win32/shell.h"

using namespace tarvex;
using nativetest::NativeTest;
namespace fs = std::filesystem;

namespace {

// Counts live here as one DWORD per file, with the file's full path as the value name. The
// shared-file tests read them back directly instead of trusting the action's result.
constexpr const char* kShared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";

// Each test describes its payload with Payload(), which writes the source file and remembers its
// table lines. Table() then turns those lines into the loaded script's file table, and Install()
// runs the action on it. Results are read from the simulated machine through Host(), from the undo
// entries and from the log.
class NativeFilesTest : public NativeTest {
protected:
    // The base set-up has to run first, because machine_.root() is needed for the data folder.
    // That folder lies beside the machine's root and not in it, so the payload is outside the
    // simulated drives. DataFolder carries a closing separator.
    void SetUp() override {
        NativeTest::SetUp();
        data_ = machine_.root().parent_path() / "setup" / "data";
        fs::create_directories(data_);
        DataFolder = data_.string() + "/";
        SetSetupLogFile("C:\\setup.log");
    }
    void TearDown() override {
        ResetSetupLog();
        // The current folder is the whole process's: a test that moved it puts it back, or a
        // program a later test starts would be sent into a folder of a machine that is gone.
        SetCurrentDirectoryA("C:\\");
    }

    // A payload file of the block 0000000A, and its file-table pair.
    void Payload(const std::string& name, const std::string& text, const std::string& sub = "") {
        // The file is written at once, but the action sees it only after the next Table(). The
        // pair holds the source path with backslashes and then the folder below the target: an
        // empty `sub` puts the file in the target itself, while "sub" sends b.txt to
        // C:\App\sub\b.txt.
        WriteHost(data_ / "OFFLINE" / "0000000A" / "0" / name, text);
        pairs_.push_back("OFFLINE\\0000000A\\0\\" + name);
        pairs_.push_back(sub);
    }
    void Table() {
        rtl::TStringList& t = LoadedScript().FileHeaders;
        t.Clear();
        t.Add("0000000A");
        t.Add("NEWHEADER");
        for (const auto& line : pairs_) t.Add(line);
        t.Add("0000000B");
        t.Add("NEWHEADER");
    }
    // Install Files into C:\App: read-only, hidden, system, stop, register, shared, keep, absent.
    int32_t Install(std::vector<std::string> flags = {}) {
        // Missing flags become "FALSE" up to eight, so a test names them only as far as the last
        // one it needs: {"FALSE", "FALSE", "FALSE", "TRUE"} sets just the stop flag. The result is
        // 1 when the run may go on, even if a file was passed over, and 0 when the action failed.
        Table();
        flags.resize(8, "FALSE");
        std::vector<std::string> fields{"0000000A", "C:\\App"};
        fields.insert(fields.end(), flags.begin(), flags.end());
        return Run("Install Files", fields);
    }
    // Zero bytes are dropped, so that plain letters stored as two-byte characters come out as one
    // byte each and a simple find() can match them.
    std::string Log() {
        std::string text;
        for (char c : ReadHost(Host("C:\\setup.log")))
            if (c) text += c;
        return text;
    }

    // This is a path of the host, not of the simulated machine, so it is used without Host().
    fs::path data_;
    // A flat list of source path, sub folder, source path, sub folder. Its length must stay even,
    // or Table() would shift the closing header to an odd line.
    std::vector<std::string> pairs_;
};

// For each folder the search gives the contents of its sub folders, each followed by the sub
// folder itself, and then the folder's own matching files. A caller that deletes in this order
// finds each folder already handled below.
TEST_F(NativeFilesTest, FindAllFilesListsSubFoldersFirstAndNeverEntersALink) {
    for (const char* f : {"C:\\S\\x.txt", "C:\\S\\a\\y.txt", "C:\\S\\a\\b\\z.txt", "C:\\S\\a\\b\\z.dat"})
        WriteHost(Host(f), "1");
    // The link points back at the root of the search, so entering it would list the same tree
    // again without end. It must appear as an entry with nothing below it.
    fs::create_directory_symlink(Host("C:\\S"), Host("C:\\S\\a\\loop"));
    // The mask applies to files only: z.dat is left out, but the folders a and b are listed
    // although they don't match *.txt. The walk goes down to b first (z.txt, then b), passes the
    // link, takes y.txt, closes a and ends with x.txt.
    EXPECT_EQ(FindAllFiles("C:\\S\\*.txt", true, true),
              (std::vector<std::string>{"C:\\S\\a\\b\\z.txt", "C:\\S\\a\\b", "C:\\S\\a\\loop", "C:\\S\\a\\y.txt",
                                        "C:\\S\\a", "C:\\S\\x.txt"}));
    // With both switches off, just the matching files of the named folder itself remain.
    EXPECT_EQ(FindAllFiles("C:\\S\\*.txt", false, false), std::vector<std::string>{"C:\\S\\x.txt"});
}

TEST_F(NativeFilesTest, BadFileTableBlocksFailTheirAction) {
    struct Case {
        std::vector<std::string> table;
        const char* error;
    };
    // The reader steps through the table two lines at a time. The first case has only another
    // block, the second has a line other than NEWHEADER after the code, and the third ends after a
    // source path with no sub folder line to complete the pair.
    const Case cases[] = {
        {{"0000000B", "NEWHEADER"}, "holds no block"},
        {{"0000000A", "OFFLINE\\0000000A\\0\\a.txt", "sub", "x"}, "no NEWHEADER"},
        {{"0000000A", "NEWHEADER", "OFFLINE\\0000000A\\0\\a.txt"}, "half a pair"},
        {{"x", "0000000A", "NEWHEADER", "y"}, "holds no block"},  // a header only counts at an even line
    };
    for (const Case& c : cases) {
        std::vector<TFileTablePair> pairs;
        std::string error;
        rtl::TStringList table;
        for (const auto& line : c.table) table.Add(line);
        // The reader is checked on its own first. The same table then goes into the loaded script,
        // so that the action is seen to pass on the same message.
        EXPECT_FALSE(ReadFileTableBlock(table, "0000000A", pairs, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        LoadedScript().FileHeaders = table;
        // The failure goes through the error policy as a failed step does: ABORT ends the
        // run with the cause, IGNORE (and a silent run's prompt) passes the action over.
        for (const char* policy : {"ABORT", "IGNORE", "PROMPT"}) {
            SCOPED_TRACE(policy);
            SetVar("NATIVE_ERROR", policy, "Test");
            // An ABORT round leaves the cancel flag at TRUE and a failure cause behind. Both are
            // cleared before each round, or the IGNORE and PROMPT rounds would see the values of
            // the round before.
            SetVar("QELT_IsCancelled", "FALSE", "Test");
            SetNativeFailureCause("");
            const bool abort = std::string(policy) == "ABORT";
            EXPECT_EQ(Run("Install Files", {"0000000A", "C:\\App"}), abort ? 0 : 1);
            // The error text is set under all three policies. Only ABORT also cancels the run and
            // records the text as the cause of the failure.
            EXPECT_NE(NativeErrorText().find(c.error), std::string::npos);
            EXPECT_EQ(GetVar("QELT_IsCancelled"), abort ? "TRUE" : "FALSE");
            EXPECT_EQ(NativeFailureCause().find(c.error) != std::string::npos, abort) << NativeFailureCause();
            // The table is read before anything is created, so a bad block doesn't even leave an
            // empty target folder.
            EXPECT_FALSE(fs::exists(Host("C:\\App")));
        }
    }
    SetVar("QELT_IsCancelled", "FALSE", "Test");
}

TEST_F(NativeFilesTest, PayloadKeepsTimesAndSetsAttributes) {
    Payload("a.txt", "alpha");
    Payload("b.txt", "beta", "sub");
    // A fixed time far in the past, the same for access and modification. A file stamped with the
    // time of the copy could not match it by chance.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (data_ / "OFFLINE/0000000A/0/a.txt").c_str(), times, 0), 0);
    // Only the first two flags are given, read-only and hidden; the other six are filled with
    // "FALSE".
    EXPECT_EQ(Install({"TRUE", "TRUE"}), 1);
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.txt")), "alpha");
    EXPECT_EQ(ReadHost(Host("C:\\App\\sub\\b.txt")), "beta");
    EXPECT_EQ(fs::last_write_time(Host("C:\\App\\a.txt")).time_since_epoch(),
              fs::last_write_time(data_ / "OFFLINE/0000000A/0/a.txt").time_since_epoch());
    const DWORD a = GetFileAttributesA("C:\\App\\a.txt");
    // The mask leaves out other bits, such as the archive bit, so only the two requested
    // attributes decide the result.
    EXPECT_EQ(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // Folders, then the undo of one file per file.
    std::vector<std::string> actions;
    for (const auto& e : NativeUndoEntries()) actions.push_back(e.action + " " + e.data);
    // A folder is recorded before the files that go into it. Taken from the last entry back, the
    // list empties each folder before its own turn comes.
    EXPECT_EQ(actions, (std::vector<std::string>{"Delete Folder C:\\App", "Delete File C:\\App\\a.txt",
                                                 "Delete Folder C:\\App\\sub", "Delete File C:\\App\\sub\\b.txt"}));
    EXPECT_NE(Log().find("          < attributes C:\\App\\a.txt >"), std::string::npos);
}

TEST_F(NativeFilesTest, SharedCountsOneTwoAndOneMore) {
    Payload("s.dll", "new");
    WriteHost(Host("C:\\Old\\s.dll"), "old");
    // The count is read in the 32-bit registry view. RegViewFlag is global, so it is set back to 0
    // at once, or later registry calls would stay in that view. A missing value reads as 0, the
    // same as a stored zero.
    const auto count = [](const std::string& file) {
        uint32_t value = 0;
        DWORD error = 0;
        sys::RegViewFlag = KEY_WOW64_32KEY;
        const bool found = sys::RegReadDWord(HKEY_LOCAL_MACHINE, kShared, file, error, value);
        sys::RegViewFlag = 0;
        return found ? value : 0u;
    };
    // The sixth flag is the shared one. Install() fills in the two after it.
    const std::vector<std::string> shared{"FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE"};
    EXPECT_EQ(Install(shared), 1);
    EXPECT_EQ(count("C:\\App\\s.dll"), 1u);
    // The second install meets the file placed by the first. These two settings let it be replaced
    // although the payload is no newer, and the count goes from 1 to 2.
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    EXPECT_EQ(Install(shared), 1);
    EXPECT_EQ(count("C:\\App\\s.dll"), 2u);
    // A shared file that replaces one without a count (the user's own) keeps a copy of it,
    // which comes back once no product shares the file: the count starts at 1.
    // (Without its file table block the action installs nothing: the silent run's policy
    // passes it over.)
    LoadedScript().FileHeaders.Clear();
    // Run is called directly here, because Install() would rebuild the table and always aims at
    // C:\App.
    EXPECT_EQ(Run("Install Files", {"0000000A", "C:\\Old", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE"}), 1);
    EXPECT_EQ(ReadHost(Host("C:\\Old\\s.dll")), "old");
    Table();
    EXPECT_EQ(Run("Install Files", {"0000000A", "C:\\Old", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE"}), 1);
    EXPECT_EQ(count("C:\\Old\\s.dll"), 1u);
    EXPECT_EQ(ReadHost(Host("C:\\Old\\s.dll")), "new");
    bool restore = false;
    for (const auto& e : NativeUndoEntries()) {
        // A plain "Delete File" would remove the file whatever its count says, so no shared file
        // may be recorded that way.
        EXPECT_NE(e.action, "Delete File");
        // The entry's data starts with the target path. The ",SHARED" mark further on ties the
        // restore to the shared count, as opposed to the restore of an ordinary overwritten file.
        if (e.action == "Restore File" && e.data.find("C:\\Old\\s.dll") == 0) {
            restore = true;
            EXPECT_NE(e.data.find(",SHARED"), std::string::npos) << e.data;
        }
    }
    EXPECT_TRUE(restore);
    // A shared file kept as it is (not newer) while products count it is counted once more.
    SetVar("NATIVE_OVERWRITE_OLDER", "FALSE", "Test");
    // The installed file has the payload's own time, so it is not older and is kept. The count
    // still rises from 2 to 3, since one more install now relies on the file.
    EXPECT_EQ(Install(shared), 1);
    EXPECT_EQ(count("C:\\App\\s.dll"), 3u);
}

TEST_F(NativeFilesTest, ExistingTargetsFollowTheOverwritePolicyAndOnlyIfAbsent) {
    Payload("a.txt", "new");
    WriteHost(Host("C:\\App\\a.txt"), "old");
    EXPECT_EQ(Install(), 1);  // the default policy keeps it
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.txt")), "old");
    EXPECT_EQ(Install({"FALSE", "FALSE", "FALSE", "TRUE"}), 0);  // the stop flag fails the action
    // Overwriting is now fully allowed, so in the next call only the last flag, install if absent,
    // can be what keeps the old file.
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    EXPECT_EQ(Install({"FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE"}), 1);
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.txt")), "old");
    // None of the three runs so far changed anything, and C:\App was there before them, so there
    // is nothing to undo.
    EXPECT_TRUE(NativeUndoEntries().empty());
    EXPECT_EQ(Install(), 1);
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.txt")), "new");
}

TEST_F(NativeFilesTest, FailedCopyLeavesTheTargetAsItWas) {
    Payload("a.txt", "new");
    Payload("b.txt", "new");
    // The sources go away after their pairs were noted. The table still names both files, so the
    // action gets as far as copying and fails there.
    fs::remove(data_ / "OFFLINE/0000000A/0/a.txt");
    fs::remove(data_ / "OFFLINE/0000000A/0/b.txt");
    WriteHost(Host("C:\\App\\a.txt"), "old a");
    WriteHost(Host("C:\\App\\b.txt"), "old b");
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    // b.txt is held with delete sharing: it is moved aside for the copy and comes back.
    HANDLE held = CreateFileA("C:\\App\\b.txt", GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // A failed file is passed over under the default policy, so the action still gives 1. The
    // outcome has to be judged from the files and records below.
    EXPECT_EQ(Install(), 1);
    CloseHandle(held);
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.txt")), "old a");
    EXPECT_EQ(ReadHost(Host("C:\\App\\b.txt")), "old b");
    // This is the name b.txt would have while moved aside. If it still existed, the move back
    // would not have happened.
    EXPECT_FALSE(fs::exists(Host("C:\\App\\b.txt.0")));
    // A failed copy must leave no trace to act on later: an undo entry could remove a file that
    // was never replaced, and a pending operation could change it at the next restart.
    EXPECT_TRUE(NativeUndoEntries().empty());
    EXPECT_TRUE(machine::PendingOperations().empty());
    EXPECT_EQ(Log().find("< C:\\App\\a.txt >"), std::string::npos);
}

TEST_F(NativeFilesTest, FileInUseIsStagedAndInPlaceAfterTheRestart) {
    Payload("a.dll", "new a");
    Payload("b.dll", "new b");
    WriteHost(Host("C:\\App\\a.dll"), "old a");
    WriteHost(Host("C:\\App\\b.dll"), "old b");
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    // A share mode of 0 refuses every other open, also for renaming or deleting. The file can then
    // be neither overwritten nor moved aside, which leaves replacement at the restart.
    HANDLE a = CreateFileA("C:\\App\\a.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE b = CreateFileA("C:\\App\\b.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install(), 1);
    EXPECT_TRUE(RebootPendingFlag);
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.dll")), "old a");
    const std::string cache = GetRevisionCacheFolder();
    // Staged files are numbered in the order they are installed, so a.dll becomes move.0 and b.dll
    // move.1. The pending operations keep the same order.
    EXPECT_EQ(ReadHost(Host(cache + "move.0")), "new a");
    EXPECT_EQ(ReadHost(Host(cache + "move.1")), "new b");
    const auto pending = machine::PendingOperations();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].target, "C:\\App\\a.dll");
    // The handles are closed before the restart, as a real restart would end the programs that
    // hold the files.
    CloseHandle(a);
    CloseHandle(b);
    const win32::RestartReport report = win32::RestartMachine();
    EXPECT_TRUE(report.failed_operations.empty());
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.dll")), "new a");
    EXPECT_EQ(ReadHost(Host("C:\\App\\b.dll")), "new b");
}

TEST_F(NativeFilesTest, StagingFolderIsTheEngineCacheOfThisRevision) {
    const std::string revision = LoadedScript().RevisionCode;
    const std::string key = "SOFTWARE\\Belvorin\\Corvana\\Ident.Cache\\" + LoadedScript().ProductCode;
    const std::string common = sys::IncludeBackslash(sys::QuerySpecialFolder(35));
    // IncludeBackslash turns an empty path into a single backslash, so this check catches a
    // special folder that could not be found before it is used as an expected value.
    ASSERT_NE(common, "\\");
    struct Case {
        std::string ident, override, root;
    } cases[] = {
        {"", "C:\\Override\\", "C:\\Override\\"},
        {"C:\\Installed\\" + revision + "\\", "", "C:\\Installed\\"},
        {"C:\\Installed\\" + revision, "", "C:\\Installed\\"},
        {"C:\\Installed\\{OTHER-REVISION}\\", "", common},  // another revision's cache is not this one's
        {"", "", common},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        // The key is deleted in each round, so that a path recorded by an earlier case can't
        // answer for a case that records none.
        sys::RegDeleteKey64(HKEY_LOCAL_MACHINE, key);
        if (!c.ident.empty()) {
            ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, key, "", error, c.ident));
        }
        SetVar("OVERRIDECACHE", c.override, "Test");
        EXPECT_EQ(ResolveEngineCache(true), c.root) << c.ident << c.override;
        EXPECT_EQ(GetRevisionCacheFolder(), c.root + revision + "\\") << c.ident << c.override;
        EXPECT_TRUE(sys::DirExistsAnsi(c.root + revision)) << c.root;
    }
    // A file in use is staged in that folder.
    SetVar("OVERRIDECACHE", "C:\\Override\\", "Test");
    Payload("a.dll", "new");
    WriteHost(Host("C:\\App\\a.dll"), "old");
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    HANDLE h = CreateFileA("C:\\App\\a.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install(), 1);
    CloseHandle(h);
    EXPECT_EQ(ReadHost(Host("C:\\Override\\" + revision + "\\move.0")), "new");
}

TEST_F(NativeFilesTest, FileHeldWithDeleteSharingIsMovedAside) {
    Payload("a.dll", "new");
    WriteHost(Host("C:\\App\\a.dll"), "old");
    // The first name for a file moved aside is already taken. It must not be overwritten, so the
    // old file has to go to a.dll.1.
    WriteHost(Host("C:\\App\\a.dll.0"), "someone else's");
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    // With delete sharing the open file can still be renamed, which frees its name for the new
    // file at once.
    HANDLE h = CreateFileA("C:\\App\\a.dll", GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install(), 1);
    CloseHandle(h);
    // The new file is already in place, so no restart is needed to finish the install. Only the
    // old copy is left over, and it may wait.
    EXPECT_FALSE(RebootPendingFlag);
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.dll")), "new");
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.dll.1")), "old");
    const auto pending = machine::PendingOperations();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].source, "C:\\App\\a.dll.1");
    // An empty target means the source is deleted at the next restart, which here clears away the
    // old copy.
    EXPECT_EQ(pending[0].target, "");
}

TEST_F(NativeFilesTest, StagingWithoutAdministratorRightsIsReported) {
    // Replacement at a restart needs administrator rights. Without them the action can't stage a
    // file in use and has to report it instead.
    machine::UpdateProfile([](machine::Profile& p) {
        p.admin_member = false;
        p.elevated = false;
    });
    // The install is for the current user, and its folder lies in that user's profile. The file in
    // use is then the only obstacle, not a lack of access to the folder.
    SetVar("ALLUSERS", "FALSE", "Test");
    Payload("a.dll", "new");
    const std::string app = "C:\\Users\\User\\App";
    WriteHost(Host(app + "\\a.dll"), "old");
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    HANDLE h = CreateFileA((app + "\\a.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Table();
    EXPECT_EQ(Run("Install Files", {"0000000A", app}), 1);
    // The same failure that was passed over just before now fails the action, because the fourth
    // flag, stop, is set.
    EXPECT_EQ(Run("Install Files", {"0000000A", app, "FALSE", "FALSE", "FALSE", "TRUE"}), 0);
    CloseHandle(h);
    EXPECT_FALSE(RebootPendingFlag);
    EXPECT_EQ(ReadHost(Host(app + "\\a.dll")), "old");
    EXPECT_TRUE(machine::PendingOperations().empty());
    EXPECT_TRUE(NativeUndoEntries().empty());
    EXPECT_NE(Log().find("<NATIVE ERROR>"), std::string::npos);
}

namespace {

// The first bytes of a Windows image: a DOS header pointing at NT headers of `machine`.
std::string ImageStub(uint16_t machine) {
    // 64 bytes of DOS header and 248 of 32-bit NT headers: a signature of 4, a file header of 20
    // and an optional header of 224.
    std::string image(64 + 248, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // The field at 0x3C holds the offset of the NT headers. It is little-endian and the other
    // bytes are already zero, so writing the low byte is enough for 64.
    image[0x3C] = 64;
    // The length is passed explicitly, because a plain string literal would be cut at the first
    // zero byte and shift everything after it.
    image.replace(64, 4, std::string("PE\0\0", 4));
    // The machine field follows the 4-byte signature, low byte first: 0x8664 is stored as 64 86.
    image[68] = static_cast<char>(machine & 0xFF);
    image[69] = static_cast<char>(machine >> 8);
    return image;
}

// A "regsvr32.exe" of the machine that notes its arguments in `note` and succeeds.
void RecordingProgram(const fs::path& program, const fs::path& note) {
    // The note is appended to, so several calls leave one line each in the order they ran. That
    // lets a test check both the arguments and the sequence.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" >> '" << note.string() << "'\nexit 0\n";
    fs::permissions(program, fs::perms::owner_all);
}

}  // namespace

TEST_F(NativeFilesTest, InUseSelfRegisteringLibraryIsRegisteredAtTheNextStart) {
    // A real COM server is used instead of a stub, since the test looks for the registry entries
    // that its registration writes.
    Payload("testsrv.dll", tvxtest::ReadBytes(TVX_COM_TEST_SERVER));
    WriteHost(Host("C:\\App\\testsrv.dll"), "old");
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    HANDLE h = CreateFileA("C:\\App\\testsrv.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install({"FALSE", "FALSE", "FALSE", "FALSE", "TRUE"}), 1);
    CloseHandle(h);
    EXPECT_TRUE(RebootPendingFlag);
    // The library's platform may matter during the registration step, but the script's target
    // platform must be the same afterwards.
    EXPECT_EQ(GetTargetPlatform(), "Win32");
    HKEY key = nullptr;
    // The file on disk is still the old one, so registering now would act on the wrong library.
    // The class must stay unknown until the restart.
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Tvx.Counter.1\\CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The restart puts the new library in place and then runs the registration command, which
    // would fail on the old content if the order were reversed.
    const win32::RestartReport report = win32::RestartMachine();
    EXPECT_TRUE(report.failed_operations.empty());
    ASSERT_EQ(report.ran.size(), 1u);
    EXPECT_EQ(report.ran[0], "C:\\Windows\\System32\\regsvr32.exe \"C:\\App\\testsrv.dll\" /s");
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Tvx.Counter.1\\CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_NE(Log().find("< regsvr32 C:\\App\\testsrv.dll >"), std::string::npos);
}

TEST_F(NativeFilesTest, SelfRegistrationTakesTheRegsvr32OfTheImagesPlatform) {
    // A 64-bit image goes to the 64-bit system folder's program (redirection off); a 32-bit
    // one keeps redirection, which leads to the 32-bit program.
    const fs::path note64 = machine_.root().parent_path() / "system32.txt";
    const fs::path note32 = machine_.root().parent_path() / "syswow64.txt";
    RecordingProgram(Host("C:\\Windows\\System32\\regsvr32.exe"), note64);
    RecordingProgram(Host("C:\\Windows\\SysWOW64\\regsvr32.exe"), note32);
    Payload("x64.dll", ImageStub(0x8664));
    Payload("x86.dll", ImageStub(0x14C));
    // Both images go through one action, so the switch of redirection for the first must be undone
    // before the second; otherwise both lines would land in one note.
    EXPECT_EQ(Install({"FALSE", "FALSE", "FALSE", "FALSE", "TRUE"}), 1);
    EXPECT_EQ(ReadHost(note64), "C:\\App\\x64.dll /s\n");
    EXPECT_EQ(ReadHost(note32), "C:\\App\\x86.dll /s\n");
    EXPECT_EQ(GetTargetPlatform(), "Win32");
    const auto undo = NativeUndoEntries();
    // Each registration has its own undo entry, one per library.
    EXPECT_EQ(std::count_if(undo.begin(), undo.end(), [](const TNativeUndoEntry& e) { return e.action == "Unregister File"; }),
              2);
}

// The undo of a registration: "Unregister File" runs the registration program with /u, and
// "Unshare Self Registering File" does so once the shared count drops to nothing, then the
// file goes.
TEST_F(NativeFilesTest, RollbackUnregistersWhatTheInstallRegistered) {
    const fs::path note64 = machine_.root().parent_path() / "system32.txt";
    const fs::path note32 = machine_.root().parent_path() / "syswow64.txt";
    RecordingProgram(Host("C:\\Windows\\System32\\regsvr32.exe"), note64);
    RecordingProgram(Host("C:\\Windows\\SysWOW64\\regsvr32.exe"), note32);
    Payload("own.dll", ImageStub(0x8664));
    EXPECT_EQ(Install({"FALSE", "FALSE", "FALSE", "FALSE", "TRUE"}), 1);
    // The first pair is dropped, so the second table holds shared.dll alone. Otherwise own.dll
    // would be installed and registered again in C:\Shared.
    pairs_.clear();
    Payload("shared.dll", ImageStub(0x8664));
    Table();
    // With both the register and shared flags set, the undo entry is the one that waits for the
    // count, not the plain "Unregister File".
    EXPECT_EQ(Run("Install Files", {"0000000A", "C:\\Shared", "FALSE", "FALSE", "FALSE", "FALSE", "TRUE", "TRUE"}), 1);
    std::vector<std::string> undo;
    for (const TNativeUndoEntry& e : NativeUndoEntries()) undo.push_back(e.action);
    EXPECT_NE(std::find(undo.begin(), undo.end(), "Unregister File"), undo.end());
    EXPECT_NE(std::find(undo.begin(), undo.end(), "Unshare Self Registering File"), undo.end());
    EXPECT_EQ(ReadHost(note64), "C:\\App\\own.dll /s\nC:\\Shared\\shared.dll /s\n");
    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    // The notes of both programs are joined, so the checks hold whichever of the two carries out
    // the removal. What matters is the /u call for each library.
    const std::string notes = ReadHost(note64) + ReadHost(note32);
    EXPECT_NE(notes.find("C:\\Shared\\shared.dll /u /s\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find("C:\\App\\own.dll /u /s\n"), std::string::npos) << notes;
    EXPECT_FALSE(fs::exists(Host("C:\\Shared\\shared.dll")));
    EXPECT_FALSE(fs::exists(Host("C:\\App\\own.dll")));
    // The count was 1, so undoing the install brings it to nothing, and the value itself is
    // removed rather than left at zero.
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls",
                                     "C:\\Shared\\shared.dll"));
}

TEST_F(NativeFilesTest, Windows9xStagesAnInUseFileThroughWininit) {
    // Platform 1 with version 4.10 is Windows 98. That family has no list of pending renames in
    // the registry; it reads the [Rename] section of wininit.ini at the next start instead.
    machine::UpdateProfile([](machine::Profile& p) {
        p.platform_id = 1;
        p.major = 4;
        p.minor = 10;
    });
    Payload("a.dll", "new");
    WriteHost(Host("C:\\App\\a.dll"), "old");
    SetVar("NATIVE_OVERWRITE", "ALWAYS", "Test");
    SetVar("NATIVE_OVERWRITE_OLDER", "TRUE", "Test");
    HANDLE h = CreateFileA("C:\\App\\a.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A rollback before the next start takes the [Rename] entry and its new file back.
    EXPECT_EQ(Install(), 1);
    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    char value[MAX_PATH] = {};
    // The default is empty, so an entry that is gone reads as "". In that section the key is the
    // target and the value is the staged source.
    GetPrivateProfileStringA("Rename", "C:\\App\\a.dll", "", value, MAX_PATH, "C:\\Windows\\wininit.ini");
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(fs::exists(Host(GetRevisionCacheFolder() + "move.0")));
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.dll")), "old");
    // The engine starts afresh, so the second install is judged without the undo entries and the
    // restart flag of the first. The handle is still open, so the file has to be staged again.
    ResetNativeEngine();
    EXPECT_EQ(Install(), 1);
    CloseHandle(h);
    EXPECT_TRUE(RebootPendingFlag);
    EXPECT_TRUE(machine::PendingOperations().empty());
    const std::string staged = GetRevisionCacheFolder() + "move.0";
    // Wininit.ini is processed before long file names are available, so the staged file must be
    // written there by its short path.
    char shortPath[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameA(staged.c_str(), shortPath, MAX_PATH), 0u);
    GetPrivateProfileStringA("Rename", "C:\\App\\a.dll", "", value, MAX_PATH, "C:\\Windows\\wininit.ini");
    EXPECT_STREQ(value, shortPath);
    const win32::RestartReport report = win32::RestartMachine();
    EXPECT_TRUE(report.failed_operations.empty());
    EXPECT_EQ(ReadHost(Host("C:\\App\\a.dll")), "new");
    // The file is used up by the start, so the same renames are not tried again at a later one.
    EXPECT_FALSE(fs::exists(Host("C:\\Windows\\wininit.ini")));
}

TEST_F(NativeFilesTest, PinPassPinsThisRunsListAndUnpinsTheSavedOne) {
    pintest::PrepareShell(machine_);
    for (const char* name : {"App", "Bar", "Old"})
        pintest::WriteShortcut(machine_, std::string("C:\\Menu\\") + name + ".lnk", "C:\\App\\app.exe");
    // Old.lnk is placed among the pinned links by hand, as if an earlier run had pinned it, so
    // that the unpin pass has something to remove.
    fs::create_directories(pintest::PinnedLink(machine_, "TaskBar", "Old.lnk").parent_path());
    fs::copy_file(Host("C:\\Menu\\Old.lnk"), pintest::PinnedLink(machine_, "TaskBar", "Old.lnk"));
    // The list holds pairs of lines: the path of a shortcut and then the identity to write into
    // it.
    ShortcutIdentityList().Add("C:\\Menu\\App.lnk");
    ShortcutIdentityList().Add("Belvorin.App");
    // An entry is the shortcut, its flags and its name, separated by bars. The flags "X7" ask for
    // both places; a further field, as in the Bar entry below, is ignored.
    ShortcutPinList().Add("C:\\Menu\\App.lnk|X7|App");
    ShortcutPinList().Add("C:\\Menu\\Skip.lnk||Skip");  // no flags: skipped
    ShortcutPinList().Add("C:\\Menu\\Bar.lnk|X|Bar|more");
    SavedPinList().Add("C:\\Menu\\Old.lnk|7|Old");
    // Preparing the shell may already have recorded actions, so only those after this point are
    // compared.
    const size_t recorded = machine::RecordedActions().size();
    EXPECT_TRUE(NativeSpool("PIN", StatementParamLists(), "", -1, true));  // the pass runs whatever the delay
    EXPECT_TRUE(NativeSpool("UNPIN", StatementParamLists(), "", -1, false));
    // "7" pins to the taskbar, "X" to the Start menu; the saved list is unpinned.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"ShellVerb", "PinStartMenu|C:\\Menu\\App.lnk"},
        {"ShellVerb", "PinTaskBar|C:\\Menu\\App.lnk"},
        {"ShellVerb", "PinStartMenu|C:\\Menu\\Bar.lnk"},
        {"ShellVerb", "UnpinTaskBar|C:\\Menu\\Old.lnk"},
    };
    EXPECT_EQ(pintest::ShellVerbsSince(recorded), expected);
    EXPECT_TRUE(fs::exists(pintest::PinnedLink(machine_, "TaskBar", "App.lnk")));
    EXPECT_FALSE(fs::exists(pintest::PinnedLink(machine_, "TaskBar", "Old.lnk")));
    // The identity went into the shortcut.
    const std::vector<uint8_t> bytes = tvxtest::ReadByteVector(Host("C:\\Menu\\App.lnk"));
    com::shell_link::LinkData link;
    ASSERT_TRUE(com::shell_link::Parse(bytes.data(), bytes.size(), &link));
    // Exactly one property is expected, which shows that the identity was written once. Bar.lnk
    // has no line in the identity list and so is not looked at.
    ASSERT_EQ(link.properties.size(), 1u);
    EXPECT_EQ(link.properties[0].id, 5u);
    EXPECT_EQ(link.properties[0].text, "Belvorin.App");
    // Both passes ran directly and left nothing waiting in the queue.
    EXPECT_EQ(NativeSpoolQueue().Count(), 0);
}

TEST_F(NativeFilesTest, SetupSourcesAreAskedForOnlyInMaintenance) {
    // The data file bears the product code as its name. Its presence in the data folder is the
    // sign that the setup sources are at hand.
    const std::string dataFile = LoadedScript().ProductCode;
    // The data file in the data folder: nothing to ask.
    WriteHost(data_ / dataFile, "data");
    SetVar("MAINTENANCE", "TRUE", "Test");
    EXPECT_TRUE(AcquireSetupSources());
    fs::remove(data_ / dataFile);
    // Not in maintenance: nothing to ask either.
    SetVar("MAINTENANCE", "FALSE", "Test");
    EXPECT_TRUE(AcquireSetupSources());
    // Maintenance in a silent run: no picker, the sources are missing.
    SetVar("MAINTENANCE", "TRUE", "Test");
    // LASTERROR is emptied first, so the message found below can only come from this call.
    SetVar("LASTERROR", "", "Test");
    EXPECT_FALSE(AcquireSetupSources());
    EXPECT_EQ(GetVar("LASTERROR"), RuntimeMessage(TMessageId::OriginalSourcesNotFound));
    // With a user: a folder without the data file, then one holding it below "data\".
    SilentMode = false;
    WriteHost(Host("C:\\Media\\data\\" + dataFile), "data");
    fs::create_directories(Host("C:\\Elsewhere"));
    win32::QueueFolderPickerAnswers({"C:\\Elsewhere", "C:\\Media"});
    EXPECT_TRUE(AcquireSetupSources());
    EXPECT_EQ(DataFolder, "C:\\Media\\data\\");
    EXPECT_EQ(PayloadFolder(), "C:\\Media\\data\\");
    // A cancelled picker ends the search.
    DataFolder = data_.string() + "/";
    SetPayloadFolder(DataFolder);
    win32::SetFolderPickerAnswer(std::nullopt);
    EXPECT_FALSE(AcquireSetupSources());
    // The silent mode is global, so it is switched on again for the tests that follow.
    SilentMode = true;
}

TEST_F(NativeFilesTest, CopyMoveLocalFilesKeepsSubFoldersAndRecordsNoMove) {
    WriteHost(Host("C:\\S\\a\\b\\x.txt"), "x");
    WriteHost(Host("C:\\S\\y.txt"), "y");
    WriteHost(Host("C:\\S\\z.dat"), "z");
    // The fields are source, mask, target, copy (FALSE moves), sub folders and a new name. A new
    // name can't serve several files, so it is ignored when the mask has wildcards.
    EXPECT_EQ(Run("Copy/Move Local Files", {"C:\\S", "*.txt", "C:\\T", "TRUE", "TRUE", "ignored.txt"}), 1);
    EXPECT_EQ(ReadHost(Host("C:\\T\\a\\b\\x.txt")), "x");
    EXPECT_EQ(ReadHost(Host("C:\\T\\y.txt")), "y");
    EXPECT_FALSE(fs::exists(Host("C:\\T\\z.dat")));
    // The mask names a single file, so here the new name applies and y.txt arrives as named.txt.
    EXPECT_EQ(Run("Copy/Move Local Files", {"C:\\S", "y.txt", "C:\\U", "TRUE", "FALSE", "named.txt"}), 1);
    EXPECT_EQ(ReadHost(Host("C:\\U\\named.txt")), "y");
    // The copies above left their own undo entries. They are cleared, so that the loop below looks
    // at the move alone.
    ResetNativeEngine();
    EXPECT_EQ(Run("Copy/Move Local Files", {"C:\\S", "*.dat", "C:\\V", "FALSE", "FALSE", ""}), 1);
    EXPECT_EQ(ReadHost(Host("C:\\V\\z.dat")), "z");
    EXPECT_FALSE(fs::exists(Host("C:\\S\\z.dat")));
    // After a move the target is the only copy left, so an undo that deleted it would lose the
    // user's file.
    for (const auto& e : NativeUndoEntries()) EXPECT_NE(e.action, "Delete File") << e.data;
    // Queued, the action weighs the bytes it will copy.
    EXPECT_EQ(ActionQueueWeight("Copy/Move Local Files", "C:\\S,*.txt,C:\\W,TRUE,TRUE,"), 2);
}

TEST_F(NativeFilesTest, DeleteFilesRemovesMatchesOnly) {
    WriteHost(Host("C:\\D\\a.tmp"), "1");
    WriteHost(Host("C:\\D\\b.tmp"), "1");
    WriteHost(Host("C:\\D\\keep.txt"), "1");
    EXPECT_EQ(Run("Delete Files", {"C:\\D", "*.tmp"}), 1);
    EXPECT_FALSE(fs::exists(Host("C:\\D\\a.tmp")));
    EXPECT_FALSE(fs::exists(Host("C:\\D\\b.tmp")));
    EXPECT_TRUE(fs::exists(Host("C:\\D\\keep.txt")));
    // Without a folder nothing is deleted, not even in the current folder.
    SetSetupLogFile("C:\\setup.log");
    WriteHost(Host("C:\\D\\c.tmp"), "1");
    // The current folder holds a matching file. If an empty folder name were taken as the current
    // folder, c.tmp would be gone; TearDown moves the process back.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\D"));
    EXPECT_EQ(Run("Delete Files", {"", "*.tmp"}), 1);
    EXPECT_TRUE(fs::exists(Host("C:\\D\\c.tmp")));
    EXPECT_NE(Log().find("Delete Files: nothing deleted for \"*.tmp\": no folder given"), std::string::npos) << Log();
    // A mask names files of the folder, never a path out of it; the refusal is a failed step.
    WriteHost(Host("C:\\E\\e.tmp"), "1");
    // Under the default policy the refused mask is passed over with 1. The same call under ABORT
    // below gives 0 and cancels the run, and e.tmp survives both.
    EXPECT_EQ(Run("Delete Files", {"C:\\D", "..\\E\\*.tmp"}), 1);
    EXPECT_TRUE(fs::exists(Host("C:\\E\\e.tmp")));
    SetVar("NATIVE_ERROR", "ABORT", "Test");
    EXPECT_EQ(Run("Delete Files", {"C:\\D", "..\\E\\*.tmp"}), 0);
    EXPECT_TRUE(fs::exists(Host("C:\\E\\e.tmp")));
    EXPECT_EQ(GetVar("QELT_IsCancelled"), "TRUE");
    EXPECT_NE(NativeFailureCause().find("is a path, not a file name pattern"), std::string::npos)
        << NativeFailureCause();
    SetVar("QELT_IsCancelled", "FALSE", "Test");
}

}  // namespace

namespace {

// The payload and table helpers are reused, but for "Install Assembly" the second line of a pair
// is the assembly's name and not a sub folder.
class NativeAssemblyTest : public NativeFilesTest {
protected:
    void Assembly(const std::string& file, const std::string& name, bool versioned) {
        std::string bytes = "not an assembly";
        if (versioned) {
            const auto image = testpe::Image(0x00010000, 0x00020003, 0x409);
            bytes.assign(image.begin(), image.end());
        }
        Payload(file, bytes, name);
    }
};

TEST_F(NativeAssemblyTest, CacheTakesTheAssembliesAndRollbackRemovesThem) {
    dotnettest::InstallFramework(machine_, {1, 2}, TVX_FUSION);
    Assembly("Demo.dll", "Demo, Version=1.0.2.3", true);
    Assembly("plain.dll", "plain", false);
    Table();
    // The third field sends the assemblies to the global cache. With "FALSE" they would be written
    // to C:\App as ordinary files.
    ASSERT_EQ(Run("Install Assembly", {"0000000A", "C:\\App", "TRUE"}), 1) << NativeErrorText();
    const machine::AssemblyIdentity id{"Demo", "1.0.2.3", "neutral", ""};
    ASSERT_TRUE(machine::FindAssembly(id));
    const auto refs = machine::AssemblyReferences(id);
    // The cache keeps an assembly while something refers to it. The install must leave exactly one
    // reference, which the rollback can then take away.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].identifier, "{11111111-2222-3333-4444-555555555555}");
    EXPECT_TRUE(fs::exists(Host("C:\\Windows\\assembly\\GAC_MSIL\\Demo\\1.0.2.3__\\Demo.dll")));
    // Into the cache only: nothing in the target folder; the file that is no assembly is
    // passed over without a prompt.
    EXPECT_FALSE(fs::exists(Host("C:\\App")));
    EXPECT_NE(Log().find("< GAC: Demo.dll >"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("< GAC: plain.dll >"), std::string::npos) << Log();
    EXPECT_EQ(machine::Assemblies().size(), 1u);

    EXPECT_EQ(Run("ROLLBACK", {}), 1);
    EXPECT_FALSE(machine::FindAssembly(id));
    EXPECT_FALSE(fs::exists(Host("C:\\Windows\\assembly\\GAC_MSIL\\Demo")));
    // The removal is logged under the assembly's full name, whereas the install above logged the
    // file name, so this line can only come from the rollback.
    EXPECT_NE(Log().find("< GAC: Demo, Version=1.0.2.3 >"), std::string::npos) << Log();
}

TEST_F(NativeAssemblyTest, WithoutTheCacheLibraryNothingIsInstalledAndTheRunGoesOn) {
    // This framework is set up without the cache library passed in the other test, so the action
    // has nothing to add assemblies with.
    dotnettest::InstallFramework(machine_, {2});
    Assembly("Demo.dll", "Demo", true);
    Table();
    // The missing library does not fail the action: it gives 1, but no assembly is stored and no
    // cache line is logged.
    EXPECT_EQ(Run("Install Assembly", {"0000000A", "C:\\App", "TRUE"}), 1);
    EXPECT_TRUE(machine::Assemblies().empty());
    EXPECT_EQ(Log().find("< GAC: Demo.dll >"), std::string::npos);
    // Outside the cache the assembly is a payload file of the target folder.
    EXPECT_EQ(Run("Install Assembly", {"0000000A", "C:\\App", "FALSE"}), 1);
    EXPECT_TRUE(fs::exists(Host("C:\\App\\Demo.dll")));
}

}  // namespace
