// Error objects: lists of errors, each with its number from the component
// error table, the table's symbol, a localized message, extra text and the
// source location that raised it. A null error_class pointer means success;
// the receiver of a returned object deletes it.
#pragma once

#include "faultry/linked_list_class.h"
#include "memvane/qx_dynamic_buffers.h"

#include <cstdint>

// The numbers of the component error table. Blocks of 200: each block's
// common codes B+0..B+9 and B+11, then its own codes from B+12.
enum error_class_error_list : int32_t {
    ERROR_CLASS_ERR_UNINITIALIZED_ERROR_VARIABLE = 0,
    ERROR_CLASS_ERR_CANNOT_LOAD_LIBRARY = 1,
    FILE_CLASS_ERR_INTERNAL = 400,
    FILE_CLASS_ERR_FUNCTION_CALL_SEQUENCE = 401,
    FILE_CLASS_ERR_INVALID_PARAM = 402,
    FILE_CLASS_ERR_FILE_OPEN_READ = 403,
    FILE_CLASS_ERR_FILE_OPEN_WRITE = 404,
    FILE_CLASS_ERR_FILE_READ = 405,
    FILE_CLASS_ERR_FILE_WRITE = 406,
    FILE_CLASS_ERR_OUT_OF_MEMORY = 407,
    FILE_CLASS_ERR_COM_CALL_FAILED = 408,
    FILE_CLASS_ERR_CANNOT_LOAD_LIBRARY = 409,
    FILE_CLASS_ERR_UNEXPECTED = 411,
    FILE_CLASS_ERR_FILE_ALREADY_OPEN = 412,
    FILE_CLASS_ERR_FILE_NOT_OPEN = 413,
    FILE_CLASS_ERR_FILE_OPEN_UPDATE = 414,
    FILE_CLASS_ERR_STRING_TOO_LONG = 415,
    FILE_CLASS_ERR_END_OF_FILE = 416,
    SAFEARRAY_CLASS_ERR_INTERNAL = 800,
    SAFEARRAY_CLASS_ERR_FUNCTION_CALL_SEQUENCE = 801,
    SAFEARRAY_CLASS_ERR_INVALID_PARAM = 802,
    SAFEARRAY_CLASS_ERR_FILE_OPEN_READ = 803,
    SAFEARRAY_CLASS_ERR_FILE_OPEN_WRITE = 804,
    SAFEARRAY_CLASS_ERR_FILE_READ = 805,
    SAFEARRAY_CLASS_ERR_FILE_WRITE = 806,
    SAFEARRAY_CLASS_ERR_OUT_OF_MEMORY = 807,
    SAFEARRAY_CLASS_ERR_COM_CALL_FAILED = 808,
    SAFEARRAY_CLASS_ERR_CANNOT_LOAD_LIBRARY = 809,
    SAFEARRAY_CLASS_ERR_UNEXPECTED = 811,
    PAGRIN_ERR_INTERNAL = 5400,
    PAGRIN_ERR_FUNCTION_CALL_SEQUENCE = 5401,
    PAGRIN_ERR_INVALID_PARAM = 5402,
    PAGRIN_ERR_FILE_OPEN_READ = 5403,
    PAGRIN_ERR_FILE_OPEN_WRITE = 5404,
    PAGRIN_ERR_FILE_READ = 5405,
    PAGRIN_ERR_FILE_WRITE = 5406,
    PAGRIN_ERR_OUT_OF_MEMORY = 5407,
    PAGRIN_ERR_COM_CALL_FAILED = 5408,
    PAGRIN_ERR_CANNOT_LOAD_LIBRARY = 5409,
    PAGRIN_ERR_UNEXPECTED = 5411,
    PAGRIN_ERR_DOCUMENT_NOT_STARTED = 5412,
    PAGRIN_ERR_DOCUMENT_ALREADY_STARTED = 5413,
    PAGRIN_ERR_PAGE_NOT_STARTED = 5414,
    PAGRIN_ERR_PAGE_ALREADY_STARTED = 5415,
    PAGRIN_ERR_INVALID_IMAGE = 5416,
    PAGRIN_ERR_INVALID_CHARACTER_POSITION_DATA = 5417,
    PAGRIN_ERR_PDFLIB_FATAL_ERROR = 5418,
    RASTORA_ERR_INTERNAL = 5600,
    RASTORA_ERR_FUNCTION_CALL_SEQUENCE = 5601,
    RASTORA_ERR_INVALID_PARAM = 5602,
    RASTORA_ERR_FILE_OPEN_READ = 5603,
    RASTORA_ERR_FILE_OPEN_WRITE = 5604,
    RASTORA_ERR_FILE_READ = 5605,
    RASTORA_ERR_FILE_WRITE = 5606,
    RASTORA_ERR_OUT_OF_MEMORY = 5607,
    RASTORA_ERR_COM_CALL_FAILED = 5608,
    RASTORA_ERR_CANNOT_LOAD_LIBRARY = 5609,
    RASTORA_ERR_UNEXPECTED = 5611,
    RASTORA_ERR_IMAGE_NOT_OPEN = 5612,
    RASTORA_ERR_IMAGE_ALREADY_OPEN = 5613,
    RASTORA_ERR_CANNOT_OPEN_IMAGE = 5614,
    RASTORA_ERR_FILE_FORMAT_NOT_CAPABLE = 5615,
    RASTORA_ERR_FUNCTION_NOT_USABLE = 5616,
    OCRANE_ERR_INTERNAL = 6200,
    OCRANE_ERR_FUNCTION_CALL_SEQUENCE = 6201,
    OCRANE_ERR_INVALID_PARAM = 6202,
    OCRANE_ERR_FILE_OPEN_READ = 6203,
    OCRANE_ERR_FILE_OPEN_WRITE = 6204,
    OCRANE_ERR_FILE_READ = 6205,
    OCRANE_ERR_FILE_WRITE = 6206,
    OCRANE_ERR_OUT_OF_MEMORY = 6207,
    OCRANE_ERR_COM_CALL_FAILED = 6208,
    OCRANE_ERR_CANNOT_LOAD_LIBRARY = 6209,
    OCRANE_ERR_UNEXPECTED = 6211,
    OCRANE_ERR_IMAGE_NOT_OPEN = 6212,
    OCRANE_ERR_IMAGE_ALREADY_OPEN = 6213,
    OCRANE_ERR_INVALID_IMAGE = 6214,
    OCRANE_ERR_RECOGNITION_ENGINE_ERROR = 6215,
    OCRANE_ERR_CANNOT_LOAD_READIRIS = 6216,
    OCRANE_ERR_USER_CANCEL = 6217,
    PROBIX_ERR_INTERNAL = 7800,
    PROBIX_ERR_FUNCTION_CALL_SEQUENCE = 7801,
    PROBIX_ERR_INVALID_PARAM = 7802,
    PROBIX_ERR_FILE_OPEN_READ = 7803,
    PROBIX_ERR_FILE_OPEN_WRITE = 7804,
    PROBIX_ERR_FILE_READ = 7805,
    PROBIX_ERR_FILE_WRITE = 7806,
    PROBIX_ERR_OUT_OF_MEMORY = 7807,
    PROBIX_ERR_COM_CALL_FAILED = 7808,
    PROBIX_ERR_CANNOT_LOAD_LIBRARY = 7809,
    PROBIX_ERR_UNEXPECTED = 7811,
    PROBIX_ERR_CANNOT_READ_IMAGE_INFORMATION = 7812,
    UTILON_ERR_INTERNAL = 8600,
    UTILON_ERR_FUNCTION_CALL_SEQUENCE = 8601,
    UTILON_ERR_INVALID_PARAM = 8602,
    UTILON_ERR_FILE_OPEN_READ = 8603,
    UTILON_ERR_FILE_OPEN_WRITE = 8604,
    UTILON_ERR_FILE_READ = 8605,
    UTILON_ERR_FILE_WRITE = 8606,
    UTILON_ERR_OUT_OF_MEMORY = 8607,
    UTILON_ERR_COM_CALL_FAILED = 8608,
    UTILON_ERR_CANNOT_LOAD_LIBRARY = 8609,
    UTILON_ERR_UNEXPECTED = 8611,
    UTILON_ERR_ASSERTION_FAILURE = 8612,
    UTILON_ERR_CANNOT_GENERATE_GUID = 8613,
    UTILON_ERR_USER_CANCEL = 8614,
};

