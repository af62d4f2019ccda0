// Built setups run on a fresh machine, compared before and after: a setup whose codes could
// name another folder changes nothing, a failed rerun undoes only its own work, a refused
// self-registration follows the error policy, and rollback and uninstall leave the machine
// as they found it. Also: the text a failed native action leaves on stderr, and the progress
// a native file copy reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <thread>

#include "BuiltSetup.h"
#include "MachineSnapshot.h"
#include "ProgramRun.h"
#include "machine/machine.h"
#include "system/uRegEx.h"
#include "win32/inifile.h"
#include "win32/registry.h"
#include "win32/restart.h"

namespace fs = std::filesystem;
using namespace tarvex;
using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

namespace {

constexpr const char* kProduct = "{5A5E0000-0000-4000-8000-000000000001}";
constexpr const char* kRevision = "{5A5E0000-0000-4000-8000-0000000000B2}";
constexpr const char* kOtherFile = "C:\\ProgramData\\OtherVendor\\settings.dat";
constexpr const char* kPublicFile = "C:\\Users\\Public\\notes.txt";
constexpr const char* kSharedDlls = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr const char* kEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\As Found";

std::string Head(const std::string& extra = "") {
    return std::string("[Setup]\nProductCode = ") + kProduct + "\nProductTitle = As Found\nVersion = 1.0\n" +
           "RevisionCode = " + kRevision + "\nDefaultLanguage = English\n" + extra;
}

using tvxtest::Statement;

// The head of a second product's listing.
std::string HeadOf(const std::string& product, const std::string& revision, const std::string& title) {
    return "[Setup]\nProductCode = " + product + "\nProductTitle = " + title + "\nVersion = 1.0\nRevisionCode = " +
           revision + "\nDefaultLanguage = English\n";
}

std::string Set(const std::string& name, const std::string& value) { return Statement("Set Variable", {name, value}); }

// Install Files into `folder` (its block given by Blocks): self-register, shared and keep flags.
std::string InstallFiles(const std::string& folder, bool selfRegister, bool shared, bool keep = false) {
    const auto b = [](bool v) { return std::string(v ? "TRUE" : "FALSE"); };
    return Statement("Install Files", {"", "", folder, "FALSE", "FALSE", "FALSE", "FALSE", "", b(selfRegister),
                                       b(shared), b(keep), "FALSE"});
}

std::string Native(const std::string& error) {
    return Set("NATIVE_ENGINE", "TRUE") + Set("NATIVE_ERROR", error) + Set("NATIVE_OVERWRITE", "ALWAYS") +
           Set("NATIVE_OVERWRITE_OLDER", "TRUE");
}

std::string Apply(bool install) {
    return Statement("Apply Changes", {"Progress", "RESULT", install ? "TRUE" : "FALSE", install ? "FALSE" : "TRUE"});
}

// One block of payload files per header: "[CommandHeaders]" and "[FileHeaders]" of a listing
// whose statement `index` installs the files `names`.
std::string Blocks(const std::vector<std::pair<int, std::vector<std::string>>>& blocks) {
    std::string headers = "[CommandHeaders]\n", files = "[FileHeaders]\n";
    char header[16];
    int n = 10;
    for (const auto& [index, names] : blocks) {
        std::snprintf(header, sizeof header, "%08X", n++);
        headers += std::string(header) + " = " + std::to_string(index) + "\n";
        files += std::string("Line = ") + header + "\nLine = NEWHEADER\n";
        for (const auto& name : names) files += std::string("Line = OFFLINE\\") + header + "\\0\\" + name + "\nLine =\n";
    }
    return headers + files;
}

struct FaultEnvironment {
    explicit FaultEnvironment(const std::string& spec) {
        if (!spec.empty()) ::setenv("TARVEX_NATIVE_FAULT", spec.c_str(), 1);
    }
    ~FaultEnvironment() { ::unsetenv("TARVEX_NATIVE_FAULT"); }
};

// The setups started while this lives pause a millisecond where they would pause longer
// (tests/QuickPauses.cpp): a run that retries for 30 s goes through every try and pause of it
// without the time passing.
struct QuickPauses {
    explicit QuickPauses(bool on) : on_(on) {
        if (on_) ::setenv("LD_PRELOAD", TVX_QUICK_PAUSES, 1);
    }
    ~QuickPauses() {
        if (on_) ::unsetenv("LD_PRELOAD");
    }
    bool on_;
};

// The table's checks reach the fixture's helpers: they are public.
class AsFound : public tvxtest::BuiltSetupTest {
public:
    void SetUp() override {
        BuiltSetupTest::SetUp();
        // The machine with the user's files, after the engine ran once on it (and left what any
        // run leaves): made by the first case of the program, copied for the others.
        static const struct TFirstRun {
            fs::path folder;
            ~TFirstRun() {
                std::error_code ec;
                if (!folder.empty()) fs::remove_all(folder.parent_path(), ec);
            }
        } firstRun = [this] {
            TFirstRun made;
            Write(kOtherFile, "another product's settings");
            Write(kPublicFile, "the user's notes");
            Write("C:\\App\\app.txt", "the user's app.txt");
            ranHere_ = true;
            const bool built = Build(Head() + Set("X", "1")) == 0;
            EXPECT_TRUE(built);
            const int ran = built ? Start() : -1;
            EXPECT_EQ(ran, 0) << Log();
            std::string at = (fs::temp_directory_path() / "tvx-first-run-XXXXXX").string();
            if (ran == 0 && ::mkdtemp(at.data())) {
                made.folder = fs::path(at) / "machine";
                CopyMachine(machine_.root(), made.folder);
            }
            return made;
        }();
        if (!ranHere_) {
            ASSERT_FALSE(firstRun.folder.empty()) << "the first run's machine was not kept";
            ASSERT_EQ(Build(Head() + Set("X", "1")), 0);
            CopyMachine(firstRun.folder, machine_.root());
        }
        ASSERT_EQ(ReadFile(machine_.Host(kPublicFile)), "the user's notes");
        SetSharedCount("C:\\Common\\shared.dll", 1);
        Write("C:\\Common\\shared.dll", "shared.dll content");
        Write("C:\\Conf\\app.ini", "[Main]\r\nKeep=1\r\n");
    }

    // Copies a machine's folder with the times of its files (a snapshot tells later copies by
    // them): the machine after the first run, or after a row's installs, put back for each
    // order of its uninstalls.
    static void CopyMachine(const fs::path& from, const fs::path& to) {
        machine::Reopen();
        fs::remove_all(to);
        ASSERT_EQ(std::system(("cp -a '" + from.string() + "' '" + to.string() + "'").c_str()), 0);
        machine::Reopen();
    }

    // Files the tests make all carry one time: a copy that keeps its source's time then
    // leaves the machine as it was.
    static void Stamp(const fs::path& host) {
        fs::last_write_time(host, fs::file_time_type(std::chrono::hours(24 * 365 * 30)));
    }
    void Write(const std::string& win, const std::string& text) {
        const fs::path host = machine_.Host(win);
        fs::create_directories(host.parent_path());
        { std::ofstream(host, std::ios::binary) << text; }
        Stamp(host);
    }
    bool Exists(const std::string& win) { return fs::exists(machine_.Host(win)); }
    fs::path Host(const std::string& win) { return machine_.Host(win); }
    std::string SetupLog() { return Log(); }

    // A payload file of block `header` (the n-th block of Blocks from 0000000A on).
    void Payload(const std::string& header, const std::string& name, const std::string& text) {
        const fs::path file = dir_ / "data" / "OFFLINE" / header / "0" / name;
        fs::create_directories(file.parent_path());
        { std::ofstream(file, std::ios::binary) << text; }
        Stamp(file);
    }

    // Builds the setup; tvxbuild's exit code, its complaints in `errors`.
    int Build(const std::string& listing, std::string* errors = nullptr) {
        std::ofstream(dir_ / "setup.tvs") << listing;
        return BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(),
                           (dir_ / "setup").string()},
                          errors);
    }

    // Replaces a code line of the built setup's script: the setup as a builder that checked
    // nothing, or a changed copy, would have made it.
    void ReplaceCode(const std::string& code, const std::string& replacement) {
        std::string bytes = ReadFile(dir_ / "setup");
        const std::string from = "\r\n" + code + "\r\n";
        const size_t at = bytes.rfind(from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, from.size(), "\r\n" + replacement + "\r\n");
        std::ofstream(dir_ / "setup", std::ios::binary | std::ios::trunc) << bytes;
    }

    // Runs the built setup silently with `args`; its exit code, its error stream in errors_.
    int Start(const std::vector<std::string>& args = {}, const std::string& fault = "", bool quickPauses = false) {
        FaultEnvironment environment(fault);
        QuickPauses pauses(quickPauses);
        std::vector<std::string> all = {"/s", "/l=C:\\setup.log"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram((dir_ / "setup").string(), all, errors_);
    }

    std::set<std::string> Snapshot() { return snapshot::Take(machine_.root(), {"C:\\setup.log"}); }

    static void SetSharedCount(const std::string& file, uint32_t count) {
        DWORD error = 0;
        sys::RegViewFlag = KEY_WOW64_32KEY;
        sys::RegWriteDWord(HKEY_LOCAL_MACHINE, kSharedDlls, file, error, count);
        sys::RegViewFlag = 0;
    }
    static uint32_t SharedCount(const std::string& file) {
        uint32_t value = 0;
        DWORD error = 0;
        sys::RegViewFlag = KEY_WOW64_32KEY;
        sys::RegReadDWord(HKEY_LOCAL_MACHINE, kSharedDlls, file, error, value);
        sys::RegViewFlag = 0;
        return value;
    }

    std::string errors_;
    // This case's SetUp made the first run's machine (not a copy of it).
    bool ranHere_ = false;
};

// ---- the table ----

struct SetupRun {
    std::vector<std::string> args;
    std::string fault;
    int exit;
    // The run's pauses take a millisecond each (QuickPauses).
    bool quickPauses = false;
};

struct Case {
    const char* name;
    std::string listing;
    // Codes of the built setup replaced before it runs (code, replacement); empty: none.
    std::vector<std::pair<std::string, std::string>> codes;
    // Payload files: header, name, text.
    std::vector<std::vector<std::string>> payload;
    std::vector<SetupRun> runs;
    // Checks after the runs (the machine as found is checked for every case).
    std::function<void(AsFound&)> check;
    // Changes to the machine before the runs (they are part of what the machine is found as).
    std::function<void(AsFound&)> prepare = nullptr;
};

const std::string kRemove = "REMOVE=TRUE";
// A user's INI file written by hand: a comment, blanks around "=", a list.
const std::string kUserIni = "; the user's settings\r\n[Main]\r\nMode = basic\r\nList =  one, two\r\n";

// A user's INI file with entries whose value is empty, LF line ends and no final one.
const std::string kEmptyValuesIni = "[Main]\nKey=\nList=\nOther = 1\n\n[Last]\nEnd =";

