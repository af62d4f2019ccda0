// The Ocrane component object: the page image held by its image component,
// prepared for the outside OCR engine, recognized, and the results handed out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "classlib/dib_handle_class.h"
#include "classlib/localization_class.h"
#include "com/dispatch.h"
#include "com/server.h"
#include "components/component_core.h"
#include "components/control_frame.h"
#include "ocr/drs_engine.h"
#include "ocrane/ocrane.h"
#include "probix/probix.h"
#include "rastora/rastora.h"
#include "result_decoder.h"
#include "win32/types.h"

// Declares the component object that takes a page image from its image component, prepares a
// bitonal page for an outside engine bound at run time, and keeps the recognition results for the
// calls that read them. The COM members are the outer layer; private workers behind them return
// null or an error list. The workers share the object's state, so calls have an order: initialize,
// open an image, recognize, read the results, close, deinitialize. Property values are plain
// settings that can be stored at other times too.
const com::DispatchTable& ocrane_dispatch_table();

using ocrane_core_base = component_core_members<com::DispatchImpl<IOcrane, &ocrane_dispatch_table>>;

// The engine's thirteen entry points, in binding order.
// The two callbacks drs7_init takes: the engine may call them, and they
// answer 0.
int32_t engine_callback();

// The pointers lead into the loaded DLL and are valid just as long as it stays loaded.
// Deinitialization assigns a fresh engine_binding, which nulls the handle and the thirteen
// pointers together. Copying the struct adds no reference to the library, so the handle must be
// freed through one copy alone.
struct engine_binding {
  HMODULE library = nullptr;
  drs7_init_fn drs7_init = nullptr;
  drs7_upset_fn drs7_upset = nullptr;
  do_ocr_fn do_ocr = nullptr;
  do_zones_fn do_zones = nullptr;
  set_param_fn set_param = nullptr;
  set_external_func_fn set_external_func = nullptr;
  set_drs_language_fn set_drs_language = nullptr;
  drs7_prep_coords_fn drs7_prep_coords = nullptr;
  drs7_read_one_fn drs7_read_one = nullptr;
  drs7_read_coordinates_fn drs7_read_coordinates = nullptr;
  drs7_free_coords_fn drs7_free_coords = nullptr;
  drs7_read_nbr_alternatives_fn drs7_read_nbr_alternatives = nullptr;
  drs7_read_alternative_fn drs7_read_alternative = nullptr;
};

// The registry value name and the language code of RecognitionLanguage 1..47.
struct recognition_language {
  const char* name;
  int32_t code;
};
// The property counts from 1 and the array from 0, so language 1, the default, is entry 0 and
// language 47 is entry 46. The property setter stores any number, so a stored value is not yet
// proof of a valid index.
extern const recognition_language kRecognitionLanguages[47];

class Ocrane final : public control_object<Ocrane, ocrane_core_base, IOcrane, IID_IOcrane> {
 public:
  explicit Ocrane(com::ModuleCount& module);
  ~Ocrane();
  // A copy would hold the same component pointers and library handle without references of its
  // own, and both destructors would release them.
  Ocrane(const Ocrane&) = delete;
  Ocrane& operator=(const Ocrane&) = delete;

