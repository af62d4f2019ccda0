// Conversion of page images to text through the outside OCR application:
// job entries checked through Probix, pages extracted through Rastora where
// the application could not take a file as it is, the commands that carry
// the OCR properties, and one retry after the application's process ended.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "classlib/file_class.h"
#include "components/enumerations.h"
#include "com/runtime.h"
#include "gravix/qx_critical_errors.h"
#include "ocr/ocr_application.h"
#include "ocrane_messages.h"
#include "ocrane_object.h"
#include "stdfunc/utilon.h"
#include "win32/files.h"
#include "win32/crt.h"
#include "win32/mbstring.h"
#include "win32/process.h"

namespace {

constexpr const char* kSource = "text_conversion.cpp";
constexpr size_t kMaxApplicationName = 125;
// Page limits in pixels: needs_extraction sends a larger page through extract_pages, which scales
// it down to fit both.
constexpr float kMaxWidth = 4960.0f;
constexpr float kMaxHeight = 7015.0f;
constexpr uint32_t kRetryWaitMs = 3000;

// The waits before the second attempt. TARVEX_OCR_RETRY_WAIT_MS shortens
// them (tests); the layer has no sleep of its own.
void wait_milliseconds(uint32_t ms) {
  if (const char* scaled = std::getenv("TARVEX_OCR_RETRY_WAIT_MS")) ms = static_cast<uint32_t>(std::atoi(scaled));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Commas also separate the arguments in commands such as [OUTPUT], so drive_application replaces a
// name that holds one.
bool has_comma(const std::string& name) {
  return _mbschr(reinterpret_cast<const unsigned char*>(name.c_str()), ',') != nullptr;
}

// The identifier of the first process of the application's name; 0 when none.
DWORD find_application_process() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return 0;
  DWORD found = 0;
  PROCESSENTRY32 entry{};
  // Process32First fails unless dwSize holds the structure's size.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
    if (_mbsicmp(reinterpret_cast<const unsigned char*>(entry.szExeFile),
                 reinterpret_cast<const unsigned char*>(OCR_APPLICATION_PROCESS_NAME)) == 0)
      found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

// Starting as VT_EMPTY lets the caller's type check notice a result the component did not fill in.
VARIANT empty_variant() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

}  // namespace

// ---- the list file ----

error_class* Ocrane::read_list_file(const char* list_file, std::vector<job_entry>& entries) {
  // One file name per line becomes one entry. A line must end in a newline, the last one included,
  // or the list is refused. Entries read before a failure stay in the vector, so the caller must
  // look at the result before using them.
  file_class file;
  if (error_class* e = file.open_for_reading(list_file, false)) return e;
  dynamic_buffer_char_class line;
  while (const char* text = line.fgets(file.file_handle)) {
    std::string s(text);
    if (s.empty()) return ocrane_error_text(OCRANE_ERR_FILE_READ, "", __LINE__);
    if (s.back() != '\n') return ocrane_error(OCRANE_ERR_FILE_READ, MSG_LIST_LINE_NOT_ENDED, __LINE__);
    s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    // The whole file: from page 1 to 0, which check_entry turns into the last page.
    entries.push_back(job_entry{s, 1, 0});
  }
  return file.close();
}

// ---- entries ----

error_class* Ocrane::check_entry(job_entry& entry, size_t index, bool from_list, int32_t& last_page_to_use,
                                 int32_t& page_count) {
  const auto line = static_cast<int32_t>(index + 1);
  // A name longer than any path names no file (and is not handed to the file check,
  // which takes such a name for a broken invariant).
  if (entry.file.size() > MAX_PATH || !does_file_exist(entry.file.c_str()))
    return from_list ? ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_LIST_INPUT_MISSING, __LINE__, entry.file.c_str())
                     : ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_INPUT_MISSING, __LINE__);
  BSTR name = dynamic_buffer_char_class(entry.file.c_str()).allocate_bstr();
  VARIANT count = empty_variant();
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = probix_object->GetNumPages(name, &count, &ok);
  SysFreeString(name);
  if (error_class* e = copy_component_error_list(hr, ok, probix_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__))
    return e;
  // lVal is meaningful for VT_I4 alone; another type ends the job instead of yielding a made-up
  // page count.
  if (count.vt != VT_I4) return ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "images_in_file_holder.vt == VT_I4", __LINE__);
  page_count = count.lVal;
  // An end page of 0 stands for the file's last page. The checks below then demand 1 <= first <=
  // last <= page_count: in a 5-page file, 2 to 0 becomes 2 to 5, while 4 to 3 and 2 to 6 are
  // refused.
  last_page_to_use = entry.last_page == 0 ? page_count : entry.last_page;
  if (entry.first_page < 1)
    return from_list ? ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_LIST_START_PAGE, __LINE__, line)
                     : ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_START_PAGE, __LINE__);
  if (last_page_to_use < 0)
    return from_list ? ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_LIST_END_PAGE_NEGATIVE, __LINE__, line)
                     : ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_END_PAGE_NEGATIVE, __LINE__);
  if (last_page_to_use < entry.first_page)
    return from_list ? ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_LIST_END_BEFORE_START, __LINE__, line)
                     : ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_END_BEFORE_START, __LINE__);
  if (entry.first_page > page_count || last_page_to_use > page_count)
    return from_list ? ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_LIST_PAGE_BEYOND_FILE, __LINE__, line)
                     : ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_PAGE_BEYOND_FILE, __LINE__);
  return nullptr;
}