TEST_F(AsFound, EveryCaseLeavesTheMachineAsItFoundIt) {
    const std::string withShared =
        Head() + Native("ABORT") + Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
        InstallFiles("C:\\BApp", false, false) + InstallFiles("C:\\Common", false, true) + Apply(true) +
        Blocks({{5, {"b.txt"}}, {6, {"shared.dll"}}});
    const std::string removal = Head() + Native("ABORT") + Set("MODIFY", "FALSE") + Apply(false);
    const std::vector<Case> cases = {
        // 1: a revision code that is empty or a path is refused before any change.
        {"empty revision code, installed then removed",
         Head() + Native("ABORT") + Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
             Apply(true),
         {{kRevision, ""}},
         {},
         {{{}, "", 11}, {{kRemove, "MODIFY=FALSE"}, "", 11}},
         nullptr},
        {"revision code that climbs out of the cache",
         Head() + Native("ABORT") + Apply(true),
         {{kRevision, "..\\Users\\Public"}},
         {},
         {{{}, "", 11}, {{kRemove, "MODIFY=FALSE"}, "", 11}},
         nullptr},
        {"no revision code, cached blocks cleaned up without Apply Changes",
         Head("BuildMode = 2\n[Constants]\n#CACHESOURCES# = FALSE\n") +
             Statement("Write to Text File", {"C:\\out.txt", "ran", "FALSE"}),
         {{kRevision, ""}},
         {},
         {{{}, "", 11}},
         [](AsFound& t) { EXPECT_FALSE(t.Exists("C:\\out.txt")); }},
        // 2: a product code that is a path: no backup lands outside the cache.
        {"product code that is a path, with a file replaced",
         Head() + Native("ABORT") + InstallFiles("C:\\App", false, false) + Apply(true) + Blocks({{4, {"app.txt"}}}),
         {{kProduct, "..\\..\\Users\\Public\\Evil"}},
         {{"0000000A", "app.txt", "the setup's app.txt"}},
         {{{}, "", 11}},
         [](AsFound& t) { EXPECT_FALSE(t.Exists("C:\\Users\\Public\\Evil.backup")); }},
        // 3: the rerun's fault undoes the rerun only; the uninstall then takes off the product.
        {"failed rerun of an installed product, then its removal",
         withShared,
         {},
         {{"0000000A", "b.txt", "b"}, {"0000000B", "shared.dll", "shared.dll content"}},
         {{{}, "", 0}, {{}, "3", 11}},
         [&](AsFound& t) {
             // As the first run left it: its file, its count, its registration.
             EXPECT_EQ(ReadFile(t.Host("C:\\BApp\\b.txt")), "b");
             EXPECT_EQ(SharedCount("C:\\Common\\shared.dll"), 2u);
             ASSERT_EQ(t.Build(removal), 0);
             EXPECT_EQ(t.Start({kRemove, "MODIFY=FALSE"}), 0) << t.SetupLog();
             EXPECT_EQ(SharedCount("C:\\Common\\shared.dll"), 1u);
             EXPECT_EQ(ReadFile(t.Host("C:\\Common\\shared.dll")), "shared.dll content");
         }},
        // 4: a registration that the registration program refuses, retried for 30 s of pauses
        // (each a millisecond long here) before the run gives up.
        {"refused self-registration under RETRY",
         Head() + Native("RETRY") + InstallFiles("C:\\Reg", true, false) + Apply(true) +
             Blocks({{4, {"bad.dll"}}}),
         {},
         {{"0000000A", "bad.dll", "no library at all"}},
         {{{}, "", 11, true}},
         [](AsFound& t) {
             EXPECT_NE(t.SetupLog().find("< retries given up after 30 seconds:"), std::string::npos) << t.SetupLog();
             EXPECT_EQ(t.SetupLog().find("< regsvr32 C:\\Reg\\bad.dll >"), std::string::npos) << t.SetupLog();
             EXPECT_NE(t.errors_.find("regsvr32 C:\\Reg\\bad.dll"), std::string::npos) << t.errors_;
         }},
        // 5: a run without Apply Changes drops its logs, and the copies of replaced files go too.
        {"replaced file without Apply Changes, then put back by hand",
         Head() + Native("ABORT") + InstallFiles("C:\\App", false, false) + Blocks({{4, {"app.txt"}}}),
         {},
         {{"0000000A", "app.txt", "the setup's app.txt"}},
         {{{}, "", 0}},
         [](AsFound& t) {
             EXPECT_EQ(ReadFile(t.Host("C:\\App\\app.txt")), "the setup's app.txt");
             t.Write("C:\\App\\app.txt", "the user's app.txt");
         }},
        // 6: an INI section added to a file that was there, a PATH value made, a replaced
        // file and the registration's parent keys: the uninstall takes exactly these away.
        {"install then uninstall of an INI section, a PATH value, a replaced file",
         Head() + Native("ABORT") +
             Statement("Edit INI File", {"C:\\Conf", "app.ini", "0", "Added", "Key", "Value"}) +
             Statement("Set Environment", {"TVXPATH", "C:\\AsFound", "0", "1", "TRUE", "FALSE"}) +
             InstallFiles("C:\\App", false, false) + Apply(true) + Blocks({{6, {"app.txt"}}}),
         {},
         {{"0000000A", "app.txt", "the setup's app.txt"}},
         {{{}, "", 0}},
         [&](AsFound& t) {
             char value[64] = {};
             GetPrivateProfileStringA("Added", "Key", "", value, sizeof value, "C:\\Conf\\app.ini");
             EXPECT_STREQ(value, "Value");
             EXPECT_EQ(ReadFile(t.Host("C:\\App\\app.txt")), "the setup's app.txt");
             ASSERT_EQ(t.Build(removal), 0);
             EXPECT_EQ(t.Start({kRemove, "MODIFY=FALSE"}), 0) << t.SetupLog();
             // The INI file holds what it held; having been written, it has a new time.
             EXPECT_EQ(ReadFile(t.Host("C:\\Conf\\app.ini")), "[Main]\r\nKeep=1\r\n");
             Stamp(t.Host("C:\\Conf\\app.ini"));
         }},
        // 7: the user's lines that an install changed come back as written, blanks and all.
        {"install then uninstall of changed INI lines written with blanks",
         Head() + Native("ABORT") +
             Statement("Edit INI File", {"C:\\Conf", "user.ini", "0", "Main", "Mode", "advanced"}) +
             Statement("Edit INI File", {"C:\\Conf", "user.ini", "3", "Main", "List", "added"}) + Apply(true),
         {},
         {},
         {{{}, "", 0}},
         [&](AsFound& t) {
             EXPECT_NE(ReadFile(t.Host("C:\\Conf\\user.ini")).find("Mode=advanced"), std::string::npos);
             ASSERT_EQ(t.Build(removal), 0);
             EXPECT_EQ(t.Start({kRemove, "MODIFY=FALSE"}), 0) << t.SetupLog();
             EXPECT_EQ(ReadFile(t.Host("C:\\Conf\\user.ini")), kUserIni);
             Stamp(t.Host("C:\\Conf\\user.ini"));
         },
         [](AsFound& t) { t.Write("C:\\Conf\\user.ini", kUserIni); }},
        // 7b: the user's entries with empty values in a file with LF line ends and no final
        // one: a failed run and an uninstall give the file back byte for byte.
        {"failed run over INI entries with empty values, LF line ends",
         Head() + Native("ABORT") + Statement("Edit INI File", {"C:\\UserData", "user.ini", "0", "Main", "Key", "full"}) +
             Statement("Edit INI File", {"C:\\UserData", "user.ini", "3", "Main", "List", "added"}) +
             Statement("Edit INI File", {"C:\\UserData", "only.ini", "0", "Main", "Key", "full"}) +
             Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true),
         {},
         {},
         {{{}, "4", 11}},
         [&](AsFound& t) {
             EXPECT_EQ(ReadFile(t.Host("C:\\UserData\\user.ini")), kEmptyValuesIni);
             EXPECT_EQ(ReadFile(t.Host("C:\\UserData\\only.ini")), "[Main]\nKey=");
             Stamp(t.Host("C:\\UserData\\user.ini"));
             Stamp(t.Host("C:\\UserData\\only.ini"));
         },
         [](AsFound& t) {
             t.Write("C:\\UserData\\user.ini", kEmptyValuesIni);
             t.Write("C:\\UserData\\only.ini", "[Main]\nKey=");
         }},
        {"install then uninstall over INI entries with empty values, LF line ends",
         Head() + Native("ABORT") + Statement("Edit INI File", {"C:\\UserData", "user.ini", "0", "Main", "Key", "full"}) +
             Statement("Edit INI File", {"C:\\UserData", "user.ini", "3", "Main", "List", "added"}) +
             Statement("Edit INI File", {"C:\\UserData", "user.ini", "0", "Added", "New", "1"}) +
             Statement("Edit INI File", {"C:\\UserData", "only.ini", "0", "Main", "Key", "full"}) + Apply(true),
         {},
         {},
         {{{}, "", 0}},
         [&](AsFound& t) {
             EXPECT_EQ(ReadFile(t.Host("C:\\UserData\\only.ini")), "[Main]\r\nKey=full\r\n");
             ASSERT_EQ(t.Build(removal), 0);
             EXPECT_EQ(t.Start({kRemove, "MODIFY=FALSE"}), 0) << t.SetupLog();
             EXPECT_EQ(ReadFile(t.Host("C:\\UserData\\user.ini")), kEmptyValuesIni);
             EXPECT_EQ(ReadFile(t.Host("C:\\UserData\\only.ini")), "[Main]\nKey=");
             Stamp(t.Host("C:\\UserData\\user.ini"));
             Stamp(t.Host("C:\\UserData\\only.ini"));
         },
         [](AsFound& t) {
             t.Write("C:\\UserData\\user.ini", kEmptyValuesIni);
             t.Write("C:\\UserData\\only.ini", "[Main]\nKey=");
         }},
        // 7c: the user's Path holds the entry the product appends, and a value the product
        // appends to without a separator: the rollback and the uninstall take the product's
        // text from where it put it.
        {"rollback and uninstall of environment text the user's values hold too",
         Head() + Native("ABORT") + Statement("Set Environment", {"Path", ";C:\\Prod", "0", "1", "TRUE", "FALSE"}) +
             Statement("Set Environment", {"TVXJOIN", "C:\\Prod", "0", "1", "TRUE", "FALSE"}) +
             Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true),
         {},
         {},
         {{{}, "3", 11}, {{}, "", 0}},
         [&](AsFound& t) {
             std::string value;
             DWORD error = 0;
             sys::RegReadString(HKEY_CURRENT_USER, "Environment", "Path", error, value);
             EXPECT_EQ(value, "C:\\A;C:\\Prod;C:\\B;C:\\Prod");
             ASSERT_EQ(t.Build(removal), 0);
             EXPECT_EQ(t.Start({kRemove, "MODIFY=FALSE"}), 0) << t.SetupLog();
         },
         [](AsFound&) {
             DWORD error = 0;
             sys::RegWriteString(HKEY_CURRENT_USER, "Environment", "Path", error, "C:\\A;C:\\Prod;C:\\B");
             sys::RegWriteString(HKEY_CURRENT_USER, "Environment", "TVXJOIN", error, "C:\\A;C:\\B");
         }},
        // 7d: Create Folder through the user's link that leads nowhere fails; the rollback
        // leaves the link.
        {"failed Create Folder through a link that leads nowhere",
         Head() + Native("ABORT") + Statement("Create Folder", {"C:\\Dangle\\Sub"}) + Apply(true),
         {},
         {},
         {{{}, "", 11}},
         [](AsFound& t) { EXPECT_TRUE(fs::is_symlink(t.Host("C:\\Dangle"))); },
         [](AsFound& t) {
             std::error_code ec;
             fs::create_directory_symlink(t.Host("C:\\Nowhere") / "x", t.Host("C:\\Dangle"), ec);
         }},
        // 7e: Install Files with keep over the user's file, and a failed run: the rollback puts
        // the user's file back all the same.
        {"failed run of a kept file over the user's",
         Head() + Native("ABORT") + InstallFiles("C:\\App", false, false, true) +
             Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true) +
             Blocks({{4, {"app.txt"}}}),
         {},
         {{"0000000A", "app.txt", "the setup's app.txt"}},
         {{{}, "2", 11}},
         [](AsFound& t) { EXPECT_EQ(ReadFile(t.Host("C:\\App\\app.txt")), "the user's app.txt"); }},
        // 7f: the same with a shared kept file: the rollback takes the count back and puts the
        // user's file back, and nothing waits in the keeper of originals.
        {"failed run of a shared kept file over the user's",
         Head() + Native("ABORT") + InstallFiles("C:\\App", false, true, true) +
             Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true) +
             Blocks({{4, {"app.txt"}}}),
         {},
         {{"0000000A", "app.txt", "the setup's app.txt"}},
         {{{}, "2", 11}},
         [](AsFound& t) {
             EXPECT_EQ(ReadFile(t.Host("C:\\App\\app.txt")), "the user's app.txt");
             EXPECT_FALSE(t.Exists("C:\\ProgramData\\Shared Originals"));
         }},
        // 7g: kept files, shared and not, over the user's files and where none was: the
        // uninstall leaves the new one and puts the user's files back.
        {"install then uninstall of kept files over the user's",
         Head() + Native("ABORT") + InstallFiles("C:\\App", false, false, true) +
             InstallFiles("C:\\App", false, true, true) + Apply(true) +
             Blocks({{4, {"app.txt", "new.txt"}}, {5, {"lib.dll"}}}),
         {},
         {{"0000000A", "app.txt", "the setup's app.txt"},
          {"0000000A", "new.txt", "the setup's new.txt"},
          {"0000000B", "lib.dll", "the setup's lib.dll"}},
         {{{}, "", 0}},
         [&](AsFound& t) {
             EXPECT_EQ(ReadFile(t.Host("C:\\App\\lib.dll")), "the setup's lib.dll");
             EXPECT_EQ(SharedCount("C:\\App\\lib.dll"), 1u);
             ASSERT_EQ(t.Build(removal), 0);
             EXPECT_EQ(t.Start({kRemove, "MODIFY=FALSE"}), 0) << t.SetupLog();
             EXPECT_EQ(ReadFile(t.Host("C:\\App\\app.txt")), "the user's app.txt");
             EXPECT_EQ(ReadFile(t.Host("C:\\App\\lib.dll")), "the user's lib.dll");
             EXPECT_FALSE(t.Exists("C:\\ProgramData\\Shared Originals"));
             // Kept: the file the product put where none was stays.
             EXPECT_EQ(ReadFile(t.Host("C:\\App\\new.txt")), "the setup's new.txt");
             fs::remove(t.Host("C:\\App\\new.txt"));
         },
         [](AsFound& t) { t.Write("C:\\App\\lib.dll", "the user's lib.dll"); }},
        // 8: a file table that does not fit its statements (a setup changed after the build):
        // the payload statement fails under the error policy and the run is rolled back.
        {"file block under a header no command header has",
         Head() + Native("ABORT") + Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
             InstallFiles("C:\\TableApp", false, false) + Apply(true) + Blocks({{5, {"t.txt"}}}),
         {{"0000000A", "0000000X"}},
         {{"0000000A", "t.txt", "t"}},
         {{{}, "", 11}},
         [](AsFound& t) { EXPECT_NE(t.errors_.find("no block for the header"), std::string::npos) << t.errors_; }},
        {"file block without its NEWHEADER line",
         Head() + Native("ABORT") + Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
             InstallFiles("C:\\TableApp", false, false) + Apply(true) + Blocks({{5, {"t.txt"}}}),
         {{"NEWHEADER", "OFFLINE\\0000000A\\0\\t.txt"}},
         {{"0000000A", "t.txt", "t"}},
         {{{}, "", 11}},
         [](AsFound& t) { EXPECT_NE(t.errors_.find("has no NEWHEADER line"), std::string::npos) << t.errors_; }},
        // 9: a fault at each change of a shared install on a machine without shared files
        // (the folder, the copy, the list of shared files, the count): nothing stays.
        {"fault at each change of a shared install into a new folder",
         Head() + Native("ABORT") + InstallFiles("C:\\NewShared", false, true) + Apply(true) +
             Blocks({{4, {"new.dll"}}}),
         {},
         {{"0000000A", "new.dll", "new.dll content"}},
         {{{}, "1", 11}, {{}, "1.2", 11}, {{}, "1.3", 11}, {{}, "1.4", 11}},
         nullptr,
         [](AsFound&) {
             DWORD error = 0;
             sys::RegViewFlag = KEY_WOW64_32KEY;
             sys::RegRemoveValue(HKEY_LOCAL_MACHINE, kSharedDlls, "C:\\Common\\shared.dll", error);
             sys::RegRemoveKey(HKEY_LOCAL_MACHINE, kSharedDlls, error);
             sys::RegViewFlag = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare(*this);
        const auto before = Snapshot();
        for (const auto& p : c.payload) Payload(p[0], p[1], p[2]);
        ASSERT_EQ(Build(c.listing), 0);
        for (const auto& [code, replacement] : c.codes) ReplaceCode(code, replacement);
        for (const SetupRun& r : c.runs) EXPECT_EQ(Start(r.args, r.fault, r.quickPauses), r.exit) << Log() << errors_;
        EXPECT_EQ(ReadFile(machine_.Host(kOtherFile)), "another product's settings");
        EXPECT_EQ(ReadFile(machine_.Host(kPublicFile)), "the user's notes");
        if (c.check) c.check(*this);
        EXPECT_EQ(snapshot::Difference(before, Snapshot()), "");
        fs::remove_all(dir_ / "data");
    }
}

// A self-registration the registration program refuses follows the error policy: ABORT
// ends the run, IGNORE goes on without recording (or logging) the registration as done.
TEST_F(AsFound, RefusedSelfRegistrationFollowsTheErrorPolicy) {
    struct PolicyCase {
        const char* policy;
        int exit;
        const char* result;
    };
    const PolicyCase cases[] = {{"ABORT", 11, ""}, {"IGNORE", 0, "COMPLETE"}};
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.policy);
        Payload("0000000A", "bad.dll", "no library at all");
        ASSERT_EQ(Build(Head() + Native(c.policy) + InstallFiles("C:\\Reg", true, false) + Apply(true) +
                        Statement("Write to Text File", {"C:\\result.txt", "$RESULT$", "FALSE"}) +
                        Blocks({{4, {"bad.dll"}}})),
                  0);
        EXPECT_EQ(Start(), c.exit) << Log();
        EXPECT_EQ(Log().find("< regsvr32 C:\\Reg\\bad.dll >"), std::string::npos) << Log();
        EXPECT_NE(Log().find("regsvr32 C:\\Reg\\bad.dll (exit code"), std::string::npos) << Log();
        if (c.exit == 0) {
            EXPECT_EQ(ReadFile(machine_.Host("C:\\result.txt")), std::string(c.result) + "\r\n");
            // The undo logs of the product hold no registration to take back.
            bool unregister = false;
            for (const auto& entry : fs::recursive_directory_iterator(machine_.root()))
                if (entry.path().string().find(".native.elements.log") != std::string::npos)
                    unregister |= ReadFile(entry.path()).find("Unregister File") != std::string::npos;
            EXPECT_FALSE(unregister);
        } else {
            EXPECT_FALSE(Exists("C:\\Reg\\bad.dll"));
        }
    }
}

// A native action that ends the run says why on stderr: the error's text, what it concerned
// and its code.
TEST_F(AsFound, AnEndingNativeErrorNamesItsCause) {
    struct ErrorCase {
        std::string statements;
        std::string expected;
        std::string cause = "";  // a text the cause holds
    };
    // A folder where an INI file belongs.
    fs::create_directories(Host("C:\\Conf\\folder.ini"));
    const ErrorCase cases[] = {
        {Statement("Edit INI File", {"C:\\Conf", "folder.ini", "0", "S", "K", "V"}),
         "The native action of \"Edit INI File\" ended the run: ",
         "C:\\Conf\\folder.ini is a folder, not an INI file"},
        {Statement("Write Registry", {"0", "9", "Software\\AsFound", "S", "x", "TRUE", ""}),
         "The native action of \"Write Registry\" ended the run: "},
        // A payload file missing from the setup's data folder.
        {InstallFiles("C:\\NoSources", false, false) + Blocks({{4, {"missing.txt"}}}),
         "The native action of \"Install Files\" ended the run: "},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.statements);
        ASSERT_EQ(Build(Head() + Native("ABORT") + c.statements), 0);
        EXPECT_EQ(Start(), 11) << Log();
        const size_t at = errors_.find(c.expected);
        ASSERT_NE(at, std::string::npos) << errors_;
        const std::string cause = errors_.substr(at + c.expected.size(), errors_.find('\n', at) - at - c.expected.size());
        EXPECT_GT(cause.size(), 3u) << errors_;
        EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
        EXPECT_NE(Log().find(c.expected + cause), std::string::npos) << Log();
    }
}

