// The image Rastora holds: one DIB that it owns, how DIBs enter and leave the
// object, initialization and deinitialization, and the image properties.
#pragma once

#include <cstdint>

#include "classlib/localization_class.h"
#include "com/dispatch.h"
#include "components/component_core.h"
#include "handover_component.h"
#include "rastora/rastora.h"
#include "win32/globalmem.h"

const com::DispatchTable& rastora_dispatch_table();

using rastora_core_base = component_core_members<com::DispatchImpl<IRastora, &rastora_dispatch_table>>;

class rastora_image_object : public rastora_core_base {
 public:
  rastora_image_object() = default;
  // An object still initialized runs its deinitialization (result discarded).
  ~rastora_image_object();
  rastora_image_object(const rastora_image_object&) = delete;
  rastora_image_object& operator=(const rastora_image_object&) = delete;

  HRESULT get_DIBHandle(int32_t* Val) override;
  HRESULT get_DPIX(int32_t* Val) override;
  HRESULT get_DPIY(int32_t* Val) override;
  HRESULT get_Height(float* Val) override;
  HRESULT get_ImageColor(int32_t* Val) override;
  HRESULT get_MeasurementSystem(int32_t* Val) override;
  HRESULT put_MeasurementSystem(int32_t newVal) override;
  HRESULT get_Width(float* Val) override;
  HRESULT CloseImage(VARIANT_BOOL* Val) override;
  HRESULT CreateImageFromDIB(int32_t DIBHandle, VARIANT_BOOL* Val) override;
  HRESULT DeinitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT InitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT GetJSResult(int32_t Type, VARIANT* Result) override;
  HRESULT TransferDIBIn(int32_t DIBHandle, VARIANT_BOOL* Val) override;
  HRESULT TransferDIBOut(VARIANT* DIBHandle, VARIANT_BOOL* Val) override;

 protected:
  // Workers: null on success, else a new error list the caller owns.
  error_class* initialize_component();
  error_class* deinitialize_component();
  error_class* create_image_from_dib(HGLOBAL dib);
  error_class* transfer_dib_in(HGLOBAL dib);
  error_class* transfer_dib_out(VARIANT& dib);
  error_class* close_image();
  error_class* get_js_result(int32_t type, VARIANT& result);

  // Initialized, as every operation but InitializeComponent needs.
  error_class* check_initialized();
  // Initialized and no image held, as an operation bringing an image in needs.
  error_class* check_no_image_open();
  // Initialized and an image held, as an operation on the image needs.
  error_class* check_image_open();

  // The checks every incoming DIB passes; the block is neither changed nor freed.
  error_class* validate_incoming_dib(HGLOBAL dib);
  // A new block with header, colour table and rows of `source`, biSizeImage 0.
  error_class* copy_dib(HGLOBAL source, HGLOBAL& copy);

  // One error whose extra info is Rastora's localized message `message_id`.
  error_class* rastora_error(error_class_error_list number, int32_t message_id, int32_t line, ...);
  error_class* rastora_error_text(error_class_error_list number, const char* extra_info, int32_t line);

  // Width or height in the current measurement system; -1 when it cannot be given.
  float measure(int32_t pixels, int32_t dpi) const;

  bool is_image_open = false;
  HGLOBAL dib_memory_block_handle = nullptr;  // owned; meaningful only while is_image_open
  IHandoverComponent* handover_component = nullptr;  // owned reference, created on first use
  localization_class localization;
  int32_t save_quality = 0;
  int32_t measurement_system = 1;  // inches
  bool js_result_available = false;
  int32_t js_result_value = 0;
};
