// Writing a scanned text page (A4, 300 dpi, 75 lines of text, decoded once
// from the fax benchmark's Group 4 page) as a one-page TIFF: Codrel's
// QxCompressDib with type 4 (Group 4) and type 6 (LZW), beside libtiff
// writing the same rows with the same compression and 300 rows a strip.
// Each iteration writes the whole file. After the run the ratios Codrel /
// libtiff are printed.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codec/codrel.h"

namespace {

namespace fs = std::filesystem;

// Compares two TIFF writers on one page held in memory. source() decodes the page once and keeps
// it in two forms: the DIB handle, which Codrel compresses directly, and row copies, which
// write_libtiff passes on line by line. Neither reading nor decoding is therefore part of the
// measured time. main forces the decoding before the benchmarks start, and frees the DIB and
// deletes the folder only after they have finished.
struct page_source {
  fs::path folder;
  HGLOBAL dib = nullptr;
  uint32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> g4_rows;   // top first, 1 bits black
  std::vector<std::vector<uint8_t>> raw_rows;  // top first, as the DIB holds them
};

page_source& source() {
  static page_source s = [] {
    page_source p;
    p.folder = fs::temp_directory_path() / ("tvx_bench_tiffwrite_" + std::to_string(::getpid()));
    const std::string command = std::string("bash ") + TVX_FAX_PAGE_SCRIPT + " " + p.folder.string();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_tiffwrite: %s failed\n", command.c_str());
    p.dib = QxDecompImage((p.folder / "page_g4.tif").c_str(), 1, 0);
    DibInfoRecord info{};
    // Returns early with no rows and a height of 0; main checks the handle before running
    // anything.
    if (!p.dib || CodrelDibInfo(p.dib, &info) != 0) return p;
    p.width = static_cast<uint32_t>(info.Width);
    p.height = static_cast<uint32_t>(info.Height);
    const auto* bits = static_cast<const uint8_t*>(GlobalLock(p.dib));
    // Bytes that hold pixels, without the padding of DIB rows to a multiple of 4. A width of 2480
    // gives 310 bytes here, while the DIB row takes 312, so stepping must use BytesPerRow.
    const size_t row_bytes = (p.width + 7) / 8;
    for (uint32_t y = 0; y < p.height; ++y) {
      // The DIB stores its bottom row first. With a height of 3508, y = 0 reads stored row 3507
      // and y = 3507 reads row 0. The 64-bit cast keeps the product from overflowing 32 bits.
      const uint8_t* row = bits + info.BitsOffset + int64_t(info.Height - 1 - int32_t(y)) * info.BytesPerRow;
      p.raw_rows.emplace_back(row, row + row_bytes);
      std::vector<uint8_t> inverted(row, row + row_bytes);
      // In the DIB a 1 bit is white, while the Group 4 file is written with 1 as black, so each
      // byte is flipped: an all-white 0xFF becomes 0x00.
      for (uint8_t& b : inverted) b = static_cast<uint8_t>(~b);
      p.g4_rows.push_back(std::move(inverted));
    }
    // The bits pointer is valid only while the handle is locked; the rows were copied, so they
    // outlast the unlock.
    GlobalUnlock(p.dib);
    return p;
  }();
  return s;
}

bool write_libtiff(const std::string& path, uint16_t compression) {
  page_source& s = source();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  const bool g4 = compression == COMPRESSION_CCITTFAX4;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Must agree with the rows chosen below: inverted rows go with MINISWHITE, raw rows with
  // MINISBLACK. Mixing them would write a negative of the page.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, g4 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // A page of 3508 rows makes 12 strips, the last with 208 rows.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 300);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const auto& rows = g4 ? s.g4_rows : s.raw_rows;
  bool ok = true;
  // Stops at the first row that fails; the file is closed either way. The cast is needed because
  // libtiff takes a non-const buffer, though the rows are shared by all iterations and must stay
  // unchanged.
  for (uint32_t y = 0; y < s.height && ok; ++y) ok = TIFFWriteScanline(t, const_cast<uint8_t*>(rows[y].data()), y, 0) >= 0;
  TIFFClose(t);
  return ok;
}

void Codrel(benchmark::State& state, int type) {
  page_source& s = source();
  // The type number is part of the name, so the Group 4 and LZW runs write separate files.
  const std::string path = (s.folder / ("codrel_" + std::to_string(type) + ".tif")).string();
  for (auto _ : state)
    if (QxCompressDib(s.dib, path.c_str(), type, 75, 0) != 0) state.SkipWithError("writing failed");
}

void Libtiff(benchmark::State& state, uint16_t compression) {
  // This number is the TIFF compression tag, not Codrel's type: LZW is 5 here, but 6 in Codrel's
  // calls.
  const std::string path = (source().folder / ("libtiff_" + std::to_string(compression) + ".tif")).string();
  for (auto _ : state)
    if (!write_libtiff(path, compression)) state.SkipWithError("writing failed");
}

BENCHMARK_CAPTURE(Libtiff, g4, uint16_t{COMPRESSION_CCITTFAX4})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, g4, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, lzw, uint16_t{COMPRESSION_LZW})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, lzw, 6)->Unit(benchmark::kMillisecond);

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates such as means are skipped, and with repetitions the last run replaces earlier
    // ones. CPU time is a fair measure here since both writers work inside this process.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCodrel CPU time / libtiff CPU time (goal for g4: at most 1.0)\n");
    for (const char* kind : {"g4", "lzw"}) {
      // Looks up the exact name, "Libtiff/g4" for example. Registering with Iterations or
      // UseRealTime would add a suffix to the name, and the ratio would no longer be printed. A
      // missing name yields 0 and is skipped below.
      const double lib = times_[std::string("Libtiff/") + kind];
      const double own = times_[std::string("Codrel/") + kind];
      if (lib > 0 && own > 0) std::printf("  %-4s %.2f\n", kind, own / lib);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TIFFSetWarningHandler(nullptr);
  // This first call to source() does the decoding, outside any benchmark.
  if (!source().dib) {
    std::fprintf(stderr, "bench_tiffwrite: the page could not be decoded\n");
    return 1;
  }
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Every Codrel iteration uses this handle, so it can be freed only after the runs. The static
  // source keeps the old handle value, which must not be used from here on.
  GlobalFree(source().dib);
  fs::remove_all(source().folder);
  return 0;
}
