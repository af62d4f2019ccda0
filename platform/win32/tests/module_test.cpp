/*
 * Checks module file names, handles looked up by name, and string loading. The main program's path
 * is compared with what /proc/self/exe says, and modules without a string table or a file must
 * give 0.
 */
#include "win32/error.h"
#include "win32/module.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

std::string own_executable()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // No terminator is added by readlink, so the length comes from n; a failure gives an empty
    // string.
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(Module, MainProgramPathAndTruncation)
{
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_EQ(std::string(path), own_executable());
    EXPECT_EQ(n, own_executable().size());

    char tiny[5];
    // A cut path returns the buffer size, 5, rather than a length; 4 characters and the terminator
    // fit.
    EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(tiny), own_executable().substr(0, 4));
}

TEST(Module, ProjectLibraryFoundByItsDllName)
{
    // Found without regard to case, the DLL name stands for lib, the lower-case stem and .so.
    HMODULE h = GetModuleHandleA("TvxWin32.DLL");
    ASSERT_NE(h, nullptr);
    char path[MAX_PATH + 1];
    ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
    const std::string p = path;
    EXPECT_EQ(p.substr(p.rfind('/') + 1), "libtvxwin32.so");

    EXPECT_EQ(GetModuleHandleA("no_such_library.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, ModulesWithoutStringTablesOrFilesFailCleanly)
{
    char buffer[16] = "x";
    EXPECT_EQ(LoadStringA(GetModuleHandleA("tvxwin32.dll"), 1, buffer, sizeof buffer), 0);

    // A handle that is no loaded object (a built-in module's, a stray value).
    int stray = 0;
    HMODULE not_loaded = reinterpret_cast<HMODULE>(&stray);
    EXPECT_EQ(GetModuleFileNameA(not_loaded, buffer, sizeof buffer), 0u);
    EXPECT_EQ(LoadStringA(not_loaded, 1, buffer, sizeof buffer), 0);
    // The built-in module has a handle but no file behind it, so asking for its path gives 0.
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetModuleFileNameA(kernel, buffer, sizeof buffer), 0u);
}

} // namespace
