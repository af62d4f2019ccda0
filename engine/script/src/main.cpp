// The setup engine: a setup is this executable with a compiled script appended.
#include <malloc.h>

#include "script/ProgramBody.h"
#include "script/RuntimeMessages.h"
#include "script/SignalCancel.h"

// Known leaks of outside libraries under the leak checker (sanitized builds): the package
// database library, and the window system and font libraries behind the Qt back end, which
// keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libmsi.so\nleak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libfontconfig\nleak:libdbus\n";
}

int main() {
  // Before any other thread starts: SIGINT, SIGTERM and SIGHUP become the run's cancel.
  tarvex::InstallSignalCancel();
  // The workers allocate and free many small blocks per installed file: their heaps grow in
  // larger steps and are not handed back to the system after every file, which otherwise
  // costs a protection change and fresh page faults each time.
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // An exception that escapes every handler ends the run quietly with its exit
  // code; the engine reports errors through its own handlers only.
  tarvex::InstallIgnoreExceptProc();
  return tarvex::ProgramBody();
}