// An action that stops on its own input (an INI operation that is no number) fails as a step
// fails: under ABORT the run ends with 11, rolled back and the fault named; under IGNORE the
// action is passed over, logged, and the run goes on.
TEST_F(AsFound, AnActionStoppedByItsInputFollowsTheErrorPolicy) {
    struct PolicyCase {
        const char* policy;
        int exit;
    };
    for (const PolicyCase& c : {PolicyCase{"ABORT", 11}, PolicyCase{"IGNORE", 0}}) {
        SCOPED_TRACE(c.policy);
        const auto before = Snapshot();
        ASSERT_EQ(Build(Head() + Native(c.policy) + Set("OP", "x") +
                        Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
                        Statement("Edit INI File", {"C:\\Conf", "stopped.ini", "$OP$", "S", "K", "V"}) +
                        Statement("Write to Text File", {"C:\\after.txt", "went on", "FALSE"})),
                  0);
        EXPECT_EQ(Start(), c.exit) << Log() << errors_;
        EXPECT_NE(Log().find("<NATIVE ERROR>"), std::string::npos) << Log();
        EXPECT_NE(Log().find("(the action stopped: 'x' is not a valid integer value)"), std::string::npos) << Log();
        EXPECT_FALSE(Exists("C:\\Conf\\stopped.ini"));
        if (c.exit != 0) {
            EXPECT_NE(errors_.find("The native action of \"Edit INI File\" ended the run: "), std::string::npos) << errors_;
            EXPECT_NE(errors_.find("'x' is not a valid integer value"), std::string::npos) << errors_;
            EXPECT_EQ(snapshot::Difference(before, Snapshot()), "");  // the registry value went again
        } else {
            EXPECT_EQ(ReadFile(machine_.Host("C:\\after.txt")), "went on\r\n");
        }
    }
}

// The undo logs a rerun adds to, and the copies of the files it replaces, are written where
// their names lead inside the machine: a log that is a hard link to a host file leaves that
// file as it was, and the rerun's entries still undo it.
TEST_F(AsFound, UndoLogsNeverWriteThroughAHardLinkToAHostFile) {
    Payload("0000000A", "app.txt", "the setup's app.txt");
    ASSERT_EQ(Build(Head() + Native("ABORT") +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
                    InstallFiles("C:\\App", false, false) + Apply(true) + Blocks({{5, {"app.txt"}}})),
              0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::recursive_directory_iterator(machine_.root()))
        if (entry.path().filename().string().find(".native.") != std::string::npos) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 4u);
    const fs::path host = machine_.root().parent_path() / "host";
    fs::create_directories(host);
    std::map<fs::path, std::string> kept;
    for (const fs::path& log : logs) {
        const fs::path outside = host / log.filename();
        fs::copy_file(log, outside);
        // A data log a line longer than the elements log: the rerun's first flush cuts it back
        // to the set's length, which must never cut the host file.
        if (log.filename().string().ends_with(".native.data.log"))
            std::ofstream(outside, std::ios::app | std::ios::binary) << "a line of the host file's own\r\n";
        fs::remove(log);
        fs::create_hard_link(outside, log);
        kept[outside] = ReadFile(outside);
    }
    // The rerun replaces its own file again and records it.
    Write("C:\\App\\app.txt", "changed since");
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    for (const auto& [outside, text] : kept) {
        EXPECT_EQ(ReadFile(outside), text) << outside;
        EXPECT_EQ(fs::hard_link_count(outside), 1u) << outside;
    }
    for (const fs::path& log : logs) EXPECT_GT(fs::file_size(log), kept[host / log.filename()].size()) << log;
    ASSERT_EQ(Build(Head() + Native("ABORT") + Set("MODIFY", "FALSE") + Apply(false)), 0);
    EXPECT_EQ(Start({kRemove, "MODIFY=FALSE"}), 0) << Log() << errors_;
    EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the user's app.txt");
}

// The bytes of the copied payload move the native progress, also after the nested action
// that made the target folder.
TEST_F(AsFound, NativeFileCopiesMoveTheProgress) {
    std::vector<std::string> names;
    int64_t bytes = 0;
    for (int i = 0; i < 40; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        const std::string text(100 + i, 'x');
        Payload("0000000A", names.back(), text);
        bytes += static_cast<int64_t>(text.size());
    }
    ASSERT_EQ(Build(Head("PayloadTotal = " + std::to_string(bytes) + "\n") + Native("ABORT") +
                    InstallFiles("C:\\Many\\Files", false, false) +
                    Statement("Write to Text File",
                              {"C:\\progress.txt", "$NATIVE_PROGRESS$|$QELT_thProgress$|$QELT_thMax$", "FALSE"}) +
                    Blocks({{4, names}})),
              0);
    ASSERT_EQ(Start(), 0) << Log();
    const std::string b = std::to_string(bytes);
    EXPECT_EQ(ReadFile(machine_.Host("C:\\progress.txt")), b + "|" + b + "|" + b + "\r\n");
}

// The builder refuses a listing whose codes the engine would refuse, naming the line.
TEST_F(AsFound, TheBuilderRefusesMissingAndMalformedCodes) {
    const std::string setup = Head();
    struct BuildCase {
        std::string listing;
        std::string message;
    };
    const BuildCase cases[] = {
        {"[Setup]\nProductCode = " + std::string(kProduct) + "\nRevisionCode =\n",
         "tvxbuild: line 3: The revision code is empty"},
        {"[Setup]\nProductCode = " + std::string(kProduct) + "\nProductTitle = T\n",
         "tvxbuild: line 1: [Setup] has no RevisionCode"},
        {"[Setup]\nProductCode = ..\\..\\Users\\Public\\Evil\nRevisionCode = " + std::string(kRevision) + "\n",
         "tvxbuild: line 2: The product code \"..\\..\\Users\\Public\\Evil\" is not a GUID in braces"},
    };
    for (const BuildCase& c : cases) {
        std::string errors;
        EXPECT_EQ(Build(c.listing, &errors), 1);
        EXPECT_EQ(errors.rfind(c.message, 0), 0u) << errors;
    }
    (void)setup;
}


// ---- faults over one representative install ----

constexpr const char* kProductB = "{5A5E0000-0000-4000-8000-000000000002}";
constexpr const char* kRevisionB = "{5A5E0000-0000-4000-8000-0000000000B3}";
constexpr const char* kProductC = "{5A5E0000-0000-4000-8000-000000000003}";
constexpr const char* kRevisionC = "{5A5E0000-0000-4000-8000-0000000000B4}";
constexpr const char* kSystemEnvironment = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Files, a replaced user file, registry (a new value and a replaced one), INI, the user's
// Path, a shared file and a shortcut: eight counted actions, the sixth replacing the user's
// file.
std::string Representative() {
    return Head() + Native("ABORT") +
           Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +      // 1
           Statement("Write Registry", {"0", "1", "Software\\UserApp", "Name", "new", "TRUE", ""}) +  // 2
           Statement("Edit INI File", {"C:\\Conf", "app.ini", "0", "Added", "Key", "Value"}) +       // 3
           Statement("Set Environment", {"PATH", ";C:\\AsFound", "0", "1", "TRUE", "FALSE"}) +       // 4
           InstallFiles("C:\\FApp", false, false) +                                                  // 5
           InstallFiles("C:\\App", false, false) +                                                   // 6
           InstallFiles("C:\\Common", false, true) +                                                 // 7
           Statement("Create Shortcut",
                     {"C:\\FApp\\b.txt", "Readme", "C:\\FMenu", "Read me", "", "C:\\FApp", "", "0", "0"}) +  // 8
           Apply(true) + Blocks({{8, {"b.txt", "c.txt"}}, {9, {"app.txt"}}, {10, {"shared.dll"}}});
}

// A product of files only whose setup, run with REMOVE=TRUE (its uninstall entry's command),
// takes the product off.
const std::string kFilesOnly = Head() + Native("ABORT") + Statement("If", {"REMOVE", "4", "TRUE", "FALSE"}) +
                               Apply(false) + Statement("Terminate Install", {}) + Statement("End", {}) +  // 4-7
                               InstallFiles("C:\\FApp", false, false) + Apply(true) + Blocks({{8, {"b.txt", "c.txt"}}});

// 1.1 of the product of files only: its upgrade takes 1.0 off through 1.0's undo logs, then
// installs its own.
const std::string kUpgrade = std::string("[Setup]\nProductCode = ") + kProduct +
                             "\nProductTitle = As Found\nVersion = 1.1\nRevisionCode = " + kRevisionC +
                             "\nDefaultLanguage = English\n" + Native("ABORT") +
                             Statement("If", {"RECOMMENDEDUPGRADE", "4", "TRUE", "FALSE"}) +         // 4
                             Set("NATIVE_LOGGING", "$NATIVE_OLDLOG$") + Apply(false) +               // 5, 6
                             Set("NATIVE_LOGGING", "") + Statement("End", {}) +                      // 7, 8
                             InstallFiles("C:\\FApp", false, false) + Apply(true) + Blocks({{9, {"b.txt"}}});

// The representative install with its files first: the rollback reaches the registry, INI
// and Path changes before it deletes the files.
std::string Late() {
    return Head() + Native("ABORT") + InstallFiles("C:\\FApp", false, false) +
           Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
           Statement("Write Registry", {"0", "1", "Software\\UserApp", "Name", "new", "TRUE", ""}) +
           Statement("Edit INI File", {"C:\\Conf", "app.ini", "0", "Added", "Key", "Value"}) +
           Statement("Set Environment", {"PATH", ";C:\\AsFound", "0", "1", "TRUE", "FALSE"}) +
           InstallFiles("C:\\App", false, false) + InstallFiles("C:\\Common", false, true) +
           Statement("Create Shortcut",
                     {"C:\\FApp\\b.txt", "Readme", "C:\\FMenu", "Read me", "", "C:\\FApp", "", "0", "0"}) +
           Apply(true) + Blocks({{4, {"b.txt", "c.txt"}}, {9, {"app.txt"}}, {10, {"shared.dll"}}});
}

// Whether the setups these tests start are sanitized builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedSetups = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedSetups = true;
#else
constexpr bool kSanitizedSetups = false;
#endif
#else
constexpr bool kSanitizedSetups = false;
#endif

