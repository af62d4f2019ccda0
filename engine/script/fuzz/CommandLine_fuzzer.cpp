// Fuzz target of the command line readers: the split into arguments, the tail after the
// program name and the switches and NAME=value variables read from them. Checks that the tail
// is a part of the line and that the variables come in name and value pairs; and the round trip
// of the one pair that builds and splits command lines: arguments (the input cut at its zero
// bytes, and the arguments the line splits into) joined into a line split back into the same
// arguments, each setting at most one variable and no switch it does not start with, and a
// value escaped into an author's quoted argument coming back whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/strings.h"
#include "script/EngineGlobals.h"
#include "script/ProgramBody.h"
#include "script/StartupSystem.h"
#include "win32/cmdline.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void RoundTrip(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    const std::string line = win32::JoinCommandLine(argv);
    const std::vector<std::string> back = tarvex::SplitCommandLine(line);
    if (back != argv) __builtin_trap();
    // Each argument is one switch or one variable, as it was given.
    tarvex::ResetEngineGlobals();
    tarvex::ReadCommandLine(line, back);
    int32_t variables = 0;
    bool log = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string lower = rtl::AnsiLowerCase(argv[i]);
        if (!argv[i].empty() && argv[i][0] != '/' && argv[i][0] != '-' && argv[i].find('=') != std::string::npos)
            ++variables;
        if (StartsWith(lower, "/l=") || StartsWith(lower, "-l=")) log = true;
    }
    if (tarvex::CommandLineVariables.Count() != 2 * variables) __builtin_trap();
    if (!log && !tarvex::SetupLogPath.empty()) __builtin_trap();
    tarvex::ResetEngineGlobals();
    for (const std::string& value : argv) {
        const std::vector<std::string> inside =
            win32::SplitCommandLine("\"" + win32::EscapeCommandLineValue(value, true) + "\"");
        if (inside.size() != 1 || inside[0] != value) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = tarvex::SplitCommandLine(line);
    const std::string tail = tarvex::CommandLineTailOf(line);
    if (tail.size() > line.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        __builtin_trap();
    tarvex::CommandLineVariables.Clear();
    tarvex::ReadCommandLine(line, args);
    if (tarvex::CommandLineVariables.Count() % 2 != 0) __builtin_trap();
    tarvex::CommandLineVariables.Clear();

    RoundTrip(args);
    std::vector<std::string> argv;
    for (size_t start = 0;;) {
        const size_t zero = line.find('\0', start);
        argv.push_back(line.substr(start, zero == std::string::npos ? std::string::npos : zero - start));
        if (zero == std::string::npos) break;
        start = zero + 1;
    }
    RoundTrip(argv);
    return 0;
}
