// The object's life (initialization with its sub-components and the engine,
// deinitialization), its properties and InternalFunction.
#include "ocrane_object.h"

#include <cstdarg>
#include <new>
#include <utility>

#include "classlib/string_conversion.h"
#include "gravix/qx_critical_errors.h"
#include "ocrane_messages.h"
#include "stdfunc/utilon.h"
#include "win32/library.h"

// Brings the object up and down and keeps its settings. Initialization creates the image component
// and the file information component, then finds and loads the engine, and sets
// component_initialized only when these steps have worked; a failure releases what was made.
// Deinitialization undoes this in stages that a repeated call can resume, and the destructor
// finishes what it left. Workers return null or an error list, which the wrappers here pass to
// core_.set_operation_result while they return S_OK. The properties read and write fields directly
// and need no initialization.
const GUID LIBID_Ocrane_OCR = com::guid("{46F1E3A9-3B76-4D99-9DD0-B15CFFA7B2C6}");
const CLSID CLSID_Ocrane = com::guid("{1EDB80D3-27E9-4FE6-94BC-B553055B3C8F}");
const IID IID_IOcrane = com::guid("{6EEB6E45-E1D0-46D2-B2CC-AD20071659A8}");
const IID DIID__IOcraneEvents = com::guid("{B9782E47-E1A2-4184-A1B8-BE2BA192A763}");

namespace {

constexpr const char* kSource = "ocrane_object.cpp";

// Kept in the code and not in the resources, since it is needed exactly when those could not be
// loaded.
constexpr const char* kCannotLoadResources =
    "Unable to load the Ardex localized resource DLLs. These DLLs typically have filenames such as "
    "\"qxstrres_c.dll\" and \"qxdlgres_c.dll\". (The filenames are slightly different depending upon the "
    "language contained in the DLLs.)";

// Each CLSID goes with the IID below it. The created object comes back as void* and is cast to
// IRastora or IProbix, so the IID asked for must be that very interface's; the compiler cannot
// check it.
const CLSID CLSID_RastoraComponent = com::guid("{A1F9A19F-7FAE-4BB5-9A40-24A7047C7383}");
const IID IID_IRastoraComponent = com::guid("{26C849CD-17D0-40BB-B033-633F59B0700B}");
const CLSID CLSID_ProbixComponent = com::guid("{8CACC19B-0490-47E0-9DDB-9A35DDB12CC6}");
const IID IID_IProbixComponent = com::guid("{7656FA86-52A2-4435-A7B1-DCC047AB4D17}");

// InternalFunction types.
constexpr int32_t kContinueOnPageErrorOn = 45560;
constexpr int32_t kContinueOnPageErrorOff = 45561;
constexpr int32_t kAllowScanletFolder = 377790;
constexpr int32_t kAskScanletFolder = 377791;

// VARIANT_TRUE is -1, so a plain bool turned into a number would give 1 and fail a comparison with
// VARIANT_TRUE.
VARIANT_BOOL variant_bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// A null BSTR counts as an empty string in COM, but a u16string cannot be built from a null
// pointer. The text is taken up to its first zero character.
std::u16string text_of(BSTR b) { return b ? std::u16string(static_cast<const char16_t*>(b)) : std::u16string(); }

}  // namespace

Ocrane::Ocrane(com::ModuleCount& module) : control_object(module, {"Ocrane", CLSID_Ocrane, DIID__IOcraneEvents}) {}

Ocrane::~Ocrane() {
  // Nobody is left to receive an error here, so the returned list is just deleted; deleting null
  // does nothing.
  if (core_.component_initialized) delete deinitialize_component();
  // A deinitialization that stopped early leaves nothing behind here.
  if (image_open) release_prepared_image();
  // After a full deinitialization or a failed initialization both pointers are null. They are
  // still set if deinitialize_component returned early, for instance because a component refused
  // to deinitialize.
  if (rastora_object) rastora_object->Release();
  if (probix_object) probix_object->Release();
  free_engine();
}

HRESULT Ocrane::get_BuildDate(BSTR* Val) { return component_core::build_date(COMPONENT_BUILD_DATE, Val); }

