#include "classlib/critical_section_class.h"

#include "gravix/qx_critical_errors.h"

namespace {
constexpr const char* source_location = "critical_section_class";
}

critical_section_class::critical_section_class(critical_section_object* object) : section(object)
{
    enter();
}

critical_section_class::~critical_section_class()
{
    if (in_critical_section)
        leave();
}

void critical_section_class::enter()
{
    if (in_critical_section) {
        report_logic_error(source_location, __LINE__, "!in_critical_section");
        return; // entering twice would need two leaves that this holder never makes
    }
    if (!section)
        return;
    EnterCriticalSection(&section->section);
    in_critical_section = true;
}

void critical_section_class::leave()
{
    if (!in_critical_section) {
        report_logic_error(source_location, __LINE__, "in_critical_section");
        return; // leaving a section not entered would release another holder's entry
    }
    LeaveCriticalSection(&section->section);
    in_critical_section = false;
}
