// Command lines as Windows programs see them: the program token with Windows quoting, and
// the splitting of the arguments that the system services share with the layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// The arguments of a raw command line: blanks and control characters separate, double
// quotes group and are dropped.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// The program token of a command line and the text after it. A line that starts with a
// double quote names the program up to the next double quote (or the end); otherwise the
// program runs up to the first blank or tab. `rest` starts after the separating blanks.
void SplitProgramToken(std::string_view command_line, std::string& program, std::string& rest);

}  // namespace win32