error_class* Ocrane::ocrane_error(error_class_error_list number, int32_t message_id, int32_t line, ...) {
  va_list args;
  va_start(args, line);
  const dynamic_buffer_char_class text = localization.get_localized_string_v(message_id, args);
  va_end(args);
  return ocrane_error_text(number, text, line);
}

// The line passed in is the caller's, so the error points at the place of failure, while the
// allocation check gets the line in here. The nothrow form yields null instead of an exception.
error_class* Ocrane::ocrane_error_text(error_class_error_list number, const char* extra_info, int32_t line) {
  auto* error = new (std::nothrow) error_class(number, extra_info, kSource, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
  return error;
}

error_class* Ocrane::check_initialized() {
  return core_.check_initialized(true, OCRANE_ERR_FUNCTION_CALL_SEQUENCE, MSG_NOT_INITIALIZED, kSource, __LINE__);
}

// Initialized, and the image component still there: a deinitialization that
// stopped after releasing it leaves the object initialized without it.
error_class* Ocrane::check_image_component() {
  if (error_class* e = check_initialized()) return e;
  if (!rastora_object)
    return ocrane_error(OCRANE_ERR_FUNCTION_CALL_SEQUENCE, MSG_NOT_INITIALIZED, __LINE__);
  return nullptr;
}

// ---- initialization ----

error_class* Ocrane::initialize_component() {
  if (error_class* e = core_.check_initialized(false, OCRANE_ERR_FUNCTION_CALL_SEQUENCE, MSG_ALREADY_INITIALIZED,
                                               kSource, __LINE__))
    return e;
  // The resources come first because errors of the later steps take their texts from them. A
  // return from here needs no cleanup, as no component exists yet.
  if (error_class* e = error_class::check_resource_dll_load_success()) return e;
  if (error_class* e = utilon_check_resource_dll_load_success()) return e;
  if (!localization.load_resource_dlls_for_module("Faultry.dll"))
    return ocrane_error_text(OCRANE_ERR_CANNOT_LOAD_LIBRARY, kCannotLoadResources, __LINE__);

  error_class* result = nullptr;
  do {
    void* object = nullptr;
    if (error_class* e = create_component_instance(CLSID_RastoraComponent, IID_IRastoraComponent, &object)) {
      const dynamic_buffer_char_class text = localization.get_localized_string(MSG_IMAGE_COMPONENT_NOT_CREATED);
      e->add_error(OCRANE_ERR_CANNOT_LOAD_LIBRARY, text, kSource, __LINE__);
      result = e;
      break;
    }
    rastora_object = static_cast<IRastora*>(object);
    // Starts as VARIANT_FALSE so that a call that does not set it cannot pass for a success. The
    // error details are copied from the component itself, so this has to happen before the cleanup
    // releases it.
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = rastora_object->InitializeComponent(&ok);
    if ((result = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__)))
      break;
    // This setter has no success flag, so VARIANT_TRUE is passed on in its place and hr alone
    // decides. The object's own measurement_system is not involved.
    hr = rastora_object->put_MeasurementSystem(3);
    if ((result = copy_component_error_list(hr, VARIANT_TRUE, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource,
                                            __LINE__)))
      break;

    object = nullptr;
    if (error_class* e = create_component_instance(CLSID_ProbixComponent, IID_IProbixComponent, &object)) {
      const dynamic_buffer_char_class text = localization.get_localized_string(MSG_FILE_INFO_COMPONENT_NOT_CREATED);
      e->add_error(OCRANE_ERR_CANNOT_LOAD_LIBRARY, text, kSource, __LINE__);
      result = e;
      break;
    }
    probix_object = static_cast<IProbix*>(object);
    ok = VARIANT_FALSE;
    hr = probix_object->InitializeComponent(&ok);
    if ((result = copy_component_error_list(hr, ok, probix_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__)))
      break;

    if ((result = locate_engine_folder())) break;
    if ((result = load_engine())) break;
  } while (false);

  if (result) {
    // Every sub-component made so far goes again; the resource libraries stay.
    if (probix_object) {
      // The exchange clears the member before Release runs, so the object holds no pointer to a
      // component it has given up.
      std::exchange(probix_object, nullptr)->Release();
    }
    if (rastora_object) {
      std::exchange(rastora_object, nullptr)->Release();
    }
    // Called whether or not load_engine was reached, so it has to cope with an engine that was not
    // loaded.
    free_engine();
    return result;
  }
  core_.component_initialized = true;
  return nullptr;
}

