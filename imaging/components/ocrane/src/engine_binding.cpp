// Finding, loading and binding the outside OCR engine, its failure codes,
// and the recognition languages with their installation check.
#include <cstdlib>
#include <cstring>

#include "gravix/qx_critical_errors.h"
#include "ocrane_messages.h"
#include "ocrane_object.h"
#include "stdfunc/utilon.h"
#include "win32/files.h"
#include "win32/library.h"

namespace {

// Serves two purposes: its Path value gives the engine's folder, and its values named after the
// languages tell which of them are installed.
constexpr const char* kEngineKey = "SOFTWARE\\Quintrel\\ZIVE\\9.0";
constexpr const char* kScanletKey = "SOFTWARE\\Quintrel\\Scanlet";
// Carries no folder, so the loader's search order decides where it is found; load_engine makes the
// engine's folder current first for that reason.
constexpr const char* kEngineLibrary = "DRS832.DLL";
constexpr size_t kMaxPath = 260;  // with the terminator

// A string value, or the empty text when the key or the value is missing.
std::string registry_text(const char* key, const char* name) {
  // The error object belongs to the caller of the registry function and is deleted here. Callers
  // cannot tell a missing value from an empty one, and locate_engine_folder treats both as not
  // set.
  dynamic_buffer_char_class value;
  if (error_class* e = read_registry_string_value(HKEY_LOCAL_MACHINE, key, name, value)) {
    delete e;
    return {};
  }
  return static_cast<const char*>(value) ? std::string(static_cast<const char*>(value)) : std::string();
}

// F is deduced from the field, so the type declared in engine_binding is what fixes the signature
// of the call. The cast checks nothing: a changed declaration still compiles and binds by name
// alone.
template <class F>
bool bind(HMODULE library, const char* name, F& f) {
  f = reinterpret_cast<F>(GetProcAddress(library, name));
  return f != nullptr;
}

}  // namespace

// Does nothing and returns 0; detect_orientation gives it to drs7_init for both callback
// arguments.
int32_t engine_callback() { return 0; }

// The order is part of the interface: a language number is a position here plus one, while the
// second field is the code the engine takes. Number 5 is entry 4, Russian, with engine code 32.
// Inserting or sorting entries would change the meaning of numbers clients already use. The names
// also serve as registry value names, so their spelling must stay as it is.
const recognition_language kRecognitionLanguages[47] = {
    {"English", 1},          {"French", 3},           {"German", 2},          {"Italian", 5},
    {"Russian", 32},         {"Spanish", 4},          {"Portuguese", 11},     {"Dutch", 10},
    {"Danish", 8},           {"Norwegian", 9},        {"Swedish", 7},         {"British English", 6},
    {"Brazilian", 12},       {"Galician", 13},        {"Icelandic", 15},      {"Greek", 17},
    {"Czech", 18},           {"Hungarian", 19},       {"Polish", 20},         {"Romanian", 21},
    {"Slovak", 22},          {"Croatian", 23},        {"Serbian", 24},        {"Slovenian", 25},
    {"Luxemburgh", 28},      {"Finnish", 29},         {"Turkish", 30},        {"Byelorussian", 33},
    {"Ukrainian", 34},       {"Macedonian", 35},      {"Bulgarian", 36},      {"Estonian", 38},
    {"Lithuanian", 39},      {"Afrikaans", 41},       {"Albanian", 42},       {"Catalan", 43},
    {"Irish Gaelic", 44},    {"Scottish Gaelic", 45}, {"Basque", 46},         {"Breton", 47},
    {"Corsican", 48},        {"Frisian", 49},         {"Nynorsk", 50},        {"Indonesian", 51},
    {"Malay", 52},           {"Swahili", 53},         {"Tagalog", 54},
};

// Takes the first source that applies: the engine's own Path, then the Scanlet folder if
// scanlet_folder_allowed permits it, then the application's directory. The member engine_folder is
// written only at the end, so a refused folder leaves the earlier one in place.
error_class* Ocrane::locate_engine_folder() {
  const std::string path = registry_text(kEngineKey, "Path");
  const std::string path_auto = registry_text(kScanletKey, "PathAuto");
  std::string folder;
  // Cleared first, so that the flag from an earlier search does not survive when another source
  // wins this time.
  engine_in_scanlet_folder = false;
  if (!path.empty()) {
    folder = path;
  } else if (!path_auto.empty() && scanlet_folder_allowed) {
    folder = path_auto;
    engine_in_scanlet_folder = true;
  } else {
    char application[kMaxPath] = {};
    get_application_directory(application);
    folder = application;
  }
  // load_engine appends the library name directly, so the folder must end in a separator:
  // "C:\Zive" becomes "C:\Zive\". With the separator it may have at most 259 characters, which
  // leaves room for the terminator.
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  // A folder that does not fit a path buffer is refused rather than cut.
  if (folder.size() >= kMaxPath) {
    engine_in_scanlet_folder = false;
    return ocrane_error(OCRANE_ERR_CANNOT_LOAD_LIBRARY, MSG_ENGINE_NOT_LOADED, __LINE__);
  }
  engine_folder = folder;
  return nullptr;
}

