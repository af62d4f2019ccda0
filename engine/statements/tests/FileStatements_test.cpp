// The file and folder query statements on a fresh machine: existence, versions from version
// records built here, disk space, temporary files, path parts, INI settings, the search with
// its "|" list and its stop, and the recursive delete with the folders it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../system/tests/pe_builder.h"
#include "install/NativeEngine.h"
#include "install/SetupLog.h"
#include "machine/profile.h"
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
#include "script/WorkerWait.h"
#include "statements/FileStatements.h"
#include "system/uRegEx.h"
#include "tvxtest/files.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using TLines = std::vector<std::string>;

// Runs the file and folder statements as small scripts against files laid out by the fixture, and
// tests the text, search and refusal helpers directly. Windows paths in the tests are turned into
// host paths by machine_.Host, so files made by Touch and Image are the ones the statements see.
// Run loads its statements first and then executes them in order until the run ends; results come
// back through script variables. Errors, cancelling and the setup log are global state, which
// SetUp and TearDown reset.
struct TStatement {
    std::string command;
    TLines params;
};

class FileStatements : public machine::test::MachineTest {
protected:
    // Silent mode is set after the engine globals are reset, and the variables are defined after
    // the clearing, so neither is wiped. TEMPDIR needs its folder on disk for the temporary file
    // test, and EMPTY gives the delete test a path whose first part vanishes.
    void SetUp() override {
        rtl::SetMainThread();
        InstallScriptServices();
        ResetEngineGlobals();
        SilentMode = true;
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists() = {&LoadedScript().ParamBlocks};
        SetTargetPlatform("Win32");
        for (auto [name, value] : {std::pair{"ABORTONERROR", "FALSE"}, {"ABORTEDONERROR", "FALSE"},
                                   {"QELT_IsCancelled", "FALSE"}, {"EMPTY", ""}, {"TEMPDIR", "C:\\Temp\\"}})
            DefineVar(name, value, "Test");
        fs::create_directories(machine_.Host("C:\\Temp"));
    }
    void TearDown() override {
        run_.reset();
        ClearAllVariables();
        LoadedScript().Clear();
        StatementParamLists().clear();
        // One test directs the log to a file of its machine, so the path and the log's state are
        // dropped here.
        SetSetupLogFile("");
        ResetSetupLog();
    }

    void Run(const std::vector<TStatement>& statements) {
        // Clearing restarts the statement indexes at 0, which lets the loop below use its counter
        // as the index.
        LoadedScript().Clear();
        for (const TStatement& st : statements) test::LoadStatement(st.command, st.params, "files.tvs");
        run_ = test::NewRun("");
        // Stops as soon as a statement ends the run, so a test can show that later statements were
        // not reached.
        for (int32_t i = 0; i < run_->Count() && !run_->Ended(); ++i) test::RunStatement(*run_, i);
    }

    // Variables survive from one call to the next, so the result variable holds its former value
    // until the statement writes it.
    std::string One(const std::string& command, const TLines& params, const std::string& variable = "R") {
        Run({{command, params}});
        return GetVar(variable);
    }

    void Touch(const std::string& win) {
        const fs::path p = machine_.Host(win);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // Writes an image with a version record. Each number packs two parts, the first in the high 16
    // bits: ms 8 and 0 with ls 50727 and 762 is version 8.0.50727.762.
    void Image(const std::string& win, uint32_t ms, uint32_t ls) {
        const fs::path p = machine_.Host(win);
        fs::create_directories(p.parent_path());
        const testpe::Bytes image = testpe::Image(ms, ls, 0x409);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                 static_cast<std::streamsize>(image.size()));
    }
    bool Exists(const std::string& win) { return fs::exists(machine_.Host(win)); }

    // Kept after Run returns so that a test can still ask whether the run ended.
    std::unique_ptr<TScriptRun> run_;
};

TEST(FileTexts, DelimitedListQuotesWhatWouldSplitIt) {
    EXPECT_EQ(DelimitedText({}, '|'), "");
    // One empty item is written as a pair of quotes, which keeps it apart from an empty list.
    EXPECT_EQ(DelimitedText({""}, '|'), "\"\"");
    EXPECT_EQ(DelimitedText({"C:\\a.txt", "C:\\b.txt"}, '|'), "C:\\a.txt|C:\\b.txt");
    // Spaces, tabs, quotes and the delimiter itself cause quoting, and inner quotes are doubled.
    // Colons and backslashes do not, so plain paths stay bare.
    EXPECT_EQ(DelimitedText({"C:\\My Files\\a.txt", "C:\\x|y", "say \"hi\"", "tab\there", "C:\\c"}, '|'),
              "\"C:\\My Files\\a.txt\"|\"C:\\x|y\"|\"say \"\"hi\"\"\"|\"tab\there\"|C:\\c");
}

