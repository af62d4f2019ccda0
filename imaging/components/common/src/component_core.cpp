/*
 * Keeps the errors of a component's latest operation and reports them to callers by index or for
 * the last entry. An operation ends in set_operation_result or set_js_result, which swap in the
 * new list, or null for success, and send it through log_error_list to write_log_entry. The
 * getters then read that same held list until the next result replaces it. The free functions at
 * the end build such lists from a sub-component's errors or from a failed resource load, ready to
 * be passed to those two setters.
 */
#include "components/component_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "gravix/qx_critical_errors.h"
#include "machine/paths.h"
#include "stdfunc/utilon.h"
#include "win32/debugout.h"
#include "win32/files.h"

namespace {

// Names this source in reports of broken invariants and failed allocations raised here; errors
// built for a caller carry the caller's source_file and line instead.
constexpr const char* source_location = "component_core";

// A new BSTR of ANSI `text` into *Val; a failed allocation is a broken invariant.
HRESULT return_text(const char* text, BSTR* Val) {
  // Checked before anything is allocated, so the text getters that end here can pass Val on
  // without a check of their own.
  if (!Val) return E_POINTER;
  dynamic_buffer_char_class buffer(text);
  *Val = buffer.allocate_bstr();
  if (!*Val) report_logic_error(source_location, __LINE__, "*Val");
  return S_OK;
}

}  // namespace

// Table of the dispatch members: each entry ties an interface method to its dispatch identifier,
// its name and its argument names in order. Identifiers run from 0x384 (900) to 0x393 (915). The
// get and put halves of a property share one identifier, as IDispatch tells them apart by the
// call's flags, so a new property needs one number and two entries.
std::vector<com::Member> core_members() {
  using I = IComponentCore;
  return {
      com::method<&I::GetErrorListNumErrors>(0x384, "GetErrorListNumErrors", {"Val"}),
      com::method<&I::GetErrorListErrorNumber>(0x385, "GetErrorListErrorNumber", {"Index", "Val"}),
      com::method<&I::GetErrorListShortDescription>(0x386, "GetErrorListShortDescription", {"Index", "Val"}),
      com::method<&I::GetErrorListLongDescription>(0x387, "GetErrorListLongDescription", {"Index", "Val"}),
      com::method<&I::GetErrorListExtraInfo>(0x388, "GetErrorListExtraInfo", {"Index", "Val"}),
      com::method<&I::GetErrorListSourceFileName>(0x389, "GetErrorListSourceFileName", {"Index", "Val"}),
      com::method<&I::GetErrorListSourceFileLineNumber>(0x38a, "GetErrorListSourceFileLineNumber", {"Index", "Val"}),
      com::method<&I::GetLastErrorNumber>(0x38b, "GetLastErrorNumber", {"Val"}),
      com::method<&I::GetLastErrorShortDescription>(0x38c, "GetLastErrorShortDescription", {"Val"}),
      com::method<&I::GetLastErrorLongDescription>(0x38d, "GetLastErrorLongDescription", {"Val"}),
      com::method<&I::GetLastErrorExtraInfo>(0x38e, "GetLastErrorExtraInfo", {"Val"}),
      com::method<&I::GetLastErrorSourceFileName>(0x38f, "GetLastErrorSourceFileName", {"Val"}),
      com::method<&I::GetLastErrorSourceFileLineNumber>(0x390, "GetLastErrorSourceFileLineNumber", {"Val"}),
      com::propget<&I::get_CriticalErrorAction>(0x391, "CriticalErrorAction"),
      com::propput<&I::put_CriticalErrorAction>(0x391, "CriticalErrorAction"),
      com::propget<&I::get_LogFileName>(0x392, "LogFileName"),
      com::propput<&I::put_LogFileName>(0x392, "LogFileName"),
      com::propget<&I::get_LoggingLevel>(0x393, "LoggingLevel"),
      com::propput<&I::put_LoggingLevel>(0x393, "LoggingLevel"),
  };
}