class Faults : public AsFound {
public:
    void SetUp() override {
        AsFound::SetUp();
        DWORD error = 0;
        sys::RegWriteString(HKEY_CURRENT_USER, "Software\\UserApp", "Name", error, "old");
        sys::RegWriteString(HKEY_CURRENT_USER, "Environment", "Path", error, "C:\\UserBin");
        Payload("0000000A", "b.txt", std::string(300000, 'b'));
        Payload("0000000A", "c.txt", std::string(300000, 'c'));
        Payload("0000000B", "app.txt", "the setup's app.txt");
        Payload("0000000C", "shared.dll", "shared.dll content");
        // The data folder proves it holds the setup's data (a rerun asks for it otherwise).
        std::ofstream(dir_ / "data" / kProduct) << "";
        std::ofstream(dir_ / "data" / kProductB) << "";
    }
    // The machine without the engine cache of a revision (its saved state is written anew
    // by every run).
    std::set<std::string> SnapshotWithout(const std::string& revision) {
        std::set<std::string> lines;
        for (const std::string& line : After())
            if (line.find(revision) == std::string::npos) lines.insert(line);
        return lines;
    }
    // The undo logs of the machine, by path, with their bytes.
    std::map<std::string, std::string> UndoLogs() {
        std::map<std::string, std::string> logs;
        for (const auto& entry : fs::recursive_directory_iterator(machine_.root()))
            if (entry.path().string().find(".native.") != std::string::npos)
                logs[entry.path().string()] = ReadFile(entry.path());
        return logs;
    }
    int Remove() { return Start({kRemove, "MODIFY=FALSE"}); }
    // The user's INI files hold what they held; written and put back, they have a new time.
    std::set<std::string> After() {
        for (const char* ini : {"C:\\Conf\\app.ini", "C:\\Conf\\common.ini"})
            if (Exists(ini)) Stamp(Host(ini));
        return Snapshot();
    }
    std::string Removal(const std::string& head) { return head + Native("ABORT") + Set("MODIFY", "FALSE") + Apply(false); }
    // Runs the command of the product's uninstall entry as a user runs it ("program" and its
    // arguments, nothing added); its exit code, -1 when there is no entry.
    int RunUninstallString() {
        std::string text;
        DWORD error = 0;
        if (!sys::RegReadString(HKEY_LOCAL_MACHINE, kEntry, "UninstallString", error, text) || text.empty() ||
            text[0] != '"' || text.find('"', 1) == std::string::npos)
            return -1;
        const size_t quote = text.find('"', 1);
        std::vector<std::string> args;
        for (size_t at = quote + 1; at < text.size();) {
            const size_t end = std::min(text.find(' ', at), text.size());
            if (end > at) args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return RunProgram(Host(text.substr(1, quote - 1)).string(), args, errors_);
    }
};

// A fault at each action in turn: exit 11 and the machine as it was. Without a fault the
// install and its uninstall leave the machine as found too.
TEST_F(Faults, AFaultAtAnyActionLeavesTheMachineAsFound) {
    const auto before = Snapshot();
    for (const char* fault : {"1", "2", "3", "4", "5", "5.2", "5.3", "6", "7", "8", ""}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(Build(Representative()), 0);
        const int exit = Start({}, fault);
        if (*fault) {
            EXPECT_EQ(exit, 11) << Log() << errors_;
        } else {
            ASSERT_EQ(exit, 0) << Log() << errors_;
            EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the setup's app.txt");
            ASSERT_EQ(Build(Removal(Head())), 0);
            EXPECT_EQ(Remove(), 0) << Log() << errors_;
        }
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    }
}

// A rerun that fails at each action leaves the installed product whole, its undo logs
// byte for byte; the uninstall then leaves the machine as found.
TEST_F(Faults, AFailedRerunKeepsTheInstalledProduct) {
    const auto before = Snapshot();
    ASSERT_EQ(Build(Representative()), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    const auto installed = SnapshotWithout(kRevision);
    const auto logs = UndoLogs();
    ASSERT_EQ(logs.size(), 4u);
    // (The shortcut's save over an existing one makes no change the fault switch counts.)
    for (const char* fault : {"1", "2", "3", "4", "5", "5.2", "6", "7"}) {
        SCOPED_TRACE(fault);
        EXPECT_EQ(Start({}, fault), 11) << Log() << errors_;
        EXPECT_EQ(snapshot::Difference(installed, SnapshotWithout(kRevision)), "") << Log();
        EXPECT_EQ(UndoLogs(), logs);
    }
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_FALSE(Exists("C:\\FApp"));
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
}

// Two products share a file (the second finds it identical and keeps it), a section of the
// user's INI file, an INI file they make and the user's Path; uninstalled in both orders,
// the shared file stays until the last product goes and the machine ends as found. A user's
// own file under the shared path (older, so the first product replaces it) comes back byte
// for byte once the last product goes, whichever goes first.
TEST_F(Faults, TwoProductsSharingComeAndGoInBothOrders) {
    const auto product = [](const std::string& head, const std::string& name) {
        return head + Native("ABORT") + Set("NATIVE_OVERWRITE_OLDER", "FALSE") +
               InstallFiles("C:\\Shared", false, true) +
               Statement("Edit INI File", {"C:\\Conf", "common.ini", "0", "Products", name, "1"}) +
               Statement("Edit INI File", {"C:\\Conf", "new.ini", "0", "S", name, "1"}) +
               Statement("Set Environment", {"PATH", ";C:\\" + name, "0", "1", "TRUE", "FALSE"}) + Apply(true) +
               Blocks({{5, {"common.dll", "own.dll"}}});
    };
    const std::string a = Head(), b = HeadOf(kProductB, kRevisionB, "Second Product");
    Write("C:\\Conf\\common.ini", "[User]\r\nx=1\r\n");
    Payload("0000000A", "common.dll", "common.dll content");
    Payload("0000000A", "own.dll", "the products' own.dll");
    // Dates the overwrite check can compare: the user's file is a year older than the products'.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir_ / "data" / "OFFLINE" / "0000000A" / "0" / "own.dll", now);
    for (bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "A, B, then A and B go" : "A, B, then B and A go");
        Write("C:\\Shared\\own.dll", std::string("the user's own.dll\0\x01", 20));
        const fs::path own = Host("C:\\Shared\\own.dll");
        fs::last_write_time(own, now - std::chrono::hours(24 * 400));
        const auto before = Snapshot();
        ASSERT_EQ(Build(product(a, "A")), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        ASSERT_EQ(Build(product(b, "B")), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        EXPECT_EQ(SharedCount("C:\\Shared\\common.dll"), 2u);
        EXPECT_EQ(SharedCount("C:\\Shared\\own.dll"), 2u);
        ASSERT_EQ(Build(Removal(firstGoesFirst ? a : b)), 0);
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_EQ(ReadFile(Host("C:\\Shared\\common.dll")), "common.dll content");
        EXPECT_EQ(SharedCount("C:\\Shared\\common.dll"), 1u);
        EXPECT_EQ(ReadFile(Host("C:\\Shared\\own.dll")), "the products' own.dll");
        ASSERT_EQ(Build(Removal(firstGoesFirst ? b : a)), 0);
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_FALSE(Exists("C:\\Shared\\common.dll"));
        EXPECT_EQ(ReadFile(Host("C:\\Shared\\own.dll")), std::string("the user's own.dll\0\x01", 20));
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    }
}

// A folder reached through a link is the folder it leads to: one product shares the user's
// C:\Common\common.dll, another the same file as C:\Link\common.dll (C:\Link a link to
// C:\Common). The file counts twice, stays while either product is installed, and the user's
// file comes back after the last goes, in both orders.
TEST_F(Faults, AFileSharedThroughALinkAndItsFolderCountsTwice) {
    Payload("0000000A", "common.dll", "the products' common.dll");
    const std::string heads[] = {Head(), HeadOf(kProductB, kRevisionB, "Second Product")};
    const auto product = [&](int i) {
        return heads[i] + Native("ABORT") + InstallFiles(i == 0 ? "C:\\Common" : "C:\\Link", false, true) +
               Apply(true) + Blocks({{4, {"common.dll"}}});
    };
    Write("C:\\Common\\common.dll", "the user's common.dll");
    fs::create_directory_symlink("Common", Host("C:\\Link"));
    for (const bool viaFolderGoesFirst : {true, false}) {
        SCOPED_TRACE(viaFolderGoesFirst ? "the folder's product goes first" : "the link's product goes first");
        const auto before = Snapshot();
        ASSERT_EQ(Build(product(0)), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        ASSERT_EQ(Build(product(1)), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "the products' common.dll");
        EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 2u);
        ASSERT_EQ(Build(Removal(heads[viaFolderGoesFirst ? 0 : 1])), 0);
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "the products' common.dll") << Log();
        ASSERT_EQ(Build(Removal(heads[viaFolderGoesFirst ? 1 : 0])), 0);
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "the user's common.dll") << Log();
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    }
}

// One product installs a file unshared over the user's own, another shares it after (or
// before) it, or installs it unshared too; or one of them shares it with the keep flag, which
// leaves at the uninstall only a file the product put where none was: uninstalled in both
// orders, the other product's file stays while it is installed, and the user's file is back
// after the last of them. Then three products, one unshared and two shared, one of these
// spelling the folder in its short form: installed in every order and uninstalled in every
// order, the file is there while any of them is installed and the user's file is back after the
// last (a sanitized build runs six of the 36 orders, every install order and every uninstall
// order once).
TEST_F(Faults, AnUnsharedAndASharedProductOverTheUsersFileInBothOrders) {
    Payload("0000000A", "mixed.dll", "the products' mixed.dll");
    const std::string heads[] = {Head(), HeadOf(kProductB, kRevisionB, "Second Product")};
    // How a product installs the file: unshared, shared, or shared and kept.
    enum How { kUnshared, kShared, kSharedKept };
    const char* names[] = {"unshared", "shared", "shared and kept"};
    const auto product = [&](int i, How how) {
        return heads[i] + Native("ABORT") + InstallFiles("C:\\Mixed", false, how != kUnshared, how == kSharedKept) +
               Apply(true) + Blocks({{4, {"mixed.dll"}}});
    };
    // Each product's removal built once, in a folder of its own under the one program name.
    std::vector<fs::path> pairRemovals;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Build(Removal(heads[i])), 0);
        const fs::path at = dir_ / ("remove-pair-" + std::to_string(i));
        fs::create_directories(at);
        for (const char* f : {"setup", "setup.res"}) fs::copy_file(dir_ / f, at / f, fs::copy_options::overwrite_existing);
        pairRemovals.push_back(at / "setup");
    }
    const auto removePair = [&](int i) {
        return RunProgram(pairRemovals[static_cast<size_t>(i)].string(),
                          {"/s", "/l=C:\\setup.log", kRemove, "MODIFY=FALSE"}, errors_);
    };
    // The machine after a pair's two installs, copied for each order of its uninstalls.
    const fs::path pairRoot = machine_.root(), pairInstalled = pairRoot.parent_path() / "installed";
    for (const auto& [first, second] : {std::pair{kUnshared, kShared}, {kShared, kUnshared}, {kUnshared, kUnshared},
                                        {kSharedKept, kShared}, {kShared, kSharedKept}}) {
        SCOPED_TRACE(std::string(names[first]) + ", " + names[second]);
        Write("C:\\Mixed\\mixed.dll", "the user's mixed.dll");
        const auto before = Snapshot();
        ASSERT_EQ(Build(product(0, first)), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        ASSERT_EQ(Build(product(1, second)), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        CopyMachine(pairRoot, pairInstalled);
        for (const bool firstGoesFirst : {true, false}) {
            SCOPED_TRACE(firstGoesFirst ? "first goes first" : "second goes first");
            if (!firstGoesFirst) CopyMachine(pairInstalled, pairRoot);
            EXPECT_EQ(removePair(firstGoesFirst ? 0 : 1), 0) << Log() << errors_;
            EXPECT_EQ(ReadFile(Host("C:\\Mixed\\mixed.dll")), "the products' mixed.dll") << Log();
            EXPECT_EQ(removePair(firstGoesFirst ? 1 : 0), 0) << Log() << errors_;
            EXPECT_EQ(ReadFile(Host("C:\\Mixed\\mixed.dll")), "the user's mixed.dll");
            EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
        }
    }
    fs::remove_all(pairInstalled);

    const std::string folder = "C:\\Common Shared", file = folder + "\\common.dll";
    Write(file, "the user's common.dll");
    const std::string shortFolder = machine::ShortPathUtf8(folder).value_or("");
    ASSERT_NE(shortFolder.find('~'), std::string::npos) << shortFolder;
    Payload("0000000A", "common.dll", "the products' common.dll");
    const std::string three[] = {Head(), HeadOf(kProductB, kRevisionB, "Second Product"),
                                 HeadOf(kProductC, kRevisionC, "Third Product")};
    const char* threeNames[] = {"unshared", "shared", "shared in short form"};
    std::ofstream(dir_ / "data" / kProductC) << "";
    // Each product's install and removal in a folder of its own, under the one program name.
    std::vector<fs::path> installs, removals;
    for (int i = 0; i < 3; ++i) {
        for (const bool install : {true, false}) {
            ASSERT_EQ(Build(install ? three[i] + Native("ABORT") + InstallFiles(i == 2 ? shortFolder : folder, false, i > 0) +
                                          Apply(true) + Blocks({{4, {"common.dll"}}})
                                    : Removal(three[i])),
                      0);
            const fs::path at = dir_ / ((install ? "install-" : "remove-") + std::to_string(i));
            fs::create_directories(at);
            for (const char* f : {"setup", "setup.res"}) fs::copy_file(dir_ / f, at / f, fs::copy_options::overwrite_existing);
            if (install) fs::copy(dir_ / "data", at / "data", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            (install ? installs : removals).push_back(at / "setup");
        }
    }
    const auto run = [&](const fs::path& setup, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/s", "/l=C:\\setup.log"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(setup.string(), all, errors_);
    };
    const auto before = Snapshot();
    // The machine after the installs of one order, copied for each order of the uninstalls
    // with the times of its files (later copies are told by them).
    const fs::path root = machine_.root(), installed = root.parent_path() / "installed";
    const auto copyMachine = CopyMachine;
    int order[] = {0, 1, 2};
    int installOrder = 0;
    do {
        std::string installed_as;
        for (int i : order) installed_as += std::string(installed_as.empty() ? "" : ", ") + threeNames[i];
        SCOPED_TRACE("installed: " + installed_as);
        for (int i : order) {
            ASSERT_EQ(run(installs[static_cast<size_t>(i)], {}), 0) << Log() << errors_;
            EXPECT_EQ(ReadFile(Host(file)), "the products' common.dll");
        }
        // One count for the two shared products, under the file's long name.
        EXPECT_EQ(SharedCount(file), 2u);
        EXPECT_EQ(SharedCount(shortFolder + "\\common.dll"), 0u);
        copyMachine(root, installed);
        int gone[] = {0, 1, 2};
        int removalOrder = 0;
        do {
            if (kSanitizedSetups && removalOrder++ != installOrder) continue;
            std::string removed_as;
            for (int i : gone) removed_as += std::string(removed_as.empty() ? "" : ", ") + threeNames[i];
            SCOPED_TRACE("uninstalled: " + removed_as);
            copyMachine(installed, root);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(run(removals[static_cast<size_t>(gone[k])], {kRemove, "MODIFY=FALSE"}), 0) << Log() << errors_;
                if (k < 2) {
                    EXPECT_EQ(ReadFile(Host(file)), "the products' common.dll") << Log();
                }
            }
            EXPECT_EQ(ReadFile(Host(file)), "the user's common.dll") << Log();
            EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
        } while (std::next_permutation(std::begin(gone), std::end(gone)));
        // The last uninstall order left the machine as found: the next install order starts there.
        ++installOrder;
    } while (std::next_permutation(std::begin(order), std::end(order)));
    fs::remove_all(installed);
    // A count an earlier run stored under the short form is the file's count: a shared install
    // raises it and its uninstall lowers it again, leaving the file to the product counted there.
    SetSharedCount(shortFolder + "\\common.dll", 1);
    Write(file, "an earlier product's common.dll");
    ASSERT_EQ(run(installs[1], {}), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount(shortFolder + "\\common.dll"), 2u);
    ASSERT_EQ(run(removals[1], {kRemove, "MODIFY=FALSE"}), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount(shortFolder + "\\common.dll"), 1u);
    EXPECT_TRUE(Exists(file)) << Log();
}

// Three products add to an environment value none of them found (the first makes it and its
// key): uninstalled in every order, the value and its key go with the last of them.
TEST_F(Faults, AnEnvironmentValueTheProductsMadeGoesWithTheLastInEveryOrder) {
    const std::string heads[] = {Head(), HeadOf(kProductB, kRevisionB, "Second Product"),
                                 HeadOf(kProductC, kRevisionC, "Third Product")};
    const char* names[] = {"A", "B", "C"};
    std::vector<fs::path> installs, removals;
    for (int i = 0; i < 3; ++i) {
        for (const bool install : {true, false}) {
            ASSERT_EQ(Build(install ? heads[i] + Native("ABORT") +
                                          Statement("Set Environment", {"TVXPATH", std::string(";C:\\") + names[i], "0",
                                                                        "1", "TRUE", "TRUE"}) +
                                          Apply(true)
                                    : Removal(heads[i])),
                      0);
            // Each setup in a folder of its own, under the one program name.
            const fs::path folder = dir_ / (std::string(install ? "install-" : "remove-") + names[i]);
            fs::create_directories(folder);
            for (const char* file : {"setup", "setup.res"})
                fs::copy_file(dir_ / file, folder / file, fs::copy_options::overwrite_existing);
            (install ? installs : removals).push_back(folder / "setup");
        }
    }
    const auto run = [&](const fs::path& setup, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/s", "/l=C:\\setup.log"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(setup.string(), all, errors_);
    };
    // Every product's program is "setup", which ran once on this machine before (and left what
    // any run leaves under its name): a removal with nothing to remove leaves nothing more.
    const auto before = After();
    // The three install in one order; the machine after them is copied for each order of the
    // uninstalls.
    for (const fs::path& setup : installs) ASSERT_EQ(run(setup, {}), 0) << Log() << errors_;
    std::string value;
    DWORD error = 0;
    ASSERT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, kSystemEnvironment, "TVXPATH", error, value));
    EXPECT_EQ(value, ";C:\\A;C:\\B;C:\\C");
    const fs::path root = machine_.root(), installed = root.parent_path() / "installed";
    CopyMachine(root, installed);
    int order[] = {0, 1, 2};
    bool first = true;
    do {
        SCOPED_TRACE(std::string(names[order[0]]) + names[order[1]] + names[order[2]]);
        if (!first) CopyMachine(installed, root);
        first = false;
        for (int i : order) EXPECT_EQ(run(removals[static_cast<size_t>(i)], {kRemove, "MODIFY=FALSE"}), 0) << Log();
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    } while (std::next_permutation(std::begin(order), std::end(order)));
    fs::remove_all(installed);
}

// A shared install over the user's own unshared file keeps a copy of it: the uninstall
// takes the product's copy and its count away and puts the user's file back.
TEST_F(Faults, ASharedFileOverTheUsersOwnComesBackAtTheUninstall) {
    Write("C:\\Lib\\user.dll", "the user's own user.dll");
    Payload("0000000A", "user.dll", "the product's user.dll");
    const auto before = Snapshot();
    ASSERT_EQ(Build(Head() + Native("ABORT") + InstallFiles("C:\\Lib", false, true) + Apply(true) +
                    Blocks({{4, {"user.dll"}}})),
              0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    EXPECT_EQ(ReadFile(Host("C:\\Lib\\user.dll")), "the product's user.dll");
    EXPECT_EQ(SharedCount("C:\\Lib\\user.dll"), 1u);
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
}

// An uninstall that cannot do its work says so: undo logs cut short end it with exit 11 and
// the cause on stderr, and the product stays registered with its logs.
TEST_F(Faults, AnUninstallOfCutShortLogsSaysSo) {
    ASSERT_EQ(Build(Representative()), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    std::string data;
    for (const auto& [path, text] : UndoLogs())
        if (path.find(".native.data.log") != std::string::npos) {
            data = path;
            // A crash after the first line of the data log.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, text.find('\n') + 1);
        }
    ASSERT_FALSE(data.empty());
    const auto logs = UndoLogs();
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 11) << Log() << errors_;
    EXPECT_NE(errors_.find("did not take the product off"), std::string::npos) << errors_;
    EXPECT_NE(errors_.find("cut short"), std::string::npos) << errors_;
    EXPECT_EQ(UndoLogs(), logs);
    EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the setup's app.txt");
}

// A rollback goes on past an undo step that fails (the user's replaced file has become a
// folder meanwhile), undoes the older changes, keeps the user's file in the backup and says
// so at its end.
TEST_F(Faults, ARollbackGoesOnPastAFailingStep) {
    Payload("0000000A", "app.txt", "the setup's app.txt");
    ASSERT_EQ(Build(Head() + Native("ABORT") +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +  // 1
                    InstallFiles("C:\\App", false, false) +                                              // 2
                    Statement("Delete Files", {"C:\\App", "app.txt", "TRUE"}) +                                  // 3
                    Statement("Create Folder", {"C:\\App\\app.txt"}) +                                   // 4
                    Statement("Write to Text File", {"C:\\App\\app.txt\\x.txt", "x", "FALSE"}) +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "W", "x", "TRUE", ""}) +  // 5
                    Apply(true) + Blocks({{5, {"app.txt"}}}), &errors_),
              0) << errors_;
    EXPECT_EQ(Start({}, "5"), 11) << Log() << errors_;
    EXPECT_NE(errors_.find("The rollback could not undo 1 change"), std::string::npos) << errors_;
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "Software\\AsFound", "V")) << Log();
    bool kept = false;
    for (const auto& entry : fs::recursive_directory_iterator(machine_.root()))
        if (entry.is_regular_file() && ReadFile(entry.path()) == "the user's app.txt") kept = true;
    EXPECT_TRUE(kept);
}

