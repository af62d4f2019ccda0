// Localization through resource libraries: a string library and a dialog
// library per language, named folder + prefix + "res_" + language code +
// ".dll" ("qxstrres_C.dll", "qxdlgres_DE.dll"). The pair of the chosen
// language is loaded, English ("C") standing in for a missing file of that
// language, and numbered strings are fetched and formatted like printf
// formats. Loading, unloading and fetching take the object's own re-entrant
// lock.
#pragma once

#include "classlib/critical_section_class.h"
#include "memvane/qx_dynamic_buffers.h"
#include "win32/types.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class localization_class {
public:
    static constexpr int PRINT_BUFFER_MAX_CHARS = 10000;
    static constexpr int LANGUAGE_COUNT = 14;
    // Index 0 is the automatic choice by the user's locale.
    static const char* const language_codes[LANGUAGE_COUNT];
    static const uint16_t language_ids[LANGUAGE_COUNT];

    localization_class() = default;
    localization_class(const char* directory, const char* string_prefix, const char* dialog_prefix,
                       int language);
    ~localization_class();
    localization_class(const localization_class&) = delete;
    localization_class& operator=(const localization_class&) = delete;

    void verify_integrity() const {}
    bool load_resource_dlls(const char* directory, const char* string_prefix,
                            const char* dialog_prefix, int language);
    bool unload_resource_dlls();
    // The string `message_id` formatted with the arguments that follow.
    dynamic_buffer_char_class get_localized_string(int message_id, ...);
    dynamic_buffer_char_class get_localized_string_v(int message_id, va_list arguments);
    // The libraries beside the loaded module of that name, in the user's
    // language.
    bool load_resource_dlls_for_module(const char* module_name);

    static bool does_file_exist(const char* filename);
    // The text of `path` up to and including its last backslash or slash
    // (empty when it has none), cut to fit `folder_size` bytes.
    static void find_path(const char* path, char* folder, size_t folder_size);

    HMODULE string_resource_dll = nullptr;
    HMODULE dialog_resource_dll = nullptr;
    int32_t current_language = 0;
    critical_section_object object_lock;

private:
    char print_buffer[PRINT_BUFFER_MAX_CHARS + 1] = "";
};
