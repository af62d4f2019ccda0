#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine/database.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "msi/msi.h"
#include "msi/package.h"
#include "msi/testing.h"
#include "tvxtest/files.h"
#include "tvxtest/source_guard.h"
#include "win32/files.h"
#include "win32/library.h"
#include "win32/msgbox.h"
#include "win32/registry.h"

#include "msi/leak_suppressions.h"

TVX_MSI_LEAK_SUPPRESSIONS

namespace {

namespace fs = std::filesystem;
using msi::test::TPackageSpec;

std::string ReadHost(const fs::path& p) { return tvxtest::ReadBytes(p); }

std::string RegText(HKEY root, const std::string& key, const std::string& name, REGSAM view = KEY_WOW64_32KEY) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return "<no key>";
    char buffer[1024] = {};
    DWORD size = sizeof(buffer) - 1, type = 0;
    const LSTATUS s = RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(h);
    return s == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

bool KeyExists(HKEY root, const std::string& key, REGSAM view = KEY_WOW64_32KEY) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// Every message the service sends, and an answer chosen per message.
struct TRecorder {
    std::vector<std::pair<uint32_t, std::string>> messages;
    std::function<int32_t(uint32_t, const std::string&)> answer;
    static int32_t Handler(LPVOID context, UINT type, LPCSTR message) {
        auto* self = static_cast<TRecorder*>(context);
        self->messages.emplace_back(type, message ? message : "");
        return self->answer ? self->answer(type, message ? message : "") : 1;
    }
};

class MsiService : public machine::test::MachineTest {
protected:
    void SetUp() override {
        msi::ResetServiceState();
        setup_ = machine_.Host("C:\\Setup");
        fs::create_directories(setup_);
    }
    void TearDown() override { msi::ResetServiceState(); }

    std::string Build(const std::string& file, const TPackageSpec& spec = TPackageSpec()) {
        msi::test::BuildPackageOnce(setup_, file, spec);
        return "C:\\Setup\\" + file;
    }
    fs::path Installed(const std::string& name) const { return machine_.Host("C:\\Program Files (x86)\\Demo\\" + name); }
    void Listen(DWORD filter = 0x7FDF) { MsiSetExternalUIA(&TRecorder::Handler, filter, &recorder_); }

    fs::path setup_;
    TRecorder recorder_;
};

TEST(MsiPropertyString, Cases) {
    using P = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* text;
        bool ok;
        P properties;
    };
    const Case cases[] = {
        {"", true, {}},
        {"A=1 B=two", true, {{"A", "1"}, {"B", "two"}}},
        {"  ADDLOCAL=ALL   REBOOT=R ", true, {{"ADDLOCAL", "ALL"}, {"REBOOT", "R"}}},
        {"ALLUSERS=\"\" X=1", true, {{"ALLUSERS", ""}, {"X", "1"}}},
        {"T=\"C:\\Program Files\\A\"", true, {{"T", "C:\\Program Files\\A"}}},
        {"T=\"say \"\"hi\"\"\"", true, {{"T", "say \"hi\""}}},
        {"T=\"a\"\" B=1\"", true, {{"T", "a\" B=1"}}},
        {"E=", true, {{"E", ""}}},
        {"T=\"open", false, {}},
        {"T=\"a\"b", false, {}},
        {"NOEQUALS", false, {}},
        {"=value", false, {}},
        {"T=a\"b", false, {}},
    };
    for (const auto& c : cases) {
        P out;
        EXPECT_EQ(msi::ParsePropertyString(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.properties) << c.text;
        }
    }
}