// Errors name their cause: a payload file missing from the data folder by its own path,
// a refused self-registration by what the registration program said.
TEST_F(Faults, ErrorsNameTheirCause) {
    ASSERT_EQ(Build(Head() + Native("ABORT") + InstallFiles("C:\\NoSources", false, false) +
                    Blocks({{4, {"missing.txt"}}})),
              0);
    EXPECT_EQ(Start(), 11) << Log();
    // By its host path, as the host names it.
    EXPECT_NE(errors_.find((dir_ / "data" / "OFFLINE" / "0000000A" / "0" / "missing.txt").string()), std::string::npos)
        << errors_;
    Payload("0000000A", "bad.dll", "no library at all");
    ASSERT_EQ(Build(Head() + Native("ABORT") + InstallFiles("C:\\Reg", true, false) + Apply(true) +
                    Blocks({{4, {"bad.dll"}}})),
              0);
    EXPECT_EQ(Start(), 11) << Log();
    EXPECT_EQ(errors_.find("A device attached to the system is not functioning"), std::string::npos) << errors_;
    EXPECT_NE(errors_.find("cannot be loaded as a library"), std::string::npos) << errors_;
    // A folder put where the user's INI file was, before the uninstall that restores its line.
    ASSERT_EQ(Build(Head() + Native("ABORT") +
                    Statement("Edit INI File", {"C:\\Conf", "app.ini", "0", "Main", "Keep", "2"}) + Apply(true)),
              0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    fs::remove(Host("C:\\Conf\\app.ini"));
    fs::create_directories(Host("C:\\Conf\\app.ini"));
    ASSERT_EQ(Build(Removal(Head())), 0);
    Remove();
    const std::string told = Log() + errors_;
    EXPECT_NE(told.find("C:\\Conf\\app.ini is a folder, not an INI file"), std::string::npos) << told;
    EXPECT_EQ(told.find("basic_filebuf"), std::string::npos) << told;
}

// Undo logs that cannot be written (a folder where one of them belongs): a rollback undoes the
// run from the entries it holds, whether an action fails or the install's own last flush
// does; the run ends with an error and the machine is as found.
TEST_F(Faults, UnwritableUndoLogsStillRollBack) {
    for (const char* fault : {"8", ""}) {
        SCOPED_TRACE(fault);
        const auto before = SnapshotWithout(kRevision);
        fs::create_directories(
            Host(std::string("C:\\ProgramData\\") + kRevision + "\\" + kProduct + ".native.weight.log"));
        ASSERT_EQ(Build(Representative()), 0);
        EXPECT_EQ(Start({}, fault), 11) << Log() << errors_;
        EXPECT_NE(Log().find("cannot be written"), std::string::npos) << Log();
        EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the user's app.txt");
        EXPECT_EQ(snapshot::Difference(before, SnapshotWithout(kRevision)), "") << Log() << errors_;
        fs::remove_all(Host(std::string("C:\\ProgramData\\") + kRevision));
    }
}

// A target folder given with "." and ".." levels is recorded as the machine resolves it:
// the uninstall takes everything away again.
TEST_F(Faults, ATargetWithDotLevelsIsUninstalledWhole) {
    Payload("0000000A", "a.txt", "a");
    const auto before = Snapshot();
    ASSERT_EQ(Build(Head() + Native("ABORT") + InstallFiles("C:\\Dots\\.\\Sub\\..\\App", false, false) +
                    Apply(true) + Blocks({{4, {"a.txt"}}})),
              0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    EXPECT_EQ(ReadFile(Host("C:\\Dots\\App\\a.txt")), "a");
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
}

// A backup that cannot be made (its folder's place taken by a file) fails the step under the
// error policy: ABORT ends the run, IGNORE goes on without replacing the file; the user's
// file stays either way, also through the uninstall.
TEST_F(Faults, AFileWhoseBackupCannotBeMadeIsNotReplaced) {
    Payload("0000000A", "app.txt", "the setup's app.txt");
    for (const char* policy : {"ABORT", "IGNORE"}) {
        SCOPED_TRACE(policy);
        // (The product's cache folder is the engine's: the uninstall takes it away.)
        const auto before = SnapshotWithout(kRevision);
        Write(std::string("C:\\ProgramData\\") + kRevision + "\\" + kProduct + ".backup", "in the way");
        ASSERT_EQ(Build(Head() + Native(policy) + InstallFiles("C:\\App", false, false) + Apply(true) +
                        Blocks({{4, {"app.txt"}}})),
                  0);
        const bool abort = std::string(policy) == "ABORT";
        EXPECT_EQ(Start(), abort ? 11 : 0) << Log() << errors_;
        EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the user's app.txt");
        EXPECT_NE(Log().find("cannot be kept for the undo"), std::string::npos) << Log();
        if (!abort) {
            ASSERT_EQ(Build(Removal(Head())), 0);
            EXPECT_EQ(Remove(), 0) << Log() << errors_;
        }
        EXPECT_EQ(snapshot::Difference(before, SnapshotWithout(kRevision)), "") << Log();
    }
}

// A move over the user's file keeps a copy of it: a rollback moves the moved file back and
// puts the user's file in its place again. With the user's file held by another process, the
// moved file waits for the next start: the rollback cancels that and moves it back.
TEST_F(Faults, ARolledBackMoveGivesBothFilesBack) {
    Write("C:\\Src\\app.txt", "the user's other app.txt");
    const auto before = Snapshot();
    ASSERT_EQ(Build(Head() + Native("ABORT") +
                    Statement("Copy/Move Local Files", {"C:\\Src", "app.txt", "C:\\App", "", "FALSE", "|FALSE"}) +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true)),
              0);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        HANDLE h = held ? CreateFileA("C:\\App\\app.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                        : nullptr;
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Start({}, "2"), 11) << Log() << errors_;
        if (held) CloseHandle(h);
        EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the user's app.txt");
        EXPECT_EQ(ReadFile(Host("C:\\Src\\app.txt")), "the user's other app.txt");
        EXPECT_TRUE(machine::PendingOperations().empty());
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    }
}

// The upgrade road: 2.0 removes 1.0 through its undo logs, then fails at each of its own
// actions. The machine is left with neither version (the removal has run), as before 1.0, and
// the run says so and how to get a working product back; 1.0's setup then installs again.
TEST_F(Faults, AFailedUpgradeSaysNoVersionIsLeft) {
    constexpr const char* kRevision2 = "{5A5E0000-0000-4000-8000-0000000000B4}";
    const std::string v1 = Head() + Native("ABORT") + InstallFiles("C:\\FApp", false, false) + Apply(true) +
                           Blocks({{4, {"b.txt", "c.txt"}}});
    const std::string v2 = std::string("[Setup]\nProductCode = ") + kProduct +
                           "\nProductTitle = As Found\nVersion = 2.0\nRevisionCode = " + kRevision2 +
                           "\nDefaultLanguage = English\n" + Native("ABORT") +
                           Statement("If", {"RECOMMENDEDUPGRADE", "4", "TRUE", "FALSE"}) +             // 4
                           Set("NATIVE_LOGGING", "$NATIVE_OLDLOG$") + Apply(false) +                   // 5, 6
                           Set("NATIVE_LOGGING", "") + Set("NATIVE_ERROR", "ABORT") + Statement("End", {}) +  // 7-9
                           InstallFiles("C:\\FApp", false, false) +                                    // 10
                           Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "2", "TRUE", ""}) +  // 11
                           Apply(true) + Blocks({{10, {"b.txt"}}});
    const auto before = Snapshot();
    for (const char* fault : {"1", "2"}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(Build(v1), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        ASSERT_TRUE(Exists("C:\\FApp\\c.txt"));
        ASSERT_EQ(Build(v2), 0);
        EXPECT_EQ(Start({}, fault), 11) << Log() << errors_;
        EXPECT_NE(errors_.find("As Found 1.0 was removed by this run before it failed, and this run was rolled back: "
                               "no version of the product is installed"),
                  std::string::npos)
            << errors_;
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    }
    // The earlier setup brings the product back.
    ASSERT_EQ(Build(v1), 0);
    EXPECT_EQ(Start(), 0) << Log() << errors_;
    EXPECT_TRUE(Exists("C:\\FApp\\c.txt"));
}

// A run that a runtime error ends after native changes were made is rolled back, as a
// cancel's run is: here the undo logs cannot be flushed where a changed NATIVE_LOGGING asks
// for them (a file is in the way of the cache folder).
TEST_F(Faults, ARuntimeErrorRollsTheRunBack) {
    const std::string other = "C:\\Other\\{5A5E0000-0000-4000-8000-0000000000F1}";
    for (const char* suffix : {".native.elements.log", ".native.data.log", ".native.weight.log", ".native.bitness.log"})
        Write(other + suffix, "");
    Write(std::string("C:\\ProgramData\\") + kRevision, "in the way");
    const auto before = Snapshot();
    ASSERT_EQ(Build(Head() + Native("ABORT") +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +  // 4
                    InstallFiles("C:\\FApp", false, false) +                                           // 5
                    Set("NATIVE_LOGGING", other) + Apply(true) + Blocks({{5, {"b.txt", "c.txt"}}})),
              0);
    EXPECT_EQ(Start(), 11) << Log() << errors_;
    EXPECT_NE(errors_.find("cannot be created"), std::string::npos) << errors_;
    EXPECT_NE(Log().find("<NATIVE ROLLBACK>"), std::string::npos) << Log();
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
}

