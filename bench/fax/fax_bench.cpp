// Decoding a scanned text page (A4, 300 dpi, 75 lines of text): Codrel's own
// reader and fax decoder into a 1-bit DIB (directory and page assembly), and
// into a view DIB, beside libtiff's TIFFReadEncodedStrip over the same file.
// Both sides open and close the file in every iteration. The pages are made
// by make_fax_pages.sh on first use (or taken from $TVX_FAX_PAGES). After the
// run the ratios Codrel / libtiff are printed.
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
#include "fax_page.h"
#include "image_file.h"
#include "tiff_directory.h"

namespace {

const std::string& page_folder() {
  static const std::string folder = [] {
    if (const char* env = std::getenv("TVX_FAX_PAGES")) return std::string(env);
    const std::string f = (std::filesystem::temp_directory_path() / ("tvx_bench_fax_" + std::to_string(::getpid()))).string();
    const std::string command = std::string("bash ") + TVX_FAX_PAGE_SCRIPT + " " + f;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_fax: %s failed\n", command.c_str());
    return f;
  }();
  return folder;
}

std::string page(const char* name) { return page_folder() + "/" + name; }

bool decode_codrel(const std::string& path, bool view) {
  codrel::unique_file f = codrel::open_image_file(path.c_str(), "rb");
  if (!f) return false;
  codrel::tiff_field_presence p;
  codrel::tiff_directory d;
  if (codrel::read_tiff_directory(f.get(), p, d, 1, 0) != 0) return false;
  codrel::fax_page_output out;
  out.dib = CodrelMakeDib(static_cast<int32_t>(d.ImageWidth), static_cast<int32_t>(d.ImageLength), 1,
                          codrel::tiff_resolution_dpi(d.XResolution), codrel::tiff_resolution_dpi(d.YResolution));
  out.view_request = view ? 1 : 0;
  const bool ok = out.dib && codrel::assemble_fax_page(f.get(), d, out) == 0;
  if (out.dib) GlobalFree(out.dib);
  return ok;
}

// The whole page into a fresh buffer, strip after strip, as a caller that
// keeps the image would.
bool decode_libtiff(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  const tmsize_t strip = TIFFStripSize(t);
  const uint32_t strips = TIFFNumberOfStrips(t);
  auto* image = static_cast<uint8_t*>(_TIFFmalloc(strip * strips));
  bool ok = image != nullptr;
  for (uint32_t s = 0; s < strips && ok; ++s) ok = TIFFReadEncodedStrip(t, s, image + s * strip, -1) >= 0;
  _TIFFfree(image);
  TIFFClose(t);
  return ok;
}

void Codrel(benchmark::State& state, const char* name, bool view) {
  const std::string path = page(name);
  for (auto _ : state)
    if (!decode_codrel(path, view)) state.SkipWithError("decoding failed");
}

void Libtiff(benchmark::State& state, const char* name) {
  const std::string path = page(name);
  for (auto _ : state)
    if (!decode_libtiff(path)) state.SkipWithError("decoding failed");
}

BENCHMARK_CAPTURE(Libtiff, g4, "page_g4.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, g4_packed, "page_g4.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, g4_view, "page_g4.tif", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, g3_1d, "page_g3.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, g3_1d_packed, "page_g3.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, g3_1d_view, "page_g3.tif", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, g3_2d, "page_g3_2d.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, g3_2d_packed, "page_g3_2d.tif", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, g3_2d_view, "page_g3_2d.tif", true)->Unit(benchmark::kMillisecond);

// Collects the time per iteration of every run for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCodrel CPU time / libtiff CPU time (goal: at most 0.80 packed)\n");
    for (const char* kind : {"g4", "g3_1d", "g3_2d"}) {
      const double lib = find(std::string("Libtiff/") + kind);
      for (const char* form : {"packed", "view"}) {
        const double own = find(std::string("Codrel/") + kind + "_" + form);
        if (lib > 0 && own > 0) std::printf("  %-6s %-6s %.2f\n", kind, form, own / lib);
      }
    }
  }

 private:
  double find(const std::string& prefix) const {
    for (const auto& [name, t] : times_)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0;
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TIFFSetWarningHandler(nullptr);
  page_folder();
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!std::getenv("TVX_FAX_PAGES")) std::filesystem::remove_all(page_folder());
  return 0;
}
