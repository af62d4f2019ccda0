// The data a string resource library exports: a table of numbered strings in
// the ANSI code page, sorted by id, under the name `tvx_string_table`, with
// its row count under `tvx_string_table_size`.
#pragma once

#include <cstdint>

extern "C" {

struct tvx_string_resource {
    uint32_t id;
    const char* text;
};

} // extern "C"

#define TVX_STRING_TABLE_SYMBOL "tvx_string_table"
#define TVX_STRING_TABLE_SIZE_SYMBOL "tvx_string_table_size"