// A user folder on a file system of its own (a small tmpfs mounted inside the drive): the
// user's file an install replaced there comes back across the two file systems, after a
// rolled-back run (exit 11) and after the uninstall (exit 0, the product's cache gone). Made
// read-only, the folder fails the install and the uninstall with exit 11 and the file's name;
// a file there that another process holds is replaced at the next start.
TEST_F(Faults, AUserFolderOnAFileSystemOfItsOwnGetsItsFileBack) {
    const std::string folder = "C:\\Users\\Public\\Mounted";
    const fs::path mount = Host(folder);
    fs::create_directories(mount);
    if (::mount("tvxuser", mount.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        fs::path mount;
        ~Unmount() { ::umount2(mount.c_str(), MNT_DETACH); }
    } unmount{mount};
    Write(folder + "\\app.txt", "the user's app.txt on its own file system");
    Payload("0000000A", "app.txt", "the setup's app.txt");
    Payload("0000000A", "new.txt", "the setup's new.txt");
    const std::string install = Head() + Native("ABORT") + InstallFiles(folder, false, false) +
                                Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
                                Apply(true) + Blocks({{4, {"app.txt", "new.txt"}}});
    ASSERT_EQ(Build(install), 0);
    const auto before = Snapshot();
    EXPECT_EQ(Start({}, "2"), 11) << Log() << errors_;
    EXPECT_EQ(ReadFile(Host(folder + "\\app.txt")), "the user's app.txt on its own file system");
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    EXPECT_EQ(ReadFile(Host(folder + "\\app.txt")), "the setup's app.txt");
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(ReadFile(Host(folder + "\\app.txt")), "the user's app.txt on its own file system");
    EXPECT_FALSE(Exists(std::string("C:\\ProgramData\\") + kRevision));
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    // The same file system read-only: the user's file is not in use, so nothing waits for the
    // next start. The install fails naming the file and the cause, the machine as found; so
    // does the uninstall of a product whose file cannot go, until the folder can be written.
    const auto readOnly = [&](bool on) {
        return ::mount(nullptr, mount.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
    };
    ASSERT_TRUE(readOnly(true)) << std::strerror(errno);
    ASSERT_EQ(Build(install), 0);
    EXPECT_EQ(Start(), 11) << Log() << errors_;
    EXPECT_NE(errors_.find("Access is denied."), std::string::npos) << errors_;
    EXPECT_NE(errors_.find(folder + "\\app.txt"), std::string::npos) << errors_;
    EXPECT_TRUE(machine::PendingOperations().empty());
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    ASSERT_TRUE(readOnly(false)) << std::strerror(errno);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_TRUE(readOnly(true)) << std::strerror(errno);
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 11) << Log() << errors_;
    EXPECT_NE(errors_.find("Access is denied."), std::string::npos) << errors_;
    EXPECT_NE(errors_.find(folder + "\\new.txt"), std::string::npos) << errors_;
    EXPECT_TRUE(machine::PendingOperations().empty());
    ASSERT_TRUE(readOnly(false)) << std::strerror(errno);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    // The user's file held open by another process (this one) is in use: its replacement waits
    // for the next start, beside it on its own file system (a move at the next start never
    // crosses file systems), and the next start puts the setup's file in place; the uninstall
    // gives the user's file back.
    ASSERT_EQ(Build(install), 0);
    HANDLE held = CreateFileA((folder + "\\app.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Start(), 0) << Log() << errors_;
    CloseHandle(held);
    EXPECT_EQ(ReadFile(Host(folder + "\\app.txt")), "the user's app.txt on its own file system");
    ASSERT_EQ(machine::PendingOperations().size(), 1u);
    EXPECT_EQ(machine::PendingOperations()[0].target, folder + "\\app.txt");
    EXPECT_TRUE(win32::RestartMachine().failed_operations.empty());
    EXPECT_EQ(ReadFile(Host(folder + "\\app.txt")), "the setup's app.txt");
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    // Before any next start, with the file still held: the uninstall, and a run that fails
    // after the replacement was scheduled, cancel the waiting move and take its new file away
    // (beside the file on its own file system, in the engine cache on the drive's). The
    // user's file was never replaced; nothing waits for the next start, the machine as found.
    const std::string onDrive = "C:\\Users\\Public\\Held";
    Write(onDrive + "\\app.txt", "the user's app.txt on the drive");
    const auto beforeHeld = Snapshot();
    for (const std::string& where : {folder, onDrive}) {
        SCOPED_TRACE(where);
        const std::string file = where + "\\app.txt";
        const std::string text = ReadFile(Host(file));
        const std::string installHere = Head() + Native("ABORT") + InstallFiles(where, false, false) +
                                        Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
                                        Apply(true) + Blocks({{4, {"app.txt", "new.txt"}}});
        ASSERT_EQ(Build(installHere), 0);
        held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Start(), 0) << Log() << errors_;
        ASSERT_EQ(machine::PendingOperations().size(), 1u);
        if (where == folder) {
            // As an uninstall killed after the step cancelled the move and took its new file
            // away, before it recorded the step as done, leaves it: the step runs again.
            const machine::PendingOperation op = machine::PendingOperations()[0];
            ASSERT_TRUE(win32::CancelPendingMoveA(op.source.c_str(), op.target.c_str()));
            ASSERT_TRUE(DeleteFileA(op.source.c_str()));
        }
        ASSERT_EQ(Build(Removal(Head())), 0);
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_TRUE(machine::PendingOperations().empty());
        EXPECT_EQ(ReadFile(Host(file)), text);
        EXPECT_EQ(snapshot::Difference(beforeHeld, After()), "") << Log();
        ASSERT_EQ(Build(installHere), 0);
        EXPECT_EQ(Start({}, "2"), 11) << Log() << errors_;
        EXPECT_NE(Log().find("<NATIVE ROLLBACK>"), std::string::npos) << Log();
        EXPECT_TRUE(machine::PendingOperations().empty());
        EXPECT_EQ(ReadFile(Host(file)), text);
        EXPECT_EQ(snapshot::Difference(beforeHeld, After()), "") << Log();
        CloseHandle(held);
    }
}

// What waits for the next start is undone with its run and acts only on the file it was
// scheduled for. Each row holds a file of C:\App as another program would, runs the product's
// setup (and its uninstall or a reinstall) before any restart, and checks what is left; the
// machine is then as found (the user's file written back as it was where the row changed it).
TEST_F(Faults, WhatWaitsForTheNextStartActsOnlyOnItsOwnFile) {
    const fs::path notes = machine_.root().parent_path() / "regsvr32.txt";
    for (const char* system : {"System32", "SysWOW64"}) {
        const std::string program = std::string("C:\\Windows\\") + system + "\\regsvr32.exe";
        Write(program, "#!/bin/sh\necho \"$@\" >> '" + notes.string() + "'\nexit 0\n");
        fs::permissions(Host(program), fs::perms::owner_all);
    }
    Write("C:\\App\\reg.dll", "the user's registered reg.dll");
    Payload("0000000A", "app.txt", "the setup's app.txt");
    Payload("0000000A", "p.dll", "the setup's p.dll");
    Payload("0000000A", "reg.dll", "the setup's reg.dll");
    const auto setup = [&](const char* file, bool selfRegister) {
        return Head() + Native("ABORT") + InstallFiles("C:\\App", selfRegister, false) +
               Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true) +
               Blocks({{4, {file}}});
    };
    const auto hold = [&](const char* file, DWORD share) {
        return CreateFileA((std::string("C:\\App\\") + file).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const auto runOnceValues = [] {
        size_t n = 0;
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                              KEY_READ | view, &key) != ERROR_SUCCESS)
                continue;
            for (DWORD i = 0;; ++i, ++n) {
                char name[256];
                DWORD size = sizeof name;
                if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            }
            RegCloseKey(key);
        }
        return n;
    };
    const auto before = Snapshot();
    const struct Row {
        const char* name;
        std::function<void()> run;
    } rows[] = {
        {"a user's edit of a held file whose replacement waited survives the uninstall",
         [&] {
             ASSERT_EQ(Build(setup("app.txt", false)), 0);
             HANDLE h = hold("app.txt", 0);
             ASSERT_EQ(Start(), 0) << Log() << errors_;
             CloseHandle(h);
             ASSERT_EQ(machine::PendingOperations().size(), 1u);
             Write("C:\\App\\app.txt", "the user's edit");
             ASSERT_EQ(Build(Removal(Head())), 0);
             EXPECT_EQ(Remove(), 0) << Log() << errors_;
             EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the user's edit");
             Write("C:\\App\\app.txt", "the user's app.txt");
         }},
        {"a held file the user deleted once its replacement waited does not come back with the uninstall",
         [&] {
             ASSERT_EQ(Build(setup("app.txt", false)), 0);
             HANDLE h = hold("app.txt", 0);
             ASSERT_EQ(Start(), 0) << Log() << errors_;
             CloseHandle(h);
             fs::remove(Host("C:\\App\\app.txt"));
             ASSERT_EQ(Build(Removal(Head())), 0);
             EXPECT_EQ(Remove(), 0) << Log() << errors_;
             EXPECT_FALSE(Exists("C:\\App\\app.txt"));
             Write("C:\\App\\app.txt", "the user's app.txt");
         }},
        {"a file reinstalled after its deletion waited survives the restart",
         [&] {
             ASSERT_EQ(Build(setup("p.dll", false)), 0);
             ASSERT_EQ(Start(), 0) << Log() << errors_;
             HANDLE h = hold("p.dll", 0);
             ASSERT_EQ(Build(Removal(Head())), 0);
             ASSERT_EQ(Remove(), 0) << Log() << errors_;
             CloseHandle(h);
             ASSERT_FALSE(machine::PendingOperations().empty());
             ASSERT_EQ(Build(setup("p.dll", false)), 0);
             ASSERT_EQ(Start(), 0) << Log() << errors_;
             EXPECT_TRUE(win32::RestartMachine().failed_operations.empty());
             EXPECT_EQ(ReadFile(Host("C:\\App\\p.dll")), "the setup's p.dll");
             EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
             ASSERT_EQ(Build(Removal(Head())), 0);
             EXPECT_EQ(Remove(), 0) << Log() << errors_;
         }},
        {"the rollback of a held self-registering file leaves the user's registration and no RunOnce value",
         [&] {
             ASSERT_EQ(Build(setup("reg.dll", true)), 0);
             HANDLE h = hold("reg.dll", 0);
             EXPECT_EQ(Start({}, "2"), 11) << Log() << errors_;
             CloseHandle(h);
             EXPECT_EQ(ReadFile(Host("C:\\App\\reg.dll")), "the user's registered reg.dll");
             EXPECT_EQ(ReadFile(notes), "");
             EXPECT_EQ(runOnceValues(), 0u);
         }},
        {"the uninstall before the restart of a held self-registering file leaves the user's registration",
         [&] {
             ASSERT_EQ(Build(setup("reg.dll", true)), 0);
             HANDLE h = hold("reg.dll", 0);
             ASSERT_EQ(Start(), 0) << Log() << errors_;
             CloseHandle(h);
             EXPECT_EQ(runOnceValues(), 1u);
             ASSERT_EQ(Build(Removal(Head())), 0);
             EXPECT_EQ(Remove(), 0) << Log() << errors_;
             EXPECT_EQ(ReadFile(Host("C:\\App\\reg.dll")), "the user's registered reg.dll");
             EXPECT_EQ(ReadFile(notes), "");
             EXPECT_EQ(runOnceValues(), 0u);
         }},
        {"a held file moved aside leaves nothing after the rollback",
         [&] {
             ASSERT_EQ(Build(setup("app.txt", false)), 0);
             HANDLE h = hold("app.txt", FILE_SHARE_READ | FILE_SHARE_DELETE);
             EXPECT_EQ(Start({}, "2"), 11) << Log() << errors_;
             CloseHandle(h);
             EXPECT_FALSE(Exists("C:\\App\\app.txt.0"));
             EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the user's app.txt");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.run();
        EXPECT_TRUE(machine::PendingOperations().empty());
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
        fs::remove(notes);
    }
}

// An undo step that fails (the user's replaced file has become a folder) under ABORT ends the
// uninstall with exit 11 and its cause; the product stays registered, its logs keep what is
// left to undo, and the uninstall after the cause is mended leaves the machine as found (the
// shared count another product holds drops once).
TEST_F(Faults, AFailingUndoStepEndsTheUninstallWithEleven) {
    const auto before = Snapshot();
    ASSERT_EQ(Build(Representative()), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    const fs::path app = Host("C:\\App\\app.txt");
    fs::remove(app);
    fs::create_directories(app / "x");
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 11) << Log() << errors_;
    EXPECT_NE(errors_.find("did not take the product off"), std::string::npos) << errors_;
    EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\As Found"));
    EXPECT_EQ(UndoLogs().size(), 4u);
    EXPECT_EQ(SharedCount("C:\\Common\\shared.dll"), 1u);
    fs::remove_all(app);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount("C:\\Common\\shared.dll"), 1u);
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
}

// A run killed (SIGKILL) after it replaced the user's file and before it wrote its undo logs,
// then a rerun and the uninstall: the copy the killed run kept is taken over by the rerun, and
// the uninstall gives the user's file back with nothing left in the cache.
TEST_F(Faults, AKilledRunsKeptOriginalComesBackAtTheUninstall) {
    const fs::path hold = Host("C:\\Tools\\hold.exe");
    fs::create_directories(hold.parent_path());
    // Holds the first run until it is killed; lets the later runs through.
    std::ofstream(hold) << "#!/bin/sh\nd=$(dirname \"$0\")\n[ -f \"$d/go\" ] && exit 0\n"
                           "echo $$ > \"$d/held.tmp\" && mv \"$d/held.tmp\" \"$d/held.pid\"\nexec sleep 60\n";
    fs::permissions(hold, fs::perms::owner_all);
    for (const char* overwrite : {"ALWAYS", "NEVER"}) {
        SCOPED_TRACE(overwrite);
        fs::remove(hold.parent_path() / "go");
        Write("C:\\App\\config.txt", "the user's config.txt");
        Payload("0000000A", "config.txt", "the setup's config.txt");
        ASSERT_EQ(Build(Head() + Native("ABORT") + InstallFiles("C:\\App", false, false) +
                        Statement("Run Program", {"C:\\Tools\\hold.exe", "TRUE", "", "TRUE", "R"}) + Apply(true) +
                        Blocks({{4, {"config.txt"}}})),
                  0);
        const fs::path held = hold.parent_path() / "held.pid";
        const pid_t pid = tvxtest::StartProgram((dir_ / "setup").string(), {"/s"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(held) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(held));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::kill(std::stoi(ReadFile(held)), SIGKILL);
        fs::remove(held);
        EXPECT_EQ(ReadFile(Host("C:\\App\\config.txt")), "the setup's config.txt");
        std::ofstream(hold.parent_path() / "go") << "";
        // The rerun finds the killed run's file: it replaces it or keeps it, as told.
        ASSERT_EQ(Build(Head() + Native("ABORT") + Set("NATIVE_OVERWRITE", overwrite) +
                        InstallFiles("C:\\App", false, false) + Apply(true) + Blocks({{5, {"config.txt"}}})),
                  0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        EXPECT_EQ(ReadFile(Host("C:\\App\\config.txt")), "the setup's config.txt");
        ASSERT_EQ(Build(Removal(Head())), 0);
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_EQ(ReadFile(Host("C:\\App\\config.txt")), "the user's config.txt");
        EXPECT_FALSE(Exists(std::string("C:\\ProgramData\\") + kRevision));
    }
}
// The uninstall entry's setup run as the entry runs it: its ModifyPath (the cached copy
// without arguments) is a maintenance run that ends with 0; a remove in a modify run keeps the
// entry and the cache together; the entry's UninstallString then takes the product off and
// leaves the machine as found.
TEST_F(Faults, TheCachedSetupRunsAsTheUninstallEntryRunsIt) {
    const std::string listing =
        Head() + Native("ABORT") + Statement("If", {"REMOVE", "4", "TRUE", "FALSE"}) + Apply(false) +  // 4, 5
        Statement("Terminate Install", {}) + Statement("End", {}) +                                    // 6, 7
        Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
        Statement("Edit INI File", {"C:\\Conf", "app.ini", "0", "Added", "Key", "Value"}) + Apply(true);
    const std::string entry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\As Found";
    const auto before = Snapshot();
    ASSERT_EQ(Build(listing), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    const std::string cached = Host(std::string("C:\\ProgramData\\") + kRevision + "\\setup").string();
    const auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/s", "/l=C:\\setup.log"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(cached, all, errors_);
    };
    EXPECT_EQ(run({}), 0) << Log() << errors_;
    EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, entry));
    // A remove in a modify run: the entry and the cache it runs stay together.
    EXPECT_EQ(run({kRemove}), 0) << Log() << errors_;
    EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, entry));
    EXPECT_TRUE(fs::exists(cached));
    EXPECT_EQ(run({kRemove, "MODIFY=FALSE"}), 0) << Log() << errors_;
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, entry));
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
}

// The names of n payload files.
std::vector<std::string> Names(int n, const char* stem) {
    std::vector<std::string> names;
    char name[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "%s%03d.dll", stem, i);
        names.push_back(name);
    }
    return names;
}

// Runs setups at once (each silent, with a setup log of its own); their exit codes.
std::vector<int> RunTogether(const std::vector<std::pair<fs::path, std::vector<std::string>>>& runs) {
    std::vector<pid_t> pids;
    for (const auto& [setup, args] : runs) {
        std::vector<std::string> all = {"/s", "/l=C:\\setup.log." + std::to_string(pids.size())};
        all.insert(all.end(), args.begin(), args.end());
        pids.push_back(tvxtest::StartProgram(setup.string(), all));
    }
    std::vector<int> exits;
    for (const pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        exits.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return exits;
}

// Setups of their own in folders of their own, under the one program name, beside a copy of
// the payload.
class Together : public Faults {
public:
    // Runs at once are about how whole processes interleave on one machine; a sanitized setup
    // runs several times slower (these cases take three minutes there against one), which
    // changes the interleavings more than it checks them. The code each run goes through is
    // run sanitized by the single-run cases of this file; these run in the normal build.
    void SetUp() override {
        if (kSanitizedSetups) GTEST_SKIP() << "runs at once are checked in the normal build";
        Faults::SetUp();
    }
    fs::path BuildInto(const std::string& name, const std::string& listing) {
        EXPECT_EQ(Build(listing), 0);
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        for (const char* file : {"setup", "setup.res"})
            fs::copy_file(dir_ / file, folder / file, fs::copy_options::overwrite_existing);
        fs::remove_all(folder / "data");
        fs::copy(dir_ / "data", folder / "data", fs::copy_options::recursive);
        return folder / "setup";
    }
    std::string UserBytes(const std::string& name) { return "the user's own " + name; }
    // The user's own files under the products' folder.
    void WriteUsersFiles(const std::string& folder, const std::vector<std::string>& names) {
        for (const std::string& name : names) Write(folder + "\\" + name, UserBytes(name));
    }
    int UsersFilesBack(const std::string& folder, const std::vector<std::string>& names) {
        int back = 0;
        for (const std::string& name : names) back += ReadFile(Host(folder + "\\" + name)) == UserBytes(name);
        return back;
    }
};

// Two products that share 200 files over the user's own, installed at once and removed at
// once: each run takes the machine in turn, every count is 2, and the user's files all come
// back once both are gone.
TEST_F(Together, TwoProductsSharingFilesInstallAtOnce) {
    const std::vector<std::string> names = Names(200, "s");
    for (const std::string& name : names) Payload("0000000A", name, "the products' " + name);
    const auto product = [&](const std::string& head) {
        return head + Native("ABORT") + InstallFiles("C:\\Shared", false, true) + Apply(true) + Blocks({{4, names}});
    };
    const std::string heads[] = {Head(), HeadOf(kProductB, kRevisionB, "Second Product")};
    const fs::path a = BuildInto("a", product(heads[0])), b = BuildInto("b", product(heads[1]));
    const fs::path ra = BuildInto("ra", Removal(heads[0])), rb = BuildInto("rb", Removal(heads[1]));
    WriteUsersFiles("C:\\Shared", names);
    const auto before = Snapshot();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(RunTogether({{a, {}}, {b, {}}}), (std::vector<int>{0, 0}));
        int counted = 0;
        for (const std::string& name : names) counted += SharedCount("C:\\Shared\\" + name) == 2;
        EXPECT_EQ(counted, 200);
        EXPECT_EQ(RunTogether({{ra, {kRemove, "MODIFY=FALSE"}}, {rb, {kRemove, "MODIFY=FALSE"}}}),
                  (std::vector<int>{0, 0}));
        EXPECT_EQ(UsersFilesBack("C:\\Shared", names), 200);
    }
    EXPECT_EQ(snapshot::Difference(before, After()), "");
}

// One setup started twice at once: a run that ends with 0 leaves the product whole, one that
// fails leaves the machine as found, and the uninstall gives every user's file back. A run
// told not to wait for another that holds the machine ends at once, saying why, and changes
// nothing.
TEST_F(Together, OneSetupStartedTwiceAtOnce) {
    const std::vector<std::string> names = Names(200, "o");
    for (const std::string& name : names) Payload("0000000A", name, "the product's " + name);
    const fs::path setup = BuildInto("a", Head() + Native("ABORT") + InstallFiles("C:\\Own", false, false) +
                                              Apply(true) + Blocks({{4, names}}));
    const fs::path removal = BuildInto("ra", Removal(Head()));
    WriteUsersFiles("C:\\Own", names);
    const auto before = Snapshot();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::vector<int> exits = RunTogether({{setup, {}}, {setup, {}}});
        EXPECT_EQ(exits, (std::vector<int>{0, 0}));
        if (exits[0] == 0 || exits[1] == 0) {
            int whole = 0;
            for (const std::string& name : names) whole += ReadFile(Host("C:\\Own\\" + name)) == "the product's " + name;
            EXPECT_EQ(whole, 200);
            EXPECT_EQ(RunProgram(removal.string(), {"/s", "/l=C:\\setup.log", kRemove, "MODIFY=FALSE"}, errors_), 0)
                << errors_;
        }
        EXPECT_EQ(UsersFilesBack("C:\\Own", names), 200);
    }
    EXPECT_EQ(snapshot::Difference(before, After()), "");
    // While another run holds the machine, a run told not to wait ends at once, saying why.
    const int held = ::open(machine_.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(RunProgram(setup.string(), {"/s", "/l=C:\\setup.log", "NATIVE_WAIT=0"}, errors_), 11);
    ::close(held);
    EXPECT_NE(errors_.find("Another setup is changing this machine"), std::string::npos) << errors_;
    EXPECT_EQ(snapshot::Difference(before, After()), "");
}

