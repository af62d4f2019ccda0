// The Rastora component object.
#pragma once

#include "com/server.h"
#include "components/component_core.h"
#include "components/control_frame.h"
#include "image_object.h"
#include "rastora/rastora.h"

const com::DispatchTable& rastora_dispatch_table();

// The class names itself as the base's first template argument, so control_object knows the final
// type; only construction, the integrity hook and the build date are added here.
class Rastora final : public control_object<Rastora, rastora_image_object, IRastora, IID_IRastora> {
 public:
  explicit Rastora(com::ModuleCount& module);
  Rastora(const Rastora&) = delete;
  Rastora& operator=(const Rastora&) = delete;

  void verify_integrity() const {}

  HRESULT get_BuildDate(BSTR* Val) override;
};
