// The installer runner against the installer service on its worker thread: the roads, the
// retry while another installation runs, cancel, errors, reboots and the property file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CacheFixture.h"
#include "install/MsiProperties.h"
#include "install/MsiRunner.h"
#include "install/SetupLog.h"
#include "machine/database.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "msi/msi.h"
#include "msi/package.h"
#include "msi/testing.h"
#include "rtl/threads.h"
#include "script/EngineGlobals.h"
#include "script/EngineWorkers.h"
#include "script/RuntimeMessages.h"
#include "script/VariableManager.h"
#include "script/WorkerWait.h"
#include "tvxtest/files.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/msgbox.h"
#include "win32/sleep.h"

#include "msi/leak_suppressions.h"

TVX_MSI_LEAK_SUPPRESSIONS

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

constexpr const char* kCode = "{11111111-2222-3333-4444-555555555555}";

std::string ReadText(const fs::path& path) { return tvxtest::ReadBytes(path); }

class MsiRun : public cachetest::CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        SilentMode = true;
        msi::ResetServiceState();
        QueuedMsiProperties().Clear();
        PatchSourceFolder().clear();
        SetTargetPlatform("Win32");
        fs::create_directories(machine_.Host("C:\\Support"));
        fs::create_directories(machine_.Host("C:\\Setup\\data"));
        SetVar("TITLE", "Demo", "test");
        SetVar("SILENT", "TRUE", "test");
    }
    void TearDown() override {
        // The installer thread's wait ends on its finished variable, while the thread still
        // synchronizes its done flag onto this thread: pump until it has ended, so that no
        // thread of this test outlives it.
        if (const auto& worker = CurrentWorker(TWorkerKind::InstallerRun); worker && !worker->Abandoned()) {
            for (int i = 0; i < 10000 && !worker->Finished(); ++i) {
                rtl::CheckSynchronize(std::chrono::milliseconds(1));
            }
            if (worker->Finished()) worker->WaitFor();
        }
        win32::SetSleepHook(nullptr);
        WorkerWaitServices().SetTaskbarProgressState = [](bool, bool) {};
        QueuedMsiProperties().Clear();
        ResetSetupLog();
        SilentMode = false;
        CacheTest::TearDown();
    }
    std::string Build(const std::string& file = "setup.msi", const msi::test::TPackageSpec& spec = {}) {
        msi::test::BuildPackageOnce(machine_.Host("C:\\Support"), file, spec);
        return "C:\\Support\\" + file;
    }
    int32_t Run(const std::string& package, bool install, bool advertise, std::string& error, bool patch = false,
                const std::string& code = kCode) {
        std::vector<std::string> lines;
        const rtl::TStringList& q = QueuedMsiProperties();
        for (int32_t i = 0; i < q.Count(); ++i) lines.push_back(q[i]);
        return RunMsiInstall(patch, package, "", ExportVariables(), rtl::ToCommaText(lines), code, install, advertise,
                             error, "C:\\Program Files (x86)\\Demo");
    }
    std::string Reg(const std::string& key, const std::string& name, HKEY root = HKEY_LOCAL_MACHINE,
                    REGSAM view = KEY_WOW64_32KEY) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != 0) return "<no key>";
        char buffer[1024] = {};
        DWORD size = sizeof(buffer) - 1, type = 0;
        const LSTATUS s = RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        RegCloseKey(h);
        return s == 0 ? std::string(buffer) : "<no value>";
    }
    fs::path Installed(const std::string& name) { return machine_.Host("C:\\Program Files (x86)\\Demo\\" + name); }
    fs::path PropertyFile() { return machine_.Host(TempPath() + kCode); }
    // A live process of its own that holds the installer's run lock (until it is killed);
    // its id, or -1.
    static pid_t HoldRunLockInAnotherProcess() {
        const pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        if (child < 0) return -1;
        MsiQueryProductStateA(kCode);  // the service's tables
        const auto start = machine::HostProcessStart(child);
        if (!start) return -1;
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement s(db, "INSERT OR REPLACE INTO msi_lock VALUES(1, ?, ?)");
            s.Bind(1, static_cast<int64_t>(child)).Bind(2, *start);
            s.Step();
        });
        return child;
    }
};

