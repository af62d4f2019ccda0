// Built setups interrupted by a signal while they run silently: SIGTERM, SIGINT and SIGHUP are
// the run's cancel. The run rolls back what it installed, ends the program it waits for, removes
// its support folder and ends with the cancel's exit code; a later uninstall finds nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BuiltSetup.h"
#include "MachineSnapshot.h"
#include "ProgramRun.h"
#include "system/uRegEx.h"
#include "zet/pack.h"

namespace fs = std::filesystem;
using tvxtest::ReadFile;
using tvxtest::RunProgram;
using tvxtest::StartProgram;
using tvxtest::Statement;
using namespace tarvex;

namespace {

constexpr const char* kProduct = "{5A5E0000-0000-4000-8000-0000000000C1}";
constexpr const char* kRevision = "{5A5E0000-0000-4000-8000-0000000000C2}";
constexpr int kFiles = 3000;
// The files of an install whose signal lands in the program it runs after them.
constexpr int kFewFiles = 50;

std::string Head() {
    return std::string("[Setup]\nProductCode = ") + kProduct + "\nProductTitle = Signalled\nVersion = 1.0\n" +
           "RevisionCode = " + kRevision + "\nDefaultLanguage = English\n";
}

std::string Set(const std::string& name, const std::string& value) { return Statement("Set Variable", {name, value}); }

std::string Native() {
    return Set("NATIVE_ENGINE", "TRUE") + Set("NATIVE_ERROR", "ABORT") + Set("NATIVE_OVERWRITE", "ALWAYS");
}

std::string Apply(bool install) {
    return Statement("Apply Changes", {"Progress", "RESULT", install ? "TRUE" : "FALSE", install ? "FALSE" : "TRUE"});
}

class SignalCancel : public tvxtest::BuiltSetupTest {
protected:
    void SetUp() override {
        BuiltSetupTest::SetUp();
        // The program the setup runs last: it says it runs (its process id), then waits.
        const fs::path hold = machine_.Host("C:\\Tools\\hold.exe");
        fs::create_directories(hold.parent_path());
        // The number is written beside and renamed into place: the file is never seen empty.
        std::ofstream(hold) << "#!/bin/sh\nd='" << hold.parent_path().string()
                            << "'\necho $$ > \"$d/held.tmp\" && mv \"$d/held.tmp\" \"$d/held.pid\"\n"
                               "exec sleep 60\n";
        fs::permissions(hold, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // The same program as the framework's native image generator, and as a server whose
        // self-registration does not end.
        const fs::path ngen = machine_.Host("C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\ngen.exe");
        fs::create_directories(ngen.parent_path());
        fs::copy_file(hold, ngen);
        fs::create_directories(dir_ / "data" / "OFFLINE" / "0000000B" / "0");
        fs::copy_file(hold, dir_ / "data" / "OFFLINE" / "0000000B" / "0" / "srv.exe");
        const std::string tools = hold.parent_path().string();
        // A server that registers at once but whose unregistration never ends (it says it runs).
        fs::create_directories(dir_ / "data" / "OFFLINE" / "0000000C" / "0");
        Script(dir_ / "data" / "OFFLINE" / "0000000C" / "0" / "srvu.exe",
               "case \"$1\" in /unregserver) echo $$ > \"$d/unreg.tmp\" && mv \"$d/unreg.tmp\" \"$d/unreg.pid\"; "
               "exec sleep 60;; esac\nexit 0\n");
        // The program waited for that ignores SIGTERM; a program that says it runs and ends once told to go on;
        // the program a light-mode setup waits for (it gives its setup's process id, or ends at
        // once when told to).
        Script(machine_.Host("C:\\Tools\\stubborn.exe"),
               "trap '' TERM\necho $$ > \"$d/held.tmp\" && mv \"$d/held.tmp\" \"$d/held.pid\"\nexec sleep 60\n");
        Script(machine_.Host("C:\\Tools\\mark.exe"), "echo $$ > \"$d/mark.tmp\" && mv \"$d/mark.tmp\" \"$d/mark.pid\"\n"
                                                      "while [ ! -e \"$d/go\" ]; do sleep 0.01; done\n");
        Script(machine_.Host("C:\\Tools\\lighthold.exe"),
               "[ -e \"$d/quick\" ] && exit 0\necho $PPID > \"$d/light.tmp\" && mv \"$d/light.tmp\" \"$d/light.pid\"\n"
               "exec sleep 60\n");
        fs::create_directories(machine_.Host("C:\\Locked"));
        // Many payload files, so that the install takes a while.
        const fs::path block = dir_ / "data" / "OFFLINE" / "0000000A" / "0";
        fs::create_directories(block);
        std::string& files = files_;
        files = "[CommandHeaders]\n0000000A = 4\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n";
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            std::ofstream(block / name) << "payload " << i;
            files += "Line = OFFLINE\\0000000A\\0\\" + name + "\nLine =\n";
            if (i + 1 == kFewFiles) fewFiles_ = files;
        }
        install_ = InstallThenProgram(files);
        removal_ = Head() + Native() + Set("MODIFY", "FALSE") + Apply(false);
    }

