// The Pagrin component object: one PDF document at a time through the outside
// PDF library, with images prepared by the codec library, Probix and Rastora.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classlib/file_class.h"
#include "classlib/localization_class.h"
#include "com/dispatch.h"
#include "com/server.h"
#include "components/component_core.h"
#include "components/control_frame.h"
#include "memvane/qx_dynamic_buffers.h"
#include "pagrin/pagrin.h"
#include "pdf/pdflib.h"
#include "probix/probix.h"
#include "rastora/rastora.h"
#include "win32/globalmem.h"

const com::DispatchTable& pagrin_dispatch_table();

using pagrin_core_base = component_core_members<com::DispatchImpl<IPagrin, &pagrin_dispatch_table>>;

// Thrown by the library's error handler for a fatal error; caught by the
// guard of the member that is running (the library calls the handler after
// its own work has returned, so nothing of it is unwound).
struct pdflib_fatal_error {};

// Messages of Pagrin's string library.
namespace pagrin_msg {
constexpr int32_t PARAM1_NOT_TEXT = 5407;  // to 5411 for Param5
constexpr int32_t ALREADY_INITIALIZED = 5412;
constexpr int32_t NOT_INITIALIZED = 5413;
constexpr int32_t NO_RASTORA = 5414;
constexpr int32_t NO_LIBRARY_OBJECT = 5416;
constexpr int32_t PAGE_WIDTH = 5417;
constexpr int32_t PAGE_HEIGHT = 5418;
constexpr int32_t PREPARATION_FAILED = 5419;
constexpr int32_t UNKNOWN_INTERNAL_FUNCTION = 5420;
constexpr int32_t IMAGE_REFUSED = 5421;
constexpr int32_t FILE_NAME_TOO_LONG = 5422;
constexpr int32_t IMAGE_NOT_OPEN = 5424;
constexpr int32_t ALIGNMENT = 5425;
constexpr int32_t BOX_SIZE = 5426;
constexpr int32_t FONT_NOT_LOADED = 5427;
constexpr int32_t ROTATION = 5429;
constexpr int32_t ARRAY_MISSING = 5430;
constexpr int32_t ARRAY_NOT_ONE_DIMENSION = 5431;
constexpr int32_t ARRAY_NOT_VARIANT = 5432;
constexpr int32_t ELEMENT_NOT_R4 = 5433;
constexpr int32_t POSITIONS_EXHAUSTED = 5434;
constexpr int32_t BOX_INVERTED = 5435;
constexpr int32_t POSITIONS_LEFT_OVER = 5436;
constexpr int32_t EMPTY_BOOKMARK = 5437;
constexpr int32_t FATAL_LIBRARY_ERROR = 5442;
constexpr int32_t POSITIONS_NOT_ARRAY = 5443;
constexpr int32_t TEXT_STYLE = 5444;
constexpr int32_t NO_PROBIX = 5445;
constexpr int32_t NO_PLACEMENT = 5446;
constexpr int32_t INPUT_MISSING = 5447;
constexpr int32_t LISTED_FILE_MISSING = 5448;
constexpr int32_t FIRST_BELOW_ONE = 5449;         // list: + 1; the pairs up to 5456
constexpr int32_t LAST_BELOW_ZERO = 5451;
constexpr int32_t LAST_BELOW_FIRST = 5453;
constexpr int32_t BEYOND_PAGE_COUNT = 5455;
constexpr int32_t LINE_WITHOUT_FEED = 5457;
constexpr int32_t FONT_NOT_EMBEDDABLE = 5458;
constexpr int32_t JS_RESULT_TYPE = 5459;
constexpr int32_t JS_NOT_STORED = 5460;
constexpr int32_t IMAGE_CONVERSION = 5461;
constexpr int32_t INFO_KEY_EMPTY = 5462;
constexpr int32_t INFO_VALUE = 5463;
constexpr int32_t NOT_FINITE = 5464;
constexpr int32_t POSITION_DATA_NOT_FINITE = 5465;
constexpr int32_t NEGATIVE_FONT_SIZE = 5466;
constexpr int32_t NO_SUCH_BOOKMARK = 5467;
constexpr int32_t NO_PAGES = 5468;
}  // namespace pagrin_msg

class Pagrin final : public control_object<Pagrin, pagrin_core_base, IPagrin, IID_IPagrin> {
 public:
  explicit Pagrin(com::ModuleCount& module);
  // Ends an open page and document (writing the file) and deinitializes,
  // discarding errors, before the library is shut down.
  ~Pagrin();
  Pagrin(const Pagrin&) = delete;
  Pagrin& operator=(const Pagrin&) = delete;

