// Runs built programs as their own processes, for the tests of built setups.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tvxtest/files.h"
#include "vcl/FormFile.h"

namespace tvxtest {

// Starts program with args as a child process; its process id. The child takes SIGINT,
// SIGTERM and SIGHUP as the system's default does, whatever the test program inherited,
// except those in `ignored`, which it inherits as ignored (as under nohup).
// The child is spawned, not forked, where it can be: a fork of the (large, sanitized) test
// program copies its page tables and takes a fault for each page either side writes after.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<int>& ignored = {}) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (ignored.empty()) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (spawned == 0) return pid;
        // Not started: the fork below makes the child that ends with 127, as a failed exec does.
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        for (const int s : ignored) ::signal(s, SIG_IGN);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Runs program with args and waits; its exit code, or -1 when it did not exit normally
// (127 when it could not be started).
inline int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = StartProgram(program, args);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Spawns program with args, reads what it writes on `stream` (1 or 2) into `text` and waits.
// With `stream` 1 the error stream is dropped and the program is looked up on PATH when its
// name has no '/'. Its exit code, -1 when it did not exit normally, 127 when it could not start.
inline int RunReading(const std::string& program, const std::vector<std::string>& args, int stream,
                      std::string& text) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    text.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], stream);
    if (stream == 1) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = stream == 1 ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                                    : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return 127;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As RunProgram, with what the program writes on its error stream in `errors`.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& errors) {
    return RunReading(program, args, 2, errors);
}

// Runs program (looked up on PATH when its name has no '/') with args and waits, its
// standard output read into `out` and its error stream dropped: as `program args 2>/dev/null`
// read through a pipe, without a shell's process start. Its exit code, -1 when it did not exit
// normally, 127 when it could not be started.
inline int CaptureProgram(const std::string& program, const std::vector<std::string>& args, std::string& out) {
    return RunReading(program, args, 1, out);
}

// One statement of a setup listing: its command and its parameters.
inline std::string Statement(const std::string& command, const std::vector<std::string>& params) {
    std::string text = "[Statement]\nCommand = " + command + "\n";
    for (const auto& p : params) text += "Param = " + p + "\n";
    return text;
}

inline std::string ReadFile(const std::filesystem::path& p) { return ReadBytes(p); }

// Writes a dialog definition NAME.dfm compiled from `form` (a text form) and its rule file
// NAME.dfm.zetf into a support folder.
inline void WriteDialog(const std::filesystem::path& folder, const std::string& name,
                        const std::string& form = "object Page: TPoolTemplate\nend\n",
                        const std::string& rules = "") {
    const std::vector<uint8_t> bytes = vcl::WriteFormBinary(vcl::ParseFormText(form));
    std::ofstream(folder / (name + ".dfm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(folder / (name + ".dfm.zetf"), std::ios::binary) << rules;
}

}  // namespace tvxtest