TEST_F(MsiService, DatabaseViewsRecordsAndSummary) {
    const std::string package = Build("db.msi");
    MSIHANDLE db = 0;
    ASSERT_EQ(MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_DIRECT, &db), 0u);
    // A parameterised update, an insert and an insert that collides.
    MSIHANDLE view = 0, rec = MsiCreateRecord(2);
    MsiRecordSetStringA(rec, 1, "it's \"quoted\"");
    MsiRecordSetStringA(rec, 2, "MSINTEMP");
    ASSERT_EQ(MsiDatabaseOpenViewA(db, "UPDATE `Property` SET `Value` = ? WHERE `Property` = ?", &view), 0u);
    EXPECT_EQ(MsiViewExecute(view, rec), 0u);
    MsiCloseHandle(view);
    MsiCloseHandle(rec);
    rec = MsiCreateRecord(2);
    MsiRecordSetStringA(rec, 1, "ProductName");
    MsiRecordSetStringA(rec, 2, "x");
    ASSERT_EQ(MsiDatabaseOpenViewA(db, "INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", &view), 0u);
    EXPECT_NE(MsiViewExecute(view, rec), 0u);
    MsiCloseHandle(view);
    MsiCloseHandle(rec);
    // A fetched row updated in place, and one whose key changes.
    ASSERT_EQ(MsiDatabaseOpenViewA(db, "SELECT `Component`, `Attributes` FROM `Component`", &view), 0u);
    ASSERT_EQ(MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(MsiViewFetch(view, &rec), 0u);
    EXPECT_EQ(MsiRecordGetInteger(rec, 2), 0);
    MsiRecordSetInteger(rec, 2, 0x100);
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_UPDATE, rec), 0u);
    MsiCloseHandle(rec);
    MSIHANDLE none = 0;
    EXPECT_EQ(MsiViewFetch(view, &none), ERROR_NO_MORE_ITEMS);
    MsiViewClose(view);
    MsiCloseHandle(view);
    ASSERT_EQ(MsiDatabaseOpenViewA(db, "SELECT `Property`, `Value` FROM `Property` WHERE `Property` = 'MSINTEMP'", &view),
              0u);
    ASSERT_EQ(MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(MsiViewFetch(view, &rec), 0u);
    MsiRecordSetStringA(rec, 1, "RENAMED");
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_UPDATE, rec), 0u);
    MsiCloseHandle(rec);
    MsiCloseHandle(view);
    // The summary information's template and word count.
    MSIHANDLE si = 0;
    ASSERT_EQ(MsiGetSummaryInformationA(db, nullptr, 4, &si), 0u);
    char text[260];
    DWORD size = sizeof(text);
    UINT type = 0;
    int32_t value = 0;
    ASSERT_EQ(MsiSummaryInfoGetPropertyA(si, 7, &type, &value, nullptr, text, &size), 0u);
    EXPECT_EQ(type, msi::kTypeText);
    EXPECT_STREQ(text, "Intel;1033");
    DWORD small = 3;
    EXPECT_EQ(MsiSummaryInfoGetPropertyA(si, 7, &type, &value, nullptr, text, &small), ERROR_MORE_DATA);
    EXPECT_EQ(small, 10u);
    EXPECT_EQ(MsiSummaryInfoSetPropertyA(si, 7, msi::kTypeText, 0, nullptr, "x64;1033"), 0u);
    EXPECT_EQ(MsiSummaryInfoSetPropertyA(si, 15, msi::kTypeI4, 8, nullptr, nullptr), 0u);
    EXPECT_EQ(MsiSummaryInfoPersist(si), 0u);
    MsiCloseHandle(si);
    EXPECT_EQ(MsiDatabaseCommit(db), 0u);
    EXPECT_EQ(MsiCloseHandle(db), 0u);
    EXPECT_EQ(MsiCloseHandle(db), static_cast<UINT>(ERROR_INVALID_HANDLE));

    msi::TPackage p;
    ASSERT_EQ(msi::ReadPackage(machine_.Host(package), p), 0u);
    EXPECT_EQ(p.Property("RENAMED"), "it's \"quoted\"");
    EXPECT_EQ(p.Property("MSINTEMP"), "");
    EXPECT_EQ(p.Property("ProductName"), "Demo");
    EXPECT_EQ(p.templateText, "x64;1033");
    EXPECT_EQ(p.wordCount, 8);
    EXPECT_EQ(p.Table("Component").rows.at(0).at(3), "256");

    // A read-only database refuses changes.
    ASSERT_EQ(MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_READONLY, &db), 0u);
    ASSERT_EQ(MsiDatabaseOpenViewA(db, "SELECT `Property`, `Value` FROM `Property`", &view), 0u);
    ASSERT_EQ(MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(MsiViewFetch(view, &rec), 0u);
    EXPECT_EQ(MsiViewModify(view, MSIMODIFY_UPDATE, rec), ERROR_FUNCTION_FAILED);
    MsiCloseHandle(rec);
    MsiCloseHandle(view);
    MsiCloseHandle(db);
    EXPECT_EQ(MsiOpenDatabaseA("C:\\Setup\\none.msi", MSIDBOPEN_READONLY, &db), ERROR_OPEN_FAILED);
}

TEST_F(MsiService, InstallRepairAndRemove) {
    const std::string package = Build("demo.msi");
    Listen();
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "ADDLOCAL=ALL MSINTEMP=\"C:\\Temp Dir\\\""), 0u);
    EXPECT_EQ(ReadHost(Installed("a.txt")), "alpha");
    EXPECT_EQ(ReadHost(Installed("b.txt")), "beta");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Temp"), "C:\\Temp Dir\\");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Dir"), "C:\\Program Files (x86)\\Demo\\");
    const std::string code = "{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_DEFAULT);
    char buffer[260];
    DWORD size = sizeof(buffer);
    ASSERT_EQ(MsiGetProductInfoA(code.c_str(), "PackageCode", buffer, &size), 0u);
    msi::TPackage p;
    ASSERT_EQ(msi::ReadPackage(machine_.Host(package), p), 0u);
    EXPECT_EQ(buffer, p.packageCode);
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code;
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", KEY_WOW64_64KEY), "Demo");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, uninstall, "UninstallString", KEY_WOW64_64KEY).front(), '"');
    const std::string sourceList = "Installer\\Products\\11111111222233334444555555555555\\SourceList";
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, sourceList, "LastUsedSource", KEY_WOW64_64KEY), "n;1;C:\\Setup\\");

    // The messages come in the installer's order and the progress reaches its total.
    ASSERT_FALSE(recorder_.messages.empty());
    EXPECT_EQ(recorder_.messages.front().first, INSTALLMESSAGE_INITIALIZE);
    EXPECT_EQ(recorder_.messages.back().first, INSTALLMESSAGE_TERMINATE);
    int64_t total = -1, position = 0;
    bool sawStart = false;
    for (const auto& [type, text] : recorder_.messages) {
        if (type == INSTALLMESSAGE_ACTIONSTART) sawStart = true;
        if (type != INSTALLMESSAGE_PROGRESS) continue;
        int64_t f[4] = {};
        sscanf(text.c_str(), "1: %ld 2: %ld", &f[0], &f[1]);
        if (f[0] == 0) total = f[1];
        if (f[0] == 2) position += f[1];
    }
    EXPECT_TRUE(sawStart);
    EXPECT_EQ(position, total);
    EXPECT_EQ(total, 5);  // two files, two values, the registration

    // Repair restores a deleted file.
    fs::remove(Installed("a.txt"));
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "REINSTALL=ALL REINSTALLMODE=vomus"), 0u);
    EXPECT_EQ(ReadHost(Installed("a.txt")), "alpha");

    // Removal takes everything off.
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
    EXPECT_FALSE(fs::exists(Installed("")));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, uninstall, KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, sourceList, KEY_WOW64_64KEY));
    EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), ERROR_UNKNOWN_PRODUCT);
}

