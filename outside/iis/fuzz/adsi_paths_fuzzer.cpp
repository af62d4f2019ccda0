// Web-server object paths of arbitrary bytes through the directory-service provider, as an
// administration script hands them: each line "<op><class>\t<path>" asks the provider's namespace
// (op 'N') for "<host>/w3svc/..." or the object reached last (op 'G') for a child, or makes a child
// (op 'C', never stored), and reads the object's path, name and parent. Runs on a machine with a
// web server installed and a second host.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "com/dispatch.h"
#include "com/runtime.h"
#include "com/variant_values.h"
#include "fuzz_machine.h"
#include "iis/adsi.h"

namespace {

com::ComPtr<IDispatch> g_namespace;

com::ComPtr<IDispatch> Object(IDispatch* from, const char* method, const std::string& cls, const std::string& path) {
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr =
      com::invoke_by_name(from, method, DISPATCH_METHOD, {com::TextVariant(cls), com::TextVariant(path)}, &result);
  if (FAILED(hr) || result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return {};
  }
  return com::ComPtr<IDispatch>(result.pdispVal);
}

void Read(IDispatch* object) {
  for (const char* property : {"ADsPath", "Name", "Class", "Parent"}) {
    VARIANT result;
    VariantInit(&result);
    com::invoke_by_name(object, property, DISPATCH_PROPERTYGET, {}, &result);
    VariantClear(&result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine::fuzz::UseOwnMachine("adsi_paths_fuzzer");
  if (FAILED(CoInitialize(nullptr)) || !iis::InstallWebServer(6, 0) || !iis::AddWebServerHost("web2")) std::abort();
  if (com::create_instance("IISNamespace", IID_IDispatch, g_namespace.put_void()) != S_OK) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  com::ComPtr<IDispatch> current;
  size_t start = 0;
  for (int lines = 0; start < text.size() && lines < 8; ++lines) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    const std::string cls(line.substr(1, tab == std::string_view::npos ? std::string_view::npos : tab - 1));
    const std::string path(tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1));
    com::ComPtr<IDispatch> next;
    if (line[0] == 'N')
      next = Object(g_namespace.get(), "GetObject", cls, path);
    else if (line[0] == 'G' && current)
      next = Object(current.get(), "GetObject", cls, path);
    else if (line[0] == 'C' && current)
      next = Object(current.get(), "Create", cls, path);
    if (next) {
      Read(next.get());
      current = next;
    }
  }
  return 0;
}