TEST_F(MsiRun, InstallRepairAndRemove) {
    const std::string package = Build();
    QueueMsiProperty("MSINTEMP", "C:\\\\Temp\\\\");
    SetVar("MYVAR", "mine", "test");
    SetVar("AllUsers", "TRUE", "test");
    std::string error;
    ASSERT_EQ(Run(package, true, false, error), 1) << error;
    EXPECT_EQ(GetVar("QELT_thFinished"), "TRUE");
    EXPECT_EQ(Reg("Software\\Tvx\\Demo", "Temp"), "C:\\\\Temp\\\\");  // the package gets the value as queued
    EXPECT_TRUE(fs::exists(Installed("a.txt")));
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_DEFAULT);
    EXPECT_FALSE(fs::exists(PropertyFile()));
    EXPECT_EQ(QueuedMsiProperties().Count(), 0);
    // Repair: installed and no advertise marker.
    fs::remove(Installed("a.txt"));
    ASSERT_EQ(Run(package, true, false, error), 1) << error;
    EXPECT_TRUE(fs::exists(Installed("a.txt")));
    // Removal points the source list at this setup first.
    ASSERT_EQ(Run(package, false, false, error), 1) << error;
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiRun, AnotherInstallationThriceThenSuccess) {
    const std::string package = Build();
    const pid_t child = HoldRunLockInAnotherProcess();
    ASSERT_GT(child, 0);
    std::vector<std::string> texts;
    win32::SetSleepHook([&](DWORD ms) {
        EXPECT_EQ(ms, 3141u);
        texts.push_back(VariableStore().GetValue("QELT_thProgressText"));
        if (texts.size() == 3) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    });
    std::string error;
    EXPECT_EQ(Run(package, true, false, error), 1) << error;
    EXPECT_EQ(texts, (std::vector<std::string>{"Windows Installer.", "Windows Installer..", "Windows Installer..."}));
    EXPECT_TRUE(fs::exists(Installed("a.txt")));
}

TEST_F(MsiRun, ACancelledWaitForAnotherInstallationIsCancel) {
    const std::string package = Build();
    const pid_t child = HoldRunLockInAnotherProcess();
    ASSERT_GT(child, 0);
    win32::SetSleepHook([](DWORD) { SetVar("QELT_thCancelled", "TRUE", "test"); });
    std::string error;
    EXPECT_EQ(Run(package, true, false, error), 0);
    EXPECT_NE(error.find("Another installation is already in progress"), std::string::npos) << error;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
}

TEST_F(MsiRun, CancelDuringTheRunAndFailures) {
    const std::string package = Build();
    const fs::path blocker = machine_.Host("C:\\Program Files (x86)\\Demo");
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "in the way";
    std::string error;
    // A failing step, answered without retry (silent): the installer's error.
    EXPECT_EQ(Run(package, true, false, error), -1);
    EXPECT_EQ(error, "Fatal error during installation");
    fs::remove(blocker);
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_UNKNOWN);
}

