// The public enumerations shared by the components' interfaces. All cross
// the interfaces as 32-bit signed integers.
#pragma once
#include <cstdint>

// File formats of SaveImage, DetermineFileFormat and ReadImageInformation.
enum QX_FILE_FORMAT : int32_t {
  QX_FORMAT_TIFF = 1,
  QX_FORMAT_JPEG = 2,
  QX_FORMAT_BMP = 3,
  QX_FORMAT_CALS = 4,
  QX_FORMAT_GIF = 5,
  QX_FORMAT_PCX = 6,
  QX_FORMAT_JPEG2000 = 7,
  QX_FORMAT_PNM = 8,
};

// The codec library's image type of a file format (they differ in 7 and 8);
// 0 for a value outside the enumeration.
constexpr int32_t codec_image_type_of_file_format(int32_t format) {
  switch (format) {
    case QX_FORMAT_JPEG2000: return 8;
    case QX_FORMAT_PNM: return 7;
    default: return format >= QX_FORMAT_TIFF && format <= QX_FORMAT_PCX ? format : 0;
  }
}
// The file format of a codec image type; 0 when it has none.
constexpr int32_t file_format_of_codec_image_type(int32_t type) {
  switch (type) {
    case 8: return QX_FORMAT_JPEG2000;
    case 7: return QX_FORMAT_PNM;
    default: return type >= 1 && type <= 6 ? type : 0;
  }
}

enum QX_COLOR_SCHEME : int32_t {
  QX_COLOR_UNKNOWN = 1,
  QX_COLOR_BITONAL = 2,
  QX_COLOR_4_BIT_GRAYSCALE = 3,
  QX_COLOR_8_BIT_GRAYSCALE = 4,
  QX_COLOR_8_BIT_COLOR = 5,
  QX_COLOR_24_BIT_COLOR = 6,
};

enum QX_COMPRESSION_TYPE : int32_t {
  QX_COMPRESSION_UNKNOWN = 1,
  QX_COMPRESSION_NONE = 2,
  QX_COMPRESSION_CCITT_G3 = 3,
  QX_COMPRESSION_CCITT_MH = 4,
  QX_COMPRESSION_CCITT_MH_T4 = 5,
  QX_COMPRESSION_CCITT_G4 = 6,
  QX_COMPRESSION_OJPEG = 7,
  QX_COMPRESSION_PACKBITS = 8,
  QX_COMPRESSION_LZW = 9,
  QX_COMPRESSION_JPEG_GRAY = 10,
  QX_COMPRESSION_JPEG_RGB = 11,
  QX_COMPRESSION_JPEG_YCBCR = 12,
  QX_COMPRESSION_SGILOG = 13,
  QX_COMPRESSION_THUNDERSCAN = 14,
  QX_COMPRESSION_DEFLATE = 15,
};

enum QX_MEASUREMENT_SYSTEM : int32_t {
  QX_MEASUREMENT_INCHES = 1,
  QX_MEASUREMENT_MILLIMETERS = 2,
  QX_MEASUREMENT_PIXELS = 3,
};

// The single-precision number nearest to 25.4 (millimetres per inch).
inline constexpr float QX_MILLIMETERS_PER_INCH = 25.4f;

enum QX_ROTATION : int32_t {
  QX_ROTATION_ENUM_LBOUND = 0,  // exclusive bound
  QX_ROTATION_UPRIGHT = 1,
  QX_ROTATION_90_CLOCKWISE = 2,
  QX_ROTATION_180 = 3,
  QX_ROTATION_270_CLOCKWISE = 4,
  QX_ROTATION_ENUM_UBOUND = 5,  // exclusive bound
};

enum RASTORA_COMBINE_METHOD : int32_t {
  RASTORA_COMBINE_TOPBOTTOM = 1,  // the held image above the other one
  // 2 is known to the interface but refused as not supported.
};

enum RASTORA_OVERLAY_METHOD : int32_t {
  RASTORA_OVERLAY_COPY = 1,
  RASTORA_OVERLAY_AND = 2,
};