// An uninstall killed on its way, and a rollback killed on its way, each run again: what the
// killed run undid stays undone once, and the file another product still counts stays.
TEST_F(Faults, AKilledUndoRunAgainKeepsWhatAnotherProductCounts) {
    const std::vector<std::string> names = Names(200, "k");
    for (const std::string& name : names) Payload("0000000A", name, name);
    Payload("0000000B", "common.dll", "common.dll content");
    Payload("0000000A", "common.dll", "common.dll content");
    const std::string b = HeadOf(kProductB, kRevisionB, "Second Product");
    // A's own files first, the shared file last: an undo takes the shared file's count first.
    const auto productA = [&](const std::vector<std::string>& files) {
        return Head() + Native("ABORT") + InstallFiles("C:\\AApp", false, false) +
               InstallFiles("C:\\Common", false, true) +
               Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true) +
               Blocks({{4, files}, {5, {"common.dll"}}});
    };
    ASSERT_EQ(Build(b + Native("ABORT") + InstallFiles("C:\\Common", false, true) + Apply(true) +
                    Blocks({{4, {"common.dll"}}})),
              0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_EQ(SharedCount("C:\\Common\\common.dll"), 1u);
    // Starts the setup and kills it at the moment `now` answers true (looked at again and
    // again while the setup runs, for at most 30 s).
    const auto killWhen = [&](const std::vector<std::string>& args, const std::string& fault,
                              const std::function<bool()>& now) {
        FaultEnvironment environment(fault);
        std::vector<std::string> all = {"/s"};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = tvxtest::StartProgram((dir_ / "setup").string(), all);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool killed = false;
        for (int status = 0; std::chrono::steady_clock::now() < deadline;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            if (now()) {
                killed = ::kill(pid, SIGKILL) == 0;
                break;
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return killed;
    };
    // Kills the setup once its undo has taken A's count of the shared file off (the first
    // entry undone) and fewer than 150 of A's files are left.
    const auto killAlong = [&](const std::vector<std::string>& args, const std::string& fault) {
        bool counted = false;
        return killWhen(args, fault, [&] {
            size_t left = 0;
            std::error_code ec;
            for (auto it = fs::directory_iterator(Host("C:\\AApp"), ec); !ec && it != fs::directory_iterator(); ++it)
                ++left;
            // The count A added, then taken off again: the undo has begun.
            const bool both = SharedCount("C:\\Common\\common.dll") == 2u;
            counted |= both;
            return !ec && counted && !both && left > 0 && left < 150;
        });
    };
    // A killed uninstall, run again.
    ASSERT_EQ(Build(productA(names)), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 2u);
    ASSERT_EQ(Build(Removal(Head())), 0);
    const bool uninstallKilled = killAlong({kRemove, "MODIFY=FALSE"}, "");
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 1u);
    EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "common.dll content");
    EXPECT_FALSE(Exists("C:\\AApp"));
    // A rollback killed on its way (the run fails at its registry write), then a run that
    // installs A and its uninstall.
    ASSERT_EQ(Build(productA(names)), 0);
    const bool rollbackKilled = killAlong({}, "3");
    EXPECT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 1u);
    EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "common.dll content");
    EXPECT_FALSE(Exists("C:\\AApp"));
    // A second run of A over the installed A fails and its rollback is killed at its end: after
    // cutting the logs back (its entries undone, the record of them not yet trimmed), or after
    // cutting the elements log and before the others. A run of A and the uninstall follow:
    // nothing the rollback undid is undone again, and no entry of the later run is taken for
    // one undone.
    for (const char* moment : {"rollback.logs-cut", "rollback.elements-cut"}) {
        SCOPED_TRACE(moment);
        ASSERT_EQ(Build(productA({names[0], names[1]})), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        ::setenv("TARVEX_NATIVE_KILL", moment, 1);
        EXPECT_EQ(Start({}, "3"), -1) << Log() << errors_;
        ::unsetenv("TARVEX_NATIVE_KILL");
        EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 2u);
        EXPECT_EQ(Start(), 0) << Log() << errors_;
        ASSERT_EQ(Build(Removal(Head())), 0);
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 1u);
        EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "common.dll content");
        EXPECT_FALSE(Exists("C:\\AApp"));
    }
    // An uninstall that falls short and goes on (the machine's registry may not be changed: the
    // count and the registry value stay, A's files go) writes its logs anew with what it left,
    // and is killed once the new elements log is in place and before the others are; the
    // uninstall run again with the registry open takes the product off whole and lowers the
    // count once.
    ASSERT_EQ(Build(productA({names[0], names[1]})), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_EQ(Build(Head() + Native("IGNORE") + Set("MODIFY", "FALSE") + Apply(false)), 0);
    machine::UpdateProfile([](machine::Profile& p) { p.elevated = false; });
    ::setenv("TARVEX_NATIVE_KILL", "uninstall.elements-rewritten", 1);
    EXPECT_EQ(Remove(), -1) << Log() << errors_;
    ::unsetenv("TARVEX_NATIVE_KILL");
    machine::UpdateProfile([](machine::Profile& p) { p.elevated = true; });
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 2u);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), 1u);
    EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "common.dll content");
    EXPECT_FALSE(Exists("C:\\AApp"));
    // An install killed while it wrote its undo logs, after the data logs and before the
    // elements log: run again and uninstalled, the product goes (the killed run's own changes
    // stay, as after any run killed before its logs) and the file B counts stays.
    ASSERT_EQ(Build(productA({names[0], names[1]})), 0);
    ::setenv("TARVEX_NATIVE_KILL", "flush.data-written", 1);
    EXPECT_EQ(Start(), -1) << Log() << errors_;
    ::unsetenv("TARVEX_NATIVE_KILL");
    EXPECT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_GE(SharedCount("C:\\Common\\common.dll"), 1u);
    EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "common.dll content");
    // An uninstall killed the moment after it took A's count of the shared file off, before
    // its record says so: run again, it does not take the count off a second time.
    const uint32_t counted = SharedCount("C:\\Common\\common.dll");
    ASSERT_EQ(Build(productA({names[0], names[1]})), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), counted + 1);
    ASSERT_EQ(Build(Removal(Head())), 0);
    ::setenv("TARVEX_NATIVE_KILL", "undo.change-applied", 1);
    EXPECT_EQ(Remove(), -1) << Log() << errors_;
    ::unsetenv("TARVEX_NATIVE_KILL");
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), counted);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(SharedCount("C:\\Common\\common.dll"), counted);
    EXPECT_EQ(ReadFile(Host("C:\\Common\\common.dll")), "common.dll content");
    // An uninstall killed half way through writing the user's INI file back (each entry's undo
    // writes the file anew), run again: the user's file is back as it was, and nothing the
    // killed run made beside a file is left anywhere on the machine.
    const std::string userIni = "[Main]\r\nKey=the user's\r\n";
    Write("C:\\UserData\\user.ini", userIni);
    const auto asFound = Snapshot();
    std::string edits;
    for (int i = 0; i < 20; ++i)
        edits += Statement("Edit INI File", {"C:\\UserData", "user.ini", "0", "Main", "K" + std::to_string(i), "v"});
    ASSERT_EQ(Build(Head() + Native("ABORT") + edits + Apply(true)), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_EQ(Build(Removal(Head())), 0);
    const bool iniKilled = killWhen({kRemove, "MODIFY=FALSE"}, "", [&] {
        const std::string text = ReadFile(Host("C:\\UserData\\user.ini"));
        return text.find("K19=") == std::string::npos && text.find("K2=") != std::string::npos;
    });
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(ReadFile(Host("C:\\UserData\\user.ini")), userIni);
    Stamp(Host("C:\\UserData\\user.ini"));
    // (Nor anything the killed uninstall and rollback above made beside a file they wrote.)
    std::vector<std::string> beside;
    for (const auto& e : fs::recursive_directory_iterator(machine_.root())) {
        const std::string name = e.path().filename().string();
        if (name.find(".tvxnew-") != std::string::npos || name.find(".tvxcopy-") != std::string::npos)
            beside.push_back(e.path().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>{});
    EXPECT_EQ(snapshot::Difference(asFound, After()), "") << Log();
    // (A machine fast enough to end a run before it is seen half way tries nothing here.)
    if (!uninstallKilled || !rollbackKilled || !iniKilled)
        std::fprintf(stderr, "a run ended before it could be killed at its moment\n");
}

// A killed uninstall of the last product that counts a shared file, stopped right after it took
// the count off (the moment recorded as done) and before the user's original came back from
// the keeper: run again, it never lowers a count again, and it gives the original back. The
// keeper goes with it, and with the entry a killed hand-over left without its copy.
TEST_F(Faults, AKilledLastUnshareRunAgainGivesTheKeptOriginalBack) {
    Write("C:\\Lib\\x.dll", "the user's x.dll");
    Payload("0000000A", "x.dll", "the products' x.dll");
    const auto before = Snapshot();
    const std::string heads[] = {Head(), HeadOf(kProductB, kRevisionB, "Second Product")};
    for (const std::string& head : heads) {
        ASSERT_EQ(Build(head + Native("ABORT") + InstallFiles("C:\\Lib", false, true) + Apply(true) +
                        Blocks({{4, {"x.dll"}}})),
                  0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
    }
    ASSERT_EQ(Build(Removal(heads[0])), 0);
    ASSERT_EQ(Remove(), 0) << Log() << errors_;
    ASSERT_TRUE(Exists("C:\\ProgramData\\Shared Originals"));
    // And what a hand-over killed between its entry and its copy leaves in the keeper.
    Write("C:\\ProgramData\\Shared Originals\\7.entry",
          "C:\\Lib\\x.dll,C:\\ProgramData\\Shared Originals\\7,32,SHARED\r\nWin32\r\n");
    // What the killed uninstall of B left: the count gone, the entry recorded as done.
    fs::path elements;
    for (const auto& e : fs::recursive_directory_iterator(machine_.root()))
        if (e.path().filename() == std::string(kProductB) + ".native.elements.log") elements = e.path();
    ASSERT_FALSE(elements.empty());
    size_t index = 0;
    {
        std::istringstream lines(ReadFile(elements));
        std::string line;
        while (std::getline(lines, line) && line.rfind("Unshare File", 0) != 0) ++index;
    }
    DWORD error = 0;
    sys::RegViewFlag = KEY_WOW64_32KEY;
    ASSERT_TRUE(sys::RegRemoveValue(HKEY_LOCAL_MACHINE, kSharedDlls, "C:\\Lib\\x.dll", error));
    sys::RegViewFlag = 0;
    struct stat st {};
    ASSERT_EQ(::stat(elements.c_str(), &st), 0);
    std::ofstream(elements.parent_path() / (std::string(kProductB) + ".undone"), std::ios::trunc)
        << "set " << st.st_ino << "\n" << index << "\tUnshare File\tC:\\Lib\\x.dll\n";
    ASSERT_EQ(Build(Removal(heads[1])), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_NE(Log().find("undone already by a run that did not end"), std::string::npos) << Log();
    EXPECT_EQ(ReadFile(Host("C:\\Lib\\x.dll")), "the user's x.dll");
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    // The last unshare killed once the original is back in place, before its kept copy's entry
    // went: run again, no entry is left in the keeper and no empty list of shared files.
    for (const std::string& head : heads) {
        ASSERT_EQ(Build(head + Native("ABORT") + InstallFiles("C:\\Lib", false, true) + Apply(true) +
                        Blocks({{4, {"x.dll"}}})),
                  0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
    }
    ASSERT_EQ(Build(Removal(heads[0])), 0);
    ASSERT_EQ(Remove(), 0) << Log() << errors_;
    ASSERT_EQ(Build(Removal(heads[1])), 0);
    ::setenv("TARVEX_NATIVE_KILL", "undo.copy-put-back", 1);
    EXPECT_EQ(Remove(), -1) << Log() << errors_;
    ::unsetenv("TARVEX_NATIVE_KILL");
    EXPECT_EQ(ReadFile(Host("C:\\Lib\\x.dll")), "the user's x.dll");
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_FALSE(Exists("C:\\ProgramData\\Shared Originals"));
    EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
}

// Kills of an uninstall while it takes the engine cache away, each run again: at no moment is
// the cache left without the uninstall entry that runs it (nor the entry without its program),
// and the run again leaves the machine as found. A run killed before its undo is the same
// product's: the uninstall takes the room it kept away with it.
TEST_F(Faults, AKilledUninstallLeavesNoCacheWithoutItsEntry) {
    Payload("0000000A", "app.txt", "the setup's app.txt");
    const auto before = Snapshot();
    const std::string install = Head() + Native("ABORT") +
                                Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
                                InstallFiles("C:\\App", false, false) + Apply(true) + Blocks({{5, {"app.txt"}}});
    const std::string cache = std::string("C:\\ProgramData\\") + kRevision;
    for (const char* moment : {"uninstall.cache-deleting", "uninstall.cache-entry-deleted", "uninstall.cache-emptied"}) {
        SCOPED_TRACE(moment);
        ASSERT_EQ(Build(install), 0);
        ASSERT_EQ(Start(), 0) << Log() << errors_;
        ASSERT_EQ(Build(Removal(Head())), 0);
        ::setenv("TARVEX_NATIVE_KILL", moment, 1);
        EXPECT_EQ(Remove(), -1) << Log() << errors_;
        ::unsetenv("TARVEX_NATIVE_KILL");
        ASSERT_TRUE(Exists(cache));
        EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry)) << "an engine cache without its entry";
        EXPECT_TRUE(fs::exists(Host(cache + "\\setup"))) << "an entry without its program";
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_FALSE(Exists(cache));
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    }
    // An install killed after its first change (its room for the undo kept), then the uninstall.
    ASSERT_EQ(Build(install), 0);
    ::setenv("TARVEX_NATIVE_KILL", "flush.data-written", 1);
    EXPECT_EQ(Start(), -1) << Log() << errors_;
    ::unsetenv("TARVEX_NATIVE_KILL");
    ASSERT_TRUE(fs::exists(machine_.root() / "undo-room"));
    ASSERT_EQ(Build(Removal(Head())), 0);
    Remove();
    EXPECT_FALSE(fs::exists(machine_.root() / "undo-room")) << "a killed run's room outlives the uninstall";
}

// An uninstall that passes over a failed step (under IGNORE) and is killed at a later entry, run
// again: the failed entry is not taken for one done; the run again undoes it.
TEST_F(Faults, AFailedStepOfAKilledUninstallIsUndoneByTheRunAgain) {
    Write("C:\\AApp\\lib.dll", "the user's lib.dll");
    Payload("0000000A", "lib.dll", "the setup's lib.dll");
    // The replaced file first, the registry value last: the undo takes the value first.
    ASSERT_EQ(Build(Head() + Native("ABORT") + InstallFiles("C:\\AApp", false, false) +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) + Apply(true) +
                    Blocks({{4, {"lib.dll"}}})),
              0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_TRUE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "Software\\AsFound", "V"));
    // The machine's registry may not be changed: the value's deletion fails and is passed over;
    // the run is killed once the user's file is back in its place.
    ASSERT_EQ(Build(Head() + Native("IGNORE") + Set("MODIFY", "FALSE") + Apply(false)), 0);
    machine::UpdateProfile([](machine::Profile& p) { p.elevated = false; });
    ::setenv("TARVEX_NATIVE_KILL", "undo.copy-put-back", 1);
    EXPECT_EQ(Start({kRemove, "MODIFY=FALSE"}), -1) << Log() << errors_;
    ::unsetenv("TARVEX_NATIVE_KILL");
    machine::UpdateProfile([](machine::Profile& p) { p.elevated = true; });
    EXPECT_TRUE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "Software\\AsFound", "V"));
    EXPECT_EQ(ReadFile(Host("C:\\AApp\\lib.dll")), "the user's lib.dll");
    EXPECT_EQ(Start({kRemove, "MODIFY=FALSE"}), 0) << Log() << errors_;
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "Software\\AsFound", "V")) << Log();
    EXPECT_EQ(ReadFile(Host("C:\\AApp\\lib.dll")), "the user's lib.dll");
}