// The installer's staged copies and its log never write through a name that leads out of the
// machine: a link where a staged copy goes, a hard link where a file is replaced, a log that is
// a link to a host file.
TEST_F(MsiService, StagedFilesAndTheLogKeepTheirBytesInsideTheMachine) {
    const std::string package = Build("demo.msi");
    const fs::path host = machine_.root().parent_path() / "host";
    fs::create_directories(host);
    std::ofstream(host / "kept.txt") << "host file";
    std::ofstream(host / "log.txt") << "host log";
    fs::create_directories(Installed(""));
    fs::create_symlink(host / "kept.txt", Installed("a.txt.~tvxmsi"));
    fs::create_hard_link(host / "kept.txt", Installed("b.txt"));
    fs::create_symlink(host / "log.txt", machine_.Host("C:\\msi.log"));
    MsiEnableLogA(0x3FDF, "C:\\msi.log", 0);
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "ADDLOCAL=ALL"), 0u);
    MsiEnableLogA(0, nullptr, 0);
    EXPECT_EQ(ReadHost(Installed("a.txt")), "alpha");
    EXPECT_EQ(ReadHost(Installed("b.txt")), "beta");
    EXPECT_EQ(ReadHost(host / "kept.txt"), "host file");
    EXPECT_EQ(ReadHost(host / "log.txt"), "host log");
    EXPECT_EQ(std::distance(fs::directory_iterator(host), fs::directory_iterator()), 2);
}

TEST_F(MsiService, AdvertiseThenInstallAndOtherPackageCode) {
    const std::string package = Build("demo.msi");
    const std::string code = "{11111111-2222-3333-4444-555555555555}";
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "ADVERTISE=ALL"), 0u);
    EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_ADVERTISED);
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "ADDLOCAL=ALL ADVERTISE=\"\""), 0u);
    EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_DEFAULT);
    EXPECT_TRUE(fs::exists(Installed("a.txt")));
    // Another package of the installed product, outside a reinstall.
    const std::string other = Build("other.msi");
    EXPECT_EQ(MsiInstallProductA(other.c_str(), "ADDLOCAL=ALL"), ERROR_PRODUCT_VERSION);
}

TEST_F(MsiService, SharedComponentStaysWhileAnotherProductHoldsIt) {
    TPackageSpec second;
    second.productCode = "{22222222-2222-3333-4444-555555555555}";
    const std::string a = Build("a.msi"), b = Build("b.msi", second);
    ASSERT_EQ(MsiInstallProductA(a.c_str(), ""), 0u);
    ASSERT_EQ(MsiInstallProductA(b.c_str(), ""), 0u);
    ASSERT_EQ(MsiInstallProductA(a.c_str(), "REMOVE=ALL"), 0u);
    EXPECT_TRUE(fs::exists(Installed("a.txt")));
    ASSERT_EQ(MsiInstallProductA(b.c_str(), "REMOVE=ALL"), 0u);
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
}