// Not silent: the installer's error comes up as a box on the main thread, with the runtime
// message before its text and the run's title; the answers go back to the installer.
TEST_F(MsiRun, ErrorBoxesOfANonSilentRun) {
    const std::string package = Build();
    const fs::path blocker = machine_.Host("C:\\Program Files (x86)\\Demo");
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "in the way";
    SilentMode = false;
    SetVar("SILENT", "FALSE", "test");
    tvx::win32::clear_message_boxes();
    tvx::win32::queue_message_box_answer(IDRETRY);
    tvx::win32::queue_message_box_answer(IDCANCEL);
    std::string error;
    EXPECT_EQ(Run(package, true, false, error), -1);
    const auto shown = tvx::win32::shown_message_boxes();
    tvx::win32::clear_message_boxes();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& box : shown) {
        EXPECT_EQ(box.text.rfind(RuntimeMessage(TMessageId::Error) + "\r\r", 0), 0u) << box.text;
        EXPECT_GT(box.text.size(), RuntimeMessage(TMessageId::Error).size() + 2);
        EXPECT_EQ(box.caption, "Demo");
        EXPECT_EQ(box.type & 0xF, static_cast<UINT>(MB_RETRYCANCEL));
        EXPECT_EQ(box.type & 0xF0, static_cast<UINT>(MB_ICONHAND));
    }
    EXPECT_EQ(shown[0].text, shown[1].text);  // the retry met the same error
    fs::remove(blocker);
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiRun, CancelBeforeTheCallIsNoSuccess) {
    const std::string package = Build();
    QueueMsiProperty("MSINTEMP", "x");
    TMsiRunSettings& s = MsiRunSettings();
    s = TMsiRunSettings();
    s.Package = package;
    s.ProductCode = kCode;
    s.Install = true;
    s.DataFolder = "C:\\Setup\\data\\";
    SetVar("QELT_thFinished", "FALSE", "test");
    SetVar("QELT_thCancelled", "TRUE", "test");
    RunWorkerWait(std::make_shared<TMSIThread>());
    EXPECT_EQ(GetVar("QELT_thFinished"), "TRUE");
    EXPECT_TRUE(s.ErrorFlag);
    EXPECT_EQ(s.ErrorText, "User cancelled installation");
    // The package was edited, the installer never called.
    msi::TPackage p;
    ASSERT_EQ(msi::ReadPackage(machine_.Host(package), p), 0u);
    EXPECT_EQ(p.Property("MSINTEMP"), "x");
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiRun, FileInUseAsksForAReboot) {
    const std::string package = Build();
    std::string error;
    ASSERT_EQ(Run(package, true, false, error), 1);
    HANDLE held = CreateFileA("C:\\Program Files (x86)\\Demo\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Run(package, true, false, error), 2);
    CloseHandle(held);
}

TEST_F(MsiRun, PackageThatCannotBeWrittenStopsBeforeTheCall) {
    std::ofstream(machine_.Host("C:\\Support\\broken.msi")) << "not a package";
    QueueMsiProperty("KEEP", "1");
    std::string error;
    EXPECT_EQ(Run("C:\\Support\\broken.msi", true, false, error), -1);
    EXPECT_NE(error.find("C:\\Support\\broken.msi"), std::string::npos) << error;
    EXPECT_EQ(QueuedMsiProperties().Count(), 2);
}

TEST_F(MsiRun, PropertyFileIsFreshAndPrivate) {
    const std::string package = Build();
    const fs::path outside = machine_.root().parent_path() / "outside.txt";
    std::ofstream(outside) << "keep me";
    fs::create_directories(PropertyFile().parent_path());
    fs::create_symlink(outside, PropertyFile());
    QueueMsiProperty("DB_PASSWORD", "s3cret");
    SetVar("CARRIER", "user=admin;pw=s3cret", "test");  // a secret under another name
    SetVar("ALLUSERS", "TRUE", "test");  // reserved: not in the file
    SetVar("MYVAR", "C:\\\\Share\\\\x", "test");
    SetVar("NOTES", "one\r\ntwo\nthree", "test");  // line breaks stay inside their triple
    std::string content;
    mode_t mode = 0;
    // Read while the installer runs (the retry's wait comes after the file is written).
    const pid_t child = HoldRunLockInAnotherProcess();
    ASSERT_GT(child, 0);
    win32::SetSleepHook([&](DWORD) {
        content = tvxtest::ReadBytes(PropertyFile());
        struct stat st {};
        if (lstat(PropertyFile().c_str(), &st) == 0) mode = st.st_mode;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    });
    std::string error;
    EXPECT_EQ(Run(package, true, false, error), 1) << error;
    const std::string outsideText = tvxtest::ReadBytes(outside);
    EXPECT_EQ(outsideText, "keep me");
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 0777, 0600u);
    EXPECT_EQ(content.rfind("SourceDir\r\nC:\\Setup\\data\\\r\n$ex\r\nMEDIAPACKAGEPATH\r\n\\Setup\\\r\n$ex\r\n", 0), 0u)
        << content;
    // A secret never lands in the file (a killed run leaves it): its value is empty there, and
    // masked inside another variable's value.
    EXPECT_NE(content.find("DB_PASSWORD\r\n\r\n$ex\r\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("s3cret"), std::string::npos) << content;
    EXPECT_NE(content.find("CARRIER\r\nuser=admin;pw=********\r\n$ex\r\n"), std::string::npos) << content;
    EXPECT_NE(content.find("MYVAR\r\nC:\\Share\\x\r\n$ex\r\n"), std::string::npos);
    EXPECT_EQ(content.find("ALLUSERS"), std::string::npos);
    EXPECT_FALSE(fs::exists(PropertyFile()));
    // Every group is a triple ending with "$ex", and the reader gets the line breaks back.
    const auto triples = ReadMsiPropertyFile(content);
    size_t groups = 0;
    for (size_t at = 0; (at = content.find("\r\n$ex\r\n", at)) != std::string::npos; at += 7) ++groups;
    EXPECT_EQ(triples.size(), groups);
    std::map<std::string, std::string> read(triples.begin(), triples.end());
    EXPECT_EQ(read["NOTES"], "one\r\ntwo\r\nthree");
    EXPECT_EQ(read["MYVAR"], "C:\\Share\\x");
    EXPECT_NE(content.find("NOTES\r\none$NEWLINE$two$NEWLINE$three\r\n$ex\r\n"), std::string::npos);
}

// Whatever stands at the property file's name in the temporary folder is another program's
// when it is a folder, and every file of the temporary folder is when the code is not a GUID.
TEST_F(MsiRun, TheTemporaryFolderOfOtherProgramsSurvives) {
    const std::string package = Build();
    SetSetupLogFile("C:\\setup.log");
    const fs::path temp = machine_.Host(TempPath());
    fs::create_directories(temp / "other" / "deep");
    std::ofstream(temp / "other" / "deep" / "data.bin") << "theirs";
    std::ofstream(temp / "loose.txt") << "loose";
    fs::create_directories(PropertyFile());
    std::ofstream(PropertyFile() / "inside.txt") << "inside";
    const auto survived = [&] {
        return ReadText(temp / "other" / "deep" / "data.bin") == "theirs" &&
               ReadText(temp / "loose.txt") == "loose" &&
               ReadText(PropertyFile() / "inside.txt") == "inside";
    };
    std::string error;
    EXPECT_EQ(Run(package, true, false, error), -1);
    EXPECT_NE(error.find("property file"), std::string::npos) << error;
    EXPECT_TRUE(survived());
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_UNKNOWN);
    for (const char* code : {"", "{11111111-2222-3333-4444-55555555555}", "..\\..", "11111111-2222-3333-4444-555555555555"}) {
        SCOPED_TRACE(code);
        error.clear();
        EXPECT_EQ(Run(package, true, false, error, false, code), -1);
        EXPECT_NE(error.find("product code"), std::string::npos) << error;
        EXPECT_TRUE(survived());
    }
    const std::string log = ReadText(machine_.Host("C:\\setup.log"));
    std::string text;
    for (size_t i = 0; i < log.size(); i += 2) text += log[i];
    EXPECT_NE(text.find("a folder of that name exists"), std::string::npos) << text;
    EXPECT_NE(text.find("the product code is empty"), std::string::npos) << text;
    EXPECT_NE(text.find("\"..\\..\" is not a GUID in braces"), std::string::npos) << text;
}

TEST_F(MsiRun, LogHeaderHidesSecretsAndTheInstallerAppends) {
    const std::string package = Build();
    SetSetupLogFile("C:\\Logs\\setup.log");
    QueueMsiProperty("DB_PASSWORD", "s3cret");
    QueueMsiProperty("P0000000A_2", "t0ps3cret", true);
    SetVar("USERPWD", "hunter2", "test");
    // A statement's property that carries a secret's value (a registry value written from it),
    // with a blank inside: hidden by its value in both logs.
    SetVar("SITE_PASSWORD", "Rq7 Tail-7x2Q", "test");
    QueueMsiProperty("P0000000R_3", "Rq7 Tail-7x2Q");
    std::string error;
    ASSERT_EQ(Run(package, true, false, error), 1) << error;
    const std::string bytes = tvxtest::ReadBytes(machine_.Host("C:\\Logs\\setup.log"));
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i];
    EXPECT_EQ(text.rfind("=== ", 0), 0u);
    EXPECT_NE(text.find(": Applying Changes @"), std::string::npos);
    EXPECT_NE(text.find("*** GUID ***\r\n" + std::string(kCode) + "\r\n\r\n"), std::string::npos);
    EXPECT_NE(text.find("Property(S): ProductName = Demo"), std::string::npos);  // the installer's own lines
    for (const char* secret : {"s3cret", "t0ps3cret", "hunter2", "Tail-7x2Q", "Rq7"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("Property(S): P0000000R_3 = ********"), std::string::npos) << text;
}

TEST_F(MsiRun, LogHeaderSpellsTheTextOfTheAnsiCodePage) {
    // Bytes of the machine's ANSI code page reach the UTF-16 log as the characters they are:
    // 0x80 is the euro sign in 1252, and a Cyrillic word in 1251.
    const std::string package = Build();
    struct Case {
        uint32_t codePage;
        const char* log;
        const char* ansi;
        std::u16string text;
    } cases[] = {{1252, "C:\\Logs\\west.log", "Caf\xE9 \x80uro", u"Caf\u00E9 \u20ACuro"},
                 {1251, "C:\\Logs\\east.log", "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"}};
    for (const Case& c : cases) {
        machine::UpdateProfile([&](machine::Profile& p) { p.ansi_code_page = c.codePage; });
        ResetSetupLog();  // each case is a run of its own, with a log of its own
        SetSetupLogFile(c.log);
        SetVar("GREETING", c.ansi, "test");
        std::string error;
        ASSERT_EQ(Run(package, true, false, error), 1) << error;
        const std::string bytes = ReadText(machine_.Host(c.log));
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
        // Among the header's variables, before its properties.
        const size_t at = text.find(c.text);
        EXPECT_NE(at, std::u16string::npos) << c.codePage;
        EXPECT_LT(text.find(u"*** Variables ***"), at) << c.codePage;
        EXPECT_LT(at, text.find(u"*** Properties ***")) << c.codePage;
    }
}

TEST_F(MsiRun, PatchAndTheNineRemovalRoad) {
    const std::string package = Build();
    std::string error;
    ASSERT_EQ(Run(package, true, false, error), 1) << error;
    msi::test::TPackageSpec newer;
    newer.version = "1.1.0";
    newer.files = {{"a.txt", "new alpha"}, {"b.txt", "beta"}};
    const std::string patch = Build("setup.msp", newer);
    PatchSourceFolder() = "C:\\Setup\\data\\";
    ASSERT_EQ(Run(patch, false, false, error, true), 1) << error;
    EXPECT_EQ(tvxtest::ReadBytes(Installed("a.txt")), "new alpha");
    machine::UpdateProfile([](machine::Profile& p) { p.platform_id = 1; });
    ASSERT_EQ(Run(package, false, false, error), 1) << error;
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiRun, AnErrorInTheThreadStillFinishes) {
    const std::string package = Build();
    // The temporary folder is a file: the property file cannot be written.
    const fs::path temp = machine_.Host(TempPath());
    fs::remove_all(temp);
    fs::create_directories(temp.parent_path());
    std::ofstream(temp) << "not a folder";
    std::string error;
    EXPECT_EQ(Run(package, true, false, error), -1);
    EXPECT_EQ(GetVar("QELT_thFinished"), "TRUE");
    EXPECT_NE(error.find("property file"), std::string::npos) << error;
    EXPECT_EQ(MsiQueryProductStateA(kCode), INSTALLSTATE_UNKNOWN);
}

}  // namespace