  HRESULT get_BuildDate(BSTR* Val) override;
  HRESULT StartPDFFile(BSTR Filename, BSTR DocumentTitle, BSTR DocumentCreator, BSTR DocumentAuthor,
                       BSTR DocumentSubject, VARIANT_BOOL* Val) override;
  HRESULT StartPage(float PageWidth, float PageHeight, VARIANT_BOOL* Val) override;
  HRESULT EndPage(VARIANT_BOOL* Val) override;
  HRESULT EndPDFFile(VARIANT_BOOL* Val) override;
  HRESULT AddImage(int32_t ImageIdentifier, float LeftX, float TopY, float Width, float Height,
                   int32_t ImageAlignment, VARIANT* PositionInformationIdentifier, VARIANT_BOOL* Val) override;
  HRESULT CloseImage(int32_t ImageIdentifier, VARIANT_BOOL* Val) override;
  HRESULT OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT* ImageIdentifier, VARIANT_BOOL* Val) override;
  HRESULT AddText(BSTR TextString, float LeftX, float TopY, int32_t TextStyle, BSTR FontName, float FontPointSize,
                  VARIANT_BOOL EmbedFont, VARIANT_BOOL* Val) override;
  HRESULT AddPositionedText(BSTR TextString, int32_t PositionInformationIdentifier, VARIANT* CharacterPositionData,
                            int32_t TextStyle, BSTR FontName, VARIANT_BOOL EmbedFont, int32_t Rotation,
                            VARIANT_BOOL* Val) override;
  HRESULT InitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT DeinitializeComponent(VARIANT_BOOL* Val) override;
  HRESULT OpenImageFromDIB(int32_t DIBHandle, VARIANT* ImageIdentifier, VARIANT_BOOL* Val) override;
  HRESULT AddBookmark(BSTR BookmarkText, int32_t ParentIdentifier, VARIANT_BOOL BookmarkOpen,
                      VARIANT* GeneratedIdentifier, VARIANT_BOOL* Val) override;
  HRESULT InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                           VARIANT* Param5, VARIANT_BOOL* Val) override;
  HRESULT DetermineImageOutputMetrics(int32_t ImageIdentifier, float LeftX, float TopY, float Width, float Height,
                                      int32_t ImageAlignment, VARIANT* ActualLeftX, VARIANT* ActualTopY,
                                      VARIANT* ActualWidth, VARIANT* ActualHeight, VARIANT* ScalingFactor,
                                      VARIANT_BOOL* Val) override;
  HRESULT ConvertPages(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber, BSTR OutputFilename,
                       VARIANT_BOOL* Val) override;
  HRESULT CalcTextWidth(BSTR TextString, BSTR FontName, float FontPointSize, VARIANT* TextWidth,
                        VARIANT_BOOL* Val) override;
  HRESULT ConvertListFile(BSTR ListFileFilename, BSTR OutputFilename, VARIANT_BOOL* Val) override;
  HRESULT GetJSResult(int32_t Type, VARIANT* Result) override;
  HRESULT get_ImageConversion(int32_t* Val) override;
  HRESULT put_ImageConversion(int32_t newVal) override;

  // The library's error handler (the object is the library object's opaque pointer).
  static void pdflib_error_handler(PDF* p, int type, const char* message);

 private:
  struct open_image_record {
    int32_t handle = 0;  // also the client's image identifier
    int32_t width = 0, height = 0;  // pixels
    int32_t resolution_x = 0, resolution_y = 0;  // dots per inch
  };
  struct placement_record {
    float left_x = 0, top_y = 0, width = 0, height = 0;  // inches from the page's top-left corner
    float scaling_factor = 0;
  };
  struct output_metrics {
    float left_x = 0, top_y = 0, width = 0, height = 0, scaling_factor = 0;
  };
  // Image kinds handed to the library, numbered as the codec's image types.
  enum image_kind : int32_t { KIND_TIFF = 1, KIND_JPEG = 2, KIND_GIF = 5 };
  // The document and page states a member needs (see `prologue`).
  enum class document_need { none, started };
  enum class page_need { any, none, open };
  enum class conversion_kind { pages, list };
  struct conversion_entry {
    std::string file_name;
    int32_t first_page = 1;
    int32_t last_page = 0;  // 0: the file's last page
  };

  // ---- high_level_functions.cpp: the members' work ----
  error_class* initialize_component();
  error_class* deinitialize_component();
  error_class* start_pdf_file(const char* file_name, const char* title, const char* creator, const char* author,
                              const char* subject);
  error_class* start_page(float width, float height);
  error_class* end_page();
  error_class* end_pdf_file();
  error_class* internal_function(int32_t type, dynamic_buffer_char_class (&params)[5]);
  error_class* open_image(const char* name, int32_t page_number, HGLOBAL dib, int32_t& identifier);
  error_class* close_image(int32_t identifier);
  error_class* determine_image_output_metrics(int32_t identifier, float left_x, float top_y, float width,
                                              float height, int32_t alignment, output_metrics& out);
  error_class* add_image(int32_t identifier, float left_x, float top_y, float width, float height,
                         int32_t alignment, int32_t& position_identifier);
  error_class* add_text(const char16_t* text, float left_x, float top_y, int32_t style, const char* font_name,
                        float point_size, bool embed);
  error_class* add_positioned_text(const char16_t* text, int32_t position_identifier, VARIANT& positions,
                                   int32_t style, const char* font_name, bool embed, int32_t rotation);
  error_class* calc_text_width(const char16_t* text, const char* font_name, float point_size, float& width);
  error_class* add_bookmark(const char* text, int32_t parent, bool open, int32_t& identifier);
  error_class* convert_pages(const char* input, int32_t first_page, int32_t last_page, const char* output);
  error_class* convert_list_file(const char* list_file, const char* output);
  error_class* convert_image_files(const std::vector<conversion_entry>& entries, const char* output,
                                   conversion_kind kind);

  // The checks every member that calls the library begins with, in order.
  error_class* prologue(document_need document, page_need page, int32_t line);
  error_class* check_sub_component(const void* sub_component, int32_t line);
  // Runs `work` with the recovery point in force: a fatal library error
  // during it ends in `recover`, whose error is the result.
  template <class Work>
  error_class* guarded(Work&& work) {
    try {
      return work();
    } catch (const pdflib_fatal_error&) {
      return recover();
    }
  }
  error_class* recover();
  // Drops the open document unwritten: its file goes if the document created it, an
  // existing file stays as it was.
  void discard_document();
  open_image_record* find_open_image(int32_t handle);
  error_class* draw_positioned_words(const char16_t* text, int32_t font, float k, float x0, float y0, float h);

  // ---- low_level_functions.cpp ----
  error_class* load_font(const char* name, bool embed, int32_t& font);
  // The codec's part of preparing an image for the library: 0 and the file,
  // page and kind to open, or a non-zero code.
  // `temporary` receives the temporary file when the image is re-encoded.
  int32_t prepare_image_file(const char* name, int32_t page_number, HGLOBAL dib,
                             std::optional<temporary_file_class>& temporary, std::string& file, int32_t& page,
                             int32_t& kind);
  // Rastora opens `page` of `source` and saves it as `target` in the format
  // and compression given.
  error_class* convert_with_rastora(const char* source, int32_t page, const char* target, int32_t file_format,
                                    int32_t compression_type);
  // Text for the library: ANSI, or UTF-16 bytes when the Unicode switch is on.
  std::string library_text(const char16_t* text, size_t length) const;
  void set_text(int32_t font, const char16_t* text, size_t length, bool continue_line);
  double string_width(const char16_t* text, size_t length, int32_t font, double size);

  // ---- errors (source file stem, line, number, message or text) ----
  error_class* error_message(const char* source, int32_t line, error_class_error_list number, int32_t message_id,
                             ...);
  static error_class* error_text(const char* source, int32_t line, error_class_error_list number,
                                 const char* extra_info);
  error_class* sub_component_error(HRESULT hr, VARIANT_BOOL ok, IComponentCore* sub_component, const char* source,
                                   int32_t line);

  // ---- script-result slots ----
  static constexpr int32_t kSlots = 9;
  struct script_slot {
    bool stored = false;
    VARIANT value{};  // VT_I4 or VT_R4
  };
  void store_slot(int32_t type, const VARIANT& value);
  error_class* get_js_result(int32_t type, VARIANT& result);

  // bool component_initialized lives in core_.
  error_class* pdflib_fatal_error_handler_error = nullptr;  // owned while set
  PDF* pdf_doc = nullptr;
  bool pdf_file_open = false;
  std::string output_file_name;
  bool page_open = false;
  int32_t pages_ended = 0;  // pages of the open document that are finished
  // Nesting depth of each bookmark of the open document (1 for a top-level one), by
  // identifier - 1: a parent is checked here before the library sees it.
  std::vector<int32_t> bookmark_depths;
  float page_width = 0, page_height = 0;  // inches
  IRastora* rastora_object = nullptr;
  IProbix* probix_object = nullptr;
  localization_class localization;
  bool unicode_text = false;
  bool linearize_output = false;
  bool in_memory_output = false;
  std::vector<open_image_record> open_image_list;
  std::vector<placement_record> placed_image_list;
  // The position buffer of AddPositionedText: the values, how many were
  // consumed, the current group (count, left, top, width, height) and the
  // index of the next character in it.
  struct position_buffer_state {
    std::vector<float> values;
    size_t consumed = 0;
    int32_t group_count = 0;
    float group_left = 0, group_top = 0, group_width = 0, group_height = 0;
    int32_t group_index = 0;
    bool group_read = false;
  } position_buffer;
  float next_position_value();
  void next_character_box(float& left, float& top, float& right, float& bottom);
  int32_t ImageConversion = 1;
  script_slot script_result_slots[kSlots];
};