// A cancelled or failed run leaves the machine as it found it. A target the run cannot write
// (its folder a read-only file system, or the file itself a read-only mount) is not a file in
// use: the file action fails naming the file and the cause, nothing waits for the next start,
// and the user's file stays as it was. A removal that cannot take a file off (the product's
// folder remounted read-only after the install) fails the same way, naming the file: the
// product stays registered with all its files and the user's kept original, and once the folder
// can be written its removal runs again and leaves the machine as it was before the install.
TEST_F(MsiService, CancelAndFailureLeaveTheMachineAsBefore) {
    const std::string package = Build("demo.msi");
    enum class InTheWay {
        Nothing,
        FileWhereFolderGoes,
        ReadOnlyFolder,
        ReadOnlyFile,
        ReadOnlyAtRemoval,
        ReadOnlyAtRemovalOverUsersFile
    };
    struct Case {
        const char* what;
        uint32_t answerType;  // the message answered with `answer`
        int32_t answer;
        InTheWay inTheWay;
        UINT expected;
    };
    const Case cases[] = {
        {"cancel at the second file", INSTALLMESSAGE_ACTIONDATA, IDCANCEL, InTheWay::Nothing, ERROR_INSTALL_USEREXIT},
        {"cancel at the start", INSTALLMESSAGE_INITIALIZE, IDCANCEL, InTheWay::Nothing, ERROR_INSTALL_USEREXIT},
        {"a file where the folder goes", INSTALLMESSAGE_ERROR, IDOK, InTheWay::FileWhereFolderGoes,
         ERROR_INSTALL_FAILURE},
        {"the error cancelled", INSTALLMESSAGE_ERROR, IDCANCEL, InTheWay::FileWhereFolderGoes, ERROR_INSTALL_USEREXIT},
        {"the folder a read-only file system", INSTALLMESSAGE_ERROR, IDOK, InTheWay::ReadOnlyFolder,
         ERROR_INSTALL_FAILURE},
        {"the user's file a read-only mount", INSTALLMESSAGE_ERROR, IDOK, InTheWay::ReadOnlyFile,
         ERROR_INSTALL_FAILURE},
        {"removal, the folder read-only", INSTALLMESSAGE_ERROR, IDOK, InTheWay::ReadOnlyAtRemoval,
         ERROR_INSTALL_FAILURE},
        {"removal, a user's file to put back in a read-only folder", INSTALLMESSAGE_ERROR, IDOK,
         InTheWay::ReadOnlyAtRemovalOverUsersFile, ERROR_INSTALL_FAILURE},
    };
    const std::string code = "{11111111-2222-3333-4444-555555555555}";
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code;
    // Every file of the program folders with its bytes, and the product's keys.
    const auto snapshot = [&] {
        std::map<std::string, std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(machine_.Host("C:\\Program Files (x86)")))
            found[e.path().string()] = e.is_regular_file() ? ReadHost(e.path()) : "<folder>";
        found["key Demo"] = KeyExists(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo") ? "yes" : "no";
        found["key Uninstall"] = KeyExists(HKEY_LOCAL_MACHINE, uninstall, KEY_WOW64_64KEY) ? "yes" : "no";
        return found;
    };
    const fs::path folder = machine_.Host("C:\\Program Files (x86)\\Demo");
    const fs::path bound = machine_.root().parent_path() / "bound-a.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_ = TRecorder();
        int actionData = 0;
        recorder_.answer = [&](uint32_t type, const std::string&) {
            const uint32_t kind = type & 0xFF000000u;
            if (kind == INSTALLMESSAGE_ACTIONDATA && ++actionData < 2) return 1;
            return kind == c.answerType ? c.answer : 1;
        };
        Listen();
        if (c.inTheWay == InTheWay::ReadOnlyAtRemoval || c.inTheWay == InTheWay::ReadOnlyAtRemovalOverUsersFile) {
            // The product's folder a file system of its own, holding the user's b.txt or nothing.
            fs::create_directories(folder);
            std::optional<machine::test::ScopedTmpfs> own;
            own.emplace(folder, "1m");
            if (!own->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
            if (c.inTheWay == InTheWay::ReadOnlyAtRemovalOverUsersFile) std::ofstream(folder / "b.txt") << "the user's b.txt";
            const auto before = snapshot();
            ASSERT_EQ(MsiInstallProductA(package.c_str(), "MSINTEMP=x"), 0u);
            const auto installed = snapshot();
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
            recorder_.messages.clear();
            EXPECT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), c.expected);
            std::string errors;
            for (const auto& [type, text] : recorder_.messages)
                if ((type & 0xFF000000u) == INSTALLMESSAGE_ERROR) errors += text + "\n";
            EXPECT_NE(errors.find("Error 1310. Error writing to file: C:\\Program Files (x86)\\Demo\\b.txt."),
                      std::string::npos)
                << errors;
            EXPECT_NE(errors.find("Access is denied."), std::string::npos) << errors;
            // Nothing went: the files, the user's kept original, the keys and the product.
            EXPECT_EQ(snapshot(), installed);
            EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_DEFAULT);
            EXPECT_TRUE(machine::PendingOperations().empty());
            // Writable again: the removal runs again and completes, and a third finds no product.
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << errno;
            EXPECT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_UNKNOWN);
            EXPECT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));
            own.reset();
            fs::remove_all(folder);
            continue;
        }
        if (c.inTheWay == InTheWay::FileWhereFolderGoes) std::ofstream(folder) << "in the way";
        // The user's a.txt where the package puts one, on a file system that cannot be written.
        std::optional<machine::test::ScopedTmpfs> ownFileSystem;
        struct Unmount {
            fs::path at;
            ~Unmount() {
                if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
            }
        } unbind;
        const bool readOnly = c.inTheWay == InTheWay::ReadOnlyFolder || c.inTheWay == InTheWay::ReadOnlyFile;
        if (c.inTheWay == InTheWay::ReadOnlyFolder) {
            fs::create_directories(folder);
            ownFileSystem.emplace(folder, "1m");
            if (!ownFileSystem->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
            std::ofstream(folder / "a.txt") << "the user's a.txt";
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
        } else if (c.inTheWay == InTheWay::ReadOnlyFile) {
            fs::create_directories(folder);
            std::ofstream(folder / "a.txt") << "the user's a.txt";
            std::ofstream(bound) << "the user's a.txt";
            if (::mount(bound.c_str(), (folder / "a.txt").c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "no bind mount can be made here";
            unbind.at = folder / "a.txt";
            ASSERT_EQ(::mount(nullptr, unbind.at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << errno;
        }
        EXPECT_EQ(MsiInstallProductA(package.c_str(), "MSINTEMP=x"), c.expected);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo"));
        EXPECT_EQ(MsiQueryProductStateA("{11111111-2222-3333-4444-555555555555}"), INSTALLSTATE_UNKNOWN);
        if (readOnly) {
            // Failed at the file, named with the system's text; only the user's file is there.
            std::string errors;
            for (const auto& [type, text] : recorder_.messages)
                if ((type & 0xFF000000u) == INSTALLMESSAGE_ERROR) errors += text + "\n";
            EXPECT_NE(errors.find("C:\\Program Files (x86)\\Demo\\a.txt"), std::string::npos) << errors;
            EXPECT_NE(errors.find("Access is denied."), std::string::npos) << errors;
            EXPECT_TRUE(machine::PendingOperations().empty());
            EXPECT_EQ(ReadHost(Installed("a.txt")), "the user's a.txt");
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
            ownFileSystem.reset();
            if (!unbind.at.empty()) ::umount2(unbind.at.c_str(), MNT_DETACH);
            unbind.at.clear();
            fs::remove_all(folder);
        } else if (c.inTheWay == InTheWay::FileWhereFolderGoes) {
            EXPECT_FALSE(fs::exists(Installed("a.txt")));
            EXPECT_EQ(ReadHost(folder), "in the way");
            fs::remove(folder);
        } else {
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

TEST_F(MsiService, RetryAfterAFailedStepCompletes) {
    const std::string package = Build("demo.msi");
    const fs::path blocker = machine_.Host("C:\\Program Files (x86)\\Demo");
    std::ofstream(blocker) << "in the way";
    recorder_.answer = [&](uint32_t type, const std::string&) {
        if ((type & 0xFF000000u) != INSTALLMESSAGE_ERROR) return 1;
        fs::remove(blocker);
        return IDRETRY;
    };
    Listen();
    EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    EXPECT_EQ(ReadHost(Installed("a.txt")), "alpha");
}

TEST_F(MsiService, CabinetsBesideThePackageAndDamagedOnes) {
    TPackageSpec spec;
    spec.embedCab = false;
    const std::string package = Build("ext.msi", spec);
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    EXPECT_EQ(ReadHost(Installed("b.txt")), "beta");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
    std::ofstream(setup_ / "data1.cab", std::ios::trunc) << "MSCF but not really";
    EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), ERROR_INSTALL_FAILURE);
    fs::remove(setup_ / "data1.cab");
    EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), ERROR_INSTALL_FAILURE);
    EXPECT_FALSE(fs::exists(Installed("")));
}

TEST_F(MsiService, BadPackagesAndPropertyStrings) {
    std::ofstream(setup_ / "junk.msi") << "not a database";
    EXPECT_EQ(MsiInstallProductA("C:\\Setup\\junk.msi", ""), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    EXPECT_EQ(MsiInstallProductA("C:\\Setup\\absent.msi", ""), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    const std::string package = Build("demo.msi");
    EXPECT_EQ(MsiInstallProductA(package.c_str(), "TARGETDIR=\"C:\\open"), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    // A File row naming a path outside its folder.
    for (const char* name : {"..", "x|..\\..\\evil.txt", "sub/evil.txt"}) {
        const std::string bad = Build("bad.msi");
        MSIHANDLE db = 0, view = 0, rec = MsiCreateRecord(2);
        ASSERT_EQ(MsiOpenDatabaseA(bad.c_str(), MSIDBOPEN_DIRECT, &db), 0u);
        MsiRecordSetStringA(rec, 1, name);
        MsiRecordSetStringA(rec, 2, "F1");
        ASSERT_EQ(MsiDatabaseOpenViewA(db, "UPDATE `File` SET `FileName` = ? WHERE `File` = ?", &view), 0u);
        ASSERT_EQ(MsiViewExecute(view, rec), 0u);
        MsiCloseHandle(view);
        MsiCloseHandle(rec);
        ASSERT_EQ(MsiDatabaseCommit(db), 0u);
        MsiCloseHandle(db);
        EXPECT_EQ(MsiInstallProductA(bad.c_str(), ""), ERROR_INSTALL_PACKAGE_INVALID) << name;
        EXPECT_FALSE(fs::exists(machine_.Host("C:\\Program Files (x86)\\evil.txt"))) << name;
        EXPECT_FALSE(fs::exists(Installed(""))) << name;
    }
}

TEST_F(MsiService, FileInUseIsReplacedAtTheNextStart) {
    const std::string package = Build("demo.msi");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    fs::remove(Installed("a.txt"));
    std::ofstream(Installed("a.txt")) << "old";
    HANDLE held = CreateFileA("C:\\Program Files (x86)\\Demo\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(MsiInstallProductA(package.c_str(), "REINSTALL=ALL"), ERROR_SUCCESS_REBOOT_REQUIRED);
    CloseHandle(held);
    EXPECT_EQ(ReadHost(Installed("a.txt")), "old");
    bool scheduled = false;
    for (const auto& op : machine::PendingOperations())
        scheduled = scheduled || op.target == "C:\\Program Files (x86)\\Demo\\a.txt";
    EXPECT_TRUE(scheduled);
}

TEST_F(MsiService, RunLockOfAnotherLiveProcess) {
    const std::string package = Build("demo.msi");
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const auto start = machine::HostProcessStart(child);
    ASSERT_TRUE(start.has_value());
    const auto hold = [&](int64_t pid, int64_t when) {
        machine::Db().Write([&](sqlite3* db) {
            machine::Statement s(db, "INSERT OR REPLACE INTO msi_lock VALUES(1, ?, ?)");
            s.Bind(1, pid).Bind(2, when);
            s.Step();
        });
    };
    MsiQueryProductStateA("{00000000-0000-0000-0000-000000000000}");  // makes the store's tables
    machine::FindService("none");
    hold(child, *start);
    EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), ERROR_INSTALL_ALREADY_RUNNING);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The owner is gone: the lock is stale.
    EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
}

TEST_F(MsiService, PatchesAreNewerPackagesOfTheInstalledProduct) {
    const std::string package = Build("demo.msi");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    TPackageSpec newer;
    newer.version = "1.1.0";
    newer.files = {{"a.txt", "alpha 2"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
    const std::string patch = Build("demo.msp", newer);
    ASSERT_EQ(MsiApplyPatchA(patch.c_str(), nullptr, 0, "ADDLOCAL=ALL"), 0u);
    EXPECT_EQ(ReadHost(Installed("a.txt")), "alpha 2");
    EXPECT_EQ(ReadHost(Installed("c.txt")), "gamma");
    char buffer[64];
    DWORD size = sizeof(buffer);
    ASSERT_EQ(MsiGetProductInfoA("{11111111-2222-3333-4444-555555555555}", "VersionString", buffer, &size), 0u);
    EXPECT_STREQ(buffer, "1.1.0");
    EXPECT_EQ(MsiApplyPatchA("C:\\Setup\\missing.msp", nullptr, 0, ""), ERROR_PATCH_PACKAGE_INVALID);
    TPackageSpec other;
    other.productCode = "{33333333-2222-3333-4444-555555555555}";
    const std::string otherPatch = Build("other.msp", other);
    EXPECT_EQ(MsiApplyPatchA(otherPatch.c_str(), nullptr, 0, ""), ERROR_PATCH_TARGET_NOT_FOUND);
    // Removal takes off the patch's files too.
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
    EXPECT_FALSE(fs::exists(Installed("c.txt")));
}

TEST_F(MsiService, RemovalThroughAPackageSession) {
    const std::string package = Build("demo.msi");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    MSIHANDLE session = 0;
    ASSERT_EQ(MsiOpenPackageA(package.c_str(), &session), 0u);
    MsiSetPropertyA(session, "REMOVE", "ALL");
    MsiSetPropertyA(session, "REBOOT", "R");
    EXPECT_EQ(MsiDoActionA(session, "INSTALL"), 0u);
    EXPECT_FALSE(MsiGetMode(session, MSIRUNMODE_REBOOTATEND));
    MsiCloseHandle(session);
    EXPECT_FALSE(fs::exists(Installed("a.txt")));
}

TEST_F(MsiService, PlatformsAndComponentBitness) {
    TPackageSpec x64;
    x64.platform = "x64";
    x64.win64Component = true;
    const std::string package = Build("x64.msi", x64);
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    EXPECT_TRUE(fs::exists(machine_.Host("C:\\Program Files\\Demo\\a.txt")));
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Temp", KEY_WOW64_64KEY), "none");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo", "Temp", KEY_WOW64_32KEY), "<no key>");
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
    machine::UpdateProfile([](machine::Profile& p) {
        p.native_arch = machine::kArchX86;
        p.wow64 = false;
    });
    EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), ERROR_INSTALL_PLATFORM_UNSUPPORTED);
}

TEST_F(MsiService, LogKeepsItsEncodingAndHidesSecrets) {
    TPackageSpec spec;
    spec.properties = {{"MSINTEMP", "none"}, {"MsiHiddenProperties", "DBKEY"}};
    const std::string package = Build("demo.msi", spec);
    const fs::path log = machine_.Host("C:\\Setup\\run.log");
    std::ofstream(log, std::ios::binary) << std::string("\xFF\xFE", 2);
    MsiEnableLogA(0x3FDF, "C:\\Setup\\run.log", 3);
    // ECHO carries a hidden value under a name of its own: masked there too.
    ASSERT_EQ(MsiInstallProductA(package.c_str(),
                                 "DB_PASSWORD=s3cret USERPWD=hunter2 DBKEY=k3y PLAIN=visible ECHO=\"was hunter2\""),
              0u);
    const std::string bytes = ReadHost(log);
    std::string narrow;
    ASSERT_EQ(bytes.size() % 2, 0u);
    for (size_t i = 2; i < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i + 1], '\0');
        narrow += bytes[i];
    }
    EXPECT_NE(narrow.find("PLAIN = visible"), std::string::npos);
    EXPECT_NE(narrow.find("DB_PASSWORD = ********"), std::string::npos);
    EXPECT_NE(narrow.find("ECHO = was ********"), std::string::npos);
    for (const char* secret : {"s3cret", "hunter2", "k3y"}) EXPECT_EQ(narrow.find(secret), std::string::npos) << secret;
}

