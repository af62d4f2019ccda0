// Image-type detection from the first 16 bytes of a file, and the compression
// code of the image information record.
#include <cstdio>
#include <cstring>

#include "codec/codrel.h"
#include "image_file.h"
#include "export_guard.h"

// Needs all 16 bytes: a shorter file yields 0 even when its opening bytes would match, as does a
// path that cannot be opened. The tests run in order and the first match wins.
extern "C" int32_t CodrelImageType(const char* path) {
  return codrel::without_exceptions<int32_t>(0, [&]() -> int32_t {
    unsigned char b[16];
    {
      codrel::unique_file f = codrel::open_image_file(path, "rb");
      if (!f) return 0;
      if (std::fread(b, 1, sizeof b, f.get()) != sizeof b) return 0;
    }
    auto at = [&](size_t pos, const char* text) { return std::memcmp(b + pos, text, std::strlen(text)) == 0; };

    if (at(0, "II") || at(0, "MM")) return QX_FILE_TIFF;
    if (at(0, "GI")) return QX_FILE_GIF;
    if (at(6, "JF")) return QX_FILE_JPEG;
    // Catches JPEG streams by their SOI marker when bytes 6 and 7 are not "JF", as in a file whose
    // first segment is Exif.
    if (b[0] == 0xFF && b[1] == 0xD8) return QX_FILE_JPEG;
    if (at(0, "BM")) return QX_FILE_BMP;
    static const unsigned char jp2[8] = {'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // The signature follows a four-byte box length, which is not checked.
    if (std::memcmp(b + 4, jp2, sizeof jp2) == 0) return QX_FILE_JP2;
    if (b[0] == 0x0A && b[2] == 0x01) return QX_FILE_PCX;
    if ((b[0] == 'P' || b[0] == 'p') && (b[1] == '4' || b[1] == '5' || b[1] == '6')) return QX_FILE_PNM;
    if (at(0, "src")) return QX_FILE_CALS;
    if (at(2, "!Co")) return QX_FILE_CO_G4;
    return 0;
  });
}

int32_t codrel::compression::from_tiff_tags(uint32_t tiff_compression, uint32_t group3_options,
                                            uint32_t samples_per_pixel, uint32_t photometric) {
  switch (tiff_compression) {
    case 1:
    case 32771: return kNone;
    case 2: return (group3_options & 1) ? kCcittMh2d : kCcittMh;
    case 3: return kCcittT4;
    case 4: return kCcittT6;
    case 5: return kLzw;
    case 6: return kOldJpeg;
    case 7:
      // The sample count is tested first, so photometric matters only for other counts. In TIFF 2
      // is RGB; every other value, YCbCr (6) included, gives kJpegOther.
      if (samples_per_pixel == 1) return kJpegOneSample;
      return photometric == 2 ? kJpegRgb : kJpegOther;
    case 32773: return kPackBits;
    case 32809: return kThunderScan;
    case 32946: return kDeflate;
    case 34676:
    case 34677: return kSgiLog;
    default: return kUnknown;
  }
}
