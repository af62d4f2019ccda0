// Conversion to searchable PDF: every page opened, recognized and written
// through a PDF generator component made for the job, as the page image with
// the recognized text invisible over it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "components/control_module.h"
#include "gravix/qx_critical_errors.h"
#include "machine/paths.h"
#include "ocrane_messages.h"
#include "ocrane_object.h"
#include "pagrin/pagrin.h"
#include "stdfunc/utilon.h"
#include "win32/crt.h"
#include "win32/dialog.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/tempname.h"
#include "win32/resource.h"

namespace {

constexpr const char* kSource = "pdf_conversion.cpp";
const CLSID CLSID_PdfGenerator = com::guid("{1D7DF2F5-5DD9-41A9-8695-88EFF11EAD3B}");
const IID IID_IPdfGenerator = com::guid("{796E100E-3C69-4DE1-9E0E-7832A5B750C6}");
constexpr int32_t kInvisibleText = 4;

BSTR bstr(const char* text) { return dynamic_buffer_char_class(text).allocate_bstr(); }

// Copies the document written into `staging` (a name of the temporary folder) into the
// output's new file and puts that at the output's place. 0 or an errno.
int put_document(const char* staging, machine::WholeFileWriter& destination) {
  DWORD error = 0;
  const std::string host = win32::HostPathOfName(staging, &error);
  const int in = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return host.empty() ? ENOENT : errno;
  int failure = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, destination.fd(), nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    break;
  }
  if (failure == EXDEV || failure == EINVAL || failure == ENOSYS || failure == EOPNOTSUPP) {
    // No copy inside the kernel between these files: through a buffer, from the start.
    failure = 0;
    std::vector<char> block(size_t{1} << 16);
    if (::lseek(in, 0, SEEK_SET) != 0 || ::lseek(destination.fd(), 0, SEEK_SET) != 0 ||
        ::ftruncate(destination.fd(), 0) != 0)
      failure = errno;
    while (!failure) {
      const ssize_t n = ::read(in, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = errno;
      if (n <= 0) break;
      for (ssize_t done = 0; done < n && !failure;) {
        const ssize_t w = ::write(destination.fd(), block.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) failure = w < 0 ? errno : ENOSPC;
        else done += w;
      }
    }
  }
  ::close(in);
  if (failure) {
    destination.Discard();
    return failure;
  }
  return destination.Commit();
}

constexpr WORD kProgressText = 6201;
constexpr WORD kCancelButton = 6202;

// Dialog 6200 of the library: a small box with the progress text (6201) above a Cancel
// button (6202).
const std::vector<uint8_t>& progress_template() {
  static const std::vector<uint8_t> bytes = components::library_resource(&kInvisibleText, RT_DIALOG, 6200);
  return bytes;
}

// The modeless progress dialog of a job: it shows the page being worked on,
// and its Cancel button sets the flag the job looks at between pages.
class progress_dialog {
 public:
  progress_dialog() = default;
  progress_dialog(const progress_dialog&) = delete;
  progress_dialog& operator=(const progress_dialog&) = delete;
  ~progress_dialog() { destroy(); }

  bool create(HWND parent) {
    const std::vector<uint8_t>& t = progress_template();
    handle_ = CreateDialogIndirectParamA(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t.data()), t.size(), parent,
                                         &procedure, reinterpret_cast<LPARAM>(this));
    return handle_ != nullptr;
  }
  bool created() const { return handle_ != nullptr; }
  void destroy() {
    if (handle_) DestroyWindow(handle_);
    handle_ = nullptr;
  }
  void show(const char* text) { SendDlgItemMessageA(handle_, kProgressText, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }
  // Serves the thread's waiting messages, so that the caller's windows and
  // the Cancel button respond. A quit request ends the serving and is posted
  // again, so that the caller's own message loop still sees it.
  void process_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      if (!IsDialogMessageA(handle_, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }
  bool cancelled() const { return cancel_; }

 private:
  // The dialogs open on this thread (a job can be re-entered while it serves
  // messages, so there may be more than one).
  static std::map<HWND, progress_dialog*>& open_dialogs() {
    thread_local std::map<HWND, progress_dialog*> dialogs;
    return dialogs;
  }
  static INT_PTR procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_INITDIALOG:
        open_dialogs()[window] = reinterpret_cast<progress_dialog*>(lparam);
        return TRUE;
      case WM_COMMAND:
        if (LOWORD(wparam) == kCancelButton) {
          if (auto it = open_dialogs().find(window); it != open_dialogs().end()) it->second->cancel_ = true;
          return TRUE;
        }
        return FALSE;
      case WM_DESTROY:
        open_dialogs().erase(window);
        return FALSE;
      default:
        return FALSE;
    }
  }