TEST(FileTexts, PathParts) {
    // Codes 0 to 2 give the name, the name without its last extension and the extension without
    // its dot. Codes 3 to 5 give the folder, its parent and the root, with the closing backslash.
    // Code 6 turns doubled backslashes into single ones, and code 7 returns the path unchanged.
    struct Case {
        const char* path;
        int32_t code;
        const char* part;
    } cases[] = {
        {"C:\\App\\Sub\\file.tar.gz", 0, "file.tar.gz"}, {"C:\\App\\Sub\\file.tar.gz", 1, "file.tar"},
        {"C:\\App\\Sub\\file.tar.gz", 2, "gz"},          {"C:\\App\\noext", 2, ""},
        {"C:\\App\\Sub\\file.txt", 3, "C:\\App\\Sub\\"}, {"C:\\App\\Sub\\file.txt", 4, "C:\\App\\"},
        {"C:\\App\\Sub\\file.txt", 5, "C:\\"},           {"\\\\srv\\share\\f.txt", 5, "\\\\srv\\share\\"},
        {"\\\\srv\\\\f.txt", 6, "\\srv\\f.txt"},         {"C:f.txt", 0, "f.txt"},
        {"C:\\App\\f.txt", 7, "C:\\App\\f.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractPathPart(c.path, c.code), c.part) << c.path << " " << c.code;
}

TEST(FileTexts, ReferenceVersions) {
    uint32_t parts[4];
    ParseReferenceVersion("8.0.50727.761", parts);
    EXPECT_EQ((std::vector<uint32_t>{parts[0], parts[1], parts[2], parts[3]}),
              (std::vector<uint32_t>{8, 0, 50727, 761}));
    // Parts that are not given count as 0, so 2.1 means 2.1.0.0.
    ParseReferenceVersion("2.1", parts);
    EXPECT_EQ((std::vector<uint32_t>{parts[0], parts[1], parts[2], parts[3]}), (std::vector<uint32_t>{2, 1, 0, 0}));
    ParseReferenceVersion("2.1.x", parts);
    EXPECT_EQ(parts[2], 0u) << "a last part that is no number counts 0";
    // The same x is an error here because another part follows it.
    EXPECT_THROW(ParseReferenceVersion("2.x.1", parts), rtl::EConvertError);
}

TEST_F(FileStatements, ExistenceAndVersions) {
    Image("C:\\App\\tool.dll", (8u << 16) | 0, (50727u << 16) | 762);
    Touch("C:\\App\\plain.txt");
    DefineVar("APP", "C:\\App", "Test");
    // The doubled backslash in the parameter is accepted as a single one. The last parameter
    // chooses between looking for a file (TRUE) and a folder (FALSE).
    EXPECT_EQ(One("Does File/Folder Exist", {"R", "$APP$\\\\tool.dll", "TRUE"}), "TRUE");
    EXPECT_EQ(One("Does File/Folder Exist", {"R", "$APP$", "TRUE"}), "FALSE") << "a folder is no file";
    EXPECT_EQ(One("Does File/Folder Exist", {"R", "$APP$", "FALSE"}), "TRUE");
    EXPECT_EQ(One("Does File/Folder Exist", {"R", "$APP$\\tool.dll", "FALSE"}), "FALSE");

    // The result variable may be written with or without the dollar signs.
    EXPECT_EQ(One("Get File Version", {"$APP$\\tool.dll", "$V$"}, "V"), "8.0.50727.762");
    // A file without a version record and a file that does not exist give the same answer.
    EXPECT_EQ(One("Get File Version", {"$APP$\\plain.txt", "V"}, "V"), "0.0.0.0");
    EXPECT_EQ(One("Get File Version", {"$APP$\\missing.dll", "V"}, "V"), "0.0.0.0");

    struct Case {
        const char* file;
        const char* reference;
        const char* newer;
    } cases[] = {
        {"$APP$\\tool.dll", "8.0.50727.761", "TRUE"}, {"$APP$\\tool.dll", "8.0.50727.762", "FALSE"},
        {"$APP$\\tool.dll", "8.1", "FALSE"},          {"$APP$\\missing.dll", "0.0.0.1", "FALSE"},
        {"$APP$\\missing.dll", "0.0.0.0", "FALSE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(One("Check File Version", {"R", c.file, "FALSE", "", c.reference}), c.newer) << c.reference;
    Image("C:\\App\\old.dll", (8u << 16) | 0, (50727u << 16) | 42);
    // With TRUE the reference is the version of the file in the fourth parameter, and the fifth is
    // left empty.
    EXPECT_EQ(One("Check File Version", {"R", "$APP$\\tool.dll", "TRUE", "$APP$\\old.dll", ""}), "TRUE");
    EXPECT_EQ(One("Check File Version", {"R", "$APP$\\old.dll", "TRUE", "$APP$\\tool.dll", ""}), "FALSE");
    EXPECT_THROW(Run({{"Check File Version", {"R", "$APP$\\tool.dll", "FALSE", "", "8.beta.1"}}}), rtl::EConvertError);
}

TEST_F(FileStatements, DiskSpaceTemporaryFileAndIniSettings) {
    EXPECT_EQ(One("Check Disk Space", {"$R$", "C:\\No\\Such\\Folder", "TRUE"}), "0");
    EXPECT_NE(One("Check Disk Space", {"R", "C:\\", "FALSE"}), "0");
    // Without GetDiskFreeSpaceExA the figures come from GetDiskFreeSpaceA, in whole clusters.
    machine::UpdateProfile([](machine::Profile& p) { p.drive_free['C'] = 10 * 4096 + 100; });
    // 10 * 4096 + 100, exact to the byte. Once the entry is hidden below, the last 100 bytes do
    // not fill a cluster and 40960 is left.
    EXPECT_EQ(One("Check Disk Space", {"R", "C:\\", "TRUE"}), "41060");
    // Read while the exact call is still available, so that the fallback's total can be compared
    // with it rounded down to clusters.
    const uint64_t total = std::stoull(One("Check Disk Space", {"R", "C:\\", "FALSE"}));
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries = {"kernel32.dll!GetDiskFreeSpaceExA"}; });
    EXPECT_EQ(One("Check Disk Space", {"R", "C:\\", "TRUE"}), "40960");
    EXPECT_EQ(std::stoull(One("Check Disk Space", {"R", "C:\\", "FALSE"})), total / 4096 * 4096);
    EXPECT_EQ(One("Check Disk Space", {"R", "C:\\No\\Such\\Folder", "TRUE"}), "0");
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.clear(); });

    const std::string temp = One("Get Temporary File", {"$T$"}, "T");
    EXPECT_EQ(temp.rfind("C:\\Temp\\zet", 0), 0u) << temp;
    EXPECT_TRUE(Exists(temp));

    fs::create_directories(machine_.Host("C:\\Cfg"));
    std::ofstream(machine_.Host("C:\\Cfg\\app.ini")) << "[Main]\r\nKey=Value\r\n";
    EXPECT_EQ(One("Get INI File Settings", {"R", "C:\\Cfg\\app.ini", "Main", "Key"}), "Value");
    // An empty key gives an empty result, not a list of the section's keys.
    EXPECT_EQ(One("Get INI File Settings", {"R", "C:\\Cfg\\app.ini", "Main", ""}), "");
    EXPECT_EQ(One("Get INI File Settings", {"R", "C:\\Cfg\\app.ini", "Main", "None"}), "");
    EXPECT_EQ(One("Get INI File Settings", {"R", "C:\\Cfg\\none.ini", "Main", "Key"}), "");

    // The path is held in the variable with doubled backslashes. Extract Path reads and rewrites
    // that same variable, and code 4 leaves the parent of the file's folder.
    DefineVar("P", "C:\\\\App\\\\Sub\\\\f.txt", "Test");
    Run({{"Extract Path", {"P", "4"}}});
    EXPECT_EQ(GetVar("P"), "C:\\App\\");
}

