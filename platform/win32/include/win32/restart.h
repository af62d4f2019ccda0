// A restart of the machine for tests: what Windows does at the next start
// that concerns a setup.
#pragma once

#include <string>
#include <vector>

namespace win32 {

struct RestartReport {
  std::vector<std::string> failed_operations;  // "<source> -> <target>" of pending operations that failed
  std::vector<std::string> ran;                // RunOnce command lines, in the order they ran
};

// On a Windows 9x machine, first carries out the [Rename] entries of
// "C:\Windows\wininit.ini" (renamed to wininit.bak after). Then it carries out the pending operations in the order they were recorded (a move
// replaces its target; an empty target deletes the source) and removes them;
// then runs each value of the RunOnce keys (HKLM in its 64-bit and 32-bit views,
// then HKCU) once through the
// launcher, deleting the value before it runs and waiting for the program.
RestartReport RestartMachine();

}  // namespace win32
