// Command lines as Windows programs see them: one pair of functions builds a line from
// arguments and splits a line into arguments, so that every argument arrives whole.
//
// The rules are the platform's: blanks and control characters separate arguments; a double
// quote starts or ends a quoted part (in which separators are text); 2n backslashes before a
// double quote give n backslashes and the quote keeps its meaning, 2n+1 backslashes before a
// double quote give n backslashes and a literal double quote; backslashes anywhere else are text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// The arguments of a raw command line.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// One argument written so that SplitCommandLine gives it back whole: as it is when it holds no
// separator and no double quote and is not empty (unless `always`); otherwise between double
// quotes, its double quotes escaped and the backslashes before each (and before the closing
// quote) doubled.
std::string QuoteArgument(std::string_view argument, bool always = false);
// The arguments, each quoted as QuoteArgument does, one blank between them.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// A value put into a command line an author wrote, inside or outside the author's quotes:
// its double quotes escaped and the backslashes before them doubled, so the value can neither
// end the author's quoted part nor open one. `before_quote`: the author's text goes on with a
// double quote right after the value, so the value's closing backslashes are doubled too.
std::string EscapeCommandLineValue(std::string_view value, bool before_quote);

// The index just past the first argument of a line (its end, or the separator after it).
size_t FirstArgumentEnd(std::string_view command_line);

// The program token of a command line and the text after it: the first argument as
// SplitCommandLine reads it; `rest` starts after the separating blanks and control characters.
void SplitProgramToken(std::string_view command_line, std::string& program, std::string& rest);

}  // namespace win32