// A user's own file where the package puts one: kept on disk before it is replaced, back after
// the removal; a failed run puts it back at once. A run killed (SIGKILL) at a moment of its
// own, then a rerun and the removal: the user's file is back, and nothing else is left.
TEST_F(MsiService, AUsersFileThePackageReplacesComesBack) {
    const std::string package = Build("demo.msi");
    const fs::path user = Installed("a.txt");
    const auto fresh = [&] {
        fs::create_directories(user.parent_path());
        std::ofstream(user, std::ios::trunc) << "the user's a.txt";
    };
    // Only the user's file is left in the product's folder, and no product.
    const auto asFound = [&](const std::string& what) {
        EXPECT_EQ(ReadHost(user), "the user's a.txt") << what;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(user.parent_path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << what;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo")) << what;
        EXPECT_EQ(MsiQueryProductStateA("{11111111-2222-3333-4444-555555555555}"), INSTALLSTATE_UNKNOWN) << what;
    };
    fresh();
    ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
    EXPECT_EQ(ReadHost(user), "alpha");
    // A repair keeps the user's original, never the product's own file, as the one to give back.
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "REINSTALL=ALL"), 0u);
    ASSERT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
    asFound("install, repair, removal");

    // A failed run (cancelled at its second file) gives the user's file back at once.
    int actionData = 0;
    recorder_.answer = [&](uint32_t type, const std::string&) {
        return (type & 0xFF000000u) == INSTALLMESSAGE_ACTIONDATA && ++actionData == 2 ? IDCANCEL : 1;
    };
    Listen();
    EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), ERROR_INSTALL_USEREXIT);
    asFound("cancelled");
    MsiSetExternalUIA(nullptr, 0, nullptr);

    // Killed at these messages of the run (the n-th of that kind), of the install or of the
    // removal (whose rerun then finds the user's file back already, and leaves it).
    const struct {
        const char* what;
        uint32_t kind;
        int nth;
        bool removal;
    } moments[] = {
        {"at the second file", INSTALLMESSAGE_ACTIONDATA, 2, false},
        {"at a registry value", INSTALLMESSAGE_ACTIONDATA, 3, false},
        {"at the registration", INSTALLMESSAGE_ACTIONSTART, 4, false},
        {"before the commit", INSTALLMESSAGE_TERMINATE, 1, false},
        {"removal, after the files", INSTALLMESSAGE_ACTIONDATA, 3, true},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.what);
        fresh();
        if (m.removal) {
            ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
        }
        const pid_t child = fork();
        if (child == 0) {
            machine::Reopen();
            static int seen, nth;
            static uint32_t kind;
            seen = 0;
            kind = m.kind;
            nth = m.nth;
            MsiSetExternalUIA(
                [](LPVOID, UINT type, LPCSTR) -> int32_t {
                    if ((type & 0xFF000000u) == kind && ++seen == nth) ::raise(SIGKILL);
                    return 1;
                },
                0x7FDF, nullptr);
            _exit(static_cast<int>(MsiInstallProductA(package.c_str(), m.removal ? "REMOVE=ALL" : "")));
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        machine::Reopen();
        if (m.removal) {
            EXPECT_EQ(ReadHost(user), "the user's a.txt");
        } else {
            ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
            EXPECT_EQ(ReadHost(user), "alpha");
        }
        ASSERT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
        asFound(m.what);
    }
}

