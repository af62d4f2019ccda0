// Writes the seed corpus of the decoding fuzzers into the folder named by the
// first argument: small TIFF pages of every compression the page decoder
// dispatches (bilevel LZW, gray LZW with predictor, PackBits, uncompressed,
// JPEG, old-style JPEG in one strip and in several, Group 3 and Group 4) and
// JPEG files (4:2:0, 4:4:4, gray, progressive, EXIF).
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// Compresses a w by h pattern in memory, row by row. The sampling factor luma matters only for
// three channels: 2 gives 4:2:0, because the chroma factors stay 1, and 1 gives 4:4:4. A
// restart_rows above zero puts a restart marker after that many MCU rows.
std::vector<uint8_t> jpeg(int w, int h, int channels, int luma, bool progressive, int restart_rows) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and size zero the library allocates the output itself, and the caller has
  // to free it.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = channels;
  c.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // Resets the sampling factors and the scan script, so the quality, luma and progressive settings
  // must come after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  if (channels == 3) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = luma;
  if (progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = restart_rows;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * channels);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w * channels; ++x) row[x] = static_cast<uint8_t>(x * 5 + c.next_scanline * 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The pointer and size are final only after jpeg_finish_compress. Destroying the compressor
  // leaves the buffer alone, so it is copied here and then freed.
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

void save(const fs::path& file, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void tiff_page(const fs::path& file, uint16_t compression, uint16_t bits, uint16_t samples, uint16_t photometric,
               uint32_t rows_per_strip, uint16_t predictor = 1) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  if (!t) return;
  const uint32_t w = 48, h = 32;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 98.0f);
  // The predictor tag belongs to the codec, so it can be set only once the compression is.
  if (predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
  // The row size follows from the width, depth and samples set above: 48 pixels give 6 bytes at 1
  // bit and 144 for RGB.
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
  for (uint32_t y = 0; y < h; ++y) {
    // The XOR mask changes every four rows, so the data has vertical as well as horizontal
    // changes.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i * 37 + y * 11) ^ (y & 4 ? 0xF0 : 0x0F));
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

void put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
// The low half goes first, which together with put16 makes the four bytes little-endian.
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// An old-style JPEG page around a stream at offset 8; several strips start after restart markers.
std::vector<uint8_t> old_jpeg(const std::vector<uint8_t>& stream, uint32_t w, uint32_t h, uint16_t samples,
                              uint32_t rows_per_strip, bool own) {
  // Offsets count from the start of the file, and the stream follows the 8-byte TIFF header
  // directly.
  std::vector<uint32_t> offsets = {8};
  // Within scan data a 0xFF data byte is followed by a stuffed zero, so FF D0 to FF D7 are restart
  // markers. Each further strip starts just after its marker; the stream therefore needs one
  // marker between every two strips.
  if (rows_per_strip < h)
    for (size_t i = 2; i + 1 < stream.size(); ++i)
      if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7) offsets.push_back(uint32_t(8 + i + 2));
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  b.insert(b.end(), stream.begin(), stream.end());
  // Padding to an even length keeps the values and the directory that follow on word boundaries.
  if (b.size() & 1) b.push_back(0);
  const std::string software = own ? "Quintrel Inc. Compression Software, version 2.5" : "seed";
  const uint32_t extra = uint32_t(b.size());
  std::vector<uint8_t> data;  // strip offsets, counts, software
  // The counts follow the offsets, four bytes per strip: four strips put counts_at 16 bytes after
  // offsets_at. These positions must match the order in which data is filled.
  const uint32_t offsets_at = extra, counts_at = extra + 4 * uint32_t(offsets.size());
  for (uint32_t o : offsets) put32(data, o);
  for (size_t i = 0; i < offsets.size(); ++i) put32(data, i + 1 < offsets.size() ? offsets[i + 1] - offsets[i] : uint32_t(stream.size()));
  const uint32_t software_at = extra + uint32_t(data.size());
  data.insert(data.end(), software.begin(), software.end());
  data.push_back(0);
  if (data.size() & 1) data.push_back(0);
  b.insert(b.end(), data.begin(), data.end());
  const uint32_t ifd = uint32_t(b.size());
  // The directory goes last, so its position is known only now and is patched into the zero bytes
  // of the header.
  b[4] = uint8_t(ifd), b[5] = uint8_t(ifd >> 8), b[6] = uint8_t(ifd >> 16), b[7] = uint8_t(ifd >> 24);
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t n = uint32_t(offsets.size());
  // Entries stay in ascending tag order, as TIFF requires. A single strip's offset and count fit
  // in the value field; several need the position of their arrays instead. Short values also work
  // through put32, since in little-endian order they land in the first two bytes.
  const E entries[] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 6}, {262, 3, 1, samples == 3 ? 6u : 1u},
                       {273, 4, n, n == 1 ? offsets[0] : offsets_at}, {277, 3, 1, samples}, {278, 4, 1, rows_per_strip},
                       {279, 4, n, n == 1 ? uint32_t(stream.size()) : counts_at},
                       {305, 2, uint32_t(software.size() + 1), software_at}, {513, 4, 1, 8}};
  put16(b, sizeof entries / sizeof entries[0]);
  for (const E& e : entries) put16(b, e.tag), put16(b, e.type), put32(b, e.count), put32(b, e.value);
  put32(b, 0);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path dir = argv[1];
  // save does not create folders and skips a file it cannot open, so the folder has to exist
  // first.
  fs::create_directories(dir);
  TIFFSetWarningHandler(nullptr);
  tiff_page(dir / "lzw_bilevel_wiz.tif", COMPRESSION_LZW, 1, 1, PHOTOMETRIC_MINISWHITE, 8);
  tiff_page(dir / "lzw_bilevel_biz.tif", COMPRESSION_LZW, 1, 1, PHOTOMETRIC_MINISBLACK, 32);
  tiff_page(dir / "lzw_gray_pred.tif", COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK, 16, 2);
  tiff_page(dir / "packbits_rgb.tif", COMPRESSION_PACKBITS, 8, 3, PHOTOMETRIC_RGB, 8);
  tiff_page(dir / "none_gray16.tif", COMPRESSION_NONE, 16, 1, PHOTOMETRIC_MINISBLACK, 32);
  tiff_page(dir / "jpeg_rgb.tif", COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB, 16);
  tiff_page(dir / "g4.tif", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE, 32);
  tiff_page(dir / "g3.tif", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE, 8);
  save(dir / "old_jpeg_own.tif", old_jpeg(jpeg(48, 32, 3, 1, false, 0), 48, 32, 3, 32, true));
  save(dir / "old_jpeg_gray.tif", old_jpeg(jpeg(48, 32, 1, 1, false, 0), 48, 32, 1, 32, false));
  // One restart per MCU row matches the strips of 8 rows only because luma is 1: an MCU is then 8
  // rows high, and 32 rows give three markers and four strips. With luma 2 an MCU would cover 16
  // rows.
  save(dir / "old_jpeg_strips.tif", old_jpeg(jpeg(48, 32, 3, 1, false, 1), 48, 32, 3, 8, false));
  save(dir / "j420.jpg", jpeg(40, 24, 3, 2, false, 0));
  save(dir / "j444.jpg", jpeg(40, 24, 3, 1, false, 0));
  save(dir / "jgray.jpg", jpeg(40, 24, 1, 1, false, 0));
  save(dir / "jprog.jpg", jpeg(40, 24, 3, 2, true, 0));
  // EXIF in place of JFIF: SOI, an APP1 with a little-endian TIFF directory of the resolutions.
  auto j = jpeg(16, 16, 3, 2, false, 0);
  // The APP0 length at bytes 4 and 5 is big-endian and counts itself, so the segment ends that
  // many bytes after position 4: a length of 16 gives 20.
  const size_t app0_end = 4 + (j[4] << 8 | j[5]);
  std::vector<uint8_t> exif = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  // Two rational entries, tags 282 and 283. Their offsets count from the "II" mark: 8 + 2 + 2 * 12
  // + 4 = 38 for the first value, and 46 for the second.
  const uint8_t entries[] = {26, 1, 5, 0, 1, 0, 0, 0, 38, 0, 0, 0, 27, 1, 5, 0, 1, 0, 0, 0, 46, 0, 0, 0, 0, 0, 0, 0};
  exif.insert(exif.end(), std::begin(entries), std::end(entries));
  for (uint32_t v : {300u, 1u, 300u, 1u}) put32(exif, v);
  // The length can be filled in only once the segment is complete. It leaves out SOI and the
  // marker: 66 bytes in all give 62.
  exif[4] = uint8_t((exif.size() - 4) >> 8), exif[5] = uint8_t(exif.size() - 4);
  exif.insert(exif.end(), j.begin() + static_cast<long>(app0_end), j.end());
  save(dir / "jexif.jpg", exif);
  return 0;
}