// Decides whether the application can take the file as it is. A partial page range settles it
// without a look at the pages; otherwise Probix reports on them in turn until one needs extraction
// or a call fails. A single such page sends the whole range through extract_pages. The flag is to
// be used only when nullptr comes back.
error_class* Ocrane::needs_extraction(const job_entry& entry, int32_t last_page, int32_t page_count, bool& extract) {
  extract = entry.first_page > 1 || last_page < page_count;
  if (extract) return nullptr;
  BSTR name = dynamic_buffer_char_class(entry.file.c_str()).allocate_bstr();
  error_class* result = nullptr;
  for (int32_t page = entry.first_page; page <= last_page && !extract && !result; ++page) {
    VARIANT v[7];
    for (VARIANT& x : v) VariantInit(&x);
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = probix_object->ReadImageInformation(name, page, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &ok);
    if ((result = copy_component_error_list(hr, ok, probix_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__))) break;
    static const struct {
      VARTYPE vt;
      const char* text;
    } expected[7] = {{VT_R4, "width_holder.vt == VT_R4"},          {VT_R4, "height_holder.vt == VT_R4"},
                     {VT_I4, "dpi_x_holder.vt == VT_I4"},          {VT_I4, "dpi_y_holder.vt == VT_I4"},
                     {VT_I4, "file_format_holder.vt == VT_I4"},    {VT_I4, "color_scheme_holder.vt == VT_I4"},
                     {VT_I4, "compression_type_holder.vt == VT_I4"}};
    // The union members read below depend on these types, so a mismatch stops the job and the
    // message carries the failed condition.
    for (int32_t i = 0; i < 7 && !result; ++i)
      if (v[i].vt != expected[i].vt) result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, expected[i].text, __LINE__);
    if (result) break;
    const int32_t format = v[4].lVal, compression = v[6].lVal;
    const bool tiff_compression = format == QX_FORMAT_TIFF &&
                                  (compression == QX_COMPRESSION_OJPEG || (compression >= QX_COMPRESSION_JPEG_GRAY &&
                                                                           compression <= QX_COMPRESSION_DEFLATE));
    // Width and height times dpi give pixels: 8.5 at 300 dpi is 2550 and fits, while at 600 dpi it
    // is 5100, over 4960, and the page is extracted.
    extract = tiff_compression || format == QX_FORMAT_JPEG2000 || format == QX_FORMAT_PNM ||
              v[0].fltVal * static_cast<float>(v[2].lVal) > kMaxWidth ||
              v[1].fltVal * static_cast<float>(v[3].lVal) > kMaxHeight;
  }
  SysFreeString(name);
  return result;
}

