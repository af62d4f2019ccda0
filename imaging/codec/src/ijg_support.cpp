/*
 * Connects libjpeg to a stdio file and turns its fatal errors into a longjmp. The library calls
 * back through the function pointers set here, and each callback gets from the public struct to
 * the enclosing one by a cast, so pub must stay the first member of both structs. The caller's
 * error manager and source are referenced, not copied, and must outlive the decompressor's use of
 * them.
 */
#include "ijg_support.h"

#include <jerror.h>

#include "win32/debugout.h"

namespace codrel::ijg {
namespace {

[[noreturn]] void on_error(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  // The caller's setjmp must be active before a library call can fail; it then returns 1.
  std::longjmp(reinterpret_cast<error_manager*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  OutputDebugStringA(text);
}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<file_source*>(cinfo->src);
  const size_t n = std::fread(src->buffer, 1, sizeof src->buffer, src->file);
  if (n == 0) {
    // Past the end: a warning and a fake end of image, so decoding ends cleanly.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  auto* src = &cinfo->src[0];
  if (count <= 0) return;
  // Skipping 5000 bytes with 100 buffered takes two full refills and ends 804 bytes into the
  // second. Past the end of the file each refill still supplies 2 bytes, so the loop ends.
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    fill_input_buffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void term_source(j_decompress_ptr) {}

}  // namespace

jpeg_error_mgr* install_error_handler(error_manager& err) {
  // The defaults go in first; the other way round they would overwrite the two handlers.
  jpeg_error_mgr* e = jpeg_std_error(&err.pub);
  e->error_exit = on_error;
  e->output_message = on_message;
  return e;
}

void attach_file_source(j_decompress_ptr cinfo, file_source* src, FILE* file) {
  src->file = file;
  src->pub.init_source = init_source;
  src->pub.fill_input_buffer = fill_input_buffer;
  src->pub.skip_input_data = skip_input_data;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = term_source;
  src->pub.next_input_byte = nullptr;
  // An empty buffer makes the library call fill_input_buffer on its first read.
  src->pub.bytes_in_buffer = 0;
  cinfo->src = &src->pub;
}

bool reposition(j_decompress_ptr cinfo, long offset) {
  auto* src = reinterpret_cast<file_source*>(cinfo->src);
  if (offset < 0 || std::fseek(src->file, offset, SEEK_SET) != 0) return false;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  return true;
}

}  // namespace codrel::ijg
