// Extracts a support archive of 2,000 files (about 200 MB, mixed sizes) through
// ExtractArchiveFiles, and the same archive with `bsdtar -xf`, for comparison.
// The archive is made once in a temporary folder on first use.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "install/Archive.h"
#include "zet/pack.h"

// Times unpacking one archive in two ways: in this process through the install library, and by a
// bsdtar child process. Both benchmarks take the archive from the static Fixture behind Data(),
// built on the first call, before any timed loop, and removed at program exit. Each iteration then
// empties its own output folder and flushes the disk with the timer paused, so only the extraction
// is measured. Throughput is based on the unpacked bytes that the fixture counted while writing
// its source files.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;

struct Fixture {
    fs::path root, archive;
    uint64_t bytes = 0;

    Fixture() {
        root = fs::temp_directory_path() / ("tvx_bench_archive_" + std::to_string(::getpid()));
        fs::create_directories(root / "src");
        // Mixed sizes: many small files, some medium, a few large, 200 MB in all;
        // text-like content so that it compresses as installation data does.
        std::mt19937 rng(7);
        // The generator has a fixed seed, so sizes and contents are the same in every run and
        // results stay comparable. Changing the order of the rng() calls changes the data.
        std::vector<uint64_t> sizes;
        for (int i = 0; i < kFiles; ++i) {
            int k = i % 20;
            // Of every 20 files, 14 get 2,000 to 31,999 bytes, 5 get 60,000 to 259,999 and one
            // gets 1,200,000 to 1,799,999, before scaling. For 2,000 files that makes 1,400, 500
            // and 100.
            sizes.push_back(k < 14 ? 2000 + rng() % 30000 : k < 19 ? 60000 + rng() % 200000 : 1200000 + rng() % 600000);
        }
        uint64_t total = 0;
        for (uint64_t s : sizes) total += s;
        const uint64_t target = 200ull << 20;
        static const char* words[] = {"setup ", "install ", "file ", "data ", "folder ", "value ", "registry ",
                                      "\r\n", "component ", "0123456789 ", "version ", "system "};
        std::string chunk;
        for (int i = 0; i < kFiles; ++i) {
            // Scales the sizes to the target sum. Multiplying first keeps the precision that
            // integer division would lose, and the product, below 4e14, fits in 64 bits. Rounding
            // down leaves the sum less than 2,000 bytes short of the target.
            uint64_t size = sizes[i] * target / total;
            // 40 and 7 share no factor, so the pairs run through 280 different folders, with seven
            // or eight files in each.
            fs::path dir = root / "src" / ("dir" + std::to_string(i % 40)) / ("sub" + std::to_string(i % 7));
            fs::create_directories(dir);
            std::ofstream out(dir / ("file" + std::to_string(i) + ".dat"), std::ios::binary);
            chunk.clear();
            while (chunk.size() < size) {
                chunk += words[rng() % 12];
                if (rng() % 8 == 0) chunk += static_cast<char>('A' + rng() % 26);
            }
            // The loop ends at or just past the wanted size; the cut makes the file exactly as
            // long as what is added to bytes.
            chunk.resize(size);
            out << chunk;
            bytes += size;
        }
        archive = root / "setup.res";
        zet::pack::Options o;
        o.format = "7zip";
        o.compression = "7zip:compression=lzma2,7zip:compression-level=1";
        std::string error;
        if (!zet::pack::PackFolder(root / "src", archive, o, &error)) {
            std::fprintf(stderr, "packing failed: %s\n", error.c_str());
            std::exit(1);
        }
        // Only the archive is needed from here on; the destructor removes the rest of root.
        fs::remove_all(root / "src");
    }
    ~Fixture() { fs::remove_all(root); }

    // Returns an empty folder under root, deleting what the previous iteration extracted. Call it
    // with the timer paused, since it may remove 2,000 files.
    fs::path FreshDest(const char* name) const {
        fs::path d = root / name;
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

void BM_ExtractArchiveFiles(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dest = f.FreshDest("out_wrapper");
        ::sync();
        state.ResumeTiming();
        std::string error;
        if (!tarvex::ExtractArchiveFiles(f.archive.string(), "", dest.string(), true, true, error))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

void BM_BsdtarExtract(benchmark::State& state) {
    Fixture& f = Data();
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dest = f.FreshDest("out_bsdtar");
        ::sync();
        state.ResumeTiming();
        std::string a = f.archive.string(), d = dest.string();
        // The array only borrows the text of a and d, so both strings must live until the child
        // has been spawned. bsdtar needs the -C folder to exist, which FreshDest sees to.
        const char* argv[] = {"bsdtar", "-xf", a.c_str(), "-C", d.c_str(), nullptr};
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("bsdtar failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

// Wall-clock time is needed because bsdtar works in a child process, whose CPU time is not counted
// here. The alternating second pair shows how far the results drift within one run.
BENCHMARK(BM_ExtractArchiveFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BsdtarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractArchiveFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BsdtarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