// Stops at the first error with the steps done so far kept; a repeated call
// passes over what is already released and goes on from there.
error_class* Ocrane::deinitialize_component() {
  // An example of resuming: if the file information component refuses, rastora_object is already
  // null but component_initialized is still true. The next call therefore passes this check, skips
  // the image component and starts again at probix_object.
  if (error_class* e = check_initialized()) return e;
  if (image_open) {
    if (error_class* e = close_image()) return e;
  }
  if (rastora_object) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = rastora_object->DeinitializeComponent(&ok);
    // Either failure returns with the pointer kept, so a repeated call asks the component again. A
    // failed hr brings the component's own error list; a successful call without VARIANT_TRUE is
    // reported as a failed assertion.
    if (FAILED(hr))
      return copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
    if (ok != VARIANT_TRUE) return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "result_holder", __LINE__);
    std::exchange(rastora_object, nullptr)->Release();
  }
  if (probix_object) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = probix_object->DeinitializeComponent(&ok);
    if (FAILED(hr))
      return copy_component_error_list(hr, ok, probix_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
    if (ok != VARIANT_TRUE) return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "result_holder", __LINE__);
    std::exchange(probix_object, nullptr)->Release();
  }
  if (engine.library) {
    const BOOL freed = FreeLibrary(engine.library);
    // The binding is cleared before the result is looked at: the function pointers must not
    // outlive the library, and a repeated call must not free the same handle again, even if this
    // attempt failed.
    engine = engine_binding{};
    if (!freed) return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "retval != 0", __LINE__);
  }
  // Unloaded after the components and the engine, since errors from those steps may still need the
  // localized texts.
  if (!localization.unload_resource_dlls())
    return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "function_result", __LINE__);
  core_.component_initialized = false;
  return nullptr;
}

// ---- InternalFunction ----

error_class* Ocrane::internal_function(int32_t type, VARIANT* params[5]) {
  // There is no initialization check, so these switches can be set beforehand. The caller has made
  // sure that the five parameters are non-null variants of type VT_BSTR.
  switch (type) {
    case kContinueOnPageErrorOn:
      continue_on_page_error = true;
      return nullptr;
    case kContinueOnPageErrorOff:
      continue_on_page_error = false;
      return nullptr;
    case kAllowScanletFolder:
      scanlet_folder_allowed = true;
      return nullptr;
    case kAskScanletFolder: {
      // The answer is allocated before the old string is freed, so running out of memory here
      // leaves the parameter intact.
      BSTR answer = SysAllocString(engine_in_scanlet_folder ? u"Y" : u"N");
      if (!answer) return ocrane_error_text(OCRANE_ERR_OUT_OF_MEMORY, "", __LINE__);
      SysFreeString(params[0]->bstrVal);
      params[0]->bstrVal = answer;
      return nullptr;
    }
    default:
      // An unknown type is the caller's error; it ends nothing.
      return ocrane_error_text(OCRANE_ERR_INVALID_PARAM, "", __LINE__);
  }
}