  HWND handle_ = nullptr;
  bool cancel_ = false;
};

}  // namespace

error_class* Ocrane::convert_to_pdf(std::vector<job_entry>& entries, bool from_list, const char* output) {
  if (error_class* e = check_initialized()) return e;
  if (!rastora_object || !probix_object)
    return ocrane_error(OCRANE_ERR_FUNCTION_CALL_SEQUENCE, MSG_NOT_INITIALIZED, __LINE__);
  if (image_open) return ocrane_error_text(OCRANE_ERR_IMAGE_ALREADY_OPEN, "", __LINE__);
  if (image_orientation < 1 || image_orientation > 4)
    return ocrane_error(OCRANE_ERR_INVALID_PARAM, MSG_IMAGE_ORIENTATION, __LINE__);

  // Positions in inches of the upright page for the whole job. The generator
  // places one character per unreadable mark, so the mark is one character.
  const int32_t saved_measurement = measurement_system, saved_format = character_position_data_format;
  const std::u16string saved_unreadable = unreadable_character;
  measurement_system = 1;
  character_position_data_format = 2;
  if (unreadable_character.size() != 1) unreadable_character.assign(1, u'~');

  IPagrin* generator = nullptr;
  progress_dialog dialog;
  bool file_started = false, page_started = false, file_begun = false;
  char staging[MAX_PATH + 1] = "";  // the file the document is written into
  std::unique_ptr<machine::WholeFileWriter> destination;  // the output's new file, put in place at the end
  error_class* result = nullptr;
  const auto generator_result = [&](HRESULT hr, VARIANT_BOOL ok, int32_t line) {
    return copy_component_error_list(hr, ok, generator, OCRANE_ERR_COM_CALL_FAILED, kSource, line);
  };
  do {
    void* object = nullptr;
    if ((result = create_component_instance(CLSID_PdfGenerator, IID_IPdfGenerator, &object))) {
      const dynamic_buffer_char_class text = localization.get_localized_string(MSG_PDF_COMPONENT_NOT_CREATED);
      result->add_error(OCRANE_ERR_CANNOT_LOAD_LIBRARY, text, kSource, __LINE__);
      break;
    }
    generator = static_cast<IPagrin*>(object);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = generator->InitializeComponent(&ok);
    if ((result = generator_result(hr, ok, __LINE__))) break;

    // Pages to convert, for the progress text: only accepted entries count (a refused one
    // may hold any numbers), summed wide and held within the text's range.
    int64_t pages = 0;
    for (size_t i = 0; i < entries.size() && !result; ++i) {
      int32_t last_page = 0, page_count = 0;
      result = check_entry(entries[i], i, from_list, last_page, page_count);
      if (!result) pages += static_cast<int64_t>(last_page) - entries[i].first_page + 1;
    }
    const int32_t total = static_cast<int32_t>(std::min<int64_t>(pages, INT32_MAX));
    if (result) break;

    // The document is written into a file of the temporary folder and put at the output's
    // place, as every writer of the toolkit puts its file, only when the whole job has
    // succeeded: a job that fails leaves whatever had that name (the job's own input among
    // them) as it was. The output is looked at first: a name that takes no file (a
    // read-only file, a missing folder) fails the job before any page is read.
    {
      DWORD error = 0;
      const std::string host = win32::HostPathOfName(output, &error);
      if (!host.empty()) destination = std::make_unique<machine::WholeFileWriter>(host, "ocr");
      if (host.empty() || destination->error() != 0) {
        if (host.empty()) SetLastError(error ? error : ERROR_PATH_NOT_FOUND);
        else SetLastError(destination->error() == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        result = ocrane_error_text(OCRANE_ERR_FILE_OPEN_WRITE, get_os_last_error_string(), __LINE__);
        break;
      }
      char folder[MAX_PATH + 1] = "";
      const DWORD length = GetTempPathA(sizeof folder, folder);
      if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "ocr", 0, staging) == 0) {
        result = ocrane_error_text(OCRANE_ERR_FILE_OPEN_WRITE, get_os_last_error_string(), __LINE__);
        break;
      }
      file_begun = true;
    }
    BSTR file = bstr(staging), empty = bstr("");
    ok = VARIANT_FALSE;
    hr = generator->StartPDFFile(file, empty, empty, empty, empty, &ok);
    SysFreeString(file);
    SysFreeString(empty);
    if ((result = generator_result(hr, ok, __LINE__))) break;
    file_started = true;

    // The component has no window of its own: the dialog has no parent.
    if (display_progress_windows && !dialog.create(nullptr)) {
      result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "abort_dialog_handle", __LINE__);
      break;
    }

    int32_t ordinal = 0;
    for (size_t i = 0; i < entries.size() && !result; ++i) {
      const job_entry& entry = entries[i];
      if (entry.file.size() > MAX_PATH || !does_file_exist(entry.file.c_str())) {
        result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "does_file_exist(file_list[stepper].filename)", __LINE__);
        break;
      }
      BSTR name = bstr(entry.file.c_str());
      VARIANT count;
      VariantInit(&count);
      ok = VARIANT_FALSE;
      hr = probix_object->GetNumPages(name, &count, &ok);
      result = copy_component_error_list(hr, ok, probix_object, OCRANE_ERR_COM_CALL_FAILED, kSource, __LINE__);
      if (!result && count.vt != VT_I4)
        result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "images_in_file_holder.vt == VT_I4", __LINE__);
      const int32_t pages = count.lVal;
      const int32_t last = entry.last_page == 0 ? pages : entry.last_page;
      const char* broken = entry.first_page < 1          ? "file_list[stepper].start_page_number >= 1"
                           : last < 1                    ? "end_page_number_to_use >= 1"
                           : last < entry.first_page     ? "end_page_number_to_use >= file_list[stepper].start_page_number"
                           : entry.first_page > pages    ? "file_list[stepper].start_page_number <= images_in_file"
                           : last > pages                ? "end_page_number_to_use <= images_in_file"
                                                         : nullptr;
      if (!result && broken) result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, broken, __LINE__);

      for (int32_t page = entry.first_page; page <= last && !result; ++page) {
        ++ordinal;
        if (dialog.created()) {
          const dynamic_buffer_char_class text = localization.get_localized_string(MSG_PROGRESS, ordinal, total);
          dialog.show(text);
          dialog.process_messages();
          if (dialog.cancelled()) {
            result = ocrane_error_text(OCRANE_ERR_USER_CANCEL, "", __LINE__);
            break;
          }
        }
        if ((result = open_image(entry.file.c_str(), page, 0, false))) break;
        if (error_class* e = perform_ocr(true, 0, 0, 0, 0)) {
          if (!continue_on_page_error) {
            result = e;
            break;
          }
          delete e;
          results.clear();
          results_valid = true;
        }
        const float width = first_read_width / static_cast<float>(image_dpi_x);
        const float height = first_read_height / static_cast<float>(image_dpi_y);
        ok = VARIANT_FALSE;
        hr = generator->StartPage(width, height, &ok);
        if ((result = generator_result(hr, ok, __LINE__))) break;
        page_started = true;

        VARIANT image, position;
        VariantInit(&image);
        VariantInit(&position);
        ok = VARIANT_FALSE;
        hr = generator->OpenImageFromFile(name, page, &image, &ok);
        if ((result = generator_result(hr, ok, __LINE__))) break;
        if (image.vt != VT_I4) {
          result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE, "image_identifier_holder.vt == VT_I4", __LINE__);
          break;
        }
        ok = VARIANT_FALSE;
        hr = generator->AddImage(image.lVal, 0, 0, width, height, 1, &position, &ok);
        if ((result = generator_result(hr, ok, __LINE__))) break;
        if (position.vt != VT_I4) {
          result = ocrane_error_text(UTILON_ERR_ASSERTION_FAILURE,
                                     "position_information_identifier_holder.vt == VT_I4", __LINE__);
          break;
        }
        ok = VARIANT_FALSE;
        hr = generator->CloseImage(image.lVal, &ok);
        if ((result = generator_result(hr, ok, __LINE__))) break;

        SAFEARRAYBOUND bound{static_cast<ULONG>(results.positions.size()), 0};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
        if (!array) {
          result = ocrane_error_text(OCRANE_ERR_UNEXPECTED, "", __LINE__);
          break;
        }
        VARIANT* items = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
          for (size_t k = 0; k < results.positions.size(); ++k) {
            items[k].vt = VT_R4;
            items[k].fltVal = results.positions[k];
          }
          SafeArrayUnaccessData(array);
        }
        VARIANT data;
        VariantInit(&data);
        data.vt = VT_ARRAY | VT_VARIANT;
        data.parray = array;
        // The text goes through the ANSI code page, as the generator writes it.
        const dynamic_buffer_wchar_class wide(results.text.c_str());
        const dynamic_buffer_char_class ansi_text(static_cast<const char16_t*>(wide));
        BSTR text = ansi_text.allocate_bstr();
        BSTR font = bstr("");
        ok = VARIANT_FALSE;
        hr = generator->AddPositionedText(text, position.lVal, &data, kInvisibleText, font, VARIANT_FALSE,
                                          image_orientation, &ok);
        SysFreeString(text);
        SysFreeString(font);
        result = generator_result(hr, ok, __LINE__);
        const HRESULT destroyed = SafeArrayDestroy(array);
        if (!result && FAILED(destroyed))
          result = copy_component_error_list(destroyed, VARIANT_FALSE, nullptr, OCRANE_ERR_COM_CALL_FAILED, kSource,
                                             __LINE__);
        if (result) break;

        ok = VARIANT_FALSE;
        hr = generator->EndPage(&ok);
        page_started = false;
        if ((result = generator_result(hr, ok, __LINE__))) break;
        result = close_image();
      }
      SysFreeString(name);
    }
    if (result) break;

    ok = VARIANT_FALSE;
    hr = generator->EndPDFFile(&ok);
    file_started = false;
    if ((result = generator_result(hr, ok, __LINE__))) break;
    if (const int failure = put_document(staging, *destination)) {
      SetLastError(failure == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
      result = ocrane_error_text(OCRANE_ERR_FILE_WRITE, get_os_last_error_string(), __LINE__);
      break;
    }
  } while (false);

  // Clean-up on every road.
  dialog.destroy();
  if (image_open) delete close_image();
  if (generator) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (page_started) generator->EndPage(&ok);
    if (file_started) generator->EndPDFFile(&ok);
    generator->DeinitializeComponent(&ok);
    generator->Release();
  }
  // The file the document was written into goes on every road; a job that failed leaves the
  // output as it was.
  if (file_begun) win32::CrtRemove(staging);
  measurement_system = saved_measurement;
  character_position_data_format = saved_format;
  unreadable_character = saved_unreadable;
  return result;
}

HRESULT Ocrane::ConvertPagesToPDF(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber,
                                  BSTR OutputFilename, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class input(InputFilename ? static_cast<const char16_t*>(InputFilename) : u"");
  const dynamic_buffer_char_class output(OutputFilename ? static_cast<const char16_t*>(OutputFilename) : u"");
  std::vector<job_entry> entries{job_entry{static_cast<const char*>(input), StartPageNumber, EndPageNumber}};
  core_.set_operation_result(convert_to_pdf(entries, false, output), Val);
  return S_OK;
}

HRESULT Ocrane::ConvertListFileToPDF(BSTR ListFileFilename, BSTR OutputFilename, VARIANT_BOOL* Val) {
  const dynamic_buffer_char_class list(ListFileFilename ? static_cast<const char16_t*>(ListFileFilename) : u"");
  const dynamic_buffer_char_class output(OutputFilename ? static_cast<const char16_t*>(OutputFilename) : u"");
  std::vector<job_entry> entries;
  error_class* result = read_list_file(list, entries);
  if (!result) result = convert_to_pdf(entries, true, output);
  core_.set_operation_result(result, Val);
  return S_OK;
}
