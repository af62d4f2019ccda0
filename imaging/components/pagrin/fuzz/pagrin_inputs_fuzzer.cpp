// Pagrin over outside bytes: an image file of arbitrary bytes opened, placed
// and closed with either conversion path, or a list file of arbitrary bytes
// converted (its lines may name the two images the start-up writes, C:\F\a.tif
// and C:\F\b.jpg). The first byte picks the road: bit 0 list file or image,
// bit 1 the conversion path, bits 2-3 the page.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/codrel.h"
#include "com/runtime.h"
#include "machine/paths.h"
#include "pagrin/pagrin.h"

namespace {

// The library exports only its four entry points, so the identifier is spelled here.
const IID kIPagrin = com::guid("{796E100E-3C69-4DE1-9E0E-7832A5B750C6}");

IDispatch* g_pagrin = nullptr;
IPagrin* g_early = nullptr;

BSTR bstr(const std::string& text) { return SysAllocString(com::widen(text).c_str()); }

std::string host(const std::string& windows_path) { return machine::ResolveUtf8(windows_path).host.string(); }

void write(const std::string& windows_path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(host(windows_path).c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

[[noreturn]] void give_up(const char* step) {
  std::fprintf(stderr, "pagrin_inputs_fuzzer: %s failed\n", step);
  std::abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A machine of its own: the one the run gives (make fuzz gives each target a fresh one), or a
  // fresh one in the temporary folder. Nothing before this line has opened a machine.
  if (const char* given = std::getenv("TARVEX_MACHINE"); !given || !*given) {
    static const std::string root =
        (std::filesystem::temp_directory_path() / ("pagrin_fuzz_machine_" + std::to_string(::getpid()))).string();
    setenv("TARVEX_MACHINE", root.c_str(), 1);
  }
  // Every library of the build folder stays loaded for good: the coverage
  // counters of a library that registration or a resource check unloaded
  // would be left to the fuzzer as dangling memory.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PAGRIN_FUZZ_PAGRIN).parent_path())) {
    const std::string name = entry.path().string();
    if (entry.is_regular_file() && (name.ends_with(".so") || name.ends_with(".dll")))
      dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
  CoInitialize(nullptr);
  for (const char* library : {PAGRIN_FUZZ_RASTORA, PAGRIN_FUZZ_PROBIX, PAGRIN_FUZZ_PAGRIN})
    if (FAILED(com::register_server(library))) give_up(library);
  if (FAILED(com::create_instance("Qx_PDF_generation.Pagrin", IID_IDispatch, reinterpret_cast<void**>(&g_pagrin))))
    give_up("creating Pagrin");
  if (FAILED(g_pagrin->QueryInterface(kIPagrin, reinterpret_cast<void**>(&g_early)))) give_up("IPagrin");
  VARIANT_BOOL ok = VARIANT_FALSE;
  g_early->InitializeComponent(&ok);
  if (ok != VARIANT_TRUE) {
    int32_t count = 0;
    g_early->GetErrorListNumErrors(&count);
    for (int32_t i = 0; i < count; ++i) {
      int32_t number = 0;
      BSTR extra = nullptr;
      g_early->GetErrorListErrorNumber(i, &number);
      g_early->GetErrorListExtraInfo(i, &extra);
      std::fprintf(stderr, "pagrin_inputs_fuzzer: error %d: %s\n", number, com::narrow(extra ? extra : u"").c_str());
      SysFreeString(extra);
    }
    give_up("InitializeComponent");
  }

  // The two images a list file may name.
  std::filesystem::create_directories(host("C:\\F"));
  HGLOBAL bilevel = CodrelMakeDib(40, 20, 1, 200, 200);
  HGLOBAL colour = CodrelMakeDib(16, 16, 24, 72, 72);
  if (QxCompressDib(bilevel, "C:\\F\\a.tif", 4, 0, 0) != 0) give_up("writing a.tif");
  if (QxCompressDib(colour, "C:\\F\\b.jpg", 1, 0, 0) != 0) give_up("writing b.jpg");
  GlobalFree(bilevel);
  GlobalFree(colour);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A critical error ends the process at once, where libFuzzer cannot save
  // the input: with PAGRIN_FUZZ_LAST_INPUT set, each input is written there
  // first.
  if (const char* last = std::getenv("PAGRIN_FUZZ_LAST_INPUT")) {
    if (FILE* f = std::fopen(last, "wb")) {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
  }
  if (size < 1) return 0;
  const bool list = data[0] & 1;
  const int32_t conversion = (data[0] & 2) ? 2 : 1;
  const int32_t page = ((data[0] >> 2) & 3) + 1;
  g_early->put_ImageConversion(conversion);
  VARIANT_BOOL ok = VARIANT_FALSE;
  BSTR output = bstr("C:\\F\\out.pdf");

  if (list) {
    write("C:\\F\\list.txt", data + 1, size - 1);
    BSTR name = bstr("C:\\F\\list.txt");
    g_early->ConvertListFile(name, output, &ok);
    SysFreeString(name);
  } else {
    write("C:\\F\\input.img", data + 1, size - 1);
    // Pages that claim millions of pixels only measure how fast the codec
    // fills memory: they are left out, as are files of many pages.
    int32_t* offsets = nullptr;
    const int32_t pages = CodrelGetNumPages("C:\\F\\input.img", &offsets);
    std::free(offsets);
    bool too_large = pages > 8;
    for (int32_t i = 1; i <= pages && !too_large; ++i) {
      ImageInfo info{};
      too_large = CodrelGetImageInfo("C:\\F\\input.img", i, 0, &info) == 0 &&
                  int64_t{info.Width} * info.Height > (int64_t{1} << 22);
    }
    if (too_large) {
      SysFreeString(output);
      return 0;
    }
    BSTR name = bstr("C:\\F\\input.img");
    BSTR empty = bstr("");
    g_early->StartPDFFile(output, empty, empty, empty, empty, &ok);
    VARIANT image;
    VariantInit(&image);
    g_early->OpenImageFromFile(name, page, &image, &ok);
    if (ok == VARIANT_TRUE) {
      VARIANT placement;
      VariantInit(&placement);
      g_early->StartPage(2, 2, &ok);
      g_early->AddImage(image.lVal, 0.1f, 0.1f, 1.8f, 1.8f, 5, &placement, &ok);
      g_early->EndPage(&ok);
      g_early->CloseImage(image.lVal, &ok);
    }
    g_early->EndPDFFile(&ok);
    // The single conversion call reads the same bytes its own way.
    g_early->ConvertPages(name, 1, 0, output, &ok);
    SysFreeString(empty);
    SysFreeString(name);
  }
  SysFreeString(output);
  return 0;
}
