// Reading a shortcut's target through the shell's link object.
#include "com/runtime.h"
#include "com/shell_link.h"
#include "memvane/qx_dynamic_buffers.h"
#include "utilon_internal.h"

namespace {
constexpr DWORD kStgmRead = 0;  // STGM_READ
constexpr int kPathChars = 260;
}  // namespace

shortcut_reader::~shortcut_reader() {
  if (persist_) static_cast<IPersistFile*>(persist_)->Release();
  if (link_) static_cast<IShellLinkA*>(link_)->Release();
}

// Call it once per object, before `read_target`. When the second step fails `link_` stays set and
// the destructor releases it; failed pointers are nulled so that they are not released.
bool shortcut_reader::create() {
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &link_))) {
    link_ = nullptr;
    return false;
  }
  if (FAILED(static_cast<IShellLinkA*>(link_)->QueryInterface(IID_IPersistFile, &persist_))) {
    persist_ = nullptr;
    return false;
  }
  return true;
}

// `path` is converted before anything is written to it, as it is both input and output. Comparing
// with S_OK, not SUCCEEDED, also rejects S_FALSE, which `GetPath` returns when the link has no
// path.
bool shortcut_reader::read_target(char* path) {
  auto* link = static_cast<IShellLinkA*>(link_);
  auto* persist = static_cast<IPersistFile*>(persist_);
  if (!link || !persist) return false;
  const dynamic_buffer_wchar_class wide(path);
  if (FAILED(persist->Load(wide, kStgmRead))) return false;
  if (link->Resolve(nullptr, 0) != S_OK) return false;
  return link->GetPath(path, kPathChars, nullptr, SLGP_RAWPATH) == S_OK;
}
