// An example plug-in: sets the variable EXAMPLE_GREETING to "Hello, " followed by the
// statement's parameter, and leaves every other variable as it was.
//
// Build it as a shared object named after the library the script names: a plug-in statement
// whose parameter 2 is "example.dll" loads "libexample.so" (or "example.so") from the
// support folder. See "Plug-ins" in README.md.
#include <cstring>
#include <string>

#include "script/PluginInterface.h"

namespace {

// One item of comma text: quoted when it holds a blank, a comma, a quote or a line break,
// each quote inside doubled.
std::string CommaItem(const std::string& value) {
    if (!value.empty() && value.find_first_of(" ,\"\r\n\t") == std::string::npos) return value;
    std::string item = "\"";
    for (char c : value) {
        if (c == '"') item += '"';
        item += c;
    }
    return item + "\"";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t RunTimeExecute(HWND, const char* variables,
                                                                         const char* parameter,
                                                                         TPluginProgress progress, int32_t* cell,
                                                                         char* buffer) {
    if (buffer == nullptr && !progress(50, "Greeting")) return -1;  // cancelled: keep the variables
    // A name that comes again later in the set takes the later value, so the new value is
    // simply appended to the set the engine handed over.
    std::string result = variables;
    if (!result.empty()) result += ',';
    result += "EXAMPLE_GREETING," + CommaItem(std::string("Hello, ") + parameter);
    if (buffer == nullptr) {
        ++*cell;  // counts the calls of this run
        return static_cast<int32_t>(result.size());
    }
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    progress(100, "Greeting");
    return static_cast<int32_t>(result.size());
}
