// A string table in place of the English shell resources: the pin and unpin verb captions.
#include "win32/resource_table.h"

extern "C" {
extern const tvx_string_resource tvx_string_table[] = {
    {5381, "Pin to Start Men&u"},
    {5382, "Unpin from Start Men&u"},
    {5386, "Pin to Tas&kbar"},
    {5387, "Unpin from Tas&kbar"},
};
extern const uint32_t tvx_string_table_size = 4;
}