component_core::~component_core() { delete last_error_list; }

// Takes ownership of `list`, where null means success. The previous list is deleted first, so
// `list` must not be the one already held. A list, even one without entries, gives VARIANT_FALSE;
// Val may be null when the caller has no use for the flag.
void component_core::set_operation_result(error_class* list, VARIANT_BOOL* Val) {
  delete last_error_list;
  last_error_list = nullptr;
  VARIANT_BOOL result = VARIANT_TRUE;
  if (list) {
    result = VARIANT_FALSE;
    log_error_list(*list);
  }
  if (Val) *Val = result;
  last_error_list = list;
}

// Same bookkeeping as set_operation_result, but the outcome comes back as the HRESULT: null gives
// S_OK, a list gives E_FAIL. The details stay available through the error getters.
HRESULT component_core::set_js_result(error_class* list) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  set_operation_result(list, &ok);
  return ok == VARIANT_TRUE ? S_OK : E_FAIL;
}

// Writes one entry to the debug output and, when a log file is named, to that file. `level` is the
// lowest logging_level at which the entry appears: a level 1 entry is dropped at logging_level 0
// and written at 1 or above. File failures are silent, so logging does not change an operation's
// result.
void component_core::write_log_entry(const char* text, int32_t level) {
  if (logging_level < level) return;
  // The time as the C library's ctime() writes it ("Wed Jan 02 03:04:05 2030"), made with
  // the reentrant localtime_r: objects on other threads log at the same time.
  const time_t now = time(nullptr);
  std::string entry;
  struct tm local;
  // The range checks protect the indexing of the two name tables below; a failed conversion or an
  // odd field falls to the fixed text instead.
  if (localtime_r(&now, &local) && local.tm_wday >= 0 && local.tm_wday < 7 && local.tm_mon >= 0 &&
      local.tm_mon < 12) {
    static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char when[64];
    // tm_year counts from 1900, so 130 prints as 2030. The day is padded with a space, not a zero:
    // day 2 appears as "Jan  2".
    std::snprintf(when, sizeof when, "[%s %s %2d %02d:%02d:%02d %d]", kDays[local.tm_wday], kMonths[local.tm_mon],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
    entry = when;
  } else {
    entry = "[*** _tctime() failed***]";
  }
  entry += ": ";
  entry += text ? text : "";
  OutputDebugStringA(entry.c_str());
  const char* file_name = log_file_name;
  // An empty name turns file logging off; the debug output above has already been written by then.
  if (file_name && *file_name) {
    // The name resolves as every other file name of a member does: a Windows path through
    // the machine's drive map, a host path as the name its text spells. A name that does not
    // resolve gets no log, and neither does a read-only file.
    DWORD error = 0;
    const std::string host = win32::HostPathOfName(file_name, &error);
    std::string destination;
    if (host.empty() || machine::WritableDestination(host, destination) != 0) return;
    // O_APPEND puts each write at the current end of the file, so existing entries are kept when
    // several objects share one log.
    const int fd = machine::OpenForWriting(host, O_WRONLY | O_CREAT | O_APPEND, 0666);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes both. The descriptor
    // is closed directly just when fdopen fails, otherwise it would be closed twice.
    if (FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr) {
      std::fputs(entry.c_str(), file);
      std::fclose(file);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
}

// Error lists are logged at level 1, so a logging_level of 0 or less silences them.
void component_core::log_error_list(const error_class& list) {
  dynamic_buffer_char_class text;
  list.create_error_list_string(text, true);
  write_log_entry(text, 1);
}

HRESULT component_core::num_errors(int32_t* Val) const {
  if (!Val) return E_POINTER;
  *Val = last_error_list ? last_error_list->num_errors() : 0;
  return S_OK;
}

// A missing list and an index the list rejects both give S_OK with -1, so callers must test the
// number and not the HRESULT. copy_component_error_list relies on -1 having this meaning.
HRESULT component_core::error_number(int32_t Index, int32_t* Val) const {
  if (!Val) return E_POINTER;
  error_information_class info;
  *Val = last_error_list && last_error_list->get_error_info(Index, info) ? info.error_number : -1;
  return S_OK;
}

// Problems with the request are answered in words with S_OK: one text for no list, another for a
// bad index. E_UNEXPECTED is left for a `field` that matches none of the cases.
HRESULT component_core::error_text(int32_t Index, text_field field, BSTR* Val) const {
  if (!last_error_list) return return_text("No errors in the error list.", Val);
  error_information_class info;
  if (!last_error_list->get_error_info(Index, info)) return return_text("Invalid error list index.", Val);
  switch (field) {
    case text_field::short_description: return return_text(info.short_description, Val);
    case text_field::long_description: return return_text(info.long_description, Val);
    case text_field::extra_info: return return_text(info.extra_info, Val);
    case text_field::source_file_name: return return_text(info.source_file_name, Val);
  }
  return E_UNEXPECTED;
}

// Follows error_number: -1 stands for no list or a bad index.
HRESULT component_core::error_line(int32_t Index, int32_t* Val) const {
  if (!Val) return E_POINTER;
  error_information_class info;
  *Val = last_error_list && last_error_list->get_error_info(Index, info) ? info.source_file_line_number : -1;
  return S_OK;
}

// Without a list the answer is 0, unlike the -1 of error_number. With a list the last index is the
// count less one: three errors ask for index 2.
HRESULT component_core::last_error_number(int32_t* Val) const {
  if (!last_error_list) {
    if (!Val) return E_POINTER;
    *Val = 0;
    return S_OK;
  }
  return error_number(last_error_list->num_errors() - 1, Val);
}

HRESULT component_core::last_error_text(text_field field, BSTR* Val) const {
  if (!last_error_list) return return_text("No error.", Val);
  return error_text(last_error_list->num_errors() - 1, field, Val);
}

HRESULT component_core::last_error_line(int32_t* Val) const {
  if (!last_error_list) {
    if (!Val) return E_POINTER;
    *Val = 0;
    return S_OK;
  }
  return error_line(last_error_list->num_errors() - 1, Val);
}

// The action is read from and written to free functions, not a member, unlike the log file name
// and logging level below.
HRESULT component_core::get_critical_error_action(int32_t* Val) {
  if (!Val) return E_POINTER;
  *Val = ::get_critical_error_action();
  return S_OK;
}

HRESULT component_core::put_critical_error_action(int32_t value) {
  ::set_critical_error_action(static_cast<CRITICAL_ERROR_ACTIONS>(value));
  return S_OK;
}

HRESULT component_core::get_log_file_name(BSTR* Val) const { return return_text(log_file_name, Val); }

// A null BSTR is stored as an empty name, which stops logging to a file.
HRESULT component_core::put_log_file_name(BSTR value) {
  log_file_name = value ? static_cast<const char16_t*>(value) : u"";
  return S_OK;
}

HRESULT component_core::get_logging_level(int32_t* Val) const {
  if (!Val) return E_POINTER;
  *Val = logging_level;
  return S_OK;
}

HRESULT component_core::put_logging_level(int32_t value) {
  logging_level = value;
  return S_OK;
}

// Joins the two texts with a comma: "Jan 02 2030" and "03:04:05" give "Jan 02 2030, 03:04:05".
// Neither may be null, since std::string is built from them.
HRESULT component_core::build_date(const char* date, const char* time, BSTR* Val) {
  const std::string text = std::string(date) + ", " + time;
  return return_text(text.c_str(), Val);
}

// Returns null when the component is in the `expected` state, otherwise a new error the caller
// owns. Passing true guards work that needs initialization; passing false guards work that must
// come before it.
error_class* component_core::check_initialized(bool expected, error_class_error_list sequence_error,
                                               int32_t message_id, const char* source_file, int32_t line) const {
  if (component_initialized == expected) return nullptr;
  auto* error = new (std::nothrow) error_class(sequence_error, message_id, source_file, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), source_location, __LINE__);
  return error;
}

// Turns the outcome of a call on a sub-component into a list the caller owns, or null for success.
// A failed HRESULT is tested first and gives a single error with the system's text for it; the
// sub-component's own list is read just when the call itself went through but `ok` reports
// failure.
error_class* copy_component_error_list(HRESULT hr, VARIANT_BOOL ok, IComponentCore* sub_component,
                                       error_class_error_list com_call_failed, const char* source_file,
                                       int32_t line) {
  if (FAILED(hr)) {
    auto* error = new (std::nothrow) error_class(com_call_failed, get_os_hresult_string(hr), source_file, line);
    handle_guarantee_memory_allocation(error, sizeof(error_class), source_location, __LINE__);
    return error;
  }
  if (ok == VARIANT_TRUE || !sub_component) return nullptr;
  int32_t count = 0;
  if (FAILED(sub_component->GetErrorListNumErrors(&count)))
    report_logic_error(source_location, __LINE__, "SUCCEEDED(GetErrorListNumErrors)");
  if (count < 1) return nullptr;  // a failure without entries counts as success

  auto* list = new (std::nothrow) error_class();
  handle_guarantee_memory_allocation(list, sizeof(error_class), source_location, __LINE__);
  if (!list) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    int32_t number = -1, source_line = -1;
    BSTR extra = nullptr, file = nullptr;
    if (FAILED(sub_component->GetErrorListErrorNumber(i, &number)))
      report_logic_error(source_location, __LINE__, "SUCCEEDED(GetErrorListErrorNumber)");
    // -1 is the getter's answer for an index without an entry, so seeing it below `count` means
    // the list and its count disagree.
    if (number == -1) report_logic_error(source_location, __LINE__, "number != -1");
    if (FAILED(sub_component->GetErrorListExtraInfo(i, &extra)))
      report_logic_error(source_location, __LINE__, "SUCCEEDED(GetErrorListExtraInfo)");
    if (FAILED(sub_component->GetErrorListSourceFileName(i, &file)))
      report_logic_error(source_location, __LINE__, "SUCCEEDED(GetErrorListSourceFileName)");
    if (FAILED(sub_component->GetErrorListSourceFileLineNumber(i, &source_line)))
      report_logic_error(source_location, __LINE__, "SUCCEEDED(GetErrorListSourceFileLineNumber)");
    const dynamic_buffer_char_class extra_text(extra ? static_cast<const char16_t*>(extra) : u"");
    const dynamic_buffer_char_class file_text(file ? static_cast<const char16_t*>(file) : u"");
    // The texts are used after this point, so the buffers above must be built before the BSTRs are
    // released. SysFreeString accepts null.
    SysFreeString(extra);
    SysFreeString(file);
    list->add_error(static_cast<error_class_error_list>(number), extra_text, file_text, source_line);
  }
  return list;
}

// Null means the resources are loaded. The two library checks come first and their errors are
// returned as they are; `cannot_load` with the fixed text covers just the module's own load, which
// is not tried if either check fails.
error_class* load_component_resources(localization_class& localization, error_class_error_list cannot_load,
                                      const char* source_file, int32_t line) {
  static constexpr const char* cannot_load_resources =
      "Unable to load the Ardex localized resource DLLs. These DLLs typically have filenames such as "
      "\"qxstrres_c.dll\" and \"qxdlgres_c.dll\". (The filenames are slightly different depending upon the "
      "language contained in the DLLs.)";
  if (error_class* e = error_class::check_resource_dll_load_success()) return e;
  if (error_class* e = utilon_check_resource_dll_load_success()) return e;
  if (localization.load_resource_dlls_for_module("Faultry.dll")) return nullptr;
  auto* error = new (std::nothrow) error_class(cannot_load, cannot_load_resources, source_file, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), source_location, __LINE__);
  return error;
}
