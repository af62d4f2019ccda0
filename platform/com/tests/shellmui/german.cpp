// A string table in place of the German shell resources (Windows-1252 text), with the
// access-key markers in other places than the English one.
#include "win32/resource_table.h"

extern "C" {
extern const tvx_string_resource tvx_string_table[] = {
    {5381, "An &Startmen\xFC" " anheften"},
    {5382, "Vom Startmen\xFC" " l&\xF6sen"},
    {5386, "&An Taskleiste anheften"},
    {5387, "Von Taskleiste l\xF6sen"},
};
extern const uint32_t tvx_string_table_size = 4;
}
