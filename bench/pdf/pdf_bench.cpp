// Converting a 100-page A4 Group 4 file (300 dpi text pages) to PDF:
// Pagrin's ConvertPages, called as a script calls it, beside the tiff2pdf
// program. Both carry the Group 4 data into the PDF as it is. The input is
// made by make_pdf_input.sh on first use (or taken from $TVX_PDF_INPUT, a
// folder holding hundred.tif). Times are wall-clock (tiff2pdf runs as a
// child process, whose start-up is part of its time); after the run the time
// and size ratios Pagrin / tiff2pdf are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "com/runtime.h"
#include "pagrin/pagrin.h"

namespace fs = std::filesystem;

namespace {

const std::string& input_folder() {
  static const std::string folder = [] {
    if (const char* env = std::getenv("TVX_PDF_INPUT")) return std::string(env);
    const std::string f = (fs::temp_directory_path() / ("tvx_bench_pdf_" + std::to_string(::getpid()))).string();
    const std::string command = std::string("bash ") + TVX_PDF_INPUT_SCRIPT + " " + f;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_pdf: %s failed\n", command.c_str());
    return f;
  }();
  return folder;
}

std::string input() { return input_folder() + "/hundred.tif"; }
std::string pagrin_output() { return input_folder() + "/pagrin.pdf"; }
std::string tiff2pdf_output() { return input_folder() + "/tiff2pdf.pdf"; }

// The library exports only its four entry points, so the identifier is spelled here.
const IID kIPagrin = com::guid("{796E100E-3C69-4DE1-9E0E-7832A5B750C6}");

IPagrin* g_pagrin = nullptr;

BSTR bstr(const std::string& text) { return SysAllocString(com::widen(text).c_str()); }

void Pagrin(benchmark::State& state) {
  // Host paths ("/...") are used as they are.
  BSTR in = bstr(input()), out = bstr(pagrin_output());
  for (auto _ : state) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    g_pagrin->ConvertPages(in, 1, 0, out, &ok);
    if (ok != VARIANT_TRUE) state.SkipWithError("ConvertPages failed");
  }
  SysFreeString(in);
  SysFreeString(out);
}

void Tiff2pdf(benchmark::State& state) {
  const std::string command = "tiff2pdf -o '" + tiff2pdf_output() + "' '" + input() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("tiff2pdf failed");
}

BENCHMARK(Tiff2pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pagrin)->Unit(benchmark::kMillisecond)->UseRealTime();

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double own = find("Pagrin"), peer = find("Tiff2pdf");
    std::error_code e1, e2;
    const auto own_size = fs::file_size(pagrin_output(), e1), peer_size = fs::file_size(tiff2pdf_output(), e2);
    if (own > 0 && peer > 0) std::printf("\nPagrin time / tiff2pdf time (goal: at most 1.2): %.2f\n", own / peer);
    if (!e1 && !e2 && peer_size > 0)
      std::printf("Pagrin size / tiff2pdf size (goal: at most 1.02): %.4f (%ju / %ju bytes)\n",
                  static_cast<double>(own_size) / static_cast<double>(peer_size), static_cast<uintmax_t>(own_size),
                  static_cast<uintmax_t>(peer_size));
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
  input_folder();
  // A machine of its own, with the three components registered.
  const std::string machine = input_folder() + "/machine";
  setenv("TARVEX_MACHINE", machine.c_str(), 1);
  CoInitialize(nullptr);
  for (const char* library : {TVX_RASTORA, TVX_PROBIX, TVX_PAGRIN})
    if (FAILED(com::register_server(library))) {
      std::fprintf(stderr, "bench_pdf: cannot register %s\n", library);
      return 1;
    }
  if (FAILED(com::create_instance("Qx_PDF_generation.Pagrin", kIPagrin, reinterpret_cast<void**>(&g_pagrin))))
    return 1;
  VARIANT_BOOL ok = VARIANT_FALSE;
  g_pagrin->InitializeComponent(&ok);
  if (ok != VARIANT_TRUE) return 1;

  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_pagrin->DeinitializeComponent(&ok);
  g_pagrin->Release();
  CoUninitialize();
  if (!std::getenv("TVX_PDF_INPUT")) fs::remove_all(input_folder());
  return 0;
}
