// The core that every COM component of the toolkit carries: the result rule
// of operation members, the error list the client reads after a failed
// operation, the log of failed operations, the process-wide critical-error
// setting, the build date, and the copying of a sub-component's errors.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/localization_class.h"
#include "com/dispatch.h"
#include "faultry/qx_errors.h"
#include "memvane/qx_dynamic_buffers.h"

// The core members of every component's dual interface, in slot order after
// the seven IDispatch methods.
struct IComponentCore : IDispatch {
  virtual HRESULT GetErrorListNumErrors(int32_t* Val) = 0;
  virtual HRESULT GetErrorListErrorNumber(int32_t Index, int32_t* Val) = 0;
  virtual HRESULT GetErrorListShortDescription(int32_t Index, BSTR* Val) = 0;
  virtual HRESULT GetErrorListLongDescription(int32_t Index, BSTR* Val) = 0;
  virtual HRESULT GetErrorListExtraInfo(int32_t Index, BSTR* Val) = 0;
  virtual HRESULT GetErrorListSourceFileName(int32_t Index, BSTR* Val) = 0;
  virtual HRESULT GetErrorListSourceFileLineNumber(int32_t Index, int32_t* Val) = 0;
  virtual HRESULT GetLastErrorNumber(int32_t* Val) = 0;
  virtual HRESULT GetLastErrorShortDescription(BSTR* Val) = 0;
  virtual HRESULT GetLastErrorLongDescription(BSTR* Val) = 0;
  virtual HRESULT GetLastErrorExtraInfo(BSTR* Val) = 0;
  virtual HRESULT GetLastErrorSourceFileName(BSTR* Val) = 0;
  virtual HRESULT GetLastErrorSourceFileLineNumber(int32_t* Val) = 0;
  virtual HRESULT get_CriticalErrorAction(int32_t* Val) = 0;
  virtual HRESULT put_CriticalErrorAction(int32_t newVal) = 0;
  virtual HRESULT get_LogFileName(BSTR* Val) = 0;
  virtual HRESULT put_LogFileName(BSTR newVal) = 0;
  virtual HRESULT get_LoggingLevel(int32_t* Val) = 0;
  virtual HRESULT put_LoggingLevel(int32_t newVal) = 0;

 protected:
  ~IComponentCore() = default;
};

// The member-table rows of the core members (DISPIDs 0x384 to 0x393), the
// same in every component.
std::vector<com::Member> core_members();

// The state of the core held by each component object.
class component_core {
 public:
  component_core() = default;
  ~component_core();
  component_core(const component_core&) = delete;
  component_core& operator=(const component_core&) = delete;

  void verify_integrity() const {}

  // Ends every operation member: replaces the last error list by `list`
  // (taking ownership), sets *Val to VARIANT_FALSE and logs the list when it
  // is not null, else VARIANT_TRUE.
  void set_operation_result(error_class* list, VARIANT_BOOL* Val);
  // The same for GetJSResult: S_OK on success, E_FAIL on failure.
  HRESULT set_js_result(error_class* list);

  // One log entry when the logging level is at least `level`: to the
  // debugger output and, when a log file is set, appended to that file.
  void write_log_entry(const char* text, int32_t level);
  void log_error_list(const error_class& list);

  // The error-list and last-error members.
  HRESULT num_errors(int32_t* Val) const;
  HRESULT error_number(int32_t Index, int32_t* Val) const;
  enum class text_field { short_description, long_description, extra_info, source_file_name };
  HRESULT error_text(int32_t Index, text_field field, BSTR* Val) const;
  HRESULT error_line(int32_t Index, int32_t* Val) const;
  HRESULT last_error_number(int32_t* Val) const;
  HRESULT last_error_text(text_field field, BSTR* Val) const;
  HRESULT last_error_line(int32_t* Val) const;

  // Property accessors.
  static HRESULT get_critical_error_action(int32_t* Val);
  static HRESULT put_critical_error_action(int32_t value);
  HRESULT get_log_file_name(BSTR* Val) const;
  HRESULT put_log_file_name(BSTR value);
  HRESULT get_logging_level(int32_t* Val) const;
  HRESULT put_logging_level(int32_t value);
  // "Mar 15 2006, 16:50:05" from the component's compile date and time.
  static HRESULT build_date(const char* date, const char* time, BSTR* Val);