// An undo killed while it puts the user's file back, after it took away the files the product
// made: each entry before that one is on record as done before it starts (the lines of files
// taken away may wait only until an entry of another kind starts), so the run again carries out
// that one entry once more and nothing before it. Both undo runs: a rollback, an uninstall.
TEST_F(Faults, AnUndoKilledAtAFileItPutsBackHasTheFilesBeforeItOnRecord) {
    Write("C:\\AApp\\lib.dll", "the user's lib.dll");
    const std::vector<std::string> made = Names(40, "m");
    Payload("0000000A", "lib.dll", "the setup's lib.dll");
    for (const std::string& name : made) Payload("0000000A", name, name);
    const auto before = Snapshot();
    std::vector<std::string> files = {"lib.dll"};  // the replaced file first: undone last
    files.insert(files.end(), made.begin(), made.end());
    const std::string install = Head() + Native("ABORT") + InstallFiles("C:\\AApp", false, false) +
                                Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""}) +
                                Apply(true) + Blocks({{4, files}});
    // The record beside the logs: each file made is named as done.
    const auto recordNamesTheFilesMade = [&] {
        std::string record;
        for (const auto& e : fs::recursive_directory_iterator(machine_.root()))
            if (e.path().filename() == std::string(kProduct) + ".undone") record = ReadFile(e.path());
        for (const std::string& name : made)
            EXPECT_NE(record.find("\tDelete File\tC:\\AApp\\" + name + "\n"), std::string::npos)
                << name << " is not on record:\n" << record;
    };
    for (const bool rollback : {true, false}) {
        SCOPED_TRACE(rollback ? "a rollback" : "an uninstall");
        ASSERT_EQ(Build(install), 0);
        if (!rollback) {
            ASSERT_EQ(Start(), 0) << Log() << errors_;
            ASSERT_EQ(Build(Removal(Head())), 0);
        }
        ::setenv("TARVEX_NATIVE_KILL", "undo.copy-put-back", 1);
        EXPECT_EQ(rollback ? Start({}, "2") : Remove(), -1) << Log() << errors_;
        ::unsetenv("TARVEX_NATIVE_KILL");
        EXPECT_EQ(ReadFile(Host("C:\\AApp\\lib.dll")), "the user's lib.dll");
        recordNamesTheFilesMade();
        if (rollback) {
            // The next run installs over what the killed rollback left; its uninstall follows.
            ASSERT_EQ(Start(), 0) << Log() << errors_;
            ASSERT_EQ(Build(Removal(Head())), 0);
        }
        EXPECT_EQ(Remove(), 0) << Log() << errors_;
        EXPECT_EQ(snapshot::Difference(before, After()), "") << Log();
    }
}

// A run that fails and whose rollback is killed as it begins (at its first flush), then a rerun
// and the uninstall: the user's registry value and INI entry come back, never the product's
// taken for the user's. Each change's undo entry is in the undo log before the change is made.
TEST_F(Faults, ARollbackKilledAtItsFirstFlushGivesTheUsersValuesBack) {
    DWORD error = 0;
    ASSERT_TRUE(sys::RegWriteString(HKEY_LOCAL_MACHINE, "Software\\AsFound", "V", error, "user"));
    Write("C:\\UserData\\user.ini", "[Main]\r\nKey=user\r\n");
    const auto value = [] {
        std::string text;
        DWORD code = 0;
        sys::RegReadString(HKEY_LOCAL_MACHINE, "Software\\AsFound", "V", code, text);
        return text;
    };
    const auto key = [] {
        char text[64] = {};
        GetPrivateProfileStringA("Main", "Key", "", text, sizeof text, "C:\\UserData\\user.ini");
        return std::string(text);
    };
    ASSERT_EQ(Build(Head() + Native("ABORT") +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "prod", "TRUE", ""}) +
                    Statement("Edit INI File", {"C:\\UserData", "user.ini", "0", "Main", "Key", "prod"}) +
                    Statement("Write Registry", {"0", "2", "Software\\AsFound", "W", "prod", "TRUE", ""}) +
                    Apply(true)),
              0);
    ::setenv("TARVEX_NATIVE_KILL", "rollback.first-flush", 1);
    EXPECT_EQ(Start({}, "3"), -1) << Log() << errors_;
    ::unsetenv("TARVEX_NATIVE_KILL");
    EXPECT_EQ(value(), "prod");
    EXPECT_EQ(key(), "prod");
    EXPECT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    EXPECT_EQ(value(), "user");
    EXPECT_EQ(key(), "user");
    EXPECT_FALSE(sys::RegValueExists(HKEY_LOCAL_MACHINE, "Software\\AsFound", "W"));
}

// The undo of an INI section the install added to the user's file, by the uninstall and by a
// rollback: the bytes come back and so do the file's mode and attributes.
TEST_F(Faults, AnIniSectionsUndoKeepsTheFilesModeAndAttributes) {
    const std::string userIni = "[Main]\r\nKey=user\r\n";
    Write("C:\\UserData\\user.ini", userIni);
    fs::permissions(Host("C:\\UserData\\user.ini"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(SetFileAttributesA("C:\\UserData\\user.ini", FILE_ATTRIBUTE_HIDDEN));
    const auto check = [&] {
        EXPECT_EQ(ReadFile(Host("C:\\UserData\\user.ini")), userIni);
        EXPECT_EQ(fs::status(Host("C:\\UserData\\user.ini")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(GetFileAttributesA("C:\\UserData\\user.ini"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    };
    const std::string edit = Head() + Native("ABORT") +
                             Statement("Edit INI File", {"C:\\UserData", "user.ini", "0", "Added", "K", "v"}) +
                             Statement("Write Registry", {"0", "2", "Software\\AsFound", "V", "x", "TRUE", ""});
    ASSERT_EQ(Build(edit + Apply(true)), 0);
    ASSERT_EQ(Start(), 0) << Log() << errors_;
    ASSERT_NE(ReadFile(Host("C:\\UserData\\user.ini")).find("[Added]"), std::string::npos);
    ASSERT_EQ(Build(Removal(Head())), 0);
    EXPECT_EQ(Remove(), 0) << Log() << errors_;
    check();
    // The registry write after the section fails: the rollback takes the section away.
    ASSERT_EQ(Build(edit + Apply(true)), 0);
    for (const char* fault : {"2"}) {
        SCOPED_TRACE(fault);
        EXPECT_EQ(Start({}, fault), 11) << Log() << errors_;
        check();
    }
}

// A full disk at a few sizes (drive C, or the whole machine with its database, on a small
// tmpfs filled up to the free space given): the run fails or completes, and the machine ends
// as found either way. A run that completes has the whole setup in its engine cache (the
// program its uninstall entry runs); one that fails names its cause.
TEST_F(Faults, AFullDiskLeavesTheMachineAsFound) {
    const struct {
        const char* what;
        bool wholeMachine;  // the machine database on the small disk too
        bool filesFirst;    // the install's files come before its other changes
        std::vector<uintmax_t> free;
        // The install runs with room; the disk is then filled for its uninstall.
        bool uninstall = false;
        // Drive C on a file system of its own; the product installs files only, and its
        // uninstall runs through the uninstall entry.
        bool driveApart = false;
        // 1.0 installs with room; 1.1's upgrade runs on the full disk.
        bool upgrade = false;
    } disks[] = {
        {"drive C", false, false, {64u << 10, 128u << 10, 400u << 10, 1200u << 10, 5u << 20}},
        {"the machine database", true, false, {160u << 10, 700u << 10}},
        // The database's file system all but full, drive C (with the temporary folder) on one of its
        // own: the run ends at its first change of the machine, saying the disk is full.
        {"an install on a full database", true, false, {16u << 10}, false, true},
        // Room for the files but neither for the shortcut nor for the database to take the
        // rollback's first registry changes: the rollback's later deletions free room for them.
        {"the machine database, room freed by the rollback", true, false,
         {632u << 10, 636u << 10, 640u << 10, 644u << 10, 648u << 10, 652u << 10}},
        // The registry, INI and Path changes undone before the files: they wait for the room
        // the deletions free; a registry write that fails takes the key it made with it.
        {"the machine database, the files undone last", true, true, {604u << 10, 612u << 10, 620u << 10, 628u << 10}},
        // The whole machine all but full from the start: the run keeps no room for its undo, so
        // it ends before its first change, saying the disk is full.
        {"the whole machine nearly full", true, false, {24u << 10}},
        {"the whole machine nearly full, the files undone last", true, true, {24u << 10}},
        // An uninstall that completes, or keeps the uninstall entry with the program it runs,
        // whose command takes the product off once there is room.
        {"the uninstall on a full machine", true, false, {64u << 10, 256u << 10}, true},
        // The database's file system full, drive C on one of its own (the uninstall's deletions
        // free no room for the database): the uninstall, run as the entry runs it, takes the
        // files off and stops at the registration, which stays with the engine cache it runs;
        // the entry's command, run as a user runs it once there is room, takes the product off.
        {"the uninstall's registration on a full database", true, false, {0}, true, true},
        // 1.1's upgrade takes 1.0 off, and 1.0's registration finds no room (none of it, or
        // only Ident.Cache goes): 1.0's uninstall entry stays with the engine cache it runs,
        // the upgrade stops there saying so, and the entry's command takes 1.0 off later.
        {"the upgrade's removal of 1.0 on a full database", true, false, {0, 32u << 10}, false, true, true},
    };
    // The text file the run writes to before Apply Changes: its line stays whatever the run's
    // end, and nothing beside it.
    const std::string kText = "C:\\Conf\\log.txt";
    const auto withoutText = [&](std::set<std::string> lines) {
        for (auto it = lines.begin(); it != lines.end();)
            it = it->rfind("file " + kText + " ", 0) == 0 || it->rfind("attrs drive_c/Conf/log.txt ", 0) == 0
                     ? lines.erase(it)
                     : std::next(it);
        return lines;
    };
    Write(kText, "the user's log\r\n");
    for (const auto& disk : disks) {
        SCOPED_TRACE(disk.what);
        const std::string listing = disk.filesFirst ? Late() : Representative();
        const size_t apply = listing.find("[Statement]\nCommand = Apply Changes");
        ASSERT_NE(apply, std::string::npos);
        const std::string withText = listing.substr(0, apply) +
                                     Statement("Write to Text File", {kText, "a line of the run", "FALSE"}) +
                                     listing.substr(apply);
        const fs::path target = disk.wholeMachine ? machine_.root() : machine_.root() / "drive_c";
        // Room for the machine and for two setups beside it (the cache's copy and the one the
        // uninstall row installs with room): a sanitized setup alone is larger than 10 MB.
        std::error_code sized;
        const uintmax_t setupBytes = fs::file_size(dir_ / "setup", sized);
        const std::string size = std::to_string((10u << 20) + 2 * (sized ? 0 : setupBytes));
        const machine::test::ScopedSmallFolder small(target, size);
        if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: the full disk is not tried";
        std::optional<machine::test::ScopedSmallFolder> drive;
        if (disk.driveApart) drive.emplace(target / "drive_c", size);
        // The copies carry the one time the test's files carry.
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (entry.is_regular_file() && entry.path().string().find("drive_") != std::string::npos)
                Stamp(entry.path());
        for (uintmax_t free : disk.free) {
            SCOPED_TRACE(free);
            const auto fill = [&] {
                fs::remove(target / "filler");
                const fs::space_info space = fs::space(target);
                ASSERT_GT(space.available, free);
                std::ofstream filler(target / "filler", std::ios::binary);
                const std::string block(1 << 16, 'f');
                for (uintmax_t left = space.available - free; left > 0;) {
                    const uintmax_t n = std::min<uintmax_t>(left, block.size());
                    filler.write(block.data(), static_cast<std::streamsize>(n));
                    left -= n;
                }
            };
            if (disk.upgrade) {
                fs::remove(target / "filler");
                const auto before = Snapshot();
                ASSERT_EQ(Build(kFilesOnly), 0);
                ASSERT_EQ(Start(), 0) << Log() << errors_;
                ASSERT_EQ(Build(kUpgrade), 0);
                machine::Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
                fill();
                EXPECT_EQ(Start(), 11) << Log() << errors_;
                EXPECT_NE(errors_.find("As Found 1.0 was taken off, but its registration cannot be removed"),
                          std::string::npos)
                    << errors_;
                EXPECT_EQ(errors_.find("no version of the product is installed"), std::string::npos) << errors_;
                EXPECT_FALSE(Exists("C:\\FApp\\b.txt"));
                EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
                EXPECT_TRUE(Exists(std::string("C:\\ProgramData\\") + kRevision + "\\setup"));
                fs::remove(target / "filler");
                EXPECT_EQ(RunUninstallString(), 0) << errors_;
                EXPECT_EQ(snapshot::Difference(before, After()), "") << Log() << errors_;
                continue;
            }
            if (disk.uninstall) {
                fs::remove(target / "filler");
                const auto before = Snapshot();
                ASSERT_EQ(Build(disk.driveApart ? kFilesOnly : listing), 0);
                ASSERT_EQ(Start(), 0) << Log() << errors_;
                // Both uninstall entries run a program that is there.
                if (disk.driveApart)
                    for (const std::string& key :
                         {std::string(kEntry), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                                                   std::string(kProduct)}) {
                        std::string command;
                        DWORD error = 0;
                        ASSERT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, key, "UninstallString", error, command));
                        const size_t quote = command.find('"', 1);
                        ASSERT_TRUE(command[0] == '"' && quote != std::string::npos) << command;
                        EXPECT_TRUE(fs::exists(Host(command.substr(1, quote - 1)))) << key << ": " << command;
                    }
                // The database's log copied into it and emptied: its next change needs room.
                if (disk.driveApart) machine::Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
                fill();
                int exit = 0;
                if (disk.driveApart) {
                    exit = RunUninstallString();
                } else {
                    ASSERT_EQ(Build(Removal(Head())), 0);
                    exit = Remove();
                }
                const fs::path cached = Host(std::string("C:\\ProgramData\\") + kRevision + "\\setup");
                if (disk.driveApart) {
                    // The files went; the registration found no room.
                    EXPECT_EQ(exit, 11) << errors_;
                    EXPECT_FALSE(Exists("C:\\FApp\\b.txt"));
                    EXPECT_NE(errors_.find("The registration of As Found cannot be removed"), std::string::npos)
                        << errors_;
                    EXPECT_TRUE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
                }
                if (exit != 0) {
                    EXPECT_EQ(exit, 11);
                    if (sys::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry)) {
                        EXPECT_TRUE(fs::exists(cached)) << "the uninstall entry outlives its program";
                    }
                    fs::remove(target / "filler");
                    if (disk.driveApart) {
                        EXPECT_EQ(RunUninstallString(), 0) << errors_;
                        EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, kEntry));
                    } else if (fs::exists(cached)) {
                        EXPECT_EQ(RunProgram(cached.string(), {"/s", "/l=C:\\setup.log", kRemove, "MODIFY=FALSE"}, errors_),
                                  0)
                            << Log() << errors_;
                    }
                }
                fs::remove(target / "filler");
                EXPECT_EQ(snapshot::Difference(before, After()), "") << Log() << errors_;
                continue;
            }
            if (disk.driveApart) machine::Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");
            fill();
            const auto before = withoutText(Snapshot());
            ASSERT_EQ(Build(disk.wholeMachine ? withText : listing), 0);
            const int exit = Start();
            if (exit == 0) {
                const fs::path cached = Host(std::string("C:\\ProgramData\\") + kRevision + "\\setup");
                EXPECT_TRUE(fs::exists(cached) && fs::file_size(cached) == fs::file_size(dir_ / "setup"))
                    << "the uninstall entry runs a setup that is not whole";
                ASSERT_EQ(Build(Removal(Head())), 0);
                EXPECT_EQ(Remove(), 0) << Log() << errors_;
            } else {
                EXPECT_EQ(exit, 11);
                EXPECT_NE(errors_, "");
                // A full machine database is reported as a full disk is, not in the database's words.
                EXPECT_EQ(errors_.find("database or disk is full"), std::string::npos) << errors_;
                if (disk.wholeMachine && free <= (16u << 10)) {
                    EXPECT_NE(errors_.find("There is not enough space on the disk."), std::string::npos) << errors_;
                }
            }
            // Room for the payload, not for the setup's copy in the engine cache; then room for
            // both, where the setup's copy fits with room to spare (a sanitized engine is larger
            // than this disk).
            const uintmax_t setupSize = fs::file_size(dir_ / "setup");
            if (!disk.wholeMachine && free == (1200u << 10)) {
                EXPECT_NE(errors_.find("into the engine cache"), std::string::npos) << errors_;
            }
            if (!disk.wholeMachine && free == (5u << 20) && setupSize + (2u << 20) < free) {
                EXPECT_EQ(exit, 0) << errors_;
            }
            EXPECT_EQ(ReadFile(Host("C:\\App\\app.txt")), "the user's app.txt");
            EXPECT_EQ(snapshot::Difference(before, withoutText(After())), "") << Log() << errors_;
        }
    }
}

}  // namespace



