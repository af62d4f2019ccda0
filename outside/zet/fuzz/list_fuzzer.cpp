// Fuzz target: listing an archive of arbitrary bytes.
#include "zet/zet.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process and rewritten for each input; the process id keeps parallel fuzzing
    // processes from overwriting each other's archive.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/zet_fuzz_" + std::to_string(::getpid()) + ".arc";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, so the listing below, which opens the file by path, sees
    // the whole input.
    std::fclose(f);
    ZetItem* items = nullptr;
    int32_t count = 0;
    void* h = OpenListArchive(path.c_str(), 0, nullptr, 0, 0, 0, "pw", &items, &count);
    if (h) {
        // Volatile keeps the compiler from dropping the reads of the items, which are made while
        // the handle is still open.
        volatile uint64_t sum = 0;
        for (int32_t i = 0; i < count; ++i) sum = sum + items[i].size + items[i].name[0];
        CloseListArchive(h);
    }
    return 0;
}