// Makes the engine's folder current while loading, so that the library is looked for there, then
// puts the old directory back. The current directory belongs to the whole process, so other
// threads see the change meanwhile.
error_class* Ocrane::load_engine() {
  char saved[kMaxPath] = {};
  const DWORD saved_length = GetCurrentDirectoryA(sizeof saved, saved);
  HMODULE library = nullptr;
  if (SetCurrentDirectoryA(engine_folder.c_str())) {
    library = LoadLibraryA(kEngineLibrary);
  } else if (engine_folder[0] == '/') {
    // The machine's current directory holds machine folders only: a host
    // folder is searched by naming the library in it.
    std::string host = engine_folder;
    // locate_engine_folder may have ended a host path with a backslash: "/opt/zive\" becomes
    // "/opt/zive/" before the name is added.
    if (host.back() == '\\') host.back() = '/';
    library = LoadLibraryA((host + kEngineLibrary).c_str());
    if (!library) library = LoadLibraryA(kEngineLibrary);
  } else {
    library = LoadLibraryA(kEngineLibrary);
  }
  // GetCurrentDirectoryA returns 0 on failure and the needed size when the buffer is too small; in
  // neither case does saved hold a usable path. This runs before the test of library, so a failed
  // load restores the directory too.
  if (saved_length > 0 && saved_length < sizeof saved) SetCurrentDirectoryA(saved);
  if (!library) return ocrane_error(OCRANE_ERR_CANNOT_LOAD_LIBRARY, MSG_ENGINE_NOT_LOADED, __LINE__);

  // Bound into a local first, and && stops at the first missing export. The member engine is
  // replaced only when all 13 functions were found, so it never holds a partly bound engine from
  // here.
  engine_binding b;
  b.library = library;
  const bool bound = bind(library, "drs7_init", b.drs7_init) && bind(library, "drs7_upset", b.drs7_upset) &&
                     bind(library, "do_ocr", b.do_ocr) && bind(library, "do_zones", b.do_zones) &&
                     bind(library, "set_param", b.set_param) &&
                     bind(library, "set_external_func", b.set_external_func) &&
                     bind(library, "set_drs_language", b.set_drs_language) &&
                     bind(library, "drs7_prep_coords", b.drs7_prep_coords) &&
                     bind(library, "drs7_read_one", b.drs7_read_one) &&
                     bind(library, "drs7_read_coordinates", b.drs7_read_coordinates) &&
                     bind(library, "drs7_free_coords", b.drs7_free_coords) &&
                     bind(library, "drs7_read_nbr_alternatives", b.drs7_read_nbr_alternatives) &&
                     bind(library, "drs7_read_alternative", b.drs7_read_alternative);
  if (!bound) {
    FreeLibrary(library);
    return ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__);
  }
  engine = b;
  return nullptr;
}

// Resetting the whole binding drops the function pointers together with the library they point
// into, and makes a second call harmless.
void Ocrane::free_engine() {
  if (engine.library) FreeLibrary(engine.library);
  engine = engine_binding{};
}

error_class* Ocrane::engine_error(int32_t code, int32_t line) {
  // Codes 0 to -8 map to consecutive message ids: code -3 gives MSG_ENGINE_CODE_0 + 3. Those nine
  // messages must therefore stay in sequence. Positive codes and those below -8 share the general
  // text.
  const int32_t text_id = code <= 0 && code >= -8 ? MSG_ENGINE_CODE_0 - code : MSG_ENGINE_CODE_OTHER;
  const dynamic_buffer_char_class text = localization.get_localized_string(text_id);
  return ocrane_error(OCRANE_ERR_RECOGNITION_ENGINE_ERROR, MSG_ENGINE_FAILURE, line, code,
                      static_cast<const char*>(text));
}

error_class* Ocrane::check_language_installed(int32_t language) {
  // Checked before the table is indexed with language - 1.
  if (language < 1 || language > 47)
    return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE,
                             "Logic error detected: \"language\" has an illegal value.", __LINE__);
  dynamic_buffer_char_class value;
  if (error_class* e =
          read_registry_string_value(HKEY_LOCAL_MACHINE, kEngineKey, kRecognitionLanguages[language - 1].name, value)) {
    // The registry error is replaced by one that names the language, its number and the registry
    // value to look at; a value other than 1 gives the same message below.
    delete e;
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_LANGUAGE_NOT_INSTALLED, __LINE__,
                        kRecognitionLanguages[language - 1].name, language, kEngineKey,
                        kRecognitionLanguages[language - 1].name);
  }
  const char* text = value;
  // Only a value that reads as the number 1 counts as installed. atoi gives 0 for text that does
  // not start with a number, so an empty or wordy value is refused like "0".
  if (std::atoi(text ? text : "") != 1)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_LANGUAGE_NOT_INSTALLED, __LINE__,
                        kRecognitionLanguages[language - 1].name, language, kEngineKey,
                        kRecognitionLanguages[language - 1].name);
  return nullptr;
}