TEST_F(FileStatements, FindAllFilesListsBothCopiesWithBarsAndQuotes) {
    Touch("C:\\Tree\\a.txt");
    Touch("C:\\Tree\\Sub\\a.txt");
    Touch("C:\\Tree\\Sub Two\\a.txt");
    Touch("C:\\Tree\\Sub\\b.log");
    // Sub-folders come in the file system's order, the folder's own files last.
    const std::string found = One("Find All Files", {"C:\\Tree\\a.txt", "TRUE", "FALSE", "$F$"}, "F");
    // Two bars separate three paths; b.log does not match the name a.txt.
    EXPECT_EQ(std::count(found.begin(), found.end(), '|'), 2) << found;
    EXPECT_NE(found.find("C:\\Tree\\Sub\\a.txt"), std::string::npos) << found;
    EXPECT_NE(found.find("\"C:\\Tree\\Sub Two\\a.txt\""), std::string::npos) << found;
    // 14 characters are the bar and the 13 of C:\Tree\a.txt.
    EXPECT_EQ(found.substr(found.size() - 14), "|C:\\Tree\\a.txt") << found;

    // With the third parameter TRUE folders are listed even though their names do not match the
    // mask; the starting folder is not among them.
    const std::string folders = One("Find All Files", {"C:\\Tree\\*.none", "TRUE", "TRUE", "F"}, "F");
    EXPECT_TRUE(folders == "C:\\Tree\\Sub|\"C:\\Tree\\Sub Two\"" || folders == "\"C:\\Tree\\Sub Two\"|C:\\Tree\\Sub")
        << folders;
    EXPECT_EQ(One("Find All Files", {"C:\\Tree\\*.none", "FALSE", "FALSE", "F"}, "F"), "");
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "FALSE");
}

