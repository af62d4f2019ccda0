// The image Rastora holds: one DIB that it owns, how DIBs enter and leave the
// object, initialization and deinitialization, and the image properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "classlib/localization_class.h"
#include "com/dispatch.h"
#include "components/component_core.h"
#include "handover_component.h"
#include "named_value_list.h"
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
  HRESULT InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                           VARIANT* Param5, VARIANT_BOOL* Val) override;

  // Image files (image_files.cpp).
  HRESULT OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) override;
  HRESULT OpenImageFromFileEx(BSTR ImageName, int32_t Offset, VARIANT_BOOL* Val) override;
  HRESULT SaveImage(BSTR ImageName, int32_t FileFormat, int32_t CompressionType, VARIANT_BOOL* Val) override;
  HRESULT AppendImageToTIFFFile(BSTR FileName, int32_t CompressionType, VARIANT_BOOL* Val) override;
  HRESULT ReplaceImageInTIFFFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) override;

  // Transforms (image_transforms.cpp).
  HRESULT RotateImage(int32_t Rotation, VARIANT_BOOL* Val) override;
  HRESULT FlipImage(VARIANT_BOOL* Val) override;
  HRESULT InvertImage(VARIANT_BOOL* Val) override;
  HRESULT ScaleImage(float ScalingFactor, VARIANT_BOOL* Val) override;
  HRESULT CropImage(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) override;
  HRESULT CopyImageToClipboard(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) override;
  HRESULT AddWhiteSpace(float LeftSpacing, float RightSpacing, float TopSpacing, float BottomSpacing,
                        VARIANT_BOOL* Val) override;
  HRESULT ChangeColorDepth(int32_t NewColorDepth, VARIANT_BOOL* Val) override;

  // Blank images, combine and overlay (image_compose.cpp).
  HRESULT CreateBlankImage(float Width, float Height, int32_t ColorDepth, int32_t DPIX, int32_t DPIY,
                           VARIANT_BOOL* Val) override;
  HRESULT CombineWithDIB(int32_t DIBHandle, int32_t CombineMethod, VARIANT_BOOL AutoConvertExternalImage,
                         VARIANT_BOOL* Val) override;
  HRESULT CombineWithImage(BSTR ImageName, int32_t PageNumber, int32_t CombineMethod,
                           VARIANT_BOOL AutoConvertExternalImage, VARIANT_BOOL* Val) override;
  HRESULT OverlayWithDIB(int32_t DIBHandle, float LeftX, float TopY, int32_t OverlayMethod,
                         VARIANT_BOOL* Val) override;
  HRESULT OverlayWithFile(BSTR ImageName, int32_t PageNumber, float LeftX, float TopY, int32_t OverlayMethod,
                          VARIANT_BOOL* Val) override;

 protected:
  // Workers: null on success, else a new error list the caller owns.
  error_class* initialize_component();
  error_class* deinitialize_component();
  error_class* create_image_from_dib(HGLOBAL dib);
  error_class* transfer_dib_in(HGLOBAL dib);
  error_class* transfer_dib_out(VARIANT& dib);
  error_class* close_image();
  error_class* get_js_result(int32_t type, VARIANT& result);

  // Image files.
  error_class* open_image_from_file(const char* name, int32_t page_number);
  error_class* open_image_from_file_ex(const char* name, int32_t offset);
  error_class* save_image(const char* name, int32_t file_format, int32_t compression_type, bool append);
  error_class* replace_image_in_tiff_file(const char* name, int32_t page_number);
  // Decodes one page into a new, validated DIB (page 0: the page whose
  // directory is at `offset`).
  error_class* open_image_page(const char* name, int32_t page_number, int32_t offset, HGLOBAL& dib);
  error_class* count_image_pages(const char* name, int32_t& count);
  // The extra-info text of a codec library result.
  dynamic_buffer_char_class codrel_result_text(int32_t code);
  // Null when the file exists; else the missing-file error. A name over
  // MAX_PATH characters names no file.
  error_class* check_file_exists(const char* name, int32_t line);

  // Transforms.
  error_class* rotate_image(int32_t rotation);
  error_class* flip_image();
  error_class* invert_image();
  error_class* scale_image(float factor);
  error_class* crop_image(float left, float top, float width, float height);
  error_class* copy_image_to_clipboard(float left, float top, float width, float height);
  error_class* add_white_space(float left, float right, float top, float bottom);
  error_class* change_color_depth(int32_t new_color_depth);
  // A length in the measurement system as pixels at `dpi`, truncated toward
  // zero; nothing when it is no finite 32-bit value. The measurement system
  // must be 1 to 3 (checked by the callers first).
  std::optional<int32_t> to_pixels(float value, int32_t dpi) const;
  error_class* check_measurement_system();
  error_class* extract_region(float left, float top, float width, float height, bool clipboard, HGLOBAL& region);
  error_class* convert_bits_per_pixel(HGLOBAL dib, int32_t bits, HGLOBAL& converted);
  // Frees the held DIB and holds `replacement` instead; the replacement is
  // freed and the old image kept when the free fails.
  error_class* replace_held_image(HGLOBAL replacement);

  // Blank images, combine and overlay.
  error_class* create_blank_image(float width, float height, int32_t color_depth, int32_t dpi_x, int32_t dpi_y);
  error_class* combine_with_dib(HGLOBAL other, int32_t method, bool auto_convert);
  error_class* combine_with_image(const char* name, int32_t page_number, int32_t method, bool auto_convert);
  error_class* overlay_with_dib(HGLOBAL other, float left, float top, int32_t method);
  error_class* overlay_with_file(const char* name, int32_t page_number, float left, float top, int32_t method);
  error_class* rescale_to_resolution(HGLOBAL dib, int32_t dpi_x, int32_t dpi_y, HGLOBAL& scaled);

  // InternalFunction (internal_function.cpp): the worker for one type code
  // over the five parameter texts, which it may change.
  error_class* internal_function(int32_t type, std::string (&params)[5]);
  error_class* named_value_function(int32_t type, std::string (&params)[5]);
  error_class* write_named_values(const std::string& file, int32_t page, bool merge);
  // read_values_from_page: 0, 1 (the tag could not be read) or a list result.
  int32_t read_values_from_page(const char* file, int32_t page, int32_t offset);
  error_class* set_resolution(const std::string& dpi_x, const std::string& dpi_y);
  error_class* add_annotations(const std::string& file, const std::string& page, const std::string& annotations);
  error_class* create_handover_component();
  error_class* hand_over_image();
  error_class* hand_over_page(const std::string& file, const std::string& page, const std::string& text);
  // Code 1: the held image in the display dialog.
  error_class* display_image();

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
  rastora_named::named_value_list named_values;
  int32_t measurement_system = 1;  // inches
  bool js_result_available = false;
  int32_t js_result_value = 0;
  // The stored value is a DIB handed out by a TransferDIBOut whose argument reached no one
  // (passed by value, as script clients pass it): the DIB is Rastora's until GetJSResult
  // hands it out, and freed if it is replaced or the object goes unclaimed.
  bool js_result_owned = false;
  void free_unclaimed_dib();
};
