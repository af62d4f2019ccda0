// Built setups that carry an installer package (made with wixl by the test) and commit it
// with Apply Changes or Apply Patch, run silently as their own processes on a fresh machine.
#include <gtest/gtest.h>

#include "BuildSetup.h"
#include "ProgramRun.h"
#include "SetupState.h"
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "msi/msi.h"
#include "msi/testing.h"
#include "system/uRegEx.h"
#include "vcl/FormFile.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

using tvxtest::ReadFile;
using tvxtest::BuildSetup;
using tvxtest::RunProgram;

constexpr const char* kProduct = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kRevision = "{11111111-2222-3333-4444-0000000000A1}";

using tvxtest::Statement;

// Apply Changes with the install and remove flags, then the result, the error text and the
// reboot flag written to C:\out.txt.
std::string Apply(const char* install, const char* remove) {
    return Statement("Apply Changes", {"Progress", "RESULT", install, remove}) +
           Statement("Write to Text File", {"C:\\out.txt", "$RESULT$|$LASTERROR$|$REBOOTCOMPUTER$", "FALSE"});
}

class MsiSetup : public machine::test::MachineTest {
protected:
    void SetUp() override {
        dir_ = machine_.root().parent_path() / "setups";
        fs::create_directories(dir_ / "support");
        fs::create_directories(dir_ / "data");
        std::ofstream(dir_ / "data" / kProduct) << "";  // the setup data file
        msi::test::BuildPackageOnce(dir_ / "support", "setup.msi", msi::test::TPackageSpec());
    }

    std::string Head(const std::string& extra = "") {
        return std::string("[Setup]\nProductCode = ") + kProduct + "\nProductTitle = Msi Demo\nVersion = 2.5\n" +
               "RevisionCode = " + kRevision + "\nDefaultLanguage = English\nPublisher = Tvx Test\n" + extra;
    }

    int Run(const std::string& listing, const std::vector<std::string>& extra = {}) {
        const std::string setup = (dir_ / "setup").string();
        // The setup the last Run built serves again while its listing, its support and data
        // folders and the built files are as they were.
        if (listing + '\0' + tvxtest::FolderState(dir_) != built_) {
            std::ofstream(dir_ / "setup.tvs") << listing;
            EXPECT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
            built_ = listing + '\0' + tvxtest::FolderState(dir_);
        }
        fs::remove(machine_.Host("C:\\out.txt"));
        std::vector<std::string> args{"/s", "/l=C:\\setup.log"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(setup, args);
    }

    // The result line written after Apply Changes (UTF-16 or ANSI, zero bytes dropped).
    std::string Out() {
        std::string text;
        for (char c : ReadFile(machine_.Host("C:\\out.txt")))
            if (c && c != '\r' && c != '\n') text += c;
        return text;
    }

    fs::path Installed(const std::string& name) { return machine_.Host("C:\\Program Files (x86)\\Demo\\" + name); }

    std::string Reg(HKEY root, const std::string& key, const std::string& name, REGSAM view = KEY_WOW64_32KEY) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != 0) return "<no key>";
        char buffer[1024] = {};
        DWORD size = sizeof(buffer) - 1, type = 0;
        const LSTATUS s = RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        RegCloseKey(h);
        return s == 0 ? std::string(buffer) : "<no value>";
    }

    // The revision folder in the engine cache, found by its instance file.
    fs::path RevisionFolder() {
        for (const auto& e : fs::recursive_directory_iterator(machine_.root() / "drive_c"))
            if (e.path().filename() == kRevision && fs::is_directory(e.path())) return e.path();
        return {};
    }

    // Every file of the machine (its database, TEMP, the engine cache, the logs) that holds
    // the text, as bytes or as UTF-16 (the setup log's form), for a message.
    std::string FilesHolding(const std::string& marker) {
        std::string wide;
        for (char c : marker) wide += std::string{c, '\0'};
        std::string found;
        for (const auto& e : fs::recursive_directory_iterator(machine_.root())) {
            if (!e.is_regular_file()) continue;
            const std::string bytes = ReadFile(e.path());
            if (bytes.find(marker) != std::string::npos || bytes.find(wide) != std::string::npos)
                found += e.path().string() + "\n";
        }
        return found;
    }

    fs::path dir_;
    std::string built_;  // the listing and FolderState of the setup folder after the last build
};