    // 0-2 native settings, 3 a registry value, 4 the files, 5 the program, 6 Apply Changes.
    static std::string InstallThenProgram(const std::string& files) {
        return Head() + Native() + Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
               Statement("Install Files", {"", "", "C:\\Big", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
                                           "FALSE", "FALSE"}) +
               Statement("Run Program", {"C:\\Tools\\hold.exe", "TRUE", "", "TRUE", "R"}) + Apply(true) + files;
    }

    // The install of `files` with the program after Apply Changes (5), or without the program.
    static std::string Install(bool program, const std::string& files) {
        return Head() + Native() + Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
               Statement("Install Files", {"", "", "C:\\Big", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
                                           "FALSE", "FALSE"}) +
               Apply(true) + (program ? Statement("Run Program", {"C:\\Tools\\hold.exe", "TRUE", "", "TRUE", "R"}) : "") +
               files;
    }
    // A shell program; `d` in it is the folder C:\Tools.
    void Script(const fs::path& at, const std::string& body) {
        std::ofstream(at) << "#!/bin/sh\nd='" << machine_.Host("C:\\Tools").string() << "'\n" << body;
        fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    bool Exists(const std::string& win) { return fs::exists(machine_.Host(win)); }
    static bool Registered() {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            if (sys::RegKeyExists(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Signalled"))
                return true;
        return false;
    }

    // Built by the builder program, not in this process: with the builds in this process, a
    // signal sent once the run was under way came after the run's end about twice as often on a
    // loaded machine (the run finished unsignalled, exit 0).
    std::string Build(const std::string& listing, const std::string& name) {
        std::ofstream(dir_ / (name + ".tvs")) << listing;
        const std::string setup = (dir_ / name).string();
        EXPECT_EQ(RunProgram(TVX_TVXBUILD, {"--support", (dir_ / "support").string(), (dir_ / (name + ".tvs")).string(),
                                            setup}),
                  0);
        return setup;
    }

    // The program the run starts writes its own files (held.tmp, then held.pid); a signal can end
    // it between the two. They are that program's, not the run's, and are left out of the compare.
    std::set<std::string> Snapshot() {
        return snapshot::Take(machine_.root(), {"C:\\setup.log", "C:\\Tools\\held.pid", "C:\\Tools\\held.tmp",
                                                "C:\\Tools\\unreg.pid", "C:\\Tools\\unreg.tmp", "C:\\Tools\\mark.pid",
                                                "C:\\Tools\\mark.tmp", "C:\\Tools\\light.pid", "C:\\Tools\\light.tmp",
                                                "C:\\Tools\\go"});
    }

    // As StartProgram, with the error stream a pipe whose reading end is closed.
    static pid_t StartWithClosedStderr(const std::string& program, const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        ::close(fds[1]);
        return pid;
    }

    size_t InstalledFiles() {
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::directory_iterator(machine_.Host("C:\\Big"), ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }

    // files_ lists every payload file, fewFiles_ the first kFewFiles of them.
    std::string install_, removal_, files_, fewFiles_;
};

const std::string kRevisionFolder = std::string("C:\\ProgramData\\") + kRevision;

TEST_F(SignalCancel, ASignalRollsTheSilentRunBackWhereverItLands) {
    // Every program the table runs finds the machine as an earlier run of it left it: a setup
    // that changes nothing runs once, as "setup".
    const std::string once = Build(Head() + Set("X", "1"), "once");
    for (const std::string ext : {"", ".res"})
        fs::copy_file(once + ext, dir_ / ("setup" + ext), fs::copy_options::overwrite_existing);
    ASSERT_EQ(RunProgram((dir_ / "setup").string(), {"/s"}), 0);
    // What a run leaves under its program's name is the host-application mark its start-up
    // writes (the run above left it for "setup"): the other programs get the same mark, without
    // a run each. Should a run leave more under its name, the table's compare says so.
    const auto markApplication = [](const std::string& name) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ("Applications\\" + name).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
                  0);
        const BYTE empty[1] = {0};
        EXPECT_EQ(RegSetValueExA(key, "IsHostApp", 0, REG_SZ, empty, 1), 0);
        RegCloseKey(key);
    };
    {
        // The mark the run of "setup" left is the one the others get.
        const auto ran = Snapshot();
        markApplication("setup");
        ASSERT_EQ(snapshot::Difference(ran, Snapshot()), "");
    }
    const std::string uninstall = Build(removal_, "uninstall");
    ASSERT_EQ(RunProgram(uninstall, {"/s", "REMOVE=TRUE"}), 0);
    const std::string setup = Build(install_, "setup");
    // These carry the mark too.
    for (const char* name : {"last", "plain", "ngen", "regserver", "few"}) markApplication(name);
    // The program after Apply Changes: the signals that land as Apply Changes begins (before
    // the files) and at the registration (after them, the program waited for next) take the road
    // they take after 3000 files with a few. The uninstall's signal lands while it removes the
    // files: it needs them all.
    const std::string programLast = Build(Install(true, fewFiles_), "last"), plain = Build(Install(false, files_), "plain");
    // The install of a few files, then the program: a signal during the program takes the road it
    // takes after 3000 files (which only the signals during the copy and during the rollback need,
    // to land there) in a fraction of the time.
    const std::string fewThenProgram = Build(InstallThenProgram(fewFiles_), "few");
    const fs::path heldPid = machine_.Host("C:\\Tools\\held.pid");
    // Programs waited for outside Run Program: the native image generator, and a server's
    // self-registration inside Install Files (the copy of the program is a payload file).
    const std::string ngen = Build(Head() + Native() +
                                       Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                                       Statement("Generate Native Images", {"C:\\Tools\\Demo.dll"}),
                                   "ngen");
    const std::string regServer =
        Build(Head() + Native() + Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                  Statement("Install Files", {"", "", "C:\\Srv", "FALSE", "FALSE", "FALSE", "FALSE", "", "TRUE", "FALSE",
                                              "FALSE", "FALSE"}) +
                  Apply(true) +
                  "[CommandHeaders]\n0000000B = 4\n[FileHeaders]\nLine = 0000000B\nLine = NEWHEADER\n"
                  "Line = OFFLINE\\0000000B\\0\\srv.exe\nLine =\n",
              "regserver");
    // These carry the mark too.
    for (const char* name : {"unregistration", "stubborn", "folderlock", "database", "lightmode", "lightagain"})
        markApplication(name);
    // A server whose unregistration never ends, registered by Install Files; the rollback of a
    // cancel during the program after it meets that unregistration.
    const std::string hangingUnregistration =
        Build(Head() + Native() + Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                  Statement("Install Files", {"", "", "C:\\Srv", "FALSE", "FALSE", "FALSE", "FALSE", "", "TRUE", "FALSE",
                                              "FALSE", "FALSE"}) +
                  Apply(true) + Statement("Run Program", {"C:\\Tools\\hold.exe", "TRUE", "", "TRUE", "R"}) +
                  "[CommandHeaders]\n0000000C = 4\n[FileHeaders]\nLine = 0000000C\nLine = NEWHEADER\n"
                  "Line = OFFLINE\\0000000C\\0\\srvu.exe\nLine =\n",
              "unregistration");
    const std::string stubborn =
        Build(Head() + Native() + Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                  Apply(true) + Statement("Run Program", {"C:\\Tools\\stubborn.exe", "TRUE", "", "TRUE", "R"}),
              "stubborn");
    // After a program that says the run got there, a change that waits for what the test holds.
    const std::string mark = Statement("Run Program", {"C:\\Tools\\mark.exe", "TRUE", "", "TRUE", "R"});
    const std::string folderLock =
        Build(Head() + mark + Statement("Write to Text File", {"C:\\Locked\\a.txt", "line", "FALSE"}), "folderlock");
    const std::string database =
        Build(Head() + mark + Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                  "[CommandHeaders]\n0000000A = 1\n",
              "database");
    // A light-mode setup started without a wait, which runs on for a minute, then the program.
    std::ofstream(dir_ / "light.tvs") << Head() + Statement("Run Program", {"C:\\Tools\\lighthold.exe", "TRUE", "", "TRUE", "R"});
    ASSERT_EQ(RunProgram(TVX_TVXBUILD, {"--support", (dir_ / "support").string(), (dir_ / "light.tvs").string(),
                                        (dir_ / "light").string()}),
              0);
    ASSERT_EQ(RunProgram(TVX_TVXBUILD, {"--script-only", (dir_ / "light.tvs").string(),
                                        machine_.Host("C:\\Tools\\light.exe").string()}),
              0);
    fs::copy_file(dir_ / "light.res", machine_.Host("C:\\Tools\\light.res"));
    const std::string lightOriginal = ReadFile(machine_.Host("C:\\Tools\\light.exe"));
    const std::string lightMode =
        Build(Head() + Statement("Run Light Mode Setup", {"C:\\Tools\\light.exe", "L", "/s", "FALSE"}) +
                  Statement("Run Program", {"C:\\Tools\\hold.exe", "TRUE", "", "TRUE", "R"}),
              "lightmode");
    const std::string lightAgain =
        Build(Head() + Statement("Run Light Mode Setup", {"C:\\Tools\\light.exe", "L", "/s", "TRUE"}), "lightagain");
    enum {
        Files,
        Program,
        ApplyBegins,
        Registration,
        Uninstall,
        NativeImages,
        SelfRegistration,
        Unregistration,
        Stubborn,
        FolderLock,
        Database,
        LightMode
    };
    const struct {
        const char* what;
        int signal;
        int moment;
        bool silent;
        // The stop comes again a moment after the run took the first signal, as timeout(1)
        // sends it (to the child, then to its process group) and a closed terminal does.
        bool again = false;
        // The error stream is a pipe nobody reads (its reader has gone).
        bool closedStderr = false;
        // How long the run may take from the signal to its end.
        int withinMs = 30000;
        // SIGKILL this long after the signal, as a service manager or timeout -k sends it.
        int killAfterMs = 0;
    } cases[] = {
        {"SIGTERM during Install Files", SIGTERM, Files, true},
        {"SIGTERM twice, as timeout sends it", SIGTERM, Files, true, true},
        {"SIGHUP twice during Run Program, as a closed terminal sends it", SIGHUP, Program, true, true},
        {"SIGTERM during Install Files, the error stream closed", SIGTERM, Files, true, false, true},
        {"SIGINT during Run Program", SIGINT, Program, true},
        {"SIGHUP during Run Program", SIGHUP, Program, true},
        {"SIGTERM during Run Program, not silent", SIGTERM, Program, false},
        // A first install: the revision folder appears as Apply Changes begins.
        {"SIGTERM as Apply Changes begins", SIGTERM, ApplyBegins, true},
        {"SIGINT during the registration", SIGINT, Registration, true},
        {"SIGTERM during an uninstall", SIGTERM, Uninstall, true},
        {"SIGTERM while Generate Native Images waits for its program", SIGTERM, NativeImages, true},
        {"SIGTERM while a server's self-registration does not end", SIGTERM, SelfRegistration, true},
        {"SIGTERM during Run Program, the rollback's unregistration never ends", SIGTERM, Unregistration, true, false,
         false, 8000},
        {"SIGTERM then SIGKILL, the program waited for ignores SIGTERM", SIGTERM, Stubborn, true, false, false, 30000,
         1500},
        {"SIGTERM while another process holds the folder's update lock", SIGTERM, FolderLock, true, false, false, 2000},
        {"SIGTERM while another connection holds the machine database", SIGTERM, Database, true, false, false, 2000},
        {"SIGTERM while a light-mode setup runs on", SIGTERM, LightMode, true, false, false, 2000},
    };
    ::setenv("TARVEX_UI", "headless", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(heldPid);
        const std::set<std::string> before = Snapshot();
        ASSERT_FALSE(Exists(kRevisionFolder) || Registered()) << "not a first install";
        if (c.moment == Uninstall) {
            ASSERT_EQ(RunProgram(plain, {"/s"}), 0);
        }
        std::vector<std::string> args = {"/l=C:\\setup.log"};
        if (c.silent) args.insert(args.begin(), "/s");
        if (c.moment == Uninstall) args.push_back("REMOVE=TRUE");
        for (const char* name : {"C:\\Tools\\unreg.pid", "C:\\Tools\\mark.pid", "C:\\Tools\\light.pid", "C:\\Tools\\go"})
            fs::remove(machine_.Host(name));
        const std::string program = c.moment == NativeImages       ? ngen
                                    : c.moment == SelfRegistration ? regServer
                                    : c.moment == Unregistration   ? hangingUnregistration
                                    : c.moment == Stubborn         ? stubborn
                                    : c.moment == FolderLock       ? folderLock
                                    : c.moment == Database         ? database
                                    : c.moment == LightMode        ? lightMode
                                    : c.moment == Uninstall        ? uninstall
                                    : c.moment >= ApplyBegins      ? programLast
                                    : c.moment == Program && !c.again ? fewThenProgram
                                                                   : setup;
        // What another process holds while the run waits for it: the folder's update lock, or
        // the machine database in a write transaction.
        int lockedFolder = -1;
        if (c.moment == FolderLock) {
            lockedFolder = ::open(machine_.Host("C:\\Locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(::flock(lockedFolder, LOCK_EX), 0);
        }
        sqlite3* holder = nullptr;
        const pid_t pid = c.closedStderr ? StartWithClosedStderr(program, args) : StartProgram(program, args);
        // A case that fails on its way ends its run (and with it the program the run waits for)
        // rather than leave it running behind the test.
        struct TEndRun {
            pid_t pid;
            const fs::path go;
            ~TEndRun() {
                if (pid <= 0) return;
                std::ofstream{go};
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } endRun{pid, machine_.Host("C:\\Tools\\go")};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            switch (c.moment) {
                case Files: ready = InstalledFiles() >= 50 || fs::exists(heldPid); break;
                case Program:
                case NativeImages:
                case SelfRegistration:
                case Unregistration:
                case Stubborn: ready = fs::exists(heldPid); break;
                case LightMode: ready = fs::exists(heldPid) && Exists("C:\\Tools\\light.pid"); break;
                case FolderLock:
                case Database: ready = Exists("C:\\Tools\\mark.pid"); break;
                case ApplyBegins: ready = Exists(kRevisionFolder); break;
                case Registration: ready = Registered(); break;
                default: ready = !Exists("C:\\Big\\f" + std::to_string(kFiles - 1) + ".txt"); break;
            }
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(c.moment >= ApplyBegins && c.moment <= Uninstall ? 1 : 5));
        }
        ASSERT_TRUE(ready);
        if (c.moment == Database) {
            ASSERT_EQ(sqlite3_open((machine_.root() / "machine.db").c_str(), &holder), SQLITE_OK);
            // The run may be in a short write of its own (the program's record) right then.
            sqlite3_busy_timeout(holder, 10000);
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        if (c.moment == FolderLock || c.moment == Database) {
            // Held: the program may end, and the run goes on to the change that waits (it comes
            // right after the program).
            std::ofstream(machine_.Host("C:\\Tools\\go"));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(pid, c.signal), 0);
        if (c.killAfterMs) {
            int status = 0;
            const auto killAt = sent + std::chrono::milliseconds(c.killAfterMs);
            while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < killAt)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(pid, SIGKILL);  // also when it has ended meanwhile (a zombie takes it)
        }
        if (c.again) {
            // Once the run has taken the first (the log says so), while its rollback runs.
            while (Log().find("<Cancel by") == std::string::npos && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Past the second a repeat is the user's second act, which may end the run at once.
            if (std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(900)) {
                ASSERT_EQ(::kill(pid, c.signal), 0);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        endRun.pid = -1;
        // The program waited for sleeps a minute: the wait heard the cancel long before.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(c.withinMs));
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        if (lockedFolder >= 0) ::close(lockedFolder);
        // The program the run waited for has ended with it, also when the run was killed.
        for (const char* name : {"C:\\Tools\\held.pid", "C:\\Tools\\unreg.pid"}) {
            if (!Exists(name)) continue;
            const pid_t held = static_cast<pid_t>(std::stol(ReadFile(machine_.Host(name))));
            bool gone = false;
            for (int i = 0; i < 200 && !gone; ++i) {
                gone = ::kill(held, 0) != 0;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(gone) << name << ": the program the run waited for still runs";
            if (!gone) ::kill(held, SIGKILL);
        }
        if (c.moment == LightMode) {
            // The light-mode setup was not waited for: it runs on, its file in the original's
            // place, until it ends (here it is made to), and a later run puts the original back.
            const pid_t light = static_cast<pid_t>(std::stol(ReadFile(machine_.Host("C:\\Tools\\light.pid"))));
            ::kill(light, SIGKILL);
            std::ofstream(machine_.Host("C:\\Tools\\quick"));
            EXPECT_EQ(RunProgram(lightAgain, {"/s"}), 0);
            fs::remove(machine_.Host("C:\\Tools\\quick"));
            EXPECT_EQ(ReadFile(machine_.Host("C:\\Tools\\light.exe")), lightOriginal);
            EXPECT_FALSE(Exists("C:\\Tools\\light.exe.nox"));
            continue;
        }
        if (c.killAfterMs && WIFSIGNALED(status)) {
            // Killed after its rollback had ended: the machine is as it was.
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
            EXPECT_EQ(snapshot::Difference(before, Snapshot()), "") << "the run left the machine as it found it";
            EXPECT_EQ(RunProgram(uninstall, {"/s", "/l=C:\\setup.log", "REMOVE=TRUE"}), 0) << Log();
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 11) << Log();
        EXPECT_NE(Log().find("Setup cancelled: the user cancelled the run"), std::string::npos) << Log();
        // An uninstall that had begun goes to its end, and says so.
        if (c.moment == Uninstall) {
            EXPECT_NE(Log().find("The uninstall had begun and went to its end: the product is removed"),
                      std::string::npos)
                << Log();
        }
        EXPECT_FALSE(Exists(kRevisionFolder) || Registered());
        EXPECT_EQ(InstalledFiles(), 0u);
        EXPECT_EQ(snapshot::Difference(before, Snapshot()), "") << "the run left the machine as it found it";
        // An uninstall finds nothing of the cancelled run.
        EXPECT_EQ(RunProgram(uninstall, {"/s", "/l=C:\\setup.log", "REMOVE=TRUE"}), 0) << Log();
        EXPECT_EQ(snapshot::Difference(before, Snapshot()), "");
    }
    ::unsetenv("TARVEX_UI");
}

}  // namespace

namespace {

// A parent that ignores SIGHUP (nohup): hang-ups sent to a silent install from its start to its
// end change nothing. The run installs every file and ends with exit code 0.
TEST_F(SignalCancel, AHangUpTheParentIgnoresChangesNothing) {
    constexpr int kSome = 300;
    std::string files = "[CommandHeaders]\n0000000A = 3\n[FileHeaders]\nLine = 0000000A\nLine = NEWHEADER\n";
    for (int i = 0; i < kSome; ++i) files += "Line = OFFLINE\\0000000A\\0\\f" + std::to_string(i) + ".txt\nLine =\n";
    const std::string setup =
        Build(Head() + Native() +
                  Statement("Install Files", {"", "", "C:\\Big", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
                                              "FALSE", "FALSE"}) +
                  Apply(true) + files,
              "setup");
    const pid_t pid = StartProgram(setup, {"/s", "/l=C:\\setup.log"}, {SIGHUP});
    int status = 0, sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        ASSERT_GE(ended, 0);
        if (ended == pid) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        // The log exists once the program runs its own code: from then on it hears hang-ups.
        if (fs::exists(machine_.Host("C:\\setup.log"))) {
            ASSERT_EQ(::kill(pid, SIGHUP), 0);
            ++sent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(sent, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << Log();
    EXPECT_EQ(InstalledFiles(), static_cast<size_t>(kSome));
    EXPECT_EQ(Log().find("<Cancel by"), std::string::npos) << Log();
}

// A signal while the support archive is extracted at start-up stops the extraction at the next
// file: the run ends cancelled before the archive is out, and leaves no support folder.
TEST_F(SignalCancel, ASignalStopsTheStartUpExtractionAtTheNextFile) {
    for (int i = 0; i < 2000; ++i) std::ofstream(dir_ / "support" / ("s" + std::to_string(i) + ".txt")) << "support " << i;
    const std::string setup = Build(Head() + Set("X", "1"), "setup");
    // A whole run first leaves what any run leaves.
    ASSERT_EQ(RunProgram(setup, {"/s"}), 0);
    const std::set<std::string> before = Snapshot();
    const pid_t pid = StartProgram(setup, {"/s", "/l=C:\\setup.log"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Log().find("<SupportDir>") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("<ExtractArchive>"), std::string::npos) << log;
    EXPECT_EQ(log.find("</ExtractArchive>"), std::string::npos) << "the whole archive came out first: " << log;
    EXPECT_EQ(log.find("<RunScript>"), std::string::npos) << log;
    EXPECT_NE(log.find("Setup cancelled: the user cancelled the run (SIGTERM)"), std::string::npos) << log;
    EXPECT_EQ(snapshot::Difference(before, Snapshot()), "") << "no support folder stays";
}

}  // namespace

namespace {

// A signal while Extract 7Zip Archive writes its files: the extraction stops and takes back
// what it wrote, the rest of the run is rolled back, the run ends with the cancel's exit code.
TEST_F(SignalCancel, ASignalDuringAnExtractionTakesBackItsFiles) {
    constexpr int kEntries = 2000;
    const fs::path packed = dir_ / "packed";
    fs::create_directories(packed / "sub");
    for (int i = 0; i < kEntries; ++i)
        std::ofstream(packed / (i % 2 ? "sub" : "") / ("e" + std::to_string(i) + ".txt")) << "entry " << i;
    zet::pack::Options options;
    options.compression = "7zip:compression=store";
    fs::create_directories(machine_.Host("C:\\Media"));
    ASSERT_TRUE(zet::pack::PackFolder(packed, machine_.Host("C:\\Media\\many.7z"), options));
    // A file of the user's that the archive replaces comes back too.
    fs::create_directories(machine_.Host("C:\\Many"));
    std::ofstream(machine_.Host("C:\\Many\\e0.txt")) << "the user's own";
    // The program ran once before on this machine (and left what any run leaves).
    ASSERT_EQ(RunProgram(Build(Head() + Set("X", "1"), "setup"), {"/s"}), 0);
    const std::string setup = Build(Head() + Native() +
                                        Statement("Write Registry", {"0", "2", "Software\\Signalled", "V", "x", "TRUE", ""}) +
                                        Statement("Extract 7Zip Archive",
                                                  {"C:\\Media\\many.7z", "C:\\Many", "R", "", "TRUE", "TRUE"}) +
                                        Apply(true),
                                    "setup");
    const auto extracted = [&] {
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(machine_.Host("C:\\Many"), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::set<std::string> before = Snapshot();
        const pid_t pid = StartProgram(setup, {"/s", "/l=C:\\setup.log"});
        // The setup stands still while its files are counted, and the signal is sent while it
        // stands: it then lands inside the extraction however late this process gets the core
        // back after a count (on a busy machine the whole archive was written in that time).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t written = 0;
        for (;;) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            int stopped = 0;
            ASSERT_EQ(::waitpid(pid, &stopped, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(stopped)) << "the setup ended before its extraction";
            written = extracted();
            if (written >= 50 || std::chrono::steady_clock::now() >= deadline) break;
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Every file of the archive and its folder "sub" there: the extraction had ended.
        const bool inside = written >= 50 && written <= static_cast<size_t>(kEntries);
        if (inside) {
            ASSERT_EQ(::kill(pid, signal), 0);
        }
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_TRUE(inside) << written << " entries were written when the signal was due";
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 11) << Log();
        EXPECT_EQ(extracted(), 1u) << "the extraction took back what it wrote";
        EXPECT_EQ(ReadFile(machine_.Host("C:\\Many\\e0.txt")), "the user's own");
        EXPECT_EQ(snapshot::Difference(before, Snapshot()), "") << "the run left the machine as it found it";
    }
}

}  // namespace

namespace {

// A signal to a setup that waits (Run Program) for another setup: the inner one is asked to end
// as the outer one is (SIGTERM, with its grace), rolls back what it installed and removes its
// temporary folder; the outer one ends with the cancel's exit code once the inner one has ended.
TEST_F(SignalCancel, ANestedSetupRollsBackWithTheOuterOne) {
    const std::string inner = Build(Install(false, files_), "inner");
    const fs::path tools = machine_.Host("C:\\Tools");
    fs::copy_file(inner, tools / "inner");
    fs::copy_file(inner + ".res", tools / "inner.res");
    fs::copy(dir_ / "data", tools / "data", fs::copy_options::recursive);
    const std::string outer =
        Build(Head() + Statement("Run Program", {"C:\\Tools\\inner", "TRUE", "/s /l=C:\\inner.log", "TRUE", "R"}), "outer");
    const fs::path temp = machine_.Host("C:\\Users\\User\\AppData\\Local\\Temp");
    const auto tempEntries = [&] {
        std::set<std::string> names;
        std::error_code ec;
        for (auto it = fs::directory_iterator(temp, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            names.insert(it->path().filename().string());
        return names;
    };
    const std::set<std::string> tempBefore = tempEntries();
    const pid_t pid = StartProgram(outer, {"/s", "/l=C:\\setup.log"});
    // The outer setup stands still while the inner one's files are counted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t installed = 0;
    for (;;) {
        installed = InstalledFiles();
        if (installed >= 50 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(installed, 50u);
    ASSERT_LT(installed, static_cast<size_t>(kFiles)) << "the inner setup ended before the signal";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11) << Log();
    EXPECT_EQ(InstalledFiles(), 0u) << "the inner setup left files";
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(sys::RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Signalled"));
    EXPECT_EQ(tempEntries(), tempBefore) << "a temporary folder stayed";
}

}  // namespace