// Writes the pages into one new TIFF at target, scaled down where they pass the limits. hr and ok
// carry the outcome from step to step: once one fails, the later steps are skipped, and a single
// check after them turns it into an error that ends the loop. The caller removes the file, also
// after a failure halfway.
error_class* Ocrane::extract_pages(const job_entry& entry, int32_t last_page, const char* target) {
  // Pages are appended below, so a file left at target would put its own pages ahead of these.
  win32::CrtRemove(target);
  BSTR name = dynamic_buffer_char_class(entry.file.c_str()).allocate_bstr();
  BSTR output = dynamic_buffer_char_class(target).allocate_bstr();
  error_class* result = nullptr;
  for (int32_t page = entry.first_page; page <= last_page && !result; ++page) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = rastora_object->OpenImageFromFile(name, page, &ok);
    if ((result = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__)))
      break;
    float width = 0, height = 0;
    int32_t color = 0;
    hr = rastora_object->get_Width(&width);
    if (SUCCEEDED(hr)) hr = rastora_object->get_Height(&height);
    ok = VARIANT_TRUE;
    // The smaller ratio satisfies both limits and keeps the proportions: 9920 x 7015 gives
    // min(0.5, 1) = 0.5, so the page becomes 4960 wide and about 3508 high.
    if (SUCCEEDED(hr) && (width > kMaxWidth || height > kMaxHeight))
      hr = rastora_object->ScaleImage(std::min(kMaxWidth / width, kMaxHeight / height), &ok);
    // Read after scaling, so that the compression matches the image as written. CCITT G4 codes
    // bilevel images only; LZW is lossless and takes the rest.
    if (SUCCEEDED(hr) && ok == VARIANT_TRUE) hr = rastora_object->get_ImageColor(&color);
    if (SUCCEEDED(hr) && ok == VARIANT_TRUE)
      hr = rastora_object->AppendImageToTIFFFile(output, color == QX_COLOR_BITONAL ? QX_COMPRESSION_CCITT_G4
                                                                                   : QX_COMPRESSION_LZW, &ok);
    // Errors are fetched before CloseImage, another call on the same object, whose own outcome is
    // ignored.
    result = copy_component_error_list(hr, ok, rastora_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
    VARIANT_BOOL closed = VARIANT_FALSE;
    rastora_object->CloseImage(&closed);
  }
  SysFreeString(name);
  SysFreeString(output);
  return result;
}

// ---- the application ----

