// The Rastora component object.
#pragma once

#include <atomic>

#include "com/server.h"
#include "components/component_core.h"
#include "components/control_frame.h"
#include "image_object.h"
#include "rastora/rastora.h"

const com::DispatchTable& rastora_dispatch_table();

class Rastora final : public rastora_image_object,
                      public ISupportErrorInfo {
 public:
  // Built with one reference, which the class factory hands over.
  explicit Rastora(com::ModuleCount& module);
  ~Rastora();
  Rastora(const Rastora&) = delete;
  Rastora& operator=(const Rastora&) = delete;

  void verify_integrity() const {}

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

  HRESULT get_BuildDate(BSTR* Val) override;

 private:
  com::ModuleCount& module_;
  std::atomic<ULONG> refs_{1};
  control_interfaces interfaces_;
};