  // Null while initialized as `expected`; otherwise a new error list with
  // the component's call-sequence error and the localized message.
  error_class* check_initialized(bool expected, error_class_error_list sequence_error, int32_t message_id,
                                 const char* source_file, int32_t line) const;

  error_class* last_error_list = nullptr;  // owned
  dynamic_buffer_char_class log_file_name;
  int32_t logging_level = 1;
  bool component_initialized = false;
};

// Turns the outcome of a call on a sub-component that carries this core into
// an error list of the caller (null for success): a failing `hr` gives the
// caller's "COM call failed" error with the status text; a false `ok` copies
// the sub-component's entries (number, extra info, source file and line).
error_class* copy_component_error_list(HRESULT hr, VARIANT_BOOL ok, IComponentCore* sub_component,
                                       error_class_error_list com_call_failed, const char* source_file,
                                       int32_t line);

// The resource steps of every component's InitializeComponent, in order:
// Faultry's and Utilon's resource checks (the first error list either returns
// is the result), then the component's own localization for Faultry's module,
// whose failure is `cannot_load` with the text naming the resource libraries.
// Null when all three succeed.
error_class* load_component_resources(localization_class& localization, error_class_error_list cannot_load,
                                      const char* source_file, int32_t line);

// The component's build date text for the BuildDate property.
#define COMPONENT_BUILD_DATE __DATE__, __TIME__

// Core members of a component class deriving from `Iface` (a dual interface
// deriving from IComponentCore) through com::DispatchImpl, answered from its
// `core_` member.
template <class Base>
class component_core_members : public Base {
 public:
  HRESULT GetErrorListNumErrors(int32_t* Val) override { return core_.num_errors(Val); }
  HRESULT GetErrorListErrorNumber(int32_t Index, int32_t* Val) override { return core_.error_number(Index, Val); }
  HRESULT GetErrorListShortDescription(int32_t Index, BSTR* Val) override {
    return core_.error_text(Index, component_core::text_field::short_description, Val);
  }
  HRESULT GetErrorListLongDescription(int32_t Index, BSTR* Val) override {
    return core_.error_text(Index, component_core::text_field::long_description, Val);
  }
  HRESULT GetErrorListExtraInfo(int32_t Index, BSTR* Val) override {
    return core_.error_text(Index, component_core::text_field::extra_info, Val);
  }
  HRESULT GetErrorListSourceFileName(int32_t Index, BSTR* Val) override {
    return core_.error_text(Index, component_core::text_field::source_file_name, Val);
  }
  HRESULT GetErrorListSourceFileLineNumber(int32_t Index, int32_t* Val) override {
    return core_.error_line(Index, Val);
  }
  HRESULT GetLastErrorNumber(int32_t* Val) override { return core_.last_error_number(Val); }
  HRESULT GetLastErrorShortDescription(BSTR* Val) override {
    return core_.last_error_text(component_core::text_field::short_description, Val);
  }
  HRESULT GetLastErrorLongDescription(BSTR* Val) override {
    return core_.last_error_text(component_core::text_field::long_description, Val);
  }
  HRESULT GetLastErrorExtraInfo(BSTR* Val) override {
    return core_.last_error_text(component_core::text_field::extra_info, Val);
  }
  HRESULT GetLastErrorSourceFileName(BSTR* Val) override {
    return core_.last_error_text(component_core::text_field::source_file_name, Val);
  }
  HRESULT GetLastErrorSourceFileLineNumber(int32_t* Val) override { return core_.last_error_line(Val); }
  HRESULT get_CriticalErrorAction(int32_t* Val) override { return component_core::get_critical_error_action(Val); }
  HRESULT put_CriticalErrorAction(int32_t newVal) override {
    return component_core::put_critical_error_action(newVal);
  }
  HRESULT get_LogFileName(BSTR* Val) override { return core_.get_log_file_name(Val); }
  HRESULT put_LogFileName(BSTR newVal) override { return core_.put_log_file_name(newVal); }
  HRESULT get_LoggingLevel(int32_t* Val) override { return core_.get_logging_level(Val); }
  HRESULT put_LoggingLevel(int32_t newVal) override { return core_.put_logging_level(newVal); }

 protected:
  component_core core_;
};