error_class* Ocrane::drive_application(const std::vector<std::string>& inputs, const std::string& output,
                                       int32_t format, const std::string stand_by[4]) {
  // stand_by: input in the system folder, input in the documents folder,
  // output in the system folder, output in the documents folder.
  const auto application_name = [&](const std::string& name, bool input, std::string& out) -> error_class* {
    const std::string& system_name = stand_by[input ? 0 : 2];
    const std::string& documents_name = stand_by[input ? 1 : 3];
    out = name;
    if (has_comma(out)) {
      if (!has_comma(system_name))
        out = system_name;
      else if (!has_comma(documents_name))
        out = documents_name;
      else
        return ocrane_error(OCRANE_ERR_INVALID_IMAGE, input ? MSG_INPUT_NAME_COMMA : MSG_OUTPUT_NAME_COMMA, __LINE__);
    }
    if (out.size() > kMaxApplicationName) {
      if (system_name.size() <= kMaxApplicationName)
        out = system_name;
      else if (documents_name.size() <= kMaxApplicationName)
        out = documents_name;
      else
        return ocrane_error(OCRANE_ERR_INVALID_IMAGE, input ? MSG_INPUT_NAME_TOO_LONG : MSG_OUTPUT_NAME_TOO_LONG,
                            __LINE__);
    }
    return nullptr;
  };

  IOcrApplication* application = nullptr;
  // Resetting the pointer makes a second call harmless, so the retry and the common exit can both
  // use it.
  const auto release = [&application] {
    if (application) application->Release();
    application = nullptr;
  };
  error_class* result = nullptr;
  // Two attempts at most. A failed creation or a refused command in the first leads to the second,
  // which sends the whole sequence again to a newly created object. Errors from choosing names or
  // copying files end the job at once.
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      // The old process is ended before a new object is requested, so that creation does not reach
      // the instance that just failed. TerminateProcess returns before the process is gone, hence
      // the wait. By default the two waits add up to 6 seconds, or 3 when no process was found.
      if (const DWORD process = find_application_process()) {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, process)) {
          TerminateProcess(h, 0);
          CloseHandle(h);
        }
        wait_milliseconds(kRetryWaitMs);
      }
      release();
      wait_milliseconds(kRetryWaitMs);
    }
    const HRESULT created = CoCreateInstance(clsid_ocr_application(), nullptr, CLSCTX_LOCAL_SERVER,
                                             iid_ocr_application(), reinterpret_cast<void**>(&application));
    if (FAILED(created)) {
      application = nullptr;
      if (attempt == 0) continue;
      return ocrane_error_text(OCRANE_ERR_CANNOT_LOAD_READIRIS, get_os_hresult_string(created), __LINE__);
    }

    // numeric_only decides the language command first, then linguistic_processing being off;
    // recognition_language counts only after both. Its use as an index relies on convert_to_text
    // having checked it to be 1 to 47.
    std::vector<std::string> commands = {
        "[NEW_DOCUMENT]",
        auto_detect_image_orientation ? "[AUTO_ORIENTATION] (ON)" : "[AUTO_ORIENTATION] (OFF)",
        deskew ? "[PAGE_DESKEW] (ON)" : "[PAGE_DESKEW] (OFF)",
        "[PAGEANALYSIS] (ON)",
        dot_matrix_font ? "[DOTMATRIX] (ON)" : "[DOTMATRIX] (AUTO)",
        text_spacing == 1 ? "[PITCH] (AUTO)" : text_spacing == 2 ? "[PITCH] (PROP)" : "[PITCH] (FIXED)",
        numeric_only             ? "[LANGUAGE_OCR] (26)"
        : !linguistic_processing ? "[LANGUAGE_OCR] (27)"
                                 : "[LANGUAGE_OCR] (" +
                                       std::to_string(kRecognitionLanguages[recognition_language - 1].code) + ")",
        smoothing ? "[SMOOTH] (ON)" : "[SMOOTH] (OFF)",
        "[INTERLEARN] (OFF)",
        display_progress_windows ? "[DISPLAY_PROGRESS] (ON)" : "[DISPLAY_PROGRESS] (OFF)",
        "[DISABLEWNGWRONGRESOL] (ON)",
    };
    bool command_failed = false;
    const auto send = [&](const std::string& command) {
      BSTR text = dynamic_buffer_char_class(command.c_str()).allocate_bstr();
      int32_t done = 0;
      const HRESULT hr = application->Call(text, &done);
      SysFreeString(text);
      // A call can succeed as far as COM is concerned and still report 0 in done; both cases count
      // as failure.
      command_failed = FAILED(hr) || done == 0;
      return !command_failed;
    };
    bool sent = true;
    for (const std::string& command : commands)
      if (!(sent = send(command))) break;
    for (size_t i = 0; sent && i < inputs.size(); ++i) {
      std::string name;
      if ((result = application_name(inputs[i], true, name))) break;
      if (name != inputs[i] && !CopyFileA(inputs[i].c_str(), name.c_str(), FALSE)) {
        result = ocrane_error_text(OCRANE_ERR_FILE_WRITE, get_os_last_error_string(), __LINE__);
        break;
      }
      sent = send("[INPUT] (" + name + ")") && send("[SCAN_MULTIPAGE]");
    }
    if (result) break;
    std::string output_name;
    if (sent) {
      // Indexed by format - 1; convert_to_text lets 1 to 4 through.
      static const char* const kFormats[4] = {"[FMTTEXT] (28, 1, 0)", "[FMTTEXT] (35, 1, 0)", "[FMTTEXT] (47, 1, 0)",
                                              "[FMTTEXT] (14, 1, 0)"};
      sent = send(kFormats[format - 1]) && send("[INCLUDEGRAPHICS] (ON)") && send("[PDF_PARAMS] (OFF, OFF)");
    }
    if (sent) {
      if ((result = application_name(output, false, output_name))) break;
      sent = send("[OUTPUT] (" + output_name + ", NEW)") && send("[OCR]");
    }
    if (!sent) {
      if (attempt == 0) continue;
      result = ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__);
      break;
    }
    if (output_name != output && !CopyFileA(output_name.c_str(), output.c_str(), FALSE))
      result = ocrane_error_text(OCRANE_ERR_FILE_WRITE, get_os_last_error_string(), __LINE__);
    // Success must leave the loop too, or the second attempt would end the application and convert
    // again.
    break;
  }
  release();
  return result;
}

// ---- the job ----

