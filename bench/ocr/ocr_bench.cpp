// A searchable PDF of a scanned text page (A4, 300 dpi, Group 4, 75 lines of
// text): Ocrane's ConvertPagesToPDF, which recognizes the page with the
// Tesseract engine and writes it through the PDF generator component, beside
// the tesseract program writing its own PDF of the same page. Both run with
// one thread (OMP_THREAD_LIMIT=1). Each iteration writes the whole file.
// After the run the ratio Ocrane / tesseract is printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "com/dispatch.h"
#include "com/guid.h"
#include "com/runtime.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;

// Times one page's conversion through a component called by member name, and through a tesseract
// child process. environment() does the shared setup once, on the first benchmark's call and
// before its timed loop: it makes the page, registers the libraries, writes the registry values
// and starts the component. Both benchmarks read the same page from its folder and write their
// output there. The reporter stores each result in g_seconds, from which main prints the ratio
// before it deletes the folder.
struct setup {
  fs::path folder;
  IDispatch* ocrane = nullptr;
};

VARIANT text_variant(const std::string& s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(com::widen(s).c_str());
  return v;
}

VARIANT long_variant(int32_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

// True only if the call itself succeeded and the member also returned a Boolean true. A failure
// reported through the return value would be missed by checking the HRESULT alone. VARIANT_TRUE is
// -1, so a test against 1 would not match.
bool ok(IDispatch* d, const char* member, std::vector<VARIANT> args) {
  VARIANT r;
  VariantInit(&r);
  const HRESULT hr = com::invoke_by_name(d, member, DISPATCH_METHOD, std::move(args), &r);
  return SUCCEEDED(hr) && r.vt == VT_BOOL && r.boolVal == VARIANT_TRUE;
}

setup& environment() {
  static setup s = [] {
    setup e;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    // The process id keeps runs at the same time apart. The machine folder set below lies inside
    // this one, so deleting it at the end removes both.
    e.folder = fs::temp_directory_path() / ("tvx_bench_ocr_" + std::to_string(::getpid()));
    fs::create_directories(e.folder);
    ::setenv("TARVEX_MACHINE", (e.folder / "machine").c_str(), 1);
    const std::string command = std::string("bash ") + TVX_FAX_PAGE_SCRIPT + " " + e.folder.string();
    // A failed script is only reported here; setup goes on, and the missing page shows up later as
    // failed conversions.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_ocr: %s failed\n", command.c_str());
    // COM must be initialized before the component is created, and the libraries must be
    // registered before create_instance can find the class by its name.
    CoInitialize(nullptr);
    for (const char* lib : {RASTORA_LIBRARY, PROBIX_LIBRARY, PAGRIN_LIBRARY, OCRANE_LIBRARY})
      if (FAILED(com::register_server(lib))) std::fprintf(stderr, "bench_ocr: cannot register %s\n", lib);
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintrel\\ZIVE\\9.0", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const std::string path = fs::path(OCRANE_LIBRARY).parent_path().string();
    // The size of a REG_SZ value counts the terminating zero, hence size() + 1 here and 2 bytes
    // for the one-digit text below.
    RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1));
    RegSetValueExA(key, "English", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
    RegCloseKey(key);
    // The || calls InitializeComponent only once the object exists.
    if (FAILED(com::create_instance("Ocrane_OCR.Ocrane", IID_IDispatch, reinterpret_cast<void**>(&e.ocrane))) ||
        !ok(e.ocrane, "InitializeComponent", {}))
      std::fprintf(stderr, "bench_ocr: Ocrane did not start\n");
    // One conversion first: the engine keeps its initialized recognizer, as
    // it does in a program that converts more than one page.
    ok(e.ocrane, "ConvertPagesToPDF", {text_variant((e.folder / "page_g4.tif").string()), long_variant(1),
                                       long_variant(0), text_variant((e.folder / "warm.pdf").string())});
    return e;
  }();
  return s;
}

// Time per iteration under each full benchmark name, in the unit the benchmark was registered
// with, here milliseconds. The ratio holds only while both benchmarks use the same unit.
std::map<std::string, double> g_seconds;

void BM_OcraneConvertPagesToPDF(benchmark::State& state) {
  setup& e = environment();
  const std::string page = (e.folder / "page_g4.tif").string(), out = (e.folder / "ocrane.pdf").string();
  for (auto _ : state)
    if (!ok(e.ocrane, "ConvertPagesToPDF", {text_variant(page), long_variant(1), long_variant(0), text_variant(out)}))
      state.SkipWithError("ConvertPagesToPDF failed");
  // Read after the loop, so this is the size of the file the last iteration wrote.
  state.SetLabel(std::to_string(fs::file_size(out)) + " bytes");
}
BENCHMARK(BM_OcraneConvertPagesToPDF)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TesseractProgramPdf(benchmark::State& state) {
  setup& e = environment();
  // tesseract adds .pdf to the output name it is given, so "tesseract" becomes the tesseract.pdf
  // measured below. The single quotes keep a path with spaces in one argument.
  const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + (e.folder / "page_g4.tif").string() + "' '" +
                              (e.folder / "tesseract").string() + "' pdf > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("tesseract failed");
  state.SetLabel(std::to_string(fs::file_size(e.folder / "tesseract.pdf")) + " bytes");
}
BENCHMARK(BM_TesseractProgramPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) g_seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ocrane = 0, tesseract = 0;
  for (const auto& [name, seconds] : g_seconds) {
    // Compares only the start of the name, because the library appends the fixed iteration count,
    // as in "/iterations:3".
    if (name.rfind("BM_OcraneConvertPagesToPDF", 0) == 0) ocrane = seconds;
    if (name.rfind("BM_TesseractProgramPdf", 0) == 0) tesseract = seconds;
  }
  // A time still at zero means that benchmark did not run, for instance because of a filter, and
  // no ratio is printed. Above 1, the component was slower.
  if (ocrane > 0 && tesseract > 0) std::printf("ConvertPagesToPDF / tesseract: %.3f\n", ocrane / tesseract);
  // With an error code, remove_all reports a failure there instead of throwing, so cleanup cannot
  // end the program abnormally.
  std::error_code ec;
  fs::remove_all(environment().folder, ec);
  return 0;
}
