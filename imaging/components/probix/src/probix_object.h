// The Probix component object: what an image file holds, read from its
// headers and directories through the codec library, never from its pixels.
#pragma once

#include <atomic>
#include <cstdint>

#include "classlib/localization_class.h"
#include "com/dispatch.h"
#include "com/server.h"
#include "components/component_core.h"
#include "components/control_frame.h"
#include "memvane/qx_dynamic_buffers.h"
#include "probix/probix.h"

const com::DispatchTable& probix_dispatch_table();

using probix_core_base = component_core_members<com::DispatchImpl<IProbix, &probix_dispatch_table>>;

class Probix final : public control_object<Probix, probix_core_base, IProbix, IID_IProbix> {
 public:
  explicit Probix(com::ModuleCount& module);
  // An object still initialized runs its deinitialization (result discarded).
  ~Probix();
  Probix(const Probix&) = delete;
  Probix& operator=(const Probix&) = delete;

  HRESULT get_BuildDate(BSTR* Val) override;
  HRESULT ReadImageInformation(BSTR ImageName, int32_t PageNumber, VARIANT* Width, VARIANT* Height, VARIANT* DPIX,
                               VARIANT* DPIY, VARIANT* FileFormat, VARIANT* ColorScheme, VARIANT* CompressionType,
                               VARIANT_BOOL* Val) override;
  HRESULT InitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT DeinitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT DetermineFileFormat(BSTR ImageName, VARIANT* FileFormat, VARIANT_BOOL* Val) override;
  HRESULT get_MeasurementSystem(int32_t* Val) override;
  HRESULT put_MeasurementSystem(int32_t newVal) override;
  HRESULT GetNumPages(BSTR ImageName, VARIANT* NumPages, VARIANT_BOOL* Val) override;
  HRESULT GetPageOffsets(VARIANT* Data, VARIANT_BOOL* Val) override;
  HRESULT GetJSResult(int32_t Type, int32_t Index, VARIANT* Result) override;

 private:
  // What ReadImageInformation reports of one page.
  struct image_information {
    float width = 0;
    float height = 0;
    int32_t dpi_x = 0;
    int32_t dpi_y = 0;
    int32_t file_format = 0;
    int32_t color_scheme = 0;
    int32_t compression_type = 0;
  };

  // Workers: null on success, else a new error list the caller owns.
  error_class* initialize_component();
  error_class* deinitialize_component();
  error_class* read_image_information(const char* name, int32_t page_number, image_information& out);
  error_class* determine_file_format(const char* name, int32_t& file_format);
  error_class* get_num_pages(const char* name, int32_t& count);
  error_class* get_page_offsets(VARIANT& data);
  error_class* get_js_result(int32_t type, int32_t index, VARIANT& result);

  error_class* check_initialized();
  // The file format of a codec image type; the logic error for a type that has none.
  error_class* file_format_of(int32_t image_type, int32_t& file_format);
  // One error whose extra info is Probix's localized message `message_id`.
  error_class* probix_error(error_class_error_list number, int32_t message_id, int32_t line, ...);
  error_class* probix_error_text(error_class_error_list number, const char* extra_info, int32_t line);

  // The script result slots 1-8; slot 9 reads the page offsets.
  static constexpr int32_t kSlots = 8;
  struct script_slot {
    bool stored = false;
    VARIANT value{};  // VT_R4 or VT_I4
  };
  void store_slot(int32_t type, const VARIANT& value);

  localization_class localization;
  int32_t measurement_system = 1;  // inches
  dynamic_buffer_class page_offsets;  // int32 offsets, entry 0 being the first page (0)
  int32_t page_offset_count() const { return static_cast<int32_t>(page_offsets.get_buffer_size() / sizeof(int32_t)); }
  int32_t page_offset(int32_t i) const;
  bool page_offsets_kept = false;
  script_slot slots_[kSlots];
};
