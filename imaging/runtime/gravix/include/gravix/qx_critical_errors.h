// Critical-error handling: reports an unrecoverable error (a broken
// invariant, an allocation the caller cannot do without, an unusable memory
// block, a failed COM call) and acts on the process-wide critical-error
// action.
//
// Ending the process is immediate (no clean-up, no unwinding, no unload
// notifications) and uses the exit code `critical_error_exit_code`, so that
// a host sees the run as failed.
#pragma once

#include <cstdint>
#include <string>

enum CRITICAL_ERROR_ACTIONS : int32_t {
    CRITICAL_ERROR_SHOW_MESSAGE = 0,
    CRITICAL_ERROR_LOG_AND_TERMINATE = 1,
    CRITICAL_ERROR_TERMINATE = 2,
};

constexpr int critical_error_exit_code = 3;

// Reports the error; returns only when the action is CRITICAL_ERROR_SHOW_MESSAGE
// and the user chose to continue.
void handle_unrecoverable_error(const char* location, int32_t line, const char* reason);

CRITICAL_ERROR_ACTIONS get_critical_error_action();
// A value outside 0..2 is ignored.
void set_critical_error_action(CRITICAL_ERROR_ACTIONS action);

// Each reports only when its condition fails.
void handle_guarantee_memory_allocation(const void* pointer, uint32_t size, const char* location,
                                        int32_t line);
void handle_guarantee_memory_readable_ue(const void* block, uint32_t size, const char* location,
                                         int32_t line);
void handle_guarantee_memory_writable_ue(void* block, uint32_t size, const char* location,
                                         int32_t line);
void handle_guarantee_com_call_success_ue(int32_t status, const char* location, int32_t line);

// The usual report of a failed integrity check:
// Logic error detected: "<expression>" is false.
inline void report_logic_error(const char* location, int32_t line, const char* expression)
{
    const std::string reason = std::string("Logic error detected: \"") + expression + "\" is false.";
    handle_unrecoverable_error(location, line, reason.c_str());
}
