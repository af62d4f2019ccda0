// GIF files through the decoder, its information and the entry points.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = codrel_fuzz::input_file(".gif");
  if (!codrel_fuzz::write_input(file, data, size)) return 0;
  HGLOBAL dib = nullptr;
  if (codrel::read_gif(file.c_str(), &dib)) {
    GlobalUnlock(dib);
    GlobalFree(dib);
  }
  ImageInfo info{};
  codrel::gif_image_info(file.c_str(), &info);
  codrel_fuzz::through_entry_points(file);
  return 0;
}
