// A plug-in for the tests of plug-in statements. The statement's parameter chooses what it
// does:
//   echo          returns the variables it was given, with PARAMETER set to the parameter
//   minus1        reports progress, then answers -1 (no result)
//   throw         raises an error in its first call
//   throw2        raises an error in its second call
//   empty         returns an empty text
//   drop:NAME     returns the variables without NAME
//   cell          adds one to the cell and returns the variables with CELL set to it
//   long          answers a length one byte longer than the text it writes; the byte after
//                 the text stays zero, the result ends at the first zero
//   cancel        reports until the callback answers false, then returns the variables with
//                 STOPPED=TRUE (STOPPED=FALSE when it was never told to stop)
//   stall         reports nothing and waits until TestPluginRelease is called (or 60 s), then
//                 returns the variables with STALL_ENDED=TRUE; with TVX_TEST_PLUGIN_STALLING
//                 set, first creates the file it names (a test then knows the stall began)
//   helpers       starts two helper programs of its own, one by fork and exec, one by
//                 posix_spawn, each a shell that sleeps a minute, and writes their process ids
//                 to the file TVX_TEST_PLUGIN_HELPERS names; returns the variables
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rtl/strings.h"
#include "script/PluginInterface.h"

extern char** environ;

namespace {

std::atomic<bool> g_released{false};

// The helpers as a plug-in starts them, with nothing of the engine's process layer.
void StartHelpers() {
    const char* file = std::getenv("TVX_TEST_PLUGIN_HELPERS");
    if (!file) return;
    char sh[] = "/bin/sh", dash_c[] = "-c", line[] = "exec sleep 60";
    char* argv[] = {sh, dash_c, line, nullptr};
    const pid_t forked = ::fork();
    if (forked == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        ::execve(sh, argv, environ);
        ::_exit(127);
    }
    pid_t spawned = -1;
    if (::posix_spawn(&spawned, sh, nullptr, nullptr, argv, environ) != 0) spawned = -1;
    const std::string written = std::to_string(forked) + " " + std::to_string(spawned) + "\n";
    const std::string temporary = std::string(file) + ".tmp";
    if (FILE* out = std::fopen(temporary.c_str(), "w")) {
        std::fputs(written.c_str(), out);
        std::fclose(out);
        std::rename(temporary.c_str(), file);
    }
}

std::string Result(const char* variables, const std::string& parameter, int32_t* cell, bool* stopped) {
    std::vector<std::string> items = rtl::FromCommaText(variables);
    const auto set = [&](const std::string& name, const std::string& value) {
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i] == name) {
                items[i + 1] = value;
                return;
            }
        items.push_back(name);
        items.push_back(value);
    };
    if (parameter == "echo") set("PARAMETER", parameter);
    if (parameter.rfind("drop:", 0) == 0) {
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i] == parameter.substr(5)) {
                items.erase(items.begin() + static_cast<long>(i), items.begin() + static_cast<long>(i) + 2);
                break;
            }
    }
    if (parameter == "cell") set("CELL", std::to_string(*cell));
    if (parameter == "stall") set("STALL_ENDED", "TRUE");
    if (stopped) set("STOPPED", *stopped ? "TRUE" : "FALSE");
    return rtl::ToCommaText(items);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void TestPluginRelease() { g_released = true; }

extern "C" __attribute__((visibility("default"))) int32_t RunTimeExecute(HWND, const char* variables,
                                                                         const char* parameterText,
                                                                         TPluginProgress progress, int32_t* cell,
                                                                         char* buffer) {
    const std::string parameter = parameterText;
    const bool first = buffer == nullptr;
    if (parameter == "minus1") {
        progress(50, "half way");
        return -1;
    }
    if (parameter == "throw" && first) throw std::runtime_error("first call fails");
    if (parameter == "throw2" && !first) throw std::runtime_error("second call fails");
    if (parameter == "empty") return 0;
    if (parameter == "helpers" && first) StartHelpers();
    if (parameter == "stall" && first) {
        if (const char* mark = std::getenv("TVX_TEST_PLUGIN_STALLING")) std::fclose(std::fopen(mark, "w"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!g_released && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool stopped = false;
    bool* stoppedFlag = nullptr;
    if (parameter == "cancel") {
        stoppedFlag = &stopped;
        if (first) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (int32_t percent = 1; std::chrono::steady_clock::now() < until; percent = percent % 100 + 1) {
                if (!progress(percent, "working")) {
                    stopped = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            stopped = !progress(100, "done");
        }
    }
    if (parameter == "cell" && first) ++*cell;
    const std::string text = Result(variables, parameter, cell, stoppedFlag);
    const size_t length = parameter == "long" ? text.size() + 1 : text.size();
    if (!first) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(length);
}
