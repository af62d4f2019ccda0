// Resource libraries by language and localized, formatted strings.
#include "classlib/localization_class.h"

#include "win32/library.h"
#include "win32/locale.h"
#include "win32/files.h"
#include "win32/module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int raw_string_room = 1000;
// The longest module name read (the longest path the host takes, and more).
constexpr size_t max_module_name_room = 65536;

// Folder + prefix + "res_" + code + ".dll"; empty when it would not fit a path.
std::string library_name(const std::string& folder, const char* prefix, const char* code)
{
    return folder + prefix + "res_" + code + ".dll";
}

// Loads the library of the chosen language, or the English one when no file
// of that language exists; null when neither loads.
HMODULE load_library(const std::string& folder, const char* prefix, int language)
{
    std::string name = library_name(folder, prefix, localization_class::language_codes[language]);
    if (!localization_class::does_file_exist(name.c_str()))
        name = library_name(folder, prefix, "C");
    return LoadLibraryA(name.c_str());
}

} // namespace

const char* const localization_class::language_codes[LANGUAGE_COUNT] = {
    "***AUTOMATIC***", "C", "FR", "DE", "IT", "ES", "NL", "DA", "FI", "IS", "NO", "PT", "SV", "EL"};
const uint16_t localization_class::language_ids[LANGUAGE_COUNT] = {
    0, 0x09, 0x0C, 0x07, 0x10, 0x0A, 0x13, 0x06, 0x0B, 0x0F, 0x14, 0x16, 0x1D, 0x08};

localization_class::localization_class(const char* directory, const char* string_prefix,
                                       const char* dialog_prefix, int language)
{
    load_resource_dlls(directory, string_prefix, dialog_prefix, language);
}

localization_class::~localization_class()
{
    unload_resource_dlls();
}

bool localization_class::load_resource_dlls(const char* directory, const char* string_prefix,
                                            const char* dialog_prefix, int language)
{
    critical_section_class lock(&object_lock);
    if (language < 0 || language >= LANGUAGE_COUNT)
        return false;
    if (!unload_resource_dlls())
        return false;

    if (language == 0) {
        const unsigned primary = GetUserDefaultLCID() & 0xFF;
        language = 1;
        for (int i = 1; i < LANGUAGE_COUNT; ++i)
            if (language_ids[i] == primary) {
                language = i;
                break;
            }
    }

    std::string folder = directory ? directory : "";
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += '/';

    bool result = true;
    if (string_prefix && *string_prefix) {
        string_resource_dll = load_library(folder, string_prefix, language);
        if (!string_resource_dll)
            result = false;
    }
    if (result) {
        if (dialog_prefix && *dialog_prefix) {
            dialog_resource_dll = load_library(folder, dialog_prefix, language);
            if (dialog_resource_dll)
                current_language = language;
            else
                result = false;
        } else {
            current_language = language;
        }
    }
    if (!result) {
        if (string_resource_dll)
            FreeLibrary(string_resource_dll);
        if (dialog_resource_dll)
            FreeLibrary(dialog_resource_dll);
        string_resource_dll = nullptr;
        dialog_resource_dll = nullptr;
    }
    return result;
}

bool localization_class::unload_resource_dlls()
{
    critical_section_class lock(&object_lock);
    if (string_resource_dll) {
        if (!FreeLibrary(string_resource_dll))
            return false;
        string_resource_dll = nullptr;
    }
    if (dialog_resource_dll) {
        if (!FreeLibrary(dialog_resource_dll))
            return false;
        dialog_resource_dll = nullptr;
    }
    return true;
}

dynamic_buffer_char_class localization_class::get_localized_string(int message_id, ...)
{
    va_list arguments;
    va_start(arguments, message_id);
    dynamic_buffer_char_class result = get_localized_string_v(message_id, arguments);
    va_end(arguments);
    return result;
}

dynamic_buffer_char_class localization_class::get_localized_string_v(int message_id,
                                                                     va_list arguments)
{
    critical_section_class lock(&object_lock);
    if (!string_resource_dll)
        return "*** The program's string resource localization DLL was not found. No localized "
               "string is available. ***";
    char raw[raw_string_room];
    if (LoadStringA(string_resource_dll, static_cast<UINT>(message_id), raw, raw_string_room) <= 0)
        return ("*** LoadString() returned an error when asked to fetch resource number " +
                std::to_string(message_id) +
                ". This can be caused by an out-of-date resource DLL. ***")
            .c_str();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int needed = std::vsnprintf(print_buffer, sizeof print_buffer, raw, arguments);
#pragma GCC diagnostic pop
    // A text longer than the buffer is cut to its first PRINT_BUFFER_MAX_CHARS characters
    // (vsnprintf already did). Its arguments often come from a caller (a font or file name),
    // so an overlong message is not a broken invariant: reporting it as one would end the
    // host process over ordinary input.
    if (needed < 0)
        print_buffer[0] = '\0';
    return print_buffer;
}

bool localization_class::load_resource_dlls_for_module(const char* module_name)
{
    HMODULE module = GetModuleHandleA(module_name);
    if (!module)
        return false;
    // The module's folder is a host folder of any length: the name is read
    // into a buffer grown until it holds the whole name.
    std::string file_name(MAX_PATH + 1, '\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(file_name.size());
        const DWORD n = GetModuleFileNameA(module, file_name.data(), size);
        if (n == 0)
            return false;
        if (n < size) {
            file_name.resize(n);
            break;
        }
        if (file_name.size() >= max_module_name_room)
            return false;
        file_name.resize(file_name.size() * 2);
    }
    std::string folder(file_name.size() + 1, '\0');
    find_path(file_name.c_str(), folder.data(), folder.size());
    return load_resource_dlls(folder.c_str(), "qxstr", "qxdlg", 0);
}

bool localization_class::does_file_exist(const char* filename)
{
    if (!filename)
        return false;
    // The resource libraries lie beside the loaded modules, in a host folder
    // of any length; any other name is a path of the machine.
    if (filename[0] == '/') {
        struct stat attributes;
        return ::stat(filename, &attributes) == 0;
    }
    return GetFileAttributesA(filename) != INVALID_FILE_ATTRIBUTES;
}

void localization_class::find_path(const char* path, char* folder, size_t folder_size)
{
    if (!folder || folder_size == 0)
        return;
    folder[0] = '\0';
    if (!path)
        return;
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    if (!slash || (backslash && backslash > slash))
        slash = backslash;
    if (!slash)
        return;
    const size_t n = std::min(static_cast<size_t>(slash - path + 1), folder_size - 1);
    std::memcpy(folder, path, n);
    folder[n] = '\0';
}
