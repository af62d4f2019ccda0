// QxDecompImage of a 3000 x 2000 photo beside libjpeg-turbo decoding the same
// file from memory into 24-bit rows, and QxDecompImage of the A4 text page as
// bilevel LZW (in strips of 26 rows, and in one strip) beside libtiff decoding
// every strip of the same file into one page buffer. The inputs are made by make_decode_inputs.sh on first use
// (or taken from $TVX_DECODE_INPUTS). After the run the ratios are printed;
// on a loaded machine run it with --benchmark_repetitions=8
// --benchmark_enable_random_interleaving=true, and the ratios compare medians.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codec/codrel.h"

namespace {

const std::string& input_folder() {
  static const std::string folder = [] {
    if (const char* env = std::getenv("TVX_DECODE_INPUTS")) return std::string(env);
    const std::string f =
        (std::filesystem::temp_directory_path() / ("tvx_bench_decode_" + std::to_string(::getpid()))).string();
    const std::string command = std::string("bash ") + TVX_DECODE_INPUT_SCRIPT + " " + f + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_decode: %s failed\n", command.c_str());
    return f;
  }();
  return folder;
}

std::string input(const char* name) { return input_folder() + "/" + name; }

void Codrel(benchmark::State& state, const char* name) {
  const std::string path = input(name);
  for (auto _ : state) {
    HGLOBAL dib = QxDecompImage(path.c_str(), 1, 0);
    if (!dib) {
      state.SkipWithError("decoding failed");
      break;
    }
    GlobalFree(dib);
  }
}

// libjpeg-turbo: the file's bytes from memory into 24-bit rows.
void Libjpeg(benchmark::State& state, const char* name) {
  std::ifstream in(input(name), std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), bytes.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&c);
    const size_t stride = (size_t(c.output_width) * 3 + 3) & ~size_t{3};
    std::vector<unsigned char> image(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = image.data() + stride * c.output_scanline;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(image.data());
  }
}

// libtiff: every strip of the page into one buffer, opening and closing the file.
void Libtiff(benchmark::State& state, const char* name) {
  const std::string path = input(name);
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) {
      state.SkipWithError("open failed");
      break;
    }
    const tmsize_t strip = TIFFStripSize(t);
    const uint32_t strips = TIFFNumberOfStrips(t);
    std::vector<uint8_t> image(size_t(strip) * strips);
    for (uint32_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(t, s, image.data() + size_t(s) * strip, -1);
    TIFFClose(t);
    benchmark::DoNotOptimize(image.data());
  }
}

BENCHMARK_CAPTURE(Libjpeg, photo, "photo.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, photo, "photo.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, text_lzw, "page_lzw.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, text_lzw, "page_lzw.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, text_lzw_single, "page_lzw_single.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Codrel, text_lzw_single, "page_lzw_single.tif")->Unit(benchmark::kMillisecond);

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") medians_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nQxDecompImage time / peer time\n");
    print("photo", "Libjpeg/photo", "Codrel/photo", 1.10);
    print("text_lzw", "Libtiff/text_lzw", "Codrel/text_lzw", 0.80);
    print("text_lzw_single", "Libtiff/text_lzw_single", "Codrel/text_lzw_single", 0.80);
  }

 private:
  void print(const char* what, const std::string& peer, const std::string& own, double goal) const {
    const double p = find(peer), o = find(own);
    if (p > 0 && o > 0) std::printf("  %-15s %.2f (goal: at most %.2f)\n", what, o / p, goal);
  }
  // The median of repeated runs when there are any, else the last run.
  double find(const std::string& prefix) const {
    if (auto m = medians_.find(prefix); m != medians_.end()) return m->second;
    for (const auto& [name, t] : times_)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0;
  }
  std::map<std::string, double> times_, medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TIFFSetWarningHandler(nullptr);
  input_folder();
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!std::getenv("TVX_DECODE_INPUTS")) std::filesystem::remove_all(input_folder());
  return 0;
}