TEST_F(MsiSetup, InstallRepairAndRemove) {
    // The product's folder a file system of its own, remounted read-only before the removal.
    const fs::path folder = Installed("");
    fs::create_directories(folder);
    machine::test::ScopedTmpfs own(folder, "1m");
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0) << ReadFile(machine_.Host("C:\\setup.log"));
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_EQ(ReadFile(Installed("a.txt")), "alpha");
    // The queued temporary folder reached the package's registry value.
    const std::string temp = Reg(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Temp");
    EXPECT_NE(temp.find("Temp"), std::string::npos) << temp;
    EXPECT_NE(temp, "none");
    EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_DEFAULT);
    // The setup is cached and registered.
    const fs::path revision = RevisionFolder();
    ASSERT_FALSE(revision.empty());
    for (const char* f : {"setup", "setup.dat", "setup.par", "setup.lnk", "instance.dat"})
        EXPECT_TRUE(fs::exists(revision / f)) << f;
    EXPECT_FALSE(fs::exists(revision / "__ad"));
    EXPECT_EQ(fs::status(revision / "setup.par").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(ReadFile(revision / "setup.par").find("MSINTEMP"), std::string::npos);
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::string exe = Reg(HKEY_LOCAL_MACHINE, uninstall + "Msi Demo", "DisplayIcon");
    EXPECT_NE(exe.find(kRevision), std::string::npos) << exe;
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, uninstall + "Msi Demo", "UninstallString"), "\"" + exe + "\" REMOVE=TRUE MODIFY=FALSE");
    const std::string productEntry = Reg(HKEY_LOCAL_MACHINE, uninstall + kProduct, "UninstallString");
    EXPECT_EQ(productEntry.front(), '"');
    EXPECT_EQ(productEntry.back(), '"');

    // Repair: a deleted file comes back.
    fs::remove(Installed("a.txt"));
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_EQ(ReadFile(Installed("a.txt")), "alpha");

    // A removal that cannot take the product's files off fails, naming the file in the setup
    // log: the product, its files, the cached setup and its uninstall entry all stay, so that
    // the uninstall can be run again.
    if (own.mounted()) {
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
        ASSERT_EQ(Run(Head() + Apply("FALSE", "TRUE")), 0);
        EXPECT_EQ(Out(), "ERROR|Fatal error during installation|FALSE");
        EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_DEFAULT);
        EXPECT_EQ(ReadFile(Installed("a.txt")), "alpha");
        EXPECT_TRUE(fs::exists(revision));
        EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, uninstall + "Msi Demo", "DisplayIcon"), exe);
        const std::string failure = "Error writing to file: C:\\Program Files (x86)\\Demo\\";
        EXPECT_NE(FilesHolding(failure).find("setup.log"), std::string::npos) << FilesHolding("Error 1310");
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << errno;
    }

    // Removal takes everything off.
    ASSERT_EQ(Run(Head() + Apply("FALSE", "TRUE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Temp"), "<no key>");
    EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(fs::exists(revision));
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, uninstall + "Msi Demo", "DisplayIcon"), "<no key>");
    // The sources each removal pointed the product's registration at go with it.
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        EXPECT_EQ(Reg(HKEY_CLASSES_ROOT, "Installer\\Products\\11111111222233334444555555555555\\SourceList\\Net",
                      "2", view),
                  "<no key>");
}

