// The Pagrin object's frame and member wrappers: text parameters converted,
// the work run, out values and script-result slots filled on success, the
// operation result set.
#include <cstdarg>
#include <new>

#include "classlib/string_conversion.h"
#include "gravix/qx_critical_errors.h"
#include "pagrin_object.h"

using namespace pagrin_msg;

// COM clients find the library, class, interface and event set by these identifiers, so changing
// one cuts off programs built or registered against it. The constructor hands the class and event
// identifiers to control_object.
const GUID LIBID_Qx_PDF_Generation = com::guid("{89CB2328-BEE9-4199-A7FA-DB2DAC0118FB}");
const CLSID CLSID_Pagrin = com::guid("{1D7DF2F5-5DD9-41A9-8695-88EFF11EAD3B}");
const IID IID_IPagrin = com::guid("{796E100E-3C69-4DE1-9E0E-7832A5B750C6}");
const IID DIID__IPagrinEvents = com::guid("{8D95816D-5100-48A9-991D-140FFE927983}");

namespace {

constexpr const char* kSource = "pagrin";

// Script-result slots.
constexpr int32_t SLOT_IMAGE = 1;
// The slot numbers are part of the interface: a script passes them as GetJSResult's Type, so
// renumbering them would make existing scripts read the wrong value.
constexpr int32_t SLOT_PLACEMENT = 2;
constexpr int32_t SLOT_METRICS = 3;  // 3 to 7: left, top, width, height, scaling factor
// Follows directly after the metrics, whose five values fill SLOT_METRICS + 0 to SLOT_METRICS + 4,
// that is 3 to 7.
constexpr int32_t SLOT_BOOKMARK = 8;
constexpr int32_t SLOT_TEXT_WIDTH = 9;

// The variants built here and in float_variant hold a plain number and own no memory, so they can
// be copied into a slot or an output by assignment and need no VariantClear.
VARIANT long_variant(int32_t v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

VARIANT float_variant(float v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_R4;
  r.fltVal = v;
  return r;
}

// A null BSTR is COM's usual form of an empty string, so it is turned into empty text here and the
// work methods need not tell the two apart.
dynamic_buffer_char_class ansi(BSTR text) { return dynamic_buffer_char_class(text ? text : u""); }
// Returns the caller's own buffer, not a copy, so the pointer is good for the duration of the
// member call. The text stays UTF-16 because library_text picks the encoding later, by
// unicode_text.
const char16_t* utf16(BSTR text) { return text ? text : u""; }

}  // namespace

// PDF_boot is paired with the PDF_shutdown in the destructor.
Pagrin::Pagrin(com::ModuleCount& module) : control_object(module, {"Pagrin", CLSID_Pagrin, DIID__IPagrinEvents}) {
  PDF_boot();
}

Pagrin::~Pagrin() {
  // An object released in the middle of a document is wound down from the inside out: page, then
  // file, then component. Nobody is left to receive the error lists these steps return, so they
  // are deleted at once; deleting the null of a successful step does nothing.
  if (core_.component_initialized) {
    if (page_open) delete end_page();
    if (pdf_file_open) delete end_pdf_file();
    delete deinitialize_component();
  }
  // Whatever a failed step above left behind goes too.
  if (pdf_doc) PDF_delete(pdf_doc);
  // The converters are released and any remaining document deleted before PDF_shutdown. The error
  // kept by pdflib_error_handler goes last, since the library calls above could still reach that
  // handler, which reads and sets the field.
  if (rastora_object) rastora_object->Release();
  if (probix_object) probix_object->Release();
  PDF_shutdown();
  delete pdflib_fatal_error_handler_error;
}

HRESULT Pagrin::get_BuildDate(BSTR* Val) { return component_core::build_date(COMPONENT_BUILD_DATE, Val); }

// ---- errors ----

error_class* Pagrin::error_message(const char* source, int32_t line, error_class_error_list number,
                                   int32_t message_id, ...) {
  // Before InitializeComponent has loaded the component's own libraries the
  // text comes through the error object's (the messages used then take no
  // values).
  if (!localization.string_resource_dll) {
    // The error carries the source and line of the caller, while an allocation failure is reported
    // against this place. The nothrow form yields null instead of an exception, so that the check
    // on the next line gets to see it.
    auto* error = new (std::nothrow) error_class(number, message_id, source, line);
    handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
    return error;
  }
  // The values after message_id are passed on unread; their number and types have to fit the
  // message's text, which the compiler cannot check.
  va_list args;
  va_start(args, message_id);
  const dynamic_buffer_char_class text = localization.get_localized_string_v(message_id, args);
  va_end(args);
  return error_text(source, line, number, text);
}

// For errors whose detail is already text, such as the name of a failed assertion, so nothing is
// looked up in the string resources. error_message ends here too once it has its localized text.
error_class* Pagrin::error_text(const char* source, int32_t line, error_class_error_list number,
                                const char* extra_info) {
  auto* error = new (std::nothrow) error_class(number, extra_info, source, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
  return error;
}

// Turns the outcome of a call to another component into this object's own error list. Callers such
// as convert_with_rastora take null to mean that both the HRESULT and the returned flag were good.
error_class* Pagrin::sub_component_error(HRESULT hr, VARIANT_BOOL ok, IComponentCore* sub_component,
                                         const char* source, int32_t line) {
  return copy_component_error_list(hr, ok, sub_component, PAGRIN_ERR_COM_CALL_FAILED, source, line);
}

// ---- script-result slots ----

void Pagrin::store_slot(int32_t type, const VARIANT& value) {
  // Types count from 1 and the array from 0. The range is not checked here, as the wrappers pass
  // the SLOT_ constants; a type that comes from a script is checked in get_js_result. A newer
  // result replaces one that was not fetched.
  script_result_slots[type - 1].value = value;
  script_result_slots[type - 1].stored = true;
}

error_class* Pagrin::get_js_result(int32_t type, VARIANT& result) {
  if (error_class* e = core_.check_initialized(true, PAGRIN_ERR_FUNCTION_CALL_SEQUENCE, NOT_INITIALIZED, kSource,
                                               __LINE__))
    return e;
  if (type < 1 || type > kSlots) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, JS_RESULT_TYPE);
  // Reading empties the slot. After an open that gave identifier 4, the first request for type 1
  // returns 4 and the second fails with JS_NOT_STORED until another open succeeds. A failed open
  // leaves an older stored value in place.
  script_slot& slot = script_result_slots[type - 1];
  if (!slot.stored) return error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, JS_NOT_STORED);
  result = slot.value;
  slot.stored = false;
  return nullptr;
}