class error_information_class {
public:
    error_information_class();
    error_information_class(const error_information_class& other);
    error_information_class& operator=(const error_information_class& other);
    ~error_information_class();

    int32_t error_number;
    dynamic_buffer_char_class short_description;
    dynamic_buffer_char_class long_description;
    dynamic_buffer_char_class extra_info;
    dynamic_buffer_char_class source_file_name;
    int32_t source_file_line_number;
};

class error_list_element {
public:
    error_list_element();
    error_list_element(const error_list_element& other);
    error_list_element& operator=(const error_list_element& other);
    ~error_list_element();

    void verify_integrity() const;

    error_list_element* linked_list_class_element_next_node;
    error_information_class error_info;
};

extern template class linked_list_class<error_list_element>;

class error_class {
public:
    error_class();
    error_class(error_class_error_list number, const char* extra_info, const char* source_file,
                int32_t line);
    error_class(error_class_error_list number, int32_t message_id, const char* source_file,
                int32_t line);
    error_class(const error_class& other);
    error_class& operator=(const error_class& other);
    ~error_class();

    int num_errors() const;
    void verify_integrity() const;
    void add_error(error_class_error_list number, const char* extra_info, const char* source_file,
                   int32_t line);
    // The extra text is the localized message `message_id`.
    void add_error(error_class_error_list number, int32_t message_id, const char* source_file,
                   int32_t line);
    // Copies the error at the index (0 = oldest) into `out`; false, `out`
    // untouched, when there is no such error.
    bool get_error_info(int index, error_information_class& out) const;
    // The number of the most recent error; an empty list is reported and
    // gives ERROR_CLASS_ERR_UNINITIALIZED_ERROR_VARIABLE.
    error_class_error_list most_recent_error_number() const;
    // All errors as one text, newest first.
    void create_error_list_string(dynamic_buffer_char_class& out, bool line_breaks) const;
    // Null when Faultry's resource libraries are loaded; else a new object
    // holding ERROR_CLASS_ERR_CANNOT_LOAD_LIBRARY, which the caller deletes.
    static error_class* check_resource_dll_load_success();

    linked_list_class<error_list_element> error_list;

private:
    static void ensure_resource_dlls_loaded();
};

// A new error object for resource libraries that could not be loaded: one
// error `number` with the symbol `symbol` and fixed English texts, since no
// localized text is available then; raised at `source_file` and `line`. A
// failed allocation is a critical error. The caller deletes the object.
error_class* new_resource_dll_load_error(error_class_error_list number, const char* symbol,
                                         const char* source_file, int32_t line);

// One row of the component error table.
struct error_table_row {
    int32_t number;
    const char* symbol;
    int32_t message_id;
};

// The row of a number: a linear scan that stops at the number or at the
// terminator row {-1, "*** INVALID ERROR NUMBER ***", 14}.
const error_table_row& find_error_table_row(int32_t number);
