// File enumeration into a list of elements, with the folders-first sort.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "stdfunc/file_enumeration.h"
#include "stdfunc/utilon.h"
#include "utilon_internal.h"
#include "win32/crt.h"
#include "win32/mbstring.h"

// Lists the entries of a folder that match a pattern as linked elements, with folders before files
// if sorting is asked for. enumerate_files empties the caller's list, walks one _findfirst search
// and puts each entry at the front, so an unsorted result runs against the search order.
// sort_file_enumeration_list copies the records into an array, sorts that and writes them back
// into the same nodes. Errors come back as error_class pointers, with nullptr for success.
template class linked_list_class<file_enumeration_element>;

file_enumeration_element::file_enumeration_element()
    : linked_list_class_element_next_node(nullptr), filename{}, is_directory(false) {}

file_enumeration_element::file_enumeration_element(const file_enumeration_element& other) { *this = other; }

file_enumeration_element& file_enumeration_element::operator=(const file_enumeration_element& other) {
  if (this == &other) return *this;
  // The link is copied as well, so assigning over a member of a list would relink it. The sort
  // therefore moves only the name and the flag.
  linked_list_class_element_next_node = other.linked_list_class_element_next_node;
  std::memcpy(filename, other.filename, sizeof filename);
  is_directory = other.is_directory;
  return *this;
}

void file_enumeration_element::verify_integrity() const {
  // memchr stops at the end of the buffer, where a strlen on an unterminated name would run past
  // it.
  if (!std::memchr(filename, '\0', sizeof filename)) utilon_report_logic_error("_tcslen(filename) < MAX_PATH", __LINE__);
}

namespace {

// Gives null instead of an exception when memory runs out, which enumerate_files turns into an
// error.
file_enumeration_element* allocate_with_new() { return new (std::nothrow) file_enumeration_element; }

// One record of the sort array: a name and the folder flag.
struct enumeration_record {
  char filename[MAX_PATH];
  bool is_directory;
};

struct search_closer {
  intptr_t handle;
  ~search_closer() {
    // -1 means no open search: either _findfirst failed or enumerate_files has already closed it.
    if (handle != -1) _findclose(handle);
  }
};

int compare_file_enumeration_elements(const void* a, const void* b) {
  const auto* x = static_cast<const enumeration_record*>(a);
  const auto* y = static_cast<const enumeration_record*>(b);
  if (x->is_directory != y->is_directory) return x->is_directory ? -1 : 1;
  return _mbsicmp(reinterpret_cast<const unsigned char*>(x->filename),
                  reinterpret_cast<const unsigned char*>(y->filename));
}

error_class* stepper_error(bool ended_early, int32_t line) {
  return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, ended_early ? "list_stepper" : "!list_stepper", line);
}

}  // namespace

// enumerate_files releases an element it cannot use with delete, so a replacement allocator must
// return memory that delete can free.
file_enumeration_element* (*utilon_enumeration_element_allocator)() = allocate_with_new;

error_class* sort_file_enumeration_list(linked_list_class<file_enumeration_element>& list) {
  const long count = list.num_elements();
  if (count <= 0) return nullptr;
  std::unique_ptr<enumeration_record[]> records(new (std::nothrow) enumeration_record[static_cast<size_t>(count)]);
  if (!records) return utilon_new_error(UTILON_ERR_OUT_OF_MEMORY, "", __LINE__);

  file_enumeration_element* list_stepper = list.first_element_in_list;
  for (long i = 0; i < count; ++i) {
    if (!list_stepper) return stepper_error(true, __LINE__);
    std::memcpy(records[i].filename, list_stepper->filename, sizeof records[i].filename);
    records[i].is_directory = list_stepper->is_directory;
    list_stepper = list.next_list_element(list_stepper);
  }
  if (list_stepper) return stepper_error(false, __LINE__);

  // Names compare without case within each group: b.txt, sub (a folder), A.txt becomes sub, A.txt,
  // b.txt.
  std::qsort(records.get(), static_cast<size_t>(count), sizeof(enumeration_record), compare_file_enumeration_elements);

  list_stepper = list.first_element_in_list;
  for (long i = 0; i < count; ++i) {
    if (!list_stepper) return stepper_error(true, __LINE__);
    std::memcpy(list_stepper->filename, records[i].filename, sizeof list_stepper->filename);
    list_stepper->is_directory = records[i].is_directory;
    list_stepper = list.next_list_element(list_stepper);
  }
  if (list_stepper) return stepper_error(false, __LINE__);
  return nullptr;
}

error_class* enumerate_files(const char* directory, const char* pattern,
                             linked_list_class<file_enumeration_element>& list, bool sort) {
  utilon_ensure_resource_dlls_loaded();
  if (!directory) directory = "";
  if (!pattern) pattern = "";
  if (std::strlen(directory) > MAX_PATH)
    return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, "_tcslen(directory) <= MAX_PATH", __LINE__);
  // No separator is added, so the directory must end with one: "C:\a" and "*.*" would search for
  // "C:\a*.*".
  const std::string search = std::string(directory) + pattern;
  if (search.size() >= MAX_PATH)
    return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, "_tcslen(search_path) < MAX_PATH", __LINE__);

  list.delete_elements();

  _finddata_t file_info;
  search_closer search_handle{_findfirst(search.c_str(), &file_info)};
  // A failed search counts as success with an empty list.
  if (search_handle.handle == -1) return nullptr;
  do {
    // In a do-while loop, continue still evaluates the condition, so the search moves on to the
    // next entry.
    if (std::strcmp(file_info.name, ".") == 0 || std::strcmp(file_info.name, "..") == 0) continue;
    file_enumeration_element* element = utilon_enumeration_element_allocator();
    if (!element)
      return utilon_new_error(UTILON_ERR_OUT_OF_MEMORY,
                              utilon_message(UTILON_MSG_ENUMERATION_ELEMENT_ALLOC,
                                             static_cast<uint32_t>(sizeof(file_enumeration_element))),
                              __LINE__);
    if (std::strlen(file_info.name) >= MAX_PATH) {
      // The element is not in the list yet, so nothing else would free it.
      delete element;
      return utilon_new_error(UTILON_ERR_ASSERTION_FAILURE, "_tcslen(file_info.name) < MAX_PATH", __LINE__);
    }
    std::strcpy(element->filename, file_info.name);
    element->is_directory = (file_info.attrib & _A_SUBDIR) != 0;
    list.add_to_list_front(element);
  } while (_findnext(search_handle.handle, &file_info) == 0);
  _findclose(search_handle.handle);
  // Keeps the destructor of search_closer from closing the same handle again.
  search_handle.handle = -1;

  if (sort) return sort_file_enumeration_list(list);
  return nullptr;
}
