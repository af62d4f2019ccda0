/*
 * Owns one BSTR made from narrow text: assignment replaces it and destruction frees it.
 */
#include "classlib/bstr_class.h"

#include "classlib/string_conversion.h"
#include "gravix/qx_critical_errors.h"

namespace {
constexpr const char* source_location = "bstr_class";
}

bstr_class::bstr_class(const char* text)
{
    *this = text;
}

bstr_class::~bstr_class()
{
    if (bstr)
        free_bstr(bstr);
}

bstr_class& bstr_class::operator=(const char* text)
{
    if (!text) {
        report_logic_error(source_location, __LINE__, "character_string");
        return *this; // nothing to make a string from: keep the old one
    }
    if (bstr) {
        free_bstr(bstr);
        bstr = nullptr;
    }
    // The old string is already gone, so a failed allocation leaves bstr null.
    bstr = allocate_bstr_from_ansi(text);
    return *this;
}