TEST_F(FileStatements, FindAllFilesStopsWhereItIsTold) {
    for (const char* f : {"C:\\S\\A\\1.txt", "C:\\S\\A\\2.txt", "C:\\S\\B\\3.txt", "C:\\S\\4.txt"}) Touch(f);
    std::vector<std::string> found;
    int32_t positions = 0, files = 0;
    TFindAllFilesReport report;
    report.found = [&](const std::string& p) { found.push_back(p); };
    report.position = [&](int32_t step) {
        EXPECT_GE(step, 0);
        EXPECT_LE(step, 100);
        ++positions;
    };
    report.file = [&](const std::string&) { ++files; };
    // Reads the counter that the file callback raises, so the search is told to stop right after
    // its first file.
    report.stop = [&] { return files >= 1; };
    FindAllFilesProgress("C:\\S\\*.txt", true, true, report);
    // The first file found ends its folder's files and, once back, the whole search.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(positions, 2);

    // The callbacks hold references to these variables, so they are reset in place for the second
    // search.
    found.clear(), files = 0, positions = 0;
    report.stop = [] { return false; };
    FindAllFilesProgress("C:\\S\\*.txt", true, true, report);
    // Reporting progress changes neither the results nor their order: four files and the folders A
    // and B.
    EXPECT_EQ(found, FindAllFiles("C:\\S\\*.txt", true, true));
    EXPECT_EQ(found.size(), 6u);
    EXPECT_EQ(positions, 3);
}

TEST_F(FileStatements, FindAllFilesAfterACancel) {
    Touch("C:\\Tree\\a.txt");
    SetVar("QELT_IsCancelled", "TRUE", "Test");
    EXPECT_EQ(One("Find All Files", {"C:\\Tree\\*.txt", "TRUE", "FALSE", "F"}, "F"), "C:\\Tree\\a.txt")
        << "what the search found is stored";
    // With ABORTONERROR off, the cancel is merely noted in this variable and the script may go on.
    EXPECT_EQ(GetVar("ABORTEDONERROR"), "TRUE");

    // With ABORTONERROR on, the same cancel asks for a rollback and ends the run, so Set Variable
    // is not reached and AFTER stays empty.
    SetVar("ABORTONERROR", "TRUE", "Test");
    bool rolledBack = false;
    WorkerWaitServices().RollbackIfEnabled = [&] { rolledBack = true; };
    Run({{"Find All Files", {"C:\\Tree\\*.txt", "TRUE", "FALSE", "G"}}, {"Set Variable", {"AFTER", "1"}}});
    // The hook refers to the local rolledBack, so it must be removed before the test returns.
    WorkerWaitServices() = TWorkerWaitServices();
    EXPECT_TRUE(rolledBack);
    EXPECT_TRUE(run_->Ended());
    EXPECT_EQ(GetVar("AFTER"), "");
}

TEST_F(FileStatements, DeleteFilesRecursiveEmptiesTheTree) {
    for (const char* f : {"C:\\Data\\a.txt", "C:\\Data\\L1\\b.txt", "C:\\Data\\L1\\L2\\c.txt",
                          "C:\\Data\\L1\\L2\\L3\\d.txt", "C:\\Data\\Other\\e.txt"})
        Touch(f);
    // A read-only file must not stop the deletion, or its folder and those above it would remain.
    SetFileAttributesA("C:\\Data\\L1\\L2\\c.txt", FILE_ATTRIBUTE_READONLY);
    Run({{"Delete Files Recursive", {"C:\\Data\\*.*"}}});
    // The contents go, sub-folders included, but the folder named in the pattern stays.
    EXPECT_TRUE(fs::is_directory(machine_.Host("C:\\Data")));
    EXPECT_TRUE(fs::is_empty(machine_.Host("C:\\Data")));
}

