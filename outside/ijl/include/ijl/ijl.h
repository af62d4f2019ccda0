// The outside JPEG library "ijl15.dll": four C entry points over one
// properties record. Codrel binds them by name at start-up and uses them for
// JPEG header reads, whole-image decoding into DIB rows and whole-image
// encoding to a file. This stand-in is built over libjpeg-turbo.
//
// A call sequence is ijlInit, one or more ijlRead or one ijlWrite, ijlFree.
// Every call returns 0 for success or a negative code below.
#pragma once

#include <cstdint>

extern "C" {

// Channel orders and colour spaces (DIBColor, JPGColor).
constexpr int32_t IJL_RGB = 1;
constexpr int32_t IJL_BGR = 2;
constexpr int32_t IJL_YCBCR = 3;
constexpr int32_t IJL_G = 4;

// Chroma subsampling (JPGSubSampling): none, or 2 x 2 (the library's "4:1:1").
constexpr int32_t IJL_NONE = 0;
constexpr int32_t IJL_411 = 1;

// Modes of ijlRead and ijlWrite.
constexpr int32_t IJL_JBUFF_READPARAMS = 1;       // header of JPGBytes: size, channels, subsampling
constexpr int32_t IJL_JBUFF_READWHOLEIMAGE = 3;   // decode JPGBytes into DIBBytes
constexpr int32_t IJL_JFILE_WRITEWHOLEIMAGE = 8;  // encode DIBBytes into the file JPGFile

// Results: 0, or a negative code.
constexpr int32_t IJL_OK = 0;
constexpr int32_t IJL_EXCEPTION_DETECTED = -1;       // the codec failed on the data
constexpr int32_t IJL_UNSUPPORTED_SUBSAMPLING = -3;  // a JPGSubSampling other than none or 2 x 2
constexpr int32_t IJL_UNSUPPORTED_BYTES_PER_PIXEL = -4;
constexpr int32_t IJL_MEMORY_ERROR = -5;
constexpr int32_t IJL_INVALID_JPEG_PROPERTIES = -8;  // a field of the record is out of range
constexpr int32_t IJL_INVALID_FILENAME = -10;        // the output file cannot be created
constexpr int32_t IJL_ERR_NOT_JPEG = -13;            // no JPEG header in the input
constexpr int32_t IJL_FILE_ERROR = -23;              // writing the output file failed
constexpr int32_t IJL_RESERVED = -99;                // an unknown mode

// The properties record. Native pointers: it crosses no file.
struct JPEG_CORE_PROPERTIES {
  // The image in memory. A negative DIBHeight means the rows are stored
  // bottom-up (the first row in memory is the image's last). Each row is
  // DIBWidth * DIBChannels bytes followed by DIBPadBytes bytes of padding.
  uint8_t* DIBBytes;
  int32_t DIBWidth;
  int32_t DIBHeight;
  int32_t DIBPadBytes;
  int32_t DIBChannels;  // 1 or 3
  int32_t DIBColor;     // IJL_BGR, IJL_RGB or IJL_G

  // The JPEG side: input bytes (reads) or an output file (writes).
  const char* JPGFile;  // host path
  const uint8_t* JPGBytes;
  uint32_t JPGSizeBytes;
  int32_t JPGWidth;
  int32_t JPGHeight;
  int32_t JPGChannels;
  int32_t JPGColor;        // IJL_YCBCR or IJL_G
  int32_t JPGSubSampling;  // IJL_NONE or IJL_411 (set by a header read: whether chroma is subsampled)
  int32_t jquality;        // 1-100

  // Owned by the library between ijlInit and ijlFree.
  void* internal;
};

int32_t ijlInit(JPEG_CORE_PROPERTIES* props);
int32_t ijlFree(JPEG_CORE_PROPERTIES* props);
int32_t ijlRead(JPEG_CORE_PROPERTIES* props, int32_t mode);
int32_t ijlWrite(JPEG_CORE_PROPERTIES* props, int32_t mode);

}  // extern "C"
