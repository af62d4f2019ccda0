// BMP files through the reader, its information and the entry points.
#include "format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = codrel_fuzz::input_file(".bmp");
  if (!codrel_fuzz::write_input(file, data, size)) return 0;
  codrel_fuzz::free_dib(codrel::read_bmp(file.c_str()));
  ImageInfo info{};
  codrel::bmp_image_info(file.c_str(), &info);
  codrel_fuzz::through_entry_points(file);
  return 0;
}
