// The temporary-file class: a file_class whose file is named and created
// when the object is built and deleted when it is destroyed.
#include "classlib/file_class.h"
#include "gravix/qx_critical_errors.h"
#include "stdfunc/file_functions.h"
#include "win32/crt.h"

namespace {
constexpr const char* kSource = "file_class";
}  // namespace

temporary_file_class::temporary_file_class() { make_name(""); }

temporary_file_class::temporary_file_class(const char* directory) { make_name(directory ? directory : ""); }

void temporary_file_class::make_name(const char* directory) {
  error_class* error = generate_temporary_filename(temporary_filename, directory);
  if (!error) return;
  dynamic_buffer_char_class text;
  error->create_error_list_string(text, true);
  delete error;
  handle_unrecoverable_error(kSource, __LINE__, text);
}

temporary_file_class::~temporary_file_class() {
  // A file still open cannot be deleted on the platform: close it first.
  if (file_is_open) delete close();
  const char* name = temporary_filename;
  if (name && *name) win32::CrtRemove(name);
}

void temporary_file_class::verify_integrity() const {
  file_class::verify_integrity();
  temporary_filename.verify_integrity();
}
