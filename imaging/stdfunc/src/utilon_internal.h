// Module state of Utilon shared by its source files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "faultry/qx_errors.h"
#include "memvane/qx_dynamic_buffers.h"

// The source location recorded in Utilon's errors.
inline constexpr const char* utilon_source_file = "qx_gen_func";

class localization_class;

// A new error object with one error raised in Utilon at `line`; a failed
// allocation is a critical error.
error_class* utilon_new_error(error_class_error_list number, const char* extra_info, int32_t line);
// Reports a broken condition ("Logic error detected: ...") at `line`.
void utilon_report_logic_error(const char* expression, int32_t line);

// The module's localization object (string and dialog libraries).
localization_class& utilon_localization();

// Message `id` of the string library formatted with the arguments; loads the
// resource libraries first when they are not loaded.
dynamic_buffer_char_class utilon_message(int id, ...);

// The parts of a status description (get_os_hresult_string) before they are
// combined by message 8608.
struct hresult_parts {
  std::string facility;
  std::string symbol;
  std::string description;
};
hresult_parts describe_hresult(int32_t code);

// The system's text of a Win32 error number without its line break, or
// message 8634 when the system has none (format_os_last_error_string).
std::string system_error_text(uint32_t number);

// The number of leading separators that belong to a path's prefix and name
// no folder of their own: the four of a network path "\\server\share\", the
// one after a drive "C:", the root of a host path "/"; else 0.
int prefix_separators(const std::string& path);

#include "stdfunc/file_enumeration.h"

// Makes the elements of enumerate_files (tests put a failing one in place).
extern file_enumeration_element* (*utilon_enumeration_element_allocator)();
// The sort step of enumerate_files: names and flags copied out into an
// array, sorted with folders first, and written back in list order.
error_class* sort_file_enumeration_list(linked_list_class<file_enumeration_element>& list);

// The folders create_directory_path makes, in order: the text before every
// separator that is not part of the prefix, with the separators cut before
// it turned into backslashes.
std::vector<std::string> directory_path_levels(const std::string& path);

// Called with the size of every piece compute_file_crc reads (tests watch it).
extern void (*utilon_crc_piece_observer)(uint32_t piece);
// The whole size of a file, also of 4 GiB and more (compute_file_crc).
error_class* file_crc_size(const char* filename, uint64_t* size);

// The shell's link object and its IPersistFile interface, for the folder
// dialog's shortcuts (qx_shortcut_func.cpp: the link object's header and the
// folder picker's cannot share one unit).
class shortcut_reader {
 public:
  shortcut_reader() = default;
  ~shortcut_reader();
  shortcut_reader(const shortcut_reader&) = delete;
  shortcut_reader& operator=(const shortcut_reader&) = delete;
  // False when the object or its IPersistFile interface cannot be had.
  bool create();
  // Loads the shortcut file `path` and replaces `path` (room for 260
  // characters) by its target; false when any step fails.
  bool read_target(char* path);

 private:
  void* link_ = nullptr;     // IShellLinkA
  void* persist_ = nullptr;  // IPersistFile
};