// The user's files around the targets come back as they were after an install and its
// removal, or a failed install: files that carry the names the installer gives its own files
// beside a target, a file's attributes (hidden, system), and a file the user saved where a
// failed run (its notes left in the store, as a full disk leaves them) had put one. The sources a
// setup adds to the product's registration before its removal go with the product.
TEST_F(MsiService, TheUsersFilesAroundTheTargetsComeBack) {
    const std::string package = Build("demo.msi");
    const std::string code = "{11111111-2222-3333-4444-555555555555}";
    const std::string products = "Installer\\Products\\11111111222233334444555555555555";
    struct UserFile {
        const char* name;
        const char* content;
        DWORD attributes;  // 0: none stored
    };
    const struct {
        const char* what;
        std::vector<UserFile> files;
        bool failedInstall;   // the install is cancelled at its second file
        bool notesLeft;       // a failed run's notes stay in the store before the user's files come
    } cases[] = {
        {"the installer's own names",
         {{"a.txt", "the user's a.txt", 0}, {"a.txt.~tvxorig", "the user's a.txt.~tvxorig", 0},
          {"b.txt.~tvxmsi", "the user's b.txt.~tvxmsi", 0}, {".a.txt.tvxorig", "the user's dot file", 0}},
         false, false},
        {"hidden, install and removal",
         {{"a.txt", "the user's hidden a.txt", FILE_ATTRIBUTE_HIDDEN},
          {"b.txt", "the user's system b.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN}},
         false, false},
        {"hidden, a failed install", {{"a.txt", "the user's hidden a.txt", FILE_ATTRIBUTE_HIDDEN}}, true, false},
        {"a failed run's notes, then the user's file", {{"b.txt", "the user's b.txt, saved later", 0}}, false, true},
    };
    const fs::path folder = Installed("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        if (c.notesLeft) {
            // The notes of a run as they stand before its commit, kept aside; the run is then
            // cancelled (its undo takes its files away), and its notes put back, as a run whose
            // store could not drop them leaves them.
            std::vector<std::vector<std::string>> notes;
            recorder_.answer = [&](uint32_t type, const std::string&) {
                if ((type & 0xFF000000u) != INSTALLMESSAGE_TERMINATE) return 1;
                machine::Db().Read([&](sqlite3* db) {
                    machine::Statement s(db, "SELECT product, component, kind, a, b, c FROM msi_pending");
                    while (s.Step()) notes.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5)});
                });
                return IDCANCEL;
            };
            Listen();
            ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), ERROR_INSTALL_USEREXIT);
            MsiSetExternalUIA(nullptr, 0, nullptr);
            ASSERT_FALSE(notes.empty());
            EXPECT_FALSE(fs::exists(Installed("b.txt")));
            machine::Db().Write([&](sqlite3* db) {
                for (const auto& n : notes) {
                    machine::Statement s(db, "INSERT INTO msi_pending(product, component, kind, a, b, c) VALUES(?, ?, ?, ?, ?, ?)");
                    s.Bind(1, n[0]).Bind(2, n[1]).Bind(3, n[2]).Bind(4, n[3]).Bind(5, n[4]).Bind(6, n[5]);
                    s.Step();
                }
            });
        }
        fs::create_directories(folder);
        for (const auto& f : c.files) {
            std::ofstream(folder / f.name) << f.content;
            const std::string windows = "C:\\Program Files (x86)\\Demo\\" + std::string(f.name);
            if (f.attributes) {
                ASSERT_TRUE(SetFileAttributesA(windows.c_str(), f.attributes));
            }
        }
        if (c.failedInstall) {
            int actionData = 0;
            recorder_.answer = [&](uint32_t type, const std::string&) {
                return (type & 0xFF000000u) == INSTALLMESSAGE_ACTIONDATA && ++actionData == 2 ? IDCANCEL : 1;
            };
            Listen();
            EXPECT_EQ(MsiInstallProductA(package.c_str(), ""), ERROR_INSTALL_USEREXIT);
            MsiSetExternalUIA(nullptr, 0, nullptr);
        } else {
            ASSERT_EQ(MsiInstallProductA(package.c_str(), ""), 0u);
            EXPECT_EQ(ReadHost(Installed("a.txt")), "alpha");
            EXPECT_EQ(ReadHost(Installed("b.txt")), "beta");
            // A setup points the product's sources at itself before the removal, as the engine does.
            HKEY net = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, (products + "\\SourceList\\Net").c_str(), 0,
                                    KEY_ALL_ACCESS | KEY_WOW64_64KEY, &net),
                      ERROR_SUCCESS);
            for (const char* n : {"2", "3"}) RegSetValueExA(net, n, 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x\\"), 5);
            RegCloseKey(net);
            ASSERT_EQ(MsiInstallProductA(package.c_str(), "REMOVE=ALL"), 0u);
        }
        std::vector<std::string> names, expected;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        for (const auto& f : c.files) expected.push_back(f.name);
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        for (const auto& f : c.files) {
            EXPECT_EQ(ReadHost(folder / f.name), f.content) << f.name;
            const std::string windows = "C:\\Program Files (x86)\\Demo\\" + std::string(f.name);
            const DWORD found = GetFileAttributesA(windows.c_str());
            EXPECT_EQ(found & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), f.attributes)
                << f.name;
        }
        EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_UNKNOWN);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, products, KEY_WOW64_64KEY));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, products, KEY_WOW64_32KEY));
        const bool notes = machine::Db().Read([](sqlite3* db) {
            machine::Statement s(db, "SELECT 1 FROM msi_pending");
            return s.Step();
        });
        EXPECT_FALSE(notes);
    }
}