error_class* Ocrane::convert_to_text(std::vector<job_entry>& entries, bool from_list, const char* output,
                                     int32_t format) {
  // Parameter ranges are checked first, because drive_application uses format and
  // recognition_language as array indexes without testing them. Entries are then checked, and
  // extracted where needed, before the application is started, so one bad entry in a list stops
  // the job before any recognition.
  if (error_class* e = check_initialized()) return e;
  if (!rastora_object || !probix_object)
    return ocrane_error(OCRANE_ERR_FUNCTION_CALL_SEQUENCE, MSG_NOT_INITIALIZED, __LINE__);
  if (image_open) return ocrane_error_text(OCRANE_ERR_IMAGE_ALREADY_OPEN, "", __LINE__);
  if (format < 1 || format > 4) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_CONVERSION_FORMAT, __LINE__);
  if (text_spacing < 1 || text_spacing > 3) return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_TEXT_SPACING, __LINE__);
  if (recognition_language < 1 || recognition_language > 47)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_RECOGNITION_LANGUAGE, __LINE__);

  char documents[MAX_PATH] = {};
  if (!get_my_documents_directory(documents)) documents[0] = 0;
  temporary_file_class input_system, input_documents(documents), output_system, output_documents(documents);
  const std::string stand_by[4] = {static_cast<const char*>(input_system.temporary_filename),
                                   static_cast<const char*>(input_documents.temporary_filename),
                                   static_cast<const char*>(output_system.temporary_filename),
                                   static_cast<const char*>(output_documents.temporary_filename)};

  if (error_class* e = check_language_installed(recognition_language)) return e;

  // Each extraction goes to a file named after a reserved temporary file:
  // the reserved name stays taken, so that no other temporary file (the
  // codec's staging file among them) can get it while pages are appended.
  struct extraction {
    temporary_file_class reserved;
    std::string path;
    ~extraction() {
      if (!path.empty()) win32::CrtRemove(path.c_str());
    }
  };
  // Held by pointer so that growing the vector moves pointers; relocating the objects themselves
  // would run their destructors and delete files already extracted. The vector outlives the
  // drive_application call, and its files are removed when this function returns, on error paths
  // too.
  std::vector<std::unique_ptr<extraction>> extracted;
  std::vector<std::string> inputs;
  for (size_t i = 0; i < entries.size(); ++i) {
    int32_t last_page = 0, page_count = 0;
    if (error_class* e = check_entry(entries[i], i, from_list, last_page, page_count)) return e;
    bool extract = false;
    if (error_class* e = needs_extraction(entries[i], last_page, page_count, extract)) return e;
    if (!extract) {
      inputs.push_back(entries[i].file);
      continue;
    }
    extracted.push_back(std::make_unique<extraction>());
    extracted.back()->path = std::string(static_cast<const char*>(extracted.back()->reserved.temporary_filename)) + ".tif";
    const std::string target = extracted.back()->path;
    // The path is stored before extraction starts, so a file left half written by a failure is
    // removed as well.
    if (error_class* e = extract_pages(entries[i], last_page, target.c_str())) return e;
    inputs.push_back(target);
  }
  return drive_application(inputs, output, format, stand_by);
}

// ---- members ----

HRESULT Ocrane::ConvertPages(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber, BSTR OutputFilename,
                             int32_t ConversionFormat, VARIANT_BOOL* Val) {
  // A null BSTR becomes an empty name and goes through the same checks. S_OK is returned even when
  // the conversion fails: the outcome travels through set_operation_result and Val.
  const dynamic_buffer_char_class input(InputFilename ? static_cast<const char16_t*>(InputFilename) : u"");
  const dynamic_buffer_char_class output(OutputFilename ? static_cast<const char16_t*>(OutputFilename) : u"");
  std::vector<job_entry> entries{job_entry{static_cast<const char*>(input), StartPageNumber, EndPageNumber}};
  core_.set_operation_result(convert_to_text(entries, false, output, ConversionFormat), Val);
  return S_OK;
}

HRESULT Ocrane::ConvertListFile(BSTR ListFileFilename, BSTR OutputFilename, int32_t ConversionFormat,
                                VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class list(ListFileFilename ? static_cast<const char16_t*>(ListFileFilename) : u"");
  const dynamic_buffer_char_class output(OutputFilename ? static_cast<const char16_t*>(OutputFilename) : u"");
  std::vector<job_entry> entries;
  error_class* result = read_list_file(list, entries);
  // Runs only on a list that was read in full; from_list is true, so errors point to the list's
  // line or file.
  if (!result) result = convert_to_text(entries, true, output, ConversionFormat);
  core_.set_operation_result(result, Val);
  return S_OK;
}
