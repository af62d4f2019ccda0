// A restart of the machine for tests: what Windows does at the next start
// that concerns a setup.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace win32 {

struct RestartReport {
  std::vector<std::string> failed_operations;  // "<source> -> <target>" of pending operations that failed
  std::vector<std::string> ran;                // RunOnce command lines, in the order they ran
  // "<command line>: <reason>" of RunOnce entries whose program could not start.
  std::vector<std::string> not_started;
  // The stop was asked while a program ran: it was ended, and the entries after it wait
  // for the next start.
  bool stopped = false;
};

// On a Windows 9x machine, first carries out the [Rename] entries of
// "C:\Windows\wininit.ini" (renamed to wininit.bak after). Then it carries out the pending operations in the order they were recorded (a move
// replaces its target; an empty target deletes the source) and removes them;
// then runs each value of the RunOnce keys (HKLM in its 64-bit and 32-bit views,
// then HKCU) once through the launcher, waiting for each program. A value is deleted before
// its program starts, so that an entry that cannot start is reported and gone; a value whose
// name begins with "!" is deleted only once its program has run, and one that cannot start
// stays for the next start. `stop`, asked every 100 ms while a program runs, ends that program
// (its process group) and the restart.
RestartReport RestartMachine(const std::function<bool()>& stop = {});

}  // namespace win32