// A full disk (the machine, its database among it, on a small file system filled up to the
// free room given, in 8 KB steps around the installer's commit): the run installs or fails
// whole. No package file stays without a product, and a product's removal leaves nothing.
TEST_F(MsiService, AFullDiskAtTheCommitInstallsWholeOrNothing) {
    TPackageSpec spec;
    spec.files.clear();
    for (int i = 0; i < 24; ++i) spec.files.push_back({"f" + std::to_string(i) + ".txt", std::string(3000, 'a' + i % 26)});
    const std::string built = Build("big.msi", spec);
    const fs::path folder = Installed("");
    fs::create_directories(folder);
    std::ofstream(folder / "f3.txt") << "the user's f3.txt";
    MsiQueryProductStateA("{00000000-0000-0000-0000-000000000000}");  // the store's tables
    machine::Db().Exec("PRAGMA wal_checkpoint(TRUNCATE)");  // the database whole in its file
    const fs::path root = machine_.root();
    const machine::test::ScopedSmallFolder small(root, "8m");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const fs::path& saved = small.saved();
    const std::string code = spec.productCode;
    int installed = 0, failed = 0;
    // Too little room for the files, then 8 KB steps from the registration through the commit
    // to room for all.
    std::vector<uintmax_t> sizes = {64u << 10};
    for (uintmax_t free = 496u << 10; free <= (568u << 10); free += 8u << 10) sizes.push_back(free);
    for (const uintmax_t free : sizes) {
        SCOPED_TRACE(free);
        // Each size on the machine as it was: a fresh copy, its database's log written back.
        machine::Reopen();
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
        fs::copy(saved, root, fs::copy_options::recursive);
        machine::Reopen();
        MsiQueryProductStateA(code.c_str());
        const fs::space_info space = fs::space(root);
        ASSERT_GT(space.available, free);
        {
            std::ofstream filler(root / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (uintmax_t left = space.available - free; left > 0;) {
                const uintmax_t n = std::min<uintmax_t>(left, block.size());
                filler.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        const UINT result = MsiInstallProductA(built.c_str(), "");
        fs::remove(root / "filler");
        const bool registered = MsiQueryProductStateA(code.c_str()) == INSTALLSTATE_DEFAULT;
        if (result == 0) {
            ++installed;
            EXPECT_TRUE(registered);
            for (const auto& [name, content] : spec.files) EXPECT_EQ(ReadHost(folder / name), content) << name;
            ASSERT_EQ(MsiInstallProductA(built.c_str(), "REMOVE=ALL"), 0u);
        } else {
            ++failed;
            EXPECT_FALSE(registered) << result;
        }
        // Whatever the end, the machine is as found: the user's file, nothing else.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"f3.txt"}) << result;
        EXPECT_EQ(ReadHost(folder / "f3.txt"), "the user's f3.txt");
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Tvx\\Demo")) << result;
        EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_UNKNOWN);
        const bool pending = machine::Db().Read([](sqlite3* db) {
            machine::Statement s(db, "SELECT 1 FROM msi_pending");
            return s.Step();
        });
        EXPECT_FALSE(pending) << result;
    }
    EXPECT_GT(installed, 0);
    EXPECT_GT(failed, 0);
}

TEST_F(MsiService, EntryPointsAreBoundByName) {
    msi::EnsureRegistered();
    HMODULE module = LoadLibraryA("msi.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"MsiInstallProductA", "MsiApplyPatchA", "MsiOpenDatabaseA", "MsiViewModify",
                             "MsiQueryProductStateA", "MsiSetExternalUIA", "MsiEnableLogA", "MsiGetMode"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    machine::UpdateProfile([](machine::Profile& p) { p.missing_entries.push_back("msi.dll!MsiApplyPatchA"); });
    EXPECT_EQ(GetProcAddress(module, "MsiApplyPatchA"), nullptr);
    EXPECT_NE(GetProcAddress(module, "MsiInstallProductA"), nullptr);
}

}  // namespace

namespace {

// Inputs the package fuzzer found faults with.
TEST(MsiPackageReading, DamagedInputsFoundByFuzzing) {
    struct Case {
        const char* file;
        const char* what;
    };
    const Case cases[] = {
        {"summary-wrong-type.msi", "a summary property holding another type than text"},
        {"libmsi-parser-crash.msi", "a damaged table list the database library falls over on"},
        {"libmsi-summary-overflow.msi", "a summary stream the database library reads past its end"},
        {"libmsi-open-crash.msi", "a damaged file the database library falls over on while opening it"},
    };
    for (const auto& c : cases) {
        msi::TPackage p;
        const UINT result = msi::ReadPackage(std::string(TVX_MSI_TEST_DATA) + "/" + c.file, p);
        EXPECT_TRUE(result == 0 || result == 1619 || result == 1620) << c.what;
        EXPECT_LT(p.packageCode.size(), 64u) << c.what;
        MSIHANDLE db = 0;
        const std::string path = std::string(TVX_MSI_TEST_DATA) + "/" + c.file;
        if (MsiOpenDatabaseA(path.c_str(), MSIDBOPEN_READONLY, &db) == 0) MsiCloseHandle(db);
    }
}

TEST(MsiPackageReading, CheckRunsAsItsOwnProgramBesideBusyThreads) {
    // Threads that keep the allocator busy: a check forked from this process could inherit a
    // lock one of them held and wait for ever. Its messages reach no error stream of ours.
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&stop] {
            // Each allocation gives way to the checks, and the threads run at the lowest
            // priority: they only need to be inside the allocator often (and may be preempted
            // there, holding its lock), not to hold the cores the checks and other programs run on.
            const sched_param lowest{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
            while (!stop) {
                std::vector<char> block(4096 + static_cast<size_t>(std::rand() % 4096));
                block[0] = 1;
                std::this_thread::yield();
            }
        });
    const std::string errors = (fs::temp_directory_path() / ("tvx-probe-" + std::to_string(::getpid()))).string();
    const int saved = ::dup(2);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    std::vector<UINT> results;
    for (int round = 0; round < 10; ++round)
        for (const char* name : {"libmsi-open-crash.msi", "libmsi-parser-crash.msi", "libmsi-summary-overflow.msi"})
            results.push_back(msi::ProbePackage(std::string(TVX_MSI_TEST_DATA) + "/" + name));
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    stop = true;
    for (auto& t : busy) t.join();
    for (const UINT r : results) EXPECT_TRUE(r == 0 || r == 1619 || r == 1620) << r;
    EXPECT_EQ(fs::file_size(errors), 0u);
    fs::remove(errors);
}

// Every deletion and put-back of the installer service is one of these, each with what it does
// when it fails: a product's file and a user's original go through RemoveFile (the removal) or
// the run's undo, which report a failure; the rest are the run's own staged copies. A new site
// fails here until it is listed with why its failure is safe.
TEST(MsiFileRoads, EveryDeletionAndPutBackIsListedWithItsFailure) {
    const auto roads = tvxtest::CallRoads({"DeleteFileA", "PutBackOriginal", "RemoveDirectoryA", "unlink"});
    const char* install = "platform/msi/src/install.cpp";
    tvxtest::ExpectOnlyAllowedSites(
        TVX_SOURCE_ROOT, {"platform/msi"}, roads,
        {
            {install, "DeleteFileA", 6,
             "RemoveFile's two (a failure fails the removal with Error 1310 and the file's name); the undo's, "
             "which logs a failure with Error 1310; the staged copy's two cleanups on a failed replace (the run "
             "fails already; the copy is the run's own, under a name made beside the target, and one left is "
             "removed by the next run that makes a file there); the kept copy that never stood in, whose "
             "journal step stays when it cannot go"},
            {install, "PutBackOriginal", 4,
             "its declaration and definition; RemoveFile, whose failure fails the removal, and the undo, "
             "which logs it; a failure leaves the original kept beside the target"},
            {install, "RemoveDirectoryA", 2, "a folder the product made goes only when empty: one that stays is "
                                             "expected (the user's files in it)"},
            {install, "unlink", 6,
             "the name made beside the target for a kept original, before the original takes it as a second "
             "name, and that name or the partial copy after a failure to keep it (three; the caller reports "
             "the failure); the staged copy's name after a failed write (the run fails already); and the "
             "second name of an original in PutBackOriginal, whose failure it returns"},
        },
        {}, "deletes or puts back a file without a listed answer to its failure");
}

}  // namespace
