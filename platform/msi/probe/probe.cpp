// tvxmsiprobe PACKAGE: reads an installer package (its tables and its embedded cabinets) in a
// process of its own, for the service, whose process may run many threads: the database
// library can fall over on a damaged file, and this process then ends abnormally instead.
// Exit code 0: readable, 1: no database, 2: damaged.
#include <unistd.h>

#include "msi/package.h"

// In a sanitized build, a package the database library falls over on ends this process with the
// address checker's report, written to the error output the caller sends nowhere. Its addresses
// stay as they are: looking them up in the symbol tables takes a second or more per report.
// Nor does the checker go over the ranges of memory copies before they run: a damaged package
// can make the library copy gigabytes from a buffer of a few hundred bytes, whose range the
// checker read the shadow of for two seconds before its report; the copy itself now falls over
// at the end of the mapped heap, in the same way as in the normal build.
extern "C" const char* __asan_default_options() { return "symbolize=0:replace_intrin=0"; }

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    alarm(30);  // a reader caught in a loop is a damaged package too
    return static_cast<int>(msi::ProbeDirect(argv[1]));
}
