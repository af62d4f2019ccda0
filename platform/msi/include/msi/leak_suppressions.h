// The database library leaks a small block each time it opens a package whose summary
// information it wrote itself. A program that uses the installer service under the leak
// checker names that library's leaks as known: one source file of the program (its main file,
// or one test file) writes TVX_MSI_LEAK_SUPPRESSIONS once at file scope.
#pragma once

#define TVX_MSI_LEAK_SUPPRESSIONS \
    extern "C" const char* __lsan_default_suppressions() { return "leak:libmsi.so\n"; }
