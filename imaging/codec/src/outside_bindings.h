// Codrel's outside libraries, bound once when the library is loaded: the
// outside JPEG library (all four entry points or none) and Tifjar (each of its
// three entry points on its own), the JPEG library lock, and the wrappers
// through which the rest of Codrel calls Tifjar.
#pragma once

#include <cstdint>

#include "ijl/ijl.h"
#include "win32/globalmem.h"
#include "win32/sync.h"

namespace codrel {

struct jpeg_library_entries {
  int32_t (*init)(JPEG_CORE_PROPERTIES*);
  int32_t (*free)(JPEG_CORE_PROPERTIES*);
  int32_t (*read)(JPEG_CORE_PROPERTIES*, int32_t);
  int32_t (*write)(JPEG_CORE_PROPERTIES*, int32_t);
};

// The bound outside JPEG library, or null when it is absent or incomplete.
const jpeg_library_entries* jpeg_library();

// Holds the JPEG library lock for its scope. Every sequence of calls into the
// outside JPEG library runs under it.
class jpeg_library_lock {
 public:
  jpeg_library_lock();
  ~jpeg_library_lock();
  jpeg_library_lock(const jpeg_library_lock&) = delete;
  jpeg_library_lock& operator=(const jpeg_library_lock&) = delete;
  void release();  // leaves the lock early (once)

 private:
  bool held_;
};

// True when the Tifjar module was loaded, whatever entry points it has.
bool is_tifjar_loaded();
// 0, or 22004 when qxTiffJpegSave is unbound or fails.
int32_t tifjar_save(HGLOBAL dib, const char* path, int32_t type, int32_t quality);
// What qxTiffJpegLoad returns, or null when unbound.
HGLOBAL tifjar_load_jpeg_page(const char* path, int32_t page_number, int32_t ifd_offset);
// What qxTiffLoad returns, or null when unbound.
HGLOBAL tifjar_load_page(const char* path, int32_t page_number, int32_t ifd_offset, int32_t bits_per_pixel);

}  // namespace codrel
