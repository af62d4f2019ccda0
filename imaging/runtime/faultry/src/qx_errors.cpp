// Error objects and Faultry's module state: one localization object and one
// module lock, made when the library is loaded and destroyed when it is
// unloaded (which frees the resource libraries).
#include "faultry/qx_errors.h"

#include "classlib/critical_section_class.h"
#include "classlib/localization_class.h"

#include <new>

// Pairs with the extern template declaration in the header: the list's members for
// error_list_element are compiled here once, and files including the header link against them.
template class linked_list_class<error_list_element>;

namespace {

constexpr const char* source_location = "qx_errors";
// Marks text that was never set. The default constructor puts it in the four text fields, and
// add_error replaces all four.
constexpr const char* noninit = "*** NONINIT ***";

// The lock is declared first, so it is constructed before the localization object and destroyed
// after it.
struct module_state {
    critical_section_object module_lock;
    localization_class localization;
};

// Made when the library is loaded, so that it goes before the platform
// layer's own state at the end of the process.
module_state faultry_state;

module_state& faultry()
{
    return faultry_state;
}

} // namespace

// ---- error_information_class ----

error_information_class::error_information_class()
    : error_number(0),
      short_description(noninit),
      long_description(noninit),
      extra_info(noninit),
      source_file_name(noninit),
      source_file_line_number(-1)
{
}

error_information_class::error_information_class(const error_information_class& other) = default;

// Copies field by field, so a new field must be added here by hand, while the defaulted copy
// constructor picks it up by itself.
error_information_class& error_information_class::operator=(const error_information_class& other)
{
    error_number = other.error_number;
    short_description = other.short_description;
    long_description = other.long_description;
    extra_info = other.extra_info;
    source_file_name = other.source_file_name;
    source_file_line_number = other.source_file_line_number;
    return *this;
}

error_information_class::~error_information_class() = default;

// ---- error_list_element ----

error_list_element::error_list_element() : linked_list_class_element_next_node(nullptr) {}

error_list_element::error_list_element(const error_list_element& other) = default;

// Copies the link as well as the error, as the copy constructor does. Assigning to an element that
// is in a list therefore replaces its successor too.
error_list_element& error_list_element::operator=(const error_list_element& other)
{
    linked_list_class_element_next_node = other.linked_list_class_element_next_node;
    error_info = other.error_info;
    return *this;
}

error_list_element::~error_list_element() = default;

// Number 0 stands for an uninitialized error, so an element in a list must carry a positive
// number. When the report returns, the four texts are still checked.
void error_list_element::verify_integrity() const
{
    if (error_info.error_number <= 0)
        report_logic_error(source_location, __LINE__, "error_info.error_number > 0");
    error_info.short_description.verify_integrity();
    error_info.long_description.verify_integrity();
    error_info.extra_info.verify_integrity();
    error_info.source_file_name.verify_integrity();
}

// ---- error_class ----

error_class::error_class() = default;

error_class::error_class(error_class_error_list number, const char* extra_info,
                         const char* source_file, int32_t line)
{
    add_error(number, extra_info, source_file, line);
}

// A literal 0 as second argument selects this overload, since it matches an integer exactly;
// nullptr selects the text overload.
error_class::error_class(error_class_error_list number, int32_t message_id, const char* source_file,
                         int32_t line)
{
    add_error(number, message_id, source_file, line);
}

error_class::error_class(const error_class& other) = default;

error_class& error_class::operator=(const error_class& other)
{
    error_list = other.error_list;
    return *this;
}

error_class::~error_class() = default;

int error_class::num_errors() const
{
    return static_cast<int>(error_list.num_elements());
}

void error_class::verify_integrity() const
{
    error_list.verify_integrity();
}

// The number is stored as given even when the table has no row for it. For 417, the stored number
// stays 417, while symbol and message come from the terminator row.
void error_class::add_error(error_class_error_list number, const char* extra_info,
                            const char* source_file, int32_t line)
{
    // Must come before the message lookup below, which takes its text from these libraries.
    ensure_resource_dlls_loaded();
    auto* element = new (std::nothrow) error_list_element;
    handle_guarantee_memory_allocation(element, sizeof(error_list_element), source_location,
                                       __LINE__);
    // Reached only if the allocation handler returns; the list then stays as it was, without this
    // error.
    if (!element)
        return;
    const error_table_row& row = find_error_table_row(number);
    element->error_info.error_number = number;
    element->error_info.short_description = row.symbol;
    element->error_info.long_description =
        faultry().localization.get_localized_string(row.message_id);
    // Null becomes an empty text, because create_error_list_string tests the first character to
    // decide whether to print the part. The uninitialized marker would be printed.
    element->error_info.extra_info = extra_info ? extra_info : "";
    element->error_info.source_file_name = source_file ? source_file : "";
    element->error_info.source_file_line_number = line;
    // Appending keeps index 0 the oldest error and last_element_in_list the newest, which
    // most_recent_error_number and the list text rely on.
    error_list.add_to_list_back(element);
}

void error_class::add_error(error_class_error_list number, int32_t message_id,
                            const char* source_file, int32_t line)
{
    // The other overload loads the libraries too, but only after the message has been looked up
    // here.
    ensure_resource_dlls_loaded();
    const dynamic_buffer_char_class message =
        faultry().localization.get_localized_string(message_id);
    // The cast makes the text overload the target, which fills and appends the element.
    add_error(number, static_cast<const char*>(message), source_file, line);
}