// ---- member wrappers ----

HRESULT Pagrin::InitializeComponent(VARIANT_BOOL* Val) {
  // The pattern of the wrappers below: the work method returns an error list, null for success,
  // and set_operation_result turns it into Val. The HRESULT stays S_OK even when the work fails,
  // so callers have to look at Val.
  core_.set_operation_result(initialize_component(), Val);
  return S_OK;
}

HRESULT Pagrin::DeinitializeComponent(VARIANT_BOOL* Val) {
  core_.set_operation_result(deinitialize_component(), Val);
  return S_OK;
}

HRESULT Pagrin::StartPDFFile(BSTR Filename, BSTR DocumentTitle, BSTR DocumentCreator, BSTR DocumentAuthor,
                             BSTR DocumentSubject, VARIANT_BOOL* Val) {
  // The converted texts are named locals so that their buffers outlive the call that uses them.
  const dynamic_buffer_char_class file = ansi(Filename), title = ansi(DocumentTitle), creator = ansi(DocumentCreator),
                                  author = ansi(DocumentAuthor), subject = ansi(DocumentSubject);
  core_.set_operation_result(start_pdf_file(file, title, creator, author, subject), Val);
  return S_OK;
}

HRESULT Pagrin::StartPage(float PageWidth, float PageHeight, VARIANT_BOOL* Val) {
  core_.set_operation_result(start_page(PageWidth, PageHeight), Val);
  return S_OK;
}

HRESULT Pagrin::EndPage(VARIANT_BOOL* Val) {
  core_.set_operation_result(end_page(), Val);
  return S_OK;
}

HRESULT Pagrin::EndPDFFile(VARIANT_BOOL* Val) {
  core_.set_operation_result(end_pdf_file(), Val);
  return S_OK;
}

