// Holds a file open through the layer for another process's tests:
//   tvxholdfile PATH ACCESS SHARE
// prints "held" (or "failed <error>") and keeps the handle until its input closes.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "win32/error.h"
#include "win32/files.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const DWORD access = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0));
  const DWORD share = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
  HANDLE h = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("failed %u\n", static_cast<unsigned>(GetLastError()));
    std::fflush(stdout);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  CloseHandle(h);
  return 0;
}