HRESULT Ocrane::InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                                 VARIANT* Param5, VARIANT_BOOL* Val) {
  VARIANT* params[5] = {Param1, Param2, Param3, Param4, Param5};
  error_class* list = nullptr;
  // Stops at the first bad parameter. The five messages must have consecutive ids: a Param3 that
  // is no string has i = 2 and gets MSG_PARAM1_NOT_STRING + 2. The type has to match exactly; a
  // string passed with VT_BYREF is refused.
  for (int32_t i = 0; i < 5 && !list; ++i)
    if (!params[i] || params[i]->vt != VT_BSTR)
      list = ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_PARAM1_NOT_STRING + i, __LINE__);
  if (!list) {
    // The five parameters are replaced by fresh copies of their values only
    // on success; a failure leaves them as they were.
    list = internal_function(Type, params);
    if (!list && !replace_bstr_parameters(params, 5, [&](int i) {
          // Copying by length keeps zero characters inside the text; a null BSTR has length 0 and
          // becomes an empty string.
          return SysAllocStringLen(params[i]->bstrVal, SysStringLen(params[i]->bstrVal));
        }))
      list = ocrane_error_text(OCRANE_ERR_OUT_OF_MEMORY, "", __LINE__);
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

// ---- member wrappers of the life cycle ----

HRESULT Ocrane::InitializeComponent(VARIANT_BOOL* Val) {
  core_.set_operation_result(initialize_component(), Val);
  return S_OK;
}

HRESULT Ocrane::DeinitializeComponent(VARIANT_BOOL* Val) {
  core_.set_operation_result(deinitialize_component(), Val);
  return S_OK;
}

// ---- properties: plain reads and stores ----

#define OCRANE_BOOL_PROPERTY(Name, field)                  \
  HRESULT Ocrane::get_##Name(VARIANT_BOOL* Val) {          \
    if (Val) *Val = variant_bool(field);                   \
    return S_OK;                                           \
  }                                                        \
  HRESULT Ocrane::put_##Name(VARIANT_BOOL newVal) {        \
    field = newVal != 0;                                   \
    return S_OK;                                           \
  }
#define OCRANE_LONG_PROPERTY(Name, field)                  \
  HRESULT Ocrane::get_##Name(int32_t* Val) {               \
    if (Val) *Val = field;                                 \
    return S_OK;                                           \
  }                                                        \
  HRESULT Ocrane::put_##Name(int32_t newVal) {             \
    field = newVal;                                        \
    return S_OK;                                           \
  }
// The getter hands over a new BSTR that the caller frees, and unlike the numeric and boolean
// getters it answers a null Val with E_POINTER. The setter catches bad_alloc because a C++
// exception must not cross the COM boundary.
#define OCRANE_TEXT_PROPERTY(Name, field)                  \
  HRESULT Ocrane::get_##Name(BSTR* Val) {                  \
    if (!Val) return E_POINTER;                            \
    *Val = SysAllocStringLen(field.data(), static_cast<UINT>(field.size())); \
    return *Val ? S_OK : E_OUTOFMEMORY;                    \
  }                                                        \
  HRESULT Ocrane::put_##Name(BSTR newVal) {                \
    try {                                                  \
      field = text_of(newVal);                             \
    } catch (const std::bad_alloc&) {                      \
      return E_OUTOFMEMORY;                                \
    }                                                      \
    return S_OK;                                           \
  }

// Each line makes a getter and a setter. A boolean is normalized on the way in: putting 1 stores
// true, which reads back as VARIANT_TRUE, that is -1.
OCRANE_BOOL_PROPERTY(AutoDetectImageOrientation, auto_detect_image_orientation)
OCRANE_LONG_PROPERTY(CharacterPositionDataFormat, character_position_data_format)
OCRANE_BOOL_PROPERTY(Deskew, deskew)
OCRANE_BOOL_PROPERTY(DisplayProgressWindows, display_progress_windows)
OCRANE_BOOL_PROPERTY(DotMatrixFont, dot_matrix_font)
OCRANE_LONG_PROPERTY(TextSpacing, text_spacing)
OCRANE_LONG_PROPERTY(FixedPitchFontCPI, fixed_pitch_font_cpi)
OCRANE_LONG_PROPERTY(ImageOrientation, image_orientation)
OCRANE_TEXT_PROPERTY(LineSeparator, line_separator)
OCRANE_BOOL_PROPERTY(LinguisticProcessing, linguistic_processing)
OCRANE_LONG_PROPERTY(MeasurementSystem, measurement_system)
OCRANE_BOOL_PROPERTY(NumericOnly, numeric_only)
OCRANE_BOOL_PROPERTY(OcrZonesRelativeToUprightImage, ocr_zones_relative_to_upright_image)
OCRANE_LONG_PROPERTY(RecognitionLanguage, recognition_language)
OCRANE_BOOL_PROPERTY(Smoothing, smoothing)
OCRANE_TEXT_PROPERTY(UnreadableCharacter, unreadable_character)

#undef OCRANE_BOOL_PROPERTY
#undef OCRANE_LONG_PROPERTY
#undef OCRANE_TEXT_PROPERTY