  HRESULT get_AutoDetectImageOrientation(VARIANT_BOOL* Val) override;
  HRESULT put_AutoDetectImageOrientation(VARIANT_BOOL newVal) override;
  HRESULT get_BuildDate(BSTR* Val) override;
  HRESULT get_CharacterPositionDataFormat(int32_t* Val) override;
  HRESULT put_CharacterPositionDataFormat(int32_t newVal) override;
  HRESULT get_Deskew(VARIANT_BOOL* Val) override;
  HRESULT put_Deskew(VARIANT_BOOL newVal) override;
  HRESULT get_DisplayProgressWindows(VARIANT_BOOL* Val) override;
  HRESULT put_DisplayProgressWindows(VARIANT_BOOL newVal) override;
  HRESULT get_DotMatrixFont(VARIANT_BOOL* Val) override;
  HRESULT put_DotMatrixFont(VARIANT_BOOL newVal) override;
  HRESULT get_TextSpacing(int32_t* Val) override;
  HRESULT put_TextSpacing(int32_t newVal) override;
  HRESULT get_FixedPitchFontCPI(int32_t* Val) override;
  HRESULT put_FixedPitchFontCPI(int32_t newVal) override;
  HRESULT get_ImageOrientation(int32_t* Val) override;
  HRESULT put_ImageOrientation(int32_t newVal) override;
  HRESULT get_LineSeparator(BSTR* Val) override;
  HRESULT put_LineSeparator(BSTR newVal) override;
  HRESULT get_LinguisticProcessing(VARIANT_BOOL* Val) override;
  HRESULT put_LinguisticProcessing(VARIANT_BOOL newVal) override;
  HRESULT get_MeasurementSystem(int32_t* Val) override;
  HRESULT put_MeasurementSystem(int32_t newVal) override;
  HRESULT get_NumericOnly(VARIANT_BOOL* Val) override;
  HRESULT put_NumericOnly(VARIANT_BOOL newVal) override;
  HRESULT get_OcrZonesRelativeToUprightImage(VARIANT_BOOL* Val) override;
  HRESULT put_OcrZonesRelativeToUprightImage(VARIANT_BOOL newVal) override;
  HRESULT get_RecognitionLanguage(int32_t* Val) override;
  HRESULT put_RecognitionLanguage(int32_t newVal) override;
  HRESULT get_Smoothing(VARIANT_BOOL* Val) override;
  HRESULT put_Smoothing(VARIANT_BOOL newVal) override;
  HRESULT get_UnreadableCharacter(BSTR* Val) override;
  HRESULT put_UnreadableCharacter(BSTR newVal) override;
  HRESULT CloseImage(VARIANT_BOOL* Val) override;
  HRESULT ConvertListFile(BSTR ListFileFilename, BSTR OutputFilename, int32_t ConversionFormat,
                          VARIANT_BOOL* Val) override;
  HRESULT ConvertListFileToPDF(BSTR ListFileFilename, BSTR OutputFilename, VARIANT_BOOL* Val) override;
  HRESULT PerformZoneOCR(float LeftX, float TopY, float Width, float Height, VARIANT_BOOL* Val) override;
  // The one method without a success flag: what it has to say goes into Result.
  HRESULT GetJSResult(int32_t Type, int32_t Index, VARIANT* Result) override;
  HRESULT ConvertPages(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber, BSTR OutputFilename,
                       int32_t ConversionFormat, VARIANT_BOOL* Val) override;
  HRESULT ConvertPagesToPDF(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber,
                            BSTR OutputFilename, VARIANT_BOOL* Val) override;
  HRESULT DeinitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT GetCharacterPositionData(VARIANT* Data, VARIANT_BOOL* Val) override;
  HRESULT GetCharacterPositionDataSize(VARIANT* DataSize, VARIANT_BOOL* Val) override;
  HRESULT GetConfidenceData(VARIANT* Data, VARIANT_BOOL* Val) override;
  HRESULT GetConfidenceDataSize(VARIANT* DataSize, VARIANT_BOOL* Val) override;
  HRESULT GetOCRResults(VARIANT* OCRResults, VARIANT_BOOL* Val) override;
  HRESULT InitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                           VARIANT* Param5, VARIANT_BOOL* Val) override;
  HRESULT OpenImageFromDIB(int32_t DIBHandle, VARIANT_BOOL* Val) override;
  HRESULT OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT_BOOL* Val) override;
  HRESULT PerformImageOCR(VARIANT_BOOL* Val) override;

  // The row supplier handed to the engine (context: the object).
  static int32_t read_line(void* context, int32_t first_call, uint8_t* destination);

 private:
  friend struct ocrane_test_access;

  // ---- workers: null on success, else a new error list the caller owns ----
  error_class* initialize_component();
  error_class* deinitialize_component();
  error_class* internal_function(int32_t type, VARIANT* params[5]);

  // Engine binding (folder search, load, bind, languages, failures).
  error_class* locate_engine_folder();
  error_class* load_engine();
  // Called from the destructor and from a failed initialization too, so it must accept an engine
  // that is absent or was not fully loaded.
  void free_engine();
  error_class* engine_error(int32_t code, int32_t line);
  error_class* check_language_installed(int32_t language);

  // Image.
  error_class* open_image(const char* name, int32_t page_number, int32_t dib_handle, bool from_dib);
  error_class* close_image();
  error_class* read_image_state();
  error_class* prepare_image();
  error_class* detect_orientation();
  void release_prepared_image();
  error_class* give_image_to_engine(int32_t handle, int32_t& engine_result);

  // Recognition and results.
  error_class* perform_ocr(bool whole_page, float left, float top, float width, float height);
  // An array parameter is really a pointer: zone must lead to four int32_t that the caller
  // provides, and the compiler does not check the size.
  error_class* convert_zone(float left, float top, float width, float height, int32_t zone[4]);
  error_class* check_results();
  error_class* copy_data(VARIANT* data, bool positions);
  error_class* get_js_result(int32_t type, int32_t index, VARIANT& result);

  // Text conversion through the outside OCR application.
  struct job_entry {
    std::string file;
    int32_t first_page = 1;
    // The defaults 1 and 0 form no ordinary range, as the last page lies before the first; the
    // real last page has to be filled in or worked out before the pages can be counted.
    int32_t last_page = 0;
  };
  error_class* read_list_file(const char* list_file, std::vector<job_entry>& entries);
  error_class* convert_to_text(std::vector<job_entry>& entries, bool from_list, const char* output,
                               int32_t format);
  error_class* check_entry(job_entry& entry, size_t index, bool from_list, int32_t& last_page_to_use,
                           int32_t& page_count);
  error_class* needs_extraction(const job_entry& entry, int32_t last_page, int32_t page_count, bool& extract);
  error_class* extract_pages(const job_entry& entry, int32_t last_page, const char* target);
  // As with zone above, the 4 is not enforced: stand_by is a plain pointer and must lead to four
  // strings.
  error_class* drive_application(const std::vector<std::string>& inputs, const std::string& output,
                                 int32_t format, const std::string stand_by[4]);

  // Conversion to searchable PDF.
  error_class* convert_to_pdf(std::vector<job_entry>& entries, bool from_list, const char* output);

  // Checks: initialized with its sub-components (6201, message 6211).
  error_class* check_initialized();
  // Use this instead of check_initialized before touching rastora_object: the object can count as
  // initialized while that pointer is already null.
  error_class* check_image_component();
  // One error whose extra info is Ocrane's localized message `message_id`.
  error_class* ocrane_error(error_class_error_list number, int32_t message_id, int32_t line, ...);
  error_class* ocrane_error_text(error_class_error_list number, const char* extra_info, int32_t line);
  position_settings current_position_settings() const;

  // ---- object state ----
  bool continue_on_page_error = false;
  // Holds one reference, released through std::exchange so that the pointer is null afterwards. It
  // is null before initialization and after a failed one.
  IRastora* rastora_object = nullptr;
  IProbix* probix_object = nullptr;
  engine_binding engine;
  // The destructor releases the prepared image by this flag and deinitialization closes the image
  // by it, so it must be true for as long as there is something to release.
  bool image_open = false;
  float image_width = 0, image_height = 0;                // prepared
  float first_read_width = 0, first_read_height = 0;      // before rotation and reduction
  int32_t image_dpi_x = 300, image_dpi_y = 300;
  int32_t image_bits_per_pixel = 0;                        // colour scheme 2, 4 or 6
  dib_handle_class dib_view;
  int32_t bytes_per_row = 0;
  std::vector<uint8_t> transposed_image_buffer;            // the bitonal page, top-down, 1 = black
  bool bitonal_buffer_present = false;
  std::string engine_folder;                               // ends in a separator
  // The row supplier is static and gets the object as its context, so the place reached is kept
  // here between the engine's calls.
  int32_t read_line_current_line = 0;
  bool results_valid = false;
  ocr_results results;
  // Loaded early in initialization and unloaded last, as ocrane_error takes its texts from it. An
  // initialization that fails in a later step leaves it loaded.
  localization_class localization;
  // Set through InternalFunction, where no type clears it; deinitialize_component does not reset
  // it either.
  bool scanlet_folder_allowed = false;
  // InternalFunction reports this as Y or N in its first parameter.
  bool engine_in_scanlet_folder = false;
  float reduction_factor = 1.0f;

  // ---- properties ----
  bool smoothing = false;
  // The initial values hold for a new object. Neither initialize_component nor
  // deinitialize_component assigns these fields itself, so a caller's settings are not put back to
  // the defaults there.
  bool dot_matrix_font = false;
  int32_t text_spacing = 1;
  int32_t fixed_pitch_font_cpi = 0;
  bool numeric_only = false;
  bool linguistic_processing = true;
  int32_t recognition_language = 1;
  // Separate from the image component's own measurement system, which initialization sets to 3;
  // storing a value here does not pass it on.
  int32_t measurement_system = 1;
  // Putting a null or empty BSTR stores an empty string and does not bring back this default.
  std::u16string line_separator = u" ";
  std::u16string unreadable_character = u"~";
  int32_t image_orientation = 1;
  bool auto_detect_image_orientation = false;
  int32_t character_position_data_format = 1;
  bool ocr_zones_relative_to_upright_image = false;
  // Deskew and linguistic processing are the two boolean properties that start as true; a caller
  // who does not want them has to switch them off.
  bool deskew = true;
  bool display_progress_windows = false;
};
