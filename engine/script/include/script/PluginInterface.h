/* The entry point a plug-in library exports, for the authors of plug-ins.
 *
 * A plug-in is a shared object ("name.dll" in a script resolves to "libname.so" or
 * "name.so" beside it) that exports RunTimeExecute with C linkage. A plug-in statement loads
 * the library, calls RunTimeExecute twice on a worker thread and unloads it again:
 *
 *   1. buffer == NULL: return the length in bytes of the result text (without its terminating
 *      zero), or -1 for "no result": the run's variables then return to their state before
 *      the call.
 *   2. Only when the first call did not return -1: buffer holds length + 1 bytes; write the
 *      result text, zero-terminated, into it. Its return value is not used.
 *
 * variables: every variable of the run as comma text, name and value alternating
 *            (values with commas, quotes, blanks or line breaks are double-quoted, a quote
 *            inside doubled). The result text has the same form and becomes the complete
 *            variable set of the run: a variable left out is removed. An empty result counts
 *            as a failure of the setup when ABORTONERROR is TRUE.
 * parameter: parameter 1 of the statement, as written in the script.
 * progress:  call it now and then with a percentage and a text; it answers false once the
 *            user has cancelled, and the plug-in is then to return. A plug-in that stops
 *            calling it after a cancel is abandoned 5 seconds later and its result dropped.
 * cell:      a 32-bit cell that keeps what plug-ins write into it for the rest of the run.
 * owner:     the window that owns any window the plug-in shows (null when no dialog is
 *            shown).
 *
 * A C++ exception that leaves RunTimeExecute counts as a failed call; a crash ends the setup.
 */
#ifndef TARVEX_PLUGIN_INTERFACE_H
#define TARVEX_PLUGIN_INTERFACE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

typedef struct HWND__* HWND;

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*TPluginProgress)(int32_t percent, const char* text);

typedef int32_t (*TRunTimeExecute)(HWND owner, const char* variables, const char* parameter,
                                   TPluginProgress progress, int32_t* cell, char* buffer);

/* Declared for the plug-in that defines it. */
int32_t RunTimeExecute(HWND owner, const char* variables, const char* parameter, TPluginProgress progress,
                       int32_t* cell, char* buffer);

#ifdef __cplusplus
}
#endif

#endif
