// Utilon's file enumeration: the entries of one folder that match a pattern,
// as a list of elements, optionally sorted with folders first.
#pragma once

#include "faultry/linked_list_class.h"
#include "faultry/qx_errors.h"
#include "win32/types.h"

class file_enumeration_element {
 public:
  file_enumeration_element();
  file_enumeration_element(const file_enumeration_element& other);
  // Copies all three members, the next pointer included.
  file_enumeration_element& operator=(const file_enumeration_element& other);

  // Reports a name that is not terminated within its array.
  void verify_integrity() const;

  file_enumeration_element* linked_list_class_element_next_node;
  char filename[MAX_PATH];
  bool is_directory;
};

extern template class linked_list_class<file_enumeration_element>;

// Fills `list` (emptied first; the list owns its elements) with the entries
// of `directory` (ending with a separator, or empty for the current folder)
// that match `pattern` ("*" and "?"), except "." and "..". Unsorted, they
// stand in the reverse of the search order; sorted, folders come first and
// names follow in case-insensitive order. A folder that does not exist or
// has no match gives success and an empty list. Errors: a directory over 260
// characters, or a search text over 259, and a name that does not fit
// MAX_PATH give UTILON_ERR_ASSERTION_FAILURE; an element that cannot be
// allocated UTILON_ERR_OUT_OF_MEMORY (message 8610); the list keeps what was
// added before an error.
error_class* enumerate_files(const char* directory, const char* pattern,
                             linked_list_class<file_enumeration_element>& list, bool sort);
