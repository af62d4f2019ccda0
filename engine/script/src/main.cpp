// The setup engine: a setup is this executable with a compiled script appended.
#include "script/ProgramBody.h"
#include "script/RuntimeMessages.h"
#include "msi/leak_suppressions.h"

// Known leaks of the database library under the leak checker (sanitized builds).
TVX_MSI_LEAK_SUPPRESSIONS

int main() {
  // An exception that escapes every handler ends the run quietly with its exit
  // code; the engine reports errors through its own handlers only.
  tarvex::InstallIgnoreExceptProc();
  return tarvex::ProgramBody();
}