TEST_F(FileStatements, DeleteFilesRecursiveRefusesRootsAndSystemFolders) {
    SetSetupLogFile("C:\\setup.log");
    // Files in and below the places the patterns name. They are checked after each pattern, so a
    // deletion in an unexpected place shows as well.
    const char* kept[] = {"C:\\keep.txt", "C:\\Windows\\System32\\keep.dll", "C:\\Windows\\keep.ini",
                          "C:\\Program Files (x86)\\App\\keep.exe", "C:\\Program Files\\App\\keep.exe",
                          "C:\\Users\\User\\keep.txt", "C:\\Users\\Public\\keep.txt", "C:\\Sub\\keep.txt",
                          "C:\\ProgramData\\{5A5E0000-0000-4000-8000-0000000000B2}\\setup",
                          "C:\\ProgramData\\Shared Originals\\0"};
    for (const char* f : kept) Touch(f);
    // The patterns reach protected folders in several ways: an empty variable, no folder at all,
    // other letter case, and dots that lead from C:\Sub to C:\Windows. The check therefore has to
    // work on the resolved folder, not on the text as written.
    const char* refused[] = {"$EMPTY$\\*.*",
                             "*.*",
                             "C:\\*.*",
                             "C:",
                             "C:\\Sub",  // no mask: the folder part is the drive root
                             "C:\\Windows\\*.*",
                             "c:\\windows\\system32\\*.dll",
                             "C:\\Windows\\SysWOW64\\*.*",
                             "C:\\Program Files (x86)\\*.*",
                             "C:\\Program Files\\*.*",
                             "C:\\Users\\*.*",
                             "C:\\Users\\User\\*.*",
                             "C:\\Sub\\..\\Windows\\.\\*.*",
                             "\\\\server\\share\\*.*",
                             // The engine caches of the products and the keeper of users' originals.
                             "C:\\ProgramData\\*.*",
                             "C:\\ProgramData\\{5A5E0000-0000-4000-8000-0000000000B2}\\*.*",
                             "C:\\ProgramData\\Shared Originals\\*.*"};
    for (const char* pattern : refused) {
        SCOPED_TRACE(pattern);
        Run({{"Delete Files Recursive", {pattern}}});
        for (const char* f : kept) EXPECT_TRUE(Exists(f)) << f;
    }
    std::string log;
    for (char c : [&] {
             // Zero bytes are dropped, so plain text is found in the log even if it takes two
             // bytes per character.
             return tvxtest::ReadBytes(machine_.Host("C:\\setup.log"));
         }())
        if (c) log += c;
    EXPECT_NE(log.find("Delete Files Recursive: nothing deleted under \"C:\\Windows\\*.*\": a folder of the system"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("a drive root"), std::string::npos);
    // The refusal covers the program folder itself, not a product's own folder below it.
    EXPECT_EQ(ProtectedFolderReason("C:\\Program Files (x86)\\App\\*.*"), "");
    // The deletes by folder and mask pass the same check, and their mask names files only.
    for (const char* pattern : refused) {
        const std::string text = pattern;
        if (text.find('$') != std::string::npos) continue;  // expanded by the statement only
        const size_t slash = text.find_last_of('\\');
        const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash);
        // Without a backslash, slash + 1 wraps round to 0 and the whole text becomes the mask,
        // with an empty folder.
        EXPECT_NE(MaskDeleteRefusal(folder, text.substr(slash + 1)), "") << pattern;
    }
    for (const char* mask : {"..\\Windows\\*.*", "..", ".", "C:*.*", "sub/*.*"})
        EXPECT_NE(MaskDeleteRefusal("C:\\Sub", mask).find("is a path, not a file name pattern"), std::string::npos)
            << mask;
    EXPECT_EQ(MaskDeleteRefusal("C:\\Sub", "*.tmp"), "");
    // Two dots within a name are harmless; a mask is refused when it is a dot name itself or has a
    // separator or drive colon.
    EXPECT_EQ(MaskDeleteRefusal("C:\\Sub", "a..b?.txt"), "");
    // Shows that a permitted folder is really emptied. It comes last because the loop above needs
    // this file to exist.
    Run({{"Delete Files Recursive", {"C:\\Program Files (x86)\\App\\*.*"}}});
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\App\\keep.exe"));
}

}  // namespace