// Each statement of an installer-road setup that takes a secret gets a marker of its own (and
// the command line carries two named like passwords, one named otherwise): after the run no
// marker is in any file of the machine (its database, TEMP, the engine cache, the setup log),
// nor on the error stream.
TEST_F(MsiSetup, SecretsReachNoFileOfTheMachine) {
    const fs::path tool = machine_.Host("C:\\Tools\\zero.exe");
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    // The places a statement writes a secret on purpose: the registry (in the machine's
    // database), an INI file, and the saved state of a variable the author persists.
    const std::vector<std::string> written = {"machine.db", "native.ini", "setup.dat"};
    const struct {
        const char* marker;
        const char* where;
        bool writtenOnPurpose;
    } markers[] = {
        {"Mk1dbpass", "DB_PASSWORD= on the command line", false},
        {"Mk2svcpwd", "SVC_PWD= on the command line", false},
        {"Mk3svckey", "the service's password, from SVCKEY= on the command line", false},
        {"Mk4userpw", "Create User's password, from USERKEY= on the command line", false},
        {"Mk5runaspw", "Run Program As's password, from RUNASKEY= on the command line", false},
        {"Mk7 probe-tail", "PROBE_PWD= on the command line, a blank inside, written by Write Registry and Edit INI "
                           "File on both roads and persisted", true},
        {"probe-tail", "the part of PROBE_PWD after its blank", true},
    };
    // Every file holding the marker that is not a place a statement wrote it.
    const auto stray = [&](const char* marker, bool onPurpose) {
        std::string out;
        std::istringstream found(FilesHolding(marker));
        for (std::string line; std::getline(found, line);) {
            bool allowed = false;
            for (const auto& w : written) allowed = allowed || (onPurpose && line.find(w) != std::string::npos);
            if (!allowed) out += line + "\n";
        }
        return out;
    };
    std::string listing = Head();
    listing += Statement("Install Service", {"", "C:\\Svc", "", "TvxSvc", "Tvx Service", "", "1", "TRUE", "", "", "0",
                                             "2", "", "$SVCKEY$", ""});  // 0
    listing += Statement("Create User", {"SvcAcct", "Service account", "", "$USERKEY$", "FALSE", "FALSE", "FALSE", "",
                                         ""});
    listing += Statement("Run Program As",
                         {"C:\\Tools\\zero.exe", "", "", "0", "SvcAcct", "$RUNASKEY$", "", "code", "TRUE", ""});
    // The package's row of the registry value takes the statement's data property.
    msi::test::TPackageSpec spec;
    spec.values.emplace_back("Pw", "[P0000000R_3]");
    msi::test::BuildPackageOnce(dir_ / "support", "setup.msi", spec);
    listing += Statement("Write Registry", {"0", "2", "Software\\Tvx\\Demo", "Pw", "$PROBE_PWD$", "TRUE", ""});
    listing += Statement("Edit INI File", {"C:\\Cfg", "app.ini", "0", "Db", "Password", "$PROBE_PWD$"});
    listing += Statement("Set Variable", {"KEEP_IT$QELT$QELT$TRUE", "$PROBE_PWD$"});
    listing += Apply("TRUE", "FALSE");
    listing += "[CommandHeaders]\n0000000S = 0\n0000000R = 3\n0000000I = 4\n[FileHeaders]\nLine = 0000000S\nLine = NEWHEADER\n"
               "Line = OFFLINE\\0000000S\\0\\tvxsvc.exe\nLine =\n";
    const fs::path payload = dir_ / "data" / "OFFLINE" / "0000000S" / "0" / "tvxsvc.exe";
    fs::create_directories(payload.parent_path());
    std::ofstream(payload) << "service";
    std::ofstream(dir_ / "setup.tvs") << listing;
    const std::string setup = (dir_ / "setup").string();
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
    std::string errors;
    ASSERT_EQ(RunProgram(setup,
                         {"/s", "/l=C:\\setup.log", "DB_PASSWORD=Mk1dbpass", "SVC_PWD=Mk2svcpwd", "SVCKEY=Mk3svckey",
                          "USERKEY=Mk4userpw", "RUNASKEY=Mk5runaspw", "PROBE_PWD=Mk7 probe-tail"},
                         errors),
              0)
        << errors;
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    const std::string log = ReadFile(machine_.Host("C:\\setup.log"));
    std::string narrow;
    for (char c : log)
        if (c) narrow += c;
    ASSERT_NE(narrow.find("*** Variables ***"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("DB_PASSWORD=********"), std::string::npos);
    EXPECT_NE(narrow.find("PROBE_PWD=********"), std::string::npos) << narrow;
    // Where the statements wrote it, it is whole: the registry value, the INI entry, the saved
    // state (its owner's only).
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Pw"), "Mk7 probe-tail");
    const fs::path revision = RevisionFolder();
    ASSERT_FALSE(revision.empty());
    EXPECT_NE(ReadFile(revision / "setup.dat").find("Mk7 probe-tail"), std::string::npos);
    EXPECT_EQ(fs::status(revision / "setup.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& m : markers) {
        EXPECT_EQ(errors.find(m.marker), std::string::npos) << m.where;
        EXPECT_EQ(stray(m.marker, m.writtenOnPurpose), "") << m.where;
    }

    // The native road: the same secret written by Write Registry and Edit INI File, and an INI
    // edit that fails (its folder missing); its log names the writes and the failure with the
    // value masked.
    fs::create_directories(machine_.Host("C:\\Cfg"));
    const std::string native =
        Head() + Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"}) +
        Statement("Write Registry", {"0", "2", "Software\\SecretProbe", "Native", "$PROBE_PWD$", "TRUE", ""}) +
        Statement("Edit INI File", {"C:\\Missing", "native.ini", "0", "Db", "Password", "$PROBE_PWD$"}) +
        Statement("Edit INI File", {"C:\\Cfg", "native.ini", "0", "Db", "Password", "$PROBE_PWD$"});
    std::ofstream(dir_ / "setup.tvs") << native;
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
    errors.clear();
    ASSERT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log", "PROBE_PWD=Mk7 probe-tail"}, errors), 0) << errors;
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, "Software\\SecretProbe", "Native"), "Mk7 probe-tail");
    EXPECT_NE(ReadFile(machine_.Host("C:\\Cfg\\native.ini")).find("Password=Mk7 probe-tail"), std::string::npos);
    narrow.clear();
    for (char c : ReadFile(machine_.Host("C:\\setup.log")))
        if (c) narrow += c;
    EXPECT_NE(narrow.find("SecretProbe : Native = ******** >"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("C:\\Cfg\\native.ini: [Db] Password=******** >"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("C:\\Missing\\native.ini: [Db] Password=********"), std::string::npos) << narrow;
    for (const auto& m : markers) {
        EXPECT_EQ(errors.find(m.marker), std::string::npos) << m.where;
        EXPECT_EQ(stray(m.marker, m.writtenOnPurpose), "") << m.where;
    }
}

// A password typed into a wizard page's password edit (on the Qt back end offscreen, as key
// events) goes to the installer as a property; after the install no file of the machine (the
// setup log, the installer's log, TEMP, the engine cache, the database) and not the error
// stream holds it, and the log shows the variable masked.
TEST_F(MsiSetup, APasswordTypedIntoTheWizardReachesNoFile) {
#ifndef TVX_QT_BACKEND
    GTEST_SKIP() << "this build has no Qt back end";
#else
    const std::string form =
        "object Secret: TPoolTemplate\n  Caption = 'Secret'\n  ClientWidth = 400\n  ClientHeight = 300\n"
        "  object KeyEdit: TEdit\n    Left = 16\n    Top = 16\n    Width = 160\n    Height = 21\n"
        "    Hint = SVCKEY\n    PasswordChar = '*'\n    TabOrder = 0\n  end\n"
        "  object Next: TButton\n    Left = 230\n    Top = 260\n    Caption = '&Next >'\n    Tag = 1\n"
        "    OnClick = Button1Click\n  end\nend\n";
    const std::vector<uint8_t> dfm = vcl::WriteFormBinary(vcl::ParseFormText(form));
    std::ofstream(dir_ / "support" / "Secret.dfm", std::ios::binary)
        .write(reinterpret_cast<const char*>(dfm.data()), static_cast<std::streamsize>(dfm.size()));
    std::ofstream(dir_ / "support" / "Secret.dfm.zetf");
    std::ofstream(dir_ / "input.txt") << "key KeyEdit Mk6wizkey\nclick Next\n";
    const std::string listing = Head() + Statement("Set Variable", {"SVCKEY", ""}) +
                                Statement("Display Dialog", {"Secret", "R", "TRUE", "", "", ""}) +
                                Apply("TRUE", "FALSE");
    std::ofstream(dir_ / "setup.tvs") << listing;
    const std::string setup = (dir_ / "setup").string();
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
    // The leak checker's tracer cannot always stop the threads of a Qt run.
    const std::string asan = ::getenv("ASAN_OPTIONS") ? ::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    ::setenv("TARVEX_UI", "qt", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TARVEX_UI_SCRIPT", (dir_ / "input.txt").c_str(), 1);
    std::string errors;
    const int code = RunProgram(setup, {"/l=C:\\setup.log"}, errors);
    for (const char* v : {"TARVEX_UI", "QT_QPA_PLATFORM", "TARVEX_UI_SCRIPT"}) ::unsetenv(v);
    if (asan.empty())
        ::unsetenv("ASAN_OPTIONS");
    else
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_EQ(code, 0) << errors;
    EXPECT_EQ(errors.find("not available"), std::string::npos) << errors;  // the Qt back end ran
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    std::string log;
    for (char c : ReadFile(machine_.Host("C:\\setup.log")))
        if (c) log += c;
    EXPECT_NE(log.find("SVCKEY,********"), std::string::npos) << log;
    EXPECT_EQ(errors.find("Mk6wizkey"), std::string::npos) << errors;
    EXPECT_EQ(FilesHolding("Mk6wizkey"), "");
#endif
}

// A user's file where the package puts one comes back at the uninstall. With drive C too small
// for the setup's copy in the engine cache (room for the package's files only), the run fails
// naming the cache copy and takes the product the installer installed off again: no product,
// no files, the user's file as it was.
TEST_F(MsiSetup, AUsersFileAndAFailedCacheCopyLeaveNoProductBehind) {
    const fs::path user = Installed("a.txt");
    fs::create_directories(user.parent_path());
    std::ofstream(user) << "the user's a.txt";
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_EQ(ReadFile(user), "alpha");
    ASSERT_EQ(Run(Head() + Apply("FALSE", "TRUE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_EQ(ReadFile(user), "the user's a.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(user.parent_path()), fs::directory_iterator()), 1);

    const fs::path drive = machine_.root() / "drive_c";
    const machine::test::ScopedSmallFolder small(drive, "4m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const uintmax_t setupSize = fs::file_size(dir_ / "setup");
    // Room for the files and the package, not for the engine's copy.
    const uintmax_t free = 256u << 10;
    ASSERT_LT(free, setupSize);
    const fs::space_info space = fs::space(drive);
    ASSERT_GT(space.available, free);
    {
        std::ofstream filler(drive / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (uintmax_t left = space.available - free; left > 0;) {
            const uintmax_t n = std::min<uintmax_t>(left, block.size());
            filler.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    std::ofstream(dir_ / "setup.tvs") << Head() + Apply("TRUE", "FALSE");
    const std::string setup = (dir_ / "setup").string();
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
    std::string errors;
    EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}, errors), 11);
    EXPECT_NE(errors.find("engine cache"), std::string::npos) << errors;
    fs::remove(drive / "filler");
    EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(ReadFile(user), "the user's a.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(user.parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Temp"), "<no key>");
    EXPECT_TRUE(RevisionFolder().empty());
}

// A run killed (SIGKILL) after its package edit leaves its support folder in TEMP (the package,
// the support files): the next run removes it. A folder of a run still going stays.
TEST_F(MsiSetup, TheNextRunRemovesWhatAKilledRunLeftInTemp) {
    const fs::path hold = machine_.Host("C:\\Tools\\hold.exe");
    fs::create_directories(hold.parent_path());
    std::ofstream(hold) << "#!/bin/sh\nd=$(dirname \"$0\")\n[ -f \"$d/go\" ] && exit 0\n"
                           "echo $$ > \"$d/held.tmp\" && mv \"$d/held.tmp\" \"$d/held.pid\"\nexec sleep 60\n";
    fs::permissions(hold, fs::perms::owner_all);
    const std::string listing = Head() + Statement("Run Program", {"C:\\Tools\\hold.exe", "TRUE", "", "TRUE", "R"}) +
                                Apply("TRUE", "FALSE");
    std::ofstream(dir_ / "setup.tvs") << listing;
    const std::string setup = (dir_ / "setup").string();
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
    char buffer[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, buffer), 0u);
    const fs::path temp = machine_.Host(buffer);
    const auto supportFolders = [&] {
        std::vector<std::string> names;
        if (fs::exists(temp))
            for (const auto& e : fs::directory_iterator(temp))
                if (e.path().filename().string().rfind("zet", 0) == 0) names.push_back(e.path().filename().string());
        return names;
    };
    const fs::path held = hold.parent_path() / "held.pid";
    const pid_t pid = tvxtest::StartProgram(setup, {"/s"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(held) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(held));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::kill(std::stoi(ReadFile(held)), SIGKILL);
    fs::remove(held);
    const std::vector<std::string> left = supportFolders();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(fs::is_empty(temp / left[0]));
    std::ofstream(hold.parent_path() / "go") << "";
    ASSERT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_EQ(supportFolders(), std::vector<std::string>{}) << ReadFile(machine_.Host("C:\\setup.log"));
    ASSERT_EQ(Run(Head() + Apply("FALSE", "TRUE")), 0);

    // Killed inside the installer call (held there while another live process holds the
    // installer's run lock): its property file in TEMP, which holds the variables, goes with
    // the next run of any setup.
    const pid_t owner = fork();
    if (owner == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(owner, 0);
    const auto start = machine::HostProcessStart(owner);
    ASSERT_TRUE(start.has_value());
    MsiQueryProductStateA(kProduct);  // the installer's tables
    machine::Db().Write([&](sqlite3* db) {
        machine::Statement st(db, "INSERT OR REPLACE INTO msi_lock VALUES(1, ?, ?)");
        st.Bind(1, static_cast<int64_t>(owner)).Bind(2, *start);
        st.Step();
    });
    const fs::path propertyFile = temp / kProduct;
    const pid_t waiting = tvxtest::StartProgram(setup, {"/s", "DB_PASSWORD=Mk6held"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(propertyFile) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(propertyFile));
    ASSERT_EQ(::kill(waiting, SIGKILL), 0);
    ASSERT_EQ(::waitpid(waiting, &status, 0), waiting);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ASSERT_TRUE(fs::exists(propertyFile));
    // What the killed run left holds no secret: not the property file, not its support folder.
    EXPECT_EQ(FilesHolding("Mk6held"), "");
    ASSERT_EQ(Run(Head() + Statement("Write to Text File", {"C:\\out.txt", "ran", "FALSE"})), 0);
    EXPECT_FALSE(fs::exists(propertyFile));
    EXPECT_EQ(supportFolders(), std::vector<std::string>{});
}

TEST_F(MsiSetup, AdvertiseThenInstall) {
    ASSERT_EQ(Run(Head() + Apply("FALSE", "FALSE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_ADVERTISED);
    const fs::path revision = RevisionFolder();
    ASSERT_FALSE(revision.empty());
    EXPECT_TRUE(fs::is_directory(revision / "__ad"));
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_FALSE(fs::exists(revision / "__ad"));
    EXPECT_TRUE(fs::exists(Installed("a.txt")));
}

// A setup whose product code is not usable (a builder that checked nothing made it, or it was
// changed since): the run ends before its first statement, touching nothing named after the
// code (the property file would be the temporary folder itself), and says why.
TEST_F(MsiSetup, WithoutAProductCodeTheTemporaryFolderOfOthersSurvives) {
    char buffer[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, buffer), 0u);
    const fs::path temp = machine_.Host(buffer);
    fs::create_directories(temp / "OtherProgram" / "cache");
    std::ofstream(temp / "OtherProgram" / "cache" / "state.bin") << "theirs";
    std::ofstream(temp / "notes.txt") << "mine";
    for (const char* code : {"", "{not-a-guid}"}) {
        SCOPED_TRACE(code);
        for (const std::string& statements :
             {Statement("Write to Text File", {"C:\\out.txt", "ran", "FALSE"}), Apply("TRUE", "FALSE")}) {
            const std::string head = std::string("[Setup]\nProductCode = ") + kProduct +
                                     "\nProductTitle = Msi Demo\nVersion = 2.5\nRevisionCode = " + kRevision +
                                     "\nDefaultLanguage = English\nPublisher = Tvx Test\n";
            std::ofstream(dir_ / "setup.tvs") << head + statements;
            const std::string setup = (dir_ / "setup").string();
            ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(),
                                                (dir_ / "setup.tvs").string(), setup}),
                      0);
            std::string bytes = ReadFile(setup);
            const std::string line = std::string("\r\n") + kProduct + "\r\n";
            const size_t at = bytes.rfind(line);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, line.size(), std::string("\r\n") + code + "\r\n");
            std::ofstream(setup, std::ios::binary | std::ios::trunc) << bytes;
            fs::remove(machine_.Host("C:\\out.txt"));
            std::string errors;
            EXPECT_EQ(RunProgram(setup, {"/s", "/l=C:\\setup.log"}, errors), 11);
            EXPECT_NE(errors.find("The product code"), std::string::npos) << errors;
            EXPECT_FALSE(fs::exists(machine_.Host("C:\\out.txt")));
            EXPECT_EQ(ReadFile(temp / "OtherProgram" / "cache" / "state.bin"), "theirs");
            EXPECT_EQ(ReadFile(temp / "notes.txt"), "mine");
            EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_UNKNOWN);
            EXPECT_TRUE(RevisionFolder().empty());
        }
    }
}

TEST_F(MsiSetup, FailingStepAndFileInUse) {
    // A file where the product's folder goes: the installer's text, nothing left behind.
    const fs::path blocker = machine_.Host("C:\\Program Files (x86)\\Demo");
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "in the way";
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    EXPECT_EQ(Out(), "ERROR|Fatal error during installation|FALSE");
    EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_UNKNOWN);
    EXPECT_TRUE(RevisionFolder().empty());
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Temp"), "<no key>");
    EXPECT_EQ(ReadFile(blocker), "in the way");
    fs::remove(blocker);

    // The user's a.txt a read-only mount: not in use, so nothing waits for the next start. The
    // install fails as above, its log names the file and the cause, the user's file stays.
    {
        const fs::path user = Installed("a.txt"), bound = dir_ / "bound-a.txt";
        fs::create_directories(user.parent_path());
        std::ofstream(user) << "the user's a.txt";
        std::ofstream(bound) << "the user's a.txt";
        if (::mount(bound.c_str(), user.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "no bind mount can be made here";
        const struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{user};
        ASSERT_EQ(::mount(nullptr, user.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
        ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
        EXPECT_EQ(Out(), "ERROR|Fatal error during installation|FALSE");
        EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_UNKNOWN);
        EXPECT_TRUE(RevisionFolder().empty());
        EXPECT_TRUE(machine::PendingOperations().empty());
        EXPECT_EQ(ReadFile(user), "the user's a.txt");
        EXPECT_EQ(std::distance(fs::directory_iterator(user.parent_path()), fs::directory_iterator()), 1);
        const std::string failure = "Error writing to file: C:\\Program Files (x86)\\Demo\\a.txt. Access is denied.";
        EXPECT_NE(FilesHolding(failure).find("setup.log"), std::string::npos) << FilesHolding("Error 1310");
    }
    fs::remove_all(Installed(""));

    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    ASSERT_EQ(Out(), "COMPLETE||FALSE");
    // A file held open without sharing: replaced at the next start, the setup still cached.
    HANDLE held =
        CreateFileA("C:\\Program Files (x86)\\Demo\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    CloseHandle(held);
    EXPECT_EQ(Out(), "REBOOT||TRUE");
    EXPECT_FALSE(RevisionFolder().empty());
}

TEST_F(MsiSetup, ApplyPatchAppliesANewerPackage) {
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    msi::test::TPackageSpec newer;
    newer.version = "1.1.0";
    newer.files = {{"a.txt", "alpha 2"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
    msi::test::BuildPackageOnce(dir_ / "support", "setup.msp", newer);
    ASSERT_EQ(Run(Head() + Statement("Apply Patch", {"RESULT"}) +
                  Statement("Write to Text File", {"C:\\out.txt", "$RESULT$|$LASTERROR$|", "FALSE"})),
              0);
    EXPECT_EQ(Out(), "COMPLETE||");
    EXPECT_EQ(ReadFile(Installed("a.txt")), "alpha 2");
    EXPECT_EQ(ReadFile(Installed("c.txt")), "gamma");
}

TEST_F(MsiSetup, RemovalOnWindowsNine) {
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    machine::UpdateProfile([](machine::Profile& p) {
        p.platform_id = 1;
        p.major = 4;
        p.minor = 10;
        p.build = 2222;
        p.native_arch = machine::kArchX86;
        p.wow64 = false;
    });
    ASSERT_EQ(Run(Head() + Apply("FALSE", "TRUE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_EQ(MsiQueryProductStateA(kProduct), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
}

TEST_F(MsiSetup, NativeEngineReplaysItsQueue) {
    std::string listing = Head();
    listing += Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"});
    listing += Statement("Set Variable", {"DELAYUNTIL_APPLYCHANGES", "TRUE"});
    listing += Statement("Write Registry", {"0", "2", "Software\\Replay", "V", "later", "TRUE", ""});
    listing += Apply("TRUE", "FALSE");
    ASSERT_EQ(Run(listing), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    std::string text;
    DWORD error = 0;
    sys::RegViewFlag = KEY_WOW64_32KEY;
    EXPECT_TRUE(sys::RegReadString(HKEY_LOCAL_MACHINE, "Software\\Replay", "V", error, text));
    sys::RegViewFlag = 0;
    EXPECT_EQ(text, "later");
    // Apply Patch has no native road.
    listing = Head() + Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"}) + Statement("Apply Patch", {"$RESULT$"}) +
              Statement("Write to Text File", {"C:\\out.txt", "$RESULT$|", "FALSE"});
    ASSERT_EQ(Run(listing), 0);
    EXPECT_EQ(Out(), "ERROR|");
}

TEST_F(MsiSetup, MaintenanceWithoutSourcesIsCancelWithoutADialog) {
    // The package of this revision: its package code is the revision code, so a second run
    // maintains the product.
    msi::test::TPackageSpec spec;
    spec.packageCode = kRevision;
    msi::test::BuildPackageOnce(dir_ / "support", "setup.msi", spec);
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    // Without its data folder the setup has no sources (the builder marks a folder that is there).
    fs::remove_all(dir_ / "data");
    // A result variable that does not exist yet is made under its upper-cased name.
    ASSERT_EQ(Run(Head() + Statement("Apply Changes", {"Progress", "fresh", "TRUE", "FALSE"}) +
                  Statement("Write to Text File", {"C:\\out.txt", "$FRESH$|$LASTERROR$", "FALSE"})),
              0);
    EXPECT_EQ(Out(), "CANCEL|Original setup sources required to complete operation, sources not found");
}

TEST_F(MsiSetup, RemovalKeepsTheCacheWithSaveDataAndMovesAFolderInUse) {
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    const fs::path revision = RevisionFolder();
    ASSERT_FALSE(revision.empty());
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Msi Demo";
    ASSERT_EQ(Run(Head() + Statement("Set Variable", {"SAVEDATA", "true"}) + Apply("FALSE", "TRUE")), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_TRUE(fs::exists(revision / "setup"));
    EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, uninstall, "DisplayName"), "<no key>");

    // Installed again, then removed while a file of the cache is held open.
    ASSERT_EQ(Run(Head() + Apply("TRUE", "FALSE")), 0);
    std::ofstream(revision / "held.txt") << "held";
    std::string held;
    for (const auto& e : fs::recursive_directory_iterator(machine_.root() / "drive_c"))
        if (e.path() == revision / "held.txt") held = e.path().string();
    const std::string relative = held.substr((machine_.root() / "drive_c").string().size());
    std::string windows = "C:";
    for (char c : relative) windows += c == '/' ? '\\' : c;
    HANDLE h = CreateFileA(windows.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << windows;
    ASSERT_EQ(Run(Head() + Apply("FALSE", "TRUE")), 0);
    CloseHandle(h);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");
    EXPECT_FALSE(fs::exists(revision));
    EXPECT_TRUE(fs::exists(revision.parent_path() / "~0" / "held.txt"));
    bool scheduled = false;
    for (const auto& op : machine::PendingOperations())
        scheduled = scheduled || (op.target.empty() && op.source.size() >= 2 && op.source.substr(op.source.size() - 2) == "~0");
    EXPECT_TRUE(scheduled);
}

TEST_F(MsiSetup, ForeignLogFolderStaysWhenItsLogsWereNotProcessed) {
    // NATIVE_LOGGING names a folder outside the engine cache without logs: the removal processed
    // this setup's own logs, so that folder and what it holds stay.
    const fs::path keep = machine_.Host("C:\\Keep\\logs");
    fs::create_directories(keep);
    std::ofstream(keep / "precious.txt") << "mine";
    std::string listing = Head();
    listing += Statement("Set Variable", {"NATIVE_ENGINE", "TRUE"});
    listing += Apply("FALSE", "TRUE");
    listing += Statement("Write to Text File", {"C:\\vars.txt", "$NATIVE_ERROR$|$NATIVE_OVERWRITE$|$NATIVE_OVERWRITE_OLDER$", "FALSE"});
    ASSERT_EQ(Run(listing, {"NATIVE_LOGGING=C:\\Keep\\logs\\base"}), 0);
    EXPECT_EQ(Out(), "COMPLETE||FALSE");  // a result that empties a folder whose logs were processed
    EXPECT_EQ(ReadFile(keep / "precious.txt"), "mine");
    std::string vars;
    for (char c : ReadFile(machine_.Host("C:\\vars.txt")))
        if (c && c != '\r' && c != '\n') vars += c;
    EXPECT_EQ(vars, "PROMPT|PROMPT|FALSE");
}

}  // namespace

// A signal on the installer road: while another process holds the installer's lock, and as the
// installer runs. The run ends soon, and the product is either installed whole (exit code 0) or
// not at all (a non-zero exit code).
TEST_F(MsiSetup, ASignalOnTheInstallerRoadLeavesAllOrNothing) {
    const std::string listing = Head() + Apply("TRUE", "FALSE");
    std::ofstream(dir_ / "setup.tvs") << listing;
    const std::string setup = (dir_ / "setup").string();
    ASSERT_EQ(BuildSetup({"--support", (dir_ / "support").string(), (dir_ / "setup.tvs").string(), setup}), 0);
    for (const bool lockHeld : {true, false}) {
        SCOPED_TRACE(lockHeld ? "another process holds the installer's lock" : "the installer runs");
        if (lockHeld) {
            // This test's own process holds it, as a live installation of another process does.
            machine::Db().Exec(
                "CREATE TABLE IF NOT EXISTS msi_lock(id INTEGER PRIMARY KEY CHECK(id = 1), host_pid INTEGER NOT NULL, "
                "host_start INTEGER NOT NULL)");
            const int64_t self = ::getpid();
            machine::Db().Exec("INSERT OR REPLACE INTO msi_lock VALUES(1, " + std::to_string(self) + ", " +
                               std::to_string(machine::HostProcessStart(self).value_or(0)) + ")");
        }
        fs::remove(machine_.Host("C:\\setup.log"));
        const pid_t pid = tvxtest::StartProgram(setup, {"/s", "/l=C:\\setup.log"});
        // The installer's call is under way once the setup log has its header.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto log = [&] {
            std::string text;
            for (char c : ReadFile(machine_.Host("C:\\setup.log")))
                if (c) text += c;
            return text;
        };
        while (log().find("Applying Changes") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << log();
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(30));
        if (lockHeld) machine::Db().Exec("DELETE FROM msi_lock");
        ASSERT_TRUE(WIFEXITED(status));
        const bool whole = WEXITSTATUS(status) == 0;
        if (lockHeld) {
            EXPECT_FALSE(whole) << "the other installation never ended";
        }
        EXPECT_EQ(fs::exists(Installed("a.txt")), whole);
        EXPECT_EQ(MsiQueryProductStateA(kProduct), whole ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN);
        EXPECT_EQ(Reg(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Msi Demo",
                      "DisplayIcon") != "<no key>",
                  whole);
        if (whole) {
            ASSERT_EQ(Run(Head() + Apply("FALSE", "TRUE")), 0);
        }
    }
}
