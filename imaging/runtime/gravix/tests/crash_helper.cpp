// Child program for the critical-error tests:
//   crash_helper <action> <reason> [answer...]
// sets the action, queues the message box answers and reports one error at
// "helper.cpp" line 42. Prints "continued" when the report returns.
#include "gravix/qx_critical_errors.h"
#include "win32/msgbox.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 100;
    set_critical_error_action(static_cast<CRITICAL_ERROR_ACTIONS>(std::atoi(argv[1])));
    for (int i = 3; i < argc; ++i)
        tvx::win32::queue_message_box_answer(std::atoi(argv[i]));
    handle_unrecoverable_error("helper.cpp", 42, argv[2]);
    std::puts("continued");
    return 0;
}
