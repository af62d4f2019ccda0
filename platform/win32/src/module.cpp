// Module handles over the dynamic loader, and string resources read from the
// table that a resource library exports.
#include "win32/module.h"

#include "machine/codepage.h"
#include "machine/paths.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/resource.h"
#include "win32/resource_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

void* main_program()
{
    static void* self = dlopen(nullptr, RTLD_LAZY);
    return self;
}

// The handle of an object already loaded under `name`, without keeping a
// reference of our own.
void* loaded(const std::string& name)
{
    void* h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h;
}

// The loader's entry of a handle, when the handle is one of a loaded shared
// object (a handle of the dynamic loader is its entry); null otherwise, so
// that handles of the layer's built-in modules are never taken for one.
const link_map* entry_of(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(main_program(), RTLD_DI_LINKMAP, &map) != 0)
        return nullptr;
    while (map && map->l_prev)
        map = map->l_prev;
    for (; map; map = map->l_next)
        if (static_cast<void*>(map) == handle)
            return map;
    return nullptr;
}

std::string shared_object_name(std::string name)
{
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
        name.resize(name.size() - 4);
    return "lib" + name + ".so";
}

DWORD copy_out(const std::string& path, LPSTR out, DWORD size)
{
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(out, path.data(), size - 1);
        out[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

} // namespace

HMODULE GetModuleHandleA(LPCSTR module_name)
{
    if (!module_name)
        return reinterpret_cast<HMODULE>(main_program());
    if (HMODULE builtin = win32::BuiltinModule(module_name))
        return builtin;
    void* h = loaded(module_name);
    if (!h)
        h = loaded(shared_object_name(module_name));
    if (!h)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return reinterpret_cast<HMODULE>(h);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size)
{
    bool on_machine = false;
    const std::string path = win32::ModulePathUtf8(module, &on_machine);
    if (path.empty())
        return 0;
    // A program outside the machine is named by its host path in the short form, which reads
    // the same whatever the code page (a folder named in another script stays reachable).
    return copy_out(on_machine ? machine::cp::Utf8ToAnsi(path) : machine::HostPathShortForm(path), file_name, size);
}

namespace win32 {

namespace {
std::mutex g_main_path_mu;
std::string g_main_path; // UTF-8 Windows path; empty: the running executable
} // namespace

void SetMainProgramPath(const std::string& ansi_path)
{
    std::lock_guard lock(g_main_path_mu);
    g_main_path = machine::cp::AnsiToUtf8(ansi_path);
}

std::string ModulePathUtf8(HMODULE module, bool* on_machine)
{
    *on_machine = false;
    void* h = module ? static_cast<void*>(module) : main_program();
    std::string host;
    if (h == main_program()) {
        {
            std::lock_guard lock(g_main_path_mu);
            if (!g_main_path.empty()) {
                *on_machine = true;
                return g_main_path;
            }
        }
        char path[4096];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return {};
        }
        host.assign(path, static_cast<size_t>(n));
    } else {
        const link_map* map = entry_of(h);
        if (!map || !map->l_name || !*map->l_name) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return {};
        }
        host = map->l_name;
    }
    // A file on a drive of the machine is known by its Windows path, as a program there sees it.
    std::string windows = machine::HostToWindowsUtf8(host);
    if (windows.empty())
        return host;
    *on_machine = true;
    return windows;
}

} // namespace win32

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_max)
{
    void* h = instance ? static_cast<void*>(instance) : main_program();
    if (h != main_program() && !entry_of(h)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    auto* table = static_cast<const tvx_string_resource*>(dlsym(h, TVX_STRING_TABLE_SYMBOL));
    auto* size = static_cast<const uint32_t*>(dlsym(h, TVX_STRING_TABLE_SIZE_SYMBOL));
    if (!table && buffer && buffer_max > 0)
        return win32::LoadSectionString(reinterpret_cast<HMODULE>(h), id, buffer, buffer_max);
    if (!table || !size || !buffer || buffer_max <= 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    const tvx_string_resource* end = table + *size;
    const tvx_string_resource* row = std::lower_bound(
        table, end, id, [](const tvx_string_resource& r, UINT wanted) { return r.id < wanted; });
    if (row == end || row->id != id || !row->text || !*row->text) {
        buffer[0] = '\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const size_t n = std::min(std::strlen(row->text), static_cast<size_t>(buffer_max) - 1);
    std::memcpy(buffer, row->text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

namespace {
const win32::Builtins kernel32_modules("kernel32.dll",
                                       {{"GetModuleHandleA", win32::Proc(&GetModuleHandleA)},
                                        {"GetModuleFileNameA", win32::Proc(&GetModuleFileNameA)}});
const win32::Builtins user32_strings("user32.dll", {{"LoadStringA", win32::Proc(&LoadStringA)}});
} // namespace
