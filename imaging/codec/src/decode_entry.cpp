// The decoding entry points: the file's type decides the decoder.
#include "codec/codrel.h"
#include "global_lock.h"
#include "jpeg_codec.h"

using namespace codrel;

namespace {

// Decoders of files with one page; null for types without a decoder here.
HGLOBAL decode_single_page_file(int32_t type, const char* path) {
  switch (type) {
    case QX_FILE_JPEG: return read_jpeg_file(path);
    default: return nullptr;
  }
}

}  // namespace

extern "C" HGLOBAL QxDecompImage(const char* path, int32_t page_number, int32_t ifd_offset) {
  (void)ifd_offset;
  const int32_t type = CodrelImageType(path);
  if (type == QX_FILE_TIFF) return nullptr;
  if (page_number != 1) return nullptr;
  return decode_single_page_file(type, path);
}

extern "C" HGLOBAL QxDecompViewImage(const char* path, int32_t page_number, int32_t ifd_offset,
                                     int32_t* rotation_needed) {
  if (rotation_needed) *rotation_needed = 0;
  return QxDecompImage(path, page_number, ifd_offset);
}
