// Tests on a real X display: an Xvfb server of the test's own, and real input events sent to
// it with xdotool (the X server's test extension), so that a window system's focus, keys,
// screen size and missing notification area are what the Qt back end meets.
//
// Header-only: only test programs include it.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vcl::test {

// The path of a program found on PATH; empty when there is none.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t colon = dirs.find(':', at);
        const std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return {};
}

// Runs a program with its arguments and waits for it, calling `step` (a loop turn of the
// user interface, so that windows go on answering the window system) until it ends; its
// exit code, -1 when it cannot run.
inline int RunTool(const std::string& program, const std::vector<std::string>& args,
                   const std::function<void()>& step = {}) {
    std::vector<char*> argv;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Spawned, not forked: a fork of a large (sanitized) test program copies its page tables
    // and takes a fault for every page either side writes after, and tests poll with tools.
    // What the tool prints (xdotool's window numbers) is none of the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 127;  // as a child whose exec failed
    // No tool takes long: one that waits on the window system for ever (xdotool's --sync for a
    // window that never comes) is ended, and the call fails instead of holding up the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (done != 0) continue;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        if (step) step();
        else ::usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An Xvfb server on the first free display number from 90 up, with one screen of the given
// size; DISPLAY names it (and Qt is pointed at X) while the object lives. Started() is false,
// with the reason in Problem(), where no server can start here.
class XvfbDisplay {
public:
    explicit XvfbDisplay(int width = 1024, int height = 768) {
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            if (const char* value = std::getenv(v)) saved_.emplace_back(v, std::string(value));
            else saved_.emplace_back(v, std::nullopt);
        const std::string server = FindProgram("Xvfb");
        if (server.empty()) {
            problem_ = "Xvfb is not installed";
            return;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        for (int number = 90; number < 190 && pid_ <= 0; ++number) {
            // A display some other server holds (or held and left its lock behind) is skipped.
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            struct stat st {};
            if (::stat(lock.c_str(), &st) == 0 || ::stat(socket.c_str(), &st) == 0) continue;
            Start(server, number, screen);
        }
        if (pid_ <= 0) {
            if (problem_.empty()) problem_ = "no free X display number from 90 to 189";
            return;
        }
        ::setenv("DISPLAY", name_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    ~XvfbDisplay() {
        for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) End(*it);
        if (pid_ > 0) End(pid_);
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Started() const { return pid_ > 0; }

    // The server killed at once, as a crashed or ended X server goes (its programs lose
    // their connection); the desktop's programs end with it.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
        // What a killed server leaves behind would keep its display number taken.
        const std::string number = name_.substr(1);
        ::unlink(("/tmp/.X" + number + "-lock").c_str());
        ::unlink(("/tmp/.X11-unix/X" + number).c_str());
        for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) End(*it);
        helpers_.clear();
    }
    const std::string& Problem() const { return problem_; }
    const std::string& Name() const { return name_; }

    // xdotool with its arguments on this display ("key Tab", "type qz", "mousemove 10 20
    // click 1"); false when it fails or is not installed.
    // `step` runs while xdotool works (a loop turn of the back end).
    bool Xdotool(const std::vector<std::string>& args, const std::function<void()>& step = {}) const {
        const std::string tool = FindProgram("xdotool");
        return Started() && !tool.empty() && RunTool(tool, args, step) == 0;
    }
    static bool HasXdotool() { return !FindProgram("xdotool").empty(); }

    // Starts a program of the desktop on this display (a window manager, a notification
    // area), ended with the display; it is up once `ready` holds (a window of its own
    // found), stepping `step` meanwhile. False, with the reason in Problem(), when it is not
    // installed or does not come up.
    bool StartHelper(const std::string& name, const std::vector<std::string>& args,
                     const std::function<bool()>& ready, const std::function<void()>& step = {}) {
        const std::string program = FindProgram(name);
        if (!Started() || program.empty()) {
            problem_ = Started() ? name + " is not installed" : problem_;
            return false;
        }
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        helpers_.push_back(pid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid, nullptr, WNOHANG) == pid) {
                problem_ = name + " did not come up on display " + name_;
                return false;
            }
            if (step) step();
            ::usleep(20000);
        }
        return true;
    }

    // The desktop program started last ended (a notification area going away).
    void StopLastHelper() {
        if (helpers_.empty()) return;
        End(helpers_.back());
        helpers_.pop_back();
    }

    // A window manager (openbox) on the display; false where it cannot run.
    bool StartWindowManager(const std::function<void()>& step = {}) {
        return StartHelper("openbox", {"--sm-disable"}, [this] { return Xdotool({"search", "--classname", "openbox"}); },
                           step);
    }
    // A notification area (trayer) on the display; false where it cannot run.
    bool StartNotificationArea(const std::function<void()>& step = {}) {
        return StartHelper("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                      "--height", "24", "--SetDockType", "false"},
                           [this] { return Xdotool({"search", "--class", "^trayer$"}); }, step);
    }

private:
    // Ends a program of the test's: SIGTERM, and SIGKILL when it is still there after 2 s (a
    // stuck desktop program must not hold the test).
    static void End(pid_t pid) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return;
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    // Starts the server on the display and waits until it is ready: the server writes its
    // display number to the pipe it is given then, and the pipe ends without it when the
    // server fails (another server took the number first); pid_ stays 0 then.
    void Start(const std::string& server, int number, const std::string& screen) {
        const std::string display = ":" + std::to_string(number);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            problem_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            problem_ = std::string("fork: ") + std::strerror(errno);
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        if (pid == 0) {
            // The server ends with the test, even when the test dies.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            const int fd = ::dup(ready[1]);  // without close-on-exec
            const std::string fdText = std::to_string(fd);
            ::execl(server.c_str(), server.c_str(), display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                    "-noreset", "-displayfd", fdText.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string answer;
        pollfd wait{ready[0], POLLIN, 0};
        while (answer.find('\n') == std::string::npos && ::poll(&wait, 1, 20000) > 0) {
            char buffer[32];
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        ::close(ready[0]);
        if (answer.find('\n') != std::string::npos) {
            pid_ = pid;
            name_ = display;
            return;
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        problem_ = "Xvfb did not start on display " + display;
    }

    pid_t pid_ = 0;
    std::vector<pid_t> helpers_;
    std::string name_;
    std::string problem_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Steps `step` (a loop turn of the back end) until `done` holds; false when it has not
// held after `limit` (the window system's answer never came).
inline bool StepUntil(const std::function<bool()>& done, const std::function<void()>& step,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        step();
    }
    return true;
}

// Where a test case runs: Qt sets itself up once per process and for good, so a case that
// needs Qt on a display of its own runs in a process of its own: the test program again,
// for that case alone.
enum class TAlone { Child, Passed, Skipped, Failed };

inline TAlone RunAlone(std::string& output) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* alone = std::getenv("TVX_TEST_ALONE"); alone && name == alone) return TAlone::Child;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        output = "pipe failed";
        return TAlone::Failed;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        output = "fork failed";
        return TAlone::Failed;
    }
    if (pid == 0) {
        ::setpgid(0, 0);  // the case and whatever it starts, ended together below
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::setenv("TVX_TEST_ALONE", name.c_str(), 1);
        const std::string filter = "--gtest_filter=" + name;
        ::execl("/proc/self/exe", "test", filter.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The output is read until the case's process has ended (a program it left running may
    // hold the pipe open), and for a bounded time: a case that hangs is ended with what it
    // printed so far, before the test runner's own limit takes the whole program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    char buffer[4096];
    int status = 0;
    bool ended = false, hung = false, open = true;
    while (!ended) {
        pollfd ready{open ? out[0] : -1, POLLIN, 0};
        if (::poll(&ready, 1, 200) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || errno != EINTR) open = false;
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        ended = done == pid || (done < 0 && errno != EINTR);
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            hung = true;
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ended = true;
        }
    }
    // What it printed last, and the end of any program it left behind.
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    ::kill(-pid, SIGKILL);
    if (hung) output += "\n(the case did not end within 240 s and was ended)\n";
    if (hung || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return TAlone::Failed;
    return output.find("[  SKIPPED ]") != std::string::npos ? TAlone::Skipped : TAlone::Passed;
}

}  // namespace vcl::test

// The first statement of a test case that runs in a process of its own: in the test's own
// process the case ends here with the result of that process (its output shown when it
// failed or skipped); in that process the case goes on.
#define TVX_RUN_ALONE()                                                     \
    do {                                                                    \
        std::string aloneOutput;                                            \
        switch (::vcl::test::RunAlone(aloneOutput)) {                       \
            case ::vcl::test::TAlone::Child: break;                         \
            case ::vcl::test::TAlone::Passed: return;                       \
            case ::vcl::test::TAlone::Skipped: GTEST_SKIP() << aloneOutput; \
            case ::vcl::test::TAlone::Failed: FAIL() << aloneOutput;        \
        }                                                                   \
    } while (0)