bool error_class::get_error_info(int index, error_information_class& out) const
{
    // With two errors, indexes 0 and 1 pass; -1 and 2 return before `out` is written.
    if (index < 0 || index >= num_errors())
        return false;
    const error_list_element* element = error_list.find_element(index);
    if (!element)
        return false;
    out = element->error_info;
    return true;
}

error_class_error_list error_class::most_recent_error_number() const
{
    if (num_errors() <= 0 || !error_list.last_element_in_list) {
        report_logic_error(source_location, __LINE__, "num_errors() > 0");
        return ERROR_CLASS_ERR_UNINITIALIZED_ERROR_VARIABLE;
    }
    return static_cast<error_class_error_list>(
        error_list.last_element_in_list->error_info.error_number);
}

void error_class::create_error_list_string(dynamic_buffer_char_class& out, bool line_breaks) const
{
    ensure_resource_dlls_loaded();
    localization_class& text = faultry().localization;
    if (num_errors() == 0) {
        out = text.get_localized_string(15);
        return;
    }
    // Without line breaks, wider gaps mark the structure: five spaces between errors, three
    // between the parts of one error.
    const char* between_errors = line_breaks ? "\n\n" : "     ";
    const char* between_lines = line_breaks ? "\n" : "   ";
    out = "";
    for (int i = num_errors() - 1; i >= 0; --i) {
        const error_list_element* element = error_list.find_element(i);
        if (!element)
            continue;
        const error_information_class& info = element->error_info;
        // The newest error is printed first and gets no separator; each later one puts it in
        // front, so the text never ends in a separator.
        if (i != num_errors() - 1)
            out += between_errors;
        out += text.get_localized_string(16, static_cast<const char*>(info.short_description),
                                         info.error_number);
        out += between_lines;
        out += text.get_localized_string(17, static_cast<const char*>(info.long_description));
        if (*static_cast<const char*>(info.extra_info)) {
            out += between_lines;
            out += text.get_localized_string(18, static_cast<const char*>(info.extra_info));
        }
        const bool has_file = *static_cast<const char*>(info.source_file_name) != '\0';
        if (has_file || info.source_file_line_number != -1) {
            out += between_lines;
            out += text.get_localized_string(19);
            if (has_file)
                out += static_cast<const char*>(info.source_file_name);
            else
                out += text.get_localized_string(20);
            // Message 21 brings its own comma and full stop, so only a location without a line
            // needs the stop added.
            if (info.source_file_line_number == -1)
                out += ".";
            else
                out += text.get_localized_string(21, info.source_file_line_number);
        }
    }
}

// Does nothing once both libraries are loaded; while either is absent, each call tries again. The
// lock makes test and load one step between threads.
void error_class::ensure_resource_dlls_loaded()
{
    module_state& state = faultry();
    critical_section_class lock(&state.module_lock);
    if (!state.localization.string_resource_dll || !state.localization.dialog_resource_dll)
        state.localization.load_resource_dlls_for_module("Faultry.dll");
}

error_class* error_class::check_resource_dll_load_success()
{
    module_state& state = faultry();
    // Held across both load and test, so both see the same state. ensure_resource_dlls_loaded
    // takes this lock again on the same thread, so it must remain re-entrant.
    critical_section_class lock(&state.module_lock);
    ensure_resource_dlls_loaded();
    if (state.localization.string_resource_dll && state.localization.dialog_resource_dll)
        return nullptr;
    return new_resource_dll_load_error(ERROR_CLASS_ERR_CANNOT_LOAD_LIBRARY,
                                       "ERROR_CLASS_ERR_CANNOT_LOAD_LIBRARY", source_location,
                                       __LINE__);
}

// Fills the element by hand instead of calling add_error, which would try to load the libraries
// again and look up a localized message.
error_class* new_resource_dll_load_error(error_class_error_list number, const char* symbol,
                                         const char* source_file, int32_t line)
{
    auto* errors = new (std::nothrow) error_class;
    handle_guarantee_memory_allocation(errors, sizeof(error_class), source_file, line);
    if (!errors)
        return nullptr;
    auto* element = new (std::nothrow) error_list_element;
    handle_guarantee_memory_allocation(element, sizeof(error_list_element), source_file, line);
    // The object is returned without an error in it, so a caller testing for null still sees a
    // failure, though num_errors() is 0.
    if (!element)
        return errors;
    error_information_class& info = element->error_info;
    info.error_number = number;
    info.short_description = symbol;
    info.long_description =
        "The component was unable to load a library, and cannot continue without that library. "
        "Make sure that the library is on your system, accessible to the component, registered "
        "(if necessary), and is not missing any of its dependencies.";
    info.extra_info =
        "Unable to load the Ardex localized resource DLLs. These DLLs typically have filenames "
        "such as \"qxstrres_c.dll\" and \"qxdlgres_c.dll\". (The filenames are slightly "
        "different depending upon the language contained in the DLLs.)";
    info.source_file_name = source_file;
    info.source_file_line_number = line;
    errors->error_list.add_to_list_back(element);
    return errors;
}
