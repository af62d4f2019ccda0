// A re-entrant lock (critical_section_object) and a scope holder for it
// (critical_section_class) that enters on construction and leaves on
// destruction unless leave() was called. enter() and leave() strictly
// alternate on one holder; a holder belongs to one thread.
#pragma once

#include "win32/sync.h"

class critical_section_object {
public:
    critical_section_object() { InitializeCriticalSection(&section); }
    ~critical_section_object() { DeleteCriticalSection(&section); }
    critical_section_object(const critical_section_object&) = delete;
    critical_section_object& operator=(const critical_section_object&) = delete;

    void verify_integrity() const {}

    CRITICAL_SECTION section;
};

class critical_section_class {
public:
    explicit critical_section_class(critical_section_object* object);
    ~critical_section_class();
    critical_section_class(const critical_section_class&) = delete;
    critical_section_class& operator=(const critical_section_class&) = delete;

    void verify_integrity() const {}
    void enter();
    void leave();

    critical_section_object* section;
    bool in_critical_section = false;
};
