// Built setups run on a fresh machine, compared before and after: a setup whose codes could
// name another folder changes nothing, a failed rerun undoes only its own work, a refused
// self-registration follows the error policy, and rollback and uninstall leave the machine
// as they found it. Also: the text a failed native action leaves on stderr, and the progress
// a native file copy reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BuiltSetup.h"
#include "MachineSnapshot.h"
#include "ProgramRun.h"
#include "system/uRegEx.h"
#include "win32/inifile.h"
#include "win32/registry.h"

namespace fs = std::filesystem;
using namespace tarvex;
using tvxtest::ReadFile;
using tvxtest::RunProgram;

namespace {

constexpr const char* kProduct = "{5A5E0000-0000-4000-8000-000000000001}";
constexpr const char* kRevision = "{5A5E0000-0000-4000-8000-0000000000B2}";
constexpr const char* kOtherFile = "C:\\ProgramData\\OtherVendor\\settings.dat";
constexpr const char* kPublicFile = "C:\\Users\\Public\\notes.txt";
constexpr const char* kSharedDlls = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";

std::string Head(const std::string& extra = "") {
    return std::string("[Setup]\nProductCode = ") + kProduct + "\nProductTitle = As Found\nVersion = 1.0\n" +
           "RevisionCode = " + kRevision + "\nDefaultLanguage = English\n" + extra;
}

using tvxtest::Statement;

std::string Set(const std::string& name, const std::string& value) { return Statement("Set Variable", {name, value}); }

// Install Files into `folder` (its block given by Blocks): self-register and shared flags.
std::string InstallFiles(const std::string& folder, bool selfRegister, bool shared) {
    const auto b = [](bool v) { return std::string(v ? "TRUE" : "FALSE"); };
    return Statement("Install Files", {"", "", folder, "FALSE", "FALSE", "FALSE", "FALSE", "", b(selfRegister),
                                       b(shared), "FALSE", "FALSE"});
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

// The table's checks reach the fixture's helpers: they are public.
class AsFound : public tvxtest::BuiltSetupTest {
public:
    void SetUp() override {
        BuiltSetupTest::SetUp();
        Write(kOtherFile, "another product's settings");
        Write(kPublicFile, "the user's notes");
        Write("C:\\App\\app.txt", "the user's app.txt");
        // The engine ran once before on this machine (and left what any run leaves).
        ASSERT_EQ(Build(Head() + Set("X", "1")), 0);
        ASSERT_EQ(Start(), 0) << Log();
        SetSharedCount("C:\\Common\\shared.dll", 1);
        Write("C:\\Common\\shared.dll", "shared.dll content");
        Write("C:\\Conf\\app.ini", "[Main]\r\nKeep=1\r\n");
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
        std::string text;
        const int code = RunProgram(TVX_TVXBUILD, {"--support", (dir_ / "support").string(),
                                                   (dir_ / "setup.tvs").string(), (dir_ / "setup").string()},
                                    text);
        if (errors) *errors = text;
        return code;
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
    int Start(const std::vector<std::string>& args = {}, const std::string& fault = "") {
        FaultEnvironment environment(fault);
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
};

// ---- the table ----

struct SetupRun {
    std::vector<std::string> args;
    std::string fault;
    int exit;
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
};

const std::string kRemove = "REMOVE=TRUE";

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
        // 4: a registration that the registration program refuses, retried for 30 s.
        {"refused self-registration under RETRY",
         Head() + Native("RETRY") + InstallFiles("C:\\Reg", true, false) + Apply(true) +
             Blocks({{4, {"bad.dll"}}}),
         {},
         {{"0000000A", "bad.dll", "no library at all"}},
         {{{}, "", 11}},
         [](AsFound& t) {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Snapshot();
        for (const auto& p : c.payload) Payload(p[0], p[1], p[2]);
        ASSERT_EQ(Build(c.listing), 0);
        for (const auto& [code, replacement] : c.codes) ReplaceCode(code, replacement);
        for (const SetupRun& r : c.runs) EXPECT_EQ(Start(r.args, r.fault), r.exit) << Log() << errors_;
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
    };
    const ErrorCase cases[] = {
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
        EXPECT_NE(Log().find(c.expected + cause), std::string::npos) << Log();
    }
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

}  // namespace
