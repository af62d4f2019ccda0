// Fuzz target of the command line readers: the split into arguments, the tail after the
// program name and the switches and NAME=value variables read from them. Checks that the tail
// is a part of the line and that the variables come in name and value pairs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script/EngineGlobals.h"
#include "script/ProgramBody.h"
#include "script/StartupSystem.h"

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
    return 0;
}