HRESULT Pagrin::OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT* ImageIdentifier, VARIANT_BOOL* Val) {
  // Checked before the work starts, so that no image is opened whose identifier could not be
  // handed back. This exit leaves the operation result as it was.
  if (!ImageIdentifier) return E_POINTER;
  const dynamic_buffer_char_class name = ansi(ImageName);
  int32_t identifier = 0;
  error_class* list = open_image(name, PageNumber, nullptr, identifier);
  if (!list) {
    // The identifier goes out twice: through the parameter, and into a slot for scripts that fetch
    // it with GetJSResult. Both happen on success alone, so a failed call leaves the caller's
    // variant untouched.
    com::put_output(ImageIdentifier, long_variant(identifier));
    store_slot(SLOT_IMAGE, long_variant(identifier));
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Pagrin::OpenImageFromDIB(int32_t DIBHandle, VARIANT* ImageIdentifier, VARIANT_BOOL* Val) {
  if (!ImageIdentifier) return E_POINTER;
  int32_t identifier = 0;
  // A null handle is no DIB: the open then fails as an unrecognised file.
  const HGLOBAL dib = globalmem::handle_from_value(static_cast<uint32_t>(DIBHandle));
  // The empty name and page -1 fill the places of the file parameters, which have no meaning for a
  // DIB. The result shares SLOT_IMAGE with OpenImageFromFile, so the later of the two opens is the
  // one a script gets.
  error_class* list = open_image("", -1, dib, identifier);
  if (!list) {
    com::put_output(ImageIdentifier, long_variant(identifier));
    store_slot(SLOT_IMAGE, long_variant(identifier));
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Pagrin::CloseImage(int32_t ImageIdentifier, VARIANT_BOOL* Val) {
  core_.set_operation_result(close_image(ImageIdentifier), Val);
  return S_OK;
}

HRESULT Pagrin::DetermineImageOutputMetrics(int32_t ImageIdentifier, float LeftX, float TopY, float Width,
                                            float Height, int32_t ImageAlignment, VARIANT* ActualLeftX,
                                            VARIANT* ActualTopY, VARIANT* ActualWidth, VARIANT* ActualHeight,
                                            VARIANT* ScalingFactor, VARIANT_BOOL* Val) {
  // All five targets are checked up front, so the metrics are never delivered in part.
  if (!ActualLeftX || !ActualTopY || !ActualWidth || !ActualHeight || !ScalingFactor) return E_POINTER;
  output_metrics m;
  // The lambda captures m by reference, which is how the computed values get out; guarded itself
  // returns the error list.
  error_class* list =
      guarded([&] { return determine_image_output_metrics(ImageIdentifier, LeftX, TopY, Width, Height,
                                                          ImageAlignment, m); });
  if (!list) {
    // Both arrays must keep the order of the slots, because the loop index ties them together: i =
    // 0 is the left edge in slot 3, i = 4 the scaling factor in slot 7.
    const float values[5] = {m.left_x, m.top_y, m.width, m.height, m.scaling_factor};
    VARIANT* targets[5] = {ActualLeftX, ActualTopY, ActualWidth, ActualHeight, ScalingFactor};
    for (int32_t i = 0; i < 5; ++i) {
      com::put_output(targets[i], float_variant(values[i]));
      store_slot(SLOT_METRICS + i, float_variant(values[i]));
    }
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Pagrin::AddImage(int32_t ImageIdentifier, float LeftX, float TopY, float Width, float Height,
                         int32_t ImageAlignment, VARIANT* PositionInformationIdentifier, VARIANT_BOOL* Val) {
  if (!PositionInformationIdentifier) return E_POINTER;
  int32_t index = 0;
  error_class* list = add_image(ImageIdentifier, LeftX, TopY, Width, Height, ImageAlignment, index);
  if (!list) {
    com::put_output(PositionInformationIdentifier, long_variant(index));
    store_slot(SLOT_PLACEMENT, long_variant(index));
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Pagrin::AddText(BSTR TextString, float LeftX, float TopY, int32_t TextStyle, BSTR FontName,
                        float FontPointSize, VARIANT_BOOL EmbedFont, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class font = ansi(FontName);
  // VARIANT_TRUE is -1, not 1, so flags are compared with VARIANT_FALSE and any other value counts
  // as true.
  core_.set_operation_result(
      add_text(utf16(TextString), LeftX, TopY, TextStyle, font, FontPointSize, EmbedFont != VARIANT_FALSE), Val);
  return S_OK;
}

HRESULT Pagrin::AddPositionedText(BSTR TextString, int32_t PositionInformationIdentifier,
                                  VARIANT* CharacterPositionData, int32_t TextStyle, BSTR FontName,
                                  VARIANT_BOOL EmbedFont, int32_t Rotation, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class font = ansi(FontName);
  // The position data is an input and may be left out: a null pointer becomes an empty variant
  // (VT_EMPTY) instead of an E_POINTER return.
  VARIANT none;
  VariantInit(&none);
  core_.set_operation_result(
      add_positioned_text(utf16(TextString), PositionInformationIdentifier,
                          CharacterPositionData ? *CharacterPositionData : none, TextStyle, font,
                          EmbedFont != VARIANT_FALSE, Rotation),
      Val);
  return S_OK;
}

HRESULT Pagrin::CalcTextWidth(BSTR TextString, BSTR FontName, float FontPointSize, VARIANT* TextWidth,
                              VARIANT_BOOL* Val) {
  if (!TextWidth) return E_POINTER;
  const dynamic_buffer_char_class font = ansi(FontName);
  float width = 0;
  error_class* list = calc_text_width(utf16(TextString), font, FontPointSize, width);
  if (!list) {
    com::put_output(TextWidth, float_variant(width));
    store_slot(SLOT_TEXT_WIDTH, float_variant(width));
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Pagrin::AddBookmark(BSTR BookmarkText, int32_t ParentIdentifier, VARIANT_BOOL BookmarkOpen,
                            VARIANT* GeneratedIdentifier, VARIANT_BOOL* Val) {
  if (!GeneratedIdentifier) return E_POINTER;
  const dynamic_buffer_char_class text = ansi(BookmarkText);
  int32_t identifier = 0;
  error_class* list = add_bookmark(text, ParentIdentifier, BookmarkOpen != VARIANT_FALSE, identifier);
  if (!list) {
    com::put_output(GeneratedIdentifier, long_variant(identifier));
    store_slot(SLOT_BOOKMARK, long_variant(identifier));
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Pagrin::InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                                 VARIANT* Param5, VARIANT_BOOL* Val) {
  // The five parameters are input and output at once: their texts are converted, handed to
  // internal_function as an array and then written back from that same array.
  VARIANT* params[5] = {Param1, Param2, Param3, Param4, Param5};
  for (int32_t i = 0; i < 5; ++i) {
    // The type must be exactly VT_BSTR; a by-reference string is refused as well. All five are
    // checked before any work. The message is found by offset, so a bad third parameter (i = 2)
    // gives PARAM1_NOT_TEXT + 2, and the five message numbers must stay consecutive.
    if (!params[i] || params[i]->vt != VT_BSTR) {
      core_.set_operation_result(error_message(kSource, __LINE__, PAGRIN_ERR_INVALID_PARAM, PARAM1_NOT_TEXT + i),
                                 Val);
      return S_OK;
    }
  }
  dynamic_buffer_char_class texts[5];
  for (int32_t i = 0; i < 5; ++i) texts[i] = ansi(params[i]->bstrVal);
  error_class* list = internal_function(Type, texts);
  if (!list) {
    // The caller's strings are replaced only after internal_function has succeeded. If the
    // replacement fails, the call as a whole is reported as out of memory.
    if (!replace_bstr_parameters(params, 5, [&](int i) { return texts[i].allocate_bstr(); }))
      list = error_text(kSource, __LINE__, PAGRIN_ERR_OUT_OF_MEMORY, "");
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT Pagrin::ConvertPages(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber, BSTR OutputFilename,
                             VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class input = ansi(InputFilename), output = ansi(OutputFilename);
  core_.set_operation_result(convert_pages(input, StartPageNumber, EndPageNumber, output), Val);
  return S_OK;
}

HRESULT Pagrin::ConvertListFile(BSTR ListFileFilename, BSTR OutputFilename, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class list_file = ansi(ListFileFilename), output = ansi(OutputFilename);
  core_.set_operation_result(convert_list_file(list_file, output), Val);
  return S_OK;
}

HRESULT Pagrin::GetJSResult(int32_t Type, VARIANT* Result) {
  // The value is handed out once; without a place for it, it stays stored.
  if (!Result) return E_POINTER;
  VARIANT out;
  VariantInit(&out);
  error_class* list = get_js_result(Type, out);
  if (!list) com::put_output(Result, out);
  // There is no Val parameter here, so the outcome travels in the HRESULT that set_js_result
  // returns, unlike in the other wrappers.
  return core_.set_js_result(list);
}

HRESULT Pagrin::get_ImageConversion(int32_t* Val) {
  // Neither this accessor nor the setter below touches the operation result, so the outcome of the
  // last member call can still be read afterwards.
  if (Val) *Val = ImageConversion;
  return S_OK;
}

HRESULT Pagrin::put_ImageConversion(int32_t newVal) {
  ImageConversion = newVal;
  return S_OK;
}
