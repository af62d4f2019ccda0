// Critical-error reports and the process-wide critical-error action.
#include "gravix/qx_critical_errors.h"

#include "machine/paths.h"
#include "win32/files.h"
#include "win32/module.h"
#include "win32/msgbox.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t report_capacity = 3000;
constexpr size_t reason_limit = 2000;
constexpr const char* log_file_name = "qx_critical_errors.txt";

std::atomic<int32_t> critical_error_action{CRITICAL_ERROR_SHOW_MESSAGE};

// Process-wide report storage: a report may be made when memory has run out,
// so it is built without allocating. Texts beyond its capacity are cut off.
char report[report_capacity + 1];
size_t report_length = 0;

void append(const char* format, ...) __attribute__((format(printf, 1, 2)));
void append(const char* format, ...)
{
    if (report_length >= report_capacity)
        return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(report + report_length, report_capacity + 1 - report_length,
                                 format, args);
    va_end(args);
    if (n > 0)
        report_length = std::min(report_capacity, report_length + static_cast<size_t>(n));
}

[[noreturn]] void end_process()
{
    _exit(critical_error_exit_code);
}

// Folder of the host program's executable, up to and including its last
// separator; empty when the path cannot be had (the log is then opened by
// its bare name). Building it never reports again, so a failure here cannot
// loop back into the report that needs it.
void program_folder(char* folder, size_t size)
{
    char path[MAX_PATH + 1] = "";
    folder[0] = '\0';
    if (GetModuleFileNameA(nullptr, path, sizeof path) == 0)
        return;
    const char* last = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    if (!last || (back && back > last))
        last = back;
    if (!last)
        return;
    const size_t n = std::min(static_cast<size_t>(last - path + 1), size - 1);
    std::memcpy(folder, path, n);
    folder[n] = '\0';
}

// Appends the report to the log file: line breaks as carriage return and
// line feed, then one zero byte. Failures are silent.
void write_log_entry()
{
    char log_path[MAX_PATH + 64];
    program_folder(log_path, MAX_PATH + 1);
    std::strcat(log_path, log_file_name);
    // A program outside the machine has its log beside its executable (named by the real host
    // names, not the short forms its path is given in). A program on the machine names its
    // folder by its Windows path: the log goes where that path leads there, never through a
    // link put in its place.
    std::string host;
    if (log_path[0] == '/') {
        host = machine::HostPathFromShortForm(log_path);
    } else {
        DWORD error = 0;
        host = win32::HostPathOf(log_path, &error, false);
    }
    if (host.empty())
        return;
    const int fd = machine::OpenForWriting(host, O_WRONLY | O_CREAT | O_APPEND, 0666);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "ab");
    if (!file) {
        if (fd >= 0)
            close(fd);
        return;
    }
    for (size_t i = 0; i < report_length; ++i) {
        if (report[i] == '\n')
            std::fputc('\r', file);
        std::fputc(report[i], file);
    }
    std::fputc('\0', file);
    std::fclose(file);
}

// Whether every byte of [block, block + size) lies in mapped memory with the
// given permission ('r' or 'w'), judged from the process's memory map.
bool memory_allows(const void* block, uint32_t size, char permission)
{
    if (size == 0)
        return true;
    if (!block)
        return false;
    uintptr_t from = reinterpret_cast<uintptr_t>(block);
    const uintptr_t to = from + size;
    if (to < from)
        return false;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return true; // cannot tell: do not raise a false alarm
    char line[512];
    bool ok = false;
    while (std::fgets(line, sizeof line, maps)) {
        uintptr_t start = 0, end = 0;
        char perms[5] = "";
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) != 3)
            continue;
        if (from < start || from >= end)
            continue;
        if ((permission == 'r' && perms[0] != 'r') || (permission == 'w' && perms[1] != 'w'))
            break;
        from = end; // the map lists regions in ascending order
        if (from >= to) {
            ok = true;
            break;
        }
    }
    std::fclose(maps);
    return ok;
}

// Reports a block that does not allow the access ('r' or 'w').
void guarantee_memory_access(const void* block, uint32_t size, char permission,
                                    const char* location, int32_t line)
{
    if (memory_allows(block, size, permission))
        return;
    char reason[160];
    std::snprintf(reason, sizeof reason,
                  "The memory block at 0x%" PRIxPTR ", consisting of %" PRIu32 " bytes, is not %s.",
                  reinterpret_cast<uintptr_t>(block), size,
                  permission == 'r' ? "readable" : "writable");
    handle_unrecoverable_error(location, line, reason);
}

} // namespace

void handle_unrecoverable_error(const char* location, int32_t line, const char* reason)
{
    char program[MAX_PATH + 1] = "";
    GetModuleFileNameA(nullptr, program, sizeof program);

    report_length = 0;
    report[0] = '\0';
    append("A critical error has occurred in the program \"%s\" or one of its components.", program);
    if (reason && *reason) {
        append("\n\nReason: \n");
        append("%s", std::strlen(reason) <= reason_limit ? reason : "(string too long)");
    }
    append("\n\nSource code location: \"%s\" at line %d.", location ? location : "", line);

    switch (get_critical_error_action()) {
    case CRITICAL_ERROR_SHOW_MESSAGE: {
        append("\n\nIf you try to continue, the program may crash or behave strangely. "
               "Do you want to try to continue?");
        append("\n\nSelect \"Yes\" to ignore this error and try to continue.");
        append("\nSelect \"No\" to shut down the program. (Recommended.)");
        const int answer = MessageBoxA(nullptr, report, "Unrecoverable Error",
                                       MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2);
        // Only an explicit Yes continues. A box that could not be shown has
        // no consent to go on past a broken invariant: that ends the process
        // as the recommended No does.
        if (answer != IDYES)
            end_process();
        return;
    }
    case CRITICAL_ERROR_LOG_AND_TERMINATE:
        append("\n\n");
        write_log_entry();
        end_process();
    case CRITICAL_ERROR_TERMINATE:
    default:
        end_process();
    }
}

CRITICAL_ERROR_ACTIONS get_critical_error_action()
{
    return static_cast<CRITICAL_ERROR_ACTIONS>(critical_error_action.load(std::memory_order_relaxed));
}

void set_critical_error_action(CRITICAL_ERROR_ACTIONS action)
{
    const int32_t value = action;
    if (value < CRITICAL_ERROR_SHOW_MESSAGE || value > CRITICAL_ERROR_TERMINATE)
        return;
    critical_error_action.store(value, std::memory_order_relaxed);
}

void handle_guarantee_memory_allocation(const void* pointer, uint32_t size, const char* location,
                                        int32_t line)
{
    if (pointer)
        return;
    char reason[128];
    std::snprintf(reason, sizeof reason, "Could not allocate %" PRIu32 " bytes of memory.", size);
    handle_unrecoverable_error(location, line, reason);
}

void handle_guarantee_memory_readable_ue(const void* block, uint32_t size, const char* location,
                                         int32_t line)
{
    guarantee_memory_access(block, size, 'r', location, line);
}

void handle_guarantee_memory_writable_ue(void* block, uint32_t size, const char* location,
                                         int32_t line)
{
    guarantee_memory_access(block, size, 'w', location, line);
}

void handle_guarantee_com_call_success_ue(int32_t status, const char* location, int32_t line)
{
    if (status >= 0)
        return;
    char reason[200];
    std::snprintf(reason, sizeof reason,
                  "A an attempt to use a method or property in a COM component failed. "
                  "The operating system returned the error 0x%" PRIx32 ".",
                  static_cast<uint32_t>(status));
    handle_unrecoverable_error(location, line, reason);
}
