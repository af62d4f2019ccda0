// Probix's members over a TIFF file of arbitrary bytes: the page count and
// offsets, the file format, the information of a page and the script
// results. The first byte picks the page (low nibble) and the measurement
// system (high nibble); the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/runtime.h"
#include "probix/probix.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);

namespace {

// The library exports only its four entry points, so the identifiers are spelled here.
const CLSID kClsidProbix = com::guid("{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}");
const IID kIidProbix = com::guid("{7656FA86-52A2-4435-A7B1-DCC047AB4D17}");

IProbix* g_probix = nullptr;

// The folder the run gives for temporary files (TMPDIR), /tmp without one.
std::string temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

const std::string& scratch_file() {
  static const std::string path = temp_folder() + "/probix_fuzz_" + std::to_string(::getpid()) + ".tif";
  return path;
}

VARIANT empty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The machine the run gives, or one of its own in the temporary folder.
  if (!std::getenv("TARVEX_MACHINE"))
    setenv("TARVEX_MACHINE", (temp_folder() + "/probix_fuzz_machine_" + std::to_string(::getpid())).c_str(), 1);
  CoInitialize(nullptr);
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(kClsidProbix, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) std::abort();
  if (FAILED(factory->CreateInstance(nullptr, kIidProbix, reinterpret_cast<void**>(&g_probix)))) std::abort();
  factory->Release();
  VARIANT_BOOL ok = VARIANT_FALSE;
  g_probix->InitializeComponent(&ok);
  if (ok != VARIANT_TRUE) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t page = (data[0] & 0x0F) % 5 + 1;
  const int32_t system = (data[0] >> 4) % 4;  // 0 is refused
  FILE* f = std::fopen(scratch_file().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  BSTR name = SysAllocString(com::widen(scratch_file()).c_str());
  VARIANT_BOOL ok = VARIANT_FALSE;
  VARIANT count = empty(), format = empty(), result = empty();
  g_probix->GetNumPages(name, &count, &ok);
  if (ok == VARIANT_TRUE && count.vt == VT_I4 && count.lVal > 0 && count.lVal < 100000) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count.lVal));
    VARIANT array = empty();
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = sa;
    g_probix->GetPageOffsets(&array, &ok);
    VariantClear(&array);
    g_probix->GetJSResult(9, page, &result);
    g_probix->GetJSResult(8, 0, &result);
  }
  g_probix->DetermineFileFormat(name, &format, &ok);
  g_probix->put_MeasurementSystem(system);
  VARIANT v[7];
  for (VARIANT& x : v) x = empty();
  g_probix->ReadImageInformation(name, page, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &ok);
  for (int32_t type = 1; type <= 7; ++type) g_probix->GetJSResult(type, 0, &result);
  SysFreeString(name);
  return 0;
}
