// The assembly cache utility the engine carries: "kgac /u <display name>" removes the
// assemblies of that name from the machine's assembly cache. Exit code 0 when they were
// removed, 1 when none was there or the cache keeps them, 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "fusion/fusion.h"
#include "win32/codepage.h"

extern "C" HRESULT CreateAssemblyCache(IAssemblyCache** cache, DWORD reserved);

int main(int argc, char** argv) {
    if (argc != 3 || strcasecmp(argv[1], "/u") != 0) {
        std::fprintf(stderr, "usage: kgac /u <assembly name>\n");
        return 2;
    }
    const int n = MultiByteToWideChar(CP_ACP, 0, argv[2], -1, nullptr, 0);
    if (n <= 1) return 2;
    std::u16string name(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, argv[2], -1, name.data(), n);
    IAssemblyCache* cache = nullptr;
    if (CreateAssemblyCache(&cache, 0) < 0 || !cache) return 1;
    ULONG disposition = 0;
    const HRESULT hr = cache->UninstallAssembly(0, name.c_str(), nullptr, &disposition);
    cache->Release();
    if (hr == S_OK && disposition == IASSEMBLYCACHE_UNINSTALL_DISPOSITION_UNINSTALLED) {
        std::printf("Assembly removed: %s\n", argv[2]);
        return 0;
    }
    std::printf("Assembly not removed: %s (0x%08X, %u)\n", argv[2], static_cast<unsigned>(hr),
                static_cast<unsigned>(disposition));
    return 1;
}
